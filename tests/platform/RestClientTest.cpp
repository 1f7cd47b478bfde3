/*
 * Drives RestClient against a local FakeBridge server and checks what reaches the server and what
 * the client reports. A test fills RestSettings, adds headers and query parameters, then sends
 * with FullRequestNoBody or FullRequestBody. The server records each request, and the test reads
 * them back through requests(). Any HTTP status, error or redirect counts as an answer and gives
 * true. Transport failures, refused URLs and paths, and failed TLS checks give false with a
 * lastErrorText that must not contain the header values.
 */
#include "platform/RestClient.h"

#include "support/FakeBridge.h"
#include "support/TestCerts.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

using namespace std::chrono_literals;

namespace {

// Distinct markers that the failure tests search for in lastErrorText.
const QString kSecret = QStringLiteral("s3cr3t-client-value");
const QString kToken = QStringLiteral("tok-abcdef-123456");

// Points a default RestSettings at the running server; every other setting keeps its default.
RestSettings settingsFor(const FakeBridge& b)
{
    RestSettings s;
    s.baseUrl = QString::fromStdString(b.baseUrl());
    return s;
}

// A port on 127.0.0.1 where nothing listens.
int closedPort()
{
    // Binding to port 0 makes the kernel pick a free loopback port; once the socket is closed
    // nothing listens there, so a connect is refused.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    // getsockname filled in the chosen port in network byte order, hence ntohs.
    return ntohs(a.sin_port);
}

// Sets the headers the server looks at; without them /v3/providers answers 401, as
// ErrorStatusIsAnAnswer shows.
void addBridgeHeaders(RestClient& c, const FakeBridge& b)
{
    c.AddHeader("Client-Id", QString::fromStdString(b.clientId()));
    c.AddHeader("Client-Secret", QString::fromStdString(b.clientSecret()));
    c.AddHeader("Bridge-Version", "2025-01-15");
    c.AddHeader("Authorization", "Bearer " + kToken);
}

class RestClientTest : public ::testing::Test {
protected:
    // Each test gets a freshly started server before its body runs.
    void SetUp() override { bridge.start(); }
    FakeBridge bridge;
};

TEST_F(RestClientTest, SendsHeadersEncodedQueryAndBody)
{
    // A 207 and a custom header show that the client passes any status and the header block
    // through unchanged.
    bridge.script("/v3/echo", FakeBridge::Answer::raw(207, R"({"ok":true})").header("X-Trace", "abc-1"));
    RestClient c(settingsFor(bridge));
    ASSERT_TRUE(c.Connect());
    addBridgeHeaders(c, bridge);
    // The second value holds a space, ampersand, equals, slash, plus and a non-ASCII letter; all
    // must be percent-encoded so that the server decodes the original text.
    c.AddQueryParam("since", "2024-03-06T08:00:00.000Z");
    c.AddQueryParam("q", QString::fromUtf8("a b&c=d/é+"));
    QByteArray body;
    // The path already carries a query, and the added parameters are appended to it, as the limit,
    // since and q checks show.
    ASSERT_TRUE(c.FullRequestNoBody("GET", "/v3/echo?limit=500", body));
    EXPECT_EQ(c.responseStatusCode(), 207);
    EXPECT_EQ(body, QByteArray(R"({"ok":true})"));
    EXPECT_TRUE(c.responseHeader().contains("X-Trace: abc-1")) << c.responseHeader().toStdString();
    // responseHeader holds the header lines without the status line.
    EXPECT_FALSE(c.responseHeader().startsWith("HTTP/"));

    auto reqs = bridge.requests("/v3/echo");
    ASSERT_EQ(reqs.size(), 1u);
    const auto& r = reqs[0];
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.header("Client-Secret"), bridge.clientSecret());
    EXPECT_EQ(r.header("Bridge-Version"), "2025-01-15");
    EXPECT_EQ(r.header("Authorization"), "Bearer " + kToken.toStdString());
    EXPECT_EQ(r.param("limit"), "500");
    EXPECT_EQ(r.param("since"), "2024-03-06T08:00:00.000Z");
    EXPECT_EQ(r.param("q"), "a b&c=d/é+");
    // No raw space in the request target shows that the query was encoded rather than sent as
    // typed.
    EXPECT_EQ(r.target.find(' '), std::string::npos);

    // Parameters are rebuilt after a clear; headers stay.
    c.ClearAllQueryParams();
    // After ClearAllQueryParams only the newly added parameter is sent, while the headers added
    // earlier are still sent.
    c.AddQueryParam("account_id", "1001");
    ASSERT_TRUE(c.FullRequestNoBody("GET", "/v3/echo", body));
    reqs = bridge.requests("/v3/echo");
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].params.size(), 1u);
    EXPECT_EQ(reqs[1].param("account_id"), "1001");
    EXPECT_EQ(reqs[1].header("Client-Id"), bridge.clientId());

    // POST with a body.
    const QByteArray json = QByteArray(R"({"external_user_id":"SOC001"})");
    // Headers accumulate across requests, so this POST also carries the bridge headers added
    // before the first GET.
    c.AddHeader("content-type", "application/json");
    ASSERT_TRUE(c.FullRequestBody("POST", "/v3/aggregation/users", json, body));
    EXPECT_EQ(c.responseStatusCode(), 201);
    reqs = bridge.requests("/v3/aggregation/users");
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].body, json.toStdString());
}

TEST_F(RestClientTest, ErrorStatusIsAnAnswer)
{
    RestClient c(settingsFor(bridge));
    QByteArray body;
    // Wrong credentials: the stand-in answers 401 with the API's error body.
    ASSERT_TRUE(c.FullRequestNoBody("GET", "/v3/providers", body));
    // A 401 still returns true: the error body is handed back in body and the status in
    // responseStatusCode.
    EXPECT_EQ(c.responseStatusCode(), 401);
    EXPECT_TRUE(body.contains("errors"));
}

TEST_F(RestClientTest, RedirectsAreNotFollowed)
{
    // beforeHeaderChecks lets these scripted answers apply even though this client sends no bridge
    // headers.
    bridge.script("/v3/moved", FakeBridge::Answer::redirect(302, "/v3/target", "moved"), FakeBridge::When::beforeHeaderChecks());
    bridge.script("/v3/away", FakeBridge::Answer::redirect(301, "http://192.0.2.1/v3/x"), FakeBridge::When::beforeHeaderChecks());
    RestClient c(settingsFor(bridge));
    QByteArray body;
    // The 302 comes back as the answer, with its body and Location header, and nothing reaches
    // /v3/target, so the client stops at the first response; the 301 to another host is returned
    // the same way.
    ASSERT_TRUE(c.FullRequestNoBody("GET", "/v3/moved", body));
    EXPECT_EQ(c.responseStatusCode(), 302);
    EXPECT_EQ(body, "moved");
    EXPECT_TRUE(c.responseHeader().contains("/v3/target"));
    ASSERT_TRUE(c.FullRequestNoBody("GET", "/v3/away", body));
    EXPECT_EQ(c.responseStatusCode(), 301);
    EXPECT_EQ(bridge.requestCount("/v3/target"), 0);
}

TEST_F(RestClientTest, PathsCannotLeaveTheBaseUrl)
{
    RestClient c(settingsFor(bridge));
    QByteArray body;
    // Each path lacks the leading slash, would change the authority with '@', holds a raw space,
    // holds a CRLF that would start a new header line, or is empty; all are refused with an error
    // text.
    for (const char* p : {"@192.0.2.1/v3/x", "v3/x", "/v3/a b", "/v3/x\r\nX-Evil: 1", ""}) {
        SCOPED_TRACE(p);
        EXPECT_FALSE(c.FullRequestNoBody("GET", p, body));
        EXPECT_FALSE(c.lastErrorText().isEmpty());
    }
    // No request reached the server, so the checks run in the client before sending.
    EXPECT_TRUE(bridge.requests().empty());
}

TEST_F(RestClientTest, TransportFailuresGiveFalseAndNoHeaderValue)
{
    // The server waits 4000 ms while totalTimeoutS is 1, so the request must end well before the
    // server answers; the 3500 ms bound checks that the timeout, not the delay, ended it.
    bridge.script("/v3/slow", FakeBridge::Answer::normal().after(4000ms), FakeBridge::When::beforeHeaderChecks());
    bridge.script("/v3/drop", FakeBridge::Answer::drop(), FakeBridge::When::beforeHeaderChecks());
    RestSettings s = settingsFor(bridge);
    s.connectTimeoutS = 2;
    s.lowSpeedTimeS = 1;
    s.totalTimeoutS = 1;
    RestClient c(s);
    c.AddHeader("Client-Secret", kSecret);
    c.AddHeader("Authorization", "Bearer " + kToken);
    // body starts non-empty to show that a failed request clears it.
    QByteArray body = "stale";

    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(c.FullRequestNoBody("GET", "/v3/slow", body));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3500ms);
    EXPECT_TRUE(body.isEmpty());
    QString err = c.lastErrorText();
    EXPECT_FALSE(err.isEmpty());
    EXPECT_FALSE(err.contains(kSecret) || err.contains(kToken)) << err.toStdString();

    // drop closes the connection without an answer, a second kind of transport failure.
    EXPECT_FALSE(c.FullRequestBody("POST", "/v3/drop", "{}", body));
    err = c.lastErrorText();
    EXPECT_FALSE(err.isEmpty());
    EXPECT_FALSE(err.contains(kSecret) || err.contains(kToken)) << err.toStdString();

    // The same client still works after failures.
    ASSERT_TRUE(c.FullRequestNoBody("GET", "/v3/unknown", body));
    EXPECT_GT(c.responseStatusCode(), 0);
}

TEST(RestClient, ConnectFailsOnAClosedPortOrABadUrl)
{
    // Four ways to fail Connect: a loopback port where nothing listens, an empty URL, a non-http
    // scheme, and text that is no URL.
    const QString urls[] = {QStringLiteral("http://127.0.0.1:%1").arg(closedPort()), QString(), "ftp://127.0.0.1",
                            "not a url"};
    for (const auto& u : urls) {
        SCOPED_TRACE(u.toStdString());
        RestSettings s;
        s.baseUrl = u;
        s.connectTimeoutS = 5;
        RestClient c(s);
        c.AddHeader("Client-Secret", kSecret);
        EXPECT_FALSE(c.Connect());
        EXPECT_NE(c.connectFailReason(), 0);
        EXPECT_FALSE(c.lastErrorText().isEmpty());
        EXPECT_FALSE(c.lastErrorText().contains(kSecret));
        QByteArray body;
        // A client whose Connect failed also fails later requests, still without the header value
        // in its error text.
        EXPECT_FALSE(c.FullRequestNoBody("GET", "/v3/providers", body));
        EXPECT_FALSE(c.lastErrorText().contains(kSecret));
    }
}

TEST(RestClient, TlsPeerAndHostAreVerified)
{
    // Two independently generated certificate sets and one issued for a different host name give
    // one trusted case and three refused ones.
    TestCerts good;
    TestCerts other;
    TestCerts wrongName({"wrong.example"});
    FakeBridge::Options o;
    o.tls = &good;
    FakeBridge bridge(o);
    bridge.start();
    FakeBridge::Options ow;
    ow.tls = &wrongName;
    FakeBridge badHost(ow);
    badHost.start();

    auto settings = [](const FakeBridge& b, const std::string& ca) {
        RestSettings s;
        s.baseUrl = QString::fromStdString(b.baseUrl());
        s.caFile = QString::fromStdString(ca);
        s.connectTimeoutS = 5;
        return s;
    };
    {
        // With the server's own CA the handshake succeeds; the 401 comes from the missing bridge
        // headers and proves that the request went through.
        RestClient c(settings(bridge, good.caFile()));
        EXPECT_TRUE(c.Connect()) << c.lastErrorText().toStdString();
        QByteArray body;
        ASSERT_TRUE(c.FullRequestNoBody("GET", "/v3/providers", body));
        EXPECT_EQ(c.responseStatusCode(), 401);
    }
    struct Case {
        const FakeBridge* server;
        std::string ca;
    } refused[] = {{&bridge, other.caFile()}, {&bridge, ""}, {&badHost, wrongName.caFile()}};
    for (const auto& r : refused) {
        RestClient c(settings(*r.server, r.ca));
        EXPECT_FALSE(c.Connect());
        EXPECT_NE(c.connectFailReason(), 0);
        QByteArray body;
        EXPECT_FALSE(c.FullRequestNoBody("GET", "/v3/providers", body));
    }
}

// Plain http only to this machine, so that secrets in headers never cross a network in clear.
TEST(RestClient, PlainHttpIsRefusedBeyondLoopback)
{
    FakeBridge bridge;
    bridge.start();
    const int port = bridge.port();
    // lastErrorText starts with this prefix when the base URL's host is turned down before any
    // connection.
    const QString refusal = QString::fromUtf8("Adresse du serveur refusée : ");
    // Loopback names in any letter case and any 127.x or ::1 address pass, even where nothing
    // listens. The wildcard address, a private address, names that only begin with a loopback
    // name, a loopback userinfo before another host, and an IPv4-mapped IPv6 address are refused.
    struct Case {
        QString url;
        bool refused;
    } cases[] = {
        {QStringLiteral("http://127.0.0.1:%1").arg(port), false},
        {QStringLiteral("http://localhost:%1").arg(port), false},
        {QStringLiteral("http://LOCALHOST:%1/").arg(port), false},
        {QStringLiteral("http://127.8.9.10:%1").arg(closedPort()), false},
        {QStringLiteral("http://[::1]:%1").arg(closedPort()), false},
        {QStringLiteral("http://0.0.0.0:%1").arg(port), true}, // reaches this machine, names no loopback
        {QStringLiteral("http://bridge.example.com"), true},
        {QStringLiteral("http://10.1.2.3:8080"), true},
        {QStringLiteral("http://127.0.0.1.example.com:%1").arg(port), true},
        {QStringLiteral("http://localhost.example.com"), true},
        {QStringLiteral("http://127.0.0.1@example.com:%1").arg(port), true},
        {QStringLiteral("http://[::ffff:10.1.2.3]"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url.toStdString());
        bridge.clearRequests();
        RestSettings s;
        s.baseUrl = c.url;
        s.connectTimeoutS = 2;
        RestClient rc(s);
        const bool connected = rc.Connect();
        // For accepted URLs the error text may be empty or a connect failure, but it must not
        // begin with the refusal prefix.
        EXPECT_EQ(rc.lastErrorText().startsWith(refusal), c.refused) << rc.lastErrorText().toStdString();
        QByteArray body;
        const bool sent = rc.FullRequestNoBody("GET", "/v3/providers", body);
        if (c.refused) {
            EXPECT_FALSE(connected);
            // Reason 1 marks a refused address, apart from other connect failures.
            EXPECT_EQ(rc.connectFailReason(), 1);
            EXPECT_FALSE(sent);
            EXPECT_TRUE(rc.lastErrorText().contains(refusal)) << rc.lastErrorText().toStdString();
            // clearRequests at the top of each pass ties this emptiness to the current URL.
            EXPECT_TRUE(bridge.requests().empty());
        }
    }
}

} // namespace
