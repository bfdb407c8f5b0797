/*
 * Answers the web view's requests by sorting them on the path prefix into commands, window
 * operations and files. Commands and window operations must be POST and carry the invoke key;
 * files take GET or HEAD and are looked up first among the engine's data files, then among the
 * embedded ones. Every outcome, errors included, goes back through the request's respond callback.
 * A command may answer through a callback given to the dispatcher, while the other routes respond
 * before handle returns.
 */
#include "shell/scheme_router.hpp"

#include <array>

#include "core/identity.hpp"
#include "shell/embedded_files.hpp"
#include "shell/engine_files.hpp"

namespace orvelle::shell {
namespace {

constexpr std::string_view kJsonType = "application/json; charset=utf-8";
constexpr std::string_view kIpcPrefix = "/ipc/";
constexpr std::string_view kWindowPrefix = "/window/";

// Invalid UTF-8 in a string is replaced with U+FFFD; with the library's default handler, dump
// would throw and the request would get no answer.
std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

SchemeResponse json_response(int status, const Json& value) {
    return {.status = status, .media_type = std::string(kJsonType), .body = dump(value), .headers = {}};
}

// Gives -1 for a character that is not a hex digit, which percent_decode uses to leave the escape
// alone.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The page encodes command names with encodeURIComponent; a malformed escape stays as it is.
std::string percent_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape needs two characters after the percent sign, so a "%4" at the end of the text
        // is copied as it is. For "%2F" the digits are 2 and 15, and 2 * 16 + 15 = 47 is the
        // slash.
        if (text[i] == '%' && i + 2 < text.size()) {
            int high = hex_digit(text[i + 1]), low = hex_digit(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out.push_back(static_cast<char>(high * 16 + low));
                // Skips the two digits; the loop's own step then passes the percent sign.
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

}  // namespace

std::optional<WindowOp> parse_window_op(std::string_view op) {
    using Kind = WindowOp::Kind;
    if (op == "minimize") return WindowOp{Kind::Minimize};
    if (op == "toggleMaximize") return WindowOp{Kind::ToggleMaximize};
    if (op == "isMaximized") return WindowOp{Kind::IsMaximized};
    if (op == "hidesTo") return WindowOp{Kind::HidesTo};
    if (op == "close") return WindowOp{Kind::Close};
    if (op == "startDrag") return WindowOp{Kind::StartDrag};
    constexpr std::string_view resize = "startResize/";
    if (!op.starts_with(resize)) return std::nullopt;
    static constexpr std::array<std::pair<std::string_view, ResizeEdge>, 8> kEdges = {{
        {"n", ResizeEdge::North},
        {"s", ResizeEdge::South},
        {"e", ResizeEdge::East},
        {"w", ResizeEdge::West},
        {"ne", ResizeEdge::NorthEast},
        {"nw", ResizeEdge::NorthWest},
        {"se", ResizeEdge::SouthEast},
        {"sw", ResizeEdge::SouthWest},
    }};
    // What is left must equal an edge name exactly: "startResize/ne" leaves "ne", while
    // "startResize/" leaves an empty text that matches no entry and gives none.
    op.remove_prefix(resize.size());
    for (const auto& [name, edge] : kEdges) {
        if (op == name) return WindowOp{Kind::StartResize, edge};
    }
    return std::nullopt;
}

SchemeRouter::SchemeRouter(core::Dispatcher& dispatcher, WindowOps& window, std::string key,
                           std::string content_security_policy)
    : dispatcher_(dispatcher), window_(window), key_(std::move(key)), csp_(std::move(content_security_policy)) {}

void SchemeRouter::handle(const SchemeRequest& request, Respond respond) {
    std::string_view path = request.path;
    // Cuts off the query and fragment, so "/index.html?v=2" is looked up as "/index.html". With
    // neither present, find_first_of gives npos and the whole path stays.
    path = path.substr(0, path.find_first_of("?#"));
    bool is_ipc = path.starts_with(kIpcPrefix), is_window = path.starts_with(kWindowPrefix);
    if (!is_ipc && !is_window) {
        if (request.method != "GET" && request.method != "HEAD")
            return respond(json_response(405, "不支持的请求方法：" + request.method));
        return serve_file(std::string(path), respond);
    }
    if (request.method != "POST") return respond(json_response(405, "不支持的请求方法：" + request.method));
    // Comes before the name is decoded or the body is read, so a request with a wrong key reaches
    // neither the dispatcher nor the window.
    if (!core::invoke_key_matches(key_, request.key)) return respond(json_response(403, "拒绝访问：调用密钥无效"));
    // The name is decoded only after the route is chosen and the prefix removed, so an escaped
    // slash in it cannot change where the request goes.
    if (is_ipc) return run_command(percent_decode(path.substr(kIpcPrefix.size())), request, respond);
    run_window_op(percent_decode(path.substr(kWindowPrefix.size())), respond);
}

void SchemeRouter::serve_file(const std::string& path, const Respond& respond) const {
    // The data files go to the web view straight from disk: its own scheme passes bytes as they are, so a
    // compressed copy would only add the decoding, and the megabytes are not copied through this program.
    if (auto reply = engine_file_on_disk(engine_dir_, path)) {
        return respond(SchemeResponse{.status = reply->status, .media_type = reply->media_type, .body = *reply->body,
                                      .headers = std::move(reply->headers), .file = std::move(reply->file)});
    }
    // Embedded files are looked up without the leading slash: "/a.js" becomes "a.js", while "/" or
    // an empty path gives the start page.
    std::string relative = path.size() > 1 ? path.substr(1) : "index.html";
    const EmbeddedFile* file = find_embedded_file(relative);
    if (!file) return respond(json_response(404, "未找到：" + relative));
    SchemeResponse response{.status = 200, .media_type = std::string(file->media_type), .body = decompress(*file),
                            .headers = {}};
    // The media type goes into the headers too: WebAssembly compiles while streaming only when the
    // Content-Type header itself says application/wasm.
    response.headers.emplace_back("Content-Type", std::string(file->media_type));
    response.headers.emplace_back("X-Content-Type-Options", "nosniff");
    // The start page is checked again on each load, so it can point to new files; the others may
    // be reused for a year (31536000 seconds) without asking.
    response.headers.emplace_back("Cache-Control", relative == "index.html" ? "no-cache" : "max-age=31536000, immutable");
    if (relative.ends_with(".html")) response.headers.emplace_back("Content-Security-Policy", csp_);
    respond(std::move(response));
}

void SchemeRouter::run_command(const std::string& name, const SchemeRequest& request, const Respond& respond) {
    auto args = dispatcher_.read_args(name, request.body);
    if (!args) return respond(json_response(400, args.error()));
    bool known = dispatcher_.invoke(
        name, std::move(*args),
        [respond](Result<Json> result) {
            respond(result ? json_response(200, *result) : json_response(400, result.error()));
        },
        request.server);
    // Relies on invoke not running the callback when it returns false; otherwise the request would
    // be answered twice.
    if (!known) respond(json_response(400, core::unknown_command_error(name)));
}

void SchemeRouter::run_window_op(const std::string& op, const Respond& respond) {
    auto parsed = parse_window_op(op);
    if (!parsed) return respond(json_response(404, "未知的窗口操作：" + op));
    auto result = window_.window_op(*parsed);
    respond(result ? json_response(200, *result) : json_response(400, result.error()));
}

}  // namespace orvelle::shell
