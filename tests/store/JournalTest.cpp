/*
 * Checks what LogOperation stores in T_LOG_OPERATIONS and what it does when it cannot write, then
 * checks that SqlTransaction and SqlError notice a transaction the engine has ended behind the
 * caller's back. Each test builds its own TempInstallation and reads results back through lastRow
 * or inst.scalar, so every row is judged by what SQL returns. The journal is expected to trim and
 * cut its texts, stamp the clock and current user, and stay silent on a missing table or a closed
 * connection. It prints one line on standard error when the base refuses the row, and it writes
 * inside whatever transaction the caller has open.
 */
#include "support/FixedClock.h"
#include "support/TempInstallation.h"

#include <gtest/gtest.h>

namespace {

// One journal row with every column read back as text, in the SELECT order used by lastRow, so the
// level is compared as "7" and not as a number.
struct Row {
    QString date, heure, login, niveau, operation, message, resultat, source;
};

// Reads the row with the highest log_id; on an empty table it returns a Row of empty strings, so a
// test fails on comparison instead of reading past the end.
Row lastRow(TempInstallation& inst)
{
    SqlQuery q(inst.db(), QStringLiteral("SELECT date_log, heure_log, user_login, user_niveau, operation, message, "
                                         "resultat, source FROM T_LOG_OPERATIONS ORDER BY log_id DESC LIMIT 1"));
    if (!q.next()) return {};
    return {q.text(0), q.text(1), q.text(2), q.text(3), q.text(4), q.text(5), q.text(6), q.text(7)};
}

} // namespace

TEST(Journal, TextsAreCutAndDefaulted)
{
    TempInstallation inst;
    // Each case pairs four inputs with the four stored columns. The third case sets the limits:
    // 100 characters of operation keep 80, 5000 of message keep 4000, 300 of result keep 255 and
    // 90 of source keep 80. Only the operation is trimmed; a blank one becomes INFO and an empty
    // source becomes BRIDGEIO.
    struct Case {
        QString op, msg, res, src;
        QString wantOp, wantMsg, wantRes, wantSrc;
    } cases[] = {
        {QStringLiteral("   "), QStringLiteral("m"), {}, {}, QStringLiteral("INFO"), QStringLiteral("m"), {},
         QStringLiteral("BRIDGEIO")},
        {QStringLiteral("  SYNCHRO  "), QStringLiteral("  avec blancs  "), QStringLiteral(" OK "), QStringLiteral(" S "),
         QStringLiteral("SYNCHRO"), QStringLiteral("  avec blancs  "), QStringLiteral(" OK "), QStringLiteral(" S ")},
        {QString(100, u'O'), QString(5000, u'm'), QString(300, u'r'), QString(90, u's'), QString(80, u'O'),
         QString(4000, u'm'), QString(255, u'r'), QString(80, u's')},
    };
    for (const auto& c : cases) {
        inst.dm().LogOperation(c.op, c.msg, c.res, c.src);
        // Read right after each call, so every case is checked against its own row.
        const Row r = lastRow(inst);
        EXPECT_EQ(r.operation, c.wantOp);
        EXPECT_EQ(r.message, c.wantMsg);
        EXPECT_EQ(r.resultat, c.wantRes);
        EXPECT_EQ(r.source, c.wantSrc);
    }
}

TEST(Journal, CutsNeverSplitASurrogatePair)
{
    TempInstallation inst;
    const QString emoji = QString::fromUtf8("\xF0\x9F\x92\xB6");
    inst.dm().LogOperation(QStringLiteral("INFO"), QString(3999, u'x') + emoji);
    const Row r = lastRow(inst);
    // The 3999 x and the two units of the pair make 4001; a cut at 4000 would keep only the pair's
    // first half, so the whole pair has to go and 3999 remain.
    EXPECT_EQ(r.message, QString(3999, u'x'));
}

TEST(Journal, DateTimeUserAndLevel)
{
    // Fixing the clock at the last second of a day shows the date stored as yyyy-MM-dd and the
    // time kept to the second, with no spill into the next day.
    ScopedFixedClock clk(QDateTime(QDate(2026, 3, 4), QTime(23, 59, 59)));
    TempInstallation inst;
    inst.dm().user_courant_login = QStringLiteral("MARIE");
    inst.dm().user_courant_niveau = 7;
    inst.dm().LogOperation(QStringLiteral("EXPORT_RELEVES"), QStringLiteral("x"), QStringLiteral("OK"),
                           QStringLiteral("Releves"));
    Row r = lastRow(inst);
    EXPECT_EQ(r.date, QStringLiteral("2026-03-04"));
    EXPECT_EQ(r.heure, QStringLiteral("23:59:59"));
    EXPECT_EQ(r.login, QStringLiteral("MARIE"));
    EXPECT_EQ(r.niveau, QStringLiteral("7"));

    // A login of blanks only gives the session's user name, with the current level.
    qputenv("USERNAME", "compta");
    // A blank login falls back to the USERNAME set just above, while the level keeps its value of
    // 7; USERNAME is removed at the end so no later test sees it.
    inst.dm().user_courant_login = QStringLiteral("   ");
    inst.dm().LogOperation(QStringLiteral("INFO"), QStringLiteral("y"));
    r = lastRow(inst);
    EXPECT_EQ(r.login, QStringLiteral("compta"));
    EXPECT_EQ(r.niveau, QStringLiteral("7"));
    qunsetenv("USERNAME");
}

TEST(Journal, ClosedConnectionOrMissingTableIsSilent)
{
    TempInstallation inst;
    // With the table renamed the insert fails; the call must not throw, and neither must the call
    // on the closed connection after it.
    inst.db().exec(QStringLiteral("ALTER TABLE T_LOG_OPERATIONS RENAME TO T_AUTRE"));
    EXPECT_NO_THROW(inst.dm().LogOperation(QStringLiteral("INFO"), QStringLiteral("perdu")));
    inst.db().close();
    EXPECT_NO_THROW(inst.dm().LogOperation(QStringLiteral("INFO"), QStringLiteral("perdu")));
}

TEST(Journal, ALineThatCannotBeWrittenGoesToStandardError)
{
    ScopedFixedClock clk(QDateTime(QDate(2026, 3, 4), QTime(7, 5, 9)));
    TempInstallation inst;
    // Kept as text to compare at the end: neither refused write may leave a row behind.
    const QString before = inst.scalar(QStringLiteral("SELECT COUNT(*) FROM T_LOG_OPERATIONS"));
    // The line says why the journal did not take it.
    auto attendu = [](const std::string& raison) {
        // Worked example: the reason in parentheses, then date, time, the trimmed operation, the
        // result and the message with its \r and \n each turned into a space, hence the two spaces
        // after the colon; the source Form2.FormCreate is left out.
        return "Journal indisponible (" + raison +
               ") : 2026-03-04 07:05:09 SECURITE_COMMANDE REFUSE Commande refusee :  code faux\n";
    };
    auto ecrire = [&] {
        // Captures standard error until GetCapturedStderr, so each call returns only what one
        // LogOperation printed.
        testing::internal::CaptureStderr();
        inst.dm().LogOperation(QStringLiteral("  SECURITE_COMMANDE "),
                               QStringLiteral("Commande refusee :\r\ncode faux"), QStringLiteral("REFUSE"),
                               QStringLiteral("Form2.FormCreate"));
        return testing::internal::GetCapturedStderr();
    };
    {
        // Another program holds the write lock past the busy time-out.
        SqlConnection autre;
        autre.open(inst.db().databasePath());
        // BEGIN IMMEDIATE on the second connection takes the write lock at once; with our busy
        // time-out down to 10 ms the journal insert gives up quickly with the engine's "database
        // is locked" text.
        autre.exec(QStringLiteral("BEGIN IMMEDIATE"));
        inst.db().exec(QStringLiteral("PRAGMA busy_timeout = 10"));
        EXPECT_EQ(ecrire(), attendu("database is locked"));
        // EcrireJournal reports the same failure as false while the lock is still held.
        EXPECT_FALSE(inst.dm().EcrireJournal(QStringLiteral("INFO"), QStringLiteral("x")));
        // Releases the lock before the read-only case, which must then fail for its own reason.
        autre.rollback();
    }
    // A base that cannot be written.
    inst.db().exec(QStringLiteral("PRAGMA query_only = ON"));
    EXPECT_EQ(ecrire(), attendu("attempt to write a readonly database"));
    inst.db().exec(QStringLiteral("PRAGMA query_only = OFF"));
    EXPECT_EQ(inst.scalar(QStringLiteral("SELECT COUNT(*) FROM T_LOG_OPERATIONS")), before);

    // Written: nothing on standard error.
    EXPECT_EQ(ecrire(), "");
    // The stored message keeps its \r\n; only the standard-error line flattens it.
    EXPECT_EQ(lastRow(inst).message, QStringLiteral("Commande refusee :\r\ncode faux"));
    // No database open at all: the start-up reports that on its own.
    inst.db().close();
    // A closed connection prints nothing, unlike the two refused writes above.
    EXPECT_EQ(ecrire(), "");
}

TEST(Journal, RowFollowsTheCallersTransaction)
{
    TempInstallation inst;
    const QString before = inst.scalar(QStringLiteral("SELECT COUNT(*) FROM T_LOG_OPERATIONS"));
    {
        // The journal insert runs on the caller's connection inside its open transaction, so the
        // rollback removes the row and the commit below keeps it.
        SqlTransaction tx(inst.db());
        inst.dm().LogOperation(QStringLiteral("INFO"), QStringLiteral("annulée avec la transaction"));
        tx.rollback();
    }
    EXPECT_EQ(inst.scalar(QStringLiteral("SELECT COUNT(*) FROM T_LOG_OPERATIONS")), before);
    {
        SqlTransaction tx(inst.db());
        inst.dm().LogOperation(QStringLiteral("INFO"), QStringLiteral("validée"));
        tx.commit();
    }
    EXPECT_EQ(lastRow(inst).message, QStringLiteral("validée"));
}

TEST(SqlLayer, ATransactionEndedByTheEngineMakesTheCallerFail)
{
    TempInstallation inst;
    SqlConnection& db = inst.db();
    db.exec(QStringLiteral("CREATE TABLE T_A (x INTEGER)"));
    SqlTransaction tx(db);
    db.exec(QStringLiteral("INSERT INTO T_A VALUES (1)"));
    // A ROLLBACK slipping through (as the engine does on some errors) must not let the caller commit
    // as if its work were still pending.
    db.exec(QStringLiteral("ROLLBACK"));
    // commit must throw SqlError with transactionLost set, and the count of 0 shows the raw
    // ROLLBACK undid the insert.
    try {
        tx.commit();
        FAIL() << "commit after a lost transaction must fail";
    } catch (const SqlError& e) {
        EXPECT_TRUE(e.transactionLost());
    }
    EXPECT_EQ(inst.scalar(QStringLiteral("SELECT COUNT(*) FROM T_A")), QStringLiteral("0"));
}

TEST(SqlLayer, AJournalLineThatEndsTheTransactionStopsTheCallersLaterWrites)
{
    TempInstallation inst;
    SqlConnection& db = inst.db();
    // The trigger raises ROLLBACK only for a journal row whose message is fin, so the engine ends
    // the caller's transaction from inside LogOperation.
    db.exec(QStringLiteral("CREATE TABLE T_A (x INTEGER);"
                           "CREATE TRIGGER trg_fin BEFORE INSERT ON T_LOG_OPERATIONS WHEN NEW.message = 'fin' "
                           "BEGIN SELECT RAISE(ROLLBACK, 'transaction terminee'); END;"));
    try {
        SqlTransaction tx(db);
        db.exec(QStringLiteral("INSERT INTO T_A VALUES (1)"));
        // The engine ends the transaction while the journal keeps quiet about it, as it must.
        inst.dm().LogOperation(QStringLiteral("INFO"), QStringLiteral("fin"));
        // A write would now be committed on its own, outside the transaction.
        SqlQuery ins(db, QStringLiteral("INSERT INTO T_A VALUES (2)"));
        // This prepared insert, the exec below or the commit has to throw transactionLost,
        // otherwise FAIL runs; the count of 0 afterwards shows rows 1, 2 and 3 all stayed
        // unwritten.
        ins.exec();
        db.exec(QStringLiteral("INSERT INTO T_A VALUES (3)"));
        tx.commit();
        FAIL() << "writes after a lost transaction must fail";
    } catch (const SqlError& e) {
        EXPECT_TRUE(e.transactionLost()) << e.message().toStdString();
    }
    EXPECT_EQ(inst.scalar(QStringLiteral("SELECT COUNT(*) FROM T_A")), QStringLiteral("0"));

    // Once the caller has let go of its transaction, the connection works as before.
    inst.dm().LogOperation(QStringLiteral("INFO"), QStringLiteral("apres"));
    db.exec(QStringLiteral("INSERT INTO T_A VALUES (4)"));
    EXPECT_EQ(inst.scalar(QStringLiteral("SELECT COUNT(*) FROM T_A")), QStringLiteral("1"));
    EXPECT_EQ(inst.scalar(QStringLiteral("SELECT message FROM T_LOG_OPERATIONS ORDER BY log_id DESC LIMIT 1")),
              QStringLiteral("apres"));
    {
        // A transaction committed early leaves the rest of its scope free to write.
        SqlTransaction tx(db);
        db.exec(QStringLiteral("INSERT INTO T_A VALUES (5)"));
        // After the early commit, row 6 is written outside any transaction; with rows 4 and 5 that
        // makes the count of 3.
        tx.commit();
        db.exec(QStringLiteral("INSERT INTO T_A VALUES (6)"));
    }
    EXPECT_EQ(inst.scalar(QStringLiteral("SELECT COUNT(*) FROM T_A")), QStringLiteral("3"));
}
