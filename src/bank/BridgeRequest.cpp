/*
 * Sends requests to the Bridge REST service through a RestClient and writes a trace of each
 * exchange to a line sink. get and post connect once, rebuild the headers, and hand the send to
 * sendWithRetries, which waits and resends on HTTP 429 before finish decides whether the answer is
 * usable, forgets a refused token and writes the status and JSON lines. finish keeps the parsed
 * body in Impl so that getPages, which follows pagination.next_uri from page to page, does not
 * parse it twice. Values under secret member names are masked in the body and JSON lines written
 * to the journal.
 */
#include "bank/BridgeRequest.h"

#include "store/Deploiement.h"
#include "store/Udatamodule1.h"
#include "store/Utools.h"

#include "platform/Clock.h"
#include "platform/Regional.h"

#include <QLocale>
#include <QSet>
#include <QTimeZone>
#include <QUrl>

#include <chrono>
#include <limits>
#include <string_view>
#include <thread>

namespace {

// Operation names passed to the line sink: INFO for trace text, JSON for the answer's indented
// body.
const QString kInfo = QStringLiteral("INFO");
const QString kJson = QStringLiteral("JSON");
// Sent as the Bridge-Version header by setHeaders on every request.
const QString kApiVersion = QStringLiteral("2025-01-15");
const QString kJsonType = QStringLiteral("application/json");

// Shared by all instances; empty until SetWaitFunction sets it.
BridgeWaitFunction& waitFunction()
{
    static BridgeWaitFunction f;
    return f;
}

// A set wait function receives every wait, zero included; without one the thread sleeps, and only
// for a positive count.
void wait429(int seconds)
{
    if (const BridgeWaitFunction& f = waitFunction())
        f(seconds);
    else if (seconds > 0)
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
}

// Member names whose value must never reach the journal.
bool isSecretName(QStringView name)
{
    // Every name of a page goes through here: an ASCII name is lowered in place, without a copy.
    char16_t ascii[64];
    // Names of up to 64 UTF-16 units that are all ASCII are lowered into the stack buffer; any
    // other name is lowered through a QString copy.
    const qsizetype n = name.size();
    bool simple = n <= 64;
    for (qsizetype k = 0; simple && k < n; ++k) {
        const char16_t c = name.at(k).unicode();
        if (c >= 0x80) simple = false;
        else ascii[k] = c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c;
    }
    const QString lowered = simple ? QString() : name.toString().toLower();
    // Matching is by substring on the lowered name, so access_token, clientSecret and
    // Authorization all count.
    const QStringView l = simple ? QStringView(ascii, n) : QStringView(lowered);
    return l.contains(QLatin1String("token")) || l.contains(QLatin1String("secret"))
           || l.contains(QLatin1String("password")) || l.contains(QLatin1String("authorization"));
}

// The same for a name as the JSON text holds it (UTF-8).
bool isSecretName(std::string_view name)
{
    // A byte of 0x80 or more means UTF-8 text, decoded before the check.
    for (const char c : name)
        if (static_cast<unsigned char>(c) >= 0x80)
            return isSecretName(QStringView(QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()))));
    // A name too long for the buffer is all ASCII at this point, so Latin-1 decoding gives the
    // same characters.
    if (name.size() > 64)
        return isSecretName(QStringView(QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()))));
    // Widens each ASCII byte to one UTF-16 unit without allocating.
    char16_t wide[64];
    for (size_t k = 0; k < name.size(); ++k)
        wide[k] = static_cast<unsigned char>(name[k]);
    return isSecretName(QStringView(wide, static_cast<qsizetype>(name.size())));
}

// End (exclusive) of the JSON value starting at `from`, or the text's end when it is cut short.
qsizetype valueEnd(const QString& t, qsizetype from)
{
    // Three cases by the first character: a string ends after its closing quote, an object or
    // array at its matching bracket, anything else before the next comma, closing bracket or white
    // space. From 0 in "a\"b",1 the escaped quote is skipped and the result is 6.
    const qsizetype n = t.size();
    qsizetype i = from;
    if (i >= n)
        return n;
    if (t.at(i) == u'"') {
        for (++i; i < n; ++i) {
            if (t.at(i) == u'\\')
                ++i;
            else if (t.at(i) == u'"')
                return i + 1;
        }
        return n;
    }
    if (t.at(i) == u'{' || t.at(i) == u'[') {
        // Braces and brackets share one depth counter and those inside strings are ignored, so
        // {"a":"]"} ends after its final brace.
        int depth = 0;
        bool inString = false;
        for (; i < n; ++i) {
            const QChar c = t.at(i);
            if (inString) {
                if (c == u'\\')
                    ++i;
                else if (c == u'"')
                    inString = false;
            } else if (c == u'"') {
                inString = true;
            } else if (c == u'{' || c == u'[') {
                ++depth;
            } else if ((c == u'}' || c == u']') && --depth == 0) {
                return i + 1;
            }
        }
        return n;
    }
    // A number, true, false or null ends at the first delimiter; from past the end the result is
    // the text's size.
    while (i < n && t.at(i) != u',' && t.at(i) != u'}' && t.at(i) != u']' && !t.at(i).isSpace())
        ++i;
    return i;
}

// The path with its query, encoded as the REST client sends it.
QString withQuery(const QString& path, const BridgeQuery& query)
{
    // Path /v3/x with query a = "b c" gives /v3/x?a=b%20c; a path already holding ? is joined with
    // &. Used by getPages to record the last path.
    if (query.isEmpty())
        return path;
    QByteArray qs;
    for (const auto& [name, value] : query) {
        if (!qs.isEmpty())
            qs += '&';
        qs += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    return path + (path.contains(QLatin1Char('?')) ? u'&' : u'?') + QString::fromLatin1(qs);
}

} // namespace

// State behind a BridgeRequest: the RestClient, whether connecting was tried and succeeded, and
// the cached answer.
struct BridgeRequest::Impl {
    TDataModule1* dm = nullptr;
    BridgeLineSink sink;
    RestClient rest;
    bool connected = false;
    // Once true, ensureConnected does not connect again, whether or not the first try succeeded.
    bool connectTried = false;
    // The last usable answer as read for the journal's JSON line, kept for the paging to read
    // instead of parsing the same body again; `pageReady` while it is that of the last answer.
    JsonObject page;
    // Whether Load accepted the cached body; meaningful only while pageReady is true.
    bool pageParsed = false;
    bool pageReady = false;

    Impl(TDataModule1* m, RestSettings s, BridgeLineSink k) : dm(m), sink(std::move(k)), rest(std::move(s)) {}

    // Headers are rebuilt for each request: version and client credentials every time, accept,
    // content type and bearer token only when the options ask.
    void setHeaders(const BridgeRequestOptions& o)
    {
        rest.ClearAllHeaders();
        if (o.accept)
            rest.AddHeader(QStringLiteral("accept"), kJsonType);
        rest.AddHeader(QStringLiteral("Bridge-Version"), kApiVersion);
        if (o.contentType)
            rest.AddHeader(QStringLiteral("content-type"), kJsonType);
        rest.AddHeader(QStringLiteral("Client-Secret"), Client_Secret);
        rest.AddHeader(QStringLiteral("Client-Id"), Client_Id);
        if (o.bearer)
            rest.AddHeader(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + o.token);
    }
};

// Delegates to the main constructor with DefaultSettings.
BridgeRequest::BridgeRequest(TDataModule1* dm, BridgeLineSink sink)
    : BridgeRequest(dm, DefaultSettings(), std::move(sink))
{
}

BridgeRequest::BridgeRequest(TDataModule1* dm, RestSettings settings, BridgeLineSink sink)
    : d(std::make_unique<Impl>(dm, std::move(settings), std::move(sink)))
{
}

BridgeRequest::~BridgeRequest() = default;

// Base URL and CA file come from the deployment settings; the CA path is trimmed.
RestSettings BridgeRequest::DefaultSettings()
{
    RestSettings s;
    s.baseUrl = UrlBaseBridge();
    s.caFile = Deploiement().Bridge.FichierCA.trimmed();
    s.baseUrlSetting = ReglageDeploiement("BRIDGE", "Hote");
    return s;
}

void BridgeRequest::line(const QString& operation, const QString& message) const
{
    // Without a sink, trace lines are dropped.
    if (d->sink)
        d->sink(operation, message);
}

void BridgeRequest::writeOpeningLines()
{
    line(kInfo, QStringLiteral("--- Début opération ---"));
    line(kJson, QStringLiteral("--- Début JSON ---"));
}

bool BridgeRequest::connect(const BridgeRequestOptions& options)
{
    // Marked as tried before connecting, so a failed connection is not repeated by
    // ensureConnected.
    d->connectTried = true;
    d->connected = d->rest.Connect();
    // The failure reason and error text reach the journal only when the options ask for the common
    // lines.
    if (!d->connected && options.commonLines) {
        line(kInfo, QStringLiteral("ConnectFailReason: %1").arg(d->rest.connectFailReason()));
        line(kInfo, d->rest.lastErrorText());
    }
    return d->connected;
}

bool BridgeRequest::ensureConnected(const BridgeRequestOptions& options)
{
    // True once any connect was tried, even a failed one; getPages therefore tests connected as
    // well.
    return d->connectTried || connect(options);
}

bool BridgeRequest::connected() const { return d->connected; }

int BridgeRequest::connectFailReason() const { return d->rest.connectFailReason(); }

QString BridgeRequest::lastErrorText() const { return d->rest.lastErrorText(); }

namespace {

// Shared by GET and POST once the request is sent: status rule, trace lines, token rule.
// `page` receives the answer as read for the journal's JSON line, and `pageRead` says whether it
// was read (it is only for a usable answer with that line).
BridgeAnswer finish(BridgeRequest& frame, RestClient& rest, TDataModule1* dm, bool sent, QByteArray&& body,
                    const BridgeRequestOptions& o, JsonObject& page, bool& pageRead, bool& pageParsed)
{
    // Cleared first so a failed or unusable answer does not leave an older page marked ready.
    pageRead = false;
    BridgeAnswer a;
    // Not sent: the answer stays unanswered and carries the client's error text.
    if (!sent) {
        a.errorText = rest.lastErrorText();
        if (o.commonLines)
            frame.line(kInfo, a.errorText);
        return a;
    }
    a.answered = true;
    a.status = rest.responseStatusCode();
    a.header = rest.responseHeader();
    a.body = std::move(body);
    // With only2xx a 204 is usable and a 302 is not; without it anything below 400, 3xx included,
    // is usable.
    a.usable = o.only2xx ? (a.status >= 200 && a.status <= 299) : (a.status < 400);
    // A refused bearer token is worthless: forget it so the next caller asks for a new one.
    if (o.bearer && a.status == 401 && dm)
        dm->OublierTokenBridge(o.token);
    // The status line is written for every sent request; header and masked body follow only for an
    // unusable answer.
    if (o.commonLines) {
        frame.line(kInfo, QStringLiteral("response status code = %1").arg(a.status));
        if (!a.usable) {
            frame.line(kInfo, QStringLiteral("Response Status Code = %1").arg(a.status));
            frame.line(kInfo, QStringLiteral("Response Header:"));
            frame.line(kInfo, a.header);
            frame.line(kInfo, QStringLiteral("Response Body:"));
            frame.line(kInfo, BridgeRequest::BodyForJournal(a.body));
        }
    }
    if (a.usable && o.pageJson) {
        // The body is parsed only for a usable answer whose options ask for the JSON line, and the
        // result lands in Impl's page.
        pageParsed = page.Load(a.body, o.keepUnreadableValues ? JsonObject::UnreadableValues::Keep
                                                              : JsonObject::UnreadableValues::Refuse);
        pageRead = true;
        // A UTF-16 unit never takes more than 3 bytes: 4 per character kept is always enough.
        const qsizetype octets = o.pageJsonLength > 0 ? 4 * static_cast<qsizetype>(o.pageJsonLength)
                                                      : std::numeric_limits<qsizetype>::max();
        // The indented text is limited to octets bytes, and the callback makes members with secret
        // names masked.
        frame.line(kJson, QString::fromUtf8(page.emitIndentedStart(
                              octets, [](std::string_view name) { return isSecretName(name); })));
    }
    return a;
}

} // namespace

BridgeAnswer BridgeRequest::sendWithRetries(const QString& verb, const QString& path,
                                            const BridgeRequestOptions& options,
                                            const std::function<bool(QByteArray&)>& send)
{
    // Each pass sends again into a fresh body. A 429 is retried while fewer than kMaxRetries429
    // waits were made; after that the 429 answer goes to finish like any other and, being 400 or
    // more, is not usable.
    for (int retry = 0;; ++retry) {
        QByteArray body;
        const bool sent = send(body);
        if (sent && d->rest.responseStatusCode() == 429 && retry < kMaxRetries429) {
            const int seconds = RetryAfterSeconds(d->rest.responseHeader(), appClock().now());
            // The journal message keeps only the path, without its query string.
            const auto q = path.indexOf(QLatin1Char('?'));
            const QString message =
                QStringLiteral("Trop de requêtes Bridge (HTTP 429) sur %1 %2 : attente de %3 s avant le nouvel "
                               "essai %4/%5")
                    .arg(verb, q < 0 ? path : path.left(q))
                    .arg(seconds)
                    .arg(retry + 1)
                    .arg(kMaxRetries429);
            // Every wait reaches the journal, whatever trace the operation keeps.
            if (d->dm)
                d->dm->LogOperation(kInfo, message, QString(), QStringLiteral("Bridge"));
            else
                line(kInfo, message);
            // The wait comes from Retry-After, bounded by RetryAfterSeconds.
            wait429(seconds);
            continue;
        }
        // Impl's cache fields are passed by reference, so finish updates the page that getPages
        // then reads.
        return finish(*this, d->rest, d->dm, sent, std::move(body), options, d->page, d->pageReady, d->pageParsed);
    }
}

BridgeAnswer BridgeRequest::get(const QString& path, const BridgeRequestOptions& options, const BridgeQuery& query)
{
    // When connecting failed, now or on an earlier call, nothing is sent and the answer carries
    // the client's last error.
    if (!ensureConnected(options)) {
        BridgeAnswer a;
        a.errorText = d->rest.lastErrorText();
        return a;
    }
    d->setHeaders(options);
    // Query parameters from an earlier call are cleared before this call's are added.
    d->rest.ClearAllQueryParams();
    for (const auto& [name, value] : query)
        d->rest.AddQueryParam(name, value);
    return sendWithRetries(QStringLiteral("GET"), path, options, [this, &path](QByteArray& body) {
        return d->rest.FullRequestNoBody(QStringLiteral("GET"), path, body);
    });
}

BridgeAnswer BridgeRequest::post(const QString& path, const QByteArray& jsonBody, const BridgeRequestOptions& options)
{
    if (!ensureConnected(options)) {
        BridgeAnswer a;
        a.errorText = d->rest.lastErrorText();
        return a;
    }
    d->setHeaders(options);
    // Clears any query parameters left by a GET; a POST sends none.
    d->rest.ClearAllQueryParams();
    return sendWithRetries(QStringLiteral("POST"), path, options, [this, &path, &jsonBody](QByteArray& body) {
        return d->rest.FullRequestBody(QStringLiteral("POST"), path, jsonBody, body);
    });
}

BridgeAnswer BridgeRequest::postMember(const QString& path, const QString& member, const QString& value,
                                       const BridgeRequestOptions& options)
{
    // The body is a JSON object holding the one member as a string.
    JsonObject req;
    req.UpdateString(member, value);
    return post(path, req.emitUtf8(true), options);
}

BridgePagingResult BridgeRequest::getPages(const QString& firstPath, const BridgeQuery& firstQuery,
                                           const BridgeRequestOptions& options, int maxPages,
                                           const BridgePageProc& onPage)
{
    BridgePagingResult r;
    // ensureConnected is also true after an earlier failed try, so connected is checked too.
    if (!ensureConnected(options) || !d->connected) {
        r.last.errorText = d->rest.lastErrorText();
        return r;
    }
    r.connected = true;

    QString path = firstPath;
    BridgeQuery query = firstQuery;
    QSet<QString> requested;
    // Every requested path is recorded so that a next link back to one of them ends the loop
    // instead of repeating pages.
    requested.insert(firstPath);
    for (;;) {
        // Later pages carry the whole query (cursor included) in the link itself.
        r.lastPath = withQuery(path, query);
        r.last = get(path, options, query);
        // Only the first request takes firstQuery; later paths come from next_uri with their query
        // included.
        query.clear();
        // A failed or unusable answer ends the listing; pages counts only usable answers.
        if (!r.last.usable) {
            r.failed = true;
            break;
        }
        ++r.pages;
        // The answer already read for the journal is not read a second time.
        JsonObject lu;
        // The cached page is used only when finish just read this answer, and it is marked
        // consumed at once.
        const bool dejaLu = d->pageReady;
        d->pageReady = false;
        JsonObject& page = dejaLu ? d->page : lu;
        if (dejaLu) page.putI(0);
        const bool parsed = dejaLu ? d->pageParsed : page.Load(r.last.body, options.keepUnreadableValues
                                                                 ? JsonObject::UnreadableValues::Keep
                                                                 : JsonObject::UnreadableValues::Refuse);
        // A page counts as a listing only when it parsed and SizeOfArray of resources is not
        // negative.
        const bool wellFormed = parsed && page.SizeOfArray(QStringLiteral("resources")) >= 0;
        // The callback sees every usable page, a malformed one included, before the checks below;
        // without a callback reading goes on.
        const bool goOn = onPage ? onPage(page, r.last, r.pages) : true;
        if (!wellFormed) {
            // Not a listing page: no rows and no next page, and the listing is not known to be whole.
            r.failed = true;
            r.unreadablePage = r.pages;
            break;
        }
        QString next = PathFromNextUri(page.stringOf(QStringLiteral("pagination.next_uri")));
        // Some answers spell the absence of a next page as the text "null".
        if (next.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0)
            next.clear();
        if (!goOn) {
            r.stoppedByCaller = true;
            // The caller stopped: the next path is kept, if safe and not yet requested, so reading
            // can resume from it.
            if (IsSafePath(next) && !requested.contains(next))
                r.nextPath = next;
            break;
        }
        // No next link: the listing is whole.
        if (next.isEmpty()) {
            r.complete = true;
            break;
        }
        if (!IsSafePath(next) || requested.contains(next)) {
            r.badNextUri = true;
            break;
        }
        // maxPages of 0 or less means no cap; with maxPages 3, a third page that links on stops
        // the loop with pageCapReached.
        if (maxPages > 0 && r.pages >= maxPages) {
            r.pageCapReached = true;
            break;
        }
        requested.insert(next);
        path = next;
    }
    return r;
}

QString BridgeRequest::PathFromNextUri(const QString& nextUri)
{
    const QString t = Regional::Trim(nextUri);
    const auto at = t.indexOf(QStringLiteral("/v3/"));
    return at >= 0 ? t.mid(at) : t;
}

bool BridgeRequest::IsSafePath(const QString& path)
{
    // A path must start with a slash, so a full URL that PathFromNextUri could not cut fails here.
    if (!path.startsWith(QLatin1Char('/')) || path == QLatin1String("null"))
        return false;
    // Any space, control character or DEL makes the path unsafe, so a link cannot carry white
    // space or a line break into the request.
    for (QChar c : path) {
        if (c.unicode() <= 0x20 || c.unicode() == 0x7F || c.category() == QChar::Other_Control
            || c.isSpace())
            return false;
    }
    return true;
}

QString BridgeRequest::NextPathFromUri(const QString& nextUri)
{
    // Empty when the cut path is not safe.
    const QString p = PathFromNextUri(nextUri);
    return IsSafePath(p) ? p : QString();
}

int BridgeRequest::RetryAfterSeconds(const QString& headerBlock, const QDateTime& now)
{
    QString value;
    bool found = false;
    // Lines are split on line feeds; the name is trimmed and compared without case, and the
    // value's trim drops a trailing carriage return.
    for (const QString& l : headerBlock.split(QLatin1Char('\n'))) {
        const auto colon = l.indexOf(QLatin1Char(':'));
        if (colon > 0 && l.left(colon).trimmed().compare(QLatin1String("Retry-After"), Qt::CaseInsensitive) == 0) {
            value = l.mid(colon + 1).trimmed();
            found = true;
            break;
        }
    }
    // No header or an empty value gives kDefaultWait429.
    if (!found || value.isEmpty())
        return kDefaultWait429;
    bool isNumber = true;
    // Digits only; a sign or a fraction sends the value to the date parse, which then fails and
    // gives kDefaultWait429.
    for (QChar c : value)
        isNumber = isNumber && c >= u'0' && c <= u'9';
    if (isNumber) {
        // Long digit strings are far beyond the cap anyway.
        if (value.size() > 6)
            return kMaxWait429;
        // Retry-After: 30 gives the smaller of 30 and kMaxWait429.
        return std::min(value.toInt(), kMaxWait429);
    }
    // An HTTP date, "Sun, 06 Nov 1994 08:49:37 GMT".
    QDateTime when = QLocale::c().toDateTime(value, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    if (!when.isValid())
        return kDefaultWait429;
    // The parsed time is taken as UTC, as its GMT suffix says.
    when.setTimeZone(QTimeZone::utc());
    const qint64 ms = now.msecsTo(when);
    // A date already past means no wait.
    if (ms <= 0)
        return 0;
    // Rounded up to whole seconds: 1500 ms gives (1500 + 999) / 1000 = 2, bounded by kMaxWait429.
    return static_cast<int>(std::min<qint64>((ms + 999) / 1000, kMaxWait429));
}

void BridgeRequest::SetWaitFunction(BridgeWaitFunction wait) { waitFunction() = std::move(wait); }

QString BridgeRequest::PagingShortfall(const BridgePagingResult& r)
{
    // Tests run in order and the first that holds describes the shortfall; a complete listing
    // gives an empty text.
    if (!r.connected) return QStringLiteral("connexion à Bridge impossible : ") + r.last.errorText;
    if (r.unreadablePage > 0) return QStringLiteral("réponse illisible de Bridge (page %1)").arg(r.unreadablePage);
    // pages counts only usable pages, so the one that failed is pages + 1.
    if (r.failed && !r.last.answered)
        return QStringLiteral("requête sans réponse (page %1) : %2").arg(r.pages + 1).arg(r.last.errorText);
    if (r.failed) return QStringLiteral("réponse HTTP %1 de Bridge (page %2)").arg(r.last.status).arg(r.pages + 1);
    if (r.badNextUri) return QStringLiteral("lien vers la page suivante refusé après la page %1").arg(r.pages);
    if (r.pageCapReached)
        return QStringLiteral("limite de %1 pages atteinte alors que Bridge en annonçait d'autres").arg(r.pages);
    if (!r.complete) return QStringLiteral("lecture arrêtée après la page %1").arg(r.pages);
    return {};
}

QString BridgeRequest::BodyForJournal(const QByteArray& body)
{
    // Walks the text once; each quoted string is a candidate member name, kept as one when a colon
    // follows it.
    QString t = QString::fromUtf8(body);
    qsizetype i = 0;
    while (i < t.size()) {
        if (t.at(i) != u'"') {
            ++i;
            continue;
        }
        const qsizetype close = valueEnd(t, i);
        const QStringView name = QStringView(t).mid(i + 1, close - i - 2);
        qsizetype j = close;
        while (j < t.size() && t.at(j).isSpace())
            ++j;
        // {"access_token": "abc"} becomes {"access_token": "***"}; any value, object or array
        // included, is replaced whole.
        if (j < t.size() && t.at(j) == u':' && isSecretName(name)) {
            ++j;
            while (j < t.size() && t.at(j).isSpace())
                ++j;
            const qsizetype end = valueEnd(t, j);
            t.replace(j, end - j, QStringLiteral("\"***\""));
            // Resumes past the five characters of the "***" just written.
            i = j + 5;
        } else {
            // Not a secret name: resumes after the closing quote, so quotes inside a string are
            // not taken as new names.
            i = close;
        }
    }
    return t;
}
