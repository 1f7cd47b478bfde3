/*
 * Google Test cases for the data module's Bridge token cache, user creation, user listing and
 * saved JSON page reading, run against a local fake Bridge server. Each test gets a fixed clock,
 * recorded waits, a started fake server that the program is pointed at with two users, and a
 * temporary installation whose journal is read back as "CATEGORY|message|STATUS|source" lines.
 * TearDown checks that neither the client secret nor any token the fake issued ever reached the
 * journal. It then resets the global deployment, client credentials and prompts so the next test
 * starts from empty globals.
 */
#include "platform/Prompts.h"
#include "store/Deploiement.h"
#include "store/Utools.h"

#include "support/BridgeWaits.h"
#include "support/FakeBridge.h"
#include "support/ProgramBridge.h"
#include "support/FixedClock.h"
#include "support/TempInstallation.h"

#include <QFile>
#include <gtest/gtest.h>

namespace {

// Every expected expiry below is an offset from this fixed local instant, so the asserted times do
// not depend on the real clock.
const QDateTime kNow(QDate(2024, 3, 5), QTime(10, 0, 0));

// Members are constructed in declaration order, so the fixed clock is in force before the fake
// server and the installation exist, and they are destroyed in reverse order.
class BridgeToken : public ::testing::Test {
protected:
    void SetUp() override
    {
        bridge.start();
        PointProgramAt(bridge);
        // Insertion order matters: users()[0] is SOC001, and the listing test expects SOC001 then
        // soc-lower as the first page.
        bridge.addUser("SOC001");
        bridge.addUser("soc-lower");
    }
    void TearDown() override
    {
        // Reads the whole journal after the test body, so a leak of any token issued during the
        // test fails that test.
        const QString all = inst.journalText();
        EXPECT_FALSE(all.contains(Client_Secret));
        for (const auto& t : bridge.issuedTokens())
            EXPECT_FALSE(all.contains(QString::fromStdString(t))) << "token in the journal";
        // Resets the process-wide state that PointProgramAt and the tests changed; without this,
        // credentials and scripted prompts would carry into later tests.
        DefinirDeploiement(TDeploiement());
        Client_Id.clear();
        Client_Secret.clear();
        setPrompts(nullptr);
    }
    // Only TOKEN-category lines, so counts and messages are not disturbed by other journal
    // entries.
    QStringList tokenLines() { return inst.journal("TOKEN"); }

    ScopedFixedClock clock{kNow};
    RecordedBridgeWaits waits;
    FakeBridge bridge;
    TempInstallation inst;
};

TEST_F(BridgeToken, ObtainsThenReusesUntilTheExactExpiry)
{
    // Tokens that outlive the program's own lifetime, which then decides alone.
    bridge.setTokenLifetime(std::chrono::hours(24));
    TDataModule1& dm = inst.dm();
    const QString t1 = dm.ObtenirTokenBridge(QString(), QStringLiteral(" SOC001 "));
    ASSERT_FALSE(t1.isEmpty());
    EXPECT_EQ(bridge.userOfToken(t1.toStdString()), bridge.users()[0].uuid);
    EXPECT_EQ(dm.bridge_token, t1);
    // Bridge's 24-hour lifetime is longer than the local cap, so the cap wins: 10:00 on 05/03/2024
    // plus 1080 minutes gives 06/03/2024 04:00:00, the time in the second journal line.
    EXPECT_EQ(dm.bridge_token_expire_at, kNow.addSecs(1080 * 60));
    const QStringList lines = tokenLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], QString::fromUtf8("TOKEN|Token Bridge absent ou expiré : demande automatique pour "
                                          "external_user_id=SOC001|INFO|Bridge"));
    EXPECT_EQ(lines[1], QString::fromUtf8("TOKEN|Token Bridge rafraîchi pour external_user_id=SOC001 ; "
                                          "expiration locale=06/03/2024 04:00:00|OK|Bridge"));

    const auto tokenReq = bridge.requests("/v3/aggregation/authorization/token");
    ASSERT_EQ(tokenReq.size(), 1u);
    EXPECT_EQ(tokenReq[0].body, R"({"external_user_id":"SOC001"})");
    // The token request carries no Authorization header; only the JSON body identifies the user.
    EXPECT_FALSE(tokenReq[0].hasHeader("Authorization"));
    EXPECT_EQ(tokenReq[0].header("content-type"), "application/json");
    EXPECT_EQ(tokenReq[0].header("accept"), "application/json");

    // Reused without asking Bridge, up to the last second before the expiry.
    clock->set(kNow.addSecs(1080 * 60 - 1));
    EXPECT_EQ(dm.ObtenirTokenBridge(t1, "SOC001"), t1);
    EXPECT_EQ(bridge.requestCount("/v3/aggregation/authorization/token"), 1);
    // At the expiry instant the token is no longer valid.
    clock->set(kNow.addSecs(1080 * 60));
    EXPECT_FALSE(dm.TokenBridgeValide(t1));
    const QString t2 = dm.ObtenirTokenBridge(t1, "SOC001");
    EXPECT_FALSE(t2.isEmpty());
    EXPECT_NE(t2, t1);
    EXPECT_EQ(bridge.requestCount("/v3/aggregation/authorization/token"), 2);
}

TEST_F(BridgeToken, BridgeExpiryCapsTheLocalLifetime)
{
    // Bridge says the token lasts one hour: it is trusted for 55 minutes.
    const QDateTime bridgeEnd = kNow.addSecs(3600);
    // Bridge's expiry is sent in UTC ISO form with milliseconds. The local expiry becomes five
    // minutes before it (60 − 5 = 55 minutes), unless now + 1080 minutes comes sooner.
    bridge.setTokenExpiresAt(bridgeEnd.toUTC().toString(Qt::ISODateWithMs).toStdString());
    QString token;
    ASSERT_TRUE(inst.dm().RafraichirTokenBridge("SOC001", token));
    EXPECT_EQ(inst.dm().bridge_token_expire_at, kNow.addSecs(55 * 60));
    // A far expiry leaves the program's own 1080 minutes.
    bridge.setTokenExpiresAt("2030-01-01T00:00:00.000Z");
    ASSERT_TRUE(inst.dm().RafraichirTokenBridge("SOC001", token));
    EXPECT_EQ(inst.dm().bridge_token_expire_at, kNow.addSecs(1080 * 60));
}

TEST_F(BridgeToken, AdoptionOfTheCallersToken)
{
    TDataModule1& dm = inst.dm();
    // No expiry set: the adopted token gets now + 1080 minutes.
    EXPECT_TRUE(dm.TokenBridgeValide(QStringLiteral("  given-1  ")));
    EXPECT_EQ(dm.bridge_token, "given-1");
    EXPECT_EQ(dm.bridge_token_expire_at, kNow.addSecs(1080 * 60));
    // An older expiry still set is kept for the new token.
    clock->set(kNow.addSecs(600));
    EXPECT_TRUE(dm.TokenBridgeValide(QStringLiteral("given-2")));
    EXPECT_EQ(dm.bridge_token, "given-2");
    EXPECT_EQ(dm.bridge_token_expire_at, kNow.addSecs(1080 * 60));
    // The same token up to blanks, or an empty one, changes nothing.
    dm.bridge_token = QStringLiteral("given-2 ");
    EXPECT_TRUE(dm.TokenBridgeValide(QStringLiteral(" given-2")));
    EXPECT_EQ(dm.bridge_token, "given-2 ");
    EXPECT_TRUE(dm.TokenBridgeValide(QString()));
    EXPECT_EQ(dm.bridge_token, "given-2 ");
    // ObtenirTokenBridge adopts too and then reuses it without calling Bridge.
    EXPECT_EQ(dm.ObtenirTokenBridge(QStringLiteral("given-3"), QStringLiteral("SOC001")), "given-3");
    EXPECT_EQ(bridge.requestCount("/v3/aggregation/authorization/token"), 0);
    EXPECT_TRUE(inst.journal("TOKEN").isEmpty());
}

// The whole road of a token that ends at Bridge while the program still trusts it (one adopted from
// the caller's field has no expiry from Bridge): 401, a new token, and the next request succeeds.
TEST_F(BridgeToken, TokenEndedAtBridgeIsReplacedNotAdoptedAgain)
{
    TDataModule1& dm = inst.dm();
    // The fake issues this token directly, so the program never requested it and holds no Bridge
    // expiry for it.
    QString field = QString::fromStdString(bridge.issueToken("SOC001"));
    field = dm.ObtenirTokenBridge(field, "SOC001");
    EXPECT_EQ(bridge.requestCount("/v3/aggregation/authorization/token"), 0);
    EXPECT_TRUE(dm.MajDatesFinConsentementDepuisItems(field));

    // Two hours later Bridge has ended it; the program still holds it for 18 hours.
    clock->advanceSecs(2 * 3600);
    EXPECT_TRUE(dm.TokenBridgeValide(field));
    // The 401 on the items call makes the module drop its held token, which forces the next
    // ObtenirTokenBridge to ask Bridge.
    EXPECT_FALSE(dm.MajDatesFinConsentementDepuisItems(field));
    const auto refused = bridge.requests("/v3/aggregation/items");
    ASSERT_EQ(refused.back().status, 401);
    EXPECT_TRUE(dm.bridge_token.isEmpty());

    // The caller hands its field back: the refused token is not taken again, a new one is asked for.
    const QString fresh = dm.ObtenirTokenBridge(field, "SOC001");
    ASSERT_FALSE(fresh.isEmpty());
    EXPECT_NE(fresh, field);
    EXPECT_EQ(bridge.requestCount("/v3/aggregation/authorization/token"), 1);
    // Passing the refused token afterwards still answers true but leaves the fresh token in place;
    // the refused one is not taken back.
    EXPECT_TRUE(dm.TokenBridgeValide(field));
    EXPECT_EQ(dm.bridge_token, fresh);
    EXPECT_TRUE(dm.MajDatesFinConsentementDepuisItems(fresh));
    EXPECT_EQ(bridge.requests("/v3/aggregation/items").back().status, 200);
}

TEST_F(BridgeToken, BridgesExpiryBoundsEveryTokenItGave)
{
    TDataModule1& dm = inst.dm();
    // Tokens of the stand-in live two hours: trusted for 1 h 55, then renewed before Bridge refuses them.
    const QString t1 = dm.ObtenirTokenBridge(QString(), "SOC001");
    // With the fake's two-hour lifetime: 120 − 5 = 115 minutes of local trust.
    EXPECT_EQ(dm.bridge_token_expire_at, kNow.addSecs(115 * 60));
    clock->set(kNow.addSecs(115 * 60 - 1));
    EXPECT_EQ(dm.ObtenirTokenBridge(t1, "SOC001"), t1);
    EXPECT_TRUE(dm.MajDatesFinConsentementDepuisItems(t1));
    clock->set(kNow.addSecs(115 * 60));
    const QString t2 = dm.ObtenirTokenBridge(t1, "SOC001");
    EXPECT_NE(t2, t1);
    // t2 is issued at kNow + 115 min, and Bridge ends it at kNow + 235 min, so it is held until
    // 235 − 5 = 230 minutes.
    EXPECT_EQ(dm.bridge_token_expire_at, kNow.addSecs(230 * 60));

    // A caller handing the older token back gets it only up to Bridge's end for it, not t2's expiry.
    clock->set(kNow.addSecs(100 * 60));
    EXPECT_TRUE(dm.TokenBridgeValide(t1));
    EXPECT_EQ(dm.bridge_token, t1);
    EXPECT_EQ(dm.bridge_token_expire_at, kNow.addSecs(115 * 60));
    clock->set(kNow.addSecs(115 * 60));
    EXPECT_FALSE(dm.TokenBridgeValide(t1));
}

// A token answer that cannot be read may still hold the token (cut short, nested, not a string):
// the journal says what was wrong and how long the body was, never the body.
TEST_F(BridgeToken, UnreadableTokenAnswerNeverReachesTheJournal)
{
    using A = FakeBridge::Answer;
    // Marker value whose presence anywhere in the journal would show an answer body leaked.
    const std::string secret = "SECRET-TOKEN-4f7a9c";
    struct Case {
        const char* name;
        std::string body;
        const char* reason;
    } cases[] = {
        {"cut short", R"({"access_token":")" + secret + R"(","expires_at":"2024-03)", "JSON invalide"},
        {"followed by garbage", R"({"access_token":")" + secret + R"("} trailing)", "JSON invalide"},
        {"a number", R"({"access_token":987654321987654321})", "access_token n'est pas une chaîne"},
        {"an object", R"({"access_token":{"value":")" + secret + R"("}})", "access_token n'est pas une chaîne"},
        {"nested elsewhere", R"({"data":{"access_token":")" + secret + R"("}})", "membre access_token absent"},
        {"null", R"({"access_token":null,"refresh_token":")" + secret + R"("})", "access_token n'est pas une chaîne"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bridge.clearScripts();
        bridge.script("/v3/aggregation/authorization/token", A::raw(201, c.body));
        // A non-empty starting value checks that a failed refresh clears the output parameter.
        QString token = "x";
        EXPECT_FALSE(inst.dm().RafraichirTokenBridge("SOC001", token));
        EXPECT_TRUE(token.isEmpty());
        // Field 1 of the last TOKEN line is the message text.
        const QString msg = tokenLines().last().section('|', 1, 1);
        EXPECT_TRUE(msg.startsWith(QString::fromUtf8("Réponse Bridge sans access_token : ") + QString::fromUtf8(c.reason)))
            << msg.toStdString();
        // The length is std::string::size, so it counts bytes, not characters.
        EXPECT_TRUE(msg.endsWith(QStringLiteral("(réponse HTTP 201 de %1 octets)").arg(c.body.size())))
            << msg.toStdString();
    }
    // An error answer is journaled with its secret members masked.
    bridge.clearScripts();
    // An error body is journaled, but its access_token value is replaced by "***".
    bridge.script("/v3/aggregation/authorization/token",
                  A::raw(400, R"({"errors":[{"code":"bad"}],"access_token":")" + secret + R"("})"));
    QString token;
    EXPECT_FALSE(inst.dm().RafraichirTokenBridge("SOC001", token));
    EXPECT_EQ(tokenLines().last().section('|', 1, 1),
              R"(Erreur token Bridge HTTP 400 : {"errors":[{"code":"bad"}],"access_token":"***"})");

    const QString all = inst.journalText();
    EXPECT_FALSE(all.contains(QString::fromStdString(secret)));
    EXPECT_FALSE(all.contains(QStringLiteral("987654321987654321")));
}

TEST_F(BridgeToken, IdentifierSentAsGivenForAToken)
{
    QString token;
    EXPECT_TRUE(inst.dm().RafraichirTokenBridge(QStringLiteral(" soc-lower "), token));
    EXPECT_FALSE(token.isEmpty());
    const auto r = bridge.requests("/v3/aggregation/authorization/token");
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].body, R"({"external_user_id":"soc-lower"})");
}

TEST_F(BridgeToken, FailuresLeaveTheStateAndGiveNoToken)
{
    using A = FakeBridge::Answer;
    struct Case {
        const char* name;
        // Without an answer, the fake server replies on its own, for example 404 for an unknown
        // user.
        std::optional<A> answer; // none: the stand-in's own answer
        QString externalId;
        const char* messageStart;
    } cases[] = {
        {"empty identifier", std::nullopt, QStringLiteral("  "), "Rafraîchissement impossible : external_user_id vide"},
        {"unknown user", std::nullopt, QStringLiteral("NOBODY"), "Erreur token Bridge HTTP 404 : {"},
        {"401", A::error(401, "invalid_client_credentials"), QStringLiteral("SOC001"), "Erreur token Bridge HTTP 401 : "},
        {"429", A::error(429, "too_many_requests"), QStringLiteral("SOC001"), "Erreur token Bridge HTTP 429 : "},
        {"500", A::error(500), QStringLiteral("SOC001"), "Erreur token Bridge HTTP 500 : "},
        {"no access_token", A::raw(200, R"({"expires_at":"2030-01-01T00:00:00Z"})"), QStringLiteral("SOC001"),
         "Réponse Bridge sans access_token : membre access_token absent (réponse HTTP 200 de 37 octets)"},
        {"blank access_token", A::raw(201, R"({"access_token":"   "})"), QStringLiteral("SOC001"),
         "Réponse Bridge sans access_token : "},
        {"not JSON", A::notJson(), QStringLiteral("SOC001"), "Réponse Bridge sans access_token : "},
        {"dropped", A::drop(), QStringLiteral("SOC001"), "Requête token Bridge impossible : "},
    };
    TDataModule1& dm = inst.dm();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bridge.clearScripts();
        if (c.answer)
            bridge.script("/v3/aggregation/authorization/token", *c.answer);
        // An old token expired by one second forces a refresh. After each failure, both the token
        // and the expiry must stay exactly as set.
        dm.bridge_token = QStringLiteral("old-token");
        dm.bridge_token_expire_at = kNow.addSecs(-1); // expired, so a new one is asked for
        const int before = tokenLines().size();
        EXPECT_EQ(dm.ObtenirTokenBridge(QString(), c.externalId), QString());
        EXPECT_EQ(dm.bridge_token, "old-token");
        EXPECT_EQ(dm.bridge_token_expire_at, kNow.addSecs(-1));
        const QStringList lines = tokenLines().mid(before);
        // Each attempt writes two TOKEN lines; the second is the failure. section('|', 2) returns
        // the rest of the line, so status and source are checked together.
        ASSERT_EQ(lines.size(), 2);
        EXPECT_TRUE(lines[1].section('|', 1, 1).startsWith(QString::fromUtf8(c.messageStart)))
            << lines[1].toStdString();
        EXPECT_EQ(lines[1].section('|', 2), "ECHEC|Bridge");
    }
    // Bridge unreachable.
    bridge.stop();
    QString token = "x";
    EXPECT_FALSE(dm.RafraichirTokenBridge("SOC001", token));
    EXPECT_TRUE(token.isEmpty());
    EXPECT_TRUE(tokenLines().last().section('|', 1, 1).startsWith("Connexion Bridge impossible : "));
}

TEST_F(BridgeToken, UserCreation)
{
    TDataModule1& dm = inst.dm();
    // A stale error text must be cleared on success.
    QString err = "stale";
    EXPECT_TRUE(dm.CreerUtilisateurBridgeSiAbsent(QStringLiteral(" soc002 "), err));
    EXPECT_TRUE(err.isEmpty());
    auto reqs = bridge.requests("/v3/aggregation/users");
    ASSERT_EQ(reqs.size(), 1u);
    // Creation trims the identifier and upper-cases it: " soc002 " is sent as SOC002.
    EXPECT_EQ(reqs[0].body, R"({"external_user_id":"SOC002"})");
    EXPECT_FALSE(reqs[0].hasHeader("Authorization"));
    QStringList lines = inst.journal();
    EXPECT_TRUE(lines.last().startsWith("UTILISATEUR_BRIDGE|Creation utilisateur Bridge SOC002 | HTTP=201 | {"))
        << lines.last().toStdString();
    EXPECT_TRUE(lines.last().endsWith("|OK|CreerUtilisateurBridgeSiAbsent"));

    // Taken: Bridge's status and body reach the error text.
    EXPECT_FALSE(dm.CreerUtilisateurBridgeSiAbsent(QStringLiteral("SOC002"), err));
    EXPECT_TRUE(err.startsWith("Bridge a refuse la creation (HTTP 409) : {")) << err.toStdString();
    EXPECT_TRUE(inst.journal().last().endsWith("|ECHEC|CreerUtilisateurBridgeSiAbsent"));

    // A 302 is no success for a creation.
    bridge.script("/v3/aggregation/users", FakeBridge::Answer::redirect(302, "/v3/elsewhere", "moved"), FakeBridge::When::once());
    EXPECT_FALSE(dm.CreerUtilisateurBridgeSiAbsent(QStringLiteral("SOC003"), err));
    EXPECT_EQ(err, "Bridge a refuse la creation (HTTP 302) : moved");

    // Blank identifier: nothing sent, nothing journaled.
    const int n = inst.journal().size();
    bridge.clearRequests();
    EXPECT_FALSE(dm.CreerUtilisateurBridgeSiAbsent(QStringLiteral("   "), err));
    EXPECT_EQ(err, "Utilisateur Bridge obligatoire");
    EXPECT_EQ(inst.journal().size(), n);
    EXPECT_TRUE(bridge.requests().empty());

    // Dropped connection.
    bridge.script("/v3/aggregation/users", FakeBridge::Answer::drop(), FakeBridge::When::once());
    EXPECT_FALSE(dm.CreerUtilisateurBridgeSiAbsent(QStringLiteral("SOC004"), err));
    EXPECT_FALSE(err.isEmpty());
    EXPECT_TRUE(inst.journal().last().contains("|Creation utilisateur Bridge impossible : "));
}

TEST_F(BridgeToken, UserCreationMessages)
{
    auto scripted = std::make_shared<ScriptedPrompts>();
    // Expectations are consumed in order: a success message for the trimmed, upper-cased SOC005,
    // then an error for the duplicate, whose text joins a fixed heading to the 409 error with CR
    // LF.
    scripted->expect(Prompts::Kind::Information, QStringLiteral("Utilisateur SOC005 cree avec succes!"));
    scripted->expect(Prompts::Kind::Error,
                     QStringLiteral("Erreur pendant la creation de l'utilisateur Bridge :\r\nBridge a refuse la creation (HTTP 409) : "));
    setPrompts(scripted);
    inst.dm().creation_utilisateur(QStringLiteral(" soc005"));
    inst.dm().creation_utilisateur(QStringLiteral("SOC005"));
    EXPECT_TRUE(scripted->allAnswered());
    EXPECT_TRUE(scripted->unexpected().empty());
}

TEST_F(BridgeToken, UsersListingReadsTheFirstPageOnly)
{
    bridge.addUser("SOC00A");
    // Three users with a page size of 2: only the first page is read, so SOC00A never appears and
    // only one request is made.
    bridge.setPageSize("/v3/aggregation/users", 2);
    TDataModule1& dm = inst.dm();
    dm.FDMemTableusers.open();
    // A leftover row must disappear, because listing replaces the table's rows rather than
    // appending to them.
    dm.FDMemTableusers.rows.push_back({"old", "OLD", ""});
    const int before = inst.journal().size();
    dm.liste_utilisateurs();
    ASSERT_EQ(dm.FDMemTableusers.rows.size(), 2u);
    const auto users = bridge.users();
    EXPECT_EQ(dm.FDMemTableusers.rows[0].uuid, QString::fromStdString(users[0].uuid));
    EXPECT_EQ(dm.FDMemTableusers.rows[0].external_user_id, "SOC001");
    EXPECT_EQ(dm.FDMemTableusers.rows[1].external_user_id, "soc-lower");
    EXPECT_TRUE(dm.FDMemTableusers.rows[1].generated_at.isEmpty());
    EXPECT_EQ(bridge.requestCount("/v3/aggregation/users"), 1);
    const auto r = bridge.requests("/v3/aggregation/users")[0];
    // The listing request sends neither accept nor Authorization headers.
    EXPECT_FALSE(r.hasHeader("accept"));
    EXPECT_FALSE(r.hasHeader("Authorization"));

    const QStringList lines = inst.journal().mid(before);
    // Five lines: operation start, JSON start, the status code, then one JSON line per user. The
    // first user's line must also contain after=.
    ASSERT_EQ(lines.size(), 5) << lines.join('\n').toStdString();
    EXPECT_EQ(lines[0].section('|', 1, 1), QString::fromUtf8("--- Début opération ---"));
    EXPECT_EQ(lines[1].section('|', 1, 1), QString::fromUtf8("--- Début JSON ---"));
    EXPECT_EQ(lines[2].section('|', 1, 1), "response status code = 200");
    EXPECT_EQ(lines[3].section('|', 0, 0), "JSON");
    EXPECT_TRUE(lines[3].section('|', 1, 1).startsWith(QString::fromStdString(users[0].uuid) + " ; SOC001 ; "));
    EXPECT_TRUE(lines[3].section('|', 1, 1).contains("after=")) << lines[3].toStdString();

    // A failed listing leaves the table empty.
    bridge.script("/v3/aggregation/users", FakeBridge::Answer::error(500), FakeBridge::When::once());
    dm.liste_utilisateurs();
    EXPECT_TRUE(dm.FDMemTableusers.rows.empty());
    EXPECT_TRUE(dm.FDMemTableusers.active);
    EXPECT_EQ(inst.journal().last().section('|', 1, 1).left(1), "{");
}

TEST_F(BridgeToken, SavedPageReader)
{
    TDataModule1& dm = inst.dm();
    int before = inst.journal().size();
    // With no saved page in the folder, only the JSON start line and an INFO line are written.
    dm.json_ecritures();
    QStringList lines = inst.journal().mid(before);
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0].section('|', 0, 1), QString::fromUtf8("JSON|--- Début JSON ---"));
    EXPECT_EQ(lines[1].section('|', 0, 0), "INFO");

    // A saved page is a text file in the installation folder whose name starts with "JSON ".
    QFile f(inst.folder() + "JSON 14052025 151417.txt");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(R"({"resources":[{"id":38000000000001,"clean_description":"CB CAFE","date":"2024-03-05","amount":-12.50}]})");
    f.close();
    before = inst.journal().size();
    dm.json_ecritures();
    lines = inst.journal().mid(before);
    ASSERT_EQ(lines.size(), 2);
    // Each resource becomes "id ; clean_description ; date ; amount". The 14-digit id is printed
    // in full, and the amount keeps its two decimals.
    EXPECT_EQ(lines[1].section('|', 0, 1), "JSON|38000000000001 ; CB CAFE ; 2024-03-05 ; -12.50");
}

} // namespace
