// Values bound to a prepared statement reach the database as they were given, by name or by
// position, however often the statement is bound again.
#include "platform/SqlConnection.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct Base {
    QTemporaryDir dir;
    SqlConnection c;
    Base()
    {
        c.open(dir.path() + QStringLiteral("/t.db"));
        c.exec(QStringLiteral("CREATE TABLE T (a, b, n)"));
    }
    QString rows()
    {
        QStringList out;
        SqlQuery q(c, QStringLiteral("SELECT quote(a), quote(b), quote(n) FROM T ORDER BY rowid"));
        while (q.next()) out << q.text(0) + u'|' + q.text(1) + u'|' + q.text(2);
        return out.join(u'\n');
    }
};

TEST(SqlQuery, TextsAndNumbersAreStoredAsBound)
{
    Base b;
    SqlQuery q(b.c, QStringLiteral("INSERT INTO T (a, b, n) VALUES (:a, :b, :n)"));
    const struct {
        QString a, b;
        qint64 n;
    } cases[] = {
        {QStringLiteral("ASCII"), QString(), 1},                       // a null text is an empty text
        {QString::fromUtf8("Café n°2 — €"), QStringLiteral(""), -2},   // accents after a longer text
        {QStringLiteral("x"), QString::fromUtf8("\xF0\x9F\x98\x80 1"), 3}, // a surrogate pair
    };
    for (const auto& c : cases) {
        q.reset();
        q.bind("a", c.a).bind("b", c.b).bind("n", c.n).exec();
    }
    const int a = q.parameterIndex("a");
    q.reset();
    q.bindAt(a, QStringLiteral("par position")).bindNull("b").bindAt(q.parameterIndex(":n"), 2.5).exec();
    EXPECT_EQ(b.rows(), QString::fromUtf8("'ASCII'|''|1\n'Café n°2 — €'|''|-2\n'x'|'\xF0\x9F\x98\x80 1'|3\n"
                                          "'par position'|NULL|2.5"));
    EXPECT_THROW(q.parameterIndex("absent"), SqlError);
    EXPECT_THROW(q.bind("absent", 1), SqlError);
}

TEST(SqlQuery, ANameReadFromAReusedBufferFindsItsOwnParameter)
{
    Base b;
    SqlQuery q(b.c, QStringLiteral("INSERT INTO T (a, b, n) VALUES (:a, :b, :n)"));
    char nom[4];
    for (int i = 0; i < 2; ++i) {
        q.reset();
        std::strcpy(nom, "b");
        q.bind(nom, QStringLiteral("B%1").arg(i));
        std::strcpy(nom, "a");
        q.bind(nom, QStringLiteral("A%1").arg(i));
        std::strcpy(nom, "n");
        q.bind(nom, i);
        q.exec();
    }
    EXPECT_EQ(b.rows(), QStringLiteral("'A0'|'B0'|0\n'A1'|'B1'|1"));
}

// A row written to two tables: the second statement takes every value the first holds, texts read
// in place, and the next row's values once the first is bound again.
TEST(SqlQuery, BindSameGivesTheSecondStatementTheFirstOnesValues)
{
    Base b;
    b.c.exec(QStringLiteral("CREATE TABLE U (a, b, n)"));
    SqlQuery t(b.c, QStringLiteral("INSERT INTO T (a, b, n) VALUES (:a, :b, :n)"));
    SqlQuery u(b.c, QStringLiteral("INSERT INTO U (a, b, n) VALUES (:a, :b, :n)"));
    const struct {
        QString a;
        std::optional<QString> b; // none: NULL
        double n;
    } cases[] = {
        {QStringLiteral("un texte plus long que le suivant"), QString::fromUtf8("Café — €"), 1.5},
        {QStringLiteral("court"), std::nullopt, -2},
        {QString(), QString::fromUtf8("\xF0\x9F\x98\x80"), 0},
    };
    for (const auto& c : cases) {
        t.reset();
        t.bind("a", c.a).bind("n", c.n);
        if (c.b) t.bind("b", *c.b); else t.bindNull("b");
        t.exec();
        u.reset();
        u.bindSame(t).exec();
    }
    // An integer, then a statement never bound: its parameters are NULL.
    t.reset();
    t.bind("a", qint64(7)).bind("b", QStringLiteral("x")).bind("n", qint64(-9)).exec();
    u.reset();
    u.bindSame(t).exec();
    SqlQuery vierge(b.c, QStringLiteral("INSERT INTO T (a, b, n) VALUES (:a, :b, :n)"));
    u.reset();
    u.bindSame(vierge).exec();
    QStringList dansU;
    SqlQuery q(b.c, QStringLiteral("SELECT quote(a), quote(b), quote(n) FROM U ORDER BY rowid"));
    while (q.next()) dansU << q.text(0) + u'|' + q.text(1) + u'|' + q.text(2);
    EXPECT_EQ(b.rows(), dansU.mid(0, 4).join(u'\n'));
    EXPECT_EQ(dansU.join(u'\n'), QString::fromUtf8("'un texte plus long que le suivant'|'Café — €'|1.5\n'court'|NULL|-2.0\n"
                                                    "''|'\xF0\x9F\x98\x80'|0.0\n7|'x'|-9\nNULL|NULL|NULL"));

    SqlQuery autre(b.c, QStringLiteral("INSERT INTO U (a, b) VALUES (:a, :b)"));
    EXPECT_THROW(autre.bindSame(t), SqlError);
}

// Permissions do not bind root: the statements run as this user when the tests run as root.
constexpr uid_t kAutreUtilisateur = 65534;

// A base with -wal and -shm files left behind, as a program that ended without closing it leaves
// them; given to kAutreUtilisateur when the tests run as root.
bool baseAvecFichiersWal(const QTemporaryDir& dir, const QString& base)
{
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral("-c"), QStringLiteral("import os, sqlite3, sys\n"
                                                  "c = sqlite3.connect(sys.argv[1])\n"
                                                  "c.execute('PRAGMA journal_mode = WAL')\n"
                                                  "c.execute('CREATE TABLE T (a)')\n"
                                                  "c.commit()\n"
                                                  "c.execute('INSERT INTO T VALUES (1)')\n"
                                                  "c.commit()\n"
                                                  "os._exit(0)\n"),
             base});
    if (!p.waitForFinished(30000) || p.exitCode() != 0) return false;
    if (::geteuid() != 0) return true;
    bool ok = ::chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0;
    for (const QString& f : {dir.path(), base, base + QStringLiteral("-wal"), base + QStringLiteral("-shm")})
        ok = ok && ::chown(QFile::encodeName(f).constData(), kAutreUtilisateur, kAutreUtilisateur) == 0;
    return ok;
}

// A statement that meets a read-only file of the base, on a connection opened after the file
// became so, names that file and says what to do, whether preparing or running it fails.
TEST(SqlQuery, AReadOnlyFileOfTheBaseIsNamedByTheStatementThatMeetsIt)
{
    for (const QString& suffixe : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        SCOPED_TRACE(suffixe.toStdString());
        QTemporaryDir dir;
        const QString base = dir.path() + QStringLiteral("/t.db");
        ASSERT_TRUE(baseAvecFichiersWal(dir, base));
        const QString fichier = base + suffixe;
        ASSERT_EQ(::chmod(QFile::encodeName(fichier).constData(), 0444), 0);
        EXPECT_EXIT(
            {
                if (::geteuid() == 0 &&
                    (::setgroups(0, nullptr) != 0 || ::setgid(kAutreUtilisateur) != 0 || ::setuid(kAutreUtilisateur) != 0))
                    std::_Exit(3);
                QString texte = QStringLiteral("ecrit");
                {
                    SqlConnection c;
                    c.open(base);
                    try {
                        SqlQuery q(c, QStringLiteral("INSERT INTO T VALUES (2)"));
                        q.exec();
                    } catch (const SqlError& e) {
                        texte = e.message();
                    }
                }
                std::fputs(texte.toUtf8().constData(), stderr);
                std::exit(0);
            },
            ::testing::ExitedWithCode(0),
            ::testing::HasSubstr(("La base ne peut pas être écrite : fichier en lecture seule : " + fichier +
                                  ". Donnez à l'utilisateur ")
                                     .toStdString()));
    }
}

} // namespace
