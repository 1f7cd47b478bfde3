/*
 * Checks the Regional helpers for text, amounts, decimals and dates. These cover trimming,
 * ASCII-only case mapping, UTF-16 cutting, two-decimal amount formatting, locale-independent
 * decimal reading and day-count conversion. Each test calls the free functions directly with fixed
 * inputs. Only the decimal test touches shared state: it changes the C locale and sets it back to
 * C at its end.
 */
#include "platform/Regional.h"

#include <gtest/gtest.h>

#include <clocale>

using namespace Regional;

TEST(Regional, TrimRemovesControlCharactersAndBlanksOnly)
{
    EXPECT_EQ(Trim(QString::fromUtf8("\t\r\n  abc \x01")), QStringLiteral("abc"));
    // A no-break space counts as neither a control character nor a blank here, so it stays at both
    // ends.
    EXPECT_EQ(Trim(QString::fromUtf8("\u00A0abc\u00A0")), QString::fromUtf8("\u00A0abc\u00A0"));
    // A string made only of blanks trims to a null QString.
    EXPECT_EQ(Trim(QStringLiteral("   ")), QString());
}

TEST(Regional, CaseMappingTouchesAsciiLettersOnly)
{
    EXPECT_EQ(UpperCase(QString::fromUtf8("abcé-z")), QString::fromUtf8("ABCé-Z"));
    EXPECT_EQ(LowerCase(QString::fromUtf8("ABCÉ")), QString::fromUtf8("abcÉ"));
    EXPECT_TRUE(SameText(QStringLiteral("T_Users"), QStringLiteral("t_USERS")));
}

TEST(Regional, CutNeverSplitsASurrogatePair)
{
    // The emoji takes two UTF-16 units, at positions 2 and 3. A cut at 3 would end between them,
    // so it falls back to 2; at 4 the pair is whole.
    const QString s = QStringLiteral("ab") + QString::fromUtf8("\xF0\x9F\x98\x80") + QStringLiteral("c");
    EXPECT_EQ(CutUtf16(s, 3), QStringLiteral("ab"));
    EXPECT_EQ(CutUtf16(s, 4), s.left(4));
    EXPECT_EQ(CutUtf16(s, 10), s);
}

// As doubles, 2.675 and 1.005 sit just under their decimal form, yet they round up, so rounding
// works from the decimal form. Also, -0.004 loses its sign once rounded to zero.
TEST(Regional, AmountsRoundHalfAwayFromZeroFromTheirDecimalForm)
{
    struct Case {
        double v;
        const char* expected;
    } cases[] = {{2.675, "2.68"},  {-2.675, "-2.68"}, {1.005, "1.01"},   {0.0, "0.00"},
                 {-0.004, "0.00"}, {-0.005, "-0.01"}, {1234567.891, "1234567.89"},
                 {99.995, "100.00"}, {1e-20, "0.00"}, {-12.5, "-12.50"}};
    for (const auto& c : cases) EXPECT_EQ(Amount2(c.v), QString::fromLatin1(c.expected)) << c.v;
    EXPECT_EQ(Amount2Regional(-12.5), QStringLiteral("-12,50"));
    EXPECT_EQ(AmountDisplay(-1234567.5), QString::fromUtf8("-1\u00A0234\u00A0567,50"));
}

TEST(Regional, DecimalReadingIgnoresTheProcessLocale)
{
    // A locale whose decimal separator is a comma shows that ParseDecimal still accepts only a
    // dot.
    std::setlocale(LC_ALL, "fr_FR.UTF-8");
    std::setlocale(LC_NUMERIC, "fr_FR.UTF-8");
    EXPECT_EQ(ParseDecimal(QStringLiteral("12.5")), 12.5);
    EXPECT_FALSE(ParseDecimal(QStringLiteral("12,5")).has_value());
    EXPECT_FALSE(ParseDecimal(QStringLiteral("1e400")).has_value());
    EXPECT_FALSE(ParseDecimal(QStringLiteral("inf")).has_value());
    EXPECT_FALSE(ParseDecimal(QString()).has_value());
    std::setlocale(LC_ALL, "C");
}

TEST(Regional, DayCountsRoundTrip)
{
    const QDateTime dt(QDate(2026, 1, 31), QTime(12, 0, 0));
    // The .5 part of the day count is the noon time of day.
    EXPECT_DOUBLE_EQ(ToDays(dt), 46053.5);
    EXPECT_EQ(FromDays(46053.5), dt);
    EXPECT_EQ(DateIso(QDate(2026, 1, 2)), QStringLiteral("2026-01-02"));
    EXPECT_EQ(DateFr(QDate(2026, 1, 2)), QStringLiteral("02/01/2026"));
    EXPECT_FALSE(ParseDateIso(QStringLiteral("2026-02-30")).isValid());
}
