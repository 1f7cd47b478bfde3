// Statement CSV and OFX files: files per IBAN, T_EXPORTS rows, marks, re-export rules, failures.
#include "ExportsTestSupport.h"
#include "exports/UExportUtils.h"
#include "store/Udatamodule1.h"

using namespace exports_test;

namespace {

// Five entries across two IBANs, created on the installation's clock and database: three on an
// IBAN holding a space and a slash, two on a plain one. Each helper reloads the export table
// before writing, so a call's result depends on what earlier exports have already marked.
struct Fixture : ExportInstallation {
    Fixture()
    {
        // For i = 1, 2, 3 the amounts are -1, 1234.5 and -3, so this IBAN totals a debit of 4 (1 +
        // 3) and a credit of 1234.5, the figures the T_EXPORTS checks expect.
        for (int i = 1; i <= 3; ++i)
            ids << ecriture({.iban = QStringLiteral("FR76 01/A"), .compte = 1, .idBridge = QStringLiteral("a%1").arg(i),
                             .date = QStringLiteral("2026-01-0%1").arg(i), .montant = i == 2 ? 1234.5 : -1.0 * i,
                             .description = QStringLiteral("Libelle %1").arg(i)});
        // Amounts 10 and 20: a credit of 30 and no debit for the second IBAN.
        for (int i = 1; i <= 2; ++i)
            ids << ecriture({.iban = QStringLiteral("FR76B"), .compte = 2, .idBridge = QStringLiteral("b%1").arg(i),
                             .date = QStringLiteral("2026-02-0%1").arg(i), .montant = 10.0 * i});
    }
    // inclure is passed to the load. With false, entries already exported are not loaded again,
    // and a second plain export finds nothing. The tests pass true to load them again for a
    // re-export. commande is the last argument of ExporterCSVCompte; with true, a level-0 user may
    // re-export. The result is the number of entries written.
    int exporterCsv(const QString& mode, bool inclure, bool commande = false)
    {
        dm().ChargerExportEnMemTable({}, {}, {}, {}, inclure, QStringLiteral("NOCARD"));
        return dm().ExporterCSVCompte({}, out, {}, {}, mode, commande);
    }
    // The same load, then the silent OFX writer with a fixed login. It returns the number of
    // entries written, or -1 on failure with the reason in erreur; nb receives the number of files
    // written.
    int exporterOfx(const QString& type, bool inclure, int& nb, QString& erreur)
    {
        dm().ChargerExportEnMemTable({}, {}, {}, {}, inclure, QStringLiteral("NOCARD"));
        return ExporterRelevesOFXSilencieux(&db(), &dm().FDMemTableExport, out, type, QStringLiteral("MARIE"), nb, erreur);
    }
    // One text per T_EXPORTS row, in export_id order, its fields joined by '/' and rows joined by
    // " ; ". An IBAN that holds a '/' shows one more separator than its fields.
    QString exportsRows()
    {
        return scalar(QStringLiteral(
            "SELECT group_concat(r, ' ; ') FROM (SELECT compte_id||'/'||format_export||'/'||iban||'/'||date_debut_export||'/'||"
            "date_fin_export||'/'||nb_ecritures_exportees||'/'||total_debit_exporte||'/'||total_credit_exporte||'/'||"
            "type_export||'/'||user_export AS r FROM T_EXPORTS ORDER BY export_id)"));
    }
    // One text per entry of the IBAN, in ecriture_id order: date, time, user and last format of
    // its export, then its export counter. NULL fields read as empty, so an entry never exported
    // reads "____0".
    QString marks(const QString& iban)
    {
        return scalar(QStringLiteral("SELECT group_concat(m, ' ') FROM (SELECT COALESCE(date_export, '')||'_'||"
                                     "COALESCE(heure_export, '')||'_'||COALESCE(user_export, '')||'_'||"
                                     "COALESCE(format_dernier_export, '')||'_'||nb_exports AS m FROM T_ECRITURES "
                                     "WHERE iban = '%1' ORDER BY ecriture_id)")
                          .arg(iban));
    }
    QList<qint64> ids;
};

} // namespace

// A first export writes one CSV file per IBAN. The name carries the IBAN with its space and slash
// turned to '_', the first and last entry dates, and the clock's date and time.
TEST(StatementCsv, OneFilePerIbanRecordedWithItsMarks)
{
    Fixture t;
    EXPECT_EQ(t.exporterCsv(QStringLiteral("EXPORT"), false), 5);
    EXPECT_EQ(t.fichiers(), (QStringList{"export_FR76B_01-02-2026_02-02-2026_du_15-03-2026_102030.csv",
                                         "export_FR76_01_A_01-01-2026_03-01-2026_du_15-03-2026_102030.csv"}));
    // One T_EXPORTS row per IBAN: account, format, IBAN, period, entry count, debit and credit
    // totals, the mode asked in upper case and the current login.
    EXPECT_EQ(t.exportsRows(), QStringLiteral("1/CSV/FR76 01/A/2026-01-01/2026-01-03/3/4.0/1234.5/EXPORT/MARIE ; "
                                              "2/CSV/FR76B/2026-02-01/2026-02-02/2/0.0/30.0/EXPORT/MARIE"));
    // Both entries of the IBAN get the same stamp from the clock, the login, the format and a
    // counter of 1.
    EXPECT_EQ(t.marks(QStringLiteral("FR76B")),
              QStringLiteral("2026-03-15_10:20:30_MARIE_CSV_1 2026-03-15_10:20:30_MARIE_CSV_1"));
    // Journal lines read as level|text||source, and their amounts are written with a decimal
    // comma.
    EXPECT_TRUE(t.inst.journal().contains(QStringLiteral("INFO|Nombre de fichiers : 2||BRIDGEIO")));
    EXPECT_TRUE(t.inst.journal().contains(
        QString::fromUtf8("INFO|  FR76 01/A : 3 écritures (Débit 4,00 / Crédit 1234,50)||BRIDGEIO")));
    EXPECT_TRUE(t.inst.journal().contains(
        QString::fromUtf8("INFO|Historique export : FR76B / EXPORT / 2 ligne(s) flaguée(s)||BRIDGEIO")));
    // Nothing left to export.
    EXPECT_EQ(t.exporterCsv(QStringLiteral("EXPORT"), false), 0);
    EXPECT_TRUE(t.inst.journal().contains(QString::fromUtf8("INFO|Aucune donnée à exporter (chargez d'abord)||BRIDGEIO")));
}

// The first export is asked in lower case and still goes through. Each later step checks how the
// marks and T_EXPORTS rows change.
TEST(StatementCsv, ReexportRulesAndStamps)
{
    Fixture t;
    ASSERT_EQ(t.exporterCsv(QStringLiteral("export"), false), 5);
    // The clock moves on, yet the marks checked below keep the first export's date, time and user.
    // A re-export only raises the counter and sets the format.
    t.clock->set(QDateTime(QDate(2026, 3, 20), QTime(9, 0, 0)));

    // Below level 9, refused before any file is written: asked as a re-export, or by the rows themselves.
    t.dm().user_courant_niveau = 8;
    // With inclure true, the loaded rows are already exported. Either mode is then refused at
    // level 8 with the same message.
    for (const QString& mode : {QStringLiteral("reexport"), QStringLiteral("EXPORT")}) {
        try {
            t.exporterCsv(mode, true);
            ADD_FAILURE() << mode.toStdString();
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(QString::fromUtf8(e.what()), QString::fromUtf8("Réexportation réservée au niveau 9"));
        }
        // Still only the two files of the first export.
        EXPECT_EQ(t.fichiers().size(), 2) << mode.toStdString();
    }
    EXPECT_EQ(t.scalar(QStringLiteral("SELECT COUNT(*) FROM T_EXPORTS")), QStringLiteral("2"));

    // The silent command may; the recorded type follows the rows, not the mode asked.
    t.dm().user_courant_niveau = 0;
    t.dm().user_courant_login = QStringLiteral("CRON");
    EXPECT_EQ(t.exporterCsv(QStringLiteral("EXPORT"), true, true), 5);
    // Counter 2, while the first stamp, and its user, stay as they were.
    EXPECT_EQ(t.marks(QStringLiteral("FR76B")),
              QStringLiteral("2026-03-15_10:20:30_MARIE_CSV_2 2026-03-15_10:20:30_MARIE_CSV_2"));
    EXPECT_TRUE(t.exportsRows().endsWith(QStringLiteral("2/CSV/FR76B/2026-02-01/2026-02-02/2/0.0/30.0/REEXPORT/CRON")));

    // An OFX re-export overwrites the format only.
    t.dm().user_courant_niveau = 9;
    int nb = 0;
    QString erreur;
    // Counter 3 and format OFX; date, time and user are still those of the first export.
    EXPECT_EQ(t.exporterOfx(QStringLiteral("REEXPORT"), true, nb, erreur), 5);
    EXPECT_EQ(t.marks(QStringLiteral("FR76B")),
              QStringLiteral("2026-03-15_10:20:30_MARIE_OFX_3 2026-03-15_10:20:30_MARIE_OFX_3"));
    for (const QString& f : t.fichiers(QStringLiteral("*.ofx"))) verifierOfxdump(t.out + f);
}

// All three runs happen at the same clock time, so they want the same file name.
TEST(StatementCsv, ExistingNameGetsASuffix)
{
    Fixture t;
    ASSERT_EQ(t.exporterCsv(QStringLiteral("EXPORT"), false), 5);
    ASSERT_EQ(t.exporterCsv(QStringLiteral("REEXPORT"), true), 5);
    ASSERT_EQ(t.exporterCsv(QStringLiteral("REEXPORT"), true), 5);
    const QString base = QStringLiteral("export_FR76B_01-02-2026_02-02-2026_du_15-03-2026_102030");
    const QStringList f = t.fichiers(base + u'*');
    // The second and third files of an IBAN take the suffixes _2 and _3 before the extension.
    EXPECT_EQ(f, (QStringList{base + QStringLiteral(".csv"), base + QStringLiteral("_2.csv"), base + QStringLiteral("_3.csv")}));
    // Each run's T_EXPORTS row keeps the full path of the file it wrote, destination folder
    // included.
    EXPECT_EQ(t.scalar(QStringLiteral("SELECT group_concat(fichier_genere) FROM T_EXPORTS WHERE iban='FR76B'")),
              t.out + f[0] + u',' + t.out + f[1] + u',' + t.out + f[2]);
}

TEST(StatementExport, FailedMarkingRemovesThatFileAndMarksNothingOfIt)
{
    // Each format runs on a fresh fixture, so the trigger and the marks of one run do not reach
    // the other.
    for (const QString& format : {QStringLiteral("CSV"), QStringLiteral("OFX")}) {
        Fixture t;
        // The second IBAN's marking breaks down.
        t.db().exec(QStringLiteral("CREATE TRIGGER t_panne BEFORE UPDATE ON T_ECRITURES WHEN OLD.iban = 'FR76B' "
                                   "BEGIN SELECT RAISE(ABORT, 'panne disque'); END"));
        if (format == QLatin1String("CSV")) {
            // The CSV export passes the SQL error up to the caller.
            EXPECT_THROW(t.exporterCsv(QStringLiteral("EXPORT"), false), SqlError);
        } else {
            int nb = -1;
            QString erreur;
            // The OFX writer returns -1 instead and puts the trigger's message in erreur. nb
            // counts the single file kept.
            EXPECT_EQ(t.exporterOfx(QStringLiteral("EXPORT"), false, nb, erreur), -1);
            EXPECT_EQ(nb, 1);
            EXPECT_TRUE(erreur.contains(QStringLiteral("panne disque"))) << erreur.toStdString();
        }
        // Only the first IBAN's file is left; the failing IBAN's file is removed.
        const QStringList f = t.fichiers();
        ASSERT_EQ(f.size(), 1) << format.toStdString() << f.join(u',').toStdString();
        EXPECT_TRUE(f[0].contains(QStringLiteral("FR76_01_A"))) << format.toStdString();
        // The failing IBAN has no marks and no T_EXPORTS row, while the first IBAN's row and its
        // three marks stay, so each IBAN is committed on its own.
        EXPECT_EQ(t.marks(QStringLiteral("FR76B")), QStringLiteral("____0 ____0")) << format.toStdString();
        EXPECT_EQ(t.scalar(QStringLiteral("SELECT COUNT(*) FROM T_EXPORTS WHERE iban = 'FR76B'")), QStringLiteral("0"));
        EXPECT_EQ(t.scalar(QStringLiteral("SELECT COUNT(*) FROM T_EXPORTS")), QStringLiteral("1")) << format.toStdString();
        EXPECT_EQ(t.scalar(QStringLiteral("SELECT COUNT(*) FROM T_ECRITURES WHERE nb_exports = 1")), QStringLiteral("3"));
    }
}

TEST(StatementOfx, SilentWriterArgumentsAndContent)
{
    Fixture t;
    int nb = 7;
    QString erreur = QStringLiteral("x");
    SqlConnection ferme;
    // An unopened connection is refused first, and nb is reset from 7 to 0.
    EXPECT_EQ(ExporterRelevesOFXSilencieux(&ferme, &t.dm().FDMemTableExport, t.out, {}, {}, nb, erreur), -1);
    EXPECT_EQ(erreur, QStringLiteral("Base SQLite non connectee"));
    EXPECT_EQ(nb, 0);
    // Nothing has been loaded yet, so nothing is written. The result is 0 and the earlier error
    // text is cleared.
    EXPECT_EQ(ExporterRelevesOFXSilencieux(&t.db(), &t.dm().FDMemTableExport, t.out, {}, {}, nb, erreur), 0);
    EXPECT_TRUE(erreur.isEmpty());
    t.dm().ChargerExportEnMemTable({}, {}, {}, {}, false, QStringLiteral("NOCARD"));
    // A destination made only of blanks counts as missing.
    EXPECT_EQ(ExporterRelevesOFXSilencieux(&t.db(), &t.dm().FDMemTableExport, QStringLiteral("  "), {}, {}, nb, erreur), -1);
    EXPECT_EQ(erreur, QStringLiteral("Repertoire de destination obligatoire"));
    // A plain file stands where a folder would be needed, so the destination below it cannot be
    // created.
    const QString bloque = t.inst.folder() + QStringLiteral("fichier");
    QFile(bloque).open(QIODevice::WriteOnly);
    EXPECT_EQ(ExporterRelevesOFXSilencieux(&t.db(), &t.dm().FDMemTableExport, bloque + QStringLiteral("/x"), {}, {}, nb,
                                           erreur),
              -1);
    EXPECT_EQ(erreur, QStringLiteral("Repertoire de destination inaccessible : ") + bloque + QStringLiteral("/x"));
    // None of the refusals leaves a file behind.
    EXPECT_TRUE(t.fichiers().isEmpty());

    ASSERT_EQ(ExporterRelevesOFXSilencieux(&t.db(), &t.dm().FDMemTableExport, t.out, QStringLiteral("EXPORT"),
                                           QStringLiteral("MARIE"), nb, erreur),
              5);
    // Five entries in two files, one per IBAN.
    EXPECT_EQ(nb, 2);
    // The second file is the one for the IBAN with the space and slash. It is read as Latin-1.
    const QString a = QString::fromLatin1(ExportInstallation::lire(t.out + t.fichiers()[1]));
    // The statement period runs from noon of the first entry date to noon of the last.
    EXPECT_TRUE(a.contains(QStringLiteral("<BANKTRANLIST>\r\n<DTSTART>20260101120000</DTSTART>\r\n"
                                          "<DTEND>20260103120000</DTEND>\r\n<STMTTRN>")));
    // The balance is the sum of the entries, -1 + 1234.5 - 3 = 1230.50, as of the last date.
    EXPECT_TRUE(a.contains(QStringLiteral("<BALAMT>1230.50</BALAMT>\r\n<DTASOF>20260103120000</DTASOF>")));
    // A negative amount is typed DEBIT and keeps its sign, with two decimals.
    EXPECT_TRUE(a.contains(QStringLiteral("<TRNTYPE>DEBIT</TRNTYPE>\r\n<DTPOSTED>20260103120000</DTPOSTED>\r\n"
                                          "<TRNAMT>-3.00</TRNAMT>")));
    // ACCTID holds the IBAN as stored, space and slash included.
    EXPECT_TRUE(a.contains(QStringLiteral("<ACCTID>FR76 01/A</ACCTID>")));
    EXPECT_EQ(t.exportsRows(), QStringLiteral("1/OFX/FR76 01/A/2026-01-01/2026-01-03/3/4.0/1234.5/EXPORT/MARIE ; "
                                              "2/OFX/FR76B/2026-02-01/2026-02-02/2/0.0/30.0/EXPORT/MARIE"));
    for (const QString& f : t.fichiers()) {
        verifierOfxdump(t.out + f);
        // The parsed transactions number 2 and 3, one per entry of each IBAN.
        EXPECT_EQ(lireOfxparse(t.out + f).size(), f.contains(QStringLiteral("FR76B")) ? 2 : 3);
    }
}

TEST(StatementExport, CountsAndTotalsAreThoseOfTheEntriesAsWritten)
{
    // Amounts finer than a cent: each is written rounded (2.675 as 2.68), and the totals must be the
    // sums of the written figures. Plus an entry without IBAN, which an OFX file cannot hold.
    ExportInstallation t;
    int n = 0;
    // 0.005 rounds to 0.01 and -2.675 to -2.68 in the written files.
    for (double m : {0.005, 0.005, -2.675})
        t.ecriture({.iban = QStringLiteral("FR76C"), .compte = 1, .idBridge = QStringLiteral("c%1").arg(++n),
                    .date = QStringLiteral("2026-01-05"), .montant = m, .description = QStringLiteral("L")});
    // This entry has no IBAN; it goes into the CSV export but not into the OFX one.
    const qint64 sansIban = t.ecriture({.compte = 2, .date = QStringLiteral("2026-01-05"), .montant = -1,
                                        .description = QStringLiteral("Sans IBAN")});
    auto totaux = [&](const QString& format) {
        return t.scalar(QStringLiteral("SELECT nb_ecritures_exportees||'/'||total_debit_exporte||'/'||"
                                       "total_credit_exporte FROM T_EXPORTS WHERE format_export = '%1' AND iban = 'FR76C'")
                            .arg(format));
    };

    t.dm().ChargerExportEnMemTable({}, {}, {}, {}, false, QStringLiteral("NOCARD"));
    // The CSV export counts four entries, the one without IBAN included.
    EXPECT_EQ(t.dm().ExporterCSVCompte({}, t.out, {}, {}, QStringLiteral("EXPORT"), false), 4);
    const QStringList csv = t.fichiers(QStringLiteral("export_FR76C_*"));
    ASSERT_EQ(csv.size(), 1);
    // A credit goes in the column after the debit column, and a debit is written unsigned in its
    // own column.
    EXPECT_TRUE(ExportInstallation::lire(t.out + csv[0])
                    .endsWith("05/01/2026;05/01/2026;L;;0.01;c1;A1;FR76C;checking;2026-01-31T10:00:00Z\r\n"
                              "05/01/2026;05/01/2026;L;;0.01;c2;A1;FR76C;checking;2026-01-31T10:00:00Z\r\n"
                              "05/01/2026;05/01/2026;L;2.68;;c3;A1;FR76C;checking;2026-01-31T10:00:00Z\r\n"));
    // The credit total is 0.01 + 0.01 = 0.02, the sum of the figures as written.
    EXPECT_EQ(totaux(QStringLiteral("CSV")), QStringLiteral("3/2.68/0.02"));
    const QStringList journal = t.inst.journal();
    EXPECT_TRUE(journal.contains(QString::fromUtf8("INFO|  FR76C : 3 écritures (Débit 2,68 / Crédit 0,02)||BRIDGEIO")));
    // The global debit adds the entry without IBAN: 2.68 + 1 = 3.68.
    EXPECT_TRUE(journal.contains(QString::fromUtf8("INFO|Total débit global  : 3,68 €||BRIDGEIO")));
    EXPECT_TRUE(journal.contains(QString::fromUtf8("INFO|Total crédit global : 0,02 €||BRIDGEIO")));

    // Reloaded with inclure true, so the already exported entries can be written again as OFX.
    t.dm().ChargerExportEnMemTable({}, {}, {}, {}, true, QStringLiteral("NOCARD"));
    int nb = 0;
    QString erreur;
    // The OFX writer takes only the three entries that have an IBAN, in a single file.
    EXPECT_EQ(ExporterRelevesOFXSilencieux(&t.db(), &t.dm().FDMemTableExport, t.out, QStringLiteral("REEXPORT"),
                                           QStringLiteral("MARIE"), nb, erreur),
              3)
        << erreur.toStdString();
    EXPECT_EQ(nb, 1);
    const QStringList ofx = t.fichiers(QStringLiteral("*.ofx"));
    ASSERT_EQ(ofx.size(), 1);
    const QByteArray releve = ExportInstallation::lire(t.out + ofx[0]);
    EXPECT_EQ(releve.count("<TRNAMT>0.01</TRNAMT>"), 2);
    EXPECT_TRUE(releve.contains("<TRNAMT>-2.68</TRNAMT>"));
    // The balance is 0.01 + 0.01 - 2.68 = -2.66, built from the rounded figures.
    EXPECT_TRUE(releve.contains("<BALAMT>-2.66</BALAMT>"));
    EXPECT_EQ(totaux(QStringLiteral("OFX")), QStringLiteral("3/2.68/0.02"));
    verifierOfxdump(t.out + ofx[0]);
    // Left out of the file, the entry without IBAN keeps only its CSV export.
    EXPECT_EQ(t.scalar(QStringLiteral("SELECT nb_exports FROM T_ECRITURES WHERE ecriture_id = %1").arg(sansIban)),
              QStringLiteral("1"));
}
