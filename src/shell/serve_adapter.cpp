#include "shell/serve_adapter.hpp"

#include <httplib.h>

#include <sys/socket.h>

#include <future>

#include "app/page_config.hpp"
#include "core/identity.hpp"
#include "core/settings.hpp"
#include "shell/embedded_files.hpp"
#include "shell/engine_files.hpp"
#include "util/http_client.hpp"
#include "util/json_repeated_key.hpp"
#include "util/worker_pool.hpp"

namespace orvelle::shell {

// httplib's server with its listening socket in reach, for the backlog the library leaves at 5.
class LoopbackServer : public httplib::Server {
public:
    void widen_backlog() {
        if (auto sock = svr_sock_.load(); sock != INVALID_SOCKET) ::listen(sock, SOMAXCONN);
    }
};

namespace {

// Connections run on threads of their own that grow on demand, so peers that hold a connection (slow
// headers, event streams) never leave the page and its commands waiting for a free thread.
class GrowingTaskQueue : public httplib::TaskQueue {
public:
    explicit GrowingTaskQueue(std::size_t max_threads) : pool_(std::make_unique<util::WorkerPool>(8, max_threads)) {}
    void enqueue(std::function<void()> fn) override { pool_->post(std::move(fn)); }
    void shutdown() override { pool_.reset(); }  // finishes the connections in hand, then joins

private:
    std::unique_ptr<util::WorkerPool> pool_;
};

constexpr auto kJsonType = "application/json; charset=utf-8";  // with charset, httplib does not re-compress it

std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

void answer_error(httplib::Response& res, int status, const std::string& text) {
    res.status = status;
    res.set_content(dump(Json(text)), kJsonType);
}

// Answers and then ends the connection, leaving the request body unread: the provider writes the whole
// answer and then reports failure, which is how httplib is told to close instead of keeping it alive.
void answer_and_close(httplib::Response& res, int status, const std::string& text) {
    res.status = status;
    res.set_header("Connection", "close");
    auto body = std::make_shared<std::string>(dump(Json(text)));
    res.set_content_provider(body->size(), kJsonType, [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        sink.write(body->data() + offset, length);
        return offset + length < body->size();
    });
}

// The declared size of the body; chunked or unparsable counts as unbounded.
std::size_t declared_body_size(const httplib::Request& req) {
    if (req.has_header("Transfer-Encoding")) return SIZE_MAX;
    if (!req.has_header("Content-Length")) return 0;
    const std::string text = req.get_header_value("Content-Length");
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos) return SIZE_MAX;
    return static_cast<std::size_t>(std::stoull(text));
}

bool accepts_brotli(const httplib::Request& req) {
    return req.get_header_value("Accept-Encoding").find("br") != std::string::npos;
}

void serve_file(const EmbeddedFile& file, const httplib::Request& req, httplib::Response& res, const std::string& csp) {
    res.set_header("Cache-Control", file.path == "index.html" ? "no-cache" : "max-age=31536000, immutable");
    res.set_header("X-Content-Type-Options", "nosniff");
    if (file.path.ends_with(".html")) res.set_header("Content-Security-Policy", csp);
    // Sent with a known length through a provider so httplib does not compress it a second time.
    auto body = std::make_shared<std::string>();
    if (accepts_brotli(req)) {
        res.set_header("Content-Encoding", "br");
        body->assign(reinterpret_cast<const char*>(file.data), file.size);
    } else {
        *body = decompress(file);
    }
    res.set_content_provider(body->size(), std::string(file.media_type),
                             [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 sink.write(body->data() + offset, length);
                                 return true;
                             });
}

}  // namespace

Result<ServeOptions> parse_serve_address(const std::string& text) {
    ServeOptions options;
    if (text.empty()) return options;
    std::string host = text;
    if (auto colon = text.rfind(':'); colon != std::string::npos) {
        host = text.substr(0, colon);
        std::string port = text.substr(colon + 1);
        if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(port) > 65535)
            return Err("端口无效：" + port);
        options.port = std::stoi(port);
    }
    if (host == "localhost") host = "127.0.0.1";
    if (host != "127.0.0.1") return Err("只能绑定到本机回环地址 127.0.0.1：" + text);
    options.host = host;
    return options;
}

ServeAdapter::ServeAdapter(core::Dispatcher& dispatcher, EventHub& events, ServeOptions options)
    : dispatcher_(dispatcher), events_(events), options_(std::move(options)), server_(std::make_unique<LoopbackServer>()) {
    server_->new_task_queue = [] { return new GrowingTaskQueue(kMaxConnections); };
    // A peer that stalls between reads is dropped after 2 s; an idle kept-alive connection after 5 s.
    server_->set_read_timeout(2, 0);
    server_->set_keep_alive_timeout(5);
    server_->set_keep_alive_max_count(1000);
    server_->set_tcp_nodelay(true);  // small command replies must not wait on delayed ACKs
    server_->set_payload_max_length(kMaxCommandBody);
}

ServeAdapter::~ServeAdapter() { stop(); }

std::string ServeAdapter::origin() const { return "http://" + options_.host + ":" + std::to_string(port_); }

std::string ServeAdapter::url() const { return origin() + "/#key=" + util::http::url_encode(options_.key); }

bool ServeAdapter::host_allowed(const std::string& host_header) const {
    // Pages on other names that resolve to loopback (DNS rebinding) are refused.
    auto port = ":" + std::to_string(port_);
    return host_header == "127.0.0.1" + port || host_header == "localhost" + port;
}

Result<int> ServeAdapter::bind() {
    int port = options_.port == 0 ? server_->bind_to_any_port(options_.host)
                                  : (server_->bind_to_port(options_.host, options_.port) ? options_.port : -1);
    if (port < 0) return Err("无法监听 " + options_.host + ":" + std::to_string(options_.port));
    port_ = port;
    server_->widen_backlog();
    if (options_.content_security_policy.empty())
        options_.content_security_policy = core::content_security_policy(core::settings(), origin());
    install_routes();
    // The data files' compressed copies, made while the page loads its first screens.
    prepare_compressed_engine_files(options_.engine_files_dir);
    return port_;
}

void ServeAdapter::install_routes() {
    auto& server = *server_;

    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (!host_allowed(req.get_header_value("Host"))) {
            answer_and_close(res, 403, "拒绝访问：主机名不被允许");
            return httplib::Server::HandlerResponse::Handled;
        }
        // Commands are judged by their headers, before any of the body is read: a request without the key
        // may not make the program read megabytes first, nor may one with it send more than any argument.
        if (req.method == "POST" && req.path.starts_with("/ipc/")) {
            const std::size_t size = declared_body_size(req);
            if (!core::invoke_key_matches(options_.key, req.get_header_value("X-Orvelle-Key"))) {
                if (size > kMaxUnkeyedBody) {
                    answer_and_close(res, 403, "拒绝访问：调用密钥无效");
                    return httplib::Server::HandlerResponse::Handled;
                }
            } else if (size > kMaxCommandBody) {
                answer_and_close(res, 413, "请求内容过大：命令参数不能超过 16 MiB");
                return httplib::Server::HandlerResponse::Handled;
            }
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    server.Post(R"(/ipc/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
        if (!core::invoke_key_matches(options_.key, req.get_header_value("X-Orvelle-Key"))) {
            answer_error(res, 403, "拒绝访问：调用密钥无效");
            return;
        }
        std::string name = req.matches[1];
        Json args = Json::object();
        if (!req.body.empty()) {
            args = Json::parse(req.body, nullptr, false);
            if (args.is_discarded()) return answer_error(res, 400, "请求参数不是有效的 JSON");
            if (!args.is_object()) return answer_error(res, 400, "请求参数必须是 JSON 对象");
        }
        const core::CommandSpec* entry = dispatcher_.find(name);
        if (!entry) return answer_error(res, 400, core::unknown_command_error(name));
        if (auto repeated = util::find_repeated_key(req.body))
            return answer_error(res, 400, core::repeated_key_error(name, *repeated));

        auto promise = std::make_shared<std::promise<Result<Json>>>();
        auto answer = promise->get_future();
        auto reply = [promise](Result<Json> r) { promise->set_value(std::move(r)); };
        if (entry->kind == core::CommandKind::Sync) {
            ui_thread_.post([this, name, args = std::move(args), reply]() mutable {
                dispatcher_.invoke(name, std::move(args), reply);
            });
        } else {
            dispatcher_.invoke(name, std::move(args), reply);
        }
        auto result = answer.get();
        if (result) {
            res.status = 200;
            res.set_content(dump(*result), kJsonType);
        } else {
            answer_error(res, 400, result.error());
        }
    });

    server.Get("/events", [this](const httplib::Request& req, httplib::Response& res) {
        if (!core::invoke_key_matches(options_.key, req.get_param_value("key"))) {
            answer_error(res, 403, "拒绝访问：调用密钥无效");
            return;
        }
        // Each stream holds a connection thread for as long as it stays open: a small bound of their own.
        auto subscription = events_.subscribe_within(kMaxEventStreams);
        if (!subscription) return answer_error(res, 503, "事件连接过多，请关闭其他页面后重试");
        auto opened = std::make_shared<bool>(false);
        res.set_header("Cache-Control", "no-cache");
        res.set_chunked_content_provider(
            "text/event-stream",
            [subscription, opened](std::size_t, httplib::DataSink& sink) {
                if (!*opened) {
                    // Tells the client the stream is open before the first event arrives.
                    *opened = true;
                    constexpr std::string_view hello = ": open\n\n";
                    return sink.write(hello.data(), hello.size());
                }
                auto event = subscription->next(std::chrono::seconds(5));  // a ping finds a closed page soon
                if (subscription->closed()) return false;
                std::string chunk = event ? "event: " + event->name + "\ndata: " + dump(event->payload) + "\n\n"
                                          : std::string(": ping\n\n");
                return sink.write(chunk.data(), chunk.size());
            },
            [this, subscription](bool) { events_.unsubscribe(subscription); });
    });

    server.Get(std::string("/") + app::kPageConfigPath, [](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "no-cache");
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_content(app::page_config_script(core::settings()), "text/javascript; charset=utf-8");
    });

    server.Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
        std::string path = req.matches[1];
        if (auto reply = engine_file(options_.engine_files_dir, path, req.get_header_value("If-None-Match"),
                                     req.get_header_value("Accept-Encoding"))) {
            for (auto& [name, value] : reply->headers)
                if (name != "Content-Type") res.set_header(name, value);
            res.status = reply->status;
            if (reply->status == 304) return;
            auto body = reply->body;
            // Sent with a known length, so httplib leaves the coding (none, or the copy's own) as it is.
            res.set_content_provider(body->size(), reply->media_type,
                                     [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                         sink.write(body->data() + offset, length);
                                         return true;
                                     });
            return;
        }
        if (path.empty()) path = "index.html";
        const EmbeddedFile* file = find_embedded_file(path);
        if (!file) return answer_error(res, 404, "未找到：" + path);
        serve_file(*file, req, res, options_.content_security_policy);
    });
}

void ServeAdapter::run() { server_->listen_after_bind(); }

void ServeAdapter::stop() {
    events_.close_all();
    if (server_) server_->stop();
}

}  // namespace orvelle::shell
