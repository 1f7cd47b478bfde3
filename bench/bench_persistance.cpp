// Persistence of a synchronisation's rows against the least work that stores the same rows (the floor),
// and the redundant-identifier pass of a synchronisation that brings nothing new, on a small and on
// a large store.
#include "BenchCommun.h"
#include "platform/Regional.h"
#include "platform/SqlConnection.h"
#include "store/Udatamodule1.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>
#include <map>
#include <memory>

namespace {

const QDateTime kStamp(QDate(2024, 6, 10), QTime(9, 30, 15));

struct Installation {
    QTemporaryDir dir;
    std::unique_ptr<TDataModule1> dm;
    Installation()
    {
        dm = std::make_unique<TDataModule1>(dir.path());
        dm->DataModuleCreate();
        dm->mode_persistance = QStringLiteral("INCREMENTAL");
    }
};

QString ibanOf(int i) { return QStringLiteral("FR76%1").arg(i, 23, 10, QChar(u'0')); }

// n rows spread over `comptes` accounts, with the texts a Bridge transaction carries.
void Remplir(TDataModule1& dm, int n, int comptes)
{
    for (int c = 0; c < comptes; ++c) {
        SqlQuery q(dm.UnConnection_dossier, QStringLiteral("INSERT INTO T_COMPTES (iban) VALUES (:i)"));
        q.bind("i", ibanOf(c)).exec();
    }
    auto& rows = dm.FDMemTableHistoriqueBancaire.rows;
    rows.clear();
    rows.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
        const int c = i % comptes;
        HistoriqueRow r;
        r.id = QString::number(100000000 + i);
        r.account_id = QString::number(5000 + c);
        r.item_id = QStringLiteral("9001");
        r.iban = ibanOf(c);
        r.bank_name = QStringLiteral("Banque Test");
        r.account_name = QStringLiteral("Compte courant");
        r.account_type = QStringLiteral("checking");
        r.date = QDate(2024, 1, 1).addDays(i % 365);
        r.date_iso = Regional::DateIso(r.date);
        r.description = QStringLiteral("PRLV SEPA FOURNISSEUR %1").arg(i % 97);
        r.provider_description = QStringLiteral("PRLV SEPA FOURNISSEUR %1 REF 0000%2").arg(i % 97).arg(i);
        r.amount = -12.34 - (i % 1000);
        r.amount_txt = QString::number(*r.amount, 'f', 2);
        r.currency_code = QStringLiteral("EUR");
        r.operation_type = QStringLiteral("direct_debit");
        r.booking_date = r.date_iso;
        r.transaction_date = r.date_iso;
        r.value_date = r.date_iso;
        r.updated_at = QStringLiteral("2024-06-01T08:00:00.000Z");
        r.date_recup = kStamp;
        rows.push_back(std::move(r));
    }
    dm.FDateRecupSessionCourante = kStamp;
}

// The rows one persistence of n rows stores, from one untimed run of it.
const LignesPlancher& lignesStockees(int n)
{
    static std::map<int, LignesPlancher> parTaille;
    auto it = parTaille.find(n);
    if (it != parTaille.end()) return it->second;
    Installation inst;
    Remplir(*inst.dm, n, 30);
    inst.dm->PersisterEcrituresEnBase();
    LireEcritures(inst.dm->UnConnection_dossier, parTaille[n]);
    return parTaille[n];
}

} // namespace

// The floor: the rows the persistence stores, written again into a fresh database of the same
// accounts, values bound by position from ready buffers, in one transaction.
static void BM_Plancher_Insertions(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const LignesPlancher& lignes = lignesStockees(n);
    for (auto _ : state) {
        state.PauseTiming();
        auto inst = std::make_unique<Installation>();
        Remplir(*inst->dm, 1, 30);
        state.ResumeTiming();
        InsererEcritures(inst->dm->UnConnection_dossier, lignes);
        state.PauseTiming();
        inst.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_Plancher_Insertions)->Arg(Taille(100000))->Unit(benchmark::kMillisecond)->Iterations(2);

static void BM_PersisterEcrituresEnBase(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto inst = std::make_unique<Installation>();
        Remplir(*inst->dm, n, 30);
        state.ResumeTiming();
        inst->dm->PersisterEcrituresEnBase();
        state.PauseTiming();
        if (inst->dm->FTotalNouvellesEcritures != n) state.SkipWithError("rows missing");
        inst.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_PersisterEcrituresEnBase)->Arg(Taille(100000))->Arg(Taille(200000))->Unit(benchmark::kMillisecond)->Iterations(2);

// The redundant-identifier pass after a synchronisation that brought nothing: 30 IBANs, one of them
// with an old deactivated channel, over a store of the given size.
static void BM_DetecterAccountIdInferieurs(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    Installation inst;
    Remplir(*inst.dm, n, 30);
    inst.dm->PersisterEcrituresEnBase();
    {
        SqlQuery q(inst.dm->UnConnection_dossier,
                   QStringLiteral("INSERT INTO T_ECRITURES (compte_id, import_id, id_bridge, account_id, iban, "
                                  "date_ecriture, amount) VALUES (1, 1, 'VIEUX', '42', :i, '2020-01-01', 1)"));
        q.bind("i", ibanOf(0)).exec();
    }
    inst.dm->DetecterEtDesactiverAccountIdInferieurs();
    for (auto _ : state) {
        inst.dm->DetecterEtDesactiverAccountIdInferieurs();
        benchmark::DoNotOptimize(inst.dm->ExisteAccountIdPlusRecentEnBase(QStringLiteral("5003"), ibanOf(3)));
    }
}
BENCHMARK(BM_DetecterAccountIdInferieurs)->Arg(Taille(5000))->Arg(Taille(500000))->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
