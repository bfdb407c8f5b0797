#pragma once
#include "core/dispatcher.hpp"

namespace orvelle::staticdata {

// Solar systems of the current server's star map by name or id.
Result<Json> search_systems(core::CommandContext& ctx);

}  // namespace orvelle::staticdata
