#pragma once
#include "platform/JsonObject.h"
#include "platform/RestClient.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <functional>
#include <memory>

class TDataModule1;

// Where the exchange trace goes: operation code ("INFO" or "JSON") and message. The data module's
// journal (TDataModule1::BridgeJournalSink) or a window's text box; empty means no line.
using BridgeLineSink = std::function<void(const QString& operation, const QString& message)>;

using BridgeQuery = QList<QPair<QString, QString>>;

// What one request gave.
struct BridgeAnswer {
    bool answered = false; // an answer of any status came back
    int status = 0;
    QByteArray body;
    QString header;        // the answer's header block
    bool usable = false;   // answered and the status rule of the request holds
    QString errorText;     // transport failure text (never a header value)
};

// How a request is framed. Every request carries "Bridge-Version", "Client-Secret" and "Client-Id".
struct BridgeRequestOptions {
    bool accept = true;        // "accept: application/json"
    bool contentType = false;  // "content-type: application/json" (POST)
    bool bearer = false;       // "Authorization: Bearer <token>", sent also when the token is empty
    QString token;
    bool only2xx = false;      // usable only for 200..299 (user creation); otherwise below 400
    bool commonLines = true;   // write the common-style trace lines through the sink
    bool pageJson = false;     // write each usable page as indented JSON under "JSON"
    int pageJsonLength = 0;    // the characters of that line the sink keeps (0: all): the page is
                               // written only that far
    bool keepUnreadableValues = false; // a page holding a value that is valid JSON but cannot be
                                       // held ("\ud800", 1e309) is read, that value marked (see
                                       // JsonObject::unreadableIn), instead of counting as unreadable
};

// End of a paged listing.
struct BridgePagingResult {
    bool connected = false;
    int pages = 0;                // usable pages read
    bool complete = false;        // the whole listing was read (last page had no next page)
    bool failed = false;          // a request got no answer, or an answer was not usable
    bool stoppedByCaller = false; // the page callback asked to stop (row cap)
    bool pageCapReached = false;  // the page cap ended the paging while a next page was announced
    bool badNextUri = false;      // a next page link was refused (invalid or repeated)
    int unreadablePage = 0;       // number of the page that answered without a listing (not JSON, no
                                  // "resources"); 0 when every page held one
    BridgeAnswer last;            // the last answer (or failure) seen
    QString lastPath;             // path and query of the last page requested, as sent
    QString nextPath;             // when the callback stopped the paging: the last page's link to
                                  // the next one, once accepted (empty when there is none)
};

// Called for each usable page, in order; `page` is the parsed body (empty when it is not JSON).
// Returns false to stop the paging (the caller's row cap is reached).
using BridgePageProc = std::function<bool(JsonObject& page, const BridgeAnswer& answer, int pageNumber)>;

// Waits that many seconds before a request is sent again after a 429 answer.
using BridgeWaitFunction = std::function<void(int seconds)>;

// The frame shared by every Bridge operation: one REST client to the configured host, the fixed
// headers, the status rule, the trace lines and the paging by pagination.next_uri.
// A 401 answer to a request carrying a bearer token clears the data module's token.
// A 429 answer (rate limit) is waited for and the request sent again, at most kMaxRetries429 more
// times, each wait journaled; the last answer then goes through the status rule like any other.
class BridgeRequest {
public:
    static constexpr int kMaxRetries429 = 3;
    static constexpr int kDefaultWait429 = 5; // seconds, when the answer names no delay
    static constexpr int kMaxWait429 = 60;    // seconds, whatever the answer asks
    // Host and CA file from the deployment settings.
    explicit BridgeRequest(TDataModule1* dm, BridgeLineSink sink = {});
    BridgeRequest(TDataModule1* dm, RestSettings settings, BridgeLineSink sink = {});
    ~BridgeRequest();
    BridgeRequest(const BridgeRequest&) = delete;
    BridgeRequest& operator=(const BridgeRequest&) = delete;

    // The settings every request of the program uses (base URL, CA file, time-outs).
    static RestSettings DefaultSettings();

    // "--- Début opération ---" (INFO) and "--- Début JSON ---" (JSON).
    void writeOpeningLines();
    // One trace line through the sink (nothing when there is no sink).
    void line(const QString& operation, const QString& message) const;

    // Connects to the host. On failure, with common lines on, writes "ConnectFailReason: N" and
    // the error text. Requests connect by themselves when this was not called.
    bool connect(const BridgeRequestOptions& options);
    bool connected() const;
    int connectFailReason() const;
    QString lastErrorText() const;

    // One request. `query` replaces the query parameters (cleared first); an empty query sends none
    // beyond what the path holds.
    BridgeAnswer get(const QString& path, const BridgeRequestOptions& options, const BridgeQuery& query = {});
    BridgeAnswer post(const QString& path, const QByteArray& jsonBody, const BridgeRequestOptions& options);
    // POST of a JSON object with one string member.
    BridgeAnswer postMember(const QString& path, const QString& member, const QString& value,
                            const BridgeRequestOptions& options);

    // GET pages: the first path with `firstQuery`, then each next path taken from
    // "pagination.next_uri" (with no query parameter: the link carries its own). Stops on an empty
    // or refused link, a repeated link, a failure, the callback's request or after `maxPages` pages
    // (0: no cap).
    BridgePagingResult getPages(const QString& firstPath, const BridgeQuery& firstQuery,
                                const BridgeRequestOptions& options, int maxPages,
                                const BridgePageProc& onPage);

    // The next path from a "pagination.next_uri" text: reduced to the part from "/v3/" on, then
    // accepted only when it starts with "/", holds no blank or control character and is not "null".
    // Empty when there is no usable next page.
    static QString NextPathFromUri(const QString& nextUri);
    // The reduction alone (what TDataModule1::BridgePathFromNextUri gives).
    static QString PathFromNextUri(const QString& nextUri);
    // True when `path` may be requested: starts with "/", no blank or control character, not "null".
    static bool IsSafePath(const QString& path);

    // Seconds to wait after a 429 answer whose header block is `headerBlock`: its Retry-After in
    // seconds, or until its HTTP date; kDefaultWait429 when absent or unreadable; 0 to kMaxWait429.
    static int RetryAfterSeconds(const QString& headerBlock, const QDateTime& now);
    // Replaces the wait after a 429 (tests); an empty function restores the real one (a sleep).
    static void SetWaitFunction(BridgeWaitFunction wait);

    // Why a paged listing did not come whole, in French for the journal and the run's report
    // ("réponse HTTP 500 de Bridge (page 2)"); empty when it did.
    static QString PagingShortfall(const BridgePagingResult& r);

    // An answer body as it may be journaled: the value of every member whose name speaks of a
    // token, a secret, a password or an authorization is replaced by "***", also in a body that is
    // not (or not whole) JSON; anything else is kept as it came.
    static QString BodyForJournal(const QByteArray& body);

private:
    // Connects on first use; false (with the error text kept) when the host cannot be reached.
    bool ensureConnected(const BridgeRequestOptions& options);
    // Sends through `send` (true when an answer came, its body filled), waiting and sending again
    // on a 429 as the class comment says.
    BridgeAnswer sendWithRetries(const QString& verb, const QString& path, const BridgeRequestOptions& options,
                                 const std::function<bool(QByteArray&)>& send);

    struct Impl;
    std::unique_ptr<Impl> d;
};
