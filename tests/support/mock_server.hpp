#pragma once
#include <httplib.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvelle::testkit {

struct RecordedRequest {
    std::string method;
    std::string path;
    std::string query;  // raw "a=1&b=2"
    std::multimap<std::string, std::string> params;
    std::string body;
    httplib::Headers headers;
};

// A stand-in for an outside service: cpp-httplib on 127.0.0.1 with a port from the OS, recording
// every request so a test can check what was asked as well as what came back.
class MockServer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    MockServer();
    ~MockServer();
    MockServer(const MockServer&) = delete;
    MockServer& operator=(const MockServer&) = delete;

    // Routes are matched as regular expressions, like httplib's own.
    void get(const std::string& pattern, Handler handler);
    void post(const std::string& pattern, Handler handler);
    // How many requests the handlers may hold at once (httplib's own pool is about the CPU count);
    // call before start().
    void set_worker_count(std::size_t count);
    // Starts serving; call after the routes are in place.
    void start();

    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }
    std::vector<RecordedRequest> requests() const;
    std::size_t request_count() const;

private:
    void record(const httplib::Request& req);
    Handler recording(Handler handler);
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::vector<RecordedRequest> requests_;
};

}  // namespace orvelle::testkit
