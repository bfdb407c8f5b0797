/*
 * Pins the search for JSON nested deeper than a limit, once on raw text and once on built values.
 * The answer is empty when the limit holds; otherwise it carries the name of the outermost member
 * that leads to the depth, or no name when the outermost value is an array.
 */
#include <gtest/gtest.h>

#include "util/json_depth.hpp"

using namespace orvelle;

namespace {

// `levels` arrays one inside the other, around `inner`.
std::string nested(std::size_t levels, const std::string& inner = "1") {
    // A scalar inside adds no level, so nested(63) within one object makes 64.
    return std::string(levels, '[') + inner + std::string(levels, ']');
}

}  // namespace

struct DepthCase {
    std::string name, text;
    // An empty optional means no deep nesting; a DeepNesting that holds nullopt means depth
    // without a member name.
    std::optional<util::DeepNesting> found;
};

TEST(DeepNesting, IsFoundInTextUnderTheOutermostMember) {
    using util::DeepNesting;
    // Whichever comes first in the text decides: the 65th level is reported although the brackets
    // are never closed, but the stray x hides the depth behind it. Member c is passed over for b,
    // the outermost.
    const DepthCase cases[] = {
        {"flat", R"({"a":1,"b":[1,2]})", std::nullopt},
        {"64 levels in all", R"({"items":)" + nested(63) + "}", std::nullopt},
        {"65 levels in all", R"({"items":)" + nested(64) + "}", DeepNesting{"items"}},
        {"100,000 levels", R"({"items":)" + nested(100'000) + "}", DeepNesting{"items"}},
        {"deep in the second member", R"({"a":[1],"b":{"c":)" + nested(70) + "}}", DeepNesting{"b"}},
        {"an escaped member name", R"({"a\"b":)" + nested(70) + "}", DeepNesting{"a\"b"}},
        {"brackets inside texts", R"({"a":")" + std::string(100, '[') + R"("})", std::nullopt},
        {"the outermost value an array", nested(65), DeepNesting{std::nullopt}},
        {"unclosed, deep before the fault", R"({"items":)" + std::string(100, '['), DeepNesting{"items"}},
        {"no JSON before the depth", R"({"items":x)" + nested(100), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(util::find_deep_nesting(std::string_view(c.text), 64), c.found);
    }
}

TEST(DeepNesting, IsFoundInBuiltValuesWithoutRecursion) {
    using util::DeepNesting;
    // Parsing and freeing do not recurse in nlohmann; only what happens in between must not either.
    const DepthCase cases[] = {
        {"flat", R"({"a":1,"b":[1,2]})", std::nullopt},
        {"64 levels in all", R"({"items":)" + nested(63) + "}", std::nullopt},
        {"65 levels in all", R"({"items":)" + nested(64) + "}", DeepNesting{"items"}},
        {"100,000 levels", R"({"a":1,"items":)" + nested(100'000) + "}", DeepNesting{"items"}},
        {"deep in an object", R"({"a":[1],"b":{"c":)" + nested(70) + "}}", DeepNesting{"b"}},
        {"the outermost value an array", nested(65), DeepNesting{std::nullopt}},
        {"a scalar", "5", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Parsing comes first, so each text here must be whole JSON, unlike the unclosed and
        // broken ones above.
        EXPECT_EQ(util::find_deep_nesting(Json::parse(c.text), 64), c.found);
    }
}
