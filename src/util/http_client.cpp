#include "util/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace orvelle::util::http {
namespace {

std::once_flag g_curl_init;

struct Transfer {
    std::string body;
    Headers headers;
    std::size_t max_bytes = 0;
    bool too_large = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    std::size_t n = size * count;
    if (transfer->body.size() + n > transfer->max_bytes) {
        transfer->too_large = true;
        return 0;  // makes curl stop with a write error
    }
    transfer->body.append(data, n);
    return n;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    std::size_t n = size * count;
    std::string_view line(data, n);
    // A new status line (after a redirect or 100-continue) starts a fresh header set.
    if (line.starts_with("HTTP/")) transfer->headers.clear();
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

}  // namespace

std::optional<std::string> Response::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (key.size() == name.size() &&
            std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) { return a == std::tolower(static_cast<unsigned char>(b)); }))
            return value;
    }
    return std::nullopt;
}

Client::Client(ClientOptions options) : options_(std::move(options)) {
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
            return fail(FailureKind::Other, "invalid header value: " + name);
    }
    CURL* curl = static_cast<CURL*>(borrow());
    if (!curl) return fail(FailureKind::Other, "curl_easy_init failed");
    curl_easy_reset(curl);

    Transfer transfer;
    transfer.max_bytes = request.max_body_bytes.value_or(options_.max_body_bytes);
    char error_buffer[CURL_ERROR_SIZE] = {0};
    auto timeout = request.timeout.value_or(options_.timeout);

    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, request.redirect_protocols.value_or("http,https").c_str());
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, options_.follow_redirects ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::min(options_.connect_timeout, timeout).count()));
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(transfer.max_bytes));
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    if (!options_.user_agent.empty()) curl_easy_setopt(curl, CURLOPT_USERAGENT, options_.user_agent.c_str());

    if (request.method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
    } else if (request.method != "GET") {
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        if (!request.body.empty()) {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
        }
    }

    curl_slist* header_list = nullptr;
    for (const auto& [name, value] : request.headers) header_list = curl_slist_append(header_list, (name + ": " + value).c_str());
    // curl would otherwise wait up to a second for a "100 Continue" before any body above 1 KB.
    if (!request.body.empty()) header_list = curl_slist_append(header_list, "Expect:");
    if (header_list) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, header_list);

    CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(header_list);
    give_back(curl);

    if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED)
        return fail(FailureKind::Other, "response body exceeds " + std::to_string(transfer.max_bytes) + " bytes");
    if (code != CURLE_OK) {
        auto kind = code == CURLE_OPERATION_TIMEDOUT ? FailureKind::Timeout
                    : (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY)
                        ? FailureKind::Connect
                        : FailureKind::Other;
        return fail(kind, error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(code)));
    }

    Response response;
    response.status = status;
    response.body = std::move(transfer.body);
    response.headers = std::move(transfer.headers);
    return response;
}

Result<Response> Client::get(std::string url, Headers headers) {
    return send({.method = "GET", .url = std::move(url), .headers = std::move(headers)});
}

Result<Response> Client::post(std::string url, std::string body, Headers headers) {
    return send({.method = "POST", .url = std::move(url), .headers = std::move(headers), .body = std::move(body)});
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
