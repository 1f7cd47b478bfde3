// The silent commands in what surrounds them on a real machine: a standard output nobody reads,
// settings that lack the cipher key, another program writing to the base for a long time, files of
// the base left read-only. The real executable, the Bridge stand-in process, a real SMTP server.
#include "ProgramFolder.h"

#include "platform/SqlConnection.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace e2e;

namespace {

class Environnement : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pf.ok());
        pf.installer();
        pf.accepterCgv();
    }

    // One current account with `n` entries never exported.
    void ajouterEcritures(int n) const
    {
        SqlConnection c;
        c.open(pf.db());
        SqlQuery(c, QStringLiteral("INSERT INTO T_COMPTES (iban, type_compte, nom_banque, account_id_bridge) VALUES "
                                   "('FR7630001007941234567890185', 'checking', 'Banque Test', '1001')"))
            .exec();
        const qint64 compte = c.lastInsertId();
        SqlQuery e(c, QStringLiteral("INSERT INTO T_ECRITURES (compte_id, import_id, id_bridge, account_id, iban, "
                                     "bank_name, account_type, date_ecriture, description, provider_description, "
                                     "amount, amount_txt, value_date, updated_at) VALUES (:c, 1, :id, '1001', "
                                     "'FR7630001007941234567890185', 'Banque Test', 'checking', '2026-01-10', "
                                     "'ACHAT', 'CB ACHAT', -10.5, '-10.50', '2026-01-10', '2026-01-10T08:00:00.000Z')"));
        for (int i = 0; i < n; ++i) {
            e.reset();
            e.bind("c", compte).bind("id", QString::number(700000 + i)).exec();
        }
    }

    int ecritures() const { return pf.scalar(QStringLiteral("SELECT COUNT(*) FROM T_ECRITURES")).toInt(); }

    SmtpServer smtp;
    ProgramFolder pf;
};

} // namespace

TEST_F(Environnement, AStandardOutputThatNobodyReadsNeitherKillsTheExportNorCutsItsJournal)
{
    pf.deployer(QStringLiteral("http://127.0.0.1:9"), QStringLiteral("id"), QStringLiteral("secret"), &smtp);
    ajouterEcritures(3);
    // A pipe whose reader is gone before the program starts, as behind "| (exec 0<&-; true)"; the
    // program gets the default action for a broken pipe, as from a scheduler.
    int tube[2];
    ASSERT_EQ(::pipe2(tube, O_CLOEXEC), 0);
    ::close(tube[0]);
    QProcess p;
    p.setChildProcessModifier([ecriture = tube[1]] {
        ::dup2(ecriture, STDOUT_FILENO);
        ::signal(SIGPIPE, SIG_DFL);
    });
    pf.demarrer(p, {QStringLiteral("export"), kCode, QStringLiteral("TOUS"), QStringLiteral("-"), QStringLiteral("-"),
                    QStringLiteral("CSV"), pf.path(QStringLiteral("sortie")), QStringLiteral("NON")});
    const Resultat r = ProgramFolder::finish(p);
    ::close(tube[1]);

    ASSERT_TRUE(r.termine);
    EXPECT_EQ(r.statut, QProcess::NormalExit) << "ended by a signal";
    EXPECT_EQ(r.code, 3) << r.erreurs.toStdString();
    EXPECT_EQ(pf.scalar(QStringLiteral("SELECT COUNT(*) FROM T_ECRITURES WHERE nb_exports > 0")), QStringLiteral("3"));
    const QStringList j = sansUtilisateur(pf.journal());
    ASSERT_FALSE(j.isEmpty());
    EXPECT_EQ(j.last(), QStringLiteral("PROGRAMME|Fin du mode export : 3 ecriture(s) exportee(s)|OK|Form2"));
}

TEST_F(Environnement, AMissingCipherKeyIsNamedInTheRefusalAndInTheFailedReport)
{
    BridgeProcess bridge(donneesBanque(1));
    pf.deployer(bridge.url(), QStringLiteral("test-client-id"), QStringLiteral("test-client-secret"), &smtp);
    // The terms were accepted; then the key went missing from the settings.
    QFile ini(pf.path(QStringLiteral("deploiement.ini")));
    ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
    QByteArray texte = ini.readAll();
    ini.close();
    ASSERT_TRUE(texte.contains("Cle=" + kCle.toUtf8()));
    pf.ecrire(QStringLiteral("deploiement.ini"), texte.replace("Cle=" + kCle.toUtf8(), "Cle="));

    const QString cle = QStringLiteral("cle de chiffrement absente ou invalide, renseignez [CHIFFREMENT] Cle de "
                                       "deploiement.ini (19 caracteres)");
    const Resultat r = pf.run({QStringLiteral("synchro"), kCode});
    ASSERT_TRUE(r.termine);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.erreurs.trimmed(), QStringLiteral("CGV non verifiables : ") + cle);
    const QStringList j = sansUtilisateur(pf.journal());
    EXPECT_TRUE(j.contains(QStringLiteral("CGV|CGV non verifiables : ") + cle + QStringLiteral("|BLOQUE|CLARVEL_CGV")))
        << j.join(u'\n').toStdString();
    // The report cannot leave either (the mail password is enciphered with that key): its journal
    // line says why.
    EXPECT_TRUE(j.contains(QStringLiteral("RAPPORT_SYNC|Erreur envoi rapport de synchronisation : Mot de passe SMTP "
                                          "illisible : ") +
                           cle + QStringLiteral("|ECHEC|Uokmail")))
        << j.join(u'\n').toStdString();
    EXPECT_EQ(smtp.messageCount(), 0);
    EXPECT_EQ(ecritures(), 0);
}

TEST_F(Environnement, WritersOfOtherProgramsWaitForALongWriteInsteadOfFailing)
{
    BridgeProcess bridge(donneesBanque(3));
    pf.deployer(bridge.url(), QStringLiteral("test-client-id"), QStringLiteral("test-client-secret"), &smtp);
    // Another program holds the write lock for longer than any short busy time-out, as a large first
    // synchronisation does while it persists.
    constexpr int kTenueMs = 8000;
    QProcess tenue;
    tenue.start(QStringLiteral("/usr/bin/python3"),
                {QStringLiteral("-c"),
                 QStringLiteral("import sqlite3, sys, time\n"
                                "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
                                "c.execute('BEGIN IMMEDIATE')\n"
                                "print('TENU', flush=True)\n"
                                "time.sleep(%1)\n"
                                "c.execute('COMMIT')\n")
                     .arg(kTenueMs / 1000.0),
                 pf.db()});
    ASSERT_TRUE(tenue.waitForReadyRead(30000)) << tenue.readAllStandardError().toStdString();
    ASSERT_EQ(tenue.readAllStandardOutput().trimmed(), QByteArray("TENU"));

    // Three silent runs meanwhile: one synchronises, the others find the synchronisation taken;
    // every one of them writes its journal.
    std::vector<std::unique_ptr<QProcess>> runs;
    for (int i = 0; i < 3; ++i) runs.push_back(pf.start({QStringLiteral("synchro"), kCode}));
    // And a journal line of a third program (this one) meanwhile.
    {
        // Reads never wait in this base: any time spent here is a write waiting for the lock.
        testing::internal::CaptureStderr();
        QElapsedTimer attente;
        attente.start();
        TDataModule1 dm(pf.folder());
        dm.DataModuleCreate();
        dm.LogOperation(QStringLiteral("TEST"), QStringLiteral("Ligne ecrite pendant une longue ecriture"),
                        QStringLiteral("OK"), QStringLiteral("Test"));
        const qint64 attendu = attente.elapsed();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        // It did wait, longer than a short time-out would have let it.
        EXPECT_GT(attendu, 5000) << "the lock was not held long enough to show anything";
    }
    for (auto& p : runs) {
        const Resultat r = ProgramFolder::finish(*p);
        ASSERT_TRUE(r.termine);
        EXPECT_EQ(r.statut, QProcess::NormalExit);
        EXPECT_EQ(r.code, 0) << r.erreurs.toStdString();
        EXPECT_EQ(r.erreurs, QString());
    }
    ASSERT_TRUE(tenue.waitForFinished(30000));
    EXPECT_EQ(tenue.exitCode(), 0) << tenue.readAllStandardError().toStdString();

    EXPECT_EQ(ecritures(), 6);
    const QStringList j = sansUtilisateur(pf.journal());
    EXPECT_TRUE(j.contains(QStringLiteral("TEST|Ligne ecrite pendant une longue ecriture|OK|Test")));
    EXPECT_EQ(j.filter(QStringLiteral("PROGRAMME|Demarrage avec le parametre synchro|DEBUT|")).size(), 3);
    EXPECT_EQ(j.filter(QStringLiteral("PROGRAMME|Fin du mode synchro : succes|OK|")).size(), 3);
}

namespace {

// Runs the program as another user when the tests run as root, who may write any file whatever
// its permissions: the read-only files must be read-only for the program.
constexpr uid_t kAutreUtilisateur = 65534;

bool estRoot() { return ::geteuid() == 0; }

// Gives the program folder to the user the program runs as, so that only the permissions set by
// the test stand in its way.
void donnerDossier(const ProgramFolder& pf)
{
    if (!estRoot()) return;
    ::chmod(QFile::encodeName(pf.folder()).constData(), 0755);
    QFile::setPermissions(pf.binaire(), QFile::permissions(pf.binaire()) | QFileDevice::ReadOther |
                                             QFileDevice::ExeOther);
    ::chown(QFile::encodeName(pf.folder()).constData(), kAutreUtilisateur, kAutreUtilisateur);
    QDirIterator it(pf.folder(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        ::lchown(QFile::encodeName(it.next()).constData(), kAutreUtilisateur, kAutreUtilisateur);
}

// The text that names the read-only files, from the first line on standard error that holds it;
// empty when there is none.
QString texteLectureSeule(const QString& erreurs)
{
    const QString debut = QStringLiteral("La base ne peut pas être écrite : ");
    for (const QString& ligne : erreurs.split(u'\n'))
        if (const qsizetype i = ligne.indexOf(debut); i >= 0) return ligne.mid(i);
    return {};
}

// The files that text names (and the folder, after " ; ").
QStringList nommes(const QString& erreurs)
{
    const QString texte = texteLectureSeule(erreurs);
    const qsizetype i = texte.indexOf(QStringLiteral("en lecture seule : "));
    if (i < 0) return {};
    return texte.mid(i + 19).section(QStringLiteral(". Donnez "), 0, 0).split(QStringLiteral(", "));
}

Resultat lancerCommeUtilisateur(const ProgramFolder& pf, const QStringList& arguments)
{
    if (!estRoot()) return pf.run(arguments);
    // Under the sanitizers, the leak suppressions file must be readable by that user too.
    QProcessEnvironment env = environnementSansAffichage();
    QString lsan = env.value(QStringLiteral("LSAN_OPTIONS"));
    static const QRegularExpression suppressions(QStringLiteral("suppressions=([^:]+)"));
    if (const QRegularExpressionMatch m = suppressions.match(lsan); m.hasMatch()) {
        const QString copie = pf.path(QStringLiteral("lsan.supp"));
        QFile::remove(copie);
        QFile::copy(m.captured(1), copie);
        lsan.replace(m.capturedStart(1), m.capturedLength(1), copie);
        env.insert(QStringLiteral("LSAN_OPTIONS"), lsan);
    }
    QProcess p;
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(QDir::tempPath());
    const QString id = QString::number(kAutreUtilisateur);
    p.start(QStringLiteral("/usr/bin/setpriv"), QStringList{QStringLiteral("--reuid=") + id, QStringLiteral("--regid=") + id,
                                                            QStringLiteral("--clear-groups"), QStringLiteral("--"),
                                                            pf.binaire()} +
                                                    arguments);
    return ProgramFolder::finish(p);
}

// An installation whose program runs as the user of the tests, or as kAutreUtilisateur when they
// run as root: that user's terms acceptance, a CA file it can read, the folder given to it.
void preparerPourUtilisateur(const ProgramFolder& pf, const SmtpServer& smtp)
{
    if (estRoot()) {
        // The terms are accepted per user; the CA file must be readable by that user.
        const QString ancien = chemin_prog;
        chemin_prog = pf.folder();
        DefinirCleChiffrement(kCle);
        TClarvelCGV::DefinirUtilisateurOS(QString::number(kAutreUtilisateur), QStringLiteral("nobody"));
        SqlConnection c;
        c.open(pf.db());
        QString erreur;
        EXPECT_TRUE(TClarvelCGV::EnregistrerAcceptation(c, erreur)) << erreur.toStdString();
        TClarvelCGV::DefinirUtilisateurOS(QString(), QString());
        DefinirCleChiffrement(QString());
        chemin_prog = ancien;
        EXPECT_TRUE(QFile::copy(smtp.caFile(), pf.path(QStringLiteral("ca.pem"))));
        QFile ini(pf.path(QStringLiteral("deploiement.ini")));
        ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
        QByteArray texte = ini.readAll();
        ini.close();
        pf.ecrire(QStringLiteral("deploiement.ini"),
                  texte.replace(smtp.caFile().toUtf8(), pf.path(QStringLiteral("ca.pem")).toUtf8()));
    }
    donnerDossier(pf);
}

} // namespace

TEST_F(Environnement, ReadOnlyFilesOfTheBaseAreNamed)
{
    BridgeProcess bridge(donneesBanque(2));
    pf.deployer(bridge.url(), QStringLiteral("test-client-id"), QStringLiteral("test-client-secret"), &smtp);
    preparerPourUtilisateur(pf, smtp);

    const QString detail = QStringLiteral("Detail : Commande non executee : Clarvel ne peut pas démarrer : ");
    const QString shm = pf.db() + QStringLiteral("-shm");

    // A run on a read-only base: the engine opens it read-only, and leaves -wal and -shm files
    // behind that are read-only like it.
    const QFileDevice::Permissions lecture = QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    ASSERT_TRUE(QFile::setPermissions(pf.db(), lecture));
    Resultat r = lancerCommeUtilisateur(pf, {QStringLiteral("synchro"), kCode});
    ASSERT_TRUE(r.termine);
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(nommes(r.erreurs).contains(pf.db())) << r.erreurs.toStdString();
    ASSERT_EQ(smtp.messageCount(), 1);
    QString corps = QString::fromUtf8(smtp.parse(0).body);
    EXPECT_TRUE(corps.contains(detail + texteLectureSeule(r.erreurs))) << corps.toStdString();
    EXPECT_TRUE(QFileInfo::exists(shm));

    // The base's permission restored, its -wal and -shm files are still read-only: they are what the
    // run names.
    ASSERT_TRUE(QFile::setPermissions(pf.db(), lecture | QFileDevice::WriteOwner));
    r = lancerCommeUtilisateur(pf, {QStringLiteral("synchro"), kCode});
    ASSERT_TRUE(r.termine);
    EXPECT_EQ(r.code, 1);
    const QStringList fichiers = nommes(r.erreurs);
    EXPECT_EQ(fichiers, (QStringList{pf.db() + QStringLiteral("-wal"), shm})) << r.erreurs.toStdString();
    ASSERT_EQ(smtp.messageCount(), 2);
    corps = QString::fromUtf8(smtp.parse(1).body);
    EXPECT_TRUE(corps.contains(detail + texteLectureSeule(r.erreurs))) << corps.toStdString();
    EXPECT_EQ(ecritures(), 0);
}

// Whichever file of the base is read-only (left so by a run on a read-only base), a scheduled run
// stops at its start and names that file, in every place it reports to, and never blames the terms.
// Once the permission is given back, the next run stores everything it is served, once.
TEST(BaseEnLectureSeule, EachReadOnlyFileIsNamedAtStartAndTheNextRunStoresEverything)
{
    const QFileDevice::Permissions lecture = QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    const QFileDevice::Permissions ecriture = lecture | QFileDevice::WriteOwner;
    for (const QString& suffixe : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        SCOPED_TRACE(suffixe.toStdString());
        SmtpServer smtp;
        ProgramFolder pf;
        ASSERT_TRUE(pf.ok());
        pf.installer();
        pf.accepterCgv();
        BridgeProcess bridge(donneesBanque(3));
        pf.deployer(bridge.url(), QStringLiteral("test-client-id"), QStringLiteral("test-client-secret"), &smtp);
        preparerPourUtilisateur(pf, smtp);
        const QString fichiers[] = {pf.db(), pf.db() + QStringLiteral("-wal"), pf.db() + QStringLiteral("-shm")};

        // A first run on the read-only base leaves -wal and -shm files as read-only as it.
        ASSERT_TRUE(QFile::setPermissions(pf.db(), lecture));
        Resultat r = lancerCommeUtilisateur(pf, {QStringLiteral("synchro"), kCode});
        ASSERT_TRUE(r.termine);
        ASSERT_EQ(r.code, 1) << r.erreurs.toStdString();
        for (const QString& f : fichiers) ASSERT_TRUE(QFileInfo::exists(f)) << f.toStdString();

        const QString nomme = pf.db() + suffixe;
        for (const QString& f : fichiers) ASSERT_TRUE(QFile::setPermissions(f, f == nomme ? lecture : ecriture));
        r = lancerCommeUtilisateur(pf, {QStringLiteral("synchro"), kCode});
        ASSERT_TRUE(r.termine);
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(nommes(r.erreurs), QStringList{nomme}) << r.erreurs.toStdString();
        EXPECT_FALSE(r.erreurs.contains(QStringLiteral("CGV"))) << r.erreurs.toStdString();
        const QString texte = texteLectureSeule(r.erreurs);
        EXPECT_TRUE(texte.contains(QStringLiteral("droit d'écriture"))) << texte.toStdString();
        // What the journal could not keep goes to standard error with that reason, and no other.
        const QStringList journal = r.erreurs.split(u'\n').filter(QStringLiteral("Journal indisponible"));
        EXPECT_FALSE(journal.isEmpty()) << r.erreurs.toStdString();
        for (const QString& l : journal) EXPECT_TRUE(l.contains(texte)) << l.toStdString();
        ASSERT_EQ(smtp.messageCount(), 2);
        const SmtpServer::Mail mail = smtp.parse(1);
        EXPECT_TRUE(mail.subject.contains(QStringLiteral("ECHEC"))) << mail.subject.toStdString();
        EXPECT_TRUE(QString::fromUtf8(mail.body).contains(texte)) << mail.body.toStdString();

        // The permission given back, and nothing else touched: the next run works.
        for (const QString& f : fichiers) ASSERT_TRUE(QFile::setPermissions(f, ecriture));
        r = lancerCommeUtilisateur(pf, {QStringLiteral("synchro"), kCode});
        ASSERT_TRUE(r.termine);
        EXPECT_EQ(r.code, 0) << r.erreurs.toStdString();
        EXPECT_EQ(r.erreurs, QString());
        EXPECT_EQ(pf.scalar(QStringLiteral("SELECT COUNT(*) || '/' || COUNT(DISTINCT id_bridge) FROM T_ECRITURES")),
                  QStringLiteral("6/6"));
        EXPECT_TRUE(sansUtilisateur(pf.journal()).contains(QStringLiteral("PROGRAMME|Fin du mode synchro : succes|OK|Form2")));
    }
}
