// The colony layout planner: factories that fit a command centre, what they make and move per batch, and the
// layouts of the characters' production planets, on the fixture's planetary schematics.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "inventory_fixture.hpp"
#include "planetary/colony_layout.hpp"

namespace orvelle::planetary {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr std::int64_t kCoolant = 9832;        // P2: 5 a cycle of 3600 s, 40 + 40 P1 of 0.19 m³, 0.75 m³
constexpr std::int64_t kWater = 3645;          // P1: 20 a cycle of 1800 s
constexpr std::int64_t kBroadcastNode = 2867;  // P4: 1 a cycle, 3 × 6 P3 of 3 m³, 50 m³
// A ship with no planetary schematic in the fixture, used as a product that must be refused.
constexpr std::int64_t kRifter = 587;

// Expected when the budget does not cover a single factory.
const char* const kNoFactory = "当前 CPU/PG 放不下工厂：请提高指挥中心等级、减少储藏设施，或把采集头降到 5 个以内";
// Expected for a P4 product on a planet type that cannot hold the high-tech plant.
const char* const kWrongPlanet = "高温工厂只能建在贫瘠（Barren）或温带（Temperate）行星，当前行星类型不适合 P4";
// Expected when the layout falls back to level 5 because no level is known for the character.
const char* const kUnsetLevel = "该号的指挥中心等级未设置，暂按 5 级估算；可在「各号详情」调整";

// The part shared by the warnings about inputs that must come from another planet; local_warnings
// drops warnings by this text.
constexpr const char* kShippedIn = "需从其他行星运入";

// Sends a request through the command and fails the test if no layout comes back.
struct Layouts : testkit::WarehouseCommands {
    Json preview(Json req) { return ok("preview_planet_layout", {{"req", req}}); }
};

// The warnings without those naming inputs to be shipped in, which a test of other rules leaves aside.
std::vector<std::string> local_warnings(const Json& layout) {
    std::vector<std::string> out;
    for (const auto& w : layout["warnings"])
        if (w.get<std::string>().find(kShippedIn) == std::string::npos) out.push_back(w.get<std::string>());
    return out;
}

// These figures go into warning texts, so a large number must not turn into 1e+20 and 0.1 must not
// show its binary rounding error.
TEST(PlainDecimal, ShortestFormWithoutExponent) {
    EXPECT_EQ(plain_decimal(104000), "104000");
    EXPECT_EQ(plain_decimal(1234.5), "1234.5");
    EXPECT_EQ(plain_decimal(0.1), "0.1");
    EXPECT_EQ(plain_decimal(1e20), "100000000000000000000");
}

TEST_F(Layouts, FiguresOfTheDefaultsAndTheClamps) {
    // The two limits are worked out separately, one for CPU and one for PG. The number placed is
    // the smaller of them, or the requested count if that is lower still.
    struct Case {
        const char* name;
        Json req;
        const char* kind;
        std::int64_t by_cpu, by_pg, placed;
        double used_cpu, used_pg;
        std::vector<std::string> warnings;
    };
    // Worked for the P2 defaults: level 5 gives 25415 CPU and 19000 PG, less a link reserve of a
    // tenth. The launchpad takes 3600 and 700, each factory 500 and 700. So (22873.5 - 3600) ÷ 500
    // allows 38 by CPU and (17100 - 700) ÷ 700 allows 23 by PG. Using 23 gives 3600 + 23 × 500 =
    // 15100 CPU. The P4 site rule compares the type exactly, so "barren" draws the warning, while
    // an empty type does not.
    const Case cases[] = {
        {"P2 defaults", {{"product_type_id", kCoolant}}, "advanced", 38, 23, 23, 15100, 16800, {}},
        {"P1 defaults", {{"product_type_id", kWater}}, "basic", 88, 10, 10, 7100, 16800, {}},
        {"P4 defaults", {{"product_type_id", kBroadcastNode}}, "hightech", 17, 41, 17, 22300, 7500, {}},
        {"P4 on Lava", {{"product_type_id", kBroadcastNode}, {"planet_type", "Lava"}}, "hightech", 17, 41, 17, 22300, 7500, {kWrongPlanet}},
        {"P4 on barren", {{"product_type_id", kBroadcastNode}, {"planet_type", "barren"}}, "hightech", 17, 41, 17, 22300, 7500, {kWrongPlanet}},
        {"P4 on Barren", {{"product_type_id", kBroadcastNode}, {"planet_type", "Barren"}}, "hightech", 17, 41, 17, 22300, 7500, {}},
        {"P4 on Temperate", {{"product_type_id", kBroadcastNode}, {"planet_type", "Temperate"}}, "hightech", 17, 41, 17, 22300, 7500, {}},
        {"P4 on an empty type", {{"product_type_id", kBroadcastNode}, {"planet_type", ""}}, "hightech", 17, 41, 17, 22300, 7500, {}},
        {"level 0", {{"product_type_id", kCoolant}, {"command_center_level", 0}}, "advanced", 0, 6, 0, 3600, 700, {kNoFactory}},
        {"3 factories at level 1", {{"product_type_id", kCoolant}, {"command_center_level", 1}, {"factory_count", 3}}, "advanced", 5, 10, 3, 5100, 2800, {}},
        {"30 factories", {{"product_type_id", kCoolant}, {"factory_count", 30}}, "advanced", 38, 23, 23, 15100, 16800,
         {"工厂 30 座超出 CPU/PG 上限，已按 23 座计算"}},
        {"level 9 is 5", {{"product_type_id", kCoolant}, {"command_center_level", 9}}, "advanced", 38, 23, 23, 15100, 16800, {}},
        {"reserve 0.5 is 0.3", {{"product_type_id", kCoolant}, {"link_reserve", 0.5}}, "advanced", 28, 18, 18, 12600, 13300, {}},
        {"reserve -1 is 0", {{"product_type_id", kCoolant}, {"link_reserve", -1}}, "advanced", 43, 26, 26, 16600, 18900, {}},
        {"12 storages are 8", {{"product_type_id", kCoolant}, {"storage_count", 12}}, "advanced", 30, 15, 15, 15100, 16800, {}},
        {"no heads", {{"product_type_id", kWater}, {"extractor_heads", 0}}, "basic", 94, 17, 17, 7400, 16900, {}},
    };
    // Each case is checked without the shipping warnings, which depend on the planet's resources
    // and have their own test below.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto l = preview(c.req);
        EXPECT_EQ(l["facility_kind"], c.kind);
        EXPECT_EQ(l["max_factories_cpu"], c.by_cpu);
        EXPECT_EQ(l["max_factories_pg"], c.by_pg);
        EXPECT_EQ(l["factory_count"], c.placed);
        EXPECT_DOUBLE_EQ(l["used_cpu"].get<double>(), c.used_cpu);
        EXPECT_DOUBLE_EQ(l["used_pg"].get<double>(), c.used_pg);
        EXPECT_EQ(local_warnings(l), c.warnings);
    }

    auto p2 = preview({{"product_type_id", kCoolant}});
    // The budget is what remains after the link reserve: 25415 × 0.9 for CPU and 19000 × 0.9 for
    // PG.
    EXPECT_DOUBLE_EQ(p2["budget_cpu"].get<double>(), 22873.5);
    EXPECT_DOUBLE_EQ(p2["budget_pg"].get<double>(), 17100);
    // Free amounts and percentages are measured against the full output, not the reduced budget:
    // 25415 - 15100 = 10315, and 15100 ÷ 25415 is 59.41 %.
    EXPECT_DOUBLE_EQ(p2["free_cpu"].get<double>(), 10315);
    EXPECT_DOUBLE_EQ(p2["free_pg"].get<double>(), 2200);
    EXPECT_NEAR(p2["cpu_percent"].get<double>(), 59.41, 0.005);
    EXPECT_NEAR(p2["pg_percent"].get<double>(), 88.42, 0.005);
    // The 23 factories and one launchpad.
    EXPECT_EQ(p2["structure_count"], 24);
    EXPECT_EQ(p2["auto_factory"], true);
    EXPECT_EQ(p2["cycle_seconds"], 3600);
    EXPECT_EQ(p2["output_per_run"], 5);
    // One cycle lasts an hour here, so 23 factories × 5 units make 115 an hour and 2760 a day.
    EXPECT_DOUBLE_EQ(p2["output_per_hour"].get<double>(), 115);
    EXPECT_DOUBLE_EQ(p2["output_per_day"].get<double>(), 2760);
    // The default batch fills the launchpad alone: 40000 ÷ (5 × 0.75 + 80 × 0.19) = 2110.8.
    EXPECT_EQ(p2["runs_per_batch"], 2110);
    EXPECT_DOUBLE_EQ(p2["batch_hours"].get<double>(), 92);  // ⌈2110 ÷ 23⌉ cycles
    EXPECT_EQ(p2["fits_batch"], true);
    ASSERT_EQ(p2["feeds"].size(), 2u);
    EXPECT_EQ(p2["feeds"][0]["tier"], "P1");
    // Consumption per hour follows the factories placed, while the amount per batch follows the
    // runs in the batch.
    EXPECT_DOUBLE_EQ(p2["feeds"][0]["per_hour"].get<double>(), 40 * 23);
    EXPECT_DOUBLE_EQ(p2["feeds"][0]["per_batch"].get<double>(), 40 * 2110);
    EXPECT_THAT(p2["structures"][0]["kind"], "launchpad");
    EXPECT_DOUBLE_EQ(p2["structures"][0]["capacity_total"].get<double>(), 40000);

    // At level 0 the launchpad alone needs more CPU than the 1675 available: 3600 ÷ 1675 is 214.93
    // %, and 1675 - 3600 leaves -1925. The figures go over 100 and below 0 uncut, while the rates
    // stay at 0 and nothing is divided by zero factories.
    auto low = preview({{"product_type_id", kCoolant}, {"command_center_level", 0}});
    EXPECT_NEAR(low["cpu_percent"].get<double>(), 214.93, 0.005);
    EXPECT_DOUBLE_EQ(low["free_cpu"].get<double>(), -1925);
    EXPECT_DOUBLE_EQ(low["runs_per_hour"].get<double>(), 0);
    EXPECT_DOUBLE_EQ(low["batch_hours"].get<double>(), 0);

    // Twelve storages are cut to eight of 12000 m³ each. The launchpad capacity of -1 falls back
    // to 40000, so the buffer is 96000 + 40000.
    auto storages = preview({{"product_type_id", kCoolant}, {"storage_count", 12}, {"launchpad_capacity", -1}});
    EXPECT_DOUBLE_EQ(storages["storage_capacity"].get<double>(), 96000);
    EXPECT_DOUBLE_EQ(storages["buffer_capacity"].get<double>(), 136000);
    EXPECT_EQ(storages["runs_per_batch"], 2110);  // the storages do not raise the default
    EXPECT_DOUBLE_EQ(preview({{"product_type_id", kCoolant}, {"link_reserve", 0.5}})["link_reserve"].get<double>(), 0.3);

    auto p1 = preview({{"product_type_id", kWater}});
    // An extracted product needs more than a launchpad and factories, so its list is longer and
    // the factories come last.
    EXPECT_THAT(p1["structures"].size(), 4u);
    EXPECT_EQ(p1["structures"][3]["kind"], "basic");
    EXPECT_EQ(p1["feeds"][0]["tier"], "P0");
}

TEST_F(Layouts, BatchRunsTimesAndTheBufferWarning) {
    // Two factories need three cycles for five runs, since a partly used cycle takes its full
    // hour. The output still counts five runs: 5 × 5 = 25.
    auto two = preview({{"product_type_id", kCoolant}, {"factory_count", 2}, {"runs", 5}});
    EXPECT_EQ(two["runs_per_batch"], 5);
    EXPECT_DOUBLE_EQ(two["batch_hours"].get<double>(), 3);
    EXPECT_EQ(two["output_per_batch"], 25);
    EXPECT_EQ(two["auto_factory"], false);

    // One run takes 18 units of 3 m³ and yields 50 m³, so 1000 runs need 54000 + 50000 = 104000
    // m³, far above the 40000 m³ buffer. Input and output are added together, as if both lay in
    // the buffer at once.
    auto node = preview({{"product_type_id", kBroadcastNode}, {"runs", 1000}});
    EXPECT_EQ(node["fits_batch"], false);
    EXPECT_DOUBLE_EQ(node["material_volume_per_batch"].get<double>(), 54000);
    EXPECT_DOUBLE_EQ(node["output_volume_per_batch"].get<double>(), 50000);
    EXPECT_THAT(node["warnings"].get<std::vector<std::string>>(),
                ElementsAre("一批投料 + 产出约 104000 m³，超过发射台/储藏缓冲 40000 m³；建议减少流程数或加装储藏设施"));
    // Two rules fail at once: the site warning comes first and the buffer warning after it, with
    // the fraction of the capacity kept.
    auto odd = preview({{"product_type_id", kBroadcastNode}, {"runs", 1000}, {"launchpad_capacity", 1234.5}, {"planet_type", "Gas"}});
    EXPECT_THAT(local_warnings(odd), ElementsAre(kWrongPlanet, HasSubstr("超过发射台/储藏缓冲 1234.5 m³")));
    EXPECT_EQ(preview({{"product_type_id", kBroadcastNode}})["runs_per_batch"], 384);  // 40000 ÷ 104

    // Five units per run times the largest 64-bit integer does not fit, so the product must stop
    // at that maximum and not wrap to a negative number.
    const auto huge = std::numeric_limits<std::int64_t>::max();
    auto saturated = preview({{"product_type_id", kCoolant}, {"runs", huge}});
    EXPECT_EQ(saturated["output_per_batch"], huge);
}

TEST_F(Layouts, WarnsWhenThePlanetCannotSupplyAnInput) {
    constexpr std::int64_t kReactiveMetals = 2398;  // P1 from Base Metals
    // The end shared by three expected warnings; the planet's label goes in front of it.
    const std::string no_base_metals = "不产出「基础金属」，当前行星类型不适合生产「反应金属」";
    struct Case {
        const char* name;
        std::int64_t product;
        const char* planet;
        std::vector<std::string> supply;  // the warnings after the P4 one, before the buffer one
    };
    // A P1 product is judged by its own raw resource. A P2 product is judged one step further
    // back, by the raw resource behind each input, and the warning then names that input as one to
    // ship in. A shattered planet gets a single warning that rules out any colony. A type the data
    // does not know gets none, because nothing can be claimed about it.
    const Case cases[] = {
        {"P1 on Oceanic", kReactiveMetals, "Oceanic", {"海洋行星（Oceanic）" + no_base_metals}},
        {"P1 on Ice", kReactiveMetals, "Ice", {"冰原行星（Ice）" + no_base_metals}},
        {"P1 on Temperate", kReactiveMetals, "Temperate", {"温带行星（Temperate）" + no_base_metals}},
        {"the type in any case", kReactiveMetals, " oceanic ", {"海洋行星（Oceanic）" + no_base_metals}},
        {"P1 on Barren", kReactiveMetals, "Barren", {}},
        {"P1 on Lava", kReactiveMetals, "Lava", {}},
        {"P1 on Gas", kReactiveMetals, "Gas", {}},
        {"P1 on a shattered planet", kReactiveMetals, "Shattered",
         {"破碎行星（Shattered）上不能建立殖民地，当前行星类型不适合任何行星产物"}},
        {"an unknown type claims nothing", kReactiveMetals, "Moon", {}},
        {"P2 whose electrolytes need ionic solutions", kCoolant, "Barren",
         {"贫瘠行星（Barren）不产出「离子溶液」，投料「电解物」无法就地生产，需从其他行星运入"}},
        {"P2 on a planet with both raw resources", kCoolant, "Storm", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The planet name is matched without regard to case or surrounding spaces, as " oceanic "
        // shows.
        auto l = preview({{"product_type_id", c.product}, {"planet_type", c.planet}});
        // The full list is compared here, shipping warnings included, because they are the subject
        // of this test.
        EXPECT_EQ(l["warnings"].get<std::vector<std::string>>(), c.supply);
    }
    // P2 on Lava: neither input's raw resource, one warning per input.
    EXPECT_THAT(preview({{"product_type_id", kCoolant}, {"planet_type", "Lava"}})["warnings"].get<std::vector<std::string>>(),
                ::testing::UnorderedElementsAre(
                    "熔岩行星（Lava）不产出「离子溶液」，投料「电解物」无法就地生产，需从其他行星运入",
                    "熔岩行星（Lava）不产出「水基液体」，投料「水」无法就地生产，需从其他行星运入"));
    // P4: each P3 input is shipped in, on a planet the high-tech plant may stand on or not.
    auto barren = preview({{"product_type_id", kBroadcastNode}, {"planet_type", "Barren"}});
    // The node has three P3 inputs, and each gets its own warning even though the plant itself may
    // stand on Barren.
    EXPECT_THAT(barren["warnings"].get<std::vector<std::string>>(),
                ElementsAre(HasSubstr(kShippedIn), HasSubstr(kShippedIn), HasSubstr(kShippedIn)));
    auto lava = preview({{"product_type_id", kBroadcastNode}, {"planet_type", "Lava"}});
    // The site warning comes before those about the inputs, and ElementsAre holds the layout to
    // that order.
    EXPECT_THAT(lava["warnings"].get<std::vector<std::string>>(),
                ElementsAre(kWrongPlanet, HasSubstr(kShippedIn), HasSubstr(kShippedIn), HasSubstr(kShippedIn)));
}

// Runs the same commands on static data that has no planet_resources table.
struct OldStaticData : Layouts {
    testkit::TempDir other;
    // The base set-up must run first, because it prepares the members that are replaced here. The
    // dispatcher is built again after the swap so that the commands work on the new data.
    void SetUp() override {
        Layouts::SetUp();
        states.sde = testkit::open_fixture_sde(other, "DROP TABLE planet_resources;");
        dispatcher = std::make_unique<core::Dispatcher>(states, hooks, pool, app::command_table());
    }
};

TEST_F(OldStaticData, StaticDataWithoutPlanetResourcesClaimsNothing) {
    // With the table present, this same request warns about base metals. Without it the planner
    // cannot know what a planet yields, so it has to stay silent and still return a layout.
    EXPECT_TRUE(preview({{"product_type_id", 2398}, {"planet_type", "Oceanic"}})["warnings"].empty());
}

TEST_F(Layouts, RequestsThatYieldNoLayout) {
    // An id of 0 means that nothing has been chosen yet, so the message asks for a product and
    // does not speak of a missing recipe.
    EXPECT_EQ(fails("preview_planet_layout", {{"req", {{"product_type_id", 0}}}}), "请选择目标产物");
    EXPECT_EQ(fails("preview_planet_layout", {{"req", {{"product_type_id", kRifter}}}}), "该物品没有行星配方，不能作为目标产物");
    EXPECT_THAT(fails("preview_planet_layout", {{"req", {{"runs", 5}}}}), HasSubstr("缺少字段「product_type_id」"));
    // A level of 9 is quietly lowered to 5, but 2 to the power 40 does not fit the integer type,
    // so it is refused while the request is read and never reaches the clamp.
    EXPECT_THAT(fails("preview_planet_layout", {{"req", {{"product_type_id", kCoolant}, {"command_center_level", 1LL << 40}}}}),
                HasSubstr("整数 1099511627776 超出整数范围"));
}

// Gives the ship an invented recipe, so that a request for it passes the recipe check and reaches
// the later check on the product's group.
struct ShipSchematic : Layouts {
    testkit::TempDir other;
    void SetUp() override {
        Layouts::SetUp();
        // In the type rows the last value tells the direction: 0 marks the ship as the output, 1
        // marks ten units of water as the input.
        states.sde = testkit::open_fixture_sde(other,
            "INSERT INTO planet_schematics (schematic_id, name, name_cn, cycle_time) VALUES (991, 'Ship', NULL, 0);"
            "INSERT INTO planet_schematic_types VALUES (991, 587, 1, 0), (991, 3645, 10, 1);");
        dispatcher = std::make_unique<core::Dispatcher>(states, hooks, pool, app::command_table());
    }
};

TEST_F(ShipSchematic, AnOutputOutsideThePlanetaryGroupsIsNoTarget) {
    // The same product is refused in the test above for having no recipe; the different message
    // proves that the group check was reached. Its first word is the label for products outside
    // the planetary tiers.
    EXPECT_EQ(fails("preview_planet_layout", {{"req", {{"product_type_id", kRifter}}}}), "其他 物品不能作为行星目标产物");
}

TEST_F(Layouts, PlanetTypesInTheirOrder) {
    auto types = ok("list_planet_types");
    ASSERT_EQ(types.size(), 9u);
    // The first and last entries and the count of nine stand in for the whole order, which a
    // client would show as it arrives.
    EXPECT_EQ(types.front(), Json::parse(R"({"value":"Barren","label":"贫瘠行星"})"));
    EXPECT_EQ(types.back(), Json::parse(R"({"value":"Oceanic","label":"海洋行星"})"));
}

TEST_F(Layouts, EveryProductionPlanetWithItsCharactersLevel) {
    auto character = [&](const std::string& name, int upgrades) {
        // The upgrades skill supplies the command centre level of the character's planets.
        Json c = {{"id", 0}, {"name", name}, {"skill_planetology", 5}, {"skill_advanced_planetology", 0},
                  {"skill_planetology_theory", 0}, {"skill_command_center_upgrades", upgrades}, {"skills_json", "{}"},
                  {"updated_at", 0}};
        return ok("upsert_character", {{"character", c}}).get<std::int64_t>();
    };
    auto ann = character("Ann", 0);
    auto bob = character("Bob", 1);
    // The product is passed as SQL text and not as a number, so that a planet without a product
    // can be written as NULL.
    auto planet = [&](std::int64_t owner, const std::string& name, const std::string& product, std::int64_t runs,
                      const std::string& type = "Storm") {
        sql("INSERT INTO planets (character_id, name, planet_type, product_p4, runs, launchpad_capacity, updated_at) VALUES (" +
            std::to_string(owner) + ", '" + name + "', '" + type + "', " + product + ", " + std::to_string(runs) + ", 40000, 1)");
    };
    // Zero runs are stored here, yet the list reports 1 run for this planet further down.
    planet(ann, "A1", std::to_string(kCoolant), 0);
    planet(ann, "A2", "NULL", 3);
    planet(bob, "B1", std::to_string(kCoolant), 7);
    planet(bob, "B2", std::to_string(kRifter), 7);  // no recipe: left out
    // No character has the id 4242. The planet must still be listed, under a placeholder name.
    planet(4242, "Gone", std::to_string(kBroadcastNode), 2, "Lava");

    auto all = ok("list_planet_layouts");
    // Of the five planets, A2 has no product and B2 makes something without a recipe, so three are
    // left.
    ASSERT_EQ(all.size(), 3u);
    std::vector<std::string> keys;
    // Collects the keys as they are iterated. The expected order is not alphabetical, so the check
    // fails if the Json type or the command stops keeping the written order.
    for (auto it = all[0].begin(); it != all[0].end(); ++it) keys.push_back(it.key());
    EXPECT_THAT(keys, ElementsAre("planet_id", "character_id", "character_name", "planet_name", "planet_type", "runs", "layout"));

    EXPECT_EQ(all[0]["planet_name"], "A1");
    // Ann's level of 0 is read as not set: the layout assumes 5 and says so in a warning. An
    // explicit 0 in a preview request is used as it is.
    EXPECT_EQ(all[0]["layout"]["command_center_level"], 5);
    EXPECT_EQ(all[0]["runs"], 1);
    EXPECT_THAT(all[0]["layout"]["warnings"].get<std::vector<std::string>>(), ElementsAre(kUnsetLevel));

    EXPECT_EQ(all[1]["planet_name"], "B1");
    // Bob's level of 1 is used as given, without a warning.
    EXPECT_EQ(all[1]["layout"]["command_center_level"], 1);
    EXPECT_EQ(all[1]["runs"], 7);
    EXPECT_TRUE(all[1]["layout"]["warnings"].empty());

    EXPECT_EQ(all[2]["character_name"], "未命名角色");
    EXPECT_EQ(all[2]["character_id"], 4242);
    // A missing character is treated like an unset level, so this layout also assumes level 5 and
    // carries that warning, placed after those about the site and the inputs.
    EXPECT_EQ(all[2]["layout"]["command_center_level"], 5);
    EXPECT_THAT(all[2]["layout"]["warnings"].get<std::vector<std::string>>(),
                ElementsAre(kWrongPlanet, HasSubstr(kShippedIn), HasSubstr(kShippedIn), HasSubstr(kShippedIn), kUnsetLevel));

    auto bobs = ok("list_planet_layouts", {{"characterId", bob}});
    ASSERT_EQ(bobs.size(), 1u);
    EXPECT_EQ(bobs[0]["planet_name"], "B1");
    // A characterId of 0 means no filter, the same as leaving it out.
    EXPECT_EQ(ok("list_planet_layouts", {{"characterId", 0}}).size(), 3u);
}

}  // namespace
}  // namespace orvelle::planetary
