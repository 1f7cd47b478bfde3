/*
 * Sends HTTP requests to one configured base URL through a single libcurl easy handle that the
 * Impl keeps for the client's lifetime. Connect may probe reachability first on a separate handle
 * that is thrown away afterwards. Headers and query parameters added by the caller persist across
 * calls, and both request entry points funnel into Impl::request. Each request checks the path and
 * base URL, builds the final URL, resets the handle and reapplies the shared transport options,
 * then stores the status, the header block and the error text in the Impl for the accessors to
 * read.
 */
#include "platform/RestClient.h"

#include <QUrl>
#include <curl/curl.h>

#include <mutex>

namespace {

// Whichever RestClient is built first initialises libcurl's global state. std::call_once stops two
// clients built on different threads from both running curl_global_init, which is not thread-safe.
void globalInitOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Reasons given by Connect(); journaled, not interpreted.
enum ConnectReason {
    ReasonNone = 0,
    ReasonBadUrl = 1,
    ReasonDns = 2,
    ReasonRefused = 3,
    ReasonTimeout = 4,
    ReasonTls = 5,
    ReasonCertificate = 6,
    ReasonOther = 99,
};

// Folds libcurl codes into the coarse reason groups. For example, CURLE_COULDNT_RESOLVE_PROXY
// counts as a DNS failure, and every code not listed becomes ReasonOther (99).
int reasonOf(CURLcode code)
{
    switch (code) {
    case CURLE_OK:
        return ReasonNone;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
        return ReasonBadUrl;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
        return ReasonDns;
    case CURLE_COULDNT_CONNECT:
        return ReasonRefused;
    case CURLE_OPERATION_TIMEDOUT:
        return ReasonTimeout;
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
        return ReasonCertificate;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
        return ReasonTls;
    default:
        return ReasonOther;
    }
}

// Returning size*count tells libcurl the whole chunk was taken; any other value would abort the
// transfer with a write error.
size_t onBody(char* data, size_t size, size_t count, void* user)
{
    auto* out = static_cast<QByteArray*>(user);
    out->append(data, static_cast<qsizetype>(size * count));
    return size * count;
}

// Called once per header line, with its line end, which is chopped off here. Blank separator lines
// are dropped. The status line itself is never kept: the status comes from CURLINFO_RESPONSE_CODE
// instead.
size_t onHeader(char* data, size_t size, size_t count, void* user)
{
    auto* lines = static_cast<QList<QByteArray>*>(user);
    QByteArray line(data, static_cast<qsizetype>(size * count));
    while (line.endsWith('\n') || line.endsWith('\r'))
        line.chop(1);
    // A new status line starts a new header block (an interim 100 answer comes first).
    if (line.startsWith("HTTP/"))
        lines->clear();
    else if (!line.isEmpty())
        lines->append(line);
    return size * count;
}

QString stripTrailingSlashes(QString s)
{
    while (s.endsWith(QLatin1Char('/')))
        s.chop(1);
    return s;
}

// A path may only extend the base URL: it must start with "/" and hold no blank or control character,
// so no text from outside can turn into another host, scheme or header.
bool pathIsSafe(const QString& path)
{
    // An empty path fails here as well.
    if (!path.startsWith(QLatin1Char('/')))
        return false;
    for (QChar c : path) {
        // Units up to 0x20 cover space, tab, CR and LF, and 0x7F is DEL. Non-ASCII characters
        // pass.
        if (c.unicode() <= 0x20 || c.unicode() == 0x7F)
            return false;
    }
    return true;
}

// Credentials travel in headers: plain http is allowed only to this machine (127.0.0.0/8, localhost,
// [::1]), as the tests' stand-in servers are.
bool isLoopbackHost(const QString& host)
{
    // Host names compare case-insensitively. QUrl::host() gives IPv6 addresses without brackets,
    // so "[::1]" arrives here as "::1".
    const QString h = host.toLower();
    if (h == QLatin1String("localhost") || h == QLatin1String("::1"))
        return true;
    const QStringList parts = h.split(QLatin1Char('.'));
    // Only dotted quads of exactly four parts qualify: "127.1" is refused.
    if (parts.size() != 4)
        return false;
    for (const QString& p : parts) {
        bool ok = false;
        const int v = p.toInt(&ok);
        // No leading zero: some resolvers read "0127" as octal, another host.
        if (!ok || p.isEmpty() || p.size() > 3 || v < 0 || v > 255 || !p.at(0).isDigit()
            || (p.size() > 1 && p.startsWith(QLatin1Char('0'))))
            return false;
    }
    // Every part is a valid octet by now, and only the first one decides, so any 127.x.y.z is
    // accepted.
    return parts.first().toInt() == 127;
}

// Empty when requests may go to `base`; otherwise why they may not (in French).
QString refusalOf(const QString& base)
{
    const QUrl url(base);
    // A base with no host is refused with the invalid-address text. An example is a bare
    // "example.com", which QUrl reads as a path.
    if (base.isEmpty() || !url.isValid() || url.host().isEmpty()
        || (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http")))
        return QStringLiteral("Adresse du serveur invalide ou absente");
    if (url.scheme() == QLatin1String("http") && !isLoopbackHost(url.host()))
        return QStringLiteral("Adresse du serveur refusée : %1 n'est permis qu'en https (http:// seulement pour "
                              "cette machine : 127.0.0.1, localhost, [::1]), afin que les identifiants ne "
                              "circulent jamais en clair")
            .arg(url.host());
    return {};
}

// The path without its query, for error texts.
QString pathOnly(const QString& path)
{
    // "/items?page=2" gives "/items", so query values stay out of error texts.
    const auto q = path.indexOf(QLatin1Char('?'));
    return q < 0 ? path : path.left(q);
}

} // namespace

// Holds the settings, the reused easy handle, the persistent headers and query parameters, and the
// results of the last call. errorBuffer is the CURLOPT_ERRORBUFFER target, which libcurl writes
// into during each perform, so it has to live as long as the handle does.
struct RestClient::Impl {
    RestSettings settings;
    CURL* curl = nullptr;
    QList<QPair<QString, QString>> headers;
    QList<QPair<QString, QString>> query;
    int status = 0;
    QString header;
    QString lastError;
    int connectReason = 0;
    char errorBuffer[CURL_ERROR_SIZE] = {};

    // Options shared by Connect's probe and by every request. Redirects are never followed, peer
    // and host verification are forced on, and only http and https are permitted. The empty
    // CURLOPT_PROXY disables any proxy taken from the environment. The low-speed pair aborts once
    // under 1 byte per second arrives for lowSpeedTimeS seconds.
    void applyCommonOptions(CURL* h)
    {
        curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
        // libcurl copies string options, so the temporary from toLocal8Bit may be freed at the end
        // of the statement.
        if (!settings.caFile.isEmpty())
            curl_easy_setopt(h, CURLOPT_CAINFO, settings.caFile.toLocal8Bit().constData());
        curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(settings.connectTimeoutS));
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(settings.lowSpeedTimeS));
        curl_easy_setopt(h, CURLOPT_TIMEOUT, static_cast<long>(settings.totalTimeoutS));
        curl_easy_setopt(h, CURLOPT_PROXY, "");
    }

    QString baseUrl() const { return stripTrailingSlashes(settings.baseUrl.trimmed()); }

    // A text about the base URL, with the setting to fix when one is named.
    QString withSetting(QString text) const
    {
        // Only a non-empty refusal gets the setting name appended. An allowed base stays empty, so
        // callers keep testing isEmpty().
        if (!text.isEmpty() && !settings.baseUrlSetting.isEmpty())
            text += QStringLiteral(" (") + settings.baseUrlSetting + u')';
        return text;
    }

    QString failureText(const QString& what, CURLcode code) const
    {
        // libcurl's detailed buffer is preferred, with the generic strerror text as fallback.
        // request empties the buffer before each perform so an older message cannot appear. For a
        // DNS failure the result reads "GET /items : <detail> (code 6)".
        QString detail = QString::fromUtf8(errorBuffer).trimmed();
        if (detail.isEmpty())
            detail = QString::fromUtf8(curl_easy_strerror(code));
        return QStringLiteral("%1 : %2 (code %3)").arg(what, detail).arg(static_cast<int>(code));
    }

    bool request(const QString& verb, const QString& path, const QByteArray* requestBody, QByteArray& responseBody);
};

RestClient::RestClient(RestSettings settings) : d(std::make_unique<Impl>())
{
    globalInitOnce();
    d->settings = std::move(settings);
    // curl_easy_init may return null. request then fails with the "not initialised" text instead
    // of using a null handle.
    d->curl = curl_easy_init();
}

RestClient::~RestClient()
{
    if (d->curl)
        curl_easy_cleanup(d->curl);
}

bool RestClient::Connect()
{
    // The previous outcome is cleared first, so a success leaves reason 0 and an empty error.
    d->connectReason = 0;
    d->lastError.clear();
    const QString base = d->baseUrl();
    // The same refusal rules as for requests apply, so a malformed base or a non-loopback
    // plain-http base fails with ReasonBadUrl before any network traffic.
    if (const QString refused = d->withSetting(refusalOf(base)); !refused.isEmpty()) {
        d->connectReason = ReasonBadUrl;
        d->lastError = refused;
        return false;
    }
    // A connection-only probe: TCP, and the TLS handshake with its certificate checks for https.
    CURL* probe = curl_easy_init();
    if (!probe) {
        d->connectReason = ReasonOther;
        d->lastError = QStringLiteral("Initialisation du client HTTP impossible");
        return false;
    }
    // A local buffer, because the probe is not d->curl. It stays in scope until curl_easy_cleanup
    // below.
    char probeError[CURL_ERROR_SIZE] = {};
    d->applyCommonOptions(probe);
    curl_easy_setopt(probe, CURLOPT_ERRORBUFFER, probeError);
    curl_easy_setopt(probe, CURLOPT_URL, (base + QLatin1Char('/')).toUtf8().constData());
    // CONNECT_ONLY stops after the connection and TLS handshake without sending any request. The
    // probe's connection closes with its handle and is not the one later requests use.
    curl_easy_setopt(probe, CURLOPT_CONNECT_ONLY, 1L);
    const CURLcode rc = curl_easy_perform(probe);
    bool ok = rc == CURLE_OK;
    if (!ok) {
        d->connectReason = reasonOf(rc);
        QString detail = QString::fromUtf8(probeError).trimmed();
        if (detail.isEmpty())
            detail = QString::fromUtf8(curl_easy_strerror(rc));
        d->lastError = QStringLiteral("Connexion au serveur impossible : %1 (code %2)")
                           .arg(detail)
                           .arg(static_cast<int>(rc));
    }
    curl_easy_cleanup(probe);
    return ok;
}

int RestClient::connectFailReason() const { return d->connectReason; }

void RestClient::AddHeader(const QString& name, const QString& value)
{
    // Names match case-insensitively. AddHeader("authorization", x) therefore replaces an earlier
    // "Authorization" value, keeping that header's first spelling and position.
    for (auto& h : d->headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0) {
            h.second = value;
            return;
        }
    }
    d->headers.append({name, value});
}

void RestClient::ClearAllHeaders() { d->headers.clear(); }

void RestClient::ClearAllQueryParams() { d->query.clear(); }

// No deduplication: adding "page" twice sends both pairs, in insertion order.
void RestClient::AddQueryParam(const QString& name, const QString& value) { d->query.append({name, value}); }

bool RestClient::Impl::request(const QString& verb, const QString& path, const QByteArray* requestBody,
                               QByteArray& responseBody)
{
    // Every result of the previous call is cleared up front. After a false return the status is 0,
    // the header is empty, and responseBody never holds an earlier answer.
    responseBody.clear();
    status = 0;
    header.clear();
    lastError.clear();
    errorBuffer[0] = '\0';
    const QString what = verb + QLatin1Char(' ') + pathOnly(path);
    if (!curl) {
        lastError = QStringLiteral("%1 : client HTTP non initialisé").arg(what);
        return false;
    }
    if (!pathIsSafe(path)) {
        lastError = QStringLiteral("Chemin de requête refusé : %1").arg(pathOnly(path).left(200));
        return false;
    }
    const QString base = baseUrl();
    if (base.isEmpty()) {
        lastError = QStringLiteral("%1 : %2").arg(what, withSetting(QStringLiteral("adresse du serveur absente")));
        return false;
    }
    if (const QString refused = withSetting(refusalOf(base)); !refused.isEmpty()) {
        lastError = QStringLiteral("%1 : %2").arg(what, refused);
        return false;
    }

    // The path is appended raw. pathIsSafe guaranteed a leading "/", so the path can only extend
    // the base.
    QByteArray url = base.toUtf8() + path.toUtf8();
    if (!query.isEmpty()) {
        QByteArray qs;
        for (const auto& [name, value] : query) {
            if (!qs.isEmpty())
                qs += '&';
            // Name and value are percent-encoded separately, so a value "a&b" becomes "a%26b" and
            // cannot start another parameter.
            qs += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
        }
        // "/items?x=1" with page=2 becomes "/items?x=1&page=2", while "/items" becomes
        // "/items?page=2".
        url += (path.contains(QLatin1Char('?')) ? '&' : '?') + qs;
    }

    // The handle keeps its connection between requests (pages of one operation share it); the
    // per-request options are set again each time.
    curl_easy_reset(curl);
    applyCommonOptions(curl);
    // curl_easy_reset dropped the error buffer, so it is set again here; it was emptied above.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl, CURLOPT_URL, url.constData());

    struct curl_slist* list = nullptr;
    for (const auto& [name, value] : headers) {
        QByteArray line = name.toUtf8();
        // Strip CR/LF so that a value can never add a header of its own.
        QByteArray v = value.toUtf8();
        v.replace('\r', ' ').replace('\n', ' ');
        // An empty value is sent as "Name;", libcurl's form for a header with no value. "Name:"
        // alone would remove the header instead.
        line += v.isEmpty() ? QByteArray(";") : QByteArray(": ") + v;
        list = curl_slist_append(list, line.constData());
    }
    // libcurl would add "Expect: 100-continue" to large POSTs; the answer must come at once.
    list = curl_slist_append(list, "Expect:");
    // Only the headers the caller added: no default "Accept: */*" from libcurl.
    bool hasAccept = false;
    // A caller's Accept header, in any case, is sent as given. Otherwise "Accept:" with nothing
    // after it removes libcurl's default.
    for (const auto& h : headers)
        hasAccept = hasAccept || h.first.compare(QLatin1String("accept"), Qt::CaseInsensitive) == 0;
    if (!hasAccept)
        list = curl_slist_append(list, "Accept:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);

    // The callbacks fill headerLines and responseBody during perform. Both outlive the call to
    // curl_easy_perform.
    QList<QByteArray> headerLines;
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &responseBody);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &headerLines);

    // The verb is uppercased, so "put" is sent as PUT. CUSTOMREQUEST only renames the method,
    // while POSTFIELDS still supplies the body, so a PUT or PATCH can carry one.
    const QByteArray verbBytes = verb.toUpper().toLatin1();
    if (requestBody) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(requestBody->size()));
        // libcurl does not copy POSTFIELDS, so the body must stay alive until perform returns,
        // which the caller's reference ensures. The explicit size allows empty bodies and bodies
        // containing zero bytes.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, requestBody->constData());
        if (verbBytes != "POST")
            curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, verbBytes.constData());
    } else if (verbBytes != "GET") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, verbBytes.constData());
    } else {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    }

    const CURLcode rc = curl_easy_perform(curl);
    // The handle stops referring to the header list before the list is freed, so it never points
    // at freed memory between calls.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(list);

    // A transport failure discards any partial body, so a cut-off answer never reaches the caller
    // as data.
    if (rc != CURLE_OK) {
        lastError = failureText(what, rc);
        responseBody.clear();
        return false;
    }
    long code = 0;
    // Any HTTP status, 404 or 500 included, counts as success here; callers read
    // responseStatusCode().
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    status = static_cast<int>(code);
    QStringList lines;
    for (const auto& l : headerLines)
        lines.append(QString::fromUtf8(l));
    // Only the last block's lines, joined with CRLF, without its status line or the blank line
    // that ends it.
    header = lines.join(QStringLiteral("\r\n"));
    return true;
}

bool RestClient::FullRequestNoBody(const QString& verb, const QString& path, QByteArray& responseBody)
{
    return d->request(verb, path, nullptr, responseBody);
}

bool RestClient::FullRequestBody(const QString& verb, const QString& path, const QByteArray& requestBody,
                                 QByteArray& responseBody)
{
    return d->request(verb, path, &requestBody, responseBody);
}

int RestClient::responseStatusCode() const { return d->status; }

QString RestClient::responseHeader() const { return d->header; }

QString RestClient::lastErrorText() const { return d->lastError; }
