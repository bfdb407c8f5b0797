#pragma once
#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>
#include <optional>

#include "util/stop_signal.hpp"

namespace orvelle::state {

// Spaces the moments at which callers may send, across every thread: at least `min_interval` apart, in the
// order the callers came.
class RateLimiter {
public:
    // `stop`: none means the signal the calling thread answers to (its request's own, or the program's).
    explicit RateLimiter(std::chrono::milliseconds min_interval = std::chrono::milliseconds(150),
                         util::StopSignal* stop = nullptr)
        : min_interval_(min_interval), stop_(stop) {}
    RateLimiter(const RateLimiter&) = delete;
    RateLimiter& operator=(const RateLimiter&) = delete;

    // Returns when the caller may send; only the moment of sending is spaced, not the request's duration.
    // False, at once, once the caller's stop signal is raised, whether it waits out the spacing or its turn
    // behind others: it must not send, and it leaves the queue (a request whose page went away no longer
    // holds the ones behind it).
    bool wait();

    std::chrono::milliseconds min_interval() const { return min_interval_; }

private:
    // One caller in the queue; it lives on the caller's stack.
    struct Waiter {
        std::condition_variable turn;
    };

    std::mutex mutex_;
    std::list<Waiter*> queue_;  // the first one is next
    std::optional<std::chrono::steady_clock::time_point> last_;
    const std::chrono::milliseconds min_interval_;
    util::StopSignal* const stop_;
};

}  // namespace orvelle::state
