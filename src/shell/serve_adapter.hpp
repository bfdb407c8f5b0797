#pragma once
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/dispatcher.hpp"
#include "shell/event_hub.hpp"
#include "util/result.hpp"
#include "util/worker_pool.hpp"


namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

namespace orvelle::shell {

struct ServeOptions {
    std::string host = "127.0.0.1";
    int port = 0;  // 0: the OS picks
    std::string key;
    std::string content_security_policy;  // built for the bound origin when empty
    std::optional<std::filesystem::path> engine_files_dir;  // answers "sde/sde.dat" and "sde/names.dat"
};

// Limits that keep slow, idle or hostile local peers from taking the server.
inline constexpr std::size_t kMaxCommandBody = 16 * 1024 * 1024;  // larger than any real argument
inline constexpr std::size_t kMaxUnkeyedBody = 64 * 1024;         // read before a refusal; larger ones are not
inline constexpr std::size_t kMaxEventStreams = 16;
inline constexpr std::size_t kMaxConnections = 128;  // connection threads, grown on demand
// Connections whose thread waits on a command's answer, beyond `kMaxConnections`: each has a thread of its own
// and counts in the bound, which grows by as many, so that the page's quick commands never queue behind them.
inline constexpr std::size_t kMaxHeldCommands = 384;
// A connection must finish its request head within this time of being accepted (or of its last answer,
// when kept alive), however it spreads the bytes; a keyless request its body as well. At the connection
// bound the one that has waited longest for its head is dropped to make room.
inline constexpr std::chrono::seconds kRequestHeadDeadline{5};
inline constexpr std::size_t kMaxRequestHead = 64 * 1024;
// A keyless answer (a page's files) must be taken at 64 KiB/s at least, counted over each window of this
// length, or its connection is dropped: slow readers of the data files may not hold threads. At the bound,
// one whose reader has stalled is dropped to make room, after those waiting for a head.
inline constexpr std::chrono::seconds kKeylessPaceWindow{5};
inline constexpr std::size_t kMinKeylessBytesPerWindow = 64 * 1024 * 5;

class LoopbackServer;

// `orvelle --serve`: the embedded front end and the command endpoint over loopback HTTP.
// POST /ipc/<command> carries the JSON arguments and the invoke key in X-Orvelle-Key; /events streams
// back-end events. Synchronous commands run one at a time on a dedicated thread, as on the UI thread.
class ServeAdapter {
public:
    ServeAdapter(core::Dispatcher& dispatcher, EventHub& events, ServeOptions options);
    ~ServeAdapter();

    // Binds the socket; returns the port. Refused once stop() has come: serving never begins then.
    Result<int> bind();
    // Serves until stop(); call after bind(). stop() may come first, from any thread: run() then returns at once.
    void run();
    void stop();
    // Whether run() has started serving (for tests that must not stop a server before it listens).
    bool serving() const;
    // Connections held by a thread now (for tests and diagnostics).
    std::size_t connection_count() const;

    int port() const { return port_; }
    std::string origin() const;
    // The address to open, with the key in the fragment.
    std::string url() const;

private:
    void install_routes();
    // The page's files and the engine's data files.
    void serve_path(const httplib::Request& req, httplib::Response& res);
    bool host_allowed(const std::string& host_header) const;

    core::Dispatcher& dispatcher_;
    EventHub& events_;
    ServeOptions options_;
    int port_ = 0;
    std::unique_ptr<LoopbackServer> server_;
    std::mutex stop_mutex_;  // a stop and the bind come one after the other
    bool stopped_ = false;
    util::WorkerPool ui_thread_{1};
};

// "127.0.0.1:8080" / "127.0.0.1" / "" → options; only loopback addresses are accepted.
Result<ServeOptions> parse_serve_address(const std::string& text);

}  // namespace orvelle::shell
