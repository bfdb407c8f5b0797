#pragma once
#include <cmath>
#include <cstdint>
#include <limits>

namespace orvelle::util {

inline constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
inline constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();

// Truncation toward zero that stops at the integer's limits; not-a-number gives 0.
inline std::int64_t saturating_i64(double value) {
    if (std::isnan(value)) return 0;
    if (value >= 9223372036854775807.0) return kI64Max;
    if (value <= -9223372036854775808.0) return kI64Min;
    return static_cast<std::int64_t>(value);
}

// Rounded half away from zero, then saturated.
inline std::int64_t saturating_round_i64(double value) { return saturating_i64(std::round(value)); }

// Rounded half away from zero and clamped to the 32-bit range; not-a-number gives 0.
inline std::int32_t clamped_round_i32(double value) {
    if (std::isnan(value)) return 0;
    double r = std::round(value);
    if (r >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (r <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(r);
}

inline std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (!__builtin_add_overflow(a, b, &out)) return out;
    return b > 0 ? kI64Max : kI64Min;
}

inline std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (!__builtin_sub_overflow(a, b, &out)) return out;
    return b < 0 ? kI64Max : kI64Min;
}

inline std::int64_t saturating_mul(std::int64_t a, std::int64_t b) {
    std::int64_t out = 0;
    if (!__builtin_mul_overflow(a, b, &out)) return out;
    return (a < 0) == (b < 0) ? kI64Max : kI64Min;
}

// ceil(a / b) for b > 0, exact for every a (no rounding through a double, no overflow); b ≤ 0 gives 0.
inline std::int64_t ceil_div(std::int64_t a, std::int64_t b) {
    if (b <= 0) return 0;
    std::int64_t q = a / b;  // truncated toward zero
    return (a % b > 0) ? q + 1 : q;
}

// floor(a / b) for b > 0; b ≤ 0 gives 0.
inline std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    if (b <= 0) return 0;
    std::int64_t q = a / b;
    return (a % b < 0) ? q - 1 : q;
}

}  // namespace orvelle::util
