// The industry system search: a keystroke answered from a filled cache of 8,436 systems (the real count),
// and the build of a server's whole list from a loopback mock of the game API of the same size.
#include <benchmark/benchmark.h>

#include <random>

#include "industry/industry_systems.hpp"
#include "industry_mock.hpp"

using namespace orvelle;

namespace {

constexpr std::int64_t kNow = 1'700'000'000;
constexpr std::int64_t kSystems = 8436;
// Systems are numbered without gaps from here, so row i has id kFirstId + i and the last id is
// 30008436. Both benchmarks rely on this to pair names with ids.
constexpr std::int64_t kFirstId = 30000001;

// Names shaped like the game's: pronounceable words, "X-7OMU"-style null-sec codes and "J123456"
// wormhole designations, in about the proportions of the real map.
std::vector<std::string> system_names() {
    // The fixed seed gives both benchmarks the same list in a given build. Names are drawn
    // independently and may repeat; the id is what tells systems apart.
    std::mt19937 random(42);
    const char* syllables[] = {"ji", "ta", "per", "i", "me", "ter", "a", "marr", "dod", "ix", "ie", "rens",
                               "hek", "ok", "ai", "ne", "ko", "vo", "ul", "sa", "ra", "tos", "en", "mo"};
    // uniform_int_distribution includes both ends, hence n - 1. The arguments 36 and 24 used below
    // must match the length of alnum and the number of syllables, or the index would run past the
    // end.
    auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
    const std::string alnum = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::vector<std::string> names;
    for (std::int64_t i = 0; i < kSystems; ++i) {
        std::string name;
        // The remainder splits the 8,436 names into three kinds of 2,812 each. Adding 100000 to a
        // number below 900000 keeps the designation at exactly six digits.
        if (i % 3 == 0) {
            name = "J" + std::to_string(100000 + pick(900000));
        } else if (i % 3 == 1) {
            for (int k = 0; k < 3; ++k) name += alnum[pick(36)];
            name += '-';
            for (int k = 0; k < 4; ++k) name += alnum[pick(36)];
        } else {
            int parts = 2 + pick(3);
            for (int k = 0; k < parts; ++k) name += syllables[pick(24)];
            // Plain ASCII arithmetic: it works because every syllable starts with a lowercase
            // letter, so "jita" becomes "Jita".
            name[0] = static_cast<char>(name[0] - 'a' + 'A');
        }
        names.push_back(std::move(name));
    }
    return names;
}

core::Settings offline() {
    core::Settings s;
    s.esi_base = s.esi_cn_base = "http://127.0.0.1:1";  // a request would show up as an error
    return s;
}

// Fills the cache by hand and then times only the search. Each iteration sends the same query, so
// the row count of the last one stands for them all.
void KeystrokeFromCache(benchmark::State& bench, std::string query) {
    auto names = system_names();
    std::vector<industry::IndustrySystemRow> rows;
    for (std::int64_t i = 0; i < kSystems; ++i)
        rows.push_back({kFirstId + i, names[i], 0.001 * (i % 97), 0, 0.002, 0, 0, 0});
    industry::IndustrySystemCache cache;
    // The slot carries the server name and the time it was filled, next to the shared, read-only
    // list. The name has to be the one passed to the search below for this entry to answer it.
    cache.slot = industry::IndustrySystemCache::Slot{
        "tranquility", kNow, std::make_shared<const industry::IndustrySystemList>(industry::index_industry_system_rows(rows))};
    // One minute after the slot was filled, so the list still counts as fresh. If it did not, the
    // search would turn to the unreachable address in the settings and the benchmark would stop
    // with an error.
    util::FixedClock clock(kNow + 60);
    const auto settings = offline();
    std::size_t found = 0;
    for (auto _ : bench) {
        auto answer = industry::search_industry_systems(settings, "tranquility", query, 50, cache, clock);
        if (!answer) return bench.SkipWithError(answer.error().c_str());
        found = answer->size();
        benchmark::DoNotOptimize(answer->data());
    }
    bench.counters["rows"] = static_cast<double>(found);
}
BENCHMARK_CAPTURE(KeystrokeFromCache, a, std::string("a"))->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(KeystrokeFromCache, ji, std::string("ji"))->Unit(benchmark::kMicrosecond);
// Every id from 30000001 to 30008436 begins with these digits, while a name contains them only by
// chance. The macro's second argument is just the label of the case; the third is the query.
BENCHMARK_CAPTURE(KeystrokeFromCache, 3000, std::string("3000"))->Unit(benchmark::kMicrosecond);

void BuildFullListFromLoopback(benchmark::State& bench) {
    testkit::IndustryMock api;
    // The systems, their names and the prepared answers are all in place before start(), so the
    // timed loop does not pay for building the mock's data.
    api.fill_systems(kSystems, kFirstId);
    auto names = system_names();
    std::vector<std::int64_t> ids;
    for (std::int64_t i = 0; i < kSystems; ++i) {
        api.names[kFirstId + i] = names[i];
        ids.push_back(kFirstId + i);
    }
    api.prepare_names_answers(ids);  // ten chunks
    api.start();
    const auto settings = api.settings();
    util::FixedClock clock(kNow);
    for (auto _ : bench) {
        industry::IndustrySystemCache cache;  // empty: every search builds
        auto answer = industry::search_industry_systems(settings, "tranquility", "ji", 50, cache, clock);
        if (!answer) return bench.SkipWithError(answer.error().c_str());
        // Checks the list left in the cache, not the answer: the answer holds only the matches for
        // "ji", so it could look right even if the build had lost systems.
        if (cache.slot->list->rows.size() != static_cast<std::size_t>(kSystems)) return bench.SkipWithError("short list");
        benchmark::DoNotOptimize(answer->data());
    }
    // The mock counts requests over all iterations; dividing gives the name requests one build
    // needs, which shows a change in batching even when the time hardly moves.
    bench.counters["name_posts"] = static_cast<double>(api.count("POST", "/latest/universe/names/")) /
                                   static_cast<double>(bench.iterations());
}
BENCHMARK(BuildFullListFromLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
