#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace orvelle::staticdata { class SdeDb; }

namespace orvelle::planetary {

struct PlanetRecipes;

// The raw resources (P0) each type of planet yields, keyed by the planet type's value ("Barren"). Empty when
// the static data predates the table: nothing is then claimed about any planet.
struct PlanetResources {
    std::map<std::string, std::set<std::int64_t>, std::less<>> yields;
};
Result<PlanetResources> load_planet_resources(staticdata::SdeDb& sde);
// The index's copy, read on first use.
Result<const PlanetResources*> planet_resources_of(PlanetRecipes& index, staticdata::SdeDb& sde);

// The planet type value a text names (blanks around and ASCII case ignored), none for an unknown type.
std::optional<std::string_view> canonical_planet_type(std::string_view text);
// "海洋行星（Oceanic）".
std::string planet_type_caption(std::string_view value);

// The raw resources at the bottom of a type's recipes: the type itself for a P0, nothing for a type without a
// recipe that is no P0.
Result<std::set<std::int64_t>> raw_resources(PlanetRecipes& index, staticdata::SdeDb& sde, std::int64_t type_id);

// Raw resources under `input` that a planet of that type does not yield, in id order; empty when it yields
// them all, or when the type or the resources are unknown.
Result<std::vector<std::int64_t>> unyielded_resources(PlanetRecipes& index, staticdata::SdeDb& sde, std::int64_t input,
                                                      std::string_view planet_type);

// Why a colony on that planet type cannot make the product (of tier "P1" … "P4"), none when it can. A P1
// colony extracts its own raw resource, a P4 needs a high-tech plant, which stands only on Barren and
// Temperate planets; P2 and P3 factories take shipped-in inputs on any planet a colony stands on. An
// unknown planet type, or static data without the resources, gives none.
Result<std::optional<std::string>> cannot_make_reason(PlanetRecipes& index, staticdata::SdeDb& sde, std::int64_t product,
                                                      const std::string& tier, std::string_view planet_type);

// "「A」、「B」、「C」、「D」等 6 种": the first four names, then the count.
std::string quoted_names(const std::vector<std::string>& names);

}  // namespace orvelle::planetary
