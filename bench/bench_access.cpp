// Password hashing: the cost of a login. Baseline: 30000 plain SHA-256 digests of a text of the
// same size, the least any 30000-pass hash can cost.
#include "access/UORVSecurityUsers.h"

#include <QCryptographicHash>
#include <benchmark/benchmark.h>

namespace {

const QString kSel = QStringLiteral("00112233445566778899AABBCCDDEEFF");
const QString kMdp = QStringLiteral("Secret12");

void BM_Baseline30000Sha256(benchmark::State& state)
{
    QByteArray h = QByteArray(64, 'a') + '|' + kSel.toUtf8() + '|' + kMdp.toUtf8();
    for (auto _ : state) {
        for (int i = 0; i < TORVSecurityUsers::IterationsHash; ++i)
            h.replace(0, 64, QCryptographicHash::hash(h, QCryptographicHash::Sha256).toHex());
        benchmark::DoNotOptimize(h);
    }
}
BENCHMARK(BM_Baseline30000Sha256)->Unit(benchmark::kMillisecond);

void BM_VerifierHashMotDePasse(benchmark::State& state)
{
    const QString stocke = TORVSecurityUsers::CreerHashMotDePasse(kMdp);
    for (auto _ : state) benchmark::DoNotOptimize(TORVSecurityUsers::VerifierHashMotDePasse(kMdp, stocke));
}
BENCHMARK(BM_VerifierHashMotDePasse)->Unit(benchmark::kMillisecond);

void BM_CreerHashMotDePasse(benchmark::State& state)
{
    for (auto _ : state) benchmark::DoNotOptimize(TORVSecurityUsers::CreerHashMotDePasse(kMdp));
}
BENCHMARK(BM_CreerHashMotDePasse)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
