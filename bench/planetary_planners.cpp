// The planetary planners on the full static data, through the dispatcher: plan_planetary_allocation over 30
// characters × 6 planets (planetology 5) in both modes for P4 and P2, every price fresh in the cache (goal
// under 100 ms each); preview_planet_layout of one P4, recipe index built on every call (goal under 50 ms);
// and list_planet_layouts over the same 180 planets beside it.
// Usage: bench_planetary_planners <datas folder holding sde.sqlite>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/command_table.hpp"
#include "core/dispatcher.hpp"
#include "market/price_resolution.hpp"
#include "planetary/planets.hpp"
#include "planetary/schematics.hpp"
#include "state/app_state.hpp"
#include "state/cache_db.hpp"
#include "staticdata/sde_db.hpp"
#include "util/worker_pool.hpp"

using namespace orvelle;
using Clock = std::chrono::steady_clock;

namespace {

// Copies the static data into a temporary folder, builds the dispatcher and its states by hand,
// and seeds characters, planets and prices before any timing. Each measurement then goes through
// timed, which repeats one command and prints the spread. The order matters: the product list
// supplies the tiers the planets draw from and the types that get a price, and the planners read
// what was seeded. The clock is fixed at kNow, the same moment the prices carry, so they do not
// age however long the program takes.
constexpr std::int64_t kNow = 1'700'000'000;
constexpr std::int64_t kForge = 10000002;

// Returns 1 so that main can report and leave in one statement; timed uses it just for the
// message. Errors go to stderr, apart from the figures on stdout.
int fail(const std::string& what) {
    std::fprintf(stderr, "bench_planetary_planners: %s\n", what.c_str());
    return 1;
}

// Calls one command runs times and prints mean, min and max, or reports the first error and
// returns false without figures. runs must be at least 1, since the mean divides by the number of
// samples and front() and back() need one.
bool timed(core::Dispatcher& dispatcher, const char* what, const char* command, const Json& args, int runs, const char* goal) {
    std::vector<double> ms;
    for (int run = 0; run < runs; ++run) {
        auto start = Clock::now();
        auto answer = dispatcher.call(command, args);
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!answer) {
            fail(answer.error());
            return false;
        }
    }
    // Sorting puts the fastest call first and the slowest last, which is where the print takes min
    // and max from.
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (double m : ms) sum += m;
    std::printf("%s over %zu runs: mean %.2f ms, min %.2f ms, max %.2f ms (%s)\n", what, ms.size(), sum / ms.size(),
                ms.front(), ms.back(), goal);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return fail("usage: bench_planetary_planners <datas folder>");
    const std::filesystem::path datas = argv[1];
    std::string pattern = (std::filesystem::temp_directory_path() / "orvelle-bench-XXXXXX").string();
    // mkdtemp creates the folder and writes its real name over the six X's in the string's own
    // buffer, so pattern is the true path only after this call.
    if (!mkdtemp(pattern.data())) return fail("mkdtemp failed");
    const std::filesystem::path dir = pattern;
    // Without an error_code argument, copy_file throws when the source is absent or the copy
    // fails.
    std::filesystem::copy_file(datas / "sde.sqlite", dir / "sde.sqlite");

    util::FixedClock clock(kNow);
    core::Settings offline;  // hosts nobody answers: a request would show up as a failure
    offline.esi_base = offline.esi_cn_base = offline.ceve_market_base = "http://127.0.0.1:1";
    core::SharedStates states;
    core::ShellHooks hooks;
    util::WorkerPool pool{2};
    states.app = std::make_shared<state::AppState>(dir / "state", offline, clock);
    auto sde = staticdata::open_sde_db(dir / "sde.sqlite");
    if (!sde) return fail(sde.error());
    // Both app and sde are set before the dispatcher is built from states.
    states.sde = *sde;
    core::Dispatcher dispatcher(states, hooks, pool, app::command_table());
    auto db = state::open_current_cache(*states.app);
    if (!db) return fail(db.error());

    auto products = dispatcher.call("list_planetary_products", Json::object());
    if (!products) return fail(products.error());
    std::vector<std::int64_t> by_tier[4], all;
    for (const auto& p : *products) {
        by_tier[planetary::tier_rank(p["tier"].get<std::string>())].push_back(p["type_id"]);
        all.push_back(p["type_id"]);
    }
    // Keeps front() and the remainder by tier.size() below from meeting an empty tier.
    for (const auto& tier : by_tier)
        if (tier.empty()) return fail("a tier without products");
    const std::int64_t p4 = by_tier[3].front();

    for (int c = 0; c < 30; ++c) {
        // The command center skill runs through 0 to 5, five characters at each level, while the
        // other skills stay at 5. Character 8, for instance, gets level 2, so the planners meet
        // characters that differ.
        Json character = {{"id", 0}, {"name", "Pilot " + std::to_string(c)}, {"skill_planetology", 5},
                          {"skill_advanced_planetology", 5}, {"skill_planetology_theory", 5},
                          {"skill_command_center_upgrades", c % 6}, {"skills_json", "{}"}, {"updated_at", 0}};
        auto id = dispatcher.call("upsert_character", {{"character", character}});
        if (!id) return fail(id.error());
        for (int n = 0; n < 6; ++n) {
            // Planet number c * 6 + n picks the tier by its remainder by 4, then the product by
            // its remainder by the tier's size. Number 13 (character 2, planet 1) takes tier index
            // 1.
            const auto& tier = by_tier[(c * 6 + n) % 4];
            Json planet = planetary::default_planet_record();
            planet["character_id"] = *id;
            planet["name"] = "Planet " + std::to_string(c) + "-" + std::to_string(n);
            planet["product_p4"] = tier[(c * 6 + n) % tier.size()];
            planet["runs"] = 10 + n;
            auto saved = dispatcher.call("upsert_planet", {{"planet", planet}});
            if (!saved) return fail(saved.error());
        }
    }
    std::vector<market::PriceRecord> records;
    // The prices climb with the position in the list, buy by 1 and sell by 37, so no two types
    // cost the same and plans can differ in profit. Position 10 gets buy 20 and sell 1370.
    for (std::size_t i = 0; i < all.size(); ++i)
        records.push_back({.type_id = all[i], .region_id = kForge, .buy_max = 10.0 + static_cast<double>(i),
                           .sell_min = 1000.0 + 37.0 * static_cast<double>(i), .order_count = 1, .fetched_at = kNow});
    if (auto stored = market::store_prices(**db, records); !stored) return fail(stored.error());
    std::printf("180 planets, %zu priced types\n", all.size());

    for (const char* tier : {"P4", "P2"})
        for (const char* mode : {"profit", "balanced"}) {
            // Named rather than built inside the call, because timed receives only the pointer
            // from c_str().
            const std::string what = std::string("plan_planetary_allocation ") + tier + " " + mode + ", 30 characters";
            Json req = {{"region_id", kForge}, {"target_tier", tier}, {"mode", mode}};
            if (!timed(dispatcher, what.c_str(), "plan_planetary_allocation", {{"req", req}}, 20, "goal < 100 ms")) return 1;
        }
    if (!timed(dispatcher, "preview_planet_layout of a P4", "preview_planet_layout", {{"req", {{"product_type_id", p4}}}}, 50,
               "goal < 50 ms"))
        return 1;
    // This one has no limit to meet; the last argument is just the text printed in the goal's
    // place.
    if (!timed(dispatcher, "list_planet_layouts, 180 planets", "list_planet_layouts", Json::object(), 20, "reported beside it"))
        return 1;

    std::filesystem::remove_all(dir);
    return 0;
}
