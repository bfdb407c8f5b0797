#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace orvelle::state {

// The preload's debounce record and single-run flag: one for the whole program, shared by all servers.
struct PreloadState {
    std::mutex mutex;
    std::optional<std::pair<std::string, std::int64_t>> last;  // serverId as received, Unix seconds
    std::atomic<bool> running{false};
    std::chrono::milliseconds start_delay{300};
    std::chrono::milliseconds batch_pause{260};
};

}  // namespace orvelle::state
