// Whole synchronisations against the Bridge stand-in: what each run fetches and stores, the
// per-account decisions, incomplete fetches and their resume points, and failures while storing.
#include "SynchroTestSupport.h"

#include "bank/BridgeRequest.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace synchro_test;

namespace {

const QString qP1 = q(P1);
const QString qP2 = q(P2);
const QString qP1CB = q(P1CB);

// `expected` appears in `lines` in this order (other lines may come between).
::testing::AssertionResult inOrder(const QStringList& lines, const QStringList& expected)
{
    // `from` moves to just past each match, so each expected line must be found after the previous
    // one. Repeated expected texts, such as the empty separator lines, each need an occurrence of
    // their own. An empty `expected` always succeeds.
    int from = 0;
    for (const QString& e : expected) {
        const int at = lines.indexOf(e, from);
        if (at < 0)
            return ::testing::AssertionFailure() << "missing, or out of order: \"" << e.toStdString() << "\"\nin:\n"
                                                 << lines.join(u'\n').toStdString();
        from = at + 1;
    }
    return ::testing::AssertionSuccess();
}

// COALESCE turns SQL NULL into the text 'NULL', so "no resume point" can be told from a resume
// point stored as an empty string.
QString sinceReprise(SynchroInstallation& env, const QString& iban)
{
    return env.scalar(QStringLiteral("SELECT COALESCE(since_reprise, 'NULL') FROM T_COMPTES WHERE iban = '%1'").arg(iban));
}

} // namespace

// Three runs on one installation. Each run moves the fixed clock on by a minute, so they happen at
// 09:01, 09:02 and 09:03.
TEST(Synchro, FirstRunBootstrapsEveryAccountThenFetchesSinceThenAddsNothing)
{
    SynchroInstallation env;
    // Day 1 and updatedDay 2 give date 2024-03-01 and updated_at 2024-04-02T08:00:00.000Z.
    env.bridge.addTransaction(tx("11", "1001", "-12.5", "CB CAFE", 1, 2));
    env.bridge.addTransaction(tx("12", "1001", "1500", "VIR SALAIRE", 2, 3));
    // Hour 9 makes the card's only row changed at 2024-04-03T09:00, which becomes the card IBAN's
    // dernier_updated_at below.
    env.bridge.addTransaction(tx("21", "1002", "-30", "CB LIBRAIRIE", 3, 3, 9));
    env.bridge.addTransaction(tx("31", "2001", "-7.2", "FRAIS", 4, 5));

    // First run: nothing stored yet, every account (the card under its derived IBAN) from scratch.
    SynchroResult r = env.sync();
    EXPECT_TRUE(r.complete);
    EXPECT_TRUE(r.incompletes.isEmpty());
    EXPECT_EQ(r.nouvellesEcritures, 4);
    // IBANs in ascending order: P2 (FR761...) before P1 (FR763...) and its card.
    EXPECT_EQ(env.transactionRequests(), (QStringList{"2001 since=-", "1001 since=-", "1002 since=-"}));
    EXPECT_EQ(env.storedIds(), (QStringList{"11", "12", "21", "31"}));
    // The card row carries the derived IBAN, type card and the bank name with " / CARTE" appended.
    EXPECT_EQ(env.scalar("SELECT iban || '|' || account_type || '|' || bank_name FROM T_ECRITURES WHERE id_bridge = '21'"),
              qP1CB + "|card|Banque Test / CARTE");
    EXPECT_EQ(env.count("SELECT COUNT(*) FROM T_AUDIT_ECRITURES"), 4);
    // One import history row per fetched account_id. Account 1001 fetched two raw rows and
    // inserted both.
    EXPECT_EQ(env.scalar("SELECT GROUP_CONCAT(account_id || ':' || nb_ecritures_brutes || '/' || nb_ecritures_inserees "
                         "|| ':' || mode_recup, ' ') FROM (SELECT * FROM T_HISTORIQUE_IMPORTS ORDER BY account_id)"),
              "1001:2/2:COMPTABLE_PERIODE 1002:1/1:COMPTABLE_PERIODE 2001:1/1:COMPTABLE_PERIODE");
    // Each IBAN keeps the newest updated_at of its rows. For P1, rows 11 and 12 were changed on
    // 04-02 and 04-03 at 08h, which gives 2024-04-03T08:00. P2's only row gives 04-05.
    EXPECT_EQ(env.scalar("SELECT GROUP_CONCAT(iban || '=' || dernier_updated_at, ' ') FROM (SELECT * FROM T_COMPTES "
                         "ORDER BY iban)"),
              qP2 + "=2024-04-05T08:00:00.000Z " + qP1 + "=2024-04-03T08:00:00.000Z " + qP1CB +
                  "=2024-04-03T09:00:00.000Z");
    // The clock starts at 09:00 and sync() advances it 60 s before the run, hence 09:01.
    EXPECT_EQ(env.scalar("SELECT derniere_sync_nb || '|' || derniere_sync_date FROM T_IDENTIFICATION_SOCIETE"),
              "4|2024-05-01 09:01:00");
    // One progress line per IBAN, numbered against the total of three.
    EXPECT_EQ(env.progress,
              (QStringList{"Initialisation...", "Récupération de la liste des comptes Bridge...",
                           "Synchronisation IBAN " + qP2 + " (1/3)...", "Synchronisation IBAN " + qP1 + " (2/3)...",
                           "Synchronisation IBAN " + qP1CB + " (3/3)...", "Nettoyage des account_id redondants...",
                           "Persistance des écritures en base...", "Controle des account_id en doublon...",
                           "Finalisation..."}));
    EXPECT_TRUE(inOrder(env.infoLines(),
                        {"=== Début synchroniser_tout ===", "Première synchro → obsolètes inclus automatiquement",
                         "=== Rafraîchissement liste comptes Bridge ===", "=== Début synchronisation ===", "",
                         "--- IBAN " + qP2 + " : BOOTSTRAP (jamais synchronisé) ---", "  Bootstrap account_id=2001",
                         "", "--- IBAN " + qP1 + " : BOOTSTRAP (jamais synchronisé) ---", "  Bootstrap account_id=1001",
                         "", "--- IBAN " + qP1CB + " : BOOTSTRAP (jamais synchronisé) ---",
                         "  Bootstrap account_id=1002", "=== Post-traitement (chevauchement + persistance) ===",
                         "Total FDMemTable1 cumulé : 4", "Total FDMemTable1 après nettoyage : 4", "",
                         "=== Synchronisation terminée ==="}));
    EXPECT_EQ(env.dm().FTotalNouvellesEcritures, 4);
    EXPECT_EQ(env.dm().FDateDerniereSync, QDateTime(QDate(2024, 5, 1), QTime(9, 1, 0)));

    // Second run: each account from the newest change stored for its IBAN; only the new rows come in.
    env.bridge.addTransaction(tx("13", "1001", "-45", "CB ESSENCE", 5, 10));
    env.bridge.addTransaction(tx("22", "1002", "-8", "CB BOULANGERIE", 6, 10));
    r = env.sync();
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.nouvellesEcritures, 2);
    // Each account's since is its IBAN's dernier_updated_at from the first run. Account 2001 keeps
    // P2's 04-05 value.
    EXPECT_EQ(env.transactionRequests(),
              (QStringList{"2001 since=2024-04-05T08:00:00.000Z", "1001 since=2024-04-03T08:00:00.000Z",
                           "1002 since=2024-04-03T09:00:00.000Z"}));
    EXPECT_FALSE(env.infoLines().contains("Première synchro → obsolètes inclus automatiquement"));
    EXPECT_TRUE(inOrder(env.infoLines(), {"--- IBAN " + qP1 + " : INCREMENTAL since=2024-04-03T08:00:00.000Z ---",
                                          "  Incrémental account_id=1001 since=2024-04-03T08:00:00.000Z"}));
    EXPECT_EQ(env.storedIds(), (QStringList{"11", "12", "13", "21", "22", "31"}));
    // 3 import rows from the first run plus 2 from this one. Account 2001 brought nothing and
    // added no import row.
    EXPECT_EQ(env.count("SELECT COUNT(*) FROM T_HISTORIQUE_IMPORTS"), 5);
    EXPECT_EQ(env.scalar("SELECT dernier_updated_at FROM T_COMPTES WHERE iban = '" + qP1 + "'"),
              "2024-04-10T08:00:00.000Z");
    // Two rows at 09:02, the second run's time.
    EXPECT_EQ(env.scalar("SELECT derniere_sync_nb || '|' || derniere_sync_date FROM T_IDENTIFICATION_SOCIETE"),
              "2|2024-05-01 09:02:00");

    // Third run: nothing new; the status of the last run that brought rows stays.
    r = env.sync();
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.nouvellesEcritures, 0);
    EXPECT_EQ(env.count("SELECT COUNT(*) FROM T_ECRITURES"), 6);
    EXPECT_EQ(env.count("SELECT COUNT(*) FROM T_HISTORIQUE_IMPORTS"), 5);
    EXPECT_EQ(env.scalar("SELECT derniere_sync_nb || '|' || derniere_sync_date FROM T_IDENTIFICATION_SOCIETE"),
              "2|2024-05-01 09:02:00");
    EXPECT_TRUE(env.infoLines().contains("0 nouvelle ecriture : statut derniere synchro active conserve"));
    // The in-memory last-sync date also stays at the run that brought rows, not 09:03.
    EXPECT_EQ(env.dm().FDateDerniereSync, QDateTime(QDate(2024, 5, 1), QTime(9, 2, 0)));
    // Complete runs leave no resume point on any account.
    EXPECT_EQ(env.scalar("SELECT COUNT(*) FROM T_COMPTES WHERE since_reprise IS NOT NULL"), "0");
}

// Which accounts of an IBAN are fetched, and how, from what the database already holds.
TEST(Synchro, PerAccountDecisions)
{
    // A row written straight into T_ECRITURES before the run, to stand for what former runs
    // stored.
    struct Stored {
        const char* id;
        const char* account;
        std::string iban;
        const char* updatedAt;
    };
    // `lines` must appear in this order among the INFO messages. `requests` must match the
    // first-page transaction requests exactly.
    struct Case {
        const char* name;
        std::vector<FakeBridge::Account> accounts;
        std::vector<Stored> stored;
        std::vector<const char*> deactivated;
        QStringList lines;
        QStringList requests;
    };
    // The newest updated_at among the stored P1 rows. The expected incremental since is this
    // value.
    const QString s2 = QStringLiteral("2024-04-02T00:00:00.000Z");
    // Case 2: the since is taken from row "b" of account 0999, so it is the IBAN's newest row, not
    // the account's. Case 4: the stored rows belong to the greater id 1005, so 1001 is skipped.
    // Case 5: 1005 is greater than the stored 1001, so it is bootstrapped beside 1001's
    // incremental fetch. Case 6: a lower-case spelling of P1 merges into P1's entry, and only
    // account 1001 with the exact text is fetched.
    const std::vector<Case> cases = {
        {"deactivated account, even without rows",
         {checking("1001", "9001", P1)},
         {},
         {"1001"},
         {"  FILTRE account_id=1001 (desactive - doublon de canal, cf. T_ACCOUNTS_DESACTIVES)"},
         {}},
        {"account with rows: since of its IBAN, wherever it comes from",
         {checking("1001", "9001", P1)},
         {{"a", "1001", P1, "2024-04-01T00:00:00.000Z"}, {"b", "0999", P1, "2024-04-02T00:00:00.000Z"}},
         {},
         {"--- IBAN " + qP1 + " : INCREMENTAL since=" + s2 + " ---", "  Incrémental account_id=1001 since=" + s2},
         {"1001 since=" + s2}},
        {"IBAN without rows: bootstrap",
         {checking("1001", "9001", P1)},
         {{"a", "2001", P2, "2024-04-01T00:00:00.000Z"}},
         {},
         {"--- IBAN " + qP1 + " : BOOTSTRAP (jamais synchronisé) ---", "  Bootstrap account_id=1001"},
         {"1001 since=-"}},
        {"a greater account id of the IBAN has rows: ignored",
         {checking("1001", "9001", P1), checking("1005", "9005", P1)},
         {{"a", "1005", P1, "2024-04-02T00:00:00.000Z"}},
         {},
         {"  IGNORE account_id=1001 (ancien account_id redondant : une connexion plus récente est déjà importée pour "
          "IBAN " + qP1 + ")",
          "  Incrémental account_id=1005 since=" + s2},
         {"1005 since=" + s2}},
        {"a new, more recent connection on a known IBAN: bootstrap",
         {checking("1001", "9001", P1), checking("1005", "9005", P1)},
         {{"a", "1001", P1, "2024-04-02T00:00:00.000Z"}},
         {},
         {"  Incrémental account_id=1001 since=" + s2,
          "  Bootstrap account_id=1005 (nouvelle connexion plus récente sur IBAN existant)"},
         {"1001 since=" + s2, "1005 since=-"}},
        {"two IBAN texts differing only in case: one entry, only the exact spelling fetched",
         {checking("1001", "9001", P1), checking("1003", "9003", "fr" + P1.substr(2))},
         {},
         {},
         {"--- IBAN " + qP1 + " : BOOTSTRAP (jamais synchronisé) ---", "  Bootstrap account_id=1001",
          "=== Post-traitement (chevauchement + persistance) ==="},
         {"1001 since=-"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No default accounts, so only the case's accounts are listed by the fake Bridge.
        SynchroInstallation env(false);
        for (const auto& a : c.accounts) env.bridge.addAccount(a);
        // compte_id, import_id and amount take fixed values. The cases vary only the Bridge id,
        // account, IBAN and updated_at.
        SqlQuery ins(env.inst.db(), QStringLiteral("INSERT INTO T_ECRITURES (compte_id, import_id, id_bridge, "
                                                   "account_id, iban, updated_at, amount) VALUES (0, 0, :id, :acc, "
                                                   ":iban, :u, 1)"));
        for (const Stored& s : c.stored) {
            // Resetting before rebinding lets the one prepared statement insert each stored row.
            ins.reset();
            ins.bind("id", s.id).bind("acc", s.account).bind("iban", q(s.iban)).bind("u", s.updatedAt);
            ins.exec();
        }
        // Every deactivated account of the cases sits on P1, so P1 is written for each.
        for (const char* acc : c.deactivated)
            env.inst.db().exec(
                QStringLiteral("INSERT INTO T_ACCOUNTS_DESACTIVES (account_id, iban) VALUES ('%1', '%2')").arg(acc, qP1));

        const SynchroResult r = env.sync();
        // On failure, the reasons for incompleteness are printed.
        EXPECT_TRUE(r.complete) << r.incompletes.join(u'\n').toStdString();
        EXPECT_TRUE(inOrder(env.infoLines(), c.lines));
        EXPECT_EQ(env.transactionRequests(), c.requests);
    }
}

// The accounts list cannot be read: the run goes on with the accounts known from before, says it
// is incomplete, and passes over an account row without identifier.
TEST(Synchro, AccountsListFailureIsReportedAndKnownAccountsAreStillFetched)
{
    SynchroInstallation env(false);
    env.bridge.addTransaction(tx("11", "1001", "-12.5", "CB CAFE", 1, 2));
    // The accounts path answers HTTP 500, so the accounts list of this run is never received.
    env.bridge.script(FakeBridge::kAccountsPath, FakeBridge::Answer::error(500));
    // The memory tables are opened before rows are put into the accounts table by hand, as a
    // former run would have left them.
    env.dm().EnsureBridgeMemTablesOpen();
    // Only an IBAN, with an empty ID. Per the checks below, it must produce neither a request nor
    // an account_id line.
    AccountRow sansId;
    sansId.IBAN = qP1;
    AccountRow connu;
    connu.ID = QStringLiteral("1001");
    connu.IBAN = qP1;
    connu.TypeCompte = QStringLiteral("checking");
    env.dm().FDMemTableaccount.rows = {sansId, connu};
    // Account 1001 on P1 is recorded in the database as known from before. No row of it is stored,
    // so its fetch is a bootstrap.
    env.dm().SyncCompteVersBase("1001", "9001", "checking", "Banque Test", qP1, "10", "2024-06-01T08:00:00.000Z");

    const SynchroResult r = env.sync();
    EXPECT_FALSE(r.complete);
    ASSERT_EQ(r.incompletes.size(), 1);
    // The reason names the HTTP status and the page on which the list failed.
    EXPECT_EQ(r.incompletes[0], "comptes : liste des comptes Bridge non reçue (réponse HTTP 500 de Bridge (page 1)) : "
                                "comptes de la synchronisation précédente utilisés");
    // Each incompleteness is journaled as a failure under the SYNCHRO code.
    EXPECT_TRUE(env.runJournal.contains("SYNCHRO|Recuperation incomplete " + r.incompletes[0] + "|ECHEC|BRIDGEIO"));
    EXPECT_EQ(env.transactionRequests(), (QStringList{"1001 since=-"}));
    EXPECT_EQ(env.storedIds(), (QStringList{"11"}));
    // The row without identifier leaves no line of its own.
    EXPECT_TRUE(inOrder(env.infoLines(), {"--- IBAN " + qP1 + " : BOOTSTRAP (jamais synchronisé) ---",
                                          "  Bootstrap account_id=1001", "=== Post-traitement (chevauchement + persistance) ==="}));
    // Matches "account_id=" followed by a blank or the end of the line, that is, an empty
    // identifier.
    EXPECT_EQ(env.infoLines().filter(QRegularExpression("account_id=(\\s|$)")).size(), 0);
}

namespace {

// The failing page's HTTP status, and whether the fake Bridge lists transactions newest first.
struct PageFault {
    int status;
    bool newestFirst;
};

// An empty fixture; the cases come from the parameters.
class SynchroPageFault : public ::testing::TestWithParam<PageFault> {};

} // namespace

// A page that fails keeps the rows read before it, stores them and ends the run as incomplete; the
// next run asks again from where the failed fetch started, so nothing behind the failed page is lost,
// also when the bank lists the newest rows first.
TEST_P(SynchroPageFault, RowsBeforeTheFailedPageAreStoredAndTheNextRunBringsTheRest)
{
    const PageFault p = GetParam();
    SynchroInstallation env(false);
    env.bridge.addAccount(checking("1001", "9001", P1));
    // Two rows per page. With the since row returned again, the second run's six rows (13 and 21
    // to 25) span three pages.
    env.bridge.setPageSize(FakeBridge::kTransactionsPath, 2);
    env.bridge.setTransactionsNewestFirst(p.newestFirst);
    // Rows 11 to 13 are changed on April 1 to 3. The first run leaves P1's dernier_updated_at at
    // 2024-04-03T08:00.
    for (int i = 1; i <= 3; ++i) env.bridge.addTransaction(tx("1" + std::to_string(i), "1001", "-1", "ANCIEN", i, i));
    ASSERT_TRUE(env.sync().complete);
    ASSERT_EQ(env.count("SELECT COUNT(*) FROM T_ECRITURES"), 3);

    // Rows 21 to 25 are changed on April 11 to 15, all after that since.
    for (int i = 1; i <= 5; ++i)
        env.bridge.addTransaction(tx("2" + std::to_string(i), "1001", "-2", "NOUVEAU", 10 + i, 10 + i));
    // The second page of transactions answers with the case's status.
    env.bridge.script(FakeBridge::kTransactionsPath, FakeBridge::Answer::error(p.status), FakeBridge::When::onPage(2, 1));
    SynchroResult r = env.sync();
    EXPECT_FALSE(r.complete);
    ASSERT_EQ(r.incompletes.size(), 1);
    EXPECT_TRUE(r.incompletes[0].startsWith("account_id=1001 : ")) << r.incompletes[0].toStdString();
    EXPECT_TRUE(env.runJournal.contains("SYNCHRO|Recuperation incomplete " + r.incompletes[0] + "|ECHEC|BRIDGEIO"));
    // Page 1's new rows are stored: the newest two, or the oldest new one after the row of the since.
    const QStringList page1 = p.newestFirst ? QStringList{"24", "25"} : QStringList{"21"};
    EXPECT_EQ(r.nouvellesEcritures, page1.size());
    EXPECT_EQ(env.storedIds(), QStringList({"11", "12", "13"}) + page1);
    // The resume point is the since the failed fetch started from. Resuming from the newest stored
    // row (04-15 when newest first) would skip 21 to 23.
    EXPECT_EQ(sinceReprise(env, qP1), "2024-04-03T08:00:00.000Z");

    // This run fetches from the resume point instead of dernier_updated_at and completes.
    r = env.sync();
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(env.transactionRequests(), (QStringList{"1001 since=2024-04-03T08:00:00.000Z"}));
    EXPECT_TRUE(env.infoLines().contains("--- IBAN " + qP1 +
                                         " : REPRISE since=2024-04-03T08:00:00.000Z (récupération précédente incomplète) ---"));
    EXPECT_EQ(env.storedIds(), (QStringList{"11", "12", "13", "21", "22", "23", "24", "25"}));
    EXPECT_EQ(sinceReprise(env, qP1), "NULL");

    // Back to the normal since once a fetch completed.
    env.sync();
    // Row 25, changed on 2024-04-15, is now the newest of P1.
    EXPECT_EQ(env.transactionRequests(), (QStringList{"1001 since=2024-04-15T08:00:00.000Z"}));
}

// Four cases: statuses 500 and 401, each in both orders.
INSTANTIATE_TEST_SUITE_P(Synchro, SynchroPageFault,
                         ::testing::Values(PageFault{500, false}, PageFault{500, true}, PageFault{401, false},
                                           PageFault{401, true}),
                         [](const ::testing::TestParamInfo<PageFault>& i) {
                             // Builds test names such as Status500NewestFirst from the parameters.
                             return "Status" + std::to_string(i.param.status) +
                                    (i.param.newestFirst ? "NewestFirst" : "OldestFirst");
                         });

// A first fetch that fails on page 2 is started again from scratch, not from the newest row it stored.
TEST(Synchro, FailedBootstrapIsResumedAsABootstrap)
{
    SynchroInstallation env(false);
    env.bridge.addAccount(checking("1001", "9001", P1));
    env.bridge.setPageSize(FakeBridge::kTransactionsPath, 2);
    env.bridge.setTransactionsNewestFirst(true);
    // Five rows listed newest first, two per page, so page 1 brings 15 and 14.
    for (int i = 1; i <= 5; ++i) env.bridge.addTransaction(tx("1" + std::to_string(i), "1001", "-1", "LIGNE", i, i));
    env.bridge.script(FakeBridge::kTransactionsPath, FakeBridge::Answer::error(503), FakeBridge::When::onPage(2, 1));

    SynchroResult r = env.sync();
    EXPECT_FALSE(r.complete);
    EXPECT_EQ(env.storedIds(), (QStringList{"14", "15"}));
    // An empty string rather than NULL: the resume point of a failed bootstrap, which had no
    // since.
    EXPECT_EQ(sinceReprise(env, qP1), "");

    r = env.sync();
    EXPECT_TRUE(r.complete);
    // Resuming a bootstrap fetches again without a since, so rows 11 to 13 behind the failed page
    // come in.
    EXPECT_EQ(env.transactionRequests(), (QStringList{"1001 since=-"}));
    EXPECT_TRUE(inOrder(env.infoLines(), {"--- IBAN " + qP1 + " : REPRISE BOOTSTRAP (récupération précédente incomplète) ---",
                                          "  Bootstrap account_id=1001 (reprise après récupération incomplète)"}));
    // Rows 14 and 15, fetched again, are not stored twice.
    EXPECT_EQ(env.storedIds(), (QStringList{"11", "12", "13", "14", "15"}));
    EXPECT_EQ(sinceReprise(env, qP1), "NULL");
}

// A failure while storing leaves nothing of that storing behind, and the next run brings every row.
TEST(Synchro, FailureInsideThePersistenceLeavesNothingAndTheNextRunBringsEveryRow)
{
    SynchroInstallation env;
    env.bridge.addTransaction(tx("11", "1001", "-12.5", "CB CAFE", 1, 2));
    env.bridge.addTransaction(tx("12", "1001", "1500", "VIR SALAIRE", 2, 3));
    env.bridge.addTransaction(tx("31", "2001", "-7.2", "FRAIS", 4, 5));
    // The trigger aborts the audit insert of row 31. This makes the storing fail after other rows
    // may already be written.
    env.inst.db().exec("CREATE TRIGGER test_panne BEFORE INSERT ON T_AUDIT_ECRITURES WHEN NEW.id_bridge = '31' "
                       "BEGIN SELECT RAISE(ABORT, 'panne simulée'); END");

    // sync() captures the run's journal and then rethrows, so the failure leaves the run as an
    // exception.
    EXPECT_ANY_THROW(env.sync());
    EXPECT_EQ(env.count("SELECT COUNT(*) FROM T_ECRITURES"), 0);
    EXPECT_EQ(env.count("SELECT COUNT(*) FROM T_AUDIT_ECRITURES"), 0);
    EXPECT_EQ(env.count("SELECT COUNT(*) FROM T_HISTORIQUE_IMPORTS"), 0);
    EXPECT_EQ(env.runJournal.filter("Persisté account_id=").size(), 0);
    // The in-memory history is also left empty.
    EXPECT_TRUE(env.dm().FDMemTableHistoriqueBancaire.isEmpty());

    // Nothing was stored, so the next run bootstraps every account and brings all three rows.
    env.inst.db().exec("DROP TRIGGER test_panne");
    const SynchroResult r = env.sync();
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.nouvellesEcritures, 3);
    EXPECT_EQ(env.storedIds(), (QStringList{"11", "12", "31"}));
    EXPECT_EQ(env.count("SELECT COUNT(*) FROM T_AUDIT_ECRITURES"), 3);
}

// Card lines corrected by the user: a deleted one is not stored again, a modified one is stored with
// the user's values.
TEST(Synchro, CardCorrectionsApplyToFetchedLines)
{
    SynchroInstallation env;
    env.bridge.addTransaction(tx("C1", "1002", "-30", "CB LIBRAIRIE", 3, 3));
    env.bridge.addTransaction(tx("C2", "1002", "-40", "CB RESTAURANT", 4, 4));
    env.bridge.addTransaction(tx("C3", "1002", "-50", "CB GARAGE", 5, 5));
    // A deletion correction: C1 must never be stored.
    env.inst.db().exec("INSERT INTO T_CORRECTIONS_CARTES (id_bridge, action) VALUES ('C1', 'SUPPRESSION')");
    // A modification correction: the dates, both labels and the amount of C2 are replaced.
    env.inst.db().exec("INSERT INTO T_CORRECTIONS_CARTES (id_bridge, action, nouvelle_date_ecriture, "
                       "nouvelle_date_valeur, nouveau_libelle_original, nouveau_libelle_bridgeio, nouveau_montant) "
                       "VALUES ('C2', 'MODIFICATION', '2024-03-20', '2024-03-21', 'ORIGINE CORRIGEE', 'CORRIGE', -99.5)");

    SynchroResult r = env.sync();
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.nouvellesEcritures, 2);
    EXPECT_EQ(env.storedIds(), (QStringList{"C2", "C3"}));
    // description takes nouveau_libelle_bridgeio and provider_description takes
    // nouveau_libelle_original. amount_txt is written with two decimals.
    EXPECT_EQ(env.scalar("SELECT date_ecriture || '|' || value_date || '|' || description || '|' || "
                         "provider_description || '|' || amount || '|' || amount_txt FROM T_ECRITURES WHERE id_bridge = 'C2'"),
              "2024-03-20|2024-03-21|CORRIGE|ORIGINE CORRIGEE|-99.5|-99.50");

    // Bridge sends the deleted line again, changed: it stays out.
    env.bridge.addTransaction(tx("C1", "1002", "-30", "CB LIBRAIRIE", 3, 20));
    r = env.sync();
    EXPECT_EQ(r.nouvellesEcritures, 0);
    EXPECT_EQ(env.storedIds(), (QStringList{"C2", "C3"}));
}

// The per-account road from the accounts table: a first pass takes each account's whole history
// without ever emptying the entries, a second one only what changed, in an import of its own.
TEST(Synchro, PerAccountIncrementalRoad)
{
    SynchroInstallation env;
    env.bridge.addTransaction(tx("11", "1001", "-12.5", "CB CAFE", 1, 2));
    env.bridge.addTransaction(tx("31", "2001", "-7.2", "FRAIS", 4, 5));
    // A row of another account and IBAN. It must survive both passes.
    env.inst.db().exec("INSERT INTO T_ECRITURES (compte_id, import_id, id_bridge, account_id, iban) "
                       "VALUES (0, 0, 'X', 'autre', 'FR0000')");
    // The company's default mode empties the entries; this road must not.
    env.dm().mode_persistance = QStringLiteral("RAZ");

    // First pass: no row of the accounts is stored, so each is bootstrapped.
    env.dm().aggregation_paginated_incremental(env.token(), 0);
    EXPECT_EQ(env.storedIds(), (QStringList{"11", "31", "X"}));
    // Account 1001 had one row at the fake Bridge.
    EXPECT_TRUE(env.journal("INFO").contains("INFO|  Bootstrap terminé : 1 lignes||BRIDGEIO"));

    env.bridge.addTransaction(tx("12", "1001", "-45", "CB ESSENCE", 5, 10));
    env.dm().aggregation_paginated_incremental(env.token(), 0);
    EXPECT_EQ(env.storedIds(), (QStringList{"11", "12", "31", "X"}));
    // The second pass records its own import in real-time incremental mode. Its newest received
    // updated_at is row 12's 2024-04-10.
    EXPECT_EQ(env.scalar("SELECT mode_recup || '|' || nb_ecritures_brutes || '|' || nb_ecritures_inserees || '|' || "
                         "updated_at_max_recu FROM T_HISTORIQUE_IMPORTS WHERE account_id = '1001' ORDER BY import_id "
                         "DESC LIMIT 1"),
              "TEMPS_REEL_INCREMENTAL|2|2|2024-04-10T08:00:00.000Z");
    EXPECT_EQ(env.scalar("SELECT dernier_updated_at FROM T_COMPTES WHERE iban = '" + qP1 + "'"),
              "2024-04-10T08:00:00.000Z");
    EXPECT_TRUE(env.journal("INFO").contains("INFO|  Nouveau dernier_updated_at : 2024-04-10T08:00:00.000Z||BRIDGEIO"));

    // The global variant names its mode from the since it was given.
    TransactionRow r;
    r.id = QStringLiteral("13");
    r.account_id = QStringLiteral("1001");
    r.iban = qP1;
    r.amount = -1;
    env.dm().FDMemTable1.rows = {r};
    // The compte_id that the accounts table holds for P1.
    const qint64 compte = env.scalar("SELECT compte_id FROM T_COMPTES WHERE iban = '" + qP1 + "'").toLongLong();
    // An empty since: the mode is expected to be BOOTSTRAP_COMPTE, with since_utilise stored as an
    // empty string, which COALESCE does not turn into 'NULL'.
    env.dm().Traiter_FDMemTable1_Incremental_global(compte, "1001", qP1, QString());
    EXPECT_EQ(env.scalar("SELECT mode_recup || '|' || COALESCE(since_utilise, 'NULL') FROM T_HISTORIQUE_IMPORTS "
                         "ORDER BY import_id DESC LIMIT 1"),
              "BOOTSTRAP_COMPTE|");
    // The empty description and missing date are stored as empty text, empty amount text and NULL.
    EXPECT_EQ(env.scalar("SELECT description || '|' || amount_txt || '|' || COALESCE(date_ecriture, 'NULL') "
                         "FROM T_ECRITURES WHERE id_bridge = '13'"),
              "||NULL");
}

// A rate-limited page is waited for as Bridge asks, then read: the run completes.
TEST(Synchro, RateLimitedRequestIsWaitedForAndSentAgain)
{
    SynchroInstallation env;
    env.bridge.addTransaction(tx("11", "1001", "-12.5", "CB CAFE", 1, 2));
    env.bridge.addTransaction(tx("12", "1001", "1500", "VIR SALAIRE", 2, 3));
    // One row per page, so row 12 comes on a second page.
    env.bridge.setPageSize(FakeBridge::kTransactionsPath, 1);
    std::vector<int> waits;
    // Its destructor puts the default wait back on any exit from the test, so later tests wait
    // normally.
    struct WaitGuard {
        ~WaitGuard() { BridgeRequest::SetWaitFunction({}); }
    } guard;
    // Waits are recorded in seconds instead of slept through.
    BridgeRequest::SetWaitFunction([&waits](int s) { waits.push_back(s); });
    // Page 2 first answers rate-limited with "7", which the run must wait before asking again.
    env.bridge.script(FakeBridge::kTransactionsPath, FakeBridge::Answer::rateLimited("7"), FakeBridge::When::onPage(2, 1));

    const SynchroResult r = env.sync();
    EXPECT_TRUE(r.complete) << r.incompletes.join(u'\n').toStdString();
    EXPECT_EQ(waits, std::vector<int>{7});
    EXPECT_EQ(env.storedIds(), (QStringList{"11", "12"}));
}
