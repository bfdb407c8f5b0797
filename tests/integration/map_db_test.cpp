/*
 * Checks map queries on SQLite databases in temporary directories: jump distances, name lookup,
 * ranked search, opening and choice of map per server. Most tests copy the fixture map, optionally
 * change it with SQL before it is opened, then compare answers with fixed ids or with distances
 * computed by SQLite. A statement counter attached to the map's connection shows when an answer
 * needs no database access.
 */
#include <gtest/gtest.h>

#include <map>

#include "static_data_fixture.hpp"
#include "staticdata/map_db.hpp"

using namespace orvelle;
using testkit::TempDir;

namespace {

// Systems of tests/fixtures/sde-systems.txt.
constexpr std::int64_t kJita = 30000142, kAmarr = 30002187, kThera = 31000005, kAhbazon = 30005196;

// Turns an open error into an exception, so helpers can return a plain pointer; GoogleTest reports
// the exception as a failure of the running test.
std::shared_ptr<staticdata::MapDb> open_map(const std::filesystem::path& path) {
    auto map = staticdata::open_map_db(path);
    if (!map) throw std::runtime_error(map.error());
    return *map;
}

std::shared_ptr<staticdata::MapDb> open_fixture_map(const TempDir& dir, const std::string& setup_sql = "") {
    auto path = testkit::copy_fixture(dir, "map_tq.sqlite");
    // The changes go in before the map is opened, so nothing can have been read from the
    // unmodified rows.
    if (!setup_sql.empty()) testkit::exec_sql(path, setup_sql);
    return open_map(path);
}

// Shortest jump counts worked out by SQLite itself over the same rows, as the reference.
std::map<std::int64_t, std::uint64_t> reference_distances(staticdata::MapDb& map, std::int64_t from) {
    std::map<std::int64_t, std::uint64_t> out;
    auto db = map.connection();
    // UNION drops repeated (id, d) pairs, but a loop keeps producing the same id with a larger d,
    // so the bound of 64 is what ends the recursion. In a ring 1 → 2 → 3 → 1, system 1 appears
    // with d = 0, 3, 6 and so on, and MIN(d) keeps 0. A fixture route longer than 64 jumps would
    // be absent from this reference.
    auto stmt = db->prepare(
        "WITH RECURSIVE reach(id, d) AS (SELECT ?1, 0 UNION SELECT j.to_id, r.d + 1 FROM reach r"
        " JOIN jumps j ON j.from_id = r.id WHERE r.d < 64) SELECT id, MIN(d) FROM reach GROUP BY id");
    EXPECT_TRUE(stmt.has_value());
    stmt->bind(1, from);
    while (stmt->step().value_or(false)) out[stmt->i64(0)] = static_cast<std::uint64_t>(stmt->i64(1));
    return out;
}

// Copies into an ordered map, so a result can be compared with == against the reference or a
// literal.
std::map<std::int64_t, std::uint64_t> sorted(const staticdata::JumpDistances& d) { return {d.begin(), d.end()}; }

std::vector<std::int64_t> hit_ids(const std::vector<staticdata::SystemHit>& hits) {
    std::vector<std::int64_t> ids;
    for (const auto& h : hits) ids.push_back(h.id);
    return ids;
}

}  // namespace

TEST(JumpDistances, MatchTheShortestRoutesOfTheFixtureMap) {
    TempDir dir;
    auto map = open_fixture_map(dir);
    for (std::int64_t from : {kJita, kAmarr, kAhbazon}) {
        SCOPED_TRACE(from);
        auto distances = staticdata::jump_distances_from(*map, from);
        ASSERT_TRUE(distances.has_value()) << distances.error();
        auto reference = reference_distances(*map, from);
        // Compares whole maps, so an unreachable system that is listed fails just as a wrong or
        // missing distance does.
        EXPECT_EQ(sorted(**distances), reference);
        EXPECT_EQ((*distances)->at(from), 0u);
        EXPECT_FALSE((*distances)->contains(kThera));  // no stargate reaches it
    }
    // The two hubs are connected, through low-security space, both ways.
    auto from_jita = staticdata::jump_distances_from(*map, kJita);
    ASSERT_TRUE(from_jita.has_value());
    ASSERT_TRUE((*from_jita)->contains(kAmarr));
    EXPECT_GT((*from_jita)->at(kAmarr), (*from_jita)->at(kAhbazon));
}

TEST(JumpDistances, SystemWithoutJumpsReachesOnlyItself) {
    TempDir dir;
    auto map = open_fixture_map(dir);
    // Both starts must yield a successful answer holding the start at distance 0; an unknown id is
    // not an error. The explicit type on 42 keeps the braced list to one element type.
    for (std::int64_t from : {kThera, std::int64_t{42}}) {  // in the map without gates; not in the map at all
        SCOPED_TRACE(from);
        auto distances = staticdata::jump_distances_from(*map, from);
        ASSERT_TRUE(distances.has_value()) << distances.error();
        EXPECT_EQ(sorted(**distances), (std::map<std::int64_t, std::uint64_t>{{from, 0}}));
    }
}

TEST(JumpDistances, FollowJumpsOnlyInTheirStoredDirection) {
    TempDir dir;
    {
        // The inner scope closes this connection before the map is opened from the same file. The
        // database has a jumps table and nothing else, so the distance search may not depend on
        // the systems table.
        auto db = util::sqlite::Database::open(dir / "map.sqlite");
        ASSERT_TRUE(db.has_value());
        // 1 → 2 → 3 → 1 in a ring, 3 → 4 one way, 5 isolated.
        ASSERT_TRUE(db->exec("CREATE TABLE jumps (from_id INTEGER, to_id INTEGER);"
                             "INSERT INTO jumps VALUES (1, 2), (2, 3), (3, 1), (3, 4);"));
    }
    auto map = open_map(dir / "map.sqlite");
    // From 3, systems 1 and 4 are one jump away and 2 is reached through 1 at two. From 4 there is
    // nothing more, because 3 → 4 is not followed backwards.
    const std::pair<std::int64_t, std::map<std::int64_t, std::uint64_t>> cases[] = {
        {1, {{1, 0}, {2, 1}, {3, 2}, {4, 3}}},
        {3, {{3, 0}, {1, 1}, {4, 1}, {2, 2}}},
        {4, {{4, 0}}},
        {5, {{5, 0}}},
    };
    for (const auto& [from, expected] : cases) {
        SCOPED_TRACE(from);
        auto distances = staticdata::jump_distances_from(*map, from);
        ASSERT_TRUE(distances.has_value()) << distances.error();
        EXPECT_EQ(sorted(**distances), expected);
    }
}

TEST(JumpDistances, GraphIsReadOnceAndTheLatestAnswerIsShared) {
    TempDir dir;
    auto map = open_fixture_map(dir);
    auto first = staticdata::jump_distances_from(*map, kJita);
    ASSERT_TRUE(first.has_value()) << first.error();

    // Attached after the first search, so the statements that read the graph are not counted and
    // the expected total for both later calls is 0.
    testkit::StatementCounter counter(map->connection()->raw());
    auto same = staticdata::jump_distances_from(*map, kJita);
    ASSERT_TRUE(same.has_value());
    EXPECT_EQ(same->get(), first->get());  // the very same map, not a new search

    auto other = staticdata::jump_distances_from(*map, kAmarr);  // a new search on the kept graph
    ASSERT_TRUE(other.has_value());
    // The first answer is still held here, so the new one cannot sit at a reused address and the
    // pointers must differ.
    EXPECT_NE(other->get(), first->get());
    EXPECT_EQ(counter.count(), 0);
    // The caller's earlier answer outlives its replacement in the cache.
    EXPECT_EQ((*first)->at(kJita), 0u);
}

TEST(JumpDistances, ReadErrorIsReportedAndNotKept) {
    TempDir dir;
    // Renaming the table makes the first read fail while keeping its rows, so they can be put back
    // later.
    auto map = open_fixture_map(dir, "ALTER TABLE jumps RENAME TO hidden_jumps");
    auto failed = staticdata::jump_distances_from(*map, kJita);
    ASSERT_FALSE(failed.has_value());
    EXPECT_NE(failed.error().find("jumps"), std::string::npos) << failed.error();

    // The table is restored behind the same open map. If the failure or an empty graph had been
    // cached, the next call would not match the reference.
    ASSERT_TRUE(map->connection()->exec("ALTER TABLE hidden_jumps RENAME TO jumps"));
    auto again = staticdata::jump_distances_from(*map, kJita);
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(sorted(**again), reference_distances(*map, kJita));
}

TEST(FindSystemByName, ChineseExactlyEnglishInAnyCase) {
    TempDir dir;
    auto map = open_fixture_map(dir, "UPDATE systems SET name_zh = '吉他' WHERE id = 30000142");
    const std::pair<std::string, std::optional<std::int64_t>> cases[] = {
        {"Jita", kJita},
        {"jITA", kJita},
        {"吉他", kJita},
        {"吉他 ", std::nullopt},  // not trimmed
        {" Jita", std::nullopt},
        {"Jit", std::nullopt},
        {"Thera", kThera},
    };
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(name);
        // The result has two layers: an outer error for a failed query and an inner optional that
        // is empty when no name matches. A miss must therefore still pass the has_value check.
        auto id = staticdata::find_system_by_name(*map, name);
        ASSERT_TRUE(id.has_value()) << id.error();
        EXPECT_EQ(*id, expected);
    }
}

TEST(SearchMapSystems, AbsentMapAnswersFirst) {
    for (std::string query : {"Jita", "   "}) {
        SCOPED_TRACE(query);
        auto hits = staticdata::search_map_systems(nullptr, query, std::nullopt);
        ASSERT_FALSE(hits.has_value());
        EXPECT_EQ(hits.error(), "当前服务器的星图未加载");
    }
}

TEST(SearchMapSystems, BlankQueryAsksNothing) {
    TempDir dir;
    auto map = open_fixture_map(dir);
    testkit::StatementCounter counter(map->connection()->raw());
    // The query mixes an ASCII space, the ideographic space U+3000 and a tab, so trimming has to
    // know more than ASCII blanks. The answer is an empty list, not an error, and no statement
    // runs.
    auto hits = staticdata::search_map_systems(map.get(), " \u3000\t", 5);
    ASSERT_TRUE(hits.has_value()) << hits.error();
    EXPECT_TRUE(hits->empty());
    EXPECT_EQ(counter.count(), 0);
}

TEST(SearchMapSystems, ClampsTheLimit) {
    TempDir dir;
    // Sixty more systems whose names all contain "Test", so every limit is reached.
    auto map = open_fixture_map(dir, R"(
        WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60)
        INSERT INTO systems (id, name_en, name_zh, constellation_id, region_id, security)
        SELECT 39000000 + i, 'Test ' || i, NULL, 1, 1, 0.5 FROM n;)");
    // An absent limit means 12, and given limits are clamped to 1 through 50: -7 becomes 1 and 500
    // becomes 50. With at least sixty matches, the size of the result shows the limit and not a
    // shortage of rows.
    const std::pair<std::optional<std::int64_t>, std::size_t> cases[] = {
        {std::nullopt, 12}, {0, 1}, {-7, 1}, {1, 1}, {30, 30}, {50, 50}, {500, 50},
    };
    for (const auto& [limit, expected] : cases) {
        SCOPED_TRACE(limit ? std::to_string(*limit) : "absent");
        auto hits = staticdata::search_map_systems(map.get(), "Test", limit);
        ASSERT_TRUE(hits.has_value()) << hits.error();
        EXPECT_EQ(hits->size(), expected);
    }
}

TEST(SearchMapSystems, OrdersExactMatchesThenChineseNamedThenShorterNames) {
    TempDir dir;
    auto map = open_fixture_map(dir, R"(
        INSERT INTO systems (id, name_en, name_zh, constellation_id, region_id, security) VALUES
            (39000001, 'Jita Annex', NULL, 1, 1, 0.5),
            (39000002, 'Old Jita', '老吉他', 1, 1, 0.5),
            (39000003, 'Jita Far Reaches', NULL, 1, 1, 0.5),
            (39000004, 'Jitb', NULL, 1, 1, 0.5);)");
    struct Case {
        std::string query;
        std::vector<std::int64_t> expected;
    };
    // For "jita" no name is exactly equal, so 39000002 leads through its Chinese name, followed by
    // lengths 4, 10 and 16. For "Jita" the exact match moves ahead of it. This relies on Jita
    // having no Chinese name in the fixture. An id works as a query too, and surrounding spaces
    // are trimmed, unlike in find_system_by_name.
    const Case cases[] = {
        // The exact English name first, then the one with a Chinese name, then by length.
        {"jita", {39000002, kJita, 39000001, 39000003}},  // LIKE ignores case, the exact test does not
        {"Jita", {kJita, 39000002, 39000001, 39000003}},
        {"30000142", {kJita}},
        {" 30000142 ", {kJita}},
        {"Jit_", {39000002, kJita, 39000004, 39000001, 39000003}},  // "_" matches one character; ties by English name
        {"老吉他", {39000002}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        // The limit is well above the number of expected hits, so it cannot hide an unexpected
        // extra one.
        auto hits = staticdata::search_map_systems(map.get(), c.query, 50);
        ASSERT_TRUE(hits.has_value()) << hits.error();
        EXPECT_EQ(hit_ids(*hits), c.expected);
    }
}

TEST(SearchMapSystems, HitNamesFallBackToEnglish) {
    TempDir dir;
    auto map = open_fixture_map(dir, "UPDATE systems SET name_zh = '吉他' WHERE id = 30000142;"
                                     "UPDATE systems SET name_zh = '' WHERE id = 30002187;");
    struct Case {
        std::string query;
        std::string name;
    };
    // An empty Chinese name is kept as it is, so Amarr's display name is "" and not the English
    // one.
    const Case cases[] = {{"Jita", "吉他"}, {"Amarr", ""}, {"Thera", "Thera"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        // One hit is enough, because an exact English name sorts first.
        auto hits = staticdata::search_map_systems(map.get(), c.query, 1);
        ASSERT_TRUE(hits.has_value()) << hits.error();
        ASSERT_EQ(hits->size(), 1u);
        EXPECT_EQ(hits->front().name, c.name);
        EXPECT_EQ(hits->front().name_en, c.query);
    }
    auto hits = staticdata::search_map_systems(map.get(), "Jita", 1);
    ASSERT_TRUE(hits.has_value());
    auto db = map->connection();
    // Region and security are read from the row itself, so the JSON check does not depend on
    // fixture values written into the test. Comparing the whole object also catches added or
    // missing keys.
    auto row = db->prepare("SELECT region_id, security FROM systems WHERE id = 30000142");
    ASSERT_TRUE(row && row->step().value_or(false));
    EXPECT_EQ(Json(hits->front()), Json({{"id", kJita}, {"name", "吉他"}, {"name_en", "Jita"},
                                         {"region_id", row->i64(0)}, {"security", row->f64(1)}}));
}

TEST(SearchMapSystems, NullColumnFailsTheSearch) {
    TempDir dir;
    // The replacement table has no NOT NULL constraints, so the row can hold a NULL region_id. Its
    // name_zh is NULL as well, but the error must name region_id: a missing Chinese name is
    // accepted, a missing region fails the whole search.
    auto map = open_fixture_map(dir, R"(
        CREATE TABLE loose (id INTEGER, name_en TEXT, name_zh TEXT, region_id INTEGER, security REAL);
        INSERT INTO loose VALUES (1, 'Nowhere', NULL, NULL, 0.5);
        DROP TABLE systems; ALTER TABLE loose RENAME TO systems;)");
    auto hits = staticdata::search_map_systems(map.get(), "Nowhere", std::nullopt);
    ASSERT_FALSE(hits.has_value());
    EXPECT_NE(hits.error().find("region_id"), std::string::npos) << hits.error();
}

TEST(OpenMapDb, ReportsAMissingFileWithoutCreatingIt) {
    TempDir dir;
    auto path = dir / "map_dawn.sqlite";
    auto map = staticdata::open_map_db(path);
    ASSERT_FALSE(map.has_value());
    EXPECT_EQ(map.error(), "星图数据库不存在：" + path.string());
    // SQLite creates a missing file when opened with its default flags, so the error alone would
    // not prove that the directory was left untouched.
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST(MapForServer, DawnHasItsOwnMapWithoutFallback) {
    TempDir dir;
    auto global = open_fixture_map(dir);
    staticdata::MapDbs only_global{.global = global, .dawn = nullptr};
    EXPECT_EQ(staticdata::map_for_server(only_global, "tranquility"), global.get());
    EXPECT_EQ(staticdata::map_for_server(only_global, "serenity"), global.get());
    // The result is null even though a global map is loaded. Passed on to search_map_systems, that
    // null gives the "not loaded" error instead of hits from another server's map.
    EXPECT_EQ(staticdata::map_for_server(only_global, "dawn"), nullptr);
}
