#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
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
#include "shell/engine_files.hpp"
#include "shell/event_hub.hpp"
#include "shell/serve_adapter.hpp"
#include "util/heap_release.hpp"
#include "util/log.hpp"
#include "util/stop_signal.hpp"
#include "util/worker_pool.hpp"

namespace {

// A caught signal is written here; the thread that reads it takes the way out (a handler may do no more).
int g_signal_pipe[2] = {-1, -1};
constexpr char kSignalNoted = 's';
constexpr char kServingEnded = 'e';

// How long the exit waits for the engine files' compression to notice it (it runs behind all other work).
constexpr auto kEngineFileJobWait = std::chrono::milliseconds(500);

void on_leave_signal(int) {
    const int saved = errno;
    (void)!::write(g_signal_pipe[1], &kSignalNoted, 1);
    errno = saved;
}

int run_serve(const std::string& address) {
    using namespace orvelle;
    auto options = shell::parse_serve_address(address);
    if (!options) {
        std::fprintf(stderr, "%s\n", options.error().c_str());
        return 2;
    }
    options->key = core::make_invoke_key();
    options->engine_files_dir = app::engine_files_dir(app::default_data_dir_locations());

    // Ctrl+C and SIGTERM take the program's one way out (below). Libraries start threads of their own before
    // main, so the signals are caught, not left to their default: whichever thread takes one only notes it
    // for the thread that waits for it. Our own threads keep them blocked (they inherit this mask).
    if (::pipe2(g_signal_pipe, O_CLOEXEC) != 0 || ::fcntl(g_signal_pipe[1], F_SETFL, O_NONBLOCK) != 0) {
        std::fprintf(stderr, "无法创建信号管道\n");
        return 1;
    }
    struct sigaction caught {};
    caught.sa_handler = on_leave_signal;
    caught.sa_flags = SA_RESTART;
    sigemptyset(&caught.sa_mask);
    sigset_t signals;
    sigemptyset(&signals);
    for (int signal : {SIGINT, SIGTERM}) {
        ::sigaction(signal, &caught, nullptr);
        sigaddset(&signals, signal);
    }
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    core::SharedStates states;
    core::ShellHooks hooks;
    hooks.open_url = app::xdg_open;
    util::WorkerPool pool(std::max(4u, std::thread::hardware_concurrency()), core::kMaxCommandThreads, core::kIdleThreadExit);
    core::Dispatcher dispatcher(states, hooks, pool, app::command_table());
    shell::EventHub events;
    shell::ServeAdapter server(dispatcher, events, *options);
    // One way out, whatever asks (the page's quit, a signal): stop accepting, and end every wait at once, so
    // the requests in hand are answered (their result, or that they were not carried out) without delay.
    auto leave = [&server] {
        util::program_stop().request();
        server.stop();
    };
    hooks.quit = [leave](int) { leave(); };
    hooks.emit = [&events](const std::string& event, const Json& payload) { events.emit(event, payload); };

    std::thread signal_thread([&leave] {
        char noted = 0;
        while (::read(g_signal_pipe[0], &noted, 1) < 0 && errno == EINTR) {
        }
        // The end of serving writes one of its own to end this thread; only a signal asks to leave.
        if (noted == kSignalNoted) leave();
    });
    // Every thread started above ends before the objects it uses go, however the run ends.
    auto finish = [&] {
        leave();
        const char done = kServingEnded;
        (void)!::write(g_signal_pipe[1], &done, 1);
        signal_thread.join();
        // Commands still queued are answered as not carried out; the threads are joined.
        pool.stop();
        shell::finish_engine_file_jobs(kEngineFileJobWait);
        app::join_started_threads();
    };

    if (auto setup = app::app_setup(states); !setup) {
        std::fprintf(stderr, "%s\n", setup.error().c_str());
        finish();
        return 1;
    }

    auto port = server.bind();
    if (!port) {
        std::fprintf(stderr, "%s\n", port.error().c_str());
        finish();
        return 1;
    }

    log::info("[SERVE]", "在浏览器中打开：" + server.url());
    // Returns once serving has stopped and every connection in hand has had its answer.
    server.run();
    finish();
    log::info("[SERVE]", "已退出");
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
