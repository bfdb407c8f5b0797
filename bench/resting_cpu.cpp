// What the desktop program costs while nothing happens: the CPU the program and its web processes take on each
// page of the window once it has settled, as a share of one core. A user leaves the window open beside the game
// for hours; goal: under 3 % of a core in total on every page.
//
//   bench_resting_cpu [--data DIR] [--settle SECONDS] [--window SECONDS] [--route PATH]...
//
// One fresh process with fresh data, cache and runtime folders; its data folder starts as a copy of DIR (by
// default the test fixture's static data). Outside hosts refuse at once, and the home dashboard answers with two
// battles, so the home page shows its battle alert as a user sees it when fights are on. The window is shown first
// at the server gate, then, past the gate, on each route of the page (or the routes given), each reached from the
// one before as the side navigation does. On each the bench waits `--settle` seconds (5), then counts the user and
// system time of the program and of every process under it over `--window` seconds (10), from /proc/PID/stat.
// Needs a display; without one it starts itself again under tests/desktop/run_gui.sh (Xvfb, openbox, a session
// bus), where the page is drawn in software, as on a machine without a GPU.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/command_table.hpp"
#include "core/dispatcher.hpp"
#include "core/identity.hpp"
#include "desktop_page.hpp"
#include "home/home_records.hpp"
#include "shell/desktop_main.hpp"

extern char** environ;

using namespace orvelle;
namespace fs = std::filesystem;

namespace {

constexpr double kGoalPercent = 3.0;

void say(const std::string& line) {
    std::printf("BENCH %s\n", line.c_str());
    std::fflush(stdout);
}

// ---- the child: the desktop program as shipped, its page driven from its own main loop ----

WebKitWebView* g_view = nullptr;
std::vector<std::string> g_routes;  // given on the command line; empty: every route of the page
std::function<void()> g_on_next;    // what to do when the parent has measured

// The last hour of a server with two battles going on: the home page's alert card pulses.
Result<Json> dashboard_with_battles(core::CommandContext& ctx) {
    home::HomeDashboard d;
    d.server_id = ctx.args.raw().value("serverId", "tranquility");
    d.server_label = "宁静";
    d.fetched_at = static_cast<std::int64_t>(std::time(nullptr));
    d.feed_mode = "killmail";
    d.source_note = "基准测试数据";
    for (int i = 0; i < 12; ++i) {
        home::HomeKill k;
        k.killmail_id = 1000 + i;
        k.time = d.fetched_at - 60 * i;
        k.region_name = "长征";
        k.system_name = "吉他";
        k.ship_type_id = 587;
        k.ship_name = "裂谷级";
        k.victim_name = "飞行员 " + std::to_string(i);
        k.value = 1.5e7 * (i + 1);
        k.attackers = 3;
        d.kills.push_back(k);
    }
    d.regions = {{10000002, "伏尔戈", 30, 2.4e9}, {10000043, "多美", 12, 8.1e8}};
    for (int i = 0; i < 2; ++i) {
        home::BattleAlert b;
        b.system_id = 30000142 + i;
        b.system_name = i ? "佩尔门" : "吉他";
        b.region_name = "伏尔戈";
        b.kills = 40 + i;
        b.value = 3.2e9;
        b.time = d.fetched_at - 300;
        b.title = "会战";
        d.battles.push_back(b);
    }
    d.totals = {.kills = 42, .value = 3.2e9, .active_systems = 9, .battles = 2};
    return Json(d);
}

void fail(const std::string& why) {
    say("error " + why);
    std::fflush(stdout);
    std::_Exit(1);
}

// Waits for the parent's line on stdin, then runs `then`.
void when_measured(std::function<void()> then) { g_on_next = std::move(then); }

gboolean on_parent_line(GIOChannel* channel, GIOCondition condition, gpointer) {
    gchar* line = nullptr;
    if ((condition & G_IO_IN) && g_io_channel_read_line(channel, &line, nullptr, nullptr, nullptr) == G_IO_STATUS_NORMAL) {
        g_free(line);
        if (auto next = std::exchange(g_on_next, nullptr)) next();
        return G_SOURCE_CONTINUE;
    }
    std::_Exit(0);  // the parent is gone
}

// Reached a place: let it settle, tell the parent, go on once it has measured.
void settle_then_measure(const std::string& where, guint settle_ms, std::function<void()> then) {
    bench::after_ms(settle_ms, [where, then] {
        say("at " + where);
        when_measured(then);
    });
}

const char* const kRouter = "const router = document.querySelector('#app').__vue_app__.config.globalProperties.$router;";

void visit(std::size_t index, guint settle_ms) {
    if (index == g_routes.size()) {
        say("done");
        return;
    }
    const std::string path = g_routes[index];
    bench::page_call(g_view, std::string(kRouter) + R"(
        await router.push(')" + path + R"(');
        const wait = (ms) => new Promise((r) => setTimeout(r, ms));
        for (let i = 0; i < 600 && router.currentRoute.value.path !== ')" + path + R"('; i++) await wait(50);
        return router.currentRoute.value.path;)",
                     [=](std::string at) {
                         if (at != path) fail("the page did not reach " + path + ": " + at);
                         settle_then_measure(path, settle_ms, [=] { visit(index + 1, settle_ms); });
                     });
}

void scenario(guint settle_ms) {
    bench::page_call(g_view, R"(
        const wait = (ms) => new Promise((r) => setTimeout(r, ms));
        for (let i = 0; i < 1200 && !document.querySelector('.gate-card, .shell'); i++) await wait(50);
        return document.querySelector('.shell') ? 'shell' : document.querySelector('.gate-card') ? 'gate' : 'nothing';)",
                     [=](std::string shown) {
                         if (shown != "gate") fail("the page did not open at the server gate: " + shown);
                         settle_then_measure("gate", settle_ms, [=] {
                             bench::page_call(g_view, std::string(kRouter) + R"(
        const wait = (ms) => new Promise((r) => setTimeout(r, ms));
        for (let i = 0; i < 1200 && !document.querySelector('.shell .side-nav'); i++) {
          const card = document.querySelector('.gate-card[data-server="tranquility"]');
          if (card && !card.disabled && !card.classList.contains('loading')) card.click();
          await wait(50);
        }
        if (!document.querySelector('.shell .side-nav')) return 'error: the frame never showed';
        return JSON.stringify(router.getRoutes().filter((r) => r.name).map((r) => r.path));)",
                                              [=](std::string routes) {
                                                  const Json all = Json::parse(routes, nullptr, false);
                                                  if (!all.is_array()) fail(routes);
                                                  if (g_routes.empty())
                                                      for (const auto& r : all) g_routes.push_back(r.get<std::string>());
                                                  visit(0, settle_ms);
                                              });
                         });
                     });
}

gboolean on_load_changed(GSignalInvocationHint*, guint, const GValue* params, gpointer data) {
    if (static_cast<WebKitLoadEvent>(g_value_get_enum(&params[1])) != WEBKIT_LOAD_FINISHED) return TRUE;
    g_view = WEBKIT_WEB_VIEW(g_value_get_object(&params[0]));
    scenario(GPOINTER_TO_UINT(data));
    return FALSE;  // once
}

int run_child(char* self, guint settle_ms) {
    GIOChannel* parent = g_io_channel_unix_new(STDIN_FILENO);
    g_io_add_watch(parent, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_parent_line, nullptr);
    g_type_class_unref(g_type_class_ref(WEBKIT_TYPE_WEB_VIEW));
    g_signal_add_emission_hook(g_signal_lookup("load-changed", WEBKIT_TYPE_WEB_VIEW), 0, on_load_changed,
                               GUINT_TO_POINTER(settle_ms), nullptr);
    std::vector<core::CommandSpec> table(app::command_table().begin(), app::command_table().end());
    for (auto& entry : table)
        if (entry.name == "get_home_dashboard") entry.handler = dashboard_with_battles;
    char* argv[] = {self, nullptr};
    return shell::run_desktop(1, argv, table);
}

// ---- the parent: one run, measured from outside ----

// User and system time of a process, in clock ticks, with its command name; none when it is gone.
struct Ticks {
    std::string name;
    long long ticks = 0;
};

std::optional<Ticks> cpu_ticks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
    std::istringstream rest(line.substr(close + 2));
    std::string field;
    // From the state (field 3) on: utime and stime are fields 14 and 15.
    for (int i = 3; i < 14 && rest >> field; ++i) {
    }
    long long user = 0, system = 0;
    if (!(rest >> user >> system)) return std::nullopt;
    return Ticks{line.substr(open + 1, close - open - 1), user + system};
}

std::map<pid_t, Ticks> tree_ticks(pid_t root) {
    std::map<pid_t, Ticks> out;
    for (pid_t pid : bench::process_tree(root))
        if (auto t = cpu_ticks(pid)) out[pid] = *t;
    if (auto t = cpu_ticks(root)) out[root] = *t;
    return out;
}

// Per kind of process, percent of one core between two readings `seconds` apart.
std::map<std::string, double> percents(pid_t root, const std::map<pid_t, Ticks>& before, const std::map<pid_t, Ticks>& after,
                                       double seconds) {
    const double hz = static_cast<double>(sysconf(_SC_CLK_TCK));
    std::map<std::string, double> share{{"program", 0}, {"web", 0}, {"network", 0}, {"other", 0}};
    for (const auto& [pid, now] : after) {
        auto was = before.find(pid);
        const long long used = now.ticks - (was == before.end() ? 0 : was->second.ticks);
        std::string kind = pid == root                              ? "program"
                           : now.name.starts_with("WebKitWebProces") ? "web"
                           : now.name.starts_with("WebKitNetworkPr") ? "network"
                                                                    : "other";
        share[kind] += 100.0 * static_cast<double>(used) / hz / seconds;
    }
    double total = 0;
    for (const auto& [kind, value] : share) total += value;
    share["total"] = total;
    return share;
}

struct Options {
    fs::path data;
    int settle_s = 5;
    int window_s = 10;
    std::vector<std::string> routes;
};

int run(const std::string& self, const Options& options) {
    char pattern[] = "/tmp/orvelle-bench-XXXXXX";
    const fs::path root = mkdtemp(pattern);
    for (const char* sub : {"data", "cache", "run", "home"}) fs::create_directories(root / sub);
    fs::permissions(root / "run", fs::perms::owner_all);
    const fs::path datas = root / "data" / std::string(core::kIdentifier) / "datas";
    bench::copy_static_data(options.data, datas);
    auto env = bench::isolated_environment(root, {"ESI", "ESI_CN", "CEVE_MARKET", "CEVE_MARKET_KB", "ZKILLBOARD", "ZANDREL_KB",
                                           "IMAGE", "IMAGE_CN", "IMAGE_DAWN", "SYNC", "SITE", "UPDATE"});
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int out[2], in[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) return 1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    std::vector<std::string> args = {self, "--child", std::to_string(options.settle_s * 1000)};
    for (const auto& r : options.routes) args.push_back(r);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    close(in[0]);
    if (spawned != 0) return 1;
    FILE* child = fdopen(out[0], "r");

    std::printf("%-16s %8s %8s %8s %8s %8s   (%% of one core over %d s, %d s after arriving)\n", "where", "total",
                "program", "web", "network", "other", options.window_s, options.settle_s);
    int status = 1;
    double worst = 0;
    std::string worst_at;
    char line[4096];
    while (std::fgets(line, sizeof line, child)) {
        std::string text = line;
        if (!text.empty() && text.back() == '\n') text.pop_back();
        if (text.starts_with("BENCH at ")) {
            const std::string where = text.substr(9);
            const auto before = tree_ticks(pid);
            const auto started = std::chrono::steady_clock::now();
            std::this_thread::sleep_for(std::chrono::seconds(options.window_s));
            const auto after = tree_ticks(pid);
            const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            auto share = percents(pid, before, after, seconds);
            std::printf("%-16s %8.1f %8.1f %8.1f %8.1f %8.1f\n", where.c_str(), share["total"], share["program"],
                        share["web"], share["network"], share["other"]);
            std::fflush(stdout);
            if (share["total"] > worst) {
                worst = share["total"];
                worst_at = where;
            }
            if (write(in[1], "next\n", 5) != 5) break;
        } else if (text == "BENCH done") {
            status = 0;
            break;
        } else if (text.starts_with("BENCH error ")) {
            std::printf("%s\n", text.c_str() + 6);
            break;
        }
    }
    close(in[1]);
    kill(pid, SIGTERM);
    for (int i = 0; i < 100 && waitpid(pid, nullptr, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (waitpid(pid, nullptr, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    fclose(child);
    fs::remove_all(root);
    if (status == 0)
        std::printf("at rest, the busiest place: %s at %.1f %% of a core (goal < %.0f %%)\n", worst_at.c_str(), worst,
                    kGoalPercent);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2 && std::strcmp(argv[1], "--child") == 0) {
        for (int i = 3; i < argc; ++i) g_routes.emplace_back(argv[i]);
        return run_child(argv[0], static_cast<guint>(std::atoi(argv[2])));
    }
    const std::string self = fs::canonical("/proc/self/exe");

    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) return bench::run_under_a_display(self, argc, argv);

    Options options{.data = ORVELLE_FIXTURE_DATAS};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        if (arg == "--data" && has_value) options.data = fs::absolute(argv[++i]);
        else if (arg == "--settle" && has_value) options.settle_s = std::max(0, std::atoi(argv[++i]));
        else if (arg == "--window" && has_value) options.window_s = std::max(1, std::atoi(argv[++i]));
        else if (arg == "--route" && has_value) options.routes.emplace_back(argv[++i]);
        else {
            std::printf("usage: %s [--data DIR] [--settle SECONDS] [--window SECONDS] [--route PATH]...\n", argv[0]);
            return 2;
        }
    }
    if (!fs::is_regular_file(options.data / "sde.sqlite")) {
        std::printf("%s holds no sde.sqlite\n", options.data.c_str());
        return 1;
    }
    std::printf("data: %s\n", options.data.c_str());
    return run(self, options);
}
