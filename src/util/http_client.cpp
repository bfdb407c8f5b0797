#include "util/http_client.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <malloc.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

#include "util/error_text.hpp"

namespace orvelle::util::http {
namespace {

std::once_flag g_curl_init;

constexpr int kMaxRedirects = 5;

// What the user reads for a transfer curl could not finish, by the kind of failure.
const char* transfer_failure_text(CURLcode code) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT: return "请求超时";
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: return "无法解析服务器地址";
        case CURLE_COULDNT_CONNECT: return "无法连接服务器";
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE: return "安全连接失败";
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM: return "连接中断，回复不完整";
        case CURLE_BAD_CONTENT_ENCODING: return "回复的压缩数据已损坏";
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT: return "服务器地址无效";
        default: return "网络请求失败";
    }
}
// A reply this large leaves enough freed pages behind to be worth handing back.
constexpr std::size_t kReleaseAfterBytes = 1024 * 1024;

struct Transfer {
    using SteadyClock = std::chrono::steady_clock;
    std::string body;
    Headers headers;
    std::size_t max_bytes = 0;
    bool too_large = false;
    long status = 0;        // of the last status line, interim ones included
    bool answered = false;  // the head of a final answer has ended: a 1xx or a lone status line is no answer
    // Until the head of the answer: a host that accepts and never answers is given up on then. After it, the
    // body must keep coming, `min_body_bytes` in every `answer_window`: one that trickles in is no answer either.
    std::optional<SteadyClock::time_point> answer_by;
    std::chrono::milliseconds answer_window{0};
    std::size_t min_body_bytes = 0;
    SteadyClock::time_point window_start;
    curl_off_t window_bytes = 0;
    bool no_answer_in_time = false;
    StopSignal* stop = nullptr;
    bool cancelled = false;
};

// The transfer's sockets are the stop signal's to shut down, so a wait on a silent peer ends when it is raised.
curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
    const int fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd < 0) return CURL_SOCKET_BAD;
    if (!static_cast<StopSignal*>(user)->watch_socket(fd)) {
        ::close(fd);
        return CURL_SOCKET_BAD;
    }
    return fd;
}

int on_close_socket(void* user, curl_socket_t fd) {
    static_cast<StopSignal*>(user)->forget_socket(fd);
    return ::close(fd);
}

// Called by curl at least once a second while a transfer runs; a non-zero return aborts it.
int on_progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(user);
    if (transfer->stop->requested()) {
        transfer->cancelled = true;
        return 1;
    }
    if (!transfer->answer_by) return 0;
    const auto now = std::chrono::steady_clock::now();
    if (!transfer->answered) {
        if (now < *transfer->answer_by) return 0;
    } else {
        if (now - transfer->window_start < transfer->answer_window) return 0;
        if (received - transfer->window_bytes >= static_cast<curl_off_t>(transfer->min_body_bytes)) {
            transfer->window_start = now;
            transfer->window_bytes = received;
            return 0;
        }
    }
    transfer->no_answer_in_time = true;
    return 1;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    std::size_t n = size * count;
    std::string& body = transfer->body;
    if (n > transfer->max_bytes - body.size()) {
        transfer->too_large = true;
        return 0;  // makes curl stop with a write error
    }
    // Grown in doublings that never pass the limit, so a reply near it holds no twice-as-large buffer.
    if (body.size() + n > body.capacity())
        body.reserve(std::min(transfer->max_bytes, std::max(body.size() + n, body.capacity() * 2)));
    body.append(data, n);
    return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    std::size_t n = size * count;
    std::string_view line(data, n);
    // A new status line (after a 100-continue or a 103) starts a fresh header set.
    if (line.starts_with("HTTP/")) {
        transfer->headers.clear();
        transfer->answered = false;
        transfer->status = 0;
        if (auto space = line.find(' '); space != std::string_view::npos) {
            auto code = line.substr(space + 1, 3);
            std::from_chars(code.data(), code.data() + code.size(), transfer->status);
        }
        return n;
    }
    if (line == "\r\n" || line == "\n") {
        if (transfer->status >= 200) {
            transfer->answered = true;
            transfer->window_start = std::chrono::steady_clock::now();
        }
        return n;
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        std::string name(line.substr(0, colon));
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        auto value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) value.remove_suffix(1);
        transfer->headers.emplace_back(std::move(name), std::string(value));
    }
    return n;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y)); });
}

// Scheme, host and port of an address, as curl reads it (default ports filled in).
struct Origin {
    std::string scheme, host, port;
    bool operator==(const Origin&) const = default;
    std::string text() const { return scheme + "://" + host + ":" + port; }
};

std::optional<Origin> origin_of(const std::string& url) {
    CURLU* parsed = curl_url();
    if (!parsed) return std::nullopt;
    std::optional<Origin> out;
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK)
        out = Origin{lower(scheme), lower(host), port};
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
    curl_url_cleanup(parsed);
    return out;
}

// The special-purpose blocks of the IANA IPv4 registry that no redirect may lead into: this network,
// private, shared (carrier-grade NAT), loopback, link-local, protocol assignments, documentation,
// 6to4 relay anycast, benchmarking, multicast and reserved (broadcast included).
bool is_public_v4(std::uint32_t a) {
    struct Block { std::uint32_t net; int bits; };
    static constexpr Block kSpecial[] = {
        {0x00000000u, 8},  {0x0A000000u, 8},  {0x64400000u, 10}, {0x7F000000u, 8},  {0xA9FE0000u, 16},
        {0xAC100000u, 12}, {0xC0000000u, 24}, {0xC0000200u, 24}, {0xC0586300u, 24}, {0xC0A80000u, 16},
        {0xC6120000u, 15}, {0xC6336400u, 24}, {0xCB007100u, 24}, {0xE0000000u, 4},  {0xF0000000u, 4},
    };
    return std::none_of(std::begin(kSpecial), std::end(kSpecial),
                        [a](const Block& b) { return (a >> (32 - b.bits)) == (b.net >> (32 - b.bits)); });
}

std::uint32_t v4_at(const std::uint8_t* b) {
    return std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3];
}

// The IANA IPv6 registry's special-purpose blocks. The well-known translation prefix carries an IPv4 address
// that a NAT64 gateway connects to, so it is as public as that address; 6to4 likewise. The local-use prefix
// 64:ff9b:1::/48 is not reachable from everywhere, whatever it embeds, and no address of the reserved ::/8
// (the IPv4-mapped and -translated forms, loopback, unspecified) is one to connect to either.
bool is_public_v6(const in6_addr& a) {
    const auto* b = a.s6_addr;
    auto zeros = [b](int from, int to) { return std::all_of(b + from, b + to, [](std::uint8_t x) { return x == 0; }); };
    if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b && zeros(4, 12))
        return is_public_v4(v4_at(b + 12));                                // 64:ff9b::/96
    if (b[0] == 0x00) return false;                                        // ::/8, 64:ff9b:1::/48 within it
    if (b[0] == 0x01 && b[1] == 0x00 && zeros(2, 8)) return false;         // 100::/64, discard-only
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] < 0x02) return false;         // 2001::/23, protocol assignments
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0d && b[3] == 0xb8) return false;  // 2001:db8::/32, documentation
    if (b[0] == 0x20 && b[1] == 0x02) return is_public_v4(v4_at(b + 2));   // 2002::/16, 6to4
    if (b[0] == 0x3f && b[1] == 0xff && (b[2] & 0xf0) == 0) return false;  // 3fff::/20, documentation
    if (b[0] == 0x5f && b[1] == 0x00) return false;                        // 5f00::/16, segment routing
    if ((b[0] & 0xfe) == 0xfc) return false;                               // fc00::/7, unique local
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) return false;               // fe80::/10, link-local
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0xc0) return false;               // fec0::/10, the former site-local block
    if (b[0] == 0xff) return false;                                        // ff00::/8, multicast
    return true;
}

bool is_address_literal(const std::string& host) {
    in_addr v4{};
    in6_addr v6{};
    return inet_pton(AF_INET, host.c_str(), &v4) == 1 || inet_pton(AF_INET6, host.c_str(), &v6) == 1;
}

// Where a redirect may go next: the origin it leads to, and for another host the addresses checked for it,
// pinned so the connection cannot reach any other.
struct RedirectTarget {
    bool same_origin = false;
    std::vector<std::string> pinned;  // "host:port:address,…" for curl, empty for a literal address
};

std::expected<RedirectTarget, Failure> check_redirect(const std::optional<Origin>& first, const std::string& location,
                                                      const std::string& protocols) {
    auto refuse = [](std::string text) { return std::unexpected(Failure{FailureKind::Other, with_detail("已拒绝重定向", text)}); };
    auto target = origin_of(location);
    if (!target) return refuse("redirect to an unreadable address refused");
    bool scheme_allowed = false;
    for (std::size_t start = 0; start <= protocols.size();) {
        auto end = std::min(protocols.find(',', start), protocols.size());
        if (lower(protocols.substr(start, end - start)) == target->scheme) scheme_allowed = true;
        start = end + 1;
    }
    if (!scheme_allowed || (target->scheme != "http" && target->scheme != "https"))
        return refuse("redirect to " + target->text() + " refused: scheme not allowed");
    if (first && *target == *first) return RedirectTarget{.same_origin = true};
    if (target->scheme != "https") return refuse("redirect to " + target->text() + " refused: another host over plain http");
    // Another port of the same host is another service: its addresses are checked like any other host's.

    std::string host = target->host;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), target->port.c_str(), &hints, &found) != 0 || !found)
        return std::unexpected(Failure{FailureKind::Connect, "Could not resolve host: " + host});
    std::string addresses;
    bool all_public = true;
    for (addrinfo* ai = found; ai; ai = ai->ai_next) {
        char text[INET6_ADDRSTRLEN] = {0};
        if (ai->ai_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
            all_public = all_public && is_public_v4(ntohl(in->sin_addr.s_addr));
            inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
            addresses += (addresses.empty() ? "" : ",") + std::string(text);
        } else if (ai->ai_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(ai->ai_addr);
            all_public = all_public && is_public_v6(in6->sin6_addr);
            inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
            addresses += (addresses.empty() ? "[" : ",[") + std::string(text) + "]";
        }
    }
    freeaddrinfo(found);
    if (!all_public || addresses.empty())
        return refuse("redirect to " + target->text() + " refused: local or private address");
    RedirectTarget out;
    if (!is_address_literal(host)) out.pinned.push_back(host + ":" + target->port + ":" + addresses);
    return out;
}

bool is_redirect_status(long status) { return status == 301 || status == 302 || status == 303 || status == 307 || status == 308; }

}  // namespace

struct Client::Hop {
    std::string method;
    std::string url;
    const Headers* headers = nullptr;
    const std::string* body = nullptr;
    std::vector<std::string> pinned;  // set on a hop to another host: it runs on a handle of its own
    bool fresh_handle = false;
};

struct Client::HopResult {
    Response response;
    std::string location;  // the absolute address a 3xx answer leads to, as curl resolves it
};

std::optional<std::string> Response::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (key.size() == name.size() &&
            std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); }))
            return value;
    }
    return std::nullopt;
}

Client::Client(ClientOptions options)
    : options_(std::move(options)), stop_(options_.stop ? *options_.stop : program_stop()) {
    std::call_once(g_curl_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

Client::~Client() {
    for (void* handle : pool_) curl_easy_cleanup(static_cast<CURL*>(handle));
}

void* Client::borrow() {
    {
        std::lock_guard lock(pool_mutex_);
        if (!pool_.empty()) {
            void* handle = pool_.back();
            pool_.pop_back();
            return handle;
        }
    }
    return curl_easy_init();
}

void Client::give_back(void* handle) {
    std::lock_guard lock(pool_mutex_);
    if (pool_.size() < 8) {
        pool_.push_back(handle);
        return;
    }
    curl_easy_cleanup(static_cast<CURL*>(handle));
}

Result<Response> Client::send(const Request& request) {
    auto response = perform(request);
    if (!response) return Err(std::move(response.error().text));
    return std::move(*response);
}

std::expected<Response, Failure> Client::perform(const Request& request) {
    auto fail = [](FailureKind kind, std::string text) { return std::unexpected(Failure{kind, std::move(text)}); };
    // A line break in a header value would start a header of its own: such a request is never sent.
    for (const auto& [name, value] : request.headers) {
        auto control = [](unsigned char c) { return c < 0x20 ? c != '\t' : c == 0x7f; };
        if (std::any_of(name.begin(), name.end(), [&](char c) { return control(c) || c == ':'; }) ||
            std::any_of(value.begin(), value.end(), [&](char c) { return control(c); }))
            return fail(FailureKind::Other, with_detail("请求头无效", "invalid header value: " + name));
    }
    auto timeout = request.timeout.value_or(options_.timeout);
    if (options_.deadline) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*options_.deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return fail(FailureKind::Timeout, with_detail("请求超时", "the client's deadline has passed; nothing was sent"));
        timeout = std::min(timeout, left);
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    const std::size_t max_bytes = request.max_body_bytes.value_or(options_.max_body_bytes);
    const std::string protocols = request.redirect_protocols.value_or("http,https");
    const std::optional<Origin> first = options_.follow_redirects ? origin_of(request.url) : std::nullopt;

    static const std::string kNoBody;
    Headers foreign_headers;  // the request's own, less its credentials, once a redirect leaves its origin
    Hop hop{.method = request.method, .url = request.url, .headers = &request.headers, .body = &request.body};
    for (int redirects = 0;; ++redirects) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return fail(FailureKind::Timeout, with_detail("请求超时", "Operation timed out after " + std::to_string(timeout.count()) + " milliseconds"));
        auto answer = perform_hop(hop, left, max_bytes);
        if (!answer) return std::unexpected(std::move(answer.error()));
        if (!options_.follow_redirects || !is_redirect_status(answer->response.status) || answer->location.empty())
            return std::move(answer->response);
        if (answer->response.body.capacity() >= kReleaseAfterBytes) {
            answer->response.body = std::string();
            release_freed_memory(kReleaseAfterBytes);
        }
        if (redirects == kMaxRedirects) return fail(FailureKind::Other, with_detail("重定向次数过多", "Maximum (5) redirects followed"));
        auto target = check_redirect(first, answer->location, protocols);
        if (!target) return std::unexpected(std::move(target.error()));
        long status = answer->response.status;
        // As browsers do: a 303, and a 301/302 after a POST, continue as a GET without the body.
        if (status == 303 || ((status == 301 || status == 302) && hop.method == "POST")) {
            hop.method = "GET";
            hop.body = &kNoBody;
        }
        if (!target->same_origin && hop.headers == &request.headers) {
            for (const auto& header : request.headers)
                if (!same_name(header.first, "cookie") && !same_name(header.first, "authorization")) foreign_headers.push_back(header);
            hop.headers = &foreign_headers;
        }
        hop.url = std::move(answer->location);
        hop.pinned = std::move(target->pinned);
        hop.fresh_handle = hop.fresh_handle || !target->same_origin;
    }
}

std::expected<Client::HopResult, Failure> Client::perform_hop(const Hop& hop, std::chrono::milliseconds timeout,
                                                               std::size_t max_bytes) {
    auto fail = [](FailureKind kind, std::string text) { return std::unexpected(Failure{kind, std::move(text)}); };
    // The client's own signal when it has one, else the one of the request this thread works for: a
    // transfer for a page that went away ends within a second (the progress call), the program's leaving at once.
    StopSignal& stop = options_.stop ? *options_.stop : current_stop();
    if (stop.requested()) return fail(FailureKind::Cancelled, std::string(stop_text(stop)));
    // A hop to another host gets a handle of its own: the pinned addresses stay in that handle's name cache.
    CURL* curl = static_cast<CURL*>(hop.fresh_handle ? curl_easy_init() : borrow());
    if (!curl) return fail(FailureKind::Other, with_detail("网络组件初始化失败", "curl_easy_init failed"));
    curl_easy_reset(curl);

    Transfer transfer;
    transfer.max_bytes = max_bytes;
    transfer.stop = &stop;
    const bool answer_limited = options_.answer_timeout && *options_.answer_timeout < timeout;
    if (answer_limited) {
        transfer.answer_by = std::chrono::steady_clock::now() + *options_.answer_timeout;
        transfer.answer_window = *options_.answer_timeout;
        transfer.min_body_bytes = options_.min_answer_bytes;
    }
    char error_buffer[CURL_ERROR_SIZE] = {0};

    curl_easy_setopt(curl, CURLOPT_URL, hop.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are followed here, one checked hop at a time.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    auto connect_timeout = std::min(options_.connect_timeout, timeout);
    if (answer_limited) connect_timeout = std::min(connect_timeout, *options_.answer_timeout);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &stop_);
    curl_easy_setopt(curl, CURLOPT_CLOSESOCKETFUNCTION, on_close_socket);
    curl_easy_setopt(curl, CURLOPT_CLOSESOCKETDATA, &stop_);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_bytes));
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    if (!options_.user_agent.empty()) curl_easy_setopt(curl, CURLOPT_USERAGENT, options_.user_agent.c_str());

    const std::string& body = *hop.body;
    if (hop.method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    } else if (hop.method != "GET") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, hop.method.c_str());
        if (!body.empty()) {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
        }
    }

    curl_slist* header_list = nullptr;
    for (const auto& [name, value] : *hop.headers) header_list = curl_slist_append(header_list, (name + ": " + value).c_str());
    // curl would otherwise wait up to a second for a "100 Continue" before any body above 1 KB.
    if (!body.empty()) header_list = curl_slist_append(header_list, "Expect:");
    if (header_list) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list);
    curl_slist* resolve_list = nullptr;
    for (const auto& entry : hop.pinned) resolve_list = curl_slist_append(resolve_list, entry.c_str());
    if (resolve_list) curl_easy_setopt(curl, CURLOPT_RESOLVE, resolve_list);

    CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    std::string location;
    if (code == CURLE_OK && is_redirect_status(status)) {
        char* redirect = nullptr;
        if (curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK && redirect) location = redirect;
    }
    if (hop.fresh_handle) curl_easy_cleanup(curl);
    else give_back(curl);
    curl_slist_free_all(header_list);
    curl_slist_free_all(resolve_list);

    // Whatever the transfer ended with, a raised stop signal is why it ended.
    if (code != CURLE_OK && (transfer.cancelled || stop.requested()))
        return fail(FailureKind::Cancelled, std::string(stop_text(stop)));
    if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED) {
        std::size_t held = transfer.body.capacity();
        transfer.body = std::string();
        release_freed_memory(held);
        return fail(FailureKind::Other, with_detail("回复超过大小上限", "response body exceeds " + std::to_string(max_bytes) + " bytes"));
    }
    if (transfer.no_answer_in_time) {
        const auto limit = std::to_string(options_.answer_timeout->count());
        return fail(FailureKind::Timeout,
                    with_detail("请求超时", transfer.answered ? "The answer's body came slower than " +
                                                                 std::to_string(options_.min_answer_bytes) + " bytes in " +
                                                                 limit + " milliseconds"
                                                           : "No answer within " + limit + " milliseconds"));
    }
    if (code != CURLE_OK) {
        auto kind = code == CURLE_OPERATION_TIMEDOUT ? FailureKind::Timeout
                    : (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY)
                        ? FailureKind::Connect
                    : (code == CURLE_GOT_NOTHING || code == CURLE_SEND_ERROR || code == CURLE_RECV_ERROR ||
                       code == CURLE_PARTIAL_FILE || code == CURLE_HTTP2 || code == CURLE_HTTP2_STREAM)
                        ? FailureKind::Dropped
                        : FailureKind::Other;
        return fail(kind, with_detail(transfer_failure_text(code), error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(code))));
    }
    // curl takes a connection closed inside the head (a lone status line, half the headers) for an answer.
    if (!transfer.answered)
        return fail(FailureKind::Dropped, with_detail(transfer_failure_text(CURLE_PARTIAL_FILE), "connection closed before the end of the answer's head"));

    HopResult out;
    out.response.status = status;
    out.response.body = std::move(transfer.body);
    out.response.headers = std::move(transfer.headers);
    out.location = std::move(location);
    return out;
}

Result<Response> Client::get(std::string url, Headers headers, std::optional<std::size_t> max_body_bytes) {
    return send({.method = "GET", .url = std::move(url), .headers = std::move(headers), .max_body_bytes = max_body_bytes});
}

Result<Response> Client::post(std::string url, std::string body, Headers headers, std::optional<std::size_t> max_body_bytes) {
    return send({.method = "POST", .url = std::move(url), .headers = std::move(headers), .body = std::move(body),
                 .max_body_bytes = max_body_bytes});
}

bool is_public_address(std::string_view ip) {
    std::string text(ip);
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) return is_public_v4(ntohl(v4.s_addr));
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) return is_public_v6(v6);
    return false;
}

void release_freed_memory(std::size_t reply_bytes) {
    if (reply_bytes >= kReleaseAfterBytes) malloc_trim(0);
}

bool is_https_or_loopback_http(std::string_view url) {
    auto colon = url.find("://");
    if (colon == std::string_view::npos) return false;
    std::string scheme(url.substr(0, colon));
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    auto authority = url.substr(colon + 3);
    authority = authority.substr(0, authority.find_first_of("/?#\\"));
    if (scheme == "https") return !authority.empty();
    if (scheme != "http") return false;
    // Any user part would let "http://127.0.0.1@elsewhere/" pass a prefix test; none is accepted.
    if (authority.find('@') != std::string_view::npos) return false;
    auto host = authority.substr(0, authority.find(':'));
    if (host != "127.0.0.1") return false;
    auto port = authority.size() > host.size() ? authority.substr(host.size() + 1) : std::string_view();
    return std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); });
}

std::string url_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

}  // namespace orvelle::util::http
