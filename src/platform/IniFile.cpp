/*
 * Keeps a settings file as a list of text lines, so comments, blank lines and unknown entries
 * survive a save. load reads at most the size limit, decodes UTF-8 or falls back to Latin-1, and
 * splits the lines. The read and write methods search sections and keys in that list. save writes
 * every line back in the encoding it was read in, with CRLF endings, through QSaveFile. A file
 * that could not be read is never saved over.
 */
#include "platform/IniFile.h"
#include "platform/Regional.h"

#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using Regional::SameText;
using Regional::Trim;

IniFile::IniFile(QString path) : path_(std::move(path)) { load(); }

bool IniFile::load()
{
    // Every load starts from a blank state. A failed read leaves no lines and marks the file
    // unreadable, which later blocks save.
    lines_.clear();
    error_.clear();
    readable_ = true;
    latin1_ = false;
    QByteArray data;
    if (!readAll(data)) {
        readable_ = false;
        return false;
    }
    // A UTF-8 byte-order mark is dropped. save never writes one back.
    if (data.startsWith("\xEF\xBB\xBF")) data.remove(0, 3);
    // The whole file in one call, without carrying state: a sequence cut short at the very end is an
    // error too, so such a file is read as 8-bit like any other that is not UTF-8.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    QString text = utf8.decode(data);
    if (utf8.hasError()) {
        // Not UTF-8: Latin-1 maps every byte to one character and back, so no line is altered.
        latin1_ = true;
        text = QString::fromLatin1(data);
    }
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    // After the line endings are unified, the empty piece after a final newline is dropped.
    // Otherwise each load and save cycle would add a blank line.
    lines_ = text.split(u'\n');
    if (!lines_.isEmpty() && lines_.last().isEmpty()) lines_.removeLast();
    return true;
}

bool IniFile::readAll(QByteArray& data)
{
    const QByteArray nom = QFile::encodeName(path_);
    // Not blocking: a FIFO put in the file's place must not hang the program.
    const int fd = ::open(nom.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // A missing file is not an error. It reads as empty and stays readable, so save creates
        // it.
        if (errno == ENOENT) return true;
        error_ = QStringLiteral("Lecture impossible du fichier %1 : %2")
                     .arg(path_, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    QFile f;
    // From here on QFile owns the descriptor and closes it on every return. Only this failed open
    // has to close it by hand.
    if (!f.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        error_ = QStringLiteral("Lecture impossible du fichier %1 : %2").arg(path_, f.errorString());
        return false;
    }
    struct stat st {};
    // A directory, FIFO or device is refused even though open succeeded.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error_ = QStringLiteral("Le fichier %1 n'est pas un fichier ordinaire").arg(path_);
        return false;
    }
    // A settings file is a few lines; a huge one is a mistake, never worth the memory.
    data = f.read(TailleMax + 1);
    if (data.size() > TailleMax) {
        data.clear();
        error_ = QStringLiteral("Le fichier %1 dépasse la taille permise (1 Mo)").arg(path_);
        return false;
    }
    if (f.error() != QFileDevice::NoError) {
        data.clear();
        error_ = QStringLiteral("Lecture impossible du fichier %1 : %2").arg(path_, f.errorString());
        return false;
    }
    return true;
}

bool IniFile::save()
{
    // This keeps a file that failed to load from being replaced by the empty line list.
    if (!readable_) {
        if (error_.isEmpty()) error_ = QStringLiteral("Lecture impossible du fichier %1").arg(path_);
        return false;
    }
    QSaveFile f(path_);
    if (!f.open(QIODevice::WriteOnly)) {
        error_ = QStringLiteral("Ecriture impossible du fichier %1 : %2").arg(path_, f.errorString());
        return false;
    }
    QByteArray out;
    for (const QString& l : lines_) {
        // Latin-1 files are written back as Latin-1, so their other lines come out byte for byte
        // as they were read.
        out += latin1_ ? l.toLatin1() : l.toUtf8();
        out += "\r\n";
    }
    f.write(out);
    if (!f.commit()) {
        error_ = QStringLiteral("Ecriture impossible du fichier %1 : %2").arg(path_, f.errorString());
        return false;
    }
    return true;
}

int IniFile::findSection(const QString& section) const
{
    for (int i = 0; i < lines_.size(); ++i) {
        const QString t = Trim(lines_.at(i));
        // The name inside the brackets and the requested name are both trimmed before SameText
        // compares them. The first matching header wins.
        if (t.startsWith(u'[') && t.endsWith(u']') && SameText(Trim(t.mid(1, t.size() - 2)), Trim(section)))
            return i;
    }
    return -1;
}

int IniFile::findKey(int sectionLine, const QString& key) const
{
    // The search stops at the next section header. Lines starting with ';' or '#' are skipped. eq
    // > 0 rules out a line such as "=x" that has no key.
    for (int i = sectionLine + 1; i < lines_.size(); ++i) {
        const QString t = Trim(lines_.at(i));
        if (t.startsWith(u'[')) break;
        if (t.startsWith(u';') || t.startsWith(u'#')) continue;
        const qsizetype eq = t.indexOf(u'=');
        if (eq > 0 && SameText(Trim(t.left(eq)), Trim(key))) return i;
    }
    return -1;
}

QString IniFile::readString(const QString& section, const QString& key, const QString& def) const
{
    const int s = findSection(section);
    if (s < 0) return def;
    const int k = findKey(s, key);
    if (k < 0) return def;
    const QString& l = lines_.at(k);
    // The value is everything after the first '=', trimmed, so "a = b = c" gives "b = c".
    return Trim(l.mid(l.indexOf(u'=') + 1));
}

bool IniFile::hasKey(const QString& section, const QString& key) const
{
    const int s = findSection(section);
    return s >= 0 && findKey(s, key) >= 0;
}

int IniFile::readInteger(const QString& section, const QString& key, int def) const
{
    bool ok = false;
    // A missing key gives an empty string, which toInt rejects, so the default is returned.
    const int v = readString(section, key).toInt(&ok);
    return ok ? v : def;
}

bool IniFile::readBool(const QString& section, const QString& key, bool def) const
{
    const QString v = Regional::UpperCase(readString(section, key));
    // Any text other than these eight values, after upper-casing, returns the default.
    if (v == u"1" || v == u"TRUE" || v == u"OUI" || v == u"YES") return true;
    if (v == u"0" || v == u"FALSE" || v == u"NON" || v == u"NO") return false;
    return def;
}

void IniFile::writeString(const QString& section, const QString& key, const QString& value)
{
    int s = findSection(section);
    if (s < 0) {
        // A new section is set off by one blank line unless the file already ends with one.
        if (!lines_.isEmpty() && !Trim(lines_.last()).isEmpty()) lines_.append(QString());
        lines_.append(u'[' + section + u']');
        s = static_cast<int>(lines_.size()) - 1;
    }
    const QString line = key + u'=' + value;
    const int k = findKey(s, key);
    if (k >= 0) {
        // An existing entry is replaced as a whole line, so any spacing around its '=' becomes
        // key=value.
        lines_[k] = line;
        return;
    }
    // After the section's last entry, before the blank lines that separate it from the next one.
    int insertAt = s + 1;
    for (int i = s + 1; i < lines_.size() && !Trim(lines_.at(i)).startsWith(u'['); ++i)
        if (!Trim(lines_.at(i)).isEmpty()) insertAt = i + 1;
    lines_.insert(insertAt, line);
}

void IniFile::writeInteger(const QString& section, const QString& key, int value)
{
    writeString(section, key, QString::number(value));
}

void IniFile::writeBool(const QString& section, const QString& key, bool value)
{
    writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}
