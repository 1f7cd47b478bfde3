// Persistence of a synchronisation's rows against two plain prepared inserts per row (the baseline),
// and the redundant-identifier pass of a synchronisation that brings nothing new, on a small and on
// a large store.
#include "platform/Regional.h"
#include "platform/SqlConnection.h"
#include "store/Udatamodule1.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>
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

void BindRow(SqlQuery& q, const HistoriqueRow& r, const QString& stamp)
{
    q.bind("compte_id", 1).bind("import_id", 1).bind("id_bridge", r.id).bind("account_id", r.account_id);
    q.bind("item_id", r.item_id).bind("iban", r.iban).bind("bank_name", r.bank_name);
    q.bind("account_name", r.account_name).bind("account_type", r.account_type);
    q.bind("date_ecriture", Regional::DateIso(r.date)).bind("date_iso", r.date_iso).bind("description", r.description);
    q.bind("provider_description", r.provider_description).bind("amount", *r.amount).bind("amount_txt", r.amount_txt);
    q.bind("currency_code", r.currency_code).bind("operation_type", r.operation_type);
    q.bind("booking_date", r.booking_date).bind("transaction_date", r.transaction_date);
    q.bind("value_date", r.value_date).bind("updated_at", r.updated_at).bind("deleted", 0).bind("future", 0);
    q.bind("date_recup", stamp).bind("date_import", QStringLiteral("2024-06-10"));
    q.bind("heure_import", QStringLiteral("09:30:15")).bind("user_import", QStringLiteral("ADMIN"));
}

const char* const kColonnes =
    "compte_id, import_id, id_bridge, account_id, item_id, iban, bank_name, account_name, account_type, "
    "date_ecriture, date_iso, description, provider_description, amount, amount_txt, currency_code, "
    "operation_type, booking_date, transaction_date, value_date, updated_at, deleted, future, date_recup, "
    "date_import, heure_import, user_import";
const char* const kValeurs =
    ":compte_id, :import_id, :id_bridge, :account_id, :item_id, :iban, :bank_name, :account_name, :account_type, "
    ":date_ecriture, :date_iso, :description, :provider_description, :amount, :amount_txt, :currency_code, "
    ":operation_type, :booking_date, :transaction_date, :value_date, :updated_at, :deleted, :future, :date_recup, "
    ":date_import, :heure_import, :user_import";

} // namespace

// Baseline: the same rows into T_AUDIT_ECRITURES and T_ECRITURES, two prepared inserts per row in
// one transaction.
static void BM_Baseline_DeuxInsertsParLigne(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto inst = std::make_unique<Installation>();
        Remplir(*inst->dm, n, 30);
        SqlConnection& c = inst->dm->UnConnection_dossier;
        state.ResumeTiming();
        {
            SqlTransaction tx(c);
            SqlQuery audit(c, QStringLiteral("INSERT INTO T_AUDIT_ECRITURES (%1) VALUES (%2)")
                                  .arg(QString::fromLatin1(kColonnes), QString::fromLatin1(kValeurs)));
            SqlQuery ecr(c, QStringLiteral("INSERT OR IGNORE INTO T_ECRITURES (%1) VALUES (%2)")
                                .arg(QString::fromLatin1(kColonnes), QString::fromLatin1(kValeurs)));
            const QString stamp = kStamp.toString(Qt::ISODateWithMs);
            for (const HistoriqueRow& r : inst->dm->FDMemTableHistoriqueBancaire.rows) {
                audit.reset();
                BindRow(audit, r, stamp);
                audit.exec();
                ecr.reset();
                BindRow(ecr, r, stamp);
                ecr.exec();
            }
            tx.commit();
        }
        state.PauseTiming();
        inst.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_Baseline_DeuxInsertsParLigne)->Arg(100000)->Unit(benchmark::kMillisecond)->Iterations(2);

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
BENCHMARK(BM_PersisterEcrituresEnBase)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond)->Iterations(2);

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
                   QStringLiteral("INSERT INTO T_ECRITURES (id_bridge, account_id, iban, date_ecriture, amount) "
                                  "VALUES ('VIEUX', '42', :i, '2020-01-01', 1)"));
        q.bind("i", ibanOf(0)).exec();
    }
    inst.dm->DetecterEtDesactiverAccountIdInferieurs();
    for (auto _ : state) {
        inst.dm->DetecterEtDesactiverAccountIdInferieurs();
        benchmark::DoNotOptimize(inst.dm->ExisteAccountIdPlusRecentEnBase(QStringLiteral("5003"), ibanOf(3)));
    }
}
BENCHMARK(BM_DetecterAccountIdInferieurs)->Arg(5000)->Arg(500000)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
