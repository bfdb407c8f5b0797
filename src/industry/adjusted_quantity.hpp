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

// What one job of `runs` runs takes of a material, as the game counts it: the whole job's figure rounded to
// hundredths and then up, and never less than one unit a run: max(runs, ceil(round(base × runs × (1 − me/100)
// × (1 − bonus), 2))). A base below 1 or no runs needs nothing.
inline std::int64_t job_quantity(std::int64_t base, std::int64_t runs, std::int32_t me, double bonus) {
    if (base < 1 || runs < 1) return 0;
    const double value = static_cast<double>(base) * static_cast<double>(runs) *
                         (static_cast<double>(100 - me) / 100.0) * (1.0 - bonus);
    if (!std::isfinite(value)) return util::saturating_i64(value);
    const double hundredths = std::round(value * 100.0) / 100.0;
    return std::max(runs, util::saturating_i64(ceil_whole(hundredths)));
}

// The same job split into `lines` jobs run side by side (as even as whole runs allow): each job rounds alone.
inline std::int64_t split_job_quantity(std::int64_t base, std::int64_t runs, std::int64_t lines, std::int32_t me,
                                       double bonus) {
    if (runs < 1) return 0;
    lines = std::clamp<std::int64_t>(lines, 1, runs);
    const std::int64_t small = runs / lines, big_jobs = runs % lines;
    return util::saturating_add(util::saturating_mul(job_quantity(base, small + 1, me, bonus), big_jobs),
                                util::saturating_mul(job_quantity(base, small, me, bonus), lines - big_jobs));
}

// Runs made from copies of `runs_per_copy` runs each: every copy is its own job, the last one takes what is
// left. Each job rounds alone; without a copy size the runs are one job.
inline std::int64_t copies_job_quantity(std::int64_t base, std::int64_t runs, std::int64_t runs_per_copy,
                                        std::int32_t me, double bonus) {
    if (runs < 1) return 0;
    if (runs_per_copy < 1 || runs_per_copy >= runs) return job_quantity(base, runs, me, bonus);
    return util::saturating_add(util::saturating_mul(job_quantity(base, runs_per_copy, me, bonus), runs / runs_per_copy),
                                job_quantity(base, runs % runs_per_copy, me, bonus));
}

// A job's whole quantity: kept for callers that think in runs; the rounding is the job's, not the run's.
inline std::int64_t adjusted_quantity(std::int64_t base, std::int32_t me, double bonus, std::int64_t runs) {
    return job_quantity(base, runs, me, bonus);
}

// One run's time in seconds: ceil(base × ((100 − te) / 100) × (1 − bonus)); a base below 1 takes no time.
inline std::int64_t adjusted_time(std::int64_t base_time, std::int32_t te, double bonus) {
    if (base_time < 1) return 0;
    double value = (static_cast<double>(base_time) * (static_cast<double>(100 - te) / 100.0)) * (1.0 - bonus);
    return util::saturating_i64(ceil_whole(value));
}

// One run's time before any rounding: base × ((100 − te) / 100) × (1 − bonus); a base below 1 takes no time.
inline double exact_run_time(std::int64_t base_time, std::int32_t te, double bonus) {
    if (base_time < 1) return 0;
    return (static_cast<double>(base_time) * (static_cast<double>(100 - te) / 100.0)) * (1.0 - bonus);
}

// A job of `runs` runs at `per_run` seconds a run, rounded up once for the whole job.
inline std::int64_t job_seconds(double per_run, std::int64_t runs) {
    if (runs < 1 || !(per_run > 0)) return 0;
    return util::saturating_i64(ceil_whole(per_run * static_cast<double>(runs)));
}

// The same job split into `lines` jobs side by side (as even as whole runs allow), one job after another.
inline std::int64_t split_job_seconds(double per_run, std::int64_t runs, std::int64_t lines) {
    if (runs < 1) return 0;
    lines = std::clamp<std::int64_t>(lines, 1, runs);
    const std::int64_t small = runs / lines, big_jobs = runs % lines;
    return util::saturating_add(util::saturating_mul(job_seconds(per_run, small + 1), big_jobs),
                                util::saturating_mul(job_seconds(per_run, small), lines - big_jobs));
}

// The time of runs made from copies of `runs_per_copy` runs, one job a copy, each rounded alone.
inline std::int64_t copies_job_seconds(double per_run, std::int64_t runs, std::int64_t runs_per_copy) {
    if (runs < 1) return 0;
    if (runs_per_copy < 1 || runs_per_copy >= runs) return job_seconds(per_run, runs);
    return util::saturating_add(util::saturating_mul(job_seconds(per_run, runs_per_copy), runs / runs_per_copy),
                                job_seconds(per_run, runs % runs_per_copy));
}

// A job's time in seconds: the whole job's figure rounded up once, not a rounded run times the runs.
inline std::int64_t job_time(std::int64_t base_time, std::int64_t runs, std::int32_t te, double bonus) {
    return job_seconds(exact_run_time(base_time, te, bonus), runs);
}

// Runs that make `quantity` units at `output` per run; an output below 2 makes one unit a run.
inline std::int64_t runs_for(std::int64_t quantity, std::int64_t output) {
    if (output < 2) return quantity;
    return util::ceil_div(quantity, output);
}

}  // namespace orvelle::industry
