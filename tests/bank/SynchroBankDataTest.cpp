// Whole synchronisations against what a bank may really send: histories longer than the row cap, an
// updated_at that cannot serve as a since, rows with an unreadable value, IBANs longer than their
// column and rows that belong to no stored account.
#include "SynchroTestSupport.h"

#include <gtest/gtest.h>

using namespace synchro_test;

namespace {

const QString qP1 = q(P1);
const std::string TX = FakeBridge::kTransactionsPath;

QString colonneCompte(SynchroInstallation& env, const char* colonne, const QString& iban)
{
    return env.scalar(QStringLiteral("SELECT COALESCE(%1, 'NULL') FROM T_COMPTES WHERE iban = '%2'")
                          .arg(QLatin1String(colonne), iban));
}

// One account (1001 on P1) with `n` rows, each with its own day, amount and updated_at.
void compteAvecLignes(SynchroInstallation& env, int n)
{
    env.bridge.addAccount(checking("1001", "9001", P1));
    for (int i = 1; i <= n; ++i)
        env.bridge.addTransaction(tx(std::to_string(100 + i), "1001", "-" + std::to_string(i), "LIGNE " + std::to_string(i),
                                     1 + (i - 1) % 28, 1 + (i - 1) / 8, 1 + (i - 1) % 8));
}

QStringList idsDe(int premier, int dernier)
{
    QStringList out;
    for (int i = premier; i <= dernier; ++i) out << QString::number(100 + i);
    return out;
}

struct Plafond {
    bool newestFirst;
    int pageSize;
};

class SynchroRowCap : public ::testing::TestWithParam<Plafond> {};

} // namespace

// 25 rows with a cap of 10 stand for 25,000 rows and the launcher's 10,000: whatever the order of
// the listing, and whether the cap falls at a page's end or inside one, each run brings the next
// rows, the runs that leave rows behind are incomplete, and every row is stored once.
TEST_P(SynchroRowCap, RowsBeyondTheCapComeWithTheFollowingRuns)
{
    const Plafond p = GetParam();
    SynchroInstallation env(false);
    compteAvecLignes(env, 25);
    env.bridge.setPageSize(TX, p.pageSize);
    env.bridge.setTransactionsNewestFirst(p.newestFirst);

    // A page the cap cut is read again whole at the next run: its rows already stored count there.
    const int apresDeux = 20 - 10 % p.pageSize;
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        const SynchroResult r = env.sync(10);
        EXPECT_FALSE(r.complete);
        ASSERT_EQ(r.incompletes.size(), 1);
        EXPECT_TRUE(r.incompletes[0].startsWith("account_id=1001 : plafond de 10 lignes")) << r.incompletes[0].toStdString();
        EXPECT_EQ(env.count("SELECT COUNT(*) FROM T_ECRITURES"), run == 1 ? 10 : apresDeux);
        EXPECT_TRUE(colonneCompte(env, "suite_reprise", qP1).startsWith("1001 /v3/aggregation/transactions?"));
    }
    // The newest rows first, or the oldest, as the bank lists them.
    EXPECT_EQ(env.storedIds(), p.newestFirst ? idsDe(26 - apresDeux, 25) : idsDe(1, apresDeux));

    SynchroResult r = env.sync(10);
    EXPECT_TRUE(r.complete) << r.incompletes.join(u'\n').toStdString();
    EXPECT_EQ(env.storedIds(), idsDe(1, 25));
    EXPECT_EQ(env.count("SELECT COUNT(DISTINCT id_bridge) FROM T_ECRITURES"), 25);
    EXPECT_EQ(colonneCompte(env, "suite_reprise", qP1), "NULL");
    EXPECT_EQ(colonneCompte(env, "since_reprise", qP1), "NULL");

    // Back to the normal incremental fetch.
    r = env.sync(10);
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(r.nouvellesEcritures, 0);
    EXPECT_EQ(env.transactionRequests(), (QStringList{"1001 since=2024-04-04T01:00:00.000Z"}));
}

INSTANTIATE_TEST_SUITE_P(Synchro, SynchroRowCap,
                         ::testing::Values(Plafond{true, 5}, Plafond{false, 5}, Plafond{true, 4}, Plafond{false, 4}),
                         [](const ::testing::TestParamInfo<Plafond>& i) {
                             return std::string(i.param.newestFirst ? "NewestFirst" : "OldestFirst") + "Pages" +
                                    std::to_string(i.param.pageSize);
                         });

// A link Bridge no longer accepts: the capped fetch starts again from its own beginning (here a
// bootstrap) and goes on from there at the following runs.
TEST(SynchroBankData, RefusedContinuationStartsTheCappedFetchAgain)
{
    SynchroInstallation env(false);
    compteAvecLignes(env, 25);
    env.bridge.setPageSize(TX, 5);
    env.bridge.setTransactionsNewestFirst(true);
    EXPECT_FALSE(env.sync(10).complete);
    env.inst.db().exec("UPDATE T_COMPTES SET suite_reprise = '1001 /v3/aggregation/transactions?account_id=1001&after=perime'");

    SynchroResult r = env.sync(10);
    EXPECT_FALSE(r.complete);
    EXPECT_EQ(env.transactionRequests(), (QStringList{"1001 since=-"}));
    EXPECT_TRUE(env.infoLines().filter("  Suite refusée account_id=1001 : réponse HTTP 400").size() == 1)
        << env.infoLines().join(u'\n').toStdString();
    EXPECT_EQ(env.storedIds(), idsDe(16, 25));

    EXPECT_FALSE(env.sync(10).complete);
    r = env.sync(10);
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(env.storedIds(), idsDe(1, 25));
}

// A far-future or garbage updated_at is stored like any value but never becomes the since: the
// following run asks from the newest usable one and stores every new row.
TEST(SynchroBankData, AnUnusableUpdatedAtNeverBecomesTheSince)
{
    for (const char* mauvais : {"9999-12-31T23:59:59.000Z", "not-a-date", "2024-13-45T08:00:00.000Z"}) {
        SCOPED_TRACE(mauvais);
        SynchroInstallation env(false);
        env.bridge.addAccount(checking("1001", "9001", P1));
        env.bridge.addTransaction(tx("11", "1001", "-1", "UN", 1, 2));
        env.bridge.addTransaction(tx("12", "1001", "-2", "DEUX", 2, 3));
        FakeBridge::Transaction t = tx("13", "1001", "-3", "TROIS", 3, 1);
        t.updatedAt = mauvais;
        env.bridge.addTransaction(t);
        ASSERT_TRUE(env.sync().complete);
        ASSERT_EQ(env.storedIds(), (QStringList{"11", "12", "13"}));

        for (int i = 1; i <= 5; ++i)
            env.bridge.addTransaction(tx("2" + std::to_string(i), "1001", "-2" + std::to_string(i), "NOUVEAU", 10 + i, 10 + i));
        const SynchroResult r = env.sync();
        EXPECT_TRUE(r.complete) << r.incompletes.join(u'\n').toStdString();
        EXPECT_EQ(env.transactionRequests(), (QStringList{"1001 since=2024-04-03T08:00:00.000Z"}));
        EXPECT_EQ(r.nouvellesEcritures, 5);
        EXPECT_EQ(env.storedIds(), (QStringList{"11", "12", "13", "21", "22", "23", "24", "25"}));
    }
}

namespace {

// One transaction of the API as JSON text, with the amount and the label given as JSON.
std::string transactionJson(const std::string& id, const std::string& account, const std::string& amountJson,
                            const std::string& labelJson)
{
    return R"({"id":)" + id + R"(,"clean_description":)" + labelJson + R"(,"provider_description":"CB )" + id +
           R"(","amount":)" + amountJson + R"(,"date":"2024-03-05","updated_at":"2024-04-0)" + id.substr(id.size() - 1) +
           R"(T08:00:00.000Z","currency_code":"EUR","deleted":false,"operation_type":"card","account_id":)" + account +
           R"(,"future":false})";
}

// A page of five good rows of account 1001 with `autre` third.
std::string pageAvec(const std::string& autre)
{
    std::string page = R"({"resources":[)";
    for (int i = 1; i <= 5; ++i) {
        page += transactionJson(std::to_string(i), "1001", "-" + std::to_string(i) + ".5", "\"ACHAT\"") + ",";
        if (i == 2) page += autre + ",";
    }
    page.pop_back();
    return page + R"(],"pagination":{"next_uri":null}})";
}

} // namespace

// A row whose value cannot be read (valid JSON all the same) is left out, named in an ALERTE line
// and in the run's result; the rest of its page is stored and the run completes. Its amount is never
// stored as 0.
TEST(SynchroBankData, AnUnreadableRowIsLeftOutAloneAndSaidSo)
{
    struct Case {
        const char* name;
        std::string amount;
        std::string label;
        QString why;
    };
    const std::vector<Case> cases = {
        {"label with half a UTF-16 pair", "-9.99", R"("CAFE \ud800")",
         "clean_description : texte avec un caractère UTF-16 sans sa paire"},
        {"label with the other half alone", "-9.99", R"("CAFE \udc00 X")",
         "clean_description : texte avec un caractère UTF-16 sans sa paire"},
        {"amount beyond the double range", "1e309", R"("CAFE")", "amount : nombre hors des limites (1e309)"},
        {"amount that is a word", R"("abc")", R"("CAFE")", "montant qui n'est pas un nombre : \"abc\""},
        {"amount null", "null", R"("CAFE")", "montant null"},
        {"amount that is an object", R"({"value":-9.99})", R"("CAFE")", "montant qui n'est pas un nombre (objet ou liste)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SynchroInstallation env(false);
        env.bridge.addAccount(checking("1001", "9001", P1));
        env.bridge.script(TX, FakeBridge::Answer::raw(200, pageAvec(transactionJson("99", "1001", c.amount, c.label))));

        const SynchroResult r = env.sync();
        EXPECT_TRUE(r.complete) << r.incompletes.join(u'\n').toStdString();
        const QString ligne = "id=99 account_id=1001 : " + c.why;
        EXPECT_EQ(r.ecartees, QStringList{ligne});
        EXPECT_TRUE(env.runJournal.contains("SYNCHRO|Transaction illisible ecartee " + ligne + "|ALERTE|BRIDGEIO"))
            << env.runJournal.filter("ecartee").join(u'\n').toStdString();
        EXPECT_EQ(env.storedIds(), (QStringList{"1", "2", "3", "4", "5"}));
        EXPECT_EQ(env.count("SELECT COUNT(*) FROM T_ECRITURES WHERE amount = 0"), 0);
        EXPECT_EQ(env.count("SELECT COUNT(*) FROM T_AUDIT_ECRITURES WHERE id_bridge = '99'"), 0);
    }
}

// Amounts the bank sends as text with a decimal comma are ordinary amounts: stored with their value,
// counted in the import history. Only a text that is not one decimal number is left out, and one
// the evaluator would read as another value: "1.234,56" would become 1.234, "-.5" would become 0.
TEST(SynchroBankData, AmountsWithADecimalCommaAreStoredAndOnlyTrueNonNumbersLeftOut)
{
    SynchroInstallation env(false);
    env.bridge.addAccount(checking("1001", "9001", P1));
    const struct {
        const char* id;
        std::string amount;
        const char* stored; // printf('%.2f') of the stored amount; null when left out
        const char* why;
    } cases[] = {
        {"31", R"("-12,50")", "-12.50", nullptr},
        {"32", R"("7,5")", "7.50", nullptr},
        {"33", R"("-0,01")", "-0.01", nullptr},
        {"34", R"(" +1,5e2 ")", "150.00", nullptr},
        {"35", "-42.25", "-42.25", nullptr},
        {"36", R"("abc")", nullptr, R"(montant qui n'est pas un nombre : "abc")"},
        {"37", R"("1.234,56")", nullptr, R"(montant qui n'est pas un nombre : "1.234,56")"},
        {"38", R"("1,2,3")", nullptr, R"(montant qui n'est pas un nombre : "1,2,3")"},
        {"39", R"("-.5")", nullptr, R"(montant mal lu par l'evaluateur : "-.5")"},
    };
    std::string autres;
    for (const auto& c : cases) autres += transactionJson(c.id, "1001", c.amount, R"("ACHAT")") + ",";
    autres.pop_back();
    env.bridge.script(TX, FakeBridge::Answer::raw(200, pageAvec(autres)));

    const SynchroResult r = env.sync();
    EXPECT_TRUE(r.complete) << r.incompletes.join(u'\n').toStdString();
    QStringList ecartees;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const QString id = QString::fromLatin1(c.id);
        if (c.stored) {
            EXPECT_EQ(env.scalar("SELECT printf('%.2f', amount) FROM T_ECRITURES WHERE id_bridge = '" + id + "'"),
                      QString::fromLatin1(c.stored));
            continue;
        }
        const QString ligne = "id=" + id + " account_id=1001 : " + QString::fromUtf8(c.why);
        ecartees << ligne;
        EXPECT_EQ(env.runJournal.filter("SYNCHRO|Transaction illisible ecartee " + ligne + "|ALERTE|BRIDGEIO").size(), 1)
            << env.runJournal.filter("ecartee").join(u'\n').toStdString();
        EXPECT_EQ(env.count("SELECT COUNT(*) FROM T_AUDIT_ECRITURES WHERE id_bridge = '" + id + "'"), 0);
    }
    EXPECT_EQ(r.ecartees, ecartees);
    EXPECT_EQ(env.storedIds(), (QStringList{"1", "2", "3", "31", "32", "33", "34", "35", "4", "5"}));
    EXPECT_EQ(r.nouvellesEcritures, 10);
    EXPECT_EQ(env.count("SELECT SUM(nb_ecritures_inserees) FROM T_HISTORIQUE_IMPORTS"), 10);
    EXPECT_EQ(env.scalar("SELECT printf('%.2f', SUM(total_debit)) FROM T_HISTORIQUE_IMPORTS"), "-72.26");
    EXPECT_EQ(env.scalar("SELECT printf('%.2f', SUM(total_credit)) FROM T_HISTORIQUE_IMPORTS"), "157.50");
}

// An IBAN longer than its column would be cut into another account's IBAN (a card's "...CB01" into
// its checking account's, or its checking account's own when it has 80 characters): the account is
// left out and the run says so, the others are stored as they are.
TEST(SynchroBankData, AnIbanLongerThanItsColumnIsReportedNotMerged)
{
    for (int longueur : {77, 80}) {
        SCOPED_TRACE(longueur);
        const std::string iban = "FR76" + std::string(static_cast<size_t>(longueur - 4), '1');
        SynchroInstallation env(false);
        env.bridge.addAccount(checking("1001", "9001", iban));
        env.bridge.addAccount(card("1002", "9001"));
        env.bridge.addTransaction(tx("11", "1001", "-12.5", "CB CAFE", 1, 2));
        env.bridge.addTransaction(tx("12", "1001", "1500", "VIR SALAIRE", 2, 3));
        env.bridge.addTransaction(tx("21", "1002", "-30", "CB LIBRAIRIE", 3, 3));

        const SynchroResult r = env.sync();
        EXPECT_FALSE(r.complete);
        const QString ligne = QStringLiteral("account_id=1002 : IBAN de %1 caractères, plus long que les 80 de sa "
                                             "colonne : compte non synchronisé")
                                  .arg(longueur + 4);
        EXPECT_EQ(r.incompletes, QStringList{ligne});
        EXPECT_TRUE(env.runJournal.contains("SYNCHRO|Recuperation incomplete " + ligne + "|ECHEC|BRIDGEIO"));
        EXPECT_EQ(env.storedIds(), (QStringList{"11", "12"}));
        EXPECT_EQ(env.scalar("SELECT GROUP_CONCAT(DISTINCT iban) FROM T_ECRITURES"), q(iban));
        EXPECT_EQ(env.count("SELECT COUNT(*) FROM T_COMPTES WHERE LENGTH(iban) > 80"), 0);
    }
}

// A fetched row that cannot be attached to an account of T_COMPTES is not stored, and its account's
// fetch is incomplete: a row Bridge lists under an account id it never gave (no IBAN), or one whose
// IBAN has no row in T_COMPTES.
TEST(SynchroBankData, ARowOfNoStoredAccountMakesItsFetchIncomplete)
{
    {
        SynchroInstallation env(false);
        env.bridge.addAccount(checking("1001", "9001", P1));
        env.bridge.script(TX, FakeBridge::Answer::raw(200, pageAvec(transactionJson("77", "7777", "-7.5", R"("INCONNU")"))));

        const SynchroResult r = env.sync();
        EXPECT_FALSE(r.complete);
        const QString ligne = QStringLiteral(
            "account_id=7777 : 1 écriture(s) non enregistrée(s) : compte absent de la liste des comptes Bridge");
        EXPECT_EQ(r.incompletes, QStringList{ligne});
        EXPECT_TRUE(env.runJournal.contains("SYNCHRO|Recuperation incomplete " + ligne + "|ECHEC|BRIDGEIO"));
        EXPECT_EQ(env.storedIds(), (QStringList{"1", "2", "3", "4", "5"}));
    }
    {
        SynchroInstallation env;
        env.bridge.addTransaction(tx("11", "1001", "-12.5", "CB CAFE", 1, 2));
        env.bridge.addTransaction(tx("31", "2001", "-7.2", "FRAIS", 4, 5));
        env.bridge.addTransaction(tx("32", "2001", "-8.2", "FRAIS", 5, 5));
        // The accounts table keeps no row for P2, as when it was removed while the list was read.
        env.inst.db().exec("CREATE TRIGGER test_sans_p2 BEFORE INSERT ON T_COMPTES WHEN NEW.iban = '" + q(P2) +
                           "' BEGIN SELECT RAISE(IGNORE); END");

        SynchroResult r = env.sync();
        EXPECT_FALSE(r.complete);
        const QString ligne = "account_id=2001 : 2 écriture(s) non enregistrée(s) : IBAN \"" + q(P2) +
                              "\" absent de T_COMPTES";
        EXPECT_EQ(r.incompletes, QStringList{ligne});
        EXPECT_EQ(env.storedIds(), (QStringList{"11"}));

        // Still not stored, and still said, at the next run of the same program.
        r = env.sync();
        EXPECT_EQ(r.incompletes, QStringList{ligne});
    }
}
