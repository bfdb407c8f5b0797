// Game-client windows on a virtual display with openbox, against stand-in clients (run through run_gui.sh).
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "multibox/hotkeys.hpp"
#include "multibox/x11/connection.hpp"
#include "multibox/x11/game_windows.hpp"
#include "standin.hpp"

namespace orvelle::multibox {
namespace {

using testkit::StandIn;
using x11::GameWindow;

// Calls pred about every 10 ms until it holds or the limit runs out. It may run many times, so it
// must be repeatable; a caller can keep what the last call saw through a captured reference.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One last try after the deadline, so a condition that came true during the final sleep still
    // counts, and pred runs even with a zero limit.
    return pred();
}

// The result points into the caller's vector, so it is good only while that vector lives
// unchanged. An absent id gives nullptr, which the tests also use as a plain yes or no.
const GameWindow* find(const std::vector<GameWindow>& windows, std::uint64_t id) {
    auto it = std::find_if(windows.begin(), windows.end(), [&](const auto& w) { return w.hwnd == id; });
    return it == windows.end() ? nullptr : &*it;
}

// The list here is a temporary; the pointer into it is turned into a bool before the list is
// destroyed, so nothing dangles.
bool listed(std::uint64_t id, bool debug_any_title) { return find(x11::enumerate_game_windows(debug_any_title), id); }

// Waits until the window manager has taken every window of the stand-in (they then show in the client list).
void wait_managed(const StandIn& s) {
    // Either mode of the listing will do here. A window that both modes leave out would run into
    // the time limit, so tests of such windows use wait_in_client_list instead.
    for (auto id : s.windows())
        ASSERT_TRUE(eventually([&] { return listed(id, true) || listed(id, false); })) << "window " << id;
}

// A stand-in whose windows must never be listed: wait for the manager through the root's client list.
bool in_client_list(std::uint64_t id) {
    // Reads the window manager's own list over a fresh connection, independent of the enumeration
    // under test, so it also sees windows that the enumeration filters out.
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    auto* setup_root = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    // The 0 means the atom is created if it does not exist yet, so the lookup works even before a
    // window manager has set the property. 16 is the length of the name.
    auto* a = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 16, "_NET_CLIENT_LIST"), nullptr);
    // The 4096 counts 32-bit units, so up to 4096 window ids are read.
    auto* r = xcb_get_property_reply(c, xcb_get_property(c, 0, setup_root->root, a->atom, XCB_ATOM_WINDOW, 0, 4096),
                                     nullptr);
    bool found = false;
    if (r) {
        auto* ids = static_cast<xcb_window_t*>(xcb_get_property_value(r));
        // The value length is in bytes and each id takes four: 12 bytes are 3 ids. A missing
        // property has length 0, which makes the range empty and the answer false.
        found = std::find(ids, ids + xcb_get_property_value_length(r) / 4, id) != ids + xcb_get_property_value_length(r) / 4;
    }
    // xcb replies belong to the caller and come from malloc; free accepts the null left by a
    // failed request.
    std::free(r);
    std::free(a);
    xcb_disconnect(c);
    return found;
}

// The window manager focuses a new window once it is managed; tests that depend on the focus wait for it.
void wait_foreground(std::uint64_t id) {
    ASSERT_TRUE(eventually([&] {
        auto windows = x11::enumerate_game_windows(true);
        const auto* w = find(windows, id);
        return w && w->foreground;
    }));
}

void wait_in_client_list(const StandIn& s) {
    for (auto id : s.windows()) ASSERT_TRUE(eventually([&] { return in_client_list(id); })) << "window " << id;
}

// The character is the part of the title after "EVE - "; a bare "EVE" is still listed, but with an
// empty character.
TEST(GameWindows, ListsStandInsWithCharactersAndPids) {
    StandIn named({"--title", "EVE - 示例角色A", "--fps", "30"});
    StandIn bare({"--title", "EVE"});
    wait_managed(named);
    wait_managed(bare);
    auto windows = x11::enumerate_game_windows(false);
    const auto* a = find(windows, named.window());
    const auto* b = find(windows, bare.window());
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->title, "EVE - 示例角色A");
    EXPECT_EQ(a->character, "示例角色A");
    EXPECT_EQ(a->pid, static_cast<std::uint32_t>(named.pid()));
    EXPECT_FALSE(a->minimized);
    EXPECT_EQ(b->character, "");
    EXPECT_EQ(b->pid, static_cast<std::uint32_t>(bare.pid()));
}

TEST(GameWindows, LeavesOutLaunchersInAnyLetterCase) {
    // One process with two windows: the first has a launcher title, the second an ordinary one and
    // serves as the control.
    StandIn by_title({"--title", "EVE LaUnChEr", "--title", "EVE - 甲"});
    // The title would pass as a game client's, so only the program path can rule this window out.
    StandIn by_program({"--title", "EVE - 乙"}, "C:\\Program Files\\EVE\\EveLauncher.EXE");
    wait_in_client_list(by_title);
    wait_in_client_list(by_program);
    // Once the sibling window is listed, the absence of the first is down to its title, not to its
    // process or to a listing that came too early.
    ASSERT_TRUE(eventually([&] { return listed(by_title.window(1), false); }));
    for (bool debug : {false, true}) {
        SCOPED_TRACE(debug);
        EXPECT_FALSE(listed(by_title.window(0), debug));
        EXPECT_FALSE(listed(by_program.window(), debug));
    }
}

// The limit counts bytes, not characters: "ab" has 2 and is left out, while the single character
// "甲" takes 3 in UTF-8 and is listed. Having no separator, that whole title becomes the character.
TEST(GameWindows, NeedsATitleLongerThanTwoBytes) {
    StandIn clients({"--title", "ab", "--title", "甲"});
    wait_in_client_list(clients);
    ASSERT_TRUE(eventually([&] { return listed(clients.window(1), false); }));
    auto windows = x11::enumerate_game_windows(true);
    EXPECT_FALSE(find(windows, clients.window(0)));
    ASSERT_TRUE(find(windows, clients.window(1)));
    EXPECT_EQ(find(windows, clients.window(1))->character, "甲");
}

TEST(GameWindows, TestModeTakesOtherProgramsButNotTheFileManagerOrOurOwn) {
    StandIn notepad({"--title", "记事本 - 笔记"}, "notepad");
    StandIn explorer({"--title", "EVE - 桌面"}, "C:\\windows\\explorer.exe");
    StandIn dock({"--title", "面板 - 任务栏", "--type", "dock"}, "notepad");
    // Our own window, with a game title: the program never lists itself.
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    auto* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_window_t own = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, own, screen->root, 0, 0, 100, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, 0, nullptr);
    const char* title = "EVE - 自己";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, own, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, std::strlen(title), title);
    // A false pid on the window: the server's own record of the connection's process counts, not this.
    auto* pid_atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 11, "_NET_WM_PID"), nullptr);
    // With this property believed, the window would seem to belong to process 1 and the check for
    // our own windows would miss it.
    const std::uint32_t false_pid = 1;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, own, pid_atom->atom, XCB_ATOM_CARDINAL, 32, 1, &false_pid);
    std::free(pid_atom);
    xcb_map_window(c, own);
    // xcb buffers requests. The waits below look through other connections, so without this flush
    // the window might never reach the server.
    xcb_flush(c);

    wait_in_client_list(notepad);
    wait_in_client_list(explorer);
    ASSERT_TRUE(eventually([&] { return in_client_list(own); }));
    ASSERT_TRUE(eventually([&] { return listed(notepad.window(), true); }));
    auto debug = x11::enumerate_game_windows(true);
    // The part after " - " is taken as the character for other programs too.
    EXPECT_EQ(find(debug, notepad.window())->character, "笔记");
    EXPECT_FALSE(find(debug, explorer.window()));
    EXPECT_FALSE(find(debug, dock.window()));
    EXPECT_FALSE(find(debug, own));
    auto normal = x11::enumerate_game_windows(false);
    EXPECT_FALSE(find(normal, notepad.window()));
    EXPECT_FALSE(find(normal, own));
    // Closing the connection destroys the window, so it stays open until every check on it is
    // done.
    xcb_disconnect(c);
}

TEST(GameWindows, ListsAMinimisedClient) {
    StandIn iconic({"--title", "EVE - 最小化", "--iconic"});
    wait_managed(iconic);
    auto windows = x11::enumerate_game_windows(false);
    ASSERT_TRUE(find(windows, iconic.window()));
    EXPECT_TRUE(find(windows, iconic.window())->minimized);
    EXPECT_FALSE(find(windows, iconic.window())->foreground);
}

TEST(GameWindows, ActivationBringsAClientToTheTopOfTheList) {
    StandIn a({"--title", "EVE - 甲"});
    StandIn b({"--title", "EVE - 乙"});
    wait_managed(a);
    wait_managed(b);
    // The manager focuses new windows on its own; waiting for the last one keeps that late focus
    // from undoing the first activation below.
    wait_foreground(b.window());
    // b has the focus at the start, so each step of a, b, a has to change the active window.
    for (const StandIn* s : {&a, &b, &a}) {
        ASSERT_TRUE(x11::activate_window(s->window()));
        // The window manager names the active window and restacks in steps of its own: on a loaded machine a
        // list read between them shows the new window active under the one before. The list the wait saw last
        // is the one checked.
        std::vector<GameWindow> windows;
        const bool in_front = eventually([&] {
            windows = x11::enumerate_game_windows(false);
            return !windows.empty() && windows.front().hwnd == s->window() && windows.front().foreground;
        });
        // Guards the front() calls below, since the wait can also end by running out of time with
        // an empty list.
        ASSERT_FALSE(windows.empty());
        EXPECT_TRUE(in_front);
        EXPECT_EQ(windows.front().hwnd, s->window());
        EXPECT_TRUE(windows.front().foreground);
        EXPECT_EQ(std::count_if(windows.begin(), windows.end(), [](const auto& w) { return w.foreground; }), 1);
    }
}

TEST(GameWindows, ActivationRestoresAnIconicClient) {
    StandIn iconic({"--title", "EVE - 最小化", "--iconic"});
    wait_managed(iconic);
    // The window manager may show the new window for a moment before it takes the iconic state.
    ASSERT_TRUE(eventually([&] {
        auto windows = x11::enumerate_game_windows(false);
        const auto* w = find(windows, iconic.window());
        return w && w->minimized;
    }));
    ASSERT_TRUE(x11::activate_window(iconic.window()));
    // Read once, without polling: the restored state and the focus must be in place by the time
    // activate_window returns.
    auto windows = x11::enumerate_game_windows(false);
    ASSERT_TRUE(find(windows, iconic.window()));
    EXPECT_FALSE(find(windows, iconic.window())->minimized);
    EXPECT_TRUE(find(windows, iconic.window())->foreground);
}

TEST(GameWindows, TheActiveClientNeedsNoWorkAndNoDebugLine) {
    StandIn a({"--title", "EVE - 甲"});
    wait_managed(a);
    wait_foreground(a.window());
    ::setenv("OVL_MULTIBOX_DEBUG", "1", 1);
    testing::internal::CaptureStdout();
    // The result is kept and checked only after the capture has ended, so a failed check cannot
    // leave stdout captured.
    bool again = x11::activate_window(a.window());
    auto out = testing::internal::GetCapturedStdout();
    ::unsetenv("OVL_MULTIBOX_DEBUG");
    EXPECT_TRUE(again);
    EXPECT_EQ(out, "");
}

TEST(GameWindows, AVanishedClientIsNotActivatedAndTheProgramLivesOn) {
    StandIn a({"--title", "EVE - 甲"});
    wait_managed(a);
    auto gone = a.window();
    a.stop();
    ASSERT_TRUE(eventually([&] { return !in_client_list(gone); }));
    ::setenv("OVL_MULTIBOX_DEBUG", "", 1);
    testing::internal::CaptureStdout();
    bool activated = x11::activate_window(gone);
    auto out = testing::internal::GetCapturedStdout();
    ::unsetenv("OVL_MULTIBOX_DEBUG");
    EXPECT_FALSE(activated);
    char prefix[64];
    std::snprintf(prefix, sizeof prefix, "[MB] activate hwnd=0x%llx ok=false took=", static_cast<unsigned long long>(gone));
    // Searching backwards from position 0 can match only at the start, so this is a starts-with
    // test. The time taken varies, so only the text on either side of it is compared.
    EXPECT_EQ(out.rfind(prefix, 0), 0u) << out;
    EXPECT_NE(out.find("ms stage=raise-focus\n"), std::string::npos) << out;
    // The errors for the gone window were taken with their requests; none waits among this thread's events.
    x11::Connection* own = x11::Connection::for_this_thread();
    ASSERT_NE(own, nullptr);
    // Polling does not block. An error from an unchecked request would turn up here as an event
    // with response type 0.
    xcb_generic_event_t* queued = xcb_poll_for_event(own->get());
    EXPECT_EQ(queued, nullptr) << "response type " << (queued ? int(queued->response_type) : 0);
    std::free(queued);
    // The connection survived the errors: the next pass still works.
    StandIn b({"--title", "EVE - 乙"});
    wait_managed(b);
    EXPECT_TRUE(x11::activate_window(b.window()));
}

TEST(Switching, PicksTheCharactersClientThatIsNotMinimised) {
    StandIn other({"--title", "EVE - 乙"});
    StandIn minimised({"--title", "EVE - 甲", "--iconic"});
    StandIn shown({"--title", "EVE - 甲"});
    for (const StandIn* s : {&other, &minimised, &shown}) wait_managed(*s);
    wait_foreground(shown.window());
    // Moves the focus away from the expected target first, so the switch has real work to do.
    ASSERT_TRUE(x11::activate_window(other.window()));
    switch_to_character("甲", false);
    auto windows = x11::enumerate_game_windows(false);
    ASSERT_FALSE(windows.empty());
    EXPECT_EQ(windows.front().hwnd, shown.window());
    EXPECT_TRUE(find(windows, shown.window())->foreground);
    EXPECT_TRUE(find(windows, minimised.window())->minimized);
}

// With the order B, A and C unnamed, the full round is B, A, C. Starting at B, three steps forward
// give A, C, B, and one step back from B wraps round to C.
TEST(Cycling, FollowsTheCycleOrderThenTheRest) {
    StandIn a({"--title", "EVE - A"});
    StandIn b({"--title", "EVE - B"});
    StandIn c({"--title", "EVE - C"});
    for (const StandIn* s : {&a, &b, &c}) wait_managed(*s);
    wait_foreground(c.window());
    ASSERT_TRUE(x11::activate_window(b.window()));
    // An empty string means that no listed client has the focus, which matches none of the
    // expected names.
    auto foreground = [] {
        for (const auto& w : x11::enumerate_game_windows(false))
            if (w.foreground) return w.character;
        return std::string();
    };
    std::vector<std::string> seen;
    for (int i = 0; i < 3; ++i) {
        cycle_window(CycleDirection::Next, {"B", "A"}, false);
        seen.push_back(foreground());
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"A", "C", "B"}));
    cycle_window(CycleDirection::Previous, {"B", "A"}, false);
    EXPECT_EQ(foreground(), "C");
}

}  // namespace
}  // namespace orvelle::multibox
