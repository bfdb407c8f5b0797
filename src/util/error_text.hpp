#pragma once
#include "util/json_library.hpp"

#include <string>
#include <system_error>
#include <string_view>

// What the user reads when a library fails: a Chinese text for the kind of failure, and the library's own
// message only on a detail line below it, for a bug report.
namespace orvelle::util {

// `text`, then "\n详情：" and `detail` when there is one.
std::string with_detail(std::string text, std::string_view detail);

// The Chinese text of a JSON library failure by its kind (syntax, type, range), the message as detail.
std::string json_error_text(const nlohmann::json::exception& e);

// The Chinese text of a failure that the system reports by errno, its own message as detail.
std::string errno_text(int error);

// The same for a std::filesystem failure.
std::string errno_text(const std::error_code& error);

// The Chinese text of a SQLite failure by its (extended) result code, SQLite's own message as detail.
std::string sqlite_error_text(int code, std::string_view message);

// A stored value of another type than the program reads there (a damaged or foreign database), the column
// named in the detail.
std::string column_type_error_text(std::string_view detail);

}  // namespace orvelle::util
