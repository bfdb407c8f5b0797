#pragma once
#include "app/dispatcher.hpp"

namespace orvelle::data {

// Solar systems of the current server's star map by name or id.
Result<Json> search_systems(app::CommandContext& ctx);

}  // namespace orvelle::data
