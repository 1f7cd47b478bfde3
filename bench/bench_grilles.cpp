// The statements window over 100,000 loaded entries in 10 accounts: opening its result page
// (models bound, recap and warning line, first rows painted) and focusing a recap row (the detail
// filtered and its footers summed), against a plain pass over the same rows that sums one account.
#include "BenchCommun.h"
#include "exports/ui/URelevesBancairesModal.h"
#include "store/Udatamodule1.h"

#include <QApplication>
#include <QItemSelectionModel>
#include <QTableView>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <memory>

namespace {

// The same count sizes the rows built below and is the count passed to AfficherChargement, so the
// window is told exactly how many rows are loaded.
const int kEntrees = Taille(100000);
constexpr int kIbans = 10;

// Pads k to five digits after a fixed prefix, so k = 3 ends in "00003" and each of the ten
// accounts gets its own distinct string.
QString iban(int k) { return QStringLiteral("FR76300010079412345678%1").arg(k, 5, 10, QLatin1Char('0')); }

// Built once through installation() and shared by every benchmark in this file, so building it is
// never timed.
struct Installation {
    QTemporaryDir dir;
    std::unique_ptr<TDataModule1> dm;

    Installation()
    {
        // QApplication keeps references to argc and argv, so they are static to outlive it; it is
        // created once and must exist before any widget is built.
        static int argc = 1;
        static char nom[] = "bench_grilles";
        static char* argv[] = {nom, nullptr};
        static QApplication* app = new QApplication(argc, argv);
        (void)app;
        dm = std::make_unique<TDataModule1>(dir.path());
        dm->DataModuleCreate();
        dm->user_courant_login = QStringLiteral("MARIE");
        dm->user_courant_niveau = 9;
        auto& t = dm->KBMemTableExportFinal;
        t.reopen();
        t.rows.reserve(kEntrees);
        // Grouped by account, as the loader leaves them.
        for (int n = 0; n < kEntrees; ++n) {
            // Gives contiguous blocks: with 100000 entries, rows 0 to 9999 go to account 0, rows
            // 10000 to 19999 to account 1, and so on up to account 9.
            const int k = n * kIbans / kEntrees;
            ExportFinalRow r;
            r.ecriture_id = n + 1;
            r.Date_ecriture = QDate(2025, 1, 1).addDays(n % 365);
            r.date_valeur = QStringLiteral("01/01/2025");
            r.description = QStringLiteral("Libelle %1").arg(n);
            r.libelle_origine = QStringLiteral("ORIGINE %1").arg(n);
            // Spreads amounts over -1000.00 to 999.99. For n = 1: 7919 - 100000 = -92081, so
            // -920.81, stored as a debit of 920.81. A zero amount lands in credit.
            const double m = ((n * 7919) % 200000 - 100000) / 100.0;
            if (m < 0) r.debit = -m;
            else r.credit = m;
            r.reference = QStringLiteral("TX-%1").arg(n);
            r.iban = iban(k);
            r.type_compte = QStringLiteral("checking");
            t.rows.push_back(std::move(r));
        }
        // Runs after the loop so it sees all the rows.
        dm->RemplirRecapComptesExport();
    }
};

Installation& installation()
{
    // Created on first call and never destroyed, so all benchmarks reuse the same loaded data
    // module.
    static Installation* i = new Installation;
    return *i;
}

void BM_PassageSimple(benchmark::State& state)
{
    Installation& inst = installation();
    // Account 3, the fourth block of rows.
    const QString cible = iban(3);
    for (auto _ : state) {
        double debit = 0, credit = 0;
        int n = 0;
        for (const ExportFinalRow& r : inst.dm->KBMemTableExportFinal.rows)
            if (r.iban == cible) {
                // Only rows whose debit or credit is set add to the sums.
                if (r.debit) debit += *r.debit;
                if (r.credit) credit += *r.credit;
                ++n;
            }
        benchmark::DoNotOptimize(debit + credit + n);
    }
}
BENCHMARK(BM_PassageSimple)->Unit(benchmark::kMillisecond);

void BM_OuvrirPageResultat(benchmark::State& state)
{
    Installation& inst = installation();
    for (auto _ : state) {
        // A new window each iteration, so construction, showing, loading and painting are all
        // timed.
        TFormRelevesBancairesModal f(nullptr, *inst.dm);
        f.show();
        f.AfficherChargement(kEntrees);
        // Grabbing the detail view forces it to paint its first rows.
        benchmark::DoNotOptimize(f.findChild<QTableView*>(QStringLiteral("viewDetail"))->grab());
    }
}
BENCHMARK(BM_OuvrirPageResultat)->Unit(benchmark::kMillisecond);

void BM_FiltrerParLigneRecap(benchmark::State& state)
{
    Installation& inst = installation();
    // Built once outside the loop, so only the change of focus and the filtering it triggers are
    // timed.
    TFormRelevesBancairesModal f(nullptr, *inst.dm);
    f.show();
    f.AfficherChargement(kEntrees);
    auto* recap = f.findChild<QTableView*>(QStringLiteral("viewRecap"));
    int ligne = 0;
    for (auto _ : state) {
        // Cycles 1, 2, …, 9, 0, so consecutive iterations never select the same row.
        ligne = (ligne + 1) % kIbans;
        recap->setCurrentIndex(recap->model()->index(ligne, 0));
        // Reads the summed debit footer after the row change.
        benchmark::DoNotOptimize(f.modeleDetail()->totalDebit());
    }
}
BENCHMARK(BM_FiltrerParLigneRecap)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
