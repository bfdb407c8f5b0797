/*
 * Moves the synchronised tables between each server's SQLite database and JSON, and assembles the
 * text that is uploaded. On the way out, export_sync_servers reads the tables cell by cell, and
 * build_sync_payload joins the result with the local settings, a fingerprint and a size check. On
 * the way in, import_sync_tables empties the tables and binds the snapshot's rows by the column
 * types the database itself declares. Importing needs an open transaction, since the old rows are
 * deleted before the new ones are known to fit. Writing goes through write_sync_json, so equal
 * values give equal bytes and fingerprints can be compared.
 */
#include "sync/sync_document.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <ctime>
#include <map>
#include <vector>

#include "state/app_state.hpp"
#include "state/cache_db.hpp"
#include "state/server_profile.hpp"
#include "util/strict_json.hpp"
#include "util/stop_signal.hpp"

namespace orvelle::sync {
namespace fs = std::filesystem;

namespace {

// Columns of the characters table that table_columns flags, so that bind_cell limits their values
// to 0 through 5.
constexpr const char* kSkillColumns[] = {"skill_planetology", "skill_advanced_planetology", "skill_planetology_theory",
                                         "skill_command_center_upgrades"};

// SQLite's own reading of a declared column type; `Any` columns take a value as the document gives it.
enum class ColumnKind { Integer, Text, Real, Any };

// The order of the tests decides when a declaration matches several, as in SQLite's affinity
// rules: "bigint" is upper-cased and matches INT, "VARCHAR(20)" gives Text, and "FLOATING POINT"
// is Integer because POINT contains INT. BLOB, NUMERIC and an empty declaration fall through to
// Any.
ColumnKind kind_of_declared(std::string declared) {
    for (auto& c : declared) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    auto has = [&](const char* part) { return declared.find(part) != std::string::npos; };
    if (has("INT")) return ColumnKind::Integer;
    if (has("CHAR") || has("CLOB") || has("TEXT")) return ColumnKind::Text;
    if (has("REAL") || has("FLOA") || has("DOUB")) return ColumnKind::Real;
    return ColumnKind::Any;
}

struct Column {
    std::string name;
    ColumnKind kind = ColumnKind::Any;
    bool skill_level = false;
};

// One cell as it travels: text and blobs as strings (their bytes replaced at writing when not UTF-8),
// reals that JSON cannot hold as null.
SyncJson cell_value(sqlite3_stmt* stmt, int column) {
    switch (sqlite3_column_type(stmt, column)) {
        case SQLITE_INTEGER: return static_cast<std::int64_t>(sqlite3_column_int64(stmt, column));
        case SQLITE_FLOAT: {
            // JSON has no infinity or NaN, so such a real travels as null and is restored as NULL.
            double v = sqlite3_column_double(stmt, column);
            return std::isfinite(v) ? SyncJson(v) : SyncJson(nullptr);
        }
        case SQLITE_TEXT: {
            // The text is fetched before its length is asked for, because fetching may convert the
            // value and change the byte count. Passing the length keeps any embedded zero bytes.
            auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
            return std::string(text ? text : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
        }
        case SQLITE_BLOB: {
            // SQLite returns a null pointer for a blob of length zero, hence the fallback to an
            // empty string.
            auto* blob = static_cast<const char*>(sqlite3_column_blob(stmt, column));
            return std::string(blob ? blob : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
        }
        default: return nullptr;
    }
}

// Each row becomes an object keyed by column name, so a column added to the table travels without
// a change here. The table name is joined into the SQL because SQLite cannot bind identifiers; it
// comes from kSyncTables.
Result<SyncJson> export_table(util::sqlite::Database& conn, const char* table) {
    auto stmt = TRY(conn.prepare(std::string("SELECT * FROM ") + table));
    const int columns = stmt.column_count();
    std::vector<std::string> names;
    names.reserve(columns);
    for (int i = 0; i < columns; ++i) names.emplace_back(sqlite3_column_name(stmt.raw(), i));
    SyncJson rows = SyncJson::array();
    while (TRY(stmt.step())) {
        SyncJson row = SyncJson::object();
        for (int i = 0; i < columns; ++i) row[names[i]] = cell_value(stmt.raw(), i);
        rows.push_back(std::move(row));
    }
    return rows;
}

Result<std::vector<Column>> table_columns(util::sqlite::Database& conn, const char* table) {
    auto stmt = TRY(conn.prepare(std::string("PRAGMA table_info(") + table + ")"));
    std::vector<Column> out;
    while (TRY(stmt.step())) {
        // In a table_info row, field 1 is the column's name and field 2 its declared type.
        Column c{stmt.text(1), kind_of_declared(stmt.text(2))};
        if (std::strcmp(table, "characters") == 0)
            for (const char* skill : kSkillColumns) c.skill_level |= c.name == skill;
        out.push_back(std::move(c));
    }
    return out;
}

// Keeps error messages short: a value whose JSON is longer than 40 bytes is cut there and marked
// with an ellipsis.
std::string short_value_text(const SyncJson& value) {
    std::string text = write_sync_json(value);
    if (text.size() > 40) text = text.substr(0, 40) + "…";
    return text;
}

std::string conversion_error(const char* table, const Column& column, const char* wanted, const SyncJson& value) {
    return std::string("同步数据格式错误：") + table + "." + column.name + " 需要" + wanted + "，收到 " +
           short_value_text(value);
}

// A value bound as the column's declared type would store it, so a restored row reads back like one this
// program wrote. A value that has no such form fails the server rather than poisoning later reads.
Result<void> bind_cell(util::sqlite::Statement& stmt, int index, const char* table, const Column& column,
                       const SyncJson& value) {
    // Null is taken before the type is looked at, so it passes for every kind of column; a NOT
    // NULL constraint can still refuse it when the statement runs.
    if (value.is_null()) {
        stmt.bind_null(index);
        return {};
    }
    switch (column.kind) {
        case ColumnKind::Integer: {
            std::optional<std::int64_t> n;
            if (value.is_boolean()) n = value.get<bool>() ? 1 : 0;
            else if (value.is_number_float()) {
                double d = value.get<double>();
                // A float is accepted only if it is whole and fits: 3.0 becomes 3, while 3.5 is
                // refused. The upper bound is exclusive because 9223372036854775808.0 is 2^63, one
                // more than the largest int64, and casting it would be undefined.
                if (std::isfinite(d) && d == std::trunc(d) && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
                    n = static_cast<std::int64_t>(d);
            } else n = util::strict_i64(value);
            if (!n) return Err(conversion_error(table, column, "整数", value));
            // Out-of-range levels are limited, not refused: 7 is stored as 5 and -1 as 0.
            if (column.skill_level) n = std::clamp<std::int64_t>(*n, 0, 5);
            stmt.bind(index, *n);
            return {};
        }
        case ColumnKind::Real:
            if (!value.is_number()) return Err(conversion_error(table, column, "数字", value));
            stmt.bind(index, value.get<double>());
            return {};
        case ColumnKind::Text:
            // Arrays and objects are stored as their compact JSON text. Numbers and booleans are
            // refused, not turned into strings.
            if (value.is_string()) stmt.bind(index, value.get_ref<const std::string&>());
            else if (value.is_structured()) stmt.bind(index, write_sync_json(value));
            else return Err(conversion_error(table, column, "文本", value));
            return {};
        case ColumnKind::Any: break;
    }
    // Integers are tried before the general number case, which would turn them into doubles and
    // lose precision beyond 2^53. What reaches the last branch is an array or object, as null was
    // handled above.
    if (value.is_boolean()) stmt.bind(index, value.get<bool>());
    else if (auto n = util::strict_i64(value)) stmt.bind(index, *n);
    else if (value.is_number()) stmt.bind(index, value.get<double>());
    else if (value.is_string()) stmt.bind(index, value.get_ref<const std::string&>());
    else stmt.bind(index, write_sync_json(value));
    return {};
}

// Returns the number of rows inserted. A snapshot that lacks the table, or holds something other
// than an array there, counts as 0 rows, and the table stays empty because import_sync_tables has
// already cleared it.
Result<std::uint64_t> import_table(util::sqlite::Database& conn, const char* table, const SyncJson& snapshot) {
    auto member = snapshot.find(table);
    if (member == snapshot.end() || !member->is_array()) return std::uint64_t{0};
    auto columns = TRY(table_columns(conn, table));
    // The keys and pointers refer into columns, which must therefore not change while this map is
    // in use.
    std::map<std::string_view, const Column*> by_name;
    for (const auto& c : columns) by_name.emplace(c.name, &c);

    // One statement per distinct set of keys, prepared once for this import only.
    std::map<std::string, util::sqlite::Statement> statements;
    std::uint64_t count = 0;
    std::size_t step = 0;
    for (const auto& row : *member) {
        // Inside a transaction that rolls back: a change not decided yet is simply not made, and a decided one
        // is completed at the next start.
        TRY(util::stop_point(step++));
        if (!row.is_object()) continue;
        // Keys with no matching column are dropped, so the SQL below is built only from names the
        // database reported, not from the document's text. Columns the row does not mention get
        // their default.
        std::vector<std::pair<const Column*, const SyncJson*>> cells;
        for (auto it = row.begin(); it != row.end(); ++it)
            if (auto found = by_name.find(it.key()); found != by_name.end()) cells.emplace_back(found->second, &it.value());
        if (cells.empty()) continue;
        // For a row with the known keys a and b this gives "INSERT INTO t (a,b) VALUES (?1,?2)".
        // Object keys iterate in byte order, so rows with the same keys give the same text and
        // share one prepared statement.
        std::string sql = std::string("INSERT INTO ") + table + " (";
        std::string values;
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i) sql += ",", values += ",";
            sql += cells[i].first->name;
            values += "?" + std::to_string(i + 1);
        }
        sql += ") VALUES (" + values + ")";
        auto stmt = statements.find(sql);
        if (stmt == statements.end()) stmt = statements.emplace(sql, TRY(conn.prepare(sql))).first;
        // SQLite refuses new bindings on a statement that has been stepped and not reset. Every
        // parameter is bound again below, so no value carries over from the previous row.
        stmt->second.reset();
        for (std::size_t i = 0; i < cells.size(); ++i)
            TRY(bind_cell(stmt->second, static_cast<int>(i + 1), table, *cells[i].first, *cells[i].second));
        TRY(stmt->second.run());
        ++count;
    }
    return count;
}

std::string local_stamp(std::int64_t unix_seconds) {
    time_t t = static_cast<time_t>(unix_seconds);
    std::tm local{};
    localtime_r(&t, &local);
    char buffer[32];
    // The stamp takes 15 characters, as in 20300131-142530, well within the buffer.
    std::size_t n = std::strftime(buffer, sizeof buffer, "%Y%m%d-%H%M%S", &local);
    return std::string(buffer, n);
}

}  // namespace

// The replace handler matters: by default dump throws on bytes that are not UTF-8, which exported
// blobs can contain.
std::string write_sync_json(const SyncJson& value) {
    return value.dump(-1, ' ', false, SyncJson::error_handler_t::replace);
}

std::optional<SyncJson> parse_sync_json(std::string_view text) {
    auto parsed = util::parse_reply_json(text, kSyncJsonDepth, util::WatchStop::Yes);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

Result<SyncJson> parse_local_json(std::string_view text) {
    auto parsed = parse_sync_json(text);
    if (!parsed) TRY(util::stop_point(0));  // cut short by a quit: said as such, not as a bad document
    if (!parsed || !parsed->is_object()) return Err("本机配置格式错误");
    return std::move(*parsed);
}

Result<SyncJson> export_sync_servers(state::AppState& state) {
    SyncJson servers = SyncJson::object();
    for (const auto& profile : state::server_profiles(state.settings)) {
        auto db = TRY(state::open_cache_db(state, profile.sde_tag));
        SyncJson server = SyncJson::object();
        {
            // The lock ends with this block, before the next server's is taken, so an export holds
            // one at a time. The three tables of a server are read under the same lock and agree
            // with each other.
            auto conn = db->lock();
            for (const char* table : kSyncTables) server[table] = TRY(export_table(*conn, table));
        }
        servers[profile.sde_tag] = std::move(server);
    }
    return servers;
}

namespace {
// Hashes the document's two parts in pieces, without building a joined copy. The version and
// export time are left out, so unchanged records keep their fingerprint whenever they are
// exported.
std::string fingerprint_of_texts(std::string_view local_text, std::string_view servers_text) {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    auto feed = [&](std::string_view part) { EVP_DigestUpdate(ctx, part.data(), part.size()); };
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    feed("{\"local\":");
    feed(local_text);
    feed(",\"servers\":");
    feed(servers_text);
    feed("}");
    EVP_DigestFinal_ex(ctx, digest, &length);
    EVP_MD_CTX_free(ctx);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned i = 0; i < length; ++i) {
        out.push_back(kHex[digest[i] >> 4]);
        out.push_back(kHex[digest[i] & 15]);
    }
    return out;
}
}  // namespace

std::string sync_fingerprint(const SyncJson& local, const SyncJson& servers) {
    return fingerprint_of_texts(write_sync_json(local), write_sync_json(servers));
}

Result<BuiltSyncPayload> build_sync_payload(const SyncJson& local, const SyncJson& servers, std::int64_t exported_at) {
    // Each part is written once and serves both the fingerprint and the document.
    const std::string local_text = write_sync_json(local), servers_text = write_sync_json(servers);
    BuiltSyncPayload out;
    out.fingerprint = fingerprint_of_texts(local_text, servers_text);
    // The fixed parts, the version and the longest possible timestamp come to at most 90 bytes, so
    // 96 avoids a reallocation.
    out.text.reserve(local_text.size() + servers_text.size() + 96);
    // The keys are written by hand in byte order, matching what write_sync_json would give for the
    // same object; a new key must go in its sorted place.
    out.text += "{\"app_version\":\"";
    out.text += kSyncAppVersion;
    out.text += "\",\"exported_at\":" + std::to_string(exported_at) + ",\"local\":";
    out.text += local_text;
    out.text += ",\"schema\":1,\"servers\":";
    out.text += servers_text;
    out.text += "}";
    out.bytes = out.text.size();
    // Exactly 900,000 bytes still passes.
    if (out.bytes > kSyncPayloadLimit)
        return Err("同步内容 " + std::to_string(out.bytes / 1024) + " KB，超过 900 KB，请减少配置或联系作者");
    out.servers = servers.is_object() ? servers.size() : 0;
    return out;
}

std::int64_t now_unix_seconds(state::AppState& state) { return std::max<std::int64_t>(state.clock.now_unix(), 0); }

// Two calls within one second give the same path; write_new_backup resolves that by adding a
// number.
fs::path sync_backup_path(state::AppState& state) {
    return state.data_dir / ("sync-backup-" + local_stamp(now_unix_seconds(state)) + ".json");
}

Result<SyncImportCounts> import_sync_tables(util::sqlite::Database& conn, const SyncJson& snapshot) {
    // Checked before the deletes, so a malformed snapshot touches no rows.
    if (!snapshot.is_object()) return Err("同步数据格式错误");
    for (const char* table : kSyncTables) TRY(conn.exec(std::string("DELETE FROM ") + table));
    SyncImportCounts counts;
    counts.characters = TRY(import_table(conn, "characters", snapshot));
    counts.facilities = TRY(import_table(conn, "facilities", snapshot));
    counts.plans = TRY(import_table(conn, "manufacturing_plans", snapshot));
    return counts;
}

Result<SyncImportCounts> import_sync_server(state::CacheDb& db, const SyncJson& snapshot) {
    if (!snapshot.is_object()) return Err("同步数据格式错误");
    auto conn = db.lock();
    // Declared after the lock, so on an early return the transaction is destroyed first, while the
    // connection is still held.
    util::sqlite::Transaction tx(*conn);
    TRY(tx.begun());
    auto counts = TRY(import_sync_tables(*conn, snapshot));
    TRY(tx.commit());
    return counts;
}

}  // namespace orvelle::sync
