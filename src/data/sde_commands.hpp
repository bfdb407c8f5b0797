#pragma once
#include "app/dispatcher.hpp"

// Commands over the static data and the star maps.
namespace orvelle::data {

Result<Json> sde_search_types(app::CommandContext& ctx);
Result<Json> sde_stats(app::CommandContext& ctx);

}  // namespace orvelle::data
