#include "util/leave_signals.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>

namespace orvelle::util {
namespace {

// Signals taken by a thread that does not block them (one a library started before main) are passed on
// through this pipe, one byte each: a handler may do no more.
int g_passed_on[2] = {-1, -1};

void pass_on(int signal) {
    const int saved = errno;
    const char number = static_cast<char>(signal);
    (void)!::write(g_passed_on[1], &number, 1);
    errno = saved;
}

sigset_t leave_signal_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);  // the terminal it was started from closed
    return set;
}

}  // namespace

void block_leave_signals() {
    // The handler first: until the mask is set, this thread may take a signal too.
    if (g_passed_on[0] < 0 && ::pipe2(g_passed_on, O_CLOEXEC | O_NONBLOCK) == 0) {
        struct sigaction passed {};
        passed.sa_handler = pass_on;
        passed.sa_flags = SA_RESTART;
        sigfillset(&passed.sa_mask);
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &passed, nullptr);
    }
    const sigset_t set = leave_signal_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void start_as_from_a_shell(posix_spawnattr_t& attributes) {
    sigset_t none;
    sigemptyset(&none);
    const sigset_t leave = leave_signal_set();
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &leave);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

LeaveSignalWaiter::LeaveSignalWaiter(std::function<void(int)> on_signal) : on_signal_(std::move(on_signal)) {
    const sigset_t set = leave_signal_set();
    signal_fd_ = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    end_fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    thread_ = std::thread([this] { run(); });
}

LeaveSignalWaiter::~LeaveSignalWaiter() {
    const std::uint64_t one = 1;
    (void)!::write(end_fd_, &one, sizeof one);
    thread_.join();
    if (signal_fd_ >= 0) ::close(signal_fd_);
    if (end_fd_ >= 0) ::close(end_fd_);
}

void LeaveSignalWaiter::run() {
    for (;;) {
        pollfd fds[3] = {{.fd = end_fd_, .events = POLLIN, .revents = 0},
                         {.fd = signal_fd_, .events = POLLIN, .revents = 0},
                         {.fd = g_passed_on[0], .events = POLLIN, .revents = 0}};
        if (::poll(fds, 3, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents) return;
        if (fds[1].revents & POLLIN) {
            signalfd_siginfo info{};
            while (::read(signal_fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
                on_signal_(static_cast<int>(info.ssi_signo));
        }
        if (fds[2].revents & POLLIN) {
            char number = 0;
            while (::read(g_passed_on[0], &number, 1) == 1) on_signal_(number);
        }
    }
}

}  // namespace orvelle::util
