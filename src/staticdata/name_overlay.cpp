/*
 * Turns a JSON overlay of type names into rows of the `types` table. The version in the document
 * is compared with the stored marker first, and equal text ends the run before any type is
 * touched. Otherwise three passes run in a fixed order: add missing types, fill empty groups, set
 * Chinese names. The later passes therefore also reach rows the first one has just added. Entries
 * with unusable ids, names or groups are dropped while the sections are read, so the passes bind
 * only checked values.
 */
#include "staticdata/name_overlay.hpp"

#include <charconv>
#include <limits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "staticdata/sde_db.hpp"
#include "util/json.hpp"
#include "util/text.hpp"
#include "util/error_text.hpp"

namespace orvelle::staticdata {
namespace {

using util::sqlite::Database;
using util::sqlite::Statement;

constexpr std::string_view kCreateMetaSql = "CREATE TABLE IF NOT EXISTS meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)";
constexpr std::string_view kMarkerSql = "SELECT value FROM meta WHERE key = 'serenity_overlay'";
// The one name given fills both name columns, and the group comes third. A row that clashes with
// an existing key is ignored and adds 0 to the count.
constexpr std::string_view kInsertTypeSql =
    "INSERT OR IGNORE INTO types\n"
    "    (type_id, group_id, name, name_cn, volume, portion_size, market_group_id, published)\n"
    "    VALUES (?1, ?3, ?2, ?2, 0, 1, NULL, 1)";
// Only a missing group, NULL or 0, is filled; a group already set stays.
constexpr std::string_view kFillGroupSql =
    "UPDATE types SET group_id = ?1\n"
    "    WHERE type_id = ?2 AND (group_id IS NULL OR group_id = 0)";
constexpr std::string_view kSetNameSql = "UPDATE types SET name_cn = ?1 WHERE type_id = ?2";
constexpr std::string_view kWriteMarkerSql = "INSERT OR REPLACE INTO meta (key, value) VALUES ('serenity_overlay', ?1)";

// A decimal 64-bit id with an optional sign; anything else in a key is skipped.
std::optional<std::int64_t> parse_id(std::string_view key) {
    std::string_view digits = key;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    // from_chars takes a leading minus but no plus, so only the plus is dropped: "+34" gives 34
    // and "-5" gives -5. Too many digits fail in from_chars and give none.
    std::string_view number = key.front() == '-' ? key : digits;
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
    return value;
}

// A JSON integer that fits a signed 64-bit number.
std::optional<std::int64_t> json_i64(const Json& value) {
    // Unsigned is tested first because is_number_integer is true for unsigned values too, and a
    // value above the signed maximum would not survive the conversion.
    if (value.is_number_unsigned()) {
        auto u = value.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

// The pointer refers into `doc`, which must outlive it. A missing section and one that is not an
// object both give null, which callers read as no entries.
const Json* section(const Json& doc, const char* key) {
    if (!doc.is_object()) return nullptr;
    auto it = doc.find(key);
    if (it == doc.end() || !it->is_object()) return nullptr;
    return &*it;
}

// Each (id, usable Chinese name) of a names section: blank names and non-numeric keys are skipped.
std::vector<std::pair<std::int64_t, std::string>> name_entries(const Json& doc, const char* key) {
    std::vector<std::pair<std::int64_t, std::string>> entries;
    if (const Json* names = section(doc, key)) {
        for (const auto& [id_text, value] : names->items()) {
            auto id = parse_id(id_text);
            if (!id || !value.is_string()) continue;
            auto name = value.get<std::string>();
            if (util::is_blank(name)) continue;
            entries.emplace_back(*id, std::move(name));  // stored exactly as written, blanks around it included
        }
    }
    return entries;
}

// Groups below 1 are dropped, since 0 stands for "no group" in the insert and in the fill query.
std::vector<std::pair<std::int64_t, std::int64_t>> group_entries(const Json& doc) {
    std::vector<std::pair<std::int64_t, std::int64_t>> entries;
    if (const Json* groups = section(doc, "extra_groups")) {
        for (const auto& [id_text, value] : groups->items()) {
            auto id = parse_id(id_text);
            auto group = json_i64(value);
            if (id && group && *group >= 1) entries.emplace_back(*id, *group);
        }
    }
    return entries;
}

// The statement is reset before a failure is passed on. The change count belongs to the last
// completed statement, so it is read before another one runs.
Result<std::uint64_t> run_counted(Database& db, Statement& stmt) {
    auto done = stmt.run();
    stmt.reset();
    TRY(std::move(done));
    return static_cast<std::uint64_t>(db.changes());
}

}  // namespace

Result<std::uint64_t> apply_name_overlay(staticdata::SdeDb& sde, std::string_view document) {
    Json doc;
    try {
        doc = Json::parse(document);
    } catch (const Json::parse_error& e) {
        return Err("名称覆盖包解析失败：" + util::json_error_text(e));
    }
    // A missing version, or one that is not an integer, counts as 1: "version": "4" in quotes is
    // compared as 1.
    std::int64_t version = 1;
    if (doc.is_object())
        if (auto it = doc.find("version"); it != doc.end()) version = json_i64(*it).value_or(1);
    const std::string version_text = std::to_string(version);

    auto db = sde.connection();
    // Comes before the marker query, which would fail on a database without the `meta` table.
    if (auto created = db->exec(kCreateMetaSql); !created) return Err(created.error());
    {
        auto marker = TRY(db->prepare(kMarkerSql));
        auto row = TRY(marker.step());
        // Texts are compared for equality, not order, so a lower version than the stored one is
        // applied as well.
        if (row && marker.text(0) == version_text) return 0u;
    }

    const auto groups = group_entries(doc);
    std::unordered_map<std::int64_t, std::int64_t> group_of(groups.begin(), groups.end());
    std::uint64_t changed = 0;

    util::sqlite::Transaction tx(*db);
    if (auto begun = tx.begun(); !begun) return Err(begun.error());

    auto insert = TRY(db->prepare(kInsertTypeSql));
    for (const auto& [id, name] : name_entries(doc, "extra_types")) {
        auto it = group_of.find(id);
        // A type without an entry in `extra_groups` gets group 0, the value the next pass treats
        // as empty.
        insert.bind(1, id).bind(2, name).bind(3, it == group_of.end() ? std::int64_t{0} : it->second);
        auto n = TRY(run_counted(*db, insert));
        changed += n;
    }

    auto fill_group = TRY(db->prepare(kFillGroupSql));
    // New types already carry their group from the insert; this pass is for rows that were there
    // before.
    for (const auto& [id, group] : groups) {
        fill_group.bind(1, group).bind(2, id);
        auto n = TRY(run_counted(*db, fill_group));
        changed += n;
    }

    auto set_name = TRY(db->prepare(kSetNameSql));
    for (const auto& [id, name] : name_entries(doc, "names")) {
        set_name.bind(1, name).bind(2, id);
        // SQLite counts each row an UPDATE matches, even if the value stays the same, so a type
        // both added and named here adds 2 to the total.
        auto n = TRY(run_counted(*db, set_name));
        changed += n;
    }

    auto marker = TRY(db->prepare(kWriteMarkerSql));
    marker.bind(1, version_text);
    TRY(marker.run());
    marker.reset();
    TRY(tx.commit());
    return changed;
}

}  // namespace orvelle::staticdata
