/*
 * Exercises the deployment settings loader ChargerDeploiement, the process-wide settings set by
 * DefinirDeploiement and read by Deploiement, and the URL builder UrlBaseBridge. Each loader test
 * writes an INI-style file under a QTemporaryDir, loads it and checks the TDeploiement fields
 * section by section. Section and key names match without regard to case, and a missing file or
 * key reads as an empty string. A file that is not a regular file, is too large or cannot be
 * opened is reported through the optional warning string, and every field then stays empty.
 * DefinirDeploiement changes global state, so the setter test puts back an empty TDeploiement
 * before it ends.
 */
#include "store/Deploiement.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <functional>
#include <sys/stat.h>

namespace {

// Writes the bytes to deploiement.ini in the temporary folder and returns its path, or returns an
// empty QString when the file cannot be opened. Tests that call it twice on one folder get the
// second content in place of the first, because WriteOnly truncates.
QString ecrire(const QTemporaryDir& dossier, const QByteArray& contenu)
{
    const QString chemin = dossier.path() + QStringLiteral("/deploiement.ini");
    QFile f(chemin);
    if (!f.open(QIODevice::WriteOnly)) return {};
    f.write(contenu);
    return chemin;
}

} // namespace

TEST(Deploiement, ReadsEveryKeyIgnoringCase)
{
    QTemporaryDir dossier;
    // The content mixes CRLF and LF line endings, a leading ';' comment line, spaces around '='
    // and keys in every case style. Each expected value below therefore shows that the loader
    // drops the comment, trims around '=' and the line ending, and folds case for both section and
    // key names.
    const QString chemin = ecrire(dossier,
                                  "; réglages de l'installation\r\n"
                                  "[bridge]\r\n"
                                  "HOTE = api.exemple.test\r\n"
                                  "clientidcrypte=AAAA\r\n"
                                  "ClientSecretCrypte=BBBB\r\n"
                                  "FichierCa=/etc/ca.pem\r\n"
                                  "[Smtp]\n"
                                  "hote=smtp.exemple.test:587\n"
                                  "Utilisateur=robot\n"
                                  "Expediteur=robot@exemple.test\n"
                                  "MOTDEPASSECRYPTE=CCCC\n"
                                  "FichierCA=/etc/ca2.pem\n"
                                  "[chiffrement]\n"
                                  "cle=KEYtest0123456789AB\n"
                                  "[VERSION]\n"
                                  "Hote=maj.exemple.test\n");
    const TDeploiement d = ChargerDeploiement(chemin);
    EXPECT_EQ(d.Bridge.Hote, QStringLiteral("api.exemple.test"));
    EXPECT_EQ(d.Bridge.ClientIdCrypte, QStringLiteral("AAAA"));
    EXPECT_EQ(d.Bridge.ClientSecretCrypte, QStringLiteral("BBBB"));
    EXPECT_EQ(d.Bridge.FichierCA, QStringLiteral("/etc/ca.pem"));
    EXPECT_EQ(d.Smtp.Hote, QStringLiteral("smtp.exemple.test:587"));
    EXPECT_EQ(d.Smtp.Utilisateur, QStringLiteral("robot"));
    EXPECT_EQ(d.Smtp.Expediteur, QStringLiteral("robot@exemple.test"));
    EXPECT_EQ(d.Smtp.MotDePasseCrypte, QStringLiteral("CCCC"));
    EXPECT_EQ(d.Smtp.FichierCA, QStringLiteral("/etc/ca2.pem"));
    EXPECT_EQ(d.Chiffrement.Cle, QStringLiteral("KEYtest0123456789AB"));
    EXPECT_EQ(d.Version.Hote, QStringLiteral("maj.exemple.test"));
}

TEST(Deploiement, MissingFileOrKeysReadAsEmpty)
{
    QTemporaryDir dossier;
    // This path sits inside a fresh temporary folder and was never created, so loading it must
    // give empty fields instead of failing.
    const TDeploiement absent = ChargerDeploiement(dossier.path() + QStringLiteral("/absent.ini"));
    EXPECT_TRUE(absent.Bridge.Hote.isEmpty());
    EXPECT_TRUE(absent.Chiffrement.Cle.isEmpty());

    // Here the [SMTP] header is the last line and has no keys after it, so Smtp.Hote must still
    // read as empty. Version.Hote must also be empty, because its section never appears.
    const TDeploiement partiel = ChargerDeploiement(ecrire(dossier, "[BRIDGE]\nHote=h\n[SMTP]\n"));
    EXPECT_EQ(partiel.Bridge.Hote, QStringLiteral("h"));
    EXPECT_TRUE(partiel.Bridge.ClientIdCrypte.isEmpty());
    EXPECT_TRUE(partiel.Smtp.Hote.isEmpty());
    EXPECT_TRUE(partiel.Version.Hote.isEmpty());

    // A key of another section is not taken.
    const TDeploiement ailleurs = ChargerDeploiement(ecrire(dossier, "[SMTP]\nHote=smtp\n"));
    EXPECT_TRUE(ailleurs.Bridge.Hote.isEmpty());
}

TEST(Deploiement, GarbledFileNeverCrashes)
{
    QTemporaryDir dossier;
    // These are 64 KiB of pseudo-random bytes from a fixed seed, so a failing run replays the same
    // input. The only check on this first load is that it returns.
    QByteArray junk(64 * 1024, '\0');
    QRandomGenerator gen(12345);
    for (char& c : junk) c = static_cast<char>(gen.bounded(256));
    (void)ChargerDeploiement(ecrire(dossier, junk));

    // Junk around a readable section still lets the readable keys through.
    const TDeploiement d = ChargerDeploiement(ecrire(dossier, junk + "\n[VERSION]\nHote=maj\n" + junk.left(10).replace('[', 'x')));
    EXPECT_EQ(d.Version.Hote.left(3), QStringLiteral("maj"));
}

TEST(Deploiement, SetterReplacesTheSettingsInForce)
{
    TDeploiement d;
    d.Bridge.Hote = QStringLiteral("api.exemple.test");
    DefinirDeploiement(d);
    EXPECT_EQ(Deploiement().Bridge.Hote, QStringLiteral("api.exemple.test"));
    EXPECT_EQ(UrlBaseBridge(), QStringLiteral("https://api.exemple.test"));
    // Putting back a default TDeploiement keeps this host from leaking into other tests that read
    // Deploiement().
    DefinirDeploiement(TDeploiement {});
    EXPECT_TRUE(Deploiement().Bridge.Hote.isEmpty());
}

TEST(Deploiement, BridgeBaseUrl)
{
    struct Cas {
        const char* hote;
        const char* url;
    } cas[] = {{"api.exemple.test", "https://api.exemple.test"},
               {"  api.exemple.test  ", "https://api.exemple.test"},
               {"api.exemple.test/", "https://api.exemple.test"},
               {"api.exemple.test:8443", "https://api.exemple.test:8443"},
               {"http://127.0.0.1:8123", "http://127.0.0.1:8123"},
               {"http://127.0.0.1:8123/", "http://127.0.0.1:8123"},
               {"https://api.exemple.test//", "https://api.exemple.test"},
               {"HTTPS://api.exemple.test/v3", "HTTPS://api.exemple.test/v3"},
               {"", ""},
               {"   ", ""},
               {"https://", ""}};
    for (const auto& c : cas)
        EXPECT_EQ(UrlBaseBridge(QString::fromLatin1(c.hote)), QString::fromLatin1(c.url)) << c.hote;
}

TEST(Deploiement, AFileThatCannotBeReadIsNamedAndReadsAsMissing)
{
    const QByteArray valide = "[BRIDGE]\nHote=api.exemple.test\n[CHIFFREMENT]\nCle=KEYtest0123456789AB\n";
    // Each case prepares the path in its own way, and motif holds the phrase the warning must
    // contain. In the over 1 MB case the valid keys sit at the start, followed by 1 MiB of ';'
    // characters. Empty fields there show that the size limit rejects the whole file instead of
    // reading up to the limit.
    struct Cas {
        const char* nom;
        std::function<void(const QString&)> preparer;
        QString motif; // empty: read normally, no warning
    } cas[] = {
        {"regular file",
         [&](const QString& c) {
             QFile f(c);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write(valide);
         },
         {}},
        {"missing", [](const QString&) {}, {}},
        {"folder", [](const QString& c) { ASSERT_TRUE(QDir().mkdir(c)); },
         QStringLiteral("n'est pas un fichier ordinaire")},
        {"FIFO", [](const QString& c) { ASSERT_EQ(::mkfifo(QFile::encodeName(c).constData(), 0600), 0); },
         QStringLiteral("n'est pas un fichier ordinaire")},
        {"link to /dev/zero", [](const QString& c) { ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), c)); },
         QStringLiteral("n'est pas un fichier ordinaire")},
        {"over 1 MB",
         [&](const QString& c) {
             QFile f(c);
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
             f.write(valide + QByteArray(1024 * 1024, ';'));
         },
         QStringLiteral("dépasse la taille permise")},
    };
    for (const Cas& c : cas) {
        QTemporaryDir dossier;
        const QString chemin = dossier.path() + QStringLiteral("/deploiement.ini");
        c.preparer(chemin);
        // The warning starts out non-empty, so the regular and missing cases show that the loader
        // clears it instead of leaving it untouched.
        QString avertissement = QStringLiteral("ancien");
        const TDeploiement d = ChargerDeploiement(chemin, &avertissement);
        if (c.motif.isEmpty()) {
            EXPECT_TRUE(avertissement.isEmpty()) << c.nom << avertissement.toStdString();
            continue;
        }
        EXPECT_TRUE(d.Bridge.Hote.isEmpty()) << c.nom;
        EXPECT_TRUE(d.Chiffrement.Cle.isEmpty()) << c.nom;
        // A refusal warning names the path, gives the reason and ends with a closing phrase that
        // is the same for every kind of refusal.
        EXPECT_TRUE(avertissement.contains(chemin)) << c.nom << avertissement.toStdString();
        EXPECT_TRUE(avertissement.contains(c.motif)) << c.nom << avertissement.toStdString();
        EXPECT_TRUE(avertissement.endsWith(QStringLiteral("réglages d'installation ignorés")))
            << c.nom << avertissement.toStdString();
    }
}

TEST(Deploiement, AFileWithoutReadPermissionIsNamed)
{
    QTemporaryDir dossier;
    const QString chemin = dossier.path() + QStringLiteral("/deploiement.ini");
    {
        QFile f(chemin);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[BRIDGE]\nHote=api.exemple.test\n");
    }
    // Clearing every permission bit makes the open fail for an ordinary user. A user who can still
    // open the file, such as root, cannot produce the refusal, so the test is skipped for that
    // user.
    ASSERT_TRUE(QFile::setPermissions(chemin, QFileDevice::Permissions()));
    if (QFile f(chemin); f.open(QIODevice::ReadOnly)) GTEST_SKIP() << "this user reads files without read permission";
    QString avertissement;
    EXPECT_TRUE(ChargerDeploiement(chemin, &avertissement).Bridge.Hote.isEmpty());
    // This warning begins with a fixed phrase followed directly by the path.
    EXPECT_TRUE(avertissement.startsWith(QStringLiteral("Lecture impossible du fichier ") + chemin))
        << avertissement.toStdString();
}
