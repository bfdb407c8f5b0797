/*
 * Checks how a security value is rounded to the one decimal shown, which band it falls into, and
 * how a system id or a missing value changes that band.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "staticdata/security.hpp"

using namespace orvelle::staticdata;

// The figure the game shows, and the band that follows it. The front end's lib/security.test.js holds the
// same rows.
TEST(Security, ShowsAndBandsAsTheGameDoes) {
    struct Case {
        const char* what;
        double security;
        double shown;
        SecurityBand band;
    };
    // The band goes with the rounded figure, not the raw one: 0.45 shows 0.5 and is high, while
    // 0.44 shows 0.4 and is low. Values above 0 but below 0.05 show 0.1 instead of rounding to
    // 0.0, so 0.0001 is still low.
    const Case cases[] = {
        {"Jita", 0.945913116665, 0.9, SecurityBand::high},
        {"0.48", 0.48, 0.5, SecurityBand::high},
        {"Moh", 0.472835003937131, 0.5, SecurityBand::high},
        {"0.45 rounds up", 0.45, 0.5, SecurityBand::high},
        {"0.44", 0.44, 0.4, SecurityBand::low},
        {"0.05", 0.05, 0.1, SecurityBand::low},
        {"Egbinger, above 0 and below 0.05", 0.034555197236855, 0.1, SecurityBand::low},
        {"a hair above 0", 0.0001, 0.1, SecurityBand::low},
        {"0", 0.0, 0.0, SecurityBand::null},
        {"PR-8CA", -0.026540326558659, -0.0, SecurityBand::null},
        {"-0.58", -0.58, -0.6, SecurityBand::null},
        {"-1", -1.0, -1.0, SecurityBand::null},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const double shown = shown_security(c.security);
        EXPECT_DOUBLE_EQ(shown, c.shown);
        // EXPECT_DOUBLE_EQ takes -0.0 and 0.0 as equal, so the sign needs a check of its own.
        EXPECT_EQ(std::signbit(shown), std::signbit(c.shown)) << "slightly negative shows -0.0";
        EXPECT_EQ(security_band(c.security), c.band);
    }
}

TEST(Security, WormholeSpaceIsNullAndNoFigureIsUnknown) {
    EXPECT_EQ(security_band(0.9, 31000005), SecurityBand::null);
    EXPECT_EQ(security_band(std::nullopt, 31000005), SecurityBand::null);
    EXPECT_EQ(security_band(std::nullopt, 30000142), SecurityBand::unknown);
    // NaN counts as no figure, the same as nullopt.
    EXPECT_EQ(security_band(std::nan(""), 30000142), SecurityBand::unknown);
    EXPECT_EQ(security_band_name(SecurityBand::unknown), "");
    EXPECT_EQ(security_band_name(SecurityBand::low), "low");
}
