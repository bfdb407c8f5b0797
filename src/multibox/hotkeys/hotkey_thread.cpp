#include "multibox/hotkeys/hotkey_thread.hpp"

#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "multibox/hotkeys.hpp"
#include "multibox/hotkeys/keyboard.hpp"
#include "multibox/hotkeys/keys.hpp"
#include "multibox/x11/connection.hpp"
#include "util/stop_signal.hpp"

namespace orvelle::multibox::hotkeys {
namespace {

constexpr std::uint8_t kBadAccess = 10;

struct Grab {
    xcb_keycode_t key;
    std::uint16_t modifiers;
    auto operator<=>(const Grab&) const = default;
};

// The thread's side of the display: its connection, the keyboard as last read, and the grabs of the last
// pass with the hotkey id each combination stands for.
class HotkeySink {
public:
    explicit HotkeySink(HotkeySinkState& state) : state_(state) {}

    void register_hotkeys();
    // Handles the events queued on the connection. False when the connection is gone.
    bool handle_events();
    int x_fd() const { return conn_ ? xcb_get_file_descriptor(conn_) : -1; }

private:
    void connect();
    void release_grabs();
    void register_one_hotkey(std::int32_t id, const KeyCombo& combo, const std::string& label,
                             std::vector<std::string>& failures, std::int32_t& highest);
    void on_key_press(const xcb_key_press_event_t& ev);
    void on_hotkey(std::int32_t id, std::uint32_t time);

    HotkeySinkState& state_;
    xcb_connection_t* conn_ = nullptr;
    xcb_window_t root_ = XCB_WINDOW_NONE;
    std::optional<Keyboard> keyboard_;
    std::vector<Grab> grabbed_;            // every variant actually grabbed
    std::map<Grab, std::int32_t> ids_;     // combination (without lock bits) → hotkey id
    std::set<xcb_keycode_t> held_;         // keys pressed and not yet released: their repeats are no presses
};

void HotkeySink::connect() {
    x11::Connection* x = x11::Connection::for_this_thread();
    xcb_connection_t* now = x ? x->get() : nullptr;
    if (now == conn_) return;
    // A new connection (or none): the old one's grabs went with it.
    conn_ = now;
    root_ = x ? x->root() : xcb_window_t{XCB_WINDOW_NONE};
    grabbed_.clear();
    ids_.clear();
    held_.clear();
    keyboard_.reset();
    if (conn_) keyboard_.emplace(conn_);
}

void HotkeySink::release_grabs() {
    if (conn_ && !xcb_connection_has_error(conn_)) {
        std::vector<xcb_void_cookie_t> cookies;
        for (const auto& g : grabbed_) cookies.push_back(xcb_ungrab_key_checked(conn_, g.key, root_, g.modifiers));
        for (auto cookie : cookies) std::free(xcb_request_check(conn_, cookie));
    }
    grabbed_.clear();
    ids_.clear();
    held_.clear();
}

void HotkeySink::register_hotkeys() {
    HotkeyConfig hotkeys;
    {
        std::lock_guard lock(state_.config->mutex);
        hotkeys = state_.config->value.hotkeys;
    }
    state_.suspended.store(hotkeys.suspended);
    release_grabs();
    connect();

    std::vector<std::string> failures;
    std::int32_t highest = 0;
    if (!hotkeys.suspended) {
        for (std::size_t i = 0; i < hotkeys.bindings.size(); ++i) {
            const auto& b = hotkeys.bindings[i];
            register_one_hotkey(static_cast<std::int32_t>(i + 1), b.combo, b.character, failures, highest);
        }
        if (hotkeys.cycleNext)
            register_one_hotkey(HOTKEY_ID_CYCLE_NEXT, *hotkeys.cycleNext, "循环：下一窗口", failures, highest);
        if (hotkeys.cyclePrev)
            register_one_hotkey(HOTKEY_ID_CYCLE_PREV, *hotkeys.cyclePrev, "循环：上一窗口", failures, highest);
    }
    state_.highest_registered_id.store(highest);
    std::lock_guard lock(state_.hotkey_status->mutex);
    state_.hotkey_status->value.failures = std::move(failures);
}

void HotkeySink::register_one_hotkey(std::int32_t id, const KeyCombo& combo, const std::string& label,
                                     std::vector<std::string>& failures, std::int32_t& highest) {
    if (combo.vk == 0) return;
    auto fail = [&](GrabFailure why) { failures.push_back(failure_text(label, combo, why)); };
    if (!conn_ || !keyboard_) return fail(GrabFailure::NoDisplay);
    auto located = locate_key(combo.vk);
    std::optional<xcb_keycode_t> key = located ? keyboard_->keycode_for(*located) : std::nullopt;
    if (!key) return fail(GrabFailure::NoSuchKey);
    if (keyboard_->reserved(*key, combo)) return fail(GrabFailure::Reserved);

    const Grab combination{*key, keyboard_->modifiers(combo)};
    // The server lets a client grab the same combination twice: an earlier hotkey of ours holds it.
    if (ids_.count(combination)) return fail(GrabFailure::Taken);

    // Each combination also with Caps Lock and Num Lock, or nothing fires while either is on.
    std::vector<Grab> variants;
    std::vector<xcb_void_cookie_t> cookies;
    for (std::uint16_t lock : keyboard_->lock_variants()) {
        Grab g{*key, static_cast<std::uint16_t>(combination.modifiers | lock)};
        variants.push_back(g);
        cookies.push_back(xcb_grab_key_checked(conn_, 1, root_, g.modifiers, g.key, XCB_GRAB_MODE_ASYNC,
                                               XCB_GRAB_MODE_ASYNC));
    }
    std::vector<Grab> taken;
    bool refused = false;
    for (std::size_t i = 0; i < cookies.size(); ++i) {
        xcb_generic_error_t* error = xcb_request_check(conn_, cookies[i]);
        if (error) refused = true;
        else taken.push_back(variants[i]);
        std::free(error);
    }
    if (refused) {
        // Half a hotkey would fire with Num Lock on and not off: give back what was taken.
        for (const auto& g : taken) std::free(xcb_request_check(conn_, xcb_ungrab_key_checked(conn_, g.key, root_, g.modifiers)));
        return fail(GrabFailure::Taken);
    }
    grabbed_.insert(grabbed_.end(), taken.begin(), taken.end());
    ids_.emplace(combination, id);
    highest = std::max(highest, id);
}

bool HotkeySink::handle_events() {
    if (!conn_) return false;
    bool keymap_changed = false;
    while (xcb_generic_event_t* ev = xcb_poll_for_event(conn_)) {
        switch (ev->response_type & 0x7f) {
            case XCB_KEY_PRESS: on_key_press(*reinterpret_cast<xcb_key_press_event_t*>(ev)); break;
            case XCB_KEY_RELEASE: held_.erase(reinterpret_cast<xcb_key_release_event_t*>(ev)->detail); break;
            default:
                if (keyboard_ && keyboard_->is_keymap_change(*ev)) keymap_changed = true;
                break;
        }
        std::free(ev);
    }
    if (keymap_changed && keyboard_ && !xcb_connection_has_error(conn_)) {
        // Key codes and modifier bits may have moved: grab again from the configuration. A new keymap comes
        // with several notices; one pass serves them all.
        keyboard_->reload();
        register_hotkeys();
    }
    if (xcb_connection_has_error(conn_)) {
        // The display went away; the next pass tries a new connection.
        conn_ = nullptr;
        keyboard_.reset();
        grabbed_.clear();
        ids_.clear();
        held_.clear();
        return false;
    }
    return true;
}

void HotkeySink::on_key_press(const xcb_key_press_event_t& ev) {
    if (!keyboard_) return;
    // The server repeats a held key; only its first press counts, until it is released.
    if (!held_.insert(ev.detail).second) return;
    Grab pressed{ev.detail, static_cast<std::uint16_t>(ev.state & keyboard_->significant_modifiers())};
    auto it = ids_.find(pressed);
    if (it == ids_.end()) return;
    on_hotkey(it->second, ev.time);
}

void HotkeySink::on_hotkey(std::int32_t id, std::uint32_t time) {
    if (state_.suspended.load()) return;
    HotkeyConfig hotkeys;
    {
        std::lock_guard lock(state_.config->mutex);
        hotkeys = state_.config->value.hotkeys;
    }
    bool debug_any_title;
    {
        std::lock_guard lock(state_.config->mutex);
        debug_any_title = state_.config->value.debugAnyTitle;
    }
    if (hotkeys.suspended) return;
    if (id == HOTKEY_ID_CYCLE_PREV) cycle_window(CycleDirection::Previous, hotkeys.cycleOrder, debug_any_title, time);
    else if (id == HOTKEY_ID_CYCLE_NEXT) cycle_window(CycleDirection::Next, hotkeys.cycleOrder, debug_any_title, time);
    else if (id >= 1 && static_cast<std::size_t>(id) <= hotkeys.bindings.size())
        switch_to_character(hotkeys.bindings[id - 1].character, debug_any_title, time);
}

// True when a refresh was asked for; the counter is consumed, so requests made before the thread woke
// are served by one pass.
bool take_wake(int wake) {
    std::uint64_t count = 0;
    ssize_t n;
    while ((n = ::read(wake, &count, sizeof count)) < 0 && errno == EINTR) {
    }
    return n == sizeof count;
}

}  // namespace

void hotkey_thread_main(std::shared_ptr<SharedConfig> config, std::shared_ptr<SharedHotkeyStatus> hotkey_status,
                        std::shared_ptr<std::atomic<std::uint64_t>> applied_generation,
                        std::shared_ptr<std::atomic<std::uint64_t>> requested_generation, int wake,
                        const std::function<void(std::uint32_t)>& report) {
    HotkeySinkState state;
    state.config = std::move(config);
    state.hotkey_status = std::move(hotkey_status);
    HotkeySink sink(state);
    sink.register_hotkeys();
    report(static_cast<std::uint32_t>(::gettid()));
    if (wake < 0) return;
    // The program's exit wakes the thread and ends it here.
    while (!util::program_stop().requested()) {
        bool x_alive = sink.handle_events();
        pollfd fds[2] = {{wake, POLLIN, 0}, {x_alive ? sink.x_fd() : -1, POLLIN, 0}};
        if (::poll(fds, x_alive ? 2 : 1, -1) < 0) continue;
        if ((fds[0].revents & POLLIN) && take_wake(wake)) {
            sink.register_hotkeys();
            applied_generation->store(requested_generation->load());
        }
    }
}

}  // namespace orvelle::multibox::hotkeys
