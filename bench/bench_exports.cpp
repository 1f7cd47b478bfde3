// Loading and exporting 100,000 entries over 30 IBANs as statement CSV and OFX files, marks
// included, against a baseline that only writes the same bytes to the same files and runs the same
// UPDATE statements (and the file's T_EXPORTS row) in one transaction per file.
#include "exports/UExportUtils.h"
#include "platform/Clock.h"
#include "platform/SqlConnection.h"
#include "store/Udatamodule1.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <map>
#include <memory>

namespace {

constexpr int kEntrees = 100000;
constexpr int kIbans = 30;

class HorlogeFixe final : public Clock {
public:
    QDateTime now() const override { return QDateTime(QDate(2026, 3, 15), QTime(10, 20, 30)); }
};

// One written file: its path, bytes and entries, to replay in the baseline.
struct Fichier {
    QString chemin;
    QByteArray octets;
    qint64 compteId = 0;
    QString iban;
    QStringList ids;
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
            const double montant = ((n * 7919) % 200000 - 100000) / 100.0;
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

    template <class F>
    std::vector<Fichier> capturer(const QString& dossier, F exporter)
    {
        exporter();
        std::map<QString, Fichier> parIban;
        for (const ExportRow& r : dm->FDMemTableExport.rows) {
            Fichier& f = parIban[r.iban];
            f.iban = r.iban;
            f.compteId = r.compte_id;
            f.ids << QString::number(r.ecriture_id);
        }
        std::vector<Fichier> out;
        SqlQuery q(dm->UnConnection_dossier, QStringLiteral("SELECT iban, fichier_genere FROM T_EXPORTS WHERE "
                                                            "fichier_genere LIKE :d || '%' ORDER BY export_id"));
        q.bind("d", dossier);
        while (q.next()) {
            Fichier f = parIban[q.text(0)];
            f.chemin = q.text(1);
            QFile file(f.chemin);
            if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error("fichier");
            f.octets = file.readAll();
            out.push_back(std::move(f));
        }
        return out;
    }

    // The floor: the same bytes to the same files, the same statements, one transaction per file.
    void baseline(const std::vector<Fichier>& fichiers, const QString& format)
    {
        SqlConnection& c = dm->UnConnection_dossier;
        SqlQuery maj(c, QString::fromLatin1(kSqlMarquerEcriture));
        for (const Fichier& f : fichiers) {
            QFile file(f.chemin);
            if (!file.open(QIODevice::WriteOnly) || file.write(f.octets) != f.octets.size())
                throw std::runtime_error("écriture");
            file.close();
            SqlTransaction tx(c);
            for (const QString& id : f.ids) {
                maj.reset();
                maj.bind("d", QStringLiteral("2026-03-15"))
                    .bind("h", QStringLiteral("10:20:30"))
                    .bind("u", QStringLiteral("MARIE"))
                    .bind("f", format)
                    .bind("id", id.toLongLong());
                maj.exec();
            }
            SqlQuery ins(c, QStringLiteral("INSERT INTO T_EXPORTS (compte_id, date_export, heure_export, user_export, "
                                           "format_export, iban, date_debut_export, date_fin_export, "
                                           "nb_ecritures_exportees, total_debit_exporte, total_credit_exporte, "
                                           "fichier_genere, type_export) VALUES (:c, '2026-03-15', '10:20:30', 'MARIE', "
                                           ":f, :i, '2025-01-01', '2025-12-31', :n, 0, 0, :fi, 'REEXPORT')"));
            ins.bind("c", f.compteId).bind("f", format).bind("i", f.iban).bind("n", static_cast<int>(f.ids.size()));
            ins.bind("fi", f.chemin);
            ins.exec();
            tx.commit();
        }
    }

    void vider()
    {
        for (const QString& d : {sortieCsv, sortieOfx}) {
            QDir(d).removeRecursively();
            QDir().mkpath(d);
        }
    }
};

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
        state.PauseTiming();
        in.vider();
        state.ResumeTiming();
        travail(in);
    }
    state.counters["entrees"] = kEntrees;
}

void BM_Baseline_CsvEtOfx(benchmark::State& state)
{
    mesurer(state, [](Installation& in) {
        in.baseline(in.csv, QStringLiteral("CSV"));
        in.baseline(in.ofx, QStringLiteral("OFX"));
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

void BM_Baseline_Csv(benchmark::State& state)
{
    mesurer(state, [](Installation& in) { in.baseline(in.csv, QStringLiteral("CSV")); });
}
BENCHMARK(BM_Baseline_Csv)->Unit(benchmark::kMillisecond);

void BM_ChargerEtExporter_Csv(benchmark::State& state)
{
    mesurer(state, [](Installation& in) { in.exporterCsv(); });
}
BENCHMARK(BM_ChargerEtExporter_Csv)->Unit(benchmark::kMillisecond);

void BM_Baseline_Ofx(benchmark::State& state)
{
    mesurer(state, [](Installation& in) { in.baseline(in.ofx, QStringLiteral("OFX")); });
}
BENCHMARK(BM_Baseline_Ofx)->Unit(benchmark::kMillisecond);

void BM_ChargerEtExporter_Ofx(benchmark::State& state)
{
    mesurer(state, [](Installation& in) { in.exporterOfx(); });
}
BENCHMARK(BM_ChargerEtExporter_Ofx)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
