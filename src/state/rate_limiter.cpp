#include "state/rate_limiter.hpp"

namespace orvelle::state {

bool RateLimiter::wait() {
    util::StopSignal& stop = stop_ ? *stop_ : util::current_stop();
    if (stop.requested()) return false;
    Waiter me;
    // Taken and let go before the wake notifies: the caller is either before its check or in its wait then.
    auto watch = stop.on_raise([this, &me] {
        { std::lock_guard lock(mutex_); }
        me.turn.notify_one();
    });
    std::unique_lock lock(mutex_);
    const auto place = queue_.insert(queue_.end(), &me);
    auto leave_queue = [&] {
        const bool was_first = place == queue_.begin();
        queue_.erase(place);
        if (was_first && !queue_.empty()) queue_.front()->turn.notify_one();
    };
    for (;;) {
        if (stop.requested()) {
            leave_queue();
            return false;
        }
        if (place != queue_.begin()) {
            me.turn.wait(lock);
            continue;
        }
        const auto now = std::chrono::steady_clock::now();
        if (!last_ || now >= *last_ + min_interval_) {
            last_ = now;
            leave_queue();
            return true;
        }
        me.turn.wait_until(lock, *last_ + min_interval_);
    }
}

}  // namespace orvelle::state
