#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "industry/adjusted_quantity.hpp"
#include "util/saturating.hpp"

using namespace orvelle;

namespace {

struct QuantityCase {
    const char* name;
    std::int64_t base;
    std::int32_t me;
    double bonus;
    std::int64_t runs;
    std::int64_t per_run, total;
};
const QuantityCase kQuantityCases[] = {
    {"no efficiency", 3, 0, 0, 1, 3, 3},
    {"ceiling per run, not per job", 3, 10, 0, 10, 3, 30},
    {"base 1 stays 1", 1, 10, 0.5, 5, 1, 5},
    {"me 10 on 10", 10, 10, 0, 2, 9, 18},
    {"bonus after me", 100, 10, 0.1, 1, 81, 81},
    {"negative me costs more", 100, -4, 0, 1, 104, 104},
    {"nothing below one", 0, 0, 0, 5, 0, 0},
    {"runs saturate", 3, 0, 0, util::kI64Max, 3, util::kI64Max},
    {"huge base saturates", util::kI64Max, -4, 0, 2, util::kI64Max, util::kI64Max},
};

TEST(AdjustedQuantity, CeilingPerRunThenSaturatingRuns) {
    for (const auto& c : kQuantityCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(industry::adjusted_per_run(c.base, c.me, c.bonus), c.per_run);
        EXPECT_EQ(industry::adjusted_quantity(c.base, c.me, c.bonus, c.runs), c.total);
    }
}

TEST(AdjustedQuantity, NotANumberGivesZero) {
    EXPECT_EQ(industry::adjusted_per_run(5, 0, std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(industry::adjusted_time(5, 0, std::numeric_limits<double>::quiet_NaN()), 0);
}

TEST(AdjustedQuantity, EfficiencyClampsToThePlannerRanges) {
    struct Case {
        std::int64_t in;
        std::int32_t me, te;
    };
    const Case cases[] = {{150, 10, 20}, {15, 10, 15}, {-100, -4, -4}, {3, 3, 3}, {util::kI64Max, 10, 20}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(industry::clamp_me(c.in), c.me);
        EXPECT_EQ(industry::clamp_te(c.in), c.te);
    }
    EXPECT_EQ(industry::clamp_bonus(1.5), 0.9);
    EXPECT_EQ(industry::clamp_bonus(-0.2), 0.0);
}

TEST(AdjustedQuantity, TimesAndRuns) {
    EXPECT_EQ(industry::adjusted_time(3600, 20, 0.1), 2592);
    EXPECT_EQ(industry::adjusted_time(0, 20, 0.1), 0);
    EXPECT_EQ(industry::runs_for(250, 100), 3);
    EXPECT_EQ(industry::runs_for(7, 1), 7);
    EXPECT_EQ(industry::runs_for(util::kI64Max, 2), util::kI64Max / 2 + 1);
}

}  // namespace

TEST(AdjustedQuantity, AWholeNumberInExactArithmeticIsNotRoundedUpByFloatNoise) {
    // 900 × 0.34 is 306.00000000000006 in floating point; Industry V and Advanced Industry V with a 50 % structure
    // bonus leave 0.34 of a TE 10 run of 1,000 s.
    const double bonus = 1 - (1 - (1 - (1 - 0.04 * 5) * (1 - 0.03 * 5))) * (1 - 0.5);
    EXPECT_EQ(industry::adjusted_time(1000, 10, bonus), 306);
    EXPECT_EQ(industry::adjusted_time(1001, 10, bonus), 307);
    EXPECT_EQ(industry::adjusted_per_run(750, 2, 0), 735);
    EXPECT_EQ(industry::adjusted_per_run(135, 2, 0), 133);
}
