/*
 * Checks the choice of game window to bring forward: stepping to the next or previous character,
 * ordering clients by mapping, and finding one character's window. Windows are plain values made
 * by one helper, and tables pair each input with the result expected, under a label that names the
 * failing row. One test chains the ordering and the stepping while it restacks the list itself.
 * The last one covers the calls that do talk to a display, with none set.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "multibox/hotkeys.hpp"

namespace orvelle::multibox {
namespace {

using x11::GameWindow;

// The flags are taken as foreground, minimised but stored the other way round: client(2, "B",
// false, true) is a minimised window in the background.
GameWindow client(std::uint64_t id, std::string character, bool foreground = false, bool minimized = false) {
    return GameWindow{id, "EVE - " + character, character, 100, minimized, foreground};
}

struct CycleCase {
    const char* label;
    std::vector<GameWindow> windows;
    CycleDirection direction;
    std::vector<std::string> order;
    // Empty when there is nobody to switch to: no windows at all, or none with a character.
    std::optional<std::uint64_t> target;
};

// Names in the cycle order come first and the other characters follow as listed. With B, A over
// windows A, B, C the round is B, A, C: next from A gives C, id 3, and next from C wraps to B, id
// 2.
const CycleCase kCycleCases[] = {
    {"next from the first", {client(1, "A", true), client(2, "B"), client(3, "C")}, CycleDirection::Next, {}, 2},
    {"next from the last wraps", {client(1, "A"), client(2, "B"), client(3, "C", true)}, CycleDirection::Next, {}, 1},
    {"previous from the first goes to the last", {client(1, "A", true), client(2, "B"), client(3, "C")},
     CycleDirection::Previous, {}, 3},
    {"no foreground client: the first, next", {client(1, "A"), client(2, "B")}, CycleDirection::Next, {}, 1},
    {"no foreground client: the first, previous", {client(1, "A"), client(2, "B")}, CycleDirection::Previous, {}, 1},
    {"cycle order B, A over A, B, C: from B", {client(1, "A"), client(2, "B", true), client(3, "C")},
     CycleDirection::Next, {"B", "A"}, 1},
    {"cycle order B, A over A, B, C: from A", {client(1, "A", true), client(2, "B"), client(3, "C")},
     CycleDirection::Next, {"B", "A"}, 3},
    {"cycle order B, A over A, B, C: from C wraps to B", {client(1, "A"), client(2, "B"), client(3, "C", true)},
     CycleDirection::Next, {"B", "A"}, 2},
    {"offline names in the order are passed over", {client(1, "A", true), client(2, "B")}, CycleDirection::Next,
     {"Z", "A", "Y"}, 2},
    {"names compare without letter case", {client(1, "alpha", true), client(2, "Beta")}, CycleDirection::Next,
     {"BETA", "ALPHA"}, 2},
    {"a foreground window without a character starts at the first",
     {client(1, "", true), client(2, "B"), client(3, "C")}, CycleDirection::Previous, {}, 2},
    {"a character's first window is taken, minimised or not",
     {client(1, "A", true), client(2, "B", false, true), client(3, "B")}, CycleDirection::Next, {}, 2},
    {"nobody has a character", {client(1, ""), client(2, "")}, CycleDirection::Next, {}, std::nullopt},
    {"no windows", {}, CycleDirection::Next, {"A"}, std::nullopt},
};

TEST(CycleTarget, StepsThroughTheOnlineCharactersInOrder) {
    for (const auto& c : kCycleCases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(cycle_target(c.windows, c.direction, c.order), c.target);
    }
}

std::vector<std::uint64_t> ids(const std::vector<GameWindow>& windows) {
    std::vector<std::uint64_t> out;
    for (const auto& w : windows) out.push_back(w.hwnd);
    return out;
}

struct MappingCase {
    const char* label;
    std::vector<std::uint64_t> listed;  // as the stacking lists them
    std::vector<std::uint64_t> mapped;
    std::vector<std::uint64_t> expected;
};

// For {9, 3, 7, 1} with {3, 1} mapped, 3 and 1 lead in mapping order, then the rest follow sorted:
// 7, 9.
const MappingCase kMappingCases[] = {
    {"the mapping order, whatever the stacking", {3, 1, 2}, {1, 2, 3}, {1, 2, 3}},
    {"windows the manager does not hold come last, by id", {9, 3, 7, 1}, {3, 1}, {3, 1, 7, 9}},
    {"without a manager: by id", {5, 2, 4}, {}, {2, 4, 5}},
    {"mapped windows that are not clients are passed over", {2, 1}, {8, 2, 9, 1}, {2, 1}},
};

TEST(MappingOrder, OrdersClientsByMappingThenId) {
    for (const auto& c : kMappingCases) {
        SCOPED_TRACE(c.label);
        std::vector<GameWindow> windows;
        for (auto id : c.listed) windows.push_back(client(id, "P" + std::to_string(id)));
        EXPECT_EQ(ids(in_mapping_order(windows, c.mapped)), c.expected);
    }
}

// A window manager raises what it activates: the stacking list changes with every switch, the mapping order
// does not. Six steps each way from the fourth client visit all six.
TEST(MappingOrder, CyclingVisitsEveryClientWhileEachSwitchRestacks) {
    const std::vector<std::uint64_t> mapped{1, 2, 3, 4, 5, 6};
    for (auto direction : {CycleDirection::Next, CycleDirection::Previous}) {
        SCOPED_TRACE(direction == CycleDirection::Next ? "next" : "previous");
        std::vector<std::uint64_t> stack{4, 6, 2, 1, 5, 3};  // top first; 4 in front
        std::vector<std::uint64_t> visited;
        for (int step = 0; step < 6; ++step) {
            std::vector<GameWindow> listed;
            for (auto id : stack) listed.push_back(client(id, "P" + std::to_string(id), id == stack.front()));
            // Stepping through the raw stacking would bounce between two windows: 4 goes to 6, 6
            // is raised, and next from 6 leads back to 4.
            auto target = cycle_target(in_mapping_order(listed, mapped), direction, {});
            // Stops here on an empty result, which must not be dereferenced.
            ASSERT_TRUE(target);
            visited.push_back(*target);
            // Raising moves the window to the front: after the step from 4 to 5 the stack is 5, 4,
            // 6, 2, 1, 3.
            std::erase(stack, *target);
            stack.insert(stack.begin(), *target);
        }
        const std::vector<std::uint64_t> expected = direction == CycleDirection::Next
                                                        ? std::vector<std::uint64_t>{5, 6, 1, 2, 3, 4}
                                                        : std::vector<std::uint64_t>{3, 2, 1, 6, 5, 4};
        EXPECT_EQ(visited, expected);
    }
}

TEST(CharacterWindow, PrefersAClientThatIsNotMinimised) {
    // Id 1 is minimised and passed over; id 2 matches although its name is in lower case, and it
    // comes before id 4.
    std::vector<GameWindow> windows{client(1, "A", false, true), client(2, "a"), client(3, "B"), client(4, "A")};
    EXPECT_EQ(character_window(windows, "A"), 2u);
    // With all of them minimised the first one still counts.
    EXPECT_EQ(character_window({client(1, "A", false, true), client(2, "A", false, true)}, "A"), 1u);
    EXPECT_EQ(character_window(windows, "C"), std::nullopt);
    EXPECT_EQ(character_window(windows, "Ａ"), std::nullopt);  // only ASCII letters fold
}

TEST(GameWindowsWithoutDisplay, ListNothingAndActivateNothing) {
    // A fresh thread opens its own connection, so the unset variable is seen.
    std::string saved = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    ::unsetenv("DISPLAY");
    // Both values start as the opposite of what is expected, so the checks prove that the thread's
    // calls answered.
    std::vector<GameWindow> listed{client(1, "A")};
    bool activated = true;
    std::thread([&] {
        listed = x11::enumerate_game_windows(true);
        activated = x11::activate_window(0x400001);
    }).join();
    // The thread is joined by now, so putting the variable back for later tests cannot reach its
    // calls.
    if (!saved.empty()) ::setenv("DISPLAY", saved.c_str(), 1);
    EXPECT_TRUE(listed.empty());
    EXPECT_FALSE(activated);
}

}  // namespace
}  // namespace orvelle::multibox
