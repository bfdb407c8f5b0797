/*
 * Answers questions about one star map: systems by name, id or search text, and jump counts from a
 * system. Queries borrow the map's connection for as long as they run and use cached statements.
 * Jump counts come from memory instead: the jump table is read once into a graph, searched
 * breadth-first with neither lock held, and the result is kept in the map's jump cache. Keep the
 * two locks apart when changing this, so a long search never blocks a query.
 */
#include "staticdata/map_db.hpp"

#include <algorithm>
#include <deque>

#include "staticdata/sql_columns.hpp"
#include "util/text.hpp"

namespace orvelle::staticdata {
namespace {

// Each row is one direction only, so a link that works both ways needs two rows.
const std::string kJumpsSql = "SELECT from_id, to_id FROM jumps";
// COLLATE NOCASE belongs to the English comparison only: Chinese names must match exactly.
const std::string kSystemByNameSql = "SELECT id FROM systems WHERE name_zh = ?1 OR name_en = ?1 COLLATE NOCASE LIMIT 1";
// ?1 is the query between percent signs, ?2 the bare query and ?3 the row limit. Exact matches
// sort first, then systems that have a Chinese name, then shorter names. An id matches only in
// full: "3000" does not find 30000142 by its id.
const std::string kSearchSystemsSql =
    "SELECT id, name_en, name_zh, region_id, security FROM systems"
    " WHERE name_zh LIKE ?1 OR name_en LIKE ?1 OR CAST(id AS TEXT) = ?2"
    " ORDER BY CASE WHEN name_zh = ?2 OR name_en = ?2 OR CAST(id AS TEXT) = ?2 THEN 0 ELSE 1 END,"
    " (name_zh IS NULL), length(COALESCE(name_zh, name_en)), name_en"
    " LIMIT ?3";
// The left joins keep a system whose constellation or region row is absent, and the final '' gives
// its name column a text rather than null.
const std::string kSystemByIdSql =
    "SELECT s.id, COALESCE(s.name_zh, s.name_en), COALESCE(c.name_zh, c.name_en, ''),"
    " COALESCE(r.name_zh, r.name_en, ''), s.security"
    " FROM systems s LEFT JOIN constellations c ON c.id = s.constellation_id LEFT JOIN regions r ON r.id = s.region_id"
    " WHERE s.id = ?1";

constexpr std::int64_t kDefaultSystemLimit = 12;
constexpr std::int64_t kMaxSystemLimit = 50;

// A failing row leaves through TRY and drops the partial graph, so the cache never receives an
// incomplete one.
Result<std::shared_ptr<const JumpGraph>> read_jump_graph(MapDb& map) {
    auto graph = std::make_shared<JumpGraph>();
    auto db = map.connection();
    auto stmt = TRY(db->cached(kJumpsSql));
    for (;;) {
        auto more = TRY(stmt->step());
        if (!more) break;
        auto from = TRY(sql::i64(*stmt, 0));
        auto to = TRY(sql::i64(*stmt, 1));
        (*graph)[from].push_back(to);
    }
    return std::shared_ptr<const JumpGraph>(std::move(graph));
}

// The queue hands out systems in order of distance, so the first visit to a system is along a
// shortest path. With A→B, A→C, B→D and C→D, D gets 2 through B, and the later attempt through C
// changes nothing.
std::shared_ptr<const JumpDistances> breadth_first(const JumpGraph& graph, std::int64_t from) {
    auto distances = std::make_shared<JumpDistances>();
    distances->reserve(graph.size() + 1);
    (*distances)[from] = 0;
    std::deque<std::int64_t> queue{from};
    while (!queue.empty()) {
        std::int64_t u = queue.front();
        queue.pop_front();
        // Cannot throw: a system is queued only once it has its distance.
        std::uint64_t d = distances->at(u);
        auto edges = graph.find(u);
        // A system with no outgoing jumps has no key in the graph. An unknown source therefore
        // yields just itself at 0.
        if (edges == graph.end()) continue;
        for (std::int64_t v : edges->second) {
            // Inserts only when the system is new, which also stops the search from running round
            // cycles.
            if (distances->try_emplace(v, d + 1).second) queue.push_back(v);
        }
    }
    return distances;
}

}  // namespace

// Any id text other than "dawn" gets the global map. The pointer is borrowed: the map stays owned
// by `maps`.
MapDb* map_for_server(const MapDbs& maps, std::string_view server_id) {
    return server_id == "dawn" ? maps.dawn.get() : maps.global.get();
}

Result<std::shared_ptr<MapDb>> open_map_db(const std::filesystem::path& path) {
    std::error_code ec;
    // The overload with an error code reports a failed lookup as false instead of throwing; a
    // directory is refused too.
    if (!std::filesystem::is_regular_file(path, ec)) return Err("星图数据库不存在：" + path.string());
    auto db = util::sqlite::Database::open(path, {.read_only = false, .create = false, .busy_timeout_ms = 5000});
    if (!db) return Err("打开星图数据库失败：" + db.error());
    return std::make_shared<MapDb>(std::move(*db));
}

Result<std::shared_ptr<const JumpDistances>> jump_distances_from(MapDb& map, std::int64_t from) {
    std::shared_ptr<const JumpGraph> graph;
    {
        auto cache = map.jump_cache();
        // last_from starts at 0, so it means something only once last_distances is set.
        if (cache->last_distances && cache->last_from == from) return cache->last_distances;
        graph = cache->graph;
    }
    if (!graph) {
        // Two first callers may both read the graph; the later store wins and both are equal.
        auto read = TRY(read_jump_graph(map));
        graph = read;
        // The lock is held for this statement alone, after the table has been read.
        map.jump_cache()->graph = graph;
    }
    auto distances = breadth_first(*graph, from);
    {
        auto cache = map.jump_cache();
        // Source and distances change under one lock, so a reader never pairs one system with
        // another's counts. Callers that hold the previous result keep it alive through their
        // shared pointer.
        cache->last_from = from;
        cache->last_distances = distances;
    }
    return distances;
}

Result<std::optional<std::int64_t>> find_system_by_name(MapDb& map, std::string_view name) {
    // Declared before the statement, so it is released after it on every return.
    auto db = map.connection();
    auto stmt = TRY(db->cached(kSystemByNameSql));
    stmt->bind(1, name);
    auto row = TRY(stmt->step());
    if (!row) return std::optional<std::int64_t>();
    auto id = TRY(sql::i64(*stmt, 0));
    return std::optional<std::int64_t>(id);
}

Result<std::optional<MapSystem>> find_map_system(MapDb& map, std::int64_t id) {
    auto db = map.connection();
    auto stmt = TRY(db->cached(kSystemByIdSql));
    stmt->bind(1, id);
    if (!TRY(stmt->step())) return std::optional<MapSystem>();
    return std::optional<MapSystem>(MapSystem{.id = TRY(sql::i64(*stmt, 0)),
                                              .name = TRY(sql::text(*stmt, 1)),
                                              .constellation_name = TRY(sql::text(*stmt, 2)),
                                              .region_name = TRY(sql::text(*stmt, 3)),
                                              .security = TRY(sql::f64(*stmt, 4))});
}

Result<std::vector<SystemHit>> search_map_systems(MapDb* map, std::string_view query, std::optional<std::int64_t> limit) {
    // Checked before the query, so an absent map is an error even when the query is empty.
    if (!map) return Err("当前服务器的星图未加载");
    std::string trimmed(util::trim_unicode(query));
    // An empty query would become the pattern "%%", which matches every name.
    if (trimmed.empty()) return std::vector<SystemHit>();
    // A limit of 0 or -5 becomes 1, and 500 becomes 50.
    std::int64_t rows = limit ? std::clamp<std::int64_t>(*limit, 1, kMaxSystemLimit) : kDefaultSystemLimit;

    auto db = map->connection();
    auto stmt = TRY(db->cached(kSearchSystemsSql));
    stmt->bind(1, "%" + trimmed + "%").bind(2, trimmed).bind(3, rows);
    return sql::read_rows<SystemHit>(*stmt, [](const util::sqlite::Statement& row) -> Result<SystemHit> {
        auto id = TRY(sql::i64(row, 0));
        auto name_en = TRY(sql::text(row, 1));
        auto region = TRY(sql::i64(row, 3));
        auto security = TRY(sql::f64(row, 4));
        auto name_zh = row.opt_text(2);
        return SystemHit{.id = id, .name = name_zh ? *name_zh : name_en, .name_en = name_en,
                         .region_id = region, .security = security};
    });
}

}  // namespace orvelle::staticdata
