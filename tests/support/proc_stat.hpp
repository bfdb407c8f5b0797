#pragma once
// A process's name and parent from /proc/PID/stat, for tests and benchmarks that look at the processes a
// program started (its web processes).
#include <sys/types.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>

namespace orvelle::testkit {

struct ProcStat {
    std::string name;  // the command name, as the kernel keeps it (at most 15 bytes)
    pid_t parent = 0;
};

// None when the process is gone or its line unreadable. The name sits in parentheses and may hold any byte,
// so the fields after it are found from the last ")".
inline std::optional<ProcStat> proc_stat(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    const auto open = line.find('(');
    const auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open || close + 2 > line.size())
        return std::nullopt;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    ProcStat stat{.name = line.substr(open + 1, close - open - 1)};
    if (!(rest >> state >> stat.parent)) return std::nullopt;
    return stat;
}

}  // namespace orvelle::testkit
