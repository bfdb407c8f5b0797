#pragma once
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "core/shared_states.hpp"
#include "util/result.hpp"

namespace orvelle::app {

// The program's own per-user folder, which holds the data folder's per-user copy ("datas"), "ui-prefs.json"
// and the page's website data: $XDG_DATA_HOME/com.orvelle.desktop, or ~/.local/share/com.orvelle.desktop.
// On this platform it can always be named (the account's home folder stands in for an unset HOME).
std::filesystem::path application_data_dir();

// The native handle (X11 window id) of the main window, for the game-client preview thread. 0: none stored.
std::atomic<std::uint64_t>& main_window_handle_slot();

// The steps of setup that need the window system. Serve mode has neither: no handle is stored, no tray built,
// and the game-client previews wait for no window of ours.
struct SetupWindowSteps {
    std::function<std::optional<std::uint64_t>()> main_window_handle;
    // An error here fails setup, and so the start.
    std::function<Result<void>()> build_tray;
};

// Runs once before the first command can arrive: prepares the data folder, opens the shared databases,
// reads the preferences, registers every shared state, then stores the window handle and builds the tray.
// A database that cannot be opened is logged and its state stays unregistered; only a tray failure fails.
Result<void> app_setup(core::SharedStates& states, const SetupWindowSteps& window = {});

// On the way out, once the program's stop signal is up: joins the threads setup started (the game-client
// tools'), which end at once then.
void join_started_threads();

}  // namespace orvelle::app
