// Accounts table upsert, accounts list file, providers catalogue and consent alerts at the sizes
// of a large customer (thousands of accounts, a hundred thousand banks and entries).
#include "BenchCommun.h"
#include "bank/UProviders.h"
#include "platform/SqlConnection.h"
#include "store/Udatamodule1.h"

#include <benchmark/benchmark.h>

#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>

namespace {

// A fresh database in its own temporary folder. `dir` is declared before `dm`, so `dm` is
// destroyed first and the folder is removed only after the data module is gone.
struct Installation {
    QTemporaryDir dir;
    std::unique_ptr<TDataModule1> dm;
    Installation()
    {
        dm = std::make_unique<TDataModule1>(dir.path());
        dm->DataModuleCreate();
    }
};

// A 27-character IBAN: "FR76" then `i` zero-padded to 23 digits, e.g. 42 gives FR76, twenty-one
// zeros, then 42.
QString ibanOf(int i) { return QStringLiteral("FR76%1").arg(i, 23, 10, QChar(u'0')); }

} // namespace

// One account upserted into T_COMPTES (the per-account step of the accounts fetch); every round
// after the first updates rows with a newer balance date.
static void BM_SyncCompteVersBase(benchmark::State& state)
{
    Installation inst;
    const int n = static_cast<int>(state.range(0));
    int round = 0;
    for (auto _ : state) {
        // The balance date's day cycles with the round: round 0 gives 2024-06-01, round 27 gives
        // 2024-06-28, and round 28 comes back to 2024-06-01.
        const QString updated = QStringLiteral("2024-06-%1T08:00:00Z").arg(1 + round % 28, 2, 10, QChar(u'0'));
        // Every round passes the same n accounts (ids 1000 to 999+n, with matching IBANs); only
        // the date differs between rounds.
        for (int i = 0; i < n; ++i)
            inst.dm->SyncCompteVersBase(QString::number(1000 + i), QStringLiteral("9001"), QStringLiteral("checking"),
                                        QStringLiteral("Banque Test"), ibanOf(i), QStringLiteral("1520.35"), updated);
        ++round;
    }
    state.SetItemsProcessed(state.iterations() * n);
}
// 2000 accounts at the real size, 200 under CLARVEL_BENCH_SMALL (a thousandth is 2, raised to the
// minimum).
BENCHMARK(BM_SyncCompteVersBase)->Arg(Taille(2000))->Unit(benchmark::kMillisecond);

// The accounts list file for a few thousand accounts (sort by bank and id, quoting, UTF-8).
static void BM_ExportComptesBridgeCSV(benchmark::State& state)
{
    Installation inst;
    const int n = static_cast<int>(state.range(0));
    inst.dm->FDMemTableaccount.open();
    const QString path = inst.dm->chemin_releve + QStringLiteral("liste_comptes_bridge.csv");
    for (auto _ : state) {
        state.PauseTiming();
        // Cleared first so each export sees exactly n rows rather than the rows of every earlier
        // round as well.
        inst.dm->FDMemTableaccount.rows.clear();
        // Rows are built from id n down to 1, so the export's sort starts from the reverse order;
        // bank names cycle over 37 values, each holding double quotes, to exercise quoting.
        for (int i = n; i > 0; --i) {
            AccountRow r;
            r.ID = QString::number(i);
            r.Banque = QStringLiteral("Banque \"%1\"").arg(i % 37);
            r.Nom = QStringLiteral("Compte %1").arg(i);
            r.IBAN = ibanOf(i);
            r.TypeCompte = QStringLiteral("checking");
            r.Obsolete = QStringLiteral("NON");
            r.Status = QStringLiteral("successful");
            // Balances run upwards from -1233.5 at i = 1 and turn positive from i = 1235.
            r.Solde = -1234.5 + i;
            r.Devise = QStringLiteral("EUR");
            r.ItemID = QStringLiteral("9001");
            inst.dm->FDMemTableaccount.rows.push_back(std::move(r));
        }
        state.ResumeTiming();
        inst.dm->ExportComptesBridgeCSV(path);
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ExportComptesBridgeCSV)->Arg(Taille(3000))->Unit(benchmark::kMillisecond);

// A whole providers list arriving in reverse id order, then one lookup per bank.
static void BM_ProvidersRemplirEtResoudre(benchmark::State& state)
{
    Installation inst;
    TProviders catalogue;
    // Points the global catalogue at the local one for the lookups; it is reset to null at the
    // end, before `catalogue` is destroyed, so the global never outlives it.
    Providers = &catalogue;
    const int n = static_cast<int>(state.range(0));
    std::vector<ProviderRow> rows;
    for (int i = n; i > 0; --i) rows.push_back({i, QStringLiteral("Banque %1").arg(i), QStringLiteral("FR")});
    for (auto _ : state) {
        catalogue.Remplir(rows);
        // One lookup every 97 ids: at n = 100000 that is i = 1, 98, ..., 99910, 1031 lookups per
        // iteration.
        for (int i = 1; i <= n; i += 97)
            benchmark::DoNotOptimize(inst.dm->ResoudreNomBanque(QStringLiteral("Provider %1 / CARTE").arg(i)));
    }
    Providers = nullptr;
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ProvidersRemplirEtResoudre)->Arg(Taille(100000))->Unit(benchmark::kMillisecond);

// Consent alerts over 2,000 accounts and 100,000 entries (one grouped query).
static void BM_VerifierExpirationConsentements(benchmark::State& state)
{
    Installation inst;
    SqlConnection& c = inst.dm->UnConnection_dossier;
    // 2000 accounts at the real size, 200 under CLARVEL_BENCH_SMALL.
    const int accounts = Taille(2000);
    {
        // All setup rows go in one untimed transaction before the loop.
        SqlTransaction tr(c);
        SqlQuery acc(c, QStringLiteral("INSERT INTO T_COMPTES (iban, nom_banque, date_fin_consentement) "
                                       "VALUES (:iban, 'Banque', :fin)"));
        for (int i = 0; i < accounts; ++i) {
            acc.reset();
            acc.bind("iban", ibanOf(i)).bind("fin", QStringLiteral("2024-06-%1").arg(1 + i % 28, 2, 10, QChar(u'0')));
            acc.exec();
        }
        SqlQuery e(c, QStringLiteral("INSERT INTO T_ECRITURES (compte_id, import_id, id_bridge, iban, date_ecriture) "
                                     "VALUES (1, 1, :id, :iban, :d)"));
        // Entry i goes to account i % accounts with a May 2024 date; every entry has compte_id 1,
        // so only the IBAN ties it to an account.
        for (int i = 0, n = Taille(100000); i < n; ++i) {
            e.reset();
            e.bind("id", QString::number(i))
                .bind("iban", ibanOf(i % accounts))
                .bind("d", QStringLiteral("2024-05-%1").arg(1 + i % 28, 2, 10, QChar(u'0')));
            e.exec();
        }
        tr.commit();
    }
    QStringList alerts;
    for (auto _ : state) {
        inst.dm->VerifierExpirationConsentements(&alerts);
        benchmark::DoNotOptimize(alerts.size());
    }
    state.SetItemsProcessed(state.iterations() * accounts);
}
// No Arg: the sizes are fixed inside the function through Taille.
BENCHMARK(BM_VerifierExpirationConsentements)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
