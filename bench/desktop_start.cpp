// Cold start of the desktop program: from starting the process until its window is mapped and until the
// page's first command reaches the back end, and the memory (PSS) of the program with its web processes one
// second after that command, per process and, for the program itself, per kind of mapping.
// Each run is a fresh process with fresh data, cache and runtime folders, and outside hosts that refuse at
// once. With --data the run's data folder starts as a copy of that folder (the full static data, as a user
// has it after the first start); without it the folder starts empty. Needs a display; without one it starts
// itself again under tests/desktop/run_gui.sh (Xvfb, openbox, a session bus).
//
//   bench_desktop_start [runs] [--data DIR]
//
// Where the start goes, as median times since the spawn: "main" (the process is loaded and linked),
// "gtk_display_opened", "window_realized" (the window with its web view is built and shown), the first line of
// each setup log tag ([SDE], [MAP], [FIT], [PREFS]), "mapped", then the page: "page_committed", "page_loaded"
// and "first" (its first command). Where the memory goes: PSS per process, the program's and the web
// process's PSS per kind of mapping (its own binary with the embedded front end, anonymous memory, GL driver,
// WebKit and GTK, other libraries, shared memory), the program's threads, its malloc heap and SQLite's part
// of it (the page caches).
//
//   bench_desktop_start [runs] --data DIR --fit
//
// With --fit a run goes on as a pilot would after the start: memory one second after the first command (before
// anything for later is loaded), the server chosen, five seconds idle, memory again, a click on the fitting
// page until its first figures are painted (by the page's clock, from the click to the end of the frame that
// paints them), memory with the page open, a visit to the home page and a click back to the fitting page, timed
// the same way, with the engine files the page fetched on the way back.
#include <dirent.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtk/gtk.h>
#include <malloc.h>
#include <sqlite3.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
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
#include "shell/desktop_main.hpp"

extern char** environ;

using namespace orvelle;
using bench::after_ms;
using bench::process_tree;
namespace fs = std::filesystem;

namespace {

// ---- memory of a process tree ----

std::string read_file(const std::string& path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

long status_kb(pid_t pid, const char* field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(field)) return std::atol(line.c_str() + std::strlen(field));
    return 0;
}

// The kind of memory a mapping holds, by its name in /proc/PID/smaps.
std::string mapping_kind(const std::string& name, const std::string& self) {
    if (name.empty() || name == "[heap]") return "anon";
    if (name.starts_with("[stack")) return "anon";
    if (name.starts_with("[")) return "other";
    if (name == self) return "binary";
    if (name.starts_with("/SYSV") || name.starts_with("/memfd:") || name.starts_with("/dev/shm")) return "shm";
    const std::string file = fs::path(name).filename().string();
    for (const char* gl : {"libLLVM", "_dri.so", "libgallium", "libGL", "libEGL", "libglapi", "libgbm", "libepoxy",
                           "libdrm", "libz3", "libvulkan"})
        if (file.find(gl) != std::string::npos) return "gl";
    for (const char* web : {"libwebkit", "libjavascriptcore", "libgtk", "libgdk", "libsoup", "libicu", "libgst",
                            "libflite"})
        if (file.starts_with(web)) return "webkit_gtk";
    if (name.find(".so") != std::string::npos) return "other_libs";
    return "files";
}

// PSS by kind of mapping, in kB.
std::map<std::string, long> pss_by_kind(pid_t pid) {
    std::map<std::string, long> kinds;
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
    std::error_code ignored;
    const std::string self = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ignored).string();
    std::string line, kind = "anon";
    while (std::getline(in, line)) {
        if (line.starts_with("Pss:")) {
            kinds[kind] += std::atol(line.c_str() + 4);
            continue;
        }
        // A mapping's header: "start-end perms offset dev inode [name]".
        auto dash = line.find('-');
        if (dash == std::string::npos || dash == 0 || line.find(':') < dash) continue;
        std::istringstream fields(line);
        std::string range, perms, offset, dev, inode, name;
        fields >> range >> perms >> offset >> dev >> inode;
        std::getline(fields >> std::ws, name);
        kind = mapping_kind(name, self);
    }
    return kinds;
}

// What the tree would hold if nothing outside it mapped the same files: each file's private pages in every
// process, plus its shared pages once (the largest share any one process has). PSS divides a library's pages
// among every process on the machine that maps it, so on a busy machine it reads low; this does not.
struct Pages {
    long private_kb = 0, shared_kb = 0;
};

void add_pages(pid_t pid, std::map<std::string, Pages>& files) {
    std::map<std::string, Pages> mine;
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps");
    std::string line, name;
    while (std::getline(in, line)) {
        auto value = [&](const char* field) { return std::atol(line.c_str() + std::strlen(field)); };
        if (line.starts_with("Private_Clean:")) mine[name].private_kb += value("Private_Clean:");
        else if (line.starts_with("Private_Dirty:")) mine[name].private_kb += value("Private_Dirty:");
        else if (line.starts_with("Shared_Clean:")) mine[name].shared_kb += value("Shared_Clean:");
        else if (line.starts_with("Shared_Dirty:")) mine[name].shared_kb += value("Shared_Dirty:");
        else if (auto dash = line.find('-'); dash != std::string::npos && dash > 0 && line.find(':') > dash) {
            std::istringstream fields(line);
            std::string range, perms, offset, dev, inode;
            fields >> range >> perms >> offset >> dev >> inode;
            std::getline(fields >> std::ws, name);
            if (name.empty() || name.starts_with("[")) name = "anon:" + std::to_string(pid);
        }
    }
    for (const auto& [file, pages] : mine) {
        files[file].private_kb += pages.private_kb;
        files[file].shared_kb = std::max(files[file].shared_kb, pages.shared_kb);
    }
}

long pss_kb(pid_t pid) {
    std::istringstream rollup(read_file("/proc/" + std::to_string(pid) + "/smaps_rollup"));
    std::string line;
    while (std::getline(rollup, line))
        if (line.starts_with("Pss:")) return std::atol(line.c_str() + 4);
    return 0;
}

// One line "key=value ..." with the tree's PSS per process and the program's own split.
std::string memory_line() {
    const pid_t self = getpid();
    std::map<std::string, long> values;
    std::map<std::string, Pages> files;
    for (pid_t pid : process_tree(self)) {
        add_pages(pid, files);
        const long pss = pss_kb(pid);
        values["tree_pss_kb"] += pss;
        values["tree_rss_kb"] += status_kb(pid, "VmRSS:");
        std::string comm = read_file("/proc/" + std::to_string(pid) + "/comm");
        if (pid == self) values["program_pss_kb"] += pss;
        else if (comm.starts_with("WebKitWebProces")) {
            values["web_pss_kb"] += pss;
            for (const auto& [kind, kb] : pss_by_kind(pid)) values["web_" + kind + "_kb"] += kb;
        }
        else if (comm.starts_with("WebKitNetworkPr")) values["network_pss_kb"] += pss;
        else values["other_pss_kb"] += pss;
        ++values["processes"];
    }
    for (const auto& [file, pages] : files) values["tree_alone_kb"] += pages.private_kb + pages.shared_kb;
    // The program's own heap: what malloc hands out, and SQLite's share of it (its page caches).
    values["program_malloc_in_use_kb"] = static_cast<long>(mallinfo2().uordblks / 1024);
    values["program_sqlite_kb"] = static_cast<long>(sqlite3_memory_used() / 1024);
    values["program_threads"] = status_kb(self, "Threads:");
    values["program_rss_kb"] = status_kb(self, "VmRSS:");
    for (const auto& [kind, kb] : pss_by_kind(self)) values["program_" + kind + "_kb"] = kb;
    std::string line;
    for (const auto& [key, value] : values) line += key + "=" + std::to_string(value) + " ";
    return line;
}

// ---- the measured program: the desktop as shipped, with every command passing one probe ----

std::map<std::string_view, core::Handler> g_handlers;
std::atomic<bool> g_seen{false};
bool g_fit = false;
WebKitWebView* g_view = nullptr;

void say(const std::string& line) {
    std::printf("BENCH %s\n", line.c_str());
    std::fflush(stdout);
}

// ---- the fitting page, driven in the window as a pilot would ----

// Clicks a side navigation entry and answers, as JSON, the milliseconds from the click until the frame that
// paints the fitting page's first figures has been drawn, and the engine files fetched meanwhile (from the first
// call on; the idle preload before it is not counted).
std::string open_fit_script() {
    return R"(
      // The window's scheme leaves no resource timings: the page's own fetches of engine files are counted.
      if (!window.__engineFetches) {
        window.__engineFetches = 0;
        const fetchPage = window.fetch;
        window.fetch = (input, init) => {
          if (String(input?.url ?? input).includes('/sde/')) window.__engineFetches += 1;
          return fetchPage.call(window, input, init);
        };
      }
      const engineFiles = () => window.__engineFetches;
      const before = engineFiles();
      const nav = [...document.querySelectorAll('.side-nav .nav-item')].find((e) => e.textContent.includes('舰船模拟'));
      const figures = () => {
        const v = document.querySelector('[data-key="ehp"] .fit-key__value');
        return !!v && v.textContent.trim() !== '—';
      };
      const frame = () => new Promise((r) => requestAnimationFrame(r));
      const afterFrame = () => new Promise((r) => { const c = new MessageChannel(); c.port1.onmessage = r; c.port2.postMessage(0); });
      const start = performance.now();
      nav.click();
      // Checked in each frame before it paints: the frame that first finds them paints them.
      // And whether a frame on the way drew a loading state.
      let loadingSeen = false;
      for (;;) {
        await frame();
        if (figures()) break;
        loadingSeen ||= !!document.querySelector('[data-test="engine-loading"], [data-test="stats-loading"]');
        if (performance.now() - start > 60000) return JSON.stringify({ error: 'no figures' });
      }
      await afterFrame();
      const ms = performance.now() - start;
      // Where the time went, by the page's own marks: the engine ready (ms from the click; below 0 before it), the
      // page's set-up begun (none when it was kept), the first recalculation's start, its calculation and its DOM
      // update.
      const last = (name) => performance.getEntriesByName(name).at(-1);
      const engine = last('fit:ensureEngine');
      const first = (name) => performance.getEntriesByName(name).find((e) => e.startTime >= start);
      const recalc = first('fit:recalc');
      const setup = first('fit:setup');
      return JSON.stringify({
        ms, fetched: engineFiles() - before, loadingSeen,
        engineReady: engine ? engine.startTime + engine.duration - start : null,
        setupAt: setup && setup.startTime >= start ? setup.startTime - start : null,
        recalcAt: recalc && recalc.startTime >= start ? recalc.startTime - start : null,
        compute: first('fit:recalcCompute')?.duration ?? null,
        dom: first('fit:recalcDom')?.duration ?? null,
      });
    )";
}

void fit_scenario(std::function<void(int)> quit) {
    after_ms(120000, [quit] {
        say("fit_error the page did not finish within 120 s");
        quit(1);
    });
    bench::page_call(g_view, R"(
      const wait = (ms) => new Promise((r) => setTimeout(r, ms));
      for (let i = 0; i < 600 && !document.querySelector('.gate-card, .shell'); i++) await wait(50);
      document.querySelector('.gate-card[data-server="tranquility"]')?.click();
      for (let i = 0; i < 600 && !document.querySelector('.shell .side-nav'); i++) await wait(50);
      return !!document.querySelector('.shell .side-nav');
    )", [quit](std::string shown) {
        if (shown != "true") {
            say("fit_error the shell never showed: " + shown);
            quit(1);
            return;
        }
        after_ms(5000, [quit] {
            say("memory_idle " + memory_line());
            bench::page_call(g_view, open_fit_script(), [quit](std::string first) {
                say("fit_first " + first);
                after_ms(1000, [quit] {
                    say("memory_fit " + memory_line());
                    bench::page_call(g_view, R"(
                      [...document.querySelectorAll('.side-nav .nav-item')].find((e) => e.textContent.includes('首页')).click();
                      await new Promise((r) => setTimeout(r, 1000));
                      return !document.querySelector('.fit-view');
                    )", [quit](std::string left) {
                        if (left != "true") say("fit_error the fitting page stayed: " + left);
                        bench::page_call(g_view, open_fit_script(), [quit](std::string back) {
                            say("fit_return " + back);
                            quit(0);
                        });
                    });
                });
            });
        });
    });
}

Result<Json> probe(core::CommandContext& ctx) {
    if (!g_seen.exchange(true)) {
        say("first " + std::string(ctx.args.command()));
        auto quit = ctx.shell.quit;
        std::thread([quit] {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            say("memory " + memory_line());
            if (g_fit) g_idle_add_full(G_PRIORITY_DEFAULT, [](gpointer data) -> gboolean {
                auto* q = static_cast<std::function<void(int)>*>(data);
                fit_scenario(*q);
                return G_SOURCE_REMOVE;
            }, new std::function<void(int)>(quit), [](gpointer data) { delete static_cast<std::function<void(int)>*>(data); });
            else quit(0);
        }).detach();
    }
    auto handler = g_handlers[ctx.args.command()];
    if (!handler) return Err("该功能尚未提供：" + std::string(ctx.args.command()));
    return handler(ctx);
}

// Steps of the start seen from outside the program: signals every instance of a class emits.
template <const char* kStep>
gboolean on_step(GSignalInvocationHint*, guint, const GValue* params, gpointer) {
    auto* object = static_cast<GObject*>(g_value_get_object(&params[0]));
    if (GTK_IS_WIDGET(object) && !(GTK_IS_WINDOW(object) && gtk_widget_is_toplevel(GTK_WIDGET(object)))) return TRUE;
    say(kStep);
    return FALSE;  // once
}

gboolean on_load_changed(GSignalInvocationHint*, guint, const GValue* params, gpointer) {
    g_view = WEBKIT_WEB_VIEW(g_value_get_object(&params[0]));
    const auto event = static_cast<WebKitLoadEvent>(g_value_get_enum(&params[1]));
    if (event == WEBKIT_LOAD_COMMITTED) say("page_committed");
    if (event != WEBKIT_LOAD_FINISHED) return TRUE;
    say("page_loaded");
    return FALSE;
}

constexpr char kDisplayOpened[] = "gtk_display_opened", kWindowRealized[] = "window_realized", kMapped[] = "mapped";

void hook(GType type, const char* signal, GSignalEmissionHook hook) {
    g_type_class_unref(g_type_class_ref(type));
    g_signal_add_emission_hook(g_signal_lookup(signal, type), 0, hook, nullptr, nullptr);
}

int run_child(char* self, bool fit) {
    g_fit = fit;
    say("main");
    hook(GDK_TYPE_DISPLAY_MANAGER, "display-opened", on_step<kDisplayOpened>);
    hook(GTK_TYPE_WINDOW, "realize", on_step<kWindowRealized>);
    hook(GTK_TYPE_WINDOW, "map-event", on_step<kMapped>);
    hook(WEBKIT_TYPE_WEB_VIEW, "load-changed", on_load_changed);
    std::vector<core::CommandSpec> table(app::command_table().begin(), app::command_table().end());
    for (auto& entry : table) {
        g_handlers[entry.name] = entry.handler;
        entry.handler = probe;
    }
    char* argv[] = {self, nullptr};
    return shell::run_desktop(1, argv, table);
}

// ---- the bench: fresh folders, one process per run ----

struct Run {
    std::map<std::string, double> at_ms;  // "main", "mapped", "first", and each log tag's first line
    std::string command;
    std::map<std::string, long> memory, memory_idle, memory_fit;
    std::string fit_first, fit_return;  // the page's own JSON
};

std::map<std::string, long> parse_values(const std::string& text) {
    std::map<std::string, long> values;
    std::istringstream in(text);
    std::string pair;
    while (in >> pair) {
        auto eq = pair.find('=');
        if (eq != std::string::npos) values[pair.substr(0, eq)] = std::atol(pair.c_str() + eq + 1);
    }
    return values;
}

Run run_once(const std::string& self, const std::optional<fs::path>& data, bool fit) {
    char pattern[] = "/tmp/orvelle-bench-XXXXXX";
    fs::path root = mkdtemp(pattern);
    for (const char* sub : {"data", "cache", "run", "home"}) fs::create_directories(root / sub);
    fs::permissions(root / "run", fs::perms::owner_all);
    if (data) {
        // The program writes beside its data (journals, markers), so each run gets its own copy.
        const fs::path datas = root / "data" / std::string(core::kIdentifier) / "datas";
        bench::copy_static_data(*data, datas);
    }

    // The page asks for server status at once; a start measured here must not wait on the internet.
    auto env = bench::isolated_environment(root, {"ESI", "ESI_CN", "CEVE_MARKET", "CEVE_MARKET_KB", "ZKILLBOARD", "ZANDREL_KB",
                                           "SYNC"});
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int out[2];
    if (pipe(out) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string self_copy = self, flag = fit ? "--child-fit" : "--child";
    char* argv[] = {self_copy.data(), flag.data(), nullptr};

    Run run;
    auto started = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data()) != 0) return run;
    close(out[1]);
    FILE* child = fdopen(out[0], "r");
    char line[4096];
    while (std::fgets(line, sizeof line, child)) {
        const double now = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
        std::string text = line;
        if (!text.empty() && text.back() == '\n') text.pop_back();
        if (text.starts_with("BENCH first ")) {
            run.at_ms["first"] = now;
            run.command = text.substr(12);
        } else if (text.starts_with("BENCH memory ")) {
            run.memory = parse_values(text.substr(13));
        } else if (text.starts_with("BENCH memory_idle ")) {
            run.memory_idle = parse_values(text.substr(18));
        } else if (text.starts_with("BENCH memory_fit ")) {
            run.memory_fit = parse_values(text.substr(17));
        } else if (text.starts_with("BENCH fit_first ")) {
            run.fit_first = text.substr(16);
        } else if (text.starts_with("BENCH fit_return ")) {
            run.fit_return = text.substr(17);
        } else if (text.starts_with("BENCH fit_error ")) {
            std::printf("  %s\n", text.c_str() + 6);
        } else if (text.starts_with("BENCH ")) {
            run.at_ms.try_emplace(text.substr(6), now);
        } else if (text.starts_with("[")) {
            run.at_ms.try_emplace(text.substr(0, text.find(']') + 1), now);
        }
    }
    fclose(child);
    int status = 0;
    waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    fs::remove_all(root);
    return run;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--child") == 0) return run_child(argv[0], false);
    if (argc > 1 && std::strcmp(argv[1], "--child-fit") == 0) return run_child(argv[0], true);
    const std::string self = fs::canonical("/proc/self/exe");

    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) return bench::run_under_a_display(self, argc, argv);

    int runs = 5;
    bool fit = false;
    std::optional<fs::path> data;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--data") == 0 && i + 1 < argc) data = fs::absolute(argv[++i]);
        else if (std::strcmp(argv[i], "--fit") == 0) fit = true;
        else runs = std::max(1, std::atoi(argv[i]));
    }
    if (fit && !(data && fs::is_regular_file(*data / "sde.dat"))) {
        std::printf("--fit needs --data with the engine's files (sde.dat)\n");
        return 1;
    }
    if (data && !fs::is_regular_file(*data / "sde.sqlite")) {
        std::printf("%s holds no sde.sqlite\n", data->c_str());
        return 1;
    }
    std::printf("data: %s\n", data ? data->c_str() : "none (empty data folder)");

    std::map<std::string, std::vector<double>> times;
    std::map<std::string, std::vector<double>> memory;
    std::vector<double> fit_first, fit_return, fit_tree_idle, fit_tree_open;
    for (int i = 0; i < runs; ++i) {
        Run run = run_once(self, data, fit);
        if (!run.at_ms.count("first")) {
            std::printf("run %d: the page's first command never arrived\n", i + 1);
            return 1;
        }
        for (const auto& [what, ms] : run.at_ms) times[what].push_back(ms);
        for (const auto& [what, value] : run.memory) memory[what].push_back(static_cast<double>(value));
        auto at = [&](const char* what) { return run.at_ms.count(what) ? run.at_ms[what] : -1.0; };
        auto kb = [&](const char* what) { return run.memory.count(what) ? run.memory[what] : -1L; };
        std::printf("run %d: mapped after %.0f ms, first command (%s) after %.0f ms; PSS %ld kB (program %ld, web %ld, "
                    "network %ld)\n",
                    i + 1, at("mapped"), run.command.c_str(), at("first"), kb("tree_pss_kb"), kb("program_pss_kb"),
                    kb("web_pss_kb"), kb("network_pss_kb"));
        if (fit) {
            const Json first = Json::parse(run.fit_first, nullptr, false), back = Json::parse(run.fit_return, nullptr, false);
            if (!first.is_object() || !first.contains("ms") || !back.is_object() || !back.contains("ms")) {
                std::printf("run %d: the fitting page did not show its figures: %s / %s\n", i + 1, run.fit_first.c_str(),
                            run.fit_return.c_str());
                return 1;
            }
            const auto tree = [](const std::map<std::string, long>& values) {
                return values.count("tree_pss_kb") ? values.at("tree_pss_kb") : -1L;
            };
            fit_first.push_back(first["ms"].get<double>());
            fit_return.push_back(back["ms"].get<double>());
            fit_tree_idle.push_back(static_cast<double>(tree(run.memory_idle)));
            fit_tree_open.push_back(static_cast<double>(tree(run.memory_fit)));
            std::printf("  fitting page: first figures %.0f ms after the click (engine files fetched meanwhile: %s), on the "
                        "way back %.0f ms (fetched: %s); PSS %ld kB after 5 s idle, %ld kB with the page open\n",
                        fit_first.back(), first["fetched"].dump().c_str(), fit_return.back(), back["fetched"].dump().c_str(),
                        tree(run.memory_idle), tree(run.memory_fit));
            const auto split = [](const std::map<std::string, long>& values) {
                std::string text;
                for (const char* key : {"program_pss_kb", "web_pss_kb", "web_anon_kb", "web_files_kb", "network_pss_kb"})
                    text += std::string(" ") + key + "=" + std::to_string(values.count(key) ? values.at(key) : -1L);
                return text;
            };
            std::printf("    PSS after 5 s idle:%s\n    PSS with the page open:%s\n", split(run.memory_idle).c_str(),
                        split(run.memory_fit).c_str());
            std::printf("    the page's marks, first: %s\n    on the way back: %s\n", run.fit_first.c_str(), run.fit_return.c_str());
        }
    }

    // Where the start goes: each step's median time since the process was started, in the order reached.
    std::vector<std::pair<double, std::string>> steps;
    for (const auto& [what, values] : times) steps.emplace_back(median(values), what);
    std::sort(steps.begin(), steps.end());
    std::printf("start, median ms since spawn (n=%d):", runs);
    for (const auto& [ms, what] : steps) std::printf(" %s=%.0f", what.c_str(), ms);
    std::printf("\n");

    std::printf("memory, median kB one second after the first command:\n");
    for (const char* key : {"tree_pss_kb", "program_pss_kb", "web_pss_kb", "network_pss_kb", "other_pss_kb", "tree_alone_kb",
                            "tree_rss_kb", "processes"})
        if (memory.count(key)) std::printf("  %-16s %8.0f\n", key, median(memory[key]));
    for (std::string process : {"program", "web"}) {
        std::printf("  %s split (PSS kB):", process.c_str());
        for (const auto& [key, values] : memory)
            if (key.starts_with(process + "_") && key != process + "_pss_kb")
                std::printf(" %s=%.0f", key.c_str() + process.size() + 1, median(values));
        std::printf("\n");
    }

    std::printf("cold start to a mapped window: median %.0f ms (goal < 500 ms)\n", median(times["mapped"]));
    std::printf("cold start to the first command: median %.0f ms\n", median(times["first"]));
    std::printf("memory, program with its web processes: median %.0f kB PSS (goal < 204800 kB = 200 MiB)\n",
                median(memory["tree_pss_kb"]));
    if (fit) {
        std::printf("fitting page after 5 s idle, click to first figures painted: median %.0f ms (goal < 300 ms)\n",
                    median(fit_first));
        std::printf("fitting page on a return, click to figures painted: median %.0f ms (goal < 100 ms)\n", median(fit_return));
        std::printf("memory after 5 s idle: median %.0f kB PSS; with the fitting page open: median %.0f kB PSS "
                    "(goal <= 290816 kB = 284 MiB)\n",
                    median(fit_tree_idle), median(fit_tree_open));
    }
    return 0;
}
