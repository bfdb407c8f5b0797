/*
 * Parses the decimal fields of the text formats strictly and trims whitespace. parse_i32 and
 * parse_u32 strip the sign they allow and leave digits and range to magnitude, which throws with
 * the field's full text.
 */
#include "numbers.hpp"

#include "sde/data.hpp"

namespace zav_format {
namespace {

[[noreturn]] void not_a_number(std::string_view text) { throw zav_data::Error(std::string(text) + " is not a number"); }

// Digits after an optional sign, up to `limit` in magnitude.
std::uint64_t magnitude(std::string_view text, std::string_view digits, std::uint64_t limit) {
    // A lone sign ends up here with no digits and is refused.
    if (digits.empty()) not_a_number(text);
    std::uint64_t n = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') not_a_number(text);
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
        // Checking after each digit keeps `n` at 32-bit size, so the next multiplication cannot
        // overflow 64 bits.
        if (n > limit) not_a_number(text);
    }
    return n;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

std::int32_t parse_i32(std::string_view text) {
    bool negative = !text.empty() && text[0] == '-';
    std::string_view digits = text;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits.remove_prefix(1);
    // The negative range reaches one further, to -2147483648.
    std::uint64_t n = magnitude(text, digits, negative ? 2147483648ULL : 2147483647ULL);
    // Negated in 64 bits because 2147483648 does not fit an int32_t.
    return negative ? static_cast<std::int32_t>(-static_cast<std::int64_t>(n)) : static_cast<std::int32_t>(n);
}

std::uint32_t parse_u32(std::string_view text) {
    std::string_view digits = text;
    // A "-" is not stripped, so even "-0" is refused.
    if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
    return static_cast<std::uint32_t>(magnitude(text, digits, 4294967295ULL));
}

std::string_view trim_whitespace(std::string_view text) {
    while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
    return text;
}

}  // namespace zav_format
