#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>

#include "multibox/multibox_state.hpp"

namespace orvelle::multibox {

// How long setup waits for the hotkey thread to report that its first registration pass is done.
inline constexpr std::chrono::seconds HOTKEY_THREAD_WAIT{3};

// The refresh request a command sends to one of the two threads. Each thread polls an eventfd beside its
// own X connection; posting writes to it.
inline constexpr std::uint32_t MB_REFRESH = 0x8001;
enum class RefreshTarget { HotkeyThread, PreviewThread };
// False when that thread has not started (its wake-up is not there yet).
bool post_refresh(RefreshTarget target);

// Starts the hotkey thread and waits until it reports its kernel thread id, at most HOTKEY_THREAD_WAIT after
// the thread was created; 0 when none came. On each refresh the thread re-reads the configuration and then
// stores `requested_generation` into `applied_generation`. A thread that cannot be created ends the program.
std::uint32_t start_hotkey_thread(std::shared_ptr<SharedConfig> config, std::shared_ptr<SharedHotkeyStatus> hotkey_status,
                                  std::shared_ptr<std::atomic<std::uint64_t>> applied_generation,
                                  std::shared_ptr<std::atomic<std::uint64_t>> requested_generation);

// On the way out, once the program's stop signal is up: wakes the threads this module started and joins
// them (each ends at its next look at the signal). Nothing happens for threads never started.
void join_multibox_threads();

// Starts the preview thread: a refresh every 500 ms and on each refresh request. Does not wait.
void start_preview_thread(std::shared_ptr<SharedConfig> config, std::shared_ptr<const std::filesystem::path> config_path);

// Process-wide slots. The main window's X id as setup handed it over (0: none yet); the preview thread's
// control window (0 until that thread makes one); the flag asking the preview thread to resize every preview.
std::atomic<std::uint64_t>& given_main_window();
std::atomic<std::uint64_t>& preview_control_window();
std::atomic<bool>& resize_all_previews();
void set_given_main_window(std::uint64_t window);
// Whether this process shows a main window of its own (true until setup says otherwise). While one is expected
// the preview thread opens no preview before it finds it; serve mode has none, the page being in a browser,
// and its previews open at once.
std::atomic<bool>& main_window_expected();

// The setup steps in their order: load the file, share it, start the hotkey thread and wait for it, catch the
// applied generation up, start the preview thread. The caller registers the result as the command state.
std::shared_ptr<MultiboxState> start_multibox(const std::filesystem::path& config_path);

}  // namespace orvelle::multibox
