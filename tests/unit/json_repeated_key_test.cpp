/*
 * Pins the detection of a key given twice in one JSON object and the message built from its path.
 * The path runs from the outermost member to the repeated key, with array positions as decimal
 * text counted from 0.
 */
#include <gtest/gtest.h>

#include "core/args.hpp"
#include "util/json_repeated_key.hpp"

using namespace orvelle;

TEST(RepeatedKeys, NameThePathToTheFirstRepeatedKey) {
    using Path = std::vector<std::string>;
    struct Case {
        std::string text;
        std::optional<Path> path;
    };
    // Equal values still count as a repeat, as with z. In the path l, 1, k, 1, z the two 1s pick
    // the second elements of their arrays.
    const Case cases[] = {
        {R"({"a":1,"b":2})", std::nullopt},
        {R"({"a":{"x":1},"b":{"x":2}})", std::nullopt},  // the same key in two objects
        {R"([{"a":1},{"a":1}])", std::nullopt},
        {R"({"a":1,"a":2})", Path{"a"}},
        {R"({"input":{"hauling_fee":1,"materials":[],"hauling_fee":2}})", Path{"input", "hauling_fee"}},
        {R"({"input":{"materials":[{"name":"a","quantity":1},{"name":"b","name":"c"}]}})",
         Path{"input", "materials", "1", "name"}},
        {R"({"l":[[1,2],{"k":[0,{"z":1,"z":1}]}]})", Path{"l", "1", "k", "1", "z"}},
        {R"({"a":"\"a\":1","b":1})", std::nullopt},  // keys inside texts are text
        {R"({"a":1,"a")", std::nullopt},              // no JSON: the caller's parse says so
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(util::parse_noting_repeated_key(c.text).repeated, c.path);
    }
}

TEST(RepeatedKeys, AreWordedLikeTheOtherArgumentErrors) {
    // The first path element names the parameter and the last names the field; the steps between
    // are left out.
    EXPECT_EQ(core::repeated_key_error("compute_profit_preview", {"input", "materials", "0", "unit_price"}),
              "参数「input」无效（命令 compute_profit_preview）：字段「unit_price」重复");
    EXPECT_EQ(core::repeated_key_error("greet", {"name"}), "参数「name」（名称）无效（命令 greet）：字段「name」重复");
}
