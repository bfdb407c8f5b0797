#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <thread>
#include <vector>

#include "market_mock.hpp"
#include "state/esi_client.hpp"
#include "state/rate_limiter.hpp"
#include "util/stop_signal.hpp"

using namespace orvelle;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(RateLimiter, LetsTheFirstCallerThroughAtOnceAndTheNextAfterTheInterval) {
    state::RateLimiter limiter;
    auto start = Clock::now();
    limiter.wait();
    EXPECT_LT(Clock::now() - start, 50ms);
    limiter.wait();
    EXPECT_GE(Clock::now() - start, 150ms);
}

TEST(RateLimiter, DoesNotSleepWhenTheLastCallIsLongEnoughAgo) {
    state::RateLimiter limiter;
    limiter.wait();
    std::this_thread::sleep_for(170ms);
    auto start = Clock::now();
    limiter.wait();
    EXPECT_LT(Clock::now() - start, 20ms);
}

// Ten tasks at once are let through one by one, an interval apart, and all ten requests reach the service.
// The moments are taken as each task is let through: a thread that runs late under load may reach the
// server later, and bunch up with the next, which says nothing of the limiter. Each task's moment is at or
// after the one the limiter let it through at, and those are an interval apart, so the k-th earliest moment
// is at least k intervals after the start, however the threads were scheduled.
TEST(RateLimiter, SpacesRequestsFromConcurrentTasksAtTheServer) {
    testkit::MarketMock market;
    market.start();
    state::EsiClient esi(market.settings());
    std::vector<Clock::time_point> passed(10);
    std::vector<std::thread> tasks;
    const auto start = Clock::now();
    for (int i = 0; i < 10; ++i) {
        tasks.emplace_back([&, i] {
            EXPECT_TRUE(esi.rate_limit_wait());
            passed[static_cast<std::size_t>(i)] = Clock::now();
            auto got = esi.client().get(market.server.base_url() + "/api/marketstat?usesystem=1&typeid=" + std::to_string(34 + i));
            EXPECT_TRUE(got.has_value());
        });
    }
    for (auto& t : tasks) t.join();

    EXPECT_EQ(market.seen().size(), 10u);
    std::sort(passed.begin(), passed.end());
    std::string shown;
    for (const auto& at : passed) shown += std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(at - start).count()) + " ";
    for (std::size_t k = 0; k < passed.size(); ++k)
        EXPECT_GE(passed[k] - start, 150ms * static_cast<int>(k)) << "let through at (ms): " << shown;
}

// The program leaving: the caller waiting out the spacing and every caller queued behind it return at once,
// told not to send, and no later caller waits at all.
TEST(RateLimiter, LetsEveryWaitingCallerGoUnsentOnceTheStopIsRaised) {
    util::StopSignal stop;
    state::RateLimiter limiter(std::chrono::hours(1), &stop);
    ASSERT_TRUE(limiter.wait());
    std::vector<std::future<bool>> waiting;
    for (int i = 0; i < 5; ++i) waiting.push_back(std::async(std::launch::async, [&limiter] { return limiter.wait(); }));
    // None of them can pass within the hour; they wait until the stop.
    for (auto& caller : waiting) EXPECT_EQ(caller.wait_for(50ms), std::future_status::timeout);
    stop.request();
    for (auto& caller : waiting) {
        ASSERT_EQ(caller.wait_for(30s), std::future_status::ready) << "a caller still waits after the stop";
        EXPECT_FALSE(caller.get());
    }
    EXPECT_FALSE(limiter.wait());
}

// A caller whose page went away leaves the line at once, and the one behind it keeps its place; the line
// answers to each caller's own stop (its request's, raised with the program's too).
TEST(RateLimiter, ACallerWhoseRequestEndedLeavesTheLineAndTheNextKeepsItsPlace) {
    util::StopSignal program;
    util::StopSignal first_request(program), second_request(program);
    state::RateLimiter limiter(std::chrono::hours(1));
    auto in_line = [&limiter](util::StopSignal& stop) {
        return std::async(std::launch::async, [&limiter, &stop] {
            util::CurrentStopScope scope(stop);
            return limiter.wait();
        });
    };
    ASSERT_TRUE(limiter.wait());
    auto first = in_line(first_request);
    EXPECT_EQ(first.wait_for(50ms), std::future_status::timeout);
    auto second = in_line(second_request);
    EXPECT_EQ(second.wait_for(50ms), std::future_status::timeout);

    first_request.request();
    ASSERT_EQ(first.wait_for(30s), std::future_status::ready) << "a caller whose request ended still waits";
    EXPECT_FALSE(first.get());
    EXPECT_EQ(second.wait_for(100ms), std::future_status::timeout) << "the next caller was let through early";

    program.request();
    ASSERT_EQ(second.wait_for(30s), std::future_status::ready);
    EXPECT_FALSE(second.get());
}
