// The demonstration kept in demo/ stays true: its data file served by the standalone stand-in and
// its deploiement.ini (port changed to the stand-in's) drive a real synchronisation and a real
// statement export of the real executable, as the README's "Try it without a bank" tells.

#include "ProgramFolder.h"
#include "platform/Clock.h"
#include "support/Fichiers.h"

#include <QDirIterator>
#include <QStringDecoder>
#include <gtest/gtest.h>

using namespace e2e;

namespace {

const QString kCleDemo = QStringLiteral("CleDemo-Clarvel2026");

QByteArray lireSource(const char* relative)
{
    return fichiers_test::lire(QStringLiteral(CLARVEL_SOURCE_DIR "/") + QString::fromLatin1(relative));
}

QStringList fichiers(const QString& dossier)
{
    QStringList out;
    QDirIterator it(dossier, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) out << it.next();
    out.sort();
    return out;
}

} // namespace

TEST(Demo, TheDemoDataSynchronisesAndExportsThroughTheDemoSettings)
{
    const QByteArray donnees = lireSource("demo/bridge-demo.json");
    QByteArray ini = lireSource("demo/deploiement.ini");
    ASSERT_FALSE(donnees.isEmpty());
    ASSERT_TRUE(ini.contains("Hote=http://127.0.0.1:8123"));

    BridgeProcess bridge(donnees, {QStringLiteral("--client-id"), QStringLiteral("demo-client-id"),
                                   QStringLiteral("--client-secret"), QStringLiteral("demo-client-secret")});
    ASSERT_GT(bridge.port(), 0);
    ProgramFolder pf;
    ASSERT_TRUE(pf.ok());
    pf.installer();
    // The company as the demonstration's company form fills it: the demo's Bridge user.
    {
        SqlConnection c;
        c.open(pf.db());
        SqlQuery(c, QStringLiteral("UPDATE T_IDENTIFICATION_SOCIETE SET bridge_external_user_id = 'CLARVEL-DEMO'"))
            .exec();
    }
    pf.accepterCgv(kCleDemo);
    ini.replace("127.0.0.1:8123", "127.0.0.1:" + QByteArray::number(bridge.port()));
    pf.ecrire(QStringLiteral("deploiement.ini"), ini);

    // No SMTP section: the report mail fails and is journaled, the synchronisation still succeeds.
    Resultat r = pf.run({QStringLiteral("synchro"), kCode});
    ASSERT_TRUE(r.termine);
    EXPECT_EQ(r.code, 0) << r.erreurs.toStdString() << r.sortie.toStdString();

    // Four accounts, the card attached to its bank's checking account; every transaction stored.
    EXPECT_EQ(pf.scalar(QStringLiteral("SELECT COUNT(*) FROM T_COMPTES")), QStringLiteral("4"));
    EXPECT_EQ(pf.scalar(QStringLiteral("SELECT COUNT(*) FROM T_COMPTES WHERE nom_banque = 'Banque du Littoral / CARTE'")),
              QStringLiteral("1"));
    EXPECT_EQ(pf.scalar(QStringLiteral("SELECT COUNT(*) FROM T_ECRITURES")), QStringLiteral("55"));
    EXPECT_EQ(pf.scalar(QStringLiteral("SELECT COUNT(*) FROM T_ECRITURES WHERE description = 'Virement client Dupré & Fils'")),
              QStringLiteral("3"));
    // The consent ends sit before, just after and well after today, so the grid shows its colours.
    const QDate aujourdhui = appClock().today();
    auto finConsentement = [&](const char* iban) {
        const QString t = pf.scalar(QStringLiteral("SELECT date_fin_consentement FROM T_COMPTES WHERE iban = '%1'")
                                        .arg(QString::fromLatin1(iban)));
        return QDate::fromString(t.left(10), QStringLiteral("yyyy-MM-dd"));
    };
    EXPECT_EQ(aujourdhui.daysTo(finConsentement("FR7630001007941234567890185")), 120);
    EXPECT_EQ(aujourdhui.daysTo(finConsentement("FR3616807000081234567891233")), 6);
    EXPECT_EQ(aujourdhui.daysTo(finConsentement("FR0942559100000812345678943")), -3);

    // The statements of the three accounts that are not cards, as CSV.
    const QString sortie = pf.path(QStringLiteral("releves-demo"));
    r = pf.run({QStringLiteral("export"), kCode, QStringLiteral("TOUS"), QStringLiteral("-"), QStringLiteral("-"),
                QStringLiteral("CSV"), sortie, QStringLiteral("NON")});
    ASSERT_TRUE(r.termine);
    EXPECT_EQ(r.code, 41) << r.erreurs.toStdString();
    EXPECT_EQ(r.sortie.trimmed(), QStringLiteral("41"));
    const QStringList ecrits = fichiers(sortie);
    ASSERT_EQ(ecrits.size(), 3) << ecrits.join(u' ').toStdString();
    QString tout;
    for (const QString& chemin : ecrits) {
        QFile f(chemin);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        QStringDecoder windows1252("windows-1252");
        tout += windows1252(f.readAll());
    }
    EXPECT_TRUE(tout.contains(QStringLiteral("Dupré & Fils"))) << tout.left(400).toStdString();
    EXPECT_TRUE(tout.contains(QStringLiteral("Intérêts créditeurs")));
    EXPECT_FALSE(tout.contains(QStringLiteral("Librairie du Port"))); // a card line
}
