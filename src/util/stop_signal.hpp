#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <list>
#include <mutex>
#include <set>
#include <string_view>

#include "util/result.hpp"

namespace orvelle::util {

// What a request gets that the program did not carry out because it was leaving.
inline constexpr std::string_view kLeavingText = "程序正在退出，操作未执行";
// What a request whose page went away before its answer gets (nobody reads it; the work stopped for it).
inline constexpr std::string_view kAbandonedText = "页面已断开连接，操作未执行";

// The program, or one request of it, is on its way out. Every wait that could hold the exit back watches it
// and ends at once when it is raised: timed waits wake, open transfers have their sockets shut down, no new
// transaction begins. Raised once; it never falls again.
class StopSignal {
public:
    StopSignal() = default;
    // Raised with `parent` too: a request's own signal, which the program's leaving raises as well.
    explicit StopSignal(StopSignal& parent);
    ~StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    void request();
    bool requested() const { return requested_.load(); }
    // The signal it was made under; none for a signal of its own (the program's).
    const StopSignal* parent() const { return parent_; }

    // Waits until `until` unless the signal is raised first: true when the time came, false when raised.
    bool wait_until(std::chrono::steady_clock::time_point until);

    // A socket of a transfer under way: shut down when the signal is raised, so a wait on its peer ends then.
    // False when the signal is already up (the socket is not kept). `forget_socket` must come before its close.
    bool watch_socket(int fd);
    void forget_socket(int fd);

    // `wake` runs when the signal is raised (at once when it is up already), for as long as the watch
    // lives; a wait of another kind (its own lock and condition) ends by it. It may run more than once.
    class Watch {
    public:
        Watch() = default;
        Watch(Watch&& other) noexcept;
        Watch& operator=(Watch&&) = delete;
        ~Watch();

    private:
        friend class StopSignal;
        StopSignal* signal_ = nullptr;
        std::list<std::function<void()>>::iterator entry_;
    };
    [[nodiscard]] Watch on_raise(std::function<void()> wake);

private:
    mutable std::mutex mutex_;
    std::condition_variable raised_;
    std::atomic<bool> requested_{false};
    std::set<int> sockets_;
    // Held while the wakes run, so that a watch that ends waits for its wake to return.
    std::mutex wakes_mutex_;
    std::list<std::function<void()>> wakes_;
    const StopSignal* const parent_ = nullptr;
    Watch parent_watch_;
};

// The program's own signal, raised by whatever asks it to leave.
StopSignal& program_stop();

// The signal the work on this thread answers to: the request's own while a command runs for it (raised when
// its page goes away or the program leaves), else the program's.
StopSignal& current_stop();
// Why work under `stop` ended: the page that asked for it went away (a request's own signal raised while
// the program stays), else the program (or the owner of the signal) asked everything to end.
std::string_view stop_text(const StopSignal& stop);

// A loop over a large input (a paste, a synced document) looks every `every` steps whether its work should
// end: then the error says why (the program leaves, or the page went away), and nothing after it is done.
Result<void> stop_point(std::size_t step, std::size_t every = 256);

// Makes `stop` the calling thread's current one for the scope's life.
class CurrentStopScope {
public:
    explicit CurrentStopScope(StopSignal& stop);
    ~CurrentStopScope();
    CurrentStopScope(const CurrentStopScope&) = delete;
    CurrentStopScope& operator=(const CurrentStopScope&) = delete;

private:
    StopSignal* previous_;
};

}  // namespace orvelle::util
