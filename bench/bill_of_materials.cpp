// analyze_bom of an Ishtar (12005) on the full static data with planetary products and fuel blocks expanded,
// every price fresh in the state database (goal under 10 ms), through the dispatcher as the front end calls it.
// Usage: bench_bill_of_materials <datas folder holding sde.sqlite>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "industry/bom.hpp"
#include "market/price_resolution.hpp"
#include "util/heap_release.hpp"

using namespace orvelle;
using bench::Clock;
using bench::fail;
using bench::millis_since;
using bench::print_runs;

namespace {

constexpr std::int64_t kNow = 1'700'000'000;
constexpr std::int64_t kForge = 10000002;
constexpr std::int64_t kIshtar = 12005;

// Processor time of the whole process: on a shared, loaded machine the wall clock mostly measures the queue.
double cpu_millis() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    // The allocator as the program sets it up.
    util::bound_heap_retention(std::thread::hardware_concurrency());
    auto opened = bench::open_world(argc, argv, kNow);
    if (!opened) return fail(opened.error());
    bench::World& world = **opened;

    const industry::BomStops expanded{.terminals = {}, .buy_planetary = false, .buy_fuel = false};
    auto ids = industry::collect_tree_type_ids(*world.sde, kIshtar, industry::kDefaultBomDepth, expanded);
    if (!ids) return fail(ids.error());
    std::vector<market::PriceRecord> prices;
    for (std::int64_t id : *ids) prices.push_back({id, kForge, 10.0, 11.0, 5, 100, 200, 2, 3, kNow - 60});
    if (!market::store_prices(*world.db, prices)) return fail("cannot fill the price cache");

    const Json args = {{"typeId", kIshtar}, {"regionId", kForge}, {"buyPlanetary", false}, {"buyFuel", false}};
    std::vector<double> ms, cpu;
    for (int run = 0; run < 21; ++run) {
        auto start = Clock::now();
        const double cpu_start = cpu_millis();
        auto result = world.dispatcher->call("analyze_bom", args);
        double took = millis_since(start);
        if (run > 0) cpu.push_back(cpu_millis() - cpu_start);
        if (!result) return fail("analyze_bom: " + result.error());
        if (run == 0) {
            std::printf("analyze_bom Ishtar: %zu types, %zu nodes, %zu purchase lines; first run (cold recipe cache) %.1f ms\n",
                        ids->size(), (*result)["nodes"].size(), (*result)["purchase"].size(), took);
        } else {
            ms.push_back(took);
        }
    }
    std::sort(ms.begin(), ms.end());
    double sum = 0;
    for (double m : ms) sum += m;
    std::sort(cpu.begin(), cpu.end());
    std::printf("analyze_bom Ishtar, planetary and fuel expanded, over %zu runs: mean %.1f ms, median %.1f ms, min %.1f ms, "
                "max %.1f ms; processor time median %.1f ms (goal under 10 ms)\n",
                ms.size(), sum / ms.size(), ms[ms.size() / 2], ms.front(), ms.back(), cpu[cpu.size() / 2]);
    return 0;
}
