// Resolving 1,000 types that are all fresh in the state database: no request, a few queries.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>

#include "market/price_resolution.hpp"
#include "state/app_state.hpp"
#include "state/cache_db.hpp"

using namespace orvelle;

namespace {

// Fills a state database in a temporary folder once, then has Google Benchmark repeat
// fetch_market_prices over the same ids, checking in each round that every id came back with a
// price.
constexpr std::int64_t kNow = 1'700'000'000;
constexpr std::int64_t kForge = 10000002;

void ResolveFreshTypes(benchmark::State& bench) {
    std::string pattern = (std::filesystem::temp_directory_path() / "orvelle-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return bench.SkipWithError("mkdtemp failed");
    const std::filesystem::path dir = pattern;
    util::FixedClock clock(kNow);
    core::Settings offline;  // hosts nobody answers: a request would show up as an error
    offline.esi_base = offline.esi_cn_base = offline.ceve_market_base = "http://127.0.0.1:1";
    {
        // The inner block destroys the state before the folder under it is removed.
        state::AppState state(dir, offline, clock);
        auto db = state::open_current_cache(state);
        std::vector<market::PriceRecord> rows;
        std::vector<std::int64_t> ids;
        for (std::int64_t id = 1; id <= bench.range(0); ++id) {
            ids.push_back(id * 7);
            // Stored as 60 seconds old, within the 600 the lookup allows. The fixed clock keeps
            // that age however many rounds run.
            rows.push_back({id * 7, kForge, 10.0 + id, 11.0 + id, 5, 100, 200, 2, 3, kNow - 60});
        }
        if (!db || !market::store_prices(**db, rows)) return bench.SkipWithError("cannot fill the cache");

        for (auto _ : bench) {
            auto prices = market::fetch_market_prices(state, kForge, ids, {.max_age_s = 600, .force = false});
            // Comparing sizes catches a partial answer, which would otherwise be timed as a full
            // one.
            if (!prices || prices->size() != ids.size()) return bench.SkipWithError("not all prices came from the cache");
            benchmark::DoNotOptimize(prices->data());
        }
        // Counts types rather than calls, so the reported rate is types resolved per second.
        bench.SetItemsProcessed(bench.iterations() * bench.range(0));
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(ResolveFreshTypes)->Arg(1000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
