// The silent synchronisation as a scheduler runs it: the whole `clarvel synchro` process (start,
// token, accounts, 100,000 and 200,000 transactions over 30 accounts from the standalone Bridge
// stand-in, persistence, report, exit, peak memory) against a floor: the same stored rows written
// again with the least work, plus the time the standalone stand-in takes to serve the same pages
// once to a plain HTTP client. And the start-up to the first Bridge request on an installation of
// 500,000 entries against an empty one.
#include "BenchCommun.h"
#include "bank/UProviders.h"
#include "platform/SqlConnection.h"
#include "shell/UClarvelCGV.h"
#include "store/Udatamodule1.h"
#include "store/Utools.h"
#include "store/Utoolscrypt.h"
#include "support/FakeBridge.h"
#include "support/ProgramBridge.h"
#include "support/TempInstallation.h"

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const QString kCle = QStringLiteral("CleDeTest-Clarvel19");
const QString kCode = QStringLiteral("AB12CD34");
constexpr int kComptes = 30;

const char* kDonnees = R"({"users":[{"uuid":"u-soc001","external_user_id":"SOC001"}],)"
                       R"("providers":[{"id":574,"name":"Banque Test"}],)"
                       R"("items":[{"id":9001,"provider_id":574,"authentication_expires_at":"2030-09-01T10:00:00.000Z"}]})";

// The same accounts and transactions as the standalone stand-in's --generate options.
void remplir(FakeBridge& b, int transactions)
{
    b.loadData(kDonnees);
    for (int a = 0; a < kComptes; ++a) {
        char iban[40];
        std::snprintf(iban, sizeof iban, "FR7630001007%015d", 700001 + a);
        b.addAccount({.id = std::to_string(700001 + a), .itemId = "9001", .name = "Compte " + std::to_string(a + 1),
                      .iban = iban, .providerId = "574", .balance = "1000.00"});
    }
    for (int i = 0; i < transactions; ++i) {
        const int a = i % kComptes;
        const int day = 1 + (i / kComptes) % 28;
        const int month = 1 + (i / (kComptes * 28)) % 12;
        char date[16], updated[40], amount[32];
        std::snprintf(date, sizeof date, "2025-%02d-%02d", month, day);
        std::snprintf(updated, sizeof updated, "2025-%02d-%02dT10:%02d:%02d.000Z", month, day, (i / 60) % 60, i % 60);
        std::snprintf(amount, sizeof amount, "%s%d.%02d", i % 3 == 0 ? "" : "-", 1 + i % 997, i % 100);
        b.addTransaction({.id = std::to_string(38000000000000LL + i), .accountId = std::to_string(700001 + a),
                          .amount = amount, .cleanDescription = "OPERATION " + std::to_string(i), .date = date,
                          .updatedAt = updated});
    }
}

// A program folder with the executable, the company, accepted terms and settings towards `urlBridge`.
struct Installation {
    QTemporaryDir dir;
    QString folder;
    QString binaire;

    explicit Installation(const QString& urlBridge)
    {
        folder = QFileInfo(dir.path()).canonicalFilePath() + u'/';
        binaire = folder + QStringLiteral("clarvel");
        QFile::copy(QStringLiteral(CLARVEL_BINARY_DIR "/clarvel"), binaire);
        QFile::setPermissions(binaire, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        {
            TDataModule1 dm(folder);
            dm.DataModuleCreate();
            SqlQuery q(dm.UnConnection_dossier,
                       QStringLiteral("UPDATE T_IDENTIFICATION_SOCIETE SET raison_sociale = 'Societe', email = "
                                      "'compta@societe-test.example', code_securite_console = :c, "
                                      "bridge_external_user_id = 'SOC001'"));
            q.bind("c", kCode).exec();
            chemin_prog = folder;
            DefinirCleChiffrement(kCle);
            QString erreur;
            TClarvelCGV::EnregistrerAcceptation(dm.UnConnection_dossier, erreur);
        }
        QFile ini(folder + QStringLiteral("deploiement.ini"));
        ini.open(QIODevice::WriteOnly);
        ini.write(("[CHIFFREMENT]\r\nCle=" + kCle + "\r\n[BRIDGE]\r\nHote=" + urlBridge + "\r\nClientIdCrypte=" +
                   encrypt(QStringLiteral("test-client-id")).remove(u'\r').remove(u'\n') + "\r\nClientSecretCrypte=" +
                   encrypt(QStringLiteral("test-client-secret")).remove(u'\r').remove(u'\n') + "\r\n")
                      .toUtf8());
        DefinirCleChiffrement(QString());
    }
    QString db() const { return folder + QStringLiteral("datas/ORVBANK.db"); }
};

// The standalone stand-in serving `transactions` transactions.
struct BridgeAutonome {
    QProcess p;
    int port = 0;
    QTemporaryDir dir;
    explicit BridgeAutonome(int transactions)
    {
        QFile f(dir.path() + QStringLiteral("/d.json"));
        f.open(QIODevice::WriteOnly);
        f.write(kDonnees);
        f.close();
        p.start(QStringLiteral(CLARVEL_BINARY_DIR "/tests/fake_bridge"),
                {QStringLiteral("--data"), f.fileName(), QStringLiteral("--generate-accounts"), QString::number(kComptes),
                 QStringLiteral("--generate-transactions"), QString::number(transactions), QStringLiteral("--seconds"),
                 QStringLiteral("1800")});
        p.waitForStarted();
        QByteArray out;
        while (!out.contains('\n') && p.waitForReadyRead(60000)) out += p.readAllStandardOutput();
        const int i = out.indexOf("PORT=");
        if (i >= 0) port = out.mid(i + 5).trimmed().toInt();
    }
    ~BridgeAutonome()
    {
        p.closeWriteChannel();
        if (!p.waitForFinished(10000)) p.kill();
    }
    QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port); }
};

// Reads every transactions page of every account from the standalone stand-in with a plain client.
double servirPages(int port)
{
    httplib::Client c("127.0.0.1", port);
    const httplib::Headers h = {{"Client-Id", "test-client-id"}, {"Client-Secret", "test-client-secret"},
                                {"Bridge-Version", FakeBridge::kBridgeVersion}, {"Content-Type", "application/json"}};
    auto tok = c.Post(FakeBridge::kTokenPath, h, R"({"external_user_id":"SOC001"})", "application/json");
    if (!tok) return -1;
    const std::string body = tok->body;
    const auto k = body.find("\"access_token\":\"") + 16;
    httplib::Headers hb = h;
    hb.emplace("Authorization", "Bearer " + body.substr(k, body.find('"', k) - k));
    QElapsedTimer t;
    t.start();
    for (int a = 0; a < kComptes; ++a) {
        std::string cible = std::string(FakeBridge::kTransactionsPath) + "?account_id=" + std::to_string(700001 + a) +
                            "&limit=500";
        for (int page = 0; page < 1000 && !cible.empty(); ++page) {
            auto r = c.Get(cible, hb);
            if (!r || r->status != 200) return -1;
            const auto n = r->body.find("\"next_uri\":\"");
            cible = n == std::string::npos ? std::string() : r->body.substr(n + 12, r->body.find('"', n + 12) - n - 12);
        }
    }
    return static_cast<double>(t.nsecsElapsed()) / 1e9;
}

// The high-water mark of a running process's resident memory, in MB (0 once it is gone).
double picMemoireMo(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string ligne;
    while (std::getline(status, ligne))
        if (ligne.rfind("VmHWM:", 0) == 0) return std::strtod(ligne.c_str() + 6, nullptr) / 1024.0; // kB
    return 0;
}

// One run of the executable to its end, its output thrown away: exit code, wall time and the
// process's own peak resident memory. The peak is read from the running process (the kernel's
// figure for a finished child also counts the memory of the parent it was started from).
struct Execution {
    int code = -1;
    double secondes = 0;
    double picMo = 0;
};

Execution executer(const QString& binaire, const QStringList& arguments)
{
    std::vector<std::string> textes{binaire.toStdString()};
    for (const QString& a : arguments) textes.push_back(a.toStdString());
    std::vector<char*> argv;
    for (std::string& t : textes) argv.push_back(t.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    Execution e;
    QElapsedTimer t;
    t.start();
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return e;
    int status = 0;
    for (;;) {
        const pid_t fini = waitpid(pid, &status, WNOHANG);
        if (fini == pid) break;
        if (fini < 0) return e;
        e.picMo = std::max(e.picMo, picMemoireMo(pid));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    e.secondes = static_cast<double>(t.nsecsElapsed()) / 1e9;
    e.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return e;
}

// The floor of the whole command: the rows it stores (read back from an untimed in-process
// synchronisation of the same data) written again with the least work into a fresh database (see
// BenchCommun.h), plus the time the standalone stand-in takes to serve every page once to a plain
// HTTP client.
void BM_Plancher_InsertionPlusService(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    LignesPlancher lignes;
    {
        FakeBridge bridge;
        remplir(bridge, n);
        bridge.start();
        TProviders catalogue;
        Providers = &catalogue;
        PointProgramAt(bridge);
        TempInstallation inst;
        inst.dm().ChargerTousLesProviders();
        const SynchroResult r =
            inst.dm().synchroniser_tout(QString::fromStdString(bridge.issueToken("SOC001")), 10000);
        Providers = nullptr;
        if (r.nouvellesEcritures != n) state.SkipWithError("incomplete reference synchronisation");
        LireEcritures(inst.db(), lignes);
    }
    BridgeAutonome autonome(n);
    double insertions = 0, services = 0;
    for (auto _ : state) {
        TempInstallation inst;
        QElapsedTimer t;
        t.start();
        InsererEcritures(inst.db(), lignes);
        const double insertion = static_cast<double>(t.nsecsElapsed()) / 1e9;
        const double service = servirPages(autonome.port);
        if (service < 0 || inst.scalar(QStringLiteral("SELECT COUNT(*) FROM T_ECRITURES")).toInt() != n)
            state.SkipWithError("incomplete floor");
        state.SetIterationTime(insertion + service);
        insertions += insertion;
        services += service;
    }
    state.counters["insertion_s"] = benchmark::Counter(insertions, benchmark::Counter::kAvgIterations);
    state.counters["service_s"] = benchmark::Counter(services, benchmark::Counter::kAvgIterations);
}
// Three runs of the floor and of the command at 100,000 rows: the goal is judged on their means, which
// a passing load on the machine moves less than a single run.
BENCHMARK(BM_Plancher_InsertionPlusService)->Arg(Taille(100000))->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The whole process, as a scheduler starts it, with its peak resident memory.
void BM_ClarvelSynchroProcessus(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    BridgeAutonome autonome(n);
    double pic = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Installation inst(autonome.url());
        state.ResumeTiming();
        const Execution e = executer(inst.binaire, {QStringLiteral("synchro"), kCode});
        state.SetIterationTime(e.secondes);
        pic = std::max(pic, e.picMo);
        state.PauseTiming();
        SqlConnection c;
        c.open(inst.db());
        SqlQuery q(c, QStringLiteral("SELECT COUNT(*) FROM T_ECRITURES"));
        if (e.code != 0 || !q.next() || q.integer(0) != n) state.SkipWithError("synchro incomplete");
        state.ResumeTiming();
    }
    state.counters["peak_rss_MB"] = pic;
}
BENCHMARK(BM_ClarvelSynchroProcessus)->Arg(Taille(100000))->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ClarvelSynchroProcessus)->Arg(Taille(200000))->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// Start-up until the first request reaches Bridge, on a store of `n` entries.
void BM_DemarrageJusquaBridge(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    FakeBridge bridge;
    bridge.loadData(kDonnees);
    bridge.start();
    Installation inst(QString::fromStdString(bridge.baseUrl()));
    {
        SqlConnection c;
        c.open(inst.db());
        SqlTransaction tx(c);
        SqlQuery ins(c, QStringLiteral("INSERT INTO T_ECRITURES (compte_id, import_id, id_bridge, account_id, iban, "
                                       "date_ecriture, amount, updated_at) VALUES (1, 1, :id, '700001', "
                                       "'FR7630001007000000000700001', '2023-01-01', -1, '2023-01-01T08:00:00.000Z')"));
        for (int i = 0; i < n; ++i) {
            ins.reset();
            ins.bind("id", QStringLiteral("H%1").arg(i));
            ins.exec();
        }
        tx.commit();
    }
    for (auto _ : state) {
        bridge.clearRequests();
        QElapsedTimer t;
        t.start();
        QProcess p;
        p.start(inst.binaire, {QStringLiteral("synchro"), kCode});
        if (!bridge.waitForRequests(1, std::chrono::seconds(120))) state.SkipWithError("no request");
        state.SetIterationTime(static_cast<double>(t.nsecsElapsed()) / 1e9);
        p.waitForFinished(120000);
    }
}
BENCHMARK(BM_DemarrageJusquaBridge)->Arg(0)->Arg(Taille(500000))->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

BENCHMARK_MAIN();
