#pragma once
#include <chrono>
#include <cstddef>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/result.hpp"
#include "util/stop_signal.hpp"

namespace orvelle::util::http {

// A 2xx reply.
inline bool is_success(long status) { return status >= 200 && status <= 299; }

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
    std::string method = "GET";
    std::string url;
    Headers headers;
    std::string body;
    std::optional<std::chrono::milliseconds> timeout;  // overrides the client's; covers every redirect hop
    // Overrides the client's. Counted on the decoded body while it arrives: reading stops past it.
    std::optional<std::size_t> max_body_bytes;
    // Schemes a redirect may lead to ("https"); overrides the client's "http,https". A redirect
    // elsewhere ends the request with a transport failure.
    std::optional<std::string> redirect_protocols;
};

struct Response {
    long status = 0;
    std::string body;
    Headers headers;  // names in lower case
    std::optional<std::string> header(std::string_view name) const;
};

// Why a request got no HTTP answer, for callers that word a time-out apart from a refused connection.
// Dropped: the connection was cut before a whole answer came (reset or closed before or inside the head,
// or inside the body: a partial answer is none). Timeout also covers an answer that did not come in time.
// Cancelled: the program is leaving (the client's stop signal was raised); the text is kLeavingText.
enum class FailureKind { Timeout, Connect, Dropped, Cancelled, Other };
struct Failure {
    FailureKind kind = FailureKind::Other;
    std::string text;  // curl's own error text, or ours for a refused redirect or an oversized body
};

inline constexpr std::size_t kDefaultMaxBodyBytes = 4 * 1024 * 1024;

struct ClientOptions {
    std::string user_agent;
    std::chrono::milliseconds timeout{25'000};
    std::chrono::milliseconds connect_timeout{10'000};
    // Connecting and the head of a final answer (an interim 1xx is none), when shorter than `timeout`: a host
    // that accepts and never answers fails then as a time-out. After the head the body may take the whole
    // `timeout` while it keeps coming, at least `min_answer_bytes` in every `answer_timeout`; a body that
    // trickles slower fails as a time-out too.
    std::optional<std::chrono::milliseconds> answer_timeout;
    std::size_t min_answer_bytes = 1024;
    // Every request of the client ends by then, whatever its own time-out: a call that asks several
    // services one after another stays within its bound when a host accepts and never answers.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    // For a reply whose caller names no limit of its own.
    std::size_t max_body_bytes = kDefaultMaxBodyBytes;
    // A redirect is followed only to the request's own scheme, host and port, or over https to a host
    // whose addresses are all public (is_public_address); at most five times.
    bool follow_redirects = true;
    // Raised, it ends every request of the client at once, as cancelled; none: the program's own.
    StopSignal* stop = nullptr;
};

// The one way out to the network. Thread-safe: each request borrows an easy handle from a small pool,
// so connections are reused across requests. Transport failures come back as curl's own error text.
class Client {
public:
    explicit Client(ClientOptions options);
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    ~Client();

    Result<Response> send(const Request& request);
    // The same, keeping the kind of a transport failure.
    std::expected<Response, Failure> perform(const Request& request);
    Result<Response> get(std::string url, Headers headers = {}, std::optional<std::size_t> max_body_bytes = {});
    Result<Response> post(std::string url, std::string body, Headers headers = {},
                          std::optional<std::size_t> max_body_bytes = {});

    const ClientOptions& options() const { return options_; }

private:
    struct Hop;
    struct HopResult;
    std::expected<HopResult, Failure> perform_hop(const Hop& hop, std::chrono::milliseconds timeout, std::size_t max_bytes);
    void* borrow();
    void give_back(void* handle);

    ClientOptions options_;
    StopSignal& stop_;
    std::mutex pool_mutex_;
    std::vector<void*> pool_;
};

// True for an "https://" address, and for "http://" only to 127.0.0.1 (the tests' mock servers): the
// check for addresses that come from a remote reply before anything is downloaded from them.
bool is_https_or_loopback_http(std::string_view url);

// False for an address a redirect must never reach: any special-purpose address of the IANA registries
// (loopback, private, shared, link-local, documentation, benchmarking, multicast, reserved, all of ::/8 with
// its IPv4-mapped forms, the local-use 64:ff9b:1::/48, discard-only, 2001::/23, unique local…); the
// well-known NAT64 prefix 64:ff9b::/96 and 6to4 are judged by the IPv4 address inside. False for a text
// that is no address.
bool is_public_address(std::string_view ip);

// Returns freed heap pages to the system after a large reply is gone.
void release_freed_memory(std::size_t reply_bytes);

// Percent-encodes a query component (RFC 3986 unreserved characters stay).
std::string url_encode(std::string_view text);

}  // namespace orvelle::util::http
