/*
 * Keeps the address that API requests are built from, a base and an optional data source, behind a
 * reader-writer lock, so it can change while requests are being prepared. Setters that take a base
 * strip it before locking, and the getters hand out copies. The remaining options stay as
 * constructed and are read without the lock.
 */
#include "state/esi_client.hpp"

#include <mutex>

#include "core/identity.hpp"

namespace orvelle::state {
namespace {

// Paths start with a slash, so one left on the base would be doubled. A text of slashes alone
// becomes empty.
std::string without_trailing_slashes(std::string text) {
    while (!text.empty() && text.back() == '/') text.pop_back();
    return text;
}

}  // namespace

// With data source x, the path "/a" ends up as "/a?datasource=x" and "/a?b=1" as
// "/a?b=1&datasource=x".
std::string build_esi_url(const EsiEndpoint& endpoint, std::string_view path) {
    std::string url = endpoint.base_url;
    url.append(path);
    if (endpoint.datasource) {
        url += path.find('?') == std::string_view::npos ? '?' : '&';
        url += "datasource=" + *endpoint.datasource;
    }
    return url;
}

EsiClient::Options EsiClient::options_from(const core::Settings& settings) {
    return {
        .start = esi_endpoint(settings, ServerId::Tranquility),
        .market_default_base = settings.ceve_market_base + "/infapi",
    };
}

// The parameter is moved into options_ first and the other members read options_, so options_ must
// stay declared before them.
EsiClient::EsiClient(Options options)
    : options_(std::move(options)),
      endpoint_{without_trailing_slashes(options_.start.base_url), options_.start.datasource},
      client_(util::http::ClientOptions{
          .user_agent = core::kUserAgent, .timeout = options_.timeout, .answer_timeout = options_.answer_timeout}),
      limiter_(options_.min_interval) {}

void EsiClient::set_base_url(std::string base_url) {
    base_url = without_trailing_slashes(std::move(base_url));
    std::unique_lock lock(endpoint_mutex_);
    endpoint_.base_url = std::move(base_url);
}

void EsiClient::set_datasource(std::optional<std::string> datasource) {
    std::unique_lock lock(endpoint_mutex_);
    endpoint_.datasource = std::move(datasource);
}

void EsiClient::set_endpoint(EsiEndpoint endpoint) {
    endpoint.base_url = without_trailing_slashes(std::move(endpoint.base_url));
    std::unique_lock lock(endpoint_mutex_);
    endpoint_ = std::move(endpoint);
}

std::string EsiClient::esi_base_url() const {
    std::shared_lock lock(endpoint_mutex_);
    return endpoint_.base_url;
}

std::optional<std::string> EsiClient::datasource() const {
    std::shared_lock lock(endpoint_mutex_);
    return endpoint_.datasource;
}

// Reads both halves under one lock; calling the two getters in turn could mix values from before
// and after a switch.
EsiEndpoint EsiClient::endpoint() const {
    std::shared_lock lock(endpoint_mutex_);
    return endpoint_;
}

std::string EsiClient::market_xml_base_url(const std::optional<std::string>& profile_base) const {
    return profile_base ? *profile_base : options_.market_default_base;
}

}  // namespace orvelle::state
