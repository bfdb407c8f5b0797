#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "inventory/inventory_records.hpp"
#include "util/json.hpp"
#include "util/result.hpp"
#include "util/sqlite.hpp"

namespace orvelle::state { class CacheDb; }

namespace orvelle::inventory {

// The writers of the two inventory tables. Each CacheDb form is one transaction of its own (all or nothing);
// the Database forms run inside the caller's transaction on a connection the caller has locked, so an
// import or an undo can make snapshot, tables and log one change. Each answers the number of records given.
Result<std::size_t> upsert_item_inventory(util::sqlite::Database& db, const std::vector<ItemRecord>& records,
                                          const std::string& mode, std::int64_t now);
Result<std::size_t> replace_item_inventory(util::sqlite::Database& db, const std::vector<ItemRecord>& records,
                                           std::int64_t now);
// Every count the rows would store (item quantity; blueprint count and a copy row's runs) within
// util::kMaxQuantity, else the refusal naming the type and the figure. The upserts check themselves, a sum
// included; a sync import checks its rows before replacing the tables.
Result<void> check_item_bounds(const std::vector<ItemRecord>& rows);
Result<void> check_blueprint_bounds(const std::vector<BlueprintRecord>& rows);
// The refusal the writes of an import in `mode` would give for the bound (sums with the stored rows
// included), found before any of them runs: the preview says it where the import would say it.
Result<void> check_import_bounds(util::sqlite::Database& db, const std::vector<ItemRecord>& items,
                                 const std::vector<BlueprintRecord>& blueprints, const std::string& mode);
// A stored blueprint row that an "add" merged with the paste's row of its type, and what the one row keeps.
struct StoredBlueprintMerge {
    std::int64_t type_id = 0;
    std::string note;
    std::int64_t dropped_copies = 0;  // copies the merged row leaves out
};
// The rows an "add" of `records` would write, each merged with the stored row of its type, and a note for
// every stored row it merges with. Reads the blueprint table, writes nothing: the import's preview says
// what the import will do.
struct AddedBlueprints {
    std::vector<BlueprintRecord> rows;
    std::vector<StoredBlueprintMerge> merged;
};
Result<AddedBlueprints> add_to_stored_blueprints(util::sqlite::Database& db, const std::vector<BlueprintRecord>& records);
// "replace" sets each pasted row; any other mode merges it with the stored row of its type (the stock keeps
// one row per blueprint type), telling `merged` about each such row.
Result<std::size_t> upsert_blueprint_inventory(util::sqlite::Database& db, const std::vector<BlueprintRecord>& records,
                                               const std::string& mode, std::int64_t now,
                                               std::vector<StoredBlueprintMerge>* merged = nullptr);
Result<std::size_t> replace_blueprint_inventory(util::sqlite::Database& db,
                                                const std::vector<BlueprintRecord>& records, std::int64_t now);

Result<std::size_t> upsert_item_inventory(state::CacheDb& db, const std::vector<ItemRecord>& records,
                                          const std::string& mode, std::int64_t now);
Result<std::size_t> replace_item_inventory(state::CacheDb& db, const std::vector<ItemRecord>& records, std::int64_t now);
Result<std::size_t> upsert_blueprint_inventory(state::CacheDb& db, const std::vector<BlueprintRecord>& records,
                                               const std::string& mode, std::int64_t now);
Result<std::size_t> replace_blueprint_inventory(state::CacheDb& db, const std::vector<BlueprintRecord>& records,
                                                std::int64_t now);

// The whole inventory as it is kept for undo: compact JSON, items then blueprints, each in type id order.
struct InventorySnapshotPayload {
    std::vector<ItemRecord> items;
    std::vector<BlueprintRecord> blueprints;
};
std::string snapshot_payload_text(const InventorySnapshotPayload& payload);
// Reads a stored payload back: both keys required, no key twice in any object. A failure names the field in
// Chinese, the converter's own words on the detail line.
Result<InventorySnapshotPayload> parse_snapshot_payload(const std::string& text);

struct SnapshotInfo {
    std::int64_t id = 0;
    std::string note;
    std::int64_t item_count = 0;
    std::int64_t blueprint_count = 0;
    std::int64_t created_at = 0;
};
// Stores the whole inventory as the newest snapshot and keeps the 10 newest; on the caller's locked connection.
Result<SnapshotInfo> save_inventory_snapshot(util::sqlite::Database& db, const std::string& note, std::int64_t now);
Result<SnapshotInfo> save_inventory_snapshot(state::CacheDb& db, const std::string& note, std::int64_t now);

struct ImportLogEntry {
    std::string mode;
    std::int64_t parsed_lines = 0;
    std::int64_t item_count = 0;
    std::int64_t blueprint_count = 0;
    std::int64_t total_quantity = 0;
    std::int64_t unmatched_count = 0;
};
// Appends one log row and keeps the 20 newest; on the caller's locked connection.
Result<void> log_inventory_import(util::sqlite::Database& db, const ImportLogEntry& entry, std::int64_t now);
Result<void> log_inventory_import(state::CacheDb& db, const ImportLogEntry& entry, std::int64_t now);

}  // namespace orvelle::inventory
