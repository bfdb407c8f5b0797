/*
 * Runs the fitting commands by name through a Dispatcher over a temporary copy of the fitting
 * database and compares their JSON answers. SetUp copies the fixture, adds kFittingRows, opens the
 * file and puts the handle into states for the commands to use. Expected ids and counts come from
 * the fixture's rows together with the added ones, so a change to either can move them. Tests that
 * alter the fitting schema do so through fitting_path, open the file again and replace
 * states.fitting before they call. The ship comparison is tested directly, without a database.
 */
#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <set>

#include "app/command_table.hpp"
#include "fitting/fit_types.hpp"
#include "fitting/fitting_db.hpp"
#include "static_data_fixture.hpp"
#include "util/worker_pool.hpp"

using namespace orvelle;
using testkit::TempDir;

namespace {

// Types shaped for the filters, beside the subset's own (the Rifter 587, the autocannon 486, the afterburner
// 439, the damage controls 2046 and 2048, the Warrior 2486, two charges 185 and 74386).
constexpr const char* kFittingRows = R"(
INSERT INTO effects (id, name, category) VALUES (2663, 'rigSlot', 0);
INSERT OR REPLACE INTO groups (id, name, name_en, category_id) VALUES
  (26, '巡洋舰', 'Cruiser', 6), (300, '植入体', 'Cyber Implant', 20), (303, '增效剂', 'Booster', 20),
  (773, '改装件', 'Rig Armor', 7), (954, '子系统', 'Defensive Subsystem', 32), (61, '电容', 'Capacitor Battery', 7);
INSERT INTO types (id, name_cn, name_en, group_id, category_id, icon_id, market_group_id, supported) VALUES
  (90001, '小型装甲改装件', 'Small Armor Rig', 773, 7, NULL, 615, 1),
  (90002, '中型装甲改装件', 'Medium Armor Rig', 773, 7, NULL, 615, 1),
  (90003, '护卫舰专用电容', 'Frigate Only Battery', 61, 7, NULL, 542, 1),
  (90004, '巡洋舰专用电容', 'Cruiser Only Battery', 61, 7, NULL, 542, 1),
  (90005, '无市场电容', 'Orphan Battery', 61, 7, NULL, NULL, 1),
  (90006, '巨型电容', 'Huge Battery', 61, 7, NULL, 542, 1),
  (90007, '裂谷专用电容', 'Rifter Only Battery', 61, 7, NULL, 542, 1),
  (90010, '脑插', 'Implant One', 300, 20, NULL, NULL, 1),
  (90011, '增效剂', 'Booster One', 303, 20, NULL, NULL, 1),
  (90012, '防御子系统', 'Defensive Subsystem', 954, 32, NULL, NULL, 1),
  (90013, '无数据电容', 'Unsupported Battery', 61, 7, NULL, 542, 0);
INSERT INTO type_effects (type_id, effect_id, is_default) VALUES
  (90001, 2663, 0), (90002, 2663, 0), (90003, 13, 0), (90004, 13, 0), (90005, 13, 0), (90006, 13, 0),
  (90007, 13, 0), (90012, 12, 0), (90013, 13, 0);
INSERT INTO type_attrs (type_id, attr_id, value) VALUES
  (90001, 1547, 1), (90001, 50, 0), (90002, 1547, 2),
  (90003, 50, 20), (90003, 30, 10), (90003, 1298, 25),
  (90004, 50, 20), (90004, 30, 10), (90004, 1298, 26), (90004, 1299, 27),
  (90005, 30, 1),
  (90006, 50, 5), (90006, 30, 25000),
  (90007, 1302, 587), (90007, 50, 1), (90007, 30, 1);
)";

// Keeps the order and any repeats of the answer, for tests that check sorting or how often an id
// appears.
std::vector<std::int64_t> ids_of(const Json& records) {
    std::vector<std::int64_t> ids;
    for (const auto& r : records) ids.push_back(r["type_id"].get<std::int64_t>());
    return ids;
}

// For answers whose order is not under test; repeated ids fall together here.
std::set<std::int64_t> id_set(const Json& records) {
    auto ids = ids_of(records);
    return {ids.begin(), ids.end()};
}

struct FittingCommands : ::testing::Test {
    // Declared first and so destroyed last: states lets go of its database handles before the
    // directory that holds their files goes.
    TempDir dir;
    core::SharedStates states;
    core::ShellHooks hooks;
    util::WorkerPool pool{1};
    // Built from the members above, which must therefore be declared before it. It sees later
    // changes to states, which lets a test swap a database after SetUp.
    core::Dispatcher dispatcher{states, hooks, pool, app::command_table()};
    std::filesystem::path fitting_path;

    void SetUp() override {
        fitting_path = testkit::copy_fixture(dir, "fitting.sqlite");
        testkit::exec_sql(fitting_path, kFittingRows);
        auto db = fitting::open_fitting_db(fitting_path);
        // A fatal failure in SetUp keeps the test body from running, so no test starts without a
        // fitting handle.
        ASSERT_TRUE(db.has_value()) << db.error();
        states.fitting = *db;
        states.sde = testkit::open_fixture_sde(dir);
    }

    Json ok(std::string_view command, Json args) {
        auto result = dispatcher.call(command, std::move(args));
        // A failure is reported with the command's name and error text, and the caller gets null.
        // Commands that are meant to fail go to the dispatcher directly.
        EXPECT_TRUE(result.has_value()) << command << ": " << result.error();
        return result.value_or(Json());
    }
};

}  // namespace

TEST_F(FittingCommands, SearchFiltersSelectTheirTypes) {
    struct Case {
        const char* what;
        Json args;
        std::set<std::int64_t> ids;
    };
    // What counts as a module. The unsupported 90013 is among them: lack of support moves a type
    // in the order but does not hide it. 90010 to 90012 carry other categories.
    const std::set<std::int64_t> all_modules = {439, 486, 2046, 2048, 90001, 90002, 90003, 90004, 90005, 90006, 90007, 90013};
    // maxCpu is inclusive and passes types that lack the attribute: 20 keeps 90003, which needs
    // exactly 20, and 90005, which has no cpu value. rigSize wants an equal value, so types
    // without one drop out. Ship limits touch the types that carry one: 90004 allows groups 26 and
    // 27, so shipGroup 25 removes it and 27 keeps it. marketGroups is searched for the id between
    // two commas: "574,615,542" finds 615 alone, since the outer ids lack a comma on one side. A
    // type with no market group is looked up as 0.
    const Case cases[] = {
        {"blank query matches every name", {{"query", " \t "}, {"kind", "module"}}, all_modules},
        {"capitalised kind searches modules", {{"query", ""}, {"kind", "Module"}}, all_modules},
        {"unknown kind searches modules", {{"query", ""}, {"kind", "weapon"}}, all_modules},
        {"booster: group 303 only", {{"query", ""}, {"kind", "booster"}}, {90011}},
        {"implant: every other group", {{"query", ""}, {"kind", "implant"}}, {90010}},
        {"ship", {{"query", ""}, {"kind", "ship"}}, {587, 626, 12005}},  // the Rifter, the Ishtar and its Vexor
        {"drone", {{"query", ""}, {"kind", "drone"}}, {2486}},
        {"charge", {{"query", ""}, {"kind", "charge"}}, {185, 74386}},
        {"subsystem", {{"query", ""}, {"kind", "subsystem"}}, {90012}},
        {"English name, case ignored", {{"query", "  damage control "}, {"kind", "module"}}, {2046, 2048}},
        {"Chinese name", {{"query", "装甲改装件"}, {"kind", "module"}}, {90001, 90002}},
        {"% is a wildcard", {{"query", "Dam%II"}, {"kind", "module"}}, {2048}},
        {"_ is a wildcard", {{"query", "Damage Control _I"}, {"kind", "module"}}, {2048}},
        {"a lone % matches all", {{"query", "%"}, {"kind", "module"}}, all_modules},
        {"maxCpu 20 keeps types without cpu", {{"query", ""}, {"kind", "module"}, {"maxCpu", 20}},
         {439, 486, 90001, 90002, 90003, 90004, 90005, 90006, 90007, 90013}},
        {"maxCpu 0 is no filter", {{"query", ""}, {"kind", "module"}, {"maxCpu", 0}}, all_modules},
        {"maxCpu -5 is no filter", {{"query", ""}, {"kind", "module"}, {"maxCpu", -5}}, all_modules},
        {"maxPowergrid 4.5", {{"query", ""}, {"kind", "module"}, {"maxPowergrid", 4.5}},
         {486, 2046, 2048, 90001, 90002, 90005, 90007, 90013}},
        {"rigSize 2 drops types without a rig size", {{"query", ""}, {"kind", "module"}, {"rigSize", 2}}, {90002}},
        {"groupId", {{"query", ""}, {"kind", "module"}, {"groupId", 60}}, {2046, 2048}},
        {"hideTurret drops damage multipliers", {{"query", ""}, {"kind", "module"}, {"hideTurret", true}},
         {439, 2046, 2048, 90001, 90002, 90003, 90004, 90005, 90006, 90007, 90013}},
        {"marketGroups", {{"query", ""}, {"kind", "module"}, {"marketGroups", ",615,574,"}}, {486, 2046, 2048, 90001, 90002}},
        {"marketGroups ,0, finds types without a group", {{"query", ""}, {"kind", "module"}, {"marketGroups", ",0,"}}, {90005}},
        {"marketGroups is matched framed by commas", {{"query", ""}, {"kind", "module"}, {"marketGroups", ",61,"}}, {}},
        {"marketGroups without outer commas frames only the inner ids", {{"query", ""}, {"kind", "module"}, {"marketGroups", "574,615,542"}},
         {2046, 2048, 90001, 90002}},
        {"marketGroups text around the ids is ignored", {{"query", ""}, {"kind", "module"}, {"marketGroups", "x,574,,y"}}, {486}},
        {"shipGroup 25", {{"query", ""}, {"kind", "module"}, {"shipGroup", 25}},
         {439, 486, 2046, 2048, 90001, 90002, 90003, 90005, 90006, 90007, 90013}},
        {"shipGroup 27 through the second attribute", {{"query", ""}, {"kind", "module"}, {"shipGroup", 27}},
         {439, 486, 2046, 2048, 90001, 90002, 90004, 90005, 90006, 90007, 90013}},
        {"shipType 587", {{"query", ""}, {"kind", "module"}, {"shipType", 587}}, all_modules},
        {"shipType 588", {{"query", ""}, {"kind", "module"}, {"shipType", 588}},
         {439, 486, 2046, 2048, 90001, 90002, 90003, 90004, 90005, 90006, 90013}},
        {"null optionals are absent",
         {{"query", ""}, {"kind", "module"}, {"slot", nullptr}, {"limit", nullptr}, {"maxCpu", nullptr}, {"rigSize", nullptr},
          {"hideTurret", nullptr}, {"marketGroups", nullptr}, {"shipGroup", nullptr}},
         all_modules},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(id_set(ok("search_fit_types", c.args)), c.ids);
    }
}

TEST_F(FittingCommands, SearchOrdersSupportedLightTypesFirst) {
    auto ids = ids_of(ok("search_fit_types", {{"query", ""}, {"kind", "module"}}));
    // ASSERT, because the next line reads the last but one element and would leave the vector if
    // the answer were too short.
    ASSERT_EQ(ids.size(), 12u);
    EXPECT_EQ(ids[ids.size() - 2], 90006) << "over 20,000 powergrid goes after every lighter supported type";
    EXPECT_EQ(ids.back(), 90013) << "unsupported types come last";
    // A missing id yields the size of the list, one past the last position, so it would count as
    // sorted last.
    auto pos = [&](std::int64_t id) { return std::find(ids.begin(), ids.end(), id) - ids.begin(); };
    EXPECT_LT(pos(486), pos(2048)) << "tech 1 before tech 2";
    EXPECT_LT(pos(2048), pos(90001)) << "tech 2 before no tech level";
    EXPECT_LT(pos(439), pos(486)) << "then by Chinese name";
}

TEST_F(FittingCommands, LimitIsClampedAndSlotFilteredAfterIt) {
    struct Case {
        Json limit;
        std::size_t count;
    };
    // Limits below 1 act as 1. 10000 is no error and, like null, returns the twelve rows there
    // are.
    const Case cases[] = {{0, 1}, {-3, 1}, {5, 5}, {10000, 12}, {nullptr, 12}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit.dump());
        EXPECT_EQ(ok("search_fit_types", {{"query", ""}, {"kind", "module"}, {"limit", c.limit}}).size(), c.count);
    }
    // The first three rows hold one high-slot type (486); more exist further down (none here) or not at all.
    auto first_three = ids_of(ok("search_fit_types", {{"query", ""}, {"kind", "module"}, {"limit", 3}}));
    // The limit cuts the rows first and the slot filter then thins what is left, without fetching
    // more. A slot can therefore return fewer rows than the limit although later rows would match.
    auto high = ok("search_fit_types", {{"query", ""}, {"kind", "module"}, {"limit", 3}, {"slot", "high"}});
    std::vector<std::int64_t> expected;
    // Taken from the unfiltered answer, so the check follows 486 wherever the sort puts it.
    for (auto id : first_three)
        if (id == 486) expected.push_back(id);
    EXPECT_EQ(ids_of(high), expected);
    auto medium_all = ok("search_fit_types", {{"query", ""}, {"kind", "module"}, {"slot", "medium"}});
    auto medium_few = ok("search_fit_types", {{"query", ""}, {"kind", "module"}, {"slot", "medium"}, {"limit", 3}});
    // 439, 90003 to 90007 and 90013.
    EXPECT_EQ(medium_all.size(), 7u);
    // One of the first three rows is 486, a high-slot type, which leaves at most two for the
    // medium slot.
    EXPECT_LT(medium_few.size(), 3u);
    EXPECT_EQ(ok("search_fit_types", {{"query", ""}, {"kind", "module"}, {"slot", ""}}).size(), 12u) << "empty slot: no filter";
}

TEST_F(FittingCommands, RecordsCarryEveryKeyInOrder) {
    auto records = ok("fit_type_info", {{"ids", {486, 90012, 90005, 2486}}});
    ASSERT_EQ(records.size(), 4u);
    // Keyed by id, as the order of the answer is not under test here.
    std::map<std::int64_t, Json> by_id;
    for (const auto& r : records) by_id[r["type_id"].get<std::int64_t>()] = r;
    const std::vector<std::string> keys = {"type_id", "name_cn", "name_en", "group_id", "group_name", "category_id", "slot",
                                           "icon_id", "cpu", "powergrid", "tech_level", "meta_level", "supported",
                                           "market_group_id"};
    std::vector<std::string> written;
    // items() walks the keys as they are stored, so this checks their order as well as their
    // names.
    for (const auto& [key, value] : by_id[486].items()) written.push_back(key);
    EXPECT_EQ(written, keys);
    EXPECT_EQ(by_id[486]["name_cn"], "200mm自动加农炮 I");
    EXPECT_EQ(by_id[486]["group_name"], "射弹武器");
    EXPECT_EQ(by_id[486]["powergrid"], 4.0);
    EXPECT_EQ(by_id[486]["meta_level"], 0);
    // Stored as a number in the table but answered as a JSON boolean; a JSON 1 would not compare
    // equal to true.
    EXPECT_EQ(by_id[486]["supported"], true);
    EXPECT_EQ(by_id[486]["market_group_id"], 574);
    EXPECT_EQ(by_id[486]["slot"], "high");
    EXPECT_EQ(by_id[486]["cpu"], 9.0);
    EXPECT_EQ(by_id[486]["tech_level"], 1);
    EXPECT_EQ(by_id[90012]["slot"], "subsystem") << "category 32 is a subsystem whatever its slot effect";
    EXPECT_TRUE(by_id[90005]["tech_level"].is_null());
    EXPECT_TRUE(by_id[90005]["market_group_id"].is_null());
    // A missing cpu value reads as 0, whereas a missing tech level or market group stays null.
    EXPECT_EQ(by_id[90005]["cpu"], 0.0);
    EXPECT_EQ(by_id[90005]["slot"], "medium");
    EXPECT_EQ(by_id[2486]["slot"], "high") << "a damage multiplier without a slot effect reads as high";
}

TEST_F(FittingCommands, TypeInfoAnswersEachExistingIdOnce) {
    // The repeated 587 is answered once, and the unknown id is skipped without an error.
    EXPECT_EQ(ids_of(ok("fit_type_info", {{"ids", {587, 587, 123456789}}})), std::vector<std::int64_t>{587});
    EXPECT_EQ(ok("fit_type_info", {{"ids", Json::array()}}), Json::array());
}

TEST_F(FittingCommands, ChargesForAWeapon) {
    // A weapon names the groups its charges come from. For 439, which takes none, the list is
    // empty and the size is null; neither is an error.
    EXPECT_EQ(ok("fit_charge_groups", {{"typeId", 486}}), Json::array({83}));
    EXPECT_EQ(ok("fit_charge_groups", {{"typeId", 439}}), Json::array());
    EXPECT_EQ(ok("fit_charge_size", {{"typeId", 486}}), 1);
    EXPECT_TRUE(ok("fit_charge_size", {{"typeId", 439}}).is_null());
    // The firework has no Chinese name, and a null name sorts first.
    EXPECT_EQ(ids_of(ok("fit_charges", {{"groups", {83, 500}}})), (std::vector<std::int64_t>{74386, 185}));
    // A size of 1 drops 74386, while 0, as on the next line, filters nothing.
    EXPECT_EQ(ids_of(ok("fit_charges", {{"groups", {83, 500}}, {"chargeSize", 1}})), std::vector<std::int64_t>{185});
    EXPECT_EQ(ids_of(ok("fit_charges", {{"groups", {83, 500}}, {"chargeSize", 0}})), (std::vector<std::int64_t>{74386, 185}));
    EXPECT_EQ(ok("fit_charges", {{"groups", {83, 500}}, {"limit", 1}}).size(), 1u);
    // No groups means no charges, not every charge.
    EXPECT_EQ(ok("fit_charges", {{"groups", Json::array()}}), Json::array());
}

// The longest list an argument may hold: the same answers as the two groups that hold charges. How long it
// takes is measured in bench/fit_search.cpp.
TEST_F(FittingCommands, ChargesOfTheLongestGroupListAreThoseOfItsChargeGroups) {
    std::vector<std::int64_t> groups;
    // Leaves one place free for 83, which goes in last. Ids from 1,000,000 up are filler. 500 is
    // placed after 50,000 of them, so the two useful groups stand deep inside the list and at its
    // very end, and a list that was cut short would lose at least one.
    for (std::int64_t g = 1'000'000; groups.size() + 1 < core::kMaxListLength; ++g) {
        if (groups.size() == 50'000) groups.push_back(500);
        groups.push_back(g);
    }
    groups.push_back(83);
    // The turn that adds 500 pushes two entries, so the length is checked rather than assumed.
    ASSERT_EQ(groups.size(), core::kMaxListLength);
    const Json options[] = {Json::object(), {{"chargeSize", 1}}, {{"limit", 1}}};
    for (const auto& extra : options) {
        SCOPED_TRACE(extra.dump());
        Json few = extra, many = extra;
        few["groups"] = {83, 500};
        many["groups"] = groups;
        const Json expected = ok("fit_charges", few);
        // Two empty answers would agree as well, so the short list must find something first.
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(ok("fit_charges", many), expected);
    }
}

TEST_F(FittingCommands, ChargeLimitIsClampedTo500) {
    // One INSERT with 600 rows, ids 800000 to 800599, which is more than the upper limit. The
    // schema stays as it was, so the handle from SetUp remains in use.
    std::string sql = "INSERT INTO types (id, name_cn, name_en, group_id, category_id) VALUES ";
    for (int i = 0; i < 600; ++i)
        sql += (i ? ",(" : "(") + std::to_string(800000 + i) + ", NULL, 'Bulk " + std::to_string(i) + "', 500, 8)";
    testkit::exec_sql(fitting_path, sql);
    // 900 is cut to 500, a missing limit means 120, and 0 is raised to 1.
    EXPECT_EQ(ok("fit_charges", {{"groups", {500}}, {"limit", 900}}).size(), 500u);
    EXPECT_EQ(ok("fit_charges", {{"groups", {500}}}).size(), 120u);
    EXPECT_EQ(ok("fit_charges", {{"groups", {500}}, {"limit", 0}}).size(), 1u);
}

TEST_F(FittingCommands, SingleAttributesAndSkills) {
    EXPECT_EQ(ok("fit_attr_value", {{"typeId", 486}, {"attrId", 64}}), 2.8875);
    // A missing attribute is null here, not the 0 that a record shows for cpu.
    EXPECT_TRUE(ok("fit_attr_value", {{"typeId", 486}, {"attrId", 1547}}).is_null());
    auto skills = ok("list_fit_skills", Json::object());
    ASSERT_FALSE(skills.empty());
    std::vector<std::string> keys;
    for (const auto& [key, value] : skills[0].items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "name_cn", "name_en"}));
}

TEST_F(FittingCommands, MarketTreeCountsOwnTypesOfEveryGroup) {
    // The filter changes the counts, not the nodes: groups with no matching type stay in the tree
    // with 0.
    auto tree = ok("fit_market_tree", {{"kind", "module"}, {"maxCpu", 20}});
    ASSERT_EQ(tree.size(), 28u) << "every market group, by id";
    std::map<std::int64_t, std::int64_t> counts;
    // Lies below the first id, so the comparison holds for the first node too and from then on
    // demands strictly rising ids.
    std::int64_t previous = -1;
    for (const auto& node : tree) {
        std::vector<std::string> keys;
        for (const auto& [key, value] : node.items()) keys.push_back(key);
        ASSERT_EQ(keys, (std::vector<std::string>{"id", "parent_id", "name", "count"}));
        EXPECT_GT(node["id"].get<std::int64_t>(), previous);
        previous = node["id"].get<std::int64_t>();
        counts[node["id"].get<std::int64_t>()] = node["count"].get<std::int64_t>();
    }
    // 2046 and 2048 need more than 20 cpu; the rigs and no-market types are filed elsewhere or nowhere.
    EXPECT_EQ(counts[615], 2) << "the two armour rigs";
    // 439, 90003, 90004, 90006, 90007 and 90013. The two batteries at exactly 20 cpu stay in, and
    // the unsupported one counts like the rest.
    EXPECT_EQ(counts[542], 6) << "the afterburner and five batteries";
    EXPECT_EQ(counts[574], 1);
    EXPECT_EQ(counts[14], 0) << "a parent counts only its own types";
}

TEST_F(FittingCommands, MarketTreeFailsOnAGroupWithoutParent) {
    // The table is built anew from a copy, with a parent_id column that accepts null, and group
    // 615 then loses its parent.
    testkit::exec_sql(fitting_path,
                      "CREATE TABLE mg AS SELECT * FROM market_groups; DROP TABLE market_groups;"
                      "CREATE TABLE market_groups (id INTEGER PRIMARY KEY, parent_id INTEGER, name TEXT, name_en TEXT, icon_id INTEGER);"
                      "INSERT INTO market_groups SELECT * FROM mg; UPDATE market_groups SET parent_id = NULL WHERE id = 615;");
    // A fresh handle: the schema changed under the open one.
    auto db = fitting::open_fitting_db(fitting_path);
    ASSERT_TRUE(db.has_value());
    states.fitting = *db;
    auto result = dispatcher.call("fit_market_tree", {{"kind", "module"}});
    ASSERT_FALSE(result.has_value());
    // One bad row fails the whole command instead of being skipped. The first line is the general
    // message; the text after 详情 names the column and the type found in it.
    EXPECT_EQ(result.error(), "数据库中的数据类型与程序预期的不符\n详情：Invalid column type Null at index: 1, name: parent_id");
}

TEST_F(FittingCommands, DatabaseErrorsComeBackAsTheirText) {
    testkit::exec_sql(fitting_path, "DROP TABLE skills;");
    auto db = fitting::open_fitting_db(fitting_path);
    // Opening succeeds without the skills table; the loss shows when a command queries it.
    ASSERT_TRUE(db.has_value());
    states.fitting = *db;
    auto skills = dispatcher.call("list_fit_skills", Json::object());
    ASSERT_FALSE(skills.has_value());
    EXPECT_EQ(skills.error(), "数据库的结构与程序预期的不符\n详情：no such table: skills");
}

TEST_F(FittingCommands, GroupsOfASearchByCountThenFirstSeen) {
    // Damage Control (2) and Rig Armor (2) tie; Capacitor Battery (6) leads.
    auto groups = ok("fit_type_groups", {{"query", ""}, {"kind", "module"}});
    // Pairs in answer order, so that the counts and the order of ties are checked together.
    std::vector<std::pair<std::int64_t, std::int64_t>> got;
    for (const auto& g : groups) got.emplace_back(g["group_id"].get<std::int64_t>(), g["count"].get<std::int64_t>());
    // Printed on failure, as it explains the ties: 2048 comes before 90001, so group 60 precedes
    // 773, and 439 comes before 486, so 46 precedes 55.
    auto search = ids_of(ok("search_fit_types", {{"query", ""}, {"kind", "module"}}));
    // The ties keep the order of their first records in the search.
    EXPECT_EQ(got, (std::vector<std::pair<std::int64_t, std::int64_t>>{{61, 6}, {60, 2}, {773, 2}, {46, 1}, {55, 1}}))
        << testing::PrintToString(search);
    std::vector<std::string> keys;
    for (const auto& [key, value] : groups[0].items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"group_id", "name", "count"}));
    EXPECT_EQ(groups[0]["name"], "电容");
}

TEST_F(FittingCommands, ShipListAddsChineseStaticDataShipsAfterSupportedOnes) {
    // The rows probe which static data ships are listed. 720 and 725 have Chinese names, and 724
    // has one in its plain name column. 721 and 727 have none, 722 is called a test ship, 723
    // contains GFX and 726 ends in 涂装, the word for a skin; these five are left out.
    states.sde = testkit::open_fixture_sde(dir, R"(
        INSERT OR REPLACE INTO groups (group_id, category_id, name, name_cn, published) VALUES
          (26, 6, 'Cruiser', '巡洋舰', 1), (24, 6, 'Shuttle', '穿梭机', 1);
        INSERT INTO types (type_id, group_id, name, name_cn) VALUES
          (720, 26, 'Osprey', '鱼鹰级'),
          (721, 26, 'Caracal', NULL),
          (722, 26, 'Test Cruiser', '测试巡洋舰'),
          (723, 24, 'Shuttle GFX', '穿梭机GFX'),
          (724, 24, '穿梭机', NULL),
          (725, 24, 'Ibis', '白鹭级'),
          (726, 24, 'Ibis Skin', '白鹭级涂装'),
          (727, 24, 'Impairor', '');
    )");
    auto ships = ok("list_fit_ships", Json::object());
    // The fitting database's Rifter first; then by group, then by the bytes of the name (白 E7 99 BD before 穿 E7 A9 BF).
    EXPECT_EQ(ids_of(ships), (std::vector<std::int64_t>{587, 626, 12005, 725, 724, 720}));
    ASSERT_EQ(ships.size(), 6u);
    // A ship from the static data has no fitting figures: cpu and powergrid are 0, while slot,
    // levels and market group are null. Its group_name is the English one, although the group has
    // a Chinese name too.
    EXPECT_EQ(ships[3], Json::parse(R"({"type_id":725,"name_cn":"白鹭级","name_en":"Ibis","group_id":24,"group_name":"Shuttle",
        "category_id":6,"slot":null,"icon_id":null,"cpu":0.0,"powergrid":0.0,"tech_level":null,"meta_level":null,
        "supported":false,"market_group_id":null})"));
    EXPECT_EQ(ships[0]["supported"], true);
}

TEST_F(FittingCommands, ShipListGoesOnWithoutTheStaticData) {
    // Losing this table costs the extra ships and nothing else; the command still succeeds, unlike
    // one whose fitting table is gone.
    states.sde = testkit::open_fixture_sde(dir, "DROP TABLE groups;");
    EXPECT_EQ(ids_of(ok("list_fit_ships", Json::object())), (std::vector<std::int64_t>{587, 626, 12005}));
}

TEST(FitShipOrder, SupportedThenGroupThenNameBytes) {
    // Sets the four fields the cases vary; the rest keep their defaults.
    auto ship = [](bool supported, std::int64_t group, std::optional<std::string> cn, std::string en) {
        fitting::FitTypeRecord r;
        r.supported = supported;
        r.group_id = group;
        r.name_cn = std::move(cn);
        r.name_en = std::move(en);
        return r;
    };
    struct Case {
        const char* what;
        fitting::FitTypeRecord a, b;
        bool less;
    };
    // An earlier rule wins over a later one: a supported ship of group 30 goes before an
    // unsupported one of group 1. An absent Chinese name falls back to the English one, but an
    // empty one counts as it stands, so "" goes before "Alpha". In the last row the English names
    // differ and are ignored, because both ships have a Chinese name. Neither is then less than
    // the other, which a sort requires of equal items.
    const Case cases[] = {
        {"supported first", ship(true, 30, "乙", "B"), ship(false, 1, "甲", "A"), true},
        {"lower group first", ship(true, 1, "乙", "B"), ship(true, 2, "甲", "A"), true},
        {"prefix first", ship(true, 1, "鱼鹰", "X"), ship(true, 1, "鱼鹰级", "A"), true},
        {"empty Chinese name counts over English", ship(true, 1, "", "Zeta"), ship(true, 1, std::nullopt, "Alpha"), true},
        {"English when no Chinese name", ship(true, 1, std::nullopt, "Alpha"), ship(true, 1, std::nullopt, "Beta"), true},
        {"ASCII before ideographs", ship(true, 1, "Zeta", ""), ship(true, 1, "甲", ""), true},
        {"equal is not less", ship(true, 1, "甲", "A"), ship(true, 1, "甲", "B"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(fitting::fit_ship_less(c.a, c.b), c.less);
    }
}

TEST_F(FittingCommands, ArgumentsAreCheckedBeforeTheCommandRuns) {
    struct Case {
        const char* command;
        Json args;
        const char* error;
    };
    // Two kinds of failure: a required argument is missing, or one has the wrong type.
    // marketGroups may be left out, but once given it must be text, so the number 615 is refused.
    const Case cases[] = {
        {"search_fit_types", {{"query", ""}}, "缺少参数「kind」"},
        {"search_fit_types", {{"kind", "module"}}, "缺少参数「query」"},
        {"search_fit_types", {{"query", ""}, {"kind", "module"}, {"marketGroups", 615}}, "参数「marketGroups」"},
        {"fit_market_tree", Json::object(), "缺少参数「kind」"},
        {"fit_type_groups", {{"kind", "module"}}, "缺少参数「query」"},
        {"fit_charges", {{"groups", "83"}}, "参数「groups」"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
        // Not through ok(), which would report the expected error as a failure of its own.
        auto result = dispatcher.call(c.command, c.args);
        ASSERT_FALSE(result.has_value());
        // Matches part of the text, since the rows for wrong types give just the argument's name.
        EXPECT_THAT(result.error(), testing::HasSubstr(c.error));
    }
}
