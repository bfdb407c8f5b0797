/*
 * Fills a buffer of the requested size from the kernel's getrandom and ends the process on any
 * error but an interrupted call.
 */
#include "util/random.hpp"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace orvelle::util {

std::vector<std::uint8_t> os_random_bytes(std::size_t count) {
    std::vector<std::uint8_t> bytes(count);
    std::size_t filled = 0;
    while (filled < count) {
        // One call may return fewer bytes than asked, so the next continues after those already
        // filled.
        ssize_t got = getrandom(bytes.data() + filled, count - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            std::fputs("getrandom failed\n", stderr);
            std::abort();
        }
        filled += static_cast<std::size_t>(got);
    }
    return bytes;
}

}  // namespace orvelle::util
