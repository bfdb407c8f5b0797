#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

// A solar system's security as the game shows and counts it. The front end's lib/security.js writes the same
// rule; a change here is a change there.
namespace orvelle::staticdata {

enum class SecurityBand { unknown, high, low, null };

// Rounded to one decimal, half away from zero, except that anything above 0 and below 0.05 shows 0.1: no
// system with a positive figure reads as 0.0.
double shown_security(double security);

// The band of the shown figure: 0.5 and up high, above 0 low, else null; wormhole space is null whatever its
// figure; an unknown security is unknown.
SecurityBand security_band(std::optional<double> security, std::int64_t system_id = 0);

// "high", "low", "null", or "" when unknown.
std::string_view security_band_name(SecurityBand band);

}  // namespace orvelle::staticdata
