// clarvel-chiffrer, run as built: what it prints, written into deploiement.ini, reads back through
// the program's own start-up.
#include "store/Deploiement.h"
#include "store/Utools.h"
#include "store/Utoolscrypt.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

// This key is long enough to be accepted, unlike the one in the "key too short" case below, and
// the program's own start-up reads it back from [CHIFFREMENT] Cle.
const QString kCleTest = QStringLiteral("KEYtest0123456789AB");

// code stays -1 when the process did not exit normally, so a crash can never be mistaken for a
// real exit code.
struct Sortie {
    int code = -1;
    QString out;
    QString err;
};

// The value is written to standard input, which is then closed so the tool sees the end of input.
// The tool is never given the value as an argument.
Sortie chiffrer(const QByteArray& entree, const QStringList& arguments)
{
    QProcess p;
    p.start(QStringLiteral(CLARVEL_BINARY_DIR "/clarvel-chiffrer"), arguments);
    EXPECT_TRUE(p.waitForStarted(10000));
    p.write(entree);
    p.closeWriteChannel();
    EXPECT_TRUE(p.waitForFinished(30000));
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

class OutilChiffrer : public ::testing::Test {
protected:
    // The key, the deployment and the globals Client_Id and Client_Secret filled by
    // initialise_prog are cleared after each test, so no state reaches the next one.
    void TearDown() override
    {
        DefinirCleChiffrement(QString());
        DefinirDeploiement({});
        Client_Id.clear();
        Client_Secret.clear();
    }
    // Each call truncates the same deploiement.ini in the temporary folder, so a second call
    // replaces the first content. The file is flushed and closed when f goes out of scope.
    QString ecrireIni(const QByteArray& contenu)
    {
        const QString chemin = dossier.filePath(QStringLiteral("deploiement.ini"));
        QFile f(chemin);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(contenu);
        return chemin;
    }
    QTemporaryDir dossier;
};

TEST_F(OutilChiffrer, LongAndAccentedValuesReadBackThroughTheProgramsStartUp)
{
    const QString ini = ecrireIni("[CHIFFREMENT]\nCle=" + kCleTest.toUtf8() + "\n");
    // Past 57 bytes the cipher's own output breaks its line; accents are two UTF-8 bytes each.
    const QString id = QStringLiteral("client-id-0123456789abcdef0123456789abcdef0123456789abcdef-fin");
    // The secret holds characters an ini reader could treat specially (';', '=', '"', '#') and
    // blanks around it. Repeating it pushes it past 57 bytes.
    const QString secret = QString::fromUtf8("Secrèt ÉTÉ àçùÿ ; = \" # et des blancs autour  ").repeated(2);
    const QString smtp = QString::fromUtf8(" mot de passe très long, accentué : éèêëîïôöûüç ÀÉÈ ñ ß ø å æ ? ");
    ASSERT_GT(id.toUtf8().size(), 57);
    ASSERT_GT(secret.toUtf8().size(), 57);

    QStringList chiffres;
    // Each value must come back as exactly one line ending in '\n'. That line must not contain the
    // first six characters of the trimmed plain value.
    for (const QString& valeur : {id, secret, smtp}) {
        SCOPED_TRACE(valeur.toStdString());
        const Sortie s = chiffrer(valeur.toUtf8() + "\n", {QStringLiteral("--ini"), ini});
        ASSERT_EQ(s.code, 0) << s.err.toStdString();
        ASSERT_TRUE(s.out.endsWith(u'\n'));
        const QString ligne = s.out.chopped(1);
        EXPECT_FALSE(ligne.contains(u'\n') || ligne.contains(u'\r'));
        EXPECT_FALSE(ligne.contains(valeur.trimmed().left(6)));
        chiffres << ligne;
    }

    // The file is rewritten with CRLF endings and the three cipher texts, then read through
    // initialise_prog. Client_Id and Client_Secret come back deciphered, while the SMTP password
    // stays enciphered in Deploiement and is deciphered here with Decrypt.
    ecrireIni("[BRIDGE]\r\nHote=api.exemple.test\r\nClientIdCrypte=" + chiffres[0].toLatin1() +
              "\r\nClientSecretCrypte=" + chiffres[1].toLatin1() + "\r\n[SMTP]\r\nMotDePasseCrypte=" +
              chiffres[2].toLatin1() + "\r\n[CHIFFREMENT]\r\nCle=" + kCleTest.toUtf8() + "\r\n");
    initialise_prog(dossier.path());
    EXPECT_EQ(Client_Id, id);
    EXPECT_EQ(Client_Secret, secret);
    EXPECT_EQ(Decrypt(Deploiement().Smtp.MotDePasseCrypte), smtp);
}

TEST_F(OutilChiffrer, RefusesWithoutPrintingAnything)
{
    const QString bonIni = ecrireIni("[CHIFFREMENT]\nCle=" + kCleTest.toUtf8() + "\n");
    const QString sansCle = dossier.filePath(QStringLiteral("sans-cle.ini"));
    QFile f(sansCle);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[CHIFFREMENT]\nCle=trop-courte\n");
    f.close();

    // Exit code 1 marks an unusable key or input and 2 a bad command line. Standard output stays
    // empty in every case, so nothing partial can be pasted into an ini file, and the reason goes
    // to standard error. A missing ini file fails the same way a short key does.
    const struct {
        const char* cas;
        QByteArray entree;
        QStringList arguments;
        int code;
        QString message;
    } cas[] = {
        {"key too short", "secret\n", {QStringLiteral("--ini"), sansCle}, 1, QStringLiteral("[CHIFFREMENT] Cle")},
        {"no file", "secret\n", {QStringLiteral("--ini"), dossier.filePath(QStringLiteral("absent.ini"))}, 1,
         QStringLiteral("[CHIFFREMENT] Cle")},
        {"value as argument", "", {QStringLiteral("--ini"), bonIni, QStringLiteral("secret")}, 2,
         QStringLiteral("jamais en argument")},
        {"unknown option", "", {QStringLiteral("--aide")}, 2, QStringLiteral("argument refuse : --aide")},
        {"nothing typed", "\n", {QStringLiteral("--ini"), bonIni}, 1, QStringLiteral("valeur vide")},
        {"beyond latin-1", QString::fromUtf8("prix 10 €\n").toUtf8(), {QStringLiteral("--ini"), bonIni}, 1,
         QStringLiteral("U+20AC")},
        {"two lines", "un\ndeux\n", {QStringLiteral("--ini"), bonIni}, 1, QStringLiteral("une seule ligne")},
        {"not UTF-8", "caf\xe9\n", {QStringLiteral("--ini"), bonIni}, 1, QStringLiteral("UTF-8")},
    };
    for (const auto& c : cas) {
        SCOPED_TRACE(c.cas);
        const Sortie s = chiffrer(c.entree, c.arguments);
        EXPECT_EQ(s.code, c.code);
        EXPECT_TRUE(s.out.isEmpty()) << s.out.toStdString();
        EXPECT_TRUE(s.err.contains(c.message)) << s.err.toStdString();
    }
}

// --help or -h, even after a valid --ini, exits with 0 and writes the usage to standard output
// with nothing on standard error. The usage must be the very start of the output, even though
// "secret" is typed on standard input.
TEST_F(OutilChiffrer, HelpPrintsTheUsageOnStandardOutputAndEnciphersNothing)
{
    const QString bonIni = ecrireIni("[CHIFFREMENT]\nCle=" + kCleTest.toUtf8() + "\n");
    for (const QStringList& arguments :
         {QStringList{QStringLiteral("--help")}, QStringList{QStringLiteral("-h")},
          QStringList{QStringLiteral("--ini"), bonIni, QStringLiteral("--help")}}) {
        SCOPED_TRACE(arguments.join(u' ').toStdString());
        const Sortie s = chiffrer("secret\n", arguments);
        EXPECT_EQ(s.code, 0);
        EXPECT_TRUE(s.out.startsWith(QStringLiteral("usage : clarvel-chiffrer"))) << s.out.toStdString();
        EXPECT_TRUE(s.out.contains(QStringLiteral("Code de sortie"))) << s.out.toStdString();
        EXPECT_TRUE(s.err.isEmpty()) << s.err.toStdString();
    }
}

} // namespace
