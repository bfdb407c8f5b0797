#include "state/rate_limiter.hpp"

#include <thread>

namespace orvelle::state {

void RateLimiter::wait() {
    std::lock_guard lock(mutex_);
    if (last_) {
        auto elapsed = std::chrono::steady_clock::now() - *last_;
        if (elapsed < min_interval_) std::this_thread::sleep_for(min_interval_ - elapsed);
    }
    last_ = std::chrono::steady_clock::now();
}

}  // namespace orvelle::state
