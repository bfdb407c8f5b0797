/*
 * Writes pasted item and blueprint records into the two inventory tables, and stores and re-reads
 * JSON snapshots of them along with a short import log. An add first reads the stored rows and
 * works out the resulting figures, tests those against the quantity bound, and only then runs its
 * statement; a full replacement deletes the table and inserts the records. The forms taking a
 * Database do the work and leave the transaction to the caller, while those taking a CacheDb lock
 * a connection and delegate to them. Failures travel as Result through TRY, so an early return in
 * the middle of a write relies on the surrounding transaction to undo the earlier rows.
 */
#include "inventory/inventory_writers.hpp"

#include <limits>
#include <map>
#include <set>

#include "core/args.hpp"
#include "inventory/blueprint_merge.hpp"
#include "state/cache_db.hpp"
#include "util/error_text.hpp"
#include "util/quantity_bound.hpp"
#include "util/saturating.hpp"

namespace orvelle::inventory {
namespace {

using util::sqlite::Database;
using util::sqlite::Transaction;

// The three item statements that write rows take the same five parameters in the same order, which
// lets write_items bind them without knowing which text it was given. A changed order has to be
// changed in all three and in write_items.
const std::string kUpsertItemReplaceSql =
    "INSERT INTO item_inventory (type_id, quantity, volume_m3, is_compressed, updated_at) VALUES (?1, ?2, ?3, ?4, ?5)"
    " ON CONFLICT(type_id) DO UPDATE SET quantity = excluded.quantity,"
    " volume_m3 = COALESCE(excluded.volume_m3, item_inventory.volume_m3),"
    " is_compressed = excluded.is_compressed, updated_at = excluded.updated_at";
// The stored volume is the whole stack's: added stacks add their volumes. A side without one leaves the
// sum unknown (NULL), and the warehouse counts the whole stack by the type's volume instead.
const std::string kUpsertItemAddSql =
    "INSERT INTO item_inventory (type_id, quantity, volume_m3, is_compressed, updated_at) VALUES (?1, ?2, ?3, ?4, ?5)"
    " ON CONFLICT(type_id) DO UPDATE SET quantity = item_inventory.quantity + excluded.quantity,"
    " volume_m3 = item_inventory.volume_m3 + excluded.volume_m3,"
    " is_compressed = excluded.is_compressed, updated_at = excluded.updated_at";
// Has no conflict clause, so it suits only a table that was just emptied: a second record of the
// same type_id fails the insert instead of overwriting or adding.
const std::string kInsertItemSql =
    "INSERT INTO item_inventory (type_id, quantity, volume_m3, is_compressed, updated_at) VALUES (?1, ?2, ?3, ?4, ?5)";
const std::string kDeleteItemsSql = "DELETE FROM item_inventory";

// A macro rather than a string constant, so that the compiler joins it with the literals that
// follow it in the statements below. The eight parameters are bound by position in
// write_blueprints.
#define BLUEPRINT_INSERT                                                                                            \
    "INSERT INTO blueprint_inventory (type_id, quantity, me, te, remaining_runs, is_original, max_runs, updated_at)" \
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"
// A level the paste leaves out stays as stored, but only from a blueprint of the same kind: a copy's levels
// say nothing of an original's.
#define BLUEPRINT_SAME_KIND(column)                                                                              \
    " " column " = CASE WHEN excluded.is_original = blueprint_inventory.is_original"                              \
    " THEN COALESCE(excluded." column ", blueprint_inventory." column ") ELSE excluded." column " END,"
// Example: a stored copy has me 10 and the paste gives no me. If the paste is a copy too, 10
// stays; if it is an original, me becomes NULL. SQLite evaluates the right-hand sides against the
// row as it was before the update, so assigning is_original last does not affect the kind
// comparison.
const std::string kUpsertBlueprintReplaceSql =
    BLUEPRINT_INSERT " ON CONFLICT(type_id) DO UPDATE SET quantity = excluded.quantity,"
    BLUEPRINT_SAME_KIND("me") BLUEPRINT_SAME_KIND("te") BLUEPRINT_SAME_KIND("max_runs")
    " remaining_runs = excluded.remaining_runs, is_original = excluded.is_original, updated_at = excluded.updated_at";
// Takes rows that add_to_stored_blueprints has already merged with the stored ones. Nothing is
// added or kept here: a NULL level is the outcome of the merge and has to overwrite the stored
// level.
const std::string kUpsertBlueprintSetSql =
    BLUEPRINT_INSERT " ON CONFLICT(type_id) DO UPDATE SET quantity = excluded.quantity, me = excluded.me,"
    " te = excluded.te, remaining_runs = excluded.remaining_runs, is_original = excluded.is_original,"
    " max_runs = excluded.max_runs, updated_at = excluded.updated_at";
const std::string kInsertBlueprintSql = BLUEPRINT_INSERT;
const std::string kDeleteBlueprintsSql = "DELETE FROM blueprint_inventory";

const std::string kInsertSnapshotSql =
    "INSERT INTO inventory_snapshots (note, payload, item_count, blueprint_count, created_at) VALUES (?1, ?2, ?3, ?4, ?5)";
// Newest means highest id, not latest created_at, so snapshots saved with the same `now` still
// have a definite order.
const std::string kPruneSnapshotsSql =
    "DELETE FROM inventory_snapshots WHERE id NOT IN (SELECT id FROM inventory_snapshots ORDER BY id DESC LIMIT 10)";
const std::string kInsertLogSql =
    "INSERT INTO inventory_import_log (mode, parsed_lines, item_count, blueprint_count, total_quantity,"
    " unmatched_count, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
// With ids 1 to 21 in the table, the subquery picks 2 to 21 and row 1 goes.
const std::string kPruneLogSql =
    "DELETE FROM inventory_import_log WHERE id NOT IN (SELECT id FROM inventory_import_log ORDER BY id DESC LIMIT 20)";

// Runs the statement once for each record, in order, and stops at the first failure. Rows written
// before that stay in the open transaction until the caller rolls it back. No records means no
// writes and success.
Result<void> write_items(Database& db, const std::string& sql, const std::vector<ItemRecord>& records, std::int64_t now) {
    auto stmt = TRY(db.cached(sql));
    for (const auto& r : records) {
        stmt->bind(1, r.type_id).bind(2, r.quantity).bind(3, r.volume_m3).bind(4, r.is_compressed).bind(5, now);
        // The result is held back until after the reset, because TRY returns on failure and would
        // otherwise leave the cached statement in the middle of its run with this record's step
        // still pending.
        auto done = stmt->run();
        stmt->reset();
        TRY(std::move(done));
    }
    return {};
}

// The blueprint counterpart of write_items, with the same stop at the first failure. The bind
// positions must match the column list in BLUEPRINT_INSERT.
Result<void> write_blueprints(Database& db, const std::string& sql, const std::vector<BlueprintRecord>& records,
                              std::int64_t now) {
    auto stmt = TRY(db.cached(sql));
    for (const auto& r : records) {
        stmt->bind(1, r.type_id).bind(2, r.quantity).bind(3, r.me).bind(4, r.te).bind(5, r.remaining_runs);
        stmt->bind(6, r.is_original).bind(7, r.max_runs).bind(8, now);
        // Reset before TRY for the same reason as in write_items.
        auto done = stmt->run();
        stmt->reset();
        TRY(std::move(done));
    }
    return {};
}

// `value` is the figure the row would end up with, not the amount pasted. The text tells the user
// that nothing was written, so a check using it has to come before the writes or inside a
// transaction that the error rolls back.
std::string over_bound(std::int64_t type_id, const std::string& what, std::int64_t value) {
    return "typeID " + std::to_string(type_id) + " 的" + what + "将为 " + util::grouped_quantity(value) + "，超过上限 " +
           util::kMaxQuantityText + "；未写入任何条目";
}

// The stored rows of the pasted types with the paste added, by the sum the add statement would write.
Result<std::vector<ItemRecord>> added_items(Database& db, const std::vector<ItemRecord>& records) {
    // Serves as a running total per type, starting from the table. With 100 stored and two records
    // of 30 and 20 for that type, the rows come out as 130 and 150, just as two runs of the add
    // statement would leave them. A type not yet stored starts at 0 through operator[].
    std::map<std::int64_t, std::int64_t> stored;
    for (const auto& row : TRY(load_item_inventory(db))) stored.emplace(row.type_id, row.quantity);
    std::vector<ItemRecord> rows;
    rows.reserve(records.size());
    for (const auto& r : records) {
        ItemRecord row = r;
        auto& held = stored[r.type_id];
        // A plain signed addition could overflow, which is undefined behaviour and might yield a
        // negative figure that slips under the upper bound.
        held = util::saturating_add(held, r.quantity);
        // Only the quantity becomes the stored total; the volume is still the record's own. These
        // rows are for the bound check and must not be written in place of the records.
        row.quantity = held;
        rows.push_back(row);
    }
    return rows;
}

// Runs one writer as a transaction of its own: nothing of it stays unless all of it does.
template <class Write>
auto in_transaction(state::CacheDb& cache, Write write) -> decltype(write(std::declval<Database&>())) {
    // Declared before the transaction, so it is destroyed after it: the connection is still locked
    // while an unfinished transaction ends.
    auto conn = cache.lock();
    Transaction tx(*conn);
    // If the transaction did not begin, the writes would each be committed on their own by SQLite,
    // so nothing may run before this is checked.
    TRY(tx.begun());
    // A failed write returns here and never reaches the commit. The value is handed out only once
    // the commit has succeeded.
    auto value = TRY(write(*conn));
    TRY(tx.commit());
    return value;
}

// ---- reading a snapshot back ----
// The user reads which field is wrong and how; the converter's own words stay on the detail line.

std::string missing_field(const char* key) { return std::string("库存快照缺少字段“") + key + "”"; }

std::string bad_field(const char* key, const char* problem, std::string_view detail) {
    return util::with_detail(std::string("库存快照字段“") + key + "”" + problem, detail);
}

// Returns a pointer into `object`, valid only while that object lives and is unchanged. An absent
// optional field gives nullptr, whereas a field holding JSON null gives a real pointer, so
// optional readers test for both. With `required` set the pointer is never null, and the req_
// readers dereference it unchecked.
Result<const Json*> field(const Json& object, const char* key, bool required) {
    auto it = object.find(key);
    if (it == object.end()) {
        if (required) return Err(missing_field(key));
        return nullptr;
    }
    return &*it;
}

// A whole number of the field; an integer past the 64-bit range is out of range, anything else not an integer.
Result<std::int64_t> whole_number(const Json& value, const char* key) {
    auto converted = core::convert_i64(value);
    if (converted) return *converted;
    // The library counts unsigned numbers as integers too, so 9223372036854775808, one past the
    // int64_t maximum, gets the range message, while a text value gets the not-an-integer one.
    return Err(bad_field(key, value.is_number_integer() ? "的数值超出范围" : "应为整数", converted.error()));
}

Result<std::optional<std::int32_t>> opt_i32(const Json& object, const char* key) {
    auto v = TRY(field(object, key, false));
    if (!v || v->is_null()) return std::optional<std::int32_t>();
    auto wide = TRY(whole_number(*v, key));
    // Tested on the 64-bit value before narrowing: 2147483648 is refused here, where the cast
    // alone would not preserve it.
    if (wide < std::numeric_limits<std::int32_t>::min() || wide > std::numeric_limits<std::int32_t>::max())
        return Err(bad_field(key, "的数值超出范围",
                             "invalid value: integer `" + std::to_string(wide) + "`, expected i32"));
    return std::optional<std::int32_t>(static_cast<std::int32_t>(wide));
}

// Absent and null both read as an empty optional; a value of the wrong kind is still an error.
Result<std::optional<std::int64_t>> opt_i64(const Json& object, const char* key) {
    auto v = TRY(field(object, key, false));
    if (!v || v->is_null()) return std::optional<std::int64_t>();
    auto value = TRY(whole_number(*v, key));
    return std::optional<std::int64_t>(value);
}

// Null is not taken for absence here: it goes to the converter like any other value.
Result<std::int64_t> req_i64(const Json& object, const char* key) {
    auto v = TRY(field(object, key, true));
    return whole_number(*v, key);
}

Result<bool> req_bool(const Json& object, const char* key) {
    auto v = TRY(field(object, key, true));
    auto converted = core::convert_bool(*v);
    if (!converted) return Err(bad_field(key, "应为 true 或 false", converted.error()));
    return *converted;
}

// Has to run before fields are looked up. On a value that is not an object, find reports nothing
// found, and the user would be told of a missing field instead of the wrong kind of record.
Result<void> expect_struct(const Json& value, const char* what, const char* record) {
    if (value.is_object()) return {};
    return Err(util::with_detail(std::string(what) + "应为 JSON 对象",
                                 "invalid type: " + core::describe_json_value(value) + ", expected struct " + record));
}

// Fields are read in a fixed order and the first bad one ends the record, so the message names one
// field at a time. A volume that is absent or null leaves the record's default in place; the other
// fields are required.
Result<ItemRecord> snapshot_item(const Json& value) {
    TRY(expect_struct(value, "库存快照中的物品记录", "ItemRecord"));
    ItemRecord r;
    r.type_id = TRY(req_i64(value, "type_id"));
    r.quantity = TRY(req_i64(value, "quantity"));
    auto volume = TRY(field(value, "volume_m3", false));
    if (volume && !volume->is_null()) {
        auto converted = core::convert_f64(*volume);
        if (!converted) return Err(bad_field("volume_m3", "应为数字", converted.error()));
        r.volume_m3 = *converted;
    }
    r.is_compressed = TRY(req_bool(value, "is_compressed"));
    return r;
}

// The levels and max_runs may be absent or null, since the tables hold NULL for an unknown one;
// the remaining fields must be present.
Result<BlueprintRecord> snapshot_blueprint(const Json& value) {
    TRY(expect_struct(value, "库存快照中的蓝图记录", "BlueprintRecord"));
    BlueprintRecord r;
    r.type_id = TRY(req_i64(value, "type_id"));
    r.quantity = TRY(req_i64(value, "quantity"));
    r.me = TRY(opt_i32(value, "me"));
    r.te = TRY(opt_i32(value, "te"));
    r.remaining_runs = TRY(req_i64(value, "remaining_runs"));
    r.is_original = TRY(req_bool(value, "is_original"));
    r.max_runs = TRY(opt_i64(value, "max_runs"));
    return r;
}

// Reads the elements in order and fails as a whole on the first bad one, so a partly read list is
// never returned. Record appears only in the return type, so the caller has to name it explicitly.
template <class Record, class Read>
Result<std::vector<Record>> snapshot_list(const Json& value, const char* key, Read read) {
    if (!value.is_array())
        return Err(bad_field(key, "应为列表", "invalid type: " + core::describe_json_value(value) + ", expected a sequence"));
    std::vector<Record> out;
    out.reserve(value.size());
    for (const auto& element : value) out.push_back(TRY(read(element)));
    return out;
}

}  // namespace

// A quantity equal to the bound passes; the first row above it decides the message. The figures
// must already be the final ones, so an add passes its sums and not the pasted amounts.
Result<void> check_item_bounds(const std::vector<ItemRecord>& rows) {
    for (const auto& r : rows)
        if (r.quantity > util::kMaxQuantity) return Err(over_bound(r.type_id, "数量", r.quantity));
    return {};
}

// The count is tested before the runs, so a row exceeding both is reported for its count.
Result<void> check_blueprint_bounds(const std::vector<BlueprintRecord>& rows) {
    for (const auto& r : rows) {
        if (r.quantity > util::kMaxQuantity) return Err(over_bound(r.type_id, "蓝图数量", r.quantity));
        if (r.remaining_runs > util::kMaxQuantity) return Err(over_bound(r.type_id, "剩余流程合计", r.remaining_runs));
    }
    return {};
}

Result<void> check_import_bounds(Database& db, const std::vector<ItemRecord>& items,
                                 const std::vector<BlueprintRecord>& blueprints, const std::string& mode) {
    // These two modes store the pasted figures as they are; any other mode is treated as an add.
    // With 100 stored and 50 pasted, the figure tested is 50 for the former and 150 for the
    // latter.
    const bool set = mode == "sync" || mode == "replace";
    // Only the chosen operand is evaluated, so the stored rows are read just for an add. Items
    // come first: when both lists exceed the bound, the item is the one reported.
    TRY(check_item_bounds(set ? items : TRY(added_items(db, items))));
    TRY(check_blueprint_bounds(set ? blueprints : TRY(add_to_stored_blueprints(db, blueprints)).rows));
    return {};
}

// Only "replace" overwrites; every other string adds, "sync" included, so a sync has to go through
// replace_item_inventory instead.
Result<std::size_t> upsert_item_inventory(Database& db, const std::vector<ItemRecord>& records, const std::string& mode,
                                          std::int64_t now) {
    // Checked before the statement runs: SQLite turns a sum past the 64-bit range into a REAL, which no reader
    // of the row accepts, so no sum may come near it.
    TRY(check_item_bounds(mode == "replace" ? records : TRY(added_items(db, records))));
    TRY(write_items(db, mode == "replace" ? kUpsertItemReplaceSql : kUpsertItemAddSql, records, now));
    return records.size();
}

// An empty list leaves the table empty. The delete comes first because the insert refuses a type
// that is already there, and a failed insert leaves the table without its old rows unless the
// caller rolls back. The bound is not tested here, so the caller runs check_item_bounds
// beforehand.
Result<std::size_t> replace_item_inventory(Database& db, const std::vector<ItemRecord>& records, std::int64_t now) {
    TRY(db.exec(kDeleteItemsSql));
    TRY(write_items(db, kInsertItemSql, records, now));
    return records.size();
}

// Gives exactly one row per record, in the same order. It expects one record per type: `stored` is
// not advanced by a merge, so a second record of a type would be merged with the table's row
// alone, without the first.
Result<AddedBlueprints> add_to_stored_blueprints(Database& db, const std::vector<BlueprintRecord>& records) {
    // Added to the stored row by the rule that merges the lines of a paste.
    std::map<std::int64_t, BlueprintRecord> stored;
    for (auto& row : TRY(load_blueprint_inventory(db))) stored.emplace(row.type_id, std::move(row));
    AddedBlueprints added;
    added.rows.reserve(records.size());
    for (const auto& record : records) {
        auto it = stored.find(record.type_id);
        // A type new to the stock is written as pasted and gets no note.
        if (it == stored.end()) {
            added.rows.push_back(record);
            continue;
        }
        auto merge = merge_blueprint_parts(record.type_id, {it->second, record});
        // The note shows both sides as they were before the merge, followed by the outcome, so the
        // user can see what the single remaining row was made from.
        added.merged.push_back({record.type_id,
                                "库存原有 " + describe_blueprints(it->second) + "，与本次 " + describe_blueprints(record) +
                                    "合并：" + merge_outcome(merge),
                                merge.dropped_copies()});
        added.rows.push_back(merge.row);
    }
    return added;
}

Result<std::size_t> upsert_blueprint_inventory(Database& db, const std::vector<BlueprintRecord>& records,
                                               const std::string& mode, std::int64_t now,
                                               std::vector<StoredBlueprintMerge>* merged) {
    // This branch leaves `merged` untouched, so a caller that reads it afterwards should pass in
    // an empty list.
    if (mode == "replace") {
        TRY(check_blueprint_bounds(records));
        TRY(write_blueprints(db, kUpsertBlueprintReplaceSql, records, now));
        return records.size();
    }
    // The merged rows are absolute figures, not increments. The read here and the write below need
    // the same locked connection, or a change made in between would be overwritten.
    auto added = TRY(add_to_stored_blueprints(db, records));
    TRY(check_blueprint_bounds(added.rows));
    TRY(write_blueprints(db, kUpsertBlueprintSetSql, added.rows, now));
    // Assigned, not appended, and only after the writes succeeded: on a failure the caller's list
    // is as it was.
    if (merged) *merged = std::move(added.merged);
    return records.size();
}

Result<std::size_t> replace_blueprint_inventory(Database& db, const std::vector<BlueprintRecord>& records,
                                                std::int64_t now) {
    TRY(db.exec(kDeleteBlueprintsSql));
    TRY(write_blueprints(db, kInsertBlueprintSql, records, now));
    return records.size();
}

Result<std::size_t> upsert_item_inventory(state::CacheDb& db, const std::vector<ItemRecord>& records,
                                          const std::string& mode, std::int64_t now) {
    // `conn` is a Database, so the call resolves to the other overload and does not recurse.
    return in_transaction(db, [&](Database& conn) { return upsert_item_inventory(conn, records, mode, now); });
}

Result<std::size_t> replace_item_inventory(state::CacheDb& db, const std::vector<ItemRecord>& records, std::int64_t now) {
    return in_transaction(db, [&](Database& conn) { return replace_item_inventory(conn, records, now); });
}

// Passes no `merged` list, so the merge notes are dropped; a caller that wants to show them uses
// the Database form.
Result<std::size_t> upsert_blueprint_inventory(state::CacheDb& db, const std::vector<BlueprintRecord>& records,
                                               const std::string& mode, std::int64_t now) {
    return in_transaction(db, [&](Database& conn) { return upsert_blueprint_inventory(conn, records, mode, now); });
}

Result<std::size_t> replace_blueprint_inventory(state::CacheDb& db, const std::vector<BlueprintRecord>& records,
                                                std::int64_t now) {
    return in_transaction(db, [&](Database& conn) { return replace_blueprint_inventory(conn, records, now); });
}

// The two keys must stay those that parse_snapshot_payload requires. dump throws on text that is
// not valid UTF-8, which the caller has to catch.
std::string snapshot_payload_text(const InventorySnapshotPayload& payload) {
    Json doc = Json::object();
    doc["items"] = payload.items;
    doc["blueprints"] = payload.blueprints;
    return doc.dump();
}

Result<InventorySnapshotPayload> parse_snapshot_payload(const std::string& text) {
    // The parser keeps the last of two equal keys without a word; a damaged snapshot must not pass that way.
    std::vector<std::set<std::string>> open_objects;
    std::string duplicate;
    // Keeps one key set per open object, so a key repeated in neighbouring or nested objects is
    // fine: two items may both have type_id. For {"a":1,"a":2} the second insert fails and "a" is
    // noted. Only the first duplicate is kept, and returning true keeps every value in the
    // document.
    auto watch = [&](int, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::object_start) open_objects.emplace_back();
        else if (event == Json::parse_event_t::object_end) {
            if (!open_objects.empty()) open_objects.pop_back();
        } else if (event == Json::parse_event_t::key && !open_objects.empty() && duplicate.empty()) {
            auto key = parsed.get<std::string>();
            if (!open_objects.back().insert(key).second) duplicate = key;
        }
        return true;
    };
    Json doc;
    try {
        doc = Json::parse(text, watch);
    } catch (const Json::exception& e) {
        return Err(util::json_error_text(e));
    }
    // Reported once parsing has finished, since the callback only records it. By then the document
    // holds one of the two values, so this has to precede any reading of fields.
    if (!duplicate.empty()) return Err("库存快照中字段“" + duplicate + "”出现了两次");
    TRY(expect_struct(doc, "库存快照", "InventorySnapshotPayload"));
    auto items = TRY(field(doc, "items", true));
    auto blueprints = TRY(field(doc, "blueprints", true));
    InventorySnapshotPayload payload;
    payload.items = TRY(snapshot_list<ItemRecord>(*items, "items", snapshot_item));
    payload.blueprints = TRY(snapshot_list<BlueprintRecord>(*blueprints, "blueprints", snapshot_blueprint));
    return payload;
}

// Captures the tables as they stand at the call, so a snapshot meant for undo must be taken before
// the writes it should undo.
Result<SnapshotInfo> save_inventory_snapshot(Database& db, const std::string& note, std::int64_t now) {
    InventorySnapshotPayload payload;
    payload.items = TRY(load_item_inventory(db));
    payload.blueprints = TRY(load_blueprint_inventory(db));
    std::string text;
    try {
        // The JSON library reports failure by throwing; it is turned into a Result here so that
        // callers have one way to handle errors.
        text = snapshot_payload_text(payload);
    } catch (const Json::exception& e) {
        return Err("生成库存快照失败：" + util::json_error_text(e));
    }
    SnapshotInfo info{.note = note,
                      .item_count = static_cast<std::int64_t>(payload.items.size()),
                      .blueprint_count = static_cast<std::int64_t>(payload.blueprints.size()),
                      .created_at = now};
    {
        auto stmt = TRY(db.cached(kInsertSnapshotSql));
        stmt->bind(1, note).bind(2, text).bind(3, info.item_count).bind(4, info.blueprint_count).bind(5, now);
        TRY(stmt->run());
        // SQLite keeps this value per connection and the next insert changes it, so it is read
        // right after the insert, under the same lock.
        info.id = db.last_insert_rowid();
    }
    // Pruning is housekeeping: the snapshot is saved whether or not the old ones go.
    if (auto prune = db.cached(kPruneSnapshotsSql)) (void)(*prune)->run();
    return info;
}

// Takes the lock but opens no transaction: the insert commits by itself, and a failed prune does
// not undo it. The lock spans both table reads.
Result<SnapshotInfo> save_inventory_snapshot(state::CacheDb& db, const std::string& note, std::int64_t now) {
    auto conn = db.lock();
    return save_inventory_snapshot(*conn, note, now);
}

// Only a failed insert is an error for the caller.
Result<void> log_inventory_import(Database& db, const ImportLogEntry& entry, std::int64_t now) {
    {
        auto stmt = TRY(db.cached(kInsertLogSql));
        stmt->bind(1, entry.mode).bind(2, entry.parsed_lines).bind(3, entry.item_count).bind(4, entry.blueprint_count);
        stmt->bind(5, entry.total_quantity).bind(6, entry.unmatched_count).bind(7, now);
        TRY(stmt->run());
    }
    // The outcome is ignored: after a failed prune the log is merely longer than 20 rows until a
    // later call trims it.
    if (auto prune = db.cached(kPruneLogSql)) (void)(*prune)->run();
    return {};
}

Result<void> log_inventory_import(state::CacheDb& db, const ImportLogEntry& entry, std::int64_t now) {
    auto conn = db.lock();
    return log_inventory_import(*conn, entry, now);
}

}  // namespace orvelle::inventory
