/*
 * Locale-independent text helpers: ASCII-only trimming and case changes, fixed date formats,
 * decimal formatting and parsing that ignore LC_NUMERIC, and conversion between dates and a day
 * count from 30 December 1899. FormatFixed rounds on decimal digits and AmountDisplay adds digit
 * grouping on top of it; ParseDecimal accepts only a plain C number.
 */
#include "platform/Regional.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <string>

#include <QStringList>

namespace Regional {

// Every code unit up to 0x20 counts as blank, controls included; the no-break space and other
// Unicode blanks stay.
QString TrimLeft(const QString& s)
{
    qsizetype b = 0;
    while (b < s.size() && s.at(b).unicode() <= 0x20) ++b;
    return s.mid(b);
}

QString TrimRight(const QString& s)
{
    qsizetype e = s.size();
    while (e > 0 && s.at(e - 1).unicode() <= 0x20) --e;
    return s.left(e);
}

QString Trim(const QString& s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && s.at(b).unicode() <= 0x20) ++b;
    while (e > b && s.at(e - 1).unicode() <= 0x20) --e;
    return s.mid(b, e - b);
}

// Only a-z and A-Z change, so the result never depends on the locale and keeps its length.
QString UpperCase(const QString& s)
{
    QString r = s;
    for (QChar& c : r)
        if (c.unicode() >= u'a' && c.unicode() <= u'z') c = QChar(c.unicode() - 32);
    return r;
}

QString LowerCase(const QString& s)
{
    QString r = s;
    for (QChar& c : r)
        if (c.unicode() >= u'A' && c.unicode() <= u'Z') c = QChar(c.unicode() + 32);
    return r;
}

bool SameText(const QString& a, const QString& b)
{
    // The size test skips building the two copies when the lengths differ.
    return a.size() == b.size() && UpperCase(a) == UpperCase(b);
}

QString CutUtf16(const QString& s, int n)
{
    if (n <= 0) return {};
    if (s.size() <= n) return s;
    int cut = n;
    // n counts UTF-16 units; a cut that would leave a high surrogate without its pair drops it, so
    // "a" followed by an emoji with n 2 gives "a".
    if (s.at(cut - 1).isHighSurrogate()) --cut;
    return s.left(cut);
}

QString DateIso(const QDate& d) { return d.isValid() ? d.toString(u"yyyy-MM-dd") : QString(); }
QString DateFr(const QDate& d) { return d.isValid() ? d.toString(u"dd/MM/yyyy") : QString(); }
QString TimeText(const QTime& t) { return t.isValid() ? t.toString(u"HH:mm:ss") : QString(); }
QString DateTimeFr(const QDateTime& dt) { return DateFr(dt.date()) + u' ' + TimeText(dt.time()); }

QDate ParseDateIso(const QString& s)
{
    if (s.size() != 10 || s.at(4) != u'-' || s.at(7) != u'-') return {};
    // isDigit alone would accept digits of other scripts, and the <= '9' test keeps ASCII only; an
    // impossible date such as 2023-02-30 yields an invalid QDate.
    for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (!s.at(i).isDigit() || s.at(i).unicode() > u'9') return {};
    return QDate(s.left(4).toInt(), s.mid(5, 2).toInt(), s.mid(8, 2).toInt());
}

QDate ParseDateFr(const QString& s)
{
    const QStringList parts = Trim(s).split(u'/');
    if (parts.size() != 3) return {};
    int v[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
        const QString& p = parts.at(i);
        // Day and month take one or two digits and the year exactly four, so "1/2/2024" is 1
        // February 2024 and "01/02/24" is refused.
        if (p.isEmpty() || p.size() > (i == 2 ? 4 : 2)) return {};
        for (QChar c : p)
            if (c < u'0' || c > u'9') return {};
        v[i] = p.toInt();
    }
    if (parts.at(2).size() != 4) return {};
    return QDate(v[2], v[1], v[0]);
}

QString FormatFixed(double v, int decimals, QChar sep)
{
    if (!std::isfinite(v)) v = 0;
    // Work on the 15-significant-digit decimal text so that 2.675 (stored 2.67499999...) rounds
    // as the user reads it.
    char buf[64];
    // Example 2.675 with 2 decimals: buf is "2.67500000000000e+00", exp10 0, intLen 1, kept "267",
    // next digit 5, so kept becomes "268" and the text 2.68 with sep.
    std::snprintf(buf, sizeof buf, "%.14e", std::fabs(v));
    // buf = d.dddddddddddddde[+-]xx
    std::string digits;
    digits += buf[0];
    digits.append(buf + 2, 14);
    const int exp10 = std::atoi(std::strchr(buf, 'e') + 1);
    // Value = 0.digits * 10^(exp10+1); integer part has exp10+1 digits.
    int intLen = exp10 + 1;
    std::string all = digits;
    // Example 0.004 with 2 decimals: exp10 is -3, three zeros go in front, kept is "000" and the
    // next digit 4 means no rounding.
    if (intLen <= 0) {
        all = std::string(static_cast<size_t>(-intLen + 1), '0') + all;
        intLen = 1;
    }
    const size_t need = static_cast<size_t>(intLen + decimals) + 1;
    if (all.size() < need) all.append(need - all.size(), '0');
    std::string kept = all.substr(0, static_cast<size_t>(intLen + decimals));
    const bool roundUp = all[static_cast<size_t>(intLen + decimals)] >= '5';
    if (roundUp) {
        int i = static_cast<int>(kept.size()) - 1;
        while (i >= 0) {
            if (kept[static_cast<size_t>(i)] == '9') {
                kept[static_cast<size_t>(i)] = '0';
                --i;
            } else {
                ++kept[static_cast<size_t>(i)];
                break;
            }
        }
        // Carry through all nines: 9.995 with 2 decimals turns "999" into "000", a 1 goes in front
        // and the integer part becomes 10.
        if (i < 0) {
            kept.insert(kept.begin(), '1');
            ++intLen;
        }
    }
    std::string ip = kept.substr(0, static_cast<size_t>(intLen));
    const std::string fp = kept.substr(static_cast<size_t>(intLen));
    const size_t nz = ip.find_first_not_of('0');
    ip = nz == std::string::npos ? "0" : ip.substr(nz);
    const bool isZero = ip == "0" && fp.find_first_not_of('0') == std::string::npos;
    QString out;
    // A value that rounds to zero gets no minus sign, so -0.004 with 2 decimals prints as 0
    // followed by two zero decimals.
    if (v < 0 && !isZero) out += u'-';
    out += QString::fromLatin1(ip.c_str());
    if (decimals > 0) {
        out += sep;
        out += QString::fromLatin1(fp.c_str());
    }
    return out;
}

QString AmountDisplay(double v)
{
    QString t = FormatFixed(v, 2, DecimalSeparator);
    const bool neg = t.startsWith(u'-');
    if (neg) t.remove(0, 1);
    const qsizetype comma = t.indexOf(DecimalSeparator);
    QString ip = t.left(comma);
    // Grouping counts from the right on the unsigned integer part: 1234567 becomes 1, 234 and 567
    // with the separator between them.
    for (qsizetype i = ip.size() - 3; i > 0; i -= 3) ip.insert(i, ThousandSeparator);
    return (neg ? QStringLiteral("-") : QString()) + ip + t.mid(comma);
}

std::optional<double> ParseDecimal(const QString& s)
{
    if (s.isEmpty()) return std::nullopt;
    // A character outside Latin-1 becomes "?" and is rejected by the filter below.
    const QByteArray a = s.toLatin1();
    // Only the characters a C decimal literal may hold; strtod's locale-dependent separator and
    // hexadecimal or "inf"/"nan" forms are kept out on purpose.
    for (char c : a)
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) return std::nullopt;
    std::string str(a.constData(), static_cast<size_t>(a.size()));
    // Parse with the "C" convention regardless of LC_NUMERIC.
    const char* begin = str.c_str();
    char* end = nullptr;
    errno = 0;
    double v = 0;
    {
        // uselocale affects only the calling thread, so other threads keep their LC_NUMERIC while
        // "C" makes '.' the separator here.
        locale_t c = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(nullptr));
        locale_t old = uselocale(c);
        v = std::strtod(begin, &end);
        uselocale(old);
        freelocale(c);
    }
    if (end != begin + str.size() || end == begin) return std::nullopt;
    // Overflow is refused, while an underflow that lands on exactly zero is kept as 0.
    if (errno == ERANGE && (std::isinf(v) || v != 0)) return std::nullopt;
    if (!std::isfinite(v)) return std::nullopt;
    return v;
}

double ToDays(const QDateTime& dt)
{
    static const QDate epoch(1899, 12, 30);
    if (!dt.isValid()) return 0;
    const qint64 days = epoch.daysTo(dt.date());
    const double frac = dt.time().msecsSinceStartOfDay() / 86400000.0;
    // Before the epoch the time of day moves away from zero: 29 December 1899 at noon gives -1.5.
    return static_cast<double>(days) + (days >= 0 ? frac : -frac);
}

QDateTime FromDays(double days)
{
    static const QDate epoch(1899, 12, 30);
    const double whole = std::trunc(days);
    const double frac = std::fabs(days - whole);
    const QDate d = epoch.addDays(static_cast<qint64>(whole));
    // Rounding may reach a full day, and the cap at 86399999 ms keeps the result on the same date.
    const int ms = static_cast<int>(std::llround(frac * 86400000.0));
    return QDateTime(d, QTime(0, 0).addMSecs(std::min(ms, 86399999)));
}

} // namespace Regional
