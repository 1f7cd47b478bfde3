// Programs starting at the same moment on one database: each schema step is tested and made under
// one write lock, so none of them trips over what another has just created.
#include "store/UIdentificationSociete.h"
#include "store/Udatamodule1.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

constexpr int kStarts = 12;

// Runs `work` on kStarts threads released together; returns the error texts.
QStringList runTogether(const std::function<void()>& work)
{
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::mutex m;
    QStringList errors;
    std::vector<std::thread> threads;
    for (int i = 0; i < kStarts; ++i) {
        threads.emplace_back([&] {
            ++ready;
            while (!go) std::this_thread::yield();
            try {
                work();
            } catch (const SqlError& e) {
                const std::lock_guard<std::mutex> lock(m);
                errors << e.message();
            } catch (const std::exception& e) {
                const std::lock_guard<std::mutex> lock(m);
                errors << QString::fromUtf8(e.what());
            }
        });
    }
    while (ready < kStarts) std::this_thread::yield();
    go = true;
    for (auto& t : threads) t.join();
    return errors;
}

qint64 count(SqlConnection& c, const QString& sql)
{
    SqlQuery q(c, sql);
    return q.next() ? q.integer(0) : -1;
}

} // namespace

TEST(SchemaConcurrency, SimultaneousFirstStartsOfEveryComponent)
{
    for (int round = 0; round < 3; ++round) {
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QStringList errors = runTogether([&] {
            TDataModule1 dm(dir.path());
            dm.DataModuleCreate();
            dm.CreerTableProvidersSiInexistante();
            TIdentificationSociete::EnsureTable(dm.UnConnection_dossier);
        });
        EXPECT_TRUE(errors.isEmpty()) << "round " << round << ": " << errors.join(u'\n').toStdString();

        SqlConnection c;
        c.open(dir.path() + QStringLiteral("/datas/ORVBANK.db"));
        EXPECT_EQ(count(c, QStringLiteral("SELECT COUNT(*) FROM T_USERS")), 1);
        EXPECT_EQ(count(c, QStringLiteral("SELECT COUNT(*) FROM T_IDENTIFICATION_SOCIETE")), 1);
        EXPECT_EQ(count(c, QStringLiteral("SELECT COUNT(*) FROM T_LOG_OPERATIONS WHERE operation = 'PROGRAMME'")),
                  kStarts);
        EXPECT_EQ(count(c, QStringLiteral("SELECT COUNT(*) FROM sqlite_master WHERE name = 'T_PROVIDERS'")), 1);
        EXPECT_EQ(count(c, QStringLiteral("SELECT COUNT(*) FROM pragma_table_info('T_ECRITURES') WHERE name = "
                                          "'supprimee'")),
                  1);
    }
}

TEST(SchemaConcurrency, SimultaneousMigrationsOfAnOlderCompanyTable)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.path() + QStringLiteral("/old.db");
    {
        SqlConnection c;
        c.open(path);
        c.exec(QStringLiteral("PRAGMA journal_mode = WAL;"
                              "CREATE TABLE T_IDENTIFICATION_SOCIETE (societe_id INTEGER PRIMARY KEY AUTOINCREMENT, "
                              "forme_juridique TEXT(50));"
                              "INSERT INTO T_IDENTIFICATION_SOCIETE (forme_juridique) VALUES ('SARL')"));
    }
    const QStringList errors = runTogether([&] {
        SqlConnection c;
        c.open(path);
        TIdentificationSociete::EnsureTable(c);
    });
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
    SqlConnection c;
    c.open(path);
    EXPECT_EQ(count(c, QStringLiteral("SELECT COUNT(*) FROM pragma_table_info('T_IDENTIFICATION_SOCIETE')")), 25);
    EXPECT_EQ(count(c, QStringLiteral("SELECT COUNT(*) FROM T_IDENTIFICATION_SOCIETE WHERE forme_juridique = 'SARL'")),
              1);
}

TEST(SqlLayer, BusyTimeOutIsInForceBeforeTheFirstStatement)
{
    QTemporaryDir dir;
    SqlConnection c;
    c.open(dir.path() + QStringLiteral("/t.db"), 5000);
    EXPECT_EQ(count(c, QStringLiteral("PRAGMA busy_timeout")), 5000);
}

TEST(SqlLayer, AnImmediateTransactionHoldsTheWriteLockFromItsStart)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/t.db");
    SqlConnection a;
    a.open(path, 5000);
    a.exec(QStringLiteral("PRAGMA journal_mode = WAL; CREATE TABLE T (x INTEGER)"));
    SqlConnection b;
    b.open(path, 1);
    {
        SqlTransaction tx(a, SqlTransaction::Mode::Immediate);
        ASSERT_TRUE(tx.owns());
        // Nothing written yet, but another writer already has to wait.
        try {
            b.exec(QStringLiteral("INSERT INTO T VALUES (1)"));
            FAIL() << "the write lock was not taken";
        } catch (const SqlError& e) {
            EXPECT_EQ(e.code() & 0xff, 5) << e.message().toStdString(); // SQLITE_BUSY
        }
        tx.commit();
    }
    b.exec(QStringLiteral("INSERT INTO T VALUES (1)"));
    {
        // A deferred one takes nothing until it writes.
        SqlTransaction tx(a, SqlTransaction::Mode::Deferred);
        b.exec(QStringLiteral("INSERT INTO T VALUES (2)"));
        tx.commit();
    }
    EXPECT_EQ(count(a, QStringLiteral("SELECT COUNT(*) FROM T")), 2);
}

TEST(SqlLayer, AWriterWaitsForAnotherProgramsWriteInsteadOfFailing)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/t.db");
    SqlConnection a;
    a.open(path);
    a.exec(QStringLiteral("PRAGMA journal_mode = WAL; CREATE TABLE T (x INTEGER)"));
    SqlConnection b;
    b.open(path);
    // The program's connections wait far longer than its longest write (a large first
    // synchronisation), whichever way they are opened.
    EXPECT_GE(count(b, QStringLiteral("PRAGMA busy_timeout")), 60000);
    {
        TDataModule1 dm(dir.path());
        dm.DataModuleCreate();
        EXPECT_EQ(count(dm.UnConnection_dossier, QStringLiteral("PRAGMA busy_timeout")),
                  count(b, QStringLiteral("PRAGMA busy_timeout")));
    }

    // Another writer holds the lock for a while; a transaction of ours that reads before it writes
    // (a card edit, a user creation) waits for it, where a deferred one would fail at once.
    a.exec(QStringLiteral("BEGIN IMMEDIATE; INSERT INTO T VALUES (1)"));
    std::thread autre([&a] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        a.exec(QStringLiteral("COMMIT"));
    });
    try {
        SqlTransaction tx(b);
        const qint64 avant = count(b, QStringLiteral("SELECT COUNT(*) FROM T"));
        SqlQuery ins(b, QStringLiteral("INSERT INTO T VALUES (:x)"));
        ins.bind("x", avant + 10).exec();
        tx.commit();
    } catch (const SqlError& e) {
        ADD_FAILURE() << e.message().toStdString();
    }
    autre.join();
    // It read after the other write ended: it saw that row.
    SqlQuery q(b, QStringLiteral("SELECT group_concat(x) FROM T"));
    ASSERT_TRUE(q.next());
    EXPECT_EQ(q.text(0), QStringLiteral("1,11"));
}
