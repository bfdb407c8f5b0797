// Prices fetched from a loopback mock market at the real 150 ms spacing, on the full static data:
// - appraise of a 1,000-line paste on serenity, twice: the second run must ask nothing (goal under 1 s), since
//   the priced types are fresh in the cache and the types the service leaves out are remembered; then once
//   more after a new start, when only the cache is left (what a repeat cost while nothing was remembered);
// - get_multi_manufacturing_plan of the 12 projects of bench_manufacturing_plans on tranquility with a cold
//   cache (two order pages per type): wall time and request count, with the progress it reports.
// Usage: bench_cold_prices <datas folder holding sde.sqlite>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "market_mock.hpp"

using namespace orvelle;
using bench::Clock;
using bench::fail;
using bench::millis_since;

namespace {

constexpr std::int64_t kNow = 1'700'000'000;
constexpr std::int64_t kForge = 10000002;

std::size_t marketstat_requests(const testkit::MarketMock& mock) {
    std::size_t n = 0;
    for (const auto& r : mock.seen()) n += r.path.ends_with("/marketstat");
    return n;
}

}  // namespace

int main(int argc, char** argv) {
    auto opened = bench::open_world(argc, argv, kNow);
    if (!opened) return fail(opened.error());
    bench::World& world = **opened;

    testkit::MarketMock mock;
    mock.x_pages = 2;
    mock.leaves_out = [](std::int64_t id) { return id % 3 == 0; };  // a third of the types have no price there
    mock.start();
    std::vector<Json> progress;
    world.hooks.emit = [&](const std::string& name, const Json& payload) {
        if (name == "price-progress") progress.push_back(payload);
    };

    // ---- serenity: the same 1,000 lines appraised twice ----
    world.states.app = std::make_shared<state::AppState>(world.dir / "state-serenity", mock.settings(), world.clock);
    if (auto switched = state::switch_server_to(*world.states.app, "serenity"); !switched) return fail(switched.error());
    Json items = Json::array();
    {
        auto conn = world.sde->connection();
        auto stmt = conn->prepare(
            "SELECT type_id FROM types WHERE published = 1 AND market_group_id IS NOT NULL ORDER BY type_id LIMIT 1000");
        if (!stmt) return fail(stmt.error());
        while (*stmt->step()) items.push_back({{"type_id", stmt->i64(0)}, {"quantity", 10}});
    }
    if (items.size() != 1000) return fail("fewer than 1,000 market types: is this the full static data?");
    const Json appraise_args = {{"items", items}, {"regionId", kForge}, {"jobId", "appraisal"}};
    for (int run = 1; run <= 2; ++run) {
        const auto before = marketstat_requests(mock);
        progress.clear();
        auto start = Clock::now();
        auto result = world.dispatcher->call("appraise", appraise_args);
        const double ms = millis_since(start);
        if (!result) return fail("appraise: " + result.error());
        std::printf("serenity appraise of 1,000 lines, run %d: %.1f ms, %zu requests, %lld rows without a price, "
                    "%zu progress events%s\n",
                    run, ms, marketstat_requests(mock) - before, static_cast<long long>((*result)["unpriced_count"].get<std::int64_t>()),
                    progress.size(), run == 2 ? " (goal under 1 s)" : "");
    }

    // The same again from a new start on the same cache: the memory of unpriced types is gone, so this is what
    // every repeated appraisal cost before the types without a price were remembered.
    {
        world.states.app = std::make_shared<state::AppState>(world.dir / "state-serenity", mock.settings(), world.clock);
        if (auto switched = state::switch_server_to(*world.states.app, "serenity"); !switched) return fail(switched.error());
        const auto before = marketstat_requests(mock);
        auto start = Clock::now();
        auto result = world.dispatcher->call("appraise", appraise_args);
        const double ms = millis_since(start);
        if (!result) return fail("appraise: " + result.error());
        std::printf("serenity appraise of 1,000 lines after a new start (nothing remembered): %.1f ms, %zu requests\n", ms,
                    marketstat_requests(mock) - before);
    }

    // ---- tranquility: the cold 12-project plan ----
    world.states.app = std::make_shared<state::AppState>(world.dir / "state-tranquility", mock.settings(), world.clock);
    Json projects = Json::array();
    for (const char* name : bench::kTwelveProducts) {
        auto type = staticdata::find_type_by_name(*world.sde, name);
        if (!type || !*type) return fail(std::string("no type named ") + name + ": is this the full static data?");
        projects.push_back({{"type_id", (*type)->type_id}, {"target_quantity", 10}});
    }
    const auto before = mock.seen_count();
    progress.clear();
    auto start = Clock::now();
    auto plan = world.dispatcher->call("get_multi_manufacturing_plan",
                                       {{"regionId", kForge}, {"projects", projects}, {"jobId", "plan"}});
    const double ms = millis_since(start);
    if (!plan) return fail("get_multi_manufacturing_plan: " + plan.error());
    std::set<std::string> types;
    for (const auto& r : mock.seen())
        if (r.path.find("/orders/") != std::string::npos) types.insert(r.params.find("type_id")->second);
    std::printf("cold get_multi_manufacturing_plan of 12 projects: %.1f s, %zu order-page requests for %zu types, "
                "%zu progress events (first: %s, last: %s)\n",
                ms / 1000, mock.seen_count() - before, types.size(), progress.size(),
                progress.empty() ? "-" : progress.front().dump().c_str(), progress.empty() ? "-" : progress.back().dump().c_str());
    return 0;
}
