#include "util/stop_signal.hpp"

#include <sys/socket.h>

namespace orvelle::util {

void StopSignal::request() {
    {
        std::lock_guard lock(mutex_);
        if (requested_) return;
        requested_ = true;
        // The sockets stay open for their owners to close; only the waits on them end.
        for (int fd : sockets_) ::shutdown(fd, SHUT_RDWR);
    }
    raised_.notify_all();
}

bool StopSignal::requested() const {
    std::lock_guard lock(mutex_);
    return requested_;
}

bool StopSignal::wait_until(std::chrono::steady_clock::time_point until) {
    std::unique_lock lock(mutex_);
    return !raised_.wait_until(lock, until, [this] { return requested_; });
}

bool StopSignal::watch_socket(int fd) {
    std::lock_guard lock(mutex_);
    if (requested_) return false;
    sockets_.insert(fd);
    return true;
}

void StopSignal::forget_socket(int fd) {
    std::lock_guard lock(mutex_);
    sockets_.erase(fd);
}

StopSignal& program_stop() {
    // Never destroyed: threads that outlive main's return may still look at it.
    static auto* signal = new StopSignal;
    return *signal;
}

}  // namespace orvelle::util
