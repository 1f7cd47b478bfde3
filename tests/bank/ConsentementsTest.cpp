// Consent end dates read from the Bridge items, and the consent alerts of the synchronisation report.
#include "AccountsTestSupport.h"

#include "support/FixedClock.h"

#include <gtest/gtest.h>

using accounts_test::BridgeInstallation;
using accounts_test::q;

namespace {

// Source tag that ends every journal line written by MajDatesFinConsentementDepuisItems; ownLines
// filters on it so that journal lines from other parts of the run do not disturb the exact-list
// checks.
const QString kSource = QStringLiteral("MajDatesFinConsentementDepuisItems");

// Inserts one T_COMPTES row with no check on the date text, so tests can store unreadable values
// such as "2024-02-30" or "bientot". The bank defaults to "Banque Test" and the client to empty,
// which is what the expected alert strings show for accounts added without them.
void addCompte(TDataModule1& dm, const QString& iban, const QString& item, const QString& fin = {},
               const QString& banque = QStringLiteral("Banque Test"), const QString& client = {})
{
    SqlQuery ins(dm.UnConnection_dossier,
                 QStringLiteral("INSERT INTO T_COMPTES (iban, item_id_bridge, date_fin_consentement, nom_banque, "
                                "client_raison_sociale) VALUES (:iban, :item, :fin, :nom, :client)"));
    ins.bind("iban", iban).bind("item", item).bind("nom", banque).bind("client", client);
    // An empty fin is stored as SQL NULL rather than '', so the account counts as having no
    // consent date and finOf reads it back as "<null>".
    if (fin.isEmpty())
        ins.bindNull("fin");
    else
        ins.bind("fin", fin);
    ins.exec();
}

// Builds a Bridge item with a fixed provider. An empty expires leaves the item without an
// authentication expiry, which the refresh counts among the "item(s) sans date".
FakeBridge::Item item(std::string id, std::string expires = {})
{
    FakeBridge::Item i;
    i.id = std::move(id);
    i.providerId = "574";
    i.authenticationExpiresAt = std::move(expires);
    return i;
}

// COALESCE turns NULL into the marker "<null>", so a test can tell a cleared date from an empty
// string. The IBAN is pasted into the SQL, which is only done with the test's own constants.
QString finOf(BridgeInstallation& env, const QString& iban)
{
    return env.scalar("SELECT COALESCE(date_fin_consentement, '<null>') FROM T_COMPTES WHERE iban = '" + iban + "'");
}

// Keeps the journal lines whose last field is kSource, in journal order, so tests can also check
// the order of the refresh's own lines.
QStringList ownLines(BridgeInstallation& env)
{
    QStringList out;
    for (const QString& l : env.journal())
        if (l.endsWith(u'|' + kSource)) out << l;
    return out;
}

} // namespace

// BridgeIsoToSqlDate keeps the date part only when the text starts with a zero-padded YYYY-MM-DD.
// An unpadded month, a day-first date, a truncated day and an empty string all give "". Example:
// "2024-09-01T10:00:00.000Z" gives "2024-09-01".
TEST(Consentements, IsoDateTimesGiveTheirDatePart)
{
    const struct {
        const char* in;
        const char* out;
    } cases[] = {
        {"2024-09-01T10:00:00.000Z", "2024-09-01"},
        {"2024-09-01", "2024-09-01"},
        {"2024-9-01T00:00:00Z", ""},
        {"01/09/2024", ""},
        {"2024-09-0", ""},
        {"", ""},
    };
    // The input is streamed into each failure so the failing case is named.
    for (const auto& c : cases)
        EXPECT_EQ(TDataModule1::BridgeIsoToSqlDate(QString::fromUtf8(c.in)), QString::fromUtf8(c.out)) << c.in;
}

// A page size of 1 makes the three items come back in three pages, so the dates from the first
// page must survive the later ones. Item 9001 has three accounts, and each gets its date. Item
// 9002 has no date and 9004 has the unreadable "demain", so both count as "sans date". Item 9003
// is not listed, so its account is left alone.
TEST(Consentements, ItemDatesReachEveryAccountOfTheItemOverAllPages)
{
    BridgeInstallation env;
    TDataModule1& dm = env.dm();
    addCompte(dm, "FR76A", "9001");
    addCompte(dm, "FR76ACB01", "9001");
    addCompte(dm, "FR76ACB02", "9001");
    addCompte(dm, "FR76B", "9002", "2024-01-01");
    addCompte(dm, "FR76C", "9003", "2023-05-05");
    env.bridge.setPageSize("/v3/aggregation/items", 1);
    env.bridge.addItem(item("9001", "2024-09-01T10:00:00.000Z"));
    env.bridge.addItem(item("9002"));
    env.bridge.addItem(item("9004", "demain"));

    const QString token = env.token();
    EXPECT_TRUE(dm.MajDatesFinConsentementDepuisItems(token));
    for (const char* iban : {"FR76A", "FR76ACB01", "FR76ACB02"}) EXPECT_EQ(finOf(env, iban), "2024-09-01") << iban;
    // An item listed without a date clears the stored date instead of keeping 2024-01-01.
    EXPECT_EQ(finOf(env, "FR76B"), "<null>");
    EXPECT_EQ(finOf(env, "FR76C"), "2023-05-05"); // its item is no longer listed
    EXPECT_EQ(ownLines(env), QStringList{"INFO|Dates de fin consentement Bridge mises a jour depuis les items : 3 "
                                         "item(s), 1 date(s) lue(s), 2 item(s) sans date|OK|" +
                                         kSource});
    // One request per page, three in all. The first asks for limit=500 and carries the token as a
    // Bearer header.
    const auto reqs = env.bridge.requests("/v3/aggregation/items");
    ASSERT_EQ(reqs.size(), 3u);
    EXPECT_EQ(reqs[0].target, "/v3/aggregation/items?limit=500");
    EXPECT_EQ(reqs[0].header("Authorization"), "Bearer " + token.toStdString());
    // The token is handed to expectNoSecret as the value that must not show up anywhere it checks.
    env.expectNoSecret({token});
}

TEST(Consentements, NothingHappensWithoutTokenOrColumns)
{
    BridgeInstallation env;
    env.bridge.addItem(item("9001", "2024-09-01"));
    // A token of blanks counts as no token: false is returned before any request is made and no
    // journal line is written.
    EXPECT_FALSE(env.dm().MajDatesFinConsentementDepuisItems(QStringLiteral("   ")));
    EXPECT_EQ(env.bridge.requestCount("/v3/aggregation/items"), 0);
    EXPECT_TRUE(ownLines(env).isEmpty());

    // With the dossier connection closed, neither the refresh nor the alert check can read the
    // accounts, and neither makes a Bridge request.
    env.dm().UnConnection_dossier.close();
    EXPECT_FALSE(env.dm().MajDatesFinConsentementDepuisItems(env.token()));
    // The list starts with a stale entry to show that VerifierExpirationConsentements empties it
    // even when it can check nothing.
    QStringList alerts{"old"};
    env.dm().VerifierExpirationConsentements(&alerts);
    EXPECT_TRUE(alerts.isEmpty());
    // A null alert list must also be accepted.
    env.dm().VerifierExpirationConsentements(nullptr);
    EXPECT_EQ(env.bridge.requestCount("/v3/aggregation/items"), 0);
}

// The second page fails in several ways while the first page has already been applied. FR76A keeps
// the date read on page 1. FR76B keeps 2024-01-01 because item 9002 on page 2 is never read. The
// call still returns false.
TEST(Consentements, ItemFailuresKeepEarlierDatesAndSayIncomplete)
{
    struct Case {
        const char* name;
        FakeBridge::Answer answer;
        QString failLine; // start of the ECHEC line
        QString dateA;    // item 9001 (page 1)
    };
    // The 500 case checks the whole line including the JSON error body. The dropped connection is
    // only checked for its "INFO|" start. The non-JSON case names the page that failed.
    const std::vector<Case> cases = {
        {"500 on page 2", FakeBridge::Answer::error(500, "server_error", "Panne"),
         "INFO|Lecture items Bridge impossible, HTTP 500 : {\"errors\":[{\"code\":\"server_error\",\"message\":\"Panne\"}]}|ECHEC|",
         "2024-09-01"},
        {"401 on page 2", FakeBridge::Answer::error(401, "invalid_authorization_header"),
         "INFO|Lecture items Bridge impossible, HTTP 401 : ", "2024-09-01"},
        {"429 on page 2", FakeBridge::Answer::error(429, "too_many_requests"),
         "INFO|Lecture items Bridge impossible, HTTP 429 : ", "2024-09-01"},
        {"dropped on page 2", FakeBridge::Answer::drop(), "INFO|", "2024-09-01"},
        {"not JSON on page 2", FakeBridge::Answer::notJson(),
         "INFO|Lecture items Bridge impossible, réponse illisible (page 2)|ECHEC|", "2024-09-01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BridgeInstallation env;
        addCompte(env.dm(), "FR76A", "9001");
        addCompte(env.dm(), "FR76B", "9002", "2024-01-01");
        env.bridge.setPageSize("/v3/aggregation/items", 1);
        env.bridge.addItem(item("9001", "2024-09-01T10:00:00Z"));
        env.bridge.addItem(item("9002", "2025-02-02T10:00:00Z"));
        // The scripted answer replaces only the second page's response.
        env.bridge.script("/v3/aggregation/items", c.answer, FakeBridge::When::onPage(2));
        const QString token = env.token();

        EXPECT_FALSE(env.dm().MajDatesFinConsentementDepuisItems(token));
        EXPECT_EQ(finOf(env, "FR76A"), c.dateA);
        EXPECT_EQ(finOf(env, "FR76B"), "2024-01-01");
        const QStringList lines = ownLines(env);
        // Exactly two lines in this order: the ECHEC for the failed page, then the OK summary
        // counting only what page 1 gave (1 item, 1 date, 0 without date).
        ASSERT_EQ(lines.size(), 2);
        EXPECT_TRUE(lines[0].startsWith(c.failLine)) << lines[0].toStdString();
        EXPECT_TRUE(lines[0].endsWith("|ECHEC|" + kSource));
        EXPECT_EQ(lines[1], "INFO|Dates de fin consentement Bridge mises a jour depuis les items : 1 item(s), 1 "
                            "date(s) lue(s), 0 item(s) sans date|OK|" +
                                kSource);
        env.expectNoSecret({token});
    }
}

// With the fake server stopped, no page is read at all: false is returned, the stored date stays,
// and only the single ECHEC line is written.
TEST(Consentements, UnreachableBridgeIsJournaled)
{
    BridgeInstallation env;
    addCompte(env.dm(), "FR76A", "9001", "2024-01-01");
    const QString token = env.token();
    env.bridge.stop();
    EXPECT_FALSE(env.dm().MajDatesFinConsentementDepuisItems(token));
    EXPECT_EQ(finOf(env, "FR76A"), "2024-01-01");
    const QStringList lines = ownLines(env);
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].startsWith("INFO|Impossible de lire les items Bridge : "));
    EXPECT_TRUE(lines[0].endsWith("|ECHEC|" + kSource));
    env.expectNoSecret({token});
}

// Each scripted page holds one item and a next_uri, so paging never ends on its own. The refresh
// gives up after 201 requests and returns false, even though 203 answers are scripted.
TEST(Consentements, ItemsPagingStopsAfter201Pages)
{
    BridgeInstallation env;
    for (int n = 1; n <= 203; ++n)
        env.bridge.script("/v3/aggregation/items",
                          FakeBridge::Answer::raw(200, "{\"resources\":[{\"id\":" + std::to_string(n) +
                                                           "}],\"pagination\":{\"next_uri\":"
                                                           "\"/v3/aggregation/items?limit=500&after=c" +
                                                           std::to_string(n) + "\"}}"),
                          FakeBridge::When::onCall(n));
    EXPECT_FALSE(env.dm().MajDatesFinConsentementDepuisItems(env.token()));
    EXPECT_EQ(env.bridge.requestCount("/v3/aggregation/items"), 201);
}

// liste_compte also refreshes the consent dates. The card account 501 has no IBAN of its own and,
// as the check shows, its row is FR76ACB01, which gets its item's date like FR76A.
TEST(Consentements, TheAccountsFetchRefreshesTheConsentDates)
{
    BridgeInstallation env;
    env.bridge.addItem(item("9001", "2024-09-01T10:00:00Z"));
    FakeBridge::Account a;
    a.id = "101";
    a.itemId = "9001";
    a.name = "Compte";
    a.iban = "FR76A";
    env.bridge.addAccount(a);
    FakeBridge::Account c = a;
    c.id = "501";
    c.type = "card";
    c.iban.clear();
    env.bridge.addAccount(c);
    ASSERT_TRUE(env.dm().liste_compte(env.token(), false));
    EXPECT_EQ(finOf(env, "FR76A"), "2024-09-01");
    EXPECT_EQ(finOf(env, "FR76ACB01"), "2024-09-01");
}

// The clock is fixed at 23:30 so that calendar days and elapsed hours disagree. 25 June is 9 days
// and 30 minutes away but is reported as 10 days and still alerted, while 26 June (11 days) is
// not. Past dates give "NON SYNCHRONISE" alerts, and an account without a date gives none.
TEST(Consentements, AlertsAroundTheTenDayBoundary)
{
    ScopedFixedClock clock(QDateTime(QDate(2024, 6, 15), QTime(23, 30, 0)));
    BridgeInstallation env;
    TDataModule1& dm = env.dm();
    addCompte(dm, "FR76IBAN11", "1", "2024-06-26");                       // +11 days: no alert
    addCompte(dm, "FR76IBAN10", "1", "2024-06-25", " Banque Dix ", " SARL Dix ");
    addCompte(dm, "FR76TODAY", "1", "2024-06-15");
    addCompte(dm, "FR76TIME", "1", "2024-06-20 23:59:00");                // a date-time counts by its day
    addCompte(dm, "FR76YEST", "1", "2024-06-14", "Banque Hier", "Client Hier");
    addCompte(dm, "FR76OLD", "1", "2024-01-31", "Banque Vieille");
    addCompte(dm, "FR76NONE", "1");
    // Three entries for FR76YEST, inserted out of date order: the "derniere ecriture connue" must
    // be the greatest date, 2024-06-12, not the last row inserted.
    SqlQuery ins(dm.UnConnection_dossier,
                 QStringLiteral("INSERT INTO T_ECRITURES (compte_id, import_id, id_bridge, iban, date_ecriture) "
                                "VALUES (1, 1, :id, :iban, :d)"));
    for (const auto& [id, d] : {std::pair{"e1", "2024-06-10"}, std::pair{"e2", "2024-06-12"}, std::pair{"e3", "2024-05-01"}}) {
        ins.reset();
        ins.bind("id", id).bind("iban", "FR76YEST").bind("d", d);
        ins.exec();
    }

    // The leftover entry must be gone: the list is replaced, not appended to.
    QStringList alerts{"reste d'un appel precedent"};
    dm.VerifierExpirationConsentements(&alerts);
    // The expected order runs by end date, oldest first, so expired accounts come before upcoming
    // ones. Bank and client are trimmed, and an account without entries reads "aucune ecriture
    // connue".
    EXPECT_EQ(alerts,
              (QStringList{
                  "[IBAN NON SYNCHRONISE] Banque=Banque Vieille | IBAN=FR76OLD | Societe= | consentement expire le "
                  "31/01/2024 | derniere ecriture connue=aucune ecriture connue | nouvelles ecritures non "
                  "synchronisables avant renouvellement",
                  "[IBAN NON SYNCHRONISE] Banque=Banque Hier | IBAN=FR76YEST | Societe=Client Hier | consentement "
                  "expire le 14/06/2024 | derniere ecriture connue=2024-06-12 | nouvelles ecritures non "
                  "synchronisables avant renouvellement",
                  "[FIN DE CONSENTEMENT] Banque=Banque Test | IBAN=FR76TODAY | Societe= | expire dans 0 jour(s), le "
                  "15/06/2024",
                  "[FIN DE CONSENTEMENT] Banque=Banque Test | IBAN=FR76TIME | Societe= | expire dans 5 jour(s), le "
                  "20/06/2024",
                  "[FIN DE CONSENTEMENT] Banque=Banque Dix | IBAN=FR76IBAN10 | Societe=SARL Dix | expire dans 10 "
                  "jour(s), le 25/06/2024",
              }));
    // A summary line with the alert count and the ALERTE status closes the check.
    EXPECT_EQ(env.journal("CONSENTEMENT").last(),
              "CONSENTEMENT|5 alerte(s) de consentement ajoutee(s) au rapport de synchronisation|ALERTE|"
              "VerifierExpirationConsentements");

    // From 2020-01-01, the only remaining date, 2024-01-31, is years away, so no alert is raised.
    // The list, holding five alerts from the first call, is emptied and the journal says OK.
    clock->set(QDateTime(QDate(2020, 1, 1), QTime(8, 0)));
    dm.dossier_execsql("UPDATE T_COMPTES SET date_fin_consentement = NULL WHERE date_fin_consentement > '2024-02-01'");
    dm.VerifierExpirationConsentements(&alerts);
    EXPECT_TRUE(alerts.isEmpty());
    EXPECT_EQ(env.journal("CONSENTEMENT").last(),
              "CONSENTEMENT|Aucune fin de consentement dans les 10 prochains jours|OK|VerifierExpirationConsentements");
}

// Consent dates that could not all be read leave the accounts fetch incomplete: stale dates would
// hide an ended consent.
TEST(Consentements, AFailedItemsFetchMakesTheAccountsFetchIncomplete)
{
    // Each case breaks the items fetch at a different point. reason is the expected start of the
    // text that follows the fixed "dates de fin de consentement non mises à jour" prefix.
    struct Case {
        const char* name;
        FakeBridge::Answer answer;
        FakeBridge::When when;
        const char* reason; // its start
    } cases[] = {
        {"500", FakeBridge::Answer::error(500), FakeBridge::When::onPage(1), "réponse HTTP 500 de Bridge (page 1)"},
        {"dropped", FakeBridge::Answer::drop(), FakeBridge::When::onPage(1), "requête sans réponse (page 1) : "},
        {"page 2 not JSON", FakeBridge::Answer::notJson(), FakeBridge::When::onPage(2),
         "réponse illisible de Bridge (page 2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BridgeInstallation env;
        env.bridge.addItem(item("9001", "2024-09-01T10:00:00Z"));
        env.bridge.addItem(item("9002", "2024-10-01T10:00:00Z"));
        env.bridge.setPageSize("/v3/aggregation/items", 1);
        FakeBridge::Account a;
        a.id = "101";
        a.itemId = "9001";
        a.name = "Compte";
        a.iban = "FR76A";
        env.bridge.addAccount(a);
        env.bridge.script("/v3/aggregation/items", c.answer, c.when);

        // bilan separates the two causes: raisonListe stays empty because the account list itself
        // was read, while raisonDates carries the items failure.
        ListeComptesResult bilan;
        EXPECT_FALSE(env.dm().liste_compte(env.token(), false, &bilan));
        // What was read is kept, as for any incomplete fetch; only the dates are said to be missing.
        EXPECT_EQ(env.dm().FDMemTableaccount.recordCount(), 1);
        EXPECT_EQ(env.scalar("SELECT COUNT(*) FROM T_COMPTES"), "1");
        // The CSV listing of the accounts is still written beside the statements.
        EXPECT_TRUE(QFile::exists(env.dm().chemin_releve + QStringLiteral("liste_comptes_bridge.csv")));
        EXPECT_EQ(bilan.raisonListe, "");
        const QString reason = QString::fromUtf8("dates de fin de consentement non mises à jour : ") + c.reason;
        EXPECT_TRUE(bilan.raisonDates.startsWith(reason)) << bilan.raisonDates.toStdString();
        // The same raisonDates text is journaled as an INFO line with an empty status and the
        // BRIDGEIO source.
        EXPECT_TRUE(env.journal("INFO").contains("INFO|Items Bridge non lus : " + bilan.raisonDates + "||BRIDGEIO"))
            << env.journal("INFO").join('\n').toStdString();
    }
}

// A day that does not exist (30 February) and a non-date text each produce an ECHEC line naming
// the account, get no alert, and do not stop FR76SOON from being alerted.
TEST(Consentements, AnUnreadableStoredDateIsJournaledWithItsAccount)
{
    ScopedFixedClock clock(QDateTime(QDate(2024, 6, 15), QTime(10, 0, 0)));
    BridgeInstallation env;
    TDataModule1& dm = env.dm();
    addCompte(dm, "FR76BAD", "1", "2024-02-30", "Banque Fausse", "SARL Fausse");
    addCompte(dm, "FR76GARBAGE", "1", "bientot");
    addCompte(dm, "FR76SOON", "1", "2024-06-20");

    QStringList alerts;
    dm.VerifierExpirationConsentements(&alerts);
    EXPECT_EQ(alerts, QStringList{"[FIN DE CONSENTEMENT] Banque=Banque Test | IBAN=FR76SOON | Societe= | expire dans "
                                  "5 jour(s), le 20/06/2024"});
    const QStringList lines = env.journal("CONSENTEMENT");
    ASSERT_EQ(lines.size(), 3) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.contains("CONSENTEMENT|Date de fin de consentement illisible (2024-02-30) pour Banque=Banque "
                               "Fausse | IBAN=FR76BAD | Societe=SARL Fausse : aucune alerte calculee pour ce "
                               "compte|ECHEC|VerifierExpirationConsentements"))
        << lines.join('\n').toStdString();
    // The two ECHEC lines may come in either order; only the summary is required to be last.
    EXPECT_TRUE(lines[0].contains("IBAN=FR76BAD") || lines[1].contains("IBAN=FR76BAD"));
    EXPECT_TRUE(lines[0].contains("IBAN=FR76GARBAGE") || lines[1].contains("IBAN=FR76GARBAGE"));
    EXPECT_EQ(lines[2], "CONSENTEMENT|1 alerte(s) de consentement ajoutee(s) au rapport de synchronisation|ALERTE|"
                        "VerifierExpirationConsentements");
}
