#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/dispatcher.hpp"
#include "inventory/paste_reader.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace orvelle::inventory {

// "sync", "replace" and "add" as given, a missing mode "sync"; any other text is refused.
Result<std::string> import_mode(const std::optional<std::string>& mode);
// "导入前备份（12 行 / 物品 5 项 / 蓝图 2 项）"
std::string snapshot_note(const ParsedInventory& parsed);
// (type id, trimmed Chinese name) of every blueprint line that carries one.
std::vector<std::pair<std::int64_t, std::string>> collect_learned_blueprint_names(
    const std::vector<ParsedInventoryLine>& blueprints);

// A short text that changes whenever a row of either stock table does: the preview hands it out, and an
// import that names it is refused when the stock changed since, as the preview no longer tells its outcome.
Result<std::string> stock_fingerprint(util::sqlite::Database& conn);
inline constexpr std::string_view kStockMovedPrefix = "库存已在其他页面或窗口改动";

// Commands
Result<Json> preview_inventory_import(core::CommandContext& ctx);
Result<Json> import_inventory(core::CommandContext& ctx);

}  // namespace orvelle::inventory
