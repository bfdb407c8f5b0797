#include "state/rate_limiter.hpp"

namespace orvelle::state {

bool RateLimiter::wait() {
    if (stop_.requested()) return false;
    std::lock_guard lock(mutex_);
    if (stop_.requested()) return false;
    if (last_) {
        const auto due = *last_ + min_interval_;
        if (std::chrono::steady_clock::now() < due && !stop_.wait_until(due)) return false;
    }
    last_ = std::chrono::steady_clock::now();
    return true;
}

}  // namespace orvelle::state
