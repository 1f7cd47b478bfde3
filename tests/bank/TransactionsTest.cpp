// Transactions fetch: paging and row cap, rows built from the answer, account data, query
// parameters, incomplete fetches, dates, and the helpers of the memory tables.
#include "AccountsTestSupport.h"

#include <gtest/gtest.h>

using accounts_test::BridgeInstallation;
using accounts_test::q;

namespace {

// Account IBAN for the single account in Env; rows built for account 1001 are expected to carry
// q(IBAN), so the expected value follows this constant.
const std::string IBAN = "FR7630001007941234567890185";
// Path used to count and inspect only the transaction requests. The accounts request that Env may
// send is kept apart by this path and by clearRequests.
const std::string TX = FakeBridge::kTransactionsPath;

// Builds transaction number n with id 38000000000000 + n, so tx(1) gets the id "38000000000001"
// that later tests look for. Every other field is fixed apart from the account, so tests change
// only what they check.
FakeBridge::Transaction tx(int n, std::string account = "1001")
{
    FakeBridge::Transaction t;
    t.id = std::to_string(38000000000000LL + n);
    t.accountId = std::move(account);
    t.amount = "-12.5";
    t.cleanDescription = "CB CAFE " + std::to_string(n);
    t.date = "2024-03-05";
    t.updatedAt = "2024-03-06T08:00:00.000Z";
    return t;
}

// An installation with one checking account "1001" on IBAN, known to the accounts table.
struct Env : BridgeInstallation {
    // loadAccounts false leaves the accounts table empty, which the automatic-loading test needs.
    // Otherwise liste_compte fills it before any fetch.
    explicit Env(bool loadAccounts = true)
    {
        FakeBridge::Account a;
        a.id = "1001";
        a.itemId = "9001";
        a.name = "Compte courant";
        a.iban = IBAN;
        a.providerId = "574";
        bridge.addAccount(a);
        tok = token();
        if (loadAccounts) {
            EXPECT_TRUE(dm().liste_compte(tok, false));
        }
        // liste_compte sends its own request, so the log is cleared here; without this, request
        // counts and requests().front() in the tests would include the accounts call.
        bridge.clearRequests();
    }
    void addTransactions(int n, const std::string& account = "1001")
    {
        // Ids restart at 1 on each call, so two calls for different accounts give transactions
        // with the same ids on different accounts.
        for (int i = 1; i <= n; ++i) bridge.addTransaction(tx(i, account));
    }
    QString tok;
};

} // namespace

TEST(Transactions, RowCapEndsThePagingWithoutAFurtherRequest)
{
    struct Case {
        const char* name;
        int available;
        int cap;
        int rows;
        int requests;
        bool capReached;
    };
    // The counts fit pages of 500 rows, the limit sent on each request. With 1200 available and
    // cap 700, page one gives 500 and page two stops at 700: 2 requests, cap reached. A cap of 0
    // or -5 acts as 2000: four pages of 500 from 2100. With cap 500 and 500 listed, one page ends
    // the list, and hitting the cap on the last row is not reported as cap reached.
    const std::vector<Case> cases = {
        {"cap inside the second page", 1200, 700, 700, 2, true},
        {"cap 0 means 2000", 2100, 0, 2000, 4, true},
        {"negative cap means 2000", 2100, -5, 2000, 4, true},
        {"cap equal to what is listed", 500, 500, 500, 1, false},
        {"cap above what is listed", 600, 700, 600, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Env env;
        env.addTransactions(c.available);
        // The third argument is the row cap, and "1001" restricts the fetch to that account.
        const TransactionsFetchResult r = env.dm().aggregation_paginated_bootstrap(env.tok, "1001", c.cap);
        EXPECT_EQ(r.rows, c.rows);
        EXPECT_EQ(static_cast<int>(env.dm().FDMemTable1.recordCount()), c.rows);
        EXPECT_EQ(env.bridge.requestCount(TX), c.requests);
        EXPECT_TRUE(r.connected);
        EXPECT_FALSE(r.failed);
        EXPECT_EQ(r.capReached, c.capReached);
        // Nothing fails in these cases, so a fetch is either complete or stopped by the cap. The
        // reason text is filled only in the second case.
        EXPECT_EQ(r.complete, !c.capReached);
        EXPECT_EQ(r.reason.isEmpty(), !c.capReached) << r.reason.toStdString();
        // The summary line gives the number of rows stored, not the number listed by the bridge.
        EXPECT_TRUE(env.journal("INFO").contains(QStringLiteral("INFO|Bootstrap account_id=1001 : %1 lignes||BRIDGEIO").arg(c.rows)));
    }
}

TEST(Transactions, RowsCarryTheAnswerAndTheAccountData)
{
    Env env;
    FakeBridge::Transaction t = tx(1);
    t.amount = "-1234.56";
    t.cleanDescription = "Carte. X-1234 'Paris'";
    t.providerDescription = "CB CARTE X PARIS 05/03";
    t.date = "2024-03-05";
    t.bookingDate = "2024-03-06";
    t.transactionDate = "2024-03-04";
    t.valueDate = "2024-03-07";
    t.operationType = "card";
    t.future = true;
    // Four transactions are queued in this order: a full one, a deleted one, one on an account the
    // table does not know, and an undated one. The stored rows keep the bridge order with the
    // deleted one left out, so rows[1] is the unknown account and rows[2] is the undated one.
    env.bridge.addTransaction(t);
    FakeBridge::Transaction gone = tx(2);
    gone.deleted = true;
    env.bridge.addTransaction(gone);
    env.bridge.addTransaction(tx(3, "7777")); // not in the accounts table
    FakeBridge::Transaction undated = tx(4);
    undated.date.clear();
    env.bridge.addTransaction(undated);

    // An empty account id sends no account filter, so the unknown account 7777 is fetched too.
    const TransactionsFetchResult r = env.dm().aggregation_paginated_bootstrap(env.tok, "", 10);
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.rows, 3); // the deleted one neither stored nor counted
    const auto& rows = env.dm().FDMemTable1.rows;
    ASSERT_EQ(rows.size(), 3u);
    const TransactionRow& a = rows[0];
    EXPECT_EQ(a.id, "38000000000001");
    EXPECT_EQ(a.account_id, "1001");
    EXPECT_EQ(a.item_id, "9001");
    EXPECT_EQ(a.iban, q(IBAN));
    // The bank name, the type "checking" and the currency "EUR" are set on neither the account nor
    // the transaction here. They come from the fake's defaults as they pass through the fetch.
    EXPECT_EQ(a.bank_name, "Provider 574");
    EXPECT_EQ(a.account_name, "Compte courant");
    EXPECT_EQ(a.account_type, "checking");
    EXPECT_EQ(a.date, QDate(2024, 3, 5));
    EXPECT_EQ(a.date_iso, "2024-03-05");
    EXPECT_EQ(a.description, "Carte. X-1234 'Paris'");
    EXPECT_EQ(a.provider_description, "CB CARTE X PARIS 05/03");
    EXPECT_EQ(a.amount_txt, "-1234.56");
    ASSERT_TRUE(a.amount.has_value());
    EXPECT_DOUBLE_EQ(*a.amount, -1234.56);
    EXPECT_EQ(a.currency_code, "EUR");
    EXPECT_EQ(a.operation_type, "card");
    EXPECT_EQ(a.booking_date, "2024-03-06");
    EXPECT_EQ(a.transaction_date, "2024-03-04");
    EXPECT_EQ(a.value_date, "2024-03-07");
    EXPECT_EQ(a.updated_at, "2024-03-06T08:00:00.000Z");
    EXPECT_FALSE(a.deleted);
    EXPECT_TRUE(a.future);

    const TransactionRow& unknown = rows[1];
    EXPECT_EQ(unknown.account_id, "7777");
    // An account missing from the accounts table does not drop the row. Only the account-derived
    // fields stay empty.
    EXPECT_TRUE(unknown.item_id.isEmpty() && unknown.iban.isEmpty() && unknown.bank_name.isEmpty() &&
                unknown.account_name.isEmpty() && unknown.account_type.isEmpty());
    // An empty date gives an invalid QDate and a null, not merely empty, date_iso.
    EXPECT_FALSE(rows[2].date.isValid());
    EXPECT_TRUE(rows[2].date_iso.isNull());
    // With no account filter, the summary line shows "account_id=" followed by nothing.
    EXPECT_TRUE(env.journal("INFO").contains("INFO|Bootstrap account_id= : 3 lignes||BRIDGEIO"));
}

TEST(Transactions, TextsAreCutToTheirFieldSizeWithoutSplittingACharacter)
{
    Env env;
    FakeBridge::Transaction t = tx(1);
    // 254 letters then an emoji (two UTF-16 units) that would straddle the 255 limit.
    t.cleanDescription = std::string(254, 'a') + "\xF0\x9F\x98\x80" + "tail";
    t.providerDescription = std::string(300, 'e') ;
    // The currency field holds 10 characters, so "EURO-LONG-CODE" keeps "EURO-LONG-".
    t.currencyCode = "EURO-LONG-CODE";
    env.bridge.addTransaction(t);
    env.dm().aggregation_paginated_bootstrap(env.tok, "1001", 10);
    ASSERT_EQ(env.dm().FDMemTable1.recordCount(), 1u);
    const TransactionRow& r = env.dm().FDMemTable1.rows[0];
    EXPECT_EQ(r.description, QString(254, u'a'));
    EXPECT_EQ(r.provider_description.size(), 255);
    EXPECT_EQ(r.currency_code, "EURO-LONG-");
}

TEST(Transactions, QueryParametersAreSentOnlyWhenGiven)
{
    Env env;
    // With pages of 2, three transactions take two requests, enough to see what the second page
    // sends.
    env.bridge.setPageSize(TX, 2);
    env.addTransactions(3);

    env.dm().aggregation_paginated_with_since(env.tok, "", "", 10);
    auto reqs = env.bridge.requests(TX);
    ASSERT_EQ(reqs.size(), 2u);
    // The limit of 500 is sent even though the fake serves only 2 per page.
    EXPECT_EQ(reqs[0].param("limit"), "500");
    EXPECT_FALSE(reqs[0].hasParam("account_id"));
    EXPECT_FALSE(reqs[0].hasParam("since"));
    EXPECT_EQ(reqs[0].header("Authorization"), "Bearer " + env.tok.toStdString());
    EXPECT_TRUE(env.journal("INFO").contains("INFO|Incremental account_id= since= : 3 lignes||BRIDGEIO"));

    env.bridge.clearRequests();
    // The table is emptied so the second call's rows are not mixed with the first call's.
    env.dm().FDMemTable1.clear();
    const QString since = QStringLiteral("2024-01-01T00:00:00.000Z");
    const TransactionsFetchResult r = env.dm().aggregation_paginated_with_since(env.tok, "1001", since, 10);
    EXPECT_TRUE(r.complete);
    reqs = env.bridge.requests(TX);
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].param("account_id"), "1001");
    EXPECT_EQ(reqs[0].param("since"), since.toStdString());
    // The second page is the link as given, cursor included.
    EXPECT_TRUE(reqs[1].hasParam("after"));
    // The account filter survives into the next page because the next link is used as given.
    EXPECT_EQ(reqs[1].param("account_id"), "1001");
    EXPECT_TRUE(env.journal("INFO").contains("INFO|Incremental account_id=1001 since=" + since + " : 3 lignes||BRIDGEIO"));
    // Checks the journal against the bearer token sent above.
    env.expectNoSecret({env.tok});
}

TEST(Transactions, AFailedPageKeepsTheRowsBeforeItAndSaysSo)
{
    struct Case {
        const char* name;
        FakeBridge::Answer answer;
        QString reasonPart;
    };
    // Each answer replaces only page 2. Page 1 has already stored its 2 rows when the failure
    // comes.
    const std::vector<Case> cases = {
        {"server error", FakeBridge::Answer::error(500), "HTTP 500"},
        {"token refused", FakeBridge::Answer::error(401, "invalid_authorization_header"), "HTTP 401"},
        {"connection dropped", FakeBridge::Answer::drop(), "sans réponse"},
        {"not JSON", FakeBridge::Answer::notJson(), "illisible"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Env env;
        env.bridge.setPageSize(TX, 2);
        env.addTransactions(5);
        env.bridge.script(TX, c.answer, FakeBridge::When::onPage(2));
        const TransactionsFetchResult r = env.dm().aggregation_paginated_bootstrap(env.tok, "1001", 100);
        // The server was reached, so connected stays true while failed is set. This separates
        // these cases from the stopped-bridge test below.
        EXPECT_TRUE(r.connected);
        EXPECT_TRUE(r.failed);
        EXPECT_FALSE(r.complete);
        EXPECT_FALSE(r.capReached);
        EXPECT_EQ(r.rows, 2);
        EXPECT_TRUE(r.reason.contains(c.reasonPart)) << r.reason.toStdString();
        // The reason names both the kind of failure and the page it happened on.
        EXPECT_TRUE(r.reason.contains(QStringLiteral("page 2"))) << r.reason.toStdString();
        EXPECT_EQ(env.dm().FDMemTable1.recordCount(), 2u);
        // A dropped kept-alive connection may be tried once more by the transport; never a page 3.
        const auto reqs = env.bridge.requests(TX);
        ASSERT_GE(reqs.size(), 2u);
        for (size_t i = 2; i < reqs.size(); ++i) EXPECT_EQ(reqs[i].target, reqs[1].target);
        // A fetch that fails after connecting still writes its summary line, with the rows kept.
        EXPECT_TRUE(env.journal("INFO").contains("INFO|Bootstrap account_id=1001 : 2 lignes||BRIDGEIO"));
    }
}

TEST(Transactions, ARefusedNextLinkEndsTheFetchAsFailed)
{
    Env env;
    env.bridge.setPageSize(TX, 2);
    env.addTransactions(5);
    // The next link returned by page 1 contains a space, and the fetch refuses it without sending
    // it. Only one request is made, and the 2 rows of page 1 are kept.
    env.bridge.script(TX, FakeBridge::Answer::withNextUri(FakeBridge::NextUri::literal("/v3/aggregation/transactions?a b")),
                      FakeBridge::When::onPage(1));
    const TransactionsFetchResult r = env.dm().aggregation_paginated_bootstrap(env.tok, "1001", 100);
    EXPECT_TRUE(r.failed);
    EXPECT_FALSE(r.complete);
    EXPECT_EQ(r.rows, 2);
    EXPECT_TRUE(r.reason.contains(QStringLiteral("refusé"))) << r.reason.toStdString();
    EXPECT_EQ(env.bridge.requestCount(TX), 1);
}

TEST(Transactions, NoConnectionMeansNoSummaryLine)
{
    Env env;
    env.addTransactions(1);
    // Stopping the fake makes the first request fail to connect, so no rows and no summary line
    // are expected.
    env.bridge.stop();
    const TransactionsFetchResult r = env.dm().aggregation_paginated_bootstrap(env.tok, "1001", 10);
    EXPECT_FALSE(r.connected);
    EXPECT_TRUE(r.failed);
    EXPECT_FALSE(r.complete);
    EXPECT_FALSE(r.reason.isEmpty());
    // Unlike a failure after connecting, a fetch that never connects writes no "Bootstrap"
    // summary.
    for (const QString& l : env.journal("INFO")) EXPECT_FALSE(l.contains(QStringLiteral("Bootstrap account_id="))) << l.toStdString();
}

TEST(Transactions, AnUnreadableDateLeavesTheRowUndatedAndIsJournaled)
{
    Env env;
    FakeBridge::Transaction bad = tx(1);
    // A non-ISO date does not reject the row. The row is stored undated, and a journal line names
    // its id, its account and the text read.
    bad.date = "05/03/2024";
    env.bridge.addTransaction(bad);
    env.bridge.addTransaction(tx(2));
    const TransactionsFetchResult r = env.dm().aggregation_paginated_bootstrap(env.tok, "1001", 10);
    EXPECT_TRUE(r.complete);
    ASSERT_EQ(r.rows, 2);
    EXPECT_FALSE(env.dm().FDMemTable1.rows[0].date.isValid());
    EXPECT_EQ(env.dm().FDMemTable1.rows[1].date, QDate(2024, 3, 5));
    bool named = false;
    for (const QString& l : env.journal("INFO"))
        named |= l.contains(QStringLiteral("id=38000000000001")) && l.contains(QStringLiteral("account_id=1001")) &&
                 l.contains(QStringLiteral("05/03/2024"));
    EXPECT_TRUE(named);
}

TEST(Transactions, IsoDatesAreReadAsTheirUtcDay)
{
    struct Case {
        const char* text;
        QDate day;
        bool ok;
    };
    // Times carrying a zone are moved to UTC before the day is taken. 23:30 at -02:00 is 01:30 on
    // the 6th, and 00:30 at +01:00 is 23:30 on the 4th. On 1 March 2024 the same shift gives 29
    // February, since 2024 is a leap year. 23:00 at -05 is 04:00 on 1 January 2025. Times with no
    // zone keep their written day. An empty text gives an invalid date yet still counts as read,
    // while a one-digit offset "+2" is rejected.
    const std::vector<Case> cases = {
        {"2024-03-05", {2024, 3, 5}, true},
        {" 2024-03-05 ", {2024, 3, 5}, true},
        {"2024-03-05T23:30:00Z", {2024, 3, 5}, true},
        {"2024-03-05T23:30:00.123Z", {2024, 3, 5}, true},
        {"2024-03-05T23:30:00+02:00", {2024, 3, 5}, true},
        {"2024-03-05T23:30:00-02:00", {2024, 3, 6}, true},
        {"2024-03-05T00:30:00+01:00", {2024, 3, 4}, true},
        {"2024-03-01T00:30:00+0100", {2024, 2, 29}, true},
        {"2024-12-31T23:00-05", {2025, 1, 1}, true},
        {"2024-03-05T12:00:00", {2024, 3, 5}, true},
        {"2024-03-05 12:00:00", {2024, 3, 5}, true},
        {"", {}, true},
        {"05/03/2024", {}, false},
        {"2024-02-30", {}, false},
        {"2024-03-05T25:00:00Z", {}, false},
        {"2024-03-05T12:00:00+2", {}, false},
        {"2024-03-05Tnoon", {}, false},
        {"hier", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // ok starts as the opposite of the expected value, so the check fails unless the function
        // writes ok itself.
        bool ok = !c.ok;
        EXPECT_EQ(TDataModule1::LireDateIsoUtc(QString::fromUtf8(c.text), &ok), c.day);
        EXPECT_EQ(ok, c.ok);
    }
}

TEST(Transactions, AnEmptyAccountsTableIsLoadedBeforeTheFirstRequest)
{
    Env env(false);
    env.addTransactions(2);
    // Env(false) skipped liste_compte, so the fetch itself has to load the accounts before it can
    // fill the IBAN on each row.
    ASSERT_TRUE(env.dm().FDMemTableaccount.isEmpty());
    const TransactionsFetchResult r = env.dm().aggregation_paginated_bootstrap(env.tok, "1001", 10);
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(env.dm().FDMemTableaccount.recordCount(), 1u);
    ASSERT_EQ(env.dm().FDMemTable1.recordCount(), 2u);
    EXPECT_EQ(env.dm().FDMemTable1.rows[0].iban, q(IBAN));
    const auto all = env.bridge.requests();
    ASSERT_FALSE(all.empty());
    // The first request of all is the accounts one, so the accounts table is filled before the
    // first transaction request.
    EXPECT_EQ(all.front().path, FakeBridge::kAccountsPath);
    EXPECT_TRUE(env.journal("INFO").contains("INFO|Chargement automatique de la liste des comptes...||BRIDGEIO"));
}

TEST(Transactions, DateWindowFetchFiltersTheAccountAndNeverEmptiesStoredEntries)
{
    Env env;
    env.addTransactions(3);
    env.addTransactions(2, "2002");
    // The persistence mode is set to "RAZ". The call must put it back afterwards and must not
    // erase the entry stored below.
    env.dm().mode_persistance = QStringLiteral("RAZ");
    // An entry stored by an earlier run.
    env.dm().UnConnection_dossier.exec(QStringLiteral(
        "INSERT INTO T_ECRITURES (compte_id, import_id, id_bridge, iban, description) VALUES (1, 1, 'OLD-1', 'FR00', 'ancienne')"));
    // A stale row is added so the count of 3 below proves the table is emptied before being
    // filled.
    env.dm().FDMemTable1.rows.push_back(TransactionRow{}); // emptied first
    env.dm().aggregation_paginated(env.tok, "2024-03-01", "2024-03-31", "1001", "", 0);

    const auto reqs = env.bridge.requests(TX);
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].param("min_date"), "2024-03-01");
    EXPECT_EQ(reqs[0].param("max_date"), "2024-03-31");
    EXPECT_EQ(reqs[0].param("account_id"), "1001");
    // Three rows are kept out of the five: the two on account 2002 are filtered out. The filter is
    // both sent as account_id and logged as applied.
    EXPECT_EQ(env.dm().FDMemTable1.recordCount(), 3u);
    EXPECT_EQ(env.dm().mode_persistance, "RAZ"); // the company's mode is back after the call
    const QStringList all = env.journal();
    EXPECT_TRUE(all.contains("SYNCHRO|Demande de synchronisation bancaire|DEBUT|Bridge"));
    EXPECT_TRUE(all.contains("INFO|Filtre account_id=1001 appliqué : 3 lignes retenues||BRIDGEIO"));
    EXPECT_TRUE(all.contains("INFO|Nombre d'écritures récupérées (FDMemTable1) : 3||BRIDGEIO"));
    EXPECT_TRUE(all.contains("INFO|--- Persistance en base SQLite ---||BRIDGEIO"));
    // Whatever the persistence mode of the company, this road only adds entries.
    EXPECT_EQ(env.scalar("SELECT COUNT(*) FROM T_ECRITURES WHERE id_bridge = 'OLD-1'"), "1");
}

TEST(Transactions, AccountLookupFollowsTheAccountsTableAsItIs)
{
    TempInstallation inst;
    TDataModule1& dm = inst.dm();
    QString item, iban, bank, name, type;
    // A closed accounts table makes every lookup fail.
    dm.FDMemTableaccount.close();
    EXPECT_FALSE(dm.LookupCompteActif("A", item, iban, bank, name, type));

    dm.EnsureBridgeMemTablesOpen();
    auto account = [](const char* id, const char* ibanText) {
        AccountRow r;
        r.ID = id;
        r.ItemID = QStringLiteral("item-") + id;
        r.IBAN = ibanText;
        r.Banque = QStringLiteral("Banque ") + id;
        r.Nom = QStringLiteral("Nom ") + id;
        r.TypeCompte = "checking";
        return r;
    };
    // Account B appears twice, so the test can show which of the two matches wins.
    dm.FDMemTableaccount.rows = {account("A", "FR01"), account("B", "FR02"), account("B", "FR99")};
    ASSERT_TRUE(dm.LookupCompteActif("B", item, iban, bank, name, type));
    // The first matching row wins, here FR02 rather than FR99.
    EXPECT_EQ(item + '|' + iban + '|' + bank + '|' + name + '|' + type, "item-B|FR02|Banque B|Nom B|checking"); // first match
    EXPECT_FALSE(dm.LookupCompteActif("b", item, iban, bank, name, type)); // exact case
    // A failed lookup clears every output, even though the previous call had filled them.
    EXPECT_TRUE(item.isEmpty() && iban.isEmpty() && bank.isEmpty() && name.isEmpty() && type.isEmpty());
    EXPECT_FALSE(dm.LookupCompteActif("", item, iban, bank, name, type));

    // Rows replaced in place, same count: the lookup sees the new table.
    dm.FDMemTableaccount.rows[0] = account("C", "FR03");
    dm.FDMemTableaccount.rows[1] = account("A", "FR04");
    EXPECT_TRUE(dm.LookupCompteActif("C", item, iban, bank, name, type));
    EXPECT_EQ(iban, "FR03");
    EXPECT_TRUE(dm.LookupCompteActif("A", item, iban, bank, name, type));
    EXPECT_EQ(iban, "FR04");
    // Changing only the ID field is enough for "C" to stop matching.
    dm.FDMemTableaccount.rows[0].ID = "D";
    EXPECT_FALSE(dm.LookupCompteActif("C", item, iban, bank, name, type));
}

TEST(Transactions, HelpersOfTheMemoryTables)
{
    struct Num {
        const char* text;
        qint64 value;
    };
    // Spaces around the number and a leading sign are accepted, across the whole qint64 range.
    // Overflow by one, trailing letters, an empty text, a lone sign and inner spaces all give -1.
    for (const Num& n : std::vector<Num>{{"123", 123},
                                         {"  38000000000001 ", 38000000000001LL},
                                         {"-7", -7},
                                         {"+7", 7},
                                         {"9223372036854775807", 9223372036854775807LL},
                                         {"-9223372036854775808", std::numeric_limits<qint64>::min()},
                                         {"9223372036854775808", -1},
                                         {"12a", -1},
                                         {"", -1},
                                         {"-", -1},
                                         {"1 2", -1},
                                         {"abc", -1}}) {
        SCOPED_TRACE(n.text);
        EXPECT_EQ(TDataModule1::NumeroAccountId(QString::fromUtf8(n.text)), n.value);
    }

    TransactionRow r;
    r.account_id = "42";
    r.date = QDate(2024, 3, 5);
    r.amount = -12.5;
    // Field names match whatever their case. Dates read as dd/MM/yyyy, and amounts use a comma
    // with two decimals, so -12.5 becomes "-12,50".
    EXPECT_EQ(TDataModule1::FieldAsStringSafe(&r, "ACCOUNT_ID"), "42");
    EXPECT_EQ(TDataModule1::FieldAsStringSafe(&r, "Date"), "05/03/2024");
    EXPECT_EQ(TDataModule1::FieldAsStringSafe(&r, "amount"), "-12,50");
    // A field that is unset, unknown or read through a null row gives an empty string rather than
    // an error.
    EXPECT_EQ(TDataModule1::FieldAsStringSafe(&r, "iban"), "");
    EXPECT_EQ(TDataModule1::FieldAsStringSafe(&r, "no_such_field"), "");
    EXPECT_EQ(TDataModule1::FieldAsStringSafe(static_cast<const TransactionRow*>(nullptr), "id"), "");
    HistoriqueRow h;
    h.iban = "FR76";
    h.date_recup = QDateTime(QDate(2024, 3, 5), QTime(14, 7));
    EXPECT_EQ(TDataModule1::FieldAsStringSafe(&h, "IBAN"), "FR76");
    // Date-time fields add hours and minutes as HH:mm after the date.
    EXPECT_EQ(TDataModule1::FieldAsStringSafe(&h, "date_recup"), "05/03/2024 14:07");
    AccountRow a;
    a.ID = "1001";
    EXPECT_EQ(TDataModule1::FieldAsStringSafe(&a, "id"), "1001");

    TempInstallation inst;
    TDataModule1& dm = inst.dm();
    auto row = [](const char* acc, QDate d, const char* id) {
        TransactionRow t;
        t.account_id = acc;
        t.date = d;
        t.id = id;
        return t;
    };
    // Sorting orders by account, then by date with undated rows first, and keeps the input order
    // for equal keys. A gives 4 (1 Jan) then 2 (3 Jan). B gives 3 (undated), then 1 and 5, which
    // share 2 Jan and stay in input order: "4,2,3,1,5".
    dm.FDMemTable1.rows = {row("B", {2024, 1, 2}, "1"), row("A", {2024, 1, 3}, "2"), row("B", {}, "3"),
                           row("A", {2024, 1, 1}, "4"), row("B", {2024, 1, 2}, "5")};
    dm.TrierTransactionsParCompteDate();
    QStringList ids;
    for (const TransactionRow& t : dm.FDMemTable1.rows) ids << t.id;
    EXPECT_EQ(ids.join(','), "4,2,3,1,5");
}
