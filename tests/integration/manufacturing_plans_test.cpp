// The plans' material tree, rows and purchases, the multi-project plan and the batch-size scan, through the
// dispatcher on hand-made recipes.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "industry/adjusted_quantity.hpp"
#include "industry/manufacturing_plans.hpp"
#include "industry_fixture.hpp"
#include "util/saturating.hpp"

using namespace orvelle;
using testkit::RecipeBook;

namespace {

// The raw SQL in static_data_sql repeats 991003, 991052 and 991099 as literals, so kJuice, kWater
// and kBad can't be renumbered here alone.
constexpr std::int64_t kCog = 991001, kAlloy = 991002, kJuice = 991003, kTower = 991004, kCrate = 991005;
constexpr std::int64_t kLeft = 991006, kRight = 991007, kBroken = 991008;
constexpr std::int64_t kArm = 991010, kBase = 991011, kJoint = 991012, kPanel = 991013, kShared = 991014, kFaulty = 991015;
constexpr std::int64_t kOre = 991050, kGas = 991051, kWater = 991052, kBad = 991099;

// Adds a small set of recipes and a price table to the industry command fixture. The tests call
// the commands through plan() and multi(), and change prices, stock and the market's status
// between calls.
struct ManufacturingPlans : testkit::IndustryCommands {
    std::string static_data_sql() const override {
        RecipeBook book;
        for (auto [id, name] : {std::pair{kCog, "Cog"}, {kAlloy, "Alloy"}, {kJuice, "Juice"}, {kTower, "Tower"},
                                {kCrate, "Crate"}, {kLeft, "Left"}, {kRight, "Right"}, {kBroken, "Broken"}, {kArm, "Arm"},
                                {kBase, "Base"}, {kJoint, "Joint"}, {kPanel, "Panel"}, {kShared, "Shared"},
                                {kFaulty, "Faulty"}, {kOre, "Ore"}, {kGas, "Gas"}, {kWater, "Water"}})
            book.type(id, name, 9000, 0.5);
        // The arguments are the product, the units made per run, the seconds per run and the
        // materials of one run.
        book.recipe(kCog, 1, 3600, {{kOre, 10}});
        // The trailing 11 makes this a reaction, which follows its own material and time bonuses.
        book.recipe(kAlloy, 1, 600, {{kGas, 100}}, 11);
        book.raw("INSERT INTO planet_schematics VALUES (99100, 'Juicing', NULL, 1800)");
        // One cycle turns 40 Water into 5 Juice. The last column is 0 for the output and 1 for the
        // input.
        book.raw("INSERT INTO planet_schematic_types VALUES (99100, 991003, 5, 0), (99100, 991052, 40, 1)");
        // Arm is needed twice in this tree: directly by Tower, and again two levels further down
        // through Base and Joint.
        book.recipe(kTower, 1, 100, {{kArm, 1}, {kBase, 1}});
        book.recipe(kBase, 1, 100, {{kJoint, 1}});
        book.recipe(kJoint, 1, 100, {{kArm, 1}});
        book.recipe(kArm, 1, 100, {{kOre, 2}});
        book.recipe(kCrate, 1, 100, {{kPanel, 25}});
        // Ten Panels come out of each run, so the 25 a Crate needs cannot be made exactly. The
        // leftover and batch-size tests depend on this mismatch.
        book.recipe(kPanel, 10, 100, {{kOre, 1}});
        book.recipe(kLeft, 1, 100, {{kOre, 10}, {kShared, 1}});
        book.recipe(kRight, 1, 100, {{kOre, 10}, {kShared, 1}});
        book.recipe(kShared, 1, 100, {{kGas, 1}});
        // Ore stands before Faulty on purpose: the project must have taken stock for Ore by the
        // time Faulty's material fails, or there would be nothing to give back.
        book.recipe(kBroken, 1, 100, {{kOre, 10}, {kFaulty, 1}});
        book.recipe(kFaulty, 1, 100, {{kBad, 1}});
        // A types row the static data promises never to hold: its lookup fails mid-tree.
        book.raw("CREATE TABLE types_loose AS SELECT * FROM types; DROP TABLE types; ALTER TABLE types_loose RENAME TO types");
        // Works only after the swap above: a table made with CREATE TABLE AS carries no NOT NULL
        // constraint, so the NULL group_id is accepted here and fails later, when the row is read.
        book.raw("INSERT INTO types (type_id, group_id, name, volume, portion_size, published) VALUES (991099, NULL, 'Bad', 1, 1, 1)");
        return book.sql();
    }
    void SetUp() override {
        IndustryCommands::SetUp();
        base_prices();
    }
    // Puts all prices back to a known start. A row with price 0 means the market was asked and
    // nobody trades the type; a missing row means the price is not known yet and makes the command
    // ask the market. Giving every type a row therefore keeps most tests free of requests.
    void base_prices() {
        sql("DELETE FROM prices");
        for (auto id : {kCog, kAlloy, kJuice, kTower, kCrate, kLeft, kRight, kBroken, kArm, kBase, kJoint, kShared, kFaulty, kGas, kWater})
            price(id, 0);
        price(kOre, 1);
        price(kPanel, 0, 7);  // only a buy price
    }
    // Plans one product in the Jita region. Entries of extra are written last, so they can add
    // arguments or replace the defaults.
    Json plan(std::int64_t type_id, Json extra = Json::object()) {
        Json args = {{"typeId", type_id}, {"regionId", kJita}};
        for (auto& [k, v] : extra.items()) args[k] = v;
        return ok("get_manufacturing_plan", args);
    }
    // The project list uses type_id and target_quantity, while the command's own arguments in
    // extra use camel case, such as withPrice.
    Json multi(Json projects, Json extra = Json::object()) {
        Json args = {{"regionId", kJita}, {"projects", std::move(projects)}};
        for (auto& [k, v] : extra.items()) args[k] = v;
        return ok("get_multi_manufacturing_plan", args);
    }
    // Returns a pointer into list, or nullptr when the type is absent. The Json must outlive the
    // pointer, so keep the plan in a variable before calling this.
    static const Json* find(const Json& list, std::int64_t type_id) {
        for (const auto& entry : list)
            if (entry["type_id"] == type_id) return &entry;
        return nullptr;
    }
    // Gives -1 for a missing entry, so a comparison with an expected amount fails cleanly instead
    // of dereferencing null.
    static std::int64_t i64(const Json* entry, const char* key) {
        return entry ? (*entry)[key].get<std::int64_t>() : -1;
    }
};

// ---- material tree ----

TEST_F(ManufacturingPlans, ExpansionRulesPerRecipeKind) {
    struct Case {
        const char* name;
        std::int64_t product;
        Json args;
        std::int64_t material, required;
        const char* product_label;
    };
    // The alloy uses its reaction bonus and nothing else: 100 × 0.98 = 98, with me and
    // structureMeBonus ignored. The juice target of 5 is one cycle, so it takes the full 40 Water
    // despite the bonuses passed.
    const Case cases[] = {
        // One job of 3 runs: 10 × 3 × 0.9 × 0.9 = 24.3 → 25 (run by run it was 9 × 3 = 27).
        {"24.3 for the job of 3 runs, 25", kCog, {{"targetQuantity", 3}, {"me", 10}, {"structureMeBonus", 0.1}}, kOre, 25, "成品组装"},
        {"reaction bonus only", kAlloy, {{"me", 10}, {"structureMeBonus", 0.5}, {"reactionMeBonus", 0.02}}, kGas, 98, "成品反应"},
        {"planetary unreduced", kJuice, {{"targetQuantity", 5}, {"me", 10}, {"structureMeBonus", 0.5}, {"buyPlanetary", false}},
         kWater, 40, "成品行星"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = plan(c.product, c.args);
        EXPECT_EQ(i64(find(p["purchases"], c.material), "required"), c.required);
        const Json* row = find(p["rows"], c.product);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ((*row)["level_label"], c.product_label);
        EXPECT_EQ((*row)["level"], 0);
    }
    // 3600 × 0.8 × 0.9 = 2592 seconds: the two time reductions multiply, they don't add.
    auto timed = plan(kCog, {{"te", 20}, {"structureTeBonus", 0.1}});
    EXPECT_EQ(i64(find(timed["rows"], kCog), "time_per_run"), 2592);
    // A reaction ignores te and takes only its own bonus: 600 × 0.5 = 300 seconds.
    auto reaction_time = plan(kAlloy, {{"te", 20}, {"reactionTeBonus", 0.5}});
    EXPECT_EQ(i64(find(reaction_time["rows"], kAlloy), "time_per_run"), 300);
}

TEST_F(ManufacturingPlans, ATypeAtTwoLevelsIsOneComponentWithBothRuns) {
    auto p = plan(kTower);
    const Json* arm = find(p["rows"], kArm);
    ASSERT_NE(arm, nullptr);
    // Arm occurs at levels 1 and 3, and the row reports the shallower one. Its runs are the sum of
    // both places.
    EXPECT_EQ((*arm)["level"], 1);
    EXPECT_EQ((*arm)["level_label"], "一阶组件");
    EXPECT_EQ((*arm)["runs"], 2);
    EXPECT_EQ((*arm)["required_qty"], 2);
    EXPECT_EQ((*find(p["rows"], kJoint))["level_label"], "2 阶组件");
    // Two Arms at 2 Ore each.
    EXPECT_EQ(i64(find(p["purchases"], kOre), "required"), 4);
    // Tower, Arm, Base and Joint: the product itself counts as a component.
    EXPECT_EQ(p["components_total"], 4);
    EXPECT_EQ(p["warnings"], Json::array());
}

TEST_F(ManufacturingPlans, DepthLimitTerminalsAndStock) {
    // With one level only Tower itself is planned. Its materials Arm and Base are bought, although
    // both have recipes.
    auto shallow = plan(kTower, {{"maxDepth", 1}});
    EXPECT_EQ(shallow["rows"].size(), 1u);
    EXPECT_EQ(i64(find(shallow["purchases"], kArm), "to_buy"), 1);
    EXPECT_EQ(i64(find(shallow["purchases"], kBase), "to_buy"), 1);
    EXPECT_EQ(shallow["warnings"], Json::array({"材料树深度达到 1 层，已停止继续展开"}));
    EXPECT_EQ(plan(kTower, {{"maxDepth", 0}})["warnings"], shallow["warnings"]);  // 0 plans as 1

    // Marking the product itself as a terminal leaves nothing to build: all 3 are simply bought.
    auto bought = plan(kCog, {{"targetQuantity", 3}, {"terminals", Json::array({kCog})}});
    EXPECT_EQ(bought["rows"], Json::array());
    ASSERT_EQ(bought["purchases"].size(), 1u);
    EXPECT_EQ(bought["purchases"][0]["to_buy"], 3);
    EXPECT_EQ(bought["components_total"], 0);

    // Exactly the 25 Panels one Crate needs, so the Panel row stays in the plan with 0 runs, and
    // no Ore is needed below it.
    stock(kPanel, 25);
    stock(kCrate, 4);
    auto covered = plan(kCrate);
    const Json* panel = find(covered["rows"], kPanel);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ((*panel)["remaining_qty"], 0);
    EXPECT_EQ((*panel)["runs"], 0);
    EXPECT_EQ((*panel)["suggested_blueprints"], 0);
    EXPECT_EQ((*find(covered["rows"], kCrate))["runs"], 1);  // the product's own stock never counts at the top
    EXPECT_EQ(covered["purchases"], Json::array());
    EXPECT_EQ(covered["components_done"], 1);
    EXPECT_EQ(covered["shortages"], 0);
    EXPECT_EQ(covered["stock_items"], 2);
}

// ---- rows and purchases ----

TEST_F(ManufacturingPlans, RoundedRunsLeaveLeftoversValuedAtTheUnitPrice) {
    auto p = plan(kCrate);
    const Json* panel = find(p["rows"], kPanel);
    ASSERT_NE(panel, nullptr);
    // 25 / 10 rounds up to 3 runs, which make 30 Panels and leave 5 over. At a unit price of 7
    // those are worth 35.
    EXPECT_EQ((*panel)["runs"], 3);
    EXPECT_EQ((*panel)["produced_qty"], 30);
    EXPECT_EQ((*panel)["leftover_qty"], 5);
    EXPECT_DOUBLE_EQ((*panel)["unit_price"].get<double>(), 7.0);  // the buy price when nothing sells
    EXPECT_DOUBLE_EQ((*panel)["leftover_value"].get<double>(), 35.0);
    EXPECT_DOUBLE_EQ((*panel)["cost_per_run"].get<double>(), 1.0);
    EXPECT_DOUBLE_EQ(p["total_leftover_value"].get<double>(), 35.0);
    // A built material enters its parent's cost per run at its market unit price, not at what it
    // costs to make: 25 × 7 = 175, while the Ore for three Panel runs costs 3.
    EXPECT_DOUBLE_EQ((*find(p["rows"], kCrate))["cost_per_run"].get<double>(), 25 * 7.0);
}

TEST_F(ManufacturingPlans, ALeafCoveredByStockCountsInTotalsOnly) {
    stock(kOre, 10);
    auto p = plan(kCog);
    EXPECT_EQ(p["purchases"], Json::array());
    EXPECT_EQ(p["shortages"], 0);
    // The build cost values all 10 Ore whether bought or in stock. The part covered by stock shows
    // again as stock value, and the purchase cost holds just what has to be bought.
    EXPECT_DOUBLE_EQ(p["total_build_cost"].get<double>(), 10.0);
    EXPECT_DOUBLE_EQ(p["total_stock_value"].get<double>(), 10.0);
    EXPECT_DOUBLE_EQ(p["total_purchase_cost"].get<double>(), 0.0);
    EXPECT_EQ((*find(p["rows"], kCog))["material_shortage"], false);
    // Sets the stock to 3 rather than adding to the 10 above; 10 - 3 leaves 7 to buy.
    stock(kOre, 3);
    auto short_plan = plan(kCog);
    EXPECT_EQ(i64(find(short_plan["purchases"], kOre), "to_buy"), 7);
    EXPECT_EQ((*find(short_plan["rows"], kCog))["material_shortage"], true);
}

TEST_F(ManufacturingPlans, SinglePlanFailuresAndRegion) {
    // The two ids fail differently: Ore exists in the static data but has no recipe, while 5 is
    // not there at all.
    EXPECT_EQ(fails("get_manufacturing_plan", {{"typeId", kOre}, {"regionId", kJita}}), "「Ore」没有制造配方");
    EXPECT_EQ(fails("get_manufacturing_plan", {{"typeId", 5}, {"regionId", kJita}}), "未找到成品 typeID=5");
    EXPECT_EQ(fails("get_manufacturing_plan", {{"typeId", kCog}}), "缺少参数「regionId」（市场区域）（命令 get_manufacturing_plan）");
    EXPECT_EQ(fails("get_multi_manufacturing_plan", {{"projects", Json::array()}}),
              "缺少参数「regionId」（市场区域）（命令 get_multi_manufacturing_plan）");
    EXPECT_EQ(fails("recommend_batch_fit", {{"typeId", kCog}}), "缺少参数「regionId」（市场区域）（命令 recommend_batch_fit）");
}

TEST_F(ManufacturingPlans, EfficiencyOutOfRangeIsClampedAndSaid) {
    auto p = plan(kCog, {{"me", 150}, {"te", 150}});
    EXPECT_EQ(p["me"], 10);
    EXPECT_EQ(p["te"], 20);
    // The clamped values are the ones used: 10 × 0.9 = 9 Ore here, and 3600 × 0.8 = 2880 seconds
    // below.
    EXPECT_EQ(i64(find(p["purchases"], kOre), "required"), 9);
    EXPECT_EQ(i64(find(p["rows"], kCog), "time_per_run"), 2880);
    // Both values were out of range, but the warning appears once. In a multi-project plan it is
    // prefixed with the project's name.
    EXPECT_EQ(p["warnings"], Json::array({industry::kEfficiencyClampWarning}));
    auto m = multi(Json::array({{{"type_id", kCog}, {"me", 150}}}));
    EXPECT_EQ(m["warnings"], Json::array({"[Cog] " + industry::kEfficiencyClampWarning, "[Cog] 未取到成品市场价格，收入 / 毛利未知"}));
}

TEST_F(ManufacturingPlans, HugeTargetsSaturate) {
    // 25 Panels for each of the largest possible number of Crates exceeds 64 bits, so the Panel
    // demand stops at kI64Max instead of wrapping negative. Ten Panels a run then gives the Ore
    // amount checked below, kI64Max / 10 rounded up.
    auto p = plan(kCrate, {{"targetQuantity", util::kI64Max}});
    for (const auto& row : p["rows"]) {
        EXPECT_GT(row["runs"].get<std::int64_t>(), 0);
        EXPECT_GE(row["produced_qty"].get<std::int64_t>(), row["remaining_qty"].get<std::int64_t>());
        EXPECT_GT(row["total_time"].get<std::int64_t>(), 0);
    }
    EXPECT_EQ(i64(find(p["purchases"], kOre), "required"), util::ceil_div(util::kI64Max, 10));
    EXPECT_EQ(p["total_serial_time"], util::kI64Max);
}

// ---- multi-project plan ----

TEST_F(ManufacturingPlans, StockGoesToTheEarlierProjectFirst) {
    // Left and Right need 10 Ore each. Left, listed first, takes all 5 from stock and Right gets
    // none, so 5 + 10 = 15 are bought.
    stock(kOre, 5);
    auto m = multi(Json::array({{{"type_id", kLeft}}, {{"type_id", kRight}}}));
    const Json* ore = find(m["purchases"], kOre);
    ASSERT_NE(ore, nullptr);
    EXPECT_EQ((*ore)["required"], 20);
    EXPECT_EQ((*ore)["stock"], 5);  // the larger of the two snapshots
    EXPECT_EQ((*ore)["stock_used"], 5);
    EXPECT_EQ((*ore)["to_buy"], 15);
    // Project ids are positions in the request's list, counted from 0.
    EXPECT_EQ((*ore)["project_ids"], Json::array({0, 1}));
    EXPECT_EQ((*ore)["project_names"], Json::array({"Left", "Right"}));
    EXPECT_DOUBLE_EQ(m["projects"][0]["stock_value"].get<double>(), 5.0);
    EXPECT_DOUBLE_EQ(m["projects"][1]["stock_value"].get<double>(), 0.0);

    const Json* shared = find(m["rows"], kShared);
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ((*shared)["runs"], 2);
    EXPECT_EQ((*shared)["total_time"], 200);
    EXPECT_EQ((*shared)["time_per_run"], 100);
    EXPECT_EQ((*shared)["project_ids"], Json::array({0, 1}));
    EXPECT_EQ((*shared)["material_shortage"], true);  // gas is bought
    EXPECT_EQ(m["prepared_projects"], 2);
    EXPECT_EQ(m["stock_items"], 1);
    // Ore and Gas are the two types that must be bought.
    EXPECT_EQ(m["shortage_items"], 2);
    // Rows deepest first.
    EXPECT_EQ(m["rows"][0]["type_id"], kShared);
}

TEST_F(ManufacturingPlans, TwoProjectsOfOneProductPlanTheirFullTargets) {
    // More than enough finished product for both projects, yet it is not used: a target is the
    // amount to make. Each project plans its full 2 runs.
    stock(kLeft, 100);
    auto m = multi(Json::array({{{"type_id", kLeft}, {"target_quantity", 2}}, {{"type_id", kLeft}, {"target_quantity", 2}}}));
    EXPECT_EQ(m["projects"][0]["product_runs"], 2);
    EXPECT_EQ(m["projects"][1]["product_runs"], 2);
    EXPECT_EQ(m["total_produced"], 4);
    const Json* left = find(m["rows"], kLeft);
    ASSERT_NE(left, nullptr);
    EXPECT_EQ((*left)["runs"], 4);
    EXPECT_EQ((*left)["project_ids"], Json::array({0, 1}));
    // The ids keep both projects apart, while equal names are listed once.
    EXPECT_EQ((*left)["project_names"], Json::array({"Left"}));
}

TEST_F(ManufacturingPlans, AFailedProjectGivesBackTheStockItTook) {
    // Broken takes 10 of these before it fails. If they were not given back, Right would find 5
    // left and have to buy 5.
    stock(kOre, 15);
    auto m = multi(Json::array({{{"type_id", kBroken}}, {{"type_id", kRight}}}));
    EXPECT_EQ(m["projects"][0]["status"], "error");
    EXPECT_EQ(m["projects"][0]["error"], "列 group_id 的值为 NULL");
    EXPECT_EQ(m["warnings"][0], "[Broken] 列 group_id 的值为 NULL");
    // The second project sees all 15 units: it needs 10 and buys none.
    EXPECT_DOUBLE_EQ(m["projects"][1]["stock_value"].get<double>(), 10.0);
    EXPECT_EQ(find(m["purchases"], kOre), nullptr);
    EXPECT_EQ(m["prepared_projects"], 1);
}

TEST_F(ManufacturingPlans, ProjectsNotPreparedOrWithoutRecipe) {
    // One project for each outcome: not prepared, no recipe, unknown type, and a negative target,
    // which is planned as 1. Only the last one, at index 3, is really planned, so the rows and
    // totals below must come from it alone.
    auto m = multi(Json::array({{{"type_id", kLeft}, {"prepare", false}}, {{"type_id", kOre}}, {{"type_id", 5}},
                                {{"type_id", kRight}, {"target_quantity", -4}}}));
    ASSERT_EQ(m["projects"].size(), 4u);
    EXPECT_EQ(m["projects"][0]["status"], "not_prepared");
    EXPECT_EQ(m["projects"][0]["prepare"], false);
    EXPECT_EQ(m["projects"][0]["product_runs"], 0);
    EXPECT_EQ(m["projects"][0]["error"], nullptr);
    EXPECT_EQ(m["projects"][1]["status"], "no_recipe");
    EXPECT_EQ(m["projects"][1]["error"], "「Ore」没有制造配方");
    EXPECT_EQ(m["projects"][2]["status"], "error");
    // With no static data row there is no name, so the id stands in for it, in the warnings as
    // well.
    EXPECT_EQ(m["projects"][2]["name"], "typeID 5");
    EXPECT_EQ(m["projects"][3]["target_quantity"], 1);
    EXPECT_EQ(m["prepared_projects"], 1);
    EXPECT_EQ(m["total_target"], 1);
    for (const auto& row : m["rows"]) EXPECT_EQ(row["project_ids"], Json::array({3}));
    EXPECT_EQ(m["warnings"], Json::array({"[Ore] 「Ore」没有制造配方", "[typeID 5] 未找到成品 typeID=5",
                                          "[Right] 未取到成品市场价格，收入 / 毛利未知"}));
}

TEST_F(ManufacturingPlans, ProjectCountLimits) {
    Json thirteen = Json::array();
    // Only the first project is to be prepared, and the list is still refused: the limit of 12
    // counts the projects listed, not those planned.
    for (int i = 0; i < 13; ++i) thirteen.push_back({{"type_id", kCog}, {"prepare", i == 0}});
    EXPECT_EQ(fails("get_multi_manufacturing_plan", {{"regionId", kJita}, {"projects", thirteen}}), "一次最多规划 12 个项目");
    EXPECT_EQ(fails("get_multi_manufacturing_plan", {{"regionId", kJita}, {"projects", Json::array()}}), "请先加入至少一个成品");
    EXPECT_EQ(fails("get_multi_manufacturing_plan", {{"regionId", kJita}, {"projects", Json::array({{{"me", 1}}})}}),
              "参数「projects」（规划项目）无效（命令 get_multi_manufacturing_plan）：缺少字段「type_id」");
}

TEST_F(ManufacturingPlans, WithoutPricesNothingIsAsked) {
    // Rows for the prices are in the cache, but withPrice false must leave them unread as well as
    // send no request.
    auto m = multi(Json::array({{{"type_id", kLeft}}}), {{"withPrice", false}});
    EXPECT_EQ(market.seen_count(), 0u);
    EXPECT_EQ(m["warnings"], Json::array({"已关闭市场取价：成本 / 收入 / 毛利未知", "[Left] 未取到成品市场价格，收入 / 毛利未知"}));
    // Nothing was priced, so nothing reads as 0: no revenue, no cost, no loss.
    for (const auto* key : {"revenue", "material_profit", "material_margin", "build_cost", "purchase_cost"})
        EXPECT_TRUE(m["projects"][0][key].is_null()) << key;
    for (const auto* key : {"total_revenue", "total_material_profit", "material_margin", "total_build_cost", "total_purchase_cost"})
        EXPECT_TRUE(m[key].is_null()) << key;
    for (const auto& p : m["purchases"]) EXPECT_EQ(p["missing_price"], true);
}

// One input without a price at a time, on the project and on the plan's totals.
TEST_F(ManufacturingPlans, UnknownPricesStayUnknownOnTheProjectAndTheTotals) {
    struct Case {
        const char* name;
        std::int64_t product;
        std::function<void()> setup;
        std::set<std::string> unknown;  // project fields that must be null (the totals follow them)
        std::int64_t unpriced;
        bool market_note;
    };
    const std::vector<std::string> fields = {"unit_sell_price", "revenue", "material_profit", "material_margin",
                                             "build_cost", "purchase_cost"};
    // The key rule is in the third case: Left has priced Ore and unpriced Gas, so the cost figures
    // still give the known part while profit and margin are null. In the fourth case no material
    // has a price, so the cost itself is null too. The last case deletes the product's row instead
    // of zeroing it, which forces a request that gets the 503 and produces the note.
    const Case cases[] = {
        {"everything priced", kCog, [&] { price(kCog, 100); }, {}, 0, false},
        {"the product without orders", kCog, [] {}, {"unit_sell_price", "revenue", "material_profit", "material_margin"}, 0, false},
        {"one of two materials without orders", kLeft, [&] { price(kLeft, 100); }, {"material_profit", "material_margin"}, 1, false},
        {"the only material without orders", kCog, [&] { price(kCog, 100); price(kOre, 0); },
         {"material_profit", "material_margin", "build_cost", "purchase_cost"}, 1, false},
        {"nothing priced", kCog, [&] { price(kOre, 0); }, {"unit_sell_price", "revenue", "material_profit", "material_margin", "build_cost", "purchase_cost"}, 1, false},
        {"the market down for the product", kCog, [&] {
             sql("DELETE FROM prices WHERE type_id = " + std::to_string(kCog));
             market.esi_status = 503;
         },
         {"unit_sell_price", "revenue", "material_profit", "material_margin"}, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The status and prices are reset before each setup, because a case may have left the
        // market down or a price changed.
        market.esi_status = 200;
        base_prices();
        c.setup();
        auto m = multi(Json::array({{{"type_id", c.product}, {"target_quantity", 2}}}));
        const auto& p = m["projects"][0];
        // Checks both directions: a listed field must be null, and a field not listed must have a
        // value.
        for (const auto& key : fields) EXPECT_EQ(p[key].is_null(), c.unknown.count(key) == 1) << key << " = " << p[key].dump();
        EXPECT_EQ(p["unpriced_materials"], c.unpriced);
        // With one project the totals are its own figures, unknown where it is unknown.
        EXPECT_EQ(m["total_revenue"].is_null(), c.unknown.count("revenue") == 1);
        EXPECT_EQ(m["total_material_profit"].is_null(), c.unknown.count("material_profit") == 1);
        EXPECT_EQ(m["material_margin"].is_null(), c.unknown.count("material_margin") == 1);
        EXPECT_EQ(m["total_build_cost"].is_null(), c.unknown.count("build_cost") == 1);
        EXPECT_EQ(m["total_purchase_cost"].is_null(), c.unknown.count("purchase_cost") == 1);
        if (!p["material_profit"].is_null()) {
            EXPECT_DOUBLE_EQ(p["material_profit"].get<double>(), p["revenue"].get<double>() - p["build_cost"].get<double>());
        }
        EXPECT_EQ(m["market_note"].is_string(), c.market_note);
    }
    // Two projects, one unpriced: the revenue that is known is summed, the plan's profit is unknown.
    market.esi_status = 200;
    base_prices();
    price(kLeft, 100);
    // Completes Left's costs: 10 Ore and 1 Gas make 11, so its profit is known. Right's product
    // still has no price, which alone makes the plan's profit unknown.
    price(kGas, 1);
    auto m = multi(Json::array({{{"type_id", kLeft}}, {{"type_id", kRight}}}));
    EXPECT_DOUBLE_EQ(m["total_revenue"].get<double>(), 100.0);
    EXPECT_TRUE(m["projects"][1]["revenue"].is_null());
    EXPECT_TRUE(m["total_material_profit"].is_null());
    EXPECT_FALSE(m["projects"][0]["material_profit"].is_null());
}

// A project with nothing left over adds nothing known to the plan's leftover: with the other's leftover unpriced,
// the plan's is unknown, never 0.
TEST_F(ManufacturingPlans, ALeftoverWithoutPriceIsUnknownBesideAProjectWithNone) {
    // Takes away the buy price too, so the 5 Panels left over from one Crate have no price at all.
    price(kPanel, 0, 0);
    auto m = multi(Json::array({{{"type_id", kCog}}, {{"type_id", kCrate}}}));
    const Json* panel = find(m["rows"], kPanel);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ((*panel)["leftover_qty"], 5);
    EXPECT_TRUE((*panel)["leftover_value"].is_null());
    EXPECT_TRUE((*panel)["unit_price"].is_null());
    EXPECT_DOUBLE_EQ(m["projects"][0]["leftover_value"].get<double>(), 0.0);  // the cog's runs leave nothing over
    EXPECT_TRUE(m["projects"][1]["leftover_value"].is_null());
    EXPECT_TRUE(m["total_leftover_value"].is_null());
    EXPECT_EQ(m["unpriced_leftovers"], 1);
    // With the price back, the same 5 Panels are worth 5 × 7 = 35 and the total is known again.
    price(kPanel, 0, 7);
    auto priced = multi(Json::array({{{"type_id", kCog}}, {{"type_id", kCrate}}}));
    EXPECT_DOUBLE_EQ(priced["total_leftover_value"].get<double>(), 35.0);
    EXPECT_EQ(priced["unpriced_leftovers"], 0);
}

TEST_F(ManufacturingPlans, APlanWhoseMarketGaveNoAnswerSaysWhichServiceFailed) {
    EXPECT_TRUE(multi(Json::array({{{"type_id", kLeft}}}))["market_note"].is_null());  // every price fresh in the cache
    // Removes the row, so the price has to be asked for. Setting it to 0 would count as an answer
    // and send no request.
    sql("DELETE FROM prices WHERE type_id = " + std::to_string(kGas));
    market.esi_status = 503;
    const auto m = multi(Json::array({{{"type_id", kLeft}}}));
    ASSERT_TRUE(m["market_note"].is_string()) << m.dump();
    const auto note = m["market_note"].get<std::string>();
    EXPECT_NE(note.find("HTTP 503"), std::string::npos) << note;
    EXPECT_NE(note.find("1 种物品未取到新价格"), std::string::npos) << note;
    EXPECT_EQ(m["prepared_projects"], 1);  // the plan itself is still made, from what the cache holds
}

// ---- batch size ----

TEST(BatchScan, BoundFollowsTheCurrentQuantityUnderAFixedCeiling) {
    struct Case {
        std::int64_t q, m, bound;
    };
    // The scan covers at least 12 quantities, and 20 doubles to 40. With a second argument of 100
    // the bound is 60, not 100. A quantity of 80 is not doubled but stays inside the scan, and
    // beyond that the ceiling holds, also for values that would overflow when doubled.
    const Case cases[] = {{1, 0, 12}, {20, 0, 40}, {20, 100, 60}, {80, 0, 80}, {1'000'000, 0, industry::kBatchScanCeiling},
                          {util::kI64Max, util::kI64Max, industry::kBatchScanCeiling}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.q);
        EXPECT_EQ(industry::batch_scan_bound(c.q, c.m), c.bound);
    }
}

TEST(BatchScan, RecommendsTheSmallestQuantityNearTheBestRatio) {
    // The lowest ratio is 0.08 at quantity 2; 0.10 at quantity 1 is too far from it to win by
    // being smaller.
    EXPECT_EQ(industry::recommended_quantity({{1, 0.10}, {2, 0.08}, {3, 0.085}, {4, 0.09}}, 1), 2);
    // On equal ratios the smaller quantity wins, even over the current one, which is 2 here.
    EXPECT_EQ(industry::recommended_quantity({{1, 0.0}, {2, 0.0}}, 2), 1);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A NaN stands for an unknown ratio and is skipped. If all are unknown, the current quantity
    // is not offered in their place.
    EXPECT_EQ(industry::recommended_quantity({{1, nan}, {2, 0.5}, {3, 0.55}}, 1), 2);
    EXPECT_EQ(industry::recommended_quantity({{1, nan}}, 7), std::nullopt);  // nothing known: nothing recommended
}

TEST_F(ManufacturingPlans, BatchFitScansQuantitiesWithOnePriceCall) {
    auto fit = ok("recommend_batch_fit", {{"typeId", kCrate}, {"regionId", kJita}});
    // The scan for a current quantity of 1 runs to 12, and candidates[i] holds quantity i + 1.
    ASSERT_EQ(fit["candidates"].size(), 12u);
    EXPECT_EQ(fit["current_quantity"], 1);
    // 25 panels a crate, 10 a run: two crates round to nothing.
    const Json& two = fit["candidates"][1];
    EXPECT_EQ(two["target_quantity"], 2);
    EXPECT_DOUBLE_EQ(two["total_leftover_value"].get<double>(), 0.0);
    EXPECT_DOUBLE_EQ(two["total_build_cost"].get<double>(), 5.0);  // five panel runs, one ore each
    EXPECT_EQ(two["recommended"], true);
    EXPECT_EQ(fit["recommended_quantity"], 2);
    EXPECT_EQ(fit["candidates"][0]["recommended"], false);
    // One Crate leaves 5 Panels worth 35 against a build cost of 3, for three Panel runs of one
    // Ore each.
    EXPECT_DOUBLE_EQ(fit["candidates"][0]["leftover_ratio"].get<double>(), 35.0 / 3.0);
    EXPECT_EQ(fit["note"], "余料 = 流程取整后多造出来的组件，按当前市场最低卖价折算；库存抵扣不算余料。");

    // The build cost counts what stock covers too.
    stock(kOre, 1000);
    // The scan starts at 1 whatever the target is, so candidates[1] is still the plan for two
    // Crates and can be compared with the one above.
    auto stocked = ok("recommend_batch_fit", {{"typeId", kCrate}, {"regionId", kJita}, {"targetQuantity", 3}});
    EXPECT_DOUBLE_EQ(stocked["candidates"][1]["total_build_cost"].get<double>(), 5.0);
    EXPECT_DOUBLE_EQ(stocked["candidates"][1]["total_purchase_cost"].get<double>(), 0.0);
    EXPECT_EQ(market.seen_count(), 0u);  // every price was fresh in the state database
}

TEST_F(ManufacturingPlans, BatchFitAsksTheMarketOncePerType) {
    // An empty price table forces requests. Forty candidates use the same three types, so one
    // request per type shows that the prices are fetched once and shared by all candidates.
    sql("DELETE FROM prices");
    auto fit = ok("recommend_batch_fit", {{"typeId", kCrate}, {"regionId", kJita}, {"targetQuantity", 20}});
    EXPECT_EQ(fit["candidates"].size(), 40u);
    auto asked = requests_per_type();
    EXPECT_EQ(asked, (std::map<std::int64_t, int>{{kCrate, 1}, {kPanel, 1}, {kOre, 1}}));

    sql("DELETE FROM prices");
    // Rows with price 0 again mean "asked, nobody trades it", so these three types are known to
    // have no price.
    for (auto id : {kCrate, kPanel, kOre}) price(id, 0);
    auto unpriced = ok("recommend_batch_fit", {{"typeId", kCrate}, {"regionId", kJita}, {"targetQuantity", 5}});
    // Nothing priced: no candidate's cost or leftover is known, so none is better than another: none is
    // recommended, and the answer says why, rather than passing off the quantity asked for as a finding.
    for (const auto& c : unpriced["candidates"]) EXPECT_EQ(c["recommended"], false) << c["target_quantity"];
    EXPECT_TRUE(unpriced["recommended_quantity"].is_null());
    EXPECT_EQ(unpriced["warning"], "⚠ 有材料或余料没有市场价，各批量的余料比例未知，无法推荐批量");
    for (const char* key : {"total_build_cost", "total_purchase_cost", "total_leftover_value", "leftover_per_unit",
                            "material_per_unit", "leftover_ratio"})
        EXPECT_TRUE(unpriced["candidates"][0][key].is_null()) << key;
    EXPECT_TRUE(unpriced["minimum_leftover_ratio"].is_null());
    // Two crates take five whole panel runs: nothing is left over, which is worth 0 whatever the price.
    EXPECT_DOUBLE_EQ(unpriced["candidates"][1]["total_leftover_value"].get<double>(), 0.0);
    // Two Crates leave nothing over, so the leftover per unit has a known minimum of 0. The ratio
    // also needs the build cost, which is unknown here, and therefore has no minimum.
    EXPECT_DOUBLE_EQ(unpriced["minimum_leftover_per_unit"].get<double>(), 0.0);
}

}  // namespace
