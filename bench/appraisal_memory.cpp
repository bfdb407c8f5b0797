// Memory the program keeps after large appraisals, on the full static data with a worker pool shaped as the
// program's (one thread per core, growing on demand). Each appraisal values 10,000 items of 2,500 market types
// on serenity against a loopback market mock; its answer is written out as JSON on the worker, as the desktop
// shell does. Prints the resident size at the start, after 16 appraisals one after another (goal: under
// 200 MB) and after 6 more run side by side.
// Usage: bench_appraisal_memory <datas folder holding sde.sqlite>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.hpp"
#include "market_mock.hpp"
#include "process_memory.hpp"

using namespace orvelle;
using bench::Clock;
using bench::fail;
using bench::millis_since;

namespace {

constexpr std::int64_t kNow = 1'700'000'000;
constexpr std::int64_t kForge = 10000002;
constexpr int kTypes = 2500;
constexpr int kItems = 10'000;

double resident_mb() { return static_cast<double>(testkit::status_bytes("VmRSS")) / (1024.0 * 1024.0); }

// One appraisal as the page asks for it; the answer's JSON text is made where the desktop shell makes it.
std::future<Result<std::size_t>> appraise(core::Dispatcher& dispatcher, const Json& args) {
    auto promise = std::make_shared<std::promise<Result<std::size_t>>>();
    auto answer = promise->get_future();
    dispatcher.invoke("appraise", args, [promise](Result<Json> result) {
        if (!result) return promise->set_value(Err(result.error()));
        promise->set_value(result->dump().size());
    });
    return answer;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t cores = std::max(4u, std::thread::hardware_concurrency());
    auto opened = bench::open_world(argc, argv, kNow, cores, core::kMaxCommandThreads);
    if (!opened) return fail(opened.error());
    bench::World& world = **opened;

    testkit::MarketMock mock;
    mock.start();
    world.states.app = std::make_shared<state::AppState>(world.dir / "state-serenity", mock.settings(), world.clock);
    if (auto switched = state::switch_server_to(*world.states.app, "serenity"); !switched) return fail(switched.error());

    Json items = Json::array();
    {
        std::vector<std::int64_t> ids;
        auto conn = world.sde->connection();
        auto stmt = conn->prepare(
            "SELECT type_id FROM types WHERE published = 1 AND market_group_id IS NOT NULL "
            "ORDER BY (type_id IN (SELECT type_id FROM type_materials)) DESC, type_id LIMIT ?1");
        if (!stmt) return fail(stmt.error());
        stmt->bind(1, static_cast<std::int64_t>(kTypes));
        while (*stmt->step()) ids.push_back(stmt->i64(0));
        if (ids.size() != kTypes) return fail("fewer than 2,500 market types: is this the full static data?");
        for (int i = 0; i < kItems; ++i)
            items.push_back({{"type_id", ids[static_cast<std::size_t>(i) % ids.size()]}, {"quantity", 100 + i}});
    }
    const Json args = {{"items", items}, {"regionId", kForge}};

    // The first one fetches every price at the market's real spacing; the rest find them fresh in the cache.
    const double at_start = resident_mb();
    std::printf("resident at start: %.1f MB\n", at_start);
    auto start = Clock::now();
    auto first = appraise(*world.dispatcher, args).get();
    if (!first) return fail("appraise: " + first.error());
    std::printf("first appraisal (cold prices, %zu market requests): %.1f s, answer %.1f MB of JSON; resident %.1f MB\n",
                mock.seen_count(), millis_since(start) / 1000, static_cast<double>(*first) / (1024.0 * 1024.0),
                resident_mb());

    std::vector<double> ms;
    for (int run = 2; run <= 16; ++run) {
        start = Clock::now();
        auto answer = appraise(*world.dispatcher, args).get();
        if (!answer) return fail("appraise: " + answer.error());
        ms.push_back(millis_since(start));
        if (run % 4 == 0) std::printf("  after %2d appraisals: resident %.1f MB\n", run, resident_mb());
    }
    bench::print_runs("warm appraisal of 10,000 items", ms, "no goal");
    std::printf("after 16 appraisals of 10,000 items one after another: resident %.1f MB (%.1f MB more than at start; "
                "goal under 200 MB)\n",
                resident_mb(), resident_mb() - at_start);

    // Side by side, as a page that asks again before the first answer arrives, or several pages.
    start = Clock::now();
    std::vector<std::future<Result<std::size_t>>> together;
    for (int i = 0; i < 6; ++i) together.push_back(appraise(*world.dispatcher, args));
    for (auto& answer : together) {
        auto got = answer.get();
        if (!got) return fail("appraise: " + got.error());
    }
    std::printf("6 more side by side: %.1f ms in all; resident %.1f MB, peak of the whole run %.1f MB\n", millis_since(start),
                resident_mb(), static_cast<double>(testkit::status_bytes("VmHWM")) / (1024.0 * 1024.0));
    return 0;
}
