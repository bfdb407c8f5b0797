// The manufacturing commands against the game's rules on real blueprints (fixtures/sde-types-industry.txt).
// Every figure is worked out by hand from that data: skills shorten jobs and save no material (Industry 4 %
// and Advanced Industry 3 % a level off manufacturing time, Reactions 4 % off reaction time), reaction
// formulas take no blueprint ME, and an intermediate's need is summed over the whole tree before it is
// rounded to whole runs.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "industry_fixture.hpp"

using namespace orvelle;

namespace {

constexpr std::int64_t kJaguar = 11400, kShieldExtender2 = 380, kAfterburner2 = 438, kDamageControl2 = 2048;
constexpr std::int64_t kVoidS = 12612, kCrystallineCarbonide = 16670;
constexpr std::int64_t kFernitePlate = 11542, kMicroprocessor = 11538, kCapacitorUnit = 11551;
constexpr std::int64_t kHydrocarbons = 16633, kEvaporite = 16635, kSilicates = 16636, kPromethium = 16652;
constexpr std::int64_t kNitrogenBlock = 4051, kHeliumBlock = 4247;

using Quantities = std::map<std::int64_t, std::int64_t>;

struct GameRules : testkit::IndustryCommands {
    std::filesystem::path static_data_folder() const override { return ORVELLE_INDUSTRY_DATAS; }
    Json with(Json args, const Json& extra) {
        for (auto& [k, v] : extra.items()) args[k] = v;
        return args;
    }
    Json bom(std::int64_t type_id, const Json& extra) {
        return ok("analyze_bom", with({{"typeId", type_id}, {"regionId", kJita}, {"useStock", false}}, extra));
    }
    Json multi(const Json& projects, const Json& extra = Json::object()) {
        return ok("get_multi_manufacturing_plan", with({{"regionId", kJita}, {"projects", projects}}, extra));
    }
    static Quantities lines(const Json& list, const char* key) {
        Quantities out;
        for (const auto& line : list) out[line["type_id"].get<std::int64_t>()] += line[key].get<std::int64_t>();
        return out;
    }
    static const Json* find(const Json& list, std::int64_t type_id) {
        for (const auto& entry : list)
            if (entry["type_id"] == type_id) return &entry;
        return nullptr;
    }
    // A price for every type the plan buys or makes, so that costs are not all 0.
    void price_plan(const Json& plan, double each) {
        for (const auto& p : plan["purchases"]) price(p["type_id"].get<std::int64_t>(), each);
    }
};

TEST_F(GameRules, SkillsShortenTheJaguarAndSaveNoMaterial) {
    struct Case {
        const char* name;
        const char* skills;
        std::int64_t seconds;  // 120,000 s at TE 4 is 115,200 s
    };
    const Case cases[] = {
        {"no skills", R"({})", 115'200},
        {"Industry V, Advanced Industry V", R"({"industry":5,"advanced_industry":5})", 78'336},  // × 0.80 × 0.85
    };
    // ME 2 on 750 / 135 / 90 a run: ceil(735) / ceil(132.3) / ceil(88.2), whatever the skills.
    const Quantities jaguar_me2{{kFernitePlate, 735}, {kMicroprocessor, 133}, {kCapacitorUnit, 89}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto who = character(c.skills);
        auto t2 = ok("analyze_t2", {{"typeId", kJaguar}, {"regionId", kJita}, {"me", 2}, {"te", 4}, {"characterId", who}});
        for (auto [type_id, quantity] : jaguar_me2) EXPECT_EQ((*find(t2["materials"], type_id))["adjusted_quantity"], quantity);
        EXPECT_EQ(t2["actual_time"], c.seconds);
        EXPECT_DOUBLE_EQ(t2["skill_me_bonus"].get<double>(), 0.0);

        auto bill = bom(kJaguar, {{"me", 2}, {"te", 4}, {"characterId", who}});
        for (auto [type_id, quantity] : jaguar_me2)
            EXPECT_EQ((*find(bill["nodes"], type_id))["quantity"], quantity) << type_id;
        EXPECT_EQ(bill["time_per_run"], c.seconds);
        EXPECT_DOUBLE_EQ(bill["skill_me_bonus"].get<double>(), 0.0);

        // The invention plan without an efficiency plans the invented copy's ME 2 / TE 4.
        Json req = {{"product_type_id", kJaguar}, {"target_runs", 1}, {"character_id", who}, {"with_price", false}};
        auto plan = ok("plan_invention", {{"regionId", kJita}, {"req", req}});
        for (auto [type_id, quantity] : jaguar_me2)
            EXPECT_EQ((*find(plan["manufacturing_materials"], type_id))["quantity"], quantity) << type_id;
        EXPECT_NEAR(plan["time_per_run_seconds"].get<double>(), static_cast<double>(c.seconds), 1e-6);
        EXPECT_DOUBLE_EQ(plan["material_saving"].get<double>(), 0.0);
        req["me"] = 2;
        req["te"] = 4;
        EXPECT_EQ(plan, ok("plan_invention", {{"regionId", kJita}, {"req", req}}));
    }
}

TEST_F(GameRules, ReactionsTakeNoBlueprintEfficiencyAndReactionsSkillShortensThem) {
    // Small Shield Extender II at ME 2: the reaction formulas still ask 100 units of each moon material a run
    // (2 % would make them 98), and so do the plan and the bill alike.
    auto bill = bom(kShieldExtender2, {{"me", 2}});
    const Quantities bought = lines(bill["purchase"], "required");
    EXPECT_EQ(bought.at(kPromethium), 200);
    EXPECT_EQ(bought.at(kEvaporite), 200);
    EXPECT_EQ(bought.at(kSilicates), 200);
    EXPECT_EQ(bought.at(kNitrogenBlock), 10);
    // Every formula of the tree asks 100 of each input a run (fuel blocks aside): summed over the places of a
    // reaction, each input is a whole multiple of 100.
    std::map<std::string, const Json*> by_key;
    for (const auto& n : bill["nodes"]) by_key[n["key"].get<std::string>()] = &n;
    std::map<std::pair<std::int64_t, std::int64_t>, std::int64_t> inputs;
    for (const auto& n : bill["nodes"]) {
        if (!n["parent_key"].is_string() || n["group_id"] == 1136) continue;
        const Json& parent = *by_key.at(n["parent_key"].get<std::string>());
        if (parent["recipe_kind"] == "reaction")
            inputs[{parent["type_id"].get<std::int64_t>(), n["type_id"].get<std::int64_t>()}] += n["quantity"].get<std::int64_t>();
    }
    EXPECT_EQ(inputs.size(), 22u);  // ten formulas, two inputs each, Ferrogel four
    for (auto [pair, quantity] : inputs) EXPECT_EQ(quantity % 100, 0) << pair.first << " ← " << pair.second;
    auto plan = multi(Json::array({{{"type_id", kShieldExtender2}, {"target_quantity", 1}, {"me", 2}}}), {{"withPrice", false}});
    EXPECT_EQ(lines(plan["purchases"], "required"), bought);

    // Crystalline Carbonide: a 10,800 s formula; Reactions V takes 20 % off, a blueprint TE nothing.
    const auto chemist = character(R"({"reactions":5,"industry":5,"advanced_industry":5})");
    auto reaction = bom(kCrystallineCarbonide, {{"te", 20}, {"characterId", chemist}});
    EXPECT_EQ(reaction["time_per_run"], 8'640);
    EXPECT_DOUBLE_EQ(reaction["skill_te_bonus"].get<double>(), 0.2);
}

TEST_F(GameRules, AOneProjectPlanBuysWhatItsBillOfMaterialsBuys) {
    struct Case {
        const char* name;
        std::int64_t product;
        std::int64_t units;  // the plan's target; the bill's runs are units / output
        std::int64_t runs;
        Quantities hand;  // whole runs of each reaction over the summed need
    };
    const Case cases[] = {
        {"Damage Control II × 10", kDamageControl2, 10, 10,
         {{kHydrocarbons, 100}, {kEvaporite, 300}, {kNitrogenBlock, 30}, {16648, 300}}},
        {"Void S × 5,000", kVoidS, 5'000, 1, {{kHydrocarbons, 100}, {kSilicates, 100}, {kHeliumBlock, 15}, {34, 556}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto plan = multi(Json::array({{{"type_id", c.product}, {"target_quantity", c.units}}}), {{"withPrice", false}});
        auto bill = bom(c.product, {{"runs", c.runs}});
        const Quantities planned = lines(plan["purchases"], "to_buy");
        EXPECT_EQ(planned, lines(bill["purchase"], "to_buy"));
        for (auto [type_id, quantity] : c.hand) EXPECT_EQ(planned.at(type_id), quantity) << type_id;
        // Each reaction is one job of whole runs over the whole tree's need.
        for (const auto& row : plan["rows"])
            if (row["recipe_kind"] == "reaction") { EXPECT_EQ(row["runs"], 1) << row["name"]; }
    }
}

TEST_F(GameRules, ProjectDetailsAddUpToTheirPlan) {
    const Json projects = Json::array({{{"type_id", kDamageControl2}, {"target_quantity", 10}},
                                       {{"type_id", kAfterburner2}, {"target_quantity", 10}},
                                       {{"type_id", kVoidS}, {"target_quantity", 5'000}}});
    price_plan(multi(projects, {{"withPrice", false}}), 3.0);
    auto plan = multi(projects);
    // Shared reactions are made once for the three: Crystalline Carbonide one run of 10,000 for all of them.
    const Json* carbonide = find(plan["rows"], kCrystallineCarbonide);
    ASSERT_NE(carbonide, nullptr);
    EXPECT_EQ((*carbonide)["runs"], 1);
    EXPECT_EQ((*carbonide)["project_ids"], Json::array({0, 1, 2}));
    // The hand-summed purchases of the joint tree.
    const Quantities planned = lines(plan["purchases"], "to_buy");
    EXPECT_EQ(planned.at(kHydrocarbons), 100);
    EXPECT_EQ(planned.at(kSilicates), 300);
    EXPECT_EQ(planned.at(kNitrogenBlock), 45);
    EXPECT_EQ(planned.at(kHeliumBlock), 35);

    Quantities details;
    double build_cost = 0, purchase_cost = 0;
    for (std::size_t i = 0; i < projects.size(); ++i) {
        SCOPED_TRACE(i);
        const Json& project = plan["projects"][i];
        const std::int64_t units = project["product_quantity"];
        auto detail = bom(projects[i]["type_id"], {{"runs", (projects[i]["target_quantity"].get<std::int64_t>() + units - 1) / units},
                                                   {"planProjects", projects}, {"planProject", i}, {"useStock", true}});
        for (auto [type_id, quantity] : lines(detail["purchase"], "to_buy")) details[type_id] += quantity;
        EXPECT_NEAR(detail["total_cost"].get<double>(), project["build_cost"].get<double>(), 1e-6);
        EXPECT_NEAR(detail["total_to_buy_cost"].get<double>(), project["purchase_cost"].get<double>(), 1e-6);
        build_cost += detail["total_cost"].get<double>();
        purchase_cost += detail["total_to_buy_cost"].get<double>();
    }
    EXPECT_EQ(details, planned);
    EXPECT_NEAR(build_cost, plan["total_build_cost"].get<double>(), 1e-6);
    EXPECT_NEAR(purchase_cost, plan["total_purchase_cost"].get<double>(), 1e-6);
    // 31,436 units bought over the joint tree (18,812 of them Tritanium), at 3 ISK each.
    EXPECT_NEAR(plan["total_build_cost"].get<double>(), 3.0 * 31'436, 1e-6);

    EXPECT_EQ(fails("analyze_bom", {{"typeId", kVoidS}, {"regionId", kJita}, {"planProjects", projects}, {"planProject", 0}}),
              "第 1 个项目不在这份规划里（未备料、无配方或已变更），请重新生成制造规划");
}

TEST_F(GameRules, SurplusIsNotRevenue) {
    // Void S × 5,000: one run of each reaction leaves 9,940 Crystalline Carbonide over, worth 100 each; the
    // 1,966 units bought cost 1 each and the charges sell at 10.
    auto dry = multi(Json::array({{{"type_id", kVoidS}, {"target_quantity", 5'000}}}), {{"withPrice", false}});
    price_plan(dry, 1.0);
    for (const auto& row : dry["rows"]) price(row["type_id"].get<std::int64_t>(), 0);
    price(kCrystallineCarbonide, 100);
    price(kVoidS, 10);
    auto plan = multi(Json::array({{{"type_id", kVoidS}, {"target_quantity", 5'000}}}));
    const Json& p = plan["projects"][0];
    EXPECT_EQ((*find(plan["rows"], kCrystallineCarbonide))["leftover_qty"], 9'940);
    EXPECT_DOUBLE_EQ(p["revenue"].get<double>(), 50'000.0);
    EXPECT_DOUBLE_EQ(p["build_cost"].get<double>(), 1'966.0);
    EXPECT_DOUBLE_EQ(p["leftover_value"].get<double>(), 994'000.0);
    EXPECT_DOUBLE_EQ(p["material_profit"].get<double>(), 48'034.0);
    EXPECT_DOUBLE_EQ(p["material_margin"].get<double>(), 48'034.0 / 50'000.0);
    EXPECT_DOUBLE_EQ(plan["total_material_profit"].get<double>(), 48'034.0);
    EXPECT_DOUBLE_EQ(plan["material_margin"].get<double>(), 48'034.0 / 50'000.0);
}

}  // namespace
