// The Bridge stand-in checked against cpp-httplib's client and libcurl, so that the program's
// client tests can lean on it.
#include "support/FakeBridge.h"
#include "support/FixedClock.h"
#include "support/TestCerts.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <rapidjson/document.h>

#include <QProcess>
#include <QTemporaryDir>
#include <QTimeZone>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

namespace {

// Path of the transactions list. It serves as a request target and also as the key under which
// scripts, page sizes and recorded requests are looked up.
const char* const kTx = "/v3/aggregation/transactions";

// Numbers are kept as strings so that str() can read ids and amounts. A body that is not JSON
// gives a document whose HasParseError() is true, and the not-JSON script test relies on that.
rapidjson::Document parse(const std::string& body)
{
    rapidjson::Document doc;
    // Numbers kept as their text, as the program reads them.
    doc.Parse<rapidjson::kParseNumbersAsStringsFlag>(body.c_str(), body.size());
    return doc;
}

// Any value that is not a string reads as empty. A JSON null next_uri is therefore taken as the
// end of a list.
std::string str(const rapidjson::Value& v) { return v.IsString() ? v.GetString() : std::string(); }

// Each test gets its own server holding one user, SOC001, already started and with a token issued
// for that user. The helpers build requests carrying the server's own client credentials.
class FakeBridgeTest : public ::testing::Test {
protected:
    // The user is added before start(). issueToken takes the external id here, while later tests
    // pass the uuid instead.
    void SetUp() override
    {
        uuid = bridge.addUser("SOC001");
        bridge.start();
        token = bridge.issueToken("SOC001");
    }

    // These are the headers every call is checked for. With bearer false, Authorization is left
    // out, as the token, user and provider calls need none.
    httplib::Headers apiHeaders(bool bearer = true) const
    {
        httplib::Headers h{{"Client-Id", bridge.clientId()},
                           {"Client-Secret", bridge.clientSecret()},
                           {"Bridge-Version", "2025-01-15"},
                           {"accept", "application/json"}};
        // httplib::Headers is a multimap, so emplace adds a value rather than replacing one. That
        // is why tests that send another bearer first ask for headers without one.
        if (bearer)
            h.emplace("Authorization", "Bearer " + token);
        return h;
    }

    // Each call uses a new plain-HTTP client to loopback on the server's port. The result is falsy
    // when no answer came.
    httplib::Result get(const std::string& target, httplib::Headers h)
    {
        httplib::Client cli("127.0.0.1", bridge.port());
        return cli.Get(target.c_str(), h);
    }
    // The bearer is the fixture's token, read at call time. Reassigning token therefore changes
    // what later calls send.
    httplib::Result get(const std::string& target) { return get(target, apiHeaders()); }

    // The content type is always application/json. The 415 check builds its own client to send
    // another type.
    httplib::Result post(const std::string& path, const std::string& body, httplib::Headers h)
    {
        httplib::Client cli("127.0.0.1", bridge.port());
        return cli.Post(path.c_str(), h, body, "application/json");
    }

    // Follows next_uri from the first target; gives the resources' ids in order and every next_uri seen.
    std::vector<std::string> walk(const std::string& first, std::vector<std::string>* nextUris = nullptr)
    {
        std::vector<std::string> ids;
        std::string target = first;
        // The guard caps a walk at 50 pages, so an endless next_uri chain cannot hang a test. An
        // empty, null or missing next_uri ends the walk normally.
        for (int guard = 0; guard < 50 && !target.empty(); ++guard) {
            auto res = get(target);
            // A connection failure is reported here but still ends the loop. The ids gathered so
            // far are returned.
            EXPECT_TRUE(res);
            // Any non-200 page stops the walk. For example, a scripted 500 on page 2 leaves only
            // page 1's two ids.
            if (!res || res->status != 200)
                break;
            const auto doc = parse(res->body);
            for (const auto& r : doc["resources"].GetArray())
                ids.push_back(str(r["id"]));
            const auto& next = doc["pagination"]["next_uri"];
            // next_uri is used as-is as the next target, so a relative path with its query goes
            // straight to httplib.
            target = next.IsString() ? next.GetString() : std::string();
            // Only non-empty next_uris are kept, so a list of three pages records two.
            if (nextUris != nullptr && !target.empty())
                nextUris->push_back(target);
        }
        return ids;
    }

    // Ids come from 38000000000000 plus a counter that persists across calls within one test. A
    // first call with n=5 gives ...001 to ...005, and a following call with n=2 gives ...006 and
    // ...007. The description numbering restarts with each call.
    void addTransactions(const std::string& account, int n, const std::string& updatedAt = "2024-03-06T08:00:00.000Z")
    {
        for (int i = 0; i < n; ++i)
            bridge.addTransaction({.id = std::to_string(38000000000000LL + nextTx++), .accountId = account,
                                   .amount = "-12.50", .cleanDescription = "CB CAFE " + std::to_string(i),
                                   .date = "2024-03-05", .updatedAt = updatedAt});
    }

    // A fresh server per test, so scripts, users and recorded requests never leak between tests.
    FakeBridge bridge;
    std::string uuid;
    std::string token;
    // Starts at 1, so the first transaction id ends in 001.
    long long nextTx = 1;
};

// ---- tokens and users ----------------------------------------------------------------------

TEST_F(FakeBridgeTest, TokenRequestGivesATokenThatOpensUserCalls)
{
    // The token call carries client credentials but no bearer, and answers 201.
    auto res = post("/v3/aggregation/authorization/token", R"({"external_user_id":"SOC001"})", apiHeaders(false));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 201);
    const auto doc = parse(res->body);
    const std::string tok = str(doc["access_token"]);
    EXPECT_FALSE(tok.empty());
    // expires_at has exactly three digits of milliseconds and ends in Z.
    EXPECT_TRUE(std::regex_match(str(doc["expires_at"]), std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
    EXPECT_EQ(str(doc["user"]["uuid"]), uuid);
    EXPECT_EQ(str(doc["user"]["external_user_id"]), "SOC001");
    EXPECT_EQ(bridge.userOfToken(tok), uuid);

    // Sends the token just received rather than the fixture's. Because the headers are a multimap,
    // they are built without a bearer first.
    auto h = apiHeaders(false);
    h.emplace("Authorization", "Bearer " + tok);
    auto acc = get("/v3/aggregation/accounts", h);
    ASSERT_TRUE(acc);
    EXPECT_EQ(acc->status, 200);

    // By uuid too; an unknown user and a body without either member are refused.
    auto byUuid = post("/v3/aggregation/authorization/token", R"({"user_uuid":")" + uuid + R"("})", apiHeaders(false));
    ASSERT_TRUE(byUuid);
    EXPECT_EQ(byUuid->status, 201);
    // External ids match case-sensitively: lower-case soc001 is unknown and gets 404.
    auto unknown = post("/v3/aggregation/authorization/token", R"({"external_user_id":"soc001"})", apiHeaders(false));
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
    // A body with neither external_user_id nor user_uuid is refused with 400.
    auto empty = post("/v3/aggregation/authorization/token", "{}", apiHeaders(false));
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->status, 400);
}

TEST_F(FakeBridgeTest, ScriptedExpiryRefusesATokenLater)
{
    // The limit is set before the token is issued, and the fixture's token is replaced so that
    // get() sends the new one. Two uses pass and the third gets 401.
    bridge.setTokenMaxUses(2);
    token = bridge.issueToken(uuid);
    EXPECT_EQ(get("/v3/aggregation/items")->status, 200);
    EXPECT_EQ(get("/v3/aggregation/items")->status, 200);
    auto third = get("/v3/aggregation/items");
    EXPECT_EQ(third->status, 401);
    EXPECT_EQ(str(parse(third->body)["errors"][0]["code"]), "invalid_authorization_header");

    // With a limit of 0 the new token passes its first use. expireToken then ends it at once.
    bridge.setTokenMaxUses(0);
    token = bridge.issueToken(uuid);
    EXPECT_EQ(get("/v3/aggregation/items")->status, 200);
    bridge.expireToken(token);
    EXPECT_EQ(get("/v3/aggregation/items")->status, 401);

    // Fixes the expires_at value that the token endpoint reports.
    bridge.setTokenExpiresAt("2024-03-05T12:00:00.000Z");
    auto res = post("/v3/aggregation/authorization/token", R"({"external_user_id":"SOC001"})", apiHeaders(false));
    EXPECT_EQ(str(parse(res->body)["expires_at"]), "2024-03-05T12:00:00.000Z");
}

TEST_F(FakeBridgeTest, TokensLiveByTheProgramsClock)
{
    // The scoped clock sets the program's time until the scope ends. At 10:00 UTC the token
    // endpoint reports 12:00, a default lifetime of two hours.
    ScopedFixedClock clock(QDateTime(QDate(2024, 3, 5), QTime(10, 0, 0), QTimeZone::utc()));
    auto res = post("/v3/aggregation/authorization/token", R"({"external_user_id":"SOC001"})", apiHeaders(false));
    ASSERT_TRUE(res);
    const auto doc = parse(res->body);
    EXPECT_EQ(str(doc["expires_at"]), "2024-03-05T12:00:00.000Z");
    token = str(doc["access_token"]);
    // The lifetime is set before issuing, so shortLived ends at 10:30.
    bridge.setTokenLifetime(std::chrono::minutes(30));
    const std::string shortLived = bridge.issueToken(uuid);

    // 7199 seconds takes the clock to 11:59:59, still accepted. One more second reaches 12:00
    // exactly and is refused, so a token is dead once its expiry time is reached.
    clock->advanceSecs(2 * 3600 - 1);
    EXPECT_EQ(get("/v3/aggregation/items")->status, 200);
    clock->advanceSecs(1);
    auto ended = get("/v3/aggregation/items");
    EXPECT_EQ(ended->status, 401);
    EXPECT_EQ(str(parse(ended->body)["errors"][0]["code"]), "invalid_authorization_header");

    // The clock is set back to one second before the short token's 10:30 end. The next second past
    // that is refused.
    clock->set(QDateTime(QDate(2024, 3, 5), QTime(10, 29, 59), QTimeZone::utc()));
    token = shortLived;
    EXPECT_EQ(get("/v3/aggregation/items")->status, 200);
    clock->advanceSecs(1);
    EXPECT_EQ(get("/v3/aggregation/items")->status, 401);
}

TEST_F(FakeBridgeTest, RateLimitAnswersCarryRetryAfter)
{
    // Two once-scripts on the same path fire in the order they were added: first with Retry-After
    // 7, then with none. After that the normal 200 answer returns.
    bridge.script(kTx, FakeBridge::Answer::rateLimited("7"), FakeBridge::When::once());
    bridge.script(kTx, FakeBridge::Answer::rateLimited(), FakeBridge::When::once());
    auto first = get(kTx);
    EXPECT_EQ(first->status, 429);
    EXPECT_EQ(first->get_header_value("Retry-After"), "7");
    EXPECT_EQ(str(parse(first->body)["errors"][0]["code"]), "too_many_requests");
    auto second = get(kTx);
    EXPECT_EQ(second->status, 429);
    EXPECT_FALSE(second->has_header("Retry-After"));
    EXPECT_EQ(get(kTx)->status, 200);
}

TEST_F(FakeBridgeTest, UserCreationAnswers201ThenConflictForTheSameExternalId)
{
    // Creating a user needs no bearer. The answer carries a non-empty uuid.
    auto created = post("/v3/aggregation/users", R"({"external_user_id":"SOC002"})", apiHeaders(false));
    ASSERT_TRUE(created);
    EXPECT_EQ(created->status, 201);
    const auto doc = parse(created->body);
    EXPECT_FALSE(str(doc["uuid"]).empty());
    EXPECT_EQ(str(doc["external_user_id"]), "SOC002");

    // A second creation with the same external id gives 409. Its body holds an errors array with a
    // code and a message.
    auto again = post("/v3/aggregation/users", R"({"external_user_id":"SOC002"})", apiHeaders(false));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 409);
    const auto err = parse(again->body);
    ASSERT_TRUE(err.IsObject() && err.HasMember("errors") && err["errors"].IsArray());
    EXPECT_FALSE(str(err["errors"][0]["code"]).empty());
    EXPECT_FALSE(str(err["errors"][0]["message"]).empty());

    // Users are listed in creation order: SOC001 from SetUp, then SOC002. Both fit on one page, so
    // next_uri is null.
    auto list = get("/v3/aggregation/users", apiHeaders(false));
    ASSERT_TRUE(list);
    const auto users = parse(list->body);
    ASSERT_EQ(users["resources"].Size(), 2u);
    EXPECT_EQ(str(users["resources"][1]["external_user_id"]), "SOC002");
    EXPECT_TRUE(users["pagination"]["next_uri"].IsNull());
    EXPECT_EQ(bridge.users().size(), 2u);
}

// ---- header checks -------------------------------------------------------------------------

TEST_F(FakeBridgeTest, EveryRequestHasItsHeadersChecked)
{
    // Issued and expired before the table is built, so the "expired token" row can carry it.
    const std::string expired = bridge.issueToken(uuid);
    bridge.expireToken(expired);
    // Each row changes one header of an otherwise valid request and names the status and error
    // code expected.
    struct Case {
        const char* what;
        std::string header;
        std::string value; // "" with remove = true: header left out
        bool remove;
        int status;
        const char* code;
    };
    // The last row shows the scheme is matched case-sensitively: "bearer" with a valid token is
    // still refused.
    const std::vector<Case> cases = {
        {"no client id", "Client-Id", "", true, 401, "invalid_client_credentials"},
        {"wrong client secret", "Client-Secret", "nope", false, 401, "invalid_client_credentials"},
        {"wrong version", "Bridge-Version", "2021-06-01", false, 400, "invalid_bridge_version"},
        {"no authorization", "Authorization", "", true, 401, "invalid_authorization_header"},
        {"empty bearer", "Authorization", "Bearer ", false, 401, "invalid_authorization_header"},
        {"unknown token", "Authorization", "Bearer abc", false, 401, "invalid_authorization_header"},
        {"expired token", "Authorization", "Bearer " + expired, false, 401, "invalid_authorization_header"},
        {"lower-case scheme", "Authorization", "bearer " + token, false, 401, "invalid_authorization_header"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto h = apiHeaders();
        // erase drops every value of that header, so each case differs from a good request in that
        // one header only.
        h.erase(c.header);
        if (!c.remove)
            h.emplace(c.header, c.value);
        // Every row asks for limit=500, which the recorded requests are checked for below.
        auto res = get(std::string(kTx) + "?limit=500", h);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status);
        EXPECT_EQ(str(parse(res->body)["errors"][0]["code"]), c.code);
    }
    // Providers need no bearer; a POST needs a JSON content type.
    EXPECT_EQ(get("/v3/providers?limit=500", apiHeaders(false))->status, 200);
    // post() always sends application/json, so a separate client sends text/plain. That gets 415.
    httplib::Client cli("127.0.0.1", bridge.port());
    auto plain = cli.Post("/v3/aggregation/users", apiHeaders(false), R"({"external_user_id":"X"})", "text/plain");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->status, 415);

    // Every request is recorded with what it carried.
    const auto recs = bridge.requests(kTx);
    // Only the requests to kTx are returned, in the order sent, one per row. Providers and users
    // calls are kept under their own paths.
    ASSERT_EQ(recs.size(), cases.size());
    // HTTP drops the blank that ends a header value: an empty token shows as "Bearer".
    EXPECT_EQ(recs[4].header("authorization"), "Bearer");
    // recs[0] is the "no client id" row.
    EXPECT_FALSE(recs[0].hasHeader("Client-Id"));
    EXPECT_EQ(recs[0].param("limit"), "500");
    // The record keeps the status that was answered.
    EXPECT_EQ(recs[0].status, 401);
}

// ---- lists and paging ----------------------------------------------------------------------

TEST_F(FakeBridgeTest, TransactionsArePagedByRelativeNextUriKeepingTheQuery)
{
    // Five transactions on account 1001 and two on 2002.
    addTransactions("1001", 5);
    addTransactions("2002", 2);
    // The page size of 2 wins over the query's limit of 500. The five matching transactions
    // therefore take three pages and two next_uris.
    bridge.setPageSize(kTx, 2);

    std::vector<std::string> nexts;
    const auto ids = walk(std::string(kTx) + "?limit=500&account_id=1001", &nexts);
    EXPECT_EQ(ids, (std::vector<std::string>{"38000000000001", "38000000000002", "38000000000003", "38000000000004",
                                             "38000000000005"}));
    ASSERT_EQ(nexts.size(), 2u);
    for (const auto& n : nexts) {
        // rfind(..., 0) == 0 checks a prefix. Each next_uri keeps the path and the original query
        // in order, then adds an after cursor.
        EXPECT_EQ(n.rfind(std::string(kTx) + "?limit=500&account_id=1001&after=", 0), 0u) << n;
        // No raw spaces, so the next_uri can be sent as written.
        EXPECT_EQ(n.find(' '), std::string::npos);
    }
    const auto recs = bridge.requests(kTx);
    // Three pages mean three recorded requests. The third still filters on account_id and carries
    // the cursor.
    ASSERT_EQ(recs.size(), 3u);
    EXPECT_EQ(recs[2].param("account_id"), "1001");
    EXPECT_TRUE(recs[2].hasParam("after"));
}

TEST_F(FakeBridgeTest, TransactionFieldsKeepTheRealApiTypes)
{
    bridge.addTransaction({.id = "38123456789012", .accountId = "1001", .amount = "-12.50", .currencyCode = "EUR",
                           .cleanDescription = "Prélèvement", .providerDescription = "PRLV SEPA",
                           .operationType = "direct_debit", .date = "2024-03-05", .bookingDate = "2024-03-05",
                           .transactionDate = "2024-03-04", .valueDate = "2024-03-06",
                           .updatedAt = "2024-03-06T08:00:00.123Z", .future = true});
    auto res = get(std::string(kTx) + "?limit=500");
    ASSERT_TRUE(res);
    // The raw body is searched because id, amount and account_id must be JSON numbers, not
    // strings. The amount keeps its text, trailing zero included.
    EXPECT_NE(res->body.find(R"("id":38123456789012)"), std::string::npos) << res->body;
    EXPECT_NE(res->body.find(R"("amount":-12.50)"), std::string::npos);
    EXPECT_NE(res->body.find(R"("account_id":1001)"), std::string::npos);
    // Parsed without the strings flag, so the numeric type checks below apply. The id fits in
    // int64.
    rapidjson::Document doc;
    doc.Parse(res->body.c_str());
    const auto& t = doc["resources"][0];
    EXPECT_TRUE(t["id"].IsInt64());
    EXPECT_TRUE(t["amount"].IsNumber());
    // A UTF-8 description comes back unchanged.
    EXPECT_STREQ(t["clean_description"].GetString(), "Prélèvement");
    for (const char* f : {"currency_code", "provider_description", "operation_type", "date", "booking_date",
                          "transaction_date", "value_date", "updated_at"})
        EXPECT_TRUE(t.HasMember(f) && t[f].IsString()) << f;
    // deleted was not set and reads false.
    EXPECT_FALSE(t["deleted"].GetBool());
    EXPECT_TRUE(t["future"].GetBool());
}

TEST_F(FakeBridgeTest, TransactionQueryFiltersAndLimit)
{
    // Three older and two newer transactions on 1001, plus four newer on 2002.
    addTransactions("1001", 3, "2024-03-01T10:00:00.000Z");
    addTransactions("1001", 2, "2024-03-06T10:00:00.000Z");
    addTransactions("2002", 4, "2024-03-06T10:00:00.000Z");

    // since: updated at or after it, whatever the written form.
    EXPECT_EQ(walk(std::string(kTx) + "?account_id=1001&since=2024-03-06T10:00:00.000Z").size(), 2u);
    EXPECT_EQ(walk(std::string(kTx) + "?account_id=1001&since=2024-03-06T10%3A00%3A00Z").size(), 2u);
    // A date-only since keeps the six newer transactions across both accounts and drops the three
    // older ones.
    EXPECT_EQ(walk(std::string(kTx) + "?since=2024-03-02").size(), 6u);
    EXPECT_EQ(walk(std::string(kTx)).size(), 9u);

    // limit sets the page size; the default is 50.
    auto res = get(std::string(kTx) + "?limit=4");
    EXPECT_EQ(parse(res->body)["resources"].Size(), 4u);
    EXPECT_EQ(walk(std::string(kTx) + "?limit=4").size(), 9u);
    // 0 and 501 fall outside the accepted range, while 4 and 500 pass. Text that cannot be read as
    // a number, a time or a cursor also gets 400.
    for (const char* bad : {"?limit=0", "?limit=501", "?limit=abc", "?since=hier", "?after=garbage"}) {
        auto r = get(std::string(kTx) + bad);
        EXPECT_EQ(r->status, 400) << bad;
    }
}

TEST_F(FakeBridgeTest, OtherListsAreServedAndPaged)
{
    // Three providers with ids "1" to "3".
    for (int i = 1; i <= 3; ++i)
        bridge.addProvider({.id = std::to_string(i), .name = "Banque " + std::to_string(i)});
    // Only this item sets an authentication expiry. The other item's answer leaves the member out
    // entirely.
    bridge.addItem({.id = "9001", .providerId = "1", .authenticationExpiresAt = "2024-09-01T10:00:00.000Z"});
    bridge.addItem({.id = "9002", .providerId = "2"});
    bridge.addAccount({.id = "1001", .itemId = "9001", .name = "Compte courant", .iban = "FR7630001007941234567890185",
                       .providerId = "1", .balance = "1520.35", .updatedAt = "2024-03-06T08:00:00.000Z"});
    // This account has no iban, so its answer has no iban member. It is marked pro and paused.
    bridge.addAccount({.id = "1002", .itemId = "9001", .name = "Carte", .type = "card", .providerId = "1",
                       .balance = "-45.10", .lastRefreshStatus = "failed", .pro = true, .paused = true});
    // Pages of two, so the three providers take two pages.
    bridge.setPageSize("/v3/providers", 2);

    EXPECT_EQ(walk("/v3/providers?limit=500"), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(walk("/v3/aggregation/items?limit=500"), (std::vector<std::string>{"9001", "9002"}));

    auto items = parse(get("/v3/aggregation/items")->body);
    EXPECT_EQ(str(items["resources"][0]["authentication_expires_at"]), "2024-09-01T10:00:00.000Z");
    EXPECT_FALSE(items["resources"][1].HasMember("authentication_expires_at"));

    auto res = get("/v3/aggregation/accounts?limit=500");
    const auto acc = parse(res->body);
    ASSERT_EQ(acc["resources"].Size(), 2u);
    const auto& checking = acc["resources"][0];
    EXPECT_EQ(str(checking["iban"]), "FR7630001007941234567890185");
    EXPECT_EQ(str(checking["balance"]), "1520.35");
    EXPECT_EQ(str(checking["item_id"]), "9001");
    // The first account set neither last_refresh_status nor data_access, and comes back with
    // "successful" and "enabled".
    EXPECT_EQ(str(checking["last_refresh_status"]), "successful");
    EXPECT_EQ(str(checking["data_access"]), "enabled");
    const auto& card = acc["resources"][1];
    EXPECT_FALSE(card.HasMember("iban"));
    EXPECT_EQ(str(card["type"]), "card");
    EXPECT_TRUE(card["pro"].GetBool());
    EXPECT_TRUE(card["paused"].GetBool());
    // limit=1 pages the accounts one at a time, still in the order they were added.
    EXPECT_EQ(walk("/v3/aggregation/accounts?limit=1"), (std::vector<std::string>{"1001", "1002"}));

    // A connect session needs the bearer. It answers 201 with an id and an https url, and the
    // request body is recorded verbatim.
    auto session = post("/v3/aggregation/connect-sessions", R"({"user_email":"a@b.fr"})", apiHeaders());
    ASSERT_TRUE(session);
    EXPECT_EQ(session->status, 201);
    const auto s = parse(session->body);
    EXPECT_FALSE(str(s["id"]).empty());
    EXPECT_EQ(str(s["url"]).rfind("https://", 0), 0u);
    EXPECT_EQ(bridge.requests("/v3/aggregation/connect-sessions")[0].body, R"({"user_email":"a@b.fr"})");
}

TEST_F(FakeBridgeTest, NextUriCanBeScriptedPerPage)
{
    addTransactions("1001", 6);
    bridge.setPageSize(kTx, 2);
    const std::string first = std::string(kTx) + "?limit=500";
    // Returns "<absent>" when next_uri is missing and "<null>" for JSON null. Those cases are
    // thereby told apart from a string next_uri.
    auto nextOf = [&](const std::string& target) {
        const auto doc = parse(get(target)->body);
        const auto& p = doc["pagination"];
        if (!p.HasMember("next_uri"))
            return std::string("<absent>");
        return p["next_uri"].IsNull() ? std::string("<null>") : std::string(p["next_uri"].GetString());
    };
    // Page 1's next_uri with no script, used as the reference for the rewrites below.
    const std::string normal = nextOf(first);

    // fullUrl() puts a scheme and the default host before the normal relative next_uri. It applies
    // to page 1, once.
    bridge.script(kTx, FakeBridge::Answer::withNextUri(FakeBridge::NextUri::fullUrl()), {.page = 1, .times = 1});
    EXPECT_EQ(nextOf(first), "https://api.bridgeapi.io" + normal);
    // The same prefix with a given host. No page is set, so the script applies to whichever page
    // is asked first.
    bridge.script(kTx, FakeBridge::Answer::withNextUri(FakeBridge::NextUri::fullUrl("evil.example")), {.times = 1});
    EXPECT_EQ(nextOf(first), "https://evil.example" + normal);
    // literal sends the given text as a string: here four letters, not JSON null.
    bridge.script(kTx, FakeBridge::Answer::withNextUri(FakeBridge::NextUri::literal("null")), {.times = 1});
    EXPECT_EQ(nextOf(first), "null");
    bridge.script(kTx, FakeBridge::Answer::withNextUri(FakeBridge::NextUri::null()), {.times = 1});
    EXPECT_EQ(nextOf(first), "<null>");
    bridge.script(kTx, FakeBridge::Answer::withNextUri(FakeBridge::NextUri::absent()), {.times = 1});
    EXPECT_EQ(nextOf(first), "<absent>");
    // On page 2, next_uri equals the request's own target. A client that follows it asks for the
    // same page forever.
    bridge.script(kTx, FakeBridge::Answer::withNextUri(FakeBridge::NextUri::repeatRequest()), {.page = 2, .times = 1});
    EXPECT_EQ(nextOf(normal), normal);
    // transform receives the normal next_uri and returns a rewritten one. Here a space goes after
    // the tenth character.
    bridge.script(kTx,
                  FakeBridge::Answer::withNextUri(FakeBridge::NextUri::transform([](const std::string& n) {
                      return n.substr(0, 10) + " " + n.substr(10);
                  })),
                  {.times = 1});
    EXPECT_NE(nextOf(first).find(' '), std::string::npos);

    // An endless list keeps giving new next_uris past its data.
    bridge.script(kTx, FakeBridge::Answer::withNextUri(FakeBridge::NextUri::endless()), {.times = 5});
    std::vector<std::string> seen{first};
    for (int i = 0; i < 5; ++i)
        seen.push_back(nextOf(seen.back()));
    // The set is as large as the vector, so no next_uri repeated.
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), seen.size());
    // seen[4] points at the fifth page, past all six transactions. This sixth call is no longer
    // scripted and returns an empty page.
    EXPECT_EQ(parse(get(seen[4])->body)["resources"].Size(), 0u);

    // The last page can leave next_uri out.
    bridge.setLastPageNextUriAbsent(true);
    std::string t = first;
    for (int i = 0; i < 2; ++i)
        t = nextOf(t);
    EXPECT_EQ(nextOf(t), "<absent>");
}

// ---- scripted failures ---------------------------------------------------------------------

TEST_F(FakeBridgeTest, ScriptedAnswersReplaceTheNormalOne)
{
    // Four transactions at two per page make two pages. The error script hits page 2 once.
    addTransactions("1001", 4);
    bridge.setPageSize(kTx, 2);
    const std::string first = std::string(kTx) + "?limit=500";
    bridge.script(kTx, FakeBridge::Answer::error(500, "server_error", "Boom"), {.page = 2, .times = 1});
    std::vector<std::string> nexts;
    // walk stops on the 500 with page 1's two ids and a single next_uri.
    EXPECT_EQ(walk(first, &nexts).size(), 2u); // page 2 failed
    ASSERT_EQ(nexts.size(), 1u);
    // The same page asked again gets 200, since the script's one use is spent.
    auto again = get(nexts[0]); // the script fired once only
    EXPECT_EQ(again->status, 200);

    // .call = 2 spares the first call to items and changes only the second.
    bridge.script("/v3/aggregation/items", FakeBridge::Answer::notJson(), {.call = 2});
    EXPECT_EQ(get("/v3/aggregation/items")->status, 200);
    auto html = get("/v3/aggregation/items");
    EXPECT_EQ(html->status, 200);
    EXPECT_TRUE(parse(html->body).HasParseError());
    EXPECT_EQ(html->get_header_value("Content-Type"), "text/html");

    // The redirect has no limit on its use. It answers 302 with a Location header and the given
    // body.
    bridge.script("/v3/aggregation/accounts",
                  FakeBridge::Answer::redirect(302, "https://elsewhere.example/v3/aggregation/accounts",
                                               R"({"resources":[],"pagination":{"next_uri":null}})"));
    auto moved = get("/v3/aggregation/accounts"); // httplib does not follow by default
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->status, 302);
    EXPECT_EQ(moved->get_header_value("Location"), "https://elsewhere.example/v3/aggregation/accounts");
    EXPECT_TRUE(parse(moved->body)["resources"].IsArray());

    // Scripts apply after the header checks unless told otherwise.
    bridge.script("/v3/providers", FakeBridge::Answer::raw(418, "teapot", "text/plain"), {.method = "GET"});
    auto h = apiHeaders(false);
    h.erase("Client-Secret");
    // Without the client secret the request is refused with 401 before the script can answer. With
    // good headers the script's 418 comes back.
    EXPECT_EQ(get("/v3/providers", h)->status, 401);
    EXPECT_EQ(get("/v3/providers", apiHeaders(false))->status, 418);
    // Removes every script, so the normal 200 returns.
    bridge.clearScripts();
    EXPECT_EQ(get("/v3/providers", apiHeaders(false))->status, 200);
}

// libcurl write callback. It appends size times count bytes to the std::string given as WRITEDATA
// and returns that count, since a smaller return makes libcurl abort the transfer.
size_t curlSink(char* p, size_t s, size_t n, void* out)
{
    static_cast<std::string*>(out)->append(p, s * n);
    return s * n;
}

// code is the libcurl result. status stays 0 when no HTTP answer arrived.
struct CurlAnswer {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
};

// Unlike apiHeaders(), no accept header is sent. An empty token still sends "Authorization: Bearer
// ", which the providers path ignores. An empty caFile leaves libcurl's default trust store, which
// is how the TLS test checks that the system store refuses the server.
CurlAnswer curlGet(const std::string& url, const FakeBridge& bridge, const std::string& token,
                   const std::string& caFile = std::string())
{
    CurlAnswer a;
    CURL* c = curl_easy_init();
    curl_slist* h = nullptr;
    h = curl_slist_append(h, ("Client-Id: " + bridge.clientId()).c_str());
    h = curl_slist_append(h, ("Client-Secret: " + bridge.clientSecret()).c_str());
    h = curl_slist_append(h, "Bridge-Version: 2025-01-15");
    h = curl_slist_append(h, ("Authorization: Bearer " + token).c_str());
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, h);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, curlSink);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &a.body);
    // Keeps libcurl from using signals for timeouts, since curlGet also runs on a second thread.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // A 60-second cap, so a hung server fails the test instead of hanging it.
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 60L);
    if (!caFile.empty())
        curl_easy_setopt(c, CURLOPT_CAINFO, caFile.c_str());
    a.code = curl_easy_perform(c);
    // Reports 0 when no response came, as with a dropped connection.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &a.status);
    // The header list must outlive curl_easy_perform, so it is freed only afterwards.
    curl_slist_free_all(h);
    curl_easy_cleanup(c);
    return a;
}

TEST_F(FakeBridgeTest, DroppedConnectionGivesNoAnswerAtAll)
{
    // drop closes the connection without answering, once.
    bridge.script("/v3/aggregation/items", FakeBridge::Answer::drop(), {.times = 1});
    const auto a = curlGet(bridge.baseUrl() + "/v3/aggregation/items", bridge, token);
    EXPECT_EQ(a.code, CURLE_GOT_NOTHING) << curl_easy_strerror(a.code);
    EXPECT_TRUE(a.body.empty());
    ASSERT_EQ(bridge.requests("/v3/aggregation/items").size(), 1u);
    // A dropped request is recorded with status 0.
    EXPECT_EQ(bridge.requests("/v3/aggregation/items")[0].status, 0);

    // The server goes on serving.
    const auto b = curlGet(bridge.baseUrl() + "/v3/aggregation/items", bridge, token);
    // The next request gets a normal answer: the drop ended only that one connection.
    EXPECT_EQ(b.code, CURLE_OK);
    EXPECT_EQ(b.status, 200);
}

TEST_F(FakeBridgeTest, DelayedAnswerIsCutShortByStop)
{
    // A normal answer held back ten minutes. No When is given.
    bridge.script("/v3/aggregation/items", FakeBridge::Answer::normal().after(std::chrono::minutes(10)));
    CurlAnswer a;
    // The call blocks until the answer or the server's end, so it runs on its own thread.
    std::thread client([&] { a = curlGet(bridge.baseUrl() + "/v3/aggregation/items", bridge, token); });
    ASSERT_TRUE(bridge.waitForRequests(1));
    // -1 marks a recorded request not yet answered.
    EXPECT_EQ(bridge.requests()[0].status, -1); // still waiting
    const auto t0 = std::chrono::steady_clock::now();
    // stop() ends the held answer. The thread is joined after it, as curlGet returns only then.
    bridge.stop();
    client.join();
    // Far below the scripted ten minutes: the wait ended with the server.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
    EXPECT_FALSE(bridge.running());
}

// ---- TLS -----------------------------------------------------------------------------------

TEST(FakeBridgeTls, ServerIsTrustedOnlyThroughItsOwnCa)
{
    // Two instances hold separate CAs. certs is declared before bridge, so it is destroyed after
    // the server that points at it.
    TestCerts certs;
    TestCerts otherCerts;
    FakeBridge::Options opt;
    opt.tls = &certs;
    FakeBridge bridge(opt);
    bridge.addProvider({.id = "1", .name = "Banque"});
    bridge.start();
    // With TLS, baseUrl is https on 127.0.0.1.
    ASSERT_EQ(bridge.baseUrl().rfind("https://127.0.0.1:", 0), 0u);
    const std::string url = bridge.baseUrl() + "/v3/providers?limit=500";

    // Providers need no bearer, so an empty token is enough.
    const auto trusted = curlGet(url, bridge, "", certs.caFile());
    EXPECT_EQ(trusted.code, CURLE_OK) << curl_easy_strerror(trusted.code);
    EXPECT_EQ(trusted.status, 200);
    // localhost is also one of the certificate's names.
    const auto viaLocalhost = curlGet("https://localhost:" + std::to_string(bridge.port()) + "/v3/providers", bridge,
                                      "", certs.caFile());
    EXPECT_EQ(viaLocalhost.code, CURLE_OK) << curl_easy_strerror(viaLocalhost.code);

    // A CA from the other instance does not vouch for this server.
    const auto otherCa = curlGet(url, bridge, "", otherCerts.caFile());
    EXPECT_EQ(otherCa.code, CURLE_PEER_FAILED_VERIFICATION) << curl_easy_strerror(otherCa.code);
    const auto systemStore = curlGet(url, bridge, "");
    EXPECT_EQ(systemStore.code, CURLE_PEER_FAILED_VERIFICATION) << curl_easy_strerror(systemStore.code);

    // A dropped connection over TLS: no answer either.
    bridge.script("*", FakeBridge::Answer::drop(), {.times = 1});
    const auto dropped = curlGet(url, bridge, "", certs.caFile());
    EXPECT_NE(dropped.code, CURLE_OK);
    EXPECT_EQ(dropped.status, 0);
    EXPECT_TRUE(dropped.body.empty());
}

TEST(FakeBridgeTls, CertificateForAnotherHostIsRefused)
{
    TestCerts certs({"wrong.example"});
    FakeBridge::Options opt;
    opt.tls = &certs;
    FakeBridge bridge(opt);
    bridge.start();
    const auto a = curlGet(bridge.baseUrl() + "/v3/providers", bridge, "", certs.caFile());
    EXPECT_EQ(a.code, CURLE_PEER_FAILED_VERIFICATION) << curl_easy_strerror(a.code);
}

// ---- data file and the standalone program --------------------------------------------------

const char* const kData = R"({
  "users": [{"uuid": "u-1", "external_user_id": "SOC001"}],
  "providers": [{"id": 574, "name": "Banque Test", "country_code": "FR"}],
  "items": [{"id": 9001, "provider_id": 574, "authentication_expires_at": "2024-09-01T10:00:00.000Z"}],
  "accounts": [{"id": 1001, "item_id": 9001, "name": "Compte", "type": "checking",
                "iban": "FR7630001007941234567890185", "provider_id": 574, "balance": 1520.30,
                "last_refresh_status": "successful", "pro": true}],
  "transactions": [{"id": 38000000000001, "account_id": 1001, "amount": -12.50, "date": "2024-03-05",
                    "clean_description": "CB CAFE", "updated_at": "2024-03-06T08:00:00.000Z"},
                   {"id": 38000000000002, "account_id": 1001, "amount": 100, "date": "2024-03-06",
                    "clean_description": "VIR", "updated_at": "2024-03-07T08:00:00.000Z", "deleted": true}],
  "page_sizes": {"/v3/aggregation/transactions": 1}
})";

// A top-level array is refused with an error message. The earlier data stays loaded, as the token
// lookup below still finds u-1.
TEST(FakeBridgeData, LoadDataKeepsNumbersAsWritten)
{
    FakeBridge bridge;
    std::string error;
    ASSERT_TRUE(bridge.loadData(kData, &error)) << error;
    EXPECT_FALSE(bridge.loadData("[1,2]", &error));
    EXPECT_FALSE(error.empty());
    bridge.start();
    const std::string token = bridge.issueToken("SOC001");
    EXPECT_EQ(bridge.userOfToken(token), "u-1");

    const auto acc = curlGet(bridge.baseUrl() + "/v3/aggregation/accounts", bridge, token);
    // Numbers are written back with the same text as in the file, such as 1520.30.
    EXPECT_NE(acc.body.find(R"("balance":1520.30)"), std::string::npos) << acc.body;
    EXPECT_NE(acc.body.find(R"("pro":true)"), std::string::npos);
    const auto tx = curlGet(bridge.baseUrl() + kTx + "?account_id=1001", bridge, token);
    EXPECT_NE(tx.body.find(R"("id":38000000000001,)"), std::string::npos) << tx.body;
    EXPECT_NE(tx.body.find(R"("amount":-12.50)"), std::string::npos);
    // page_sizes sets one transaction per page, so the first page of the account's two
    // transactions carries an after cursor.
    EXPECT_NE(tx.body.find("&after="), std::string::npos) << "page size 1 from the data file";
}

TEST(FakeBridgeProgram, ServesTheDataFileUntilItsInputCloses)
{
    // The test is skipped rather than failed when the program was not built.
    const QString exe = QStringLiteral(CLARVEL_BINARY_DIR "/tests/fake_bridge");
    if (!QFile::exists(exe))
        GTEST_SKIP() << "fake_bridge not built";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string dataFile = dir.filePath("data.json").toStdString();
    const std::string logFile = dir.filePath("log.txt").toStdString();
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the program starts.
    std::ofstream(dataFile) << kData;

    QProcess p;
    // With port 0 the program picks a free port and reports it as its first output line, "PORT="
    // followed by the number.
    p.start(exe, {"--port", "0", "--client-id", "cid", "--client-secret", "csecret", "--data",
                  QString::fromStdString(dataFile), "--seconds", "120", "--log", QString::fromStdString(logFile)});
    ASSERT_TRUE(p.waitForStarted(30000));
    ASSERT_TRUE(p.waitForReadyRead(30000));
    const QString line = QString::fromUtf8(p.readLine()).trimmed();
    ASSERT_TRUE(line.startsWith("PORT=")) << line.toStdString();
    // mid(5) skips the "PORT=" prefix.
    const int port = line.mid(5).toInt();
    ASSERT_GT(port, 0);

    httplib::Client cli("127.0.0.1", port);
    httplib::Headers h{{"Client-Id", "cid"}, {"Client-Secret", "csecret"}, {"Bridge-Version", "2025-01-15"}};
    auto tok = cli.Post("/v3/aggregation/authorization/token", h, R"({"external_user_id":"SOC001"})", "application/json");
    ASSERT_TRUE(tok);
    EXPECT_EQ(tok->status, 201);
    const auto doc = parse(tok->body);
    h.emplace("Authorization", "Bearer " + str(doc["access_token"]));
    auto items = cli.Get("/v3/aggregation/items", h);
    ASSERT_TRUE(items);
    EXPECT_EQ(items->status, 200);
    EXPECT_NE(items->body.find("2024-09-01T10:00:00.000Z"), std::string::npos);

    // Closing the program's input makes it exit with code 0. Its log then starts with the method,
    // path and status of the first request.
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitCode(), 0);
    std::ifstream log(logFile);
    std::string first;
    std::getline(log, first);
    EXPECT_EQ(first, "POST /v3/aggregation/authorization/token 201");
}

} // namespace
