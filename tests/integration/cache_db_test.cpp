/*
 * Checks the SQLite cache on real files in a temporary folder. The CacheDb tests call
 * open_state_database directly, then read back the schema, the migrated rows, the split marker in
 * meta and the captured log text. Two of the migration tests drop the handle and open the same
 * file again, because a second start has to respect what the first one left behind. The
 * OpenCacheDb tests go through AppState, which keeps the opened databases by server key, and check
 * sharing, separation and a failed open.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <set>
#include <sstream>

#include "state/app_state.hpp"
#include "state/cache_db.hpp"
#include "temp_dir.hpp"

using namespace orvelle;
namespace sqlite = util::sqlite;

namespace {

// Compared as a whole set, so a table added to the schema must be added here too. The old
// inventory table is absent: a new file does not get one.
const std::set<std::string> kTables = {
    "prices", "settings", "meta", "manual_prices", "item_inventory", "price_history", "type_name_cn",
    "eve_char_names", "blueprint_inventory", "inventory_snapshots", "inventory_import_log", "characters",
    "facilities", "manufacturing_plans", "planets", "bom_terminals"};
const std::set<std::string> kIndexes = {"idx_prices_region", "idx_item_inv_comp", "idx_price_history_item",
                                        "idx_planets_char", "idx_bom_terminal_product"};

// step() yields a result holding a bool; the dereference takes the bool out, and false ends the
// loop after the last row.
std::set<std::string> names_of(sqlite::Database& db, const char* type) {
    std::set<std::string> names;
    // The name filter leaves out SQLite's own objects, such as sqlite_sequence and the
    // sqlite_autoindex entries behind primary keys, which would otherwise break the exact set
    // comparisons.
    auto stmt = db.prepare("SELECT name FROM sqlite_master WHERE type = ?1 AND name NOT LIKE 'sqlite_%'");
    stmt->bind(1, type);
    while (*stmt->step()) names.insert(stmt->text(0));
    return names;
}

std::set<std::string> columns_of(sqlite::Database& db, const char* table) {
    std::set<std::string> names;
    auto stmt = db.prepare("SELECT name FROM pragma_table_info(?1)");
    stmt->bind(1, table);
    while (*stmt->step()) names.insert(stmt->text(0));
    return names;
}

std::int64_t count(sqlite::Database& db, const std::string& sql) {
    auto stmt = db.prepare(sql);
    EXPECT_TRUE(stmt.has_value()) << sql;
    EXPECT_TRUE(*stmt->step());
    return stmt->i64(0);
}

std::string text_of(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

// An old-format file made from the SQL fixture.
std::filesystem::path make_old_file(const std::filesystem::path& dir, const std::string& key) {
    // The handle opened here is local, so it is gone by the time the test opens the returned path
    // through the migrating code.
    auto path = state::cache_db_path(dir, key);
    auto db = sqlite::Database::open(path);
    EXPECT_TRUE(db.has_value());
    auto made = db->exec(text_of(std::filesystem::path(ORVELLE_SOURCE_DIR) / "tests/fixtures/cache_old_format.sql"));
    EXPECT_TRUE(made.has_value()) << made.error();
    return path;
}

// Gives nullopt both when the meta table does not exist, because the prepare then fails, and when
// the table has no such row.
std::optional<std::string> split_marker(sqlite::Database& db) {
    auto stmt = db.prepare("SELECT value FROM meta WHERE key = 'inventory_split_done'");
    if (!stmt || !*stmt->step()) return std::nullopt;
    return stmt->text(0);
}

}  // namespace

TEST(CacheDb, CreatesTheWholeSchemaOnANewFile) {
    testkit::TempDir dir;
    util::FixedClock clock(1'700'000'000);
    // The capture has to begin before the open, since the migrations log while the database is
    // being opened.
    testing::internal::CaptureStdout();
    auto db = state::open_state_database(dir / "cache_tranquility.sqlite", clock);
    auto out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(db.has_value()) << db.error();

    EXPECT_EQ(names_of(*db, "table"), kTables);
    EXPECT_EQ(names_of(*db, "index"), kIndexes);
    EXPECT_EQ(split_marker(*db), "1");  // no old table: the marker, without a log line
    EXPECT_EQ(out, "");
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM pragma_journal_mode WHERE journal_mode = 'wal'"), 1);
    // Foreign keys and the busy timeout are settings of a connection, not of the file, so they
    // must be read through the handle that was just opened.
    EXPECT_EQ(count(*db, "PRAGMA foreign_keys"), 1);
    EXPECT_EQ(count(*db, "PRAGMA busy_timeout"), 8000);
}

TEST(CacheDb, MigratesAnOldFileOnceAndSplitsTheOldInventory) {
    testkit::TempDir dir;
    auto path = make_old_file(dir.path(), "serenity");
    // This time differs from the one in the test above and comes back below as the updated_at of a
    // copied row.
    util::FixedClock clock(1'700'000'500);

    testing::internal::CaptureStdout();
    auto db = state::open_state_database(path, clock);
    auto out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(db.has_value()) << db.error();

    EXPECT_NE(out.find("[CACHE] 价格缓存升级：已清空旧价格，重新抓取盘口量\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[CACHE] 已完成旧库存表拆分迁移（item_inventory + blueprint_inventory）\n"), std::string::npos) << out;
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM prices"), 0);  // old prices dropped, to be fetched with volumes
    // Prices entered by hand survive the upgrade that empties the fetched ones.
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM manual_prices"), 1);
    for (auto column : {"buy_volume", "sell_volume", "buy_orders", "sell_orders"}) EXPECT_TRUE(columns_of(*db, "prices").contains(column));
    for (auto column : {"skill_advanced_planetology", "skill_planetology_theory", "skill_command_center_upgrades"})
        EXPECT_TRUE(columns_of(*db, "characters").contains(column));
    EXPECT_TRUE(columns_of(*db, "facilities").contains("capacity_m3"));
    EXPECT_TRUE(columns_of(*db, "inventory").contains("max_runs"));
    EXPECT_EQ(count(*db, "SELECT skill_planetology FROM characters"), 4);

    // The five old rows divide into two items here and the three blueprints checked below.
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM item_inventory"), 2);
    EXPECT_EQ(count(*db, "SELECT quantity FROM item_inventory WHERE type_id = 34"), 1000);
    EXPECT_EQ(count(*db, "SELECT updated_at FROM item_inventory WHERE type_id = 35"), 1'700'000'500);
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM item_inventory WHERE volume_m3 IS NULL AND is_compressed = 0"), 2);
    struct Blueprint {
        int type_id, me, remaining_runs, is_original;
    };
    // An original has -1 remaining runs and is_original 1, as 692 and 693 show. A copy keeps its
    // count: 691 has 5 runs left and is_original 0.
    for (auto b : {Blueprint{691, 10, 5, 0}, Blueprint{692, 8, -1, 1}, Blueprint{693, 0, -1, 1}}) {
        SCOPED_TRACE(b.type_id);
        auto row = "FROM blueprint_inventory WHERE type_id = " + std::to_string(b.type_id);
        EXPECT_EQ(count(*db, "SELECT me " + row), b.me);
        EXPECT_EQ(count(*db, "SELECT remaining_runs " + row), b.remaining_runs);
        EXPECT_EQ(count(*db, "SELECT is_original " + row), b.is_original);
    }
    EXPECT_EQ(split_marker(*db), "1");
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM inventory"), 5);  // the old table stays

    // The next run: nothing deleted, nothing logged, nothing copied again.
    (void)db->exec("INSERT INTO prices (type_id, region_id, fetched_at) VALUES (34, 10000002, 1)");
    (void)db->exec("DELETE FROM item_inventory WHERE type_id = 35");
    *db = sqlite::Database();
    testing::internal::CaptureStdout();
    auto again = state::open_state_database(path, clock);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_TRUE(again.has_value());
    // The inserted price names no volumes and still survives, so the clearing belongs to the
    // upgrade itself and does not hunt for incomplete rows.
    EXPECT_EQ(count(*again, "SELECT COUNT(*) FROM prices"), 1);
    // Type 35 is still in the old inventory table but does not return to item_inventory, which
    // shows that the marker stopped a second copy.
    EXPECT_EQ(count(*again, "SELECT COUNT(*) FROM item_inventory"), 1);
}

TEST(CacheDb, RetriesTheInventorySplitWhenTheCopyFailed) {
    testkit::TempDir dir;
    auto path = state::cache_db_path(dir.path(), "dawn");
    {
        // The inner scope ends this connection before the cache code opens the same file.
        auto db = sqlite::Database::open(path);
        // No is_blueprint column: the copy cannot run.
        ASSERT_TRUE(db->exec("CREATE TABLE inventory (type_id INTEGER PRIMARY KEY, quantity INTEGER NOT NULL)").has_value());
        ASSERT_TRUE(db->exec("INSERT INTO inventory VALUES (34, 7)").has_value());
    }
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto db = state::open_state_database(path);
    auto out = testing::internal::GetCapturedStdout();
    auto err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(db.has_value()) << db.error();  // a migration never stops the open
    // The marker stays unset after a failed copy; that is what lets the next start try again.
    EXPECT_EQ(split_marker(*db), std::nullopt);
    EXPECT_EQ(out.find("已完成旧库存表拆分迁移"), std::string::npos);
    EXPECT_NE(err.find("[warn] 旧库存表拆分失败，下次启动重试："), std::string::npos) << err;

    // SQLite accepts a NOT NULL column on an existing table only with a non-null default. The
    // default 0 also makes row 34 an ordinary item, so its quantity of 7 must arrive in
    // item_inventory.
    ASSERT_TRUE(db->exec("ALTER TABLE inventory ADD COLUMN is_blueprint INTEGER NOT NULL DEFAULT 0").has_value());
    *db = sqlite::Database();
    testing::internal::CaptureStdout();
    auto again = state::open_state_database(path);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("已完成旧库存表拆分迁移"), std::string::npos);
    EXPECT_EQ(split_marker(*again), "1");
    EXPECT_EQ(count(*again, "SELECT quantity FROM item_inventory WHERE type_id = 34"), 7);
}

TEST(CacheDb, SplitsAgainWhenTheMarkerIsNotOne) {
    testkit::TempDir dir;
    auto path = make_old_file(dir.path(), "tranquility");
    {
        auto db = sqlite::Database::open(path);
        // The meta table is made by hand before the first migration, with a value that does not
        // count as done. The split must run and replace 'yes' with '1'.
        ASSERT_TRUE(db->exec("CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
                             "INSERT INTO meta VALUES ('inventory_split_done', 'yes')").has_value());
    }
    testing::internal::CaptureStdout();
    auto db = state::open_state_database(path);
    // The text is not needed, but the call ends the capture; googletest allows one stdout capture
    // at a time.
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(db.has_value());
    EXPECT_EQ(count(*db, "SELECT COUNT(*) FROM item_inventory"), 2);
    EXPECT_EQ(split_marker(*db), "1");
}

TEST(CacheDb, ReportsAFileThatIsNotADatabase) {
    testkit::TempDir dir;
    auto path = dir / "cache_serenity.sqlite";
    // The temporary stream is closed at the end of the statement, so the bytes are on disk before
    // the open. They lack the SQLite header, and SQLite notices this when it first reads the file,
    // hence an error about creating the tables.
    std::ofstream(path) << std::string(4096, 'x');
    auto db = state::open_state_database(path);
    ASSERT_FALSE(db.has_value());
    EXPECT_TRUE(db.error().starts_with("初始化缓存表失败：")) << db.error();
}

TEST(OpenCacheDb, OpensEachServersFileOnceAndSharesTheHandle) {
    testkit::TempDir dir;
    state::AppState state(dir / "datas", {});
    // Eight threads ask for the same key at once; launch::async forces real threads, where the
    // default policy could run the calls one after another inside get().
    std::vector<std::future<Result<std::shared_ptr<state::CacheDb>>>> opens;
    for (int i = 0; i < 8; ++i)
        opens.push_back(std::async(std::launch::async, [&] { return state::open_cache_db(state, "dawn"); }));
    // A set of raw pointers collapses equal handles, so size 1 means one shared database. The
    // pointers are used after the local results are gone and therefore rely on state still owning
    // the object.
    std::set<state::CacheDb*> handles;
    for (auto& open : opens) {
        auto db = open.get();
        ASSERT_TRUE(db.has_value()) << db.error();
        handles.insert(db->get());
    }
    EXPECT_EQ(handles.size(), 1u);
    EXPECT_EQ((*handles.begin())->path(), dir / "datas" / "cache_dawn.sqlite");
    EXPECT_EQ((*handles.begin())->key(), "dawn");

    auto current = state::open_current_cache(state);  // tranquility at start
    ASSERT_TRUE(current.has_value());
    EXPECT_EQ((*current)->path().filename(), "cache_tranquility.sqlite");
    EXPECT_EQ(state::opened_server_keys(state), (std::vector<std::string>{"dawn", "tranquility"}));
}

TEST(OpenCacheDb, KeepsEachServersDataInItsOwnFile) {
    testkit::TempDir dir;
    state::AppState state(dir.path(), {});
    auto serenity = state::open_cache_db(state, "serenity");
    auto dawn = state::open_cache_db(state, "dawn");
    ASSERT_TRUE(serenity && dawn);
    // The guard returned by lock() lives until the end of the full expression, so it covers the
    // whole exec call and is released before the next statement locks again.
    ASSERT_TRUE((*serenity)->lock()->exec("INSERT INTO manual_prices VALUES (34, 5, 1)").has_value());
    EXPECT_EQ(count(*(*dawn)->lock(), "SELECT COUNT(*) FROM manual_prices"), 0);
    EXPECT_EQ(count(*(*serenity)->lock(), "SELECT COUNT(*) FROM manual_prices"), 1);
}

TEST(OpenCacheDb, FailsWithTheFolderWhenItCannotBeCreatedAndTriesAgainLater) {
    testkit::TempDir dir;
    // A regular file stands where a parent folder is needed, so creating the folder below it fails
    // whatever the user's permissions are.
    std::ofstream(dir / "blocker") << "a file where the folder should be";
    state::AppState state(dir / "blocker" / "datas", {});
    auto db = state::open_cache_db(state, "dawn");
    ASSERT_FALSE(db.has_value());
    EXPECT_TRUE(db.error().starts_with("创建缓存目录失败 " + (dir / "blocker" / "datas").string() + "：")) << db.error();
    // The failed open leaves no entry for the key, so nothing half-opened can be handed to a later
    // caller.
    EXPECT_TRUE(state::opened_server_keys(state).empty());
}
