// The tech-two profit analysis, the invention analysis and the invention plan through the dispatcher.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>

#include "industry/adjusted_quantity.hpp"
#include "industry/industry_esi.hpp"
#include "industry/invention.hpp"
#include "industry_fixture.hpp"
#include "util/saturating.hpp"

using namespace orvelle;
using testkit::RecipeBook;

namespace {

// Made-up items, so that their figures belong to the tests alone. Their blueprint ids are the item
// id plus 500000, as the cost test checks.
constexpr std::int64_t kGizmo = 990101, kUnpricedGizmo = 990102;
constexpr std::int64_t kAlpha = 990111, kBeta = 990112, kGamma = 990113;
constexpr std::int64_t kDamageControl1 = 2046, kDamageControl2 = 2048;
constexpr std::int64_t kDc1Blueprint = 2047, kDc2Blueprint = 2049, kRifterBlueprint = 691;
constexpr std::int64_t kTritanium = 34, kMolecularCore = 20415, kNaniteCore = 20416;
constexpr std::int64_t kDamageControlSkin = 990201, kDamageControlMutaplasmid = 990202;

// Adds hand-made recipes to the static data and sets known prices before each test. The helpers
// wrap the commands with default arguments; tests that need other prices overwrite single ones
// after SetUp.
struct ProfitAndInvention : testkit::IndustryCommands {
    std::string static_data_sql() const override {
        RecipeBook book;
        book.type(kGizmo, "Gizmo").type(kUnpricedGizmo, "Bare Gizmo");
        book.type(kAlpha, "Alpha", 9000, 0.5).type(kBeta, "Beta").type(kGamma, "Gamma");
        // One run takes 3600 s and yields 10 units, so a profit per run is also a profit per hour,
        // and a target of 25 units doesn't divide evenly into runs.
        book.recipe(kGizmo, 10, 3600, {{kAlpha, 10}, {kBeta, 3}, {kGamma, 1}});
        book.recipe(kUnpricedGizmo, 1, 0, {{kAlpha, 1}});
        // A large line on the tech-two blueprint, for the plan's rounding.
        book.raw("INSERT INTO blueprint_materials VALUES (2049, 1, 34, 100)");
        // Published types no plan can make, named like the module: a skin and a mutaplasmid.
        book.type(kDamageControlSkin, "Damage Control II SKIN").type(kDamageControlMutaplasmid, "Damage Control Mutaplasmid");
        return book.sql();
    }
    // The base class goes first, since the price calls need what it sets up. The adjusted prices
    // are cached outside the fixture, so the cache is emptied to make each test read the body
    // given here.
    void SetUp() override {
        IndustryCommands::SetUp();
        // The game's adjusted prices of the gizmo's inputs: one run of Gizmo is worth 10 × 3 + 3 × 4 + 1 × 20 = 62.
        industry::adjusted_price_cache().slots.clear();
        market.adjusted_prices_body = R"([{"type_id":990111,"adjusted_price":3},{"type_id":990112,"adjusted_price":4},)"
                                      R"({"type_id":990113,"adjusted_price":20}])";
        // The sell price comes first, then the buy price, and 0 stands for none. Alpha is sold,
        // Beta has only a buy price and Gamma has neither, so one recipe covers the three ways a
        // material can be priced.
        price(kGizmo, 100, 90);
        price(kUnpricedGizmo, 0, 0);
        price(kAlpha, 2);
        price(kBeta, 0, 5);
        price(kGamma, 0, 0);
    }
    Json t2(std::int64_t type_id, Json extra = Json::object()) {
        Json args = {{"typeId", type_id}, {"regionId", kJita}, {"salesTaxRate", 0.04}, {"brokerFeeRate", 0.02},
                     {"industryCostRate", 0.05}};
        // Extra arguments are written last, so a case can replace a default as well as add a
        // field.
        for (auto& [k, v] : extra.items()) args[k] = v;
        return ok("analyze_t2", args);
    }
    // Every type the invention of a damage control touches, priced in the state database.
    void price_damage_control(double copy_price) {
        // A copy price of 0 leaves the blueprint copy unpriced, which matters to the invention
        // analysis; the plan doesn't count the copy among its materials and raises no warning for
        // it.
        price(kDc1Blueprint, copy_price);
        price(kMolecularCore, 100, 50);
        price(kNaniteCore, 200);
        // The buy price is above the sell price on purpose, here and for Tritanium below, so the
        // plan tests can tell that the larger of the two is taken.
        price(kDamageControl2, 1000, 1200);
        for (auto id : {2046, 3689, 3828, 11399, 11475, 11540, 11542, 11553, 11695}) price(id, 10);
        price(kTritanium, 5, 6);
    }
    Json plan(Json req) { return ok("plan_invention", {{"regionId", kJita}, {"req", std::move(req)}}); }
    // Returns the id of a stored character, to be passed as the plan's character_id.
    std::int64_t all_fives() {
        return character(R"({"industry":5,"advanced_industry":5,"encryption":5,"science_1":5,"science_2":5})");
    }
    // An original is stored with -1 remaining runs, a copy with 10. The row is replaced rather
    // than added, so a loop over cases sees only the latest holding.
    void held_copies(std::int64_t quantity, bool original) {
        sql("INSERT OR REPLACE INTO blueprint_inventory (type_id, quantity, remaining_runs, is_original, updated_at) "
            "VALUES (2049, " + std::to_string(quantity) + ", " + (original ? "-1, 1" : "10, 0") + ", 1)");
    }
};

// ---- tech-two profit ----

TEST_F(ProfitAndInvention, QuantitiesAndPricesPerMaterial) {
    struct Case {
        const char* name;
        Json args;
        std::int64_t target, runs;
        std::int64_t alpha_base, alpha, beta, gamma;
    };
    // 25 units at 10 per run need 3 runs, hence 30 Alpha. ME 10 cuts that to 27, while Beta and
    // Gamma stay at 9 and 3 because part units round up: 8.1 and 2.7. A target of 0 is raised to 1
    // and still takes a whole run.
    const Case cases[] = {
        {"one run's output by default", Json::object(), 10, 1, 10, 10, 3, 1},
        {"25 units take 3 runs", {{"targetQuantity", 25}}, 25, 3, 30, 30, 9, 3},
        {"me 10 per run", {{"me", 10}, {"targetQuantity", 25}}, 25, 3, 30, 27, 9, 3},
        {"below one unit", {{"targetQuantity", 0}}, 1, 1, 10, 10, 3, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = t2(kGizmo, c.args);
        EXPECT_EQ(r["target_quantity"], c.target);
        EXPECT_EQ(r["runs"], c.runs);
        ASSERT_EQ(r["materials"].size(), 3u);
        const Json& alpha = r["materials"][0];
        EXPECT_EQ(alpha["type_id"], kAlpha);
        EXPECT_EQ(alpha["base_quantity"], c.alpha_base);
        EXPECT_EQ(alpha["adjusted_quantity"], c.alpha);
        // The volume follows the adjusted count, not the base one: with ME 10 it is 27 × 0.5 =
        // 13.5.
        EXPECT_DOUBLE_EQ(alpha["total_volume"].get<double>(), c.alpha * 0.5);
        EXPECT_EQ(alpha["missing_price"], false);
        const Json& beta = r["materials"][1];
        EXPECT_EQ(beta["adjusted_quantity"], c.beta);
        EXPECT_DOUBLE_EQ(beta["unit_price"].get<double>(), 5.0);  // only a buy price
        // The flag means that there is no sell price. Beta carries it although its buy price is
        // used and counted in the cost.
        EXPECT_EQ(beta["missing_price"], true);
        EXPECT_EQ(r["materials"][2]["adjusted_quantity"], c.gamma);
        // No price at all: unknown, with its total, and left out of the material cost, which says so.
        EXPECT_TRUE(r["materials"][2]["unit_price"].is_null());
        EXPECT_TRUE(r["materials"][2]["total_price"].is_null());
        EXPECT_EQ(r["materials"][2]["missing_price"], true);
        // For one run this is 10 × 2 + 3 × 5 = 35, with Gamma adding nothing.
        EXPECT_DOUBLE_EQ(r["material_cost"].get<double>(), c.alpha * 2.0 + c.beta * 5.0);
        // Only Gamma counts here; Beta is flagged but still has a price to calculate with.
        EXPECT_EQ(r["unpriced_materials"], 1);
        EXPECT_EQ(r["warnings"], Json::array({"有 1 种材料缺少市场价，未计入材料成本，利润未知"}));
    }
}

TEST_F(ProfitAndInvention, CostsRevenueAndProfit) {
    auto r = t2(kGizmo, {{"facilityTaxRate", 0.8}, {"structureMeBonus", -0.1}});
    // The tax of 0.8 is cut to the upper limit 0.5 and the negative bonus raised to 0. The results
    // below use the limited values, so the materials cost the same as without a bonus.
    EXPECT_DOUBLE_EQ(r["facility_tax_rate"].get<double>(), 0.5);
    EXPECT_DOUBLE_EQ(r["structure_me_bonus"].get<double>(), 0.0);
    EXPECT_DOUBLE_EQ(r["material_cost"].get<double>(), 35.0);
    // The job is charged on the estimated item value, not on the product's price: 62 × (0.05 + 0.5 + 0.04).
    EXPECT_NEAR(r["estimated_item_value"].get<double>(), 62.0, 1e-9);
    EXPECT_NEAR(r["job_cost"].get<double>(), 36.58, 1e-9);
    // The whole output of a run is sold less tax and fee: 10 × 100 × (1 - 0.04 - 0.02) = 940.
    EXPECT_NEAR(r["revenue"].get<double>(), 940.0, 1e-9);
    EXPECT_NEAR(r["total_cost"].get<double>(), 71.58, 1e-9);
    EXPECT_EQ(r["actual_time"], 3600);
    // Gamma has no price: the cost leaves it out, so no profit is claimed from it.
    for (const char* key : {"profit", "margin", "profit_per_hour"}) EXPECT_TRUE(r[key].is_null()) << key;
    // Once Gamma costs 10, the material cost rises by 1 × 10 to 45 and the profit becomes known:
    // 940 - 45 - 36.58 = 858.42. The job cost stays, as it rests on adjusted prices and not on the
    // market.
    price(kGamma, 10);
    auto whole = t2(kGizmo, {{"facilityTaxRate", 0.8}, {"structureMeBonus", -0.1}});
    EXPECT_DOUBLE_EQ(whole["material_cost"].get<double>(), 45.0);
    EXPECT_NEAR(whole["total_cost"].get<double>(), 81.58, 1e-9);
    EXPECT_NEAR(whole["profit"].get<double>(), 858.42, 1e-9);
    // The margin is measured against the total cost, not against the revenue.
    EXPECT_NEAR(whole["margin"].get<double>(), 858.42 / 81.58, 1e-9);
    EXPECT_NEAR(whole["profit_per_hour"].get<double>(), 858.42, 1e-9);
    EXPECT_DOUBLE_EQ(r["product_buy_max"].get<double>(), 90.0);
    EXPECT_EQ(r["blueprint_type_id"], kGizmo + 500000);
    EXPECT_EQ(r["product_quantity"], 10);
    // The order and number of fields are part of what is tested, so adding a field to the answer
    // means changing the count here.
    std::vector<std::string> keys;
    for (auto it = r.begin(); it != r.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys.front(), "product_type_id");
    EXPECT_EQ(keys.back(), "warnings");
    EXPECT_EQ(keys.size(), 39u);
    EXPECT_EQ(r["lines"], 1);
}

TEST_F(ProfitAndInvention, AProductWithoutPriceWarnsFirst) {
    auto r = t2(kUnpricedGizmo);
    // Without the product's price nothing is earned that is known: no revenue of 0 and a loss of the cost.
    for (const char* key : {"product_sell_min", "product_buy_max", "revenue", "profit", "margin", "profit_per_hour"})
        EXPECT_TRUE(r[key].is_null()) << key << ": " << r[key].dump();
    // The job still costs what its inputs are worth: 1 × 3 × (0.05 + 0.04), whatever the product sells for.
    EXPECT_NEAR(r["job_cost"].get<double>(), 0.27, 1e-12);
    // The one Alpha, at 2, comes on top of the job cost, so the total is still known though the
    // revenue isn't.
    EXPECT_GT(r["total_cost"].get<double>(), 0.27);
    // This recipe takes no time at all, so an hourly profit would divide by zero; it has to come
    // back as null like the other unknown figures.
    EXPECT_EQ(r["actual_time"], 0);
    EXPECT_EQ(r["warnings"], Json::array({"缺少「Bare Gizmo」的成品市场价，收入与利润未知"}));
    // Taking away Alpha's price as well adds a second warning, and the one about the product must
    // stay first.
    price(kAlpha, 0);
    auto both = t2(kUnpricedGizmo);
    EXPECT_EQ(both["warnings"], Json::array({"缺少「Bare Gizmo」的成品市场价，收入与利润未知",
                                             "有 1 种材料缺少市场价，未计入材料成本，利润未知"}));
    // Nothing priced: no material cost, and the total is the job cost alone, leaving the material out.
    EXPECT_TRUE(both["material_cost"].is_null());
    EXPECT_EQ(both["unpriced_materials"], 1);
    EXPECT_NEAR(both["total_cost"].get<double>(), both["job_cost"].get<double>(), 1e-12);
    EXPECT_TRUE(both["profit"].is_null());
}

TEST_F(ProfitAndInvention, ErrorsNameTheProduct) {
    // Named in Chinese where the data has it, and a product of a reaction or a planet said to be one.
    EXPECT_EQ(fails("analyze_t2", {{"typeId", kTritanium}, {"regionId", kJita}}),
              "「三钛合金」没有可直接制造的蓝图（可能需发明或为 T1 材料）");
    EXPECT_EQ(fails("analyze_t2", {{"typeId", 16672}, {"regionId", kJita}}),
              "「碳化钨」由反应配方生产，不是制造蓝图的产物，利润分析只算制造");
    EXPECT_EQ(fails("analyze_t2", {{"typeId", 2867}, {"regionId", kJita}}),
              "「广播节点」由行星工业生产，不是制造蓝图的产物，利润分析只算制造");
    EXPECT_EQ(fails("analyze_t2", {{"typeId", 999999999}, {"regionId", kJita}}), "未找到物品 typeID=999999999");
    EXPECT_EQ(fails("analyze_t2", {{"typeId", kGizmo}}), "缺少参数「regionId」（市场区域）（命令 analyze_t2）");
}

TEST_F(ProfitAndInvention, EfficiencyAndHugeTargetsAreClampedAndSaturated) {
    auto r = t2(kGizmo, {{"me", 150}, {"te", 150}});
    EXPECT_EQ(r["me"], 10);
    EXPECT_EQ(r["te"], 20);
    // Both values are cut to their limits, 10 and 20: 10 × 0.9 = 9 Alpha, and 3600 s × 0.8 = 2880
    // s.
    EXPECT_EQ(r["materials"][0]["adjusted_quantity"], 9);
    EXPECT_EQ(r["actual_time"], 2880);
    EXPECT_GT(r["material_cost"].get<double>(), 0);
    // Gamma's missing price already gives a warning, so the one about the limits is looked for at
    // the end of the list.
    EXPECT_EQ(r["warnings"].back(), industry::kEfficiencyClampWarning);

    auto huge = t2(kGizmo, {{"targetQuantity", util::kI64Max}});
    // The largest 64-bit number ends in 7, so dividing by 10 leaves a rest and one more run is
    // needed. Adding 9 before dividing would overflow.
    EXPECT_EQ(huge["runs"], util::kI64Max / 10 + 1);
    for (const auto& m : huge["materials"]) {
        // A product that wrapped round could turn negative, so the sign is checked for every
        // material, not only for Alpha, which reaches the limit.
        EXPECT_EQ(m["base_quantity"].get<std::int64_t>() > 0, true);
        EXPECT_EQ(m["adjusted_quantity"].get<std::int64_t>() > 0, true);
    }
    // The runs times 10 go 3 beyond the largest value, and the time goes far beyond it; both must
    // stop at that value instead of wrapping.
    EXPECT_EQ(huge["materials"][0]["base_quantity"], util::kI64Max);
    EXPECT_EQ(huge["actual_time"], util::kI64Max);
    EXPECT_GT(huge["revenue"].get<double>(), 0);
}

// ---- invention analysis ----

TEST_F(ProfitAndInvention, InventionAttemptWithCopyLineFirst) {
    // Only the copy is left without a price here; both datacores have one, so the attempt has a
    // known part of 600.
    price_damage_control(0);
    auto r = ok("analyze_invention", {{"productTypeId", kDamageControl2}, {"regionId", kJita}});
    EXPECT_EQ(r["t2_blueprint_type_id"], kDc2Blueprint);
    EXPECT_EQ(r["t1_blueprint_type_id"], kDc1Blueprint);
    EXPECT_EQ(r["t2_product_name"], "损伤控制 II");
    ASSERT_EQ(r["materials"].size(), 3u);
    EXPECT_EQ(r["materials"][0]["is_blueprint_copy"], true);
    EXPECT_EQ(r["materials"][0]["quantity"], 1);
    // The copy has no market price: unknown, left out of the attempt's cost, which then says what a success
    // costs no more than it knows.
    EXPECT_TRUE(r["materials"][0]["unit_price"].is_null());
    EXPECT_TRUE(r["materials"][0]["total_price"].is_null());
    EXPECT_DOUBLE_EQ(r["attempt_cost"].get<double>(), 2 * 100.0 + 2 * 200.0);
    EXPECT_EQ(r["unpriced_materials"], 1);
    EXPECT_DOUBLE_EQ(r["probability"].get<double>(), 0.34);
    // Dividing the known part by the probability would give a figure that looks complete, so it
    // stays unknown until the copy has a price.
    EXPECT_TRUE(r["expected_cost_per_success"].is_null());

    price(kDc1Blueprint, 400000);
    auto priced = ok("analyze_invention", {{"productTypeId", kDamageControl2}, {"regionId", kJita}});
    EXPECT_DOUBLE_EQ(priced["attempt_cost"].get<double>(), 400600.0);
    EXPECT_EQ(priced["unpriced_materials"], 0);
    // With the copy priced, an attempt costs 400,000 + 600 and succeeds 34 times in 100, so a
    // success costs about 1,178,235.
    EXPECT_NEAR(priced["expected_cost_per_success"].get<double>(), 400600 / 0.34, 1e-6);
}

TEST_F(ProfitAndInvention, InventionTakesTheMostLikelySource) {
    // A second blueprint now leads to the same tech-two blueprint with 0.4 against 0.34. The
    // analysis must choose it over the usual source and report its probability too.
    testkit::exec_sql(dir / "sde.sqlite", "INSERT INTO industry_probabilities VALUES (691, 8, 2049, 1, 0.4)");
    auto r = ok("analyze_invention", {{"productTypeId", kDamageControl2}, {"regionId", kJita}});
    EXPECT_EQ(r["t1_blueprint_type_id"], kRifterBlueprint);
    EXPECT_DOUBLE_EQ(r["probability"].get<double>(), 0.4);
}

TEST_F(ProfitAndInvention, InventionErrors) {
    // This item has a blueprint but nothing invents it, while Tritanium below has no blueprint at
    // all; the two get different texts.
    EXPECT_EQ(fails("analyze_invention", {{"productTypeId", kDamageControl1}, {"regionId", kJita}}),
              "「损伤控制 I」没有发明配方（可能是 T1 物品或不可发明）");
    EXPECT_EQ(fails("analyze_invention", {{"productTypeId", kTritanium}, {"regionId", kJita}}), "未找到 typeID=34 的制造蓝图");
    EXPECT_EQ(fails("analyze_invention", {{"productTypeId", kDamageControl2}}),
              "缺少参数「regionId」（市场区域）（命令 analyze_invention）");
}

// ---- invention plan ----

TEST_F(ProfitAndInvention, SuccessRateFollowsSkillsDecryptorAndFacility) {
    inventory::IndustrySkills fives{.industry = 5, .advanced_industry = 5, .encryption = 5, .science_1 = 5, .science_2 = 5};
    struct Case {
        const char* name;
        inventory::IndustrySkills skills;
        double facility, decryptor, rate;
    };
    // The first two skills add their sum over 30 and the encryption-and-science part 5 / 40, so
    // all fives give 0.34 × 1.4583 = 0.4958. With a decryptor of 3 that would be 1.4875, which is
    // held at 1; the last row would be 0.00034 and is raised to 0.01.
    const Case cases[] = {
        {"no skills", {}, 0, 1, 0.34},
        {"all at five", fives, 0, 1, 0.34 * (1 + 10.0 / 30 + 5.0 / 40)},
        {"decryptor not above 0 counts as 1", fives, 0, -2, 0.34 * (1 + 10.0 / 30 + 5.0 / 40)},
        {"facility", {}, 0.1, 1, 0.34 * 1.1},
        {"capped at 1", fives, 0, 3, 1.0},
        {"floored at 0.01", {}, -0.9, 0.01, 0.01},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(industry::invention_success_rate(0.34, c.skills, c.facility, c.decryptor), c.rate, 1e-12);
    }
    EXPECT_NEAR(industry::invention_skill_bonus(fives), 0.458333333333, 1e-9);
}

TEST_F(ProfitAndInvention, PlanWithSkillsFacilityAndPrices) {
    price_damage_control(0);
    auto maker = all_fives();
    auto raitaru = facility(R"({"material_bonus": 0.02, "time_bonus": 0.1, "invention_bonus": 0})");
    auto p = plan({{"product_type_id", kDamageControl2}, {"target_runs", 50}, {"me", 10}, {"te", 10},
                   {"character_id", maker}, {"facility_id", raitaru}});
    EXPECT_NEAR(p["effective_success_rate"].get<double>(), 0.34 * (1 + 10.0 / 30 + 5.0 / 40), 1e-12);
    EXPECT_NEAR(p["skill_success_bonus"].get<double>(), 0.458333333333, 1e-9);
    EXPECT_EQ(p["bpc_runs"], 10);
    // 50 runs at 10 per copy need 5 successful inventions. At a rate of about 0.4958 that takes
    // some 10.08 attempts, which is an expected value and so isn't rounded.
    EXPECT_EQ(p["bpcs_needed"], 5);
    EXPECT_NEAR(p["expected_attempts"].get<double>(), 5 / p["effective_success_rate"].get<double>(), 1e-9);
    EXPECT_DOUBLE_EQ(p["cost_per_attempt"].get<double>(), 2 * 100.0 + 2 * 200.0);  // sell 100 over buy 50
    const Json* tritanium = nullptr;
    const Json* dc1 = nullptr;
    // The lines are found by type, so the test doesn't depend on their order. The pointers refer
    // into p, which has to stay unchanged while they are used.
    for (const auto& line : p["manufacturing_materials"]) {
        if (line["type_id"] == kTritanium) tritanium = &line;
        if (line["type_id"] == kDamageControl1) dc1 = &line;
    }
    ASSERT_NE(tritanium, nullptr);
    ASSERT_NE(dc1, nullptr);
    EXPECT_EQ((*tritanium)["quantity"], 89);  // ceil(100 × 0.9 × 0.98): no skill saves material
    EXPECT_EQ((*tritanium)["adjusted"], true);
    EXPECT_DOUBLE_EQ((*tritanium)["unit_price"].get<double>(), 6.0);  // the larger of sell and buy
    // A need of a single unit can't be reduced further, so it stays 1 and isn't marked as
    // adjusted.
    EXPECT_EQ((*dc1)["quantity"], 1);
    EXPECT_EQ((*dc1)["adjusted"], false);
    // Industry V × 0.80, Advanced Industry V × 0.85, the facility × 0.9.
    EXPECT_NEAR(p["time_per_run_seconds"].get<double>(), 2340 * 0.9 * 0.8 * 0.85 * 0.9, 1e-9);
    // Five copies of 10 runs are five jobs, each rounded once: 12,888.72 s → 12,889 s, 64,445 s in all.
    EXPECT_DOUBLE_EQ(p["total_time_seconds"].get<double>(), 64'445.0);
    // So are their materials: 100 × 10 × 0.9 × 0.98 = 882 Tritanium a copy, 4,410 (run by run 89 × 50 = 4,450).
    EXPECT_EQ((*tritanium)["total_quantity"], 4'410);
    EXPECT_DOUBLE_EQ((*tritanium)["total_cost"].get<double>(), 4'410 * 6.0);
    // This is the facility's share alone; the blueprint's own ME isn't part of it. The time saving
    // below likewise leaves out TE: 1 - 0.8 × 0.85 × 0.9 = 0.388.
    EXPECT_NEAR(p["material_saving"].get<double>(), 0.02, 1e-12);
    EXPECT_NEAR(p["time_saving"].get<double>(), 1 - 0.8 * 0.85 * 0.9, 1e-12);
    EXPECT_DOUBLE_EQ(p["product_unit_price"].get<double>(), 1200.0);
    // The plan takes neither sales tax nor broker fee off the revenue, unlike the profit analysis
    // above.
    EXPECT_NEAR(p["total_revenue"].get<double>(), 50 * 1200.0, 1e-9);
    EXPECT_NEAR(p["gross_profit"].get<double>(), p["total_revenue"].get<double>() - p["total_cost"].get<double>(), 1e-6);
    EXPECT_EQ(p["lifecycle"]["note"], "需发明 5 张副本（每张 10 流程）");
    EXPECT_EQ(p["lifecycle"]["total_runs_available"], 50);
    EXPECT_EQ(p["lifecycle"]["leftover_runs"], 0);
    EXPECT_EQ(p["warnings"], Json::array());
    EXPECT_EQ(p["product_name"], "Damage Control II");
    EXPECT_EQ(p["product_name_cn"], "损伤控制 II");
    EXPECT_EQ(p["t1_blueprint_type_id"], kDc1Blueprint);
}

TEST_F(ProfitAndInvention, PlanCapsTheRateAndWarns) {
    price_damage_control(1);
    auto p = plan({{"product_type_id", kDamageControl2}, {"character_id", all_fives()}, {"decryptor_multiplier", 3.0}});
    EXPECT_DOUBLE_EQ(p["effective_success_rate"].get<double>(), 1.0);
    // Without a target the plan covers the 10 runs of one copy, whereas a negative target, as in
    // the last check, is raised to 1.
    EXPECT_EQ(p["target_runs"], 10);
    EXPECT_EQ(p["warnings"], Json::array({"ℹ 有效成功率已达上限（≈100%），技能/解密器加成溢出"}));
    EXPECT_EQ(plan({{"product_type_id", kDamageControl2}, {"target_runs", -3}})["target_runs"], 1);
}

TEST_F(ProfitAndInvention, PlanClampsEfficiencyLikeTheOtherCommandsAndSaysSo) {
    price_damage_control(1);
    struct Case {
        int me, te;
        std::int64_t tritanium;  // of 100 per run
        double seconds;          // of 2,340 per run
        bool warned;
    };
    // ME is held between -4 and 10 and TE between -4 and 20. So -50 costs 4% more Tritanium, 104
    // instead of 100, and a TE of -30 makes 2340 s into 2433.6 s. The last two rows lie within the
    // limits, the upper ones included, and must not warn.
    const Case cases[] = {
        {99, 99, 90, 2340 * 0.8, true},
        {-50, 0, 104, 2340, true},
        {0, -30, 100, 2340 * 1.04, true},
        {10, 20, 90, 2340 * 0.8, false},
        {2, 4, 98, 2340 * 0.96, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("me " + std::to_string(c.me) + " te " + std::to_string(c.te));
        auto p = plan({{"product_type_id", kDamageControl2}, {"me", c.me}, {"te", c.te}});
        const Json* tritanium = nullptr;
        for (const auto& line : p["manufacturing_materials"])
            if (line["type_id"] == kTritanium) tritanium = &line;
        ASSERT_NE(tritanium, nullptr);
        EXPECT_EQ((*tritanium)["quantity"], c.tritanium);
        EXPECT_NEAR(p["time_per_run_seconds"].get<double>(), c.seconds, 1e-9);
        const auto& w = p["warnings"];
        // Counting rather than searching shows that the warning appears once even in the first
        // row, where both values are out of range.
        EXPECT_EQ(std::count(w.begin(), w.end(), Json(industry::kEfficiencyClampWarning)), c.warned ? 1 : 0);
    }
}

TEST_F(ProfitAndInvention, PlanCountsHeldCopies) {
    price_damage_control(1);
    struct Case {
        std::int64_t held;
        bool original;
        const char* note;
        bool enough_warning;
    };
    // Eight copies cover the five needed, and three leave two to invent. The third row holds an
    // original, which doesn't count as copies, so the note reads as if nothing were held.
    const Case cases[] = {
        {8, false, "库存已有 8 张副本，本次需 5 张 —— 充足", true},
        {3, false, "库存 3 张副本，本次需 5 张 —— 还差 2 张，需再发明", false},
        {8, true, "需发明 5 张副本（每张 10 流程）", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.note);
        // This replaces the holding of the previous case, so the cases don't add up.
        held_copies(c.held, c.original);
        auto p = plan({{"product_type_id", kDamageControl2}, {"target_runs", 50}});
        EXPECT_EQ(p["lifecycle"]["note"], c.note);
        EXPECT_EQ(p["lifecycle"]["copies_needed"], 5);
        EXPECT_EQ(p["lifecycle"]["is_original"], false);
        Json expected = Json::array();
        // Only a full supply adds a warning; being partly covered shows in the note alone.
        if (c.enough_warning) expected.push_back("ℹ 蓝图库已有 8 张副本，本次无需再发明");
        EXPECT_EQ(p["warnings"], expected);
    }
}

TEST_F(ProfitAndInvention, PlanWithoutPricesAsksNothing) {
    auto p = plan({{"product_type_id", kDamageControl2}, {"with_price", false}});
    // Not one request may reach the market when prices are switched off, not even for the product.
    EXPECT_EQ(market.seen_count(), 0u);
    // No price was asked, so none is known: nothing reads 0 or a loss of the whole cost.
    for (const auto* list : {"invention_materials", "manufacturing_materials"})
        for (const auto& line : p[list]) EXPECT_TRUE(line["unit_price"].is_null() && line["cost"].is_null()) << line.dump();
    for (const auto* key : {"cost_per_attempt", "total_invention_cost", "total_material_cost", "total_cost",
                            "cost_per_unit", "total_revenue", "gross_profit"})
        EXPECT_TRUE(p[key].is_null()) << key;
    // The note reports a market that failed to answer. Here it was never asked, so there is
    // nothing to report.
    EXPECT_TRUE(p["market_note"].is_null());
    EXPECT_EQ(p["warnings"], Json::array({"⚠ 成品未取到市场价格 → 收入与毛利未知",
                                          "⚠ 发明材料（数据核心 / T1 蓝图）未取到价格 → 发明成本未知",
                                          "⚠ 制造材料未取到价格 → 材料成本未知"}));
}

// One input without a price at a time: what is computed from it is unknown, what is not stays a figure, and the
// totals that leave a line out count it.
TEST_F(ProfitAndInvention, PlanKeepsEveryUnknownPriceUnknown) {
    struct Case {
        const char* name;
        // Runs after the normal prices are in place, so a case only has to take away what it is
        // about.
        std::function<void()> setup;
        std::vector<const char*> unknown;  // fields that must be null
        std::int64_t unpriced_invention, unpriced_manufacturing;
        const char* warning;  // the warning the case adds ("" for none)
        bool market_note;
    };
    // These fields are checked in each case, both ways: those listed by the case must be null and
    // the rest must not be. A field that turns unknown without reason fails as well.
    const std::vector<const char*> all = {"cost_per_attempt", "total_invention_cost", "cost_per_bpc",
                                          "material_cost_per_run", "total_material_cost", "total_cost",
                                          "cost_per_unit", "product_unit_price", "total_revenue", "gross_profit"};
    // A sum with one line missing stays visible as a partial figure, but what is derived from it
    // becomes unknown. With one datacore unpriced, cost_per_attempt remains while cost_per_bpc
    // doesn't; when both lack a price nothing is left to add up, and the sum is null too.
    const Case cases[] = {
        {"everything priced", [] {}, {}, 0, 0, "", false},
        {"the product without orders", [&] { price(kDamageControl2, 0, 0); },
         {"product_unit_price", "total_revenue", "gross_profit"}, 0, 0, "⚠ 成品未取到市场价格 → 收入与毛利未知", false},
        // A per-unit figure from a total that left a line out would read as the whole: unknown with the profit.
        {"one datacore without orders", [&] { price(kMolecularCore, 0, 0); },
         {"cost_per_bpc", "cost_per_unit", "gross_profit"}, 1, 0, "⚠ 1 项发明材料未取到价格，未计入发明成本 → 毛利未知", false},
        {"both datacores without orders", [&] { price(kMolecularCore, 0, 0); price(kNaniteCore, 0, 0); },
         {"cost_per_attempt", "total_invention_cost", "cost_per_bpc", "cost_per_unit", "gross_profit"}, 2, 0,
         "⚠ 发明材料（数据核心 / T1 蓝图）未取到价格 → 发明成本未知", false},
        {"one manufacturing material without orders", [&] { price(kTritanium, 0, 0); },
         {"material_cost_per_run", "cost_per_unit", "gross_profit"}, 0, 1, "⚠ 1 项制造材料未取到价格，未计入材料成本 → 毛利未知", false},
        {"the market down for the product", [&] {
             // Deleting the row differs from a price of 0, which records that there are no orders.
             // With no row the plan has to ask the market, and only then does the 503 come into
             // play.
             sql("DELETE FROM prices WHERE type_id = " + std::to_string(kDamageControl2));
             market.esi_status = 503;
         },
         {"product_unit_price", "total_revenue", "gross_profit"}, 0, 0, "⚠ 成品未取到市场价格 → 收入与毛利未知", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The order counts: the market is restored and old prices are removed before the standard
        // ones are written, and the case's own change comes last. Otherwise one case would leak
        // into the next.
        market.esi_status = 200;
        sql("DELETE FROM prices");
        price_damage_control(1);
        c.setup();
        auto p = plan({{"product_type_id", kDamageControl2}, {"target_runs", 20}});
        for (const auto* key : all) {
            // The names are compared as strings because comparing two const char pointers would
            // compare addresses.
            const bool unknown = std::find_if(c.unknown.begin(), c.unknown.end(),
                                              [&](const char* k) { return std::string(k) == key; }) != c.unknown.end();
            EXPECT_EQ(p[key].is_null(), unknown) << key << " = " << p[key].dump();
        }
        EXPECT_EQ(p["unpriced_invention_materials"], c.unpriced_invention);
        EXPECT_EQ(p["unpriced_manufacturing_materials"], c.unpriced_manufacturing);
        EXPECT_EQ(p["warnings"], std::string(c.warning).empty() ? Json::array() : Json::array({c.warning}));
        EXPECT_EQ(p["market_note"].is_string(), c.market_note) << p["market_note"].dump();
        if (c.market_note) {
            EXPECT_NE(p["market_note"].get<std::string>().find("HTTP 503"), std::string::npos);
        }
        // Known lines and the known part of a total: an unpriced line is null and left out, never a 0 in the sum.
        double known_attempt = 0;
        // The sum is rebuilt from the lines that have a cost and compared with the reported total,
        // so an unpriced line can't slip in as 0 unnoticed.
        for (const auto& line : p["invention_materials"]) {
            EXPECT_EQ(line["unit_price"].is_null(), line["cost"].is_null());
            if (!line["cost"].is_null()) known_attempt += line["cost"].get<double>();
        }
        // With no datacore priced the attempt is null although the sum here is 0, so the
        // comparison applies only to a known figure.
        if (!p["cost_per_attempt"].is_null()) {
            EXPECT_DOUBLE_EQ(p["cost_per_attempt"].get<double>(), known_attempt);
        }
        double known_material = 0;
        for (const auto& line : p["manufacturing_materials"]) {
            EXPECT_EQ(line["unit_price"].is_null(), line["total_cost"].is_null());
            if (!line["total_cost"].is_null()) known_material += line["total_cost"].get<double>();
        }
        EXPECT_DOUBLE_EQ(p["total_material_cost"].get<double>(), known_material);
        if (!p["gross_profit"].is_null()) {
            EXPECT_NEAR(p["gross_profit"].get<double>(), p["total_revenue"].get<double>() - p["total_cost"].get<double>(), 1e-6);
        }
    }
}

TEST_F(ProfitAndInvention, SearchesListOnlyWhatThePlannersCanMake) {
    struct Case {
        Json purpose;  // null: not sent
        std::set<std::int64_t> expected;
    };
    // Leaving the purpose out equals "any". "build" drops the blueprints, the skin and the
    // mutaplasmid, and "invent" leaves only the tech-two module, since the first version is made
    // without invention.
    const Case cases[] = {
        {nullptr, {kDamageControl1, kDamageControl2, kDc1Blueprint, kDc2Blueprint, kDamageControlSkin, kDamageControlMutaplasmid}},
        {"any", {kDamageControl1, kDamageControl2, kDc1Blueprint, kDc2Blueprint, kDamageControlSkin, kDamageControlMutaplasmid}},
        {"build", {kDamageControl1, kDamageControl2}},
        {"invent", {kDamageControl2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.purpose.dump());
        Json args = {{"query", "Damage Control"}, {"limit", 50}};
        if (!c.purpose.is_null()) args["purpose"] = c.purpose;
        // A set makes the comparison independent of the order of the results.
        std::set<std::int64_t> found;
        for (const auto& t : ok("sde_search_types", args)) found.insert(t["type_id"].get<std::int64_t>());
        EXPECT_EQ(found, c.expected);
    }
    // A hand-made manufacturing recipe is buildable, not inventable.
    EXPECT_EQ(ok("sde_search_types", {{"query", "Gizmo"}, {"purpose", "build"}}).size(), 2u);
    // The search matches both hand-made products by name, but no invention leads to them, so the
    // list is empty rather than an error.
    EXPECT_TRUE(ok("sde_search_types", {{"query", "Gizmo"}, {"purpose", "invent"}}).empty());
    EXPECT_EQ(fails("sde_search_types", {{"query", "Gizmo"}, {"purpose", "sell"}}), "未知的搜索范围：sell");
}

TEST_F(ProfitAndInvention, PlanRefusesWhatCannotBeInvented) {
    EXPECT_EQ(fails("plan_invention", {{"regionId", kJita}, {"req", {{"product_type_id", kDamageControl1}}}}),
              "「损伤控制 I」不是可发明的 T2 物品（无发明配方）");
    // The request itself is there but lacks its product, so the text names the parameter as well
    // as the field inside it.
    EXPECT_EQ(fails("plan_invention", {{"regionId", kJita}, {"req", {{"target_runs", 3}}}}),
              "参数「req」（请求）无效（命令 plan_invention）：缺少字段「product_type_id」");
    EXPECT_EQ(fails("plan_invention", {{"req", {{"product_type_id", kDamageControl2}}}}),
              "缺少参数「regionId」（市场区域）（命令 plan_invention）");
}

TEST_F(ProfitAndInvention, PlanSaturatesHugeTargets) {
    price_damage_control(1);
    auto p = plan({{"product_type_id", kDamageControl2}, {"target_runs", util::kI64Max}});
    EXPECT_EQ(p["bpcs_needed"], util::kI64Max / 10 + 1);
    // The copies needed times 10 runs would go 3 beyond the largest value, so the total stops
    // there. The leftover is then taken from that limited total and comes to 0, not 3.
    EXPECT_EQ(p["lifecycle"]["total_runs_available"], util::kI64Max);
    EXPECT_EQ(p["lifecycle"]["leftover_runs"], 0);
    EXPECT_GT(p["total_revenue"].get<double>(), 0);
}

}  // namespace
