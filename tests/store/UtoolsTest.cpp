/*
 * Tests the helpers of Utools: the tabl formula reader against a table of texts and expected
 * values, the rounding and text helpers, the per-thread ring of copies handed out by stpw, the
 * login name, and initialise_prog reading deploiement.ini beside the program. The deployment test
 * builds its encrypted values while the key is set, then clears the key so the values can only
 * come from the file. At its end it resets deployment and key so later tests start empty.
 */
#include "store/Deploiement.h"
#include "store/Utools.h"
#include "store/Utoolscrypt.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <clocale>
#include <cmath>
#include <string>
#include <thread>

namespace {

struct CasFormule {
    const char* formule;
    double attendu;
};

// The tolerance is relative 1e-12 plus an absolute 1e-12, so an expected zero still gets a nonzero
// margin.
void verifierFormules(const CasFormule* cas, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        const double v = tabl(QString::fromUtf8(cas[i].formule));
        EXPECT_NEAR(v, cas[i].attendu, std::fabs(cas[i].attendu) * 1e-12 + 1e-12) << "formule: " << cas[i].formule;
    }
}

// Expected values as the table sets them: 2^3^2 gives 64, so powers run left to right, and -2^2
// gives -4. A divisor of 0.001 gives 0 while 0.005 gives 200, 0.004/2 gives 0, and 10^13 gives 0
// while 10^12.9 is kept. Any text that cannot be read or that overflows a double gives 0.
const CasFormule kFormules[] = {
    // plain amounts
    {"", 0}, {"   ", 0}, {"12,5", 12.5}, {"-3.2", -3.2}, {"+7", 7}, {".5", 0.5}, {"-12.50", -12.5},
    {"1234.56", 1234.56}, {"  42  ", 42}, {"1e5", 100000}, {"2.5E-2", 0.025},
    // trailing junk and doubled signs
    {"10 EUR", 10}, {"10+", 10}, {"5++3", 8}, {"5++++3", 8}, {"5+-3", 2}, {"5--3", 8}, {"5-+3", 2},
    // priorities
    {"2*3+4", 10}, {"2+3*4", 14}, {"2*-3", -6}, {"2*+3", 6}, {"(1+2)*3", 9}, {"12 + 3", 15}, {"2 * 3", 6},
    // divisions
    {"1/3", 1.0 / 3}, {"0.004/2", 0}, {"-0.004/2", 0}, {"1/0.001", 0}, {"1/0", 0}, {"1/0.005", 200},
    {"1/-0.005", -200}, {"0.005/1", 0.005}, {"6/-2", -3},
    // powers
    {"2^10", 1024}, {"2^3^2", 64}, {"0^2", 0}, {"-2^2", -4}, {"10^14", 0}, {"10^13", 0},
    {"10^12.9", std::pow(10.0, 12.9)}, {"4^0.5", 2}, {"0.5^2", 0.25}, {"0.25^0.5", 0.5},
    {"1^7", 1}, {"1^0.5", 1}, {"0.001^0", 1},
    // at most 10 trailing non-digits go: 9 and 10 stars leave "2*3", 11 leave "2*3*" (times nothing)
    {"2*3*********", 6}, {"2*3**********", 6}, {"2*3***********", 0},
    // unreadable
    {"1 2", 0}, {"abc", 0}, {"(1+2", 0}, {"1e400", 0}, {"1e400+1", 0}, {"1e300*1e300", 0},
    {"1e300*1e300-1e300*1e300", 0}, {"EUR", 0}, {"-", 0}, {"x5", 0},
};

} // namespace

TEST(Tabl, EvaluatesFormulasAsTheEvaluatorReadsThem)
{
    verifierFormules(kFormules, std::size(kFormules));
}

TEST(Tabl, KeepsAFinalClosingParenthesis)
{
    // A closing parenthesis at the end stays part of the formula, also when trailing text follows
    // it.
    EXPECT_DOUBLE_EQ(tabl(QStringLiteral("(1+2)")), 3);
    EXPECT_DOUBLE_EQ(tabl(QStringLiteral("(1+2) EUR")), 3);
    EXPECT_DOUBLE_EQ(tabl(QStringLiteral("((2))*(3)")), 6);
}

TEST(Tabl, ResistsHostileInput)
{
    // Deep nesting must not exhaust the stack: it is simply unreadable.
    EXPECT_EQ(tabl(QString(100000, u'(') + QStringLiteral("1")), 0);
    // 100000 minus signs, an even count, fold back to +1 instead of nesting 100000 levels.
    EXPECT_DOUBLE_EQ(tabl(QString(100000, u'-') + QStringLiteral("1")), 1); // signs fold pairwise
    const QString longNombre = QString(5000, u'9');
    EXPECT_EQ(tabl(longNombre), 0); // 10^5000 does not fit a double
    // Three hundred zeros after the point still read as a tiny number, so the sum stays 1.
    EXPECT_DOUBLE_EQ(tabl(QStringLiteral("0.") + QString(300, u'0') + QStringLiteral("1+1")), 1);
    // A non-ASCII letter after a digit leaves 1 as the result, but inside an exponent it makes the
    // whole text unreadable.
    EXPECT_EQ(tabl(QString::fromUtf8("1é2")), 1);
    EXPECT_EQ(tabl(QString::fromUtf8("1e\u00e92")), 0);
}

TEST(Tabl, IgnoresTheProcessLocale)
{
    for (const char* loc : {"fr_FR.UTF-8", "C.UTF-8", "de_DE.UTF-8"}) {
        // Under each locale, point and comma both read as the decimal separator; after the loop
        // the locale is put back to C so later tests run as before.
        std::setlocale(LC_ALL, loc); // a locale that is not installed leaves the current one
        EXPECT_DOUBLE_EQ(tabl(QStringLiteral("12.5")), 12.5) << loc;
        EXPECT_DOUBLE_EQ(tabl(QStringLiteral("12,5")), 12.5) << loc;
        EXPECT_DOUBLE_EQ(tabl(QStringLiteral("-1234.56")), -1234.56) << loc;
        EXPECT_DOUBLE_EQ(arrondi(2.345678), 2.35) << loc;
    }
    std::setlocale(LC_ALL, "C");
}

TEST(Arrondi, RoundsToTheHundredth)
{
    EXPECT_DOUBLE_EQ(arrondi(2.345678), 2.35);
    EXPECT_DOUBLE_EQ(arrondi(-2.345678), -2.35);
    // A small negative value rounds to a plain zero, not -0, as the signbit check below demands.
    EXPECT_DOUBLE_EQ(arrondi(-0.004), 0);
    EXPECT_FALSE(std::signbit(arrondi(-0.004)));
    // 2.675 has no exact double, yet the expected result is 2.68.
    EXPECT_DOUBLE_EQ(arrondi(2.675), 2.68);
    EXPECT_DOUBLE_EQ(arrondi(123456789.125), 123456789.13);
    // NaN is expected to give 0.
    EXPECT_DOUBLE_EQ(arrondi(NAN), 0);
    EXPECT_DOUBLE_EQ(ro(2.345678, 2), 2.35);
    EXPECT_DOUBLE_EQ(ro(2.345678, 3), 2.345678);
}

TEST(TextHelpers, PadCutAndFilter)
{
    EXPECT_EQ(fo(QStringLiteral("abc"), 5), QStringLiteral("abc  "));
    EXPECT_EQ(fo(QStringLiteral("abc"), 2), QStringLiteral("ab"));
    EXPECT_EQ(fo(QString(), 3), QStringLiteral("   "));
    EXPECT_EQ(fo(QStringLiteral("abc"), 0), QString());
    EXPECT_EQ(fo(QStringLiteral("abc"), -1), QString());
    // A cut never leaves half of a character behind; the width stays exact.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    // A width of 2 would end between the two halves of the character, so the expected text stops
    // before it and pads with one space; a width of 3 keeps it whole.
    EXPECT_EQ(fo(QStringLiteral("a") + emoji + QStringLiteral("b"), 2), QStringLiteral("a "));
    EXPECT_EQ(fo(QStringLiteral("a") + emoji + QStringLiteral("b"), 3), QStringLiteral("a") + emoji);

    EXPECT_EQ(p(2.345678, 8, 2), QStringLiteral("    2.35"));
    EXPECT_EQ(p(-12.5, 7, 1), QStringLiteral("  -12.5"));
    EXPECT_EQ(p(1234.5, 4, 2), QStringLiteral("1234"));
    EXPECT_EQ(p(7, 3, 0), QStringLiteral("  7"));

    // Only the digits are kept, in order; a text with none gives an empty string.
    EXPECT_EQ(filtrequechiffre(QString::fromUtf8("FR76 3000-6000 é 01x")), QStringLiteral("763000600001"));
    EXPECT_EQ(filtrequechiffre(QStringLiteral("abc")), QString());
}

TEST(Stpw, KeepsThirtyTwoCopiesPerThread)
{
    std::vector<const char16_t*> ptrs;
    std::vector<QString> textes;
    for (int i = 0; i < 32; ++i) {
        QString t = QStringLiteral("texte %1 é").arg(i);
        // Each pointer must keep the text as it was at the call, even after the caller's string is
        // reassigned below.
        ptrs.push_back(stpw(t));
        textes.push_back(t);
        t = QStringLiteral("modifié"); // the copy does not follow the caller's string
    }
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(QString::fromUtf16(ptrs[static_cast<size_t>(i)]), textes[static_cast<size_t>(i)]) << i;

    // The 33rd call takes the oldest slot; the 31 newer copies are untouched.
    const char16_t* dernier = stpw(QStringLiteral("trente-trois"));
    EXPECT_EQ(QString::fromUtf16(dernier), QStringLiteral("trente-trois"));
    for (int i = 1; i < 32; ++i)
        EXPECT_EQ(QString::fromUtf16(ptrs[static_cast<size_t>(i)]), textes[static_cast<size_t>(i)]) << i;

    // Another thread has its own ring.
    std::thread([] {
        // 40 calls on another thread, more than its 32 slots, still leave this thread's copies
        // alone.
        for (int i = 0; i < 40; ++i) stpw(QStringLiteral("autre fil"));
    }).join();
    for (int i = 1; i < 32; ++i)
        EXPECT_EQ(QString::fromUtf16(ptrs[static_cast<size_t>(i)]), textes[static_cast<size_t>(i)]) << i;

    // An empty string still gives a pointer to a terminating zero.
    EXPECT_EQ(stpw(QString())[0], u'\0');
}

TEST(Utilisateur, GivesTheTrimmedLoginName)
{
    const QString nom = KVNomUtilisateurWindows();
    // The name must be non-empty and carry no surrounding blanks.
    EXPECT_FALSE(nom.isEmpty());
    EXPECT_EQ(nom, nom.trimmed());
}

TEST(InitialiseProg, ReadsTheDeploymentSettingsBesideTheProgram)
{
    QTemporaryDir dossier;
    ASSERT_TRUE(dossier.isValid());
    const QString cle = QStringLiteral("KEYtest0123456789AB");
    DefinirCleChiffrement(cle);
    const QString idCrypte = encrypt(QStringLiteral("client-id-de-test"));
    // An INI value holds on one line: the Base64 line breaks are left out (Decrypt ignores them).
    const QString secretCrypte = encrypt(QString(70, u's')).remove(QStringLiteral("\r\n"));
    // Clearing the key means the key checked later can only have come from the file's CHIFFREMENT
    // section.
    DefinirCleChiffrement(QString());

    QFile f(dossier.path() + QStringLiteral("/deploiement.ini"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QStringLiteral("[BRIDGE]\r\nHote=http://127.0.0.1:8123\r\nClientIdCrypte=%1\r\nClientSecretCrypte=%2\r\n"
                           "[CHIFFREMENT]\r\nCle=%3\r\n")
                .arg(idCrypte, secretCrypte, cle)
                .toUtf8());
    f.close();

    initialise_prog(dossier.path());
    EXPECT_EQ(chemin_prog, QDir(dossier.path()).absolutePath() + u'/');
    EXPECT_EQ(Client_Id, QStringLiteral("client-id-de-test"));
    EXPECT_EQ(Client_Secret, QString(70, u's'));
    EXPECT_EQ(CleChiffrement(), cle);
    EXPECT_EQ(UrlBaseBridge(), QStringLiteral("http://127.0.0.1:8123"));

    // A folder without settings leaves everything empty instead of failing.
    QTemporaryDir vide;
    // A folder given with a trailing slash gives the same path with a single slash.
    initialise_prog(vide.path() + u'/');
    EXPECT_EQ(chemin_prog, QDir(vide.path()).absolutePath() + u'/');
    EXPECT_TRUE(Client_Id.isEmpty());
    EXPECT_TRUE(Client_Secret.isEmpty());
    EXPECT_TRUE(CleChiffrement().isEmpty());
    EXPECT_TRUE(UrlBaseBridge().isEmpty());

    // Without an application object the program folder is the executable's.
    initialise_prog();
    // Without an application object the folder is taken from the target of /proc/self/exe, so this
    // expectation holds on Linux.
    EXPECT_EQ(chemin_prog, QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).absolutePath() + u'/');
    // Resets deployment and key so later tests start without settings.
    DefinirDeploiement(TDeploiement {});
    DefinirCleChiffrement(QString());
}
