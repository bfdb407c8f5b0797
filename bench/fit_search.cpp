// The fitting view's type search with every filter on, its market tree, and the charges of a weapon for a
// short and for very long group lists, on the full "fitting.sqlite".
// Usage: bench_fit_search <datas folder holding fitting.sqlite>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fitting/fit_types.hpp"
#include "fitting/fitting_db.hpp"

using namespace orvelle;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRuns = 50;

double millis_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void print_spread(const char* what, std::vector<double> ms, std::size_t rows, const char* target) {
    std::sort(ms.begin(), ms.end());
    std::printf("%s, %zu rows, %zu runs: p50 %.2f ms, p90 %.2f ms, max %.2f ms (%s)\n", what, rows, ms.size(),
                ms[ms.size() / 2], ms[ms.size() * 9 / 10], ms.back(), target);
}

// Every market group id that holds a module, framed by commas as the view sends them.
std::string all_market_groups(fitting::FittingDb& db) {
    std::string text = ",";
    auto conn = db.connection();
    auto stmt = conn->prepare("SELECT DISTINCT market_group_id FROM types WHERE market_group_id IS NOT NULL");
    if (!stmt) return text;
    while (stmt->step().value_or(false)) text += std::to_string(stmt->i64(0)) + ",";
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::printf("usage: %s <datas folder>; skipped\n", argv[0]);
        return 0;
    }
    auto path = std::filesystem::path(argv[1]) / "fitting.sqlite";
    if (!std::filesystem::exists(path)) {
        std::printf("%s not found; skipped\n", path.c_str());
        return 0;
    }
    auto db = fitting::open_fitting_db(path);
    if (!db) {
        std::printf("%s\n", db.error().c_str());
        return 1;
    }

    // A battleship's budget (the view sends 1.6 × its CPU and grid output), a query that matches most names, a
    // market-group list holding every group, the ship restrictions of a Raven (group 27, type 638).
    fitting::FitTypeFilter filter;
    filter.query = "i";
    filter.kind = "module";
    filter.limit = 400;
    filter.max_powergrid = 16000 * 1.6;
    filter.max_cpu = 650 * 1.6;
    filter.hide_turret = true;
    filter.market_groups = all_market_groups(**db);
    filter.ship_group = 27;
    filter.ship_type = 638;

    std::size_t rows = 0;
    std::vector<double> ms;
    for (int i = 0; i < kRuns; ++i) {
        auto t = Clock::now();
        auto found = fitting::query_fit_types(**db, filter);
        ms.push_back(millis_since(t));
        if (!found) {
            std::printf("%s\n", found.error().c_str());
            return 1;
        }
        rows = found->size();
    }
    print_spread("search_fit_types, every filter on, limit 400", ms, rows, "target < 30 ms");

    auto rigs = filter;
    rigs.rig_size = 3;
    rigs.slot = "rig";
    ms.clear();
    for (int i = 0; i < kRuns; ++i) {
        auto t = Clock::now();
        auto found = fitting::query_fit_types(**db, rigs);
        ms.push_back(millis_since(t));
        rows = found ? found->size() : 0;
    }
    print_spread("search_fit_types, large rigs with every filter on, limit 400", ms, rows, "target < 30 ms");

    fitting::FitTypeFilter tree_filter;
    tree_filter.kind = "module";
    tree_filter.max_powergrid = filter.max_powergrid;
    tree_filter.max_cpu = filter.max_cpu;
    tree_filter.ship_group = 27;
    tree_filter.ship_type = 638;
    ms.clear();
    for (int i = 0; i < kRuns; ++i) {
        auto t = Clock::now();
        auto tree = fitting::build_market_tree(**db, tree_filter);
        ms.push_back(millis_since(t));
        if (!tree) {
            std::printf("%s\n", tree.error().c_str());
            return 1;
        }
        rows = tree->size();
    }
    print_spread("fit_market_tree for a battleship's modules", ms, rows, "target < 100 ms");

    // The charges of a projectile weapon (groups 83 and 85), then the same two among thousands of others: the
    // time should grow with the list, not with its square. Each run's list is one shorter than the last, so no
    // run reuses a statement prepared for the list before it.
    for (std::size_t count : {std::size_t{2}, std::size_t{20'000}, std::size_t{100'000}}) {
        std::vector<std::int64_t> groups = {83, 85};
        for (std::int64_t g = 1'000'000; groups.size() < count; ++g) groups.push_back(g);
        const int runs = count > 2 ? 5 : kRuns;
        ms.clear();
        for (int i = 0; i < runs; ++i) {
            if (count > 2 && i > 0) groups.pop_back();
            auto t = Clock::now();
            auto charges = fitting::query_fit_charges(**db, groups, std::nullopt, std::nullopt);
            ms.push_back(millis_since(t));
            if (!charges) {
                std::printf("%s\n", charges.error().c_str());
                return 1;
            }
            rows = charges->size();
        }
        const std::string what = "fit_charges with " + std::to_string(count) + " groups";
        print_spread(what.c_str(), ms, rows, "target: linear in the groups");
    }
    return 0;
}
