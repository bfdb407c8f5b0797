/*
 * Checks the packaged volume looked up from a ship's group and type ids, and the volume stored for
 * a type once that lookup is applied to its own volume. Ids without a packaged volume must give an
 * empty optional, and the stored volume then stays as passed in.
 */
#include <gtest/gtest.h>

#include "staticdata/packaged_volumes.hpp"

using namespace orvelle;

namespace {

constexpr auto None = std::nullopt;

TEST(PackagedVolumes, GivesShipsTheirPackagedVolumeByGroup) {
    struct Case { std::string name; std::int64_t group_id, type_id; std::optional<double> packaged; };
    // Group 941 appears twice with different results, 500,000 and 50,000, so the group alone
    // cannot decide: type 42244 has to win over its group's figure.
    const Case cases[] = {
        {"Rifter (frigate)", 25, 587, 2'500},
        {"Thorax (cruiser)", 26, 627, 10'000},
        {"Catalyst (destroyer)", 420, 16240, 5'000},
        {"Drake (combat battlecruiser)", 419, 24698, 15'000},
        {"Raven (battleship)", 27, 638, 50'000},
        {"Badger (hauler)", 28, 648, 20'000},
        {"Procurer (mining barge)", 463, 17480, 3'750},
        {"Impairor (corvette)", 237, 596, 2'500},
        {"Gallente Shuttle", 31, 11129, 500},
        {"Tengu (strategic cruiser)", 963, 29984, 5'000},
        {"Charon (freighter)", 513, 20185, 1'000'000},
        {"Avatar (titan)", 30, 11567, 10'000'000},
        {"Orca", 941, 28606, 500'000},
        {"Porpoise, sized apart from its group", 941, 42244, 50'000},
        {"Bane (lancer dreadnought), the last group", 4594, 77283, 1'000'000},
        {"Tritanium (mineral)", 18, 34, None},
        {"Capsule", 29, 670, None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(staticdata::packaged_ship_volume(c.group_id, c.type_id), c.packaged);
    }
}

TEST(PackagedVolumes, KeepsEveryOtherTypesOwnVolume) {
    // The 27,289 passed in gives way to 2,500.
    EXPECT_EQ(staticdata::stored_volume(25, 587, 27'289), 2'500);
    EXPECT_EQ(staticdata::stored_volume(18, 34, 0.01), 0.01);
    EXPECT_EQ(staticdata::stored_volume(0, 0, 0), 0);
}

}  // namespace
