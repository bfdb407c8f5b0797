#include "core/identity.hpp"

#include <cstdint>

#include "core/settings.hpp"
#include "util/random.hpp"

namespace orvelle::core {
namespace {

std::string origin_of(const std::string& base) {
    if (base.empty()) return {};
    auto scheme_end = base.find("://");
    if (scheme_end == std::string::npos) return {};
    auto path = base.find_first_of("/?#", scheme_end + 3);
    return base.substr(0, path);
}

void add(std::string& directive, const std::string& source) {
    if (!source.empty()) directive += " " + source;
}

}  // namespace

std::string content_security_policy(const Settings& s, std::string_view local_origin) {
    std::string img = "img-src 'self' data: blob:";
    add(img, origin_of(s.image_base));
    if (origin_of(s.image_cn_base) != origin_of(s.image_base)) add(img, origin_of(s.image_cn_base));
    if (origin_of(s.image_dawn_base) != origin_of(s.image_cn_base)) add(img, origin_of(s.image_dawn_base));

    std::string connect = "connect-src 'self' ipc:";
    add(connect, std::string(local_origin));
    if (auto site = origin_of(s.site_base); !site.empty()) {
        add(connect, site);
        add(connect, "https://*." + host_of(s.site_base));
    }
    add(connect, origin_of(s.esi_base));

    return "default-src 'self'; "
           "script-src 'self' 'unsafe-inline' 'wasm-unsafe-eval'; "
           "style-src 'self' 'unsafe-inline'; " +
           img + "; font-src 'self' data:; " + connect +
           "; media-src 'self' blob:; object-src 'none'; frame-src 'none'; base-uri 'self'";
}

std::string make_invoke_key() {
    // Letters and digits only: a terminal leaves punctuation at the end of a clicked link out of it, and a
    // key cut short that way is refused without a hint. Bytes past the last whole multiple of 62 are
    // drawn again, so every character is equally likely.
    constexpr std::string_view alphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    constexpr unsigned limit = 256 - 256 % alphabet.size();
    std::string key;
    while (key.size() < kInvokeKeyLength)
        for (std::uint8_t byte : util::os_random_bytes(kInvokeKeyLength))
            if (byte < limit && key.size() < kInvokeKeyLength) key += alphabet[byte % alphabet.size()];
    return key;
}

bool invoke_key_matches(std::string_view expected, std::string_view given) {
    if (expected.empty() || given.size() != expected.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) diff |= static_cast<unsigned char>(expected[i] ^ given[i]);
    return diff == 0;
}

}  // namespace orvelle::core
