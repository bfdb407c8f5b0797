#include <gtest/gtest.h>

#include "multibox/x11/game_windows.hpp"

namespace orvelle::multibox::x11 {
namespace {

struct NameCase {
    const char* title;
    const char* character;
};

const NameCase kNameCases[] = {
    {"EVE - 示例角色A", "示例角色A"},
    {"示例角色A - EVE", "示例角色A"},
    {"  EVE -   示例角色A  ", "示例角色A"},
    {"eve - Some Pilot", "Some Pilot"},
    {"Eve - Some Pilot", "Some Pilot"},
    {"a - b - 最后一个", "最后一个"},
    {"示例角色A - Eve", ""},  // not the exact suffix, yet the word left is no name
    {"示例角色A - Eve Online", "Eve Online"},
    {"EVE", ""},
    {"eve", ""},
    {"EVE - EVE", ""},
    {"   ", ""},
    {"", ""},
    {"示例角色A", "示例角色A"},
    {"\u3000EVE - 甲\u3000", "甲"},  // ideographic spaces trim too
    {"EVE-甲", "EVE-甲"},
};

TEST(CharacterNameFromTitle, TakesTheNameOutOfEachTitle) {
    for (const auto& c : kNameCases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(character_name_from_title(c.title), c.character);
    }
}

}  // namespace
}  // namespace orvelle::multibox::x11
