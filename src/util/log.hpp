#pragma once
#include <string_view>

// Diagnostic lines: "[TAG] message"; information to standard output, failures to standard error.
namespace orvelle::log {

void info(std::string_view tag, std::string_view message);
void warn(std::string_view tag, std::string_view message);

}  // namespace orvelle::log
