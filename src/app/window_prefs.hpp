#pragma once
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "core/dispatcher.hpp"
#include "util/result.hpp"

namespace orvelle::app {

// What closing the main window does: "exit" quits, "tray" hides it; anything else asks the page.
struct WindowPrefs {
    std::optional<std::string> close_action;
};

// The one store of the window preferences. Memory is the truth while the program runs; the file is read
// once at start and rewritten whole on every save.
class WindowPrefsStore {
public:
    WindowPrefsStore(std::filesystem::path path, WindowPrefs prefs) : path_(std::move(path)), prefs_(std::move(prefs)) {}

    const std::filesystem::path& path() const { return path_; }

private:
    friend std::optional<std::string> load_close_action(const WindowPrefsStore& store);
    friend Result<void> save_close_action(WindowPrefsStore& store, std::optional<std::string> value);

    std::filesystem::path path_;
    mutable std::mutex mutex_;
    WindowPrefs prefs_;
};

// Logs the path, then reads it; a missing or malformed file gives no close action, silently.
WindowPrefs load_window_prefs(const std::filesystem::path& path);
// The preferences as the file's text.
WindowPrefs parse_window_prefs(const std::string& text);
std::string window_prefs_text(const WindowPrefs& prefs);

std::optional<std::string> load_close_action(const WindowPrefsStore& store);
// The value stays in memory even when the file cannot be written.
Result<void> save_close_action(WindowPrefsStore& store, std::optional<std::string> value);

Result<Json> get_close_action(core::CommandContext& ctx);
Result<Json> set_close_action(core::CommandContext& ctx);
Result<Json> hide_main_window(core::CommandContext& ctx);
Result<Json> quit_app(core::CommandContext& ctx);

}  // namespace orvelle::app
