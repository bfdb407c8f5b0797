#pragma once
// A write over several files run in a forked child that dies by SIGKILL at its first step, then at its
// second, and so on until a run gets through: after each run the test looks at what the child left, as the
// next start would find it. The parent must hold no open database when it forks.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "util/crash_points.hpp"

namespace orvelle::testkit {

struct KillRun {
    int step = 0;         // the step the child was armed to die at
    bool killed = false;  // false: the write ran to its end
};

// `write` runs in the child and says whether it succeeded; `after` runs in the parent after each child.
// Returns how many runs were killed.
inline int kill_at_every_step(const std::function<bool()>& write, const std::function<void(const KillRun&)>& after,
                              int limit = 200) {
    for (int step = 1; step <= limit; ++step) {
        pid_t child = ::fork();
        if (child == 0) {
            util::arm_crash_point(step);
            bool ok = write();
            ::_exit(ok ? 0 : 3);
        }
        EXPECT_GT(child, 0);
        if (child <= 0) return 0;
        int status = 0;
        ::waitpid(child, &status, 0);
        const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
        if (!killed) { EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "step " << step << ": status " << status; }
        after(KillRun{step, killed});
        if (!killed) return step - 1;
    }
    ADD_FAILURE() << "the write never ran to its end within " << limit << " steps";
    return limit;
}

}  // namespace orvelle::testkit
