/*
 * Keeps character records in the cache database and derives industry skill levels from the JSON
 * text stored with them. The commands read their arguments, open the current cache and work on a
 * locked connection with cached statements; they pass failures on as errors. The skill lookup goes
 * from id to record to JSON text to clamped levels, and answers zeros instead of an error. SQL
 * text and the code that reads or binds it are tied by position, so they have to change together.
 */
#include "inventory/characters.hpp"

#include <algorithm>
#include <limits>

#include "inventory/record_args.hpp"
#include "inventory/sql_rows.hpp"
#include "state/app_state.hpp"
#include "state/cache_db.hpp"
#include "util/text.hpp"

namespace orvelle::inventory {
namespace {

// read_character_row takes these columns by index, 0 to 7, so a column added or moved here must be
// added or moved there too.
const std::string kCharactersSql =
    "SELECT id, name, skill_planetology, skill_advanced_planetology, skill_planetology_theory,"
    " skill_command_center_upgrades, skills_json, updated_at FROM characters ORDER BY id";
const std::string kInsertCharacterSql =
    "INSERT INTO characters (name, skill_planetology, skill_advanced_planetology, skill_planetology_theory,"
    " skill_command_center_upgrades, skills_json, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
// Parameters 1 to 7 stand for the same values as in the insert, which lets one chain of binds
// serve both statements; the id comes last, as ?8.
const std::string kUpdateCharacterSql =
    "UPDATE characters SET name = ?1, skill_planetology = ?2, skill_advanced_planetology = ?3,"
    " skill_planetology_theory = ?4, skill_command_center_upgrades = ?5, skills_json = ?6, updated_at = ?7"
    " WHERE id = ?8";
const std::string kDeletePlanetsSql = "DELETE FROM planets WHERE character_id = ?1";
const std::string kDeleteCharacterSql = "DELETE FROM characters WHERE id = ?1";

// Clamping happens in 64 bits, before the narrowing: 4294967297 gives 5, where narrowing first
// would wrap it to 1.
std::int32_t clamp_level(std::int64_t level) { return static_cast<std::int32_t>(std::clamp<std::int64_t>(level, 0, 5)); }

// A level is a JSON integer; anything else (a fraction, a string, a number beyond 64 bits) counts 0.
std::int32_t skill_level(const Json& skills, const char* key) {
    auto it = skills.find(key);
    if (it == skills.end()) return 0;
    // The unsigned case comes first because is_number_integer is also true for unsigned values,
    // and reading one above the signed maximum as signed would turn it negative. So 9 gives 5,
    // while 2^63 gives 0.
    if (it->is_number_unsigned()) {
        auto u = it->get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return 0;
        return clamp_level(static_cast<std::int64_t>(u));
    }
    if (it->is_number_integer()) return clamp_level(it->get<std::int64_t>());
    return 0;
}

}  // namespace

// The JSON library finds this by argument lookup, which is how list_characters turns a whole
// vector into an array. `skills_json` goes out as a string, not as a nested object.
void to_json(Json& j, const CharacterRecord& c) {
    j = Json::object();
    j["id"] = c.id;
    j["name"] = c.name;
    j["skill_planetology"] = c.skill_planetology;
    j["skill_advanced_planetology"] = c.skill_advanced_planetology;
    j["skill_planetology_theory"] = c.skill_planetology_theory;
    j["skill_command_center_upgrades"] = c.skill_command_center_upgrades;
    j["skills_json"] = c.skills_json;
    j["updated_at"] = c.updated_at;
}

Result<CharacterRecord> read_character_row(const util::sqlite::Statement& row) {
    CharacterRecord c;
    c.id = TRY(sql::i64(row, 0));
    c.name = TRY(sql::text(row, 1));
    c.skill_planetology = TRY(sql::i32(row, 2));
    c.skill_advanced_planetology = TRY(sql::i32(row, 3));
    c.skill_planetology_theory = TRY(sql::i32(row, 4));
    c.skill_command_center_upgrades = TRY(sql::i32(row, 5));
    c.skills_json = TRY(sql::text(row, 6));
    c.updated_at = TRY(sql::i64(row, 7));
    return c;
}

Result<std::vector<CharacterRecord>> load_characters(state::CacheDb& db) {
    // The connection stays locked until the rows have been read out, as the cached statement steps
    // on it.
    auto conn = db.lock();
    auto stmt = TRY(conn->cached(kCharactersSql));
    return sql::read_rows<CharacterRecord>(*stmt, read_character_row);
}

// An id that is not in the list is a success holding an empty optional; an error means the list
// could not be loaded. Callers have to check both.
Result<std::optional<CharacterRecord>> load_character(state::CacheDb& db, std::int64_t id) {
    auto all = TRY(load_characters(db));
    for (auto& c : all)
        if (c.id == id) return std::optional<CharacterRecord>(std::move(c));
    return std::optional<CharacterRecord>();
}

// Parsing runs with exceptions off, so broken text comes back as a discarded value. Within a valid
// object each key stands alone: {"industry": 7, "science_1": "4"} gives industry 5 and 0 for the
// rest.
IndustrySkills industry_skills_from_json(const std::string& skills_json) {
    Json skills = Json::parse(skills_json, nullptr, false);
    if (skills.is_discarded() || !skills.is_object()) return {};
    // Levels are clamped here, not only by the calculators: a level stored as 2^32 - 1 is a typo, not -1.
    return IndustrySkills{skill_level(skills, "industry"), skill_level(skills, "advanced_industry"),
                          skill_level(skills, "encryption"), skill_level(skills, "science_1"),
                          skill_level(skills, "science_2"), skill_level(skills, "reactions")};
}

IndustrySkills character_industry_skills(state::AppState& state, std::optional<std::int64_t> character_id) {
    if (!character_id || *character_id <= 0) return {};
    auto db = state::open_current_cache(state);
    if (!db) return {};
    auto character = load_character(**db, *character_id);
    // The first test catches a failed load, the second an id without a record.
    if (!character || !*character) return {};
    return industry_skills_from_json((*character)->skills_json);
}

// An id that no row has is not an error here: both deletes match nothing and the commit goes
// ahead, unlike the update in upsert_character.
Result<void> delete_character_rows(state::CacheDb& db, std::int64_t id) {
    auto conn = db.lock();
    // Both deletes or neither: a character left without its planets, or planets left without their
    // character, would both be a half-deleted record.
    util::sqlite::Transaction tx(*conn);
    TRY(tx.begun());
    {
        auto stmt = TRY(conn->cached(kDeletePlanetsSql));
        stmt->bind(1, id);
        TRY(stmt->run());
    }
    {
        auto stmt = TRY(conn->cached(kDeleteCharacterSql));
        stmt->bind(1, id);
        TRY(stmt->run());
    }
    return tx.commit();
}

Result<Json> list_characters(core::CommandContext& ctx) {
    auto db = TRY(state::open_current_cache(ctx.app()));
    return Json(TRY(load_characters(*db)));
}

// An id below 1 inserts a new row, any other updates that row; both answer with the row's id.
// Arguments and name are checked before the connection is locked, so a rejected record never
// reaches the table.
Result<Json> upsert_character(core::CommandContext& ctx) {
    RecordFields fields(ctx.args, "character");
    TRY(fields.object());
    CharacterRecord record;
    record.id = TRY(fields.i64("id"));
    record.name = TRY(fields.text("name"));
    record.skill_planetology = TRY(fields.i32("skill_planetology"));
    record.skill_advanced_planetology = TRY(fields.i32("skill_advanced_planetology"));
    record.skill_planetology_theory = TRY(fields.i32("skill_planetology_theory"));
    record.skill_command_center_upgrades = TRY(fields.i32("skill_command_center_upgrades"));
    record.skills_json = TRY(fields.text("skills_json"));
    TRY(fields.i64("updated_at"));  // required, then replaced

    auto& state = ctx.app();
    auto db = TRY(state::open_current_cache(state));
    // The trimmed name is what gets checked and stored: a name of spaces alone counts as empty,
    // and outer spaces do not add to the length.
    std::string name(util::trim_unicode(record.name));
    if (name.empty()) return Err("人物名称不能为空");
    if (auto too_long = name_length_error("人物名称", name)) return Err(*too_long);
    const std::int64_t now = state.clock.now_unix();

    auto conn = db->lock();
    auto stmt = TRY(conn->cached(record.id < 1 ? kInsertCharacterSql : kUpdateCharacterSql));
    // `skills_json` is stored as it came, unparsed; its levels are clamped when they are read.
    stmt->bind(1, name)
        .bind(2, clamp_level(record.skill_planetology))
        .bind(3, clamp_level(record.skill_advanced_planetology))
        .bind(4, clamp_level(record.skill_planetology_theory))
        .bind(5, clamp_level(record.skill_command_center_upgrades))
        .bind(6, record.skills_json)
        .bind(7, now);
    if (record.id < 1) {
        TRY(stmt->run());
        // Read while the connection is still locked, so that no other user of it can insert in
        // between and change the answer.
        return Json(conn->last_insert_rowid());
    }
    // Bound only now because the insert has no ?8. SQLite counts a matched row as changed even
    // when its values stay the same, so saving an unchanged character is not taken for a missing
    // one.
    stmt->bind(8, record.id);
    TRY(stmt->run());
    // An id no row has would otherwise answer success while nothing was saved.
    if (conn->changes() == 0) return Err("人物档案不存在：" + std::to_string(record.id));
    return Json(record.id);
}

Result<Json> delete_character(core::CommandContext& ctx) {
    auto id = TRY(ctx.args.i64("id"));
    auto db = TRY(state::open_current_cache(ctx.app()));
    TRY(delete_character_rows(*db, id));
    return Json(nullptr);
}

}  // namespace orvelle::inventory
