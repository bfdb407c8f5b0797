#pragma once
#include <spawn.h>

#include <functional>
#include <thread>

namespace orvelle::util {

// Ctrl+C, SIGTERM and SIGHUP (its terminal closed) ask the program to leave. They are waited for by one
// thread of ours, never left to whichever thread the system happens to pick: `block_leave_signals` comes
// first in main, so every thread started afterwards (ours and the libraries') keeps them blocked, and a
// signal stays pending until the waiter reads it. A thread that a library started before main still has them unblocked: the handler that
// runs there only passes the signal on to the same waiter.
void block_leave_signals();

// Sets `attributes` (initialised by the caller) so that a child starts as a shell starts it, not with the mask
// it would inherit from us: nothing blocked, SIGINT, SIGTERM and SIGHUP at their default.
void start_as_from_a_shell(posix_spawnattr_t& attributes);

// Waits for SIGINT, SIGTERM and SIGHUP on a thread of its own from construction to destruction and calls
// `on_signal` with each (on that thread). A signal that came before it was made is delivered at once.
class LeaveSignalWaiter {
public:
    explicit LeaveSignalWaiter(std::function<void(int)> on_signal);
    ~LeaveSignalWaiter();
    LeaveSignalWaiter(const LeaveSignalWaiter&) = delete;
    LeaveSignalWaiter& operator=(const LeaveSignalWaiter&) = delete;

private:
    void run();

    std::function<void(int)> on_signal_;
    int signal_fd_ = -1;
    int end_fd_ = -1;
    std::thread thread_;
};

}  // namespace orvelle::util
