#pragma once
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QTime>
#include <optional>

// French regional settings, pinned: the program behaves the same whatever the process locale is
// (a run started by cron with no LANG included). Files always use a point as decimal separator.
namespace Regional {

inline constexpr QChar DecimalSeparator = u',';
inline constexpr QChar ThousandSeparator = u'\u00A0';

// Removes every character up to U+0020 at both ends (control characters included).
QString Trim(const QString& s);
QString TrimLeft(const QString& s);
QString TrimRight(const QString& s);
// Maps only a-z (respectively A-Z); every other character stays as it is.
QString UpperCase(const QString& s);
QString LowerCase(const QString& s);
// Equal ignoring the case of ASCII letters only.
bool SameText(const QString& a, const QString& b);

// The first n UTF-16 units of s, one less when the cut would split a surrogate pair.
QString CutUtf16(const QString& s, int n);

QString DateIso(const QDate& d);          // yyyy-mm-dd
QString DateFr(const QDate& d);           // dd/mm/yyyy
QString TimeText(const QTime& t);         // hh:nn:ss, 24-hour clock
QString DateTimeFr(const QDateTime& dt);  // dd/mm/yyyy hh:nn:ss
// Strict "yyyy-mm-dd" reading; an invalid date when the text is not one.
QDate ParseDateIso(const QString& s);
// The user's short date form "dd/mm/yyyy" (day and month of one or two digits, blanks around
// ignored); an invalid date when the text is not one.
QDate ParseDateFr(const QString& s);

// The amount written with `decimals` decimals, rounded half away from zero from its
// 15-significant-digit decimal form; never a negative zero. `sep` is the decimal separator.
QString FormatFixed(double v, int decimals, QChar sep = u'.');
// "0.00" with a point, for files and amount texts.
inline QString Amount2(double v) { return FormatFixed(v, 2, u'.'); }
// "0,00" with the regional separator.
inline QString Amount2Regional(double v) { return FormatFixed(v, 2, DecimalSeparator); }
// "#,##0.00" with the regional separators.
QString AmountDisplay(double v);

// Reads a decimal number written with a point, whatever the process locale; nullopt when the
// whole text is not one or does not fit a finite double.
std::optional<double> ParseDecimal(const QString& s);

// Date-times kept as a count of days since 1899-12-30 with the time as the fraction.
double ToDays(const QDateTime& dt);
QDateTime FromDays(double days);

} // namespace Regional
