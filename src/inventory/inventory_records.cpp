/*
 * Turns rows of the two stock tables into records and records into JSON. The queries fix the
 * column order, the row readers pick columns by that position, and the loaders join the two.
 * Loaders on a Database rely on the caller's lock, while those on a CacheDb lock first and, for
 * whole tables, pass on to the former.
 */
#include "inventory/inventory_records.hpp"

#include <cmath>

#include "inventory/sql_rows.hpp"
#include "state/cache_db.hpp"

namespace orvelle::inventory {
namespace {

// Needs no ORDER BY, as load_item_stock gathers the rows in a map sorted by type id.
constexpr const char* kItemStockSql = "SELECT type_id, quantity FROM item_inventory";
// Lists the same columns in the same order as kBlueprintInventorySql, because read_blueprint_row
// reads the rows of both.
const std::string kBlueprintStockSql =
    "SELECT type_id, quantity, me, te, remaining_runs, is_original, max_runs FROM blueprint_inventory WHERE type_id = ?1";
// The order matters beyond display: stock_fingerprint hashes the rows in sequence, so equal stock
// must come out in equal order.
const std::string kItemInventorySql =
    "SELECT type_id, quantity, volume_m3, is_compressed FROM item_inventory ORDER BY type_id";
const std::string kBlueprintInventorySql =
    "SELECT type_id, quantity, me, te, remaining_runs, is_original, max_runs FROM blueprint_inventory ORDER BY type_id";

}  // namespace

// stock_fingerprint hashes this output, so a column left out here could change without the
// fingerprint noticing.
void to_json(Json& j, const ItemRecord& r) {
    j = Json::object();
    j["type_id"] = r.type_id;
    j["quantity"] = r.quantity;
    j["volume_m3"] = r.volume_m3 && std::isfinite(*r.volume_m3) ? Json(*r.volume_m3) : Json(nullptr);
    j["is_compressed"] = r.is_compressed;
}

void to_json(Json& j, const BlueprintRecord& r) {
    j = Json::object();
    j["type_id"] = r.type_id;
    j["quantity"] = r.quantity;
    // Null keeps an unknown value apart from a real 0.
    j["me"] = r.me ? Json(*r.me) : Json(nullptr);
    j["te"] = r.te ? Json(*r.te) : Json(nullptr);
    j["remaining_runs"] = r.remaining_runs;
    j["is_original"] = r.is_original;
    j["max_runs"] = r.max_runs ? Json(*r.max_runs) : Json(nullptr);
}

// The first column that cannot be read ends the row with its error, so no half-filled record gets
// out.
Result<ItemRecord> read_item_row(const util::sqlite::Statement& row) {
    ItemRecord r;
    r.type_id = TRY(sql::i64(row, 0));
    r.quantity = TRY(sql::i64(row, 1));
    r.volume_m3 = TRY(sql::opt_f64(row, 2));
    r.is_compressed = TRY(sql::flag(row, 3));
    return r;
}

Result<BlueprintRecord> read_blueprint_row(const util::sqlite::Statement& row) {
    BlueprintRecord r;
    r.type_id = TRY(sql::i64(row, 0));
    r.quantity = TRY(sql::i64(row, 1));
    r.me = TRY(sql::opt_i32(row, 2));
    r.te = TRY(sql::opt_i32(row, 3));
    r.remaining_runs = TRY(sql::i64(row, 4));
    r.is_original = TRY(sql::flag(row, 5));
    r.max_runs = TRY(sql::opt_i64(row, 6));
    return r;
}

// Takes no lock, which lets stock_fingerprint read both tables under one lock and hash them in a
// single state.
Result<std::vector<ItemRecord>> load_item_inventory(util::sqlite::Database& db) {
    auto stmt = TRY(db.cached(kItemInventorySql));
    return sql::read_rows<ItemRecord>(*stmt, read_item_row);
}

Result<std::vector<BlueprintRecord>> load_blueprint_inventory(util::sqlite::Database& db) {
    auto stmt = TRY(db.cached(kBlueprintInventorySql));
    return sql::read_rows<BlueprintRecord>(*stmt, read_blueprint_row);
}

// A type without a row is absent from the map, not 0, and an empty table gives an empty map. An
// error on a later row discards what was gathered so far.
Result<std::map<std::int64_t, std::int64_t>> load_item_stock(state::CacheDb& db) {
    auto conn = db.lock();
    auto stmt = TRY(conn->cached(kItemStockSql));
    std::map<std::int64_t, std::int64_t> stock;
    for (;;) {
        auto more = TRY(stmt->step());
        if (!more) return stock;
        auto type_id = TRY(sql::i64(*stmt, 0));
        auto quantity = TRY(sql::i64(*stmt, 1));
        stock.insert_or_assign(type_id, quantity);
    }
}

Result<std::optional<BlueprintRecord>> load_blueprint_stock(state::CacheDb& db, std::int64_t type_id) {
    auto conn = db.lock();
    auto stmt = TRY(conn->cached(kBlueprintStockSql));
    stmt->bind(1, type_id);
    auto found = TRY(stmt->step());
    // No row is an empty optional inside a successful result, so callers can tell "not in stock"
    // from a failed query.
    if (!found) return std::optional<BlueprintRecord>();
    auto record = TRY(read_blueprint_row(*stmt));
    return std::optional<BlueprintRecord>(std::move(record));
}

Result<std::vector<ItemRecord>> load_item_inventory(state::CacheDb& db) {
    auto conn = db.lock();
    return load_item_inventory(*conn);
}

Result<std::vector<BlueprintRecord>> load_blueprint_inventory(state::CacheDb& db) {
    auto conn = db.lock();
    return load_blueprint_inventory(*conn);
}

}  // namespace orvelle::inventory
