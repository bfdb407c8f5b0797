/*
 * Carries out the multibox page's commands. Those that change settings read and limit their
 * arguments first, then edit the shared configuration and save it under its lock, and only then
 * wake the thread concerned, if there is one. Preview changes return right after the wake-up,
 * while hotkey changes also wait for the hotkey thread and answer with the failures it recorded.
 * Commands that only read settings copy them under the lock and build the answer after letting go.
 * An argument error ends a command before anything is changed.
 */
#include "multibox/multibox_commands.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <limits>
#include <thread>

#include "multibox/threads.hpp"
#include "multibox/x11/game_windows.hpp"
#include "util/strict_json.hpp"

namespace orvelle::multibox {
namespace {

constexpr auto kHandshakeStep = std::chrono::milliseconds(5);
constexpr auto kHandshakeLimit = std::chrono::milliseconds(800);

Json window_json(const x11::GameWindow& w) {
    return Json{{"hwnd", w.hwnd},           {"title", w.title},         {"character", w.character},
                {"pid", w.pid},             {"minimized", w.minimized}, {"foreground", w.foreground}};
}

// A signed 32-bit argument: the dispatcher has checked it is an integer.
Result<std::int32_t> i32_arg(const core::Args& args, std::string_view key) {
    // Read as 64 bits first, so that 3000000000 is refused with an error instead of wrapping to a
    // negative number.
    auto wide = TRY(args.i64(key));
    if (wide < std::numeric_limits<std::int32_t>::min() || wide > std::numeric_limits<std::int32_t>::max())
        return Err(args.invalid_error(key, "invalid value: integer `" + std::to_string(wide) + "`, expected i32"));
    return static_cast<std::int32_t>(wide);
}

// Changes the record and saves it, both under the lock. The change stays in
// memory when the save fails, and the next successful save writes it too.
Result<void> change_and_save(MultiboxState& state, const std::function<void(MultiboxConfig&)>& change) {
    // Held through the file write as well: anyone who needs the configuration waits that long, and
    // `change` must not lock this mutex again.
    std::lock_guard lock(state.config->mutex);
    change(state.config->value);
    return save_multibox_config(state.config->value, *state.config_path);
}

Result<void> set_and_refresh_previews(MultiboxState& state, const std::function<void(MultiboxConfig&)>& change) {
    // A failed save returns here, so the thread is not woken for a change that is then only in
    // memory.
    TRY(change_and_save(state, change));
    post_refresh(RefreshTarget::PreviewThread);
    return {};
}

Json failures_json(const std::vector<std::string>& failures) { return Json{{"failures", failures}}; }

// Readers of the hotkey record sent by the page.
std::string wrong_kind(const Json& v, std::string_view expected) {
    return "invalid type: " + core::describe_json_value(v) + ", expected " + std::string(expected);
}

Result<bool> read_bool(const Json& v) {
    if (!v.is_boolean()) return Err(wrong_kind(v, "a boolean"));
    return v.get<bool>();
}

Result<std::string> read_text(const Json& v) {
    if (!v.is_string()) return Err(wrong_kind(v, "a string"));
    return v.get<std::string>();
}

Result<std::uint32_t> read_u32(const Json& v) {
    auto n = util::strict_i64(v);
    if (!n) {
        // An unsigned number that strict_i64 turns down is still a number, so the value is
        // reported as wrong and not its type.
        if (v.is_number_unsigned()) return Err("invalid value: " + core::describe_json_value(v) + ", expected u32");
        return Err(wrong_kind(v, "u32"));
    }
    if (*n < 0 || *n > std::numeric_limits<std::uint32_t>::max())
        return Err("invalid value: integer `" + std::to_string(*n) + "`, expected u32");
    return static_cast<std::uint32_t>(*n);
}

// A present key is read with `read`; a missing one leaves the default.
template <class T, class Read>
Result<void> read_field(const Json& object, const char* key, T& field, Read read) {
    // A key set to null counts as present and goes to `read`, which lets read_optional_combo tell
    // it from a missing key.
    auto it = object.find(key);
    if (it == object.end()) return {};
    field = TRY(read(*it));
    return {};
}

Result<KeyCombo> read_combo(const Json& v) {
    if (!v.is_object()) return Err(wrong_kind(v, "struct KeyCombo"));
    KeyCombo c;
    TRY(read_field(v, "vk", c.vk, read_u32));
    TRY(read_field(v, "name", c.name, read_text));
    TRY(read_field(v, "ctrl", c.ctrl, read_bool));
    TRY(read_field(v, "alt", c.alt, read_bool));
    TRY(read_field(v, "shift", c.shift, read_bool));
    TRY(read_field(v, "win", c.win, read_bool));
    return c;
}

Result<std::optional<KeyCombo>> read_optional_combo(const Json& v) {
    if (v.is_null()) return std::optional<KeyCombo>{};
    return std::optional<KeyCombo>(TRY(read_combo(v)));
}

Result<HotkeyBinding> read_binding(const Json& v) {
    if (!v.is_object()) return Err(wrong_kind(v, "struct HotkeyBinding"));
    HotkeyBinding b;
    TRY(read_field(v, "character", b.character, read_text));
    TRY(read_field(v, "combo", b.combo, read_combo));
    return b;
}

// Builds a reader that applies `read` to each item of an array. The first bad item fails the whole
// list, so a partly read one is never returned.
template <class T, class Read>
auto list_reader(Read read) {
    return [read](const Json& v) -> Result<std::vector<T>> {
        if (!v.is_array()) return Err(wrong_kind(v, "a sequence"));
        std::vector<T> out;
        out.reserve(v.size());
        for (const auto& item : v) out.push_back(TRY(read(item)));
        return out;
    };
}

}  // namespace

Result<HotkeyConfig> read_hotkey_config(const Json& v) {
    if (!v.is_object()) return Err(wrong_kind(v, "struct HotkeyConfig"));
    // The defaults go in first and present keys overwrite them; a list that is sent replaces the
    // default one whole.
    HotkeyConfig h = default_hotkey_config();
    TRY(read_field(v, "suspended", h.suspended, read_bool));
    TRY(read_field(v, "bindings", h.bindings, list_reader<HotkeyBinding>(read_binding)));
    TRY(read_field(v, "cycleNext", h.cycleNext, read_optional_combo));
    TRY(read_field(v, "cyclePrev", h.cyclePrev, read_optional_combo));
    TRY(read_field(v, "cycleOrder", h.cycleOrder, list_reader<std::string>(read_text)));
    TRY(read_field(v, "cycleNextCleared", h.cycleNextCleared, read_bool));
    return h;
}

std::string validated_highlight_color(std::string_view color) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!color.empty() && space(color.front())) color.remove_prefix(1);
    while (!color.empty() && space(color.back())) color.remove_suffix(1);
    // Seven characters are needed after trimming: " #FFAA00 " ends as "#ffaa00", while "#FA0" has
    // four and gives the default.
    if (color.size() != 7 || color[0] != '#') return default_highlight_color();
    std::string out = "#";
    for (char c : color.substr(1)) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return default_highlight_color();
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

std::vector<std::string> wait_hotkeys_applied(MultiboxState& state) {
    // The number goes up before the wake-up, so a thread that wakes at once already sees it. If 4
    // was both requested and applied, the target is now 5 and the wait ends when the applied
    // number reaches 5. The caller must not hold the configuration mutex here: a hotkey thread
    // blocked on it could not finish, and the wait would run to its limit.
    state.requested_generation->fetch_add(1);
    post_refresh(RefreshTarget::HotkeyThread);
    const std::uint64_t target = state.requested_generation->load();
    const auto started = std::chrono::steady_clock::now();
    while (state.applied_generation->load() < target) {
        if (std::chrono::steady_clock::now() - started >= kHandshakeLimit) break;
        std::this_thread::sleep_for(kHandshakeStep);
    }
    std::lock_guard lock(state.hotkey_status->mutex);
    return state.hotkey_status->value.failures;
}

Result<Json> multibox_clients(core::CommandContext& ctx) {
    bool debug_any_title;
    {
        // Only the flag is read under the lock; the window search runs after the release, so it
        // keeps no other thread waiting for the configuration.
        auto& shared = *ctx.multibox().config;
        std::lock_guard lock(shared.mutex);
        debug_any_title = shared.value.debugAnyTitle;
    }
    Json out = Json::array();
    for (const auto& w : x11::enumerate_game_windows(debug_any_title)) out.push_back(window_json(w));
    return out;
}

Result<Json> multibox_switch(core::CommandContext& ctx) {
    auto hwnd = TRY(ctx.args.i64("hwnd"));
    // Checked before the cast, which would turn -1 into a huge window id.
    if (hwnd <= 0 || !x11::activate_window(static_cast<std::uint64_t>(hwnd))) return Err("切换窗口失败，请重试");
    return Json(nullptr);
}

Result<Json> multibox_minimize(core::CommandContext& ctx) {
    auto hwnd = TRY(ctx.args.i64("hwnd"));
    // Ids of zero or less are ignored and the answer is null either way, unlike multibox_switch,
    // which reports an error.
    if (hwnd > 0) x11::minimize_window(static_cast<std::uint64_t>(hwnd));
    return Json(nullptr);
}

Result<Json> multibox_reset_previews(core::CommandContext& ctx) {
    TRY(set_and_refresh_previews(ctx.multibox(), [](MultiboxConfig& c) {
        c.previews.clear();
        c.hiddenPreviews.clear();
    }));
    return Json(nullptr);
}

Result<Json> multibox_apply_preview_size(core::CommandContext& ctx) {
    // Out-of-range sizes are pulled in, not refused: 5000 by 10 is saved and returned as 2000 by
    // 20.
    auto width = std::clamp(TRY(i32_arg(ctx.args, "width")), 32, 2000);
    auto height = std::clamp(TRY(i32_arg(ctx.args, "height")), 20, 2000);
    // set_and_refresh_previews would wake the thread too early here, before the flag below is set.
    TRY(change_and_save(ctx.multibox(), [&](MultiboxConfig& c) {
        c.previewWidth = width;
        c.previewHeight = height;
    }));
    // Set before the wake-up, so the pass it triggers resizes.
    resize_all_previews().store(true);
    post_refresh(RefreshTarget::PreviewThread);
    return Json::array({width, height});
}

Result<Json> multibox_set_highlight_color(core::CommandContext& ctx) {
    // A malformed colour is no error: the default is saved and returned in its place.
    auto color = validated_highlight_color(TRY(ctx.args.text("color")));
    TRY(set_and_refresh_previews(ctx.multibox(), [&](MultiboxConfig& c) { c.highlightColor = color; }));
    return Json(color);
}

Result<Json> multibox_set_highlight_thickness(core::CommandContext& ctx) {
    auto thickness = std::clamp(TRY(i32_arg(ctx.args, "thickness")), 1, 6);
    TRY(set_and_refresh_previews(ctx.multibox(), [&](MultiboxConfig& c) { c.highlightThickness = thickness; }));
    return Json(thickness);
}

Result<Json> multibox_set_snap(core::CommandContext& ctx) {
    auto enabled = TRY(ctx.args.boolean("enabled"));
    auto distance = std::clamp(TRY(i32_arg(ctx.args, "distance")), 4, 64);
    // Snapping is read at the next drag; no thread needs waking.
    TRY(change_and_save(ctx.multibox(), [&](MultiboxConfig& c) {
        c.snapEnabled = enabled;
        c.snapDistance = distance;
    }));
    return Json::array({enabled, distance});
}

Result<Json> multibox_config(core::CommandContext& ctx) {
    MultiboxConfig copy;
    {
        auto& shared = *ctx.multibox().config;
        std::lock_guard lock(shared.mutex);
        // A full copy, so that to_json works on data no other thread can change.
        copy = shared.value;
    }
    return to_json(copy);
}

Result<Json> multibox_previews_set(core::CommandContext& ctx) {
    auto enabled = TRY(ctx.args.boolean("enabled"));
    TRY(set_and_refresh_previews(ctx.multibox(), [&](MultiboxConfig& c) {
        c.previewsEnabled = enabled;
        // Switching on also empties the hidden list, so nothing stays hidden from before;
        // switching off leaves that list as it is.
        if (enabled) c.hiddenPreviews.clear();
    }));
    return Json(enabled);
}

Result<Json> multibox_set_debug(core::CommandContext& ctx) {
    auto enabled = TRY(ctx.args.boolean("enabled"));
    TRY(set_and_refresh_previews(ctx.multibox(), [&](MultiboxConfig& c) { c.debugAnyTitle = enabled; }));
    return Json(nullptr);
}

Result<Json> multibox_set_inactive_mode(core::CommandContext& ctx) {
    // Any text other than "frozen" falls back to the default mode, and the answer tells the page
    // which one was saved.
    auto mode = TRY(ctx.args.text("mode")) == "frozen" ? std::string("frozen") : default_inactive_mode();
    TRY(set_and_refresh_previews(ctx.multibox(), [&](MultiboxConfig& c) { c.inactiveMode = mode; }));
    return Json(mode);
}

Result<Json> multibox_hotkeys_get(core::CommandContext& ctx) {
    HotkeyConfig copy;
    {
        auto& shared = *ctx.multibox().config;
        std::lock_guard lock(shared.mutex);
        copy = shared.value.hotkeys;
    }
    return to_json(copy);
}

Result<Json> multibox_hotkeys_set(core::CommandContext& ctx) {
    auto raw = TRY(ctx.args.value("hotkeys"));
    // The whole record is read before the lock is taken, so a bad field leaves the stored hotkeys
    // untouched.
    auto hotkeys = read_hotkey_config(raw);
    if (!hotkeys) return Err(ctx.args.invalid_error("hotkeys", hotkeys.error()));
    auto& state = ctx.multibox();
    TRY(change_and_save(state, [&](MultiboxConfig& c) { c.hotkeys = std::move(*hotkeys); }));
    return failures_json(wait_hotkeys_applied(state));
}

Result<Json> multibox_hotkeys_suspend(core::CommandContext& ctx) {
    auto suspended = TRY(ctx.args.boolean("suspended"));
    auto& state = ctx.multibox();
    // Only the flag changes: the bindings stay in the record for when it is cleared again.
    TRY(change_and_save(state, [&](MultiboxConfig& c) { c.hotkeys.suspended = suspended; }));
    return failures_json(wait_hotkeys_applied(state));
}

}  // namespace orvelle::multibox
