// Cold start of the desktop program: from starting the process until the page's first command reaches the
// back end, and the resident memory of the program with its web processes one second later.
// Each run is a fresh process with empty data, cache and runtime folders, and outside hosts that refuse at
// once. Needs a display; without one it starts itself again under tests/desktop/run_gui.sh (Xvfb, openbox,
// a session bus).
//
//   bench_desktop_start [runs]
#include <dirent.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/command_table.hpp"
#include "core/dispatcher.hpp"
#include "shell/desktop_main.hpp"

extern char** environ;

using namespace orvelle;
namespace fs = std::filesystem;

namespace {

// ---- the measured program: the desktop as shipped, with every command passing one probe ----

std::map<std::string_view, core::Handler> g_handlers;
std::atomic<bool> g_seen{false};

long status_kb(pid_t pid, const char* field) {
    std::ifstream in("/proc/" + std::to_string(pid) + (std::strcmp(field, "Pss:") == 0 ? "/smaps_rollup" : "/status"));
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with(field)) return std::atol(line.c_str() + std::strlen(field));
    return 0;
}

// This process and every process started under it (the web and network processes of the view).
std::vector<pid_t> process_tree(pid_t root) {
    std::map<pid_t, pid_t> parent;
    if (DIR* proc = opendir("/proc")) {
        while (dirent* entry = readdir(proc)) {
            pid_t pid = std::atoi(entry->d_name);
            if (pid <= 0) continue;
            std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
            std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
            auto close = text.rfind(')');
            if (close == std::string::npos) continue;
            std::istringstream rest(text.substr(close + 2));
            char state;
            pid_t ppid = 0;
            rest >> state >> ppid;
            parent[pid] = ppid;
        }
        closedir(proc);
    }
    std::vector<pid_t> tree;
    for (const auto& [pid, ppid] : parent) {
        for (pid_t p = pid; p > 1; p = parent.count(p) ? parent[p] : 0) {
            if (p == root) {
                tree.push_back(pid);
                break;
            }
        }
    }
    return tree;
}

Result<Json> probe(core::CommandContext& ctx) {
    if (!g_seen.exchange(true)) {
        std::printf("BENCH first %s\n", std::string(ctx.args.command()).c_str());
        std::fflush(stdout);
        auto quit = ctx.shell.quit;
        std::thread([quit] {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            long rss = 0, pss = 0;
            auto tree = process_tree(getpid());
            for (pid_t pid : tree) {
                rss += status_kb(pid, "VmRSS:");
                pss += status_kb(pid, "Pss:");
            }
            std::printf("BENCH memory main_rss_kb=%ld tree_rss_kb=%ld tree_pss_kb=%ld processes=%zu\n",
                        status_kb(getpid(), "VmRSS:"), rss, pss, tree.size());
            std::fflush(stdout);
            quit(0);
        }).detach();
    }
    auto handler = g_handlers[ctx.args.command()];
    if (!handler) return Err("该功能尚未提供：" + std::string(ctx.args.command()));
    return handler(ctx);
}

int run_child(char* self) {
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
    double first_command_ms = -1;
    std::string command, memory;
};

Run run_once(const std::string& self) {
    char pattern[] = "/tmp/orvelle-bench-XXXXXX";
    fs::path root = mkdtemp(pattern);
    for (const char* sub : {"data", "cache", "run", "home"}) fs::create_directories(root / sub);
    fs::permissions(root / "run", fs::perms::owner_all);

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        if (!entry.starts_with("XDG_DATA_HOME=") && !entry.starts_with("XDG_CACHE_HOME=") &&
            !entry.starts_with("XDG_RUNTIME_DIR=") && !entry.starts_with("HOME="))
            env.push_back(entry);
    }
    env.push_back("XDG_DATA_HOME=" + (root / "data").string());
    env.push_back("XDG_CACHE_HOME=" + (root / "cache").string());
    env.push_back("XDG_RUNTIME_DIR=" + (root / "run").string());
    env.push_back("HOME=" + (root / "home").string());
    // The page asks for server status at once; a start measured here must not wait on the internet.
    for (const char* name : {"ESI", "ESI_CN", "CEVE_MARKET", "CEVE_MARKET_KB", "ZKILLBOARD", "ZANDREL_KB", "SYNC"}) {
        std::string var = "OVL_" + std::string(name) + "_BASE_URL";
        if (!std::getenv(var.c_str())) env.push_back(var + "=http://127.0.0.1:9");
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int out[2];
    if (pipe(out) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string self_copy = self, flag = "--child";
    char* argv[] = {self_copy.data(), flag.data(), nullptr};

    Run run;
    auto started = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data()) != 0) return run;
    close(out[1]);
    FILE* child = fdopen(out[0], "r");
    char line[1024];
    while (std::fgets(line, sizeof line, child)) {
        std::string text = line;
        if (text.starts_with("BENCH first ")) {
            run.first_command_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
            run.command = text.substr(12, text.size() - 13);
        } else if (text.starts_with("BENCH memory ")) {
            run.memory = text.substr(13, text.size() - 14);
        }
    }
    fclose(child);
    int status = 0;
    waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    fs::remove_all(root);
    return run;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--child") == 0) return run_child(argv[0]);
    const std::string self = fs::canonical("/proc/self/exe");

    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY")) {
        std::string wrapper = ORVELLE_SOURCE_DIR "/tests/desktop/run_gui.sh";
        std::vector<std::string> args = {wrapper, self};
        for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
        std::vector<char*> raw;
        for (auto& a : args) raw.push_back(a.data());
        raw.push_back(nullptr);
        execv(wrapper.c_str(), raw.data());
        std::perror("run_gui.sh");
        return 1;
    }

    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        Run run = run_once(self);
        if (run.first_command_ms < 0) {
            std::printf("run %d: the page's first command never arrived\n", i + 1);
            return 1;
        }
        times.push_back(run.first_command_ms);
        std::printf("run %d: first command (%s) after %.0f ms; %s\n", i + 1, run.command.c_str(), run.first_command_ms,
                    run.memory.c_str());
    }
    std::sort(times.begin(), times.end());
    std::printf("cold start to the first command: median %.0f ms, best %.0f ms, worst %.0f ms (target < 1500 ms)\n",
                times[times.size() / 2], times.front(), times.back());
    std::printf("memory target: tree_pss_kb < 256000 (250 MB)\n");
    return 0;
}
