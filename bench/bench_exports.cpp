// Loading and exporting 100,000 entries over 30 IBANs as statement CSV and OFX files, marks
// included, against a floor that only writes the same bytes from ready buffers to the same files and
// runs the same UPDATE statements (and the file's T_EXPORTS row), values bound by position, in one
// transaction per file.
#include "BenchCommun.h"
#include "exports/UExportUtils.h"
#include "platform/Clock.h"
#include "platform/SqlConnection.h"
#include "store/Udatamodule1.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <cctype>
#include <fcntl.h>
#include <unistd.h>
#include <map>
#include <memory>

namespace {

// 100000 entries at the real size, 200 under CLARVEL_BENCH_SMALL; evaluated once at start-up,
// before any benchmark runs.
const int kEntrees = Taille(100000);
// Entry n belongs to IBAN index n % 30 and to compte_id n % 30 + 1.
constexpr int kIbans = 30;

// A fixed clock so exports stamp 2026-03-15 at 10:20:30, the same date and time the floor writes
// as literals into the marks and T_EXPORTS.
class HorlogeFixe final : public Clock {
public:
    QDateTime now() const override { return QDateTime(QDate(2026, 3, 15), QTime(10, 20, 30)); }
};

// One written file: its path, bytes and entries, to replay in the baseline.
struct Fichier {
    QString chemin;
    std::string chemin8, iban8; // ready for the floor
    QByteArray octets;
    qint64 compteId = 0;
    QString iban;
    // The ids of the entries exported for this IBAN; the floor runs one mark UPDATE per id.
    std::vector<qint64> ids;
};

struct Installation {
    QTemporaryDir dir;
    std::unique_ptr<TDataModule1> dm;
    QString sortieCsv, sortieOfx;
    std::vector<Fichier> csv, ofx;

    Installation()
    {
        setAppClock(std::make_shared<HorlogeFixe>());
        dm = std::make_unique<TDataModule1>(dir.path());
        dm->DataModuleCreate();
        // The user the floor writes as 'MARIE' in its marks and its T_EXPORTS row.
        dm->user_courant_login = QStringLiteral("MARIE");
        dm->user_courant_niveau = 9;
        sortieCsv = dir.path() + QStringLiteral("/csv/");
        sortieOfx = dir.path() + QStringLiteral("/ofx/");
        SqlConnection& c = dm->UnConnection_dossier;
        SqlTransaction tx(c);
        SqlQuery q(c, QStringLiteral("INSERT INTO T_ECRITURES (compte_id, import_id, id_bridge, account_id, iban, "
                                     "bank_name, account_type, date_ecriture, description, provider_description, amount, "
                                     "amount_txt, value_date, updated_at) VALUES (:c, 1, :id, :a, :i, 'Banque', "
                                     "'checking', :d, :de, :o, :m, :mt, :v, '2026-01-31T10:00:00Z')"));
        for (int n = 0; n < kEntrees; ++n) {
            const int k = n % kIbans;
            // Amounts spread from -1000.00 to 999.99: n = 1 gives (7919 - 100000) / 100 = -920.81,
            // n = 13 gives (102947 - 100000) / 100 = 29.47.
            const double montant = ((n * 7919) % 200000 - 100000) / 100.0;
            // Dates walk through 2025 one day per entry and wrap after 365 entries.
            const QDate d = QDate(2025, 1, 1).addDays(n % 365);
            q.reset();
            q.bind("c", k + 1)
                .bind("id", QStringLiteral("TX-%1").arg(n))
                .bind("a", QStringLiteral("ACC%1").arg(k))
                .bind("i", QStringLiteral("FR76300010079412345678%1").arg(k, 5, 10, QLatin1Char('0')))
                .bind("d", d.toString(u"yyyy-MM-dd"))
                .bind("de", QString::fromUtf8("Paiement carte café n°%1 & co").arg(n))
                .bind("o", QStringLiteral("CB MAGASIN %1 PARIS 75001").arg(n))
                .bind("m", montant)
                .bind("mt", QString::number(montant, 'f', 2))
                .bind("v", d.toString(u"yyyy-MM-dd"));
            q.exec();
        }
        tx.commit();
        // One real run of each export gives the baseline its files and entries.
        csv = capturer(sortieCsv, [&] { exporterCsv(); });
        ofx = capturer(sortieOfx, [&] { exporterOfx(); });
    }

    void charger() { dm->ChargerExportEnMemTable({}, {}, {}, {}, true, QStringLiteral("NOCARD")); }
    void exporterCsv()
    {
        // Each export reloads the export table first, so timed runs include the load.
        charger();
        dm->ExporterCSVCompte({}, sortieCsv, {}, {}, QStringLiteral("REEXPORT"), false);
    }
    void exporterOfx()
    {
        charger();
        int nb = 0;
        QString erreur;
        if (ExporterRelevesOFXSilencieux(&dm->UnConnection_dossier, &dm->FDMemTableExport, sortieOfx,
                                         QStringLiteral("REEXPORT"), QStringLiteral("MARIE"), nb, erreur) < 0)
            throw std::runtime_error(erreur.toStdString());
    }

    // Runs the export, groups the loaded export rows by IBAN to collect each account's compte_id
    // and entry ids, then reads back every file T_EXPORTS records under `dossier`, in export_id
    // order, with its bytes.
    template <class F>
    std::vector<Fichier> capturer(const QString& dossier, F exporter)
    {
        exporter();
        std::map<QString, Fichier> parIban;
        for (const ExportRow& r : dm->FDMemTableExport.rows) {
            Fichier& f = parIban[r.iban];
            f.iban = r.iban;
            f.compteId = r.compte_id;
            f.ids.push_back(r.ecriture_id);
        }
        std::vector<Fichier> out;
        // A prefix match on the folder keeps the other format's files out, since csv/ and ofx/
        // differ.
        SqlQuery q(dm->UnConnection_dossier, QStringLiteral("SELECT iban, fichier_genere FROM T_EXPORTS WHERE "
                                                            "fichier_genere LIKE :d || '%' ORDER BY export_id"));
        q.bind("d", dossier);
        while (q.next()) {
            // Copied, ids included; an IBAN absent from the export rows gets an empty entry from
            // operator[].
            Fichier f = parIban[q.text(0)];
            f.chemin = q.text(1);
            f.chemin8 = f.chemin.toStdString();
            f.iban8 = f.iban.toStdString();
            QFile file(f.chemin);
            if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("fichier");
            f.octets = file.readAll();
            out.push_back(std::move(f));
        }
        return out;
    }

    // The floor: the same bytes from ready buffers to the same files, and the same statements with
    // their values bound by position, one transaction per file.
    void baseline(const std::vector<Fichier>& fichiers, const char* format)
    {
        sqlite3* h = dm->UnConnection_dossier.handle();
        sqlite3_stmt* maj = nullptr;
        sqlite3_stmt* ins = nullptr;
        // The program's statement with its parameters (:d, :h, :u, :f, :id, in that order) by position.
        std::string sqlMaj;
        // Rewrites each named parameter as '?': a ':' and the letters, digits or underscores after
        // it, e.g. "id = :id" becomes "id = ?"; positions then follow the order the names appear
        // in the text.
        for (const char* p = kSqlMarquerEcriture; *p; ++p) {
            if (*p != ':') {
                sqlMaj += *p;
                continue;
            }
            sqlMaj += '?';
            while (std::isalnum(static_cast<unsigned char>(p[1])) || p[1] == '_') ++p;
        }
        sqlite3_prepare_v2(h, sqlMaj.c_str(), -1, &maj, nullptr);
        sqlite3_prepare_v2(h,
                           "INSERT INTO T_EXPORTS (compte_id, date_export, heure_export, user_export, format_export, "
                           "iban, date_debut_export, date_fin_export, nb_ecritures_exportees, total_debit_exporte, "
                           "total_credit_exporte, fichier_genere, type_export) VALUES (?, '2026-03-15', '10:20:30', "
                           "'MARIE', ?, ?, '2025-01-01', '2025-12-31', ?, 0, 0, ?, 'REEXPORT')",
                           -1, &ins, nullptr);
        for (const Fichier& f : fichiers) {
            // Truncates and rewrites the file byte for byte; a failed open or a short write
            // throws.
            const int fd = ::open(f.chemin8.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || ::write(fd, f.octets.constData(), static_cast<size_t>(f.octets.size())) != f.octets.size())
                throw std::runtime_error("écriture");
            ::close(fd);
            sqlite3_exec(h, "BEGIN", nullptr, nullptr, nullptr);
            // The first four values are bound once per file: sqlite3_reset keeps bindings, so only
            // the id at position 5 is rebound for each entry.
            sqlite3_bind_text(maj, 1, "2026-03-15", -1, SQLITE_STATIC);
            sqlite3_bind_text(maj, 2, "10:20:30", -1, SQLITE_STATIC);
            sqlite3_bind_text(maj, 3, "MARIE", -1, SQLITE_STATIC);
            sqlite3_bind_text(maj, 4, format, -1, SQLITE_STATIC);
            for (const qint64 id : f.ids) {
                sqlite3_bind_int64(maj, 5, id);
                if (sqlite3_step(maj) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(h));
                sqlite3_reset(maj);
            }
            // One T_EXPORTS row per file, its count the number of entry ids and both totals zero.
            sqlite3_bind_int64(ins, 1, f.compteId);
            sqlite3_bind_text(ins, 2, format, -1, SQLITE_STATIC);
            sqlite3_bind_text(ins, 3, f.iban8.c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_int64(ins, 4, static_cast<sqlite3_int64>(f.ids.size()));
            sqlite3_bind_text(ins, 5, f.chemin8.c_str(), -1, SQLITE_STATIC);
            if (sqlite3_step(ins) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(h));
            sqlite3_reset(ins);
            if (sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
                throw std::runtime_error(sqlite3_errmsg(h));
        }
        sqlite3_finalize(maj);
        sqlite3_finalize(ins);
    }

    // Empties and recreates both output folders before each timed run; the database is left as it
    // is, so marks and T_EXPORTS rows build up across runs.
    void vider()
    {
        for (const QString& d : {sortieCsv, sortieOfx}) {
            QDir(d).removeRecursively();
            QDir().mkpath(d);
        }
    }
};

// Built on first call and shared by every benchmark in the process, so the inserts and the two
// captured exports are paid once, outside all timing.
Installation& installation()
{
    static Installation in;
    return in;
}

template <class F>
void mesurer(benchmark::State& state, F travail)
{
    Installation& in = installation();
    for (auto _ : state) {
        // Emptying the folders is kept out of the measured time.
        state.PauseTiming();
        in.vider();
        state.ResumeTiming();
        travail(in);
    }
    // A fixed label of the entry count, the same for every benchmark.
    state.counters["entrees"] = kEntrees;
}

// The floor of both formats, to set against BM_ChargerEtExporter_CsvEtOfx.
void BM_Baseline_CsvEtOfx(benchmark::State& state)
{
    mesurer(state, [](Installation& in) {
        in.baseline(in.csv, "CSV");
        in.baseline(in.ofx, "OFX");
    });
}
BENCHMARK(BM_Baseline_CsvEtOfx)->Unit(benchmark::kMillisecond);

void BM_ChargerEtExporter_CsvEtOfx(benchmark::State& state)
{
    mesurer(state, [](Installation& in) {
        in.exporterCsv();
        in.exporterOfx();
    });
}
BENCHMARK(BM_ChargerEtExporter_CsvEtOfx)->Unit(benchmark::kMillisecond);

// Each format alone, floor then real export, so each can be compared with its own floor.
void BM_Baseline_Csv(benchmark::State& state)
{
    mesurer(state, [](Installation& in) { in.baseline(in.csv, "CSV"); });
}
BENCHMARK(BM_Baseline_Csv)->Unit(benchmark::kMillisecond);

void BM_ChargerEtExporter_Csv(benchmark::State& state)
{
    mesurer(state, [](Installation& in) { in.exporterCsv(); });
}
BENCHMARK(BM_ChargerEtExporter_Csv)->Unit(benchmark::kMillisecond);

void BM_Baseline_Ofx(benchmark::State& state)
{
    mesurer(state, [](Installation& in) { in.baseline(in.ofx, "OFX"); });
}
BENCHMARK(BM_Baseline_Ofx)->Unit(benchmark::kMillisecond);

void BM_ChargerEtExporter_Ofx(benchmark::State& state)
{
    mesurer(state, [](Installation& in) { in.exporterOfx(); });
}
BENCHMARK(BM_ChargerEtExporter_Ofx)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
