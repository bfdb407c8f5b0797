#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "util/clock.hpp"
#include "util/result.hpp"
#include "util/sqlite.hpp"

namespace orvelle::state { struct AppState; }

namespace orvelle::state {

// One game server's state database: prices, manual prices, price history, name caches, inventories,
// characters, facilities, plans, planets. One connection, one caller at a time.
class CacheDb {
public:
    CacheDb(std::filesystem::path path, std::string key, util::sqlite::Database conn)
        : path_(std::move(path)), key_(std::move(key)), conn_(std::move(conn)) {}
    CacheDb(const CacheDb&) = delete;
    CacheDb& operator=(const CacheDb&) = delete;

    const std::filesystem::path& path() const { return path_; }
    const std::string& key() const { return key_; }

    // The connection, locked for one operation (a query, a statement or a transaction).
    class Locked {
    public:
        Locked(std::mutex& mutex, util::sqlite::Database& db) : guard_(mutex), db_(db) {}
        util::sqlite::Database& operator*() const { return db_; }
        util::sqlite::Database* operator->() const { return &db_; }

    private:
        std::unique_lock<std::mutex> guard_;
        util::sqlite::Database& db_;
    };
    Locked lock() { return Locked(mutex_, conn_); }

private:
    std::filesystem::path path_;
    std::string key_;
    std::mutex mutex_;
    util::sqlite::Database conn_;
};

// "cache_" + key + ".sqlite" in the data folder.
std::filesystem::path cache_db_path(const std::filesystem::path& data_dir, const std::string& key);

// Opens (creating when missing) a state database file with its connection settings, creates the schema
// and runs every migration (the clock stamps rows the migrations copy). Error texts name the failing step.
Result<util::sqlite::Database> open_state_database(const std::filesystem::path& path,
                                                   const util::Clock& clock = util::system_clock());

// The shared database of a server key: opened, created and migrated on the first call of a run (the
// state's `caches` mutex held throughout), the same handle on every later call.
Result<std::shared_ptr<CacheDb>> open_cache_db(state::AppState& state, const std::string& key);
// The current server's database.
Result<std::shared_ptr<CacheDb>> open_current_cache(state::AppState& state);
// The keys of every state database opened so far.
std::vector<std::string> opened_server_keys(state::AppState& state);

// The single number a "SELECT COUNT(*) …" query answers.
Result<std::int64_t> count_rows(CacheDb& db, const char* count_query);

}  // namespace orvelle::state
