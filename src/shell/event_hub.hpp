#pragma once
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "util/json.hpp"

namespace orvelle::shell {

struct Event {
    std::string name;
    Json payload;
};

// Fans back-end events out to every listening page (server-sent events in serve mode).
class EventHub {
public:
    class Subscription {
    public:
        // Waits for the next event; none on time-out or when the hub closes.
        std::optional<Event> next(std::chrono::milliseconds timeout);
        bool closed() const;

    private:
        friend class EventHub;
        mutable std::mutex mutex_;
        std::condition_variable ready_;
        std::deque<Event> queue_;
        bool closed_ = false;
    };

    std::shared_ptr<Subscription> subscribe();
    // The same, unless `limit` subscriptions are open already: then none.
    std::shared_ptr<Subscription> subscribe_within(std::size_t limit);
    void unsubscribe(const std::shared_ptr<Subscription>& subscription);
    void emit(const std::string& name, const Json& payload);
    void close_all();
    std::size_t subscriber_count() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Subscription>> subscribers_;
};

}  // namespace orvelle::shell
