#pragma once
#include "core/dispatcher.hpp"

// Commands over the static data and the star maps.
namespace orvelle::staticdata {

Result<Json> sde_search_types(core::CommandContext& ctx);
Result<Json> sde_stats(core::CommandContext& ctx);
// Every industry rig at the band of a system's security (`security`, `systemId`, both optional):
// { "band": "high" | "low" | "null" | "", "rigs": [RigAtBand…] }.
Result<Json> industry_rig_factors(core::CommandContext& ctx);
// Every decryptor with its four invention figures: [Decryptor…] by type id.
Result<Json> list_decryptors(core::CommandContext& ctx);

}  // namespace orvelle::staticdata
