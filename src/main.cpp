#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "app/command_table.hpp"
#include "app/data_dir.hpp"
#include "app/setup.hpp"
#include "app/shell_commands.hpp"
#include "core/dispatcher.hpp"
#include "core/identity.hpp"
#include "shell/desktop_main.hpp"
#include "shell/engine_files.hpp"
#include "shell/event_hub.hpp"
#include "shell/serve_adapter.hpp"
#include "util/heap_release.hpp"
#include "util/leave_signals.hpp"
#include "util/log.hpp"
#include "util/stop_signal.hpp"
#include "util/worker_pool.hpp"

namespace {

// How long the exit waits for the engine files' compression to notice it (it runs behind all other work).
constexpr auto kEngineFileJobWait = std::chrono::milliseconds(500);

int run_serve(const std::string& address) {
    using namespace orvelle;
    auto options = shell::parse_serve_address(address);
    if (!options) {
        std::fprintf(stderr, "%s\n", options.error().c_str());
        return 2;
    }
    options->key = core::make_invoke_key();
    options->engine_files_dir = app::engine_files_dir(app::default_data_dir_locations());

    core::SharedStates states;
    core::ShellHooks hooks;
    hooks.open_url = app::xdg_open;
    util::WorkerPool pool(std::max(4u, std::thread::hardware_concurrency()), core::kMaxCommandThreads, core::kIdleThreadExit);
    core::Dispatcher dispatcher(states, hooks, pool, app::command_table());
    shell::EventHub events;
    shell::ServeAdapter server(dispatcher, events, *options);
    // One way out, whatever asks (the page's quit, Ctrl+C, SIGTERM): stop accepting, and end every wait at
    // once, so the requests in hand are answered (their result, or that they were not carried out) without
    // delay. Asked before serving has begun, serving never begins.
    auto leave = [&server] {
        util::program_stop().request();
        server.stop();
    };
    hooks.quit = [leave](int) { leave(); };
    hooks.emit = [&events](const std::string& event, const Json& payload) { events.emit(event, payload); };
    util::LeaveSignalWaiter signals([&leave](int) { leave(); });

    // Every thread started above ends before the objects it uses go, however the run ends.
    auto finish = [&] {
        leave();
        // Commands still queued are answered as not carried out; the threads are joined.
        pool.stop();
        shell::finish_engine_file_jobs(kEngineFileJobWait);
        app::join_started_threads();
    };
    // A start cut short by the way out is no failure: what was asked for is done.
    auto failed = [&](const std::string& error) {
        const bool leaving = util::program_stop().requested();
        if (!leaving) std::fprintf(stderr, "%s\n", error.c_str());
        finish();
        return leaving ? 0 : 1;
    };

    if (auto setup = app::app_setup(states); !setup) return failed(setup.error());
    auto port = server.bind();
    if (!port) return failed(port.error());

    log::info("[SERVE]", "在浏览器中打开：" + server.url());
    // Returns once serving has stopped and every connection in hand has had its answer.
    server.run();
    finish();
    log::info("[SERVE]", "已退出");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // First of all: every thread started from here on leaves Ctrl+C, SIGTERM and SIGHUP to the program's waiter.
    orvelle::util::block_leave_signals();
    orvelle::util::bound_heap_retention(std::thread::hardware_concurrency());
    std::string address;
    bool serve = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--serve") {
            serve = true;
            if (i + 1 < argc && argv[i + 1][0] != '-') address = argv[++i];
        } else if (arg == "--version") {
            std::printf("%s %s\n", orvelle::core::kProductName.data(), orvelle::core::kVersion.data());
            return 0;
        }
    }
    if (!serve) return orvelle::shell::run_desktop(argc, argv);
    return run_serve(address);
}
