#pragma once
#include "core/dispatcher.hpp"

// The fitting view's lists and searches over "fitting.sqlite"; every one runs on the UI thread.
namespace orvelle::fitting {

Result<Json> search_fit_types(core::CommandContext& ctx);
Result<Json> fit_market_tree(core::CommandContext& ctx);
Result<Json> fit_type_groups(core::CommandContext& ctx);
Result<Json> list_fit_ships(core::CommandContext& ctx);
Result<Json> fit_type_info(core::CommandContext& ctx);
Result<Json> fit_charge_groups(core::CommandContext& ctx);
Result<Json> fit_charge_size(core::CommandContext& ctx);
Result<Json> fit_charges(core::CommandContext& ctx);
Result<Json> fit_attr_value(core::CommandContext& ctx);
Result<Json> list_fit_skills(core::CommandContext& ctx);

}  // namespace orvelle::fitting
