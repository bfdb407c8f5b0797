#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace orvelle::util {

// The Unicode White_Space property: tab to carriage return, the no-break and ideographic spaces, …
bool is_unicode_space(char32_t c);
// Trims Unicode white space (the ideographic space U+3000 included) at both ends of UTF-8 text.
std::string_view trim_unicode(std::string_view text);
// True when the text is empty after trim_unicode.
bool is_blank(std::string_view text);
// The tokens of UTF-8 text separated by Unicode white space, as views into it.
std::vector<std::string_view> split_unicode_space(std::string_view text);
std::string ascii_lower(std::string_view text);
// Full Unicode lower-casing of UTF-8 text (one code point may become two, a final sigma becomes "ς");
// ASCII-only text takes a fast path. Ill-formed bytes pass through unchanged.
std::string unicode_lower(std::string_view text);
bool iequals_ascii(std::string_view a, std::string_view b);

// Decodes one UTF-8 code point at `pos` and advances it; an invalid byte reads as U+FFFD and one byte.
char32_t next_code_point(std::string_view text, std::size_t& pos);

}  // namespace orvelle::util
