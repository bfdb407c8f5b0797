/*
 * Counts calls to crash_point() and ends the process with SIGKILL at the armed one, so no
 * destructor or exit handler runs.
 */
#include "util/crash_points.hpp"

#include <signal.h>

#include <atomic>

namespace orvelle::util {
namespace {
std::atomic<int> armed_at{0};
std::atomic<int> passed{0};
}  // namespace

void crash_point() {
    int step = passed.fetch_add(1, std::memory_order_relaxed) + 1;
    if (int at = armed_at.load(std::memory_order_relaxed); at != 0 && step == at) ::raise(SIGKILL);
}

void arm_crash_point(int step) {
    // The count restarts before arming, so steps are numbered from here; 0 disarms.
    passed.store(0);
    armed_at.store(step);
}

int crash_points_passed() { return passed.load(); }

}  // namespace orvelle::util
