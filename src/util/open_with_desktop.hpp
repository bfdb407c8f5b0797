#pragma once
#include <string>

#include "util/result.hpp"

namespace orvelle::util {

// Opens a path or address with the desktop's own program (`xdg-open`, the target as one argument, never
// through a shell), without waiting for it; the error is why it could not be started. The program starts
// with the signals as a fresh process has them: ours keeps Ctrl+C, SIGTERM and SIGHUP blocked for its waiter.
Result<void> open_with_desktop(const std::string& target);

}  // namespace orvelle::util
