#pragma once
#include <chrono>
#include <mutex>
#include <optional>

#include "util/stop_signal.hpp"

namespace orvelle::state {

// Spaces the moments at which callers may send, across every thread: at least `min_interval` apart.
class RateLimiter {
public:
    // `stop`: none means the program's own signal.
    explicit RateLimiter(std::chrono::milliseconds min_interval = std::chrono::milliseconds(150),
                         util::StopSignal* stop = nullptr)
        : min_interval_(min_interval), stop_(stop ? *stop : util::program_stop()) {}
    RateLimiter(const RateLimiter&) = delete;
    RateLimiter& operator=(const RateLimiter&) = delete;

    // Returns when the caller may send. The mutex stays held while a caller waits out the spacing, so the
    // others queue behind it; only the moment of sending is covered, not the request's own duration.
    // False, at once, once the stop signal is raised (also for the one waiting out the spacing): the caller
    // must not send, and each caller queued behind it gets the lock in turn and returns as quickly.
    bool wait();

    std::chrono::milliseconds min_interval() const { return min_interval_; }

private:
    std::mutex mutex_;
    std::optional<std::chrono::steady_clock::time_point> last_;
    const std::chrono::milliseconds min_interval_;
    util::StopSignal& stop_;
};

}  // namespace orvelle::state
