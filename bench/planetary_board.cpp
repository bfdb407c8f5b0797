// The planetary board on the full static data: the rows of 180 planets (30 characters × 6, products of
// every tier) from planetary_board_inputs and warehouse_planet_rows with every price fresh in the cache
// (goal under 25 ms), and preview_planet_feeds of a P4 through the dispatcher, index built and feeds
// derived on every call as the planet editor sees it (goal under 5 ms); on the same data, through the
// dispatcher, get_planetary_dashboard, get_planetary_warehouse and one character's
// get_character_planetary_detail (goal under 50 ms each).
// Usage: bench_planetary_board <datas folder holding sde.sqlite>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "market/price_resolution.hpp"
#include "planetary/planetary_board.hpp"
#include "planetary/planets.hpp"
#include "planetary/schematics.hpp"

using namespace orvelle;
using bench::Clock;
using bench::fail;
using bench::millis_since;
using bench::print_runs;

namespace {

// Builds one world through the dispatcher, 30 characters with six planets each, then stores a
// price and a stock quantity for each type the board collects. The timed parts run after that on
// the same world: first the two board functions called directly, then commands sent through the
// dispatcher. A part prints its figures only once all its runs have succeeded, and a failed step
// makes the program return early. kNow goes both to open_world and into the price rows, so the two
// must stay equal for the prices to count as new.
constexpr std::int64_t kNow = 1'700'000'000;
constexpr std::int64_t kForge = 10000002;

}  // namespace

int main(int argc, char** argv) {
    auto opened = bench::open_world(argc, argv, kNow);
    if (!opened) return fail(opened.error());
    // The first star unwraps the result, the second what it holds. world is a reference, so opened
    // has to live as long as the measurements.
    bench::World& world = **opened;

    // Products of every tier, taken in turn.
    auto products = world.dispatcher->call("list_planetary_products", Json::object());
    if (!products) return fail(products.error());
    std::vector<std::int64_t> by_tier[4];
    // The rank indexes a four-slot array without a check, so tier_rank has to give 0 to 3 for each
    // listed product.
    for (const auto& p : *products) by_tier[planetary::tier_rank(p["tier"].get<std::string>())].push_back(p["type_id"]);
    // An empty tier would break two later steps: front() on the last tier, and the remainder by
    // tier.size() while the planets are made.
    for (const auto& tier : by_tier)
        if (tier.empty()) return fail("a tier without products");
    std::int64_t p4 = by_tier[3].front();

    for (int c = 0; c < 30; ++c) {
        Json character = {{"id", 0}, {"name", "Pilot " + std::to_string(c)}, {"skill_planetology", 5},
                          {"skill_advanced_planetology", 5}, {"skill_planetology_theory", 5},
                          {"skill_command_center_upgrades", 5}, {"skills_json", "{}"}, {"updated_at", 0}};
        auto id = world.dispatcher->call("upsert_character", {{"character", character}});
        if (!id) return fail(id.error());
        for (int n = 0; n < 6; ++n) {
            // c * 6 + n numbers the planets 0 to 179, and its remainder by 4 picks the tier, 45
            // planets for each. Character 1's planet 3 is number 9 and takes tier index 1. Within
            // a tier the number moves in steps of 4, so a tier of 5 products has all of them used,
            // while one of 8 has two.
            const auto& tier = by_tier[(c * 6 + n) % 4];
            Json planet = planetary::default_planet_record();
            planet["character_id"] = *id;
            planet["name"] = "Planet " + std::to_string(c) + "-" + std::to_string(n);
            // The field takes a product of whichever tier was picked, not just one of the last
            // tier.
            planet["product_p4"] = tier[(c * 6 + n) % tier.size()];
            planet["runs"] = 10 + n;
            auto saved = world.dispatcher->call("upsert_planet", {{"planet", planet}});
            if (!saved) return fail(saved.error());
        }
    }

    // Every type the board asks for is fresh in the cache, and held in stock.
    {
        auto recipes = planetary::load_planet_recipes(*world.sde);
        if (!recipes) return fail(recipes.error());
        auto planets = planetary::load_planets(*world.db, std::nullopt);
        if (!planets) return fail(planets.error());
        // One id list feeds both the prices and the stock, so the two cover the same types.
        auto ids = planetary::collect_board_type_ids(*recipes, *world.sde, *planets, {});
        std::vector<market::PriceRecord> records;
        for (auto id : ids)
            records.push_back({.type_id = id, .region_id = kForge, .buy_max = 10, .sell_min = 12, .order_count = 1, .fetched_at = kNow});
        if (auto stored = market::store_prices(*world.db, records); !stored) return fail(stored.error());
        // Locked only after the loads and store_prices have had the database themselves; conn ends
        // with this block, before the timed calls need the database.
        auto conn = world.db->lock();
        auto stmt = conn->prepare("INSERT OR REPLACE INTO item_inventory (type_id, quantity, updated_at) VALUES (?1, 5000, 1)");
        if (!stmt) return fail(stmt.error());
        for (auto id : ids) {
            stmt->bind(1, id);
            if (auto r = stmt->run(); !r) return fail(r.error());
            // SQLite rejects a new binding on a statement that was stepped and not reset, so this
            // must precede the next bind.
            stmt->reset();
        }
        std::printf("180 planets over %zu type ids\n", ids.size());
    }

    std::vector<double> board;
    for (int run = 0; run < 30; ++run) {
        auto start = Clock::now();
        auto inputs = planetary::planetary_board_inputs(*world.sde, *world.states.app, kForge, true);
        if (!inputs) return fail(inputs.error());
        // The inputs can arrive and still carry a price error. That ends the run too, so no figure
        // comes from a board that had trouble with its prices.
        if (inputs->price_error) return fail(*inputs->price_error);
        auto rows = planetary::warehouse_planet_rows(*inputs, *world.sde);
        if (!rows) return fail(rows.error());
        board.push_back(millis_since(start));
        // Checked after the time is taken; 30 × 6 planets must give 180 rows, or a shorter board
        // would pass for a fast one.
        if (rows->size() != 180) return fail("expected 180 rows");
    }
    print_runs("board inputs + rows of 180 planets", board, "goal < 25 ms", 2);

    std::vector<double> preview;
    for (int run = 0; run < 50; ++run) {
        auto start = Clock::now();
        auto answer = world.dispatcher->call("preview_planet_feeds", {{"productTypeId", p4}});
        preview.push_back(millis_since(start));
        if (!answer) return fail(answer.error());
    }
    print_runs("preview_planet_feeds of a P4", preview, "goal < 5 ms", 2);

    // Times 30 calls of one command and prints them under the 50 ms goal, which is fixed here
    // rather than passed in. On a failed call it reports the error and returns false without
    // printing figures, and main turns that into exit code 1.
    auto report = [&](const char* what, const char* command, Json args) -> bool {
        std::vector<double> ms;
        for (int run = 0; run < 30; ++run) {
            auto start = Clock::now();
            auto answer = world.dispatcher->call(command, args);
            ms.push_back(millis_since(start));
            if (!answer) {
                fail(answer.error());
                return false;
            }
        }
        print_runs(what, ms, "goal < 50 ms", 2);
        return true;
    };
    const Json region = {{"regionId", kForge}};
    if (!report("get_planetary_dashboard, 180 planets", "get_planetary_dashboard", region)) return 1;
    if (!report("get_planetary_warehouse, 180 planets", "get_planetary_warehouse", region)) return 1;
    auto first = world.dispatcher->call("list_characters", Json::object());
    // The list must hold an entry before its first one is read below. Which character comes first
    // does not change the load, as each was given six planets.
    if (!first || first->empty()) return fail("no characters");
    if (!report("get_character_planetary_detail, 6 of 180 planets", "get_character_planetary_detail",
                {{"regionId", kForge}, {"characterId", (*first)[0]["id"]}}))
        return 1;

    return 0;
}
