#pragma once
#include <cstdint>
#include <optional>

#include "staticdata/sde_db.hpp"

namespace orvelle::staticdata {

// How a type is made: its manufacturing blueprint, else its reaction formula, else the planet schematic that
// outputs it; none for a raw material. Every answer, none included, is kept in the handle's recipe cache.
Result<std::optional<Recipe>> load_recipe(SdeDb& sde, std::int64_t type_id);

}  // namespace orvelle::staticdata
