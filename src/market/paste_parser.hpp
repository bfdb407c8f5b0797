#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// Every kept line of the paste, in paste order. Pure: unreadable lines are dropped without a word.
std::vector<PasteLine> parse_paste_lines(std::string_view text);

// The cell readers, each trimming its cell (Unicode white space) first.
std::optional<double> parse_loose_number(std::string_view cell);
std::optional<double> parse_signed_number(std::string_view cell);
std::optional<std::int32_t> parse_percent_cell(std::string_view cell);
bool is_infinite_runs(std::string_view cell);
std::int64_t parse_runs_cell(std::string_view cell);
bool is_number_token(std::string_view token);
bool is_blueprint_word(std::string_view text);

}  // namespace orvelle::market
