/*
 * Answers the fitting window's questions about types: filtered searches, counts per market group
 * or type group, the ship list, charges and skills. The type lists from the fitting database share
 * one SELECT, whose column order fit_type_from_row relies on, and the two counting functions run
 * the ordinary search with some filters removed. Statements are mostly cached by their SQL text,
 * so filters are bound as values instead of changing that text. The ship list also adds ships from
 * the static data, marked as unsupported. Database errors go back to the caller, except that
 * failing static data merely leaves those extra ships out.
 */
#include "fitting/fit_types.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "fitting/fitting_db.hpp"
#include "staticdata/sde_db.hpp"
#include "util/error_text.hpp"
#include "util/saturating.hpp"
#include "util/text.hpp"

namespace orvelle::fitting {
namespace {

using util::sqlite::Statement;

// The base of every type list: fourteen columns, the attribute columns each one correlated look-up of the
// (type, attribute) key. A slot effect counts only when the effects table knows it; weapons that carry no
// slot effect are taken as high-slot by their damage multiplier or their first charge group.
constexpr std::string_view kFitTypeSelect = R"(SELECT t.id, t.name_cn, t.name_en, t.group_id, g.name, t.category_id, t.icon_id,
  COALESCE(
    (SELECT te.effect_id FROM type_effects te
      WHERE te.type_id = t.id AND te.effect_id IN (11, 12, 13, 2663)
        AND EXISTS (SELECT 1 FROM effects e WHERE e.id = te.effect_id) LIMIT 1),
    CASE WHEN EXISTS (SELECT 1 FROM type_attrs a WHERE a.type_id = t.id AND a.attr_id IN (64, 604) AND a.value > 0)
         THEN 12 END) AS slot_effect,
  COALESCE((SELECT value FROM type_attrs WHERE type_id = t.id AND attr_id = 50), 0) AS cpu_usage,
  COALESCE((SELECT value FROM type_attrs WHERE type_id = t.id AND attr_id = 30), 0) AS pg_usage,
  CAST((SELECT value FROM type_attrs WHERE type_id = t.id AND attr_id = 422) AS INTEGER) AS tech_level,
  CAST((SELECT value FROM type_attrs WHERE type_id = t.id AND attr_id = 633) AS INTEGER) AS meta_level,
  COALESCE(t.supported, 1) AS supported,
  t.market_group_id
FROM types t LEFT JOIN groups g ON g.id = t.group_id
)";

// Attributes whose value is the group id of a ship the type may be fitted to. The list below does
// the same for single ship types.
constexpr std::string_view kShipGroupAttrs =
    "1298, 1299, 1300, 1301, 1872, 1879, 1880, 1881, 2065, 2396, 2476, 2477, 2478, 2479, 2480, 2481, 2482, 2483, 2484, 2485";
constexpr std::string_view kShipTypeAttrs =
    "1302, 1303, 1304, 1305, 1944, 2103, 2463, 2488, 2758, 5293, 5294, 5295, 5400, 5401, 5402, 5403, 5404, 5405, 5948";

// The ship-restriction attributes lie within these id ranges: a range seek over the type's attributes, then
// the list, is one short scan per type where a seek per listed id would be twenty.
constexpr std::string_view kShipGroupRange = "BETWEEN 1298 AND 2485";
// The two ranges overlap: 1302 lies in the group range but belongs to the type list, so the IN
// list is still needed after the range. An id added to a list must also lie within its range, or
// it is never seen.
constexpr std::string_view kShipTypeRange = "BETWEEN 1302 AND 5948";

// Every filter is always bound; an "off" filter is bound so that its condition holds. The market-group text is
// cut once into the pieces that stand between two commas: a type matches when its group id, as text, is one
// of them, which is exactly when ",id," occurs in the text, without scanning the text once per type.
std::string type_search_sql(std::string_view extra_condition) {
    // For ",4,61," the first row keeps "4,61," with no piece, then come the pieces "4" and "61",
    // and the walk stops when no comma is left. Text before the first comma or after the last one
    // is never a piece, so "4,61" without outer commas matches nothing.
    std::string sql = R"(WITH RECURSIVE market_group_pieces(rest, piece) AS (
  SELECT substr(?10, instr(?10, ',') + 1), NULL WHERE instr(?10, ',') > 0
  UNION ALL
  SELECT substr(rest, instr(rest, ',') + 1), substr(rest, 1, instr(rest, ',') - 1)
    FROM market_group_pieces WHERE instr(rest, ',') > 0)
)";
    sql += kFitTypeSelect;
    sql += R"(WHERE t.category_id = ?1
  AND (?2 = '' OR t.name_cn LIKE ?3 OR t.name_en LIKE ?3)
  AND (?5 <= 0 OR COALESCE((SELECT value FROM type_attrs WHERE type_id = t.id AND attr_id = 30), 0) <= ?5)
  AND (?6 <= 0 OR COALESCE((SELECT value FROM type_attrs WHERE type_id = t.id AND attr_id = 50), 0) <= ?6)
  AND (?7 <= 0 OR (SELECT value FROM type_attrs WHERE type_id = t.id AND attr_id = 1547) = ?7)
  AND (?8 <= 0 OR t.group_id = ?8)
  AND (?9 = 0 OR COALESCE((SELECT value FROM type_attrs WHERE type_id = t.id AND attr_id = 64), 0) = 0)
  AND (?10 = '' OR CAST(COALESCE(t.market_group_id, 0) AS TEXT) IN
       (SELECT piece FROM market_group_pieces WHERE piece IS NOT NULL))
)";
    // No restriction attribute: any ship; else one of them must name the ship's group (or type).
    auto restriction = [&](std::string_view param, std::string_view range, std::string_view ids) {
        // Each comparison yields 1 or 0 and MAX keeps the best. For ship group 25, values 26 and
        // 25 give 1, and the type stays; 26 alone gives 0, and it goes. With no such attribute MAX
        // is NULL, which COALESCE turns into 1. A parameter of 0 or less skips the test.
        sql += "  AND (";
        sql += param;
        sql += " <= 0 OR COALESCE((SELECT MAX(CAST(value AS INTEGER) = ";
        sql += param;
        sql += ") FROM type_attrs\n       WHERE type_id = t.id AND attr_id ";
        sql += range;
        sql += " AND attr_id IN (";
        sql += ids;
        sql += ")), 1))\n";
    };
    restriction("?11", kShipGroupRange, kShipGroupAttrs);
    restriction("?12", kShipTypeRange, kShipTypeAttrs);
    // This goes into the SQL as it stands, so it must be a fixed text such as those in kind_of and
    // never user input.
    if (!extra_condition.empty()) {
        sql += "  AND ";
        sql += extra_condition;
        sql += "\n";
    }
    // Supported types come first, then those needing at most 20000 powergrid. A missing tech level
    // counts as 9 and so sorts late, while a missing meta level counts as 0 and sorts early. The
    // limit applies after this order, so the rows cut off are the last ones.
    sql += R"(ORDER BY (COALESCE(t.supported, 1) = 0), (pg_usage > 20000), COALESCE(tech_level, 9), COALESCE(meta_level, 0),
  t.name_cn, t.name_en
LIMIT ?4)";
    return sql;
}

// What a kind text means to the search: a category, and an SQL condition for kinds that are only
// part of one.
struct Kind {
    std::int64_t category_id;
    std::string_view extra_condition;
};

// Exact and case-sensitive; any other text is a module.
Kind kind_of(std::string_view kind) {
    if (kind == "ship") return {6, ""};
    if (kind == "drone") return {18, ""};
    if (kind == "module") return {7, ""};
    if (kind == "charge") return {8, ""};
    // Implants and boosters share category 20, and group 303 alone tells them apart. The two
    // conditions are complements, so a type of that category with a group falls under exactly one
    // kind.
    if (kind == "implant") return {20, "t.group_id <> 303"};
    if (kind == "booster") return {20, "t.group_id = 303"};
    if (kind == "fighter") return {87, "t.group_id NOT IN (4777,4778,4779)"};
    if (kind == "subsystem") return {32, ""};
    return {7, ""};
}

constexpr std::int64_t kDefaultSearchLimit = 200;
constexpr std::int64_t kMaxSearchLimit = 5000;
constexpr std::int64_t kDefaultChargeLimit = 120;
constexpr std::int64_t kMaxChargeLimit = 500;
// Must equal the highest numbered parameter in type_search_sql. query_fit_types compares the two
// before it binds.
constexpr int kSearchParameters = 12;

// SQLite may return no column name when memory runs out, hence the "?" in its place.
std::string null_column_error(const Statement& row, int column) {
    const char* name = sqlite3_column_name(row.raw(), column);
    return util::column_type_error_text("Invalid column type Null at index: " + std::to_string(column) +
                                        ", name: " + (name ? name : "?"));
}

// A NULL in a column that must have a value is an error, because reading it as 0 would pass for a
// real id.
Result<std::int64_t> required_i64(const Statement& row, int column) {
    if (row.is_null(column)) return Err(null_column_error(row, column));
    return row.i64(column);
}

Result<std::string> required_text(const Statement& row, int column) {
    if (row.is_null(column)) return Err(null_column_error(row, column));
    return row.text(column);
}

// The category decides first, so a subsystem is named as such whatever its slot effect. Otherwise
// the effect chosen by the SELECT is translated, with 12 also standing for weapons recognised by
// their attributes.
std::optional<std::string> slot_name(std::int64_t category_id, std::optional<std::int64_t> slot_effect) {
    if (category_id == 32) return "subsystem";
    if (!slot_effect) return std::nullopt;
    switch (*slot_effect) {
        case 11: return "low";
        case 12: return "high";
        case 13: return "medium";
        case 2663: return "rig";
        default: return std::nullopt;
    }
}

// The numbers are column positions in kFitTypeSelect. Adding or moving a column there means
// renumbering here.
Result<FitTypeRecord> fit_type_from_row(const Statement& row) {
    FitTypeRecord r;
    r.type_id = TRY(required_i64(row, 0));
    r.name_cn = row.opt_text(1);
    r.name_en = TRY(required_text(row, 2));
    r.group_id = TRY(required_i64(row, 3));
    r.group_name = row.opt_text(4);
    r.category_id = TRY(required_i64(row, 5));
    r.icon_id = row.opt_i64(6);
    r.slot = slot_name(r.category_id, row.opt_i64(7));
    r.cpu = row.f64(8);
    r.powergrid = row.f64(9);
    r.tech_level = row.opt_i64(10);
    r.meta_level = row.opt_i64(11);
    r.supported = row.i64(12) != 0;
    r.market_group_id = row.opt_i64(13);
    return r;
}

// One row that can't be read fails the whole list; no partial result is returned.
Result<std::vector<FitTypeRecord>> read_fit_types(Statement& stmt) {
    std::vector<FitTypeRecord> out;
    while (TRY(stmt.step())) out.push_back(TRY(fit_type_from_row(stmt)));
    return out;
}

// Raises 0 and negative limits to 1. This matters because SQLite takes a negative LIMIT as no
// limit at all.
std::int64_t clamp_limit(std::int64_t limit, std::int64_t max) { return std::clamp<std::int64_t>(limit, 1, max); }

// The display name the ship list sorts by: the Chinese name whenever there is one, even an empty one.
const std::string& ship_sort_name(const FitTypeRecord& r) { return r.name_cn ? *r.name_cn : r.name_en; }

// Looks for a code point from U+4E00 to U+9FFF, the basic block of Chinese characters. One is
// enough, so a name that mixes them with Latin letters passes.
bool has_ideograph(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        char32_t c = util::next_code_point(text, pos);
        if (c >= 0x4E00 && c <= 0x9FFF) return true;
    }
    return false;
}

// The words are matched anywhere in the name and by exact bytes, so case matters.
bool has_excluded_word(std::string_view name) {
    return std::any_of(std::begin(kFitShipExcludedWords), std::end(kFitShipExcludedWords),
                       [&](std::string_view word) { return name.find(word) != std::string_view::npos; });
}

// The ships the static data knows; an unreadable static data gives an error that the caller drops.
Result<std::vector<FitTypeRecord>> static_data_ships(staticdata::SdeDb& sde) {
    // The inner join drops types whose group is unknown, since the category is held by the group.
    constexpr std::string_view kSql =
        "SELECT t.type_id, t.name_cn, t.name, t.group_id, g.name FROM types t JOIN groups g ON g.group_id = t.group_id "
        "WHERE g.category_id = 6";
    auto db = sde.connection();
    auto stmt = TRY(db->prepare(kSql));
    std::vector<FitTypeRecord> out;
    while (TRY(stmt.step())) {
        FitTypeRecord r;
        r.type_id = TRY(required_i64(stmt, 0));
        r.name_cn = stmt.opt_text(1);
        r.name_en = TRY(required_text(stmt, 2));
        r.group_id = TRY(required_i64(stmt, 3));
        r.group_name = stmt.opt_text(4);
        r.category_id = 6;
        // These ships are unknown to the fitting database, so they are marked unsupported, and
        // fit_ship_less puts them after the supported ones.
        r.supported = false;
        out.push_back(std::move(r));
    }
    return out;
}

}  // namespace

// Absent optional values are written as null, so a record has the same keys whatever it holds.
void to_json(Json& j, const FitTypeRecord& r) {
    j = Json::object();
    j["type_id"] = r.type_id;
    j["name_cn"] = staticdata::json_or_null(r.name_cn);
    j["name_en"] = r.name_en;
    j["group_id"] = r.group_id;
    j["group_name"] = staticdata::json_or_null(r.group_name);
    j["category_id"] = r.category_id;
    j["slot"] = staticdata::json_or_null(r.slot);
    j["icon_id"] = staticdata::json_or_null(r.icon_id);
    j["cpu"] = r.cpu;
    j["powergrid"] = r.powergrid;
    j["tech_level"] = staticdata::json_or_null(r.tech_level);
    j["meta_level"] = staticdata::json_or_null(r.meta_level);
    j["supported"] = r.supported;
    j["market_group_id"] = staticdata::json_or_null(r.market_group_id);
}

// Starting from an array makes an empty list come out as [] and not as null.
Json fit_types_to_json(const std::vector<FitTypeRecord>& records) {
    Json out = Json::array();
    for (const auto& r : records) out.push_back(Json(r));
    return out;
}

void to_json(Json& j, const MarketGroupNode& n) {
    j = Json::object();
    j["id"] = n.id;
    j["parent_id"] = n.parent_id;
    j["name"] = n.name;
    j["count"] = n.count;
}

void to_json(Json& j, const FitTypeGroup& g) {
    j = Json::object();
    j["group_id"] = g.group_id;
    j["name"] = g.name;
    j["count"] = g.count;
}

void to_json(Json& j, const FitSkill& s) {
    j = Json::object();
    j["id"] = s.id;
    j["name_cn"] = staticdata::json_or_null(s.name_cn);
    j["name_en"] = s.name_en;
}

// Runs the shared search and then drops records outside the wanted slot. A record without a slot
// never equals a wanted one, so it goes too. An empty slot text means no slot filter.
Result<std::vector<FitTypeRecord>> query_fit_types(FittingDb& db, const FitTypeFilter& f) {
    auto kind = kind_of(f.kind);
    // Trimmed first, so a query of blanks alone becomes empty and switches the name filter off.
    std::string query(util::trim_unicode(f.query));
    auto conn = db.connection();
    // The text varies only with the kind's extra condition, so the cache holds four variants of
    // this statement at most.
    auto stmt = TRY(conn->cached(type_search_sql(kind.extra_condition)));
    int parameters = sqlite3_bind_parameter_count(stmt->raw());
    if (parameters != kSearchParameters)
        return Err("Wrong number of parameters passed to query. Got " + std::to_string(kSearchParameters) + ", needed " +
                   std::to_string(parameters));
    // An absent filter is bound as 0 or as empty text, the values that the SQL takes as off. The
    // query is bound twice: plain, to test whether it is empty, and between percent signs as the
    // LIKE pattern.
    stmt->bind(1, kind.category_id)
        .bind(2, query)
        .bind(3, "%" + query + "%")
        .bind(4, clamp_limit(f.limit.value_or(kDefaultSearchLimit), kMaxSearchLimit))
        .bind(5, f.max_powergrid.value_or(0.0))
        .bind(6, f.max_cpu.value_or(0.0))
        .bind(7, f.rig_size.value_or(0))
        .bind(8, f.group_id.value_or(0))
        .bind(9, f.hide_turret ? 1 : 0)
        .bind(10, f.market_groups.value_or(""))
        .bind(11, f.ship_group.value_or(0))
        .bind(12, f.ship_type.value_or(0));
    auto records = TRY(read_fit_types(*stmt));
    // After the limit, as the view expects: a slot search may return fewer rows than exist.
    if (f.slot && !f.slot->empty())
        std::erase_if(records, [&](const FitTypeRecord& r) { return r.slot != *f.slot; });
    return records;
}

// Takes the filter by value because it is changed here. The query, group and market-group choices
// are dropped so that the counts stay the same while the user moves through the tree; kind, slot,
// size and ship limits still apply.
Result<std::vector<MarketGroupNode>> build_market_tree(FittingDb& db, FitTypeFilter filter) {
    filter.query.clear();
    filter.limit = kMaxSearchLimit;
    filter.group_id.reset();
    filter.market_groups.reset();
    auto records = TRY(query_fit_types(db, filter));
    std::unordered_map<std::int64_t, std::int64_t> counts;
    // Types without a market group have no place in the tree and are not counted. The counts cover
    // at most the 5000 rows the search returns.
    for (const auto& r : records)
        if (r.market_group_id) ++counts[*r.market_group_id];

    constexpr std::string_view kSql = "SELECT id, parent_id, COALESCE(name, '') FROM market_groups ORDER BY id";
    auto conn = db.connection();
    auto stmt = TRY(conn->cached(std::string(kSql)));
    std::vector<MarketGroupNode> out;
    while (TRY(stmt->step())) {
        MarketGroupNode n;
        n.id = TRY(required_i64(*stmt, 0));
        n.parent_id = TRY(required_i64(*stmt, 1));
        n.name = stmt->text(2);
        // A node counts only the types placed directly in it. Those of its child groups are not
        // added, and a node without types is still returned.
        if (auto it = counts.find(n.id); it != counts.end()) n.count = it->second;
        out.push_back(std::move(n));
    }
    return out;
}

// Unlike build_market_tree this keeps the query text, so the groups follow what is typed. The ship
// restrictions are dropped here, though the tree keeps them.
Result<std::vector<FitTypeGroup>> group_fit_types(FittingDb& db, FitTypeFilter filter) {
    filter.limit = kMaxSearchLimit;
    filter.group_id.reset();
    filter.market_groups.reset();
    filter.ship_group.reset();
    filter.ship_type.reset();
    auto records = TRY(query_fit_types(db, filter));
    std::vector<FitTypeGroup> groups;
    std::unordered_map<std::int64_t, std::size_t> at;
    for (const auto& r : records) {
        // The map holds each group's index in the vector. For group ids 7, 9, 7 the first two
        // create entries 0 and 1, and the third finds index 0 and raises its count to 2. A group
        // takes its name from its first record.
        auto [it, fresh] = at.try_emplace(r.group_id, groups.size());
        if (fresh) groups.push_back({r.group_id, r.group_name.value_or(""), 1});
        else ++groups[it->second].count;
    }
    // Largest groups first. The stable sort leaves groups of equal size in the order in which the
    // search met them.
    std::stable_sort(groups.begin(), groups.end(), [](const auto& a, const auto& b) { return a.count > b.count; });
    return groups;
}

// Supported ships come first, then lower group ids, then names. Each field is compared only when
// the earlier ones are equal, which keeps the strict ordering that the sort requires.
bool fit_ship_less(const FitTypeRecord& a, const FitTypeRecord& b) {
    if (a.supported != b.supported) return a.supported;
    if (a.group_id != b.group_id) return a.group_id < b.group_id;
    // std::string compares as unsigned bytes: UTF-8 byte order, a prefix first.
    return ship_sort_name(a) < ship_sort_name(b);
}

Result<std::vector<FitTypeRecord>> list_fit_ship_records(FittingDb& db, staticdata::SdeDb& sde) {
    std::vector<FitTypeRecord> ships;
    {
        auto conn = db.connection();
        std::string sql(kFitTypeSelect);
        sql += "WHERE t.category_id = 6 ORDER BY t.group_id, t.name_cn, t.name_en";
        auto stmt = TRY(conn->cached(sql));
        ships = TRY(read_fit_types(*stmt));
    }  // the fitting lock is released before the static-data lock is taken
    // When both databases know a ship, the fitting record is kept, as it carries the slot, cpu and
    // level data that the static one lacks.
    std::unordered_set<std::int64_t> known;
    for (const auto& s : ships) known.insert(s.type_id);

    // A failure to read the static data is ignored on purpose: the fitting database's own ships
    // are still a usable list.
    if (auto extra = static_data_ships(sde)) {
        for (auto& s : *extra) {
            if (known.contains(s.type_id)) continue;
            const std::string& display = s.name_cn ? *s.name_cn : s.name_en;
            // Extra ships are added only when the shown name has a Chinese character and no
            // excluded word. A ship whose Chinese name is present but empty is therefore left out,
            // even if its English name is filled.
            if (!has_ideograph(display) || has_excluded_word(display)) continue;
            ships.push_back(std::move(s));
        }
    }
    // The SQL order can't stand once extra ships are appended, so the whole list is sorted again
    // by the display rule.
    std::stable_sort(ships.begin(), ships.end(), fit_ship_less);
    return ships;
}

// Rows come back in the database's order and not in that of the ids. An unknown id gives no row
// and a repeated one gives a single row, so callers must match results by type_id and not by
// position.
Result<std::vector<FitTypeRecord>> load_fit_types(FittingDb& db, const std::vector<std::int64_t>& ids) {
    if (ids.empty()) return std::vector<FitTypeRecord>{};
    std::string sql(kFitTypeSelect);
    sql += "WHERE t.id IN (";
    // Three ids give "?,?,?". The ids are bound below, and SQLite numbers its parameters from 1.
    for (std::size_t i = 0; i < ids.size(); ++i) sql += i == 0 ? "?" : ",?";
    sql += ")";
    auto conn = db.connection();
    // One statement per list length would fill the cache; these are prepared per call.
    auto stmt = TRY(conn->prepare(sql));
    for (std::size_t i = 0; i < ids.size(); ++i) stmt.bind(static_cast<int>(i + 1), ids[i]);
    return read_fit_types(stmt);
}

Result<std::vector<FitTypeRecord>> query_fit_charges(FittingDb& db, const std::vector<std::int64_t>& groups,
                                                     std::optional<std::int64_t> limit,
                                                     std::optional<std::int64_t> charge_size) {
    // No groups can match no charge, so the database is not asked.
    if (groups.empty()) return std::vector<FitTypeRecord>{};
    // The groups go in as one JSON list: a numbered parameter per group costs SQLite a search of the
    // parameters seen so far, square in the list's length, and one cached statement per length.
    static const std::string kSql = std::string(kFitTypeSelect) + R"(WHERE t.category_id = 8
  AND t.group_id IN (SELECT value FROM json_each(?1))
  AND (?2 <= 0 OR (SELECT value FROM type_attrs WHERE type_id = t.id AND attr_id = 128) = ?2)
ORDER BY COALESCE(meta_level, 0), t.name_cn, t.name_en
LIMIT ?3)";
    auto conn = db.connection();
    auto stmt = TRY(conn->cached(kSql));
    // Groups 83 and 85 are bound as the text "[83,85]", which json_each turns into one row per id.
    stmt->bind(1, Json(groups).dump());
    stmt->bind(2, charge_size.value_or(0));
    // An absent limit means 120 rows. A given one is held between 1 and 500, so 0 gives 1 and 900
    // gives 500.
    stmt->bind(3, limit ? clamp_limit(*limit, kMaxChargeLimit) : kDefaultChargeLimit);
    return read_fit_types(*stmt);
}

// Attribute values are read as floating point and converted with saturation, so a huge value can't
// overflow the id. Values of zero or less name no group and are skipped. Repeated groups are kept,
// and no order is promised.
Result<std::vector<std::int64_t>> load_charge_groups(FittingDb& db, std::int64_t type_id) {
    constexpr std::string_view kSql =
        "SELECT value FROM type_attrs WHERE type_id = ?1 AND attr_id BETWEEN 604 AND 608 AND value > 0";
    auto conn = db.connection();
    auto stmt = TRY(conn->cached(std::string(kSql)));
    stmt->bind(1, type_id);
    std::vector<std::int64_t> out;
    while (TRY(stmt->step())) out.push_back(util::saturating_i64(stmt->f64(0)));
    return out;
}

// No row means the type has no charge size and gives an empty result, whereas a row with NULL
// gives 0. query_fit_charges treats both as no size filter.
Result<std::optional<std::int64_t>> load_charge_size(FittingDb& db, std::int64_t type_id) {
    constexpr std::string_view kSql = "SELECT value FROM type_attrs WHERE type_id = ?1 AND attr_id = 128";
    auto conn = db.connection();
    auto stmt = TRY(conn->cached(std::string(kSql)));
    stmt->bind(1, type_id);
    if (!TRY(stmt->step())) return std::optional<std::int64_t>();
    if (stmt->is_null(0)) return std::optional<std::int64_t>(0);  // not a number: truncates to 0
    return std::optional<std::int64_t>(util::saturating_i64(stmt->f64(0)));
}

Result<std::optional<double>> load_attr_value(FittingDb& db, std::int64_t type_id, std::int64_t attr_id) {
    constexpr std::string_view kSql = "SELECT value FROM type_attrs WHERE type_id = ?1 AND attr_id = ?2";
    auto conn = db.connection();
    auto stmt = TRY(conn->cached(std::string(kSql)));
    stmt->bind(1, type_id).bind(2, attr_id);
    if (!TRY(stmt->step())) return std::optional<double>();
    auto value = stmt->opt_f64(0);
    // A missing row, a NULL and an infinite or NaN value all come back as absent, so callers can
    // calculate with any value they get.
    if (!value || !std::isfinite(*value)) return std::optional<double>();
    return value;
}

// Skills without a Chinese name come first, because SQLite sorts NULL before text. A missing
// English name fails the whole list.
Result<std::vector<FitSkill>> load_fit_skills(FittingDb& db) {
    constexpr std::string_view kSql = "SELECT id, name_cn, name_en FROM skills ORDER BY name_cn, name_en";
    auto conn = db.connection();
    auto stmt = TRY(conn->cached(std::string(kSql)));
    std::vector<FitSkill> out;
    while (TRY(stmt->step())) {
        FitSkill s;
        s.id = TRY(required_i64(*stmt, 0));
        s.name_cn = stmt->opt_text(1);
        s.name_en = TRY(required_text(*stmt, 2));
        out.push_back(std::move(s));
    }
    return out;
}

}  // namespace orvelle::fitting
