#include "bank/BridgeRequest.h"

#include "store/Deploiement.h"
#include "store/Udatamodule1.h"
#include "store/Utools.h"

#include "platform/Regional.h"

#include <QSet>

namespace {

const QString kInfo = QStringLiteral("INFO");
const QString kJson = QStringLiteral("JSON");
const QString kApiVersion = QStringLiteral("2025-01-15");
const QString kJsonType = QStringLiteral("application/json");

} // namespace

struct BridgeRequest::Impl {
    TDataModule1* dm = nullptr;
    BridgeLineSink sink;
    RestClient rest;
    bool connected = false;
    bool connectTried = false;

    Impl(TDataModule1* m, RestSettings s, BridgeLineSink k) : dm(m), sink(std::move(k)), rest(std::move(s)) {}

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

BridgeRequest::BridgeRequest(TDataModule1* dm, BridgeLineSink sink)
    : BridgeRequest(dm, DefaultSettings(), std::move(sink))
{
}

BridgeRequest::BridgeRequest(TDataModule1* dm, RestSettings settings, BridgeLineSink sink)
    : d(std::make_unique<Impl>(dm, std::move(settings), std::move(sink)))
{
}

BridgeRequest::~BridgeRequest() = default;

RestSettings BridgeRequest::DefaultSettings()
{
    RestSettings s;
    s.baseUrl = UrlBaseBridge();
    s.caFile = Deploiement().Bridge.FichierCA.trimmed();
    return s;
}

void BridgeRequest::line(const QString& operation, const QString& message) const
{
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
    d->connectTried = true;
    d->connected = d->rest.Connect();
    if (!d->connected && options.commonLines) {
        line(kInfo, QStringLiteral("ConnectFailReason: %1").arg(d->rest.connectFailReason()));
        line(kInfo, d->rest.lastErrorText());
    }
    return d->connected;
}

bool BridgeRequest::ensureConnected(const BridgeRequestOptions& options)
{
    return d->connectTried || connect(options);
}

bool BridgeRequest::connected() const { return d->connected; }

int BridgeRequest::connectFailReason() const { return d->rest.connectFailReason(); }

QString BridgeRequest::lastErrorText() const { return d->rest.lastErrorText(); }

namespace {

// Shared by GET and POST once the request is sent: status rule, trace lines, token rule.
BridgeAnswer finish(BridgeRequest& frame, RestClient& rest, TDataModule1* dm, bool sent, QByteArray&& body,
                    const BridgeRequestOptions& o)
{
    BridgeAnswer a;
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
    a.usable = o.only2xx ? (a.status >= 200 && a.status <= 299) : (a.status < 400);
    // A refused bearer token is worthless: forget it so the next caller asks for a new one.
    if (o.bearer && a.status == 401 && dm)
        dm->OublierTokenBridge();
    if (o.commonLines) {
        frame.line(kInfo, QStringLiteral("response status code = %1").arg(a.status));
        if (!a.usable) {
            frame.line(kInfo, QStringLiteral("Response Status Code = %1").arg(a.status));
            frame.line(kInfo, QStringLiteral("Response Header:"));
            frame.line(kInfo, a.header);
            frame.line(kInfo, QStringLiteral("Response Body:"));
            frame.line(kInfo, QString::fromUtf8(a.body));
        }
    }
    if (a.usable && o.pageJson) {
        JsonObject page;
        page.Load(a.body);
        frame.line(kJson, page.emit(false));
    }
    return a;
}

} // namespace

BridgeAnswer BridgeRequest::get(const QString& path, const BridgeRequestOptions& options, const BridgeQuery& query)
{
    if (!ensureConnected(options)) {
        BridgeAnswer a;
        a.errorText = d->rest.lastErrorText();
        return a;
    }
    d->setHeaders(options);
    d->rest.ClearAllQueryParams();
    for (const auto& [name, value] : query)
        d->rest.AddQueryParam(name, value);
    QByteArray body;
    const bool sent = d->rest.FullRequestNoBody(QStringLiteral("GET"), path, body);
    return finish(*this, d->rest, d->dm, sent, std::move(body), options);
}

BridgeAnswer BridgeRequest::post(const QString& path, const QByteArray& jsonBody, const BridgeRequestOptions& options)
{
    if (!ensureConnected(options)) {
        BridgeAnswer a;
        a.errorText = d->rest.lastErrorText();
        return a;
    }
    d->setHeaders(options);
    d->rest.ClearAllQueryParams();
    QByteArray body;
    const bool sent = d->rest.FullRequestBody(QStringLiteral("POST"), path, jsonBody, body);
    return finish(*this, d->rest, d->dm, sent, std::move(body), options);
}

BridgeAnswer BridgeRequest::postMember(const QString& path, const QString& member, const QString& value,
                                       const BridgeRequestOptions& options)
{
    JsonObject req;
    req.UpdateString(member, value);
    return post(path, req.emitUtf8(true), options);
}

BridgePagingResult BridgeRequest::getPages(const QString& firstPath, const BridgeQuery& firstQuery,
                                           const BridgeRequestOptions& options, int maxPages,
                                           const BridgePageProc& onPage)
{
    BridgePagingResult r;
    if (!ensureConnected(options) || !d->connected) {
        r.last.errorText = d->rest.lastErrorText();
        return r;
    }
    r.connected = true;

    QString path = firstPath;
    BridgeQuery query = firstQuery;
    QSet<QString> requested;
    requested.insert(firstPath);
    for (;;) {
        // Later pages carry the whole query (cursor included) in the link itself.
        r.last = get(path, options, query);
        query.clear();
        if (!r.last.usable) {
            r.failed = true;
            break;
        }
        ++r.pages;
        JsonObject page;
        const bool parsed = page.Load(r.last.body);
        const bool wellFormed = parsed && page.SizeOfArray(QStringLiteral("resources")) >= 0;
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
            break;
        }
        if (next.isEmpty()) {
            r.complete = true;
            break;
        }
        if (!IsSafePath(next) || requested.contains(next)) {
            r.badNextUri = true;
            break;
        }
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
    if (!path.startsWith(QLatin1Char('/')) || path == QLatin1String("null"))
        return false;
    for (QChar c : path) {
        if (c.unicode() <= 0x20 || c.unicode() == 0x7F || c.category() == QChar::Other_Control
            || c.isSpace())
            return false;
    }
    return true;
}

QString BridgeRequest::NextPathFromUri(const QString& nextUri)
{
    const QString p = PathFromNextUri(nextUri);
    return IsSafePath(p) ? p : QString();
}
