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

// Drawn from letters and digits only: a terminal leaves a trailing "." or other punctuation out of a clicked
// link, and the page then holds a key that every command is refused with.
TEST(InvokeKey, IsTwentyLettersAndDigitsAndFreshEachTime) {
    const std::string alphabet = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::set<std::string> seen;
    std::set<char> used;
    for (int i = 0; i < 5000; ++i) {
        auto key = core::make_invoke_key();
        ASSERT_EQ(key.size(), 20u);
        ASSERT_EQ(key.find_first_not_of(alphabet), std::string::npos) << key;
        seen.insert(key);
        used.insert(key.begin(), key.end());
    }
    EXPECT_EQ(seen.size(), 5000u);
    EXPECT_EQ(used.size(), alphabet.size());  // every letter and digit turns up among 100,000 characters
}
