// Game-client windows on a display with a window manager: listing 6 stand-in clients among 60 top-level
// windows, and activating a background client until the window manager names it active.
// Run on a virtual display: tests/desktop/run_gui.sh build/bench/bench_multibox_windows
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "display_bench.hpp"
#include "multibox/x11/game_windows.hpp"
#include "standin.hpp"

using namespace orvelle;

namespace {

struct Display {
    std::vector<std::unique_ptr<testkit::StandIn>> clients;
    std::unique_ptr<testkit::StandIn> others;

    Display() {
        for (int i = 0; i < 6; ++i)
            clients.push_back(std::make_unique<testkit::StandIn>(
                std::vector<std::string>{"--title", "EVE - 角色" + std::to_string(i)}));
        std::vector<std::string> titles;
        for (int i = 0; i < 54; ++i) {
            titles.push_back("--title");
            titles.push_back("文档 " + std::to_string(i) + " - 编辑器");
        }
        others = std::make_unique<testkit::StandIn>(titles, "editor");
        // Until the window manager has taken every client.
        for (int tries = 0; tries < 300 && multibox::x11::enumerate_game_windows(false).size() < 6; ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
};

Display& display() {
    static Display d;
    return d;
}

void BM_EnumerateSixClientsAmongSixtyWindows(benchmark::State& state) {
    display();
    std::size_t found = 0;
    for (auto _ : state) {
        auto windows = multibox::x11::enumerate_game_windows(false);
        found = windows.size();
        benchmark::DoNotOptimize(windows);
    }
    state.counters["clients"] = static_cast<double>(found);
}
BENCHMARK(BM_EnumerateSixClientsAmongSixtyWindows)->Unit(benchmark::kMillisecond);

void BM_ActivateBackgroundClient(benchmark::State& state) {
    auto& d = display();
    std::size_t next = 0, failed = 0;
    for (auto _ : state) {
        // Each round brings another client forward, so the target is always in the background.
        if (!multibox::x11::activate_window(d.clients[next]->window())) ++failed;
        next = (next + 1) % d.clients.size();
    }
    state.counters["failed"] = static_cast<double>(failed);
}
BENCHMARK(BM_ActivateBackgroundClient)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return orvelle::bench::run_on_display(argc, argv); }
