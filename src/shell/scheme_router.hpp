#pragma once
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/dispatcher.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace orvelle::shell {

// One request of the page on the desktop's own scheme, as the web view hands it over.
struct SchemeRequest {
    std::string method;  // "GET", "POST"
    std::string path;    // "/", "/assets/index-abc.js", "/ipc/greet", "/window/startResize/ne"
    std::string key;     // the X-Orvelle-Key header; empty when absent
    std::string body;
    std::string server;  // the X-Orvelle-Server header, the server the page shows; empty when absent
};

struct SchemeResponse {
    int status = 200;
    std::string media_type;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // Set: the body is this file, read by the web view from disk as it goes instead of held in memory.
    std::optional<std::filesystem::path> file;
};

enum class ResizeEdge { North, South, East, West, NorthEast, NorthWest, SouthEast, SouthWest };

struct WindowOp {
    enum class Kind { Minimize, ToggleMaximize, IsMaximized, HidesTo, Close, StartDrag, StartResize };
    Kind kind;
    ResizeEdge edge = ResizeEdge::North;  // for StartResize
};

// The page's names: "minimize", "toggleMaximize", "isMaximized", "hidesTo", "close", "startDrag", and
// "startResize/<edge>" with the edges "n", "s", "e", "w", "ne", "nw", "se", "sw".
std::optional<WindowOp> parse_window_op(std::string_view op);

// The window operations the page's own title bar needs, since the window has no frame of the system's.
class WindowOps {
public:
    virtual ~WindowOps() = default;
    // The answer the page gets: null; for IsMaximized a boolean; for HidesTo where hiding the window puts it
    // on this desktop, "tray" where a tray shows the icon, else "taskbar" (it is minimised).
    virtual Result<Json> window_op(const WindowOp& op) = 0;
};

// Serves the desktop's scheme: the embedded files, the commands under /ipc/<command> (the same contract as
// serve mode: JSON arguments in, 200 with the value or 400 with the error text out, 403 without the key) and
// the window operations under /window/<op>, key-checked like the commands.
class SchemeRouter {
public:
    using Respond = std::function<void(SchemeResponse)>;

    SchemeRouter(core::Dispatcher& dispatcher, WindowOps& window, std::string key, std::string content_security_policy);

    // Files, window operations and synchronous commands answer before this returns; asynchronous commands
    // answer later, on a worker thread.
    void handle(const SchemeRequest& request, Respond respond);

    // The shipped data folder that answers "sde/sde.dat" and "sde/names.dat"; none: both are not found.
    void set_engine_files_dir(std::optional<std::filesystem::path> dir) { engine_dir_ = std::move(dir); }

private:
    void serve_file(const std::string& path, const Respond& respond) const;
    void run_command(const std::string& name, const SchemeRequest& request, const Respond& respond);
    void run_window_op(const std::string& op, const Respond& respond);

    core::Dispatcher& dispatcher_;
    WindowOps& window_;
    std::string key_;
    std::string csp_;
    std::optional<std::filesystem::path> engine_dir_;
};

}  // namespace orvelle::shell
