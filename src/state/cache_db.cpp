/*
 * Opens one SQLite file per server key and hands out a shared CacheDb for it. open_current_cache
 * takes the key from the current profile and calls open_cache_db, which looks in the state's
 * caches and otherwise runs open_state_database: connect, create the schema, migrate. The order
 * matters, because the migrations write into tables the schema batch creates. Failures to connect
 * or to create the schema are returned, while migrate reports none to its caller.
 */
#include "state/cache_db.hpp"

#include <optional>
#include <system_error>

#include "state/app_state.hpp"
#include "util/log.hpp"
#include "util/error_text.hpp"

namespace orvelle::state {
namespace {

namespace sqlite = util::sqlite;

// The whole schema, each index right after its table. Existing files (including the pre-filled ones
// shipped in the data folder) go through the same batch, so every statement is "IF NOT EXISTS".
constexpr const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS prices (
    type_id INTEGER NOT NULL,
    region_id INTEGER NOT NULL,
    buy_max REAL NOT NULL DEFAULT 0,
    sell_min REAL NOT NULL DEFAULT 0,
    order_count INTEGER NOT NULL DEFAULT 0,
    buy_volume INTEGER NOT NULL DEFAULT 0,
    sell_volume INTEGER NOT NULL DEFAULT 0,
    buy_orders INTEGER NOT NULL DEFAULT 0,
    sell_orders INTEGER NOT NULL DEFAULT 0,
    fetched_at INTEGER NOT NULL,
    PRIMARY KEY (type_id, region_id)
);
CREATE INDEX IF NOT EXISTS idx_prices_region ON prices(region_id);
CREATE TABLE IF NOT EXISTS settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS meta (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
CREATE TABLE IF NOT EXISTS manual_prices (
    type_id INTEGER PRIMARY KEY,
    price REAL NOT NULL,
    updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS item_inventory (
    type_id INTEGER PRIMARY KEY,
    quantity INTEGER NOT NULL DEFAULT 0,
    volume_m3 REAL,
    is_compressed INTEGER NOT NULL DEFAULT 0,
    updated_at INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_item_inv_comp ON item_inventory(is_compressed);
CREATE TABLE IF NOT EXISTS price_history (
    type_id INTEGER NOT NULL,
    region_id INTEGER NOT NULL,
    ts INTEGER NOT NULL,
    buy_max REAL NOT NULL DEFAULT 0,
    sell_min REAL NOT NULL DEFAULT 0,
    buy_volume INTEGER NOT NULL DEFAULT 0,
    sell_volume INTEGER NOT NULL DEFAULT 0,
    order_count INTEGER NOT NULL DEFAULT 0,
    PRIMARY KEY (type_id, region_id, ts)
);
CREATE INDEX IF NOT EXISTS idx_price_history_item ON price_history(type_id, region_id, ts);
CREATE TABLE IF NOT EXISTS type_name_cn (
    type_id INTEGER PRIMARY KEY,
    name_cn TEXT NOT NULL,
    fetched_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS eve_char_names (
    character_id INTEGER PRIMARY KEY,
    name TEXT NOT NULL,
    fetched_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS blueprint_inventory (
    type_id INTEGER PRIMARY KEY,
    quantity INTEGER NOT NULL DEFAULT 1,
    me INTEGER,
    te INTEGER,
    remaining_runs INTEGER NOT NULL DEFAULT -1,
    is_original INTEGER NOT NULL DEFAULT 0,
    max_runs INTEGER,
    updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS inventory_snapshots (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    note TEXT NOT NULL DEFAULT '',
    payload TEXT NOT NULL,
    item_count INTEGER NOT NULL DEFAULT 0,
    blueprint_count INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS inventory_import_log (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    mode TEXT NOT NULL,
    parsed_lines INTEGER NOT NULL DEFAULT 0,
    item_count INTEGER NOT NULL DEFAULT 0,
    blueprint_count INTEGER NOT NULL DEFAULT 0,
    total_quantity INTEGER NOT NULL DEFAULT 0,
    unmatched_count INTEGER NOT NULL DEFAULT 0,
    created_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS characters (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    skill_planetology INTEGER NOT NULL DEFAULT 0,
    skill_advanced_planetology INTEGER NOT NULL DEFAULT 0,
    skill_planetology_theory INTEGER NOT NULL DEFAULT 0,
    skill_command_center_upgrades INTEGER NOT NULL DEFAULT 0,
    skills_json TEXT NOT NULL DEFAULT '{}',
    updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS facilities (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL,
    kind TEXT,
    capacity_m3 REAL NOT NULL DEFAULT 0,
    bonus_json TEXT NOT NULL DEFAULT '{}',
    updated_at INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS manufacturing_plans (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    product_type_id INTEGER NOT NULL,
    target_quantity INTEGER NOT NULL DEFAULT 1,
    runs INTEGER NOT NULL DEFAULT 1,
    new_plan INTEGER NOT NULL DEFAULT 0,
    lines INTEGER NOT NULL DEFAULT 1,
    me INTEGER,
    te INTEGER,
    character_id INTEGER,
    facility_id INTEGER,
    invented INTEGER NOT NULL DEFAULT 0,
    allocation_json TEXT,
    snapshot_json TEXT,
    created_at INTEGER
);
CREATE TABLE IF NOT EXISTS planets (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    character_id INTEGER NOT NULL,
    name TEXT NOT NULL,
    planet_type TEXT,
    product_p4 INTEGER,
    p1_feeds TEXT,
    schematic_id INTEGER,
    runs INTEGER NOT NULL DEFAULT 0,
    customs_tax_rate REAL NOT NULL DEFAULT 0.04,
    tax_mode TEXT NOT NULL DEFAULT 'custom',
    storage_capacity REAL NOT NULL DEFAULT 42000,
    launchpad_capacity REAL NOT NULL DEFAULT 40000,
    note TEXT,
    updated_at INTEGER
);
CREATE INDEX IF NOT EXISTS idx_planets_char ON planets(character_id);
CREATE TABLE IF NOT EXISTS bom_terminals (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    product_type_id INTEGER NOT NULL,
    material_type_id INTEGER NOT NULL,
    updated_at INTEGER NOT NULL,
    UNIQUE(product_type_id, material_type_id)
);
CREATE INDEX IF NOT EXISTS idx_bom_terminal_product ON bom_terminals(product_type_id);
)SQL";

// Columns added after the first releases; each ALTER fails harmlessly once the column exists.
struct AddedColumn {
    const char* table;
    const char* column;
    const char* declaration;
};
// CREATE TABLE IF NOT EXISTS leaves an existing table as it is, so a new column has to be added
// both in kSchema and here, with the same declaration, for old and new files to match.
constexpr AddedColumn kAddedColumns[] = {
    {"characters", "skill_advanced_planetology", "INTEGER NOT NULL DEFAULT 0"},
    {"characters", "skill_planetology_theory", "INTEGER NOT NULL DEFAULT 0"},
    {"characters", "skill_command_center_upgrades", "INTEGER NOT NULL DEFAULT 0"},
    {"facilities", "capacity_m3", "REAL NOT NULL DEFAULT 0"},
    {"prices", "buy_volume", "INTEGER NOT NULL DEFAULT 0"},
    {"prices", "sell_volume", "INTEGER NOT NULL DEFAULT 0"},
    {"prices", "buy_orders", "INTEGER NOT NULL DEFAULT 0"},
    {"prices", "sell_orders", "INTEGER NOT NULL DEFAULT 0"},
};

// Compares names exactly, case included. A missing table yields no rows and so answers false, as
// does a query that cannot be prepared or stepped.
bool has_column(sqlite::Database& db, const char* table, std::string_view column) {
    auto stmt = db.prepare("SELECT name FROM pragma_table_info(?1)");
    if (!stmt) return false;
    stmt->bind(1, table);
    for (;;) {
        auto row = stmt->step();
        if (!row || !*row) return false;
        if (stmt->text(0) == column) return true;
    }
}

// Older files kept items and blueprints in one table `inventory`; copy it once into the two tables
// of today. Copy and marker commit together: a failed copy leaves no marker, so the next open retries.
constexpr const char* kSplitMarker = "SELECT value FROM meta WHERE key = 'inventory_split_done'";
constexpr const char* kHasOldInventory = "SELECT COUNT(*) FROM sqlite_master WHERE type='table' AND name='inventory'";
// The old volume and compression state are not read: they start as NULL and 0. A row already in
// item_inventory with the same type_id is replaced by the old table's row.
constexpr const char* kCopyItems =
    "INSERT OR REPLACE INTO item_inventory (type_id, quantity, volume_m3, is_compressed, updated_at) "
    "SELECT type_id, quantity, NULL, 0, ?1 FROM inventory WHERE is_blueprint = 0";
// The old runs value sets two columns: NULL gives remaining_runs -1 and is_original 1, -1 gives
// the same pair, 0 gives 0 and 0, and 10 gives 10 and 0.
constexpr const char* kCopyBlueprints =
    "INSERT OR REPLACE INTO blueprint_inventory "
    "(type_id, quantity, me, te, remaining_runs, is_original, max_runs, updated_at) "
    "SELECT type_id, quantity, me, te, COALESCE(runs, -1), CASE WHEN runs IS NULL OR runs < 0 THEN 1 ELSE 0 END, "
    "max_runs, ?1 FROM inventory WHERE is_blueprint = 1";
// Without a column list this relies on meta having exactly the columns key and value, in that
// order. The text '1' is what split_old_inventory compares with.
constexpr const char* kWriteSplitMarker = "INSERT OR REPLACE INTO meta VALUES('inventory_split_done','1')";

// Reads the first column of the first row. A failed query and one without rows both give nullopt,
// so a caller cannot tell them apart.
std::optional<std::int64_t> single_integer(sqlite::Database& db, const char* sql) {
    auto stmt = db.prepare(sql);
    if (!stmt) return std::nullopt;
    auto row = stmt->step();
    if (!row || !*row) return std::nullopt;
    return stmt->i64(0);
}

// Every early return leaves before tx.commit(), which keeps the marker out of a half-done copy.
// Both tables get the same now as updated_at, whatever the age of the old rows.
Result<void> copy_old_inventory(sqlite::Database& db, std::int64_t now) {
    sqlite::Transaction tx(db);
    if (auto begun = tx.begun(); !begun) return begun;
    for (const char* sql : {kCopyItems, kCopyBlueprints}) {
        auto stmt = TRY(db.prepare(sql));
        if (auto done = stmt.bind(1, now).run(); !done) return done;
    }
    if (auto marked = db.exec(kWriteSplitMarker); !marked) return marked;
    return tx.commit();
}

// Called on each open of a file, but once the marker row is there it ends at the first check.
void split_old_inventory(sqlite::Database& db, std::int64_t now) {
    if (auto stmt = db.prepare(kSplitMarker)) {
        auto row = stmt->step();
        if (row && *row && stmt->text(0) == "1") return;
    }
    // A file without the old table is marked too, which spares later opens this lookup.
    auto old_tables = single_integer(db, kHasOldInventory);
    if (!old_tables || *old_tables == 0) {
        (void)db.exec(kWriteSplitMarker);
        return;
    }
    // A failure is only logged, so the caller still gets a database with the new tables. The copy
    // just reads the old table, whose rows remain after a success as well.
    if (auto copied = copy_old_inventory(db, now); !copied) {
        log::warn("[warn]", "旧库存表拆分失败，下次启动重试：" + copied.error());
        return;
    }
    log::info("[CACHE]", "已完成旧库存表拆分迁移（item_inventory + blueprint_inventory）");
}

// No schema version is kept, so all of this runs again each time a file is opened and every step
// must be harmless when repeated: the ALTERs fail on columns that exist, the price check finds its
// column, and the split finds its marker.
void migrate(sqlite::Database& db, std::int64_t now) {
    // The blueprint copy selects these four columns, so they must exist before split_old_inventory
    // runs. On a file without the old table the ALTERs fail and the result is ignored.
    for (const char* column : {"me", "te", "runs", "max_runs"})
        (void)db.exec(std::string("ALTER TABLE inventory ADD COLUMN ") + column + " INTEGER");

    // Prices cached before the order-book volumes existed are dropped once and fetched again.
    if (!has_column(db, "prices", "buy_volume")) {
        (void)db.exec("DELETE FROM prices");
        log::info("[CACHE]", "价格缓存升级：已清空旧价格，重新抓取盘口量");
    }
    // Has to follow the price check: this loop adds buy_volume itself, so has_column would find it
    // and the old prices would stay, with volumes of 0.
    for (const auto& added : kAddedColumns)
        (void)db.exec(std::string("ALTER TABLE ") + added.table + " ADD COLUMN " + added.column + " " + added.declaration);

    split_old_inventory(db, now);
}

}  // namespace

// The key goes into the name unchanged, so "abc" gives cache_abc.sqlite. A file is found again by
// this name alone, and a changed key leads to a different file.
std::filesystem::path cache_db_path(const std::filesystem::path& data_dir, const std::string& key) {
    return data_dir / ("cache_" + key + ".sqlite");
}

Result<sqlite::Database> open_state_database(const std::filesystem::path& path, const util::Clock& clock) {
    auto db = sqlite::Database::open(path, {.create = true, .wal = false, .busy_timeout_ms = 8000, .foreign_keys = true});
    if (!db) return Err("打开缓存库失败 " + path.string() + "：" + db.error());
    (void)db->exec("PRAGMA journal_mode = WAL");  // a file system without WAL support still works
    // A failure ends the open here, because the migrations count on these tables.
    if (auto created = db->exec(kSchema); !created) return Err("初始化缓存表失败：" + created.error());
    migrate(*db, clock.now_unix());
    return std::move(*db);
}

// Locks caches.mutex itself, and std::mutex is not recursive, so a caller must not already hold
// it. Callers asking for other keys also wait while a file is opened and migrated.
Result<std::shared_ptr<CacheDb>> open_cache_db(state::AppState& state, const std::string& key) {
    // Held for the whole first open, so two callers never open the same file twice.
    std::lock_guard lock(state.caches.mutex);
    if (auto it = state.caches.by_key.find(key); it != state.caches.by_key.end()) return it->second;

    std::error_code error;
    // This overload reports a failure in error instead of throwing filesystem_error; a folder that
    // already exists is not a failure.
    std::filesystem::create_directories(state.data_dir, error);
    if (error) return Err("创建缓存目录失败 " + state.data_dir.string() + "：" + util::errno_text(error));

    auto path = cache_db_path(state.data_dir, key);
    auto db = TRY(open_state_database(path, state.clock));
    auto handle = std::make_shared<CacheDb>(path, key, std::move(db));
    // Stored only after a complete open, so a failed one leaves no entry and the next call tries
    // again. The map shares ownership, which keeps the connection open after callers drop their
    // handles.
    state.caches.by_key.emplace(key, handle);
    return handle;
}

Result<std::shared_ptr<CacheDb>> open_current_cache(state::AppState& state) {
    // A command the page sent for the server it shows never reaches another server's data, even when another
    // page switched while it ran.
    auto current = state::current_server_profile(state);
    // The check is skipped when no server is named. A name that parses to nothing gives an empty
    // optional, which is unequal to every id, so it is refused as well.
    if (auto shown = core::shown_server(); !shown.empty() && state::parse_server_id(shown) != current.id)
        return Err(state::server_moved_error(state, shown));
    // The key comes from the same profile copy that was checked, so a switch in between cannot
    // change the file.
    return open_cache_db(state, current.sde_tag);
}

// A snapshot in the map's ascending key order; a database opened afterwards is not in it.
std::vector<std::string> opened_server_keys(state::AppState& state) {
    std::lock_guard lock(state.caches.mutex);
    std::vector<std::string> keys;
    for (const auto& [key, db] : state.caches.by_key) keys.push_back(key);
    return keys;
}

// conn holds the database lock until the return. stmt is declared after it and therefore destroyed
// first, while the lock is still held. A query without a row counts as 0.
Result<std::int64_t> count_rows(CacheDb& db, const char* count_query) {
    auto conn = db.lock();
    auto stmt = TRY(conn->prepare(count_query));
    auto row = TRY(stmt.step());
    return row ? stmt.i64(0) : 0;
}

}  // namespace orvelle::state
