/*
 * Converts between numbers and text with std::from_chars and snprintf. Both parsers handle a
 * leading plus themselves, since from_chars takes none, and accept a text only if it is consumed
 * to its end.
 */
#include "util/number_text.hpp"

#include <charconv>
#include <cstdio>
#include <limits>
#include <system_error>

namespace orvelle::util {

std::optional<std::int64_t> parse_i64(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    std::uint64_t magnitude = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        // The negative side reaches one further: "-9223372036854775808" has magnitude max + 1.
        // Negating while still unsigned avoids signed overflow, and the cast then gives the
        // minimum.
        if (magnitude > max + 1) return std::nullopt;
        return static_cast<std::int64_t>(0 - magnitude);
    }
    if (magnitude > max) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

std::optional<double> parse_f64(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        // from_chars would accept the minus by itself, so "+-1" would otherwise read as -1.
        if (text.starts_with('-')) return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (end != text.data() + text.size()) return std::nullopt;
    // from_chars leaves value untouched here, so the text is read again as long double. Where that
    // type is wider, "1e400" fits it and the cast to double gives infinity.
    if (error == std::errc::result_out_of_range) {
        long double wide = 0;
        auto [wide_end, wide_error] = std::from_chars(text.data(), text.data() + text.size(), wide);
        if (wide_error != std::errc() || wide_end != end) return std::nullopt;
        return static_cast<double>(wide);
    }
    if (error != std::errc()) return std::nullopt;
    return value;
}

std::string fixed(double value, int decimals) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    return buffer;
}

}  // namespace orvelle::util
