// Global hotkeys on a display with a window manager: a key press (a client's own key, and the back-quote's
// cycle step) until the window manager names the client active, and a save of 20 hotkeys through the
// dispatcher until the hotkey thread has grabbed them (the UI thread waits for that).
// Run on a virtual display: tests/desktop/run_gui.sh build/bench/bench_multibox_hotkeys
#include <benchmark/benchmark.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

#include "app/command_table.hpp"
#include "core/dispatcher.hpp"
#include "display_bench.hpp"
#include "multibox/multibox_commands.hpp"
#include "multibox/threads.hpp"
#include "multibox/x11/game_windows.hpp"
#include "standin.hpp"
#include "util/worker_pool.hpp"
#include "xtest_keys.hpp"

using namespace orvelle;

namespace {

// The root's active window, read on a connection of the benchmark's own.
class ActiveWindow {
public:
    // 18 is the length of the atom's name, as xcb takes no terminator. The 0 before it
    // (only_if_exists) has the server create the atom if nobody has yet.
    ActiveWindow() : c_(xcb_connect(nullptr, nullptr)) {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        auto* a = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, 18, "_NET_ACTIVE_WINDOW"), nullptr);
        atom_ = a->atom;
        std::free(a);
    }
    ~ActiveWindow() { xcb_disconnect(c_); }
    // Each call is a full round trip to the X server, so a caller polling it sees the current
    // value. It returns 0 when the property is absent or has another type, which equals no real
    // window id.
    std::uint64_t get() {
        auto* r = xcb_get_property_reply(c_, xcb_get_property(c_, 0, root_, atom_, XCB_ATOM_WINDOW, 0, 1), nullptr);
        std::uint64_t w = 0;
        if (r && xcb_get_property_value_length(r) >= 4) w = *static_cast<xcb_window_t*>(xcb_get_property_value(r));
        std::free(r);
        return w;
    }

private:
    xcb_connection_t* c_;
    xcb_window_t root_;
    xcb_atom_t atom_;
};

// Shared by all the benchmarks here. The dispatcher is declared after the states, hooks and pool
// it is built from, so it is destroyed before them.
struct Setup {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / ("orvelle-bench-hotkeys-" + std::to_string(::getpid()));
    core::SharedStates states;
    core::ShellHooks hooks;
    util::WorkerPool pool{1};
    std::unique_ptr<core::Dispatcher> dispatcher;
    std::unique_ptr<testkit::StandIn> a, b;

    Setup() {
        std::filesystem::create_directories(dir);
        // Must come before the dispatcher is made, since that is constructed from states with the
        // multibox part already filled in.
        states.multibox = multibox::start_multibox(dir / "multibox.json");
        dispatcher = std::make_unique<core::Dispatcher>(states, hooks, pool, app::command_table());
        a = std::make_unique<testkit::StandIn>(std::vector<std::string>{"--title", "EVE - 甲"});
        b = std::make_unique<testkit::StandIn>(std::vector<std::string>{"--title", "EVE - 乙"});
        // Waits up to 3 s (300 tries of 10 ms) for both clients to be found as game windows. It
        // goes on either way; a client that is still absent shows up later as missed presses.
        for (int tries = 0; tries < 300 && multibox::x11::enumerate_game_windows(false).size() < 2; ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~Setup() { std::filesystem::remove_all(dir); }

    Result<Json> set_hotkeys(Json bindings) {
        return dispatcher->call("multibox_hotkeys_set", Json{{"hotkeys", Json{{"bindings", std::move(bindings)}}}});
    }
};

// A local static, so the clients and threads start with the first benchmark that runs, not during
// static initialization before main.
Setup& setup() {
    static Setup s;
    return s;
}

// The character is the part of a client's title after "EVE - ". The vk values are Windows
// virtual-key codes, not X key codes: 120 is F9, while the same key is pressed below as key code
// 75.
Json binding(const std::string& character, int vk, const std::string& name, bool ctrl = false) {
    return Json{{"character", character}, {"combo", Json{{"vk", vk}, {"name", name}, {"ctrl", ctrl}}}};
}

// Alternates between the two clients, so each press asks for the client that the press before it
// did not.
void BM_HotkeyPressUntilTheClientIsActive(benchmark::State& state) {
    auto& s = setup();
    auto saved = s.set_hotkeys(Json::array({binding("甲", 120, "F9"), binding("乙", 121, "F10")}));
    if (!saved || !(*saved)["failures"].empty()) {
        state.SkipWithError("the hotkeys did not register");
        return;
    }
    ActiveWindow active;
    const unsigned f9 = 75, f10 = 76;  // the usual keymap's key codes
    bool to_b = true;
    std::size_t missed = 0;
    for (auto _ : state) {
        std::uint64_t target = to_b ? s.b->window() : s.a->window();
        auto started = std::chrono::steady_clock::now();
        testkit::press_keycode(to_b ? f10 : f9);
        // Polls without sleeping, so the resolution is one property round trip. After 2 s the
        // press counts as missed, which keeps a lost key from hanging the run.
        while (active.get() != target) {
            if (std::chrono::steady_clock::now() - started > std::chrono::seconds(2)) {
                ++missed;
                break;
            }
        }
        // With UseManualTime this is the only time reported. A missed press enters it as about
        // 2,000 ms, so the mean means little unless the missed counter is 0.
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        to_b = !to_b;
    }
    state.counters["missed"] = static_cast<double>(missed);
}
BENCHMARK(BM_HotkeyPressUntilTheClientIsActive)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

// The back-quote's cycle step, which also reads the window manager's mapping order, until the other client
// is active.
void BM_CyclePressUntilTheNextClientIsActive(benchmark::State& state) {
    auto& s = setup();
    // Saves an empty list, so the F9 and F10 bindings of the previous benchmark are not part of
    // this one.
    auto saved = s.set_hotkeys(Json::array());
    if (!saved || !(*saved)["failures"].empty()) {
        state.SkipWithError("the hotkeys did not register");
        return;
    }
    ActiveWindow active;
    const unsigned grave = 49;  // the usual keymap's key code
    // Asks for a known starting client, so that the first step has somewhere to cycle from.
    multibox::x11::activate_window(s.a->window());
    std::size_t missed = 0;
    for (auto _ : state) {
        // The target comes from the window active now rather than from a toggle, so after a missed
        // press the next iteration still expects the right client. It is read before the clock
        // starts, to keep that round trip out of the time.
        const std::uint64_t target = active.get() == s.a->window() ? s.b->window() : s.a->window();
        auto started = std::chrono::steady_clock::now();
        testkit::press_keycode(grave);
        while (active.get() != target) {
            if (std::chrono::steady_clock::now() - started > std::chrono::seconds(2)) {
                ++missed;
                break;
            }
        }
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }
    state.counters["missed"] = static_cast<double>(missed);
}
BENCHMARK(BM_CyclePressUntilTheNextClientIsActive)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(40);

void BM_SaveTwentyHotkeysWithTheHandshake(benchmark::State& state) {
    auto& s = setup();
    Json bindings = Json::array();
    // F1 to F12 are codes 112 to 123 and A to H are 65 to 72, all with Ctrl: 12 + 8 = 20 different
    // combinations for 20 different characters.
    for (int i = 0; i < 12; ++i) bindings.push_back(binding("角色" + std::to_string(i), 112 + i, "F" + std::to_string(i + 1), true));
    for (int i = 0; i < 8; ++i) bindings.push_back(binding("角色" + std::to_string(12 + i), 65 + i, std::string(1, char('A' + i)), true));
    std::size_t failures = 0;
    for (auto _ : state) {
        // The list is passed by value, so every iteration saves the same 20 bindings; the copy is
        // part of the measured time.
        auto answer = s.set_hotkeys(bindings);
        // A key that could not be registered does not stop the run. The counter shows the number
        // of failures in the last save.
        if (!answer) state.SkipWithError(answer.error().c_str());
        else failures = (*answer)["failures"].size();
    }
    state.counters["failures"] = static_cast<double>(failures);
}
BENCHMARK(BM_SaveTwentyHotkeysWithTheHandshake)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return orvelle::bench::run_on_display(argc, argv); }
