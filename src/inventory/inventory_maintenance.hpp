#pragma once
#include <cstdint>

#include "core/dispatcher.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace orvelle::state { class CacheDb; }

namespace orvelle::inventory {

// Row deletions; a type without a row is no error.
Result<void> delete_item_inventory_row(state::CacheDb& db, std::int64_t type_id);
Result<void> delete_blueprint_inventory_row(state::CacheDb& db, std::int64_t type_id);
// Removes the newest import log row, if any.
Result<void> delete_latest_import_log(state::CacheDb& db);

struct UndoResult {
    std::int64_t items = 0;
    std::int64_t blueprints = 0;
};
// Puts both inventories back to the newest snapshot and consumes that snapshot and the newest log row,
// all in one transaction.
Result<UndoResult> undo_last_import(state::CacheDb& db, std::int64_t now);

// Commands
Result<Json> get_inventory_import_state(core::CommandContext& ctx);
Result<Json> undo_inventory_import(core::CommandContext& ctx);
Result<Json> remove_item_inventory(core::CommandContext& ctx);
Result<Json> remove_blueprint_inventory(core::CommandContext& ctx);
Result<Json> clear_item_inventory(core::CommandContext& ctx);
Result<Json> clear_blueprint_inventory(core::CommandContext& ctx);
Result<Json> get_blueprint_from_inventory(core::CommandContext& ctx);

}  // namespace orvelle::inventory
