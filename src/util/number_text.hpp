#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvelle::util {

// A whole text as a signed 64-bit decimal: an optional "+" or "-", then digits only. A lone sign, any
// other character or overflow gives none. No trimming.
std::optional<std::int64_t> parse_i64(std::string_view text);

// A whole text as a float in the usual forms ("1.5", "+2", "-3e4", "inf", "NaN"). A number past the
// double's range reads as infinity or zero, as the float parsers of the services' own languages do.
std::optional<double> parse_f64(std::string_view text);

// A number with a fixed count of decimals, as printf's "%.*f" writes it (no grouping).
std::string fixed(double value, int decimals);

}  // namespace orvelle::util
