/*
 * IniFile is checked against files written byte by byte in temporary folders and read back as
 * bytes. Reading matches sections and keys without regard to case, and a missing section, key or
 * file gives the default. Writing changes only the line it touches and keeps every other line,
 * comment, blank line and unreadable byte as it was. It places a new key at the end of its
 * section, before any trailing blank lines. Loading refuses non-regular, oversized and unreadable
 * files, naming the path, and a save after such a failed load also fails.
 */
#include "platform/IniFile.h"
#include "support/Fichiers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <sys/stat.h>

namespace {

using fichiers_test::ecrire;
using fichiers_test::lire;

} // namespace

TEST(IniFile, SectionsAndKeysIgnoreCase)
{
    QTemporaryDir dir;
    const QString chemin = dir.filePath(QStringLiteral("Clarvel.ini"));
    // Line breaks are mixed, and the spaces around " 15 " and around the key are dropped when
    // read.
    ecrire(chemin, "; reglages\r\n[Application]\r\n  fermetureinactiviteminutes = 15 \r\n"
                   "[SYNCHRO_AUTO]\nActif=oui\nHeure=07:30\n[vide]\n");
    const IniFile ini(chemin);
    EXPECT_EQ(ini.readInteger(QStringLiteral("APPLICATION"), QStringLiteral("FermetureInactiviteMinutes"), -1), 15);
    EXPECT_EQ(ini.readString(QStringLiteral("synchro_auto"), QStringLiteral("HEURE")), QStringLiteral("07:30"));
    // "oui" reads as true.
    EXPECT_TRUE(ini.readBool(QStringLiteral("Synchro_Auto"), QStringLiteral("actif"), false));
    EXPECT_TRUE(ini.hasKey(QStringLiteral("synchro_auto"), QStringLiteral("heure")));
    // A key is looked for in its own section only; missing values give the default.
    EXPECT_FALSE(ini.hasKey(QStringLiteral("APPLICATION"), QStringLiteral("Heure")));
    EXPECT_EQ(ini.readString(QStringLiteral("VIDE"), QStringLiteral("x"), QStringLiteral("def")), QStringLiteral("def"));
    // "07:30" is not an integer, so the default 9 comes back.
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
    // The existing "Actif" line is rewritten in place under the key name as passed, so it becomes
    // "ACTIF=1".
    ini.writeString(QStringLiteral("synchro_auto"), QStringLiteral("ACTIF"), QStringLiteral("1"));
    ini.writeString(QStringLiteral("Synchro_Auto"), QStringLiteral("Heure"), QStringLiteral("06:45"));
    ini.writeInteger(QStringLiteral("NOUVELLE"), QStringLiteral("Cle"), 3);
    ASSERT_TRUE(ini.save()) << ini.errorText().toStdString();
    // The new key Heure goes after the section's comment line, at the end of the section. The new
    // section comes after a blank line, and every line added ends in CRLF.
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
    // An empty key name reads as empty.
    EXPECT_TRUE(ini.readString(QStringLiteral("APPLICATION"), QString()).isEmpty());
    ini.writeString(QStringLiteral("SYNCHRO_AUTO"), QStringLiteral("Heure"), QStringLiteral("09:15"));
    ASSERT_TRUE(ini.save()) << ini.errorText().toStdString();
    // Only the rewritten line differs from the original bytes; the 8-bit and stray bytes go back
    // unchanged.
    QByteArray attendu = avant;
    attendu.replace("Heure=08:00", "Heure=09:15");
    EXPECT_EQ(lire(chemin), attendu);
}

TEST(IniFile, WritingAKeyWhereverTheSectionEnds)
{
    struct Case {
        const char* nom;
        QByteArray avant; // empty: no file at all
        bool fichier;
        const char* section;
        const char* cle;
        QByteArray apres;
    } cases[] = {
        {"no file", {}, false, "S", "K", "[S]\r\nK=v\r\n"},
        {"empty file", {}, true, "S", "K", "[S]\r\nK=v\r\n"},
        {"comment only, no final break", "; c", true, "S", "K", "; c\r\n\r\n[S]\r\nK=v\r\n"},
        {"last section, no final break", "[A]\r\nx=1", true, "A", "K", "[A]\r\nx=1\r\nK=v\r\n"},
        {"last section, header only", "[A]", true, "a", "K", "[A]\r\nK=v\r\n"},
        {"last section, header and break", "[A]\n", true, "A", "K", "[A]\r\nK=v\r\n"},
        {"last section, blank lines after", "[A]\r\nx=1\r\n\r\n\r\n", true, "A", "K", "[A]\r\nx=1\r\nK=v\r\n\r\n\r\n"},
        {"section before another", "[A]\r\nx=1\r\n\r\n[B]\r\ny=2", true, "A", "K",
         "[A]\r\nx=1\r\nK=v\r\n\r\n[B]\r\ny=2\r\n"},
        {"empty section before another", "[A]\r\n[B]\r\ny=2\r\n", true, "A", "K", "[A]\r\nK=v\r\n[B]\r\ny=2\r\n"},
        {"key on the last line", "[A]\r\nx=1\r\nk=0", true, "A", "K", "[A]\r\nx=1\r\nK=v\r\n"},
        {"new section after a file with no final break", "[A]\r\nx=1", true, "B", "K",
         "[A]\r\nx=1\r\n\r\n[B]\r\nK=v\r\n"},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        const QString chemin = dir.filePath(QStringLiteral("Clarvel.ini"));
        // Whether a file exists depends on fichier, so "no file" and "empty file" differ even
        // though both have empty content.
        if (c.fichier) ecrire(chemin, c.avant);
        IniFile ini(chemin);
        ini.writeString(QString::fromLatin1(c.section), QString::fromLatin1(c.cle), QStringLiteral("v"));
        // The written value reads back before any save.
        EXPECT_EQ(ini.readString(QString::fromLatin1(c.section), QString::fromLatin1(c.cle)), QStringLiteral("v"))
            << c.nom;
        ASSERT_TRUE(ini.save()) << c.nom << ini.errorText().toStdString();
        EXPECT_EQ(lire(chemin), c.apres) << c.nom;
    }
}

TEST(IniFile, TheLastByteOfAFileWithoutFinalBreakIsKept)
{
    struct Case {
        const char* nom;
        QByteArray avant;
        QString valeur;
    } cases[] = {
        // 8-bit files: the last byte alone would start a multi-byte UTF-8 sequence.
        {"8-bit e acute", "[A]\r\nNom=caf\xe9", QString::fromUtf8("café")},
        {"8-bit A tilde", "[A]\r\nNom=\xc3", QString::fromUtf8("Ã")},
        {"8-bit after a UTF-8-looking line", "[A]\r\nX=\xc3\xa9\r\nNom=caf\xe9", QString::fromUtf8("café")},
        // A UTF-8 file stays UTF-8.
        {"UTF-8", "[A]\r\nNom=caf\xc3\xa9", QString::fromUtf8("café")},
    };
    for (const Case& c : cases) {
        QTemporaryDir dir;
        const QString chemin = dir.filePath(QStringLiteral("Clarvel.ini"));
        ecrire(chemin, c.avant);
        IniFile ini(chemin);
        EXPECT_EQ(ini.readString(QStringLiteral("A"), QStringLiteral("Nom")), c.valeur) << c.nom;
        ini.writeString(QStringLiteral("B"), QStringLiteral("K"), QStringLiteral("1"));
        ASSERT_TRUE(ini.save()) << c.nom;
        // The original bytes, their last byte included, are written back as read and not
        // re-encoded. The new section follows them.
        EXPECT_EQ(lire(chemin), c.avant + "\r\n\r\n[B]\r\nK=1\r\n") << c.nom;
    }
}

TEST(IniFile, WhatIsNotASmallRegularFileIsNotRead)
{
    QTemporaryDir dir;
    const QString chemin = dir.filePath(QStringLiteral("Clarvel.ini"));
    struct Case {
        const char* nom;
        std::function<void()> preparer;
        QString motif;
    } cases[] = {
        {"folder", [&] { ASSERT_TRUE(QDir().mkdir(chemin)); }, QStringLiteral("n'est pas un fichier ordinaire")},
        {"FIFO", [&] { ASSERT_EQ(::mkfifo(QFile::encodeName(chemin).constData(), 0600), 0); },
         QStringLiteral("n'est pas un fichier ordinaire")},
        {"link to a device", [&] { ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), chemin)); },
         QStringLiteral("n'est pas un fichier ordinaire")},
        {"over 1 MB", [&] { ecrire(chemin, "[A]\nK=v\n" + QByteArray(IniFile::TailleMax, ';')); },
         QStringLiteral("dépasse la taille permise")},
    };
    for (const Case& c : cases) {
        // The previous case leaves a file, link or folder at the same path, and it is removed
        // before the next case is prepared.
        QFile::remove(chemin);
        QDir(chemin).removeRecursively();
        c.preparer();
        IniFile ini(chemin);
        EXPECT_FALSE(ini.load()) << c.nom;
        EXPECT_TRUE(ini.errorText().contains(chemin)) << c.nom;
        // The error names both the path and the reason.
        EXPECT_TRUE(ini.errorText().contains(c.motif)) << c.nom << ini.errorText().toStdString();
        EXPECT_TRUE(ini.readString(QStringLiteral("A"), QStringLiteral("K")).isEmpty()) << c.nom;
        // Never replaced by what little was read.
        ini.writeString(QStringLiteral("A"), QStringLiteral("K"), QStringLiteral("w"));
        EXPECT_FALSE(ini.save()) << c.nom;
    }
    // The last case leaves the device link behind. It is removed, and the check accepts either no
    // entry or a leftover link.
    QFile::remove(chemin);
    EXPECT_TRUE(QFileInfo(chemin).isSymLink() || !QFileInfo::exists(chemin));

    // Exactly at the limit it is still read.
    QByteArray limite = "[A]\nK=v\n";
    // Padding brings the file to exactly TailleMax bytes.
    limite += QByteArray(IniFile::TailleMax - limite.size(), ';');
    ecrire(chemin, limite);
    IniFile ini(chemin);
    EXPECT_TRUE(ini.load()) << ini.errorText().toStdString();
    EXPECT_EQ(ini.readString(QStringLiteral("A"), QStringLiteral("K")), QStringLiteral("v"));
}

TEST(IniFile, AnUnreadableFileIsNamed)
{
    QTemporaryDir dir;
    const QString chemin = dir.filePath(QStringLiteral("Clarvel.ini"));
    ecrire(chemin, "[A]\nK=v\n");
    ASSERT_TRUE(QFile::setPermissions(chemin, QFileDevice::Permissions()));
    // A user who can open the file despite no permissions (such as root) makes the check
    // meaningless, so the test is skipped.
    if (QFile f(chemin); f.open(QIODevice::ReadOnly)) GTEST_SKIP() << "this user reads files without read permission";
    IniFile ini(chemin);
    EXPECT_FALSE(ini.load());
    EXPECT_TRUE(ini.errorText().startsWith(QStringLiteral("Lecture impossible du fichier ") + chemin))
        << ini.errorText().toStdString();
}
