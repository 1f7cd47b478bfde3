/*
 * Turns the loaded export rows into double-entry CSV files, one per run of consecutive rows with
 * the same compte_id, each card line giving two lines between the chosen 511 account and
 * kCompteContrepartie. The lambdas OuvrirGroupe, AjouterLigne and FermerGroupe share the group
 * state g and the current line's texts. FermerGroupe saves through SauverAnsi, whose callback
 * marks the group's lines exported before the file counts as written, then journals the file. A
 * compte_id that comes back after another account's rows starts a second file.
 */
#include "exports/UExportComptableCartes.h"

#include "exports/UExportUtils.h"
#include "platform/Clock.h"
#include "platform/Regional.h"
#include "store/Udatamodule1.h"

#include <QFileInfo>

using Regional::Trim;

namespace ExportComptableCartes {

namespace {

const QString kSource = QStringLiteral("Cartes");
const QString kOperation = QStringLiteral("EXPORT_CARTES_COMPTABLE");
const QString kEntete = QStringLiteral("CodeJournal;DateEcriture;NumeroPiece;NumeroCompte;LibelleEcriture;Debit;Credit;"
                                       "IBAN;ReferenceBridge;LibelleOriginal;LibelleBridge");

// True for an empty string, so callers check the length first.
bool tousDans(const QString& s, bool (*permis)(QChar))
{
    for (QChar c : s)
        if (!permis(c)) return false;
    return true;
}

// One card account's file while it is written.
struct Groupe {
    // Zero until the first row sets it; FermerGroupe never saves a group whose id is zero or
    // below.
    qint64 compteId = 0;
    QString iban, accountId;
    QStringList lignes, ids;
    // Card lines actually written; the file holds twice as many accounting lines.
    int nb = 0;
    // Earliest and latest date written, undated rows counting as today; they become the export's
    // period.
    QDate premiere, derniere;
    SommeEcrite debit, credit;
};

} // namespace

bool CodeJournalValide(const QString& code)
{
    // Only upper-case letters pass: "BQ-1" is valid, "bq" is not.
    return code.size() >= 1 && code.size() <= 10 && tousDans(code, [](QChar c) {
               return (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'_';
           });
}

bool Compte511Valide(const QString& compte)
{
    // "511000" passes; "5120" and "511A" fail.
    return compte.size() >= 3 && compte.size() <= 20 && compte.startsWith(QLatin1String("511")) &&
           tousDans(compte, [](QChar c) { return c >= u'0' && c <= u'9'; });
}

int ExporterComptableCartes(TDataModule1& dm, const QString& codeJournal, const QString& compte511,
                            const QString& dossier, const QString& mode, int& nbFichiers)
{
    nbFichiers = 0;
    int resultat = 0;
    // Nothing loaded: no file, no journal, zero returned.
    if (!dm.FDMemTableExport.active || dm.FDMemTableExport.isEmpty()) return 0;
    const QString rep = dossier.endsWith(u'/') ? dossier : dossier + u'/';

    Groupe g;
    auto OuvrirGroupe = [&] {
        g = Groupe();
        g.lignes << kEntete;
    };
    // Current card line's texts, shared by its two accounting lines.
    QString date, piece, libelle, reference, original, bridge;
    auto AjouterLigne = [&](const QString& compte, double debit, double credit) {
        const QChar sep = u';';
        // An amount column holds Amount2 text only when positive, so each line fills exactly one
        // of Debit and Credit.
        g.lignes << CsvCell(codeJournal) + sep + CsvCell(date) + sep + CsvCell(piece) + sep + CsvCell(compte) + sep +
                        CsvCell(libelle) + sep + (debit > 0 ? Regional::Amount2(debit) : QString()) + sep +
                        (credit > 0 ? Regional::Amount2(credit) : QString()) + sep + CsvCell(g.iban) + sep +
                        CsvCell(reference) + sep + CsvCell(original) + sep + CsvCell(bridge);
    };
    auto FermerGroupe = [&] {
        // A group with no written line gives no file and no journal entry.
        if (g.compteId <= 0 || g.nb == 0) return;
        QString base = g.iban;
        if (base.isEmpty()) base = g.accountId;
        if (base.isEmpty()) base = QStringLiteral("CARTE");
        // Falls back from IBAN to account id to "CARTE"; SafeFilePart turns spaces and path
        // characters into "_", then a yyyyMMdd_HHmmss stamp is appended.
        const QString nom = rep + QStringLiteral("cartes_comptables_") +
                            SafeFilePart(base + QStringLiteral("_C") + QString::number(g.compteId)) + u'_' +
                            appClock().now().toString(u"yyyyMMdd_HHmmss") + QStringLiteral(".csv");
        QString chemin = nom;
        // Set only once the file has been published and marking starts; failures before that are
        // not journaled here.
        bool marquage = false;
        try {
            // The returned name can differ from nom by a "_2"-style suffix when the name was
            // already taken.
            chemin = SauverAnsi(g.lignes, nom, [&](const QString& final) {
                chemin = final;
                marquage = true;
                MarquerEcrituresExportees(&dm.UnConnection_dossier, g.ids, g.compteId, g.iban,
                                          QStringLiteral("CSV-COMPTA-CB"), mode, final, Regional::DateIso(g.premiere),
                                          Regional::DateIso(g.derniere), dm.user_courant_login, g.debit.valeur(),
                                          g.credit.valeur());
            });
        } catch (const std::exception& e) {
            // The file itself is gone again (SauverAnsi removes it): its lines stay to export.
            if (marquage)
                dm.LogOperation(kOperation,
                                QStringLiteral("Fichier cree mais marquage SQLite en echec : ") + chemin +
                                    QStringLiteral(" - ") + QString::fromUtf8(e.what()),
                                QStringLiteral("ECHEC"), kSource);
            // Files saved before keep their count in nbFichiers; the rest of the rows are not
            // processed.
            throw;
        }
        ++nbFichiers;
        resultat += g.nb;
        dm.LogOperation(kOperation,
                        QStringLiteral("Fichier=%1 Carte_id=%2 IBAN=%3 Account_id=%4 Ecritures=%5 Lignes_comptables=%6")
                            .arg(chemin, QString::number(g.compteId), g.iban, g.accountId, QString::number(g.nb),
                                 QString::number(2 * g.nb)),
                        QStringLiteral("OK"), kSource);
    };

    OuvrirGroupe();
    for (const ExportRow& r : dm.FDMemTableExport.rows) {
        // A change of compte_id closes the previous file; the first row opens one unless its
        // compte_id is 0, whose rows stay in the unsaved initial group.
        if (r.compte_id != g.compteId) {
            FermerGroupe();
            OuvrirGroupe();
            g.compteId = r.compte_id;
            g.iban = Trim(r.iban);
            g.accountId = Trim(r.account_id);
        }
        // An undated line is written and dated with today.
        const QDate d = r.Date_ecriture.isValid() ? r.Date_ecriture : appClock().today();
        if (!g.premiere.isValid() || d < g.premiere) g.premiere = d;
        if (!g.derniere.isValid() || d > g.derniere) g.derniere = d;
        date = Regional::DateFr(d);
        piece = QStringLiteral("CB-") + QString::number(r.ecriture_id);
        reference = Trim(r.reference);
        original = Trim(r.libelle_origine);
        bridge = Trim(r.description);
        // The Bridge description is preferred as the entry's label, the original label being the
        // fallback.
        libelle = bridge.isEmpty() ? original : bridge;
        bool ecrite = false;
        // A debit of 12.5 gives 4711100 debit 12.50 and the 511 account credit 12.50; a credit is
        // the mirror. A row with both keeps only its debit.
        if (r.debit && *r.debit > 0) {
            AjouterLigne(kCompteContrepartie, *r.debit, 0);
            AjouterLigne(compte511, 0, *r.debit);
            g.debit.ajouter(*r.debit);
            ecrite = true;
        } else if (r.credit && *r.credit > 0) {
            AjouterLigne(compte511, *r.credit, 0);
            AjouterLigne(kCompteContrepartie, 0, *r.credit);
            g.credit.ajouter(*r.credit);
            ecrite = true;
        }
        // Rows with no positive amount are neither written, counted nor marked.
        if (ecrite) {
            g.ids << QString::number(r.ecriture_id);
            ++g.nb;
        }
    }
    // Saves the last group, which the loop never closes itself.
    FermerGroupe();
    return resultat;
}

} // namespace ExportComptableCartes
