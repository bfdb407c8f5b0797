/*
 * Builds the settings from environment variables and compiled-in defaults, and keeps one shared
 * copy behind settings(). It also cuts the host out of a URL by plain text search. The public key
 * has no environment variable: it comes from the build alone.
 */
#include "core/settings.hpp"

#include <cstdlib>

#ifndef ORVELLE_SITE_BASE_URL
#define ORVELLE_SITE_BASE_URL ""
#endif
#ifndef ORVELLE_UPDATE_BASE_URL
#define ORVELLE_UPDATE_BASE_URL ""
#endif
#ifndef ORVELLE_UPDATE_PUBLIC_KEY
#define ORVELLE_UPDATE_PUBLIC_KEY ""
#endif
#ifndef ORVELLE_SYNC_BASE_URL
#define ORVELLE_SYNC_BASE_URL ""
#endif

namespace orvelle::core {
namespace {

std::string from_env(const char* name, std::string fallback) {
    const char* value = std::getenv(name);
    // A variable set to the empty string counts as unset, so the environment cannot blank out a
    // default.
    std::string out = (value && *value) ? std::string(value) : std::move(fallback);
    while (!out.empty() && out.back() == '/') out.pop_back();
    return out;
}

}  // namespace

Settings load_settings_from_environment() {
    Settings s;
    s.esi_base = from_env("OVL_ESI_BASE_URL", "https://esi.evetech.net");
    s.esi_cn_base = from_env("OVL_ESI_CN_BASE_URL", "https://ali-esi.evepc.163.com");
    s.ceve_market_base = from_env("OVL_CEVE_MARKET_BASE_URL", "https://www.ceve-market.org");
    s.ceve_market_kb_base = from_env("OVL_CEVE_MARKET_KB_BASE_URL", "https://kb.ceve-market.org");
    s.zkillboard_base = from_env("OVL_ZKILLBOARD_BASE_URL", "https://zkillboard.com");
    s.zandrel_kb_base = from_env("OVL_ZANDREL_KB_BASE_URL", "");
    s.image_base = from_env("OVL_IMAGE_BASE_URL", "https://images.evetech.net");
    s.image_cn_base = from_env("OVL_IMAGE_CN_BASE_URL", "https://image.evepc.163.com");
    s.image_dawn_base = from_env("OVL_IMAGE_DAWN_BASE_URL", "https://image.evepc.163.com");
    s.sync_base = from_env("OVL_SYNC_BASE_URL", ORVELLE_SYNC_BASE_URL);
    s.site_base = from_env("OVL_SITE_BASE_URL", ORVELLE_SITE_BASE_URL);
    s.update_base = from_env("OVL_UPDATE_BASE_URL", ORVELLE_UPDATE_BASE_URL);
    s.update_public_key = ORVELLE_UPDATE_PUBLIC_KEY;
    std::string hosts = from_env("OVL_LINK_HOSTS", "kb.ceve-market.org,ceve-market.org,zkillboard.com");
    // Splits at commas and skips empty pieces: "a,,b" gives "a" and "b". At the last piece comma
    // becomes hosts.size(), so start passes the end and the loop stops.
    for (std::size_t start = 0; start <= hosts.size();) {
        auto comma = hosts.find(',', start);
        if (comma == std::string::npos) comma = hosts.size();
        if (comma > start) s.link_hosts.push_back(hosts.substr(start, comma - start));
        start = comma + 1;
    }
    return s;
}

const Settings& settings() {
    // Initialised once, even if threads race here; later changes to the environment are not seen.
    static const Settings loaded = load_settings_from_environment();
    return loaded;
}

std::string host_of_authority(std::string_view after_scheme) {
    after_scheme = after_scheme.substr(0, after_scheme.find_first_of("/?#"));
    if (auto at = after_scheme.rfind('@'); at != std::string_view::npos) after_scheme = after_scheme.substr(at + 1);
    return std::string(after_scheme.substr(0, after_scheme.find(':')));
}

std::string host_of(const std::string& base_url) {
    std::string_view rest = base_url;
    // Text without "://" is taken to begin with the host.
    if (auto scheme = rest.find("://"); scheme != std::string_view::npos) rest = rest.substr(scheme + 3);
    return host_of_authority(rest);
}


}  // namespace orvelle::core
