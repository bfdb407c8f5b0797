/*
 * These tests check the static data lookups (types by name or id, blueprints, materials, Chinese
 * names) and the search and statistics commands built on them. Tests that change the data do it
 * with SQL on a temporary copy, so each expected value follows from the fixture plus the few
 * statements beside it. Where possible the answer is held against rows read directly with SQL,
 * through raw_materials, and not against numbers written here. Lookups return a result that wraps
 * an optional or a list, so the tests keep three outcomes apart: an error, a valid answer of
 * nothing, and a found value.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "app/command_table.hpp"
#include "core/dispatcher.hpp"
#include "static_data_fixture.hpp"
#include "staticdata/sde_db.hpp"
#include "util/text.hpp"
#include "util/worker_pool.hpp"

using namespace orvelle;
using testkit::TempDir;

namespace {

// Ids of the fixture lists (tests/fixtures/sde-types.txt) and of what the generator adds for their recipes.
constexpr std::int64_t kRifter = 587, kRifterBlueprint = 691;
constexpr std::int64_t kDamageControl2 = 2048, kDamageControl2Blueprint = 2049;
constexpr std::int64_t kEnrichedUranium = 44, kLiquidOzone = 16273, kBroadcastNode = 2867;
// Both formulas make kTungstenCarbide, which lets them compete in the blueprint test below. In the
// unchanged fixture 46207 is published and 45732 is not.
constexpr std::int64_t kTungstenCarbide = 16672, kTungstenCarbideFormula = 46207, kTestReactionFormula = 45732;

// An error and an empty answer both come back as nullopt, but the error is first recorded as a
// test failure, so a case that expects nullopt cannot pass because the lookup failed. It uses
// EXPECT because gtest's ASSERT macros need a function that returns void.
std::optional<std::int64_t> found_id(const Result<std::optional<staticdata::TypeInfo>>& r) {
    EXPECT_TRUE(r.has_value()) << r.error();
    if (!r || !*r) return std::nullopt;
    return (*r)->type_id;
}

// Material rows straight from the table, largest first, to hold a lookup against.
std::vector<std::pair<std::int64_t, std::int64_t>> raw_materials(staticdata::SdeDb& sde, const std::string& sql) {
    // The query must give two integer columns. Callers that need only one number, such as a count
    // or a time, select a constant 0 as the second.
    std::vector<std::pair<std::int64_t, std::int64_t>> rows;
    auto db = sde.connection();
    auto stmt = db->prepare(sql);
    // A statement that fails to prepare fails the test and leaves the rows empty; the function
    // still returns so that the caller can go on.
    EXPECT_TRUE(stmt.has_value());
    while (stmt && stmt->step().value_or(false)) rows.emplace_back(stmt->i64(0), stmt->i64(1));
    return rows;
}

// Reduces the lookup's rows to the shape of raw_materials, so that one comparison of vectors
// checks ids, quantities and order together.
std::vector<std::pair<std::int64_t, std::int64_t>> ids_and_quantities(const std::vector<staticdata::MaterialRow>& rows) {
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    for (const auto& m : rows) out.emplace_back(m.material_type_id, m.quantity);
    return out;
}

}  // namespace

// One name lookup on its own copy of the database. An empty setup_sql leaves the copy as it is,
// and an expected nullopt means that the lookup succeeds and finds nothing.
struct NameCase {
    std::string label;
    std::string setup_sql;  // run on the copy before the lookup
    std::string query;
    std::optional<std::int64_t> expected;
};

// The cases go from exact names to looser matches and then to the built-in names. In the loose
// match both sides lose their blanks and ASCII case, so "damagecontrol ii" and "Damage Control II"
// both become "damagecontrolii". The built-in names are stricter about spelling, since one blank
// inside "液 氧" is enough to miss, but wider in reach, since they also give a type with published =
// 0.
TEST(FindTypeByName, FollowsTheMatchingRules) {
    const NameCase cases[] = {
        {"exact English name", "", "Rifter", kRifter},
        {"trimmed, ASCII case ignored", "", "  rIFTER \t", kRifter},
        {"blanks removed, case ignored", "", "damagecontrol ii", kDamageControl2},
        {"extra blanks inside", "", "Damage   Control II", kDamageControl2},
        {"exact Chinese name", "", "裂谷级", kRifter},
        {"Chinese name with an ideographic space", "", "损伤控制\u3000II", kDamageControl2},
        {"Chinese name with blanks removed", "", "损伤控制II", kDamageControl2},
        {"unpublished types are not found", "", "Test Reaction Blueprint", std::nullopt},
        {"nothing of that name", "", "Rifter Navy Issue", std::nullopt},
        {"built-in name when the database has none",
         "UPDATE types SET name_cn = NULL WHERE type_id = 2867", "广播节点", kBroadcastNode},
        {"built-in alias", "", "液氧", kLiquidOzone},
        {"another alias", "", "浓缩铀", kEnrichedUranium},
        {"built-in names reach unpublished types",
         "UPDATE types SET published = 0 WHERE type_id = 16273", "液氧", kLiquidOzone},
        {"built-in names compare byte for byte", "", "液 氧", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case gets a new directory and copy because setup_sql changes rows; with a shared
        // copy, the name removed for one case would still be missing in the next.
        TempDir dir;
        auto sde = testkit::open_fixture_sde(dir, c.setup_sql);
        EXPECT_EQ(found_id(staticdata::find_type_by_name(*sde, c.query)), c.expected);
    }
}

// Text made only of blanks, including the ideographic space U+3000, must be answered with nothing
// before any SQL is run.
TEST(FindTypeByName, BlankTextAsksNothing) {
    TempDir dir;
    auto sde = testkit::open_fixture_sde(dir);
    for (std::string blank : {"", "   ", "\u3000\t\n"}) {
        SCOPED_TRACE(blank);
        // The counter starts after the database is open, so statements run while opening it are
        // not counted, and a new one is made for each text.
        auto counter = testkit::count_statements(*sde);
        EXPECT_EQ(found_id(staticdata::find_type_by_name(*sde, blank)), std::nullopt);
        EXPECT_EQ(counter->count(), 0);
    }
}

// The added rows differ only in case and blanks, so each query below has two candidates and the
// ranking decides. "cargo pod" matches neither spelling exactly, and "CargoPod" with 8 characters
// beats "Cargo Pod" with 9. For "warpcoil" it is 9 characters against the 10 of "WARP  COIL",
// which has two blanks.
TEST(FindTypeByName, PrefersExactNamesThenTheShortestEnglishName) {
    TempDir dir;
    auto sde = testkit::open_fixture_sde(dir, R"(
        INSERT INTO types (type_id, group_id, name, name_cn, published) VALUES
            (900001, 25, 'Probe unit', NULL, 1), (900002, 25, 'probe unit', NULL, 1),
            (900003, 25, 'Cargo Pod', NULL, 1), (900004, 25, 'CargoPod', NULL, 1),
            (900005, 25, 'Warp Coil', NULL, 1), (900006, 25, 'WARP  COIL', '曲速线圈', 1);)");
    const std::pair<std::string, std::int64_t> cases[] = {
        {"probe unit", 900002},  // exact beats a case-insensitive match with a lower id
        {"Probe unit", 900001},
        {"Cargo Pod", 900003},   // exact beats a shorter blank-insensitive match
        {"cargo pod", 900004},   // neither exact: the shorter English name
        {"CARGOPOD", 900004},
        {"warpcoil", 900005},    // the shorter name wins also over a longer one that has a Chinese name
    };
    for (const auto& [query, expected] : cases) {
        SCOPED_TRACE(query);
        EXPECT_EQ(found_id(staticdata::find_type_by_name(*sde, query)), expected);
    }
}

TEST(LoadTypeInfo, ReadsTheTypeWithItsMetaGroup) {
    TempDir dir;
    auto sde = testkit::open_fixture_sde(dir);
    auto t = staticdata::load_type_info(*sde, kDamageControl2);
    ASSERT_TRUE(t.has_value()) << t.error();
    ASSERT_TRUE(t->has_value());
    // Held against the rows themselves.
    auto db = sde->connection();
    // This is an inner join, so a row comes back only when the type also has a meta group entry;
    // the step check below fails if either row is gone.
    auto row = db->prepare("SELECT t.group_id, t.name, t.name_cn, t.volume, t.portion_size, t.market_group_id, m.meta_group_id"
                           " FROM types t JOIN meta_types m USING (type_id) WHERE type_id = 2048");
    ASSERT_TRUE(row && row->step().value_or(false));
    EXPECT_EQ((*t)->type_id, kDamageControl2);
    EXPECT_EQ((*t)->group_id, row->i64(0));
    EXPECT_EQ((*t)->name, row->text(1));
    EXPECT_EQ((*t)->name_cn, row->opt_text(2));
    EXPECT_EQ((*t)->volume, row->f64(3));
    EXPECT_EQ((*t)->portion_size, row->i64(4));
    EXPECT_EQ((*t)->market_group_id, row->opt_i64(5));
    EXPECT_EQ((*t)->meta_group_id, row->opt_i64(6));
    // Two empty optionals would compare equal in the line above, so this makes sure that a real
    // meta group was read.
    ASSERT_TRUE((*t)->meta_group_id.has_value());

    // The keys are compared as a list, so their order counts as well as their names. It is not
    // alphabetical, so the Json type has to keep the order in which the keys were inserted.
    auto json = Json(**t);
    std::vector<std::string> keys;
    for (const auto& [key, value] : json.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"type_id", "group_id", "name", "name_cn", "volume", "portion_size",
                                              "market_group_id", "meta_group_id"}));
}

// An id that no type has is a successful lookup with an empty optional, so callers must check both
// levels before they read the type.
TEST(LoadTypeInfo, AbsentIdGivesNothing) {
    TempDir dir;
    auto sde = testkit::open_fixture_sde(dir);
    auto t = staticdata::load_type_info(*sde, 123456789);
    ASSERT_TRUE(t.has_value()) << t.error();
    EXPECT_FALSE(t->has_value());
}

// One type loaded after its rows were changed. An expected nullopt means that the type itself is
// found but ends up without a Chinese name.
struct ChineseNameCase {
    std::string label;
    std::string setup_sql;
    std::int64_t type_id;
    std::optional<std::string> expected;
};

// A stored name that is not blank wins and is returned as it stands. Otherwise the name comes from
// the built-in table or, for a blueprint, from its product. With the product " 大型装甲维修器 II " the
// blanks are trimmed, the Roman level is taken off, 蓝图 is added and the level goes back to the
// end: "大型装甲维修器蓝图 II". "ii" and "2" do not count as levels, so there 蓝图 goes after the whole name.
TEST(LoadTypeInfo, CompletesTheChineseName) {
    const ChineseNameCase cases[] = {
        {"blank database name, built-in table", "UPDATE types SET name_cn = ' \u3000' WHERE type_id = 2867",
         kBroadcastNode, "广播节点"},
        {"database name kept untrimmed", "UPDATE types SET name_cn = ' 裂谷级' WHERE type_id = 587", kRifter, " 裂谷级"},
        {"no name anywhere", "UPDATE types SET name_cn = NULL WHERE type_id = 587", kRifter, std::nullopt},
        {"blueprint: Roman tech level stays last", "UPDATE types SET name_cn = NULL WHERE type_id = 2049",
         kDamageControl2Blueprint, "损伤控制蓝图 II"},
        {"blueprint of a product without a level", "UPDATE types SET name_cn = NULL WHERE type_id = 691",
         kRifterBlueprint, "裂谷级蓝图"},
        {"blueprint: product name trimmed first",
         "UPDATE types SET name_cn = NULL WHERE type_id = 2049; UPDATE types SET name_cn = ' 大型装甲维修器 II ' WHERE type_id = 2048",
         kDamageControl2Blueprint, "大型装甲维修器蓝图 II"},
        {"blueprint: lower-case level is not Roman",
         "UPDATE types SET name_cn = NULL WHERE type_id = 2049; UPDATE types SET name_cn = '大型装甲维修器 ii' WHERE type_id = 2048",
         kDamageControl2Blueprint, "大型装甲维修器 ii蓝图"},
        {"blueprint: a digit is not Roman",
         "UPDATE types SET name_cn = NULL WHERE type_id = 2049; UPDATE types SET name_cn = '大型装甲维修器 2' WHERE type_id = 2048",
         kDamageControl2Blueprint, "大型装甲维修器 2蓝图"},
        {"blueprint whose product has no Chinese name",
         "UPDATE types SET name_cn = NULL WHERE type_id IN (691, 587)", kRifterBlueprint, std::nullopt},
        {"reaction formula: not a blueprint by name", "UPDATE types SET name_cn = NULL WHERE type_id = 46207",
         kTungstenCarbideFormula, std::nullopt},
        {"blueprint that makes itself ends",
         "UPDATE types SET name_cn = NULL WHERE type_id = 691; UPDATE blueprint_products SET product_type_id = 691"
         " WHERE blueprint_type_id = 691 AND activity_id = 1",
         kRifterBlueprint, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        // Some setups hold two statements split by a semicolon, one to clear the blueprint's name
        // and one to change its product, and both must have run before the type is loaded.
        auto sde = testkit::open_fixture_sde(dir, c.setup_sql);
        auto t = staticdata::load_type_info(*sde, c.type_id);
        ASSERT_TRUE(t.has_value()) << t.error();
        ASSERT_TRUE(t->has_value());
        // The whole optional is compared, so a missing name is not the same as an empty one, and a
        // leading blank kept from the database counts.
        EXPECT_EQ((*t)->name_cn, c.expected);
    }
}

// One choice between the formulas that make kTungstenCarbide; setup_sql sets which are published
// and how much they make.
struct BlueprintCase {
    std::string label;
    std::string setup_sql;
    std::optional<std::int64_t> expected;
};

// Each case takes the deciding rule away from the one before. First 45732 makes 99999 but is
// unpublished, so 46207 wins. Then 46207 is unpublished too, and the output decides for 45732.
// Last, both are published with an output of 10, and 45732 wins as the lower id.
TEST(FindBlueprintForProduct, PrefersPublishedThenLargestOutputThenLowestId) {
    const BlueprintCase cases[] = {
        {"published formula over a larger unpublished one",
         "UPDATE blueprint_products SET quantity = 99999 WHERE blueprint_type_id = 45732", kTungstenCarbideFormula},
        {"only unpublished formulas: the largest output",
         "UPDATE types SET published = 0 WHERE type_id = 46207;"
         "UPDATE blueprint_products SET quantity = 99999 WHERE blueprint_type_id = 45732",
         kTestReactionFormula},
        {"equal output: the lowest id",
         "UPDATE types SET published = 1 WHERE type_id = 45732;"
         "UPDATE blueprint_products SET quantity = 10 WHERE product_type_id = 16672",
         kTestReactionFormula},
        {"nothing makes it", "DELETE FROM blueprint_products WHERE product_type_id = 16672", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        auto sde = testkit::open_fixture_sde(dir, c.setup_sql);
        // The activity is part of the question: only entries that make the product by reaction are
        // wanted here.
        auto bp = staticdata::find_blueprint_for_product(*sde, kTungstenCarbide, staticdata::kActivityReaction);
        ASSERT_TRUE(bp.has_value()) << bp.error();
        // When nothing makes the product, the lookup still succeeds and holds an empty optional,
        // which is what the last case expects.
        EXPECT_EQ(*bp, c.expected);
    }
}

TEST(LoadBlueprintActivity, ReadsProductTimeAndMaterialsLargestFirst) {
    TempDir dir;
    auto sde = testkit::open_fixture_sde(dir);
    auto activity = staticdata::load_blueprint_activity(*sde, kRifterBlueprint, staticdata::kActivityManufacturing);
    ASSERT_TRUE(activity.has_value()) << activity.error();
    ASSERT_TRUE(activity->has_value());
    EXPECT_EQ((*activity)->blueprint_type_id, kRifterBlueprint);
    EXPECT_EQ((*activity)->product_type_id, kRifter);

    // The helper for material rows is reused here: first is the product id and second is the
    // quantity made in one run.
    auto product = raw_materials(*sde, "SELECT product_type_id, quantity FROM blueprint_products WHERE blueprint_type_id = 691 AND activity_id = 1");
    ASSERT_EQ(product.size(), 1u);
    EXPECT_EQ((*activity)->product_quantity, product[0].second);
    auto time = raw_materials(*sde, "SELECT time, 0 FROM blueprint_activities WHERE blueprint_type_id = 691 AND activity_id = 1");
    ASSERT_EQ(time.size(), 1u);
    EXPECT_EQ((*activity)->time, time[0].first);
    // A blueprint without a time row also reads as 0, so equality with the table alone would not
    // show that a real time was loaded.
    EXPECT_GT((*activity)->time, 0);

    // Equal quantities are ordered by id in this query, and the lookup has to break ties the same
    // way for the vectors to match.
    auto expected = raw_materials(*sde, "SELECT material_type_id, quantity FROM blueprint_materials"
                                        " WHERE blueprint_type_id = 691 AND activity_id = 1 ORDER BY quantity DESC, material_type_id");
    // At least two rows are needed for the comparison to say anything about order.
    ASSERT_GT(expected.size(), 1u);
    EXPECT_EQ(ids_and_quantities((*activity)->materials), expected);
    for (const auto& m : (*activity)->materials) {
        SCOPED_TRACE(m.material_type_id);
        // Names are held against load_type_info and not against the table, because that lookup may
        // fill in a Chinese name that the row lacks; both ways must agree.
        auto type = staticdata::load_type_info(*sde, m.material_type_id);
        ASSERT_TRUE(type && *type);
        EXPECT_EQ(m.name, (*type)->name);
        EXPECT_EQ(m.name_cn, (*type)->name_cn);
        EXPECT_EQ(m.volume, (*type)->volume);
    }
}

TEST(LoadBlueprintActivity, UnknownMaterialAndMissingTimeReadAsEmpty) {
    TempDir dir;
    // No type has the id 999999, and its quantity of 999999999 sorts it to the front, where the
    // checks below pick it up.
    auto sde = testkit::open_fixture_sde(dir, R"(
        DELETE FROM blueprint_activities WHERE blueprint_type_id = 691 AND activity_id = 1;
        INSERT INTO blueprint_materials VALUES (691, 1, 999999, 999999999);)");
    auto activity = staticdata::load_blueprint_activity(*sde, kRifterBlueprint, staticdata::kActivityManufacturing);
    ASSERT_TRUE(activity.has_value()) << activity.error();
    ASSERT_TRUE(activity->has_value());
    // The missing time row must not hide the activity: the product and the materials are still
    // returned, with 0 as the time.
    EXPECT_EQ((*activity)->time, 0);
    ASSERT_FALSE((*activity)->materials.empty());
    const auto& first = (*activity)->materials.front();
    EXPECT_EQ(first.material_type_id, 999999);
    // A material without a type keeps its place in the list, with an empty name, no Chinese name
    // and a volume of 0, so the bill of materials does not lose a row without notice.
    EXPECT_EQ(first.name, "");
    EXPECT_EQ(first.name_cn, std::nullopt);
    EXPECT_EQ(first.volume, 0);
}

// Answers are kept for each pair of blueprint and activity, and so is the answer that there is no
// such activity. Only successful answers may be kept, because a remembered error would outlast its
// cause.
TEST(LoadBlueprintActivity, KeepsEveryAnswerAndNoError) {
    TempDir dir;
    auto sde = testkit::open_fixture_sde(dir);
    const std::pair<std::int64_t, std::int64_t> pairs[] = {
        {kRifterBlueprint, staticdata::kActivityManufacturing},  // found
        {kRifterBlueprint, staticdata::kActivityReaction},       // no such activity
    };
    for (const auto& [bp, activity] : pairs) {
        SCOPED_TRACE(std::to_string(bp) + "/" + std::to_string(activity));
        auto first = staticdata::load_blueprint_activity(*sde, bp, activity);
        ASSERT_TRUE(first.has_value()) << first.error();
        // Counting begins after the first lookup, so a count of 0 means that the second one was
        // answered without running any statement.
        auto counter = testkit::count_statements(*sde);
        auto second = staticdata::load_blueprint_activity(*sde, bp, activity);
        EXPECT_EQ(counter->count(), 0);
        ASSERT_TRUE(second.has_value());
        EXPECT_EQ(*second, *first);
    }

    // A failing query is not remembered: once the table is back, the same pair is answered.
    ASSERT_TRUE(sde->connection()->exec("ALTER TABLE blueprint_products RENAME TO hidden_products"));
    // This pair has not been asked before in this test. With the Rifter blueprint the kept answer
    // would come back and the missing table would go unnoticed.
    auto failed = staticdata::load_blueprint_activity(*sde, kDamageControl2Blueprint, staticdata::kActivityManufacturing);
    ASSERT_FALSE(failed.has_value());
    EXPECT_NE(failed.error().find("blueprint_products"), std::string::npos) << failed.error();
    // The table was renamed and not dropped, so its rows come back with its name and the same
    // question can now be answered.
    ASSERT_TRUE(sde->connection()->exec("ALTER TABLE hidden_products RENAME TO blueprint_products"));
    auto again = staticdata::load_blueprint_activity(*sde, kDamageControl2Blueprint, staticdata::kActivityManufacturing);
    ASSERT_TRUE(again.has_value()) << again.error();
    ASSERT_TRUE(again->has_value());
    EXPECT_EQ((*again)->product_type_id, kDamageControl2);
}

TEST(LoadTypeMaterials, ListsReprocessingOutputsLargestFirst) {
    TempDir dir;
    auto sde = testkit::open_fixture_sde(dir);
    auto expected = raw_materials(*sde, "SELECT material_type_id, quantity FROM type_materials WHERE type_id = 587"
                                        " ORDER BY quantity DESC, material_type_id");
    // A type without materials would make the comparison below pass on two empty lists.
    ASSERT_FALSE(expected.empty());
    auto rows = staticdata::load_type_materials(*sde, kRifter);
    ASSERT_TRUE(rows.has_value()) << rows.error();
    EXPECT_EQ(ids_and_quantities(*rows), expected);

    // An unknown type gives an empty list and no error, so a caller cannot tell it from a type
    // that has no materials.
    auto none = staticdata::load_type_materials(*sde, 123456789);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());
}

TEST(NameCnOrBuiltin, DatabaseNameThenBuiltInTable) {
    // Each case is an id, the name from the database and the expected name. A name of blanks only
    // counts as missing, so id 34 falls back to the table, while 587 has no entry there and stays
    // without a name.
    const std::tuple<std::int64_t, std::optional<std::string>, std::optional<std::string>> cases[] = {
        {34, std::string("自有名"), std::string("自有名")},
        {34, std::string(" \u3000 "), std::string("三钛合金")},
        {34, std::nullopt, std::string("三钛合金")},
        {17888, std::nullopt, std::string("氮同位素")},  // the table's last entry
        {587, std::nullopt, std::nullopt},
        {2328, std::nullopt, std::string("水冷CPU")},  // the table, never the alias
    };
    for (const auto& [id, name_cn, expected] : cases) {
        SCOPED_TRACE(id);
        EXPECT_EQ(staticdata::name_cn_or_builtin(id, name_cn), expected);
    }
    // The sizes are fixed here so that an entry lost or added by accident is noticed; a change to
    // either table on purpose must change these numbers too.
    EXPECT_EQ(staticdata::kBuiltinNamesCn.size(), 79u);
    EXPECT_EQ(staticdata::kBuiltinNameAliasesCn.size(), 33u);
}

// Runs commands through a real dispatcher and command table. The database is put into the shared
// states only in SetUp, after the dispatcher has been built, so the commands have to find it there
// when they are called.
struct SdeCommands : ::testing::Test {
    TempDir dir;
    core::SharedStates states;
    core::ShellHooks hooks;
    util::WorkerPool pool{1};
    core::Dispatcher dispatcher{states, hooks, pool, app::command_table()};
    void SetUp() override { states.sde = testkit::open_fixture_sde(dir); }
};

TEST_F(SdeCommands, SearchTypesListsChineseNamedThenShorterNames) {
    struct Case {
        Json args;
        std::string must_contain;
        std::size_t max_rows;
    };
    // Each case gives the arguments, a text that every row must contain and the largest number of
    // rows allowed. An empty text is contained in any name, so those cases check only the limit
    // and the order.
    const Case cases[] = {
        {{{"query", "carbide"}}, "carbide", 50},
        {{{"query", "碳化"}}, "碳化", 50},
        {{{"query", ""}}, "", 50},
        {{{"query", ""}, {"limit", 3}}, "", 3},
        {{{"query", "C_rbide"}}, "carbide", 50},  // "_" is a wildcard
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        auto result = dispatcher.call("sde_search_types", c.args);
        ASSERT_TRUE(result.has_value()) << result.error();
        ASSERT_TRUE(result->is_array());
        ASSERT_FALSE(result->empty());
        EXPECT_LE(result->size(), c.max_rows);
        for (std::size_t i = 0; i < result->size(); ++i) {
            const auto& row = (*result)[i];
            // The expected text is in lower case, so the English name is lowered before the
            // search: "carbide" is then found in "Tungsten Carbide". The Chinese name is searched
            // as it is.
            auto name = util::ascii_lower(row["name"].get<std::string>());
            auto name_cn = row["name_cn"].is_null() ? std::string() : row["name_cn"].get<std::string>();
            EXPECT_TRUE(name.find(c.must_contain) != std::string::npos || name_cn.find(c.must_contain) != std::string::npos) << name;
            if (i == 0) continue;
            // Comparing neighbours is enough to check the whole order. Within one group the length
            // of the English name may not shrink; where the groups change, the earlier row must be
            // the one with a Chinese name, so the change can happen only once.
            const auto& prev = (*result)[i - 1];
            // Rows with a Chinese name first, then shorter English names.
            if (prev["name_cn"].is_null() == row["name_cn"].is_null())
                EXPECT_LE(prev["name"].get<std::string>().size(), row["name"].get<std::string>().size());
            else
                EXPECT_FALSE(prev["name_cn"].is_null());
        }
    }
    // No limit gives 50 when more types match.
    auto all = dispatcher.call("sde_search_types", {{"query", ""}});
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(all->size(), 50u);
    // A negative limit is no limit: every published type.
    auto unlimited = dispatcher.call("sde_search_types", {{"query", ""}, {"limit", -1}});
    ASSERT_TRUE(unlimited.has_value());
    // The count comes back as the first number of the only row; the 0 just fills the second
    // column.
    auto published = raw_materials(*states.sde, "SELECT COUNT(*), 0 FROM types WHERE published = 1");
    EXPECT_EQ(static_cast<std::int64_t>(unlimited->size()), published.at(0).first);
}

// The fixture has a type whose name starts this way, but it is unpublished, so the search succeeds
// with an empty array.
TEST_F(SdeCommands, SearchTypesLeavesOutUnpublishedTypes) {
    auto result = dispatcher.call("sde_search_types", {{"query", "Test Reaction"}});
    ASSERT_TRUE(result.has_value()) << result.error();
    EXPECT_TRUE(result->empty());
}

TEST_F(SdeCommands, StatsCountsTheFiveTablesAndZeroForAMissingOne) {
    // The command answers with an array of name and count pairs in this order, so the position in
    // this list is also the index into the answer.
    const std::vector<std::string> tables = {"types", "blueprint_materials", "blueprint_products",
                                             "blueprint_activities", "type_materials"};
    auto stats = dispatcher.call("sde_stats", Json::object());
    ASSERT_TRUE(stats.has_value()) << stats.error();
    ASSERT_EQ(stats->size(), tables.size());
    for (std::size_t i = 0; i < tables.size(); ++i) {
        SCOPED_TRACE(tables[i]);
        auto count = raw_materials(*states.sde, "SELECT COUNT(*), 0 FROM " + tables[i]).at(0).first;
        // Each table must have rows at first, or the 0 expected after the drop would prove
        // nothing.
        EXPECT_GT(count, 0);
        EXPECT_EQ((*stats)[i], Json::array({tables[i], count}));
    }

    // Dropping the table changes only this test's own copy, since the fixture opens a new one for
    // each test.
    ASSERT_TRUE(states.sde->connection()->exec("DROP TABLE type_materials"));
    auto after = dispatcher.call("sde_stats", Json::object());
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ((*after)[4], Json::array({"type_materials", 0}));
    // One missing table must not spoil the other counts.
    EXPECT_EQ((*after)[0], (*stats)[0]);
}

// SQLite by default creates a file that does not exist, so opening a wrong path could leave an
// empty database behind. The open must fail with the path in its message and leave the disk as it
// was.
TEST(OpenSdeDb, MissingFileIsNotCreated) {
    TempDir dir;
    auto path = dir / "sde.sqlite";
    auto sde = staticdata::open_sde_db(path);
    ASSERT_FALSE(sde.has_value());
    EXPECT_EQ(sde.error(), "SDE 数据库不存在：" + path.string());
    EXPECT_FALSE(std::filesystem::exists(path));
}
