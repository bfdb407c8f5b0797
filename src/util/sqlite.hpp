/*
 * Wraps a SQLite connection and its prepared statements, reporting failures to open, prepare, step
 * or commit as Results. A Database hands out statements, either fresh ones the caller owns or
 * loans of ones it keeps; the caller binds parameters, steps, then reads columns of the current
 * row. Transaction groups such work on one connection. Statements, loans and transactions refer
 * back to their Database, so it has to outlive them.
 */
#pragma once
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "util/result.hpp"

namespace orvelle::util::sqlite {

class Database;

// One prepared statement. Its errors read in Chinese by result code, SQLite's message on the detail line.
class Statement {
public:
    Statement() = default;
    Statement(Database& db, sqlite3_stmt* stmt) : db_(&db), stmt_(stmt) {}
    Statement(Statement&& other) noexcept : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // SQLite numbers parameters from 1 but result columns from 0. Returning the statement lets
    // binds be chained.
    Statement& bind(int index, std::int64_t value);
    Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
    Statement& bind(int index, double value);
    Statement& bind(int index, std::string_view value);
    // Without this overload a string literal would pick bind(int, bool), since pointer to bool is
    // a built-in conversion and beats the one to string_view.
    Statement& bind(int index, const char* value) { return bind(index, std::string_view(value)); }
    Statement& bind(int index, const std::string& value) { return bind(index, std::string_view(value)); }
    Statement& bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
    Statement& bind_null(int index);
    template <class T>
    Statement& bind(int index, const std::optional<T>& value) {
        // The contained value goes through the overload for its own type; an empty optional is
        // stored as NULL.
        return value ? bind(index, *value) : bind_null(index);
    }

    // true: a row is ready; false: done. A failed bind is reported here, at the first step.
    Result<bool> step();
    // Runs to completion, for statements without rows.
    Result<void> run();
    void reset();

    // Column reads need a row, so the last step() must have returned true. SQLite turns NULL into
    // 0 here; use is_null or opt_i64 where the two differ.
    std::int64_t i64(int column) const { return sqlite3_column_int64(stmt_, column); }
    double f64(int column) const { return sqlite3_column_double(stmt_, column); }
    std::string text(int column) const;
    // Ask this before reading the column as another type: SQLite leaves the reported type
    // undefined after a conversion.
    bool is_null(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
    std::optional<std::int64_t> opt_i64(int column) const;
    std::optional<double> opt_f64(int column) const;
    std::optional<std::string> opt_text(int column) const;
    int column_count() const { return sqlite3_column_count(stmt_); }
    sqlite3_stmt* raw() const { return stmt_; }

private:
    Database* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    int bind_error_ = SQLITE_OK;
};

// A cached statement lent out by Database::cached; it is reset and its bindings cleared when the loan ends.
class CachedStatement {
public:
    // Borrows the statement, which stays owned by the cache.
    explicit CachedStatement(Statement* stmt) : stmt_(stmt) {}
    CachedStatement(CachedStatement&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}
    CachedStatement(const CachedStatement&) = delete;
    ~CachedStatement();
    Statement* operator->() const { return stmt_; }
    Statement& operator*() const { return *stmt_; }

private:
    Statement* stmt_;
};

struct OpenOptions {
    bool read_only = false;
    bool create = true;
    bool wal = false;
    int busy_timeout_ms = 5000;
    // SQLite keeps foreign key enforcement per connection, not in the file.
    bool foreign_keys = true;
};

class Database {
public:
    static Result<Database> open(const std::filesystem::path& path, const OpenOptions& options = {});

    Database() = default;
    Database(Database&& other) noexcept;
    Database& operator=(Database&& other) noexcept;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database();

    Result<void> exec(std::string_view sql);
    Result<Statement> prepare(std::string_view sql);
    // Prepared once per connection, then reused.
    Result<CachedStatement> cached(const std::string& sql);

    std::int64_t last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
    // Counts rows of the latest INSERT, UPDATE or DELETE; read it before running another one.
    int changes() const { return sqlite3_changes(db_); }
    sqlite3* raw() const { return db_; }
    const std::filesystem::path& path() const { return path_; }

private:
    void close();
    sqlite3* db_ = nullptr;
    std::filesystem::path path_;
    // Keyed by the exact SQL text. The unique_ptr keeps a Statement at one address when the map
    // rehashes, so outstanding loans stay valid.
    std::unordered_map<std::string, std::unique_ptr<Statement>> cache_;
};

// One logical change, one transaction: rolled back unless commit() succeeded.
class Transaction {
public:
    // A constructor can't return a Result, so the outcome of beginning is kept for begun(); check
    // that before writing.
    explicit Transaction(Database& db, bool immediate = false);
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction();
    Result<void> begun() const { return begin_; }
    Result<void> commit();

private:
    Database& db_;
    Result<void> begin_;
    bool open_ = false;
};

}  // namespace orvelle::util::sqlite
