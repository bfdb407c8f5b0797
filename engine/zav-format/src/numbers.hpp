#pragma once
// Decimal fields of the text formats: "{} is not a number" with the field's text for anything else.
#include <cstdint>
#include <string>
#include <string_view>

namespace zav_format {

// A 32-bit signed decimal with an optional sign.
std::int32_t parse_i32(std::string_view text);
// A 32-bit unsigned decimal with an optional "+".
std::uint32_t parse_u32(std::string_view text);

std::string_view trim_whitespace(std::string_view text);

}  // namespace zav_format
