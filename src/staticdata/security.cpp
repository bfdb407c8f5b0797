/*
 * Turns a raw security figure into the one-decimal figure shown, then picks the band from that
 * rounded figure, so display and band agree.
 */
#include "staticdata/security.hpp"

#include <cmath>

namespace orvelle::staticdata {
namespace {
constexpr std::int64_t kWormholeFirst = 31'000'000;
constexpr std::int64_t kWormholeEnd = 32'000'000;
// A hair against binary fractions: 0.45 is stored a little below itself and still shows 0.5.
constexpr double kRoundingSlack = 1e-9;
}  // namespace

double shown_security(double security) {
    if (security > 0 && security < 0.05) return 0.1;
    // Rounds the magnitude, so halves move away from zero: 0.45 gives floor(5.000000001) = 5
    // tenths, and -0.45 becomes -0.5 once the sign returns.
    const double tenths = std::floor(std::abs(security) * 10 + 0.5 + kRoundingSlack);
    return std::copysign(tenths / 10, security);
}

SecurityBand security_band(std::optional<double> security, std::int64_t system_id) {
    // Tested before the missing-figure check, so a wormhole system without a figure is still null;
    // the default id 0 falls outside the range.
    if (system_id >= kWormholeFirst && system_id < kWormholeEnd) return SecurityBand::null;
    // NaN would fail both comparisons below and pass as null.
    if (!security || !std::isfinite(*security)) return SecurityBand::unknown;
    const double shown = shown_security(*security);
    if (shown >= 0.5) return SecurityBand::high;
    if (shown > 0) return SecurityBand::low;
    return SecurityBand::null;
}

std::string_view security_band_name(SecurityBand band) {
    switch (band) {
        case SecurityBand::high: return "high";
        case SecurityBand::low: return "low";
        case SecurityBand::null: return "null";
        case SecurityBand::unknown: break;
    }
    return "";
}

}  // namespace orvelle::staticdata
