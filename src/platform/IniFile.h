#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>

// A small INI file: sections and keys ignore case, every other line (comments, unknown entries)
// is kept as it was when the file is written back. A missing file reads as empty.
class IniFile {
public:
    explicit IniFile(QString path);

    const QString& path() const { return path_; }
    // A file larger than this is not read.
    static constexpr qint64 TailleMax = 1024 * 1024;

    // True when the file could be read (a missing file is not an error, it just holds nothing).
    // Something that is not a regular file (a folder, a FIFO, a device) or a file larger than
    // TailleMax is not read: false, with errorText() naming it.
    bool load();
    // Writes the file in one go (temporary file then rename); false with errorText() on failure.
    // A file that exists but could not be read is never overwritten.
    bool save();

    QString readString(const QString& section, const QString& key, const QString& def = {}) const;
    int readInteger(const QString& section, const QString& key, int def) const;
    bool readBool(const QString& section, const QString& key, bool def) const;
    bool hasKey(const QString& section, const QString& key) const;

    void writeString(const QString& section, const QString& key, const QString& value);
    void writeInteger(const QString& section, const QString& key, int value);
    void writeBool(const QString& section, const QString& key, bool value);

    const QString& errorText() const { return error_; }

private:
    bool readAll(QByteArray& data);
    int findSection(const QString& section) const;
    int findKey(int sectionLine, const QString& key) const;

    QString path_;
    QStringList lines_;
    QString error_;
    bool readable_ = true;
    // The file was not UTF-8 (an older ANSI file): it is read and written back byte for byte.
    bool latin1_ = false;
};
