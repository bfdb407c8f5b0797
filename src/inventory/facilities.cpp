/*
 * Keeps facility records in the cache database and reads bonus fractions out of the JSON text
 * stored with them. The commands take their arguments, open the current cache and run cached
 * statements on a locked connection, passing any failure on. Reading the bonuses touches no
 * database and cannot fail: what it cannot use becomes 0. Columns and parameters are matched by
 * position, so the SQL and the code around it must change together.
 */
#include "inventory/facilities.hpp"

#include <algorithm>

#include "inventory/record_args.hpp"
#include "inventory/sql_rows.hpp"
#include "state/app_state.hpp"
#include "state/cache_db.hpp"
#include "util/text.hpp"

namespace orvelle::inventory {
namespace {

// read_facility_row relies on this column order, indexes 0 to 5.
const std::string kFacilitiesSql =
    "SELECT id, name, kind, capacity_m3, bonus_json, updated_at FROM facilities ORDER BY id ASC";
const std::string kInsertFacilitySql =
    "INSERT INTO facilities (name, kind, capacity_m3, bonus_json, updated_at) VALUES (?1, ?2, ?3, ?4, ?5)";
const std::string kUpdateFacilitySql =
    "UPDATE facilities SET name = ?1, kind = ?2, capacity_m3 = ?3, bonus_json = ?4, updated_at = ?5 WHERE id = ?6";
const std::string kDeleteFacilitySql = "DELETE FROM facilities WHERE id = ?1";

// A missing or non-numeric value returns 0 without passing the bounds, so the range given should
// contain 0. With bounds 0 and 0.9, 1.5 becomes 0.9 and -0.1 becomes 0.
double fraction(const Json& bonuses, const char* key, double low, double high) {
    auto it = bonuses.find(key);
    if (it == bonuses.end() || !it->is_number()) return 0;
    double value = it->get<double>();
    // Lower bound first, then upper; a NaN cannot come out of a JSON number.
    value = std::max(value, low);
    value = std::min(value, high);
    return value;
}

}  // namespace

void to_json(Json& j, const FacilityRecord& f) {
    j = Json::object();
    j["id"] = f.id;
    j["name"] = f.name;
    j["kind"] = f.kind;
    j["capacity_m3"] = f.capacity_m3;
    j["bonus_json"] = f.bonus_json;
    j["updated_at"] = f.updated_at;
}

// Text that is not a JSON object gives the default bonuses. The invention bonus alone may be
// negative, down to -0.9.
FacilityBonuses read_facility_bonuses(const std::string& bonus_json) {
    Json bonuses = Json::parse(bonus_json, nullptr, false);
    if (bonuses.is_discarded() || !bonuses.is_object()) return {};
    return FacilityBonuses{fraction(bonuses, "material_bonus", 0, 0.9), fraction(bonuses, "time_bonus", 0, 0.9),
                           fraction(bonuses, "invention_bonus", -0.9, 0.9)};
}

Result<FacilityRecord> read_facility_row(const util::sqlite::Statement& row) {
    FacilityRecord f;
    f.id = TRY(sql::i64(row, 0));
    f.name = TRY(sql::text(row, 1));
    // `kind` may be NULL in the table and then reads as an empty string; a NULL is not accepted
    // this way for the other columns.
    f.kind = TRY(sql::opt_text(row, 2)).value_or("");
    f.capacity_m3 = TRY(sql::f64(row, 3));
    f.bonus_json = TRY(sql::text(row, 4));
    f.updated_at = TRY(sql::i64(row, 5));
    return f;
}

Result<std::vector<FacilityRecord>> load_facilities(state::CacheDb& db) {
    auto conn = db.lock();
    auto stmt = TRY(conn->cached(kFacilitiesSql));
    return sql::read_rows<FacilityRecord>(*stmt, read_facility_row);
}

// A single statement needs no transaction of its own. Deleting an id that no row has succeeds as
// well.
Result<void> delete_facility_row(state::CacheDb& db, std::int64_t id) {
    auto conn = db.lock();
    auto stmt = TRY(conn->cached(kDeleteFacilitySql));
    stmt->bind(1, id);
    return stmt->run();
}

Result<Json> list_facilities(core::CommandContext& ctx) {
    auto db = TRY(state::open_current_cache(ctx.app()));
    return Json(TRY(load_facilities(*db)));
}

// An id below 1 means insert, any other means update, and the answer is the row's id in both
// cases.
Result<Json> upsert_facility(core::CommandContext& ctx) {
    RecordFields fields(ctx.args, "facility");
    TRY(fields.object());
    FacilityRecord record;
    record.id = TRY(fields.i64("id"));
    record.name = TRY(fields.text("name"));
    record.kind = TRY(fields.text("kind"));
    record.capacity_m3 = TRY(fields.f64("capacity_m3"));
    record.bonus_json = TRY(fields.text("bonus_json"));
    TRY(fields.i64("updated_at"));  // required, then replaced

    auto& state = ctx.app();
    auto db = TRY(state::open_current_cache(state));
    std::string name(util::trim_unicode(record.name));
    if (name.empty()) return Err("设施名称不能为空");
    if (auto too_long = name_length_error("设施名称", name)) return Err(*too_long);
    const std::int64_t now = state.clock.now_unix();
    // Written as a test for above zero so that a NaN, which fails every comparison, becomes 0
    // along with negative values.
    const double capacity = record.capacity_m3 > 0 ? record.capacity_m3 : 0.0;

    auto conn = db->lock();
    auto stmt = TRY(conn->cached(record.id < 1 ? kInsertFacilitySql : kUpdateFacilitySql));
    // These five parameters have the same numbers in both statements; the update's id follows as
    // ?6 once the insert path has returned.
    stmt->bind(1, name).bind(2, record.kind).bind(3, capacity).bind(4, record.bonus_json).bind(5, now);
    if (record.id < 1) {
        TRY(stmt->run());
        // The lock is still held here, so the id belongs to the insert just run.
        return Json(conn->last_insert_rowid());
    }
    stmt->bind(6, record.id);
    TRY(stmt->run());
    // An id no row has would otherwise answer success while nothing was saved.
    if (conn->changes() == 0) return Err("设施不存在：" + std::to_string(record.id));
    return Json(record.id);
}

Result<Json> delete_facility(core::CommandContext& ctx) {
    auto id = TRY(ctx.args.i64("id"));
    auto db = TRY(state::open_current_cache(ctx.app()));
    TRY(delete_facility_row(*db, id));
    return Json(nullptr);
}

}  // namespace orvelle::inventory
