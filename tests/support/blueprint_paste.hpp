#pragma once
// A blueprints-window paste over the test data's blueprints, for the tests and benchmarks of a large import.
#include <sqlite3.h>

#include <string>
#include <vector>

namespace orvelle::testkit {

// `lines` lines (name, count, ME, TE, runs), the blueprints of `sde_path` taken in turn.
inline std::string blueprint_paste(const std::string& sde_path, int lines) {
    std::vector<std::string> names;
    sqlite3* conn = nullptr;
    if (sqlite3_open_v2(sde_path.c_str(), &conn, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(conn, "SELECT name FROM types WHERE name LIKE '% Blueprint' AND published = 1 ORDER BY type_id", -1,
                               &statement, nullptr) == SQLITE_OK)
            while (sqlite3_step(statement) == SQLITE_ROW)
                names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)));
        sqlite3_finalize(statement);
    }
    sqlite3_close(conn);
    std::string paste;
    for (int i = 0; i < lines && !names.empty(); ++i)
        paste += names[static_cast<std::size_t>(i) % names.size()] + "\t1\t" + std::to_string(i % 11) + "%\t" +
                 std::to_string(2 * (i % 11)) + "%\t" + std::to_string(10 + i % 7) + "\n";
    return paste;
}

}  // namespace orvelle::testkit
