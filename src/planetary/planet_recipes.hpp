#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "planetary/planet_resources.hpp"
#include "planetary/planets.hpp"
#include "planetary/schematics.hpp"
#include "util/result.hpp"

namespace orvelle::staticdata { class SdeDb; }

namespace orvelle::planetary {

// The one recipe of a planetary product.
struct PlanetRecipe {
    std::int64_t type_id = 0;
    std::vector<std::pair<std::int64_t, std::int64_t>> inputs;  // (type id, quantity) per cycle, schematic order
    std::string name;
    std::optional<std::string> name_cn;
    std::int64_t schematic_id = 0;
    std::int64_t cycle_time = 0;  // seconds
    std::int64_t output_quantity = 0;
};

// Built once per command and dropped with it; the memo tables keep what that command has looked up.
struct PlanetRecipes {
    std::unordered_map<std::int64_t, PlanetRecipe> recipes;
    TypeNameMemo memo;
    std::unordered_map<std::int64_t, std::vector<P1Feed>> derived_feeds;
    std::unordered_map<std::int64_t, double> feed_volumes;
    // Read on first need: most commands never ask which planet makes what.
    std::optional<PlanetResources> planet_resources;
    std::unordered_map<std::int64_t, std::set<std::int64_t>> raw_resources;
};

// When two schematics make one product, the entry keeps the first one's cycle, output and names and takes
// the last one's inputs.
Result<PlanetRecipes> load_planet_recipes(staticdata::SdeDb& sde);
const PlanetRecipe* find_planet_recipe(const PlanetRecipes& index, std::int64_t product_type_id);
Result<std::string> type_tier_label(PlanetRecipes& index, staticdata::SdeDb& sde, std::int64_t type_id);

}  // namespace orvelle::planetary
