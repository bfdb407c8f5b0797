/*
 * Keeps the planets table of the current cache database: turns rows into PlanetRecord values,
 * checks and writes them back, and answers the four planet commands. A command reads its arguments
 * first, then opens the cache and works under the connection lock. load_planets and save_planet
 * take that lock themselves and hand over to their _locked forms, which hold the real work. The
 * SQL texts are tied by position to read_planet_row and to the binds in save_planet_locked, so a
 * new column has to be added in all of them together.
 */
#include "planetary/planets.hpp"

#include "inventory/record_args.hpp"
#include "inventory/sql_rows.hpp"
#include "planetary/request_fields.hpp"
#include "state/app_state.hpp"
#include "state/cache_db.hpp"
#include "util/text.hpp"

namespace orvelle::planetary {
namespace {

// read_planet_row fetches these columns by index, 0 for id up to 13 for updated_at, so reordering
// the list would put values into the wrong fields.
const std::string kPlanetColumns =
    "SELECT id, character_id, name, planet_type, product_p4, p1_feeds, schematic_id, runs, customs_tax_rate,"
    " tax_mode, storage_capacity, launchpad_capacity, note, updated_at FROM planets";
const std::string kPlanetsSql = kPlanetColumns + " ORDER BY character_id, id";
const std::string kCharacterPlanetsSql = kPlanetColumns + " WHERE character_id = ?1 ORDER BY id";
// Parameters ?1 to ?13 carry the same values here as in the UPDATE below, which lets one chain of
// binds serve both.
const std::string kInsertPlanetSql =
    "INSERT INTO planets (character_id, name, planet_type, product_p4, p1_feeds, schematic_id, runs,"
    " customs_tax_rate, tax_mode, storage_capacity, launchpad_capacity, note, updated_at)"
    " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)";
const std::string kUpdatePlanetSql =
    "UPDATE planets SET character_id = ?1, name = ?2, planet_type = ?3, product_p4 = ?4, p1_feeds = ?5,"
    " schematic_id = ?6, runs = ?7, customs_tax_rate = ?8, tax_mode = ?9, storage_capacity = ?10,"
    " launchpad_capacity = ?11, note = ?12, updated_at = ?13 WHERE id = ?14";
const std::string kDeletePlanetSql = "DELETE FROM planets WHERE id = ?1";
// Binding goes by number, not by place in the text: ?1 is the id although ?2, the time, is written
// first.
const std::string kClearPinsSql =
    "UPDATE planets SET p1_feeds = NULL, schematic_id = NULL, runs = 0, updated_at = ?2 WHERE id = ?1";

// Columns read through the opt_ helpers may be NULL: a NULL planet_type becomes an empty string
// and a NULL tax_mode becomes "custom". The first column that fails to convert ends the read with
// its error.
Result<PlanetRecord> read_planet_row(const util::sqlite::Statement& row) {
    namespace sql = inventory::sql;
    PlanetRecord p;
    p.id = TRY(sql::i64(row, 0));
    p.character_id = TRY(sql::i64(row, 1));
    p.name = TRY(sql::text(row, 2));
    p.planet_type = TRY(sql::opt_text(row, 3)).value_or("");
    p.product_p4 = TRY(sql::opt_i64(row, 4));
    p.p1_feeds = TRY(sql::opt_text(row, 5));
    p.schematic_id = TRY(sql::opt_i64(row, 6));
    p.runs = TRY(sql::i64(row, 7));
    p.customs_tax_rate = TRY(sql::f64(row, 8));
    p.tax_mode = TRY(sql::opt_text(row, 9)).value_or("custom");
    p.storage_capacity = TRY(sql::f64(row, 10));
    p.launchpad_capacity = TRY(sql::f64(row, 11));
    p.note = TRY(sql::opt_text(row, 12));
    // Other tools write planets without a time; such a row still lists (the views show it as never filled).
    p.updated_at = TRY(sql::opt_i64(row, 13)).value_or(0);
    return p;
}

// Both written forms give the same feed: {"type_id": 5, "quantity": 2} and [5, 2] each yield type
// 5 with quantity 2. Other keys in an object are ignored.
Result<P1Feed> read_feed(const Json& item) {
    P1Feed feed;
    if (item.is_object()) {
        // Both keys are looked up before either value is converted, so {"type_id": "x"} reports
        // the missing quantity rather than the bad id.
        auto id = item.find("type_id");
        if (id == item.end()) return Err("missing field `type_id`");
        auto quantity = item.find("quantity");
        if (quantity == item.end()) return Err("missing field `quantity`");
        feed.type_id = TRY(core::convert_i64(*id));
        feed.quantity = TRY(core::convert_f64(*quantity));
        return feed;
    }
    if (item.is_array()) {
        // The size has to be settled before items 0 and 1 are read below.
        if (item.size() != 2) return Err("invalid length " + std::to_string(item.size()) + ", expected a tuple of size 2");
        feed.type_id = TRY(core::convert_i64(item[0]));
        feed.quantity = TRY(core::convert_f64(item[1]));
        return feed;
    }
    return Err("data did not match any variant of untagged enum P1Feed");
}

}  // namespace

// The keys are the ones upsert_planet reads, so a listed planet can be edited and sent back whole.
// p1_feeds goes out as JSON text inside a string, not as a nested list.
void to_json(Json& j, const PlanetRecord& p) {
    j = Json::object();
    j["id"] = p.id;
    j["character_id"] = p.character_id;
    j["name"] = p.name;
    j["planet_type"] = p.planet_type;
    j["product_p4"] = p.product_p4;
    j["p1_feeds"] = p.p1_feeds;
    j["schematic_id"] = p.schematic_id;
    j["runs"] = p.runs;
    j["customs_tax_rate"] = p.customs_tax_rate;
    j["tax_mode"] = p.tax_mode;
    j["storage_capacity"] = p.storage_capacity;
    j["launchpad_capacity"] = p.launchpad_capacity;
    j["note"] = p.note;
    j["updated_at"] = p.updated_at;
}

void to_json(Json& j, const P1Feed& f) { j = Json{{"type_id", f.type_id}, {"quantity", f.quantity}}; }

// One bad item fails the whole list, so a caller never gets part of it. "[]" gives an empty
// vector, and repeated type ids stay separate entries.
Result<std::vector<P1Feed>> parse_p1_feeds(const std::string& text) {
    auto list = TRY(util::parse_json(text));
    if (!list.is_array()) return Err("invalid type: " + core::describe_json_value(list) + ", expected a sequence");
    std::vector<P1Feed> feeds;
    feeds.reserve(list.size());
    for (const auto& item : list) feeds.push_back(TRY(read_feed(item)));
    return feeds;
}

// The other fields come from the member initialisers, such as a tax rate of 0.04 and a storage
// capacity of 42000. Name and character still have to be filled in before save_planet_locked
// accepts the record.
PlanetRecord default_planet_record() {
    PlanetRecord p;
    p.planet_type = "Barren";
    return p;
}

Result<std::vector<PlanetRecord>> load_planets(state::CacheDb& db, std::optional<std::int64_t> character_id) {
    // Held until the function returns, so the lock covers the whole read.
    auto conn = db.lock();
    return load_planets_locked(*conn, character_id);
}

Result<std::vector<PlanetRecord>> load_planets_locked(util::sqlite::Database& conn, std::optional<std::int64_t> character_id) {
    // The text and the bind hang on the same condition, because only the per-character query has a
    // ?1.
    auto stmt = TRY(conn.cached(character_id ? kCharacterPlanetsSql : kPlanetsSql));
    if (character_id) stmt->bind(1, *character_id);
    return inventory::sql::read_rows<PlanetRecord>(*stmt, read_planet_row);
}

Result<std::int64_t> save_planet(state::CacheDb& db, const PlanetRecord& planet, std::int64_t now) {
    auto conn = db.lock();
    return save_planet_locked(*conn, planet, now);
}

// All checks run before a statement is prepared, so a rejected record leaves the table untouched.
// The trimmed name is what gets measured and stored; p1_feeds is stored as given, without being
// parsed.
Result<std::int64_t> save_planet_locked(util::sqlite::Database& conn, const PlanetRecord& planet, std::int64_t now) {
    std::string name(util::trim_unicode(planet.name));
    if (name.empty()) return Err("行星名称不能为空");
    if (auto too_long = inventory::name_length_error("行星名称", name)) return Err(*too_long);
    if (planet.character_id <= 0) return Err("必须指定所属角色");
    // Runs 0 is an idle planet and a capacity of 0 the default; below 0 none of them means anything.
    if (planet.runs < 0) return Err("流程数不能为负数（收到 " + std::to_string(planet.runs) + "）");
    if (planet.launchpad_capacity < 0) return Err("发射台容量不能为负数");
    if (planet.storage_capacity < 0) return Err("本地仓储容量不能为负数");
    if (planet.customs_tax_rate < 0) return Err("海关税率不能为负数");
    // Written as `> 0` so that a NaN capacity takes the default too.
    const double storage = planet.storage_capacity > 0 ? planet.storage_capacity : kDefaultStorageCapacity;
    const double launchpad = planet.launchpad_capacity > 0 ? planet.launchpad_capacity : kDefaultLaunchpadCapacity;
    const std::int64_t runs = planet.runs;

    // Ids start at 1 for this test: 0 or a negative id inserts, 1 or more updates that row.
    const bool insert = planet.id < 1;
    auto stmt = TRY(conn.cached(insert ? kInsertPlanetSql : kUpdatePlanetSql));
    // Binds the cleaned locals for name and capacities, not the record's own fields; a storage
    // capacity sent as 0 is thus stored as 42000.
    stmt->bind(1, planet.character_id)
        .bind(2, name)
        .bind(3, planet.planet_type)
        .bind(4, planet.product_p4)
        .bind(5, planet.p1_feeds)
        .bind(6, planet.schematic_id)
        .bind(7, runs)
        .bind(8, planet.customs_tax_rate)
        .bind(9, planet.tax_mode)
        .bind(10, storage)
        .bind(11, launchpad)
        .bind(12, planet.note)
        .bind(13, now);
    if (insert) {
        TRY(stmt->run());
        // The last row id belongs to the connection, so it must be read before the lock is
        // released and another insert can replace it.
        return conn.last_insert_rowid();
    }
    // Only the UPDATE has a ?14. SQLite counts a matched row as changed even when its new values
    // equal the old ones, so saving an unedited planet still succeeds.
    stmt->bind(14, planet.id);
    TRY(stmt->run());
    // Answering the id of a row nobody has would report a save that never happened.
    if (conn.changes() == 0) return Err("未找到行星 id=" + std::to_string(planet.id));
    return planet.id;
}

Result<Json> list_planets(core::CommandContext& ctx) {
    auto character = TRY(ctx.args.opt_i64("characterId"));
    auto db = TRY(state::open_current_cache(ctx.app()));
    // An id of 0 or below means no filter: 0 lists every planet, 7 only those of character 7.
    if (character && *character <= 0) character.reset();
    return Json(TRY(load_planets(*db, character)));
}

Result<Json> upsert_planet(core::CommandContext& ctx) {
    RequestFields fields(ctx.args, "planet");
    // Has to come before the getters, which search the object it stores.
    TRY(fields.object());
    PlanetRecord p;
    p.id = TRY(fields.i64("id"));
    p.character_id = TRY(fields.i64("character_id"));
    p.name = TRY(fields.text("name"));
    p.planet_type = TRY(fields.text("planet_type"));
    p.product_p4 = TRY(fields.opt_i64("product_p4"));
    p.p1_feeds = TRY(fields.opt_text("p1_feeds"));
    p.schematic_id = TRY(fields.opt_i64("schematic_id"));
    p.runs = TRY(fields.i64("runs"));
    p.customs_tax_rate = TRY(fields.f64("customs_tax_rate"));
    p.tax_mode = TRY(fields.text("tax_mode"));
    p.storage_capacity = TRY(fields.f64("storage_capacity"));
    p.launchpad_capacity = TRY(fields.f64("launchpad_capacity"));
    p.note = TRY(fields.opt_text("note"));
    TRY(fields.i64("updated_at"));  // required, then replaced by the time of the save

    auto& state = ctx.app();
    auto db = TRY(state::open_current_cache(state));
    return Json(TRY(save_planet(*db, p, state.clock.now_unix())));
}

// Answers null whether or not a row had the id, so deleting twice is no error.
Result<Json> delete_planet(core::CommandContext& ctx) {
    auto id = TRY(ctx.args.i64("id"));
    auto db = TRY(state::open_current_cache(ctx.app()));
    // Declared after db, so the lock is released before db goes away.
    auto conn = db->lock();
    auto stmt = TRY(conn->cached(kDeletePlanetSql));
    stmt->bind(1, id);
    TRY(stmt->run());
    return Json(nullptr);
}

// Empties the feeds and schematic and sets runs to 0, which makes the planet idle; product, tax,
// capacities and note stay. The time of clearing becomes updated_at.
Result<Json> clear_planet_pins(core::CommandContext& ctx) {
    auto id = TRY(ctx.args.i64("id"));
    auto& state = ctx.app();
    auto db = TRY(state::open_current_cache(state));
    auto conn = db->lock();
    auto stmt = TRY(conn->cached(kClearPinsSql));
    stmt->bind(1, id).bind(2, state.clock.now_unix());
    TRY(stmt->run());
    return Json(nullptr);
}

}  // namespace orvelle::planetary
