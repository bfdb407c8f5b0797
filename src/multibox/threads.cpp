/*
 * Starts the hotkey and preview threads, wakes them and joins them at exit. Each thread makes its
 * own eventfd and publishes it in a global slot before entering its loop; post_refresh writes to
 * that slot's descriptor from whichever thread calls it. Thread objects are kept in one
 * mutex-guarded list that join_multibox_threads empties. The remaining functions hand out
 * process-wide atomics through which setup and the preview thread exchange window ids and flags.
 */
#include "multibox/threads.hpp"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <future>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "multibox/hotkeys/hotkey_thread.hpp"
#include "multibox/preview/preview_thread.hpp"
#include "multibox/x11/connection.hpp"
#include "util/log.hpp"

namespace orvelle::multibox {
namespace {

// Written once by each thread when it starts; -1 until then.
std::atomic<int> g_hotkey_wake{-1};
std::atomic<int> g_preview_wake{-1};

// The two threads, joined on the way out (join_multibox_threads). Never destroyed: a thread object still
// joinable at destruction would end the program.
std::mutex g_threads_mutex;
std::vector<std::thread>& started_threads() {
    static auto* threads = new std::vector<std::thread>;
    return *threads;
}

// Takes ownership, so the thread is joined later rather than by the function that started it.
void keep(std::thread thread) {
    std::lock_guard lock(g_threads_mutex);
    started_threads().push_back(std::move(thread));
}

std::atomic<int>& wake_slot(RefreshTarget target) {
    return target == RefreshTarget::HotkeyThread ? g_hotkey_wake : g_preview_wake;
}

// The wake-up is made here, beside the preview thread's, so that posting needs no other module.
void hotkey_thread_main(std::shared_ptr<SharedConfig> config, std::shared_ptr<SharedHotkeyStatus> hotkey_status,
                        std::shared_ptr<std::atomic<std::uint64_t>> applied_generation,
                        std::shared_ptr<std::atomic<std::uint64_t>> requested_generation,
                        std::promise<std::uint32_t> report) {
    int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Published before the thread's real work begins, so a refresh posted during the first
    // registration pass is held in the eventfd's counter and not lost.
    g_hotkey_wake.store(wake);
    hotkeys::hotkey_thread_main(std::move(config), std::move(hotkey_status), std::move(applied_generation),
                                std::move(requested_generation), wake,
                                [&report](std::uint32_t id) { report.set_value(id); });
}

// Wakes every 500 ms and on each refresh request; named so its CPU time can be read from /proc.
void preview_thread_main(std::shared_ptr<SharedConfig> config, std::shared_ptr<const std::filesystem::path> config_path) {
    ::pthread_setname_np(::pthread_self(), "ovl-preview");
    int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    g_preview_wake.store(wake);
    // The negative value stays in the slot, so post_refresh keeps returning false for this thread.
    if (wake < 0) return;
    preview::run_preview_thread(std::move(config), std::move(config_path), wake);
}

// Ends the whole process with status 1; the callers' catch blocks therefore never fall through.
[[noreturn]] void cannot_start(const char* which, const std::system_error& e) {
    log::warn("[MB]", std::string("无法创建") + which + "线程：" + e.what());
    std::exit(1);
}

}  // namespace

bool post_refresh(RefreshTarget target) {
    int fd = wake_slot(target).load();
    if (fd < 0) return false;
    std::uint64_t one = 1;
    // Writes add to the eventfd's counter, so several requests made before the thread reads it
    // merge into one wake-up.
    return ::write(fd, &one, sizeof one) == sizeof one || errno == EAGAIN;  // EAGAIN: one is pending already
}

std::uint32_t start_hotkey_thread(std::shared_ptr<SharedConfig> config, std::shared_ptr<SharedHotkeyStatus> hotkey_status,
                                  std::shared_ptr<std::atomic<std::uint64_t>> applied_generation,
                                  std::shared_ptr<std::atomic<std::uint64_t>> requested_generation) {
    std::promise<std::uint32_t> report;
    // The future must be taken before the promise moves into the thread.
    auto id = report.get_future();
    try {
        keep(std::thread(hotkey_thread_main, std::move(config), std::move(hotkey_status), std::move(applied_generation),
                         std::move(requested_generation), std::move(report)));
    } catch (const std::system_error& e) {
        cannot_start("快捷键", e);
    }
    auto deadline = std::chrono::steady_clock::now() + HOTKEY_THREAD_WAIT;
    // On timeout the thread keeps running and still owns the promise; a report that comes later is
    // simply not read.
    if (id.wait_until(deadline) != std::future_status::ready) return 0;
    return id.get();
}

void start_preview_thread(std::shared_ptr<SharedConfig> config, std::shared_ptr<const std::filesystem::path> config_path) {
    try {
        keep(std::thread(preview_thread_main, std::move(config), std::move(config_path)));
    } catch (const std::system_error& e) {
        cannot_start("预览", e);
    }
}

void join_multibox_threads() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(g_threads_mutex);
        // Swapping the list out lets the joins run without the lock, and a second call finds
        // nothing left to join.
        threads.swap(started_threads());
    }
    // The post only interrupts the wait and carries no order to stop, so the stop signal must
    // already be up or the joins below could block. A false result, for a thread without a
    // wake-up, is ignored.
    for (auto target : {RefreshTarget::HotkeyThread, RefreshTarget::PreviewThread}) post_refresh(target);
    for (auto& thread : threads) thread.join();
}

// This slot and those below are function-local statics, initialized on first use, so callers need
// not care about start-up order.
std::atomic<std::uint64_t>& given_main_window() {
    static std::atomic<std::uint64_t> slot{0};
    return slot;
}

std::atomic<std::uint64_t>& preview_control_window() {
    static std::atomic<std::uint64_t> slot{0};
    return slot;
}

std::atomic<bool>& resize_all_previews() {
    static std::atomic<bool> flag{false};
    return flag;
}

void set_given_main_window(std::uint64_t window) { given_main_window().store(window); }

std::atomic<bool>& main_window_expected() {
    static std::atomic<bool> flag{true};
    return flag;
}

std::shared_ptr<MultiboxState> start_multibox(const std::filesystem::path& config_path) {
    auto state = std::make_shared<MultiboxState>(make_multibox_state(load_multibox_config(config_path), config_path));
    // The threads get shared pointers to the same objects the state holds, so these stay alive for
    // as long as either side needs them.
    state->hotkey_thread_id = start_hotkey_thread(state->config, state->hotkey_status, state->applied_generation,
                                                  state->requested_generation);
    // Runs whether the hotkey thread reported or the wait ran out, so setup itself leaves no
    // generation outstanding.
    state->applied_generation->store(state->requested_generation->load());
    start_preview_thread(state->config, state->config_path);
    return state;
}

}  // namespace orvelle::multibox
