// The warehouse on the full static data: import_inventory of a 5,000-line hangar paste in mode "sync" over
// 3,000 stored rows (snapshot included; goal under 200 ms), of 2,561 blueprint lines (goal under 1 s), and get_item_inventory of 3,000 rows (goal under
// 100 ms) and of 20,000 rows (goal under 300 ms warm) whose prices are all fresh in the cache. All through the
// dispatcher, as the front end calls them; the large list also as the text the page receives.
// Usage: bench_inventory <datas folder holding sde.sqlite>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "inventory/paste_reader.hpp"
#include "market/price_resolution.hpp"

using namespace orvelle;
using bench::Clock;
using bench::fail;
using bench::millis_since;
using bench::print_runs;

namespace {

constexpr std::int64_t kNow = 1'700'000'000;
constexpr std::int64_t kForge = 10000002;

}  // namespace

int main(int argc, char** argv) {
    auto opened = bench::open_world(argc, argv, kNow);
    if (!opened) return fail(opened.error());
    bench::World& world = **opened;

    // 5,000 published types that are not blueprints, every third one by its Chinese name; 3,000 rows stored.
    std::string paste;
    std::vector<std::int64_t> ids;
    {
        auto conn = world.sde->connection();
        auto stmt = conn->prepare("SELECT type_id, name, name_cn FROM types WHERE published = 1 AND name NOT LIKE '%Blueprint%'"
                                  " ORDER BY type_id LIMIT 5000");
        if (!stmt) return fail(stmt.error());
        for (int n = 0; *stmt->step(); ++n) {
            ids.push_back(stmt->i64(0));
            auto name = n % 3 == 0 && stmt->opt_text(2) ? *stmt->opt_text(2) : stmt->text(1);
            paste += name + "\t" + std::to_string(n + 1) + "\t" + std::to_string(n % 50) + " m3\n";
        }
    }
    if (ids.size() < 5000) return fail("fewer than 5,000 types: is this the full static data?");
    std::string seed_rows = "DELETE FROM item_inventory; DELETE FROM blueprint_inventory;";
    {
        std::string values;
        for (std::size_t i = 0; i < 3000; ++i)
            values += (i ? "," : "") + std::string("(") + std::to_string(ids[i + 1000]) +
                      ", 10, 1.5, 0, 1)";
        seed_rows += "INSERT OR REPLACE INTO item_inventory VALUES " + values + ";";
    }
    {
        // The last name fetch was just now: the import asks the names endpoint nothing.
        auto conn = world.db->lock();
        if (auto r = conn->exec("INSERT OR REPLACE INTO meta VALUES ('" + std::string(inventory::kNamesTryMarker) + "', '" +
                                std::to_string(kNow) + "')");
            !r)
            return fail(r.error());
    }

    std::vector<double> import_ms;
    for (int run = 0; run < 6; ++run) {
        if (auto r = world.db->lock()->exec(seed_rows); !r) return fail(r.error());
        auto start = Clock::now();
        auto result = world.dispatcher->call("import_inventory", {{"text", paste}, {"mode", "sync"}});
        double ms = millis_since(start);
        if (!result) return fail("import_inventory: " + result.error());
        if (run == 0) {
            std::printf("import_inventory: %lld lines, %lld item types, %zu unmatched\n",
                        static_cast<long long>((*result)["parsed_lines"].get<std::int64_t>()),
                        static_cast<long long>((*result)["items_imported"].get<std::int64_t>()), (*result)["unmatched"].size());
            std::printf("import_inventory first run (cold caches): %.1f ms\n", ms);
        } else {
            import_ms.push_back(ms);
        }
    }
    print_runs("import_inventory of 5,000 lines over 3,000 rows, sync", import_ms, "goal under 200 ms");

    // 2,561 blueprint lines of the blueprints window (name, count, ME, TE, runs), by their Chinese names, added
    // to an empty stock: the names the paste teaches are stored with the import, in its one transaction.
    std::string blueprints;
    {
        auto conn = world.sde->connection();
        auto stmt = conn->prepare("SELECT coalesce(nullif(name_cn, ''), name) FROM types WHERE published = 1"
                                  " AND name LIKE '% Blueprint' ORDER BY type_id LIMIT 2561");
        if (!stmt) return fail(stmt.error());
        for (int n = 0; *stmt->step(); ++n)
            blueprints += stmt->text(0) + "\t1\t" + std::to_string(n % 11) + "%\t" + std::to_string(2 * (n % 11)) + "%\t" +
                          std::to_string(1 + n % 50) + "\n";
        if (std::count(blueprints.begin(), blueprints.end(), '\n') < 2561) return fail("fewer than 2,561 blueprints");
    }
    std::vector<double> blueprint_ms;
    for (int run = 0; run < 6; ++run) {
        if (auto r = world.db->lock()->exec("DELETE FROM item_inventory; DELETE FROM blueprint_inventory;"); !r) return fail(r.error());
        auto start = Clock::now();
        auto result = world.dispatcher->call("import_inventory", {{"text", blueprints}, {"mode", "add"}});
        double ms = millis_since(start);
        if (!result) return fail("import_inventory of blueprints: " + result.error());
        if (run == 0) {
            std::printf("import_inventory of blueprints: %lld lines, %lld blueprint types; first run %.1f ms\n",
                        static_cast<long long>((*result)["parsed_lines"].get<std::int64_t>()),
                        static_cast<long long>((*result)["blueprints_imported"].get<std::int64_t>()), ms);
        } else {
            blueprint_ms.push_back(ms);
        }
    }
    print_runs("import_inventory of 2,561 blueprint lines, add", blueprint_ms, "goal under 1,000 ms");

    // 3,000 rows, each type's price fresh in the cache.
    if (auto r = world.db->lock()->exec(seed_rows); !r) return fail(r.error());
    std::vector<market::PriceRecord> prices;
    for (std::int64_t id : ids) prices.push_back({id, kForge, 10.0, 11.0, 5, 100, 200, 2, 3, kNow - 60});
    if (!market::store_prices(*world.db, prices)) return fail("cannot fill the price cache");
    std::vector<double> list_ms;
    for (int run = 0; run < 11; ++run) {
        auto start = Clock::now();
        auto result = world.dispatcher->call("get_item_inventory", {{"regionId", kForge}});
        double ms = millis_since(start);
        if (!result) return fail("get_item_inventory: " + result.error());
        if ((*result)["items"].size() != 3000 || (*result)["items"][0]["missing_price"] == true)
            return fail("get_item_inventory did not price all 3,000 rows from the cache");
        if (run == 0) std::printf("get_item_inventory first run (cold recipe cache): %.1f ms\n", ms);
        else list_ms.push_back(ms);
    }
    print_runs("get_item_inventory of 3,000 rows, prices fresh", list_ms, "goal under 100 ms");

    // 20,000 rows: a large warehouse of every kind of item, each price fresh in the cache.
    std::vector<std::int64_t> many;
    {
        auto conn = world.sde->connection();
        auto stmt = conn->prepare("SELECT type_id FROM types WHERE name NOT LIKE '%Blueprint%' ORDER BY type_id LIMIT 20000");
        if (!stmt) return fail(stmt.error());
        while (*stmt->step()) many.push_back(stmt->i64(0));
    }
    if (many.size() < 20000) return fail("fewer than 20,000 types: is this the full static data?");
    {
        std::string rows = "DELETE FROM item_inventory; INSERT INTO item_inventory VALUES ";
        for (std::size_t i = 0; i < many.size(); ++i)
            rows += (i ? "," : "") + std::string("(") + std::to_string(many[i]) + ", " + std::to_string(i % 977 + 1) + ", NULL, 0, 1)";
        if (auto r = world.db->lock()->exec(rows); !r) return fail(r.error());
        prices.clear();
        for (std::int64_t id : many) prices.push_back({id, kForge, 10.0, 11.0, 5, 100, 200, 2, 3, kNow - 60});
        if (!market::store_prices(*world.db, prices)) return fail("cannot fill the price cache");
    }
    std::vector<double> large_ms, text_ms;
    std::size_t text_bytes = 0;
    for (int run = 0; run < 11; ++run) {
        auto start = Clock::now();
        auto result = world.dispatcher->call("get_item_inventory", {{"regionId", kForge}});
        double ms = millis_since(start);
        if (!result) return fail("get_item_inventory: " + result.error());
        if ((*result)["items"].size() != many.size() || (*result)["items"].back()["missing_price"] == true)
            return fail("get_item_inventory did not price all 20,000 rows from the cache");
        auto text = result->dump();
        double with_text = millis_since(start);
        text_bytes = text.size();
        if (run == 0) {
            std::printf("get_item_inventory of 20,000 rows, first run: %.1f ms\n", ms);
        } else {
            large_ms.push_back(ms);
            text_ms.push_back(with_text);
        }
    }
    print_runs("get_item_inventory of 20,000 rows, prices fresh (warm)", large_ms, "goal under 300 ms");
    print_runs("the same, with the JSON text the page receives", text_ms, "text of the answer included");
    std::printf("answer text: %.1f MB\n", static_cast<double>(text_bytes) / 1e6);

    return 0;
}
