#include "shell/desktop_main.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "app/setup.hpp"
#include "app/shell_commands.hpp"
#include "core/identity.hpp"
#include "shell/desktop_shell.hpp"
#include "shell/engine_files.hpp"
#include "shell/single_instance.hpp"
#include "util/leave_signals.hpp"
#include "util/log.hpp"
#include "util/stop_signal.hpp"
#include "util/worker_pool.hpp"

namespace orvelle::shell {
namespace {

std::filesystem::path cache_home() {
    if (const char* cache = std::getenv("XDG_CACHE_HOME"); cache && *cache && std::filesystem::path(cache).is_absolute())
        return cache;
    if (const char* home = std::getenv("HOME"); home && *home) return std::filesystem::path(home) / ".cache";
    return std::filesystem::temp_directory_path();
}

// The page's website data lives beside the program's own files, so local storage survives restarts.
DesktopOptions desktop_options(const std::string& key) {
    auto app_data = app::application_data_dir();
    return DesktopOptions{.key = key,
                          .website_data_dir = app_data / "webview",
                          .website_cache_dir = cache_home() / core::kIdentifier / "webview",
                          .tray_icon_dir = cache_home() / core::kIdentifier / "tray",
                          // Every way out takes the program's one: the waits of commands in hand end now.
                          .on_exit_request = [] { util::program_stop().request(); }};
}

}  // namespace

int run_desktop(int argc, char** argv, std::span<const core::CommandSpec> table) {
    // Before any thread starts, so no one reads the environment while it changes.
    auto process_switches = keep_gl_out_of_this_process();
    for (auto& name : keep_web_assembly_at_its_baseline_tier()) process_switches.push_back(std::move(name));
    const std::string key = core::make_invoke_key();

    // Ctrl+C, SIGTERM and SIGHUP take the tray's way out from the first moment: before the window is there they
    // raise the stop, which the start looks at before it shows the window.
    std::mutex signal_target_mutex;
    DesktopShell* signal_target = nullptr;
    util::LeaveSignalWaiter signals([&](int) {
        util::program_stop().request();
        std::lock_guard lock(signal_target_mutex);
        if (signal_target) signal_target->request_exit(0);
    });
    auto aim_signals_at = [&](DesktopShell* target) {
        std::lock_guard lock(signal_target_mutex);
        signal_target = target;
    };

    InstanceMessage mine;
    for (int i = 1; i < argc; ++i) mine.args.emplace_back(argv[i]);
    std::error_code ignored;
    mine.cwd = std::filesystem::current_path(ignored).string();

    // The running copy hears of later starts on the listener's thread; the window is shown on the UI thread.
    DesktopShell* shell_for_messages = nullptr;
    auto on_message = [&](InstanceMessage message) {
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto* pending = static_cast<std::pair<DesktopShell**, InstanceMessage>*>(data);
                if (*pending->first) app::on_second_instance(**pending->first, pending->second.args, pending->second.cwd);
                return G_SOURCE_REMOVE;
            },
            new std::pair<DesktopShell**, InstanceMessage>(&shell_for_messages, std::move(message)),
            [](gpointer data) { delete static_cast<std::pair<DesktopShell**, InstanceMessage>*>(data); });
    };
    auto claimed = claim_single_instance(instance_dir(app::application_data_dir()), core::kIdentifier, mine, on_message);
    if (!claimed) {
        std::fprintf(stderr, "%s\n", claimed.error().c_str());
        return 1;
    }
    if (!*claimed) return 0;  // the running copy shows its window
    auto instance = std::move(*claimed);

    g_set_prgname(core::kIdentifier.data());
    g_set_application_name(core::kProductName.data());
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "无法打开图形显示；没有显示器时请用 --serve 以浏览器模式运行\n");
        return 1;
    }
    if (auto icon = install_default_window_icon(); !icon) {
        std::fprintf(stderr, "%s\n", icon.error().c_str());
        return 101;
    }

    core::SharedStates states;
    core::ShellHooks hooks;
    util::WorkerPool pool(std::max(4u, std::thread::hardware_concurrency()), core::kMaxCommandThreads, core::kIdleThreadExit);
    core::Dispatcher dispatcher(states, hooks, pool, table);
    auto shell = std::make_unique<DesktopShell>(dispatcher, states, desktop_options(key));
    // The web view and its processes have read them.
    forget_environment(process_switches);
    hooks.open_url = app::xdg_open;
    hooks.hide_main_window = [&shell] { return shell->hide(); };
    hooks.quit = [&shell](int code) { shell->request_exit(code); };
    hooks.emit = [&shell](const std::string& event, const Json& payload) {
        if (shell) (void)shell->emit(event, payload);
    };

    // The tray is built once the window is on the screen: the first page does not need it, and its icon file
    // and session bus calls would hold the window back. A tray that cannot be built still ends the start.
    app::SetupWindowSteps window_steps{.main_window_handle = [&shell] { return shell->native_handle(); }};
    if (auto setup = app::app_setup(states, window_steps); !setup) {
        std::fprintf(stderr, "运行应用失败：Failed to setup app: %s\n", setup.error().c_str());
        return 101;
    }
    shell->after_shown([&shell] {
        if (auto tray = shell->build_tray(); !tray) {
            std::fprintf(stderr, "运行应用失败：Failed to setup app: %s\n", tray.error().c_str());
            shell->request_exit(101);
        }
    });
    shell_for_messages = shell.get();

    aim_signals_at(shell.get());
    if (util::program_stop().requested()) shell->request_exit(0);

    int code = shell->run();
    // However the loop ended, the way out is the one every exit request takes (request_exit raised it).
    util::program_stop().request();
    // The commands in hand end at once now (their waits are cancelled, a write begun finishes); those still
    // queued are answered as not carried out. They may still report to the window on their way out, so it
    // goes after them. Then every thread the program started is joined, and the databases are closed.
    pool.stop();
    aim_signals_at(nullptr);
    shell_for_messages = nullptr;
    shell.reset();
    instance.reset();
    finish_engine_file_jobs(std::chrono::milliseconds(500));
    app::join_started_threads();
    states = core::SharedStates{};
    // The toolkit's own exit handlers are not run: the window and its web view are gone already.
    std::fflush(nullptr);
    std::_Exit(code);
}

}  // namespace orvelle::shell
