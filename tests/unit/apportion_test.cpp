/*
 * Checks that apportion splits a total by weight into whole units that add up to it, or into zeros
 * when no weight is positive.
 */
#include <gtest/gtest.h>

#include <vector>

#include "industry/material_tree.hpp"

using namespace orvelle;

namespace {

TEST(Apportion, WholeUnitsInProportionThatAddUpToTheTotal) {
    struct Case {
        const char* name;
        std::int64_t total;
        std::vector<std::int64_t> weights, out;
    };
    // 40 over 80 and 60 is 22.86 and 17.14: the whole parts make 39, and the unit left goes to the
    // larger remainder, giving 23 and 17.
    const Case cases[] = {
        {"the 40 bought of 80 and 60 needed", 40, {80, 60}, {23, 17}},
        {"largest remainders first", 40, {30, 25, 5}, {20, 17, 3}},
        {"ties go to the earlier", 1, {1, 1}, {1, 0}},
        {"one share takes it all", 7, {3}, {7}},
        {"no weight, nothing", 5, {0, 0}, {0, 0}},
        {"nothing to split", 0, {4, 6}, {0, 0}},
        {"a share without need gets none", 9, {0, 3, 6}, {0, 3, 6}},
        {"large figures do not overflow", 9'000'000'000'000'000'000, {3'000'000'000'000'000'000, 6'000'000'000'000'000'000},
         {3'000'000'000'000'000'000, 6'000'000'000'000'000'000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(industry::apportion(c.total, c.weights), c.out);
    }
}

}  // namespace
