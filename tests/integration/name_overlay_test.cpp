/*
 * Applies a versioned JSON overlay of names, extra types and groups to a copy of the fixture's
 * static database, then reads back what changed. The tests open databases of their own, because
 * the version recorded in meta decides whether a later run does any work. Three things are checked
 * together: the returned count of changes, the rows of types, and that marker. Rows are flattened
 * to one string in SQL, so a single comparison covers several columns.
 */
#include <gtest/gtest.h>

#include "static_data_fixture.hpp"
#include "staticdata/name_overlay.hpp"

using namespace orvelle;
using testkit::TempDir;

namespace {

// One value of the database, as text ("NULL" for none, "-" for no row).
std::string value_of(staticdata::SdeDb& sde, const std::string& sql) {
    // Only the first column of the first row is read, so queries needing several columns join them
    // into one text. A statement that does not prepare comes back as "error: ...", which then
    // shows up in the failed comparison.
    auto db = sde.connection();
    auto stmt = db->prepare(sql);
    if (!stmt) return "error: " + stmt.error();
    auto row = stmt->step();
    if (!row || !*row) return "-";
    return stmt->is_null(0) ? "NULL" : stmt->text(0);
}

std::string marker(staticdata::SdeDb& sde) { return value_of(sde, "SELECT value FROM meta WHERE key = 'serenity_overlay'"); }

std::string type_row(staticdata::SdeDb& sde, std::int64_t id) {
    // In SQLite, joining NULL with || makes the whole text NULL, so the nullable columns go
    // through COALESCE. Without it, a type with no market group would lose its entire row.
    return value_of(sde, "SELECT group_id || '|' || name || '|' || COALESCE(name_cn, 'NULL') || '|' || volume || '|' ||"
                         " portion_size || '|' || COALESCE(market_group_id, 'NULL') || '|' || published"
                         " FROM types WHERE type_id = " + std::to_string(id));
}

// Every row of types, to tell whether a run changed anything.
std::string all_types(staticdata::SdeDb& sde) {
    // The inner ORDER BY keeps the joined text in the same order from run to run, so two snapshots
    // can be compared. The snapshot covers id, group and both names; a change to volume or
    // published would not show.
    return value_of(sde, "SELECT group_concat(type_id || ':' || group_id || ':' || name || ':' || COALESCE(name_cn, ''), ';')"
                         " FROM (SELECT * FROM types ORDER BY type_id)");
}

}  // namespace

TEST(NameOverlay, AppliesEachSectionAndRecordsTheVersion) {
    TempDir dir;
    // Type 74386 loses its group so that extra_groups has one to fill in, while 587 keeps group 25
    // and must not take the 999 offered to it.
    auto sde = testkit::open_fixture_sde(dir, "UPDATE types SET group_id = 0 WHERE type_id = 74386");
    const std::string rifter_before = type_row(*sde, 587);
    const auto doc = Json::parse(R"j({
        "version": 4,
        "names": {"587": "裂谷级(国服)", "+34": "  三钛 ", "abc": "x", "-": "y", "2048": " \u3000", "35": 5},
        "extra_types": {"900100": "传输导管(三神裔)", "900101": "演化：推进器升级", "587": "不应改变",
                        "900102": " \u3000", "x1": "bad"},
        "extra_groups": {"900100": 366, "900101": 0, "587": 999, "74386": 500, "900103": 366.0, "+900104": -5}
    })j");
    // Taken before the run: 2048 gets a blank name and 35 a number, so both rows must come out
    // identical.
    const std::string dc2_before = type_row(*sde, 2048);
    const std::string pyerite_before = type_row(*sde, 35);

    auto changed = staticdata::apply_name_overlay(*sde, doc.dump());
    ASSERT_TRUE(changed.has_value()) << changed.error();
    // Two new types, one group filled in (74386), two names set (587 and 34).
    EXPECT_EQ(*changed, 5u);
    EXPECT_EQ(marker(*sde), "4");

    struct Expect {
        std::int64_t id;
        std::string row;
    };
    // An added type carries its one name in both name columns, with volume 0.0, portion size 1, no
    // market group and published set. The group of 900100 arrives with the new row and adds
    // nothing to the count of 5.
    const Expect rows[] = {
        {900100, "366|传输导管(三神裔)|传输导管(三神裔)|0.0|1|NULL|1"},
        {900101, "0|演化：推进器升级|演化：推进器升级|0.0|1|NULL|1"},  // a group of 0 is no group
    };
    for (const auto& e : rows) {
        SCOPED_TRACE(e.id);
        EXPECT_EQ(type_row(*sde, e.id), e.row);
    }
    EXPECT_EQ(type_row(*sde, 900102), "-");  // a blank name adds nothing
    EXPECT_EQ(value_of(*sde, "SELECT name || '|' || name_cn || '|' || group_id FROM types WHERE type_id = 587"),
              "Rifter|裂谷级(国服)|25");  // not re-inserted, group kept, Chinese name set
    EXPECT_EQ(value_of(*sde, "SELECT name_cn FROM types WHERE type_id = 34"), "  三钛 ");  // "+34", blanks kept
    EXPECT_EQ(value_of(*sde, "SELECT group_id FROM types WHERE type_id = 74386"), "500");
    EXPECT_EQ(type_row(*sde, 2048), dc2_before);
    EXPECT_EQ(type_row(*sde, 35), pyerite_before);
    EXPECT_NE(type_row(*sde, 587), rifter_before);
}

TEST(NameOverlay, SecondRunWithTheSameVersionChangesNothing) {
    TempDir dir;
    auto sde = testkit::open_fixture_sde(dir);
    const std::string doc = R"j({"version": 4, "names": {"587": "裂谷级(国服)"}, "extra_types": {"900100": "新船"},
                                "extra_groups": {"900100": 25}})j";
    auto first = staticdata::apply_name_overlay(*sde, doc);
    ASSERT_TRUE(first.has_value()) << first.error();
    EXPECT_EQ(*first, 2u);
    const std::string after_first = all_types(*sde);

    // Counting starts after the first run, so only the statements of the repeated run are seen.
    auto counter = testkit::count_statements(*sde);
    auto second = staticdata::apply_name_overlay(*sde, doc);
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_EQ(*second, 0u);
    EXPECT_EQ(counter->count(), 2);  // the table creation and the marker query
    EXPECT_EQ(all_types(*sde), after_first);
}

TEST(NameOverlay, NewVersionAppliesAgainWithoutOverwritingAddedTypes) {
    TempDir dir;
    auto sde = testkit::open_fixture_sde(dir);
    // No group is given here, which leaves 900100 with a gap that version 4 can fill.
    auto v3 = staticdata::apply_name_overlay(*sde, R"j({"version": 3, "extra_types": {"900100": "旧名"}})j");
    ASSERT_TRUE(v3.has_value()) << v3.error();
    EXPECT_EQ(marker(*sde), "3");

    auto v4 = staticdata::apply_name_overlay(
        *sde, R"j({"version": 4, "names": {"587": "裂谷级"}, "extra_types": {"900100": "新名"}, "extra_groups": {"900100": 366}})j");
    ASSERT_TRUE(v4.has_value()) << v4.error();
    // Rifter's name counts though it is unchanged; the added type keeps its name and only gains its group.
    EXPECT_EQ(*v4, 2u);
    EXPECT_EQ(value_of(*sde, "SELECT name || '|' || name_cn || '|' || group_id FROM types WHERE type_id = 900100"),
              "旧名|旧名|366");
    EXPECT_EQ(marker(*sde), "4");
}

TEST(NameOverlay, VersionIsASigned64BitIntegerElseOne) {
    // A string, a float, a missing field, a document that is not an object, and 2^63, one past the
    // largest signed value, all fall back to 1. Negative versions are kept as they are.
    const std::pair<std::string, std::string> cases[] = {
        {R"j({"version": 4})j", "4"},
        {R"j({"version": "4"})j", "1"},
        {R"j({"version": 4.0})j", "1"},
        {R"j({"version": -2})j", "-2"},
        {R"j({"version": 9223372036854775807})j", "9223372036854775807"},
        {R"j({"version": 9223372036854775808})j", "1"},
        {R"j({})j", "1"},
        {R"j([4])j", "1"},
    };
    for (const auto& [doc, expected] : cases) {
        SCOPED_TRACE(doc);
        // A fresh database per case: several cases expect "1", and a marker left by an earlier one
        // would satisfy the check without this run having written anything.
        TempDir dir;
        auto sde = testkit::open_fixture_sde(dir);
        const std::string before = all_types(*sde);
        auto changed = staticdata::apply_name_overlay(*sde, doc);
        ASSERT_TRUE(changed.has_value()) << changed.error();
        // With no sections there is nothing to change, yet the version is still recorded.
        EXPECT_EQ(*changed, 0u);
        EXPECT_EQ(marker(*sde), expected);
        EXPECT_EQ(all_types(*sde), before);
    }
}

TEST(NameOverlay, MalformedDocumentWritesNothing) {
    TempDir dir;
    auto sde = testkit::open_fixture_sde(dir);
    // The closing braces are missing. Version 4 stands before the break but must not reach the
    // marker.
    auto changed = staticdata::apply_name_overlay(*sde, R"j({"version": 4, "names": {"587": "x")j");
    ASSERT_FALSE(changed.has_value());
    EXPECT_TRUE(changed.error().starts_with("名称覆盖包解析失败：")) << changed.error();
    EXPECT_GT(changed.error().size(), std::string("名称覆盖包解析失败：").size());
    EXPECT_EQ(marker(*sde), "-");
}

TEST(NameOverlay, FailedRunLeavesTheDatabaseAsItWasAndIsRepeated) {
    TempDir dir;
    // The trigger refuses only the Chinese name of type 34, so the document's other changes are
    // valid by themselves and must still be undone with it.
    auto sde = testkit::open_fixture_sde(dir, R"j(
        CREATE TRIGGER refuse BEFORE UPDATE OF name_cn ON types WHEN NEW.type_id = 34
        BEGIN SELECT RAISE(ABORT, 'refused by test'); END;)j");
    const std::string before = all_types(*sde);
    const std::string doc = R"j({"version": 4, "names": {"587": "裂谷级(国服)", "34": "三钛"}, "extra_types": {"900100": "新船"}})j";

    auto failed = staticdata::apply_name_overlay(*sde, doc);
    ASSERT_FALSE(failed.has_value());
    EXPECT_NE(failed.error().find("refused by test"), std::string::npos) << failed.error();
    EXPECT_EQ(all_types(*sde), before);  // the added type and Rifter's name went back with the rest
    EXPECT_EQ(marker(*sde), "-");

    ASSERT_TRUE(sde->connection()->exec("DROP TRIGGER refuse"));
    auto again = staticdata::apply_name_overlay(*sde, doc);
    ASSERT_TRUE(again.has_value()) << again.error();
    // One added type and two names: the failed run left no marker, so the same version is applied
    // in full.
    EXPECT_EQ(*again, 3u);
    EXPECT_EQ(marker(*sde), "4");
}

TEST(NameOverlay, ShippedDocumentApplies) {
    auto doc = Json::parse(staticdata::name_overlay_document());
    ASSERT_TRUE(doc.is_object());
    for (const char* key : {"names", "extra_types", "extra_groups"}) EXPECT_TRUE(doc[key].is_object()) << key;
    TempDir dir;
    auto sde = testkit::open_fixture_sde(dir);
    auto changed = staticdata::apply_name_overlay(*sde);
    ASSERT_TRUE(changed.has_value()) << changed.error();
    // The document's contents may grow, so no count is expected here, only that its own version
    // was recorded.
    EXPECT_EQ(marker(*sde), std::to_string(doc["version"].get<std::int64_t>()));
}
