#pragma once
#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "core/settings.hpp"
#include "state/rate_limiter.hpp"
#include "state/server_profile.hpp"
#include "util/http_client.hpp"

namespace orvelle::state {

// The full API address: base + path, then "datasource=" + the name after "?" or "&" when there is one.
// Nothing is percent-encoded; the path starts with "/".
std::string build_esi_url(const EsiEndpoint& endpoint, std::string_view path);

// The one market client: every request to the game API and the market statistics goes through its
// HTTP client after one wait on its rate limiter.
class EsiClient {
public:
    struct Options {
        EsiEndpoint start;                      // the global API base, no data source
        std::string market_default_base;        // market statistics when a profile names none ("/infapi")
        std::chrono::milliseconds min_interval{150};
        std::chrono::milliseconds timeout{25'000};
        // Connecting and the first byte of an answer: a market host that accepts and never answers fails
        // then, so the few requests the fetch tries before it stops end well within a quarter-minute.
        std::chrono::milliseconds answer_timeout{5'000};
        std::uint32_t max_pages = 5;            // order pages read per type
    };
    static Options options_from(const core::Settings& settings);

    explicit EsiClient(const core::Settings& settings) : EsiClient(options_from(settings)) {}
    explicit EsiClient(Options options);

    // Trailing "/" removed.
    void set_base_url(std::string base_url);
    void set_datasource(std::optional<std::string> datasource);
    // Base and data source together, so no request sees the new base with the old data source.
    void set_endpoint(EsiEndpoint endpoint);

    std::string esi_base_url() const;
    std::optional<std::string> datasource() const;
    EsiEndpoint endpoint() const;
    std::string build_esi_url(std::string_view path) const { return state::build_esi_url(endpoint(), path); }

    // The profile's market-statistics base when it has one, else the default; no "/" removed.
    std::string market_xml_base_url(const std::optional<std::string>& profile_base) const;

    // False when the program is leaving: the caller sends nothing.
    bool rate_limit_wait() { return limiter_.wait(); }
    util::http::Client& client() { return client_; }
    std::uint32_t max_pages() const { return options_.max_pages; }
    const Options& options() const { return options_; }

private:
    Options options_;
    mutable std::shared_mutex endpoint_mutex_;
    EsiEndpoint endpoint_;
    util::http::Client client_;
    RateLimiter limiter_;
};

}  // namespace orvelle::state
