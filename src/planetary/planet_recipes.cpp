/*
 * Indexes the schematics by the product they make, and answers recipe and tier questions from that
 * index, which must be loaded first; finding a recipe leaves the index unchanged, while asking for
 * a tier goes through its name memo.
 */
#include "planetary/planet_recipes.hpp"

namespace orvelle::planetary {

Result<PlanetRecipes> load_planet_recipes(staticdata::SdeDb& sde) {
    auto schematics = TRY(load_planet_schematics(sde));
    PlanetRecipes index;
    for (const auto& s : schematics) {
        for (const auto& output : s.outputs) {
            auto [it, inserted] = index.recipes.try_emplace(output.type_id);
            if (inserted) {
                it->second.type_id = output.type_id;
                it->second.name = output.name;
                it->second.name_cn = output.name_cn;
                it->second.schematic_id = s.schematic_id;
                it->second.cycle_time = s.cycle_time;
                it->second.output_quantity = output.quantity;
            }
            // Emptied first, or a second schematic for the same product would append its inputs to
            // the earlier ones.
            it->second.inputs.clear();
            for (const auto& input : s.inputs) it->second.inputs.emplace_back(input.type_id, input.quantity);
        }
    }
    return index;
}

// The pointer leads into the index's map, so it must not outlive the index.
const PlanetRecipe* find_planet_recipe(const PlanetRecipes& index, std::int64_t product_type_id) {
    auto it = index.recipes.find(product_type_id);
    return it == index.recipes.end() ? nullptr : &it->second;
}

Result<std::string> type_tier_label(PlanetRecipes& index, staticdata::SdeDb& sde, std::int64_t type_id) {
    return TRY(type_name_or_fallback(index.memo, sde, type_id)).tier;
}

}  // namespace orvelle::planetary
