/*
 * Keeps the close action in memory and in a small JSON file, and answers the page's commands for
 * it, for hiding the window and for quitting. At start load_window_prefs reads the file, and its
 * result fills a WindowPrefsStore. Later reads take the value from memory under the store's mutex;
 * a save changes memory first and then rewrites the file.
 */
#include "app/window_prefs.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "util/log.hpp"
#include "util/error_text.hpp"

namespace orvelle::app {
namespace {

constexpr std::string_view kCloseActionKey = "close_action";

}  // namespace

// Broken JSON, another top-level type and a value that is no string all give empty preferences.
// Other strings than "tray" and "exit" are kept, and closing the window then asks the page.
WindowPrefs parse_window_prefs(const std::string& text) {
    // The JSON reader keeps the last of two equal keys; a repeated close_action makes the file invalid instead.
    int close_action_keys = 0;
    // Keys of the top-level object arrive with depth 1, so a close_action nested deeper is not
    // counted. Returning true keeps the element.
    auto count_keys = [&](int depth, Json::parse_event_t event, Json& parsed) {
        if (depth == 1 && event == Json::parse_event_t::key && parsed == kCloseActionKey) ++close_action_keys;
        return true;
    };
    // The false turns a syntax error into a discarded value instead of an exception.
    Json document = Json::parse(text, count_keys, false);
    if (document.is_discarded() || !document.is_object() || close_action_keys > 1) return {};
    auto found = document.find(kCloseActionKey);
    if (found == document.end() || found->is_null()) return {};
    if (!found->is_string()) return {};
    return WindowPrefs{found->get<std::string>()};
}

WindowPrefs load_window_prefs(const std::filesystem::path& path) {
    log::info("[PREFS]", "窗口偏好：" + path.string());
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Reaching the end of the file does not set bad(); a read error does, and the partial text is
    // dropped.
    if (in.bad()) return {};
    return parse_window_prefs(text);
}

// The replace handler swaps invalid UTF-8 for a replacement character, where the default would
// throw.
std::string window_prefs_text(const WindowPrefs& prefs) {
    Json value = prefs.close_action ? Json(*prefs.close_action) : Json(nullptr);
    return "{\n  \"close_action\": " + value.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n}";
}

std::optional<std::string> load_close_action(const WindowPrefsStore& store) {
    std::lock_guard lock(store.mutex_);
    return store.prefs_.close_action;
}

Result<void> save_close_action(WindowPrefsStore& store, std::optional<std::string> value) {
    // Held until the file is closed, so two saves cannot mix and the file follows the order of the
    // changes in memory.
    std::lock_guard lock(store.mutex_);
    store.prefs_.close_action = std::move(value);
    std::error_code ignored;
    std::filesystem::create_directories(store.path_.parent_path(), ignored);

    std::string text = window_prefs_text(store.prefs_);
    std::FILE* file = std::fopen(store.path_.c_str(), "wb");
    if (!file) return Err("保存窗口偏好失败：" + util::errno_text(errno));
    bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // Kept because fclose may change errno. Buffered data may reach the disk only at fclose, so
    // its result counts as well.
    int write_errno = errno;
    bool closed = std::fclose(file) == 0;
    if (!written || !closed) return Err("保存窗口偏好失败：" + util::errno_text(written ? errno : write_errno));
    return {};
}

Result<Json> get_close_action(core::CommandContext& ctx) {
    auto action = load_close_action(ctx.prefs());
    return action ? Json(*action) : Json(nullptr);
}

Result<Json> set_close_action(core::CommandContext& ctx) {
    auto action = TRY(ctx.args.text("action"));
    auto remember = TRY(ctx.args.boolean("remember"));
    // An earlier remembered choice stays as it was.
    if (!remember) return Json(nullptr);
    // Only the two known choices are remembered; anything else, the empty text included, means "ask".
    std::optional<std::string> value;
    if (action == "tray" || action == "exit") value = action;
    TRY(save_close_action(ctx.prefs(), std::move(value)));
    return Json(nullptr);
}

Result<Json> hide_main_window(core::CommandContext& ctx) {
    // Only the desktop window's own page can hide it; a browser tab in serve mode has no window of ours.
    if (!ctx.shell.hide_main_window) return Err("current webview is not a WebviewWindow");
    if (auto hidden = ctx.shell.hide_main_window(); !hidden) return Err("隐藏窗口失败：" + hidden.error());
    return Json(nullptr);
}

Result<Json> quit_app(core::CommandContext& ctx) {
    if (ctx.shell.quit) ctx.shell.quit(0);
    return Json(nullptr);
}

}  // namespace orvelle::app
