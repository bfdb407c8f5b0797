#pragma once
#include <cstdint>
#include <vector>

#include "core/dispatcher.hpp"
#include "state/cache_db.hpp"
#include "util/result.hpp"

// Materials of a product's tree that the user buys rather than builds, per product, in the current
// server's state database. The calculators never read them: the caller passes the list it wants.
namespace orvelle::industry {

Result<std::vector<std::int64_t>> load_bom_terminals(state::CacheDb& db, std::int64_t product_type_id);
// Enabled: inserted, or its row replaced with the new time; disabled: deleted (a missing pair is no error).
Result<void> set_bom_terminal_row(state::AppState& app, std::int64_t product_type_id, std::int64_t material_type_id,
                                  bool enabled);
Result<void> clear_bom_terminal_rows(state::CacheDb& db, std::int64_t product_type_id);

// Commands
Result<Json> list_bom_terminals(core::CommandContext& ctx);
Result<Json> set_bom_terminal(core::CommandContext& ctx);
Result<Json> clear_bom_terminals(core::CommandContext& ctx);

}  // namespace orvelle::industry
