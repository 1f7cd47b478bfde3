/*
 * Times tabl on amount texts and on one long formula, and arrondi on a slowly rising value. Each
 * benchmark reports the number of texts or values it evaluates as items processed.
 */
#include "store/Utools.h"

#include <benchmark/benchmark.h>

#include <QString>

// Amount texts as the bank API sends them, and a formula that exercises every level.
static void BM_TablMontant(benchmark::State& state)
{
    const QString textes[] = {QStringLiteral("-12.50"), QStringLiteral("1234.56"), QStringLiteral("12,5")};
    for (auto _ : state)
        for (const QString& t : textes) benchmark::DoNotOptimize(tabl(t));
    // Three texts per iteration.
    state.SetItemsProcessed(state.iterations() * 3);
}
BENCHMARK(BM_TablMontant);

static void BM_TablFormule(benchmark::State& state)
{
    const QString f = QStringLiteral("(1234.56 + 78,9) * 2 - 3 / 4 ^ 2 + --5 - (12.5E+1 * (3 - 1.25)) / 7 EUR");
    for (auto _ : state) benchmark::DoNotOptimize(tabl(f));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TablFormule);

static void BM_Arrondi(benchmark::State& state)
{
    double x = 2.345678;
    for (auto _ : state) {
        benchmark::DoNotOptimize(arrondi(x));
        // Moves x each time so no two calls get the same input.
        x += 0.001;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Arrondi);

BENCHMARK_MAIN();
