#include "support/FakeBridge.h"

#include "support/TestCerts.h"

#include "platform/Clock.h"

#include <httplib.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

namespace {

using Writer = rapidjson::Writer<rapidjson::StringBuffer>;

// Page size used when a list request has no limit; kMaxLimit is the largest limit accepted, and
// kMaxDelay caps Answer::after.
constexpr int kDefaultPageSize = 50;
constexpr int kMaxLimit = 500;
constexpr auto kMaxDelay = std::chrono::minutes(10);

// The path constants are copied into std::string so the route checks below can compare them with
// == against request paths.
const std::string kTokenPath = FakeBridge::kTokenPath;
const std::string kUsersPath = FakeBridge::kUsersPath;
const std::string kProvidersPath = FakeBridge::kProvidersPath;
const std::string kAccountsPath = FakeBridge::kAccountsPath;
const std::string kItemsPath = FakeBridge::kItemsPath;
const std::string kTransactionsPath = FakeBridge::kTransactionsPath;
const std::string kConnectPath = FakeBridge::kConnectSessionsPath;

// Compares ASCII case-insensitively, as HTTP header names require; strings of different length are
// never equal.
bool iequals(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Accepts exactly the JSON number grammar: "-0.5e+3" passes, while "01", "1.", ".5", "+1" and ""
// fail. Only text that passes is written as a bare number, so invalid JSON is never emitted.
bool isJsonNumber(const std::string& s)
{
    std::size_t i = 0;
    const std::size_t n = s.size();
    if (i < n && s[i] == '-')
        ++i;
    if (i >= n || !std::isdigit(static_cast<unsigned char>(s[i])))
        return false;
    // A leading zero must stand alone: for "01", i stops at 1, and the trailing '1' makes the
    // final i == n check fail.
    if (s[i] == '0')
        ++i;
    else
        while (i < n && std::isdigit(static_cast<unsigned char>(s[i])))
            ++i;
    if (i < n && s[i] == '.') {
        ++i;
        if (i >= n || !std::isdigit(static_cast<unsigned char>(s[i])))
            return false;
        while (i < n && std::isdigit(static_cast<unsigned char>(s[i])))
            ++i;
    }
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-'))
            ++i;
        if (i >= n || !std::isdigit(static_cast<unsigned char>(s[i])))
            return false;
        while (i < n && std::isdigit(static_cast<unsigned char>(s[i])))
            ++i;
    }
    return i == n;
}

// Writes key: value as a bare number when the text is one, else as a string; nothing when empty.
void putNumOrStr(Writer& w, const char* key, const std::string& v)
{
    if (v.empty())
        return;
    w.Key(key);
    // The text goes out verbatim, so "12.50" keeps its trailing zero and large ids keep every
    // digit instead of passing through a double.
    if (isJsonNumber(v))
        w.RawValue(v.c_str(), v.size(), rapidjson::kNumberType);
    else
        w.String(v);
}

// An empty value leaves the key out entirely, so a field the test never set is absent from the
// JSON rather than "".
void putStr(Writer& w, const char* key, const std::string& v)
{
    if (v.empty())
        return;
    w.Key(key);
    w.String(v);
}

// Booleans are always written, because false is a meaningful value here.
void putBool(Writer& w, const char* key, bool v)
{
    w.Key(key);
    w.Bool(v);
}

// Builds the error body shape used by every refusal: {"errors":[{"code":...,"message":...}]}.
std::string errorBody(const std::string& code, const std::string& message)
{
    rapidjson::StringBuffer sb;
    Writer w(sb);
    w.StartObject();
    w.Key("errors");
    w.StartArray();
    w.StartObject();
    w.Key("code");
    w.String(code);
    w.Key("message");
    w.String(message);
    w.EndObject();
    w.EndArray();
    w.EndObject();
    return sb.GetString();
}

// Keeps only the RFC 3986 unreserved characters and writes every other byte as upper-case %XX, so
// a space becomes %20 and '&' or '=' inside a value cannot split the rebuilt query.
std::string percentEncode(const std::string& s)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : s) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Decodes %XX and turns '+' into a space. A '%' without two hex digits after it is copied
// literally rather than failing.
std::string percentDecode(const std::string& s)
{
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Requires two characters after the '%' before reading them, so a truncated "%4" at the
        // end is kept as text.
        if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1]))
            && std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else if (s[i] == '+') {
            out += ' ';
        } else {
            out += s[i];
        }
    }
    return out;
}

// The query of a target, decoded, in the order sent.
std::vector<std::pair<std::string, std::string>> parseQuery(const std::string& target)
{
    std::vector<std::pair<std::string, std::string>> out;
    const auto q = target.find('?');
    if (q == std::string::npos)
        return out;
    const std::string query = target.substr(q + 1);
    // Empty segments (as in "a&&b") are skipped, a segment without '=' gets an empty value, and
    // repeated keys are all kept.
    std::size_t start = 0;
    // The loop runs while start <= size so the last segment, which has no trailing '&', is still
    // read; start = amp + 1 then moves past the end and stops it.
    while (start <= query.size()) {
        auto amp = query.find('&', start);
        if (amp == std::string::npos)
            amp = query.size();
        const std::string part = query.substr(start, amp - start);
        if (!part.empty()) {
            const auto eq = part.find('=');
            if (eq == std::string::npos)
                out.emplace_back(percentDecode(part), std::string());
            else
                out.emplace_back(percentDecode(part.substr(0, eq)), percentDecode(part.substr(eq + 1)));
        }
        start = amp + 1;
    }
    return out;
}

// Returns the first pair with that key, or null when the key is absent. Null and an empty value
// are different results.
const std::string* findParam(const std::vector<std::pair<std::string, std::string>>& params, const std::string& name)
{
    for (const auto& [k, v] : params)
        if (k == name)
            return &v;
    return nullptr;
}

// The URL-safe base64 alphabet, used without padding so cursors can sit in a query string
// unescaped.
const char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Emits six bits whenever at least six are buffered. One input byte gives 2 characters and three
// bytes give 4; a final partial group is padded with zero bits and no '=' is added.
std::string base64Url(const std::string& in)
{
    std::string out;
    int val = 0, bits = -6;
    for (unsigned char c : in) {
        val = (val << 8) + c;
        bits += 8;
        while (bits >= 0) {
            out += kB64[(val >> bits) & 0x3F];
            bits -= 6;
        }
    }
    if (bits > -6)
        out += kB64[((val << 8) >> (bits + 8)) & 0x3F];
    return out;
}

// Reverses base64Url, emitting a byte whenever eight bits are buffered and discarding leftover
// bits below eight. Any character outside the alphabet, including '=' padding, sets ok false and
// returns empty.
std::string unbase64Url(const std::string& in, bool& ok)
{
    std::string out;
    int val = 0, bits = -8;
    ok = true;
    for (char c : in) {
        const char* p = std::strchr(kB64, c);
        if (c == '\0' || p == nullptr) {
            ok = false;
            return {};
        }
        val = (val << 6) + static_cast<int>(p - kB64);
        bits += 6;
        if (bits >= 0) {
            out += static_cast<char>((val >> bits) & 0xFF);
            bits -= 8;
        }
    }
    return out;
}

// A cursor is the base64url text of "o:<offset>:p:<page>". Offset 50, page 2 encodes "o:50:p:2".
std::string makeCursor(std::size_t offset, int page)
{
    return base64Url("o:" + std::to_string(offset) + ":p:" + std::to_string(page));
}

// Succeeds only for text that decodes and has exactly that shape with a page of at least 2, since
// page 1 never needs a cursor.
bool readCursor(const std::string& cursor, std::size_t& offset, int& page)
{
    bool ok = false;
    const std::string s = unbase64Url(cursor, ok);
    if (!ok)
        return false;
    unsigned long long o = 0;
    int p = 0;
    char tail = 0;
    // The extra %c only matches when something follows the page number, so a result of 3 means
    // trailing junk and the cursor is refused.
    if (std::sscanf(s.c_str(), "o:%llu:p:%d%c", &o, &p, &tail) != 2 || p < 2)
        return false;
    offset = static_cast<std::size_t>(o);
    page = p;
    return true;
}

// Returns the number of days from the Unix epoch to a proleptic Gregorian date using 400-year
// eras; the epoch day itself gives 0. Treating March as the first month puts the leap day at the
// end of the counted year.
long long daysFromCivil(long long y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const long long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<long long>(doe) - 719468;
}

// Reads exactly n decimal digits at pos into out, failing when the string is too short or any of
// those characters is not a digit.
bool digitsAt(const std::string& s, std::size_t pos, std::size_t n, int& out)
{
    if (pos + n > s.size())
        return false;
    out = 0;
    for (std::size_t i = pos; i < pos + n; ++i) {
        if (!std::isdigit(static_cast<unsigned char>(s[i])))
            return false;
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

// "yyyy-mm-dd", optionally followed by "Thh:mm[:ss[.fff]]" and "Z" or "+hh:mm"; milliseconds UTC.
bool parseIsoMs(const std::string& s, long long& ms)
{
    int y, mo, d, h = 0, mi = 0, se = 0, frac = 0;
    // The date part must be exactly "dddd-dd-dd" with a month of 1 to 12 and a day of 1 to 31. The
    // day is not checked against the month's length.
    if (!digitsAt(s, 0, 4, y) || s.size() < 10 || s[4] != '-' || !digitsAt(s, 5, 2, mo) || s[7] != '-'
        || !digitsAt(s, 8, 2, d) || mo < 1 || mo > 12 || d < 1 || d > 31)
        return false;
    std::size_t i = 10;
    long long offsetMin = 0;
    // A time may follow after 'T' or a space. A zone suffix is read only after a time, so a bare
    // date with an offset fails the final length check.
    if (i < s.size() && (s[i] == 'T' || s[i] == ' ')) {
        if (!digitsAt(s, i + 1, 2, h) || s.size() < i + 6 || s[i + 3] != ':' || !digitsAt(s, i + 4, 2, mi))
            return false;
        i += 6;
        if (i < s.size() && s[i] == ':') {
            if (!digitsAt(s, i + 1, 2, se))
                return false;
            i += 3;
            // Only the first three fraction digits count and shorter fractions are scaled up: ".5"
            // gives 500 ms and ".123456" gives 123.
            if (i < s.size() && s[i] == '.') {
                ++i;
                int digits = 0;
                while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) {
                    if (digits < 3)
                        frac = frac * 10 + (s[i] - '0');
                    ++digits;
                    ++i;
                }
                if (digits == 0)
                    return false;
                for (; digits < 3; ++digits)
                    frac *= 10;
            }
        }
        if (i < s.size() && s[i] == 'Z') {
            ++i;
        } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
            int oh, om;
            // Both "+hh:mm" and "+hhmm" are accepted; the colon decides where the minutes sit and
            // how far i advances.
            const bool colon = i + 3 < s.size() && s[i + 3] == ':';
            if (!digitsAt(s, i + 1, 2, oh) || !digitsAt(s, i + (colon ? 4 : 3), 2, om))
                return false;
            // An offset east of UTC is subtracted: "+02:00" gives offsetMin 120, which removes
            // 7,200,000 ms from the local time.
            offsetMin = (s[i] == '-' ? -1 : 1) * (oh * 60 + om);
            i += colon ? 6 : 5;
        }
    }
    // Any character left unread fails the whole parse, so "...Zjunk" or a time that stops after
    // the hour is refused.
    if (i != s.size())
        return false;
    ms = ((daysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d)) * 86400 + h * 3600 + mi * 60 + se)
              - offsetMin * 60)
            * 1000
        + frac;
    return true;
}

// Every caller shares one generator seeded once. The static mutex serialises it, because handler
// threads and the test thread can both issue tokens or uuids.
std::string randomHex(std::size_t n)
{
    static std::mutex m;
    static std::mt19937_64 rng{std::random_device{}()};
    static const char hex[] = "0123456789abcdef";
    std::lock_guard<std::mutex> lock(m);
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += hex[rng() & 15];
    return out;
}

// Formats 32 random hex digits as 8-4-4-4-12, replacing the first digit of the third group with
// '4' and of the fourth with 'a', which gives a version-4 shaped uuid.
std::string newUuid()
{
    const std::string h = randomHex(32);
    return h.substr(0, 8) + "-" + h.substr(8, 4) + "-4" + h.substr(13, 3) + "-a" + h.substr(17, 3) + "-" + h.substr(20, 12);
}

// Now by the program's clock, which a test may pin (FixedClock): token lives follow the test's time.
long long nowMs() { return appClock().now().toMSecsSinceEpoch(); }

// Whole seconds only: the milliseconds are cut off and ".000Z" is always written.
std::string isoOfMs(long long ms)
{
    const std::time_t t = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S.000Z", &tm);
    return buf;
}

// Closes, from inside a handler, the TCP connection the request came on, before any byte of the
// answer is written: the socket is found by its two ports among the process's descriptors.
bool shutdownConnection(int serverPort, int remotePort)
{
    // Directory iteration errors land in ec, so an unreadable /proc leaves the loop empty and the
    // function returns false.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        int fd = -1;
        try {
            fd = std::stoi(entry.path().filename().string());
        } catch (...) {
            continue;
        }
        sockaddr_in local{}, peer{};
        socklen_t ll = sizeof local, pl = sizeof peer;
        // Only IPv4 sockets whose local port is the server's are kept. The listening socket has
        // that port too, but getpeername fails on it, so it is skipped.
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &ll) != 0 || local.sin_family != AF_INET)
            continue;
        if (ntohs(local.sin_port) != serverPort)
            continue;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0 || ntohs(peer.sin_port) != remotePort)
            continue;
        ::shutdown(fd, SHUT_RDWR);
        return true;
    }
    return false;
}

// Strings come back as they are, booleans as "true"/"false" and null as "". Anything else, such as
// arrays or objects, is re-serialised as compact JSON text.
std::string valueText(const rapidjson::Value& v)
{
    if (v.IsString())
        return std::string(v.GetString(), v.GetStringLength());
    if (v.IsBool())
        return v.GetBool() ? "true" : "false";
    if (v.IsNull())
        return std::string();
    rapidjson::StringBuffer sb;
    Writer w(sb);
    v.Accept(w);
    return sb.GetString();
}

// Missing members read as "", the same as an explicit null.
std::string member(const rapidjson::Value& o, const char* name)
{
    const auto it = o.FindMember(name);
    return it == o.MemberEnd() ? std::string() : valueText(it->value);
}

// A date member of loaded data: "today", "today+N" or "today-N" (days, by the program's clock)
// becomes that day, written "yyyy-mm-dd" or, withTime, "yyyy-mm-ddT10:00:00.000Z", so a data file
// keeps its consent ends near today whenever it is served; any other text stays as written.
std::string dateMember(const rapidjson::Value& o, const char* name, bool withTime)
{
    const std::string t = member(o, name);
    if (t.rfind("today", 0) != 0)
        return t;
    int days = 0;
    // The suffix must be a sign plus 1 to 5 digits: "today+7" moves 7 days ahead and "today-30" 30
    // back, while "today", with no suffix, is today itself. Text such as "todayX" or "today+" is
    // returned unchanged.
    if (t.size() > 5) {
        const std::string rest = t.substr(5);
        if ((rest[0] != '+' && rest[0] != '-') || rest.size() < 2 ||
            rest.find_first_not_of("0123456789", 1) != std::string::npos || rest.size() > 6)
            return t;
        days = std::atoi(rest.c_str());
    }
    const QDate d = appClock().today().addDays(days);
    return d.toString(withTime ? QStringLiteral("yyyy-MM-ddT10:00:00.000Z") : QStringLiteral("yyyy-MM-dd"))
        .toStdString();
}

// A missing member gives def. Booleans are taken as they are, and any other value counts as true
// only when its text is "true" or "1", so "yes" or 2 read as false.
bool memberBool(const rapidjson::Value& o, const char* name, bool def)
{
    const auto it = o.FindMember(name);
    if (it == o.MemberEnd())
        return def;
    if (it->value.IsBool())
        return it->value.GetBool();
    const std::string t = valueText(it->value);
    return t == "true" || t == "1";
}

} // namespace

// ---- small value types ---------------------------------------------------------------------------

FakeBridge::NextUri FakeBridge::NextUri::null() { NextUri n; n.kind = Kind::Null; return n; }
// Each factory sets only the kind, and text or fn where it has one; page() decides what each kind
// does to next_uri.
FakeBridge::NextUri FakeBridge::NextUri::absent() { NextUri n; n.kind = Kind::Absent; return n; }
FakeBridge::NextUri FakeBridge::NextUri::literal(std::string s)
{
    NextUri n;
    n.kind = Kind::Text;
    n.text = std::move(s);
    return n;
}
FakeBridge::NextUri FakeBridge::NextUri::fullUrl(std::string host)
{
    NextUri n;
    n.kind = Kind::FullUrl;
    n.text = std::move(host);
    return n;
}
FakeBridge::NextUri FakeBridge::NextUri::endless() { NextUri n; n.kind = Kind::Endless; return n; }
FakeBridge::NextUri FakeBridge::NextUri::repeatRequest() { NextUri n; n.kind = Kind::RepeatRequest; return n; }
FakeBridge::NextUri FakeBridge::NextUri::transform(std::function<std::string(const std::string&)> fn)
{
    NextUri n;
    n.kind = Kind::Transform;
    n.fn = std::move(fn);
    return n;
}

// The default Answer lets normalAnswer build the reply from the loaded data.
FakeBridge::Answer FakeBridge::Answer::normal() { return Answer(); }
FakeBridge::Answer FakeBridge::Answer::raw(int status, std::string body, std::string contentType)
{
    Answer a;
    a.kind = Kind::Raw;
    a.status = status;
    a.body = std::move(body);
    a.contentType = std::move(contentType);
    return a;
}
FakeBridge::Answer FakeBridge::Answer::error(int status, std::string code, std::string message)
{
    return raw(status, errorBody(code, message));
}
// An empty retryAfter sends the 429 without a Retry-After header.
FakeBridge::Answer FakeBridge::Answer::rateLimited(std::string retryAfter)
{
    Answer a = error(429, "too_many_requests", "Too many requests");
    if (!retryAfter.empty())
        a.headers.emplace_back("Retry-After", std::move(retryAfter));
    return a;
}
FakeBridge::Answer FakeBridge::Answer::notJson(int status)
{
    return raw(status, "<html><body>Service temporarily unavailable</body></html>", "text/html");
}
FakeBridge::Answer FakeBridge::Answer::redirect(int status, std::string location, std::string body)
{
    Answer a = raw(status, std::move(body));
    a.headers.emplace_back("Location", std::move(location));
    return a;
}
FakeBridge::Answer FakeBridge::Answer::drop()
{
    Answer a;
    a.kind = Kind::Drop;
    return a;
}
FakeBridge::Answer FakeBridge::Answer::withNextUri(NextUri n)
{
    Answer a;
    a.nextUri = std::move(n);
    return a;
}
// Delays above ten minutes are cut to ten. The wait happens in handle and can be cut short by
// stop().
FakeBridge::Answer& FakeBridge::Answer::after(std::chrono::milliseconds d)
{
    delay = std::min<std::chrono::milliseconds>(d, kMaxDelay);
    return *this;
}
FakeBridge::Answer& FakeBridge::Answer::header(std::string name, std::string value)
{
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
}

// Looks the name up case-insensitively and returns the first match, or "" when absent. hasHeader
// tells an absent header from an empty one.
std::string FakeBridge::Request::header(const std::string& name) const
{
    for (const auto& [k, v] : headers)
        if (iequals(k, name))
            return v;
    return std::string();
}
bool FakeBridge::Request::hasHeader(const std::string& name) const
{
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return iequals(h.first, name); });
}
// Returns "" both for an absent parameter and an empty one; hasParam tells them apart.
std::string FakeBridge::Request::param(const std::string& name) const
{
    const std::string* v = findParam(params, name);
    return v != nullptr ? *v : std::string();
}
bool FakeBridge::Request::hasParam(const std::string& name) const { return findParam(params, name) != nullptr; }

// ---- the server ----------------------------------------------------------------------------------

struct FakeBridge::Impl {
    Options opt;

    // Guards every member below for both the server thread and the test thread. cv is signalled
    // when a request is recorded or answered and when stopping is set.
    mutable std::mutex m;
    mutable std::condition_variable cv;
    bool stopping = false;
    std::unique_ptr<httplib::Server> svr;
    std::thread thread;
    int port = 0;

    std::vector<User> users;
    std::vector<Provider> providers;
    std::vector<Item> items;
    std::vector<Account> accounts;
    std::vector<Transaction> transactions;
    // Per-path caps on page size. A cap of 0 or less is ignored, and a cap never raises the size
    // above the client's limit.
    std::map<std::string, int> pageSizes;
    bool lastPageAbsent = false;
    bool transactionsNewestFirst = false;

    // usesLeft of -1 means unlimited uses. expired is set by the expire calls, while expiresMs is
    // checked against the program's clock at each use.
    struct Token {
        std::string uuid;
        bool expired = false;
        int usesLeft = -1;
        long long expiresMs = 0; // by the program's clock
    };
    // tokens is sorted by token text, so tokenOrder keeps the order of issue for issuedTokens().
    std::map<std::string, Token> tokens;
    std::vector<std::string> tokenOrder;
    // 0 means tokens may be used any number of times. A non-empty tokenExpiresAt replaces the
    // computed expires_at text in token answers but not the real expiry.
    int tokenMaxUses = 0;
    std::string tokenExpiresAt;
    std::chrono::seconds tokenLifetime = std::chrono::hours(2);

    // fired counts matches so that When::times can retire a script after that many answers.
    struct Script {
        std::string path;
        Answer answer;
        When when;
        int fired = 0;
    };
    std::vector<Script> scripts;
    // Counts are keyed by "METHOD path" and start at 1, so When::call 1 means the first such
    // request since the last clearRequests().
    std::map<std::string, int> callCounts;
    std::vector<Request> records;
    std::size_t recordBase = 0; // records dropped by clearRequests(), so late answers find theirs

    struct Reply {
        int status = 200;
        std::string body;
        std::string contentType = "application/json";
        std::vector<std::pair<std::string, std::string>> headers;
        bool drop = false;
    };

    static Reply err(int status, const std::string& code, const std::string& message)
    {
        Reply r;
        r.status = status;
        r.body = errorBody(code, message);
        return r;
    }

    const User* findUser(const std::string& key, bool byUuid) const
    {
        for (const User& u : users)
            if ((byUuid ? u.uuid : u.externalUserId) == key)
                return &u;
        return nullptr;
    }

    // The token gets the current tokenMaxUses and tokenLifetime. Changing those settings later
    // does not touch tokens already issued.
    std::string issue(const std::string& uuid)
    {
        const std::string token = randomHex(8) + "-" + randomHex(16) + "-" + randomHex(16);
        Token t;
        t.uuid = uuid;
        t.usesLeft = tokenMaxUses > 0 ? tokenMaxUses : -1;
        t.expiresMs = nowMs() + static_cast<long long>(tokenLifetime.count()) * 1000;
        tokens[token] = t;
        tokenOrder.push_back(token);
        return token;
    }

    // Scripts are tried in the order they were added and the first match wins. A zero call or
    // page, an empty method or a negative times matches anything, and a path of "*" matches every
    // path. Only scripts with the same beforeChecks flag are considered.
    const Script* matchScript(const std::string& method, const std::string& path, int call, int page, bool beforeChecks)
    {
        for (Script& s : scripts) {
            if (s.when.beforeChecks != beforeChecks)
                continue;
            if (s.path != "*" && s.path != path)
                continue;
            if (!s.when.method.empty() && !iequals(s.when.method, method))
                continue;
            if (s.when.call != 0 && s.when.call != call)
                continue;
            if (s.when.page != 0 && s.when.page != page)
                continue;
            if (s.when.times >= 0 && s.fired >= s.when.times)
                continue;
            // The count goes up on the match itself, so a script limited to one answer serves
            // exactly one request even if the reply is later refused or dropped.
            ++s.fired;
            return &s;
        }
        return nullptr;
    }

    static bool isPaged(const std::string& method, const std::string& path)
    {
        return method == "GET"
            && (path == kUsersPath || path == kProvidersPath || path == kAccountsPath || path == kItemsPath
                || path == kTransactionsPath);
    }

    static bool needsBearer(const std::string& path)
    {
        return path == kAccountsPath || path == kItemsPath || path == kTransactionsPath || path == kConnectPath;
    }

    // nullopt when the request passes.
    std::optional<Reply> checkHeaders(const httplib::Request& req, const std::string& path)
    {
        // The checks run in a fixed order, so a request with several faults gets the first error:
        // credentials 401, then version 400, then media type 415, then bearer 401. has_header is
        // needed because an absent header reads as "", which would pass when the expected value is
        // empty.
        if (req.get_header_value("Client-Id") != opt.clientId || req.get_header_value("Client-Secret") != opt.clientSecret
            || !req.has_header("Client-Id") || !req.has_header("Client-Secret"))
            return err(401, "invalid_client_credentials", "client_id and client_secret are invalid");
        if (req.get_header_value("Bridge-Version") != kBridgeVersion)
            return err(400, "invalid_bridge_version", "Bridge-Version header is missing or not supported");
        if (req.method == "POST") {
            std::string ct = req.get_header_value("Content-Type");
            std::transform(ct.begin(), ct.end(), ct.begin(), [](unsigned char c) { return std::tolower(c); });
            // Only the start of the Content-Type is tested, so "application/json; charset=utf-8"
            // passes in any letter case.
            if (ct.rfind("application/json", 0) != 0)
                return err(415, "unsupported_media_type", "Content-Type must be application/json");
        }
        if (needsBearer(path)) {
            const std::string auth = req.get_header_value("Authorization");
            const std::string prefix = "Bearer ";
            if (auth.rfind(prefix, 0) != 0)
                return err(401, "invalid_authorization_header", "Authorization header is missing or malformed");
            // The token must exist, not be marked expired, have uses left and not have reached
            // expiresMs. A use is spent only once all of that passes.
            auto it = tokens.find(auth.substr(prefix.size()));
            if (it == tokens.end() || it->second.expired || it->second.usesLeft == 0
                || nowMs() >= it->second.expiresMs)
                return err(401, "invalid_authorization_header", "The access token is invalid or has expired");
            if (it->second.usesLeft > 0)
                --it->second.usesLeft;
        }
        return std::nullopt;
    }

    // The resources of a list, each written as a JSON object only when a page takes it, so that
    // serving a long list page by page stays linear.
    struct Resources {
        std::size_t size = 0;
        std::function<std::string(std::size_t)> at;
    };

    // One page of a list.
    Reply page(const std::string& path, const std::string& target, const std::vector<std::pair<std::string, std::string>>& params,
               const Resources& resources, const NextUri& nextOverride)
    {
        // The limit must be 1 to 6 digits, which keeps stoi far from overflow, and must lie
        // between 1 and 500; a sign, a space or an empty value is refused. The page size is then
        // capped by any pageSizes entry for the path.
        std::size_t size = kDefaultPageSize;
        if (const std::string* limit = findParam(params, "limit")) {
            int v = 0;
            if (limit->empty() || limit->size() > 6 || !std::all_of(limit->begin(), limit->end(), ::isdigit)
                || (v = std::stoi(*limit)) < 1 || v > kMaxLimit)
                return err(400, "invalid_parameter", "limit must be an integer between 1 and 500");
            size = static_cast<std::size_t>(v);
        }
        if (auto it = pageSizes.find(path); it != pageSizes.end() && it->second > 0)
            size = std::min(size, static_cast<std::size_t>(it->second));

        std::size_t offset = 0;
        int pageNo = 1;
        // Without a cursor the page starts at offset 0 as page 1; a cursor gives both the offset
        // and the page number.
        if (const std::string* after = findParam(params, "after")) {
            if (!readCursor(*after, offset, pageNo))
                return err(400, "invalid_parameter", "after is not a valid cursor");
        }
        // Example: with 120 resources and size 50, page 1 covers 0 to 50, page 2 covers 50 to 100
        // and page 3 covers 100 to 120; end equals size there, so next_uri is null. An offset past
        // the end gives begin == end and an empty page.
        const std::size_t end = std::min(resources.size, offset + size);
        const std::size_t begin = std::min(offset, end);

        std::optional<std::string> next; // nullopt = JSON null
        // The next link repeats the request's other parameters in the order they came, re-encoded,
        // followed by the new cursor. Endless keeps linking past the end: from offset 100 with
        // size 50, the next offset is max(120, 150) = 150.
        if (end < resources.size || nextOverride.kind == NextUri::Kind::Endless) {
            std::string uri = path + "?";
            for (const auto& [k, v] : params)
                if (k != "after")
                    uri += percentEncode(k) + "=" + percentEncode(v) + "&";
            uri += "after=" + makeCursor(std::max(end, offset + size), pageNo + 1);
            next = uri;
        }
        // lastPageAbsent removes next_uri only when there is no next page; the overrides below can
        // still set it either way.
        bool absent = !next && lastPageAbsent;
        switch (nextOverride.kind) {
        case NextUri::Kind::Normal:
        case NextUri::Kind::Endless:
            break;
        case NextUri::Kind::Null:
            next.reset();
            absent = false;
            break;
        case NextUri::Kind::Absent:
            next.reset();
            absent = true;
            break;
        case NextUri::Kind::Text:
            next = nextOverride.text;
            absent = false;
            break;
        case NextUri::Kind::FullUrl:
            if (next)
                next = "https://" + nextOverride.text + *next;
            break;
        case NextUri::Kind::RepeatRequest:
            // RepeatRequest sends back the request's own target, which makes the client loop on
            // the same page.
            next = target;
            absent = false;
            break;
        case NextUri::Kind::Transform:
            if (next && nextOverride.fn)
                next = nextOverride.fn(*next);
            break;
        }

        rapidjson::StringBuffer sb;
        Writer w(sb);
        w.StartObject();
        w.Key("resources");
        w.StartArray();
        // Each resource is written as the finished object text, so only the resources on this page
        // are ever serialised.
        for (std::size_t i = begin; i < end; ++i) {
            const std::string one = resources.at(i);
            w.RawValue(one.c_str(), one.size(), rapidjson::kObjectType);
        }
        w.EndArray();
        w.Key("pagination");
        w.StartObject();
        if (!absent) {
            w.Key("next_uri");
            if (next)
                w.String(*next);
            else
                w.Null();
        }
        w.EndObject();
        w.EndObject();
        Reply r;
        r.body = sb.GetString();
        return r;
    }

    template <typename T, typename F>
    static Resources writeAll(const std::vector<T>& list, F write)
    {
        // The lambda holds list by reference, so the Resources it returns is only valid while that
        // list lives. The callers pass it straight into page(), whose call ends before their local
        // lists go out of scope.
        return {list.size(), [&list, write](std::size_t i) {
                    rapidjson::StringBuffer sb;
                    Writer w(sb);
                    w.StartObject();
                    write(w, list[i]);
                    w.EndObject();
                    return std::string(sb.GetString(), sb.GetSize());
                }};
    }
    static void writeUser(Writer& w, const User& u)
    {
        putStr(w, "uuid", u.uuid);
        putStr(w, "external_user_id", u.externalUserId);
    }

    Reply normalAnswer(const std::string& method, const std::string& path, const std::string& target,
                       const std::vector<std::pair<std::string, std::string>>& params, const std::string& body,
                       const std::string& authToken, const NextUri& nextOverride)
    {
        // Only these three POST routes read a body, and the body must be a JSON object or the
        // answer is 422. POSTs to any other path fall through to the 404 below.
        if (method == "POST" && (path == kTokenPath || path == kUsersPath || path == kConnectPath)) {
            rapidjson::Document doc;
            doc.Parse(body.c_str(), body.size());
            if (doc.HasParseError() || !doc.IsObject())
                return err(422, "invalid_body", "The provided JSON is not valid");

            if (path == kTokenPath) {
                const User* u = nullptr;
                // user_uuid wins when both keys are present. Without either key the answer is 400,
                // and for an unknown user it is 404.
                if (doc.HasMember("user_uuid"))
                    u = findUser(member(doc, "user_uuid"), true);
                else if (doc.HasMember("external_user_id"))
                    u = findUser(member(doc, "external_user_id"), false);
                else
                    return err(400, "missing_parameter", "user_uuid or external_user_id is required");
                if (u == nullptr)
                    return err(404, "not_found", "User not found");
                const User user = *u;
                const std::string token = issue(user.uuid);
                rapidjson::StringBuffer sb;
                Writer w(sb);
                w.StartObject();
                putStr(w, "access_token", token);
                // The default expires_at is the token's real expiry in whole seconds, UTC;
                // setTokenExpiresAt text replaces only what is written.
                putStr(w, "expires_at", tokenExpiresAt.empty() ? isoOfMs(tokens[token].expiresMs) : tokenExpiresAt);
                w.Key("user");
                w.StartObject();
                writeUser(w, user);
                w.EndObject();
                w.EndObject();
                Reply r;
                r.status = 201;
                r.body = sb.GetString();
                return r;
            }
            if (path == kUsersPath) {
                User u;
                u.uuid = newUuid();
                u.externalUserId = member(doc, "external_user_id");
                // Users without an external id never conflict; a repeated non-empty external id
                // gets 409 and is not stored.
                if (!u.externalUserId.empty() && findUser(u.externalUserId, false) != nullptr)
                    return err(409, "conflict", "A user with this external_user_id already exists");
                users.push_back(u);
                rapidjson::StringBuffer sb;
                Writer w(sb);
                w.StartObject();
                writeUser(w, u);
                w.EndObject();
                Reply r;
                r.status = 201;
                r.body = sb.GetString();
                return r;
            }
            // connect session
            (void)authToken;
            // Each connect session gets a fresh uuid used both as its id and in its URL. Nothing
            // about the session is kept.
            const std::string id = newUuid();
            rapidjson::StringBuffer sb;
            Writer w(sb);
            w.StartObject();
            putStr(w, "id", id);
            putStr(w, "url", "https://connect.bridgeapi.io/session/" + id);
            w.EndObject();
            Reply r;
            r.status = 201;
            r.body = sb.GetString();
            return r;
        }

        if (method != "GET")
            return err(404, "not_found", "No route for " + method + " " + path);

        if (path == kUsersPath)
            return page(path, target, params, writeAll(users, writeUser), nextOverride);

        if (path == kProvidersPath) {
            return page(path, target, params, writeAll(providers, [](Writer& w, const Provider& p) {
                putNumOrStr(w, "id", p.id);
                putStr(w, "name", p.name);
                putStr(w, "country_code", p.countryCode);
                putStr(w, "group_name", p.groupName);
                w.Key("capabilities");
                w.StartArray();
                w.String("aggregation");
                w.EndArray();
            }), nextOverride);
        }

        if (path == kItemsPath) {
            return page(path, target, params, writeAll(items, [](Writer& w, const Item& i) {
                putNumOrStr(w, "id", i.id);
                w.Key("status");
                w.Int(i.status);
                putStr(w, "status_code_info", i.statusCodeInfo);
                putStr(w, "status_code_description", i.statusCodeDescription);
                putNumOrStr(w, "provider_id", i.providerId);
                putStr(w, "account_types", i.accountTypes);
                putStr(w, "last_successful_refresh", i.lastSuccessfulRefresh);
                putStr(w, "last_try_refresh", i.lastTryRefresh);
                putStr(w, "authentication_expires_at", i.authenticationExpiresAt);
            }), nextOverride);
        }

        if (path == kAccountsPath) {
            std::vector<Account> list;
            // item_id is matched as exact text against each account's itemId, and the filtered
            // copy is what gets paged.
            const std::string* itemFilter = findParam(params, "item_id");
            for (const Account& a : accounts)
                if (itemFilter == nullptr || a.itemId == *itemFilter)
                    list.push_back(a);
            return page(path, target, params, writeAll(list, [](Writer& w, const Account& a) {
                putNumOrStr(w, "id", a.id);
                putStr(w, "name", a.name);
                putNumOrStr(w, "balance", a.balance);
                putNumOrStr(w, "accounting_balance", a.accountingBalance);
                putNumOrStr(w, "instant_balance", a.instantBalance);
                putStr(w, "updated_at", a.updatedAt);
                putStr(w, "last_refresh_at", a.lastRefreshAt);
                putStr(w, "last_refresh_status", a.lastRefreshStatus);
                putStr(w, "type", a.type);
                putStr(w, "currency_code", a.currencyCode);
                putNumOrStr(w, "item_id", a.itemId);
                putNumOrStr(w, "provider_id", a.providerId);
                putStr(w, "iban", a.iban);
                putStr(w, "data_access", a.dataAccess);
                putBool(w, "pro", a.pro);
                putBool(w, "paused", a.paused);
            }), nextOverride);
        }

        if (path == kTransactionsPath) {
            const std::string* account = findParam(params, "account_id");
            const std::string* since = findParam(params, "since");
            const std::string* minDate = findParam(params, "min_date");
            const std::string* maxDate = findParam(params, "max_date");
            long long sinceMs = 0, tmp = 0;
            // since must be a full parseIsoMs date, while min_date and max_date must be plain
            // ten-character dates. Any bad value refuses the whole request with 400.
            if (since != nullptr && !parseIsoMs(*since, sinceMs))
                return err(400, "invalid_parameter", "since is not a valid date-time");
            if ((minDate != nullptr && (minDate->size() != 10 || !parseIsoMs(*minDate, tmp)))
                || (maxDate != nullptr && (maxDate->size() != 10 || !parseIsoMs(*maxDate, tmp))))
                return err(400, "invalid_parameter", "min_date and max_date must be yyyy-mm-dd");
            std::vector<const Transaction*> list;
            for (const Transaction& t : transactions) {
                if (account != nullptr && t.accountId != *account)
                    continue;
                if (since != nullptr) {
                    long long u = 0;
                    // With since given, a transaction whose updatedAt does not parse is left out,
                    // and so is one updated before since.
                    if (!parseIsoMs(t.updatedAt, u) || u < sinceMs)
                        continue;
                }
                // Dates are compared as text, which orders correctly only because both sides are
                // yyyy-mm-dd.
                if (minDate != nullptr && t.date < *minDate)
                    continue;
                if (maxDate != nullptr && t.date > *maxDate)
                    continue;
                list.push_back(&t);
            }
            // Without this setting transactions come in the order they were added. With it they
            // are sorted by updatedAt text, newest first, and ties are broken by id text
            // descending, so "9" comes before "10".
            if (transactionsNewestFirst)
                std::stable_sort(list.begin(), list.end(), [](const Transaction* a, const Transaction* b) {
                    return a->updatedAt != b->updatedAt ? a->updatedAt > b->updatedAt : a->id > b->id;
                });
            return page(path, target, params, writeAll(list, [](Writer& w, const Transaction* pt) {
                const Transaction& t = *pt;
                putNumOrStr(w, "id", t.id);
                putStr(w, "clean_description", t.cleanDescription);
                putStr(w, "provider_description", t.providerDescription);
                putNumOrStr(w, "amount", t.amount);
                putStr(w, "date", t.date);
                putStr(w, "booking_date", t.bookingDate);
                putStr(w, "transaction_date", t.transactionDate);
                putStr(w, "value_date", t.valueDate);
                putStr(w, "updated_at", t.updatedAt);
                putStr(w, "currency_code", t.currencyCode);
                putBool(w, "deleted", t.deleted);
                putNumOrStr(w, "category_id", t.categoryId);
                putStr(w, "operation_type", t.operationType);
                putNumOrStr(w, "account_id", t.accountId);
                putBool(w, "future", t.future);
            }), nextOverride);
        }

        return err(404, "not_found", "No route for " + method + " " + path);
    }

    void handle(const httplib::Request& req, httplib::Response& res)
    {
        Request rec;
        rec.method = req.method;
        rec.path = req.path;
        rec.target = req.target;
        rec.body = req.body;
        // The address and port pseudo-headers that httplib adds are left out, so recorded headers
        // are only the ones the client sent.
        for (const auto& [k, v] : req.headers)
            if (!iequals(k, "REMOTE_ADDR") && !iequals(k, "REMOTE_PORT") && !iequals(k, "LOCAL_ADDR")
                && !iequals(k, "LOCAL_PORT"))
                rec.headers.emplace_back(k, v);
        rec.params = parseQuery(req.target);

        Reply reply;
        std::chrono::milliseconds delay{0};
        std::size_t index = 0;
        {
            std::unique_lock<std::mutex> lock(m);
            // index is absolute across clearRequests(), because recordBase adds the records
            // already dropped; the status written after a delay still finds its own record or is
            // skipped when that record was cleared.
            index = recordBase + records.size();
            records.push_back(rec);
            // The request is recorded and waiters are woken before any check, so even refused or
            // dropped requests show up in requests() and count for waitForRequests.
            cv.notify_all();

            const int call = ++callCounts[rec.method + " " + rec.path];
            int pageNo = 1;
            // On paged GETs the page number comes from the cursor. An unreadable cursor gives page
            // 0, which only scripts without a page condition match.
            if (isPaged(rec.method, rec.path)) {
                std::size_t off = 0;
                if (const std::string* after = findParam(rec.params, "after"))
                    if (!readCursor(*after, off, pageNo))
                        pageNo = 0;
            }

            // Scripts marked beforeChecks answer without any header or token check and without
            // spending a token use; other scripts apply only after the checks pass.
            const Script* s = matchScript(rec.method, rec.path, call, pageNo, true);
            std::optional<Reply> refused;
            if (s == nullptr) {
                refused = checkHeaders(req, rec.path);
                if (!refused)
                    s = matchScript(rec.method, rec.path, call, pageNo, false);
            }
            // The answer is copied while the lock is held, because clearScripts() may replace the
            // scripts vector as soon as the lock is released.
            const Answer answer = s != nullptr ? s->answer : Answer();
            delay = answer.delay;
            if (refused) {
                reply = *refused;
            } else if (answer.kind == Answer::Kind::Raw) {
                reply.status = answer.status;
                reply.body = answer.body;
                reply.contentType = answer.contentType;
            } else if (answer.kind == Answer::Kind::Drop) {
                reply.drop = true;
            } else {
                std::string auth = req.get_header_value("Authorization");
                reply = normalAnswer(rec.method, rec.path, rec.target, rec.params, rec.body,
                                     auth.rfind("Bearer ", 0) == 0 ? auth.substr(7) : std::string(), answer.nextUri);
            }
            for (const auto& h : answer.headers)
                reply.headers.push_back(h);

            // wait_for releases the mutex while waiting, so other requests and test calls go on
            // during a delay. A stop() ends the wait at once.
            if (delay.count() > 0)
                cv.wait_for(lock, delay, [this] { return stopping; });
            // A dropped request is recorded with status 0.
            if (index >= recordBase && index - recordBase < records.size())
                records[index - recordBase].status = reply.drop ? 0 : reply.status;
            cv.notify_all();
        }

        // Dropping shuts the socket down before httplib writes anything, so the client sees the
        // connection closed instead of the 500 set here.
        if (reply.drop) {
            shutdownConnection(port, req.remote_port);
            res.status = 500;
            return;
        }
        // The response is filled after the lock is released; scripted headers were already
        // appended to the reply.
        res.status = reply.status;
        for (const auto& [k, v] : reply.headers)
            res.set_header(k.c_str(), v.c_str());
        res.set_content(reply.body, reply.contentType.c_str());
    }
};

FakeBridge::FakeBridge() : FakeBridge(Options()) {}

FakeBridge::FakeBridge(Options options) : d(std::make_unique<Impl>())
{
    d->opt = std::move(options);
}

// Destroying the object stops the server and joins its thread.
FakeBridge::~FakeBridge() { stop(); }

// Calling this again while running does nothing. Setup failures throw std::runtime_error, and a
// server that binds but never reports running is stopped before the throw.
void FakeBridge::start()
{
    if (running())
        return;
    // A client that hangs up while an answer is written must not kill the test process.
    std::signal(SIGPIPE, SIG_IGN);

    std::unique_ptr<httplib::Server> svr;
    if (d->opt.tls != nullptr)
        svr = std::make_unique<httplib::SSLServer>(d->opt.tls->certFile().c_str(), d->opt.tls->keyFile().c_str());
    else
        svr = std::make_unique<httplib::Server>();
    if (!svr->is_valid())
        throw std::runtime_error("FakeBridge: the server could not be set up (certificate or key refused)");

    // Short keep-alive so that stop() never waits long on an idle connection.
    svr->set_keep_alive_timeout(1);
    // Headers and body go out in separate writes; without this, Nagle and delayed ACKs add ~40 ms
    // to every answer on a kept-alive connection.
    svr->set_tcp_nodelay(true);
    Impl* impl = d.get();
    auto handler = [impl](const httplib::Request& req, httplib::Response& res) { impl->handle(req, res); };
    // Every method on every path goes to the same handler, so routing and unknown paths are
    // handled by handle() and normalAnswer().
    svr->Get(".*", handler);
    svr->Post(".*", handler);
    svr->Put(".*", handler);
    svr->Patch(".*", handler);
    svr->Delete(".*", handler);

    // Port 0 asks the system for a free port. Binding happens before the thread starts, so port()
    // is valid as soon as start() returns.
    int port = d->opt.port;
    if (port == 0)
        port = svr->bind_to_any_port("127.0.0.1");
    else if (!svr->bind_to_port("127.0.0.1", port))
        port = -1;
    if (port <= 0)
        throw std::runtime_error("FakeBridge: cannot bind 127.0.0.1");
    {
        std::lock_guard<std::mutex> lock(d->m);
        d->stopping = false;
        d->port = port;
    }
    httplib::Server* raw = svr.get();
    d->svr = std::move(svr);
    d->thread = std::thread([raw] { raw->listen_after_bind(); });
    // Polls for up to about five seconds, one millisecond at a time, until the listening thread
    // reports it is running.
    for (int i = 0; i < 5000 && !raw->is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (!raw->is_running()) {
        stop();
        throw std::runtime_error("FakeBridge: the server did not start");
    }
}

// Doing nothing when no server exists makes repeated calls and the destructor's call harmless.
// stopping is set and cv notified before the server stops, so handlers in a scripted delay wake
// up.
void FakeBridge::stop()
{
    if (!d->svr)
        return;
    {
        std::lock_guard<std::mutex> lock(d->m);
        d->stopping = true;
    }
    d->cv.notify_all();
    d->svr->stop();
    if (d->thread.joinable())
        d->thread.join();
    d->svr.reset();
}

bool FakeBridge::running() const { return d->svr && d->svr->is_running(); }

// Read under the lock because start() writes the port under it.
int FakeBridge::port() const
{
    std::lock_guard<std::mutex> lock(d->m);
    return d->port;
}

std::string FakeBridge::baseUrl() const
{
    return std::string(d->opt.tls != nullptr ? "https" : "http") + "://127.0.0.1:" + std::to_string(port());
}

const std::string& FakeBridge::clientId() const { return d->opt.clientId; }
const std::string& FakeBridge::clientSecret() const { return d->opt.clientSecret; }

// An empty uuid gets a generated one. The uuid is not checked for duplicates.
std::string FakeBridge::addUser(const std::string& externalUserId, const std::string& uuid)
{
    std::lock_guard<std::mutex> lock(d->m);
    User u{uuid.empty() ? newUuid() : uuid, externalUserId};
    d->users.push_back(u);
    return u.uuid;
}

void FakeBridge::addProvider(const Provider& p)
{
    std::lock_guard<std::mutex> lock(d->m);
    d->providers.push_back(p);
}

void FakeBridge::addItem(const Item& i)
{
    std::lock_guard<std::mutex> lock(d->m);
    d->items.push_back(i);
}

void FakeBridge::addAccount(const Account& a)
{
    std::lock_guard<std::mutex> lock(d->m);
    d->accounts.push_back(a);
}

void FakeBridge::addTransaction(const Transaction& t)
{
    std::lock_guard<std::mutex> lock(d->m);
    d->transactions.push_back(t);
}

// Removes the data and every token. Scripts, recorded requests, call counts, page sizes and the
// token settings all stay.
void FakeBridge::clearData()
{
    std::lock_guard<std::mutex> lock(d->m);
    d->users.clear();
    d->providers.clear();
    d->items.clear();
    d->accounts.clear();
    d->transactions.clear();
    d->tokens.clear();
    d->tokenOrder.clear();
}

std::vector<FakeBridge::User> FakeBridge::users() const
{
    std::lock_guard<std::mutex> lock(d->m);
    return d->users;
}

// Adds to the data already present rather than replacing it. Numbers are parsed as strings so ids
// and amounts keep their exact text, and entries that are not objects are skipped. The whole text
// is parsed before the lock is taken, so a parse failure changes nothing.
bool FakeBridge::loadData(const std::string& jsonText, std::string* error)
{
    rapidjson::Document doc;
    doc.Parse<rapidjson::kParseNumbersAsStringsFlag>(jsonText.c_str(), jsonText.size());
    if (doc.HasParseError() || !doc.IsObject()) {
        if (error != nullptr)
            *error = "the data is not a JSON object";
        return false;
    }
    auto array = [&](const char* name) -> const rapidjson::Value* {
        const auto it = doc.FindMember(name);
        return it != doc.MemberEnd() && it->value.IsArray() ? &it->value : nullptr;
    };
    std::vector<User> users;
    std::vector<Provider> providers;
    std::vector<Item> items;
    std::vector<Account> accounts;
    std::vector<Transaction> transactions;
    if (const auto* a = array("users"))
        for (const auto& v : a->GetArray()) {
            if (!v.IsObject())
                continue;
            // A user without a uuid gets a generated one, as addUser does.
            User u{member(v, "uuid"), member(v, "external_user_id")};
            if (u.uuid.empty())
                u.uuid = newUuid();
            users.push_back(u);
        }
    if (const auto* a = array("providers"))
        for (const auto& v : a->GetArray()) {
            if (!v.IsObject())
                continue;
            Provider p;
            p.id = member(v, "id");
            p.name = member(v, "name");
            // Members read only under HasMember keep the struct's default when absent, while the
            // others become "" when missing.
            if (v.HasMember("country_code"))
                p.countryCode = member(v, "country_code");
            p.groupName = member(v, "group_name");
            providers.push_back(p);
        }
    if (const auto* a = array("items"))
        for (const auto& v : a->GetArray()) {
            if (!v.IsObject())
                continue;
            Item i;
            i.id = member(v, "id");
            i.providerId = member(v, "provider_id");
            if (v.HasMember("status"))
                i.status = std::atoi(member(v, "status").c_str());
            if (v.HasMember("status_code_info"))
                i.statusCodeInfo = member(v, "status_code_info");
            i.statusCodeDescription = member(v, "status_code_description");
            if (v.HasMember("account_types"))
                i.accountTypes = member(v, "account_types");
            i.lastSuccessfulRefresh = dateMember(v, "last_successful_refresh", true);
            i.lastTryRefresh = dateMember(v, "last_try_refresh", true);
            i.authenticationExpiresAt = dateMember(v, "authentication_expires_at", true);
            items.push_back(i);
        }
    if (const auto* a = array("accounts"))
        for (const auto& v : a->GetArray()) {
            if (!v.IsObject())
                continue;
            Account x;
            x.id = member(v, "id");
            x.itemId = member(v, "item_id");
            x.name = member(v, "name");
            if (v.HasMember("type"))
                x.type = member(v, "type");
            x.iban = member(v, "iban");
            if (v.HasMember("currency_code"))
                x.currencyCode = member(v, "currency_code");
            x.providerId = member(v, "provider_id");
            x.balance = member(v, "balance");
            x.instantBalance = member(v, "instant_balance");
            x.accountingBalance = member(v, "accounting_balance");
            if (v.HasMember("last_refresh_status"))
                x.lastRefreshStatus = member(v, "last_refresh_status");
            x.lastRefreshAt = member(v, "last_refresh_at");
            x.updatedAt = member(v, "updated_at");
            if (v.HasMember("data_access"))
                x.dataAccess = member(v, "data_access");
            x.pro = memberBool(v, "pro", false);
            x.paused = memberBool(v, "paused", false);
            accounts.push_back(x);
        }
    if (const auto* a = array("transactions"))
        for (const auto& v : a->GetArray()) {
            if (!v.IsObject())
                continue;
            Transaction t;
            t.id = member(v, "id");
            t.accountId = member(v, "account_id");
            t.amount = member(v, "amount");
            if (v.HasMember("currency_code"))
                t.currencyCode = member(v, "currency_code");
            t.cleanDescription = member(v, "clean_description");
            t.providerDescription = member(v, "provider_description");
            if (v.HasMember("operation_type"))
                t.operationType = member(v, "operation_type");
            t.date = dateMember(v, "date", false);
            t.bookingDate = dateMember(v, "booking_date", false);
            t.transactionDate = dateMember(v, "transaction_date", false);
            t.valueDate = dateMember(v, "value_date", false);
            t.updatedAt = dateMember(v, "updated_at", true);
            t.categoryId = member(v, "category_id");
            t.deleted = memberBool(v, "deleted", false);
            t.future = memberBool(v, "future", false);
            transactions.push_back(t);
        }

    std::lock_guard<std::mutex> lock(d->m);
    d->users.insert(d->users.end(), users.begin(), users.end());
    d->providers.insert(d->providers.end(), providers.begin(), providers.end());
    d->items.insert(d->items.end(), items.begin(), items.end());
    d->accounts.insert(d->accounts.end(), accounts.begin(), accounts.end());
    d->transactions.insert(d->transactions.end(), transactions.begin(), transactions.end());
    // Each page_sizes entry maps a path to a cap read with atoi, so a non-numeric value becomes 0,
    // which page() ignores.
    if (const auto it = doc.FindMember("page_sizes"); it != doc.MemberEnd() && it->value.IsObject())
        for (const auto& m : it->value.GetObject())
            d->pageSizes[m.name.GetString()] = std::atoi(valueText(m.value).c_str());
    return true;
}

void FakeBridge::setPageSize(const std::string& path, int n)
{
    std::lock_guard<std::mutex> lock(d->m);
    d->pageSizes[path] = n;
}

void FakeBridge::setLastPageNextUriAbsent(bool absent)
{
    std::lock_guard<std::mutex> lock(d->m);
    d->lastPageAbsent = absent;
}

void FakeBridge::setTransactionsNewestFirst(bool newestFirst)
{
    std::lock_guard<std::mutex> lock(d->m);
    d->transactionsNewestFirst = newestFirst;
}

// The argument is tried first as a uuid and then as an external id. When neither matches, the
// token is still issued and bound to the text as given.
std::string FakeBridge::issueToken(const std::string& userUuidOrExternalId)
{
    std::lock_guard<std::mutex> lock(d->m);
    const User* u = d->findUser(userUuidOrExternalId, true);
    if (u == nullptr)
        u = d->findUser(userUuidOrExternalId, false);
    return d->issue(u != nullptr ? u->uuid : userUuidOrExternalId);
}

// An unknown token is ignored. An expired token stays listed and keeps its user.
void FakeBridge::expireToken(const std::string& token)
{
    std::lock_guard<std::mutex> lock(d->m);
    if (auto it = d->tokens.find(token); it != d->tokens.end())
        it->second.expired = true;
}

// Only tokens issued so far are marked; tokens issued later start valid.
void FakeBridge::expireAllTokens()
{
    std::lock_guard<std::mutex> lock(d->m);
    for (auto& [k, t] : d->tokens)
        t.expired = true;
}

void FakeBridge::setTokenMaxUses(int n)
{
    std::lock_guard<std::mutex> lock(d->m);
    d->tokenMaxUses = n;
}

void FakeBridge::setTokenLifetime(std::chrono::seconds life)
{
    std::lock_guard<std::mutex> lock(d->m);
    d->tokenLifetime = life;
}

void FakeBridge::setTokenExpiresAt(const std::string& isoText)
{
    std::lock_guard<std::mutex> lock(d->m);
    d->tokenExpiresAt = isoText;
}

std::vector<std::string> FakeBridge::issuedTokens() const
{
    std::lock_guard<std::mutex> lock(d->m);
    return d->tokenOrder;
}

// Returns "" for a token this server never issued or that clearData() removed.
std::string FakeBridge::userOfToken(const std::string& token) const
{
    std::lock_guard<std::mutex> lock(d->m);
    const auto it = d->tokens.find(token);
    return it != d->tokens.end() ? it->second.uuid : std::string();
}

void FakeBridge::script(const std::string& path, Answer answer) { script(path, std::move(answer), When()); }

// Scripts accumulate in order, and an earlier matching script hides a later one until its times
// run out.
void FakeBridge::script(const std::string& path, Answer answer, When when)
{
    std::lock_guard<std::mutex> lock(d->m);
    d->scripts.push_back(Impl::Script{path, std::move(answer), std::move(when), 0});
}

void FakeBridge::clearScripts()
{
    std::lock_guard<std::mutex> lock(d->m);
    d->scripts.clear();
}

// Only requests since the last clearRequests(), in arrival order, each with the status filled in
// once answered or 0 before that or for a drop.
std::vector<FakeBridge::Request> FakeBridge::requests() const
{
    std::lock_guard<std::mutex> lock(d->m);
    return d->records;
}

std::vector<FakeBridge::Request> FakeBridge::requests(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(d->m);
    std::vector<Request> out;
    for (const Request& r : d->records)
        if (r.path == path)
            out.push_back(r);
    return out;
}

int FakeBridge::requestCount(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(d->m);
    return static_cast<int>(std::count_if(d->records.begin(), d->records.end(), [&](const Request& r) { return r.path == path; }));
}

// Moves recordBase forward so answers still pending in delays do not write into the new records,
// and resets call counts so When::call starts again from 1.
void FakeBridge::clearRequests()
{
    std::lock_guard<std::mutex> lock(d->m);
    d->recordBase += d->records.size();
    d->records.clear();
    d->callCounts.clear();
}

// n counts only requests since the last clearRequests(). The result is false when the timeout
// passes first, and true at once when enough are already recorded.
bool FakeBridge::waitForRequests(std::size_t n, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(d->m);
    return d->cv.wait_for(lock, timeout, [&] { return d->records.size() >= n; });
}
