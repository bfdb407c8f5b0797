// Global hotkeys on a virtual display with openbox, against stand-in clients; keys come from xdotool and,
// where a key must be named by its code, from XTest (run through run_gui.sh).
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "app/command_table.hpp"
#include "core/dispatcher.hpp"
#include "multibox/multibox_commands.hpp"
#include "multibox/threads.hpp"
#include "multibox/x11/game_windows.hpp"
#include "standin.hpp"
#include "util/worker_pool.hpp"
#include "xtest_keys.hpp"

namespace orvelle::multibox {
namespace {

using testkit::StandIn;

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
}

std::uint64_t active_window() {
    for (const auto& w : x11::enumerate_game_windows(false))
        if (w.foreground) return w.hwnd;
    return 0;
}

void xdotool(const std::string& keys, const char* action = "key") {
    std::string command = std::string("xdotool ") + action + " " + keys;
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

KeyCombo key(std::uint32_t vk, std::string name, bool ctrl = false, bool alt = false, bool shift = false) {
    return KeyCombo{.vk = vk, .name = std::move(name), .ctrl = ctrl, .alt = alt, .shift = shift};
}

// One hotkey thread for the process, as in the program; three clients 甲, 乙, 丙 for the whole suite.
struct Suite {
    std::shared_ptr<MultiboxState> state;
    std::unique_ptr<StandIn> a, b, c;

    Suite() {
        // Xvfb starts with key repeat off; a real display repeats held keys, and the held-key test needs it.
        xcb_connection_t* x = xcb_connect(nullptr, nullptr);
        const std::uint32_t on = XCB_AUTO_REPEAT_MODE_ON;
        std::free(xcb_request_check(x, xcb_change_keyboard_control_checked(x, XCB_KB_AUTO_REPEAT_MODE, &on)));
        xcb_disconnect(x);
        state = start_multibox("/nonexistent-folder/multibox.json");
        a = std::make_unique<StandIn>(std::vector<std::string>{"--title", "EVE - 甲"});
        b = std::make_unique<StandIn>(std::vector<std::string>{"--title", "EVE - 乙"});
        c = std::make_unique<StandIn>(std::vector<std::string>{"--title", "EVE - 丙"});
        eventually([] { return x11::enumerate_game_windows(false).size() == 3; }, std::chrono::milliseconds(10000));
    }
};

Suite& suite() {
    static Suite s;
    return s;
}

std::shared_ptr<core::SharedStates> states() {
    auto shared = std::make_shared<core::SharedStates>();
    shared->multibox = suite().state;
    return shared;
}

struct Hotkeys : ::testing::Test {
    void SetUp() override {
        ASSERT_NE(suite().state->hotkey_thread_id, 0u);
        ASSERT_EQ(x11::enumerate_game_windows(false).size(), 3u);
    }
    void TearDown() override { apply(default_hotkey_config()); }

    // As the hotkey commands do it: change the record, then the handshake.
    std::vector<std::string> apply(const HotkeyConfig& hotkeys) {
        auto& state = *suite().state;
        {
            std::lock_guard lock(state.config->mutex);
            state.config->value.hotkeys = hotkeys;
        }
        wait_hotkeys_applied(state);
        // The command stops waiting for the hotkey thread after a moment; on a loaded machine the thread can
        // take longer to grab, and a key pressed before its grab goes to the focused client.
        eventually([&] { return state.applied_generation->load() >= state.requested_generation->load(); },
                   std::chrono::milliseconds(15000));
        std::lock_guard lock(state.hotkey_status->mutex);
        return state.hotkey_status->value.failures;
    }
    HotkeyConfig bound(std::vector<HotkeyBinding> bindings) {
        HotkeyConfig h = default_hotkey_config();
        h.bindings = std::move(bindings);
        return h;
    }
    // Brings `from` to the front, then presses; true once `to` is in front. On a loaded machine the hotkey
    // thread's first switch was seen to take past 3 s.
    bool press_moves(std::uint64_t from, const std::function<void()>& press, std::uint64_t to) {
        if (!x11::activate_window(from)) return false;
        press();
        return eventually([&] { return active_window() == to; }, std::chrono::milliseconds(10000));
    }
    std::uint64_t A() { return suite().a->window(); }
    std::uint64_t B() { return suite().b->window(); }
    std::uint64_t C() { return suite().c->window(); }
};

TEST_F(Hotkeys, ACharactersKeySwitchesToItsClient) {
    EXPECT_TRUE(apply(bound({{"乙", key(120, "F9")}})).empty());
    // The suite's first press, right after its clients appeared, was seen lost on a loaded machine (about one
    // run in seven beside busy loops) with the grab in place; a user presses again, and so does this test.
    EXPECT_TRUE(eventually([&] { return press_moves(A(), [] { xdotool("F9"); }, B()); }, std::chrono::milliseconds(25000)));
}

TEST_F(Hotkeys, TheBackQuoteCyclesByDefault) {
    HotkeyConfig h = default_hotkey_config();
    h.cycleOrder = {"甲", "乙", "丙"};
    EXPECT_TRUE(apply(h).empty());
    EXPECT_TRUE(press_moves(A(), [] { xdotool("grave"); }, B()));
    EXPECT_TRUE(press_moves(C(), [] { xdotool("grave"); }, A()));
}

// A fresh configuration (no cycle order) and six clients: every switch restacks them, yet six presses of
// the back-quote visit all six in turn, and six of the previous-window key come back the same way.
TEST_F(Hotkeys, TheDefaultKeyVisitsEveryClientInTurnAndBack) {
    std::vector<std::unique_ptr<StandIn>> more;
    for (const char* name : {"丁", "戊", "己"})
        more.push_back(std::make_unique<StandIn>(std::vector<std::string>{"--title", std::string("EVE - ") + name}));
    ASSERT_TRUE(eventually([] { return x11::enumerate_game_windows(false).size() == 6; }, std::chrono::milliseconds(10000)));
    HotkeyConfig h = default_hotkey_config();
    ASSERT_TRUE(h.cycleOrder.empty());
    h.cyclePrev = key(119, "F8");
    EXPECT_TRUE(apply(h).empty());
    ASSERT_TRUE(x11::activate_window(A()));

    // Each press is recorded with the window its wait saw arrive: a second look can land in the next switch's
    // gap, when no client is named active.
    std::uint64_t current = A();
    auto presses = [&current](const std::string& keys) {
        std::vector<std::uint64_t> visited;
        for (int i = 0; i < 6; ++i) {
            const std::uint64_t before = current;
            xdotool(keys);
            EXPECT_TRUE(eventually([&] {
                current = active_window();
                return current != 0 && current != before;
            }, std::chrono::milliseconds(10000)))
                << "press " << i + 1 << " of " << keys << " switched nothing";
            visited.push_back(current);
        }
        return visited;
    };
    const auto forward = presses("grave");
    EXPECT_EQ(std::set<std::uint64_t>(forward.begin(), forward.end()).size(), 6u);
    EXPECT_EQ(forward.back(), A());
    const auto backward = presses("F8");
    // Back through the same clients in the opposite order: from A to the fifth, the fourth… the first, A.
    std::vector<std::uint64_t> expected(forward.rbegin() + 1, forward.rend());
    expected.push_back(A());
    EXPECT_EQ(backward, expected);

    more.clear();
    EXPECT_TRUE(eventually([] { return x11::enumerate_game_windows(false).size() == 3; }));
}

TEST_F(Hotkeys, FiresWithNumLockAndCapsLockOn) {
    EXPECT_TRUE(apply(bound({{"丙", key(121, "F10", true)}})).empty());
    xdotool("Num_Lock");
    xdotool("Caps_Lock");
    bool moved = press_moves(A(), [] { xdotool("ctrl+F10"); }, C());
    xdotool("Num_Lock");
    xdotool("Caps_Lock");
    EXPECT_TRUE(moved);
}

TEST_F(Hotkeys, AHeldKeyActsOnce) {
    HotkeyConfig h = default_hotkey_config();
    h.cycleOrder = {"甲", "乙", "丙"};
    EXPECT_TRUE(apply(h).empty());
    ASSERT_TRUE(x11::activate_window(A()));
    ASSERT_TRUE(eventually([&] { return active_window() == A(); }));
    // Held far past the server's repeat delay: every repeat would move the cycle on.
    xdotool("grave", "keydown");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    xdotool("grave", "keyup");
    // The one move the press makes, as the window manager reports it; then no further one from a repeat.
    EXPECT_TRUE(eventually([&] { return active_window() == B(); }, std::chrono::milliseconds(10000)));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(active_window(), B());
}

TEST_F(Hotkeys, F13IsFoundByItsKeyPosition) {
    EXPECT_TRUE(apply(bound({{"乙", key(124, "F13")}})).empty());
    // The usual keymap's FK13 position (evdev key code 191) types XF86Tools, Xvfb's too.
    EXPECT_TRUE(press_moves(A(), [] { ASSERT_TRUE(testkit::press_keycode(191)); }, B()));
}

TEST_F(Hotkeys, AnUnboundCharacterTakesNoKeyAndReportsNothing) {
    auto failures = apply(bound({{"甲", key(112, "F1")}, {"乙", KeyCombo{}}, {"丙", key(113, "F2")}}));
    EXPECT_TRUE(failures.empty());
    EXPECT_TRUE(press_moves(B(), [] { xdotool("F2"); }, C()));
    EXPECT_TRUE(press_moves(B(), [] { xdotool("F1"); }, A()));
}

TEST_F(Hotkeys, TheLaterOfTwoBindingsOnOneComboFailsWithItsLabel) {
    auto failures = apply(bound({{"甲", key(114, "F3", true)}, {"乙", key(114, "F3", true)}}));
    EXPECT_EQ(failures, std::vector<std::string>{"乙（Ctrl+F3）注册失败：可能被其它程序占用"});
    EXPECT_TRUE(press_moves(B(), [] { xdotool("ctrl+F3"); }, A()));
}

TEST_F(Hotkeys, AComboHeldByAnotherClientIsReportedAsTaken) {
    xcb_connection_t* other = xcb_connect(nullptr, nullptr);
    auto* root = xcb_setup_roots_iterator(xcb_get_setup(other)).data;
    xcb_keycode_t f5 = 71;  // F5 on the usual keymap
    xcb_generic_error_t* error = xcb_request_check(
        other, xcb_grab_key_checked(other, 1, root->root, XCB_MOD_MASK_1, f5, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    ASSERT_EQ(error, nullptr);
    auto failures = apply(bound({{"甲", key(116, "F5", false, true)}, {"乙", key(117, "F6", false, true)}}));
    EXPECT_EQ(failures, std::vector<std::string>{"甲（Alt+F5）注册失败：可能被其它程序占用"});
    // The other hotkeys still work.
    EXPECT_TRUE(press_moves(A(), [] { xdotool("alt+F6"); }, B()));
    xcb_disconnect(other);
    // The server lets the other client's grab go once it has handled the disconnect, on its own time: a probe
    // that can take the same grab shows it has, and lets it go again before the program binds the key.
    ASSERT_TRUE(eventually([&] {
        xcb_connection_t* probe = xcb_connect(nullptr, nullptr);
        auto* probe_root = xcb_setup_roots_iterator(xcb_get_setup(probe)).data;
        xcb_generic_error_t* taken = xcb_request_check(
            probe, xcb_grab_key_checked(probe, 1, probe_root->root, XCB_MOD_MASK_1, f5, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        const bool free = taken == nullptr;
        std::free(taken);
        // Let go with a round trip, so it is gone before the program asks (a disconnect alone is not waited for).
        if (free) std::free(xcb_request_check(probe, xcb_ungrab_key_checked(probe, f5, probe_root->root, XCB_MOD_MASK_1)));
        xcb_disconnect(probe);
        return free;
    })) << "the server kept the other client's grab";
    EXPECT_TRUE(apply(bound({{"甲", key(116, "F5", false, true)}})).empty());
}

TEST_F(Hotkeys, ServerCombosAreReservedButShiftedOnesWork) {
    auto failures = apply(bound({{"甲", key(112, "F1", true, true)}, {"丙", key(112, "F1", true, true, true)}}));
    EXPECT_EQ(failures, std::vector<std::string>{"甲（Ctrl+Alt+F1）注册失败：系统保留的组合键"});
    EXPECT_TRUE(press_moves(A(), [] { xdotool("ctrl+alt+shift+F1"); }, C()));
}

TEST_F(Hotkeys, AKeyTheKeyboardLacksIsReported) {
    // 250 is no key the page captures, so no keyboard has it.
    auto failures = apply(bound({{"甲", key(250, "?", true)}, {"乙", key(124, "F13")}}));
    EXPECT_EQ(failures, std::vector<std::string>{"甲（Ctrl+?）注册失败：当前键盘没有这个键"});
}

TEST_F(Hotkeys, SuspendingIgnoresPressesAndClearsTheFailuresResumingReportsThemAgain) {
    HotkeyConfig h = bound({{"乙", key(120, "F9")}, {"丙", key(120, "F9")}});
    auto failures = apply(h);
    EXPECT_EQ(failures.size(), 1u);
    h.suspended = true;
    EXPECT_TRUE(apply(h).empty());
    ASSERT_TRUE(x11::activate_window(A()));
    ASSERT_TRUE(eventually([&] { return active_window() == A(); }));
    xdotool("F9");
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_EQ(active_window(), A());
    h.suspended = false;
    EXPECT_EQ(apply(h), failures);
    EXPECT_TRUE(press_moves(A(), [] { xdotool("F9"); }, B()));
}

TEST_F(Hotkeys, GrabsFollowTheKeymapWhenItChanges) {
    EXPECT_TRUE(apply(bound({{"丙", key(90, "Z", true)}})).empty());
    // The German layout puts Z where the US one has Y: only a renewed grab catches it there.
    // The hotkey thread hears of the change and grabs again in its own time; a press before that is the focused
    // client's, as it would be for a user, so presses are repeated until one is caught (or the time is up).
    ASSERT_EQ(std::system("setxkbmap -layout de"), 0);
    bool moved = eventually([&] { return press_moves(A(), [] { xdotool("ctrl+z"); }, C()); }, std::chrono::milliseconds(15000));
    ASSERT_EQ(std::system("setxkbmap -layout us"), 0);
    EXPECT_TRUE(moved);
    EXPECT_TRUE(eventually([&] { return press_moves(A(), [] { xdotool("ctrl+z"); }, C()); }, std::chrono::milliseconds(15000)));
}

// The window commands through the dispatcher, on the same clients.
TEST_F(Hotkeys, TheWindowCommandsListSwitchAndMinimise) {
    core::ShellHooks hooks;
    util::WorkerPool pool{1};
    auto shared = states();
    core::Dispatcher dispatcher{*shared, hooks, pool, app::command_table()};
    auto listed = dispatcher.call("multibox_clients", Json::object());
    ASSERT_TRUE(listed) << listed.error();
    ASSERT_EQ(listed->size(), 3u);
    std::vector<std::string> keys;
    for (const auto& [k, v] : (*listed)[0].items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"hwnd", "title", "character", "pid", "minimized", "foreground"}));

    ASSERT_TRUE(dispatcher.call("multibox_minimize", Json{{"hwnd", C()}}));
    EXPECT_TRUE(eventually([&] {
        for (const auto& w : x11::enumerate_game_windows(false))
            if (w.hwnd == C()) return w.minimized;
        return false;
    }));
    auto switched = dispatcher.call("multibox_switch", Json{{"hwnd", C()}});
    ASSERT_TRUE(switched) << switched.error();
    // The window manager restores and raises it on its own time.
    EXPECT_TRUE(eventually([&] { return active_window() == C(); }, std::chrono::milliseconds(10000)));
}

}  // namespace
}  // namespace orvelle::multibox
