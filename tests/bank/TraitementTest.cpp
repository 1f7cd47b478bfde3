// Functional key, de-duplication against the run's history, recap rows, inventories and overlap
// cleaning of one processing.
#include "support/FixedClock.h"
#include "support/TempInstallation.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// Default IBAN of the rows and accounts built below.
const QString IBAN = QStringLiteral("FR7630001007941234567890185");
// Start time of the fixed clock. The first processing's stamp is T0.
const QDateTime T0(QDate(2024, 6, 1), QTime(10, 0));

// Builds a fetched row with bank, account name and defaults for amount, description and IBAN.
// Passing an empty iban gives a row without IBAN.
TransactionRow tx(const QString& id, const QString& account, const QDate& date, double amount = -10,
                  const QString& description = QStringLiteral("CB CAFE"), const QString& iban = IBAN)
{
    TransactionRow t;
    t.id = id;
    t.account_id = account;
    t.iban = iban;
    t.bank_name = QStringLiteral("Banque");
    t.account_name = QStringLiteral("Compte ") + account;
    t.date = date;
    t.amount = amount;
    t.description = description;
    return t;
}

// Each Env has its own installation and a fixed clock at T0. The memory tables are opened first,
// so rows can be pushed straight into them.
struct Env {
    Env() : clock(T0) { dm().EnsureBridgeMemTablesOpen(); }
    TDataModule1& dm() { return inst.dm(); }
    // Adds an account row with item "item-<id>" and name "Nom <id>". The recap rows take their
    // item, label and type from here.
    void account(const QString& id, const QString& iban = IBAN)
    {
        AccountRow a;
        a.ID = id;
        a.ItemID = QStringLiteral("item-") + id;
        a.IBAN = iban;
        a.Nom = QStringLiteral("Nom ") + id;
        a.TypeCompte = QStringLiteral("checking");
        dm().FDMemTableaccount.rows.push_back(a);
    }
    // Journal lines of the processing, without operation code and source. Each IBAN of the rows has
    // its account row, so that the persistence stores them.
    QStringList run(const QString& prefix = {}, bool handOver = false)
    {
        // INSERT OR IGNORE adds one T_COMPTES row per IBAN even when several rows or runs share
        // it.
        for (const TransactionRow& r : dm().FDMemTable1.rows)
            if (!r.iban.isEmpty())
                inst.db().exec(QStringLiteral("INSERT OR IGNORE INTO T_COMPTES (iban) VALUES ('%1')").arg(r.iban));
        // Journal size before the processing, so only its own lines are returned.
        const int before = static_cast<int>(inst.journal().size());
        // "mini" and "maxi" are recorded as date_debut and date_fin of the recap rows.
        dm().Traiter_FDMemTable1(QStringLiteral("mini"), QStringLiteral("maxi"), prefix, handOver);
        QStringList out;
        const QStringList all = inst.journal();
        for (int i = before; i < all.size(); ++i) {
            QString l = all[i];
            if (!l.startsWith(QStringLiteral("INFO|"))) continue;
            // Drops the five characters "INFO|" and the trailing "||BRIDGEIO", leaving the
            // message.
            l.remove(0, 5);
            l.remove(QStringLiteral("||BRIDGEIO"));
            out << l;
        }
        return out;
    }
    // Rows of this run's history stamped with the last processing, per account id.
    std::map<QString, int> keptPerAccount()
    {
        // Only rows stamped with the current processing count, so rows of earlier processings are
        // left out.
        std::map<QString, int> m;
        for (const HistoriqueRow& r : dm().FDMemTableHistoriqueBancaire.rows)
            if (r.date_recup == dm().FDateRecupSessionCourante) ++m[r.account_id];
        return m;
    }
    // Returns -1 when the account has no recap row at the current stamp.
    int recap(const QString& account)
    {
        for (const HistoriqueRecupRow& r : dm().FDMemTableHistoriqueRecup.rows)
            if (r.account_id == account && r.date_recup == dm().FDateRecupSessionCourante) return r.nb_ecritures_recup;
        return -1;
    }
    TempInstallation inst;
    ScopedFixedClock clock;
};

QDate d(int m, int day) { return QDate(2024, m, day); }

} // namespace

TEST(Traitement, FunctionalKey)
{
    struct Case {
        const char* name;
        QString iban;
        QDate date;
        double amount;
        QString description;
        QString key;
    };
    const QString I = IBAN;
    // Key = IBAN|yyyy-MM-dd|amount|description. In the worked example, dots, hyphens and quotes
    // become blanks, blanks collapse, and the text is upper-cased: "Carte. X-1234 'Paris'" gives
    // "CARTE X 1234 PARIS". Amounts have two decimals, a comma, and rounding half away from zero
    // (2.675 gives 2,68). A missing date becomes 1899-12-30. Accented letters are not upper-cased.
    // Tabs are trimmed at the ends but kept inside.
    const std::vector<Case> cases = {
        {"worked example", I, d(3, 5), -12.5, "Carte. X-1234 'Paris'", I + "|2024-03-05|-12,50|CARTE X 1234 PARIS"},
        {"same key once cleaned", I, d(3, 5), -12.5, "CARTE X 1234 PARIS", I + "|2024-03-05|-12,50|CARTE X 1234 PARIS"},
        {"missing date is day 0", I, QDate(), 5, "X", I + "|1899-12-30|5,00|X"},
        {"accented letters keep their case (lower)", I, d(1, 2), 1, "café", I + "|2024-01-02|1,00|CAFé"},
        {"accented letters keep their case (upper)", I, d(1, 2), 1, "CAFÉ", I + "|2024-01-02|1,00|CAFÉ"},
        {"small negative", I, d(1, 2), -0.5, "X", I + "|2024-01-02|-0,50|X"},
        {"no thousands separator", I, d(1, 2), 1234.5, "X", I + "|2024-01-02|1234,50|X"},
        {"half away from zero", I, d(1, 2), 2.675, "X", I + "|2024-01-02|2,68|X"},
        {"half away from zero, negative", I, d(1, 2), -0.125, "X", I + "|2024-01-02|-0,13|X"},
        {"no negative zero", I, d(1, 2), -0.004, "X", I + "|2024-01-02|0,00|X"},
        {"IBAN trimmed and upper-cased", " fr76abc\t", d(1, 2), 0, "X", "FR76ABC|2024-01-02|0,00|X"},
        {"blanks collapsed and trimmed", I, d(1, 2), 0, " \t..a , - b''  ", I + "|2024-01-02|0,00|A B"},
        {"other blanks stay inside", I, d(1, 2), 0, "a\tb", I + "|2024-01-02|0,00|A\tB"},
        {"empty description", I, d(1, 2), 0, "", I + "|2024-01-02|0,00|"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Static, so no installation is needed.
        EXPECT_EQ(TDataModule1::CleNormalisee(c.iban, c.date, c.amount, c.description), c.key);
    }
}

TEST(Traitement, HistoryRowsOfAKeyCountAsManyDuplicates)
{
    Env env;
    env.account("A");
    // Two history rows of one key, stamped an hour before this processing.
    auto& hist = env.dm().FDMemTableHistoriqueBancaire.rows;
    const QDateTime earlier = T0.addSecs(-3600);
    for (const char* id : {"h1", "h2"}) {
        HistoriqueRow h;
        // Assigning through a base reference copies only the TransactionRow part. date_recup is
        // set next.
        static_cast<TransactionRow&>(h) = tx(id, "A", d(3, 5), -12.5, "CARTE X 1234 PARIS");
        h.date_recup = earlier;
        hist.push_back(h);
    }
    auto& fetched = env.dm().FDMemTable1.rows;
    // Three rows of the history's key (one spelt differently), two twins the history lacks, one
    // row without IBAN.
    fetched.push_back(tx("f1", "A", d(3, 5), -12.5, "Carte. X-1234 'Paris'"));
    fetched.push_back(tx("f2", "A", d(3, 5), -12.5, "CARTE X 1234 PARIS"));
    fetched.push_back(tx("f3", "A", d(3, 5), -12.5, "CARTE X 1234 PARIS"));
    fetched.push_back(tx("f4", "A", d(3, 6), -3, "PAIN"));
    fetched.push_back(tx("f5", "A", d(3, 6), -3, "PAIN"));
    fetched.push_back(tx("f6", "A", d(3, 7), -3, "SANS IBAN", ""));

    // Each history row absorbs one fetched row of its key, so f1 and f2 are duplicates and f3 is
    // kept. The twins f4 and f5 are not in the history, so both are added. They do not count as
    // duplicates of each other.
    const QStringList lines = env.run();
    const auto& dup = env.dm().FDMemTableDoublons.rows;
    ASSERT_EQ(dup.size(), 2u);
    EXPECT_EQ(dup[0].transaction_id, "f1");
    EXPECT_EQ(dup[1].transaction_id, "f2");
    EXPECT_EQ(dup[0].functional_key, IBAN + "|2024-03-05|-12,50|CARTE X 1234 PARIS");
    EXPECT_EQ(dup[0].duplicate_reason, "Déjà présent dans HistoriqueBancaire");
    // The duplicate keeps the raw description, not the cleaned one.
    EXPECT_EQ(dup[0].libelle, "Carte. X-1234 'Paris'");
    EXPECT_EQ(dup[0].date_ecriture, d(3, 5));
    EXPECT_EQ(dup[0].account_id, "A");

    QStringList added;
    for (const HistoriqueRow& h : hist)
        if (h.date_recup == env.dm().FDateRecupSessionCourante) added << h.id;
    added.sort();
    EXPECT_EQ(added, (QStringList{"f3", "f4", "f5"}));
    // 2 earlier rows plus 3 added.
    EXPECT_EQ(hist.size(), 5u);

    const QStringList bilan = lines.mid(0, 5);
    EXPECT_EQ(bilan, (QStringList{"Traitement post-aggregation :", "  Total FDMemTable1 (lignes brutes) : 6",
                                  "  Skippées sans IBAN : 1", "  Ajoutées dans HistoriqueBancaire : 3",
                                  "  Doublons détectés (inter-sessions) : 2"}));
    // The processing hands over to the persistence, whose commit line comes last.
    EXPECT_TRUE(lines.contains("--- Persistance en base SQLite ---"));
    EXPECT_EQ(lines.last(), "Persistance terminée (commit OK)");
    // Raw count 6 (the row without IBAN included), then 3 rows added and kept.
    EXPECT_EQ(env.recap("A"), 3);

    // A second processing of the same fetch finds every row in the history.
    env.run();
    // All five rows with an IBAN now match the history. The table holds 5 rather than 7, so it
    // holds only this processing's duplicates.
    EXPECT_EQ(env.dm().FDMemTableDoublons.rows.size(), 5u);
    EXPECT_EQ(env.recap("A"), 0);
}

TEST(Traitement, RecapRowsInventoriesAndIbanPrefix)
{
    Env env;
    env.account("A");
    // In the accounts table, B's IBAN is "FR14", while its rows carry a full FR14 IBAN.
    env.account("B", "FR14");
    auto& fetched = env.dm().FDMemTable1.rows;
    fetched.push_back(tx("1", "A", d(2, 1)));
    fetched.push_back(tx("2", "A", d(1, 15), -5));
    fetched.push_back(tx("3", "B", d(1, 1), -5, "X", "FR1420041010050500013M02606"));
    // C has no account row and no dates.
    fetched.push_back(tx("4", "C", {}, -5, "Y", "FR7699"));
    fetched.push_back(tx("5", "C", {}, -6, "Y", "FR7699"));

    // With the prefix "FR76", B's row is left out. The expectation counts it in the "sans IBAN"
    // line, although every row has an IBAN.
    const QStringList lines = env.run(QStringLiteral("FR76"));
    EXPECT_TRUE(lines.contains("  Skippées sans IBAN : 1"));
    // The inventory lists A then C. Undated rows show as 30/12/1899.
    const int inv = static_cast<int>(lines.indexOf("--- Inventaire BRUT par account_id (cette session) ---"));
    ASSERT_GE(inv, 0);
    EXPECT_EQ(lines.mid(inv + 1, 2),
              (QStringList{"  FR7630001007941234567890185 [Banque / Compte A] account_id=A : 2 écritures du 15/01/2024 au 01/02/2024",
                           "  FR7699 [Banque / Compte C] account_id=C : 2 écritures du 30/12/1899 au 30/12/1899"}));
    const int net = static_cast<int>(lines.indexOf("--- Sous-totaux NETTOYÉS par account_id ---"));
    ASSERT_GT(net, inv);
    // A and C are on different IBANs, so nothing overlaps, and the cleaned subtotals repeat the
    // raw ones.
    EXPECT_EQ(lines[net - 1], "Nettoyage chevauchements : 0 écritures supprimées");
    EXPECT_EQ(lines.mid(net + 1, 2), lines.mid(inv + 1, 2));

    // One recap row each for A and B from the accounts table, and one for C from the rows.
    ASSERT_EQ(env.dm().FDMemTableHistoriqueRecup.rows.size(), 3u);
    for (const HistoriqueRecupRow& r : env.dm().FDMemTableHistoriqueRecup.rows) {
        EXPECT_EQ(r.date_debut, "mini");
        EXPECT_EQ(r.date_fin, "maxi");
        if (r.account_id == "B") {
            EXPECT_EQ(r.iban, "FR14");
            EXPECT_EQ(r.item_id, "item-B");
            EXPECT_EQ(r.libelle_compte, "Nom B");
            EXPECT_EQ(r.type_compte, "checking");
            EXPECT_EQ(r.nb_ecritures_recup, 0); // left out by the prefix
        }
        if (r.account_id == "C") {
            EXPECT_TRUE(r.iban.isEmpty()); // not in the accounts table
        }
    }
    // The history is ordered by IBAN then date.
    QStringList order;
    for (const HistoriqueRow& h : env.dm().FDMemTableHistoriqueBancaire.rows) order << h.id;
    // By IBAN: FR763… comes before FR7699. Within A, 15 January comes before 1 February. Undated
    // rows 4 and 5 keep their fetched order.
    EXPECT_EQ(order, (QStringList{"2", "1", "4", "5"}));
}

TEST(Traitement, OverlapsBetweenIdentifiersOfOneIban)
{
    struct Ident {
        const char* id;
        std::vector<QDate> dates;
    };
    struct Case {
        const char* name;
        std::vector<Ident> idents;
        std::map<QString, int> kept;
        int deleted;
    };
    // Every day from `from` to `to`, both included.
    auto days = [](QDate from, QDate to) {
        std::vector<QDate> v;
        for (QDate x = from; x <= to; x = x.addDays(1)) v.push_back(x);
        return v;
    };
    // Within one IBAN, an identifier loses its dated rows from the first day of any identifier
    // starting later. Case 1: A runs Jan 1 to Mar 31 (91 days in 2024), B starts Mar 1, so A loses
    // 31 and keeps 60. Case 3: starting on the same day, the one listed first loses all 10. Case
    // 5: A starts Feb 25, before B, so A loses Mar 1 to 5 whatever the list order.
    const std::vector<Case> cases = {
        {"two identifiers", {{"A", days(d(1, 1), d(3, 31))}, {"B", days(d(3, 1), d(4, 30))}}, {{"A", 60}, {"B", 61}}, 31},
        {"three identifiers",
         {{"A", days(d(1, 1), d(3, 31))}, {"B", days(d(2, 1), d(3, 31))}, {"C", days(d(3, 1), d(3, 10))}},
         {{"A", 31}, {"B", 29}, {"C", 10}},
         91},
        {"same first day: the one listed first loses its dated rows",
         {{"A", days(d(1, 1), d(1, 10))}, {"B", days(d(1, 1), d(1, 5))}},
         {{"B", 5}},
         10},
        {"undated identifier loses nothing and cuts nothing",
         {{"A", days(d(1, 1), d(1, 10))}, {"U", {QDate(), QDate()}}},
         {{"A", 10}, {"U", 2}},
         0},
        {"listed later but starting earlier", {{"B", days(d(3, 1), d(3, 5))}, {"A", days(d(2, 25), d(3, 5))}},
         {{"A", 5}, {"B", 5}}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Env env;
        // A distinct id and amount per row, so no two rows share a functional key and
        // de-duplication removes nothing.
        int n = 0;
        for (const Ident& i : c.idents)
            for (const QDate& day : i.dates) {
                ++n;
                env.dm().FDMemTable1.rows.push_back(tx(QString::number(n), i.id, day, -n));
            }
        const QStringList lines = env.run();
        EXPECT_TRUE(lines.contains(QStringLiteral("Nettoyage chevauchements : %1 écritures supprimées").arg(c.deleted)));
        EXPECT_EQ(env.keptPerAccount(), c.kept);
        for (const Ident& i : c.idents) {
            const auto it = c.kept.find(QString::fromUtf8(i.id));
            // An identifier that kept nothing has a recap of 0.
            EXPECT_EQ(env.recap(i.id), it == c.kept.end() ? 0 : it->second) << i.id;
        }
    }
}

TEST(Traitement, OverlapCleaningLeavesEarlierProcessingsAlone)
{
    Env env;
    env.dm().FDMemTable1.rows = {tx("1", "A", d(3, 10), -1), tx("2", "A", d(3, 20), -2)};
    env.run();
    // A later processing: B starts on 1 March; A's rows of the first processing stay.
    env.clock->advanceSecs(60);
    env.dm().FDMemTable1.rows = {tx("3", "A", d(3, 25), -3), tx("4", "B", d(3, 1), -4), tx("5", "A", d(2, 1), -5)};
    const QStringList lines = env.run();
    // Only row 3 (A on Mar 25) is removed. Row 5 (Feb 1) is before B's start, and rows 1 and 2
    // belong to the first processing.
    EXPECT_TRUE(lines.contains("Nettoyage chevauchements : 1 écritures supprimées"));
    QStringList ids;
    for (const HistoriqueRow& h : env.dm().FDMemTableHistoriqueBancaire.rows) ids << h.id;
    ids.sort();
    EXPECT_EQ(ids, (QStringList{"1", "2", "4", "5"}));
}

TEST(Traitement, EachProcessingHasItsOwnLaterStamp)
{
    Env env;
    env.dm().FDMemTable1.rows = {tx("1", "A", d(1, 1))};
    env.run();
    const QDateTime first = env.dm().FDateRecupSessionCourante;
    // The first stamp is the clock time.
    EXPECT_EQ(first, T0);
    env.dm().FDMemTable1.rows = {tx("2", "A", d(1, 2))};
    env.run(); // the clock has not moved
    const QDateTime second = env.dm().FDateRecupSessionCourante;
    // The clock did not move, so the stamp is the previous one plus one millisecond.
    EXPECT_EQ(second, first.addMSecs(1));
    env.clock->set(T0.addSecs(-3600)); // the clock goes back
    env.dm().FDMemTable1.rows = {tx("3", "A", d(1, 3))};
    env.run();
    // Even when the clock goes back, the stamp stays later than the previous one.
    EXPECT_EQ(env.dm().FDateRecupSessionCourante, second.addMSecs(1));
    env.clock->set(T0.addSecs(60));
    env.dm().FDMemTable1.rows = {tx("4", "A", d(1, 4))};
    env.run();
    // Once the clock is past the last stamp again, its time is used as is.
    EXPECT_EQ(env.dm().FDateRecupSessionCourante, T0.addSecs(60));
    // Every processing's rows are found by their own stamp.
    std::map<QDateTime, int> perStamp;
    for (const HistoriqueRow& h : env.dm().FDMemTableHistoriqueBancaire.rows) ++perStamp[h.date_recup];
    EXPECT_EQ(perStamp.size(), 4u);
}

// Rows handed over to the history end as copied ones would: same rows, order, stamps, journal and
// duplicates, with or without an earlier processing; only the fetched table is left empty.
TEST(Traitement, HandedOverRowsGiveTheSameHistoryAsCopiedOnes)
{
    struct Outcome {
        QStringList journal, history;
        std::size_t fetchedLeft = 0, duplicates = 0;
    };
    // Processes the same fetch either copied or handed over, optionally after an earlier
    // processing, and collects what the two must share.
    auto process = [](bool earlier, bool handOver) {
        Env env;
        if (earlier) {
            // Row 0a has the key of row 7 below (A, Mar 5, -7, CB CAFE), so row 7 becomes a
            // duplicate.
            env.dm().FDMemTable1.rows = {tx("0a", "A", d(3, 5), -7), tx("0b", "A", d(3, 3), -8)};
            env.run();
            env.clock->advanceSecs(60);
        }
        // Out of order, two IBANs, an undated row, a row without IBAN, a duplicate of "0a".
        env.dm().FDMemTable1.rows = {tx("1", "B", d(3, 2), -1, "X", "FR14"), tx("2", "A", d(3, 9), -2),
                                     tx("3", "A", {}, -3),
                                     tx("4", "C", d(1, 1), -4, "Y", QString()),
                                     tx("5", "A", d(3, 1), -5),
                                     tx("6", "B", d(3, 1), -6, "X", "FR14"),
                                     tx("7", "A", d(3, 5), -7)};
        Outcome o;
        o.journal = env.run({}, handOver);
        for (const HistoriqueRow& h : env.dm().FDMemTableHistoriqueBancaire.rows)
            o.history << h.id + u'|' + h.iban + u'|' + h.date_recup.toString(Qt::ISODateWithMs);
        o.fetchedLeft = env.dm().FDMemTable1.rows.size();
        o.duplicates = env.dm().FDMemTableDoublons.rows.size();
        return o;
    };
    for (const bool earlier : {false, true}) {
        SCOPED_TRACE(earlier ? "after an earlier processing" : "first processing");
        const Outcome copied = process(earlier, false);
        const Outcome handed = process(earlier, true);
        // 7 fetched rows minus the row without IBAN gives 6. After the earlier processing, 2 plus
        // 5 gives 7, because row 7 is a duplicate.
        EXPECT_EQ(copied.history.size(), earlier ? 7 : 6);
        EXPECT_EQ(copied.duplicates, earlier ? 1u : 0u);
        // Copying leaves all 7 rows in the fetched table.
        EXPECT_EQ(copied.fetchedLeft, 7u);
        EXPECT_EQ(handed.history, copied.history);
        EXPECT_EQ(handed.journal, copied.journal);
        EXPECT_EQ(handed.duplicates, copied.duplicates);
        // Handing over empties it.
        EXPECT_EQ(handed.fetchedLeft, 0u);
    }
}
