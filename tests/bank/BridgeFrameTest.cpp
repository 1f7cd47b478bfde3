/*
 * Tests how BridgeRequest talks to a fake Bridge server running in process. They cover how
 * next_uri links are reduced and accepted, how a paged listing ends, the status and header rules,
 * forgetting the token on a 401, journal lines and secret masking, transport failures, waiting out
 * a 429 and reading Retry-After, and the rule for plain-http hosts. The BridgeFrame fixture starts
 * the server, points the program at it and seeds a small paged providers catalogue. TearDown then
 * scans the journal for secrets and resets the deployment and client credentials, which are
 * program-wide and which some tests change.
 */
#include "bank/BridgeRequest.h"
#include "platform/Regional.h"
#include "store/Deploiement.h"
#include "store/Utools.h"

#include "support/BridgeWaits.h"
#include "support/FakeBridge.h"
#include "support/FixedClock.h"
#include "support/ProgramBridge.h"
#include "support/TempInstallation.h"

#include <gtest/gtest.h>

#include <QTimeZone>

#include <chrono>

using namespace std::chrono_literals;

namespace {

// A running stand-in, the program pointed at it, and a fresh installation with its journal.
class BridgeFrame : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The server is started before the program is pointed at it, and the providers are added
        // before any test sends a request.
        bridge.start();
        PointProgramAt(bridge);
        // Adds providers with ids "101" to "105". With the page size of 2 set below, a full
        // listing is three pages of 2, 2 and 1. The paging tests count on these ids and page
        // counts.
        for (int i = 1; i <= 5; ++i)
            bridge.addProvider({std::to_string(100 + i), "Banque " + std::to_string(i), "FR", ""});
        bridge.setPageSize("/v3/providers", 2);
    }
    // Runs after each test, including one whose EXPECTs failed, so every test is checked for leaks
    // of secrets into the journal.
    void TearDown() override
    {
        // Nothing secret ever reaches the journal.
        const QString all = inst.journalText();
        // Client_Secret still holds the value the program sent, because it is cleared only further
        // down.
        EXPECT_FALSE(all.contains(Client_Secret)) << all.toStdString();
        // The bare header names are checked case-insensitively, so neither a header line nor its
        // name appears in any journal text.
        EXPECT_FALSE(all.contains(QStringLiteral("Client-Secret"), Qt::CaseInsensitive));
        EXPECT_FALSE(all.contains(QStringLiteral("Authorization"), Qt::CaseInsensitive));
        // Checks every token the fake issued during the test, not only those a test put in a
        // request.
        for (const auto& t : bridge.issuedTokens())
            EXPECT_FALSE(all.contains(QString::fromStdString(t)));
        // Restores the default deployment and clears the credentials. Tests change Hote and
        // Client_Secret, and those values would otherwise carry over into the next test's SetUp.
        DefinirDeploiement(TDeploiement());
        Client_Id.clear();
        Client_Secret.clear();
    }

    // Reads providers page after page; returns the ids read.
    QStringList readProviders(BridgeRequest& req, BridgePagingResult& r, int maxPages = 201)
    {
        // The ids are collected across pages in the order the pages and their resources arrive.
        QStringList ids;
        BridgeRequestOptions o;
        // With commonLines off the request writes no common-style journal lines of its own. The
        // rate-limit test relies on this to count only the wait lines.
        o.commonLines = false;
        // The limit of 500 in the first path does not change how many items the fake puts on a
        // page; its page size set in SetUp does.
        r = req.getPages(QStringLiteral("/v3/providers?limit=500"), {}, o, maxPages,
                         [&](JsonObject& page, const BridgeAnswer&, int) {
                             // A page without a resources array gives a size of 0, so it adds no
                             // ids. The failed-page test expects 4 ids when page 3 has none.
                             for (int i = 0; i < page.SizeOfArray(QStringLiteral("resources")); ++i) {
                                 // putI sets the index that "[i]" stands for in the path on the
                                 // next line. It must come before stringOf.
                                 page.putI(i);
                                 ids << page.stringOf(QStringLiteral("resources[i].id"));
                             }
                             // Returning true asks for the next page. The caller-stop test returns
                             // false instead.
                             return true;
                         });
        return ids;
    }

    // Records the waits a 429 asks for, so no test sleeps for them.
    RecordedBridgeWaits waits;
    FakeBridge bridge;
    TempInstallation inst;
};

TEST_F(BridgeFrame, PathFromNextUri)
{
    // For each input, the expected output of the data module's reduction and of the path the
    // paging would actually request.
    struct Case {
        const char* in;
        const char* path;     // the reduction
        const char* usable;   // what the paging would request
    } cases[] = {
        {" https://api.bridgeapi.io/v3/aggregation/transactions?limit=500&after=abc ",
         "/v3/aggregation/transactions?limit=500&after=abc", "/v3/aggregation/transactions?limit=500&after=abc"},
        {"/v3/providers?after=x", "/v3/providers?after=x", "/v3/providers?after=x"},
        {"\t/v2/other?after=1 ", "/v2/other?after=1", "/v2/other?after=1"},
        {"https://evil.example/other", "https://evil.example/other", ""},
        {"null", "null", ""},
        {"/v3/a b", "/v3/a b", ""},
        {"/v3/a\x01" "b", "/v3/a\x01" "b", ""},
        {"", "", ""},
        {"   ", "", ""},
    };
    // A full URL on api.bridgeapi.io is trimmed and reduced to its path; any other host is left as
    // it is by the reduction but refused by NextPathFromUri. A blank, a control character, the
    // text "null" and an empty or all-blank input all give an empty usable path. For example, "
    // " reduces to "".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(inst.dm().BridgePathFromNextUri(QString::fromUtf8(c.in)), QString::fromUtf8(c.path));
        EXPECT_EQ(BridgeRequest::NextPathFromUri(QString::fromUtf8(c.in)), QString::fromUtf8(c.usable));
    }
}

// The fake writes each next_uri as a full URL on host api.example.org. The listing still reads all
// 5 ids in 3 pages and ends complete, so a full URL on that host is followed.
TEST_F(BridgeFrame, PagingFollowsFullUrlsOnTheConfiguredHostOnly)
{
    bridge.script("/v3/providers", FakeBridge::Answer::withNextUri(FakeBridge::NextUri::fullUrl("api.example.org")));
    BridgeRequest req(&inst.dm());
    BridgePagingResult r;
    const QStringList ids = readProviders(req, r);
    EXPECT_EQ(ids, QStringList({"101", "102", "103", "104", "105"}));
    EXPECT_EQ(r.pages, 3);
    EXPECT_TRUE(r.complete);
    EXPECT_FALSE(r.failed);
    const auto reqs = bridge.requests("/v3/providers");
    ASSERT_EQ(reqs.size(), 3u);
    // The second request carries the after= cursor taken from the first page's full URL, which
    // shows the link itself was followed.
    EXPECT_NE(reqs[1].target.find("after="), std::string::npos);
}

// At one provider per page, a cap of 3 pages leaves ids 104 and 105 unread. The paging stops
// exactly at the cap: 3 requests, pageCapReached set and complete not.
TEST_F(BridgeFrame, PageCapStopsTheListing)
{
    bridge.setPageSize("/v3/providers", 1);
    BridgeRequest req(&inst.dm());
    BridgePagingResult r;
    EXPECT_EQ(readProviders(req, r, 3).size(), 3);
    EXPECT_EQ(r.pages, 3);
    EXPECT_TRUE(r.pageCapReached);
    EXPECT_FALSE(r.complete);
    EXPECT_EQ(bridge.requestCount("/v3/providers"), 3);
}

TEST_F(BridgeFrame, CallerStopEndsThePagingIncomplete)
{
    BridgeRequest req(&inst.dm());
    BridgeRequestOptions o;
    int calls = 0;
    // The page cap passed here is 0, yet the first page is still fetched and handed to the
    // callback once.
    const auto r = req.getPages("/v3/providers?limit=500", {}, o, 0, [&](JsonObject&, const BridgeAnswer&, int) {
        ++calls;
        return false;
    });
    // The callback's false ends the paging after the first page with stoppedByCaller set. No
    // second request is sent.
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(r.stoppedByCaller);
    EXPECT_FALSE(r.complete);
    EXPECT_EQ(bridge.requestCount("/v3/providers"), 1);
}

TEST_F(BridgeFrame, FailedPageKeepsEarlierPagesAndSaysSo)
{
    // Page 3 of 3 fails each time. pagesRead counts the pages the paging reports as read, and
    // idsRead counts the ids from pages 1 and 2.
    struct Case {
        const char* name;
        FakeBridge::Answer answer;
        int pagesRead;   // usable pages
        int idsRead;
    } cases[] = {
        {"500 on page 3", FakeBridge::Answer::error(500), 2, 4},
        {"429 on page 3", FakeBridge::Answer::error(429, "too_many_requests"), 2, 4},
        {"dropped page 3", FakeBridge::Answer::drop(), 2, 4},
        {"not JSON on page 3", FakeBridge::Answer::notJson(), 3, 4},
        {"no resources on page 3", FakeBridge::Answer::raw(200, R"({"pagination":{"next_uri":"/v3/providers?limit=1"}})"), 3, 4},
    };
    // An HTTP error, a 429 or a dropped connection leaves 2 pages. An answer that is not JSON, or
    // one without resources, still counts as page 3. Either way the 4 earlier ids are kept and the
    // result is failed, not complete.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Scripts and the request log are cleared for each case because the fixture and its server
        // are shared by every case in the loop.
        bridge.clearScripts();
        bridge.clearRequests();
        bridge.script("/v3/providers", c.answer, FakeBridge::When::onPage(3));
        BridgeRequest req(&inst.dm());
        BridgePagingResult r;
        EXPECT_EQ(readProviders(req, r).size(), c.idsRead);
        EXPECT_EQ(r.pages, c.pagesRead);
        EXPECT_TRUE(r.failed);
        EXPECT_FALSE(r.complete);
        // (libcurl may send a GET again once when a kept connection turns out closed.)
        EXPECT_GE(bridge.requestCount("/v3/providers"), 3);
    }
}

TEST_F(BridgeFrame, RefusedOrRepeatedNextUriStopsThePaging)
{
    // complete and bad give the expected flags after the first page, whose next_uri comes from the
    // given link.
    struct Case {
        const char* name;
        FakeBridge::NextUri next;
        bool complete;
        bool bad;
    } cases[] = {
        {"repeats itself", FakeBridge::NextUri::repeatRequest(), false, true},
        {"blank inside", FakeBridge::NextUri::literal("/v3/providers?after=a b"), false, true},
        {"other host without /v3/", FakeBridge::NextUri::literal("https://evil.example/x"), false, true},
        {"control character", FakeBridge::NextUri::literal("/v3/providers?after=\x01x"), false, true},
        {"the text null", FakeBridge::NextUri::literal("null"), true, false},
        {"JSON null", FakeBridge::NextUri::null(), true, false},
        {"absent", FakeBridge::NextUri::absent(), true, false},
    };
    // A repeated, blank-containing, foreign-host or control-character link sets badNextUri, and
    // the paging stops. A null, the text "null" or an absent link ends the listing complete. In
    // every case only the first request is sent, so 2 ids are read.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bridge.clearScripts();
        bridge.clearRequests();
        bridge.script("/v3/providers", FakeBridge::Answer::withNextUri(c.next));
        BridgeRequest req(&inst.dm());
        BridgePagingResult r;
        EXPECT_EQ(readProviders(req, r).size(), 2);
        EXPECT_EQ(r.complete, c.complete);
        EXPECT_EQ(r.badNextUri, c.bad);
        EXPECT_EQ(bridge.requestCount("/v3/providers"), 1);
    }
    // A loop over two links is caught too.
    bridge.clearScripts();
    bridge.clearRequests();
    // Every answer names "/v3/providers?limit=2" as its next page. The first request (limit=500)
    // leads to one request for that link, and that link's own repeat of itself is then refused.
    // This gives 2 requests in total.
    bridge.script("/v3/providers",
                  FakeBridge::Answer::withNextUri(FakeBridge::NextUri::literal("/v3/providers?limit=2")));
    BridgeRequest req(&inst.dm());
    BridgePagingResult r;
    readProviders(req, r);
    EXPECT_TRUE(r.badNextUri);
    EXPECT_EQ(bridge.requestCount("/v3/providers"), 2);
}

TEST_F(BridgeFrame, EmptyPageWithANextLinkGoesOn)
{
    // Only the first page is scripted empty, with a next link. Paging goes on past it and still
    // reads all 5 ids, so an empty page does not end the listing.
    bridge.script("/v3/providers",
                  FakeBridge::Answer::raw(200, R"({"resources":[],"pagination":{"next_uri":"/v3/providers?limit=3"}})"),
                  FakeBridge::When::onPage(1, 1));
    BridgeRequest req(&inst.dm());
    BridgePagingResult r;
    const QStringList ids = readProviders(req, r);
    EXPECT_EQ(ids.size(), 5);
    EXPECT_TRUE(r.complete);
}

TEST_F(BridgeFrame, StatusRules)
{
    // only2xx narrows which statuses are usable. Without it, 200 to 399 are usable; with it, only
    // 200 to 299 are. A 400 or more is never usable.
    struct Case {
        int status;
        bool only2xx;
        bool usable;
    } cases[] = {{200, false, true}, {201, false, true},  {302, false, true},  {399, false, true},
                 {400, false, false}, {401, false, false}, {500, false, false}, {201, true, true},
                 {299, true, true},   {302, true, false},  {409, true, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        bridge.clearScripts();
        bridge.script("/v3/x", FakeBridge::Answer::raw(c.status, "{}"), FakeBridge::When::beforeHeaderChecks());
        BridgeRequest req(&inst.dm());
        BridgeRequestOptions o;
        o.only2xx = c.only2xx;
        const BridgeAnswer a = req.get("/v3/x", o);
        // Every case is an answer from the server, so answered holds and the status passes through
        // unchanged, even when the answer is not usable.
        EXPECT_TRUE(a.answered);
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.usable, c.usable);
    }
}

TEST_F(BridgeFrame, HeadersOfTheEndpointTable)
{
    BridgeRequest req(&inst.dm());
    BridgeRequestOptions o;
    // A bearer request with an empty token. The fake refuses it with 401, and the header is
    // checked below.
    o.bearer = true;
    o.token = QString();
    const BridgeAnswer a = req.get("/v3/aggregation/accounts", o);
    EXPECT_EQ(a.status, 401);
    BridgeRequestOptions p;
    p.contentType = true;
    // The POST body is a one-member JSON object built from the name and value given, as
    // reqs[1].body shows.
    req.postMember("/v3/aggregation/users", "external_user_id", "SOC001", p);
    BridgeRequestOptions q;
    q.accept = false;
    req.get("/v3/aggregation/users", q);

    const auto reqs = bridge.requests();
    ASSERT_EQ(reqs.size(), 3u);
    // An empty token still sends the header, with "Bearer" alone.
    ASSERT_TRUE(reqs[0].hasHeader("Authorization"));
    EXPECT_EQ(QString::fromStdString(reqs[0].header("Authorization")).trimmed(), "Bearer");
    EXPECT_EQ(reqs[0].header("accept"), "application/json");
    EXPECT_FALSE(reqs[0].hasHeader("content-type"));
    // Bridge-Version, Client-Id and Client-Secret go on every request, whatever its options.
    for (const auto& r : reqs) {
        EXPECT_EQ(r.header("Bridge-Version"), "2025-01-15");
        EXPECT_EQ(r.header("Client-Id"), bridge.clientId());
        EXPECT_EQ(r.header("Client-Secret"), bridge.clientSecret());
    }
    EXPECT_EQ(reqs[1].header("content-type"), "application/json");
    EXPECT_EQ(reqs[1].body, R"({"external_user_id":"SOC001"})");
    // Without bearer set, no Authorization header is sent at all. This is unlike the empty-token
    // case, which still sends "Bearer".
    EXPECT_FALSE(reqs[1].hasHeader("Authorization"));
    EXPECT_FALSE(reqs[2].hasHeader("accept"));
    EXPECT_FALSE(reqs[2].hasHeader("Authorization"));
}

TEST_F(BridgeFrame, Answer401ToABearerRequestForgetsTheToken)
{
    TDataModule1& dm = inst.dm();
    const QDateTime later = QDateTime::currentDateTime().addSecs(3600);
    // The token is valid for an hour, so only the 401 can explain it being cleared.
    auto setToken = [&] {
        dm.bridge_token = QStringLiteral("stale-token");
        dm.bridge_token_expire_at = later;
    };
    setToken();
    BridgeRequest req(&dm);
    BridgeRequestOptions o;
    o.bearer = true;
    o.token = dm.bridge_token;
    EXPECT_EQ(req.get("/v3/aggregation/items", o).status, 401);
    // A 401 to a bearer request clears both the token and its expiry, so the next use must fetch a
    // fresh token.
    EXPECT_TRUE(dm.bridge_token.isEmpty());
    EXPECT_FALSE(dm.bridge_token_expire_at.isValid());

    // A 401 to a request without a bearer token (wrong client credentials) leaves the token alone.
    setToken();
    // A wrong secret makes the fake answer 401 to a request without a bearer token. The value is
    // set before req2 is made and restored before the test ends.
    Client_Secret = QStringLiteral("wrong-secret");
    BridgeRequest req2(&dm);
    BridgeRequestOptions p;
    EXPECT_EQ(req2.get("/v3/providers", p).status, 401);
    EXPECT_EQ(dm.bridge_token, "stale-token");
    Client_Secret = QString::fromStdString(bridge.clientSecret());
}

TEST_F(BridgeFrame, CommonStyleJournalLines)
{
    TDataModule1& dm = inst.dm();
    const int before = inst.journal().size();
    // A 400 with a JSON error body and one extra response header, whose journal lines are checked
    // below.
    bridge.script("/v3/x", FakeBridge::Answer::raw(400, R"({"errors":[{"code":"bad"}]})").header("X-Req", "r-1"),
                  FakeBridge::When::beforeHeaderChecks());
    {
        // Only requests given the journal sink write the common-style lines.
        BridgeRequest req(&dm, dm.BridgeJournalSink());
        req.writeOpeningLines();
        BridgeRequestOptions o;
        o.bearer = true;
        o.token = "abc-token-value";
        const BridgeAnswer a = req.get("/v3/x", o);
        EXPECT_FALSE(a.usable);
    }
    QStringList lines = inst.journal().mid(before);
    // Journal lines have the form "operation|message|...". The two opening lines are followed by
    // six lines for the 400: the status line in two casings, a header heading, the header block, a
    // body heading and the body.
    ASSERT_EQ(lines.size(), 8) << lines.join('\n').toStdString();
    auto msg = [&](int i) { return lines[i].section('|', 1, 1); };
    auto op = [&](int i) { return lines[i].section('|', 0, 0); };
    EXPECT_EQ(op(0), "INFO");
    EXPECT_EQ(msg(0), QString::fromUtf8("--- Début opération ---"));
    EXPECT_EQ(op(1), "JSON");
    EXPECT_EQ(msg(1), QString::fromUtf8("--- Début JSON ---"));
    EXPECT_EQ(msg(2), "response status code = 400");
    EXPECT_EQ(msg(3), "Response Status Code = 400");
    EXPECT_EQ(msg(4), "Response Header:");
    EXPECT_TRUE(msg(5).contains("X-Req: r-1"));
    EXPECT_EQ(msg(6), "Response Body:");
    EXPECT_EQ(msg(7), R"({"errors":[{"code":"bad"}]})");
    // The bearer token sent in the request appears in no journal line.
    EXPECT_FALSE(inst.journalText().contains("abc-token-value"));

    // A usable page with its JSON, numbers as sent.
    bridge.clearScripts();
    // A usable answer with pageJson writes just two lines: the status line and the JSON.
    bridge.script("/v3/x", FakeBridge::Answer::raw(200, R"({"resources":[{"amount":-12.50}]})"), FakeBridge::When::beforeHeaderChecks());
    const int mid = inst.journal().size();
    {
        BridgeRequest req(&dm, dm.BridgeJournalSink());
        BridgeRequestOptions o;
        o.pageJson = true;
        EXPECT_TRUE(req.get("/v3/x", o).usable);
    }
    lines = inst.journal().mid(mid);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].section('|', 1, 1), "response status code = 200");
    EXPECT_EQ(lines[1].section('|', 0, 0), "JSON");
    // The page JSON is written indented, with the number kept as sent, "-12.50" and not "-12.5".
    EXPECT_TRUE(lines[1].contains("\"amount\": -12.50")) << lines[1].toStdString();

    // Connection refused: the reason number, then the error text.
    bridge.stop();
    const int end = inst.journal().size();
    {
        BridgeRequest req(&dm, dm.BridgeJournalSink());
        BridgeRequestOptions o;
        // With the server stopped, connect fails. The journal then gets a non-zero
        // ConnectFailReason line followed by a line with the error text.
        EXPECT_FALSE(req.connect(o));
        EXPECT_FALSE(req.get("/v3/x", o).answered);
    }
    lines = inst.journal().mid(end);
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines[0].section('|', 1, 1).startsWith("ConnectFailReason: "));
    EXPECT_NE(lines[0].section('|', 1, 1), "ConnectFailReason: 0");
    EXPECT_FALSE(lines[1].section('|', 1, 1).isEmpty());
}

TEST_F(BridgeFrame, AnUnusableServerAddressNamesItsSetting)
{
    TDataModule1& dm = inst.dm();
    // An empty host and a plain-http host that is not loopback are both refused before anything is
    // sent. The error text and the journal name the deployment setting to correct.
    for (const char* hote : {"", "http://bridge.example"}) {
        SCOPED_TRACE(hote);
        TDeploiement d = Deploiement();
        d.Bridge.Hote = QString::fromLatin1(hote);
        DefinirDeploiement(d);
        const int before = inst.journal().size();
        BridgeRequest req(&dm, dm.BridgeJournalSink());
        BridgeRequestOptions o;
        EXPECT_FALSE(req.connect(o));
        const BridgeAnswer a = req.get("/v3/x", o);
        EXPECT_FALSE(a.answered);
        EXPECT_TRUE(a.errorText.endsWith(QStringLiteral("([BRIDGE] Hote de deploiement.ini)"))) << a.errorText.toStdString();
        EXPECT_TRUE(inst.journal().mid(before).join(u'\n').contains(QStringLiteral("([BRIDGE] Hote de deploiement.ini)")));
    }
    // Neither refused host led to any request reaching the fake.
    EXPECT_TRUE(bridge.requests().empty());
}

TEST_F(BridgeFrame, TransportFailuresGiveNoAnswer)
{
    bridge.script("/v3/slow", FakeBridge::Answer::normal().after(4000ms), FakeBridge::When::beforeHeaderChecks());
    bridge.script("/v3/drop", FakeBridge::Answer::drop(), FakeBridge::When::beforeHeaderChecks());
    // The defaults point at the fake, with a 30 s connect timeout and a 300 s total timeout. The
    // total is then lowered to 1 s so that the answer delayed by 4 s times out.
    RestSettings s = BridgeRequest::DefaultSettings();
    EXPECT_EQ(s.baseUrl, QString::fromStdString(bridge.baseUrl()));
    EXPECT_EQ(s.connectTimeoutS, 30);
    EXPECT_EQ(s.totalTimeoutS, 300);
    s.totalTimeoutS = 1;
    TDataModule1& dm = inst.dm();
    const int before = inst.journal().size();
    BridgeRequest req(&dm, s, dm.BridgeJournalSink());
    BridgeRequestOptions o;
    o.bearer = true;
    o.token = "tok-xyz";
    for (const char* path : {"/v3/slow", "/v3/drop"}) {
        SCOPED_TRACE(path);
        // A timeout and a dropped connection both give no answer and an error text without the
        // bearer token.
        const BridgeAnswer a = req.get(path, o);
        EXPECT_FALSE(a.answered);
        EXPECT_FALSE(a.usable);
        EXPECT_FALSE(a.errorText.isEmpty());
        EXPECT_FALSE(a.errorText.contains("tok-xyz"));
    }
    const QStringList lines = inst.journal().mid(before);
    // Exactly one journal line for each of the two failures.
    EXPECT_EQ(lines.size(), 2) << lines.join('\n').toStdString();
}

TEST_F(BridgeFrame, RateLimitedRequestIsWaitedForThenSentAgain)
{
    using A = FakeBridge::Answer;
    // The exact journal line for the first case's 7 s wait before retry 1 of 3.
    const QString wait7 = QString::fromUtf8(
        "INFO|Trop de requêtes Bridge (HTTP 429) sur GET /v3/providers : attente de 7 s avant le nouvel essai 1/3|");
    struct Case {
        const char* name;
        A answer;
        int times;               // 429 answers before the normal one (-1: for ever)
        bool usable;
        std::vector<int> waits;
    } cases[] = {
        {"one 429, then the answer", A::rateLimited("7"), 1, true, {7}},
        {"three 429, then the answer", A::rateLimited(), 3, true, {5, 5, 5}},
        {"429 for ever", A::rateLimited("2"), -1, false, {2, 2, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A RecordedBridgeWaits made for each case collects only that case's waits, read back
        // below.
        RecordedBridgeWaits recorded;
        bridge.clearScripts();
        bridge.clearRequests();
        bridge.script("/v3/providers", c.answer, FakeBridge::When{{}, 0, 0, c.times, false});
        const int before = inst.journal().size();
        BridgeRequest req(&inst.dm());
        BridgeRequestOptions o;
        o.commonLines = false;
        const BridgeAnswer a = req.get("/v3/providers?limit=500", o);
        EXPECT_EQ(a.usable, c.usable);
        EXPECT_EQ(a.status, c.usable ? 200 : 429);
        EXPECT_EQ(recorded.waits(), c.waits);
        EXPECT_EQ(bridge.requestCount("/v3/providers"), static_cast<int>(c.waits.size()) + 1);
        // Each wait is journaled, also for an operation that keeps no trace of its own.
        const QStringList lines = inst.journal().mid(before);
        // Even with commonLines off, each wait writes one journal line. The last line names the
        // attempt number, such as "essai 3/3".
        ASSERT_EQ(lines.size(), static_cast<int>(c.waits.size())) << lines.join('\n').toStdString();
        EXPECT_TRUE(lines.last().endsWith(QStringLiteral("essai %1/3||Bridge").arg(c.waits.size())))
            << lines.last().toStdString();
    }
    EXPECT_TRUE(inst.journal().contains(wait7 + QStringLiteral("|Bridge")));

    // A POST is sent again with its body, and a paged listing goes on after the wait.
    RecordedBridgeWaits recorded;
    bridge.clearScripts();
    bridge.clearRequests();
    // The POST gets one 429, and its retry must carry the same body.
    bridge.script("/v3/aggregation/users", A::rateLimited("1"), FakeBridge::When::once());
    // The listing gets a 429 on page 2. After the 3 s wait it goes on, and the listing still ends
    // complete with all 5 ids.
    bridge.script("/v3/providers", A::rateLimited("3"), FakeBridge::When::onPage(2, 1));
    BridgeRequest req(&inst.dm());
    BridgeRequestOptions p;
    p.contentType = true;
    EXPECT_TRUE(req.postMember("/v3/aggregation/users", "external_user_id", "SOC777", p).usable);
    const auto posts = bridge.requests("/v3/aggregation/users");
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[1].body, R"({"external_user_id":"SOC777"})");
    BridgePagingResult r;
    EXPECT_EQ(readProviders(req, r).size(), 5);
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(recorded.waits(), std::vector<int>({1, 3}));
}

TEST_F(BridgeFrame, RetryAfterGivesTheWait)
{
    // The fixed "now" from which the HTTP-date cases are counted.
    const QDateTime now(QDate(2024, 3, 5), QTime(10, 0, 0), QTimeZone::utc());
    struct Case {
        const char* header;
        int seconds;
    } cases[] = {
        {"Retry-After: 12", 12},
        {"retry-after:0", 0},
        {"Retry-After: 60", 60},
        {"Retry-After: 61", 60},
        {"Retry-After: 99999999999", 60},
        {"Content-Type: application/json", 5},
        {"Retry-After: ", 5},
        {"Retry-After: soon", 5},
        {"Retry-After: -3", 5},
        {"Retry-After: Tue, 05 Mar 2024 10:00:20 GMT", 20},
        {"Retry-After: Tue, 05 Mar 2024 10:05:00 GMT", 60},
        {"Retry-After: Tue, 05 Mar 2024 09:59:00 GMT", 0},
        {"Retry-After: Tue, 32 Mar 2024 10:00:20 GMT", 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        // The header is placed between two others and joined with CRLF, so the parser must pick it
        // out of a block.
        const QString block = QStringLiteral("Content-Length: 10\r\n") + QString::fromUtf8(c.header)
                              + QStringLiteral("\r\nX-Other: 1");
        // Seconds are capped at 60. An absent, empty, non-numeric or negative value gives 5. A
        // date is counted from now: 20 s later gives 20, 5 minutes later is capped to 60, a past
        // date gives 0, and an impossible date such as 32 March gives 5.
        EXPECT_EQ(BridgeRequest::RetryAfterSeconds(block, now), c.seconds);
    }
    // The date is counted from the program's clock, through the stand-in's header.
    ScopedFixedClock clock(now.toLocalTime());
    RecordedBridgeWaits recorded;
    bridge.script("/v3/providers", FakeBridge::Answer::rateLimited("Tue, 05 Mar 2024 10:00:42 GMT"),
                  FakeBridge::When::once());
    BridgeRequest req(&inst.dm());
    EXPECT_TRUE(req.get("/v3/providers", BridgeRequestOptions()).usable);
    EXPECT_EQ(recorded.waits(), std::vector<int>({42}));
}

TEST_F(BridgeFrame, SecretMembersOfAnAnswerAreMaskedInTheJournal)
{
    struct Case {
        const char* body;
        const char* journaled;
    } cases[] = {
        {R"({"errors":[{"code":"bad","message":"x"}]})", R"({"errors":[{"code":"bad","message":"x"}]})"},
        {R"({"access_token":"abc","expires_at":"2024"})", R"({"access_token":"***","expires_at":"2024"})"},
        {R"({"user":{"Refresh_Token" : "a\"b","n":1},"client_secret":42})",
         R"({"user":{"Refresh_Token" : "***","n":1},"client_secret":"***"})"},
        {R"({"token":{"v":"abc","w":[1,"}"]},"k":"token"})", R"({"token":"***","k":"token"})"},
        {R"({"password":"abc)", R"({"password":"***")"},
        {R"({"access_token":)", R"({"access_token":"***")"},
        {"<html>Service unavailable</html>", "<html>Service unavailable</html>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // Values of secret-named members are replaced by "***", whatever the key's case and
        // whether the value is a string, number or object. The spacing around the colon is kept,
        // and a key name inside a string value is left alone. A cut-off value still ends in a
        // closed mask, and text that is not JSON passes through unchanged.
        EXPECT_EQ(BridgeRequest::BodyForJournal(QByteArray(c.body)), QString::fromUtf8(c.journaled));
    }

    // The common style's body line and page JSON go through it.
    TDataModule1& dm = inst.dm();
    // The first answer tests the common-style body line of a 400. The second tests the page JSON
    // of a usable answer. Each one is masked.
    bridge.script("/v3/x", FakeBridge::Answer::raw(400, R"({"access_token":"leak-1"})"), FakeBridge::When::once());
    bridge.script("/v3/x", FakeBridge::Answer::raw(200, R"({"resources":[],"secret":"leak-2"})"), FakeBridge::When::once());
    BridgeRequest req(&dm, dm.BridgeJournalSink());
    BridgeRequestOptions o;
    o.pageJson = true;
    EXPECT_FALSE(req.get("/v3/x", o).usable);
    EXPECT_TRUE(req.get("/v3/x", o).usable);
    const QString all = inst.journalText();
    EXPECT_FALSE(all.contains("leak-1"));
    EXPECT_FALSE(all.contains("leak-2"));
    QStringList messages;
    for (const QString& l : inst.journal())
        messages << l.section('|', 1, 1);
    // The 400's body line appears in the journal with its token masked.
    EXPECT_TRUE(messages.contains(R"({"access_token":"***"})")) << all.toStdString();
}

// A page far longer than a journal line: the line is the start of the whole indented page with its
// secrets masked, cut where the journal cuts, whatever characters stand at the cut.
TEST_F(BridgeFrame, ALongPageIsJournaledAsTheStartOfItsMaskedText)
{
    TDataModule1& dm = inst.dm();
    // Builds 300 resources with accented letters, an emoji, a euro sign, large ids and a nested
    // secret. The page's top-level access_token must be masked too.
    QByteArray page = R"({"access_token":"leak-3","resources":[)";
    for (int i = 0; i < 300; ++i) {
        if (i) page += ',';
        page += R"({"id":)" + QByteArray::number(38000000000000LL + i) +
                QString::fromUtf8(R"(,"clean_description":"CAFÉ 😀 %1 €","secret":{"k":[%1]},"amount":-12.50})")
                    .arg(i)
                    .toUtf8();
    }
    page += "]}";
    JsonObject j;
    ASSERT_TRUE(j.Load(page));
    // The expected line is the page as JsonObject emits it, masked, then cut to the journal's
    // message length in UTF-16 units.
    const QString attendu = Regional::CutUtf16(BridgeRequest::BodyForJournal(j.emitUtf8(false)),
                                               TDataModule1::kLongueurMessageJournal);
    // The page is more than four times the journal length, so the line really is cut.
    ASSERT_GT(j.emitUtf8(false).size(), 4 * TDataModule1::kLongueurMessageJournal);
    bridge.script("/v3/x", FakeBridge::Answer::raw(200, page.toStdString()), FakeBridge::When::once());
    {
        BridgeRequest req(&dm, dm.BridgeJournalSink());
        BridgeRequestOptions o;
        o.pageJson = true;
        o.pageJsonLength = TDataModule1::kLongueurMessageJournal;
        ASSERT_TRUE(req.get("/v3/x", o).usable);
    }
    const QString ligne =
        inst.scalar(QStringLiteral("SELECT message FROM T_LOG_OPERATIONS WHERE operation = 'JSON' ORDER BY log_id DESC LIMIT 1"));
    EXPECT_EQ(ligne, attendu);
    // The stored message fills the journal length exactly.
    EXPECT_EQ(ligne.size(), TDataModule1::kLongueurMessageJournal);
    EXPECT_FALSE(inst.journalText().contains("leak-3"));
}

// Credentials travel in headers: plain http only reaches this machine.
TEST_F(BridgeFrame, PlainHttpOnlyToALoopbackHost)
{
    // 0.0.0.0 reaches this machine's listeners, yet it names no loopback host: refused, nothing sent.
    TDeploiement dep = Deploiement();
    dep.Bridge.Hote = QStringLiteral("http://0.0.0.0:%1").arg(bridge.port());
    DefinirDeploiement(dep);
    QString token;
    EXPECT_FALSE(inst.dm().RafraichirTokenBridge("SOC001", token));
    EXPECT_TRUE(bridge.requests().empty());
    // The token refresh journals why it failed under TOKEN, with the refusal text at the start.
    const QString line = inst.journal("TOKEN").last();
    EXPECT_TRUE(line.startsWith(QString::fromUtf8("TOKEN|Connexion Bridge impossible : Adresse du serveur refusée : ")))
        << line.toStdString();

    // The same port named as localhost is accepted, and the request is usable.
    dep.Bridge.Hote = QStringLiteral("http://localhost:%1").arg(bridge.port());
    DefinirDeploiement(dep);
    BridgeRequest req(&inst.dm());
    EXPECT_TRUE(req.get("/v3/providers", BridgeRequestOptions()).usable);
}

} // namespace
