/*
 * Tests encrypt, Decrypt and XorText under the key set by DefinirCleChiffrement: fixed known
 * answers, Base64 line breaking, key cycling and self-inverse XOR, empty or damaged input, and
 * refusal without a valid key. The fixture sets the 19-character test key before each test and
 * clears it after, so no test leaves a key for the next.
 */
#include "store/Utoolscrypt.h"

#include <gtest/gtest.h>

#include <QStringList>

namespace {

const QString kCleTest = QStringLiteral("KEYtest0123456789AB");

class Chiffrement : public ::testing::Test {
protected:
    void SetUp() override { DefinirCleChiffrement(kCleTest); }
    void TearDown() override { DefinirCleChiffrement(QString()); }
};

} // namespace

TEST_F(Chiffrement, GivesTheKnownAnswers)
{
    struct Cas {
        QString clair;
        QString chiffre;
    } cas[] = {{QStringLiteral("K"), QStringLiteral("AA==")},
               {QStringLiteral("Kx"), QStringLiteral("AD0=")},
               {QString::fromUtf8("Clé été"), QStringLiteral("CCnCsFTCjAfCnQ==")}};
    for (const auto& c : cas) {
        EXPECT_EQ(encrypt(c.clair), c.chiffre) << c.clair.toStdString();
        EXPECT_EQ(Decrypt(c.chiffre), c.clair) << c.clair.toStdString();
        // Decrypt must also accept the text with leading blanks and a trailing \r\n.
        EXPECT_EQ(Decrypt(QStringLiteral("  ") + c.chiffre + QStringLiteral("\r\n")), c.clair);
    }
}

TEST_F(Chiffrement, BreaksLongOutputAfterSeventySixCharacters)
{
    const QString texte = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789ABCDEFGHIJKLMNOPQRSTUVWX");
    ASSERT_EQ(texte.size(), 60);
    const QString c = encrypt(texte);
    // 60 bytes encode to 80 characters, with one \r\n after the 76th, giving 82.
    ASSERT_EQ(c.size(), 80 + 2);
    EXPECT_EQ(c.indexOf(QStringLiteral("\r\n")), 76);
    EXPECT_EQ(c.count(u'\n'), 1);
    EXPECT_EQ(Decrypt(c), texte);
    QString sansSaut = c;
    sansSaut.remove(QStringLiteral("\r\n"));
    EXPECT_EQ(Decrypt(sansSaut), texte);

    // Exactly 57 bytes fill one line: no break at the end.
    const QString c57 = encrypt(QString(57, u'z'));
    EXPECT_EQ(c57.size(), 76);
    EXPECT_FALSE(c57.contains(u'\n'));

    // Several lines, each break after 76 characters.
    const QString c200 = encrypt(QString(200, u'q'));
    const QStringList lignes = c200.split(QStringLiteral("\r\n"));
    // 200 bytes give 268 characters: three full lines of 76 and a fourth of 40.
    ASSERT_EQ(lignes.size(), 4);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(lignes[i].size(), 76);
    EXPECT_EQ(Decrypt(c200), QString(200, u'q'));
}

TEST_F(Chiffrement, XorTextIsItsOwnInverseAndCyclesTheKey)
{
    QString s;
    for (int i = 0; i < 256; ++i) s += QChar(static_cast<char16_t>(i));
    const QString x = XorText(s);
    EXPECT_EQ(x.size(), s.size());
    EXPECT_EQ(XorText(x), s);
    EXPECT_EQ(Decrypt(encrypt(s)), s);

    // The 20th character uses the key's first character again.
    const QString zeros(20, QChar(0));
    const QString k = XorText(zeros);
    // XOR with zeros returns the key itself; the 20th character shows the 19-character key
    // starting over.
    EXPECT_EQ(k.left(19), kCleTest);
    EXPECT_EQ(k.at(19), kCleTest.at(0));

    // Characters above 255 keep only their low byte.
    const QString euro = QString::fromUtf8("€"); // U+20AC
    // Only the low byte 0xAC of the euro sign survives the round trip.
    EXPECT_EQ(Decrypt(encrypt(euro)), QString(QChar(0xAC)));
}

TEST_F(Chiffrement, EmptyAndDamagedInput)
{
    EXPECT_EQ(encrypt(QString()), QString());
    EXPECT_EQ(Decrypt(QString()), QString());
    EXPECT_EQ(Decrypt(QStringLiteral("  \r\n ")), QString());
    // Not Base64 at all: whatever the decoders make of it, but no crash.
    (void)Decrypt(QString::fromUtf8("%%%é€\x01"));
    (void)Decrypt(QStringLiteral("////"));
}

TEST(ChiffrementSansCle, RefusesToWorkWithoutAValidKey)
{
    // The empty key, a 10-character key and a 20-character key are all refused, and all three
    // functions then return an empty string.
    for (const QString& cle : {QString(), QStringLiteral("trop court"), QStringLiteral("KEYtest0123456789ABC")}) {
        DefinirCleChiffrement(cle);
        EXPECT_EQ(encrypt(QStringLiteral("secret")), QString());
        EXPECT_EQ(Decrypt(QStringLiteral("AD0=")), QString());
        EXPECT_EQ(XorText(QStringLiteral("secret")), QString());
    }
    DefinirCleChiffrement(QString());
}
