#include "util/open_with_desktop.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

#include "util/error_text.hpp"
#include "util/leave_signals.hpp"

namespace orvelle::util {

Result<void> open_with_desktop(const std::string& target) {
    std::string program = "xdg-open";
    char* argv[] = {program.data(), const_cast<char*>(target.c_str()), nullptr};
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Our mask holds SIGINT, SIGTERM and SIGHUP for the signal thread; the opened program must not inherit it.
    start_as_from_a_shell(attributes);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, program.c_str(), nullptr, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) return Err(errno_text(rc));
    // xdg-open may wait for the program it starts; it is reaped without holding up the caller.
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return {};
}

}  // namespace orvelle::util
