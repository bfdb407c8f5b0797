#pragma once
// A table's rows as text, one line each with its values joined by "|" and NULL spelled out, to compare a table
// before and after an operation in one assertion.
#include <string>

#include "util/sqlite.hpp"

namespace orvelle::testkit {

inline std::string dump_rows(util::sqlite::Database& db, const std::string& select) {
    auto stmt = db.prepare(select);
    if (!stmt) return stmt.error();
    std::string out;
    while (true) {
        auto more = stmt->step();
        if (!more || !*more) break;
        for (int i = 0; i < stmt->column_count(); ++i)
            out += (stmt->is_null(i) ? std::string("NULL") : stmt->text(i)) + (i + 1 < stmt->column_count() ? "|" : "\n");
    }
    return out;
}

}  // namespace orvelle::testkit
