#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "util/result.hpp"
#include "util/sqlite.hpp"

// Columns the static data promises to fill. A NULL there means a broken file: the lookup fails with a
// text naming the column instead of reading on with a silent 0 or empty name.
namespace orvelle::staticdata::sql {

inline std::string null_column_error(const util::sqlite::Statement& row, int column) {
    const char* name = sqlite3_column_name(row.raw(), column);
    return std::string("列 ") + (name ? name : std::to_string(column)) + " 的值为 NULL";
}

inline Result<std::int64_t> i64(const util::sqlite::Statement& row, int column) {
    if (row.is_null(column)) return Err(null_column_error(row, column));
    return row.i64(column);
}

inline Result<double> f64(const util::sqlite::Statement& row, int column) {
    if (row.is_null(column)) return Err(null_column_error(row, column));
    return row.f64(column);
}

inline Result<std::string> text(const util::sqlite::Statement& row, int column) {
    if (row.is_null(column)) return Err(null_column_error(row, column));
    return row.text(column);
}

// Runs a statement to the end, turning each row into a record; the first unreadable row fails the whole read.
template <class Row, class Reader>
Result<std::vector<Row>> read_rows(util::sqlite::Statement& stmt, Reader read) {
    std::vector<Row> rows;
    for (;;) {
        auto more = TRY(stmt.step());
        if (!more) return rows;
        auto row = TRY(read(stmt));
        rows.push_back(std::move(row));
    }
}

}  // namespace orvelle::staticdata::sql
