// The manufacturing commands against the game's rules on real blueprints (fixtures/sde-types-industry.txt).
// Every figure is worked out by hand from that data: skills shorten jobs and save no material (Industry 4 %
// and Advanced Industry 3 % a level off manufacturing time, Reactions 4 % off reaction time), reaction
// formulas take no blueprint ME, and an intermediate's need is summed over the whole tree before it is
// rounded to whole runs.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "industry/industry_esi.hpp"
#include "industry/job_cost.hpp"
#include "industry_fixture.hpp"

using namespace orvelle;

namespace {

constexpr std::int64_t kJaguar = 11400, kShieldExtender2 = 380, kAfterburner2 = 438, kDamageControl2 = 2048;
constexpr std::int64_t kVoidS = 12612, kCrystallineCarbonide = 16670;
constexpr std::int64_t kFernitePlate = 11542, kMicroprocessor = 11538, kCapacitorUnit = 11551;
constexpr std::int64_t kHydrocarbons = 16633, kEvaporite = 16635, kSilicates = 16636, kPromethium = 16652;
constexpr std::int64_t kNitrogenBlock = 4051, kHeliumBlock = 4247;
constexpr std::int64_t kShieldExtender1 = 377, kRifter = 587, kMechanicalParts = 3689, kMorphite = 11399;
constexpr std::int64_t kTritanium = 34, kPyerite = 35, kMexallon = 36, kIsogen = 37, kNocxium = 38;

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


// The game rounds a job once: max(runs, ceil(round(base × runs × (1 − ME/100) × (1 − structure bonus), 2))).
TEST_F(GameRules, MaterialsAreRoundedOncePerJob) {
    struct Case {
        const char* name;
        std::int64_t product;
        std::int64_t runs;
        std::int32_t me;
        double structure;
        Quantities hand;
    };
    const Case cases[] = {
        // 916 / 64 / 29 a run: 8,976.8 → 8,977; 627.2 → 628; 284.2 → 285 (run by run: 8,980 / 630 / 290).
        {"Small Shield Extender I × 10, ME 2", kShieldExtender1, 10, 2, 0,
         {{kTritanium, 8'977}, {kPyerite, 628}, {kMexallon, 285}, {kNocxium, 40}}},
        // 4 × 10 × 0.9 × 0.99 = 35.64 → 36; 916 × 9 × 0.99 = 8,161.56 → 8,162; 64 × 9 × 0.99 = 570.24 → 571.
        {"Small Shield Extender I × 10, ME 10, 1 % structure", kShieldExtender1, 10, 10, 0.01,
         {{kTritanium, 8'162}, {kPyerite, 571}, {kMexallon, 259}, {kNocxium, 36}}},
        // 32,000 / 6,000 / 2,500 / 500 a run × 9 × 0.99: 285,120 / 53,460 / 22,275 / 4,455.
        {"Rifter × 10, ME 10, 1 % structure", kRifter, 10, 10, 0.01,
         {{kTritanium, 285'120}, {kPyerite, 53'460}, {kMexallon, 22'275}, {kIsogen, 4'455}}},
        // The extender I job above (8,977 / 628 / 285) and one run of R.A.M.- Shield Tech at ME 2:
        // 556 × 0.98 = 544.88 → 545, 444 × 0.98 = 435.12 → 436, 222 × 0.98 = 217.56 → 218.
        // Morphite 1 × 10 × 0.98 = 9.8 → 10, never below one a run.
        {"Small Shield Extender II × 10, ME 2", kShieldExtender2, 10, 2, 0,
         {{kTritanium, 9'522}, {kPyerite, 1'064}, {kMexallon, 503}, {kMorphite, 10}}},
        // 5 × 10 × 0.98 = 49 (run by run 5 × 10 = 50).
        {"Damage Control II × 10, ME 2", kDamageControl2, 10, 2, 0, {{kMechanicalParts, 49}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Json bonus = {{"me", c.me}, {"structureMeBonus", c.structure}};
        auto bill = bom(c.product, with(bonus, {{"runs", c.runs}}));
        const Quantities billed = lines(bill["purchase"], "required");
        const Json projects = Json::array({{{"type_id", c.product}, {"target_quantity", c.runs}, {"me", c.me}}});
        auto plan = multi(projects, {{"withPrice", false}, {"structureMeBonus", c.structure}});
        const Quantities planned = lines(plan["purchases"], "required");
        auto single = ok("get_manufacturing_plan", with({{"typeId", c.product}, {"regionId", kJita}, {"targetQuantity", c.runs}},
                                                       bonus));
        const Quantities alone = lines(single["purchases"], "required");
        auto detail = bom(c.product, with(bonus, {{"runs", c.runs}, {"planProjects", projects}, {"planProject", 0}}));
        const Quantities shared = lines(detail["purchase"], "required");
        for (auto [type_id, quantity] : c.hand) {
            SCOPED_TRACE(type_id);
            EXPECT_EQ(billed.at(type_id), quantity);
            EXPECT_EQ(planned.at(type_id), quantity);
            EXPECT_EQ(alone.at(type_id), quantity);
            EXPECT_EQ(shared.at(type_id), quantity);
        }
    }
    // The profit analysis and the invention plan count the product's own materials the same way.
    auto t2 = ok("analyze_t2", {{"typeId", kRifter}, {"regionId", kJita}, {"me", 10}, {"structureMeBonus", 0.01}, {"targetQuantity", 10}});
    EXPECT_EQ((*find(t2["materials"], kMexallon))["adjusted_quantity"], 22'275);
    EXPECT_EQ((*find(t2["materials"], kIsogen))["adjusted_quantity"], 4'455);
    auto dc = ok("analyze_t2", {{"typeId", kDamageControl2}, {"regionId", kJita}, {"me", 2}, {"targetQuantity", 10}});
    EXPECT_EQ((*find(dc["materials"], kMechanicalParts))["adjusted_quantity"], 49);
    Json req = {{"product_type_id", kDamageControl2}, {"target_runs", 10}, {"me", 2}, {"with_price", false}};
    auto invention = ok("plan_invention", {{"regionId", kJita}, {"req", req}});
    const Json& parts = *find(invention["manufacturing_materials"], kMechanicalParts);
    EXPECT_EQ(parts["quantity"], 5);  // one run: 4.9 → 5
    EXPECT_EQ(parts["total_quantity"], 49);
}

// Invented copies of Small Shield Extender II hold 10 runs; each copy is a job of its own. A run at ME 2 takes
// 3 Hydrogen Batteries and 3 Sustained Shield Emitters (29.4 → 30 a full copy, 14.7 → 15 for five runs left),
// and one each of the extender I, Morphite and R.A.M. (9.8 → 10 a copy, never below one a run).
TEST_F(GameRules, TheInventionPlanRoundsEachCopyAsItsOwnJob) {
    constexpr std::int64_t kHydrogenBatteries = 3685, kShieldEmitter = 11558, kRamShieldTech = 11484;
    for (std::int64_t id : {kShieldExtender1, kHydrogenBatteries, kMorphite, kRamShieldTech, kShieldEmitter}) price(id, 1.0);
    struct Case {
        std::int64_t runs, copies;
        std::int64_t per_three;  // Hydrogen Batteries and the emitter, each
        std::int64_t per_one;    // the extender I, Morphite and R.A.M., each
        double seconds;          // 2,340 s at TE 4 is 2,246.4 s a run: 22,464 s a full copy, 11,232 s for five runs
    };
    const Case cases[] = {
        {10, 1, 30, 10, 22'464},
        {20, 2, 30 + 30, 20, 2 * 22'464},       // one job of 20 runs would be 58.8 → 59
        {25, 3, 30 + 30 + 15, 25, 2 * 22'464 + 11'232},  // one job of 25 runs would be 73.5 → 74
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.runs);
        Json req = {{"product_type_id", kShieldExtender2}, {"target_runs", c.runs}, {"me", 2}, {"te", 4}};
        auto plan = ok("plan_invention", {{"regionId", kJita}, {"req", req}});
        EXPECT_EQ(plan["bpc_runs"], 10);
        EXPECT_EQ(plan["bpcs_needed"], c.copies);
        for (std::int64_t id : {kHydrogenBatteries, kShieldEmitter}) {
            const Json& line = *find(plan["manufacturing_materials"], id);
            EXPECT_EQ(line["quantity"], 3) << id;  // one run: 2.94 → 3
            EXPECT_EQ(line["total_quantity"], c.per_three) << id;
        }
        for (std::int64_t id : {kShieldExtender1, kMorphite, kRamShieldTech})
            EXPECT_EQ((*find(plan["manufacturing_materials"], id))["total_quantity"], c.per_one) << id;
        EXPECT_DOUBLE_EQ(plan["total_material_cost"].get<double>(), static_cast<double>(2 * c.per_three + 3 * c.per_one));
        EXPECT_DOUBLE_EQ(plan["total_time_seconds"].get<double>(), c.seconds);
    }
}

// The plan's materials are those of the jobs its schedule runs: one job a line, each rounded alone. Small Shield
// Extender I × 10 at ME 2 takes 916 / 64 / 29 / 4 a run (× 0.98: 897.68, 62.72, 28.42, 3.92); a run is 900 s.
TEST_F(GameRules, APlanSplitOverLinesRoundsEachLinesJob) {
    struct Case {
        const char* name;
        Json lines;  // the schedule's arguments
        std::int64_t jobs;
        Quantities hand;
        std::int64_t serial_seconds, span_seconds;
    };
    const Case cases[] = {
        {"one job (no lines sent)", Json::object(), 1,
         {{kTritanium, 8'977}, {kPyerite, 628}, {kMexallon, 285}, {kNocxium, 40}}, 9'000, 9'000},
        // Ten runs on up to 11 lines: ten one-run jobs, 898 / 63 / 29 / 4 each.
        {"a line a run", {{"maxLines", 11}}, 10,
         {{kTritanium, 8'980}, {kPyerite, 630}, {kMexallon, 290}, {kNocxium, 40}}, 9'000, 900},
        // Two lines set by hand: jobs of five, 4,488.4 → 4,489, 313.6 → 314, 142.1 → 143, 19.6 → 20 each.
        {"two lines set by hand", {{"maxLines", 11}, {"lines", {{std::to_string(kShieldExtender1), 2}}}}, 2,
         {{kTritanium, 8'978}, {kPyerite, 628}, {kMexallon, 286}, {kNocxium, 40}}, 9'000, 4'500},
        {"lines above the bound are held at it", {{"maxLines", 1}, {"lines", {{std::to_string(kShieldExtender1), 5}}}}, 1,
         {{kTritanium, 8'977}, {kPyerite, 628}, {kMexallon, 285}, {kNocxium, 40}}, 9'000, 9'000},
    };
    const Json projects = Json::array({{{"type_id", kShieldExtender1}, {"target_quantity", 10}, {"me", 2}}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto plan = multi(projects, with(c.lines, {{"withPrice", false}}));
        const Json* row = find(plan["rows"], kShieldExtender1);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ((*row)["jobs"], c.jobs);
        EXPECT_EQ((*row)["total_time"], c.serial_seconds);
        // The project detail's bill is the plan's share under the same lines, and buys the same.
        Json share = {{"me", 2}, {"runs", 10}, {"planProjects", projects}, {"planProject", 0}};
        if (c.lines.contains("maxLines")) share["planMaxLines"] = c.lines["maxLines"];
        if (c.lines.contains("lines")) share["planLines"] = c.lines["lines"];
        auto detail = bom(kShieldExtender1, share);
        // The profit analysis counts the product's lines the same way, and its time is the longest line's.
        auto t2 = ok("analyze_t2", {{"typeId", kShieldExtender1}, {"regionId", kJita}, {"me", 2}, {"targetQuantity", 10},
                                    {"lines", c.jobs}});
        EXPECT_EQ(t2["lines"], c.jobs);
        EXPECT_EQ(t2["actual_time"], c.span_seconds);
        const Quantities planned = lines(plan["purchases"], "required");
        const Quantities shared = lines(detail["purchase"], "required");
        for (auto [type_id, quantity] : c.hand) {
            SCOPED_TRACE(type_id);
            EXPECT_EQ(planned.at(type_id), quantity);
            EXPECT_EQ(shared.at(type_id), quantity);
            EXPECT_EQ((*find(t2["materials"], type_id))["adjusted_quantity"], quantity);
        }
    }
    EXPECT_EQ(fails("get_multi_manufacturing_plan", {{"regionId", kJita}, {"projects", projects}, {"lines", {{"abc", 2}}}}),
              "参数「lines」无效（命令 get_multi_manufacturing_plan）：文本 \"abc\" 不可用，应为物品编号");
}

TEST_F(GameRules, TheComponentBoardPricesEachJobRoundedOnce) {
    for (std::int64_t id : {kTritanium, kPyerite, kMexallon, kIsogen, kNocxium}) price(id, 1.0);
    auto board = ok("get_component_board", {{"typeId", kShieldExtender2}, {"regionId", kJita}, {"me", 2}, {"runs", 10}});
    // Ten extenders I: 8,977 + 628 + 285 + 40 minerals at 1 ISK; one run of R.A.M.: 545 + 436 + 218 + 81 + 36
    // (82 × 0.98 = 80.36 → 81, 36 × 0.98 = 35.28 → 36).
    const Json* extender = find(board["rows"], kShieldExtender1);
    ASSERT_NE(extender, nullptr);
    EXPECT_EQ((*extender)["total_runs"], 10);
    EXPECT_DOUBLE_EQ((*extender)["total_cost"].get<double>(), 9'930.0);
    EXPECT_DOUBLE_EQ((*extender)["cost_per_run"].get<double>(), 993.0);
    const Json* ram = find(board["rows"], 11484);
    ASSERT_NE(ram, nullptr);
    EXPECT_DOUBLE_EQ((*ram)["total_cost"].get<double>(), 1'316.0);
}

// 2,340 s at TE 4 is 2,246.4 s a run: ten runs are one job of 22,464 s, not ten rounded runs of 2,247 s.
TEST_F(GameRules, AJobsTimeIsRoundedOnceInEveryView) {
    auto bill = bom(kShieldExtender2, {{"te", 4}, {"runs", 10}});
    EXPECT_EQ(bill["time_per_run"], 2'247);
    EXPECT_EQ(bill["total_time"], 22'464);
    // Two lines of five runs: 11,232 s each.
    EXPECT_EQ(bom(kShieldExtender2, {{"te", 4}, {"runs", 10}, {"lines", 2}})["total_time"], 11'232);
    auto t2 = ok("analyze_t2", {{"typeId", kShieldExtender2}, {"regionId", kJita}, {"te", 4}, {"targetQuantity", 10}});
    EXPECT_EQ(t2["actual_time"], 22'464);
    Json req = {{"product_type_id", kShieldExtender2}, {"target_runs", 10}, {"te", 4}, {"with_price", false}};
    auto invention = ok("plan_invention", {{"regionId", kJita}, {"req", req}});
    EXPECT_DOUBLE_EQ(invention["total_time_seconds"].get<double>(), 22'464.0);
    const Json projects = Json::array({{{"type_id", kShieldExtender2}, {"target_quantity", 10}, {"te", 4}}});
    auto plan = multi(projects, {{"withPrice", false}});
    const Json* row = find(plan["rows"], kShieldExtender2);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ((*row)["total_time"], 22'464);
    EXPECT_NEAR((*row)["time_per_run_exact"].get<double>(), 2'246.4, 1e-9);
    auto single = ok("get_manufacturing_plan", {{"typeId", kShieldExtender2}, {"regionId", kJita}, {"targetQuantity", 10}, {"te", 4}});
    EXPECT_EQ((*find(single["rows"], kShieldExtender2))["total_time"], 22'464);
}

// Job cost = EIV × (cost index × (1 − structure reduction) + facility tax + 4 % surcharge), where EIV is the
// blueprint's ME 0 materials at the game's adjusted prices. Rifter: 32,000 × 4 + 6,000 × 10 + 2,500 × 60 +
// 500 × 137.51 = 406,755 a run, 4,067,550 for ten.
TEST_F(GameRules, TheJobCostIsChargedOnTheEstimatedItemValue) {
    industry::adjusted_price_cache().slots.clear();
    market.adjusted_prices_body = R"([{"type_id":34,"adjusted_price":4},{"type_id":35,"adjusted_price":10},)"
                                  R"({"type_id":36,"adjusted_price":60},{"type_id":37,"adjusted_price":137.51},)"
                                  R"({"type_id":587,"adjusted_price":999999}])";
    price(kRifter, 1'000'000);
    struct Case {
        const char* name;
        double reduction;
        double job_cost;
    };
    const Case cases[] = {
        {"no structure", 0, 4'067'550 * (0.0466 + 0.10 + 0.04)},                   // 759,004.83
        {"Raitaru (strEngCostBonus 0.97)", 0.03, 4'067'550 * (0.0466 * 0.97 + 0.14)},  // 753,318.40
        {"Sotiyo (strEngCostBonus 0.95)", 0.05, 4'067'550 * (0.0466 * 0.95 + 0.14)},   // 749,537.44
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto t2 = ok("analyze_t2", {{"typeId", kRifter}, {"regionId", kJita}, {"me", 10}, {"targetQuantity", 10},
                                    {"industryCostRate", 0.0466}, {"facilityTaxRate", 0.10}, {"structureCostBonus", c.reduction}});
        EXPECT_NEAR(t2["estimated_item_value"].get<double>(), 4'067'550.0, 1e-6);
        EXPECT_NEAR(t2["job_cost"].get<double>(), c.job_cost, 1e-6);
        EXPECT_TRUE(t2["job_cost_known"].get<bool>());
        EXPECT_NEAR(t2["total_cost"].get<double>(), t2["material_cost"].get<double>() + c.job_cost, 1e-6);
    }
    EXPECT_NEAR(4'067'550 * (0.0466 + 0.10 + 0.04), 759'004.83, 0.005);
    // The list came once for the three: it is kept for the hour.
    EXPECT_EQ(market.adjusted_prices_requests.load(), 1);

    // No cost index known: no job cost guessed, and the answer says so.
    auto unknown = ok("analyze_t2", {{"typeId", kRifter}, {"regionId", kJita}, {"me", 10}, {"targetQuantity", 10}, {"facilityTaxRate", 0.10}});
    EXPECT_TRUE(unknown["job_cost"].is_null()) << unknown["job_cost"].dump();
    EXPECT_FALSE(unknown["job_cost_known"].get<bool>());
    EXPECT_TRUE(unknown["cost_index"].is_null());
    EXPECT_NE(std::find(unknown["warnings"].begin(), unknown["warnings"].end(), Json(industry::kNoCostIndexWarning)),
              unknown["warnings"].end());
}

TEST_F(GameRules, TheJobCostIsNotGuessedWhenTheAdjustedPricesCannotBeRead) {
    industry::adjusted_price_cache().slots.clear();
    market.adjusted_prices_body = "not json";
    auto t2 = ok("analyze_t2", {{"typeId", kRifter}, {"regionId", kJita}, {"targetQuantity", 10}, {"industryCostRate", 0.05}});
    EXPECT_FALSE(t2["job_cost_known"].get<bool>());
    EXPECT_TRUE(t2["job_cost"].is_null()) << t2["job_cost"].dump();
    bool said = false;
    for (const auto& w : t2["warnings"]) said = said || w.get<std::string>().starts_with("未取得游戏调整价，制造费未计入：");
    EXPECT_TRUE(said) << t2["warnings"].dump();
}

// The profit analysis takes the current server's sales tax and broker fee when none are given.
TEST_F(GameRules, TheProfitIsTakenAtTheCurrentServersRates) {
    struct Case {
        const char* server;
        double kept;  // 1 − sales tax − broker fee
    };
    const Case cases[] = {{"tranquility", 1 - 0.075 - 0.01}, {"serenity", 1 - 0.05 - 0.01}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server);
        ok("switch_server", {{"serverId", c.server}});
        auto t2 = ok("analyze_t2", {{"typeId", kRifter}, {"regionId", kJita}, {"targetQuantity", 10}});
        const double sell = t2["product_sell_min"].get<double>();
        ASSERT_GT(sell, 0);
        EXPECT_NEAR(t2["revenue"].get<double>(), 10 * sell * c.kept, 1e-6);
        EXPECT_NEAR(t2["sales_tax_rate"].get<double>() + t2["broker_fee_rate"].get<double>(), 1 - c.kept, 1e-12);
    }
}

}  // namespace

// An invention that consumes a decryptor: the chance × its multiplier, the copy's runs + its run modifier, ME 2
// and TE 4 + its modifiers, and every copy a job of its own. No skills, no facility. Damage Control II: 0.34,
// copies of 10 runs, 5 Mechanical Parts and 2,340 s a run, 28 runs planned. Jaguar: 0.30, copies of 1 run,
// 750 Fernite Carbide Composite Armor Plates and 120,000 s a run, 10 runs planned.
TEST_F(GameRules, ADecryptorSetsTheChanceAndTheCopy) {
    struct Case {
        std::int64_t decryptor;  // 0: none
        std::int64_t runs, copies;
        double rate, attempts;
        std::int32_t me, te;
        std::int64_t material;  // the plan's whole quantity of the material above
        double seconds;         // the plan's whole time
    };
    struct Product {
        const char* name;
        std::int64_t type_id, target, material_id;
        std::vector<Case> cases;
    };
    const Product products[] = {
        {"Damage Control II × 28", kDamageControl2, 28, kMechanicalParts, {
            // 10 + 10 + 8 runs at ME 2: 49 + 49 + 39.2 → 40; 2,246.4 s a run: 22,464 × 2 + 17,971.2 → 17,972
            {0, 10, 3, 0.34, 3 / 0.34, 2, 4, 138, 62'900},
            // Accelerant ×1.2, ME +2, TE +10, runs +1: 11 + 11 + 6 at ME 4: 52.8 → 53 twice, 28.8 → 29;
            // 2,012.4 s a run: 22,136.4 → 22,137 twice, 12,074.4 → 12,075
            {34201, 11, 3, 0.408, 3 / 0.408, 4, 14, 135, 56'349},
            // Attainment ×1.8, ME −1, TE +4, runs +4: 14 + 14 at ME 1: 69.3 → 70 twice; 2,152.8 × 14 = 30,139.2 → 30,140
            {34202, 14, 2, 0.612, 2 / 0.612, 1, 8, 140, 60'280},
            // Augmentation ×0.6, ME −2, TE +2, runs +9: 19 + 9 at ME 0: 95 + 45; 2,199.6 s: 41,792.4 → 41,793, 19,796.4 → 19,797
            {34203, 19, 2, 0.204, 2 / 0.204, 0, 6, 140, 61'590},
            // Parity ×1.5, ME +1, TE −2, runs +3: 13 + 13 + 2 at ME 3: 63.05 → 64 twice, 9.7 → 10; 2,293.2 s:
            // 29,811.6 → 29,812 twice, 4,586.4 → 4,587
            {34204, 13, 3, 0.51, 3 / 0.51, 3, 2, 138, 64'211},
            // Process ×1.1, ME +3, TE +6, runs +0: 10 + 10 + 8 at ME 5: 47.5 → 48 twice, 38; 2,106 s: 21,060 twice, 16,848
            {34205, 10, 3, 0.374, 3 / 0.374, 5, 10, 134, 58'968},
            // Symmetry ×1.0, ME +1, TE +8, runs +2: 12 + 12 + 4 at ME 3: 58.2 → 59 twice, 19.4 → 20; 2,059.2 s:
            // 24,710.4 → 24,711 twice, 8,236.8 → 8,237
            {34206, 12, 3, 0.34, 3 / 0.34, 3, 12, 138, 57'659},
            // Optimized Attainment ×1.9, ME +1, TE −2, runs +2: 12 + 12 + 4 at ME 3; 2,293.2 s: 27,518.4 → 27,519
            // twice, 9,172.8 → 9,173
            {34207, 12, 3, 0.646, 3 / 0.646, 3, 2, 138, 64'211},
            // Optimized Augmentation ×0.9, ME +2, TE +0, runs +7: 17 + 11 at ME 4: 81.6 → 82, 52.8 → 53; 2,246.4 s:
            // 38,188.8 → 38,189, 24,710.4 → 24,711
            {34208, 17, 2, 0.306, 2 / 0.306, 4, 4, 135, 62'900},
        }},
        {"Jaguar × 10", kJaguar, 10, kFernitePlate, {
            // Ten copies of one run at ME 2: 735 each; 115,200 s a run
            {0, 1, 10, 0.30, 10 / 0.30, 2, 4, 7'350, 1'152'000},
            {34201, 2, 5, 0.36, 5 / 0.36, 4, 14, 7'200, 1'032'000},      // 1,440 a copy of two runs
            {34202, 5, 2, 0.54, 2 / 0.54, 1, 8, 7'426, 1'104'000},       // 3,712.5 → 3,713 a copy
            {34203, 10, 1, 0.18, 1 / 0.18, 0, 6, 7'500, 1'128'000},      // one copy of ten runs at ME 0
            {34204, 4, 3, 0.45, 3 / 0.45, 3, 2, 7'275, 1'176'000},       // 2,910 twice, 1,455 for two runs
            {34205, 1, 10, 0.33, 10 / 0.33, 5, 10, 7'130, 1'080'000},    // 712.5 → 713 a run
            {34206, 3, 4, 0.30, 4 / 0.30, 3, 12, 7'277, 1'056'000},      // 2,182.5 → 2,183 three times, 727.5 → 728
            {34207, 3, 4, 0.57, 4 / 0.57, 3, 2, 7'277, 1'176'000},
            {34208, 8, 2, 0.27, 2 / 0.27, 4, 4, 7'200, 1'152'000},       // 5,760 for eight runs, 1,440 for two
        }},
    };
    for (const auto& product : products) {
        for (const auto& c : product.cases) {
            SCOPED_TRACE(std::string(product.name) + ", decryptor " + std::to_string(c.decryptor));
            Json req = {{"product_type_id", product.type_id}, {"target_runs", product.target}, {"with_price", false}};
            if (c.decryptor) req["decryptor_type_id"] = c.decryptor;
            auto plan = ok("plan_invention", {{"regionId", kJita}, {"req", req}});
            EXPECT_EQ(plan["bpc_runs"], c.runs);
            EXPECT_EQ(plan["lifecycle"]["runs_per_copy"], c.runs);
            EXPECT_EQ(plan["bpcs_needed"], c.copies);
            EXPECT_NEAR(plan["effective_success_rate"].get<double>(), c.rate, 1e-12);
            EXPECT_NEAR(plan["expected_attempts"].get<double>(), c.attempts, 1e-9);
            EXPECT_EQ(plan["bpc_me"], c.me);
            EXPECT_EQ(plan["bpc_te"], c.te);
            EXPECT_EQ((*find(plan["manufacturing_materials"], product.material_id))["total_quantity"], c.material);
            EXPECT_DOUBLE_EQ(plan["total_time_seconds"].get<double>(), c.seconds);
            // Each attempt consumes the decryptor.
            const Json* line = find(plan["invention_materials"], c.decryptor);
            if (c.decryptor) {
                ASSERT_NE(line, nullptr);
                EXPECT_EQ((*line)["quantity"], 1);
                EXPECT_EQ(plan["decryptor_type_id"], c.decryptor);
            } else {
                EXPECT_TRUE(plan["decryptor_type_id"].is_null());
            }
        }
    }
}

TEST_F(GameRules, ADecryptorLeavesAnEfficiencyTheUserSetAndItsPriceCountsInEachAttempt) {
    constexpr std::int64_t kAttainment = 34202;
    price(kAttainment, 1'000'000);
    Json req = {{"product_type_id", kDamageControl2}, {"target_runs", 28}, {"decryptor_type_id", kAttainment}, {"me", 10}, {"te", 20}};
    auto plan = ok("plan_invention", {{"regionId", kJita}, {"req", req}});
    EXPECT_EQ(plan["bpc_me"], 10);
    EXPECT_EQ(plan["bpc_te"], 20);
    EXPECT_EQ(plan["bpc_runs"], 14);  // the runs still follow the decryptor
    const Json& line = *find(plan["invention_materials"], kAttainment);
    EXPECT_DOUBLE_EQ(line["cost"].get<double>(), 1'000'000.0);
    EXPECT_GE(plan["cost_per_attempt"].get<double>(), 1'000'000.0);
    EXPECT_NEAR(plan["total_invention_cost"].get<double>(), plan["cost_per_attempt"].get<double>() * 2 / 0.612, 1e-3);

    // A caller that sends only a multiplier keeps the copy of the invention without a decryptor.
    auto legacy = ok("plan_invention", {{"regionId", kJita}, {"req", {{"product_type_id", kDamageControl2}, {"target_runs", 28},
                                                                      {"decryptor_multiplier", 1.8}, {"with_price", false}}}});
    EXPECT_NEAR(legacy["effective_success_rate"].get<double>(), 0.612, 1e-12);
    EXPECT_EQ(legacy["bpc_runs"], 10);
    EXPECT_EQ(legacy["bpcs_needed"], 3);
    EXPECT_DOUBLE_EQ(legacy["decryptor_multiplier"].get<double>(), 1.8);

    // A type that is no decryptor is refused in Chinese, not planned as none.
    EXPECT_EQ(fails("plan_invention", {{"regionId", kJita}, {"req", {{"product_type_id", kDamageControl2}, {"decryptor_type_id", kRifter}}}}),
              "typeID=587 不是解密器");
}

TEST_F(GameRules, TheDecryptorListCarriesTheFourFiguresAndTheChineseName) {
    auto list = ok("list_decryptors");
    ASSERT_EQ(list.size(), 8u);
    const Json& attainment = *find(list, 34202);
    EXPECT_EQ(attainment["name_cn"], "获取装置解码器");
    EXPECT_DOUBLE_EQ(attainment["probability_multiplier"].get<double>(), 1.8);
    EXPECT_EQ(attainment["me_modifier"], -1);
    EXPECT_EQ(attainment["te_modifier"], 4);
    EXPECT_EQ(attainment["run_modifier"], 4);
    std::vector<std::int64_t> ids;
    for (const auto& d : list) ids.push_back(d["type_id"].get<std::int64_t>());
    EXPECT_EQ(ids, (std::vector<std::int64_t>{34201, 34202, 34203, 34204, 34205, 34206, 34207, 34208}));
}
