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
    ExportInstallation t;
    remplirJeuDeReference(t);
    std::map<QString, QByteArray> fichiers;
    auto recueillir = [&](const QString& sous) {
        for (const QString& f : QDir(t.out + sous).entryList(QDir::Files | QDir::Hidden, QDir::Name))
            fichiers[f] = ExportInstallation::lire(t.out + sous + u'/' + f);
    };
    EXPECT_EQ(t.dm().ChargerExportEnMemTable({}, {}, {}, {}, false, QStringLiteral("NOCARD")), 5);
    EXPECT_EQ(t.dm().ExporterCSVCompte({}, t.out + QStringLiteral("csv"), {}, {}, QStringLiteral("EXPORT"), false), 5);
    recueillir(QStringLiteral("csv"));

    EXPECT_EQ(t.dm().ChargerExportEnMemTable({}, {}, {}, {}, true, QStringLiteral("NOCARD")), 5);
    int nb = 0;
    QString erreur;
    EXPECT_EQ(ExporterRelevesOFXSilencieux(&t.db(), &t.dm().FDMemTableExport, t.out + QStringLiteral("ofx"),
                                           QStringLiteral("REEXPORT"), QStringLiteral("MARIE"), nb, erreur),
              5)
        << erreur.toStdString();
    EXPECT_EQ(nb, 2);
    recueillir(QStringLiteral("ofx"));
    for (const auto& [nom, octets] : fichiers)
        if (nom.endsWith(QStringLiteral(".ofx"))) verifierOfxdump(t.out + QStringLiteral("ofx/") + nom);

    EXPECT_EQ(t.dm().ChargerExportEnMemTable({}, {}, {}, {}, false, QStringLiteral("CARD")), 4);
    EXPECT_EQ(ExportComptableCartes::ExporterComptableCartes(t.dm(), QStringLiteral("BQ1"), QStringLiteral("5110001"),
                                                            t.out + QStringLiteral("cartes"), QStringLiteral("EXPORT"), nb),
              3);
    EXPECT_EQ(nb, 2);
    recueillir(QStringLiteral("cartes"));
    return fichiers;
}

QString dossierGolden() { return QStringLiteral(CLARVEL_SOURCE_DIR "/tests/exports/golden/"); }

} // namespace

TEST(GoldenFiles, StatementCsvOfxAndCardAccountingByteForByte)
{
    const auto fichiers = produire();
    ASSERT_EQ(fichiers.size(), 6u);
    const bool miseAJour = qEnvironmentVariableIsSet("CLARVEL_GOLDEN_UPDATE");
    for (const auto& [nom, octets] : fichiers) {
        QFile g(dossierGolden() + nom);
        if (miseAJour) {
            QDir().mkpath(dossierGolden());
            ASSERT_TRUE(g.open(QIODevice::WriteOnly));
            g.write(octets);
            continue;
        }
        ASSERT_TRUE(g.open(QIODevice::ReadOnly)) << nom.toStdString();
        EXPECT_EQ(g.readAll(), octets) << nom.toStdString();
    }
}

TEST(GoldenFiles, SameBytesUnderFrenchAndEnglishProcessLocales)
{
    // A French C locale built for the test: decimal comma in printf and strtod.
    QTemporaryDir locales;
    QProcess def;
    def.start(QStringLiteral("localedef"), {QStringLiteral("-i"), QStringLiteral("fr_FR"), QStringLiteral("-f"),
                                            QStringLiteral("UTF-8"), locales.path() + QStringLiteral("/fr_FR.UTF-8")});
    def.waitForFinished(120000);
    qputenv("LOCPATH", locales.path().toUtf8());
    const bool cFrancais = std::setlocale(LC_ALL, "fr_FR.UTF-8") != nullptr;
    EXPECT_TRUE(cFrancais) << "localedef: " << def.readAllStandardError().toStdString();
    if (cFrancais) {
        EXPECT_STREQ(std::localeconv()->decimal_point, ",");
    }
    QLocale::setDefault(QLocale(QLocale::French, QLocale::France));
    const auto francais = produire();

    std::setlocale(LC_ALL, "C.UTF-8");
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const auto anglais = produire();
    QLocale::setDefault(QLocale::c());
    qunsetenv("LOCPATH");

    ASSERT_EQ(francais.size(), 6u);
    EXPECT_TRUE(francais == anglais);
}

TEST(GoldenFiles, OfxReadByOfxparseWithAmountsIdsAndAccents)
{
    ExportInstallation t;
    remplirJeuDeReference(t);
    t.dm().ChargerExportEnMemTable({}, {}, {}, {}, false, QStringLiteral("NOCARD"));
    int nb = 0;
    QString erreur;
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
    EXPECT_EQ(a, (QStringList{QString::fromUtf8("TX-1001|-12.50|CB CAFE \"LE BON\" 04/01 ABCDEFGHIJKLMNOPQRSTUVWXYZ"),
                              QString::fromUtf8("TX-1002|1234.50|VIR SEPA  SUITE é"),
                              QString::fromUtf8("TX-1003|0.00|Frais annulés & remis <x>")}));
    for (const QString& n : noms) verifierOfxdump(t.out + n);
}
