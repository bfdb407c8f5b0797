#pragma once
#include <atomic>
#include <cstdint>

namespace orvelle::util {

// Unix seconds from one place, so code with time windows can be tested at a fixed time.
class Clock {
public:
    virtual ~Clock() = default;
    virtual std::int64_t now_unix() const = 0;
};

// The system's wall clock.
const Clock& system_clock();

// A clock that stands still until it is moved.
class FixedClock : public Clock {
public:
    explicit FixedClock(std::int64_t now) : now_(now) {}
    std::int64_t now_unix() const override { return now_.load(); }
    void set(std::int64_t now) { now_.store(now); }
    void advance(std::int64_t seconds) { now_.fetch_add(seconds); }

private:
    std::atomic<std::int64_t> now_;
};

}  // namespace orvelle::util
