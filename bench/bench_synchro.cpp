// The synchronisation at a large customer's sizes: processing and persisting a hundred thousand
// fetched transactions, a synchronisation that brings nothing new on a long stored history, and a
// whole synchronisation paging through the Bridge stand-in. The baseline is what the persistence
// cannot beat: the same rows written with two prepared statements in one transaction.
//
// Each benchmark times only the work under test (manual time): building the installation and its
// input happens before the clock starts. Peak resident memory is reported in MB ("peak_rss_MB"),
// measured from the start of the timed call when the system lets the peak be reset.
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

// The transaction columns shared by T_AUDIT_ECRITURES and T_ECRITURES, bound from one row.
class InsertionLignes {
public:
    InsertionLignes(SqlConnection& c, const char* table) : q_(c, sql(table)) {}

    void inserer(const TransactionRow& r, qint64 compteId, qint64 importId)
    {
        static const QString jour = QStringLiteral("2024-06-01");
        static const QString heure = QStringLiteral("08:00:00");
        static const QString dateRecup = QStringLiteral("2024-06-01 08:00:00");
        static const QString user = QStringLiteral("bench");
        q_.reset();
        q_.bind("compte_id", compteId).bind("import_id", importId).bind("id_bridge", r.id);
        q_.bind("account_id", r.account_id).bind("item_id", r.item_id).bind("iban", r.iban);
        q_.bind("bank_name", r.bank_name).bind("account_name", r.account_name).bind("account_type", r.account_type);
        if (r.date.isValid())
            q_.bind("date_ecriture", r.date.toString(Qt::ISODate));
        else
            q_.bindNull("date_ecriture");
        q_.bind("date_iso", r.date_iso).bind("description", r.description);
        q_.bind("provider_description", r.provider_description).bind("amount", r.amount);
        q_.bind("amount_txt", r.amount_txt).bind("currency_code", r.currency_code);
        q_.bind("operation_type", r.operation_type).bind("booking_date", r.booking_date);
        q_.bind("transaction_date", r.transaction_date).bind("value_date", r.value_date);
        q_.bind("updated_at", r.updated_at).bind("deleted", r.deleted ? 1 : 0).bind("future", r.future ? 1 : 0);
        q_.bind("date_recup", dateRecup).bind("date_import", jour).bind("heure_import", heure);
        q_.bind("user_import", user);
        q_.exec();
    }

private:
    static QString sql(const char* table)
    {
        static const QStringList colonnes = {
            QStringLiteral("compte_id"), QStringLiteral("import_id"), QStringLiteral("id_bridge"),
            QStringLiteral("account_id"), QStringLiteral("item_id"), QStringLiteral("iban"),
            QStringLiteral("bank_name"), QStringLiteral("account_name"), QStringLiteral("account_type"),
            QStringLiteral("date_ecriture"), QStringLiteral("date_iso"), QStringLiteral("description"),
            QStringLiteral("provider_description"), QStringLiteral("amount"), QStringLiteral("amount_txt"),
            QStringLiteral("currency_code"), QStringLiteral("operation_type"), QStringLiteral("booking_date"),
            QStringLiteral("transaction_date"), QStringLiteral("value_date"), QStringLiteral("updated_at"),
            QStringLiteral("deleted"), QStringLiteral("future"), QStringLiteral("date_recup"),
            QStringLiteral("date_import"), QStringLiteral("heure_import"), QStringLiteral("user_import")};
        return QStringLiteral("INSERT INTO %1 (%2) VALUES (:%3)")
            .arg(QString::fromLatin1(table), colonnes.join(QStringLiteral(", ")),
                 colonnes.join(QStringLiteral(", :")));
    }
    SqlQuery q_;
};

std::vector<qint64> compteIds(TempInstallation& inst)
{
    std::vector<qint64> ids(kComptes, 0);
    SqlQuery q(inst.db(), QStringLiteral("SELECT compte_id FROM T_COMPTES WHERE iban = :iban"));
    for (int c = 0; c < kComptes; ++c) {
        q.reset();
        q.bind("iban", ibanOf(c));
        if (q.next()) ids[static_cast<size_t>(c)] = q.integer(0);
    }
    return ids;
}

// Writes rows [0, n) of the synthetic set into the given tables, in one transaction.
void ecrireLignes(TempInstallation& inst, int n, bool audit)
{
    const std::vector<qint64> ids = compteIds(inst);
    SqlTransaction tx(inst.db());
    std::unique_ptr<InsertionLignes> auditQ;
    if (audit) auditQ = std::make_unique<InsertionLignes>(inst.db(), "T_AUDIT_ECRITURES");
    InsertionLignes ecritures(inst.db(), "T_ECRITURES");
    for (int i = 0; i < n; ++i) {
        const TransactionRow r = ligne(i, n);
        const qint64 compteId = ids[static_cast<size_t>(i % kComptes)];
        if (auditQ) auditQ->inserer(r, compteId, 1 + i % kComptes);
        ecritures.inserer(r, compteId, 1 + i % kComptes);
    }
    tx.commit();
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

// Baseline: n rows into T_AUDIT_ECRITURES and T_ECRITURES, two prepared statements, one transaction,
// on a fresh database.
static void BM_BaselineInsertions(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        TempInstallation inst;
        declarerComptes(inst.dm());
        const auto t0 = Horloge::now();
        ecrireLignes(inst, n, true);
        state.SetIterationTime(secondesDepuis(t0));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BaselineInsertions)->Arg(100000)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);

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
        dm.Traiter_FDMemTable1(QString(), QString(), QString());
        state.SetIterationTime(secondesDepuis(t0));
        pic = std::max(pic, picMemoireMo());
        if (dm.FTotalNouvellesEcritures != n)
            state.SkipWithError("the persistence did not insert every row");
    }
    state.counters["peak_rss_MB"] = pic;
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_TraiterEtPersister)->Arg(100000)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TraiterEtPersister)->Arg(200000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// A synchronisation that brings nothing new (the stand-in serves only rows already stored, the
// newest of each account) on a database holding n entries: its cost should not follow n.
static void BM_SynchroRienDeNouveau(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    BridgeSynchro b;
    for (int i = n - 5 * kComptes; i < n; ++i) b.bridge.addTransaction(versBridge(ligne(i, n)));
    TempInstallation inst;
    TDataModule1& dm = inst.dm();
    dm.ChargerTousLesProviders();
    declarerComptes(dm);
    ecrireLignes(inst, n, false);
    const QString token = b.token();
    for (auto _ : state) {
        dm.FDMemTableHistoriqueBancaire.rows.clear();
        dm.FDMemTableHistoriqueRecup.rows.clear();
        const auto t0 = Horloge::now();
        const SynchroResult r = dm.synchroniser_tout(token, 0);
        state.SetIterationTime(secondesDepuis(t0));
        if (r.nouvellesEcritures != 0) state.SkipWithError("the synchronisation stored rows it already had");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SynchroRienDeNouveau)->Arg(5000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SynchroRienDeNouveau)->Arg(500000)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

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
BENCHMARK(BM_SynchroPagesDe500)->Arg(100000)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
