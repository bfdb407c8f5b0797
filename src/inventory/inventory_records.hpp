#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "util/json.hpp"
#include "util/result.hpp"
#include "util/sqlite.hpp"

namespace orvelle::state { class CacheDb; }

namespace orvelle::inventory {

// One row of `item_inventory`, one per type; also an element of a snapshot's "items".
struct ItemRecord {
    std::int64_t type_id = 0;
    std::int64_t quantity = 0;
    std::optional<double> volume_m3;  // of the whole stack, as the import stored it
    bool is_compressed = false;
    bool operator==(const ItemRecord&) const = default;
};

// One row of `blueprint_inventory`, one per type; also an element of a snapshot's "blueprints".
struct BlueprintRecord {
    std::int64_t type_id = 0;
    std::int64_t quantity = 0;
    std::optional<std::int32_t> me;
    std::optional<std::int32_t> te;
    std::int64_t remaining_runs = -1;  // -1 for an original
    bool is_original = false;
    std::optional<std::int64_t> max_runs;
    bool operator==(const BlueprintRecord&) const = default;
};

// Fields in declaration order; a volume that is not finite is written as null.
void to_json(Json& j, const ItemRecord& r);
void to_json(Json& j, const BlueprintRecord& r);

Result<ItemRecord> read_item_row(const util::sqlite::Statement& row);
Result<BlueprintRecord> read_blueprint_row(const util::sqlite::Statement& row);

// Loaders on a connection the caller has locked (and may hold inside its own transaction).
Result<std::vector<ItemRecord>> load_item_inventory(util::sqlite::Database& db);
Result<std::vector<BlueprintRecord>> load_blueprint_inventory(util::sqlite::Database& db);

// The same, each locking the state database for its one query.
Result<std::map<std::int64_t, std::int64_t>> load_item_stock(state::CacheDb& db);
Result<std::optional<BlueprintRecord>> load_blueprint_stock(state::CacheDb& db, std::int64_t type_id);
Result<std::vector<ItemRecord>> load_item_inventory(state::CacheDb& db);
Result<std::vector<BlueprintRecord>> load_blueprint_inventory(state::CacheDb& db);

}  // namespace orvelle::inventory
