// Cost of one journal line, alone and inside a caller's transaction (the synchronisation journals
// many lines while its persistence runs).
#include "platform/SqlConnection.h"
#include "store/Udatamodule1.h"

#include <QTemporaryDir>
#include <benchmark/benchmark.h>

namespace {

struct Install {
    QTemporaryDir dir;
    // Declared after dir, so dir already holds its path when the data module is built.
    TDataModule1 dm{dir.path()};
    Install() { dm.DataModuleCreate(); }
};

void BM_InsertPlainRow(benchmark::State& state)
{
    Install in;
    in.dm.UnConnection_dossier.exec(QStringLiteral("CREATE TABLE T_B (a TEXT)"));
    // One open transaction and one prepared statement for the whole loop; reset clears the
    // previous execution before each rebind.
    SqlTransaction tx(in.dm.UnConnection_dossier);
    SqlQuery q(in.dm.UnConnection_dossier, QStringLiteral("INSERT INTO T_B (a) VALUES (:a)"));
    for (auto _ : state) {
        q.reset();
        q.bind("a", QStringLiteral("ligne de référence"));
        q.exec();
    }
    // Committed only after every timed insert.
    tx.commit();
}
BENCHMARK(BM_InsertPlainRow);

void BM_LogOperationInTransaction(benchmark::State& state)
{
    Install in;
    // Each LogOperation call runs inside this open transaction, as during a synchronisation.
    SqlTransaction tx(in.dm.UnConnection_dossier);
    for (auto _ : state)
        in.dm.LogOperation(QStringLiteral("SYNCHRO"), QStringLiteral("Compte traité : FR7630001007941234567890185"),
                           QStringLiteral("OK"), QStringLiteral("DataModule"));
    tx.commit();
}
BENCHMARK(BM_LogOperationInTransaction);

void BM_LogOperationAutocommit(benchmark::State& state)
{
    Install in;
    // No enclosing transaction: each call commits by itself.
    for (auto _ : state)
        in.dm.LogOperation(QStringLiteral("SYNCHRO"), QStringLiteral("Compte traité"), QStringLiteral("OK"),
                           QStringLiteral("DataModule"));
}
BENCHMARK(BM_LogOperationAutocommit);

void BM_DataModuleStartOnExistingDatabase(benchmark::State& state)
{
    QTemporaryDir dir;
    {
        // The first module creates the database and is destroyed at the end of this scope, so
        // every timed iteration opens an existing one.
        TDataModule1 first(dir.path());
        first.DataModuleCreate();
    }
    for (auto _ : state) {
        TDataModule1 dm(dir.path());
        dm.DataModuleCreate();
    }
}
BENCHMARK(BM_DataModuleStartOnExistingDatabase)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
