/*
 * Pins the two time readers and the JSON guard for replies with tables of input and expected
 * value. The time readers turn text into Unix seconds and answer 0 for what they refuse, so a
 * caller cannot tell a refusal from the epoch itself. Reply text is first parsed under a nesting
 * limit of 64, and an integer is then taken from the parsed value by a separate strict step.
 */
#include <gtest/gtest.h>

#include <string>

#include "home/home_lookups.hpp"
#include "util/strict_json.hpp"

using namespace orvelle;

// Shared by both time tests; unix is the expected count of seconds since 1970 in UTC, or 0 for
// refused text.
struct TimeCase {
    const char* text;
    std::int64_t unix;
};

TEST(HomeTimes, ReadsRfc3339DateTimesStrictly) {
    // The offset is subtracted from the local time: 20:00 at +08:00 and 07:30 at -04:30 both give
    // 12:00 UTC, 1714564800. Fractions are dropped, not rounded, as .75 shows.
    const TimeCase cases[] = {
        {"2024-05-01T12:00:00Z", 1714564800},
        {"2024-05-01T20:00:00+08:00", 1714564800},
        {"2024-05-01 12:00:00.75Z", 1714564800},
        {"2024-05-01t12:00:00z", 1714564800},
        {"2024-05-01T07:30:00-04:30", 1714564800},
        {"2024-05-01T11:59:60Z", 1714564799},  // a leap second reads as :59
        {"1970-01-01T00:00:00Z", 0},
        {"1969-12-31T23:59:59Z", -1},
        {"2024-02-29T00:00:00Z", 1709164800},
        {"2024-05-01T12:00:00.123456789+00:00", 1714564800},
        // not RFC 3339 date-times
        {"2024-05-01 12:00:00", 0},        // no zone
        {"", 0},
        {"2024-05-01T12:00Z", 0},          // shorter than 19
        {"2023-02-29T00:00:00Z", 0},       // no such day
        {"2024-13-01T00:00:00Z", 0},
        {"2024-04-31T00:00:00Z", 0},
        {"2024-05-01T24:00:00Z", 0},
        {"2024-05-01T12:60:00Z", 0},
        {"2024-05-01T12:00:61Z", 0},
        {"2024-05-01X12:00:00Z", 0},
        {"2024-05-01T12:00:00.Z", 0},      // a fraction needs a digit
        {"2024-05-01T12:00:00Z ", 0},      // trailing characters
        {"2024-05-01T12:00:00+0800", 0},
        {"2024-05-01T12:00:00+24:00", 0},
        {"2024-5-01T12:00:00Z", 0},
        {"+2024-05-01T12:00:00Z", 0},
        {"２０２４-05-01T12:00:00Z", 0},   // full-width digits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(home::parse_rfc3339_unix(c.text), c.unix);
    }
}

TEST(HomeTimes, ReadsBeijingWallClockByItsExactPattern) {
    // Beijing is UTC+8, so 20:00:00 is 12:00:00 UTC, and 07:59:59 on 1 January is still 23:59:59
    // UTC on 31 December.
    const TimeCase cases[] = {
        {"2024-05-01 20:00:00", 1714564800},
        {"2024-01-01 07:59:59", 1704067199},
        {"2024-05-01 20:00:60", 1714564859},  // a leap second reads as :59
        {"", 0},
        {"2024-05-01T20:00:00", 0},          // a "T" separator
        {"2024-05-01 20:00:00.5", 0},        // a fraction
        {"2024-05-01 20:00:00Z", 0},         // a zone
        {"2024-05-01 20:00:00 ", 0},         // trailing blank
        {"2024-5-1 20:00:00", 0},
        {"2024-02-30 20:00:00", 0},
        {"2024-05-01 20:00", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(home::parse_beijing_time(c.text), c.unix);
    }
}

struct IntegerCase {
    const char* json;
    // Empty when the JSON value is no integer in the signed 64-bit range; 2.0 and 1e3 count as
    // floats although their values are whole.
    std::optional<std::int64_t> value;
};

TEST(StrictJson, TakesOnlyIntegersThatFitSixtyFourBits) {
    const IntegerCase cases[] = {
        {"5", 5},
        {"-5", -5},
        {"9223372036854775807", 9223372036854775807LL},
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min()},
        {"9223372036854775808", std::nullopt},   // one past the range
        {"18446744073709551616", std::nullopt},  // past unsigned too: a float to the parser
        {"2.0", std::nullopt},
        {"1.5", std::nullopt},
        {"1e3", std::nullopt},
        {"\"5\"", std::nullopt},
        {"null", std::nullopt},
        {"true", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        auto parsed = util::parse_reply_json(c.json);
        // Every input here is valid JSON, so an empty answer has to come from strict_i64 and not
        // from a parse failure.
        ASSERT_TRUE(parsed) << parsed.error();
        EXPECT_EQ(util::strict_i64(*parsed), c.value);
    }
}

TEST(StrictJson, RefusesDeepNestingTrailingTextAndBadUtf8) {
    // A parser that recursed once per bracket could exhaust the stack here; the refusal has to
    // come back as an ordinary error.
    std::string deep(100'000, '[');
    EXPECT_FALSE(util::parse_reply_json(deep));
    std::string nested = std::string(64, '[') + std::string(64, ']');
    EXPECT_TRUE(util::parse_reply_json(nested));
    EXPECT_FALSE(util::parse_reply_json(std::string(65, '[') + std::string(65, ']')));
    // Brackets inside a text are not nesting.
    EXPECT_TRUE(util::parse_reply_json("[\"" + std::string(500, '[') + "\\\"\"]"));
    EXPECT_FALSE(util::parse_reply_json("[1] x"));
    EXPECT_FALSE(util::parse_reply_json(""));
    EXPECT_FALSE(util::parse_reply_json("[\"\xff\xfe\"]"));
    EXPECT_FALSE(util::parse_reply_json("<html>502</html>"));
    EXPECT_TRUE(util::parse_reply_json(" [1] \n"));
}
