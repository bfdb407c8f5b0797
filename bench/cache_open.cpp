// Opening an existing state database with its schema check and migrations, as the first command of a
// run does for each server.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "state/cache_db.hpp"

using namespace orvelle;

namespace {

void OpenExistingStateDatabase(benchmark::State& bench) {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvelle-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return bench.SkipWithError("mkdtemp failed");
    const std::filesystem::path dir = pattern;
    const auto path = state::cache_db_path(dir, "tranquility");
    if (!state::open_state_database(path)) return bench.SkipWithError("cannot create the database");

    for (auto _ : bench) {
        auto db = state::open_state_database(path);
        if (!db) return bench.SkipWithError(db.error().c_str());
        benchmark::DoNotOptimize(db->raw());
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(OpenExistingStateDatabase)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
