#include "platform/IniFile.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

QByteArray lire(const QString& chemin)
{
    QFile f(chemin);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void ecrire(const QString& chemin, const QByteArray& contenu)
{
    QFile f(chemin);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(contenu);
}

} // namespace

TEST(IniFile, SectionsAndKeysIgnoreCase)
{
    QTemporaryDir dir;
    const QString chemin = dir.filePath(QStringLiteral("Clarvel.ini"));
    ecrire(chemin, "; reglages\r\n[Application]\r\n  fermetureinactiviteminutes = 15 \r\n"
                   "[SYNCHRO_AUTO]\nActif=oui\nHeure=07:30\n[vide]\n");
    const IniFile ini(chemin);
    EXPECT_EQ(ini.readInteger(QStringLiteral("APPLICATION"), QStringLiteral("FermetureInactiviteMinutes"), -1), 15);
    EXPECT_EQ(ini.readString(QStringLiteral("synchro_auto"), QStringLiteral("HEURE")), QStringLiteral("07:30"));
    EXPECT_TRUE(ini.readBool(QStringLiteral("Synchro_Auto"), QStringLiteral("actif"), false));
    EXPECT_TRUE(ini.hasKey(QStringLiteral("synchro_auto"), QStringLiteral("heure")));
    // A key is looked for in its own section only; missing values give the default.
    EXPECT_FALSE(ini.hasKey(QStringLiteral("APPLICATION"), QStringLiteral("Heure")));
    EXPECT_EQ(ini.readString(QStringLiteral("VIDE"), QStringLiteral("x"), QStringLiteral("def")), QStringLiteral("def"));
    EXPECT_EQ(ini.readInteger(QStringLiteral("SYNCHRO_AUTO"), QStringLiteral("Heure"), 9), 9);
    EXPECT_TRUE(IniFile(dir.filePath(QStringLiteral("absent.ini"))).readString(QStringLiteral("A"), QStringLiteral("b"))
                    .isEmpty());
}

TEST(IniFile, SavingKeepsEveryOtherLine)
{
    QTemporaryDir dir;
    const QString chemin = dir.filePath(QStringLiteral("Clarvel.ini"));
    const QByteArray avant = "; commentaire garde\r\n[APPLICATION]\r\nFermetureInactiviteMinutes=15\r\n"
                             "Inconnue=valeur gardée\r\n\r\n[SYNCHRO_AUTO]\r\nActif=0\r\n# autre commentaire\r\n";
    ecrire(chemin, avant);
    IniFile ini(chemin);
    ini.writeString(QStringLiteral("synchro_auto"), QStringLiteral("ACTIF"), QStringLiteral("1"));
    ini.writeString(QStringLiteral("Synchro_Auto"), QStringLiteral("Heure"), QStringLiteral("06:45"));
    ini.writeInteger(QStringLiteral("NOUVELLE"), QStringLiteral("Cle"), 3);
    ASSERT_TRUE(ini.save()) << ini.errorText().toStdString();
    EXPECT_EQ(lire(chemin), QByteArray("; commentaire garde\r\n[APPLICATION]\r\nFermetureInactiviteMinutes=15\r\n"
                                       "Inconnue=valeur gardée\r\n\r\n[SYNCHRO_AUTO]\r\nACTIF=1\r\n"
                                       "# autre commentaire\r\nHeure=06:45\r\n\r\n[NOUVELLE]\r\nCle=3\r\n"));
    const IniFile relu(chemin);
    EXPECT_EQ(relu.readString(QStringLiteral("SYNCHRO_AUTO"), QStringLiteral("Actif")), QStringLiteral("1"));
    EXPECT_EQ(relu.readString(QStringLiteral("APPLICATION"), QStringLiteral("Inconnue")),
              QString::fromUtf8("valeur gardée"));
}

TEST(IniFile, AGarbledFileIsReadAsFarAsPossibleAndKeptOnSave)
{
    QTemporaryDir dir;
    const QString chemin = dir.filePath(QStringLiteral("Clarvel.ini"));
    // An ANSI accent (not UTF-8), stray bytes, lines without "=" and a broken section header.
    const QByteArray avant("[APPLICATION]\r\nLibell\xe9=caf\xe9\r\n\xff\xfe\x01junk\r\n=sans cle\r\n[casse\r\n"
                           "[SYNCHRO_AUTO]\r\nHeure=08:00\r\n");
    ecrire(chemin, avant);
    IniFile ini(chemin);
    EXPECT_EQ(ini.readString(QStringLiteral("SYNCHRO_AUTO"), QStringLiteral("Heure")), QStringLiteral("08:00"));
    EXPECT_TRUE(ini.readString(QStringLiteral("APPLICATION"), QString()).isEmpty());
    ini.writeString(QStringLiteral("SYNCHRO_AUTO"), QStringLiteral("Heure"), QStringLiteral("09:15"));
    ASSERT_TRUE(ini.save()) << ini.errorText().toStdString();
    QByteArray attendu = avant;
    attendu.replace("Heure=08:00", "Heure=09:15");
    EXPECT_EQ(lire(chemin), attendu);
}
