/*
 * Checks where load_recipe finds a recipe and which answers it keeps. Most expected values are
 * read with query_pairs from the same tables the recipe comes from, so the tests compare against
 * the fixture's data instead of repeating it. Answers are remembered per open database, so each
 * case opens its own and applies its setup SQL before the first lookup.
 */
#include <gtest/gtest.h>

#include "static_data_fixture.hpp"
#include "staticdata/recipes.hpp"

using namespace orvelle;
using testkit::TempDir;

namespace {

constexpr std::int64_t kRifter = 587, kRifterBlueprint = 691;
constexpr std::int64_t kTungstenCarbide = 16672, kTungstenCarbideFormula = 46207;
constexpr std::int64_t kBroadcastNode = 2867, kTritanium = 34;

using Rows = std::vector<std::pair<std::int64_t, std::int64_t>>;

// Both columns are read as integers, so a query for a single value selects 0 as the second. A
// failing step ends the loop just like the last row does, which is why callers check the number of
// rows.
Rows query_pairs(staticdata::SdeDb& sde, const std::string& sql) {
    Rows rows;
    auto db = sde.connection();
    auto stmt = db->prepare(sql);
    EXPECT_TRUE(stmt.has_value()) << sql;
    while (stmt && stmt->step().value_or(false)) rows.emplace_back(stmt->i64(0), stmt->i64(1));
    return rows;
}

// Keeps the order of the rows, so comparing the result also checks how the materials are sorted.
Rows ids_and_quantities(const std::vector<staticdata::MaterialRow>& rows) {
    Rows out;
    for (const auto& m : rows) out.emplace_back(m.material_type_id, m.quantity);
    return out;
}

// Nullopt stands for no recipe and for an error alike, but an error also fails the test. A test
// that expects an error has to call load_recipe directly.
std::optional<staticdata::Recipe> recipe_of(staticdata::SdeDb& sde, std::int64_t type_id) {
    auto recipe = staticdata::load_recipe(sde, type_id);
    EXPECT_TRUE(recipe.has_value()) << recipe.error();
    return recipe ? *recipe : std::nullopt;
}

}  // namespace

// The blueprint and activity say which rows the recipe must come from: activity 1 for
// manufacturing, 11 for a reaction.
struct BlueprintRecipeCase {
    std::string label;
    std::string setup_sql;
    std::int64_t type_id;
    std::int64_t blueprint;
    std::int64_t activity;
    staticdata::RecipeKind kind;
};

TEST(LoadRecipe, TakesManufacturingThenReaction) {
    // The last case adds blueprint 900010 for a product that formula 46207 already makes. Its
    // materials are 5 of type 34 and 9 of type 35, so type 35 has to come first in the recipe.
    const BlueprintRecipeCase cases[] = {
        {"a ship from its blueprint", "", kRifter, kRifterBlueprint, 1, staticdata::RecipeKind::manufacturing},
        {"a reaction product from its published formula", "", kTungstenCarbide, kTungstenCarbideFormula, 11,
         staticdata::RecipeKind::reaction},
        {"a blueprint and a formula both make it: manufacturing wins",
         "INSERT INTO types (type_id, group_id, name, published) VALUES (900010, 447, 'Tungsten Carbide Blueprint', 1);"
         "INSERT INTO blueprint_products VALUES (900010, 1, 16672, 7);"
         "INSERT INTO blueprint_activities VALUES (900010, 1, 600);"
         "INSERT INTO blueprint_materials VALUES (900010, 1, 34, 5), (900010, 1, 35, 9);",
         kTungstenCarbide, 900010, 1, staticdata::RecipeKind::manufacturing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        auto sde = testkit::open_fixture_sde(dir, c.setup_sql);
        auto recipe = recipe_of(*sde, c.type_id);
        ASSERT_TRUE(recipe.has_value());
        EXPECT_EQ(recipe->kind, c.kind);
        EXPECT_EQ(recipe->blueprint_type_id, c.blueprint);
        // A recipe from a blueprint names no schematic; the planetary test below checks the
        // reverse.
        EXPECT_EQ(recipe->schematic_id, std::nullopt);

        const std::string where = " WHERE blueprint_type_id = " + std::to_string(c.blueprint) +
                                  " AND activity_id = " + std::to_string(c.activity);
        auto output = query_pairs(*sde, "SELECT quantity, 0 FROM blueprint_products" + where);
        ASSERT_EQ(output.size(), 1u);
        EXPECT_EQ(recipe->output_quantity, output[0].first);
        auto time = query_pairs(*sde, "SELECT time, 0 FROM blueprint_activities" + where);
        ASSERT_EQ(time.size(), 1u);
        EXPECT_EQ(recipe->time, time[0].first);
        // Largest quantity first, with the type id settling ties, so the expected order is fully
        // determined.
        auto materials = query_pairs(*sde, "SELECT material_type_id, quantity FROM blueprint_materials" + where +
                                               " ORDER BY quantity DESC, material_type_id");
        // Without this check, two empty lists would compare equal and hide a query that found
        // nothing.
        ASSERT_FALSE(materials.empty());
        EXPECT_EQ(ids_and_quantities(recipe->materials), materials);
    }
}

TEST(LoadRecipe, PlanetaryProductFromItsSchematic) {
    struct Case {
        std::string label;
        std::string setup_sql;
        bool has_cycle_time;
    };
    // The second case deletes only the row holding the cycle time. The product and its inputs are
    // stored in another table, so the recipe is still found, with a time of 0.
    const Case cases[] = {
        {"with its cycle time", "", true},
        {"schematic without a planet_schematics row",
         "DELETE FROM planet_schematics WHERE schematic_id = (SELECT schematic_id FROM planet_schematic_types"
         " WHERE type_id = 2867 AND is_input = 0)",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        auto sde = testkit::open_fixture_sde(dir, c.setup_sql);
        // A schematic's output and inputs share one table; is_input = 0 picks the output row,
        // which gives the schematic and the quantity made.
        auto schematic = query_pairs(*sde, "SELECT schematic_id, quantity FROM planet_schematic_types WHERE type_id = 2867 AND is_input = 0");
        ASSERT_EQ(schematic.size(), 1u);
        const auto [schematic_id, output] = schematic[0];

        auto recipe = recipe_of(*sde, kBroadcastNode);
        ASSERT_TRUE(recipe.has_value());
        EXPECT_EQ(recipe->kind, staticdata::RecipeKind::planetary);
        EXPECT_EQ(recipe->blueprint_type_id, std::nullopt);
        EXPECT_EQ(recipe->schematic_id, schematic_id);
        EXPECT_EQ(recipe->output_quantity, output);
        auto cycle = query_pairs(*sde, "SELECT cycle_time, 0 FROM planet_schematics WHERE schematic_id = " + std::to_string(schematic_id));
        EXPECT_EQ(recipe->time, c.has_cycle_time ? cycle.at(0).first : 0);
        // A fixture row with a cycle time of 0 would look the same as the missing row, so the
        // first case also demands a positive time.
        if (c.has_cycle_time) {
            EXPECT_GT(recipe->time, 0);
        }
        auto inputs = query_pairs(*sde, "SELECT type_id, quantity FROM planet_schematic_types WHERE schematic_id = " +
                                            std::to_string(schematic_id) + " AND is_input = 1 ORDER BY quantity DESC, type_id");
        ASSERT_FALSE(inputs.empty());
        EXPECT_EQ(ids_and_quantities(recipe->materials), inputs);
    }
}

TEST(LoadRecipe, RawMaterialHasNoneAndIsNotAskedTwice) {
    TempDir dir;
    auto sde = testkit::open_fixture_sde(dir);
    EXPECT_EQ(recipe_of(*sde, kTritanium), std::nullopt);

    // Counting starts after the first lookup, so zero statements means the second was answered
    // from memory. Having no recipe is remembered too.
    auto counter = testkit::count_statements(*sde);
    EXPECT_EQ(recipe_of(*sde, kTritanium), std::nullopt);
    EXPECT_EQ(counter->count(), 0);

    // The kept answer holds even once the data would say otherwise.
    ASSERT_TRUE(sde->connection()->exec("INSERT INTO blueprint_products VALUES (691, 1, 34, 1)"));
    EXPECT_EQ(recipe_of(*sde, kTritanium), std::nullopt);
}

TEST(LoadRecipe, FoundRecipeIsKeptAsACopy) {
    TempDir dir;
    auto sde = testkit::open_fixture_sde(dir);
    auto first = recipe_of(*sde, kRifter);
    ASSERT_TRUE(first.has_value());
    // Attached only now, so the statements of the first lookup are not counted.
    auto counter = testkit::count_statements(*sde);
    auto second = recipe_of(*sde, kRifter);
    EXPECT_EQ(counter->count(), 0);
    EXPECT_EQ(second, first);
}

TEST(LoadRecipe, ErrorIsNotKept) {
    TempDir dir;
    auto sde = testkit::open_fixture_sde(dir);
    // Renaming the table makes the lookup fail with an error that names it, without losing any
    // rows.
    ASSERT_TRUE(sde->connection()->exec("ALTER TABLE blueprint_products RENAME TO hidden_products"));
    auto failed = staticdata::load_recipe(*sde, kRifter);
    ASSERT_FALSE(failed.has_value());
    EXPECT_NE(failed.error().find("blueprint_products"), std::string::npos) << failed.error();

    // The same database object is asked again once the table is back. A remembered error, or a
    // remembered lack of a recipe, would show up here.
    ASSERT_TRUE(sde->connection()->exec("ALTER TABLE hidden_products RENAME TO blueprint_products"));
    auto again = recipe_of(*sde, kRifter);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->blueprint_type_id, kRifterBlueprint);
}
