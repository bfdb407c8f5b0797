#pragma once
#include "core/dispatcher.hpp"

// Commands over the static data and the star maps.
namespace orvelle::staticdata {

Result<Json> sde_search_types(core::CommandContext& ctx);
Result<Json> sde_stats(core::CommandContext& ctx);

}  // namespace orvelle::staticdata
