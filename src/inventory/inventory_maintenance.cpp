/*
 * Undoes the newest import, deletes or empties stock rows, and reports what can be undone.
 * Commands open the current cache and hand it to helpers that lock the connection for their own
 * statements. An import leaves a snapshot and a log row behind; undo takes the snapshot with the
 * highest id, writes it back over both stock tables and consumes it, so the order of ids decides
 * what is undone next.
 */
#include "inventory/inventory_maintenance.hpp"

#include "inventory/inventory_import.hpp"
#include "inventory/inventory_records.hpp"
#include "inventory/inventory_writers.hpp"
#include "inventory/sql_rows.hpp"
#include "state/app_state.hpp"
#include "state/cache_db.hpp"
#include "staticdata/sde_db.hpp"

namespace orvelle::inventory {
namespace {

// read_latest_import reads these columns by position, so a change of order here must be made there
// too.
const std::string kLatestImportSql =
    "SELECT id, mode, parsed_lines, item_count, blueprint_count, total_quantity, unmatched_count, created_at"
    " FROM inventory_import_log ORDER BY id DESC LIMIT 1";
// Leaves the payload out: telling whether an undo is possible does not need the whole saved stock
// loaded.
const std::string kLatestSnapshotInfoSql =
    "SELECT id, note, item_count, blueprint_count, created_at FROM inventory_snapshots ORDER BY id DESC LIMIT 1";
const std::string kLatestSnapshotSql = "SELECT id, payload FROM inventory_snapshots ORDER BY id DESC LIMIT 1";
const std::string kDeleteSnapshotSql = "DELETE FROM inventory_snapshots WHERE id = ?1";
// On an empty log MAX(id) is NULL, which equals no id, so nothing is deleted and the statement
// still succeeds.
const std::string kDeleteLatestLogSql =
    "DELETE FROM inventory_import_log WHERE id = (SELECT MAX(id) FROM inventory_import_log)";
const std::string kDeleteItemRowSql = "DELETE FROM item_inventory WHERE type_id = ?1";
const std::string kDeleteBlueprintRowSql = "DELETE FROM blueprint_inventory WHERE type_id = ?1";
constexpr const char* kClearItemsSql = "DELETE FROM item_inventory;";
constexpr const char* kClearBlueprintsSql = "DELETE FROM blueprint_inventory;";

// The text SQLite itself has no words for: a query that had to give one row gave none.
constexpr const char* kNoRows = "还没有保存过导入前的快照";

Result<void> delete_by_id(state::CacheDb& db, const std::string& sql, std::int64_t id) {
    auto conn = db.lock();
    auto stmt = TRY(conn->cached(sql));
    stmt->bind(1, id);
    return stmt->run();
}

Result<Json> read_latest_import(state::CacheDb& db) {
    auto conn = db.lock();
    auto stmt = TRY(conn->cached(kLatestImportSql));
    auto found = TRY(stmt->step());
    if (!found) return Json(nullptr);
    Json row = Json::object();
    row["id"] = TRY(sql::i64(*stmt, 0));
    row["mode"] = TRY(sql::text(*stmt, 1));
    const char* keys[] = {"parsed_lines", "item_count", "blueprint_count", "total_quantity", "unmatched_count", "created_at"};
    // Column 0 is the id and 1 the mode, so key i sits in column i + 2: "parsed_lines" in 2,
    // "created_at" in 7.
    for (int i = 0; i < 6; ++i) row[keys[i]] = TRY(sql::i64(*stmt, i + 2));
    return row;
}

// JSON null stands for "no snapshot", which get_inventory_import_state turns into can_undo =
// false; a failed query stays an error.
Result<Json> read_latest_snapshot_info(state::CacheDb& db) {
    auto conn = db.lock();
    auto stmt = TRY(conn->cached(kLatestSnapshotInfoSql));
    auto found = TRY(stmt->step());
    if (!found) return Json(nullptr);
    Json row = Json::object();
    row["id"] = TRY(sql::i64(*stmt, 0));
    row["note"] = TRY(sql::text(*stmt, 1));
    row["item_count"] = TRY(sql::i64(*stmt, 2));
    row["blueprint_count"] = TRY(sql::i64(*stmt, 3));
    row["created_at"] = TRY(sql::i64(*stmt, 4));
    return row;
}

Result<void> run_batch(state::AppState& state, const char* sql) {
    auto db = TRY(state::open_current_cache(state));
    // Declared after db, so the lock is released before this function's hold on the cache ends.
    auto conn = db->lock();
    return conn->exec(sql);
}

}  // namespace

Result<void> delete_item_inventory_row(state::CacheDb& db, std::int64_t type_id) {
    return delete_by_id(db, kDeleteItemRowSql, type_id);
}

Result<void> delete_blueprint_inventory_row(state::CacheDb& db, std::int64_t type_id) {
    return delete_by_id(db, kDeleteBlueprintRowSql, type_id);
}

// Locks for itself; undo_last_import already holds the lock and runs the same SQL directly
// instead.
Result<void> delete_latest_import_log(state::CacheDb& db) {
    auto conn = db.lock();
    auto stmt = TRY(conn->cached(kDeleteLatestLogSql));
    return stmt->run();
}

// One lock spans the reading of the snapshot and the commit, so no import through this cache can
// add a newer snapshot in between.
Result<UndoResult> undo_last_import(state::CacheDb& db, std::int64_t now) {
    auto conn = db.lock();
    std::int64_t snapshot_id = 0;
    std::string payload_text;
    {
        auto stmt = conn->cached(kLatestSnapshotSql);
        if (!stmt) return Err("没有可撤销的导入快照：" + stmt.error());
        auto found = (*stmt)->step();
        if (!found) return Err("没有可撤销的导入快照：" + found.error());
        // An empty table is no SQLite error, so the reason has to be supplied here; the other
        // exits pass on the database's own text.
        if (!*found) return Err(std::string("没有可撤销的导入快照：") + kNoRows);
        auto id = sql::i64(**stmt, 0);
        if (!id) return Err("没有可撤销的导入快照：" + id.error());
        auto text = sql::text(**stmt, 1);
        if (!text) return Err("没有可撤销的导入快照：" + text.error());
        snapshot_id = *id;
        payload_text = std::move(*text);
    }
    // Parsed before the transaction begins: an unreadable payload ends the undo with both tables
    // and the snapshot as they were.
    auto payload = parse_snapshot_payload(payload_text);
    if (!payload) return Err("快照解析失败：" + payload.error());

    // Both tables, the snapshot and its log row go back together: a failure half way would leave an
    // inventory that is neither the one before the import nor the one after it.
    util::sqlite::Transaction tx(*conn);
    TRY(tx.begun());
    // Replaces instead of merging: edits made by hand since the import are lost along with the
    // imported rows.
    TRY(replace_item_inventory(*conn, payload->items, now));
    TRY(replace_blueprint_inventory(*conn, payload->blueprints, now));
    {
        // Without this the next undo would restore the same stock again. With snapshots 4 and 5
        // stored, this undo uses and deletes 5, and the next one finds 4.
        auto stmt = TRY(conn->cached(kDeleteSnapshotSql));
        stmt->bind(1, snapshot_id);
        TRY(stmt->run());
    }
    // The log row is only the record of the import; the undo holds without it.
    if (auto stmt = conn->cached(kDeleteLatestLogSql)) (void)(*stmt)->run();
    TRY(tx.commit());
    // Counts the rows in the snapshot, not the rows that changed: a snapshot of 5 items gives 5
    // even if the table held 9 before.
    return UndoResult{static_cast<std::int64_t>(payload->items.size()),
                      static_cast<std::int64_t>(payload->blueprints.size())};
}

Result<Json> get_inventory_import_state(core::CommandContext& ctx) {
    auto db = TRY(state::open_current_cache(ctx.app()));
    auto last_import = TRY(read_latest_import(*db));
    auto snapshot = TRY(read_latest_snapshot_info(*db));
    Json result = Json::object();
    // Taken before the move below, after which the variable no longer tells whether there was a
    // snapshot.
    const bool can_undo = !snapshot.is_null();
    result["last_import"] = std::move(last_import);
    result["snapshot"] = std::move(snapshot);
    result["can_undo"] = can_undo;
    {
        auto conn = db->lock();
        // The same function checks an import's expectStock, so a page can send this value back to
        // make sure the stock has not moved.
        result["stock_fingerprint"] = TRY(stock_fingerprint(*conn));
    }
    return result;
}

Result<Json> undo_inventory_import(core::CommandContext& ctx) {
    auto& state = ctx.app();
    auto db = TRY(state::open_current_cache(state));
    auto undone = TRY(undo_last_import(*db, state.clock.now_unix()));
    return Json{{"items", undone.items}, {"blueprints", undone.blueprints}};
}

Result<Json> remove_item_inventory(core::CommandContext& ctx) {
    auto type_id = TRY(ctx.args.i64("typeId"));
    auto db = TRY(state::open_current_cache(ctx.app()));
    // The answer is null whether or not a row was there to delete.
    TRY(delete_item_inventory_row(*db, type_id));
    return Json(nullptr);
}

Result<Json> remove_blueprint_inventory(core::CommandContext& ctx) {
    auto type_id = TRY(ctx.args.i64("typeId"));
    auto db = TRY(state::open_current_cache(ctx.app()));
    TRY(delete_blueprint_inventory_row(*db, type_id));
    return Json(nullptr);
}

// Writes neither a snapshot nor a log row. A later undo therefore returns to the stock from before
// the newest import, not to the stock cleared here.
Result<Json> clear_item_inventory(core::CommandContext& ctx) {
    TRY(run_batch(ctx.app(), kClearItemsSql));
    return Json(nullptr);
}

Result<Json> clear_blueprint_inventory(core::CommandContext& ctx) {
    TRY(run_batch(ctx.app(), kClearBlueprintsSql));
    return Json(nullptr);
}

// Goes from product to blueprint through the static data, then from blueprint to the stored row.
// Null means either that no manufacturing blueprint was found for the product or that the
// blueprint is not in stock.
Result<Json> get_blueprint_from_inventory(core::CommandContext& ctx) {
    auto product = TRY(ctx.args.i64("productTypeId"));
    auto& sde = ctx.sde();
    auto blueprint = TRY(staticdata::find_blueprint_for_product(sde, product, staticdata::kActivityManufacturing));
    if (!blueprint) return Json(nullptr);
    auto db = TRY(state::open_current_cache(ctx.app()));
    auto stock = TRY(load_blueprint_stock(*db, *blueprint));
    if (!stock) return Json(nullptr);
    auto type = TRY(staticdata::load_type_info(sde, *blueprint));
    Json row = Json::object();
    row["blueprint_type_id"] = *blueprint;
    // A type missing from the static data still yields its stock, with an empty name and a null
    // name_cn.
    row["name"] = type ? type->name : std::string();
    row["name_cn"] = type && type->name_cn ? Json(*type->name_cn) : Json(nullptr);
    row["quantity"] = stock->quantity;
    row["me"] = stock->me ? Json(*stock->me) : Json(nullptr);
    row["te"] = stock->te ? Json(*stock->te) : Json(nullptr);
    row["remaining_runs"] = stock->remaining_runs;
    row["is_original"] = stock->is_original;
    row["max_runs"] = stock->max_runs ? Json(*stock->max_runs) : Json(nullptr);
    return row;
}

}  // namespace orvelle::inventory
