#include <csignal>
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
#include "shell/event_hub.hpp"
#include "shell/serve_adapter.hpp"
#include "util/heap_release.hpp"
#include "util/log.hpp"
#include "util/worker_pool.hpp"

namespace {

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
    util::WorkerPool pool(std::max(4u, std::thread::hardware_concurrency()), core::kMaxCommandThreads);
    core::Dispatcher dispatcher(states, hooks, pool, app::command_table());
    shell::EventHub events;
    shell::ServeAdapter server(dispatcher, events, *options);
    hooks.quit = [&server](int) { server.stop(); };
    hooks.emit = [&events](const std::string& event, const Json& payload) { events.emit(event, payload); };
    if (auto setup = app::app_setup(states); !setup) {
        std::fprintf(stderr, "%s\n", setup.error().c_str());
        return 1;
    }

    auto port = server.bind();
    if (!port) {
        std::fprintf(stderr, "%s\n", port.error().c_str());
        return 1;
    }

    // Ctrl+C and SIGTERM end the server cleanly.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    std::thread([&server, signals] {
        int received = 0;
        sigwait(&signals, &received);
        server.stop();
    }).detach();

    log::info("[SERVE]", "在浏览器中打开：" + server.url());
    server.run();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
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
