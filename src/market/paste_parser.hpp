#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace orvelle::market {

// One usable line of a list pasted from the game client.
struct PasteLine {
    std::string name;                   // as pasted, trimmed, count prefix removed
    std::int64_t quantity = 0;          // already multiplied by the count prefix
    double volume = 0;                  // printed on an item line; 0 on blueprint lines
    bool is_blueprint = false;          // read by one of the blueprint layouts
    std::optional<std::int32_t> me;
    std::optional<std::int32_t> te;
    std::int64_t runs = -1;             // -1: infinite or unknown; meaningful only on blueprint lines
    std::optional<std::int64_t> max_runs;
    bool operator==(const PasteLine&) const = default;
};

// One non-blank line of a paste and what was read from it.
struct PasteSourceLine {
    std::int64_t number = 0;         // 1-based, counting every line of the paste, blank ones too
    std::string text;                // the line as pasted, trimmed
    std::optional<PasteLine> line;   // none: the line could not be read
    std::string reason;              // why it could not (a Chinese sentence); empty when it was read
};

// Every non-blank line of the paste, in paste order, read or not: callers tell the player what was left out.
std::vector<PasteSourceLine> read_paste_lines(std::string_view text);

// Every kept line of the paste, in paste order; the lines that cannot be read are left out.
std::vector<PasteLine> parse_paste_lines(std::string_view text);

// A count cell read strictly, as the number its digits group to: "1,000", "1 000" (a space, U+00A0 or
// U+202F), "12 345 678", full-width digits as the page's number fields read them, "1,000.00". Anything else
// is refused with the sentence the player reads ("数量「1.000」有歧义…"): a figure that is no whole number,
// negative, grouped other than in threes, a dot before exactly three digits (a thousands dot or a decimal
// one), or past util::kMaxQuantity. 0 is refused too unless `zero_ok`.
Result<std::int64_t> read_count_cell(std::string_view cell, bool zero_ok = false);

// The cell readers, each trimming its cell (Unicode white space) first; full-width digits read as ASCII ones.
std::optional<double> parse_loose_number(std::string_view cell);
std::optional<double> parse_signed_number(std::string_view cell);
std::optional<std::int32_t> parse_percent_cell(std::string_view cell);
bool is_infinite_runs(std::string_view cell);
std::int64_t parse_runs_cell(std::string_view cell);
bool is_number_token(std::string_view token);
bool is_blueprint_word(std::string_view text);
// The number of a cell that carries a volume unit ("12,500.00 m3", "1,234 立方米"); none for any other cell.
std::optional<double> volume_cell(std::string_view cell);

}  // namespace orvelle::market
