/*
 * Wraps SQLite connections, prepared statements and transactions so that destructors release them
 * and failures come back as a Result with text. Database opens the connection and hands out
 * statements, either owned by the caller or kept in a cache under their SQL. Values are bound
 * first, step or run then executes, and reset readies a statement for new values. Transaction
 * groups several statements and rolls back unless its commit succeeded. Neither a transaction nor
 * a lone write starts once the program has been asked to stop.
 */
#include "util/sqlite.hpp"

#include "util/error_text.hpp"
#include "util/stop_signal.hpp"

namespace orvelle::util::sqlite {
namespace {

// The user reads a Chinese text chosen by the code; SQLite's message stays on the detail line.
std::string failure(int code, const char* message) {
    return sqlite_error_text(code, message && *message ? message : sqlite3_errstr(code));
}

}  // namespace

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        if (stmt_) sqlite3_finalize(stmt_);
        db_ = other.db_;
        // The source is left with null, so its destructor finalizes nothing.
        stmt_ = std::exchange(other.stmt_, nullptr);
        bind_error_ = other.bind_error_;
    }
    return *this;
}

Statement::~Statement() {
    if (stmt_) sqlite3_finalize(stmt_);
}

Statement& Statement::bind(int index, std::int64_t value) {
    int rc = sqlite3_bind_int64(stmt_, index, value);
    // Only the first failed bind is remembered, so calls can be chained unchecked; step reports it
    // before anything executes.
    if (rc != SQLITE_OK && bind_error_ == SQLITE_OK) bind_error_ = rc;
    return *this;
}

Statement& Statement::bind(int index, double value) {
    int rc = sqlite3_bind_double(stmt_, index, value);
    if (rc != SQLITE_OK && bind_error_ == SQLITE_OK) bind_error_ = rc;
    return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
    // SQLITE_TRANSIENT makes SQLite copy the text during the call, so the view need not outlive
    // it.
    int rc = sqlite3_bind_text(stmt_, index, value.data(), static_cast<int>(value.size()), SQLITE_TRANSIENT);
    if (rc != SQLITE_OK && bind_error_ == SQLITE_OK) bind_error_ = rc;
    return *this;
}

Statement& Statement::bind_null(int index) {
    int rc = sqlite3_bind_null(stmt_, index);
    if (rc != SQLITE_OK && bind_error_ == SQLITE_OK) bind_error_ = rc;
    return *this;
}

Result<bool> Statement::step() {
    if (bind_error_ != SQLITE_OK) return Err(failure(bind_error_, nullptr));
    // A write outside a transaction is a transaction of its own: like one begun by Transaction, it does
    // not start once the program is leaving. One under way, or inside a begun transaction, goes on.
    if (!sqlite3_stmt_busy(stmt_) && !sqlite3_stmt_readonly(stmt_) && sqlite3_get_autocommit(sqlite3_db_handle(stmt_)) &&
        program_stop().requested())
        return Err(std::string(kLeavingText));
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return Err(failure(rc, sqlite3_errmsg(sqlite3_db_handle(stmt_))));
}

Result<void> Statement::run() {
    for (;;) {
        // Rows are passed over unread, so a statement that returns some still runs to its end.
        auto more = step();
        if (!more) return Err(more.error());
        if (!*more) return {};
    }
}

void Statement::reset() {
    sqlite3_reset(stmt_);
    // sqlite3_reset alone keeps the bound values. Clearing them makes a parameter that is not
    // bound next time NULL instead of its earlier value.
    sqlite3_clear_bindings(stmt_);
    bind_error_ = SQLITE_OK;
}

std::string Statement::text(int column) const {
    auto* p = sqlite3_column_text(stmt_, column);
    if (!p) return {};
    // The size is asked for after sqlite3_column_text, which may convert the value, and it keeps
    // zero bytes inside the text. NULL has already become an empty string above; opt_text tells
    // the two apart.
    return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
}

std::optional<std::int64_t> Statement::opt_i64(int column) const {
    if (is_null(column)) return std::nullopt;
    return i64(column);
}

std::optional<double> Statement::opt_f64(int column) const {
    if (is_null(column)) return std::nullopt;
    return f64(column);
}

std::optional<std::string> Statement::opt_text(int column) const {
    if (is_null(column)) return std::nullopt;
    return text(column);
}

CachedStatement::~CachedStatement() {
    // The statement stays prepared in the cache, but a read left unfinished would keep its read
    // transaction open.
    if (stmt_) stmt_->reset();
}

Result<Database> Database::open(const std::filesystem::path& path, const OpenOptions& options) {
    Database db;
    int flags = SQLITE_OPEN_NOMUTEX | (options.read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE);
    if (options.create && !options.read_only) flags |= SQLITE_OPEN_CREATE;
    int rc = sqlite3_open_v2(path.c_str(), &db.db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually gives a handle even when opening fails; the message is read from it and
        // db's destructor closes it. Without a handle only the code is left to explain the
        // failure.
        if (!db.db_) return Err(failure(rc, nullptr));
        return Err(failure(sqlite3_extended_errcode(db.db_), sqlite3_errmsg(db.db_)));
    }
    db.path_ = path;
    sqlite3_extended_result_codes(db.db_, 1);
    if (int busy = sqlite3_busy_timeout(db.db_, options.busy_timeout_ms); busy != SQLITE_OK)
        return Err(failure(busy, sqlite3_errmsg(db.db_)));
    if (options.foreign_keys) {
        if (auto r = db.exec("PRAGMA foreign_keys = ON"); !r) return Err(r.error());
    }
    // Switching the journal mode may write to the file, so a read-only connection leaves it as it
    // is.
    if (options.wal && !options.read_only) {
        if (auto r = db.exec("PRAGMA journal_mode = WAL"); !r) return Err(r.error());
    }
    return db;
}

Database::Database(Database&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), path_(std::move(other.path_)), cache_(std::move(other.cache_)) {}

Database& Database::operator=(Database&& other) noexcept {
    if (this != &other) {
        close();
        db_ = std::exchange(other.db_, nullptr);
        path_ = std::move(other.path_);
        cache_ = std::move(other.cache_);
    }
    return *this;
}

Database::~Database() { close(); }

void Database::close() {
    cache_.clear();  // statements first: a connection with live statements does not close
    // If statements handed out by prepare are still alive, sqlite3_close_v2 puts off the actual
    // closing until the last is finalized.
    if (db_) sqlite3_close_v2(db_);
    db_ = nullptr;
}

Result<void> Database::exec(std::string_view sql) {
    // sqlite3_exec needs a terminated string, which a view does not promise.
    std::string text(sql);
    char* message = nullptr;
    if (int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message); rc != SQLITE_OK) {
        std::string error = failure(rc, message ? message : sqlite3_errmsg(db_));
        sqlite3_free(message);
        return Err(error);
    }
    return {};
}

Result<Statement> Database::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    if (int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr); rc != SQLITE_OK)
        return Err(failure(rc, sqlite3_errmsg(db_)));
    return Statement(*this, stmt);
}

Result<CachedStatement> Database::cached(const std::string& sql) {
    auto it = cache_.find(sql);
    if (it == cache_.end()) {
        auto stmt = prepare(sql);
        if (!stmt) return Err(stmt.error());
        // Kept behind a pointer, so the address given to CachedStatement stays valid if the map
        // moves its entries.
        it = cache_.emplace(sql, std::make_unique<Statement>(std::move(*stmt))).first;
    }
    // Two holders of the same SQL share one statement, so the first must be done before the second
    // is requested.
    return CachedStatement(it->second.get());
}

Transaction::Transaction(Database& db, bool immediate) : db_(db) {
    // A change begun finishes while the program leaves; one not begun does not start then.
    if (program_stop().requested()) {
        begin_ = Err(std::string(kLeavingText));
        return;
    }
    // BEGIN IMMEDIATE takes the write lock now, while plain BEGIN waits until a statement needs a
    // lock. A constructor cannot return the error, so it stays in begin_ and commit repeats it.
    begin_ = db_.exec(immediate ? "BEGIN IMMEDIATE" : "BEGIN");
    open_ = begin_.has_value();
}

Transaction::~Transaction() {
    if (open_) (void)db_.exec("ROLLBACK");
}

Result<void> Transaction::commit() {
    if (!begin_) return begin_;
    auto r = db_.exec("COMMIT");
    // After a failed COMMIT open_ stays true, so the destructor still rolls back.
    if (r) open_ = false;
    return r;
}

}  // namespace orvelle::util::sqlite
