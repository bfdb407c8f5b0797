#include "util/stop_signal.hpp"

#include <sys/socket.h>

#include <utility>

namespace orvelle::util {
namespace {

thread_local StopSignal* t_current = nullptr;

}  // namespace

StopSignal::StopSignal(StopSignal& parent) : parent_(&parent), parent_watch_(parent.on_raise([this] { request(); })) {}

// The watch on the parent is the last member, so it ends first: a wake of the parent's that is running
// finishes before any other member goes.
StopSignal::~StopSignal() = default;

void StopSignal::request() {
    {
        std::lock_guard lock(mutex_);
        if (requested_.load()) return;
        requested_.store(true);
        // The sockets stay open for their owners to close; only the waits on them end.
        for (int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
    }
    raised_.notify_all();
    std::lock_guard wakes(wakes_mutex_);
    for (auto& wake : wakes_) wake();
}

bool StopSignal::wait_until(std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(mutex_);
    return !raised_.wait_until(lock, until, [this] { return requested_.load(); });
}

bool StopSignal::watch_socket(int fd) {
    std::lock_guard lock(mutex_);
    if (requested_.load()) return false;
    sockets_.insert(fd);
    return true;
}

void StopSignal::forget_socket(int fd) {
    std::lock_guard lock(mutex_);
    sockets_.erase(fd);
}

StopSignal::Watch StopSignal::on_raise(std::function<void()> wake) {
    Watch watch;
    {
        std::lock_guard lock(wakes_mutex_);
        watch.entry_ = wakes_.insert(wakes_.end(), wake);
        watch.signal_ = this;
    }
    // Raised before the wake was in the list: request() may have run the list without it.
    if (requested_.load()) wake();
    return watch;
}

StopSignal::Watch::Watch(Watch&& other) noexcept : signal_(std::exchange(other.signal_, nullptr)), entry_(other.entry_) {}

StopSignal::Watch::~Watch() {
    if (!signal_) return;
    std::lock_guard lock(signal_->wakes_mutex_);
    signal_->wakes_.erase(entry_);
}

StopSignal& program_stop() {
    // Never destroyed: threads that outlive main's return may still look at it.
    static auto* signal = new StopSignal;
    return *signal;
}

StopSignal& current_stop() { return t_current ? *t_current : program_stop(); }

std::string_view stop_text(const StopSignal& stop) {
    return stop.parent() && !stop.parent()->requested() ? kAbandonedText : kLeavingText;
}

Result<void> stop_point(std::size_t step, std::size_t every) {
    if (step % every != 0 || !current_stop().requested()) return {};
    return Err(std::string(stop_text(current_stop())));
}

CurrentStopScope::CurrentStopScope(StopSignal& stop) : previous_(std::exchange(t_current, &stop)) {}

CurrentStopScope::~CurrentStopScope() { t_current = previous_; }

}  // namespace orvelle::util
