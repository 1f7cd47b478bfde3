// Bank providers: the catalogue fetch, its 7-day cache in T_PROVIDERS, the reset and the
// resolution of "Provider <id>" placeholders.
#include "AccountsTestSupport.h"

#include "support/FixedClock.h"

#include <gtest/gtest.h>

using accounts_test::BridgeInstallation;
using accounts_test::q;

namespace {

// The fixed "now" for the cache tests. date_maj is written from it as "2024-06-15 10:00:00".
const QDateTime kNow(QDate(2024, 6, 15), QTime(10, 0, 0));

// Builds one "ID=name" string per catalogue row in table order, so a comparison checks both the
// contents and the sort order.
QStringList ids(const TProviders& p)
{
    QStringList out;
    for (const ProviderRow& r : p.FDMemTable1().rows) out << QString::number(r.ID) + u'=' + r.name;
    return out;
}

// The ids are added out of numeric order (574, 12, 99) so that tests can see the catalogue come
// back sorted by id.
void addBanks(FakeBridge& b)
{
    b.addProvider({"574", "Banque Test", "FR", ""});
    b.addProvider({"12", "Caisse Douze", "FR", ""});
    b.addProvider({"99", "Banque Quatre-vingt-dix-neuf", "DE", ""});
}

} // namespace

TEST(Providers, FetchReadsEveryPageInIdOrderWithoutBearer)
{
    BridgeInstallation env;
    addBanks(env.bridge);
    // A 70-character name. The expected catalogue holds it as 60 characters, so stored names are
    // cut to 60.
    env.bridge.addProvider({"7", std::string(70, 'x'), "FR", ""});
    // With two providers per page, the four providers take exactly two requests.
    env.bridge.setPageSize("/v3/providers", 2);

    bool complete = false;
    // The count is the number of rows loaded. complete stays true because the last page has no
    // next URI.
    EXPECT_EQ(env.dm().ChargerTousLesProviders(&complete), 4);
    EXPECT_TRUE(complete);
    EXPECT_EQ(ids(env.catalogue), (QStringList{QStringLiteral("7=") + QString(60, u'x'), "12=Caisse Douze",
                                               "99=Banque Quatre-vingt-dix-neuf", "574=Banque Test"}));
    const auto reqs = env.bridge.requests("/v3/providers");
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].target, "/v3/providers?limit=500");
    for (const auto& r : reqs) {
        EXPECT_FALSE(r.hasHeader("Authorization"));
        EXPECT_EQ(r.header("accept"), "application/json");
    }
    // Journal lines read category|message|status|source. The summary gives the row count and the
    // page count.
    EXPECT_EQ(env.journal("PROVIDERS").last(), "PROVIDERS|Providers charges : 4 en 2 page(s)|OK|DataModule");
}

// Of the three elements, the one without an id is dropped and "abc" becomes id 0, so 2 rows are
// loaded.
TEST(Providers, ElementsWithoutIdAreSkippedAndNonNumericIdsBecomeZero)
{
    BridgeInstallation env;
    env.bridge.script("/v3/providers",
                      FakeBridge::Answer::raw(200, R"({"resources":[{"id":"abc","name":"Sans numero"},)"
                                                   R"({"name":"Sans id"},{"id":5,"name":"Cinq"}],)"
                                                   R"("pagination":{"next_uri":null}})"));
    EXPECT_EQ(env.dm().ChargerTousLesProviders(), 2);
    EXPECT_EQ(ids(env.catalogue), (QStringList{"0=Sans numero", "5=Cinq"}));
    // The id-0 row is never found by a lookup.
    EXPECT_EQ(env.dm().ResoudreNomBanque(QStringLiteral("Provider 0")), QStringLiteral("Provider 0"));
}

// Each of the 205 scripted pages points to a further page. The fetch stops after 201 requests,
// reports incomplete, and still journals OK with 201 rows.
TEST(Providers, FetchStopsAfter201Pages)
{
    BridgeInstallation env;
    for (int n = 1; n <= 205; ++n)
        env.bridge.script("/v3/providers",
                          FakeBridge::Answer::raw(200, "{\"resources\":[{\"id\":" + std::to_string(n) +
                                                           ",\"name\":\"B\"}],\"pagination\":{\"next_uri\":"
                                                           "\"/v3/providers?limit=500&after=c" +
                                                           std::to_string(n) + "\"}}"),
                          FakeBridge::When::onCall(n));
    bool complete = true;
    EXPECT_EQ(env.dm().ChargerTousLesProviders(&complete), 201);
    EXPECT_FALSE(complete);
    EXPECT_EQ(env.bridge.requestCount("/v3/providers"), 201);
    EXPECT_EQ(env.journal("PROVIDERS").last(), "PROVIDERS|Providers charges : 201 en 201 page(s)|OK|DataModule");
}

// Each case injects a failure on one page. With two providers per page, a failure on page 2 keeps
// the 2 rows of page 1, while a failure on page 1 keeps none. A 200 answer without "resources"
// counts as unreadable.
TEST(Providers, BadAnswersKeepEarlierPagesAndSayIncomplete)
{
    struct Case {
        const char* name;
        FakeBridge::Answer answer;
        int page;
        int loaded;
        QString failLine;
    };
    const std::vector<Case> cases = {
        {"500 on page 1", FakeBridge::Answer::error(500), 1, 0,
         "PROVIDERS|HTTP 500 sur /v3/providers (page 1)|ECHEC|DataModule"},
        {"401 on page 1", FakeBridge::Answer::error(401, "invalid_client_credentials"), 1, 0,
         "PROVIDERS|HTTP 401 sur /v3/providers (page 1)|ECHEC|DataModule"},
        {"429 on page 2", FakeBridge::Answer::error(429, "too_many_requests"), 2, 2,
         "PROVIDERS|HTTP 429 sur /v3/providers (page 2)|ECHEC|DataModule"},
        {"not JSON on page 2", FakeBridge::Answer::notJson(), 2, 2,
         "PROVIDERS|Reponse illisible sur /v3/providers (page 2)|ECHEC|DataModule"},
        {"no resources", FakeBridge::Answer::raw(200, R"({"pagination":{"next_uri":null}})"), 1, 0,
         "PROVIDERS|Reponse illisible sur /v3/providers (page 1)|ECHEC|DataModule"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BridgeInstallation env;
        addBanks(env.bridge);
        env.bridge.setPageSize("/v3/providers", 2);
        env.bridge.script("/v3/providers", c.answer, FakeBridge::When::onPage(c.page));
        bool complete = true;
        EXPECT_EQ(env.dm().ChargerTousLesProviders(&complete), c.loaded);
        EXPECT_FALSE(complete);
        EXPECT_EQ(env.catalogue.Count(), c.loaded);
        const QStringList lines = env.journal("PROVIDERS");
        // The failure line comes second to last and the summary with the kept count comes last.
        ASSERT_GE(lines.size(), 2);
        EXPECT_EQ(lines[lines.size() - 2], c.failLine);
        EXPECT_TRUE(lines.last().startsWith(QStringLiteral("PROVIDERS|Providers charges : %1 en ").arg(c.loaded)));
        env.expectNoSecret({});
    }
}

// A connection dropped on page 2 keeps the first page's 2 rows. A stopped server gives 0 rows and
// a single connection-failure line, and the catalogue stays active.
TEST(Providers, TransportFailuresAreJournaledWithoutSecrets)
{
    {
        BridgeInstallation env;
        addBanks(env.bridge);
        env.bridge.setPageSize("/v3/providers", 2);
        env.bridge.script("/v3/providers", FakeBridge::Answer::drop(), FakeBridge::When::onPage(2));
        EXPECT_EQ(env.dm().ChargerTousLesProviders(), 2);
        const QStringList lines = env.journal("PROVIDERS");
        ASSERT_GE(lines.size(), 2);
        EXPECT_TRUE(lines[lines.size() - 2].startsWith("PROVIDERS|Requete providers echouee : "));
        EXPECT_TRUE(lines[lines.size() - 2].endsWith("|ECHEC|DataModule"));
        env.expectNoSecret({});
    }
    {
        BridgeInstallation env;
        env.bridge.stop();
        bool complete = true;
        EXPECT_EQ(env.dm().ChargerTousLesProviders(&complete), 0);
        EXPECT_FALSE(complete);
        EXPECT_TRUE(env.catalogue.Active());
        const QStringList lines = env.journal("PROVIDERS");
        ASSERT_EQ(lines.size(), 1);
        EXPECT_TRUE(lines[0].startsWith("PROVIDERS|Connexion Bridge echouee : "));
        env.expectNoSecret({});
    }
}

TEST(Providers, CacheSaveIsIdempotentAndMovesItsDate)
{
    ScopedFixedClock clock(kNow);
    BridgeInstallation env;
    addBanks(env.bridge);
    // An age of -1 means there is no cache yet.
    EXPECT_DOUBLE_EQ(env.dm().AgeCacheProvidersJours(), -1);
    EXPECT_EQ(env.dm().ChargerTousLesProviders(), 3);
    // The save returns the number of newly added providers, 3 here, all stamped with the clock
    // time.
    EXPECT_EQ(env.dm().EnregistrerProvidersDansCache(), 3);
    EXPECT_EQ(env.journal("PROVIDERS").last(),
              "PROVIDERS|Cache banques verifie : 3 nouvelle(s) banque(s) ajoutee(s)|OK|DataModule");
    EXPECT_EQ(env.scalar("SELECT date_maj FROM T_PROVIDERS WHERE id = 12"), "2024-06-15 10:00:00");

    // One hour later, saving provider 12 again adds nothing and keeps its first name. Every
    // date_maj still moves to 11:00, so the cache's age falls back to 0.
    clock->advanceSecs(3600);
    // A provider already cached keeps the name first stored.
    env.bridge.clearData();
    env.bridge.addProvider({"12", "Nouveau nom", "FR", ""});
    EXPECT_EQ(env.dm().ChargerTousLesProviders(), 1);
    EXPECT_EQ(env.dm().EnregistrerProvidersDansCache(), 0);
    EXPECT_EQ(env.journal("PROVIDERS").last(),
              "PROVIDERS|Cache banques verifie : 0 nouvelle(s) banque(s) ajoutee(s)|OK|DataModule");
    EXPECT_EQ(env.scalar("SELECT COUNT(DISTINCT date_maj) || '|' || MIN(date_maj) FROM T_PROVIDERS"),
              "1|2024-06-15 11:00:00");
    EXPECT_EQ(env.scalar("SELECT name FROM T_PROVIDERS WHERE id = 12"), "Caisse Douze");
    EXPECT_NEAR(env.dm().AgeCacheProvidersJours(), 0.0, 1e-9);

    // Loading from the cache rebuilds the catalogue from T_PROVIDERS in id order, with the names
    // as stored.
    EXPECT_EQ(env.dm().ChargerProvidersDepuisCache(), 3);
    EXPECT_EQ(ids(env.catalogue), (QStringList{"12=Caisse Douze", "99=Banque Quatre-vingt-dix-neuf", "574=Banque Test"}));
    EXPECT_EQ(env.journal("PROVIDERS").last(), "PROVIDERS|Providers charges depuis le cache : 3|OK|DataModule");
}

TEST(Providers, CacheIsUsedForLessThanItsMaximumAge)
{
    struct Case {
        qint64 ageSecs;
        bool bridgeCalled;
    };
    // 6.9 days: the cache; 7.0 days and more: Bridge.
    for (const Case c : {Case{6 * 86400 + 77760, false}, Case{7 * 86400, true}, Case{30 * 86400, true}}) {
        SCOPED_TRACE(c.ageSecs);
        ScopedFixedClock clock(kNow);
        BridgeInstallation env;
        addBanks(env.bridge);
        ASSERT_EQ(env.dm().ChargerTousLesProviders(), 3);
        env.dm().EnregistrerProvidersDansCache();
        env.bridge.addProvider({"1000", "Banque neuve", "FR", ""});
        env.bridge.clearRequests();
        clock->advanceSecs(c.ageSecs);

        EXPECT_EQ(env.dm().ChargerProvidersAvecCache(7), c.bridgeCalled ? 4 : 3);
        EXPECT_EQ(env.bridge.requestCount("/v3/providers") > 0, c.bridgeCalled);
        // After a Bridge fetch, the cache is saved with the new provider and its age restarts at
        // 0.
        if (c.bridgeCalled) {
            EXPECT_EQ(env.scalar("SELECT COUNT(*) FROM T_PROVIDERS"), "4");
            EXPECT_NEAR(env.dm().AgeCacheProvidersJours(), 0.0, 1e-9);
        }
    }
}

TEST(Providers, UnreachableBridgeFallsBackToAnOldCache)
{
    ScopedFixedClock clock(kNow);
    BridgeInstallation env;
    addBanks(env.bridge);
    ASSERT_EQ(env.dm().ChargerTousLesProviders(), 3);
    env.dm().EnregistrerProvidersDansCache();
    clock->advanceSecs(8 * 86400);
    // Bridge now answers 503 to every providers request.
    env.bridge.script("/v3/providers", FakeBridge::Answer::error(503));

    // The 8-day-old cache is loaded instead. The INFO line gives its age with one decimal and a
    // comma separator ("8,0 j").
    EXPECT_EQ(env.dm().ChargerProvidersAvecCache(7), 3);
    EXPECT_EQ(env.catalogue.Count(), 3);
    EXPECT_TRUE(env.journal("PROVIDERS").contains(
        "PROVIDERS|Bridge injoignable, utilisation du cache existant (age 8,0 j)|INFO|DataModule"));
    // The cache keeps its age: the next call tries Bridge again.
    EXPECT_NEAR(env.dm().AgeCacheProvidersJours(), 8.0, 1e-9);
}

// Without a cache and with Bridge failing, the result is 0 and nothing is written to T_PROVIDERS.
TEST(Providers, NoCacheAndNoBridgeLeavesAnEmptyList)
{
    BridgeInstallation env;
    env.bridge.script("/v3/providers", FakeBridge::Answer::error(500));
    EXPECT_EQ(env.dm().ChargerProvidersAvecCache(7), 0);
    EXPECT_EQ(env.catalogue.Count(), 0);
    EXPECT_EQ(env.scalar("SELECT COUNT(*) FROM T_PROVIDERS"), "0");
}

TEST(Providers, UnreadableCacheDateCountsAsNoCache)
{
    BridgeInstallation env;
    env.dm().CreerTableProvidersSiInexistante();
    // 'hier' cannot be read as a date, so the age is -1, the same as having no cache.
    env.dm().dossier_execsql("INSERT INTO T_PROVIDERS (id, name, country_code, date_maj) VALUES (1, 'A', 'FR', 'hier')");
    EXPECT_DOUBLE_EQ(env.dm().AgeCacheProvidersJours(), -1);
}

TEST(Providers, ResetReplacesTheCacheOnlyAfterACompleteFetch)
{
    ScopedFixedClock clock(kNow);
    BridgeInstallation env;
    addBanks(env.bridge);
    env.bridge.setPageSize("/v3/providers", 2);
    ASSERT_EQ(env.dm().ChargerTousLesProviders(), 3);
    env.dm().EnregistrerProvidersDansCache();

    // A failed second page: cache and list stay as they were.
    env.bridge.script("/v3/providers", FakeBridge::Answer::error(500), FakeBridge::When::onPage(2, 1));
    // The reset fetches first. When the second page fails, it returns 0 and leaves both the cache
    // table and the catalogue with their 3 rows.
    EXPECT_EQ(env.dm().ReinitialiserCacheProviders(), 0);
    EXPECT_EQ(env.scalar("SELECT COUNT(*) FROM T_PROVIDERS"), "3");
    EXPECT_EQ(env.catalogue.Count(), 3);
    EXPECT_EQ(env.journal("PROVIDERS").last(),
              "PROVIDERS|Reinitialisation annulee : Bridge injoignable, cache conserve|ECHEC|DataModule");

    // A complete fetch: a bank Bridge no longer offers leaves, a renamed one takes its new name.
    env.bridge.clearData();
    env.bridge.addProvider({"12", "Caisse renommee", "FR", ""});
    env.bridge.addProvider({"800", "Huit cents", "FR", ""});
    // After a complete fetch, the table holds exactly what Bridge lists: 99 and 574 are removed,
    // 12 takes its new name and 800 is added. The return value is 2.
    EXPECT_EQ(env.dm().ReinitialiserCacheProviders(), 2);
    EXPECT_EQ(env.scalar("SELECT GROUP_CONCAT(id || '=' || name, ',') FROM (SELECT * FROM T_PROVIDERS ORDER BY id)"),
              "12=Caisse renommee,800=Huit cents");
    EXPECT_EQ(ids(env.catalogue), (QStringList{"12=Caisse renommee", "800=Huit cents"}));
    const QStringList lines = env.journal("PROVIDERS");
    // The reset journals the save's "new banks" line first, then its own summary.
    EXPECT_EQ(lines[lines.size() - 2],
              "PROVIDERS|Cache banques verifie : 2 nouvelle(s) banque(s) ajoutee(s)|OK|DataModule");
    EXPECT_EQ(lines.last(), "PROVIDERS|Cache banques reinitialise : 2 banques|OK|DataModule");
}

TEST(Providers, NoCatalogueMeansNothingIsDone)
{
    BridgeInstallation env;
    addBanks(env.bridge);
    // With the global catalogue pointer cleared, each call returns 0 or its input unchanged, and
    // no providers request is sent.
    Providers = nullptr;
    EXPECT_EQ(env.dm().ChargerTousLesProviders(), 0);
    EXPECT_EQ(env.dm().ChargerProvidersDepuisCache(), 0);
    EXPECT_EQ(env.dm().EnregistrerProvidersDansCache(), 0);
    EXPECT_EQ(env.dm().ResoudreNomBanque(QStringLiteral("Provider 12")), QStringLiteral("Provider 12"));
    EXPECT_EQ(env.bridge.requestCount("/v3/providers"), 0);
}

TEST(Providers, PlaceholdersResolveToBankNames)
{
    BridgeInstallation env;
    std::vector<ProviderRow> rows{{12, "Caisse Douze", "FR"}, {40, "", "FR"}, {574, "Banque Test", "FR"}};
    env.catalogue.Remplir(rows);
    // Resolution is case-sensitive on "Provider" and ignores extra spaces around the id. It keeps
    // a suffix such as " / CARTE", and leaves the text unchanged for a non-numeric id, an unknown
    // id (13), an empty name (40) or a missing id.
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"Provider 12", "Caisse Douze"},
        {"Provider 12 / CARTE", "Caisse Douze / CARTE"},
        {"Provider  574 ", "Banque Test"},
        {"provider 12", "provider 12"},
        {"Provider abc", "Provider abc"},
        {"Provider 13", "Provider 13"},
        {"Provider 40", "Provider 40"},
        {"Provider", "Provider"},
        {"Banque Populaire", "Banque Populaire"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(env.dm().ResoudreNomBanque(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;

    // The lookup takes the id as text. "0", a non-numeric id and an empty string all give an empty
    // name.
    EXPECT_EQ(env.dm().LookupNomBanque(QStringLiteral("574")), QStringLiteral("Banque Test"));
    EXPECT_EQ(env.dm().LookupNomBanque(QStringLiteral("0")), QString());
    EXPECT_EQ(env.dm().LookupNomBanque(QStringLiteral("x")), QString());
    EXPECT_EQ(env.dm().LookupNomBanque(QString()), QString());

    // Once the catalogue is closed, both resolution and lookup find nothing.
    env.catalogue.Fermer();
    EXPECT_EQ(env.dm().ResoudreNomBanque(QStringLiteral("Provider 12")), QStringLiteral("Provider 12"));
    EXPECT_EQ(env.dm().LookupNomBanque(QStringLiteral("12")), QString());
}

// Accepted forms are a date with an optional space-separated time, single-digit fields, and a date
// alone (read as midnight). A day that does not exist, day/month/year order, a 'T' separator and
// an empty string are all rejected.
TEST(Providers, IsoDateTimesAreRead)
{
    const struct {
        const char* text;
        bool ok;
        QDateTime value;
    } cases[] = {
        {"2024-06-15 10:20:30", true, QDateTime(QDate(2024, 6, 15), QTime(10, 20, 30))},
        {"2024-06-15", true, QDateTime(QDate(2024, 6, 15), QTime(0, 0))},
        {"2024-6-5 8:05", true, QDateTime(QDate(2024, 6, 5), QTime(8, 5))},
        {"2024-02-30 10:00:00", false, {}},
        {"15/06/2024 10:00:00", false, {}},
        {"2024-06-15T10:00:00", false, {}},
        {"", false, {}},
    };
    for (const auto& c : cases) {
        QDateTime v;
        EXPECT_EQ(TryStrToDateTimeISO(QString::fromUtf8(c.text), v), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
        }
    }
}
