// OFX 1.02 statement files (SGML form), one per IBAN of the selection.
#include "exports/UExportUtils.h"

#include "platform/Clock.h"
#include "platform/Regional.h"
#include "platform/SqlConnection.h"

#include <QDir>
#include <QFileInfo>
#include <stdexcept>

using Regional::Amount2;
using Regional::Trim;

namespace {

// The same success status is written in both the sign-on and the statement response.
const QString kStatus = QStringLiteral("<STATUS><CODE>0</CODE><SEVERITY>INFO</SEVERITY></STATUS>");

// Every posted date carries a noon time after its yyyyMMdd part.
QString dateOfx(const QDate& d) { return d.toString(u"yyyyMMdd") + QStringLiteral("120000"); }

// One IBAN's file while it is written.
class FichierOFX {
public:
    // dossier must already end with "/", as FermerFichier appends the file name directly.
    FichierOFX(SqlConnection& c, QString dossier, QString type, QString login)
        : c_(c), dossier_(std::move(dossier)), type_(std::move(type)), login_(std::move(login))
    {
    }

    // A file counts as open only while it has a non-empty IBAN, so rows without IBAN each reopen
    // and are never saved.
    bool ouvert() const { return !iban_.isEmpty(); }
    int nbFichiers() const { return fichiers_; }

    // Header, sign-on and account block.
    void OuvrirFichier(const ExportRow& r)
    {
        // Kept as read, untrimmed; it is also the grouping key the caller compares.
        iban_ = r.iban;
        compteId_ = r.compte_id;
        lignes_.clear();
        ids_.clear();
        debit_ = credit_ = solde_ = SommeEcrite();
        premiere_ = derniere_ = QDate();
        nb_ = 0;
        // The empty string ends the header block before the SGML body.
        lignes_ << QStringLiteral("OFXHEADER:100") << QStringLiteral("DATA:OFXSGML") << QStringLiteral("VERSION:102")
                << QStringLiteral("SECURITY:NONE") << QStringLiteral("ENCODING:USASCII")
                << QStringLiteral("CHARSET:1252") << QStringLiteral("COMPRESSION:NONE")
                << QStringLiteral("OLDFILEUID:NONE") << QStringLiteral("NEWFILEUID:NONE") << QString();
        lignes_ << QStringLiteral("<OFX>") << QStringLiteral("<SIGNONMSGSRSV1>") << QStringLiteral("<SONRS>") << kStatus
                << QStringLiteral("<DTSERVER>") + appClock().now().toString(u"yyyyMMddHHmmss") +
                       QStringLiteral("</DTSERVER>")
                << QStringLiteral("<LANGUAGE>FRA</LANGUAGE>") << QStringLiteral("</SONRS>")
                << QStringLiteral("</SIGNONMSGSRSV1>") << QStringLiteral("<BANKMSGSRSV1>")
                << QStringLiteral("<STMTTRNRS>") << QStringLiteral("<TRNUID>1</TRNUID>") << kStatus
                << QStringLiteral("<STMTRS>") << QStringLiteral("<CURDEF>EUR</CURDEF>")
                << QStringLiteral("<BANKACCTFROM>")
                << QStringLiteral("<BANKID>") + OfxText(iban_.mid(4, 5)) + QStringLiteral("</BANKID>")
                << QStringLiteral("<ACCTID>") + OfxText(iban_) + QStringLiteral("</ACCTID>")
                << QStringLiteral("<ACCTTYPE>") +
                       (Regional::SameText(r.type_compte, QStringLiteral("savings")) ? QStringLiteral("SAVINGS")
                                                                                     : QStringLiteral("CHECKING")) +
                       QStringLiteral("</ACCTTYPE>")
                << QStringLiteral("</BANKACCTFROM>") << QStringLiteral("<BANKTRANLIST>");
        // The list's start and end dates go right after <BANKTRANLIST> once the rows are known.
        posDates_ = lignes_.size();
    }

    void AjouterEcriture(const ExportRow& r)
    {
        // An entry without date is dated today.
        const QDate d = r.Date_ecriture.isValid() ? r.Date_ecriture : appClock().today();
        if (!premiere_.isValid() || d < premiere_) premiere_ = d;
        if (!derniere_.isValid() || d > derniere_) derniere_ = d;
        double montant = 0;
        // A present debit, even alongside a credit, makes the entry negative.
        if (r.debit) {
            montant = -*r.debit;
            debit_.ajouter(*r.debit);
        } else {
            // With neither amount the entry is 0 and is typed CREDIT below.
            montant = r.credit.value_or(0);
            credit_.ajouter(montant);
        }
        // Debits 10 and credit 3 give a ledger balance of -7.00.
        solde_.ajouter(montant);
        // Here the original label comes first and the Bridge description is the fallback.
        QString libelle = Trim(r.libelle_origine);
        if (libelle.isEmpty()) libelle = Trim(r.description);
        // Importers refuse an empty transaction id.
        const QString fitid =
            Trim(r.id_bridge).isEmpty() ? QStringLiteral("LOCAL-") + QString::number(r.ecriture_id) : r.id_bridge;
        lignes_ << QStringLiteral("<STMTTRN>")
                << (montant >= 0 ? QStringLiteral("<TRNTYPE>CREDIT</TRNTYPE>") : QStringLiteral("<TRNTYPE>DEBIT</TRNTYPE>"))
                << QStringLiteral("<DTPOSTED>") + dateOfx(d) + QStringLiteral("</DTPOSTED>")
                << QStringLiteral("<TRNAMT>") + Amount2(montant) + QStringLiteral("</TRNAMT>")
                << QStringLiteral("<FITID>") + OfxText(fitid) + QStringLiteral("</FITID>");
        if (!libelle.isEmpty()) {
            // NAME is cut to 32 UTF-16 units; MEMO keeps the full label.
            lignes_ << QStringLiteral("<NAME>") + OfxText(Regional::CutUtf16(libelle, 32)) + QStringLiteral("</NAME>")
                    << QStringLiteral("<MEMO>") + OfxText(libelle) + QStringLiteral("</MEMO>");
        }
        lignes_ << QStringLiteral("</STMTTRN>");
        // Only positive ids are marked, while nb_ counts every entry written.
        if (r.ecriture_id > 0) ids_ << QString::number(r.ecriture_id);
        ++nb_;
    }

    // Closing block, file saved and recorded together; nothing for a file without entry, nor for
    // entries without IBAN, which no file can hold. Returns the number of entries written.
    int FermerFichier()
    {
        // Clearing the IBAN also marks the object closed for the caller's loop.
        if (iban_.isEmpty() || nb_ == 0) {
            iban_.clear();
            return 0;
        }
        // Both go at the same index, DTEND first, so DTSTART ends up before it.
        lignes_.insert(posDates_, QStringLiteral("<DTEND>") + dateOfx(derniere_) + QStringLiteral("</DTEND>"));
        lignes_.insert(posDates_, QStringLiteral("<DTSTART>") + dateOfx(premiere_) + QStringLiteral("</DTSTART>"));
        lignes_ << QStringLiteral("</BANKTRANLIST>") << QStringLiteral("<LEDGERBAL>")
                << QStringLiteral("<BALAMT>") + Amount2(solde_.valeur()) + QStringLiteral("</BALAMT>")
                << QStringLiteral("<DTASOF>") + dateOfx(derniere_) + QStringLiteral("</DTASOF>")
                << QStringLiteral("</LEDGERBAL>") << QStringLiteral("</STMTRS>") << QStringLiteral("</STMTTRNRS>")
                << QStringLiteral("</BANKMSGSRSV1>") << QStringLiteral("</OFX>");
        const QString nom = dossier_ + QStringLiteral("releve_") + SafeFilePart(iban_) + u'_' +
                            appClock().now().toString(u"yyyyMMdd_HHmmss") + QStringLiteral(".ofx");
        // If marking throws, SauverAnsi removes the file and the exception leaves before the file
        // is counted.
        SauverAnsi(lignes_, nom, [&](const QString& final) {
            MarquerEcrituresExportees(&c_, ids_, compteId_, iban_, QStringLiteral("OFX"), type_, final,
                                      Regional::DateIso(premiere_), Regional::DateIso(derniere_), login_,
                                      debit_.valeur(), credit_.valeur());
        });
        // Counted only after the file is both saved and recorded.
        ++fichiers_;
        iban_.clear();
        return nb_;
    }

private:
    SqlConnection& c_;
    QString dossier_, type_, login_;
    QString iban_;
    qint64 compteId_ = 0;
    QStringList lignes_, ids_;
    qsizetype posDates_ = 0;
    // As written: each amount rounded to cents (the balance is the signed amounts' sum).
    SommeEcrite debit_, credit_, solde_;
    QDate premiere_, derniere_;
    int nb_ = 0;
    int fichiers_ = 0;
};

} // namespace

// Rows must come grouped by IBAN: a new file starts at every IBAN change. Returns the entries
// written; nbFichiers is set even when an exception goes out.
int EcrireRelevesOFX(SqlConnection& connection, const MemTable<ExportRow>& table, const QString& dossier,
                     const QString& typeExport, const QString& login, int& nbFichiers)
{
    nbFichiers = 0;
    FichierOFX f(connection, dossier.endsWith(u'/') ? dossier : dossier + u'/', typeExport, login);
    int total = 0;
    try {
        QString courant;
        for (const ExportRow& r : table.rows) {
            // The !ouvert() test reopens after a row without IBAN, whose file FermerFichier drops.
            if (r.iban != courant || !f.ouvert()) {
                total += f.FermerFichier();
                courant = r.iban;
                f.OuvrirFichier(r);
            }
            f.AjouterEcriture(r);
        }
        total += f.FermerFichier();
    } catch (...) {
        nbFichiers = f.nbFichiers();
        throw;
    }
    nbFichiers = f.nbFichiers();
    return total;
}

// Same export without exceptions: -1 with erreur set on any failure, 0 when there is nothing to
// write.
int ExporterRelevesOFXSilencieux(SqlConnection* connection, const MemTable<ExportRow>* table,
                                 const QString& dossier, const QString& typeExport, const QString& login,
                                 int& nbFichiers, QString& erreur)
{
    nbFichiers = 0;
    erreur.clear();
    // The connection is checked before the table, so an empty table without connection is still an
    // error.
    if (!connection || !connection->isOpen()) {
        erreur = QStringLiteral("Base SQLite non connectee");
        return -1;
    }
    if (!table || !table->active || table->isEmpty()) return 0;
    QString d = Trim(dossier);
    if (d.isEmpty()) {
        erreur = QStringLiteral("Repertoire de destination obligatoire");
        return -1;
    }
    if (!d.endsWith(u'/')) d += u'/';
    // The folder is created if needed and must then be a directory.
    if (!QDir().mkpath(d) || !QFileInfo(d).isDir()) {
        erreur = QStringLiteral("Repertoire de destination inaccessible : ") + dossier;
        return -1;
    }
    try {
        // Uses the trimmed folder with its trailing slash, not the text as given.
        return EcrireRelevesOFX(*connection, *table, d, typeExport, login, nbFichiers);
    } catch (const std::exception& e) {
        erreur = QString::fromUtf8(e.what());
    } catch (...) {
        erreur = QStringLiteral("Erreur inconnue pendant l'export OFX");
    }
    return -1;
}
