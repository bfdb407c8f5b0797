#pragma once
#include "core/dispatcher.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace orvelle::inventory {

// The warehouse with names, volumes and market values. Arguments `regionId` (required) and `withPrice`
// (absent or null: true).
Result<Json> get_item_inventory(core::CommandContext& ctx);
Result<Json> get_blueprint_inventory(core::CommandContext& ctx);

}  // namespace orvelle::inventory
