#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "multibox/multibox_state.hpp"

namespace orvelle::multibox::hotkeys {

// Hotkey ids: the binding at list position n (from 1) is n; the two cycle keys have their own.
inline constexpr std::int32_t HOTKEY_ID_CYCLE_NEXT = 9001;
inline constexpr std::int32_t HOTKEY_ID_CYCLE_PREV = 9002;

// What the thread shares with its passes and its key handling.
struct HotkeySinkState {
    std::shared_ptr<SharedConfig> config;
    std::shared_ptr<SharedHotkeyStatus> hotkey_status;
    std::atomic<std::int32_t> highest_registered_id{0};  // of the last pass
    std::atomic<bool> suspended{false};                  // as the last pass read it
};

// The hotkey thread's body. It grabs the configured combinations on the root window of its own X
// connection (a first pass, then `report` with its kernel thread id), then waits for key presses and for
// refresh requests on `wake`: each request re-grabs from the configuration and then stores
// `requested_generation` into `applied_generation`. Runs for the life of the process.
void hotkey_thread_main(std::shared_ptr<SharedConfig> config, std::shared_ptr<SharedHotkeyStatus> hotkey_status,
                        std::shared_ptr<std::atomic<std::uint64_t>> applied_generation,
                        std::shared_ptr<std::atomic<std::uint64_t>> requested_generation, int wake,
                        const std::function<void(std::uint32_t)>& report);

}  // namespace orvelle::multibox::hotkeys
