#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace orvelle::core {

// Every outside host is a setting with the real default; `OVL_<NAME>_BASE_URL` overrides it so tests
// can point the program at mock servers on 127.0.0.1. Values carry scheme and host, no trailing "/".
struct Settings {
    std::string esi_base;             // OVL_ESI_BASE_URL: the game API, global server
    std::string esi_cn_base;          // OVL_ESI_CN_BASE_URL: its mirror for the Chinese servers
    std::string ceve_market_base;     // OVL_CEVE_MARKET_BASE_URL: market statistics of the Chinese servers
    std::string ceve_market_kb_base;  // OVL_CEVE_MARKET_KB_BASE_URL: that site's killboard
    std::string zkillboard_base;      // OVL_ZKILLBOARD_BASE_URL
    std::string zandrel_kb_base;      // OVL_ZANDREL_KB_BASE_URL
    std::string image_base;           // OVL_IMAGE_BASE_URL: the game's public image server
    std::string image_cn_base;        // OVL_IMAGE_CN_BASE_URL
    std::string image_dawn_base;      // OVL_IMAGE_DAWN_BASE_URL
    std::string sync_base;            // OVL_SYNC_BASE_URL
    std::string site_base;            // OVL_SITE_BASE_URL: the maker's web site (build setting, may be empty)
    std::string update_base;          // OVL_UPDATE_BASE_URL: update endpoint host (build setting, may be empty)
    std::string update_public_key;    // minisign public key (build setting, may be empty)

    // OVL_LINK_HOSTS (comma-separated): hosts that open_external_url may open, in order: the market
    // site's killboard, its main site, zKillboard. Subdomains of each are allowed too.
    std::vector<std::string> link_hosts;
};

// Read once from the environment on first use.
const Settings& settings();
Settings load_settings_from_environment();

// "https://a.b:8080/x" -> "a.b"
std::string host_of(const std::string& base_url);
// The host of what follows a URL's scheme: before the first "/", "?" or "#", after the last "@", before ":".
std::string host_of_authority(std::string_view after_scheme);

}  // namespace orvelle::core
