#pragma once
#include <sqlite3.h>

#include <filesystem>
#include <string>

namespace orvelle::testkit {

// What SQLite's own check says of a database file: "ok" when it is whole; read-only, so a file is never made.
inline std::string integrity_check(const std::filesystem::path& db) {
    sqlite3* conn = nullptr;
    std::string result = "cannot open";
    if (sqlite3_open_v2(db.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(conn, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            result = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        sqlite3_finalize(statement);
    }
    sqlite3_close(conn);
    return result;
}

}  // namespace orvelle::testkit
