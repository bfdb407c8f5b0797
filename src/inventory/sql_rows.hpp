#pragma once
// Strict column readers for the user's own records. A row restored from the cloud may hold anything, so a
// value is read only in the storage class its field expects; a mismatch fails the whole load with a text
// naming the column, never a silent 0.
#include <sqlite3.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "util/result.hpp"
#include "util/sqlite.hpp"

namespace orvelle::inventory::sql {

inline const char* storage_class_name(int type) {
    switch (type) {
        case SQLITE_INTEGER: return "INTEGER";
        case SQLITE_FLOAT: return "REAL";
        case SQLITE_TEXT: return "TEXT";
        case SQLITE_BLOB: return "BLOB";
        default: return "NULL";
    }
}

inline std::string column_label(const util::sqlite::Statement& row, int column) {
    const char* name = sqlite3_column_name(row.raw(), column);
    return std::string("列 ") + (name ? name : "?") + "（第 " + std::to_string(column) + " 列）";
}

inline std::string column_type_error(const util::sqlite::Statement& row, int column, const char* expected) {
    return column_label(row, column) + " 的类型为 " + storage_class_name(sqlite3_column_type(row.raw(), column)) +
           "，应为 " + expected;
}

inline Result<std::int64_t> i64(const util::sqlite::Statement& row, int column) {
    if (sqlite3_column_type(row.raw(), column) != SQLITE_INTEGER) return Err(column_type_error(row, column, "INTEGER"));
    return row.i64(column);
}

inline Result<std::optional<std::int64_t>> opt_i64(const util::sqlite::Statement& row, int column) {
    if (row.is_null(column)) return std::optional<std::int64_t>();
    auto value = TRY(i64(row, column));
    return std::optional<std::int64_t>(value);
}

inline Result<std::int32_t> i32(const util::sqlite::Statement& row, int column) {
    auto value = TRY(i64(row, column));
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        return Err(column_label(row, column) + " 的整数 " + std::to_string(value) + " 超出 32 位范围");
    return static_cast<std::int32_t>(value);
}

inline Result<std::optional<std::int32_t>> opt_i32(const util::sqlite::Statement& row, int column) {
    if (row.is_null(column)) return std::optional<std::int32_t>();
    auto value = TRY(i32(row, column));
    return std::optional<std::int32_t>(value);
}

// An integer value is read as a float; text is not.
inline Result<double> f64(const util::sqlite::Statement& row, int column) {
    int type = sqlite3_column_type(row.raw(), column);
    if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) return Err(column_type_error(row, column, "REAL"));
    return row.f64(column);
}

inline Result<std::optional<double>> opt_f64(const util::sqlite::Statement& row, int column) {
    if (row.is_null(column)) return std::optional<double>();
    auto value = TRY(f64(row, column));
    return std::optional<double>(value);
}

inline Result<std::string> text(const util::sqlite::Statement& row, int column) {
    if (sqlite3_column_type(row.raw(), column) != SQLITE_TEXT) return Err(column_type_error(row, column, "TEXT"));
    return row.text(column);
}

inline Result<std::optional<std::string>> opt_text(const util::sqlite::Statement& row, int column) {
    if (row.is_null(column)) return std::optional<std::string>();
    auto value = TRY(text(row, column));
    return std::optional<std::string>(std::move(value));
}

// Flags are stored as integers and hold exactly when the value is 1.
inline Result<bool> flag(const util::sqlite::Statement& row, int column) {
    auto value = TRY(i64(row, column));
    return value == 1;
}

// Runs a statement to the end; the first unreadable row fails the whole read.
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

}  // namespace orvelle::inventory::sql
