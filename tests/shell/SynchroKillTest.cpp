// A synchronisation killed outright in the middle of writing its entries: the store stays sound,
// the lock is free again and the next run stores every entry exactly once.
#include "ProgramFolder.h"

#include "platform/SqlConnection.h"

#include <QDeadlineTimer>
#include <QThread>
#include <gtest/gtest.h>
#include <signal.h>

using namespace e2e;

namespace {

constexpr int kComptes = 30;
// Enough for the persistence to last well beyond the polling step.
constexpr int kTransactions = 30000;

const QString kDebutPersistance = QStringLiteral("--- Persistance en base SQLite ---");

// Kills the run on every way out of the test.
struct TueurDeProcessus {
    QProcess& p;
    ~TueurDeProcessus()
    {
        if (p.state() != QProcess::NotRunning) {
            p.kill();
            p.waitForFinished(10000);
        }
    }
};

int compter(SqlConnection& c, const QString& sql, const QString& message = QString())
{
    SqlQuery q(c, sql);
    if (!message.isNull()) q.bind("m", message);
    return q.next() ? q.text(0).toInt() : -1;
}

// True when another connection holds the write lock of the file.
bool ecritureOuverteAilleurs(SqlConnection& c)
{
    try {
        c.beginImmediate();
    } catch (const SqlError&) {
        return true;
    }
    c.rollback();
    return false;
}

qint64 tailleWal(const ProgramFolder& pf)
{
    return QFileInfo(pf.db() + QStringLiteral("-wal")).size();
}

} // namespace

TEST(SynchroTuee, AKillDuringThePersistenceLeavesASoundStoreAFreeLockAndNoLostOrDoubledEntry)
{
    SmtpServer smtp;
    ProgramFolder pf;
    BridgeProcess bridge(donneesBanque(0), {QStringLiteral("--generate-accounts"), QString::number(kComptes),
                                            QStringLiteral("--generate-transactions"), QString::number(kTransactions)});
    preparerCommandes(pf, bridge, smtp);
    if (HasFatalFailure()) return;

    {
        std::unique_ptr<QProcess> run = pf.start({QStringLiteral("synchro"), kCode});
        TueurDeProcessus tueur{*run};
        ASSERT_TRUE(run->waitForStarted(30000)) << run->errorString().toStdString();

        // Watched from a connection of its own that never waits for a lock.
        SqlConnection c;
        c.open(pf.db(), 0);
        // The journal line just before the persistence is committed on its own; everything after
        // it is inside the persistence's transaction until its commit.
        bool persistance = false;
        qint64 walAuDebut = -1;
        bool pret = false;
        const QDeadlineTimer limite(120000);
        while (!pret) {
            ASSERT_EQ(run->state(), QProcess::Running)
                << "the run ended before its persistence could be interrupted (exit " << run->exitCode() << "): "
                << run->readAllStandardError().toStdString();
            ASSERT_FALSE(limite.hasExpired()) << (persistance ? "the persistence never grew the WAL file"
                                                              : "the persistence never started");
            try {
                if (!persistance) {
                    persistance = compter(c, QStringLiteral("SELECT COUNT(*) FROM T_LOG_OPERATIONS WHERE message = :m"),
                                          kDebutPersistance) > 0;
                    if (persistance) walAuDebut = tailleWal(pf);
                } else {
                    // Inside the transaction: the lock is held, no entry is visible yet, and the
                    // uncommitted pages already go to the WAL file.
                    pret = ecritureOuverteAilleurs(c) && tailleWal(pf) > walAuDebut &&
                           compter(c, QStringLiteral("SELECT COUNT(*) FROM T_ECRITURES")) == 0;
                }
            } catch (const SqlError&) {
                // The file is busy for a moment (a checkpoint): look again.
            }
            if (!pret) QThread::msleep(5);
        }
        ASSERT_EQ(::kill(static_cast<pid_t>(run->processId()), SIGKILL), 0);
        ASSERT_TRUE(run->waitForFinished(10000));
        EXPECT_EQ(run->exitStatus(), QProcess::CrashExit);
        c.close();
    }

    SqlConnection c;
    c.open(pf.db());
    ASSERT_EQ(compter(c, QStringLiteral("SELECT COUNT(*) FROM T_ECRITURES")), 0)
        << "the persistence committed before the kill: it must last longer for this test";
    {
        SqlQuery q(c, QStringLiteral("PRAGMA integrity_check"));
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.text(0), QStringLiteral("ok"));
    }
    c.close();

    // The next run takes the lock the killed one held, and stores each transaction once.
    const Resultat r = pf.run({QStringLiteral("synchro"), kCode});
    ASSERT_TRUE(r.termine);
    EXPECT_EQ(r.statut, QProcess::NormalExit) << r.erreurs.toStdString();
    EXPECT_EQ(r.code, 0) << r.erreurs.toStdString();
    const QStringList verrou = pf.journal().filter(QStringLiteral("|SYNCHRO|Verrou global"));
    EXPECT_EQ(verrou,
              (QStringList{
                  QStringLiteral("COMMANDE_SILENCIEUSE|9|SYNCHRO|Verrou global de synchronisation acquis|OK|Form2"),
                  QStringLiteral("COMMANDE_SILENCIEUSE|9|SYNCHRO|Verrou global recupere apres l'arret anormal d'une "
                                 "autre instance|INFO|Form2"),
                  QStringLiteral("COMMANDE_SILENCIEUSE|9|SYNCHRO|Verrou global de synchronisation libere|OK|Form2")}))
        << verrou.join(u'\n').toStdString();
    EXPECT_EQ(pf.scalar(QStringLiteral("SELECT COUNT(*) FROM T_ECRITURES")).toInt(), kTransactions);
    EXPECT_EQ(pf.scalar(QStringLiteral("SELECT COUNT(DISTINCT id_bridge) FROM T_ECRITURES")).toInt(), kTransactions);
    c.open(pf.db());
    {
        SqlQuery q(c, QStringLiteral("PRAGMA integrity_check"));
        ASSERT_TRUE(q.next());
        EXPECT_EQ(q.text(0), QStringLiteral("ok"));
    }
}
