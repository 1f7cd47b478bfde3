/*
 * Parses and checks the command line of a silent run. DefinirLigneCommande stores the list in a
 * function-local static that the overloads without arguments read, so start-up must record it
 * before they are called. PositionParametreCommande returns a 1-based position, which is also the
 * 0-based index of the argument after the keyword. VerifierCodeSecuriteCommande and
 * LireParametresExportCommande read their values from that index. The failure-report sender is a
 * second static, installed by DefinirEnvoiRapportEchecCommande and called only when both it and
 * the data module exist.
 */
#include "shell/UCommandes.h"

#include "platform/Regional.h"
#include "platform/SqlConnection.h"
#include "store/UIdentificationSociete.h"
#include "store/Udatamodule1.h"

#include <exception>

namespace {

QStringList& ligneCommande()
{
    static QStringList l;
    return l;
}

TEnvoiRapportEchecCommande& envoiRapport()
{
    static TEnvoiRapportEchecCommande e;
    return e;
}

} // namespace

void DefinirLigneCommande(const QStringList& arguments) { ligneCommande() = arguments; }

const QStringList& LigneCommande() { return ligneCommande(); }

int PositionParametreCommande(const QStringList& arguments, const QString& motCle)
{
    const QString mot = Regional::LowerCase(motCle);
    for (int i = 0; i < arguments.size(); ++i) {
        const QString a = Regional::LowerCase(Regional::Trim(arguments.at(i)));
        // Blanks and case do not matter, so "/SYNCHRO", " -synchro" and "--Synchro" all match
        // "synchro"; returning i + 1 keeps 0 free to mean absent.
        if (a == mot || a == u'/' + mot || a == u'-' + mot || a == QStringLiteral("--") + mot) return i + 1;
    }
    return 0;
}

int PositionParametreCommande(const QString& motCle) { return PositionParametreCommande(LigneCommande(), motCle); }

bool ModeSynchroCommandeDemande(const QStringList& arguments)
{
    return PositionParametreCommande(arguments, QStringLiteral("synchro")) > 0;
}

bool ModeExportCommandeDemande(const QStringList& arguments)
{
    return PositionParametreCommande(arguments, QStringLiteral("export")) > 0;
}

bool ModeCommandeSilencieuseDemandee(const QStringList& arguments)
{
    return ModeSynchroCommandeDemande(arguments) || ModeExportCommandeDemande(arguments);
}

bool ModeSynchroCommandeDemande() { return ModeSynchroCommandeDemande(LigneCommande()); }
bool ModeExportCommandeDemande() { return ModeExportCommandeDemande(LigneCommande()); }
bool ModeCommandeSilencieuseDemandee() { return ModeCommandeSilencieuseDemandee(LigneCommande()); }

int CodeSortieEchecCommande(const QStringList& arguments)
{
    // Export takes precedence: a line naming both keywords gets 255, the export failure code.
    return ModeExportCommandeDemande(arguments) ? CodeSortieExportEchec : CodeSortieSynchroEchec;
}

bool CodesSecuriteIdentiques(const QString& code1, const QString& code2)
{
    // Codes of different lengths are refused at once; only codes of equal length go through the
    // full loop.
    if (code1.size() != code2.size()) return false;
    // Every position is visited whatever differs, so the time tells nothing about the stored code.
    unsigned diff = 0;
    for (qsizetype i = 0; i < code1.size(); ++i)
        diff |= static_cast<unsigned>(code1.at(i).unicode() ^ code2.at(i).unicode());
    return diff == 0;
}

bool VerifierCodeSecuriteCommande(SqlConnection& connection, const QStringList& arguments, QString& message)
{
    message.clear();
    const int posSynchro = PositionParametreCommande(arguments, QStringLiteral("synchro"));
    const int posExport = PositionParametreCommande(arguments, QStringLiteral("export"));
    // With both keywords present, it would be unclear which one the code follows.
    if (posSynchro > 0 && posExport > 0) {
        message = QStringLiteral("Commande refusee : synchro et export ne peuvent pas etre demandes ensemble");
        return false;
    }
    const int p = posSynchro > 0 ? posSynchro : posExport;
    // Because p is 1-based, arguments.at(p) is the argument after the keyword: with ["export",
    // "ABCD1234"], p is 1 and the code is at index 1, while a one-element list has no code.
    if (p == 0 || arguments.size() < p + 1) {
        message = QStringLiteral("Commande refusee : code de securite absent");
        return false;
    }
    // The form is checked before the stored code is read, so a malformed code causes no database
    // access.
    const QString code = TIdentificationSociete::NormaliserCodeSecuriteConsole(arguments.at(p));
    if (!TIdentificationSociete::CodeSecuriteConsoleValide(code)) {
        message = QStringLiteral("Commande refusee : authentification console invalide");
        return false;
    }
    QString stocke;
    QString erreur;
    if (!TIdentificationSociete::LireCodeSecuriteConsole(connection, stocke, erreur)) {
        message = QStringLiteral("Commande refusee : ") + erreur;
        return false;
    }
    if (!CodesSecuriteIdentiques(stocke, code)) {
        // This is the same text as the format refusal, so the message does not show whether the
        // code was malformed or wrong.
        message = QStringLiteral("Commande refusee : authentification console invalide");
        return false;
    }
    return true;
}

bool VerifierCodeSecuriteCommande(SqlConnection& connection, QString& message)
{
    return VerifierCodeSecuriteCommande(connection, LigneCommande(), message);
}

void DefinirEnvoiRapportEchecCommande(TEnvoiRapportEchecCommande envoi) { envoiRapport() = std::move(envoi); }

void EnvoyerRapportEchecCommande(const QString& detail, const QDateTime& debut)
{
    // The data module is needed to journal a sender failure, so without it nothing is attempted.
    if (!DataModule1 || !envoiRapport()) return;
    try {
        envoiRapport()(detail, debut);
    } catch (const std::exception& e) {
        // SQL errors carry their own message, which the journal uses instead of what().
        const auto* sql = dynamic_cast<const SqlError*>(&e);
        DataModule1->LogOperation(QStringLiteral("RAPPORT_COMMANDE"),
                                  QStringLiteral("Envoi du rapport d'echec impossible : ") +
                                      (sql ? sql->message() : QString::fromUtf8(e.what())),
                                  QStringLiteral("ECHEC"), QStringLiteral("Form2"));
    }
}

bool NormaliserDate(const QString& texte, QString& date)
{
    date.clear();
    const QString t = Regional::Trim(texte);
    // The text is trimmed first, so a blank argument is also an absent bound.
    if (t.isEmpty() || t == u"-" || t == u"*" || Regional::UpperCase(t) == u"TOUS") return true;
    if (t.size() != 10) return false;
    QString a, m, j;
    if (t.at(4) == u'-' && t.at(7) == u'-') {
        a = t.mid(0, 4);
        m = t.mid(5, 2);
        j = t.mid(8, 2);
    } else if (t.at(2) == u'/' && t.at(5) == u'/') {
        j = t.mid(0, 2);
        m = t.mid(3, 2);
        a = t.mid(6, 4);
    } else {
        return false;
    }
    // Digits only: "+1" or " 1" are not parts of a date.
    for (const QString& part : {a, m, j})
        for (QChar c : part)
            if (c < u'0' || c > u'9') return false;
    const QDate d(a.toInt(), m.toInt(), j.toInt());
    // QDate rejects impossible days, so "2023-02-30" fails here although every part is numeric.
    if (!d.isValid()) return false;
    date = Regional::DateFr(d);
    return true;
}

bool LireParametresExportCommande(const QStringList& arguments, ParametresExportCommande& p, QString& erreur)
{
    p = ParametresExportCommande();
    erreur.clear();
    const int pos = PositionParametreCommande(arguments, QStringLiteral("export"));
    if (pos == 0 || arguments.size() < pos + 7) {
        erreur = QStringLiteral("Syntaxe : clarvel.exe export CODE8 IBAN date_debut date_fin CSV|OFX repertoire OUI|NON");
        return false;
    }
    // arg(n) is arguments.at(pos + n - 1): with "export" at index 0, pos is 1, arg(1) is the code
    // at index 1 and arg(7) the option at index 7, hence the minimum of pos + 7 elements.
    auto arg = [&](int n) { return arguments.at(pos + n - 1); };

    QString iban = Regional::UpperCase(Regional::Trim(arg(2)));
    if (iban == u"TOUS" || iban == u"*") {
        iban.clear();
    } else {
        iban.remove(u' ');
        iban.remove(u'-');
        for (QChar c : iban)
            if (!((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z'))) {
                erreur = QStringLiteral("IBAN ou numero de compte invalide : utilisez uniquement lettres et chiffres");
                return false;
            }
        // Length is counted after blanks and dashes are removed: "ABCD 1234" gives 8 characters
        // and is refused.
        if (iban.size() < 11) {
            erreur = QStringLiteral("IBAN incomplet : indiquez au minimum les 11 caracteres du numero de compte");
            return false;
        }
    }
    p.iban = iban;

    if (!NormaliserDate(arg(3), p.dateDebut)) {
        erreur = QStringLiteral("Date de debut invalide. Formats acceptes : aaaa-mm-jj, jj/mm/aaaa ou -");
        return false;
    }
    if (!NormaliserDate(arg(4), p.dateFin)) {
        erreur = QStringLiteral("Date de fin invalide. Formats acceptes : aaaa-mm-jj, jj/mm/aaaa ou -");
        return false;
    }
    if (!p.dateDebut.isEmpty() && !p.dateFin.isEmpty()) {
        const QString fmt = QStringLiteral("dd/MM/yyyy");
        // The bounds are compared as dates, not text: as strings "01/02/2024" would sort before
        // "31/01/2024". Equal bounds pass.
        if (QDate::fromString(p.dateFin, fmt) < QDate::fromString(p.dateDebut, fmt)) {
            erreur = QStringLiteral("La date de debut est posterieure a la date de fin");
            return false;
        }
    }

    p.format = Regional::UpperCase(Regional::Trim(arg(5)));
    if (p.format != u"CSV" && p.format != u"OFX") {
        erreur = QStringLiteral("Format invalide : utilisez CSV ou OFX");
        return false;
    }
    p.dossier = Regional::Trim(arg(6));
    if (p.dossier.isEmpty()) {
        erreur = QStringLiteral("Le repertoire de destination est obligatoire");
        return false;
    }
    const QString option = Regional::UpperCase(Regional::Trim(arg(7)));
    // Several spellings map to the two modes; anything else, including an empty argument, is an
    // error.
    if (option == u"OUI" || option == u"YES" || option == u"TRUE" || option == u"1" || option == u"REEXPORT") {
        p.mode = QStringLiteral("REEXPORT");
    } else if (option == u"NON" || option == u"NO" || option == u"FALSE" || option == u"0" || option == u"EXPORT") {
        p.mode = QStringLiteral("EXPORT");
    } else {
        erreur = QStringLiteral("Option reexport invalide : utilisez OUI ou NON");
        return false;
    }
    return true;
}
