/*
 * These tests ask each batch lookup of the static data once for a whole list, then ask the single
 * lookup for the same inputs one at a time and compare the answers. The fixture struct opens a
 * database in a temporary directory and reads its type ids, so the lists for types and materials
 * follow the data instead of being written out. The batch answers are maps keyed by what was
 * asked, an id or a name, so the order of the input plays no part. How an unknown input is
 * answered differs: types and names leave it out of the map, while materials keep an entry with no
 * rows.
 */
#include <gtest/gtest.h>

#include "static_data_fixture.hpp"

using namespace orvelle;

namespace {

// The batch lookups answer exactly what the single ones answer, for every type of the fixture.
struct SdeBatch : ::testing::Test {
    // The directory must be declared before the database: members are built in this order and
    // destroyed in reverse, so the files are still there while this handle is open.
    testkit::TempDir dir;
    std::shared_ptr<staticdata::SdeDb> sde = testkit::open_fixture_sde(dir);

    // A failed prepare or step ends the loop like the last row does, so an error shows up as a
    // short or empty list and not as a failure here.
    std::vector<std::int64_t> all_ids() {
        std::vector<std::int64_t> ids;
        auto db = sde->connection();
        auto stmt = db->prepare("SELECT type_id FROM types ORDER BY type_id");
        while (stmt && stmt->step().value_or(false)) ids.push_back(stmt->i64(0));
        return ids;
    }
};

TEST_F(SdeBatch, LoadsTypeInfosLikeTheSingleLookup) {
    auto ids = all_ids();
    // Without this floor an empty list would leave the loop below almost nothing to compare.
    ASSERT_GT(ids.size(), 50u);
    // No type has this id. It makes the loop take the branch where the single lookup finds nothing
    // and the batch must have no entry.
    ids.push_back(999999999);
    auto types = staticdata::load_type_infos(*sde, ids);
    ASSERT_TRUE(types.has_value()) << types.error();
    for (auto id : ids) {
        SCOPED_TRACE(id);
        auto single = staticdata::load_type_info(*sde, id);
        ASSERT_TRUE(single.has_value());
        auto it = types->find(id);
        if (!*single) {
            EXPECT_EQ(it, types->end());
            continue;
        }
        ASSERT_NE(it, types->end());
        EXPECT_EQ(it->second, **single);
    }
    EXPECT_TRUE(staticdata::load_type_infos(*sde, {})->empty());
}

TEST_F(SdeBatch, LoadsMaterialsLikeTheSingleLookup) {
    auto ids = all_ids();
    ids.push_back(999999999);
    // Here the unknown id must be present too, with an empty list, since the single lookup answers
    // it with an empty list.
    auto materials = staticdata::load_types_materials(*sde, ids);
    ASSERT_TRUE(materials.has_value()) << materials.error();
    // Counting the types that do have materials shows that the comparison was not just empty lists
    // against empty lists.
    std::size_t reprocessable = 0;
    for (auto id : ids) {
        SCOPED_TRACE(id);
        auto single = staticdata::load_type_materials(*sde, id);
        ASSERT_TRUE(single.has_value());
        ASSERT_TRUE(materials->contains(id));
        EXPECT_EQ(materials->at(id), *single);
        if (!single->empty()) ++reprocessable;
    }
    EXPECT_GT(reprocessable, 3u);
}

TEST_F(SdeBatch, FindsExactNamesLikeTheSingleLookup) {
    // The blanks around one Rifter matter: the map is keyed by the text exactly as asked, so that
    // entry must be found under the padded name and not under the trimmed one.
    const std::vector<std::string> names = {"Tritanium", "三钛合金", "  Rifter  ", "Rifter Blueprint", "裂谷级蓝图", "广播节点",
                                            "Broadcast Node", "Damage Control II", "Yoiul's Ascent Firework"};
    auto found = staticdata::find_types_by_exact_names(*sde, names);
    ASSERT_TRUE(found.has_value()) << found.error();
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        auto single = staticdata::find_type_by_name(*sde, name);
        ASSERT_TRUE(single.has_value() && single->has_value());
        ASSERT_TRUE(found->contains(name));
        EXPECT_EQ(found->at(name), **single);
    }
    // Names only the full lookup finds (case, blanks, built-in aliases) and names nothing has are left to it.
    auto others = staticdata::find_types_by_exact_names(*sde, {"tritanium", "Rif ter", "浓缩铀", "No Such Thing", "", "\xFF"});
    // The empty text and the single byte 0xFF, which is not valid UTF-8, must not make the whole
    // batch fail; they are just missing from the map.
    ASSERT_TRUE(others.has_value()) << others.error();
    EXPECT_TRUE(others->empty());
}

}  // namespace
