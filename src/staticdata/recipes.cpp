/*
 * Finds how a type is made by trying three sources in turn and remembers the outcome per type. The
 * two blueprint kinds share one path, which finds a blueprint for the product and then loads its
 * activity. Planet schematics are read here directly, with inputs and outputs coming from the same
 * rows. "No recipe" is an empty optional inside a successful result, distinct from an error, and
 * that difference decides whether the next source is tried.
 */
#include "staticdata/recipes.hpp"

#include "staticdata/sql_columns.hpp"

namespace orvelle::staticdata {
namespace {

const std::string kSchematicOfOutputSql =
    "SELECT schematic_id FROM planet_schematic_types WHERE type_id = ?1 AND is_input = 0 LIMIT 1";
const std::string kSchematicCycleSql = "SELECT cycle_time FROM planet_schematics WHERE schematic_id = ?1";
// The first five columns are in the order read_material_row expects; `is_input` follows as column
// 5. The LEFT JOIN keeps a material that has no row in `types`, with an empty name and volume 0.
const std::string kSchematicRowsSql =
    "SELECT t.type_id, COALESCE(ty.name, ''), ty.name_cn, t.quantity, COALESCE(ty.volume, 0), t.is_input"
    " FROM planet_schematic_types t LEFT JOIN types ty ON ty.type_id = t.type_id"
    " WHERE t.schematic_id = ?1 ORDER BY t.is_input DESC, t.quantity DESC, t.type_id";

// The blueprint-made kinds: manufacturing (activity 1) and reaction (activity 11).
Result<std::optional<Recipe>> blueprint_recipe(SdeDb& sde, std::int64_t type_id, std::int64_t activity_id,
                                               RecipeKind kind) {
    auto blueprint = TRY(find_blueprint_for_product(sde, type_id, activity_id));
    if (!blueprint) return std::optional<Recipe>();
    auto activity = TRY(load_blueprint_activity(sde, *blueprint, activity_id));
    // A blueprint can be found and still have no product row for this activity; that too means no
    // recipe of this kind.
    if (!activity) return std::optional<Recipe>();
    return std::optional<Recipe>(Recipe{.blueprint_type_id = *blueprint,
                                        .schematic_id = std::nullopt,
                                        .materials = std::move(activity->materials),
                                        .output_quantity = activity->product_quantity,
                                        .time = activity->time,
                                        .kind = kind});
}

Result<std::optional<Recipe>> planetary_recipe(SdeDb& sde, std::int64_t type_id) {
    auto db = sde.connection();
    std::int64_t schematic_id = 0;
    {
        // A failing lookup here means "no schematic", as for a type no schematic outputs.
        auto stmt = db->cached(kSchematicOfOutputSql);
        if (!stmt) return std::optional<Recipe>();
        (*stmt)->bind(1, type_id);
        auto row = (*stmt)->step();
        if (!row || !*row) return std::optional<Recipe>();
        auto id = sql::i64(**stmt, 0);
        if (!id) return std::optional<Recipe>();
        schematic_id = *id;
    }
    std::int64_t cycle_time = 0;
    {
        auto stmt = db->cached(kSchematicCycleSql);
        // The cycle time is optional: if the query fails or finds no row, the time stays 0 and the
        // recipe is still built.
        if (stmt) {
            (*stmt)->bind(1, schematic_id);
            auto row = (*stmt)->step();
            if (row && *row) cycle_time = sql::i64(**stmt, 0).value_or(0);
        }
    }
    auto stmt = TRY(db->cached(kSchematicRowsSql));
    stmt->bind(1, schematic_id);
    // The output quantity of 1 holds only until the loop meets the output row of this type.
    Recipe recipe{.blueprint_type_id = std::nullopt, .schematic_id = schematic_id, .materials = {},
                  .output_quantity = 1, .time = cycle_time, .kind = RecipeKind::planetary};
    bool output_seen = false;
    for (;;) {
        auto more = TRY(stmt->step());
        if (!more) break;
        auto material = TRY(read_material_row(*stmt));
        auto is_input = TRY(sql::i64(*stmt, 5));
        // Rows of 40 and 40 marked as inputs and one of 5 for the wanted type give two materials
        // and an output quantity of 5. Outputs of other types are passed over.
        if (is_input == 1) {
            recipe.materials.push_back(std::move(material));
        } else if (!output_seen && material.material_type_id == type_id) {
            recipe.output_quantity = material.quantity;
            output_seen = true;
        }
    }
    return std::optional<Recipe>(std::move(recipe));
}

Result<std::optional<Recipe>> compute_recipe(SdeDb& sde, std::int64_t type_id) {
    // Fixed order: a type that a blueprint and a formula both make is a manufacturing recipe.
    auto manufactured = blueprint_recipe(sde, type_id, kActivityManufacturing, RecipeKind::manufacturing);
    // Returns on an error as well as on a recipe. Only a successful "none" moves on, so a failed
    // lookup is not mistaken for a type made some other way.
    if (!manufactured || *manufactured) return manufactured;
    auto reacted = blueprint_recipe(sde, type_id, kActivityReaction, RecipeKind::reaction);
    if (!reacted || *reacted) return reacted;
    return planetary_recipe(sde, type_id);
}

}  // namespace

Result<std::optional<Recipe>> load_recipe(SdeDb& sde, std::int64_t type_id) {
    // The outer optional says whether the type was asked before, the inner one whether it has a
    // recipe, so a remembered "none" also returns here.
    if (auto cached = sde.recipe_cache.find(type_id)) return *cached;
    auto recipe = compute_recipe(sde, type_id);
    if (!recipe) return recipe;  // errors are not remembered: the next call asks again
    sde.recipe_cache.store(type_id, *recipe);
    return recipe;
}

}  // namespace orvelle::staticdata
