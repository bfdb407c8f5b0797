#pragma once
#include <chrono>
#include <mutex>
#include <optional>

namespace orvelle::state {

// Spaces the moments at which callers may send, across every thread: at least `min_interval` apart.
class RateLimiter {
public:
    explicit RateLimiter(std::chrono::milliseconds min_interval = std::chrono::milliseconds(150))
        : min_interval_(min_interval) {}
    RateLimiter(const RateLimiter&) = delete;
    RateLimiter& operator=(const RateLimiter&) = delete;

    // Returns when the caller may send. The mutex stays held while a caller sleeps, so the others queue
    // behind it; only the moment of sending is covered, not the request's own duration.
    void wait();

    std::chrono::milliseconds min_interval() const { return min_interval_; }

private:
    std::mutex mutex_;
    std::optional<std::chrono::steady_clock::time_point> last_;
    const std::chrono::milliseconds min_interval_;
};

}  // namespace orvelle::state
