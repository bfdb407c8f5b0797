#pragma once
// Resident memory and threads of this process, from /proc/self/status, for tests and benchmarks that bound them.
#include <cstddef>
#include <fstream>
#include <string>
#include <string_view>

namespace orvelle::testkit {

// The number a field of /proc/self/status begins with ("VmRSS" in KiB, "Threads"); 0 where it is missing.
inline std::size_t status_number(std::string_view key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == ':')
            return std::stoull(line.substr(key.size() + 1));
    return 0;
}

// A "VmRSS"/"VmHWM"-style field in bytes.
inline std::size_t status_bytes(std::string_view key) { return status_number(key) * 1024; }

// Threads of this process alive now, as the kernel counts them.
inline std::size_t thread_count() { return status_number("Threads"); }

// Starts a fresh peak: VmHWM from here on is what came after (Linux clear_refs).
inline void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace orvelle::testkit
