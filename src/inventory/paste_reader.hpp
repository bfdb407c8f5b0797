#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "inventory/inventory_records.hpp"
#include "staticdata/sde_db.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace orvelle::state { class CacheDb; struct AppState; }

namespace orvelle::inventory {

// What the reader derives once from the static data: the name keys of its types, and the published types by
// their exact English or Chinese name (-1 where several share one).
struct StaticTypeNames {
    std::unordered_map<std::string, std::int64_t> keys;
    std::unordered_map<std::string, std::int64_t> exact;
    std::unordered_map<std::int64_t, staticdata::TypeInfo> published;
};

// Name key → type id, over the static data's English and Chinese names and the Chinese names learned
// since; the first type to produce a key keeps it, so a learned name never displaces a static one. The
// learned names are read afresh for every preview and import.
struct TypeNameIndex {
    std::shared_ptr<const StaticTypeNames> statics;
    std::unordered_map<std::string, std::int64_t> learned;

    std::optional<std::int64_t> find(const std::string& key) const;
    bool empty() const { return (!statics || statics->keys.empty()) && learned.empty(); }
};

// One resolved type of a paste, after merging its lines.
struct ParsedInventoryLine {
    std::int64_t type_id = 0;
    std::string name;
    std::optional<std::string> name_cn;
    std::int64_t quantity = 0;
    double unit_volume = 0;
    double total_volume = 0;
    bool is_compressed = false;
    bool is_blueprint = false;
    std::optional<std::int32_t> me;
    std::optional<std::int32_t> te;
    std::optional<std::int64_t> runs;  // -1 for an original
    std::optional<std::int64_t> max_runs;
    bool matched = true;
    std::string raw_name;  // the display name of the merged type, not the pasted text
    // Several pasted lines of one blueprint type: which lines, and what their one row keeps.
    std::optional<std::string> merge_note;
    std::int64_t dropped_copies = 0;  // pasted copies its row leaves out (原图优先)
    // An item's unit volumes as its lines report them, each once in paste order: an assembled ship and
    // packaged ones are two, where `unit_volume` would average them into a size no unit has.
    std::vector<double> unit_volumes;
};
void to_json(Json& j, const ParsedInventoryLine& line);

// A pasted name that matched no type, listed once.
struct UnmatchedPasteLine {
    std::string name;
    std::int64_t quantity = 0;
    bool is_blueprint_hint = false;
    bool operator==(const UnmatchedPasteLine&) const = default;
};
void to_json(Json& j, const UnmatchedPasteLine& line);

// A non-blank pasted line that gave no row: the parser could not read it, or its name matched no type.
struct UnreadPasteLine {
    std::int64_t line = 0;  // 1-based line number in the paste
    std::string text;       // the line, trimmed
    std::string reason;     // why it was left out (a Chinese sentence)
    bool operator==(const UnreadPasteLine&) const = default;
};
void to_json(Json& j, const UnreadPasteLine& line);

struct ParsedInventory {
    std::vector<ItemRecord> item_records;
    std::vector<BlueprintRecord> blueprint_records;
    std::int64_t parsed_lines = 0;
    std::vector<ParsedInventoryLine> items;
    std::vector<ParsedInventoryLine> blueprints;
    std::vector<UnmatchedPasteLine> unmatched;
    std::vector<UnreadPasteLine> unread;  // every line, in paste order
    std::int64_t total_quantity = 0;  // items and blueprints
    double total_volume = 0;
    std::int64_t existing_items = 0;
    std::int64_t existing_blueprints = 0;
};
// The preview record: every field but the two record lists.
Json preview_json(const ParsedInventory& parsed);

// Full-width forms folded, only letters and digits kept, lower-cased.
std::string normalize_name_key(std::string_view text);
bool is_compressed_name(std::string_view text, std::int64_t group_id);

// Fetches Chinese names of published blueprints the static data leaves unnamed: only when 20 or more are
// missing, at most once every 6 hours (the marker is written before the first request), 1000 ids a request.
// Network and store failures are dropped; only the reads can fail it.
Result<void> ensure_blueprint_names_zh(state::AppState& state, staticdata::SdeDb& sde);
Result<TypeNameIndex> build_type_name_index(staticdata::SdeDb& sde, state::CacheDb& db);
Result<ParsedInventory> parse_inventory_paste(staticdata::SdeDb& sde, std::string_view text, const TypeNameIndex& index);

inline constexpr const char* kNamesTryMarker = "type_names_zh_try";
inline constexpr std::int64_t kNamesRetrySeconds = 21600;

}  // namespace orvelle::inventory
