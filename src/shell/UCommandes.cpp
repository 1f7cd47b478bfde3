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
    return ModeExportCommandeDemande(arguments) ? CodeSortieExportEchec : CodeSortieSynchroEchec;
}

bool CodesSecuriteIdentiques(const QString& code1, const QString& code2)
{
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
    if (posSynchro > 0 && posExport > 0) {
        message = QStringLiteral("Commande refusee : synchro et export ne peuvent pas etre demandes ensemble");
        return false;
    }
    const int p = posSynchro > 0 ? posSynchro : posExport;
    if (p == 0 || arguments.size() < p + 1) {
        message = QStringLiteral("Commande refusee : code de securite absent");
        return false;
    }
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
    if (!DataModule1 || !envoiRapport()) return;
    try {
        envoiRapport()(detail, debut);
    } catch (const std::exception& e) {
        const auto* sql = dynamic_cast<const SqlError*>(&e);
        DataModule1->LogOperation(QStringLiteral("RAPPORT_COMMANDE"),
                                  QStringLiteral("Envoi du rapport d'echec impossible : ") +
                                      (sql ? sql->message() : QString::fromUtf8(e.what())),
                                  QStringLiteral("ECHEC"), QStringLiteral("Form2"));
    }
}
