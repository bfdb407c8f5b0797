#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "multibox/config.hpp"

namespace orvelle::multibox {

// The live configuration, shared by the commands and both threads. Never held together with the hotkey
// status's mutex or the preview rectangles: take one, copy what is needed, let go.
struct SharedConfig {
    std::mutex mutex;
    MultiboxConfig value;
};

struct HotkeyStatus {
    std::vector<std::string> failures;  // of the last registration pass
};

struct SharedHotkeyStatus {
    std::mutex mutex;
    HotkeyStatus value;
};

// The state the multibox commands take as `state`.
struct MultiboxState {
    std::shared_ptr<SharedConfig> config;
    std::shared_ptr<const std::filesystem::path> config_path;
    std::shared_ptr<SharedHotkeyStatus> hotkey_status;
    std::shared_ptr<std::atomic<std::uint64_t>> requested_generation;
    std::shared_ptr<std::atomic<std::uint64_t>> applied_generation;
    std::uint32_t hotkey_thread_id = 0;  // the hotkey thread's kernel thread id; 0 when it never reported
};

// "multibox.json" lies directly in the program's per-user folder; where that cannot be named, in the data folder.
std::filesystem::path multibox_config_path(const std::optional<std::filesystem::path>& application_data_dir,
                                           const std::filesystem::path& data_dir);

// The shared parts around a loaded configuration: fresh status, both generations at 0, no thread yet.
MultiboxState make_multibox_state(MultiboxConfig config, std::filesystem::path config_path);

}  // namespace orvelle::multibox
