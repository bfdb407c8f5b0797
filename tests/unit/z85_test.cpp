#include <gtest/gtest.h>

#include <set>

#include "core/identity.hpp"
#include "util/z85.hpp"

using namespace orvelle;

struct Case {
    std::vector<std::uint8_t> bytes;
    std::string text;
};
const Case kCases[] = {
    {{0x86, 0x4F, 0xD2, 0x6F, 0xB5, 0x59, 0xF7, 0x5B}, "HelloWorld"},  // the reference vector
    {{0x00, 0x00, 0x00, 0x00}, "00000"},
    {{0xFF, 0xFF, 0xFF, 0xFF}, "%nSc0"},
    {{}, ""},
};

TEST(Z85, EncodesAndDecodesReferenceVectors) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(util::z85_encode(c.bytes), c.text);
        EXPECT_EQ(util::z85_decode(c.text), c.bytes);
    }
}

TEST(Z85, RejectsTextOutsideTheAlphabetOrLength) {
    EXPECT_FALSE(util::z85_decode("Hello"  "W"));
    EXPECT_FALSE(util::z85_decode("Hell~"));
    EXPECT_FALSE(util::z85_decode("%nSc1"));  // above 2^32 - 1
}

TEST(InvokeKey, IsTwentyZ85CharactersAndFreshEachTime) {
    const std::string alphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        auto key = core::make_invoke_key();
        ASSERT_EQ(key.size(), 20u);
        EXPECT_EQ(key.find_first_not_of(alphabet), std::string::npos) << key;
        ASSERT_TRUE(util::z85_decode(key).has_value());
        seen.insert(key);
    }
    EXPECT_EQ(seen.size(), 50u);
}
