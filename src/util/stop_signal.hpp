#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <string_view>

namespace orvelle::util {

// What a request gets that the program did not carry out because it was leaving.
inline constexpr std::string_view kLeavingText = "程序正在退出，操作未执行";

// The program is on its way out. Every wait that could hold the exit back watches it and ends at once when
// it is raised: timed waits wake, open transfers have their sockets shut down, no new transaction begins.
// Raised once; it never falls again.
class StopSignal {
public:
    StopSignal() = default;
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    void request();
    bool requested() const;

    // Waits until `until` unless the signal is raised first: true when the time came, false when raised.
    bool wait_until(std::chrono::steady_clock::time_point until);

    // A socket of a transfer under way: shut down when the signal is raised, so a wait on its peer ends then.
    // False when the signal is already up (the socket is not kept). `forget_socket` must come before its close.
    bool watch_socket(int fd);
    void forget_socket(int fd);

private:
    mutable std::mutex mutex_;
    std::condition_variable raised_;
    bool requested_ = false;
    std::set<int> sockets_;
};

// The program's own signal, raised by whatever asks it to leave.
StopSignal& program_stop();

}  // namespace orvelle::util
