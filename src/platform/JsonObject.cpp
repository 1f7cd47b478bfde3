#include "platform/JsonObject.h"

#include <QFile>
#include <QHash>

#include <rapidjson/error/en.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace {

// Deeper documents are refused: Bridge never nests this far, and a bounded depth keeps every
// recursive walk (emit, destruction) safe.
constexpr int kMaxDepth = 256;

struct Node {
    enum class Type { Null, False, True, Number, String, Array, Object, Unreadable };
    Type type = Type::Null;
    std::string text; // string value, the number exactly as received, or why a value is unreadable
    std::vector<Node> items;
    std::vector<std::pair<std::string, Node>> members;

    Node* member(const std::string& name)
    {
        for (auto& m : members)
            if (m.first == name)
                return &m.second;
        return nullptr;
    }
};

// Where a value the reader refused was, in the text, and why.
using UnreadableOffsets = std::map<size_t, std::string>;

// Builds the tree from the reader's events; numbers arrive as their raw text. The values of an
// open array or object wait on a stack and go into it at once when it closes, sized once.
class Builder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, Builder> {
public:
    Node root;
    bool tooDeep = false;
    // Set when unreadable values are kept: the values overwritten with null before this reading,
    // the stream (to know where a null stands) and whether one was met.
    bool keepUnreadable = false;
    const UnreadableOffsets* overwritten = nullptr;
    const rapidjson::MemoryStream* stream = nullptr;
    bool sawUnreadable = false;

    bool Null()
    {
        if (overwritten && stream) {
            const auto it = overwritten->find(stream->Tell() - 4);
            if (it != overwritten->end())
                return addUnreadable(it->second);
        }
        return add(Node{});
    }
    bool Bool(bool b)
    {
        Node n;
        n.type = b ? Node::Type::True : Node::Type::False;
        return add(std::move(n));
    }
    bool RawNumber(const char* str, rapidjson::SizeType len, bool)
    {
        Node n;
        n.type = Node::Type::Number;
        n.text.assign(str, len);
        return add(std::move(n));
    }
    bool String(const char* str, rapidjson::SizeType len, bool)
    {
        // The reader writes an escape of a lone second half of a UTF-16 pair ("\udc00") as the bytes
        // ED B0..BF, which valid UTF-8 never holds.
        if (keepUnreadable) {
            const char* const end = str + len;
            for (const char* p = str;
                 (p = static_cast<const char*>(std::memchr(p, 0xED, static_cast<size_t>(end - p)))) != nullptr && p + 1 < end;
                 ++p) {
                if (static_cast<unsigned char>(p[1]) >= 0xA0)
                    return addUnreadable("texte avec un caractère UTF-16 sans sa paire");
            }
        }
        Node n;
        n.type = Node::Type::String;
        n.text.assign(str, len);
        return add(std::move(n));
    }
    bool Key(const char* str, rapidjson::SizeType len, bool)
    {
        keys_.emplace_back(str, len);
        return true;
    }
    bool StartObject() { return open(Node::Type::Object); }
    bool EndObject(rapidjson::SizeType) { return close(); }
    bool StartArray() { return open(Node::Type::Array); }
    bool EndArray(rapidjson::SizeType) { return close(); }

private:
    bool addUnreadable(const std::string& why)
    {
        Node n;
        n.type = Node::Type::Unreadable;
        n.text = why;
        sawUnreadable = true;
        return add(std::move(n));
    }

    // An open array or object: where its values and keys start on the stacks.
    struct Open {
        Node::Type type;
        size_t values;
        size_t keys;
    };
    std::vector<Open> open_;
    std::vector<Node> values_;
    std::vector<std::string> keys_;
    bool started_ = false;

    bool add(Node&& n)
    {
        if (open_.empty()) {
            if (started_)
                return false;
            started_ = true;
            root = std::move(n);
            return true;
        }
        values_.push_back(std::move(n));
        return true;
    }
    bool open(Node::Type t)
    {
        if (static_cast<int>(open_.size()) >= kMaxDepth) {
            tooDeep = true;
            return false;
        }
        if (open_.empty() && started_)
            return false;
        open_.push_back({t, values_.size(), keys_.size()});
        return true;
    }
    bool close()
    {
        if (open_.empty())
            return false;
        const Open o = open_.back();
        open_.pop_back();
        Node n;
        n.type = o.type;
        const auto first = values_.begin() + static_cast<std::ptrdiff_t>(o.values);
        if (o.type == Node::Type::Array) {
            n.items.assign(std::make_move_iterator(first), std::make_move_iterator(values_.end()));
        } else {
            const size_t count = values_.size() - o.values;
            if (keys_.size() - o.keys != count)
                return false;
            n.members.reserve(count);
            for (size_t k = 0; k < count; ++k)
                n.members.emplace_back(std::move(keys_[o.keys + k]), std::move(values_[o.values + k]));
            keys_.resize(o.keys);
        }
        values_.erase(first, values_.end());
        return add(std::move(n));
    }
};

// Writes everything.
struct Tout {
    bool done() const { return false; }
    bool hidden(const std::string&) const { return false; }
};

// `w` writes n; `scope` says when to stop and which members' values to hide.
template <class Writer, class Scope>
void write(Writer& w, const Node& n, const Scope& scope)
{
    if (scope.done())
        return;
    switch (n.type) {
    case Node::Type::Null:
    case Node::Type::Unreadable:
        w.Null();
        break;
    case Node::Type::False:
        w.Bool(false);
        break;
    case Node::Type::True:
        w.Bool(true);
        break;
    case Node::Type::Number:
        w.RawValue(n.text.data(), n.text.size(), rapidjson::kNumberType);
        break;
    case Node::Type::String:
        w.String(n.text.data(), static_cast<rapidjson::SizeType>(n.text.size()));
        break;
    case Node::Type::Array:
        w.StartArray();
        for (const auto& i : n.items) {
            write(w, i, scope);
            if (scope.done())
                return;
        }
        w.EndArray();
        break;
    case Node::Type::Object:
        w.StartObject();
        for (const auto& [k, v] : n.members) {
            w.Key(k.data(), static_cast<rapidjson::SizeType>(k.size()));
            if (scope.hidden(k))
                w.String("***", 3);
            else
                write(w, v, scope);
            if (scope.done())
                return;
        }
        w.EndObject();
        break;
    }
}

template <class Writer>
void write(Writer& w, const Node& n)
{
    write(w, n, Tout{});
}

// An output that keeps its first `max` bytes and drops the rest.
struct DebutSeulement {
    using Ch = char;
    std::string& out;
    size_t max;
    void Put(char c)
    {
        if (out.size() < max)
            out.push_back(c);
    }
    void Flush() {}
};

// One step of a path: a member name, or an array index (the one set by putI for "[i]").
struct Step {
    bool isIndex = false;
    std::string name;
    int index = 0;
    bool variable = false;
};

// "a.b[2].c", "resources[i].id"; false when the path cannot be read.
bool parsePath(const QString& path, std::vector<Step>& steps)
{
    steps.clear();
    const QByteArray p = path.toUtf8();
    std::string name;
    int pos = 0;
    const int n = static_cast<int>(p.size());
    auto flushName = [&]() {
        if (!name.empty()) {
            steps.push_back({false, name, 0, false});
            name.clear();
        }
    };
    while (pos < n) {
        const char c = p[pos];
        if (c == '.') {
            flushName();
            ++pos;
        } else if (c == '[') {
            flushName();
            const int end = static_cast<int>(p.indexOf(']', pos));
            if (end < 0)
                return false;
            const QByteArray inside = p.mid(pos + 1, end - pos - 1).trimmed();
            if (inside == "i" || inside == "I") {
                steps.push_back({true, {}, 0, true});
            } else {
                bool ok = false;
                const int idx = inside.toInt(&ok);
                if (!ok || idx < 0)
                    return false;
                steps.push_back({true, {}, idx, false});
            }
            pos = end + 1;
        } else {
            name += c;
            ++pos;
        }
    }
    flushName();
    return !steps.empty();
}

// The same path read with "[i]" standing for `iValue`; false when that index is negative.
bool parsePath(const QString& path, int iValue, std::vector<Step>& steps)
{
    if (!parsePath(path, steps))
        return false;
    for (Step& s : steps)
        if (s.variable) {
            if (iValue < 0)
                return false;
            s.index = iValue;
            s.variable = false;
        }
    return true;
}

constexpr unsigned kParseFlags =
    rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag | rapidjson::kParseValidateEncodingFlag;

rapidjson::ParseResult parse(const char* text, size_t size, Builder& builder)
{
    rapidjson::Reader reader;
    rapidjson::MemoryStream ms(text, size);
    rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> is(ms);
    builder.stream = &ms;
    const rapidjson::ParseResult r = reader.Parse<kParseFlags>(is, builder);
    builder.stream = nullptr;
    return r;
}

// True when the reader, given the token t[from, to) alone, refuses it for `code`.
bool refusedFor(const QByteArray& t, qsizetype from, qsizetype to, rapidjson::ParseErrorCode code)
{
    rapidjson::BaseReaderHandler<> ignore;
    rapidjson::Reader reader;
    rapidjson::MemoryStream ms(t.constData() + from, static_cast<size_t>(to - from));
    rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> is(ms);
    const rapidjson::ParseResult r = reader.Parse<kParseFlags>(is, ignore);
    return !r && r.Code() == code;
}

// Values that are valid JSON but that the reader refuses: strings holding an escape of half a UTF-16
// pair, numbers beyond the double range. Each is overwritten with null and blanks (the same length,
// so every other offset holds) and noted at its offset with the reason. One bad value then costs its
// own value, not the whole document.
void overwriteRefusedValues(QByteArray& t, UnreadableOffsets& noted)
{
    const qsizetype n = t.size();
    auto overwrite = [&](qsizetype from, qsizetype to, std::string why) {
        if (to - from < 4)
            return;
        std::memcpy(t.data() + from, "null", 4);
        std::memset(t.data() + from + 4, ' ', static_cast<size_t>(to - from - 4));
        noted.emplace(static_cast<size_t>(from), std::move(why));
    };
    qsizetype i = 0;
    while (i < n) {
        const char c = t.at(i);
        if (c == '"') {
            const qsizetype from = i;
            bool unicodeEscape = false;
            for (++i; i < n && t.at(i) != '"'; ++i) {
                if (t.at(i) == '\\') {
                    unicodeEscape = unicodeEscape || (i + 1 < n && t.at(i + 1) == 'u');
                    ++i;
                }
            }
            if (i >= n)
                return; // cut short: the reader will say so
            ++i;
            if (unicodeEscape && refusedFor(t, from, i, rapidjson::kParseErrorStringUnicodeSurrogateInvalid))
                overwrite(from, i, "texte avec un caractère UTF-16 sans sa paire");
        } else if (c == '-' || (c >= '0' && c <= '9')) {
            const qsizetype from = i;
            auto inNumber = [](char ch) {
                return (ch >= '0' && ch <= '9') || ch == '+' || ch == '-' || ch == '.' || ch == 'e' || ch == 'E';
            };
            while (i < n && inNumber(t.at(i)))
                ++i;
            if (refusedFor(t, from, i, rapidjson::kParseErrorNumberTooBig))
                overwrite(from, i, "nombre hors des limites (" + t.mid(from, std::min<qsizetype>(i - from, 40)).toStdString() + ")");
        } else {
            ++i;
        }
    }
}

// The first unreadable value in n, with the member path that leads to it from n.
bool findUnreadable(const Node& n, std::string& where, std::string& why)
{
    switch (n.type) {
    case Node::Type::Unreadable:
        why = n.text;
        return true;
    case Node::Type::Array:
        for (size_t k = 0; k < n.items.size(); ++k) {
            if (findUnreadable(n.items[k], where, why)) {
                where = "[" + std::to_string(k) + "]" + (where.empty() || where[0] == '[' ? "" : ".") + where;
                return true;
            }
        }
        return false;
    case Node::Type::Object:
        for (const auto& [k, v] : n.members) {
            if (findUnreadable(v, where, why)) {
                where = k + (where.empty() || where[0] == '[' ? "" : ".") + where;
                return true;
            }
        }
        return false;
    default:
        return false;
    }
}

} // namespace

struct JsonObject::Impl {
    Node root;
    int i = 0;
    QString lastError;
    // Paths already read, with "[i]" left to the current index: a caller reading the same fields
    // of every element of an array parses each path once. An unreadable path is kept as empty.
    mutable QHash<QString, std::vector<Step>> paths;
    // Short values already handed out for this document (an account id, a day, a currency repeat
    // on every element of a page): the texts read from them share one copy. Keys point into the
    // document, so they go with it.
    mutable std::unordered_map<std::string_view, QString> shortTexts;
    static constexpr std::size_t kShortText = 12;

    QString text(const std::string& t) const
    {
        if (t.size() > kShortText)
            return QString::fromStdString(t);
        auto it = shortTexts.find(std::string_view(t));
        if (it == shortTexts.end())
            it = shortTexts.emplace(std::string_view(t), QString::fromStdString(t)).first;
        return it->second;
    }
    bool hasUnreadable = false; // a value was kept as unreadable

    Impl() { root.type = Node::Type::Object; }

    const std::vector<Step>& steps(const QString& path) const
    {
        auto it = paths.constFind(path);
        if (it != paths.constEnd())
            return *it;
        if (paths.size() >= 256)
            paths.clear();
        std::vector<Step> s;
        if (!parsePath(path, s))
            s.clear();
        return *paths.insert(path, std::move(s));
    }

    const Node* find(const QString& path) const
    {
        const std::vector<Step>& chemin = steps(path);
        if (chemin.empty())
            return nullptr;
        const Node* cur = &root;
        for (const auto& s : chemin) {
            if (s.isIndex) {
                const int index = s.variable ? i : s.index;
                if (index < 0 || cur->type != Node::Type::Array || index >= static_cast<int>(cur->items.size()))
                    return nullptr;
                cur = &cur->items[static_cast<size_t>(index)];
            } else {
                if (cur->type != Node::Type::Object)
                    return nullptr;
                const Node* next = nullptr;
                for (const auto& m : cur->members)
                    if (m.first == s.name) {
                        next = &m.second;
                        break;
                    }
                if (!next)
                    return nullptr;
                cur = next;
            }
        }
        return cur;
    }
};

JsonObject::JsonObject() : d(std::make_unique<Impl>()) {}

JsonObject::~JsonObject() = default;

bool JsonObject::Load(const QByteArray& utf8, UnreadableValues unreadable)
{
    d->shortTexts.clear();
    d->root = Node{};
    d->root.type = Node::Type::Object;
    d->lastError.clear();
    d->hasUnreadable = false;

    const bool keep = unreadable == UnreadableValues::Keep;
    Builder builder;
    builder.keepUnreadable = keep;
    rapidjson::ParseResult r = parse(utf8.constData(), static_cast<size_t>(utf8.size()), builder);
    UnreadableOffsets overwritten;
    if (!r && keep
        && (r.Code() == rapidjson::kParseErrorStringUnicodeSurrogateInvalid
            || r.Code() == rapidjson::kParseErrorNumberTooBig)) {
        // Read again with the refused values set aside (rare: only a document holding one pays).
        QByteArray text = utf8;
        overwriteRefusedValues(text, overwritten);
        if (!overwritten.empty()) {
            builder = Builder{};
            builder.keepUnreadable = true;
            builder.overwritten = &overwritten;
            r = parse(text.constData(), static_cast<size_t>(text.size()), builder);
        }
    }
    if (!r) {
        if (builder.tooDeep)
            d->lastError = QStringLiteral("JSON invalide : imbrication trop profonde");
        else
            d->lastError = QStringLiteral("JSON invalide à la position %1 : %2")
                               .arg(r.Offset())
                               .arg(QString::fromUtf8(rapidjson::GetParseError_En(r.Code())));
        return false;
    }
    d->root = std::move(builder.root);
    d->hasUnreadable = builder.sawUnreadable;
    return true;
}

bool JsonObject::LoadFile(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        Load(QByteArray());
        d->lastError = QStringLiteral("Lecture du fichier impossible : %1 (%2)").arg(path, f.errorString());
        return false;
    }
    return Load(f.readAll());
}

QString JsonObject::lastErrorText() const { return d->lastError; }

void JsonObject::putI(int i) { d->i = i; }

int JsonObject::I() const { return d->i; }

QString JsonObject::stringOf(const QString& path) const
{
    const Node* n = d->find(path);
    if (!n)
        return {};
    switch (n->type) {
    case Node::Type::String:
    case Node::Type::Number:
        return d->text(n->text);
    case Node::Type::True:
        return QStringLiteral("true");
    case Node::Type::False:
        return QStringLiteral("false");
    default:
        return {};
    }
}

bool JsonObject::boolOf(const QString& path) const
{
    const Node* n = d->find(path);
    if (!n)
        return false;
    if (n->type == Node::Type::True)
        return true;
    if (n->type == Node::Type::String)
        return QString::fromStdString(n->text).trimmed().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    return false;
}

qint64 JsonObject::int64Of(const QString& path) const
{
    const Node* n = d->find(path);
    if (!n || (n->type != Node::Type::Number && n->type != Node::Type::String))
        return 0;
    const QByteArray t = QByteArray::fromStdString(n->text).trimmed();
    bool ok = false;
    const qint64 v = t.toLongLong(&ok);
    if (ok)
        return v;
    // A number with a fraction or exponent: its whole part, when it fits.
    const double dv = t.toDouble(&ok);
    if (!ok || !(dv > -9.2e18 && dv < 9.2e18))
        return 0;
    return static_cast<qint64>(dv);
}

int JsonObject::intOf(const QString& path) const
{
    const qint64 v = int64Of(path);
    if (v > std::numeric_limits<int>::max() || v < std::numeric_limits<int>::min())
        return 0;
    return static_cast<int>(v);
}

bool JsonObject::hasMember(const QString& path) const { return d->find(path) != nullptr; }

QString JsonObject::unreadableIn(const QString& path) const
{
    if (!d->hasUnreadable)
        return {};
    const Node* n = d->find(path);
    std::string where, why;
    if (!n || !findUnreadable(*n, where, why))
        return {};
    return where.empty() ? QString::fromStdString(why) : QString::fromStdString(where + " : " + why);
}

bool JsonObject::isStringOf(const QString& path) const
{
    const Node* n = d->find(path);
    return n && n->type == Node::Type::String;
}

bool JsonObject::isNullOf(const QString& path) const
{
    const Node* n = d->find(path);
    return n && n->type == Node::Type::Null;
}

int JsonObject::SizeOfArray(const QString& path) const
{
    const Node* n = d->find(path);
    if (!n || n->type != Node::Type::Array)
        return -1;
    return static_cast<int>(n->items.size());
}

bool JsonObject::UpdateString(const QString& path, const QString& value)
{
    d->shortTexts.clear(); // the document changes under the keys
    std::vector<Step> steps;
    if (!parsePath(path, d->i, steps))
        return false;
    Node* cur = &d->root;
    for (const auto& s : steps) {
        if (s.isIndex) {
            if (cur->type == Node::Type::Null && s.index == 0)
                cur->type = Node::Type::Array;
            if (cur->type != Node::Type::Array)
                return false;
            const auto size = static_cast<int>(cur->items.size());
            if (s.index > size)
                return false;
            if (s.index == size)
                cur->items.emplace_back();
            cur = &cur->items[static_cast<size_t>(s.index)];
        } else {
            if (cur->type == Node::Type::Null) {
                cur->type = Node::Type::Object;
                cur->text.clear();
            }
            if (cur->type != Node::Type::Object)
                return false;
            Node* next = cur->member(s.name);
            if (!next) {
                cur->members.emplace_back(s.name, Node{});
                next = &cur->members.back().second;
            }
            cur = next;
        }
    }
    *cur = Node{};
    cur->type = Node::Type::String;
    cur->text = value.toStdString();
    return true;
}

QByteArray JsonObject::emitUtf8(bool compact) const
{
    rapidjson::StringBuffer sb;
    if (compact) {
        rapidjson::Writer<rapidjson::StringBuffer> w(sb);
        write(w, d->root);
    } else {
        rapidjson::PrettyWriter<rapidjson::StringBuffer> w(sb);
        w.SetIndent(' ', 2);
        write(w, d->root);
    }
    return QByteArray(sb.GetString(), static_cast<qsizetype>(sb.GetSize()));
}

QByteArray JsonObject::emitIndentedStart(qsizetype maxBytes, const std::function<bool(std::string_view)>& hidden) const
{
    std::string out;
    const size_t max = maxBytes > 0 ? static_cast<size_t>(maxBytes) : 0;
    out.reserve(std::min<size_t>(max, 1 << 16));
    DebutSeulement stream{out, max};
    struct Debut {
        const std::string& out;
        size_t max;
        const std::function<bool(std::string_view)>& masque;
        bool done() const { return out.size() >= max; }
        bool hidden(const std::string& name) const { return masque && masque(name); }
    } scope{out, max, hidden};
    rapidjson::PrettyWriter<DebutSeulement> w(stream);
    w.SetIndent(' ', 2);
    write(w, d->root, scope);
    // A character cut by the limit is left out whole.
    size_t end = out.size();
    size_t lead = end;
    while (lead > 0 && (static_cast<unsigned char>(out[lead - 1]) & 0xC0) == 0x80 && end - lead < 3)
        --lead;
    if (lead > 0) {
        const auto c = static_cast<unsigned char>(out[lead - 1]);
        const size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (end - (lead - 1) < need)
            end = lead - 1;
    }
    return QByteArray(out.data(), static_cast<qsizetype>(end));
}

QString JsonObject::emit(bool compact) const { return QString::fromUtf8(emitUtf8(compact)); }
