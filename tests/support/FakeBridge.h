#pragma once
// In-process stand-in for the Bridge aggregation API (v3, version header "2025-01-15"), served by
// cpp-httplib on 127.0.0.1 at a free port from a background thread of the test process.
//
// Quick use:
//
//   FakeBridge bridge;                                   // client id / secret: see Options
//   const std::string uuid = bridge.addUser("SOC001");
//   bridge.addProvider({"574", "Banque Test"});
//   bridge.addItem({.id = "9001", .providerId = "574", .authenticationExpiresAt = "2024-09-01T10:00:00.000Z"});
//   bridge.addAccount({.id = "1001", .itemId = "9001", .name = "Compte courant",
//                      .iban = "FR7630001007941234567890185", .providerId = "574", .balance = "1520.35"});
//   bridge.addTransaction({.id = "38000000000001", .accountId = "1001", .amount = "-12.5",
//                          .cleanDescription = "CB CAFE", .date = "2024-03-05",
//                          .updatedAt = "2024-03-06T08:00:00.000Z"});
//   bridge.start();
//   ... point the program at bridge.baseUrl() with bridge.clientId() / bridge.clientSecret() ...
//   EXPECT_EQ(bridge.requests("/v3/aggregation/transactions").size(), 1u);
//
// What it serves (JSON bodies as the real API; members whose value is empty are left out, as the
// real v3 API leaves out nulls):
//   POST /v3/aggregation/authorization/token  body {"external_user_id"} or {"user_uuid"}
//        -> 201 {"access_token","expires_at","user":{"uuid","external_user_id"}}; 404 unknown user
//   POST /v3/aggregation/users                 body {"external_user_id"} (optional)
//        -> 201 {"uuid","external_user_id"}; 409 when the external_user_id is taken
//   GET  /v3/aggregation/users                 paged: {"uuid","external_user_id"}
//   GET  /v3/providers                         paged: {"id","name","country_code","group_name",...}
//   GET  /v3/aggregation/accounts              paged, bearer; query item_id filters
//   GET  /v3/aggregation/items                 paged, bearer
//   GET  /v3/aggregation/transactions          paged, bearer; query account_id, since (updated_at
//        at or after it), min_date / max_date (date within, inclusive)
//   POST /v3/aggregation/connect-sessions      bearer; -> 201 {"id","url"}
//   anything else -> 404 {"errors":[...]}
//
// Paged lists answer {"resources":[...],"pagination":{"next_uri":...}}. The page size is the
// "limit" query parameter (1 to 500, else 400), 50 when absent, and never more than the size set by
// setPageSize() for that path. next_uri is a relative path holding the request's own query
// parameters (URL-encoded, in the order received) followed by "after=<cursor>"; on the last page it
// is JSON null (or left out, see setLastPageNextUriAbsent). An unknown cursor gets 400.
//
// Header checks, in this order, on every request: "Client-Id" and "Client-Secret" equal to the
// configured ones (else 401 invalid_client_credentials); "Bridge-Version" equal to "2025-01-15"
// (else 400 invalid_bridge_version); on a POST a "Content-Type" of application/json (else 415);
// on the accounts, items, transactions and connect-sessions requests "Authorization: Bearer TOKEN"
// with a token this stand-in issued and that is not expired (else 401 invalid_authorization_header;
// "Bearer " alone is refused like any other unknown token).
//
// Tokens live two hours (setTokenLifetime() changes it for tokens issued later) counted by the
// program's clock, appClock(), so a test that pins and moves its FixedClock moves them too; a
// bearer request at or after the end answers 401 invalid_authorization_header. A test also ends
// them with expireToken(), expireAllTokens() or setTokenMaxUses(). Their "expires_at" text is that
// end (UTC) unless setTokenExpiresAt() gives another text (the life itself stays as set).
//
// Error bodies are {"errors":[{"code":"...","message":"..."}]}.
//
// Scripts (script()) change the answer of chosen requests: any status and body, a body that is
// not JSON, a redirect with a Location header, a dropped connection (the socket is shut down
// before a single byte of answer), a delay before answering (woken at once by stop()), or a
// different next_uri. Scripts apply once the header checks have passed, unless the script's
// When::beforeChecks is set.
//
// Ids that are numbers in the real API (account, item, provider and transaction ids, item_id,
// provider_id, account_id) and amounts/balances are held as text: a text that reads as a JSON
// number is written as a bare JSON number (exactly that text, so "38000000000001" or "-12.50"
// reach the client as written), any other text as a JSON string.
//
// Everything is thread-safe; every request is recorded (requests()).

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class TestCerts;

class FakeBridge {
public:
    // ---- data -------------------------------------------------------------------------------
    struct User {
        std::string uuid{};
        std::string externalUserId{};
    };
    struct Provider {
        std::string id{};
        std::string name{};
        std::string countryCode = "FR";
        std::string groupName{};
    };
    struct Item {
        std::string id{};
        std::string providerId{};
        int status = 0;
        std::string statusCodeInfo = "OK";
        std::string statusCodeDescription{};
        std::string accountTypes = "all";
        std::string lastSuccessfulRefresh{};
        std::string lastTryRefresh{};
        std::string authenticationExpiresAt{}; // consent end; empty = member left out
    };
    struct Account {
        std::string id{};
        std::string itemId{};
        std::string name{};
        std::string type = "checking";
        std::string iban{}; // empty = left out (most cards)
        std::string currencyCode = "EUR";
        std::string providerId{};
        std::string balance{};
        std::string instantBalance{};
        std::string accountingBalance{};
        std::string lastRefreshStatus = "successful";
        std::string lastRefreshAt{};
        std::string updatedAt{};
        std::string dataAccess = "enabled";
        bool pro = false;
        bool paused = false;
    };
    struct Transaction {
        std::string id{}; // large integer in the real API, e.g. "38000000000001"
        std::string accountId{};
        std::string amount{};
        std::string currencyCode = "EUR";
        std::string cleanDescription{};
        std::string providerDescription{};
        std::string operationType = "card";
        std::string date{};            // "yyyy-mm-dd"
        std::string bookingDate{};     // empty = left out
        std::string transactionDate{};
        std::string valueDate{};
        std::string updatedAt{};       // "yyyy-mm-ddThh:mm:ss.sssZ"
        std::string categoryId{};
        bool deleted = false;
        bool future = false;
    };

    // ---- scripting --------------------------------------------------------------------------
    // What a paged answer carries in "pagination.next_uri" instead of the normal value.
    struct NextUri {
        enum class Kind { Normal, Null, Absent, Text, FullUrl, RepeatRequest, Transform, Endless };
        Kind kind = Kind::Normal;
        std::string text{};
        std::function<std::string(const std::string&)> fn{};

        static NextUri null();                     // JSON null (stops paging early)
        static NextUri absent();                   // no "next_uri" member
        static NextUri literal(std::string s);     // exactly this string, e.g. "null", "/v3/a b"
        // "https://HOST" + the normal relative next_uri (left null on the last page).
        static NextUri fullUrl(std::string host = "api.bridgeapi.io");
        // The target that fetched this page (its own path and query): a next_uri that repeats.
        static NextUri repeatRequest();
        // fn(normal next_uri) (not called on the last page, which stays null).
        static NextUri transform(std::function<std::string(const std::string&)> fn);
        // Always a fresh next_uri, past the end of the data too (pages there are empty): a list
        // that never ends, each next_uri different from the ones before.
        static NextUri endless();
    };

    // How a scripted request is answered.
    struct Answer {
        enum class Kind { Normal, Raw, Drop };
        Kind kind = Kind::Normal;
        int status = 200;
        std::string body{};
        std::string contentType = "application/json";
        std::vector<std::pair<std::string, std::string>> headers;
        std::chrono::milliseconds delay{0};
        NextUri nextUri;

        // The normal answer (use with .after() or .withNextUri()).
        static Answer normal();
        // Any status with any body.
        static Answer raw(int status, std::string body, std::string contentType = "application/json");
        // A status with the API's error body {"errors":[{"code","message"}]}.
        static Answer error(int status, std::string code = "server_error", std::string message = "Scripted failure");
        // 429 too_many_requests, with "Retry-After: <retryAfter>" when not empty (seconds or an
        // HTTP date); use with When to answer, say, the first n calls so.
        static Answer rateLimited(std::string retryAfter = std::string());
        // A 200 whose body is not JSON.
        static Answer notJson(int status = 200);
        // A redirect: status (301, 302, 307...) with a Location header and the given body.
        static Answer redirect(int status, std::string location, std::string body = std::string());
        // The connection is closed with no answer at all.
        static Answer drop();
        // The normal answer with another next_uri.
        static Answer withNextUri(NextUri n);

        // Wait this long before answering (stop() cuts the wait short). Bounded to 10 minutes.
        Answer& after(std::chrono::milliseconds d);
        Answer& header(std::string name, std::string value);
    };

    // Which requests a script applies to. Counts start at 1; 0 means "any".
    struct When {
        std::string method{};   // "GET", "POST"; empty = any
        int call = 0;         // the N-th request (of any page) to this method and path
        int page = 0;         // page N of a paged list (1 = the first, without cursor; any
                              // request that is not a list counts as page 1)
        int times = -1;       // how many times the script may fire; -1 = without end
        bool beforeChecks = false; // answer before the header checks (e.g. drop a token request
                                   // that carries wrong credentials)

        static When onPage(int n, int times = -1) { return When{{}, 0, n, times, false}; }
        static When onCall(int n, int times = -1) { return When{{}, n, 0, times, false}; }
        static When once() { return When{{}, 0, 0, 1, false}; }
        static When beforeHeaderChecks() { return When{{}, 0, 0, -1, true}; }
    };

    // ---- recorded requests ------------------------------------------------------------------
    struct Request {
        std::string method;
        std::string path;   // without query
        std::string target; // path and query exactly as sent (still URL-encoded)
        std::string body;
        std::vector<std::pair<std::string, std::string>> headers;
        std::vector<std::pair<std::string, std::string>> params; // decoded query, in order
        // The status answered; 0 when the connection was dropped, -1 while the answer is still
        // being prepared (a delayed answer).
        int status = -1;

        // First value, "" when absent; the name in any case. Values come without the blanks that
        // end them (HTTP drops them), so "Bearer " with an empty token is recorded as "Bearer".
        std::string header(const std::string& name) const;
        bool hasHeader(const std::string& name) const;
        std::string param(const std::string& name) const;
        bool hasParam(const std::string& name) const;
    };

    struct Options {
        std::string clientId = "test-client-id";
        std::string clientSecret = "test-client-secret";
        // When set, serve HTTPS with this certificate; the certificates must outlive the server.
        const TestCerts* tls = nullptr;
        // 0: a free port chosen by the system.
        int port = 0;
    };

    FakeBridge();
    explicit FakeBridge(Options options);
    ~FakeBridge(); // stops
    FakeBridge(const FakeBridge&) = delete;
    FakeBridge& operator=(const FakeBridge&) = delete;

    // Binds 127.0.0.1 at a free port and serves from a background thread; returns once it
    // accepts connections. Throws std::runtime_error when it cannot. May be called again after stop().
    void start();
    // Wakes delayed answers, stops serving and joins the thread. Data, scripts and records stay.
    void stop();
    bool running() const;
    int port() const;
    std::string baseUrl() const; // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT"
    const std::string& clientId() const;
    const std::string& clientSecret() const;

    // Data (may be changed while running).
    std::string addUser(const std::string& externalUserId, const std::string& uuid = std::string()); // gives the uuid
    void addProvider(const Provider& p);
    void addItem(const Item& i);
    void addAccount(const Account& a);
    void addTransaction(const Transaction& t);
    void clearData(); // users, providers, items, accounts, transactions, tokens
    std::vector<User> users() const; // including those created through POST /v3/aggregation/users
    // Loads users, providers, items, accounts and transactions (and page sizes) from JSON text:
    // {"users":[{"uuid","external_user_id"}], "providers":[{"id","name","country_code","group_name"}],
    //  "items":[{...API field names...}], "accounts":[...], "transactions":[...],
    //  "page_sizes":{"/v3/aggregation/transactions":2}}
    // Values may be JSON numbers or strings; numbers keep their exact text. The dates of items and
    // transactions may also read "today", "today+N" or "today-N" (days from the program's clock).
    // False with a reason.
    bool loadData(const std::string& jsonText, std::string* error = nullptr);

    // Paging: at most n resources per page on this path (whatever "limit" asks).
    void setPageSize(const std::string& path, int n);
    // The last page leaves "next_uri" out instead of giving null.
    void setLastPageNextUriAbsent(bool absent);
    // Transactions listed newest first (by updated_at, then id), as some banks do; otherwise in
    // the order added.
    void setTransactionsNewestFirst(bool newestFirst);

    // Tokens.
    std::string issueToken(const std::string& userUuidOrExternalId); // as the token request would
    void expireToken(const std::string& token);
    void expireAllTokens();
    // Each token issued from now on is accepted for n bearer requests, then refused (0 = no limit).
    void setTokenMaxUses(int n);
    // Life of the tokens issued from now on (two hours at first).
    void setTokenLifetime(std::chrono::seconds life);
    // The "expires_at" text of the next token answers (empty = the token's real end, the default).
    void setTokenExpiresAt(const std::string& isoText);
    std::vector<std::string> issuedTokens() const;
    std::string userOfToken(const std::string& token) const; // uuid, "" when unknown

    // Scripts, tried in the order added; the first that matches and may still fire is used.
    // path "*" matches every path.
    void script(const std::string& path, Answer answer);
    void script(const std::string& path, Answer answer, When when);
    void clearScripts();

    // Records.
    std::vector<Request> requests() const;
    std::vector<Request> requests(const std::string& path) const;
    int requestCount(const std::string& path) const;
    void clearRequests();

    // Wait, bounded, until n requests in all have been received (see Request::status for whether
    // each is answered yet); false on time-out.
    bool waitForRequests(std::size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

    // The API version the stand-in insists on, and the paths it serves.
    static constexpr const char* kBridgeVersion = "2025-01-15";
    static constexpr const char* kTokenPath = "/v3/aggregation/authorization/token";
    static constexpr const char* kUsersPath = "/v3/aggregation/users";
    static constexpr const char* kProvidersPath = "/v3/providers";
    static constexpr const char* kAccountsPath = "/v3/aggregation/accounts";
    static constexpr const char* kItemsPath = "/v3/aggregation/items";
    static constexpr const char* kTransactionsPath = "/v3/aggregation/transactions";
    static constexpr const char* kConnectSessionsPath = "/v3/aggregation/connect-sessions";

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
