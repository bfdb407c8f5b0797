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

// What matters is the moment requests reach the service: ten tasks at once arrive one by one.
TEST(RateLimiter, SpacesRequestsFromConcurrentTasksAtTheServer) {
    testkit::MarketMock market;
    market.start();
    state::EsiClient esi(market.settings());
    std::vector<std::thread> tasks;
    for (int i = 0; i < 10; ++i) {
        tasks.emplace_back([&, i] {
            esi.rate_limit_wait();
            auto got = esi.client().get(market.server.base_url() + "/api/marketstat?usesystem=1&typeid=" + std::to_string(34 + i));
            EXPECT_TRUE(got.has_value());
        });
    }
    for (auto& t : tasks) t.join();

    auto seen = market.seen();
    ASSERT_EQ(seen.size(), 10u);
    std::vector<Clock::time_point> arrivals;
    for (const auto& r : seen) arrivals.push_back(r.at);
    std::sort(arrivals.begin(), arrivals.end());
    // The limiter spaces the moments of sending; a request's own way to the server (a new connection, a
    // thread that runs late under load) can shift one arrival by tens of milliseconds. So: most gaps are a
    // full interval, none is near zero (as it would be without the limiter), and the whole run takes at
    // least eight intervals.
    std::vector<std::chrono::nanoseconds> gaps;
    std::string shown;
    for (std::size_t i = 1; i < arrivals.size(); ++i) {
        gaps.push_back(arrivals[i] - arrivals[i - 1]);
        shown += std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(gaps.back()).count()) + " ";
    }
    std::sort(gaps.begin(), gaps.end());
    EXPECT_GE(gaps[gaps.size() / 2], 140ms) << "gaps in ms: " << shown;
    EXPECT_GE(gaps.front(), 50ms) << "gaps in ms: " << shown;
    EXPECT_GE(arrivals.back() - arrivals.front(), 8 * 150ms) << "gaps in ms: " << shown;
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
