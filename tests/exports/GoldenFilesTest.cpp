// The three file formats byte for byte, from one small fixture, under two process locales.
#include "ExportsTestSupport.h"
#include "exports/UExportComptableCartes.h"
#include "exports/UExportUtils.h"
#include "store/Udatamodule1.h"

#include <QLocale>
#include <QTemporaryDir>
#include <clocale>
#include <map>

using namespace exports_test;

namespace {

// Runs the three exports into fresh folders; file name -> bytes.
std::map<QString, QByteArray> produire()
{
    // The installation's clock is fixed at 2026-03-15 10:20:30, so the clock stamp in the
    // generated file names is the same on every run and can match the golden names.
    ExportInstallation t;
    remplirJeuDeReference(t);
    std::map<QString, QByteArray> fichiers;
    // Files are keyed by bare name across the three subfolders, so two formats writing the same
    // name would overwrite each other in the map; the count of six checked by the tests depends on
    // the names staying distinct.
    auto recueillir = [&](const QString& sous) {
        for (const QString& f : QDir(t.out + sous).entryList(QDir::Files | QDir::Hidden, QDir::Name))
            fichiers[f] = ExportInstallation::lire(t.out + sous + u'/' + f);
    };
    // NOCARD without re-export loads the five statement entries of the reference set: TX-1001 to
    // TX-1003, the undated entry and TX-2001. The four card lines are left out.
    EXPECT_EQ(t.dm().ChargerExportEnMemTable({}, {}, {}, {}, false, QStringLiteral("NOCARD")), 5);
    EXPECT_EQ(t.dm().ExporterCSVCompte({}, t.out + QStringLiteral("csv"), {}, {}, QStringLiteral("EXPORT"), false), 5);
    recueillir(QStringLiteral("csv"));

    // Reloading with the re-export flag set keeps entries already marked exported in the
    // selection, so the OFX run sees the same five entries whatever the CSV run recorded.
    EXPECT_EQ(t.dm().ChargerExportEnMemTable({}, {}, {}, {}, true, QStringLiteral("NOCARD")), 5);
    int nb = 0;
    QString erreur;
    // The return value counts entries written. nb receives 2, one per statement IBAN, matching the
    // two OFX files that the name-ordering test lists.
    EXPECT_EQ(ExporterRelevesOFXSilencieux(&t.db(), &t.dm().FDMemTableExport, t.out + QStringLiteral("ofx"),
                                           QStringLiteral("REEXPORT"), QStringLiteral("MARIE"), nb, erreur),
              5)
        << erreur.toStdString();
    EXPECT_EQ(nb, 2);
    recueillir(QStringLiteral("ofx"));
    // The map also holds the CSV files at this point; only the OFX names are passed to ofxdump,
    // and these all come from the ofx subfolder.
    for (const auto& [nom, octets] : fichiers)
        if (nom.endsWith(QStringLiteral(".ofx"))) verifierOfxdump(t.out + QStringLiteral("ofx/") + nom);

    // CARD loads CB-1, CB-2, CB-3 and CB-9. CB-9 has account type checking but a bank name ending
    // in "/ CARTE", so card detection does not rest on the type alone.
    EXPECT_EQ(t.dm().ChargerExportEnMemTable({}, {}, {}, {}, false, QStringLiteral("CARD")), 4);
    // Three and two come from the four loaded card lines; the golden bytes pin what those lines
    // become.
    EXPECT_EQ(ExportComptableCartes::ExporterComptableCartes(t.dm(), QStringLiteral("BQ1"), QStringLiteral("5110001"),
                                                            t.out + QStringLiteral("cartes"), QStringLiteral("EXPORT"), nb),
              3);
    EXPECT_EQ(nb, 2);
    recueillir(QStringLiteral("cartes"));
    return fichiers;
}

// The same folder is built in verifierContreGolden; both must agree for the update mode and the
// checks to use one set of files.
QString dossierGolden() { return QStringLiteral(CLARVEL_SOURCE_DIR "/tests/exports/golden/"); }

} // namespace

TEST(GoldenFiles, StatementCsvOfxAndCardAccountingByteForByte)
{
    const auto fichiers = produire();
    ASSERT_EQ(fichiers.size(), 6u);
    // With CLARVEL_GOLDEN_UPDATE set, the current output overwrites the golden files instead of
    // being compared, so the test then passes whatever the bytes are.
    const bool miseAJour = qEnvironmentVariableIsSet("CLARVEL_GOLDEN_UPDATE");
    for (const auto& [nom, octets] : fichiers) {
        QFile g(dossierGolden() + nom);
        if (miseAJour) {
            QDir().mkpath(dossierGolden());
            ASSERT_TRUE(g.open(QIODevice::WriteOnly));
            g.write(octets);
            continue;
        }
        // A missing golden file fails here, with its name, instead of comparing against empty
        // bytes.
        ASSERT_TRUE(g.open(QIODevice::ReadOnly)) << nom.toStdString();
        EXPECT_EQ(g.readAll(), octets) << nom.toStdString();
    }
}

TEST(GoldenFiles, SameBytesUnderFrenchAndEnglishProcessLocales)
{
    // A French C locale built for the test: decimal comma in printf and strtod.
    QTemporaryDir locales;
    QProcess def;
    // localedef compiles a fr_FR UTF-8 locale into the temporary folder; LOCPATH then makes
    // glibc's setlocale look there instead of the system locale directory.
    def.start(QStringLiteral("localedef"), {QStringLiteral("-i"), QStringLiteral("fr_FR"), QStringLiteral("-f"),
                                            QStringLiteral("UTF-8"), locales.path() + QStringLiteral("/fr_FR.UTF-8")});
    // The result of localedef is not checked here; a failure shows up through setlocale returning
    // null, and its stderr is printed with that expectation.
    def.waitForFinished(120000);
    qputenv("LOCPATH", locales.path().toUtf8());
    const bool cFrancais = std::setlocale(LC_ALL, "fr_FR.UTF-8") != nullptr;
    EXPECT_TRUE(cFrancais) << "localedef: " << def.readAllStandardError().toStdString();
    if (cFrancais) {
        // A comma decimal point proves that any printf- or strtod-based amount formatting in the
        // exporters would now produce different bytes.
        EXPECT_STREQ(std::localeconv()->decimal_point, ",");
    }
    // The Qt default locale is switched too, so both C-library and QLocale formatting run in
    // French.
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    const auto francais = produire();

    std::setlocale(LC_ALL, "C.UTF-8");
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const auto anglais = produire();
    // Resetting the Qt default to C and dropping LOCPATH keeps later tests in this process from
    // inheriting the French or English settings.
    QLocale::setDefault(QLocale::c());
    qunsetenv("LOCPATH");

    ASSERT_EQ(francais.size(), 6u);
    // The maps are compared whole, so file names and bytes must both agree between the two runs.
    EXPECT_TRUE(francais == anglais);
}

TEST(GoldenFiles, OfxReadByOfxparseWithAmountsIdsAndAccents)
{
    ExportInstallation t;
    remplirJeuDeReference(t);
    t.dm().ChargerExportEnMemTable({}, {}, {}, {}, false, QStringLiteral("NOCARD"));
    int nb = 0;
    QString erreur;
    // Here the export writes straight into t.out, without a subfolder.
    ASSERT_EQ(ExporterRelevesOFXSilencieux(&t.db(), &t.dm().FDMemTableExport, t.out, QStringLiteral("EXPORT"),
                                           QStringLiteral("MARIE"), nb, erreur),
              5);
    const QStringList noms = t.fichiers(QStringLiteral("*.ofx"));
    ASSERT_EQ(noms.size(), 2);
    // Names carry the IBAN and the clock; the second IBAN's file is first by name.
    EXPECT_EQ(noms[0], QStringLiteral("releve_%1_20260315_102030.ofx").arg(kIbanB));
    const QStringList b = lireOfxparse(t.out + noms[0]);
    const QStringList a = lireOfxparse(t.out + noms[1]);
    EXPECT_EQ(b, (QStringList{QStringLiteral("LOCAL-4|-40.00|Retrait ?? DAB"), QString::fromUtf8("TX-2001|100.01|REMISE CHQ n°12")}));
    // 1234.504 reads back as 1234.50. In TX-1002's provider label, CR and LF each read back as a
    // blank, and U+0092 reads as a blank before é.
    EXPECT_EQ(a, (QStringList{QString::fromUtf8("TX-1001|-12.50|CB CAFE \"LE BON\" 04/01 ABCDEFGHIJKLMNOPQRSTUVWXYZ"),
                              QString::fromUtf8("TX-1002|1234.50|VIR SEPA  SUITE é"),
                              QString::fromUtf8("TX-1003|0.00|Frais annulés & remis <x>")}));
    for (const QString& n : noms) verifierOfxdump(t.out + n);
}

TEST(GoldenFiles, StatementCsvReadByHledgerWithTheCountAndTotalsRecorded)
{
    ExportInstallation t;
    remplirJeuDeReference(t);
    t.dm().ChargerExportEnMemTable({}, {}, {}, {}, false, QStringLiteral("NOCARD"));
    ASSERT_EQ(t.dm().ExporterCSVCompte({}, t.out, {}, {}, QStringLiteral("EXPORT"), false), 5);

    // hledger reads UTF-8: the Windows-1252 file is converted first, as an accountant would.
    const QString regles = t.out + QStringLiteral("releve.rules");
    // The ten field names map the statement CSV's columns in order. skip 1 drops its header row.
    // Debit and credit fill amount-out and amount-in, and dates are day first.
    fichiers_test::ecrire(regles, "separator ;\n"
                                  "skip 1\n"
                                  "fields date, date_valeur, description, amount-out, amount-in, code, account_id, "
                                  "iban, type_compte, updated_at\n"
                                  "date-format %d/%m/%Y\n"
                                  "account1 actifs:banque\n");
    int lus = 0;
    for (const QString& nom : t.fichiers(QStringLiteral("export_*.csv"))) {
        // The entry without date keeps its empty date field, as the statement format has it; no
        // ledger takes an undated transaction, so that account's file cannot be read this way.
        if (nom.contains(kIbanB)) continue;
        const QString utf8 = t.out + QStringLiteral("utf8_") + nom;
        // The export is decoded from Windows-1252 and rewritten as UTF-8 under a utf8_ prefix,
        // leaving the exported file untouched.
        fichiers_test::ecrire(utf8, Ansi1252::Decode(ExportInstallation::lire(t.out + nom)).toUtf8());
        QProcess p;
        p.start(QStringLiteral("hledger"), {QStringLiteral("-f"), utf8, QStringLiteral("--rules-file"), regles,
                                            QStringLiteral("register"), QStringLiteral("actifs:banque"),
                                            QStringLiteral("-O"), QStringLiteral("csv")});
        ASSERT_TRUE(p.waitForFinished(60000)) << "hledger";
        ASSERT_EQ(p.exitCode(), 0) << nom.toStdString() << "\n" << p.readAllStandardError().toStdString();
        // "txnidx","date","code","description","account","amount","total": one row per entry.
        QStringList lignes = QString::fromUtf8(p.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
        ASSERT_FALSE(lignes.isEmpty());
        // The first row is hledger's column header, not an entry.
        lignes.removeFirst();
        double debit = 0, credit = 0;
        for (const QString& l : lignes) {
            // Splitting on "," between quoted fields gives seven parts. Only the first and last
            // keep a stray quote, so the amount at index 5 is clean.
            const QStringList champs = l.split(QStringLiteral("\",\""));
            ASSERT_EQ(champs.size(), 7) << l.toStdString();
            // Commas are removed as digit grouping, so 1,234.50 reads as 1234.50.
            const double montant = QString(champs[5]).remove(u',').toDouble();
            (montant < 0 ? debit : credit) += std::abs(montant);
        }
        // The T_EXPORTS row is found by the full path of the generated file, which is how the
        // export recorded it.
        SqlQuery q(t.db(), QStringLiteral("SELECT nb_ecritures_exportees, total_debit_exporte, total_credit_exporte "
                                          "FROM T_EXPORTS WHERE fichier_genere = :f"));
        q.bind("f", t.out + nom);
        ASSERT_TRUE(q.next()) << nom.toStdString();
        EXPECT_EQ(lignes.size(), q.integer(0)) << nom.toStdString();
        EXPECT_DOUBLE_EQ(debit, q.real(1)) << nom.toStdString();
        EXPECT_DOUBLE_EQ(credit, q.real(2)) << nom.toStdString();
        ++lus;
    }
    // Only the first IBAN's file can be read by hledger, so exactly one file is checked.
    EXPECT_EQ(lus, 1);
}
