// Live previews on a display with a window manager: six stand-in clients of 1280 × 720 animating at 30
// frames a second, each preview's picture sampled from the screen; the preview thread's CPU (and the X
// server's) read from /proc; composes of still clients; the time of one refresh pass among 60 windows.
// Run on a virtual display: tests/desktop/run_gui.sh build/bench/bench_multibox_previews [seconds]
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <numeric>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "multibox/multibox_state.hpp"
#include "multibox/preview/preview_thread.hpp"
#include "multibox/threads.hpp"
#include "multibox/x11/game_windows.hpp"
#include "standin.hpp"

using namespace orvelle;
using namespace orvelle::multibox;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

// The benchmark's own X connection, separate from the preview thread's work. g_screen points into
// the setup data this connection owns, so it is valid only while the connection is open.
xcb_connection_t* g_c = nullptr;
xcb_screen_t* g_screen = nullptr;

// Polls every 20 ms and checks once more after the deadline, so a condition met during the last
// sleep still counts. The result says whether it was met; callers that ignore it simply go on
// after the limit.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::milliseconds(20000)) {
    auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return pred();
}

// Stands in for the program's own main window, which the preview code is told about through
// set_given_main_window.
xcb_window_t make_main_window() {
    xcb_window_t w = xcb_generate_id(g_c);
    xcb_create_window(g_c, XCB_COPY_FROM_PARENT, w, g_screen->root, 100, 900, 300, 200, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, g_screen->root_visual, 0, nullptr);
    // WM_CLASS holds two strings, instance and class, each ended by a NUL. The NULs are appended
    // as characters so that size() counts them.
    const std::string wm_class = std::string("com.orvelle.desktop") + '\0' + "Orvelle" + '\0';
    xcb_change_property(g_c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, wm_class.size(),
                        wm_class.data());
    xcb_map_window(g_c, w);
    // xcb buffers requests; without the flush the window might not exist yet when another
    // connection looks for it.
    xcb_flush(g_c);
    return w;
}

// utime + stime in clock ticks from a stat file.
long long cpu_ticks(const std::string& stat_path) {
    std::ifstream in(stat_path);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    // The command name in parentheses may itself hold spaces or parentheses, so fields are counted
    // from the last closing one.
    auto close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    long long utime = 0, stime = 0;
    // i is the field number of the stat format. The text now starts at field 3, so 14 and 15 are
    // utime and stime.
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stoll(field);
        if (i == 15) stime = std::stoll(field);
    }
    return utime + stime;
}

// Returns an empty string if the file cannot be opened, so in the searches below a task that has
// just ended, or a /proc directory without a comm file, is not a match.
std::string read_line(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

// Finds a thread of this process by the name it gave itself. Linux keeps at most 15 characters of
// a name, so a longer argument would never match.
std::string thread_stat(const std::string& name) {
    for (const auto& e : fs::directory_iterator("/proc/self/task"))
        if (read_line(e.path() / "comm") == name) return (e.path() / "stat").string();
    return {};
}

// Returns the first process with this name, or an empty path if there is none. The error_code
// keeps an entry that vanishes during the type check from throwing there.
std::string process_stat(const std::string& name) {
    for (const auto& e : fs::directory_iterator("/proc")) {
        std::error_code ec;
        if (!e.is_directory(ec)) continue;
        if (read_line(e.path() / "comm") == name) return (e.path() / "stat").string();
    }
    return {};
}

// Reads from the root window, so the value is what the screen shows at that point, whichever
// window drew it. The top byte is masked off, as it carries no colour; a failed read gives 0, the
// same as black.
std::uint32_t pixel(int x, int y) {
    auto* img = xcb_get_image_reply(
        g_c, xcb_get_image(g_c, XCB_IMAGE_FORMAT_Z_PIXMAP, g_screen->root, x, y, 1, 1, 0xFFFFFFFF), nullptr);
    std::uint32_t v = 0;
    if (img && xcb_get_image_data_length(img) >= 4) std::memcpy(&v, xcb_get_image_data(img), 4);
    std::free(img);
    return v & 0xFFFFFF;
}

std::pair<int, int> centre(std::uint64_t window) {
    auto w = static_cast<xcb_window_t>(window);
    auto* g = xcb_get_geometry_reply(g_c, xcb_get_geometry(g_c, w), nullptr);
    // A window's own x and y are relative to its parent, which may be a window manager's frame, so
    // its origin is translated to the root. A 320 × 180 window whose origin lands at (100, 50)
    // gives (260, 140).
    auto* t = xcb_translate_coordinates_reply(g_c, xcb_translate_coordinates(g_c, w, g_screen->root, 0, 0), nullptr);
    std::pair<int, int> at{-1, -1};
    if (g && t) at = {t->dst_x + g->width / 2, t->dst_y + g->height / 2};
    std::free(g);
    std::free(t);
    return at;
}

void refresh_and_wait() {
    // The count is read before the request is posted, so a pass that finishes at once is still
    // noticed. Any pass completed after this point ends the wait, and after 2 s it gives up
    // without an error.
    auto before = preview::preview_stats().passes;
    post_refresh(RefreshTarget::PreviewThread);
    eventually([&] { return preview::preview_stats().passes > before; }, std::chrono::milliseconds(2000));
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    g_c = xcb_connect(nullptr, nullptr);
    // xcb_connect returns a connection object even on failure, so the error has to be asked for
    // rather than tested as null.
    if (xcb_connection_has_error(g_c)) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    g_screen = xcb_setup_roots_iterator(xcb_get_setup(g_c)).data;
    const long ticks_per_second = ::sysconf(_SC_CLK_TCK);

    fs::path dir = fs::temp_directory_path() / ("ovl-bench-previews-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    MultiboxConfig config;
    auto state = std::make_shared<MultiboxState>(make_multibox_state(config, dir / "multibox.json"));
    start_preview_thread(state->config, state->config_path);
    // A nonzero control window shows that the preview thread is up, so nothing is sent to it
    // before that.
    eventually([] { return preview_control_window().load() != 0; });
    set_given_main_window(make_main_window());

    // ---- animated clients ----
    std::vector<std::unique_ptr<testkit::StandIn>> clients;
    for (int i = 0; i < 6; ++i)
        clients.push_back(std::make_unique<testkit::StandIn>(std::vector<std::string>{
            "--title", "EVE - 角色" + std::to_string(i), "--size", "1280x720", "--fps", "30", "--frame-color"}));
    eventually([] { return x11::enumerate_game_windows(false).size() >= 6; });
    {
        // The preview thread shares this configuration, so the switch is set under its mutex. The
        // block ends before the refresh, because holding the lock while waiting for a pass could
        // block that very pass.
        std::lock_guard lock(state->config->mutex);
        state->config->value.previewsEnabled = true;
    }
    refresh_and_wait();
    // Everything below relies on six open previews, so this wait, unlike the others, ends the
    // program when it fails.
    if (!eventually([] { return preview::preview_stats().previews.size() == 6; })) {
        std::fprintf(stderr, "the six previews did not open\n");
        return 1;
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));

    // The sampling points are taken once, so the previews have to stay where they are during the
    // measurement.
    std::vector<std::pair<int, int>> points;
    for (const auto& p : preview::preview_stats().previews) points.push_back(centre(p.window));
    const std::string preview_stat = thread_stat("ovl-preview");
    // The server is looked up by the virtual display's name. Under another X server the path is
    // empty, both readings become -1 and the server's line is left out of the output.
    const std::string server_stat = process_stat("Xvfb");
    long long preview_before = cpu_ticks(preview_stat), server_before = server_stat.empty() ? -1 : cpu_ticks(server_stat);
    auto composes_before = preview::preview_stats().composes;

    // Each preview's centre pixel, sampled far more often than the clients draw: every new value is a new frame.
    std::vector<std::set<std::uint32_t>> seen(points.size());
    // pixel() returns at most 0xFFFFFF, so this start value never equals a sample and the first
    // one always counts as a change. Over 5 s that adds 0.2 to the frames per second.
    std::vector<std::uint32_t> last(points.size(), 0xFFFFFFFF);
    std::vector<long> changes(points.size(), 0);
    auto started = Clock::now();
    while (std::chrono::duration<double>(Clock::now() - started).count() < seconds) {
        for (std::size_t i = 0; i < points.size(); ++i) {
            std::uint32_t v = pixel(points[i].first, points[i].second);
            if (v != last[i]) {
                ++changes[i];
                last[i] = v;
                seen[i].insert(v);
            }
        }
        // A client's frame lasts about 33 ms, so a short pause between rounds still leaves several
        // samples per frame without spinning.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // The loop checks the time only once per round and can overrun, so the rates use the measured
    // time instead of the requested seconds.
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    long long preview_after = cpu_ticks(preview_stat), server_after = server_stat.empty() ? -1 : cpu_ticks(server_stat);
    auto composes_after = preview::preview_stats().composes;

    std::printf("animated: 6 clients 1280x720 at 30 fps, %.1f s\n", elapsed);
    for (std::size_t i = 0; i < points.size(); ++i)
        std::printf("  preview %zu: %.1f distinct frames/s\n", i, static_cast<double>(changes[i]) / elapsed);
    // A sum over the six previews: one compose for each client frame would be 6 × 30 = 180 per
    // second.
    std::printf("  composes: %.1f/s over all previews\n", static_cast<double>(composes_after - composes_before) / elapsed);
    // Ticks divided by ticks per second give CPU seconds, which are then related to the elapsed
    // time. With 100 ticks per second, 25 ticks over 5 s are 5 %.
    std::printf("  preview thread CPU: %.1f %% of one core\n",
                100.0 * static_cast<double>(preview_after - preview_before) / ticks_per_second / elapsed);
    if (server_before >= 0)
        std::printf("  X server CPU (beside it): %.1f %% of one core\n",
                    100.0 * static_cast<double>(server_after - server_before) / ticks_per_second / elapsed);
    // Closes the animated clients first, so that their drawing does not run into the still
    // measurement.
    clients.clear();

    // ---- still clients ----
    for (int i = 0; i < 6; ++i)
        clients.push_back(std::make_unique<testkit::StandIn>(
            std::vector<std::string>{"--title", "EVE - 静止" + std::to_string(i), "--size", "1280x720"}));
    // Six previews alone would prove nothing, as the animated clients had six too. The title text
    // tells the new ones apart, and a compose count above 0 means the first picture is already
    // drawn.
    eventually([] {
        auto s = preview::preview_stats();
        return s.previews.size() == 6 && std::all_of(s.previews.begin(), s.previews.end(), [](const auto& p) {
                   return p.key.find("静止") != std::string::npos && p.composes > 0;
               });
    });
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // The baseline is taken after the first pictures and a second of rest, so the rate shows only
    // the composes that happen while nothing changes.
    composes_before = preview::preview_stats().composes;
    preview_before = cpu_ticks(preview_stat);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    composes_after = preview::preview_stats().composes;
    preview_after = cpu_ticks(preview_stat);
    std::printf("still: 6 clients, %.1f s after the first picture\n", seconds);
    std::printf("  composes: %.2f/s\n", static_cast<double>(composes_after - composes_before) / seconds);
    std::printf("  preview thread CPU: %.1f %% of one core\n",
                100.0 * static_cast<double>(preview_after - preview_before) / ticks_per_second / seconds);

    // ---- one refresh pass among 60 top-level windows ----
    std::vector<std::string> titles;
    // 54 windows with ordinary document titles join the six clients to make the 60 named in the
    // output, so a pass has many windows to look through that are not game clients.
    for (int i = 0; i < 54; ++i) {
        titles.push_back("--title");
        titles.push_back("文档 " + std::to_string(i) + " - 编辑器");
    }
    testkit::StandIn others(titles, "editor");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::vector<double> passes, cpu;
    // The stats hold only the latest pass, so each one is waited for and read before the next is
    // requested.
    for (int i = 0; i < 50; ++i) {
        refresh_and_wait();
        auto stats = preview::preview_stats();
        passes.push_back(stats.last_pass_ms);
        cpu.push_back(stats.last_pass_cpu_ms);
    }
    // The two lists are sorted separately, so the wall and CPU figures at one position need not
    // come from the same pass. With 50 values the median is index 25 and the 90th percentile index
    // 45.
    std::sort(passes.begin(), passes.end());
    std::sort(cpu.begin(), cpu.end());
    std::printf("refresh pass: 6 previews, 60 top-level windows, %zu passes\n", passes.size());
    std::printf("  wall: median %.3f ms, 90th percentile %.3f ms, max %.3f ms\n", passes[passes.size() / 2],
                passes[passes.size() * 9 / 10], passes.back());
    std::printf("  preview thread CPU: median %.3f ms, 90th percentile %.3f ms\n", cpu[cpu.size() / 2],
                cpu[cpu.size() * 9 / 10]);

    clients.clear();
    std::error_code ec;
    fs::remove_all(dir, ec);
    // _Exit neither flushes stdio nor runs destructors, so buffered results would be lost without
    // this, for example when the output goes to a pipe.
    std::fflush(stdout);
    std::_Exit(0);  // the preview thread runs for the life of the process
}
