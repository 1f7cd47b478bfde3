#pragma once
#include <QByteArray>
#include <QString>
#include <functional>
#include <memory>
#include <string_view>

// A JSON document read by path ("access_token", "pagination.next_uri", "resources[i].id" with the
// index set by putI, or a literal index "resources[3].id"). Numbers keep the exact text the server
// sent ("-12.50" stays "-12.50", a 14-digit id stays exact). An absent member or null reads as an
// empty text, false or 0.
class JsonObject {
public:
    JsonObject();
    ~JsonObject();
    JsonObject(const JsonObject&) = delete;
    JsonObject& operator=(const JsonObject&) = delete;

    // What Load does with values that are valid JSON but cannot be held: a string with half of a
    // UTF-16 pair ("\ud800"), a number beyond the double range (1e309).
    enum class UnreadableValues {
        Refuse, // the document is not read
        Keep    // the document is read; each such value reads as null and is named by unreadableIn
    };

    // Parses UTF-8 JSON. False when the text is not JSON; the object is then empty (no path found).
    bool Load(const QByteArray& utf8, UnreadableValues unreadable = UnreadableValues::Refuse);
    bool Load(const QString& text) { return Load(text.toUtf8()); }
    bool LoadFile(const QString& path);
    QString lastErrorText() const;

    // The index that "[i]" stands for in later paths.
    void putI(int i);
    int I() const;

    QString stringOf(const QString& path) const;
    bool boolOf(const QString& path) const;
    int intOf(const QString& path) const;
    qint64 int64Of(const QString& path) const;
    bool hasMember(const QString& path) const;
    bool isNullOf(const QString& path) const;
    bool isStringOf(const QString& path) const; // the member exists and is a JSON string
    // The first value under `path` (itself included) that Load kept as unreadable, as
    // "member : reason"; empty when there is none.
    QString unreadableIn(const QString& path) const;
    // Elements of the array at `path`; -1 when there is no array there.
    int SizeOfArray(const QString& path) const;

    // Creates or replaces the member with a string value (intermediate objects are created).
    bool UpdateString(const QString& path, const QString& value);

    // The document as JSON text: indented (numbers stay numbers) or compact.
    QString emit(bool compact = false) const;
    QByteArray emitUtf8(bool compact = true) const;
    // The start of the indented text, for a reader that keeps only its first `maxBytes` bytes (a
    // journal line): the writing stops there, at a character's end. The value of every member whose
    // name `hidden` accepts is written as "***".
    QByteArray emitIndentedStart(qsizetype maxBytes, const std::function<bool(std::string_view)>& hidden) const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
