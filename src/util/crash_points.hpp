#pragma once

namespace orvelle::util {

// The steps of a write that spans several files or databases pass through here. Unarmed, a step costs one
// atomic read; a test arms it in a child process so the process dies at a chosen step exactly as a kill
// would leave it, and then checks what the next start makes of it.
void crash_point();
// From now on the `step`-th crash_point() kills the process with SIGKILL; 0 disarms.
void arm_crash_point(int step);
// The steps passed since the last arming, so a test learns how many steps a write has.
int crash_points_passed();

}  // namespace orvelle::util
