/*
 * Checks the Windows-1252 encoder and decoder, and the file-based NamedLock. Characters outside
 * the code page each become one question mark. A lock held by another object, in this process or
 * another, is refused at once. A holder that dies without unlocking leaves a record naming its
 * pid, which the next holder sees as abandoned. A path that cannot be opened gives an error
 * message.
 */
#include "platform/Ansi1252.h"
#include "platform/NamedLock.h"
#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <sys/wait.h>
#include <unistd.h>

TEST(Ansi1252, EncodesWindowsFormsAndQuestionMarksTheRest)
{
    struct Case {
        QString in;
        QByteArray out;
    } cases[] = {
        {QStringLiteral("abc"), "abc"},
        {QString::fromUtf8("é€œŒ…’"), QByteArray("\xE9\x80\x9C\x8C\x85\x92")},
        {QString::fromUtf8("日本"), "??"},
        {QString::fromUtf8("a\xF0\x9F\x92\xB6z"), "a?z"}, // a surrogate pair is one character
        {QString(QChar(0xD800)) + u'x', "?x"},           // a lone surrogate
        {QString(QChar(0x81)), "?"},                       // unassigned in Windows-1252
        {QStringLiteral("\r\n"), "\r\n"},
    };
    // Each case fixes the exact bytes; a surrogate pair, a lone surrogate and an unassigned code
    // point each produce exactly one '?'.
    for (const auto& c : cases) {
        EXPECT_EQ(Ansi1252::Encode(c.in), c.out) << c.in.toStdString();
    }
    EXPECT_EQ(Ansi1252::Decode(QByteArray("\xE9\x80\x9C")), QString::fromUtf8("é€œ"));
}

TEST(NamedLock, SecondHolderRefusedUntilReleasedAndRecordSaysAbandoned)
{
    QTemporaryDir dir;
    const QString path = NamedLock::CheminVerrouSynchronisation(dir.path() + QStringLiteral("/datas"));
    EXPECT_TRUE(path.endsWith(QStringLiteral("/datas/Clarvel_Synchronisation_V1.lock")));
    {
        // Both objects live in one process, which shows that the lock is tied to each open of the
        // file, not to the process.
        NamedLock a(path), b(path);
        ASSERT_TRUE(a.tryLock());
        EXPECT_FALSE(a.abandoned());
        // Two opens of the file conflict even inside one process.
        EXPECT_FALSE(b.tryLock());
        // While locked, the file can still be opened for reading by ordinary code.
        EXPECT_TRUE(QFile(path).open(QIODevice::ReadOnly));
        a.unlock();
        ASSERT_TRUE(b.tryLock());
        EXPECT_FALSE(b.abandoned()) << "released in order leaves no record";
    }

    // A holder that dies: the kernel frees the lock, its record stays and tells the next one.
    const pid_t child = fork();
    if (child == 0) {
        NamedLock l(path);
        _exit(l.tryLock() ? 0 : 1); // no unlock: the process just ends
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Exit status 0 proves the child really held the lock before dying.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    NamedLock c(path);
    ASSERT_TRUE(c.tryLock());
    EXPECT_TRUE(c.abandoned());
    EXPECT_TRUE(c.previousOwner().contains(QStringLiteral("pid=%1").arg(child)));
}

TEST(NamedLock, HeldByAnotherProcessIsRefusedWithoutWaiting)
{
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/verrou.lock");
    // Two pipes give a handshake: the child reports that it holds the lock, then blocks until the
    // parent writes one byte.
    int toChild[2], toParent[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(toParent), 0);
    const pid_t child = fork();
    if (child == 0) {
        NamedLock l(path);
        const char ok = l.tryLock() ? 'o' : 'n';
        if (write(toParent[1], &ok, 1) != 1) _exit(2);
        char c;
        if (read(toChild[0], &c, 1) != 1) _exit(3); // hold until told
        l.unlock();
        _exit(0);
    }
    char got = 0;
    ASSERT_EQ(read(toParent[0], &got, 1), 1);
    ASSERT_EQ(got, 'o');
    NamedLock mine(path);
    // tryLock must return false at once; a blocking call would hang here, since the child waits
    // for the parent's byte.
    EXPECT_FALSE(mine.tryLock());
    const char go = 'g';
    ASSERT_EQ(write(toChild[1], &go, 1), 1);
    int status = 0;
    // The child has unlocked and exited before the retry, so the lock is free and no abandoned
    // record is left.
    waitpid(child, &status, 0);
    EXPECT_TRUE(mine.tryLock());
    EXPECT_FALSE(mine.abandoned());
    for (int fd : {toChild[0], toChild[1], toParent[0], toParent[1]}) close(fd);
}

TEST(NamedLock, UnopenableFileIsAnError)
{
    QTemporaryDir dir;
    QFile f(dir.path() + QStringLiteral("/fichier"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // The path runs through a regular file, so no folder can be created under it and the lock file
    // cannot be opened.
    NamedLock l(dir.path() + QStringLiteral("/fichier/sous/verrou.lock"));
    QString erreur;
    EXPECT_FALSE(l.tryLock(&erreur));
    EXPECT_TRUE(erreur.startsWith(QStringLiteral("Verrou inaccessible")));
}
