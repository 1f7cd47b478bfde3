#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>

// Windows-1252, the code page of the files that the accounting programs read.
namespace Ansi1252 {

// The text in Windows-1252; a character without a form there becomes "?" (one per character,
// surrogate pairs included).
QByteArray Encode(const QString& text);
// Windows-1252 bytes back to text; the five unassigned bytes become U+FFFD.
QString Decode(const QByteArray& bytes);

} // namespace Ansi1252
