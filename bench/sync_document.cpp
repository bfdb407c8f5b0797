// The cloud document near its size limit: export, build and fingerprint of three servers' records, and an
// automatic-upload tick that finds nothing changed (export and hash, no request).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/command_table.hpp"
#include "core/dispatcher.hpp"
#include "state/app_state.hpp"
#include "state/cache_db.hpp"
#include "sync/sync_document.hpp"
#include "util/worker_pool.hpp"

namespace {

using namespace orvelle;

// The dispatcher is built from states, hooks and pool, so it is declared after them: members are
// destroyed in reverse order, and it goes first.
struct Fixture {
    std::filesystem::path dir;
    core::SharedStates states;
    core::ShellHooks hooks;
    util::WorkerPool pool{1};
    std::unique_ptr<core::Dispatcher> dispatcher;
    sync::SyncJson local;

    Fixture() {
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        // mkdtemp overwrites the six X characters in place, so the same string then holds the real
        // path, and each run gets a new folder.
        std::string pattern = (std::filesystem::temp_directory_path() / "orvelle-bench-sync-XXXXXX").string();
        if (!mkdtemp(pattern.data())) std::abort();
        dir = pattern;
        core::Settings settings;
        settings.sync_base = "https://sync.invalid";  // never reached: nothing changes between ticks
        states.app = std::make_shared<state::AppState>(dir, settings);
        dispatcher = std::make_unique<core::Dispatcher>(states, hooks, pool, app::command_table());
        // Per server about 280 KB: 40 characters, 60 facilities and 810 saved plans with their snapshots.
        for (const char* key : {"serenity", "dawn", "tranquility"}) {
            auto db = state::open_cache_db(*states.app, key).value();
            auto conn = db->lock();
            // One batch fills three tables from counting queries. The plans' character and
            // facility numbers wrap to the row counts inserted below: plan 40 gets character 40 %
            // 40 + 1 = 1 and facility 41, plan 60 gets character 21 and facility 1. Times are
            // constants, so the records are the same on every run.
            auto done = conn->exec(R"SQL(
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 810)
INSERT INTO manufacturing_plans (product_type_id, target_quantity, runs, new_plan, lines, me, te, character_id,
  facility_id, invented, allocation_json, snapshot_json, created_at)
SELECT 10000 + i, i * 3, i % 40 + 1, i % 2, 1 + i % 5, 10, 20, i % 40 + 1, i % 60 + 1, 0,
  '{"lines":[' || i || ',' || (i * 7) || '],"note":"制造计划"}',
  '{"materials":[[34,' || (i * 1000) || '],[35,' || (i * 250) || '],[36,' || (i * 60) || ']],"price":' || (i * 1.25) || '}',
  1700000000 + i FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40)
INSERT INTO characters (name, skill_planetology, skill_advanced_planetology, skill_planetology_theory,
  skill_command_center_upgrades, skills_json, updated_at)
SELECT '角色 ' || i, i % 6, i % 5, i % 4, i % 3, '{"industry":5,"advanced_industry":4,"science_1":3}', 1700000000 FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60)
INSERT INTO facilities (name, kind, capacity_m3, bonus_json, updated_at)
SELECT '设施 ' || i, 'factory', i * 1000.5, '{"time_bonus":0.25,"material_bonus":0.02}', 1700000000 FROM n;
)SQL");
            if (!done) std::abort();
        }
        // Each value is a string, even where its text is a number or a JSON array.
        local = sync::parse_local_json(R"({"orvelle.theme":"dark","orvelle.fontZoom":"1.1","orvelle.trading.list":"[34,35,36]"})").value();
        // Signing in belongs to the setup, so its cost stays out of both timed loops.
        if (!dispatcher->call("sync_sign_in", {{"user", "bench"}, {"token", "bench-token"}})) std::abort();
    }
    ~Fixture() {
        // The error_code overload reports failure without throwing, which would end the program
        // from a destructor.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

// Built on the first call and shared by both benchmarks. The library may call a benchmark function
// several times to settle on an iteration count, and the static keeps the databases from being
// filled again each time.
Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_ExportBuildFingerprint(benchmark::State& st) {
    auto& f = fixture();
    std::size_t bytes = 0;
    for (auto _ : st) {
        // The export sits inside the loop, so reading the records from the three databases is part
        // of the measured time.
        auto servers = sync::export_sync_servers(*f.states.app).value();
        auto built = sync::build_sync_payload(f.local, servers, 1'700'000'000);
        // SkipWithError doesn't leave the body at once: the current pass runs to its end, with
        // bytes keeping its previous value, and the loop then stops.
        if (!built) st.SkipWithError(built.error().c_str());
        else bytes = built->bytes;
        benchmark::DoNotOptimize(bytes);
    }
    // Reports the size from the last successful build, or 0 if there was none.
    st.counters["document_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ExportBuildFingerprint)->Unit(benchmark::kMillisecond);

void BM_AutoTickUnchanged(benchmark::State& st) {
    auto& f = fixture();
    const std::string local_text = sync::write_sync_json(f.local);
    auto servers = sync::export_sync_servers(*f.states.app).value();
    // Computed once, before timing, from the same local settings and records that the ticks see.
    // It has to match what the command works out, or a tick would count as a change.
    const std::string last = sync::sync_fingerprint(f.local, servers);
    for (auto _ : st) {
        auto answer = f.dispatcher->call("sync_auto", {{"localJson", local_text}, {"lastFingerprint", last}});
        // The answer is tested before it is indexed. Anything but false under "changed" stops the
        // run, so a tick that took the upload path isn't reported as an unchanged one.
        if (!answer || (*answer)["changed"] != false) st.SkipWithError("the tick uploaded or failed");
        benchmark::DoNotOptimize(answer);
    }
}
BENCHMARK(BM_AutoTickUnchanged)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
