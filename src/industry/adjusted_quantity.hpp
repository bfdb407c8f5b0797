#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

#include "util/saturating.hpp"

// Quantities and times after material and time efficiency, shared by the bill of materials, the component
// board, the profit analysis and the plans, so the rounding rule stands in one place.
namespace orvelle::industry {

// The efficiency ranges a blueprint can reach (the planner's own bounds). Above 100 a material would turn
// negative and drop out of the bill, and a time negative; both are clamped before any formula sees them.
inline constexpr std::int32_t kMinMe = -4;
inline constexpr std::int32_t kMaxMe = 10;
inline constexpr std::int32_t kMinTe = -4;
inline constexpr std::int32_t kMaxTe = 20;

inline const std::string kEfficiencyClampWarning = "⚠ ME 限定在 -4..10、TE 限定在 -4..20，超出的输入已按边界计算";

inline std::int32_t clamp_me(std::int64_t me) { return static_cast<std::int32_t>(std::clamp<std::int64_t>(me, kMinMe, kMaxMe)); }
inline std::int32_t clamp_te(std::int64_t te) { return static_cast<std::int32_t>(std::clamp<std::int64_t>(te, kMinTe, kMaxTe)); }

// A bonus fraction from an argument: [0, 0.9]; not-a-number counts as no bonus.
inline double clamp_bonus(double value) {
    if (std::isnan(value)) return 0;
    return std::clamp(value, 0.0, 0.9);
}

// Rounds a product of decimal fractions up to whole units. 900 × 0.34 comes out of floating point as
// 306.00000000000006, which is 306 s and not 307: a relative hair below the value is taken first.
inline double ceil_whole(double value) {
    if (!std::isfinite(value)) return value;
    return std::ceil(value - std::abs(value) * 1e-12);
}

// One run's quantity of a material: ceil(base × ((100 − me) / 100) × (1 − bonus)), multiplied in that order,
// converted with saturation (not-a-number gives 0). A base below 1 needs nothing.
inline std::int64_t adjusted_per_run(std::int64_t base, std::int32_t me, double bonus) {
    if (base < 1) return 0;
    double value = (static_cast<double>(base) * (static_cast<double>(100 - me) / 100.0)) * (1.0 - bonus);
    return util::saturating_i64(ceil_whole(value));
}

// The per-run quantity times the runs: the ceiling is taken per run, before the runs multiply it.
inline std::int64_t adjusted_quantity(std::int64_t base, std::int32_t me, double bonus, std::int64_t runs) {
    return util::saturating_mul(adjusted_per_run(base, me, bonus), runs);
}

// One run's time in seconds: ceil(base × ((100 − te) / 100) × (1 − bonus)); a base below 1 takes no time.
inline std::int64_t adjusted_time(std::int64_t base_time, std::int32_t te, double bonus) {
    if (base_time < 1) return 0;
    double value = (static_cast<double>(base_time) * (static_cast<double>(100 - te) / 100.0)) * (1.0 - bonus);
    return util::saturating_i64(ceil_whole(value));
}

// Runs that make `quantity` units at `output` per run; an output below 2 makes one unit a run.
inline std::int64_t runs_for(std::int64_t quantity, std::int64_t output) {
    if (output < 2) return quantity;
    return util::ceil_div(quantity, output);
}

}  // namespace orvelle::industry
