/*
 * Checks how post_load completes a fit: the mode it gives the ship, the states it lowers, and how
 * it splits drone stacks and moves fighters into tubes. A test builds a fit with on() and item(),
 * passes it through complete() and compares the result with expected values. Order counts as well
 * as content, because results are read by position in items.
 */
#include <gtest/gtest.h>

#include "fitting_fixture.hpp"
#include "post_load.hpp"

namespace fit = zav_dogma_engine::fit;
using S = fit::SlotType;
using St = fit::State;

namespace {

fit::FitItem item(std::int32_t type, S slot, std::optional<std::uint16_t> index, St state, std::uint32_t quantity = 1) {
    fit::FitItem i;
    i.type_id = type;
    i.slot = {slot, index};
    i.state = state;
    i.quantity = quantity;
    return i;
}

fit::Fit complete(const fit::Fit& f) { return zav_format::post_load(fitting_fixture::sde(), f); }

fit::Fit on(std::int32_t hull, std::vector<fit::FitItem> items) {
    fit::Fit f;
    f.ship.type_id = hull;
    f.items = std::move(items);
    return f;
}

}  // namespace

TEST(PostLoad, PicksTheHullsFirstModeUnlessOneIsNamed) {
    const auto* modes = fitting_fixture::sde().type_by_id(34317)->mode_type_ids();
    // An ASSERT, because the next line dereferences modes.
    ASSERT_NE(modes, nullptr);
    EXPECT_EQ(complete(on(34317, {})).ship.mode, modes->Get(0));
    auto named = on(34317, {});
    named.ship.mode = 34321;
    EXPECT_EQ(complete(named).ship.mode, 34321);
    EXPECT_EQ(complete(on(81001, {})).ship.mode, std::nullopt);
}

TEST(PostLoad, KeepsCloaksOnlineAndLowersBeyondGroupLimits) {
    // Only one 81007 may stay active. The first in list order keeps its state and the two after it
    // drop to Online, the one in a medium slot included. The active 81030 also becomes Online,
    // while the offline one is not raised.
    auto f = on(81001, {item(81030, S::High, 0, St::Active), item(81030, S::High, 1, St::Offline),
                        item(81007, S::Low, 0, St::Active), item(81007, S::Low, 1, St::Active), item(81007, S::Medium, 0, St::Active)});
    auto done = complete(f);
    const St kStates[] = {St::Online, St::Offline, St::Active, St::Online, St::Online};
    ASSERT_EQ(done.items.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(done.items[i].state, kStates[i]);
    }
}

TEST(PostLoad, SplitsDroneStacksToWhatTheShipControls) {
    // Three may fly: a stack of 5 becomes 3 active and 2 offline at its place.
    auto split = complete(on(81031, {item(81033, S::DroneBay, std::nullopt, St::Active, 5), item(81002, S::Low, 0, St::Online)}));
    ASSERT_EQ(split.items.size(), 3u);
    EXPECT_EQ(split.items[0], item(81033, S::DroneBay, std::nullopt, St::Active, 3));
    EXPECT_EQ(split.items[1], item(81033, S::DroneBay, std::nullopt, St::Offline, 2));
    // The remainder is inserted right behind the active part, so this module moves from position 1
    // to 2.
    EXPECT_EQ(split.items[2], item(81002, S::Low, 0, St::Online));

    // 50 Mbit/s: heavier drones first, two heavies use it all and the light stack stays in the bay.
    auto bandwidth = complete(on(81031, {item(81033, S::DroneBay, std::nullopt, St::Active, 2),
                                         item(81032, S::DroneBay, std::nullopt, St::Active, 3)}));
    // The heavies take 25 Mbit/s each, so the third stays behind although the ship controls three
    // drones. The stacks keep their list order even though the heavier one is served first.
    ASSERT_EQ(bandwidth.items.size(), 3u);
    EXPECT_EQ(bandwidth.items[0], item(81033, S::DroneBay, std::nullopt, St::Offline, 2));
    EXPECT_EQ(bandwidth.items[1], item(81032, S::DroneBay, std::nullopt, St::Active, 2));
    EXPECT_EQ(bandwidth.items[2], item(81032, S::DroneBay, std::nullopt, St::Offline, 1));

    // No drone violation: nothing is touched.
    auto calm = on(81031, {item(81033, S::DroneBay, std::nullopt, St::Active, 3)});
    EXPECT_EQ(complete(calm), calm);
}

TEST(PostLoad, LaunchesFightersIntoTheLowestFreeTubes) {
    auto done = complete(on(81034, {item(81035, S::FighterBay, std::nullopt, St::Offline, 30),
                                    item(81036, S::FighterBay, std::nullopt, St::Offline, 6)}));
    // 30 fighters fill three tubes with 9 each, 27 in all, and leave 3 in the bay. The tube items
    // are appended after the bay stacks.
    ASSERT_EQ(done.items.size(), 5u);
    EXPECT_EQ(done.items[0], item(81035, S::FighterBay, std::nullopt, St::Offline, 3));
    EXPECT_EQ(done.items[1], item(81036, S::FighterBay, std::nullopt, St::Offline, 6));  // no light tubes
    for (std::uint16_t t = 0; t < 3; ++t) {
        SCOPED_TRACE(t);
        EXPECT_EQ(done.items[2 + t], item(81035, S::FighterTube, t, St::Active, 9));
    }
    // A tube already taken is skipped, and a stack used up disappears from the bay.
    auto partly = complete(on(81034, {item(81035, S::FighterTube, 1, St::Active, 9), item(81035, S::FighterBay, std::nullopt, St::Offline, 18)}));
    // The 18 fighters go as 9 and 9 into tubes 0 and 2, so one old and two new items remain.
    ASSERT_EQ(partly.items.size(), 3u);
    EXPECT_EQ(partly.items[1], item(81035, S::FighterTube, 0, St::Active, 9));
    EXPECT_EQ(partly.items[2], item(81035, S::FighterTube, 2, St::Active, 9));
}
