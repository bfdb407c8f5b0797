/*
 * Checks the arithmetic that turns base figures into the units, seconds and runs of a job. Two
 * ways of rounding are held apart: adjusted_per_run and adjusted_time round a single run up, while
 * job_quantity and job_time round the product of a whole job once. split_job_quantity and
 * copies_job_quantity add up several such jobs, so their totals can exceed that of one job. The
 * other checks pin the edges: clamped ranges, saturation at the 64-bit limit, NaN and float noise.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "industry/adjusted_quantity.hpp"
#include "util/saturating.hpp"

using namespace orvelle;

namespace {

// per_run is expected from adjusted_per_run and total from adjusted_quantity. The total need not
// be per_run × runs: 3 at me 10 is 2.7, so 3 for one run but 27 for ten.
struct QuantityCase {
    const char* name;
    std::int64_t base;
    std::int32_t me;
    double bonus;
    std::int64_t runs;
    std::int64_t per_run, total;
};
// The minimum of one a run decides where 1 × 0.9 × 0.5 = 0.45: five runs give 5, not the 3 that
// 2.25 rounds up to. A base of 0 is exempt and stays 0.
const QuantityCase kQuantityCases[] = {
    {"no efficiency", 3, 0, 0, 1, 3, 3},
    {"the job's ceiling, not each run's", 3, 10, 0, 10, 3, 27},
    {"base 1 stays 1", 1, 10, 0.5, 5, 1, 5},
    {"me 10 on 10", 10, 10, 0, 2, 9, 18},
    {"bonus after me", 100, 10, 0.1, 1, 81, 81},
    {"negative me costs more", 100, -4, 0, 1, 104, 104},
    {"nothing below one", 0, 0, 0, 5, 0, 0},
    {"runs saturate", 3, 0, 0, util::kI64Max, 3, util::kI64Max},
    {"huge base saturates", util::kI64Max, -4, 0, 2, util::kI64Max, util::kI64Max},
};

TEST(AdjustedQuantity, CeilingPerRunAndPerJobSaturating) {
    for (const auto& c : kQuantityCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(industry::adjusted_per_run(c.base, c.me, c.bonus), c.per_run);
        EXPECT_EQ(industry::adjusted_quantity(c.base, c.me, c.bonus, c.runs), c.total);
    }
}

TEST(AdjustedQuantity, NotANumberGivesZero) {
    // NaN survives every multiplication, and casting it to an integer is undefined in C++, so it
    // has to be caught before the cast.
    EXPECT_EQ(industry::adjusted_per_run(5, 0, std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(industry::adjusted_time(5, 0, std::numeric_limits<double>::quiet_NaN()), 0);
}

TEST(AdjustedQuantity, EfficiencyClampsToThePlannerRanges) {
    struct Case {
        std::int64_t in;
        std::int32_t me, te;
    };
    // The inputs are 64-bit and the results 32-bit, so the clamp must come before the narrowing:
    // cut to 32 bits first, kI64Max would become -1 instead of 10 and 20.
    const Case cases[] = {{150, 10, 20}, {15, 10, 15}, {-100, -4, -4}, {3, 3, 3}, {util::kI64Max, 10, 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(industry::clamp_me(c.in), c.me);
        EXPECT_EQ(industry::clamp_te(c.in), c.te);
    }
    EXPECT_EQ(industry::clamp_bonus(1.5), 0.9);
    EXPECT_EQ(industry::clamp_bonus(-0.2), 0.0);
}

// max(runs, ceil(round(base × runs × (1 − me/100) × (1 − bonus), 2))), by hand.
TEST(AdjustedQuantity, AJobIsRoundedOnceToHundredthsThenUp) {
    struct Case {
        const char* name;
        std::int64_t base, runs;
        std::int32_t me;
        double bonus;
        std::int64_t quantity;
    };
    // Rounding to hundredths before the ceiling decides the close rows: 25,001 × 0.004 = 100.004
    // becomes 100.00 and stays 100, while 25,001 × 0.00400008 = 100.006 becomes 100.01 and needs
    // 101. The row with base 0 gives 0 although it has 10 runs, so the minimum of one a run does
    // not reach it.
    const Case cases[] = {
        {"Tritanium of 10 extenders at ME 2: 8,976.8", 916, 10, 2, 0, 8'977},
        {"Pyerite: 627.2", 64, 10, 2, 0, 628},
        {"Mexallon: 284.2", 29, 10, 2, 0, 285},
        {"Nocxium at ME 10 and 1 %: 35.64", 4, 10, 10, 0.01, 36},
        {"Tritanium at ME 10 and 1 %: 8,161.56", 916, 10, 10, 0.01, 8'162},
        {"Mechanical Parts at ME 2: exactly 49", 5, 10, 2, 0, 49},
        {"Rifter's 2,500 at ME 10 and 1 %: exactly 22,275", 2'500, 10, 10, 0.01, 22'275},
        {"never below one a run: 1 × 10 × 0.98", 1, 10, 2, 0, 10},
        {"never below one a run at a large bonus", 1, 4, 10, 0.5, 4},
        {"hundredths first: 100.004 is 100", 25'001, 1, 0, 0.996, 100},
        {"and 100.006 is 100.01, so 101", 25'001, 1, 0, 0.99599992, 101},
        {"no runs", 10, 0, 0, 0, 0},
        {"no base", 0, 10, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(industry::job_quantity(c.base, c.runs, c.me, c.bonus), c.quantity);
    }
    // 10,000 × 0.990 000 01 = 9,900.0001 rounds to 9,900.00: no unit more for less than half a hundredth over;
    // 100,000 × 0.989 999 999 = 98,999.9999 rounds to 99,000.00.
    EXPECT_EQ(industry::job_quantity(10'000, 1, 0, 0.00999999), 9'900);
    // The same excess on a larger product: 1,000,000 × 0.9900000001 = 990,000.0001, which rounds
    // to 990,000.00.
    EXPECT_EQ(industry::job_quantity(1'000'000, 1, 0, 0.0099999999), 990'000);
    EXPECT_EQ(industry::job_quantity(100'000, 1, 0, 0.010000001), 99'000);
    // Ten runs on three lines are jobs of 4, 3 and 3: 5 × 0.98 a run gives 19.6 → 20, 14.7 → 15, 15.
    EXPECT_EQ(industry::split_job_quantity(5, 10, 3, 2, 0), 50);
    EXPECT_EQ(industry::split_job_quantity(5, 10, 1, 2, 0), 49);
    EXPECT_EQ(industry::split_job_quantity(5, 10, 40, 2, 0), 50);  // at most a line a run: ten jobs of 4.9 → 5
    EXPECT_EQ(industry::split_job_quantity(5, 0, 3, 2, 0), 0);
}

// Runs made from copies: every copy is a job of its own runs, the last copy takes the rest.
TEST(AdjustedQuantity, EachCopyIsItsOwnJob) {
    struct Case {
        const char* name;
        std::int64_t base, runs, per_copy;
        std::int64_t quantity;
    };
    const Case cases[] = {
        {"one copy of 10 runs: 29.4 → 30", 3, 10, 10, 30},
        {"two copies: 30 + 30 (one job would be 58.8 → 59)", 3, 20, 10, 60},
        {"three copies of 10, 10 and 5: 30 + 30 + 14.7 → 15 (one job 73.5 → 74)", 3, 25, 10, 75},
        {"fewer runs than a copy holds: one job, 8.82 → 9", 3, 3, 10, 9},
        {"no copy size: one job", 3, 25, 0, 74},
        {"one a run at least: 0.98 × 5 → 5 on the last copy", 1, 25, 10, 25},
        {"no runs", 3, 0, 10, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(industry::copies_job_quantity(c.base, c.runs, c.per_copy, 2, 0), c.quantity);
    }
    // 2,246.4 s a run: copies of 4 runs take 8,986 s each, the last of 2 runs 4,493 s.
    EXPECT_EQ(industry::copies_job_seconds(2246.4, 10, 4), 8'986 * 2 + 4'493);
    // One copy holds all ten runs, so this is a single job, one second shorter than the 22,465 s
    // of the three copies above.
    EXPECT_EQ(industry::copies_job_seconds(2246.4, 10, 10), 22'464);
}

TEST(AdjustedQuantity, AJobsTimeIsRoundedOnce) {
    // 2,340 s at TE 4 is 2,246.4 s a run: ten runs are 22,464 s, not 10 × 2,247.
    EXPECT_EQ(industry::adjusted_time(2340, 4, 0), 2247);
    EXPECT_EQ(industry::job_time(2340, 10, 4, 0), 22'464);
    EXPECT_EQ(industry::job_time(2340, 1, 4, 0), 2247);
    EXPECT_EQ(industry::job_time(2340, 0, 4, 0), 0);
    EXPECT_EQ(industry::job_time(0, 10, 4, 0), 0);
    // The seconds per run go in unrounded: 43.2 × 3 = 129.6 gives 130, where rounding each run
    // first would give 44 × 3 = 132.
    EXPECT_EQ(industry::job_seconds(43.2, 3), 130);
    EXPECT_EQ(industry::job_seconds(0, 3), 0);
}

TEST(AdjustedQuantity, TimesAndRuns) {
    EXPECT_EQ(industry::adjusted_time(3600, 20, 0.1), 2592);
    EXPECT_EQ(industry::adjusted_time(0, 20, 0.1), 0);
    EXPECT_EQ(industry::runs_for(250, 100), 3);
    EXPECT_EQ(industry::runs_for(7, 1), 7);
    // The round-up must not add the divisor less one before dividing, since kI64Max + 1 overflows.
    EXPECT_EQ(industry::runs_for(util::kI64Max, 2), util::kI64Max / 2 + 1);
}

}  // namespace

TEST(AdjustedQuantity, AWholeNumberInExactArithmeticIsNotRoundedUpByFloatNoise) {
    // 900 × 0.34 is 306.00000000000006 in floating point; Industry V and Advanced Industry V with a 50 % structure
    // bonus leave 0.34 of a TE 10 run of 1,000 s.
    const double bonus = 1 - (1 - (1 - (1 - 0.04 * 5) * (1 - 0.03 * 5))) * (1 - 0.5);
    EXPECT_EQ(industry::adjusted_time(1000, 10, bonus), 306);
    // The tolerance must not swallow a real fraction: 1,001 × 0.9 × 0.34 = 306.306 still goes up.
    EXPECT_EQ(industry::adjusted_time(1001, 10, bonus), 307);
    EXPECT_EQ(industry::adjusted_per_run(750, 2, 0), 735);
    EXPECT_EQ(industry::adjusted_per_run(135, 2, 0), 133);
}
