/*
 * Two benchmarks time opening the database file and running applyMigrations with
 * halvernMigrations(). One starts every iteration from a deleted file, and the other from a file
 * migrated once before its loop. Each works in a temporary folder named by the process id and
 * removes the folder when its loop ends.
 */
#include "base/Clock.h"
#include "database/Database.h"
#include "database/Migrations.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <unistd.h>

using namespace halvern::database;

namespace {

const halvern::SystemClock ledgerClock;

// Opening a fresh halvern.db through every migration: what a first start costs.
void BM_OpenFreshDatabaseThroughAllMigrations(benchmark::State& state)
{
    auto dir = std::filesystem::temp_directory_path() / ("halvern-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    for (auto _ : state) {
        // The file and its -wal and -shm side files are deleted outside the timing, so each timed
        // iteration opens an empty file and runs every migration.
        state.PauseTiming();
        std::filesystem::remove(dir / "halvern.db");
        std::filesystem::remove(dir / "halvern.db-wal");
        std::filesystem::remove(dir / "halvern.db-shm");
        state.ResumeTiming();
        auto db = Database::open(dir / "halvern.db");
        auto report = applyMigrations(**db, halvernMigrations(), ledgerClock);
        benchmark::DoNotOptimize(report.ok());
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_OpenFreshDatabaseThroughAllMigrations)->Unit(benchmark::kMillisecond);

// Opening an up-to-date database: what every later start costs.
void BM_OpenMigratedDatabase(benchmark::State& state)
{
    auto dir = std::filesystem::temp_directory_path() / ("halvern-bench-open-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    {
        // This migrates once, untimed. The scope closes that connection before the loop reopens
        // the file, so each timed pass runs against a file that is already up to date.
        auto db = Database::open(dir / "halvern.db");
        (void)applyMigrations(**db, halvernMigrations(), ledgerClock);
    }
    for (auto _ : state) {
        auto db = Database::open(dir / "halvern.db");
        auto report = applyMigrations(**db, halvernMigrations(), ledgerClock);
        benchmark::DoNotOptimize(report.ok());
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_OpenMigratedDatabase)->Unit(benchmark::kMicrosecond);

} // namespace
