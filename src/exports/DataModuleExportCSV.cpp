// Statement CSV files: one per IBAN of the loaded selection, each recorded with its marks.
#include "exports/UExportUtils.h"
#include "platform/Clock.h"
#include "platform/Regional.h"
#include "store/Udatamodule1.h"

#include <QDir>
#include <stdexcept>

using Regional::Amount2;
using Regional::Amount2Regional;
using Regional::Trim;

namespace {

// Column order of every file; the row built in the walk writes the same ten fields in this order,
// joined by ';'.
const QString kEnteteCsv =
    QStringLiteral("date;date_valeur;description;debit;credit;reference;account_id;iban;type_compte;updated_at");
// Thrown as std::runtime_error text, both for an explicit REEXPORT mode and for a selection
// holding already exported rows, when neither level 9 nor the command permission is present.
const QString kRefusReexport = QStringLiteral("Réexportation réservée au niveau 9");

// What one file gathers while its rows are walked.
struct FichierCsv {
    QString iban;
    // First non-zero compte_id met among the file's rows; stays 0 when every row has 0, and that 0
    // is what T_EXPORTS then receives.
    qint64 compteId = 0;
    QStringList lignes;
    // Only positive ecriture ids, as text; when the list stays empty the file is still written but
    // no T_EXPORTS row is inserted and no entry is marked.
    QStringList ids;
    // Counts every row written, including rows without an id, so it can exceed ids.size().
    int nb = 0;
    SommeEcrite debit, credit;
    // Earliest and latest valid entry dates of the file; both stay invalid when no row has a date.
    QDate premiere, derniere;
    // Set by any single row with deja_exportee == 1, which turns the whole file's recorded type
    // into REEXPORT.
    bool contientDejaExportees = false;
};

// Blank cell for a missing, zero or negative amount, and the walk then leaves the totals alone;
// e.g. a debit of 12.5 gives Amount2(12.5), a debit of -3 gives "".
QString montantCsv(const std::optional<double>& v) { return v && *v > 0 ? Amount2(*v) : QString(); }

} // namespace

QString TDataModule1::SaveCSVFichiers(const QStringList& ASL_ANSI, const QString& APrefixe,
                                      const QString& ACheminDestination, const QString& AIban,
                                      const QString& ADateMinFR, const QString& ADateMaxFR, int ANbLignes,
                                      double ATotalDebit, double ATotalCredit,
                                      const std::function<void(const QString&)>& AEnregistrer)
{
    const QString prefixe = Trim(APrefixe);
    QString dmin = ADateMinFR, dmax = ADateMaxFR;
    // The bounds end up in the file name, where '/' would act as a folder separator; "dd/mm/yyyy"
    // becomes "dd-mm-yyyy".
    dmin.replace(u'/', u'-');
    dmax.replace(u'/', u'-');
    // Gives "<dest>export_<iban>_<min>_<max>_du_<dd-MM-yyyy_HHmmss>.csv", or
    // "<dest><prefix>_export_..." with a prefix; the destination is used as given, so the caller
    // supplies the trailing separator.
    const QString nom = ACheminDestination + (prefixe.isEmpty() ? QStringLiteral("export_") : prefixe + QStringLiteral("_export_")) +
                        SafeFilePart(AIban) + u'_' + dmin + u'_' + dmax + QStringLiteral("_du_") +
                        appClock().now().toString(u"dd-MM-yyyy_HHmmss") + QStringLiteral(".csv");
    // AEnregistrer is handed to SauverAnsi; the path SauverAnsi returns is the one logged and
    // returned.
    const QString chemin = SauverAnsi(ASL_ANSI, nom, AEnregistrer);
    LogOperation(QStringLiteral("INFO"), QStringLiteral("  %1 : %2 écritures (Débit %3 / Crédit %4)")
                                             .arg(AIban)
                                             .arg(ANbLignes)
                                             .arg(Amount2Regional(ATotalDebit), Amount2Regional(ATotalCredit)));
    LogOperation(QStringLiteral("INFO"), QStringLiteral("    Fichier : ") + chemin);
    return chemin;
}

// The two unnamed text parameters are ignored.
int TDataModule1::ExporterCSVCompte(const QString& APrefixe, const QString& ACheminDestination, const QString&,
                                    const QString&, const QString& ATypeExport, bool AAutoriserReexportCommande)
{
    auto info = [this](const QString& m) { LogOperation(QStringLiteral("INFO"), m); };
    // 1. Mode and the level it needs.
    QString mode = Regional::UpperCase(Trim(ATypeExport));
    if (mode.isEmpty()) mode = QStringLiteral("EXPORT");
    // Either condition is enough; it also governs the scan for already exported rows below.
    const bool reexportPermis = user_courant_niveau >= 9 || AAutoriserReexportCommande;
    if (mode == QLatin1String("REEXPORT") && !reexportPermis) throw std::runtime_error(kRefusReexport.toStdString());
    // Any other mode text is treated as EXPORT; the mode is only logged afterwards, the recorded
    // type is decided per file.
    if (mode != QLatin1String("REEXPORT")) mode = QStringLiteral("EXPORT");
    // 2. One reading of the clock for every row and mark of the run.
    const QDateTime now = appClock().now();
    const QString jour = Regional::DateIso(now.date());
    const QString heure = Regional::TimeText(now.time());
    // 3.
    if (FDMemTableExport.isEmpty()) {
        // Nothing is written or recorded and 0 is returned.
        info(QStringLiteral("Aucune donnée à exporter (chargez d'abord)"));
        return 0;
    }
    // A file holding entries already exported is a re-export: refused before any file is written.
    if (!reexportPermis)
        for (const ExportRow& r : FDMemTableExport.rows)
            if (r.deja_exportee == 1) throw std::runtime_error(kRefusReexport.toStdString());
    // 4.
    QString dossier = Trim(ACheminDestination);
    if (!dossier.isEmpty()) {
        // The name in SaveCSVFichiers is appended straight to the folder, so the slash is added
        // first; the folder is created if missing.
        if (!dossier.endsWith(u'/')) dossier += u'/';
        QDir().mkpath(dossier);
    } else {
        // Without a destination the statement folder stored in chemin_releve is used as it stands.
        dossier = chemin_releve;
    }

    const QString prefixe = Trim(APrefixe);
    int nbFichiers = 0, total = 0;
    SommeEcrite totalDebit, totalCredit;
    // Reused for each IBAN; ouvert tells whether f currently holds a file still to be saved.
    FichierCsv f;
    bool ouvert = false;

    // 8. Records one saved file: its T_EXPORTS row and its marks in one transaction, so a file is
    // never left half marked (a failure removes the file again).
    auto ValiderExportIBAN = [&](const QString& chemin) {
        // A file whose rows had no positive id leaves no trace in T_EXPORTS.
        if (f.ids.isEmpty()) return;
        const QString type = f.contientDejaExportees ? QStringLiteral("REEXPORT") : QStringLiteral("EXPORT");
        SqlTransaction tx(UnConnection_dossier);
        SqlQuery ins(UnConnection_dossier,
                     QStringLiteral("INSERT INTO T_EXPORTS (compte_id, date_export, heure_export, "
                                    "user_export, format_export, iban, date_debut_export, "
                                    "date_fin_export, nb_ecritures_exportees, total_debit_exporte, "
                                    "total_credit_exporte, fichier_genere, type_export) VALUES "
                                    "(:c, :d, :h, :u, 'CSV', :i, :dd, :df, :n, :td, :tc, :fi, :t)"));
        ins.bind("c", f.compteId)
            .bind("d", jour)
            .bind("h", heure)
            .bind("u", user_courant_login)
            .bind("i", f.iban)
            .bind("dd", Regional::DateIso(f.premiere))
            .bind("df", Regional::DateIso(f.derniere))
            .bind("n", f.nb)
            .bind("td", f.debit.valeur())
            .bind("tc", f.credit.valeur())
            .bind("fi", chemin)
            .bind("t", type);
        ins.exec();
        // One statement prepared once and reset before each id, all inside the same transaction.
        SqlQuery maj(UnConnection_dossier, QString::fromLatin1(kSqlMarquerEcriture));
        for (const QString& id : f.ids) {
            maj.reset();
            maj.bind("d", jour)
                .bind("h", heure)
                .bind("u", user_courant_login)
                .bind("f", QStringLiteral("CSV"))
                .bind("id", id.toLongLong());
            maj.exec();
        }
        // Nothing is kept until this commit; the insert and every mark of the file land together.
        tx.commit();
    };
    // 7. Saves one file and has it recorded.
    auto fermer = [&] {
        const QString premiere = Regional::DateFr(f.premiere), derniere = Regional::DateFr(f.derniere);
        const QString type = f.contientDejaExportees ? QStringLiteral("REEXPORT") : QStringLiteral("EXPORT");
        // ValiderExportIBAN is the callback given to SauverAnsi, so recording happens through the
        // save of this file.
        SaveCSVFichiers(f.lignes, prefixe, dossier, f.iban, premiere, derniere, f.nb, f.debit.valeur(),
                        f.credit.valeur(), ValiderExportIBAN);
        // Logged only when the file had ids, matching the case in which something was recorded.
        if (!f.ids.isEmpty())
            info(QStringLiteral("Historique export : %1 / %2 / %3 ligne(s) flaguée(s)").arg(f.iban, type).arg(f.nb));
        ++nbFichiers;
    };

    // 5.-6. Walk.
    for (const ExportRow& r : FDMemTableExport.rows) {
        // FDMemTableExport is loaded ordered by iban, so each IBAN's rows are adjacent and produce
        // one file; a change of IBAN saves the previous file first.
        if (!ouvert || r.iban != f.iban) {
            if (ouvert) fermer();
            f = FichierCsv();
            f.iban = r.iban;
            // The header is the first line of each file.
            f.lignes << kEnteteCsv;
            ouvert = true;
        }
        if (f.compteId == 0 && r.compte_id != 0) f.compteId = r.compte_id;
        if (r.ecriture_id > 0) f.ids << QString::number(r.ecriture_id);
        // One already exported row is enough to mark the file.
        if (r.deja_exportee == 1) f.contientDejaExportees = true;
        if (r.Date_ecriture.isValid()) {
            // Running minimum and maximum; rows with an invalid date are left out of both.
            if (!f.premiere.isValid() || r.Date_ecriture < f.premiere) f.premiere = r.Date_ecriture;
            if (!f.derniere.isValid() || r.Date_ecriture > f.derniere) f.derniere = r.Date_ecriture;
        }
        const QString debit = montantCsv(r.debit), credit = montantCsv(r.credit);
        // Only positive amounts reach the file and the overall totals, the same test that decides
        // whether the cell is filled.
        if (!debit.isEmpty()) f.debit.ajouter(*r.debit), totalDebit.ajouter(*r.debit);
        if (!credit.isEmpty()) f.credit.ajouter(*r.credit), totalCredit.ajouter(*r.credit);
        const QChar sep = u';';
        // Debit and credit are written as produced by Amount2; the text fields go through
        // ChampCsvReleve.
        f.lignes << Regional::DateFr(r.Date_ecriture) + sep + ChampCsvReleve(r.date_valeur) + sep +
                        ChampCsvReleve(r.description) + sep + debit + sep + credit + sep + ChampCsvReleve(r.reference) +
                        sep + ChampCsvReleve(r.account_id) + sep + ChampCsvReleve(r.iban) + sep +
                        ChampCsvReleve(r.type_compte) + sep + ChampCsvReleve(r.updated_at);
        ++f.nb;
        ++total;
    }
    // 9.
    if (ouvert) fermer();
    // 10.
    info(QStringLiteral("--- Export CSV terminé ---"));
    info(QStringLiteral("Mode demandé : ") + mode);
    info(QStringLiteral("Type réel dans T_EXPORTS : EXPORT ou REEXPORT selon présence de lignes déjà exportées par IBAN"));
    info(prefixe.isEmpty() ? QStringLiteral("Préfixe : (aucun)") : QStringLiteral("Préfixe : ") + prefixe);
    info(QStringLiteral("Chemin : ") + dossier);
    info(QStringLiteral("Nombre de fichiers : %1").arg(nbFichiers));
    info(QStringLiteral("Total écritures : %1").arg(total));
    info(QStringLiteral("Total débit global  : ") + Amount2Regional(totalDebit.valeur()) + QStringLiteral(" €"));
    info(QStringLiteral("Total crédit global : ") + Amount2Regional(totalCredit.valeur()) + QStringLiteral(" €"));
    // Returns the number of rows written over all files, not the number of files.
    return total;
}
