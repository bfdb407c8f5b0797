#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace orvelle::util {

// The "charset" parameter of a Content-Type value, lower-cased and unquoted; none when it has none.
std::optional<std::string> charset_of(std::string_view content_type);

// A response body as UTF-8 text, read by the charset its Content-Type declares (UTF-8 when none). A
// leading byte-order mark is dropped and bytes that do not fit the charset read as U+FFFD, so one bad
// byte never loses a whole reply; a charset this machine cannot decode is the only failure.
Result<std::string> decode_body(std::string_view body, std::optional<std::string_view> content_type);

}  // namespace orvelle::util
