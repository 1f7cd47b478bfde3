// End-to-end runs of the real executable, each from a fresh program folder, with no display.
#include "platform/SqlConnection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sys/stat.h>
#include <vector>

#include "ProgramFolder.h"

using e2e::ProgramFolder;
using e2e::Resultat;
using e2e::filtre;

namespace {

// Stops the test unless the process finished, then checks a normal exit with the expected code,
// printing stderr on failure. The do/while(0) makes the macro a single statement.
#define EXPECT_ENDED_WITH(r, expected)                                                                       \
    do {                                                                                                     \
        ASSERT_TRUE((r).termine);                                                                            \
        EXPECT_EQ((r).statut, QProcess::NormalExit) << (r).erreurs.toStdString();                          \
        EXPECT_EQ((r).code, (expected)) << (r).erreurs.toStdString();                                       \
    } while (0)

// Refusal for a given code that does not match or is malformed.
const QString kRefusInvalide = QStringLiteral("Commande refusee : authentification console invalide");
// Refusal when the company's stored code is missing or malformed.
const QString kRefusCodeStocke = QStringLiteral("Commande refusee : Code de securite console absent ou invalide");

} // namespace

TEST(SilentRun, FirstSynchroOnAnEmptyFolderIsRefused)
{
    ProgramFolder pf;
    ASSERT_TRUE(pf.ok());
    // "WRONGCODE" has nine characters, so it is refused for its form before any stored code
    // matters.
    Resultat r = pf.run({QStringLiteral("synchro"), QStringLiteral("WRONGCODE")});
    EXPECT_ENDED_WITH(r, 1);
    EXPECT_EQ(r.erreurs, kRefusInvalide + u'\n');

    // Even a refused run leaves the data folders created, and no sql folder.
    for (const char* d : {"datas", "datas/releves", "datas/dossiers", "datas/commun"})
        EXPECT_TRUE(QFileInfo(pf.path(QString::fromLatin1(d))).isDir()) << d;
    EXPECT_FALSE(QFileInfo::exists(pf.path(QStringLiteral("sql"))));
    ASSERT_TRUE(QFileInfo::exists(pf.db()));
    {
        SqlConnection c;
        // A separate connection reads journal_mode; WAL mode persists in the database file, so
        // this shows what the program set.
        c.open(pf.db());
        SqlQuery q(c, QStringLiteral("PRAGMA journal_mode"));
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.text(0), QStringLiteral("wal"));
    }
    const QStringList j = pf.journal();
    ASSERT_FALSE(j.isEmpty());
    // Journal lines are '|'-separated fields; the first records entry into the program.
    EXPECT_EQ(j.first(), QStringLiteral("ADMIN|9|PROGRAMME|Entrée dans le programme|OK|Application"));
    EXPECT_EQ(filtre(j, QStringLiteral("SECURITE_COMMANDE")),
              QStringList{QStringLiteral("ADMIN|9|SECURITE_COMMANDE|") + kRefusInvalide +
                          QStringLiteral("|REFUSE|Form2.FormCreate")});

    // A well-formed code while the company has none stored yet.
    r = pf.run({QStringLiteral("synchro"), QStringLiteral("WRONGCOD")});
    EXPECT_ENDED_WITH(r, 1);
    EXPECT_TRUE(r.erreurs.contains(kRefusCodeStocke)) << r.erreurs.toStdString();
}

TEST(SilentRun, CodeChecksAndExitCodes)
{
    ProgramFolder pf;
    ASSERT_TRUE(pf.ok());
    // Export refused: 255 stands for the failure code -1, which is printed as every export prints its
    // number.
    Resultat r = pf.run({QStringLiteral("export"), QStringLiteral("WRONGCOD")});
    EXPECT_ENDED_WITH(r, 255);
    // The refused export prints -1 on stdout, and the process exit status carries it as 255.
    EXPECT_EQ(r.sortie, QStringLiteral("-1\n"));

    // From here the stored company code is AB12CD34.
    pf.definirCode(QStringLiteral("AB12CD34"));
    r = pf.run({QStringLiteral("--SYNCHRO"), QStringLiteral("AB12CD35")});
    EXPECT_ENDED_WITH(r, 1);
    EXPECT_TRUE(r.erreurs.contains(kRefusInvalide)) << r.erreurs.toStdString();

    // Accepted, in lower case; without deploiement.ini there is no cipher key, so no terms acceptance
    // can pass: the key is what the refusal names.
    r = pf.run({QStringLiteral("/synchro"), QStringLiteral("ab12cd34")});
    // This run gets past the code check, so its exit code comes from the later missing-key
    // failure.
    EXPECT_ENDED_WITH(r, 1);
    EXPECT_TRUE(r.erreurs.contains(QStringLiteral("[CHIFFREMENT] Cle de deploiement.ini"))) << r.erreurs.toStdString();
    r = pf.run({QStringLiteral("-Export"), QStringLiteral("AB12CD34"), QStringLiteral("TOUS"), QStringLiteral("-"),
                QStringLiteral("-"), QStringLiteral("CSV"), pf.path(QStringLiteral("out")), QStringLiteral("NON")});
    EXPECT_ENDED_WITH(r, 255);
    EXPECT_EQ(r.sortie, QStringLiteral("-1\n"));

    const QStringList j = filtre(pf.journal(), QStringLiteral("SECURITE_COMMANDE"));
    // Four checks ran: the first export's refusal (left unchecked), the wrong code, then the two
    // accepted runs.
    ASSERT_EQ(j.size(), 4);
    EXPECT_EQ(j[1], QStringLiteral("ADMIN|9|SECURITE_COMMANDE|") + kRefusInvalide +
                        QStringLiteral("|REFUSE|Form2.FormCreate"));
    EXPECT_EQ(j[2], QStringLiteral("ADMIN|9|SECURITE_COMMANDE|Authentification console acceptee|OK|Form2.FormCreate"));
    EXPECT_EQ(j[3], QStringLiteral("ADMIN|9|SECURITE_COMMANDE|Authentification console acceptee|OK|Form2.FormCreate"));
    // One CGV entry per accepted run.
    EXPECT_EQ(filtre(pf.journal(), QStringLiteral("CGV")).size(), 2);
    // The code never reaches the journal, whoever typed it.
    for (const QString& l : pf.journal()) EXPECT_FALSE(l.contains(QStringLiteral("AB12CD3"), Qt::CaseInsensitive)) << l.toStdString();
}

// The exit code follows the keyword, and with both keywords the export's 255 wins. Empty strings
// around the keyword make the code argument empty, hence "invalide". Keyword spacing and case are
// tolerated, while a short code or eight non-ASCII letters are refused for their form.
TEST(SilentRun, MalformedCommandLines)
{
    ProgramFolder pf;
    ASSERT_TRUE(pf.ok());
    struct Case {
        QStringList line;
        int code;
        QString texte;
    } cases[] = {
        {{QStringLiteral("synchro")}, 1, QStringLiteral("Commande refusee : code de securite absent")},
        {{QStringLiteral("export")}, 255, QStringLiteral("Commande refusee : code de securite absent")},
        {{QStringLiteral("synchro"), QStringLiteral("export"), QStringLiteral("AB12CD34")}, 255,
         QStringLiteral("Commande refusee : synchro et export ne peuvent pas etre demandes ensemble")},
        {{QString(), QStringLiteral("synchro"), QString()}, 1, kRefusInvalide},
        {{QStringLiteral("  SYNCHRO "), QStringLiteral("AB12")}, 1, kRefusInvalide},
        {{QStringLiteral("synchro"), QString::fromUtf8("ÉÉÉÉÉÉÉÉ")}, 1, kRefusInvalide},
    };
    for (const auto& c : cases) {
        const Resultat r = pf.run(c.line);
        EXPECT_ENDED_WITH(r, c.code);
        EXPECT_TRUE(r.erreurs.contains(c.texte)) << r.erreurs.toStdString();
        // Only an export prints its number, -1 when refused.
        EXPECT_EQ(r.sortie, c.code == 255 ? QStringLiteral("-1\n") : QString()) << c.texte.toStdString();
    }
}

TEST(SilentRun, UnusableProgramFolderOrDatabase)
{
    {
        // A file where the data folder should be.
        ProgramFolder pf;
        ASSERT_TRUE(pf.ok());
        // A regular file named datas blocks creation of the data folder.
        pf.ecrire(QStringLiteral("datas"), "pas un dossier");
        Resultat r = pf.run({QStringLiteral("synchro"), QStringLiteral("AB12CD34")});
        EXPECT_ENDED_WITH(r, 1);
        // Startup failures begin with a fixed prefix and name the offending path.
        EXPECT_TRUE(r.erreurs.startsWith(QStringLiteral("Clarvel ne peut pas démarrer : "))) << r.erreurs.toStdString();
        EXPECT_TRUE(r.erreurs.contains(QStringLiteral("datas"))) << r.erreurs.toStdString();
        r = pf.run({QStringLiteral("export"), QStringLiteral("AB12CD34")});
        EXPECT_ENDED_WITH(r, 255);
        EXPECT_EQ(r.sortie, QStringLiteral("-1\n"));
        // The program leaves the blocking file in place.
        EXPECT_TRUE(QFileInfo(pf.path(QStringLiteral("datas"))).isFile());
    }
    {
        // A database file that is not one is reported and left as it was.
        ProgramFolder pf;
        ASSERT_TRUE(pf.ok());
        ASSERT_TRUE(QDir().mkpath(pf.path(QStringLiteral("datas"))));
        QByteArray junk;
        // Fixed filler bytes, kept in junk so the file can be compared byte for byte after the
        // run.
        for (int i = 0; i < 4096; ++i) junk.append(static_cast<char>((i * 7919 + 13) % 251));
        pf.ecrire(QStringLiteral("datas/ORVBANK.db"), junk);
        const Resultat r = pf.run({QStringLiteral("export"), QStringLiteral("AB12CD34")});
        EXPECT_ENDED_WITH(r, 255);
        EXPECT_TRUE(r.erreurs.startsWith(QStringLiteral("Clarvel ne peut pas démarrer : "))) << r.erreurs.toStdString();
        // Stderr holds a single line, the startup failure.
        EXPECT_EQ(r.erreurs.count(u'\n'), 1) << r.erreurs.toStdString();
        QFile f(pf.db());
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // The unreadable database file must be neither rewritten nor replaced.
        EXPECT_EQ(f.readAll(), junk);
    }
    {
        // The database opens but the users table is unusable: the failure also goes to the journal.
        ProgramFolder pf;
        ASSERT_TRUE(pf.ok());
        ASSERT_TRUE(QDir().mkpath(pf.path(QStringLiteral("datas"))));
        {
            SqlConnection c;
            c.open(pf.db());
            // Creating T_USERS beforehand with only these two columns is what makes startup fail
            // here.
            c.exec(QStringLiteral("CREATE TABLE T_USERS (user_id INTEGER PRIMARY KEY, user_login TEXT)"));
        }
        const Resultat r = pf.run({QStringLiteral("synchro"), QStringLiteral("AB12CD34")});
        EXPECT_ENDED_WITH(r, 1);
        EXPECT_TRUE(r.erreurs.startsWith(QStringLiteral("Clarvel ne peut pas démarrer : "))) << r.erreurs.toStdString();
        const QStringList j = pf.journal();
        // The journal then holds only the failure line, with no program-entry line before it.
        ASSERT_EQ(j.size(), 1);
        EXPECT_TRUE(j[0].contains(QStringLiteral("|PROGRAMME|Demarrage impossible : "))) << j[0].toStdString();
        EXPECT_TRUE(j[0].endsWith(QStringLiteral("|ECHEC|Application"))) << j[0].toStdString();
    }
}

TEST(SilentRun, DeploymentSettingsMissingOrGarbled)
{
    ProgramFolder pf;
    ASSERT_TRUE(pf.ok());
    // Missing file: the run goes on to the code check.
    Resultat r = pf.run({QStringLiteral("synchro"), QStringLiteral("AB12CD34")});
    EXPECT_ENDED_WITH(r, 1);
    pf.definirCode(QStringLiteral("AB12CD34"));

    // Bracket fragments and non-text bytes, then 2000 more bytes cycling through every byte value.
    QByteArray garbage("[BRIDGE\nHote=\xff\xfe\x00\x01zz\n[[[\n=\n\xc3(\nCle");
    for (int i = 0; i < 2000; ++i) garbage.append(static_cast<char>(i % 256));
    pf.ecrire(QStringLiteral("deploiement.ini"), garbage);
    r = pf.run({QStringLiteral("synchro"), QStringLiteral("AB12CD34")});
    EXPECT_ENDED_WITH(r, 1);
    // The last check is an acceptance, so the garbled file did not stop authentication; exit 1
    // comes from a later step.
    EXPECT_EQ(filtre(pf.journal(), QStringLiteral("SECURITE_COMMANDE")).last(),
              QStringLiteral("ADMIN|9|SECURITE_COMMANDE|Authentification console acceptee|OK|Form2.FormCreate"));
}

TEST(SilentRun, SettingsFileThatIsNotASmallRegularFileIsSkippedAndSaidSo)
{
    // Each case swaps deploiement.ini for a FIFO, a symlink to /dev/zero, a directory or an
    // oversized file. The run must warn on stderr and in the journal with an ALERTE, then go on as
    // if the file were absent.
    struct Cas {
        const char* nom;
        std::function<void(const ProgramFolder&, const QString&)> preparer;
        QString motif;
    } cas[] = {
        {"FIFO",
         [](const ProgramFolder&, const QString& c) {
             ASSERT_EQ(::mkfifo(QFile::encodeName(c).constData(), 0600), 0);
         },
         QStringLiteral("n'est pas un fichier ordinaire")},
        {"link to /dev/zero",
         [](const ProgramFolder&, const QString& c) { ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), c)); },
         QStringLiteral("n'est pas un fichier ordinaire")},
        {"folder", [](const ProgramFolder&, const QString& c) { ASSERT_TRUE(QDir().mkdir(c)); },
         QStringLiteral("n'est pas un fichier ordinaire")},
        {"over 1 MB",
         [](const ProgramFolder& pf, const QString&) {
             // 16 header bytes plus 1,048,576 filler bytes put the file just past 1 MiB.
             pf.ecrire(QStringLiteral("deploiement.ini"), "[BRIDGE]\nHote=h\n" + QByteArray(1024 * 1024, ';'));
         },
         QStringLiteral("dépasse la taille permise")},
    };
    for (const Cas& c : cas) {
        ProgramFolder pf;
        ASSERT_TRUE(pf.ok());
        const QString chemin = pf.path(QStringLiteral("deploiement.ini"));
        c.preparer(pf, chemin);
        // No code is stored in a fresh folder, so the run must end with the stored-code refusal.
        const Resultat r = pf.run({QStringLiteral("synchro"), QStringLiteral("WRONGCOD")});
        // The run goes on as without the file, to the console code check.
        EXPECT_ENDED_WITH(r, 1);
        // The warning is the file's path followed by the reason for the case.
        const QString ligne = QStringLiteral("Le fichier ") + chemin + u' ' + c.motif;
        EXPECT_TRUE(r.erreurs.startsWith(ligne)) << c.nom << r.erreurs.toStdString();
        EXPECT_TRUE(r.erreurs.endsWith(kRefusCodeStocke + u'\n')) << c.nom << r.erreurs.toStdString();
        const QStringList j = filtre(pf.journal(), QStringLiteral("PROGRAMME"));
        // Two PROGRAMME entries: program entry, then the alert.
        ASSERT_EQ(j.size(), 2) << c.nom;
        EXPECT_TRUE(j[1].startsWith(QStringLiteral("ADMIN|9|PROGRAMME|") + ligne)) << c.nom << j[1].toStdString();
        EXPECT_TRUE(j[1].endsWith(QStringLiteral("réglages d'installation ignorés|ALERTE|Application")))
            << c.nom << j[1].toStdString();
    }
}

// Three rounds of 20 processes started together on a fresh folder. Each must reach the code check
// and get the stored-code refusal, leaving one PROGRAMME and one SECURITE_COMMANDE entry per run.
// The database must pass integrity_check, stay in WAL mode, and hold exactly one user and one
// company row.
TEST(SilentRun, SimultaneousFirstStartsAllReachTheCodeCheck)
{
    constexpr int kRuns = 20;
    for (int round = 0; round < 3; ++round) {
        ProgramFolder pf;
        ASSERT_TRUE(pf.ok());
        std::vector<std::unique_ptr<QProcess>> runs;
        for (int i = 0; i < kRuns; ++i)
            runs.push_back(pf.start({QStringLiteral("synchro"), QStringLiteral("WRONGCOD")}));
        for (auto& p : runs) {
            const Resultat r = ProgramFolder::finish(*p);
            EXPECT_ENDED_WITH(r, 1);
            EXPECT_EQ(r.erreurs, kRefusCodeStocke + u'\n') << "round " << round;
        }
        const QStringList j = pf.journal();
        EXPECT_EQ(filtre(j, QStringLiteral("PROGRAMME")).size(), kRuns);
        EXPECT_EQ(filtre(j, QStringLiteral("SECURITE_COMMANDE")).size(), kRuns);
        SqlConnection c;
        c.open(pf.db());
        SqlQuery q(c, QStringLiteral("PRAGMA integrity_check"));
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.text(0), QStringLiteral("ok"));
        SqlQuery mode(c, QStringLiteral("PRAGMA journal_mode"));
        ASSERT_TRUE(mode.next());
        EXPECT_EQ(mode.text(0), QStringLiteral("wal"));
        SqlQuery users(c, QStringLiteral("SELECT COUNT(*) FROM T_USERS"));
        ASSERT_TRUE(users.next());
        // Exactly one user row after 20 concurrent first starts.
        EXPECT_EQ(users.integer(0), 1);
        SqlQuery societes(c, QStringLiteral("SELECT COUNT(*) FROM T_IDENTIFICATION_SOCIETE"));
        ASSERT_TRUE(societes.next());
        EXPECT_EQ(societes.integer(0), 1);
    }
}

TEST(DesktopRun, WithoutAnyDisplayItSaysSoAndFails)
{
    ProgramFolder pf;
    ASSERT_TRUE(pf.ok());
    // With no arguments the program takes the desktop path; without a display it reports this on
    // stderr and exits with 1.
    const Resultat r = pf.run({});
    ASSERT_TRUE(r.termine);
    EXPECT_EQ(r.statut, QProcess::NormalExit);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.erreurs.contains(QStringLiteral("aucun affichage graphique disponible"))) << r.erreurs.toStdString();
}
