// The bill of materials and the component board on the fixture static data and small hand-made trees.
#include <gtest/gtest.h>

#include <set>

#include "industry/adjusted_quantity.hpp"
#include "industry/bom.hpp"
#include "industry_fixture.hpp"
#include "util/saturating.hpp"

using namespace orvelle;
using testkit::RecipeBook;

namespace {

// Drives the analyze_bom and get_component_board commands and compares their JSON replies with
// figures worked out by hand. The fixture adds a few invented recipes to the static data; a test
// then sets prices and, where it needs them, stock or blueprint copies, and calls the command
// last, because the reply depends on what is stored by then. Nodes of the analysis are mostly
// looked up by their path key, while rows of the board are compared by position, so there the
// order is part of the expectation. Tests that insert blueprint copies rely on a blueprint's id
// being its product's id plus 500000.
constexpr std::int64_t kWidget = 990001, kFrame = 990002, kArm = 990003, kLeg = 990004, kFuelUser = 990005;
constexpr std::int64_t kLoopA = 990006, kLoopB = 990007;
constexpr std::int64_t kGear = 990010, kBolt = 990011, kSteel = 990012;
constexpr std::int64_t kStack = 990020, kPlate = 990021, kPin = 990022, kRod = 990023, kNut = 990024;
// static_data_sql declares no type or recipe for these three, so the tests that use them depend on
// the fixture's own static data.
constexpr std::int64_t kNitrogenFuelBlock = 4051, kMechanicalParts = 3689, kDamageControl2 = 2048;

// Each small tree in the book isolates one behaviour, so changing a quantity, time or batch size
// here invalidates the hand-computed numbers of the tests that use it.
struct BillOfMaterials : testkit::IndustryCommands {
    std::string static_data_sql() const override {
        RecipeBook book;
        // The last number is the volume of one unit: 40 steel at 0.01 give the total_volume of 0.4
        // in the stock test.
        book.type(kWidget, "Widget").type(kGear, "Gear", 9000, 2.5).type(kBolt, "Bolt").type(kSteel, "Steel", 9000, 0.01);
        // Arguments are the product, units made per run, seconds per run, and the materials of one
        // run.
        book.recipe(kWidget, 1, 1000, {{kGear, 3}, {kBolt, 1}});
        book.type(kFrame, "Frame").type(kArm, "Arm").type(kLeg, "Leg");
        // Steel is reached along two branches, 80 through the arm and 60 through the leg, which
        // lets one stock of it be shared between two places.
        book.recipe(kFrame, 1, 600, {{kArm, 1}, {kLeg, 1}});
        book.recipe(kArm, 1, 60, {{kSteel, 80}});
        book.recipe(kLeg, 1, 60, {{kSteel, 60}});
        book.type(kFuelUser, "Fuel User");
        book.recipe(kFuelUser, 1, 60, {{kNitrogenFuelBlock, 2}, {kMechanicalParts, 1}, {kBolt, 1}});
        book.type(kLoopA, "Loop A").type(kLoopB, "Loop B");
        // The two recipes need each other on purpose, so expanding either one comes back to its
        // start at depth 2.
        book.recipe(kLoopA, 1, 60, {{kLoopB, 1}});
        book.recipe(kLoopB, 1, 60, {{kLoopA, 1}});
        book.type(kStack, "Stack").type(kPlate, "Plate").type(kPin, "Pin").type(kRod, "Rod").type(kNut, "Nut");
        // Ten units a run here and a hundred a run for the plate make units and runs differ, so a
        // mix-up of the two shows in the expected numbers.
        book.recipe(kStack, 10, 100, {{kPlate, 250}, {kPin, 7}, {kRod, 3}});
        book.recipe(kPlate, 100, 500, {{kSteel, 2}, {kNut, 1}});
        book.recipe(kPin, 1, 3600, {{kSteel, 1}});
        book.recipe(kRod, 1, 60, {{kSteel, 1}});
        // The extra last argument sets this recipe apart: it is the one the board test expects to
        // see reported as a reaction.
        book.recipe(kNut, 1, 60, {{kSteel, 1}}, 11);
        return book.sql();
    }
    // Runs analyze_bom for the type in the kJita region. Entries of extra are written last, so
    // they add to the default arguments or replace them.
    Json bom(std::int64_t type_id, Json extra = Json::object()) {
        Json args = {{"typeId", type_id}, {"regionId", kJita}};
        for (auto& [k, v] : extra.items()) args[k] = v;
        return ok("analyze_bom", args);
    }
    // Types priced here are not requested from the market: with all of Stack's types priced, a
    // later test sees a request for kBolt alone. A sell price of 0 counts as no price, which is
    // how the nut becomes an unpriced input of the plate.
    void price_all(std::initializer_list<std::pair<std::int64_t, double>> sells) {
        for (auto [id, sell] : sells) price(id, sell);
    }
    // Finds a node by its path from the root, where each step is a type id and its depth:
    // "root/990003-1/990012-2" is the steel at depth 2 under the arm. The pointer refers into
    // result, so result must be a variable that outlives it. An absent key gives nullptr, and a
    // caller that dereferences at once relies on the key being there.
    static const Json* node(const Json& result, const std::string& key) {
        for (const auto& n : result["nodes"])
            if (n["key"] == key) return &n;
        return nullptr;
    }
};

// The game rounds the whole job once, and never below one unit a run:
// max(runs, ceil(round(base × runs × (1 − ME/100), 2))).
TEST_F(BillOfMaterials, RoundsTheWholeJobOnceAndNeverBelowOneARun) {
    price_all({{kWidget, 1}, {kGear, 10}, {kBolt, 1}});
    struct Case {
        std::int64_t me, runs, gear, bolt;
    };
    const Case cases[] = {
        {0, 1, 3, 1},
        {10, 5, 14, 5},    // gear 3 × 5 × 0.9 = 13.5 → 14; bolt 4.5 → 5
        {10, 10, 27, 10},  // gear 27 (run by run it was 30); bolt 9, but at least one a run: 10
        {-4, 2, 7, 3},     // gear 6.24 → 7; bolt 2.08 → 3
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("me " + std::to_string(c.me) + " runs " + std::to_string(c.runs));
        auto r = bom(kWidget, {{"me", c.me}, {"runs", c.runs}});
        // Stops the test here if the tree has another shape, before the lookups below dereference
        // their nodes.
        ASSERT_EQ(r["nodes"].size(), 3u);
        EXPECT_EQ(r["nodes"][0]["quantity"], c.runs);
        EXPECT_EQ((*node(r, "root/990010-1"))["quantity"], c.gear);
        EXPECT_EQ((*node(r, "root/990011-1"))["quantity"], c.bolt);
        // Only the bought materials count, not the widget's own price of 1: at ME 10 and 5 runs
        // the cost is 14 × 10 + 5 × 1 = 145.
        EXPECT_DOUBLE_EQ(r["total_cost"].get<double>(), c.gear * 10.0 + c.bolt * 1.0);
        // No warning for ME −4 either: a negative value is accepted as given, unlike the 150 that
        // a later test sees clamped.
        EXPECT_EQ(r["warnings"], Json::array());
    }
}

TEST_F(BillOfMaterials, StockCountsOnceAndEachPlaceTakesItsShareOfThePurchase) {
    // Steel alone has a price, so each cost below is a steel quantity times 2.
    price_all({{kFrame, 0}, {kArm, 0}, {kLeg, 0}, {kSteel, 2}});
    stock(kSteel, 100);
    auto r = bom(kFrame);
    std::vector<std::string> keys;
    for (const auto& n : r["nodes"]) keys.push_back(n["key"]);
    // A parent comes before its children, and one branch is finished before the next begins.
    EXPECT_EQ(keys, (std::vector<std::string>{"root", "root/990003-1", "root/990003-1/990012-2", "root/990004-1",
                                              "root/990004-1/990012-2"}));
    // 140 needed, 100 held: the 40 bought split 80 : 60 over the two places, 23 and 17.
    for (auto [key, to_buy] : {std::pair{"root/990003-1/990012-2", 23}, {"root/990004-1/990012-2", 17}}) {
        SCOPED_TRACE(key);
        const Json& steel = *node(r, key);
        // Both places report the full 100 held, so the stock of nodes must not be added up; the
        // purchase line carries the total once.
        EXPECT_EQ(steel["stock"], 100);
        EXPECT_EQ(steel["to_buy"], to_buy);
        EXPECT_EQ(steel["is_leaf"], true);
        EXPECT_EQ(steel["level_label"], "基础材料");
    }
    EXPECT_EQ((*node(r, "root/990003-1/990012-2"))["quantity"], 80);
    EXPECT_EQ((*node(r, "root/990004-1/990012-2"))["parent_key"], "root/990004-1");
    EXPECT_EQ(r["nodes"][0]["parent_key"], nullptr);
    ASSERT_EQ(r["purchase"].size(), 1u);
    const Json& line = r["purchase"][0];
    EXPECT_EQ(line["type_id"], kSteel);
    EXPECT_EQ(line["required"], 140);
    EXPECT_EQ(line["stock"], 100);
    EXPECT_EQ(line["to_buy"], 40);
    EXPECT_DOUBLE_EQ(line["total_price"].get<double>(), 80.0);
    // Volume covers only what is bought: 40 × 0.01.
    EXPECT_DOUBLE_EQ(line["total_volume"].get<double>(), 0.4);
    EXPECT_DOUBLE_EQ(r["total_cost"].get<double>(), 280.0);  // priced as if nothing were held
    EXPECT_DOUBLE_EQ(r["total_to_buy_cost"].get<double>(), 80.0);
    // The difference of the two totals, 280 − 80, which is also the 100 held units at 2 each.
    EXPECT_DOUBLE_EQ(r["stock_covered_cost"].get<double>(), 200.0);
    EXPECT_EQ(r["has_stock"], true);
}

TEST_F(BillOfMaterials, ARootCoveredByStockHasNoChildrenAndNothingToBuy) {
    price_all({{kWidget, 1}, {kGear, 10}, {kBolt, 1}});
    // Five held cover the four that are wanted, so the root is not expanded.
    stock(kWidget, 5);
    auto r = bom(kWidget, {{"runs", 4}});
    ASSERT_EQ(r["nodes"].size(), 1u);
    EXPECT_EQ(r["nodes"][0]["to_buy"], 0);
    // Having no children does not make a node a leaf: a leaf is something to purchase, and this
    // root is covered by stock.
    EXPECT_EQ(r["nodes"][0]["is_leaf"], false);
    EXPECT_EQ(r["purchase"], Json::array());
    EXPECT_DOUBLE_EQ(r["total_to_buy_cost"].get<double>(), 0.0);
    // The cost without stock still follows the full recipe, 4 × 31 = 124, although the materials
    // are not listed as nodes.
    EXPECT_DOUBLE_EQ(r["total_cost"].get<double>(), 4 * (3 * 10.0 + 1));
    EXPECT_DOUBLE_EQ(r["stock_covered_cost"].get<double>(), r["total_cost"].get<double>());
    // Without the stock the same tree is bought whole.
    auto no_stock = bom(kWidget, {{"runs", 4}, {"useStock", false}});
    EXPECT_EQ(no_stock["nodes"].size(), 3u);
    // False although five widgets are still held: the flag follows the useStock argument as well
    // as the inventory.
    EXPECT_EQ(no_stock["has_stock"], false);
}

TEST_F(BillOfMaterials, TerminalsAndAutomaticTerminalsStopTheTree) {
    price_all({{kFuelUser, 1}, {kNitrogenFuelBlock, 0}, {kMechanicalParts, 0}, {kBolt, 0}});
    struct Case {
        const char* name;
        Json args;
        std::int64_t type_id;
        bool leaf, terminal, auto_terminal;
        const char* label;
    };
    // The flags tell why a node is a leaf: terminal for a type the caller listed, auto_terminal
    // for the default of buying fuel and planetary goods, and neither for a type without a recipe.
    // The fifth row turns buyFuel off so that the explicit list alone stops the tree.
    const Case cases[] = {
        {"fuel bought", {}, kNitrogenFuelBlock, true, false, true, "组件"},
        {"fuel built", {{"buyFuel", false}}, kNitrogenFuelBlock, false, false, false, "组件"},
        {"planetary bought", {}, kMechanicalParts, true, false, true, "P2行星材料"},
        {"planetary built", {{"buyPlanetary", false}}, kMechanicalParts, false, false, false, "P2行星材料"},
        {"terminal", {{"terminals", Json::array({kNitrogenFuelBlock})}, {"buyFuel", false}}, kNitrogenFuelBlock, true, true, false, "组件"},
        {"raw", {}, kBolt, true, false, false, "基础材料"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = bom(kFuelUser, c.args);
        const Json* n = node(r, "root/" + std::to_string(c.type_id) + "-1");
        ASSERT_NE(n, nullptr);
        EXPECT_EQ((*n)["is_leaf"], c.leaf);
        EXPECT_EQ((*n)["terminal"], c.terminal);
        EXPECT_EQ((*n)["auto_terminal"], c.auto_terminal);
        EXPECT_EQ((*n)["level_label"], c.label);
        bool bought = false;
        for (const auto& line : r["purchase"]) bought |= line["type_id"] == c.type_id;
        // Leaves and purchase lines must match in both directions: a node that is expanded must
        // not be bought as well.
        EXPECT_EQ(bought, c.leaf);
    }
}

TEST_F(BillOfMaterials, DepthZeroMakesTheProductItsOwnPurchase) {
    price_all({{kStack, 7}});
    // At depth 0 the root may not expand, so it becomes a leaf and its own price is the only one
    // set.
    auto r = bom(kStack, {{"maxDepth", 0}, {"runs", 3}});
    ASSERT_EQ(r["nodes"].size(), 1u);
    EXPECT_EQ(r["nodes"][0]["is_leaf"], true);
    EXPECT_EQ(r["nodes"][0]["level_label"], "成品");
    ASSERT_EQ(r["purchase"].size(), 1u);
    EXPECT_EQ(r["purchase"][0]["required"], 30);  // three runs of ten units
    EXPECT_EQ(r["product_quantity"], 10);
    EXPECT_EQ(r["total_output"], 30);
    EXPECT_EQ(r["max_depth"], 0);
}

TEST_F(BillOfMaterials, ACycleFailsNamingTheFirstTypeMetAgain) {
    price_all({{kLoopA, 1}, {kLoopB, 1}});
    // Loop A needs Loop B, which needs Loop A again at depth 2; the message names the type that
    // repeats, here the root itself.
    EXPECT_EQ(fails("analyze_bom", {{"typeId", kLoopA}, {"regionId", kJita}}),
              "循环依赖错误：「Loop A」的制造需要它自己（或间接需要），已停止展开");
    // The cycle test comes before the depth test: a limit that reaches the repeat still fails.
    EXPECT_FALSE(call("analyze_bom", {{"typeId", kLoopB}, {"regionId", kJita}, {"maxDepth", 2}}).has_value());
    // With a limit of 1, Loop A is a leaf under Loop B, so the repeat at depth 2 is never met and
    // the call succeeds.
    EXPECT_TRUE(call("analyze_bom", {{"typeId", kLoopB}, {"regionId", kJita}, {"maxDepth", 1}}).has_value());
}

TEST_F(BillOfMaterials, AsksTheMarketOnceForEveryTypeOfTheTree) {
    // No prices are set beforehand, because a priced type would not be requested and would drop
    // out of the count.
    auto r = bom(kDamageControl2);
    auto asked = requests_per_type();
    // Collects the expected ids separately from the command, with a depth limit of 999 and default
    // stops to match the default arguments of the call above.
    auto ids = industry::collect_tree_type_ids(sde(), kDamageControl2, 999, industry::BomStops{});
    ASSERT_TRUE(ids.has_value()) << ids.error();
    std::set<std::int64_t> expected(ids->begin(), ids->end());
    std::set<std::int64_t> seen;
    for (auto [id, count] : asked) {
        SCOPED_TRACE(id);
        EXPECT_EQ(count, 1);
        seen.insert(id);
    }
    EXPECT_EQ(seen, expected);
    std::set<std::int64_t> in_tree;
    for (const auto& n : r["nodes"]) in_tree.insert(n["type_id"].get<std::int64_t>());
    // Checks one direction only: each node's type must be among the collected ids, while a
    // collected id need not appear as a node.
    for (auto id : in_tree) EXPECT_TRUE(expected.contains(id)) << id;
    // A material met under several parents is priced from the one answer.
    EXPECT_GT(r["nodes"].size(), in_tree.size());
    EXPECT_EQ(r["product_name"], "损伤控制 II");
    EXPECT_EQ(r["root_manufacturable"], true);
    EXPECT_EQ(r["root_has_blueprint"], true);
    EXPECT_EQ(r["nodes"][0]["level_label"], "成品");
}

TEST_F(BillOfMaterials, ProductFiguresCountTimeLinesAndHeldCopies) {
    price_all({{kWidget, 1}, {kGear, 1}, {kBolt, 1}});
    // One row stands for two copies with 8 runs left between them, so the planner sees copies of 4
    // runs.
    sql("INSERT INTO blueprint_inventory (type_id, quantity, remaining_runs, is_original, updated_at) VALUES (" +
        std::to_string(kWidget + 500000) + ", 2, 8, 0, 1)");
    auto skilled = character(R"({"industry": 5, "advanced_industry": 5})");
    auto r = bom(kWidget, {{"runs", 10}, {"lines", 3}, {"te", 10}, {"structureTeBonus", 0.5}, {"characterId", skilled},
                           {"useBuyOrders", true}});
    // Skills save no material; Industry V and Advanced Industry V leave 0.80 × 0.85 = 0.68 of the time.
    EXPECT_DOUBLE_EQ(r["skill_me_bonus"].get<double>(), 0.0);
    // Compared with a tolerance because 1 − 0.80 × 0.85 is not exact in floating point.
    EXPECT_NEAR(r["skill_te_bonus"].get<double>(), 0.32, 1e-12);
    EXPECT_EQ(r["base_time"], 1000);
    // b_te = 1 − 0.68 × 0.5 = 0.66: 900 × 0.34 = 306.
    EXPECT_EQ(r["time_per_run"], 306);
    // Ten runs over three lines split into 4, 3 and 3; the lines work side by side, so the longest
    // one sets the total.
    EXPECT_EQ(r["total_time"], 4 * 306);
    EXPECT_EQ(r["blueprints"], 3);  // two copies holding 8 runs are copies of 4 runs: three for 10 runs
    EXPECT_EQ((*node(r, "root/990010-1"))["quantity"], 30);
    EXPECT_EQ((*node(r, "root/990011-1"))["quantity"], 10);
    // The complete replies must be equal, so with these prices useBuyOrders may not change a
    // single field.
    EXPECT_EQ(r, bom(kWidget, {{"runs", 10}, {"lines", 3}, {"te", 10}, {"structureTeBonus", 0.5},
                               {"characterId", skilled}, {"useBuyOrders", false}}));
}

// Ten runs from copies of 4 runs are three jobs (4, 3 and 3 runs), each rounded alone at ME 10: gear
// 3 × 4 × 0.9 = 10.8 → 11 and 8.1 → 9 twice, 29 in all (one job would be 27); bolt 3.6 → 4, 2.7 → 3 twice.
TEST_F(BillOfMaterials, EachJobOfTheProductRoundsItsOwnMaterials) {
    price_all({{kWidget, 1}, {kGear, 1}, {kBolt, 1}});
    struct Case {
        const char* name;
        bool copies;
        std::int64_t lines, gear, bolt;
    };
    // Bolts stay at 10 throughout, since every split gives at least one a run: 4 + 3 + 3, or ten
    // times 0.9 rounded up to 1. Only the gear shows how the jobs were divided.
    const Case cases[] = {
        {"one job", false, 1, 27, 10},
        {"three lines", false, 3, 29, 10},
        {"copies of 4 runs", true, 1, 29, 10},
        {"ten lines of one run: 2.7 → 3 each", false, 10, 30, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Copies left over from an earlier case would limit the job size of the next one, so each
        // case starts with none.
        sql("DELETE FROM blueprint_inventory");
        if (c.copies)
            sql("INSERT INTO blueprint_inventory (type_id, quantity, remaining_runs, is_original, updated_at) VALUES (" +
                std::to_string(kWidget + 500000) + ", 3, 12, 0, 1)");
        auto r = bom(kWidget, {{"runs", 10}, {"me", 10}, {"lines", c.lines}});
        EXPECT_EQ((*node(r, "root/990010-1"))["quantity"], c.gear);
        EXPECT_EQ((*node(r, "root/990011-1"))["quantity"], c.bolt);
    }
}

TEST_F(BillOfMaterials, RegionIsRequired) {
    // Uses fails directly, since the bom helper fills in regionId by itself.
    EXPECT_EQ(fails("analyze_bom", {{"typeId", kWidget}}), "缺少参数「regionId」（市场区域）（命令 analyze_bom）");
    EXPECT_EQ(fails("get_component_board", {{"typeId", kWidget}}), "缺少参数「regionId」（市场区域）（命令 get_component_board）");
}

TEST_F(BillOfMaterials, EfficiencyOutOfRangeIsClampedAndSaid) {
    price_all({{kWidget, 1}, {kGear, 10}, {kBolt, 1}});
    auto r = bom(kWidget, {{"me", 150}, {"te", 150}, {"runs", 2}});
    EXPECT_EQ(r["me"], 10);
    EXPECT_EQ(r["te"], 20);
    // One warning covers both values, even though ME and TE were each out of range.
    EXPECT_EQ(r["warnings"], Json::array({industry::kEfficiencyClampWarning}));
    // At the clamped ME of 10 this is 3 × 2 × 0.9 = 5.4, rounded up to 6.
    EXPECT_EQ((*node(r, "root/990010-1"))["quantity"], 6);
    EXPECT_EQ(r["time_per_run"], 800);
    EXPECT_GT(r["total_cost"].get<double>(), 0);
}

TEST_F(BillOfMaterials, HugeRunsSaturateInsteadOfWrapping) {
    price_all({{kWidget, 1}, {kGear, 10}, {kBolt, 1}});
    // Five below the maximum, so that a value passed through exactly can be told from one that
    // saturated.
    const std::int64_t huge = util::kI64Max - 5;
    auto r = bom(kWidget, {{"runs", huge}});
    EXPECT_EQ(r["runs"], huge);
    EXPECT_EQ(r["total_output"], huge);
    EXPECT_EQ(r["total_time"], util::kI64Max);
    EXPECT_EQ((*node(r, "root/990010-1"))["quantity"], util::kI64Max);
    // One bolt a run must give exactly the run count. Doubles just below 2^63 are 1024 apart, so a
    // result taken through double could not match.
    EXPECT_EQ((*node(r, "root/990011-1"))["quantity"], huge);
    // A wrapped 64-bit product could turn negative, which this check would catch on any node.
    for (const auto& n : r["nodes"]) EXPECT_GT(n["quantity"].get<std::int64_t>(), 0);
    for (const auto& line : r["purchase"]) EXPECT_GT(line["to_buy"].get<std::int64_t>(), 0);
}

// ---- component board ----

TEST_F(BillOfMaterials, BoardListsComponentsWithRunsTimesAndStableOrder) {
    price_all({{kStack, 0}, {kPlate, 0}, {kPin, 0}, {kRod, 0}, {kNut, 0}, {kSteel, 2}});
    // Here runs counts units of Stack: 10 units are one run, which needs 250 plates, 7 pins and 3
    // rods.
    auto b = ok("get_component_board", {{"typeId", kStack}, {"regionId", kJita}, {"runs", 10}, {"te", 20},
                                        {"structureTeBonus", 0.1}, {"structureMeBonus", -0.2}});
    struct Row {
        std::int64_t type_id;
        std::int32_t level;
        std::int64_t required, units, runs, time_per_run, job_time;
        double cost_per_run;
    };
    // Rows are listed in the expected order, most runs first and then by level. The plate needs
    // 250 / 100 rounded up to 3 runs, and the nut's 3 units follow from those 3 runs, not from
    // 2.5. Steel has no recipe and so no row.
    const Row rows[] = {
        {kPin, 1, 7, 1, 7, 2592, 18'144, 2},
        {kPlate, 1, 250, 100, 3, 360, 1'080, 4},  // two steel a run; the nut has no price
        // 60 s × 0.8 × 0.9 = 43.2 s a run, shown as 44; the job of 3 runs is 129.6 s → 130, not 3 × 44.
        {kRod, 1, 3, 1, 3, 44, 130, 2},
        // A reaction row, after the level-1 rows of the same runs: a formula takes no blueprint TE and no
        // manufacturing structure bonus, so its 60 s stay 60 s.
        {kNut, 2, 3, 1, 3, 60, 180, 2},
    };
    ASSERT_EQ(b["rows"].size(), std::size(rows));
    std::int64_t serial = 0;
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(i);
        const Json& row = b["rows"][i];
        EXPECT_EQ(row["type_id"], rows[i].type_id);
        EXPECT_EQ(row["level"], rows[i].level);
        EXPECT_EQ(row["required_qty"], rows[i].required);
        EXPECT_EQ(row["units_per_run"], rows[i].units);
        EXPECT_EQ(row["total_runs"], rows[i].runs);
        EXPECT_EQ(row["time_per_run"], rows[i].time_per_run);
        // The total is the sum of the known parts, so the plate still shows 3 × 4 = 12 although
        // its nut is unpriced.
        EXPECT_DOUBLE_EQ(row["total_cost"].get<double>(), rows[i].cost_per_run * rows[i].runs);
        // A cost that leaves an input out is no cost of a run: the plate's nut has no price.
        if (row["unpriced_inputs"] == 0) EXPECT_DOUBLE_EQ(row["cost_per_run"].get<double>(), rows[i].cost_per_run);
        else EXPECT_TRUE(row["cost_per_run"].is_null()) << row["cost_per_run"];
        EXPECT_EQ(row["suggested_blueprints"], 1);
        EXPECT_EQ(row["total_time"], rows[i].job_time);
        serial += rows[i].job_time;
    }
    EXPECT_EQ(b["rows"][1]["unpriced_inputs"], 1);
    EXPECT_EQ(b["unpriced_inputs"], 1);  // the total of the rows' known parts says it leaves the nut out
    EXPECT_EQ(b["rows"][3]["recipe_kind"], "reaction");
    EXPECT_EQ(b["total_runs"], 16);
    // All jobs one after another: 18144 + 1080 + 130 + 180 = 19534 seconds.
    EXPECT_EQ(b["serial_time"], serial);
    // The −0.2 passed in comes back as 0, so a negative structure bonus does not raise the
    // material quantities.
    EXPECT_DOUBLE_EQ(b["structure_me_bonus"].get<double>(), 0.0);
    EXPECT_EQ(b["product_runs"], 1);
    EXPECT_EQ(b["product_name"], "Stack");
}

TEST_F(BillOfMaterials, BoardRunsAreProductUnitsAtTheRoot) {
    price_all({{kStack, 0}, {kPlate, 0}, {kPin, 0}, {kRod, 0}, {kNut, 0}, {kSteel, 0}});
    stock(kPlate, 1000);  // the board never looks at the inventory
    auto b = ok("get_component_board", {{"typeId", kStack}, {"regionId", kJita}, {"runs", 25}});
    // 25 units at ten a run round up to 3 runs; scaling by 2.5 would give 625 plates instead of
    // 750.
    EXPECT_EQ(b["product_runs"], 3);
    // Three runs of the product, as product_runs says: 750 plates, 21 pins.
    std::map<std::int64_t, std::int64_t> required;
    for (const auto& row : b["rows"]) required[row["type_id"].get<std::int64_t>()] = row["required_qty"];
    EXPECT_EQ(required[kPlate], 750);
    EXPECT_EQ(required[kPin], 21);
    // A type without a recipe gives an empty board, and product_runs still reads 1 for zero
    // requested units.
    auto none = ok("get_component_board", {{"typeId", kBolt}, {"regionId", kJita}, {"runs", 0}});
    EXPECT_EQ(requests_per_type(), (std::map<std::int64_t, int>{{kBolt, 1}}));  // the one type not cached
    EXPECT_EQ(none["rows"], Json::array());
    EXPECT_EQ(none["product_runs"], 1);
    EXPECT_EQ(none["total_runs"], 0);
    EXPECT_EQ(none["serial_time"], 0);
}

TEST_F(BillOfMaterials, BoardClampsEfficiencyAndSaturatesSerialTime) {
    price_all({{kStack, 0}, {kPlate, 0}, {kPin, 0}, {kRod, 0}, {kNut, 0}, {kSteel, 1}});
    auto b = ok("get_component_board", {{"typeId", kStack}, {"regionId", kJita}, {"me", 150}, {"te", 150}});
    EXPECT_EQ(b["me"], 10);
    EXPECT_EQ(b["te"], 20);
    // An unclamped 150 would make the factor 1 − 150/100 negative; positive quantities, times and
    // costs show that the clamped values were used. The plate is left out of the cost check
    // because its nut is unpriced.
    for (const auto& row : b["rows"]) {
        EXPECT_GT(row["required_qty"].get<std::int64_t>(), 0);
        EXPECT_GT(row["time_per_run"].get<std::int64_t>(), 0);
        if (row["unpriced_inputs"] == 0) EXPECT_GT(row["cost_per_run"].get<double>(), 0);
    }
    // Rounding up to product runs as (runs + 9) / 10 would overflow at this input. The result is
    // 922337203685477581 runs, and pins at 7 a run plus rods at 3 already add up to more than 64
    // bits hold, so the sum of runs must saturate too.
    auto huge = ok("get_component_board", {{"typeId", kStack}, {"regionId", kJita}, {"runs", util::kI64Max}});
    EXPECT_EQ(huge["serial_time"], util::kI64Max);
    EXPECT_EQ(huge["total_runs"], util::kI64Max);
    for (const auto& row : huge["rows"]) EXPECT_GT(row["total_runs"].get<std::int64_t>(), 0);
}

}  // namespace
