#pragma once
// Resident memory of this process, from /proc/self/status, for tests and benchmarks that bound it.
#include <cstddef>
#include <fstream>
#include <string>
#include <string_view>

namespace orvelle::testkit {

// A "VmRSS"/"VmHWM"-style field of /proc/self/status in bytes; 0 where the field is missing.
inline std::size_t status_bytes(std::string_view key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == ':')
            return std::stoull(line.substr(key.size() + 1)) * 1024;
    return 0;
}

// Starts a fresh peak: VmHWM from here on is what came after (Linux clear_refs).
inline void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace orvelle::testkit
