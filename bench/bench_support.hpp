// What the benchmarks that drive the whole program through the dispatcher share: a private copy of the full
// static data in a temporary folder, a state that never reaches a real host, and the timing printouts.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/command_table.hpp"
#include "core/dispatcher.hpp"
#include "state/app_state.hpp"
#include "state/cache_db.hpp"
#include "staticdata/sde_db.hpp"
#include "util/worker_pool.hpp"

namespace orvelle::bench {

// The twelve products of the plan benchmarks, cached prices or cold: capitals, T2 hulls and T2 modules.
inline constexpr const char* kTwelveProducts[] = {"Revelation", "Phoenix", "Moros", "Naglfar", "Ishtar", "Zealot",
                                                  "Cerberus", "Vagabond", "Damage Control II", "Large Shield Extender II",
                                                  "Gyrostabilizer II", "Magnetic Field Stabilizer II"};

using Clock = std::chrono::steady_clock;

inline double millis_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline void print_runs(const char* what, std::vector<double> ms, const char* goal, int decimals = 1) {
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (double m : ms) sum += m;
    std::printf("%s over %zu runs: mean %.*f ms, min %.*f ms, max %.*f ms (%s)\n", what, ms.size(), decimals,
                sum / ms.size(), decimals, ms.front(), decimals, ms.back(), goal);
}

// The running benchmark's own name, as its messages start.
inline std::string& program() {
    static std::string name = "bench";
    return name;
}

inline int fail(const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", program().c_str(), what.c_str());
    return 1;
}

// The program as the front end sees it. The dispatcher keeps references into the states, so a world never
// moves; its folder goes when it does.
struct World {
    // Two worker threads unless asked otherwise; the program itself keeps one per core and grows on demand.
    explicit World(std::int64_t now, std::size_t min_threads = 2, std::size_t max_threads = 2)
        : clock(now), pool(min_threads, max_threads) {
        offline.esi_base = offline.esi_cn_base = offline.ceve_market_base = "http://127.0.0.1:1";
    }
    World(const World&) = delete;
    World& operator=(const World&) = delete;
    ~World() {
        if (!dir.empty()) std::filesystem::remove_all(dir);
    }

    std::filesystem::path dir;
    util::FixedClock clock;
    core::Settings offline;  // hosts nobody answers: a request would show up as a failure
    core::SharedStates states;
    core::ShellHooks hooks;
    util::WorkerPool pool;
    std::shared_ptr<staticdata::SdeDb> sde;
    std::optional<core::Dispatcher> dispatcher;
    std::shared_ptr<state::CacheDb> db;
};

// Reads `<program> <datas folder holding sde.sqlite>` from the command line and opens a world on a copy of
// that static data, its clock standing at `now`, its worker pool of the size given.
inline Result<std::unique_ptr<World>> open_world(int argc, char** argv, std::int64_t now, std::size_t min_threads = 2,
                                                  std::size_t max_threads = 2) {
    if (argc > 0) program() = std::filesystem::path(argv[0]).filename().string();
    if (argc < 2) return Err("usage: " + program() + " <datas folder>");
    const std::filesystem::path datas = argv[1];
    auto world = std::make_unique<World>(now, min_threads, max_threads);
    std::string pattern = (std::filesystem::temp_directory_path() / "orvelle-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return Err("mkdtemp failed");
    world->dir = pattern;
    std::filesystem::copy_file(datas / "sde.sqlite", world->dir / "sde.sqlite");

    world->states.app = std::make_shared<state::AppState>(world->dir / "state", world->offline, world->clock);
    world->sde = TRY(staticdata::open_sde_db(world->dir / "sde.sqlite"));
    world->states.sde = world->sde;
    world->dispatcher.emplace(world->states, world->hooks, world->pool, app::command_table());
    world->db = TRY(state::open_current_cache(*world->states.app));
    return world;
}

}  // namespace orvelle::bench
