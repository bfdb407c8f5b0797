// The global server's watched-region table against the game's own map: every row reads the feed of the
// region its label names.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "home/tranquility_feed.hpp"
#include "staticdata/map_db.hpp"

namespace orvelle::home {
namespace {

// Made by the data generator from tests/fixtures/watched-region-systems.txt: one system of each region.
constexpr char kRegionMap[] = ORVELLE_REGION_DATAS "/map_tq.sqlite";

TEST(WatchedRegions, EveryRowsIdIsTheMapsIdOfTheRegionItNames) {
    auto map = staticdata::open_map_db(kRegionMap);
    ASSERT_TRUE(map) << map.error();
    auto db = (*map)->connection();
    auto stmt = db->prepare("SELECT name_en FROM regions WHERE id = ?1");
    ASSERT_TRUE(stmt) << stmt.error();
    std::set<std::int64_t> ids;
    for (const auto& row : kWatchedRegions) {
        SCOPED_TRACE(std::string(row.name) + " " + std::to_string(row.id));
        EXPECT_TRUE(ids.insert(row.id).second) << "watched twice";
        stmt->reset();
        stmt->bind(1, row.id);
        auto found = stmt->step();
        ASSERT_TRUE(found) << found.error();
        ASSERT_TRUE(*found) << "no region with this id in the map";
        EXPECT_EQ(stmt->text(0), row.english);
    }
}

}  // namespace
}  // namespace orvelle::home
