// The synchronisation at a large customer's sizes: processing and persisting a hundred thousand
// fetched transactions, a synchronisation that brings nothing new on a long stored history, and a
// whole synchronisation paging through the Bridge stand-in. The baseline is what the persistence
// cannot beat: the same stored rows written again with the least work (see BenchCommun.h).
//
// Each benchmark times only the work under test (manual time): building the installation and its
// input happens before the clock starts. Peak resident memory is reported in MB ("peak_rss_MB"),
// measured from the start of the timed call when the system lets the peak be reset.
#include "BenchCommun.h"
#include "bank/EcrituresSql.h"
#include "bank/UProviders.h"
#include "platform/SqlConnection.h"
#include "store/Udatamodule1.h"
#include "support/FakeBridge.h"
#include "support/ProgramBridge.h"
#include "support/TempInstallation.h"

#include <benchmark/benchmark.h>

#include <QDate>
#include <QDateTime>
#include <QStringList>

#include <chrono>
#include <fstream>
#include <malloc.h>
#include <map>
#include <memory>
#include <sys/resource.h>
#include <vector>

namespace {

constexpr int kComptes = 30;
constexpr qint64 kPremierId = 38000000000000;

QString ibanOf(int compte) { return QStringLiteral("FR76300010079412345%1").arg(compte, 8, 10, QChar(u'0')); }
QString accountOf(int compte) { return QString::number(1001 + compte); }

// Row i of n synthetic transactions: accounts in turn, dates over three years in the order of i,
// distinct labels and amounts, updated_at one second apart.
TransactionRow ligne(int i, int n)
{
    const int compte = i % kComptes;
    TransactionRow r;
    r.id = QString::number(kPremierId + i);
    r.account_id = accountOf(compte);
    r.item_id = QStringLiteral("9001");
    r.iban = ibanOf(compte);
    r.bank_name = QStringLiteral("Banque Test");
    r.account_name = QStringLiteral("Compte %1").arg(compte);
    r.account_type = QStringLiteral("checking");
    r.date = QDate(2021, 1, 1).addDays(static_cast<qint64>(i) * 1095 / n);
    r.date_iso = r.date.toString(Qt::ISODate);
    r.description = QStringLiteral("PAIEMENT CB %1 MAGASIN %2").arg(i).arg(i % 97);
    r.provider_description = QStringLiteral("CB*%1 MAGASIN %2 PARIS").arg(i).arg(i % 97);
    const int centimes = (i % 2 == 0 ? -1 : 1) * (100 + (i * 37) % 250000);
    r.amount = centimes / 100.0;
    r.amount_txt = QString::number(centimes / 100.0, 'f', 2);
    r.currency_code = QStringLiteral("EUR");
    r.operation_type = QStringLiteral("card");
    r.booking_date = r.date_iso;
    r.transaction_date = r.date_iso;
    r.value_date = r.date_iso;
    r.updated_at = QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC)
                       .addSecs(i)
                       .toString(QStringLiteral("yyyy-MM-ddThh:mm:ss.zzzZ"));
    return r;
}

FakeBridge::Transaction versBridge(const TransactionRow& r)
{
    FakeBridge::Transaction t;
    t.id = r.id.toStdString();
    t.accountId = r.account_id.toStdString();
    t.amount = r.amount_txt.toStdString();
    t.cleanDescription = r.description.toStdString();
    t.providerDescription = r.provider_description.toStdString();
    t.operationType = r.operation_type.toStdString();
    t.date = r.date_iso.toStdString();
    t.bookingDate = r.booking_date.toStdString();
    t.transactionDate = r.transaction_date.toStdString();
    t.valueDate = r.value_date.toStdString();
    t.updatedAt = r.updated_at.toStdString();
    return t;
}

AccountRow compteBridge(int compte)
{
    AccountRow a;
    a.ID = accountOf(compte);
    a.ItemID = QStringLiteral("9001");
    a.Obsolete = QStringLiteral("NON");
    a.TypeCompte = QStringLiteral("checking");
    a.Nom = QStringLiteral("Compte %1").arg(compte);
    a.Banque = QStringLiteral("Banque Test");
    a.IBAN = ibanOf(compte);
    a.Solde = 1520.35;
    a.Devise = QStringLiteral("EUR");
    a.Status = QStringLiteral("successful");
    return a;
}

// The accounts of the synthetic rows, in T_COMPTES and in the accounts table.
void declarerComptes(TDataModule1& dm)
{
    dm.EnsureBridgeMemTablesOpen();
    dm.FDMemTableaccount.rows.clear();
    for (int c = 0; c < kComptes; ++c) {
        dm.SyncCompteVersBase(accountOf(c), QStringLiteral("9001"), QStringLiteral("checking"),
                              QStringLiteral("Banque Test"), ibanOf(c), QStringLiteral("1520.35"),
                              QStringLiteral("2024-01-01T00:00:00Z"));
        dm.FDMemTableaccount.rows.push_back(compteBridge(c));
    }
}

// Writes rows [0, n) of the synthetic set into T_ECRITURES with the program's own values, in one
// transaction: a stored history to synchronise against.
void ecrireHistorique(TempInstallation& inst, int n)
{
    TDataModule1& dm = inst.dm();
    std::vector<qint64> ids(kComptes, 0);
    {
        SqlQuery q(inst.db(), QStringLiteral("SELECT compte_id FROM T_COMPTES WHERE iban = :iban"));
        for (int c = 0; c < kComptes; ++c) {
            q.reset();
            q.bind("iban", ibanOf(c));
            if (q.next()) ids[static_cast<size_t>(c)] = q.integer(0);
        }
    }
    SqlTransaction tx(inst.db());
    SqlQuery ecriture(inst.db(), QString::fromLatin1(kSqlInsertAuditEcriture)
                                     .replace(QStringLiteral("T_AUDIT_ECRITURES"), QStringLiteral("T_ECRITURES")));
    const QString jour = QStringLiteral("2024-06-01"), heure = QStringLiteral("08:00:00");
    for (int i = 0; i < n; ++i) {
        HistoriqueRow r;
        static_cast<TransactionRow&>(r) = ligne(i, n);
        r.date_recup = QDateTime(QDate(2024, 6, 1), QTime(8, 0));
        ecriture.reset();
        dm.RemplirParamsEcriture(ecriture, r, ids[static_cast<size_t>(i % kComptes)], 1 + i % kComptes, jour, heure);
        ecriture.exec();
    }
    tx.commit();
}

// The rows one processing of n fetched rows stores, from one untimed run of it: what the floor
// writes again.
const LignesPlancher& lignesStockees(int n)
{
    static std::map<int, LignesPlancher> parTaille;
    auto it = parTaille.find(n);
    if (it != parTaille.end()) return it->second;
    TempInstallation inst;
    TDataModule1& dm = inst.dm();
    declarerComptes(dm);
    for (int i = 0; i < n; ++i) dm.FDMemTable1.rows.push_back(ligne(i, n));
    dm.mode_persistance = QStringLiteral("INCREMENTAL");
    dm.Traiter_FDMemTable1(QString(), QString(), QString());
    LireEcritures(inst.db(), parTaille[n]);
    return parTaille[n];
}

// Peak resident memory from now on, where the system lets the peak be reset (Linux).
void repartirPicMemoire()
{
    malloc_trim(0);
    std::ofstream clear("/proc/self/clear_refs");
    if (clear) clear << "5";
}

double picMemoireMo()
{
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0; // kB on Linux
}

using Horloge = std::chrono::steady_clock;
double secondesDepuis(Horloge::time_point t0)
{
    return std::chrono::duration<double>(Horloge::now() - t0).count();
}

// A stand-in serving the 30 accounts of the synthetic rows, pages of at most 500 transactions.
struct BridgeSynchro {
    FakeBridge bridge;
    TProviders catalogue;
    std::string user;

    BridgeSynchro()
    {
        user = bridge.addUser("SOC001");
        bridge.addProvider({"574", "Banque Test"});
        bridge.addItem({.id = "9001", .providerId = "574", .authenticationExpiresAt = "2030-09-01T10:00:00.000Z"});
        for (int c = 0; c < kComptes; ++c)
            bridge.addAccount({.id = accountOf(c).toStdString(), .itemId = "9001",
                               .name = QStringLiteral("Compte %1").arg(c).toStdString(),
                               .iban = ibanOf(c).toStdString(), .providerId = "574", .balance = "1520.35"});
        bridge.setPageSize(FakeBridge::kTransactionsPath, 500);
        bridge.start();
        PointProgramAt(bridge);
        Providers = &catalogue;
    }
    ~BridgeSynchro()
    {
        Providers = nullptr;
        bridge.stop();
    }
    QString token() { return QString::fromStdString(bridge.issueToken(user)); }
};

} // namespace

// The floor: the rows the processing of n fetched rows stores (read back from an untimed run of it),
// written again into a fresh database with the same schema, triggers and connection settings, each
// into T_AUDIT_ECRITURES then offered to T_ECRITURES, values bound by position from ready buffers,
// in one transaction.
static void BM_Plancher_Insertions(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    const LignesPlancher& lignes = lignesStockees(n);
    for (auto _ : state) {
        TempInstallation inst;
        declarerComptes(inst.dm());
        const auto t0 = Horloge::now();
        InsererEcritures(inst.db(), lignes);
        state.SetIterationTime(secondesDepuis(t0));
        if (inst.scalar(QStringLiteral("SELECT COUNT(*) FROM T_ECRITURES")).toInt() != n)
            state.SkipWithError("the floor did not store every row");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Plancher_Insertions)->Arg(Taille(100000))->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// Processing (functional key, history, overlaps, inventories) and persistence of n fetched rows
// over 30 accounts into an empty database.
static void BM_TraiterEtPersister(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    double pic = 0;
    for (auto _ : state) {
        TempInstallation inst;
        TDataModule1& dm = inst.dm();
        declarerComptes(dm);
        dm.FDMemTable1.rows.clear();
        dm.FDMemTable1.rows.reserve(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) dm.FDMemTable1.rows.push_back(ligne(i, n));
        dm.mode_persistance = QStringLiteral("INCREMENTAL");
        repartirPicMemoire();
        const auto t0 = Horloge::now();
        // As the synchronisation does: the fetched rows are handed to the history.
        dm.Traiter_FDMemTable1(QString(), QString(), QString(), true);
        state.SetIterationTime(secondesDepuis(t0));
        pic = std::max(pic, picMemoireMo());
        if (dm.FTotalNouvellesEcritures != n)
            state.SkipWithError("the persistence did not insert every row");
    }
    state.counters["peak_rss_MB"] = pic;
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TraiterEtPersister)->Arg(Taille(100000))->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TraiterEtPersister)->Arg(Taille(200000))->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A synchronisation that brings nothing new (the stand-in serves only rows already stored, the
// newest of each account) on a database holding n entries, start-up included (the data module
// opening the database and checking its schema, as a scheduled run starts): its cost should not
// follow n.
static void BM_SynchroRienDeNouveau(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    BridgeSynchro b;
    for (int i = n - 5 * kComptes; i < n; ++i) b.bridge.addTransaction(versBridge(ligne(i, n)));
    TempInstallation inst;
    declarerComptes(inst.dm());
    ecrireHistorique(inst, n);
    const QString token = b.token();
    for (auto _ : state) {
        const auto t0 = Horloge::now();
        TDataModule1 dm(inst.folder());
        DataModule1 = &dm;
        dm.DataModuleCreate();
        dm.ChargerTousLesProviders();
        const SynchroResult r = dm.synchroniser_tout(token, 0);
        state.SetIterationTime(secondesDepuis(t0));
        DataModule1 = &inst.dm();
        if (r.nouvellesEcritures != 0) state.SkipWithError("the synchronisation stored rows it already had");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SynchroRienDeNouveau)->Arg(Taille(5000))->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SynchroRienDeNouveau)->Arg(Taille(500000))->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// A first synchronisation fetching n transactions of 30 accounts in pages of 500 from the stand-in,
// then processing and storing them.
static void BM_SynchroPagesDe500(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    BridgeSynchro b;
    for (int i = 0; i < n; ++i) b.bridge.addTransaction(versBridge(ligne(i, n)));
    double pic = 0;
    for (auto _ : state) {
        TempInstallation inst;
        inst.dm().ChargerTousLesProviders();
        const QString token = b.token();
        repartirPicMemoire();
        const auto t0 = Horloge::now();
        const SynchroResult r = inst.dm().synchroniser_tout(token, 0);
        state.SetIterationTime(secondesDepuis(t0));
        pic = std::max(pic, picMemoireMo());
        if (r.nouvellesEcritures != n) state.SkipWithError("the synchronisation did not store every row");
    }
    state.counters["peak_rss_MB"] = pic;
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SynchroPagesDe500)->Arg(Taille(100000))->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
