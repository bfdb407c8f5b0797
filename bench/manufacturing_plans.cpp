// The plans on the full static data, prices fresh in the state database, through the dispatcher:
// get_multi_manufacturing_plan of 12 projects (four dreadnoughts with their capital components, four tech-two
// cruisers, four tech-two modules) against a stock of 2,000 types with every price cached (goal under 20 ms;
// the median is printed too, as a loaded machine stretches single runs), and recommend_batch_fit
// of a tech-two cruiser with maxQuantity 60, i.e. 60 plans (goal under 300 ms).
// Usage: bench_manufacturing_plans <datas folder holding sde.sqlite>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "industry/material_tree.hpp"
#include "industry/plan_rows.hpp"
#include "industry/type_memo.hpp"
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

    // The products, and every type their plans price, fresh in the cache.
    Json projects = Json::array();
    std::set<std::int64_t> priced;
    industry::TypeMemo memo(*world.sde);
    for (const char* name : bench::kTwelveProducts) {
        auto type = staticdata::find_type_by_name(*world.sde, name);
        if (!type || !*type) return fail(std::string("no type named ") + name + ": is this the full static data?");
        projects.push_back({{"type_id", (*type)->type_id}, {"target_quantity", 10}});
        industry::TreeSettings settings;
        settings.product_type_id = (*type)->type_id;
        auto tree = industry::plan_single_product(memo, settings, 60, {});
        if (!tree) return fail(tree.error());
        auto ids = industry::collect_plan_type_ids(memo, *tree);
        if (!ids) return fail(ids.error());
        priced.insert(ids->begin(), ids->end());
        priced.insert((*type)->type_id);
    }
    std::vector<market::PriceRecord> prices;
    for (std::int64_t id : priced) prices.push_back({id, kForge, 10.0, 11.0, 5, 100, 200, 2, 3, kNow - 60});
    if (!market::store_prices(*world.db, prices)) return fail("cannot fill the price cache");

    // 2,000 stocked types: the tree's own materials first, then any others.
    std::string values;
    std::size_t stocked = 0;
    for (std::int64_t id : priced) {
        if (stocked == 2000) break;
        values += (stocked++ ? "," : "") + std::string("(") + std::to_string(id) + ", 50, 1)";
    }
    {
        auto conn = world.sde->connection();
        auto stmt = conn->prepare("SELECT type_id FROM types WHERE published = 1 ORDER BY type_id LIMIT 4000");
        if (!stmt) return fail(stmt.error());
        while (stocked < 2000 && *stmt->step()) {
            if (priced.contains(stmt->i64(0))) continue;
            values += "," + std::string("(") + std::to_string(stmt->i64(0)) + ", 50, 1)";
            ++stocked;
        }
    }
    if (auto r = world.db->lock()->exec("INSERT OR REPLACE INTO item_inventory (type_id, quantity, updated_at) VALUES " + values); !r)
        return fail(r.error());

    const Json multi_args = {{"regionId", kForge}, {"projects", projects}};
    std::vector<double> multi_ms;
    for (int run = 0; run < 11; ++run) {
        auto start = Clock::now();
        auto result = world.dispatcher->call("get_multi_manufacturing_plan", multi_args);
        double ms = millis_since(start);
        if (!result) return fail("get_multi_manufacturing_plan: " + result.error());
        if (run == 0) {
            std::printf("get_multi_manufacturing_plan: %zu rows, %zu purchases, %zu stocked types; first run %.1f ms\n",
                        (*result)["rows"].size(), (*result)["purchases"].size(), stocked, ms);
        } else {
            multi_ms.push_back(ms);
        }
    }
    print_runs("get_multi_manufacturing_plan of 12 projects", multi_ms, "goal under 20 ms");
    {
        auto sorted = multi_ms;
        std::sort(sorted.begin(), sorted.end());
        std::printf("get_multi_manufacturing_plan of 12 projects: median %.1f ms\n", sorted[sorted.size() / 2]);
    }

    const Json fit_args = {{"typeId", projects[4]["type_id"]}, {"regionId", kForge}, {"maxQuantity", 60}};
    std::vector<double> fit_ms;
    for (int run = 0; run < 6; ++run) {
        auto start = Clock::now();
        auto result = world.dispatcher->call("recommend_batch_fit", fit_args);
        double ms = millis_since(start);
        if (!result) return fail("recommend_batch_fit: " + result.error());
        if ((*result)["candidates"].size() != 60) return fail("recommend_batch_fit did not scan 60 quantities");
        if (run > 0) fit_ms.push_back(ms);
    }
    print_runs("recommend_batch_fit of a tech-two cruiser, 60 plans", fit_ms, "goal under 300 ms");

    return 0;
}
