#pragma once
// For benchmarks that start the desktop program in a child process: the page of its window, driven from the
// child's main loop, and the processes the program started (its web and network processes), seen from /proc.
#include <dirent.h>

#include <glib.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "proc_stat.hpp"

namespace orvelle::bench {

// Runs the body of an async function in the page; `then` gets the text it returns, or the script's error.
inline void page_call(WebKitWebView* view, const std::string& body, std::function<void(std::string)> then) {
    std::string wrapped = "return String(await (async () => {" + body + "})());";
    webkit_web_view_call_async_javascript_function(
        view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<std::function<void(std::string)>> next(static_cast<std::function<void(std::string)>*>(data));
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            std::string text;
            if (value && jsc_value_is_string(value)) {
                char* raw = jsc_value_to_string(value);
                text = raw;
                g_free(raw);
            } else {
                text = std::string("error: ") + (error ? error->message : "no value");
            }
            if (error) g_error_free(error);
            if (value) g_object_unref(value);
            (*next)(text);
        },
        new std::function<void(std::string)>(std::move(then)));
}

// Runs `job` once on the main loop after `ms` milliseconds.
inline void after_ms(guint ms, std::function<void()> job) {
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, ms,
        [](gpointer data) -> gboolean {
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(job)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// `root` and every process started under it (the web and network processes of the view).
inline std::vector<pid_t> process_tree(pid_t root) {
    std::map<pid_t, pid_t> parent;
    if (DIR* proc = opendir("/proc")) {
        while (dirent* entry = readdir(proc)) {
            pid_t pid = std::atoi(entry->d_name);
            if (pid <= 0) continue;
            if (auto stat = testkit::proc_stat(pid)) parent[pid] = stat->parent;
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

// A copy of the static data in `datas`, with the files' times: the engine files' compressed copies, made at a
// first start, belong to a version of the file named by its size and time.
inline void copy_static_data(const std::filesystem::path& from, const std::filesystem::path& datas) {
    namespace fs = std::filesystem;
    fs::create_directories(datas);
    for (const auto& entry : fs::directory_iterator(from)) {
        if (!entry.is_regular_file()) continue;
        fs::copy_file(entry.path(), datas / entry.path().filename());
        fs::last_write_time(datas / entry.path().filename(), fs::last_write_time(entry.path()));
    }
}

// This process's environment with the program's folders under `root` and each named host refusing at once,
// unless the caller set it: a start measured here never waits on the internet.
inline std::vector<std::string> isolated_environment(const std::filesystem::path& root,
                                                     std::initializer_list<const char*> hosts) {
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
    for (const char* name : hosts) {
        std::string var = "OVL_" + std::string(name) + "_BASE_URL";
        if (!std::getenv(var.c_str())) env.push_back(var + "=http://127.0.0.1:9");
    }
    return env;
}

// Without a display the benchmark starts itself again under a virtual one (the tests' run_gui.sh); a
// successful call does not return.
inline int run_under_a_display(const std::string& self, int argc, char** argv) {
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

}  // namespace orvelle::bench
