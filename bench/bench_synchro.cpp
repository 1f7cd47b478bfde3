// Whole synchronisations against the Bridge stand-in: a run that brings nothing new on a small and
// on a large stored history (its cost must not grow with the history), and a run that fetches
// 100,000 transactions in pages of 500.
#include "bank/UProviders.h"
#include "platform/SqlConnection.h"
#include "store/Udatamodule1.h"
#include "support/FakeBridge.h"
#include "support/ProgramBridge.h"
#include "support/TempInstallation.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

const char* const kIbans[] = {"FR7630001007941234567890185", "FR7610107001011234567890129",
                              "FR7617515900000800000000123"};

struct Env {
    FakeBridge bridge;
    std::string user;
    TProviders catalogue;
    std::unique_ptr<TempInstallation> inst;

    Env()
    {
        user = bridge.addUser("SOC001");
        bridge.addProvider({"574", "Banque Test", "FR", ""});
        for (int a = 0; a < 3; ++a) {
            FakeBridge::Account acc;
            acc.id = std::to_string(1001 + a);
            acc.itemId = std::to_string(9001 + a);
            acc.name = "Compte " + acc.id;
            acc.iban = kIbans[a];
            acc.providerId = "574";
            acc.balance = "100";
            acc.updatedAt = "2024-06-01T08:00:00.000Z";
            bridge.addAccount(acc);
        }
        bridge.start();
        PointProgramAt(bridge);
        Providers = &catalogue;
        inst = std::make_unique<TempInstallation>();
        inst->dm().ChargerTousLesProviders();
    }
    ~Env()
    {
        inst.reset();
        Providers = nullptr;
        bridge.stop();
    }
    QString token() { return QString::fromStdString(bridge.issueToken(user)); }
};

FakeBridge::Transaction transaction(int i, int account)
{
    FakeBridge::Transaction t;
    t.id = std::to_string(38000000000000LL + i);
    t.accountId = std::to_string(1001 + account);
    t.amount = i % 3 == 0 ? "125.40" : "-12.5";
    t.cleanDescription = "LIBELLE " + std::to_string(i % 997);
    t.date = "2024-03-" + std::string(i % 28 < 9 ? "0" : "") + std::to_string(i % 28 + 1);
    t.updatedAt = "2024-04-01T08:00:00.000Z";
    return t;
}

// A synchronisation that brings nothing new: the stored history holds `n` entries over the three
// accounts; Bridge lists the newest few again, all already stored.
void BM_SynchroRienDeNouveau(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    Env env;
    for (int i = 0; i < 30; ++i) env.bridge.addTransaction(transaction(i, i % 3));
    env.inst->dm().synchroniser_tout(env.token(), 10000);
    {
        SqlConnection& c = env.inst->db();
        SqlTransaction tx(c);
        SqlQuery ins(c, QStringLiteral("INSERT INTO T_ECRITURES (compte_id, import_id, id_bridge, account_id, iban, "
                                       "date_ecriture, amount, updated_at) VALUES (1, 1, :id, :acc, :iban, "
                                       "'2023-01-01', -1, :u)"));
        for (int i = 30; i < n; ++i) {
            ins.reset();
            ins.bind("id", QStringLiteral("H%1").arg(i))
                .bind("acc", QString::number(1001 + i % 3))
                .bind("iban", QString::fromLatin1(kIbans[i % 3]))
                .bind("u", QStringLiteral("2023-01-01T08:00:00.000Z"));
            ins.exec();
        }
        tx.commit();
    }
    for (auto _ : state) {
        const SynchroResult r = env.inst->dm().synchroniser_tout(env.token(), 10000);
        if (r.nouvellesEcritures != 0) state.SkipWithError("rows were added");
    }
}
BENCHMARK(BM_SynchroRienDeNouveau)->Arg(5000)->Arg(500000)->Unit(benchmark::kMillisecond);

// A first synchronisation of one account holding 100,000 transactions, read in pages of 500.
void BM_Synchro100000Transactions(benchmark::State& state)
{
    Env env;
    for (int i = 0; i < 100000; ++i) env.bridge.addTransaction(transaction(i, 0));
    for (auto _ : state) {
        state.PauseTiming();
        env.inst.reset(); // the global data module follows the last installation made
        env.inst = std::make_unique<TempInstallation>();
        env.inst->dm().ChargerTousLesProviders();
        state.ResumeTiming();
        const SynchroResult r = env.inst->dm().synchroniser_tout(env.token(), 200000);
        if (r.nouvellesEcritures != 100000) state.SkipWithError("not every row was stored");
    }
}
BENCHMARK(BM_Synchro100000Transactions)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
