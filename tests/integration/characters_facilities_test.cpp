/*
 * Tests how character and facility records are saved, listed, deleted and read. Writes go through
 * the named commands, as a client would send them, and the results are compared with command
 * output, raw table contents or the exact error text. Some tests place rows with direct SQL to
 * reach states that the commands refuse to store, then call the loaders and the JSON readers on
 * them. The rules covered are trimming, clamping, name length, strict column types and the
 * fallback to zero skills or bonuses when the stored text cannot be used.
 */
#include <gtest/gtest.h>

#include "inventory/characters.hpp"
#include "inventory/facilities.hpp"
#include "inventory_fixture.hpp"

using namespace orvelle;
using inventory::FacilityBonuses;
using inventory::IndustrySkills;

namespace {

// Adds record builders to the shared command fixture. An id of 0 asks for a new row; another id
// must belong to an existing row.
struct Records : testkit::WarehouseCommands {
    // Fills in each field because the command refuses a record that lacks one. The skills vector
    // needs four values, in the order they are used here. The updated_at of 0 is a filler that
    // saving replaces with the clock's time.
    Json character(std::int64_t id, const std::string& name, std::vector<int> skills = {0, 0, 0, 0},
                   const std::string& skills_json = "{}") {
        return {{"id", id}, {"name", name}, {"skill_planetology", skills[0]}, {"skill_advanced_planetology", skills[1]},
                {"skill_planetology_theory", skills[2]}, {"skill_command_center_upgrades", skills[3]},
                {"skills_json", skills_json}, {"updated_at", 0}};
    }
    Json facility(std::int64_t id, const std::string& name, double capacity = 0, const std::string& bonus = "{}") {
        return {{"id", id}, {"name", name}, {"kind", "launchpad"}, {"capacity_m3", capacity}, {"bonus_json", bonus},
                {"updated_at", 0}};
    }
    std::int64_t save_character(Json c) { return ok("upsert_character", {{"character", std::move(c)}}).get<std::int64_t>(); }
};

}  // namespace

// ---- characters ----

TEST_F(Records, SavesACharacterTrimmedWithClampedSkillsAndListsById) {
    // Skills are clamped to 0 through 5: -3 becomes 0, 4 stays and 9 becomes 5. The spaces around
    // the name go, while skills_json is kept as sent.
    auto first = save_character(character(0, "  Alpha  ", {-3, 0, 4, 9}, R"({"industry":5})"));
    auto second = save_character(character(0, "Beta"));
    EXPECT_GT(second, first);
    auto list = ok("list_characters");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["name"], "Alpha");
    EXPECT_EQ(list[0]["skill_planetology"], 0);
    EXPECT_EQ(list[0]["skill_advanced_planetology"], 0);
    EXPECT_EQ(list[0]["skill_planetology_theory"], 4);
    EXPECT_EQ(list[0]["skill_command_center_upgrades"], 5);
    EXPECT_EQ(list[0]["skills_json"], R"({"industry":5})");
    EXPECT_EQ(list[0]["updated_at"], kNow);
    EXPECT_EQ(list[1]["id"], second);

    // Moving the clock lets the check below tell a fresh stamp from the one set at creation.
    clock.advance(10);
    // A save with an existing id changes that row and returns the same id.
    EXPECT_EQ(save_character(character(first, "Alpha Prime", {1, 1, 1, 1})), first);
    list = ok("list_characters");
    EXPECT_EQ(list[0]["name"], "Alpha Prime");
    EXPECT_EQ(list[0]["updated_at"], kNow + 10);
}

TEST_F(Records, RefusesABlankNameAndAnIdNoRowHas) {
    // U+3000 is the full-width space of Chinese text; trimming must know it, or this name would
    // pass as non-blank.
    EXPECT_EQ(fails("upsert_character", {{"character", character(0, " \t\u3000")}}), "人物名称不能为空");
    // An unknown id is an error and not a request to insert a row under that id, as the count of 0
    // confirms.
    EXPECT_EQ(fails("upsert_character", {{"character", character(42, "Ghost")}}), "人物档案不存在：42");
    EXPECT_EQ(count("characters"), 0);
    EXPECT_EQ(fails("upsert_facility", {{"facility", facility(0, "   ")}}), "设施名称不能为空");
    EXPECT_EQ(fails("upsert_facility", {{"facility", facility(7, "Ghost")}}), "设施不存在：7");
    EXPECT_EQ(count("facilities"), 0);
}

// A name is at most 64 characters (counted as characters, not bytes): a longer one is refused and nothing saved.
TEST_F(Records, RefusesANameLongerThan64Characters) {
    // An empty error string means that the save is expected to succeed.
    struct Case { std::string name; std::string character_error, facility_error; };
    std::string cjk64;
    // This character takes three bytes in UTF-8, so the accepted name of 64 characters is 192
    // bytes long. A limit that counted bytes would refuse it.
    for (int i = 0; i < 64; ++i) cjk64 += "星";
    const Case cases[] = {
        {std::string(64, 'a'), "", ""},
        {cjk64, "", ""},
        {std::string(65, 'a'), "人物名称最多 64 个字符（收到 65 个）", "设施名称最多 64 个字符（收到 65 个）"},
        {std::string(5000, 'x'), "人物名称最多 64 个字符（收到 5000 个）", "设施名称最多 64 个字符（收到 5000 个）"},
        {cjk64 + "星", "人物名称最多 64 个字符（收到 65 个）", "设施名称最多 64 个字符（收到 65 个）"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name.size());
        // call() hands back the result without judging it, so accepted and refused names can share
        // one loop.
        auto saved = call("upsert_character", {{"character", character(0, c.name)}});
        EXPECT_EQ(saved ? std::string() : saved.error(), c.character_error);
        auto facility_saved = call("upsert_facility", {{"facility", facility(0, c.name)}});
        EXPECT_EQ(facility_saved ? std::string() : facility_saved.error(), c.facility_error);
    }
    // Just the two names of exactly 64 characters were stored.
    EXPECT_EQ(count("characters"), 2);
    EXPECT_EQ(count("facilities"), 2);
}

TEST_F(Records, ReportsABadFieldInTheShellsWords) {
    struct Case { Json record; std::string error; };
    auto missing = character(0, "A");
    missing.erase("skills_json");
    auto fraction = character(0, "A");
    fraction["skill_planetology"] = 2.5;
    auto wide = character(0, "A");
    // This is 2 to the power 32, one more than 32 bits can hold. Cut to 32 bits it would become a
    // plausible 0, so the command must refuse it.
    wide["skill_planetology"] = 4294967296LL;
    const Case cases[] = {
        {missing, "参数「character」（人物档案）无效（命令 upsert_character）：缺少字段「skills_json」"},
        {fraction, "参数「character」的字段「skill_planetology」无效（命令 upsert_character）：应为整数，收到小数 2.5"},
        {wide, "参数「character」的字段「skill_planetology」无效（命令 upsert_character）：整数 4294967296 超出整数范围"},
        {Json::array(), "参数「character」（人物档案）无效（命令 upsert_character）：应为对象，收到列表"},
    };
    // A wrong or incomplete record is reported against the parameter, a wrong value against its
    // field.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(fails("upsert_character", {{"character", c.record}}), c.error);
    }
    auto text_capacity = facility(0, "F");
    text_capacity["capacity_m3"] = "big";
    EXPECT_EQ(fails("upsert_facility", {{"facility", text_capacity}}),
              "参数「facility」的字段「capacity_m3」（容量）无效（命令 upsert_facility）：应为数字，收到文本 \"big\"");
}

TEST_F(Records, DeletesACharacterWithItsPlanetsOnly) {
    auto a = save_character(character(0, "A"));
    auto b = save_character(character(0, "B"));
    sql("INSERT INTO planets (character_id, name) VALUES (" + std::to_string(a) + ", 'p1'), (" + std::to_string(a) +
        ", 'p2'), (" + std::to_string(b) + ", 'p3')");
    EXPECT_TRUE(ok("delete_character", {{"id", a}}).is_null());
    EXPECT_EQ(dump("planets", "name"), "p3\n");
    EXPECT_EQ(dump("characters", "name"), "B\n");
    // Deleting an id that has no row counts as success and leaves the other character alone.
    EXPECT_TRUE(ok("delete_character", {{"id", 999}}).is_null());
    EXPECT_EQ(count("characters"), 1);
}

TEST_F(Records, ADeleteThatFailsAfterThePlanetsKeepsThePlanets) {
    auto a = save_character(character(0, "A"));
    sql("INSERT INTO planets (character_id, name) VALUES (" + std::to_string(a) + ", 'p1')");
    // The trigger makes the delete on characters fail. ABORT undoes just the failing statement, so
    // planets removed by an earlier statement come back only if both deletes share a transaction
    // that is rolled back.
    sql("CREATE TRIGGER no_delete BEFORE DELETE ON characters BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
    EXPECT_EQ(fails("delete_character", {{"id", a}}), "数据库拒绝了这次修改\n详情：refused by test");
    EXPECT_EQ(count("planets"), 1);
    EXPECT_EQ(count("characters"), 1);
}

TEST_F(Records, LoadsCharactersStrictly) {
    // Row 2 is inserted ahead of row 1 so that the order checked below must come from sorting by
    // id.
    sql("INSERT INTO characters (id, name, skills_json, updated_at) VALUES (2, 'B', '{\"industry\":3}', 1), (1, 'A', '{}', 1)");
    auto list = inventory::load_characters(db());
    ASSERT_TRUE(list.has_value()) << list.error();
    EXPECT_EQ((*list)[0].id, 1);
    EXPECT_EQ((*list)[1].id, 2);
    // load_character wraps an optional in a result: an error means that the read failed, while an
    // empty optional means that there is no such row.
    EXPECT_EQ((*inventory::load_character(db(), 2))->name, "B");
    EXPECT_EQ(*inventory::load_character(db(), 3), std::nullopt);
    EXPECT_EQ(inventory::character_industry_skills(state(), 2).industry, 3);

    // Shapes a cloud restore can store; reading does not convert between storage classes.
    for (const char* bad : {"skill_planetology = 3.5", "skill_planetology = 4294967296", "updated_at = 'soon'"}) {
        SCOPED_TRACE(bad);
        // SQLite columns accept values of other types, so these updates succeed and leave a real,
        // an oversized integer or a text where an integer is expected.
        sql(std::string("UPDATE characters SET ") + bad + " WHERE id = 1");
        EXPECT_FALSE(inventory::load_characters(db()).has_value());
        // Character 2 has a sound row, yet its skills fall back to zero while row 1 is bad. One
        // unreadable row affects the skills of the others too.
        EXPECT_EQ(inventory::character_industry_skills(state(), 2), IndustrySkills{});
        // Restores row 1 so that the next case has a single bad value.
        sql("UPDATE characters SET skill_planetology = 0, updated_at = 1 WHERE id = 1");
    }
}

TEST_F(Records, ReadsIndustrySkillsFromTheJsonText) {
    struct Case { std::string json; IndustrySkills skills; };
    // The expected values stand in the order industry, advanced_industry, encryption, science_1,
    // science_2. Whole numbers are clamped to 0 through 5, but 4.0, the text "4", true and null
    // count as 0. The integer above the signed 64-bit range also gives 0 without spoiling its
    // neighbours. Text that is not one complete JSON object gives zeros throughout; trailing
    // spaces are allowed.
    const Case cases[] = {
        {R"({"industry":5,"science_1":4})", {5, 0, 0, 4, 0}},
        {R"({"industry":4.0,"advanced_industry":"4","encryption":-1})", {0, 0, 0, 0, 0}},
        {R"({"industry":4294967295,"science_2":4294967301})", {5, 0, 0, 0, 5}},  // clamped, not cut to 32 bits
        {R"({"industry":18446744073709551615,"encryption":3,"other":[1]})", {0, 0, 3, 0, 0}},
        {R"({"industry":true,"advanced_industry":null,"encryption":{},"science_1":[2],"science_2":2})", {0, 0, 0, 0, 2}},
        {R"([5])", {}},
        {"", {}},
        {R"({"industry":5} x)", {}},
        {R"({"industry":3}  )", {3, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(inventory::industry_skills_from_json(c.json), c.skills);
    }
    auto id = save_character(character(0, "A", {0, 0, 0, 0}, R"({"industry":5,"science_1":4})"));
    EXPECT_EQ(inventory::character_industry_skills(state(), id), (IndustrySkills{5, 0, 0, 4, 0}));
    EXPECT_EQ(inventory::character_industry_skills(state(), id + 1), IndustrySkills{});
    // No id, 0 and a negative id all mean that no character is chosen, which gives zero skills and
    // not an error.
    for (std::optional<std::int64_t> none : {std::optional<std::int64_t>(), std::optional<std::int64_t>(0),
                                             std::optional<std::int64_t>(-3)})
        EXPECT_EQ(inventory::character_industry_skills(state(), none), IndustrySkills{});
}

// ---- facilities ----

TEST_F(Records, SavesFacilitiesWithTheirCapacityRule) {
    // A negative capacity is stored as 0, while the fraction in 1500.5 below is kept.
    auto id = ok("upsert_facility", {{"facility", facility(0, "  Pad  ", -5)}}).get<std::int64_t>();
    ok("upsert_facility", {{"facility", facility(0, "Store", 1500.5)}});
    auto list = ok("list_facilities");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["name"], "Pad");
    EXPECT_EQ(list[0]["capacity_m3"], 0.0);
    EXPECT_EQ(list[1]["capacity_m3"], 1500.5);
    EXPECT_EQ(list[0]["updated_at"], kNow);
    EXPECT_EQ(ok("upsert_facility", {{"facility", facility(id, "Pad 2", 0, R"({"time_bonus":0.25})")}}), id);
    list = ok("list_facilities");
    EXPECT_EQ(list[0]["name"], "Pad 2");
    EXPECT_EQ(list[0]["bonus_json"], R"({"time_bonus":0.25})");

    // The command is not used to store a NULL kind, so SQL puts it there; the list must show it as
    // an empty string.
    sql("UPDATE facilities SET kind = NULL WHERE id = " + std::to_string(id));
    EXPECT_EQ(ok("list_facilities")[0]["kind"], "");
    EXPECT_TRUE(ok("delete_facility", {{"id", id}}).is_null());
    EXPECT_TRUE(ok("delete_facility", {{"id", 9999}}).is_null());
    EXPECT_EQ(ok("list_facilities").size(), 1u);
}

TEST_F(Records, ReadsFacilityBonusesWithinTheirRanges) {
    struct Case { std::string json; FacilityBonuses bonuses; };
    // The expected values are material, time and invention. Material runs from 0 to 0.9, so 1
    // becomes 0.9 and -0.5 becomes 0. Invention may be negative, but not below -0.9. Text, null
    // and true count as 0, and so does JSON that is not an object.
    const Case cases[] = {
        {"not json", {}},
        {"[0.1]", {}},
        {"{}", {}},
        {R"({"material_bonus":1})", {0.9, 0, 0}},
        {R"({"invention_bonus":-2})", {0, 0, -0.9}},
        {R"({"time_bonus":"0.2"})", {0, 0, 0}},
        {R"({"time_bonus":0.25,"material_bonus":0.02,"other":7})", {0.02, 0.25, 0}},
        {R"({"material_bonus":-0.5,"invention_bonus":0.1})", {0, 0, 0.1}},
        {R"({"time_bonus":null,"material_bonus":true})", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(inventory::read_facility_bonuses(c.json), c.bonuses);
    }
}

TEST_F(Records, ListsAreEmptyOnANewServerDatabase) {
    // An empty table must give an empty array, which Json keeps distinct from null.
    EXPECT_EQ(ok("list_characters"), Json::array());
    EXPECT_EQ(ok("list_facilities"), Json::array());
}
