#include "mock_server.hpp"

#include <chrono>
#include <stdexcept>

namespace orvelle::testkit {
namespace {

// Set while a route's handler has recorded the request it answers, so the logger (which runs after the
// answer has left) records only what no route took. Both run on the connection's thread.
thread_local bool t_recorded_by_route = false;

}  // namespace

MockServer::MockServer() {
    // Headers and body go out in separate writes; without this, Nagle's wait adds ~40 ms to each answer.
    server_.set_tcp_nodelay(true);
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("mock server: cannot bind 127.0.0.1");
    server_.set_logger([this](const httplib::Request& req, const httplib::Response&) {
        if (!t_recorded_by_route) record(req);
        t_recorded_by_route = false;
    });
}

MockServer::~MockServer() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
}

// A route records its request before it answers, so a test that has its answer also sees it in requests().
MockServer::Handler MockServer::recording(Handler handler) {
    return [this, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
        record(req);
        t_recorded_by_route = true;
        handler(req, res);
    };
}

void MockServer::get(const std::string& pattern, Handler handler) { server_.Get(pattern, recording(std::move(handler))); }
void MockServer::post(const std::string& pattern, Handler handler) { server_.Post(pattern, recording(std::move(handler))); }

void MockServer::set_worker_count(std::size_t count) {
    server_.new_task_queue = [count] { return new httplib::ThreadPool(count); };
}

void MockServer::start() {
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // This httplib has no wait_until_ready: poll until the accept loop runs.
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

void MockServer::record(const httplib::Request& req) {
    RecordedRequest r;
    r.method = req.method;
    r.path = req.path;
    auto q = req.target.find('?');
    if (q != std::string::npos) r.query = req.target.substr(q + 1);
    r.params = {req.params.begin(), req.params.end()};
    r.body = req.body;
    r.headers = req.headers;
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(r));
}

std::vector<RecordedRequest> MockServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::size_t MockServer::request_count() const {
    std::lock_guard lock(mutex_);
    return requests_.size();
}

}  // namespace orvelle::testkit
