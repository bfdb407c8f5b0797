#pragma once
#include "util/json_library.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/dispatcher.hpp"
#include "util/result.hpp"
#include "util/sqlite.hpp"

namespace orvelle::state { class CacheDb; struct AppState; }

namespace orvelle::sync {

// Plain `json` on purpose: its objects keep their keys in byte order, which is what the document, the
// backup and the fingerprint are written in.
using SyncJson = nlohmann::json;

inline constexpr std::string_view kSyncAppVersion = "0.36.7";
inline constexpr std::size_t kSyncPayloadLimit = 900'000;
inline constexpr std::size_t kSyncJsonDepth = 128;
// Always handled in this order.
inline constexpr const char* kSyncTables[] = {"characters", "facilities", "manufacturing_plans"};

// Compact text: keys in byte order, shortest round-trip floats, bytes that are not UTF-8 as U+FFFD.
std::string write_sync_json(const SyncJson& value);

// A document's JSON: nesting at most 128 deep, only white space after the value. A quit asked while a long
// document is read ends the reading (none; the caller's stop_point says why).
std::optional<SyncJson> parse_sync_json(std::string_view text);
// The front end's settings object, or "本机配置格式错误".
Result<SyncJson> parse_local_json(std::string_view text);

// Per `sde_tag` the three synchronised tables of every server, each read under that server's lock.
Result<SyncJson> export_sync_servers(state::AppState& state);

// SHA-256 of {"local":…,"servers":…} as 64 lower-case hex digits.
std::string sync_fingerprint(const SyncJson& local, const SyncJson& servers);

struct BuiltSyncPayload {
    std::string text;
    std::size_t bytes = 0;
    std::size_t servers = 0;
    std::string fingerprint;
};
// The whole document as it is uploaded; refused above 900,000 bytes.
Result<BuiltSyncPayload> build_sync_payload(const SyncJson& local, const SyncJson& servers, std::int64_t exported_at);

// The clock's seconds, never before 1970.
std::int64_t now_unix_seconds(state::AppState& state);

// "sync-backup-YYYYMMDD-HHMMSS.json" in the data folder, stamped in local time.
std::filesystem::path sync_backup_path(state::AppState& state);

struct SyncImportCounts {
    std::uint64_t characters = 0;
    std::uint64_t facilities = 0;
    std::uint64_t plans = 0;
};
// Empties the three tables of one server and inserts the snapshot's rows, in one transaction.
Result<SyncImportCounts> import_sync_server(state::CacheDb& db, const SyncJson& snapshot);
// The same inside the caller's transaction on a connection it holds.
Result<SyncImportCounts> import_sync_tables(util::sqlite::Database& conn, const SyncJson& snapshot);

}  // namespace orvelle::sync
