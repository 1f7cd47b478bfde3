// Redundant account identifiers among the rows of one synchronisation.
#include "support/TempInstallation.h"

#include <gtest/gtest.h>

#include <set>

namespace {

// Every row shares this IBAN unless a case gives its own, so by default all identifiers fall into
// one group.
const QString IBAN = QStringLiteral("FR7630001007941234567890185");

// An input row given as account id, date and IBAN; a default-constructed date stands for an
// undated row.
struct R {
    const char* account;
    QDate date;
    QString iban = IBAN;
};

// The id is n, so ids run 1, 2, 3 in listing order; the amount is fixed at -1.0 and no test checks
// it.
TransactionRow row(const R& r, int n)
{
    TransactionRow t;
    t.id = QString::number(n);
    t.account_id = QString::fromUtf8(r.account);
    t.iban = r.iban;
    t.date = r.date;
    t.amount = -1.0;
    return t;
}

// Runs the cleaning on the rows; gives the account ids left (each once, sorted) and the journal
// lines the cleaning wrote.
struct Outcome {
    std::set<QString> left;
    size_t rowsLeft = 0;
    QStringList lines;
};

// Each call builds a fresh installation, so cases share no rows or journal. The journal size taken
// before the cleaning keeps only the lines it adds, and the INFO| and ||BRIDGEIO wrappers are
// stripped so expectations hold the bare text.
Outcome clean(const std::vector<R>& rows)
{
    TempInstallation inst;
    TDataModule1& dm = inst.dm();
    dm.EnsureBridgeMemTablesOpen();
    int n = 0;
    for (const R& r : rows) dm.FDMemTable1.rows.push_back(row(r, ++n));
    const int before = static_cast<int>(inst.journal().size());
    dm.NettoyerFDMemTable1AccountIdRedondants();
    Outcome o;
    for (const TransactionRow& t : dm.FDMemTable1.rows) o.left.insert(t.account_id);
    o.rowsLeft = dm.FDMemTable1.rows.size();
    const QStringList all = inst.journal();
    for (int i = before; i < all.size(); ++i) {
        QString l = all[i];
        l.remove(QStringLiteral("INFO|"));
        l.remove(QStringLiteral("||BRIDGEIO"));
        o.lines << l;
    }
    return o;
}

// All dates fall in 2024, so d(2, 28) is 28 February 2024.
QDate d(int m, int day) { return QDate(2024, m, day); }

} // namespace

// 100 spans 01/02 to 28/02 by its dated rows, inside 200's 01/01 to 31/03. So 200 is kept and 100
// loses all three rows, its undated one included, and five rows minus three leave two.
TEST(Redondants, AnIdentifierInsideTheKeptOneLeavesWithAllItsRows)
{
    const Outcome o = clean({{"100", d(2, 1)}, {"100", d(2, 28)}, {"100", {}}, {"200", d(1, 1)}, {"200", d(3, 31)}});
    EXPECT_EQ(o.left, (std::set<QString>{"200"}));
    EXPECT_EQ(o.rowsLeft, 2u); // the undated row of 100 goes too
    const QStringList expected = {
        "=== Nettoyage account_id redondants dans FDMemTable1 ===",
        "  IBAN " + IBAN + " : 2 account_id détectés",
        "    account_id=100 période 01/02/2024 → 28/02/2024",
        "    account_id=200 période 01/01/2024 → 31/03/2024",
        "    → GARDE account_id=200 (01/01/2024 → 31/03/2024)",
        "    → SUPPRIME account_id=100 (entièrement inclus dans 200)",
        "  Total : 3 écritures supprimées de FDMemTable1 (1 account_id éliminés)",
    };
    EXPECT_EQ(o.lines, expected);
}

TEST(Redondants, TheKeptIdentifierAndWhatStays)
{
    struct Case {
        const char* name;
        std::vector<R> rows;
        std::set<QString> left;
        const char* lastLine;
    };
    // In the first two cases both periods end on 31/03 and the greater number is kept. The other
    // identifier goes only when its start is later, so 100 starting 01/01 stays beside 200.
    // Non-numeric identifiers keep the first listed. A lone identifier per IBAN, one with only
    // undated rows, and rows with an empty IBAN or an empty account id are all left alone.
    const std::vector<Case> cases = {
        {"same end, greater number kept, earlier start stays",
         {{"100", d(1, 1)}, {"100", d(3, 31)}, {"200", d(2, 1)}, {"200", d(3, 31)}},
         {"100", "200"},
         "  Aucun account_id à supprimer"},
        {"same end, greater number kept, later start removed",
         {{"300", d(1, 1)}, {"300", d(3, 31)}, {"200", d(2, 1)}, {"200", d(3, 31)}},
         {"300"},
         "  Total : 2 écritures supprimées de FDMemTable1 (1 account_id éliminés)"},
        {"identical periods, greater number kept",
         {{"7", d(1, 1)}, {"7", d(1, 31)}, {"9", d(1, 1)}, {"9", d(1, 31)}},
         {"9"},
         "  Total : 2 écritures supprimées de FDMemTable1 (1 account_id éliminés)"},
        {"not numbers: the first listed stays",
         {{"abc", d(1, 1)}, {"abc", d(1, 31)}, {"xyz", d(1, 1)}, {"xyz", d(1, 31)}},
         {"abc"},
         "  Total : 2 écritures supprimées de FDMemTable1 (1 account_id éliminés)"},
        {"one identifier per IBAN",
         {{"1", d(1, 1)}, {"2", d(1, 1), "FR14"}},
         {"1", "2"},
         "  Aucun account_id à supprimer"},
        {"undated identifier never grouped",
         {{"1", d(1, 1)}, {"1", d(1, 31)}, {"2", {}}, {"2", {}}},
         {"1", "2"},
         "  Aucun account_id à supprimer"},
        {"rows without IBAN never grouped",
         {{"1", d(1, 1), ""}, {"2", d(1, 1), ""}},
         {"1", "2"},
         "  Aucun account_id à supprimer"},
        {"rows without account id passed over",
         {{"", d(1, 1)}, {"1", d(1, 1)}},
         {"", "1"},
         "  Aucun account_id à supprimer"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = clean(c.rows);
        EXPECT_EQ(o.left, c.left);
        // last() on an empty list is invalid, and an ASSERT failure ends the whole test, not just
        // this case.
        ASSERT_FALSE(o.lines.isEmpty());
        EXPECT_EQ(o.lines.last(), c.lastLine);
    }
}

// Even with nothing to remove, the header and the no-removal line are written; only an empty table
// leaves the journal untouched.
TEST(Redondants, SingleIdentifierIsNotJournaledAndAnEmptyTableWritesNothing)
{
    Outcome o = clean({{"1", d(1, 1)}, {"1", d(1, 2)}});
    EXPECT_EQ(o.lines, (QStringList{"=== Nettoyage account_id redondants dans FDMemTable1 ===", "  Aucun account_id à supprimer"}));
    o = clean({});
    EXPECT_TRUE(o.lines.isEmpty());
}
