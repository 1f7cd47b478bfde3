// The executable's version and the check for a newer published one.
#include "shell/UClarvelVersion.h"
#include "store/Deploiement.h"
#include "support/SiteEditeur.h"

#include <QStringList>
#include <gtest/gtest.h>

// The version reported at run time must equal the CLARVEL_VERSION macro set by the build, and that
// value must also pass the same format check that is applied to a version number read from the
// server.
TEST(Version, ExecutableVersionIsTheBuiltOne)
{
    EXPECT_EQ(TClarvelVersion::VersionExecutable(), QStringLiteral(CLARVEL_VERSION));
    EXPECT_TRUE(NumeroVersionValide(TClarvelVersion::VersionExecutable()));
}

TEST(Version, Comparisons)
{
    struct Cas {
        const char* a;
        const char* b;
        int attendu;
    } cas[] = {
        {"1.0.0.10", "1.0.0.9", 1}, {"1.0.1", "1.0.0.5", 1}, {"1.0", "1.0.0.0", 0}, {"1.0.0.5", "1.0.0.5", 0},
        {"1.0.0.5", "1.0.0.5b", 0}, {"1.0.0.4", "1.0.0.5b", -1}, {" 2.0 ", "10.0", -1}, {"1..2", "1.0.2", 0},
        {"99999999999.1", "0.2", -1}, // a segment too large for an integer counts as 0
    };
    for (const auto& c : cas) {
        EXPECT_EQ(ComparerVersions(QString::fromLatin1(c.a), QString::fromLatin1(c.b)), c.attendu) << c.a << " / " << c.b;
        EXPECT_EQ(ComparerVersions(QString::fromLatin1(c.b), QString::fromLatin1(c.a)), -c.attendu) << c.b << " / " << c.a;
    }
    // SegmentNumerique reads the leading digits of one list entry: " 12abc " gives 12, while an
    // entry starting with a letter, an empty string, and indices 3 and -1 outside the three-entry
    // list all give 0.
    const QStringList s = {QStringLiteral(" 12abc "), QStringLiteral("x1"), QString()};
    EXPECT_EQ(SegmentNumerique(s, 0), 12);
    EXPECT_EQ(SegmentNumerique(s, 1), 0);
    EXPECT_EQ(SegmentNumerique(s, 2), 0);
    EXPECT_EQ(SegmentNumerique(s, 3), 0);
    EXPECT_EQ(SegmentNumerique(s, -1), 0);

    // NumeroVersionValide is stricter than the comparison. Blanks around the whole number pass,
    // but every segment must be digits, so empty segments, a leading or trailing dot, letters, a
    // comma and an inner blank are all refused.
    for (const char* ok : {"1", "1.0.0.6", " 2.10 "}) EXPECT_TRUE(NumeroVersionValide(QString::fromLatin1(ok))) << ok;
    for (const char* ko : {"", " ", "1..2", ".1", "1.", "1.a", "v1.2", "1,2", "1. 2"})
        EXPECT_FALSE(NumeroVersionValide(QString::fromLatin1(ko))) << ko;
}


TEST(Version, UpdateCheckAnswers)
{
    SiteEditeur site;
    QStringList dialogues;
    // The recorder stores installed, new and notes joined by '|', so each case can check whether
    // the dialog appeared and with which text.
    TClarvelVersion::DefinirDialogue([&](const QString& installee, const QString& nouvelle, const QString& notes) {
        dialogues << installee + u'|' + nouvelle + u'|' + notes;
        return false; // "Plus tard" still means a newer version exists
    });
    // The first row shows the reply is trimmed of blanks, the first line is the version and the
    // later CRLF lines become notes joined by '\n'. The second row shows a default note when there
    // is none. The CLARVEL_VERSION ".0" row compares equal to the built version, so it is not
    // newer and shows no dialog.
    struct Cas {
        int status;
        std::string corps;
        bool resultat;
        QString message;
        QString dialogue;
    } cas[] = {
        {200, "\xEF\xBB\xBF 99.0.0.1  \r\nCorrections\r\nNouveau rapport\r\n", true, QString(),
         QStringLiteral("99.0.0.1|Corrections\nNouveau rapport")},
        {200, "99.1", true, QString(), QStringLiteral("99.1|Une nouvelle version de Clarvel est disponible.")},
        {200, "0.9.9\nAncienne", false, QString(), QString()},
        {200, CLARVEL_VERSION ".0", false, QString(), QString()},
        {200, "", false, QStringLiteral("Fichier de version vide"), QString()},
        {200, "1..2\n", false, QStringLiteral("Numero de version distant absent ou invalide"), QString()},
        {200, "v2.0\n", false, QStringLiteral("Numero de version distant absent ou invalide"), QString()},
        {404, "absent", false, QStringLiteral("Controle de version HTTP 404"), QString()},
    };
    for (const auto& c : cas) {
        site.status = c.status;
        site.corps = c.corps;
        dialogues.clear();
        // The message starts non-empty so the test proves VerifierMiseAJour always overwrites it,
        // with an empty string when the answer was read successfully.
        QString message = QStringLiteral("ancien");
        EXPECT_EQ(TClarvelVersion::VerifierMiseAJour(message), c.resultat) << c.corps;
        EXPECT_EQ(message, c.message) << c.corps;
        EXPECT_EQ(dialogues, c.dialogue.isEmpty() ? QStringList()
                                                  : QStringList{TClarvelVersion::VersionExecutable() + u'|' + c.dialogue})
            << c.corps;
        EXPECT_EQ(site.controle.size(), 17u);
    }
}

// A refused connection and a plain-http host that is not local both fail with the same
// "impossible" prefix. For the disallowed host, and for a default TDeploiement, the message also
// names the [VERSION] Hote setting to correct.
TEST(Version, UnreachableOrUnsafeHost)
{
    TDeploiement d;
    QString message;
    // A port nobody listens on.
    d.Version.Hote = QStringLiteral("http://127.0.0.1:1");
    DefinirDeploiement(d);
    EXPECT_FALSE(TClarvelVersion::VerifierMiseAJour(message));
    EXPECT_TRUE(message.startsWith(QStringLiteral("Controle de version impossible : "))) << message.toStdString();
    // Plain http is for this machine only.
    d.Version.Hote = QStringLiteral("http://editeur.example");
    DefinirDeploiement(d);
    EXPECT_FALSE(TClarvelVersion::VerifierMiseAJour(message));
    EXPECT_TRUE(message.startsWith(QStringLiteral("Controle de version impossible : "))) << message.toStdString();
    EXPECT_TRUE(message.endsWith(QStringLiteral("([VERSION] Hote de deploiement.ini)"))) << message.toStdString();
    // The default deployment is set back here, so later tests do not inherit the host set above.
    DefinirDeploiement(TDeploiement());
    EXPECT_FALSE(TClarvelVersion::VerifierMiseAJour(message));
    EXPECT_TRUE(message.endsWith(QStringLiteral("([VERSION] Hote de deploiement.ini)"))) << message.toStdString();
}
