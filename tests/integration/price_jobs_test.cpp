#include <gtest/gtest.h>

#include <mutex>

#include "app/command_table.hpp"
#include "core/dispatcher.hpp"
#include "market/price_resolution.hpp"
#include "market_mock.hpp"
#include "state/app_state.hpp"
#include "state/cache_db.hpp"
#include "temp_dir.hpp"
#include "util/worker_pool.hpp"

using namespace orvelle;

namespace {

constexpr std::int64_t kNow = 1'700'000'000;
constexpr std::int64_t kForge = 10000002;

// A price fetch run as a named job of the page, through the dispatcher, against the counting mock market.
struct PriceJobs : ::testing::Test {
    testkit::MarketMock market;
    testkit::TempDir dir;
    util::FixedClock clock{kNow};
    core::SharedStates states;
    core::ShellHooks hooks;
    util::WorkerPool pool{2};
    std::unique_ptr<core::Dispatcher> dispatcher;

    std::mutex mutex;
    std::vector<Json> events;
    std::function<void(const Json&)> on_progress;  // runs on the job's thread, before the next request

    void SetUp() override {
        market.start();
        states.app = std::make_shared<state::AppState>(dir / "datas", market.settings(), clock);
        hooks.emit = [this](const std::string& name, const Json& payload) {
            if (name != "price-progress") return;
            {
                std::lock_guard lock(mutex);
                events.push_back(payload);
            }
            if (on_progress) on_progress(payload);
        };
        dispatcher = std::make_unique<core::Dispatcher>(states, hooks, pool, app::command_table());
    }
    Result<Json> call(std::string_view name, Json args) { return dispatcher->call(name, std::move(args)); }
    std::size_t cached_count(const std::vector<std::int64_t>& ids) {
        auto db = state::open_current_cache(*states.app);
        EXPECT_TRUE(db.has_value());
        return db ? market::load_cached_prices(**db, ids, kForge)->size() : 0;
    }
};

std::vector<std::int64_t> type_range(std::int64_t first, std::int64_t count) {
    std::vector<std::int64_t> ids;
    for (std::int64_t i = 0; i < count; ++i) ids.push_back(first + i);
    return ids;
}

}  // namespace

// Twelve cold types on the game API: progress after every type, the time left at the 150 ms spacing, and a
// cancel after the fourth type stops the requests there and keeps those four prices.
TEST_F(PriceJobs, ReportsProgressAndStopsSendingWhenCancelled) {
    const auto ids = type_range(1001, 12);
    std::size_t requests_at_cancel = 0;
    on_progress = [&](const Json& p) {
        if (p["fetched"] == 4 && !p["cancelled"].get<bool>()) {
            requests_at_cancel = market.seen_count();
            auto cancelled = call("cancel_job", {{"jobId", "plan-1"}});
            ASSERT_TRUE(cancelled.has_value()) << cancelled.error();
            EXPECT_EQ(*cancelled, true);
        }
    };
    // The page asked for the stop: the run answers as cancelled, with the text the page shows, not as an error.
    auto answer = call("fetch_esi_prices", {{"regionId", kForge}, {"typeIds", ids}, {"jobId", "plan-1"}});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, (Json{{"cancelled", true}, {"message", market::kPriceJobCancelled}}));

    EXPECT_EQ(requests_at_cancel, 4u);
    EXPECT_EQ(market.seen_count(), 4u) << "no request after the cancel";
    EXPECT_EQ(cached_count(ids), 4u) << "what was fetched stays in the cache";

    ASSERT_EQ(events.size(), 6u);  // the start, four types, the end
    EXPECT_EQ(events.front(), (Json{{"fetched", 0}, {"needed", 12}, {"requests", 0}, {"eta_ms", 12 * 150},
                                    {"done", false}, {"cancelled", false}, {"job_id", "plan-1"}}));
    for (std::size_t i = 1; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(events[i]["fetched"], i);
        EXPECT_EQ(events[i]["requests"], i);
        // One request per type so far: the rest at the spacing, or slower when the mock is.
        EXPECT_GE(events[i]["eta_ms"].get<std::int64_t>(), static_cast<std::int64_t>(12 - i) * 150);
    }
    EXPECT_EQ(events.back()["done"], true);
    EXPECT_EQ(events.back()["cancelled"], true);
    EXPECT_EQ(events.back()["eta_ms"], 0);

    // The same job again, not cancelled: only the eight missing types are asked for.
    on_progress = nullptr;
    auto again = call("fetch_esi_prices", {{"regionId", kForge}, {"typeIds", ids}, {"jobId", "plan-2"}});
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(again->size(), 12u);
    EXPECT_EQ(market.seen_count(), 12u);
    EXPECT_EQ(call("cancel_job", {{"jobId", "plan-2"}}), Json(false)) << "a finished job is gone";
}

// A handful of prices comes quickly: no progress for it, and without a job name none either.
TEST_F(PriceJobs, ReportsNothingForAHandfulOrAnUnnamedRun) {
    struct Case { const char* what; std::int64_t first; std::int64_t count; std::optional<std::string> job; };
    const Case cases[] = {{"five types", 2001, 5, "small"}, {"no job name", 3001, 12, std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Json args = {{"regionId", kForge}, {"typeIds", type_range(c.first, c.count)}};
        if (c.job) args["jobId"] = *c.job;
        auto answer = call("fetch_esi_prices", args);
        ASSERT_TRUE(answer.has_value()) << answer.error();
        EXPECT_EQ(answer->size(), static_cast<std::size_t>(c.count));
        EXPECT_TRUE(events.empty());
    }
}

TEST_F(PriceJobs, RefusesABadJobName) {
    const Json bad[] = {"", std::string(65, 'x'), 7};
    for (const auto& id : bad) {
        SCOPED_TRACE(id.dump());
        auto answer = call("fetch_esi_prices", {{"regionId", kForge}, {"typeIds", Json::array({34})}, {"jobId", id}});
        ASSERT_FALSE(answer.has_value());
    }
    EXPECT_EQ(market.seen_count(), 0u);
}

// A job cancelled on the market statistics keeps the batches answered before the cancel.
TEST_F(PriceJobs, KeepsTheAnsweredBatchesOfACancelledSerenityJob) {
    testing::internal::CaptureStdout();
    ASSERT_TRUE(call("switch_server", {{"serverId", "serenity"}}).has_value());
    testing::internal::GetCapturedStdout();
    const auto ids = type_range(5001, 60);
    on_progress = [&](const Json& p) {
        if (p["fetched"] == 20 && !p["cancelled"].get<bool>()) (void)call("cancel_job", {{"jobId", "appraisal"}});
    };
    auto answer = call("fetch_esi_prices", {{"regionId", kForge}, {"typeIds", ids}, {"jobId", "appraisal"}});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, (Json{{"cancelled", true}, {"message", market::kPriceJobCancelled}}));
    EXPECT_EQ(market.marketstat_requests.load(), 1);
    auto db = state::open_current_cache(*states.app);
    ASSERT_TRUE(db.has_value());
    EXPECT_EQ(market::load_cached_prices(**db, ids, 30000142)->size(), 20u);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front()["needed"], 60);
    EXPECT_EQ(events.front()["eta_ms"], 3 * 150);
}
