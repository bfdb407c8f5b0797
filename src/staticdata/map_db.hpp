#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "staticdata/sde_db.hpp"
#include "util/json.hpp"
#include "util/result.hpp"
#include "util/sqlite.hpp"

namespace orvelle::staticdata {

// System id → the systems one jump away, in the order the jump rows came.
using JumpGraph = std::unordered_map<std::int64_t, std::vector<std::int64_t>>;
// System id → jumps from the source; only reachable systems have an entry.
using JumpDistances = std::unordered_map<std::int64_t, std::uint64_t>;

// One star-map file. The connection and the jump cache are locked apart, and never together, so a
// breadth-first search runs while another thread queries the file.
class MapDb {
public:
    explicit MapDb(util::sqlite::Database connection) : connection_(std::move(connection)) {}
    MapDb(const MapDb&) = delete;
    MapDb& operator=(const MapDb&) = delete;

    Locked<util::sqlite::Database> connection() { return {connection_mutex_, connection_}; }

    struct JumpCache {
        std::shared_ptr<const JumpGraph> graph;  // built on first use, then kept
        std::int64_t last_from = 0;
        std::shared_ptr<const JumpDistances> last_distances;  // of the latest search only
    };
    Locked<JumpCache> jump_cache() { return {jump_cache_mutex_, jump_cache_}; }

private:
    std::mutex jump_cache_mutex_;
    JumpCache jump_cache_;
    std::mutex connection_mutex_;
    util::sqlite::Database connection_;
};

// "map_tq.sqlite" serves serenity and tranquility, "map_dawn.sqlite" serves dawn; a map that failed to open
// stays empty for the whole run, with no fallback to the other.
struct MapDbs {
    std::shared_ptr<MapDb> global;
    std::shared_ptr<MapDb> dawn;
};

// The map of a server by its id text ("serenity", "dawn", "tranquility"); null when that map is absent.
MapDb* map_for_server(const MapDbs& maps, std::string_view server_id);

struct SystemHit {
    std::int64_t id = 0;
    std::string name;  // the Chinese name, or the English one when the map has none
    std::string name_en;
    std::int64_t region_id = 0;
    double security = 0;
    bool operator==(const SystemHit&) const = default;
};
inline void to_json(Json& j, const SystemHit& h) {
    j = Json{{"id", h.id}, {"name", h.name}, {"name_en", h.name_en}, {"region_id", h.region_id}, {"security", h.security}};
}

// One system as the star map knows it, with the names of its constellation and region (Chinese where the map
// has them, else English; empty when the map lacks that row).
struct MapSystem {
    std::int64_t id = 0;
    std::string name;
    std::string constellation_name;
    std::string region_name;
    double security = 0;
};

// The system of that id; none when the map has no such system.
Result<std::optional<MapSystem>> find_map_system(MapDb& map, std::int64_t id);

// Opens an existing star map for reading and writing with a 5 s busy time-out; never creates one.
Result<std::shared_ptr<MapDb>> open_map_db(const std::filesystem::path& path);

// Jump counts from one system over the directed jumps. The graph is read once per map; the latest
// answer is kept and handed out shared.
Result<std::shared_ptr<const JumpDistances>> jump_distances_from(MapDb& map, std::int64_t from);

// Exact Chinese name, or English name with ASCII case ignored; the name is used as given.
Result<std::optional<std::int64_t>> find_system_by_name(MapDb& map, std::string_view name);

// Systems whose name contains the query, or whose id is the query; exact matches first. The limit is
// clamped to 1..50, 12 when absent. `map` is the current server's map, null when it is absent.
Result<std::vector<SystemHit>> search_map_systems(MapDb* map, std::string_view query, std::optional<std::int64_t> limit);

}  // namespace orvelle::staticdata
