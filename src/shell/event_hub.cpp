/*
 * Copies each emitted event into one queue per subscriber, so a slow reader holds up neither the
 * emitter nor the other readers. Emitting and closing take the hub's lock first and a
 * subscription's lock second, while a waiting reader takes only its own. New code must keep that
 * order, or two threads can deadlock.
 */
#include "shell/event_hub.hpp"

#include <algorithm>
#include <cstdint>

namespace orvelle::shell {

std::optional<Event> EventHub::Subscription::next(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, timeout, [this] { return closed_ || !queue_.empty(); });
    // Tests the queue and not closed_, so events queued before the close are still handed out, one
    // per call, before the reader gets none.
    if (queue_.empty()) return std::nullopt;
    Event event = std::move(queue_.front());
    queue_.pop_front();
    return event;
}

bool EventHub::Subscription::closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

std::shared_ptr<EventHub::Subscription> EventHub::subscribe() { return subscribe_within(SIZE_MAX); }

std::shared_ptr<EventHub::Subscription> EventHub::subscribe_within(std::size_t limit) {
    std::lock_guard lock(mutex_);
    // Counting and adding happen under one lock, so two callers at once cannot both take the last
    // free place.
    if (subscribers_.size() >= limit) return nullptr;
    auto subscription = std::make_shared<Subscription>();
    subscribers_.push_back(subscription);
    return subscription;
}

void EventHub::unsubscribe(const std::shared_ptr<Subscription>& subscription) {
    std::lock_guard lock(mutex_);
    std::erase(subscribers_, subscription);
}

void EventHub::emit(const std::string& name, const Json& payload) {
    std::lock_guard lock(mutex_);
    for (auto& subscriber : subscribers_) {
        {
            std::lock_guard inner(subscriber->mutex_);
            subscriber->queue_.push_back({name, payload});
        }
        subscriber->ready_.notify_one();
    }
}

void EventHub::close_all() {
    std::lock_guard lock(mutex_);
    for (auto& subscriber : subscribers_) {
        {
            std::lock_guard inner(subscriber->mutex_);
            subscriber->closed_ = true;
        }
        subscriber->ready_.notify_all();
    }
}

std::size_t EventHub::subscriber_count() const {
    std::lock_guard lock(mutex_);
    return subscribers_.size();
}

}  // namespace orvelle::shell
