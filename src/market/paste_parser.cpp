#include "market/paste_parser.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include "util/saturating.hpp"
#include "util/text.hpp"

namespace orvelle::market {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool all_digits(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), is_digit); }
bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// A decimal number without exponent, as the whole text: "5.", ".5" and "-.5" are numbers, "1.2.3" is not.
// Digits past the double's range read as infinity, as a float parser would round them.
std::optional<double> parse_decimal(std::string_view text) {
    if (text.empty()) return std::nullopt;
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed);
    if (end != text.data() + text.size()) return std::nullopt;
    if (error == std::errc::result_out_of_range) {
        auto integral = text.substr(0, text.find('.'));
        bool huge = std::any_of(integral.begin(), integral.end(), [](char c) { return c >= '1' && c <= '9'; });
        double magnitude = huge ? std::numeric_limits<double>::infinity() : 0.0;
        return text.starts_with('-') ? -magnitude : magnitude;
    }
    if (error != std::errc()) return std::nullopt;
    return value;
}

// Leading Unicode white space, as a byte count.
std::size_t leading_space(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t next = pos;
        if (!util::is_unicode_space(util::next_code_point(text, next))) break;
        pos = next;
    }
    return pos;
}

struct CountPrefix {
    std::int64_t multiplier = 1;
    std::string_view name;
};

// "10 x Tritanium", "10x Tritanium", "10 × Tritanium": at most five digits, the letter, something after.
CountPrefix split_count_prefix(std::string_view name) {
    std::size_t digits = 0;
    while (digits < name.size() && is_digit(name[digits])) ++digits;
    if (digits == 0 || digits > 5) return {1, name};
    std::size_t pos = digits + leading_space(name.substr(digits));
    auto rest = name.substr(pos);
    std::size_t letter = rest.starts_with('x') || rest.starts_with('X') ? 1 : rest.starts_with("\xC3\x97") ? 2 : 0;
    if (letter == 0) return {1, name};
    rest = rest.substr(letter);
    rest = rest.substr(leading_space(rest));
    if (rest.empty()) return {1, name};
    std::int64_t multiplier = 0;
    std::from_chars(name.data(), name.data() + digits, multiplier);
    return {std::max<std::int64_t>(multiplier, 1), rest};
}

bool is_header_word(std::string_view name) {
    static const std::string_view kHeaders[] = {"name", "item", "type", "名称", "物品", "类型"};
    auto lower = util::unicode_lower(name);
    return std::find(std::begin(kHeaders), std::end(kHeaders), lower) != std::end(kHeaders);
}

// "1" … "1000" written as plain digits, with at most a leading "+".
std::optional<std::int64_t> numbered_quantity(std::string_view cell) {
    if (cell.starts_with('+')) cell.remove_prefix(1);
    if (!all_digits(cell) || cell.size() > 4) return std::nullopt;
    std::int64_t value = 0;
    std::from_chars(cell.data(), cell.data() + cell.size(), value);
    if (value < 1 || value > 1000) return std::nullopt;
    return value;
}

std::optional<std::int32_t> rounded_i32(std::optional<double> value) {
    if (!value) return std::nullopt;
    return util::clamped_round_i32(*value);
}

std::optional<PasteLine> percent_layout(const std::vector<std::string_view>& columns,
                                        const std::vector<std::pair<std::size_t, std::int32_t>>& percents,
                                        std::int64_t multiplier) {
    PasteLine line;
    line.is_blueprint = true;
    line.me = percents.front().second;
    if (percents.size() >= 2) line.te = percents[1].second;
    std::int64_t q = 1;
    for (std::size_t i = 0; i < percents.front().first; ++i) {
        if (auto value = parse_loose_number(columns[i])) {
            q = std::max<std::int64_t>(util::saturating_i64(*value), 1);
            break;
        }
    }
    line.quantity = util::saturating_mul(multiplier, q);
    std::size_t after = percents.back().first + 1;
    line.runs = -1;
    if (after < columns.size() && !is_infinite_runs(columns[after])) {
        if (auto value = parse_loose_number(columns[after])) line.runs = util::saturating_i64(*value);
    }
    if (after + 1 < columns.size() && !is_infinite_runs(columns[after + 1])) {
        if (auto value = parse_loose_number(columns[after + 1])) line.max_runs = util::saturating_i64(*value);
    }
    return line;
}

bool numbered_layout_applies(const std::vector<std::string_view>& columns) {
    if (columns.size() < 5 || !numbered_quantity(columns[0])) return false;
    return std::all_of(columns.begin() + 3, columns.end(), [](std::string_view c) { return is_number_token(c) || is_infinite_runs(c); });
}

PasteLine numbered_layout(const std::vector<std::string_view>& columns, std::int64_t multiplier) {
    PasteLine line;
    line.is_blueprint = true;
    line.quantity = util::saturating_mul(*numbered_quantity(columns[0]), multiplier);
    line.me = rounded_i32(parse_loose_number(columns[1]));
    line.te = rounded_i32(parse_loose_number(columns[2]));
    line.runs = parse_runs_cell(columns[3]);
    if (!is_infinite_runs(columns[4])) {
        if (auto value = parse_loose_number(columns[4])) line.max_runs = util::saturating_round_i64(*value);
    }
    return line;
}

PasteLine plain_blueprint_layout(const std::vector<std::string_view>& columns, std::int64_t multiplier) {
    PasteLine line;
    line.is_blueprint = true;
    line.quantity = multiplier;
    if (columns.size() > 0) line.me = rounded_i32(parse_signed_number(columns[0]));
    if (columns.size() > 1) line.te = rounded_i32(parse_signed_number(columns[1]));
    line.runs = -1;
    if (columns.size() > 2 && !is_infinite_runs(columns[2])) {
        if (auto value = parse_signed_number(columns[2])) line.runs = util::saturating_round_i64(*value);
    }
    // Numbers outside the game's ranges mean the columns were something else: trust none of them.
    bool me_bad = line.me && (*line.me < -10 || *line.me > 10);
    bool te_bad = line.te && (*line.te < -10 || *line.te > 20);
    if (me_bad || te_bad) {
        line.me.reset();
        line.te.reset();
        line.runs = -1;
    }
    return line;
}

// The details cell a contract or container copy gives a blueprint: "BLUEPRINT COPY - Runs: 10 - Material
// Level: 10 - Productivity Level: 20", "BLUEPRINT ORIGINAL - Material Level: 10 - …", and the Chinese
// client's "蓝图拷贝 - 流程数：10 - 材料效率：10 - 时间效率：20" / "蓝图原件 - …". None for any other cell.
std::optional<PasteLine> blueprint_details(std::string_view cell) {
    auto lower = util::unicode_lower(util::trim_unicode(cell));
    bool copy = lower.starts_with("blueprint copy") || lower.starts_with("蓝图拷贝");
    if (!copy && !lower.starts_with("blueprint original") && !lower.starts_with("蓝图原件")) return std::nullopt;
    PasteLine line;
    line.is_blueprint = true;
    line.runs = -1;
    // Parts are "label: number" between dashes; no label or number holds a dash.
    std::string_view rest = lower;
    for (auto sep = rest.find('-'); sep != std::string_view::npos; sep = rest.find('-')) {
        rest.remove_prefix(sep + 1);
        auto part = rest.substr(0, rest.find('-'));
        auto colon = std::min(part.find(':'), part.find("："));
        if (colon == std::string_view::npos) continue;
        auto label = util::trim_unicode(part.substr(0, colon));
        auto value = parse_loose_number(part.substr(colon));
        if (!value) continue;
        if (label == "runs" || label == "流程数") {
            if (copy) line.runs = util::saturating_round_i64(*value);
        } else if (label == "material level" || label == "材料效率") {
            line.me = util::clamped_round_i32(*value);
        } else if (label == "productivity level" || label == "时间效率") {
            line.te = util::clamped_round_i32(*value);
        }
    }
    return line;
}

// A contract or container copy: the count, then the group, category and later cells; only a details cell
// carries the blueprint's levels and runs, so the count is never read as a level.
PasteLine game_copy_layout(const std::vector<std::string_view>& columns, std::optional<PasteLine> details,
                           std::int64_t multiplier) {
    PasteLine line = details ? std::move(*details) : PasteLine{.is_blueprint = true, .runs = -1};
    std::int64_t count = 1;
    if (!columns.empty() && is_number_token(columns[0])) {
        if (auto value = parse_loose_number(columns[0]); value && *value >= 1) count = util::saturating_i64(*value);
    }
    line.quantity = util::saturating_mul(count, multiplier);
    return line;
}

// A blueprint line copied from an inventory or a contract: a plain count, then a word (the group) where the
// blueprints window has its TE.
bool is_game_copy_columns(const std::vector<std::string_view>& columns) {
    if (columns.size() < 2 || !is_number_token(columns[0]) || !parse_loose_number(columns[0])) return false;
    return !is_infinite_runs(columns[1]) && !parse_signed_number(columns[1]);
}

const std::string_view kVolumeUnits[] = {"m3", "M3", "m\xC2\xB3", "M\xC2\xB3", "m^3", "立方米"};

bool is_volume_unit(std::string_view token) {
    return std::find(std::begin(kVolumeUnits), std::end(kVolumeUnits), util::trim_unicode(token)) != std::end(kVolumeUnits);
}

// The volume a line reports: the game's inventory copy puts it in a later column, after the group and
// category ("Mineral", "Frigate"), so the cell that carries a unit counts wherever it stands; a unit on
// its own (a space-separated line) belongs to the number before it. Without any unit, the second column.
double reported_volume(const std::vector<std::string_view>& columns) {
    for (std::size_t i = 1; i < columns.size(); ++i) {
        if (auto volume = volume_cell(columns[i])) return *volume;
        if (is_volume_unit(columns[i]) && i >= 2) {
            if (auto volume = parse_loose_number(columns[i - 1])) return *volume;
        }
    }
    if (columns.size() > 1 && !is_volume_unit(columns[1])) return parse_loose_number(columns[1]).value_or(0);
    return 0;
}

// The game leaves the count blank for one assembled item (a ship in a container copy: name, blank count,
// group, category, …, volume). Only a later word cell tells such a copy from a line whose count is missing.
bool is_assembled_copy(const std::vector<std::string_view>& columns) {
    if (columns.size() < 2 || !columns[0].empty()) return false;
    return std::any_of(columns.begin() + 1, columns.end(), [](std::string_view c) {
        return !c.empty() && !is_number_token(c) && !volume_cell(c) && !parse_loose_number(c);
    });
}

std::optional<PasteLine> item_layout(const std::vector<std::string_view>& columns, std::int64_t multiplier) {
    if (columns.empty()) return std::nullopt;
    auto count = is_assembled_copy(columns) ? std::optional<double>(1) : parse_loose_number(columns[0]);
    if (!count || !(*count > 0)) return std::nullopt;
    PasteLine line;
    line.quantity = util::saturating_mul(util::saturating_i64(*count), multiplier);
    line.volume = reported_volume(columns);
    line.runs = -1;
    return line;
}

std::optional<PasteLine> parse_line(std::string_view raw) {
    auto trimmed = util::trim_unicode(raw);
    if (trimmed.empty()) return std::nullopt;

    std::string joined;  // the name of a space-separated line, blanks collapsed
    std::string_view name;
    std::vector<std::string_view> columns;
    if (contains(trimmed, "\t")) {
        std::size_t start = 0;
        for (;;) {
            auto tab = trimmed.find('\t', start);
            auto cell = util::trim_unicode(trimmed.substr(start, tab == std::string_view::npos ? tab : tab - start));
            if (start == 0) name = cell;
            else columns.push_back(cell);
            if (tab == std::string_view::npos) break;
            start = tab + 1;
        }
    } else {
        auto tokens = util::split_unicode_space(trimmed);
        std::size_t last_word = tokens.size();  // index of the last token that is not number-like
        if (tokens.size() >= 2 && is_number_token(tokens.back())) {
            for (std::size_t i = tokens.size(); i-- > 0;) {
                if (!is_number_token(tokens[i])) {
                    last_word = i;
                    break;
                }
            }
        }
        if (last_word < tokens.size()) {
            for (std::size_t i = 0; i <= last_word; ++i) {
                if (i) joined += ' ';
                joined.append(tokens[i]);
            }
            name = joined;
            columns.assign(tokens.begin() + last_word + 1, tokens.end());
        } else {
            // A bare name is no item line; only a blueprint stands on its own.
            if (!is_blueprint_word(trimmed)) return std::nullopt;
            name = trimmed;
        }
    }

    name = util::trim_unicode(name);
    if (name.empty()) return std::nullopt;
    auto prefix = split_count_prefix(name);
    name = prefix.name;

    const bool blueprint_hint = is_blueprint_word(name);
    if (is_header_word(name) || all_digits(name)) return std::nullopt;

    std::vector<std::pair<std::size_t, std::int32_t>> percents;
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (auto value = parse_percent_cell(columns[i])) percents.emplace_back(i, *value);

    std::optional<PasteLine> details;
    for (auto column : columns)
        if ((details = blueprint_details(column))) break;

    std::optional<PasteLine> line;
    if (!percents.empty()) line = percent_layout(columns, percents, prefix.multiplier);
    else if (details || (blueprint_hint && is_game_copy_columns(columns)))
        line = game_copy_layout(columns, std::move(details), prefix.multiplier);
    else if (blueprint_hint && numbered_layout_applies(columns)) line = numbered_layout(columns, prefix.multiplier);
    else if (blueprint_hint) line = plain_blueprint_layout(columns, prefix.multiplier);
    else line = item_layout(columns, prefix.multiplier);
    if (line) line->name = std::string(name);
    return line;
}

}  // namespace

std::optional<double> parse_loose_number(std::string_view cell) {
    cell = util::trim_unicode(cell);
    auto is_number_char = [](char c) { return is_digit(c) || c == ',' || c == '.'; };
    auto begin = std::find_if(cell.begin(), cell.end(), is_number_char);
    auto end = std::find_if_not(begin, cell.end(), is_number_char);
    std::string run;
    run.reserve(static_cast<std::size_t>(end - begin));
    std::copy_if(begin, end, std::back_inserter(run), [](char c) { return c != ','; });
    if (run.empty() || run == ".") return std::nullopt;
    return parse_decimal(run);
}

std::optional<double> parse_signed_number(std::string_view cell) {
    auto trimmed = util::trim_unicode(cell);
    auto value = parse_loose_number(trimmed);
    if (!value) return std::nullopt;
    if (trimmed.starts_with('-') || trimmed.starts_with("\xE2\x88\x92")) return -*value;
    return value;
}

std::optional<std::int32_t> parse_percent_cell(std::string_view cell) {
    cell = util::trim_unicode(cell);
    if (cell.empty() || cell.back() != '%') return std::nullopt;
    while (!cell.empty() && cell.back() == '%') cell.remove_suffix(1);
    cell = util::trim_unicode(cell);
    std::string kept;
    for (char c : cell)
        if (is_digit(c) || c == '-' || c == '.') kept += c;
    if (kept.empty() || kept == "-") return std::nullopt;
    return rounded_i32(parse_decimal(kept));
}

bool is_infinite_runs(std::string_view cell) {
    cell = util::trim_unicode(cell);
    if (cell.empty()) return true;
    static const std::string_view kMarks[] = {"-", "/", "\xE2\x88\x9E", "\xE2\x80\x94", "\xE2\x80\x93"};  // - / ∞ — –
    if (std::find(std::begin(kMarks), std::end(kMarks), cell) != std::end(kMarks)) return true;
    return contains(cell, "无限") || contains(util::unicode_lower(cell), "inf");
}

std::int64_t parse_runs_cell(std::string_view cell) {
    if (is_infinite_runs(cell)) return -1;
    auto value = parse_loose_number(cell);
    return value ? util::saturating_round_i64(*value) : -1;
}

bool is_number_token(std::string_view token) {
    token = util::trim_unicode(token);
    if (token.empty()) return false;
    if (parse_percent_cell(token)) return true;
    if (is_volume_unit(token)) return true;
    return std::all_of(token.begin(), token.end(), [](char c) { return is_digit(c) || c == ',' || c == '.'; });
}

std::optional<double> volume_cell(std::string_view cell) {
    cell = util::trim_unicode(cell);
    for (auto unit : kVolumeUnits) {
        if (!cell.ends_with(unit)) continue;
        // Only a plain number before the unit: "Hull M3" is a name, not a volume.
        auto number = util::trim_unicode(cell.substr(0, cell.size() - unit.size()));
        if (number.empty() || !std::all_of(number.begin(), number.end(), [](char c) { return is_digit(c) || c == ',' || c == '.'; }))
            return std::nullopt;
        return parse_loose_number(number);
    }
    return std::nullopt;
}

bool is_blueprint_word(std::string_view text) {
    if (contains(text, "蓝图")) return true;
    auto lower = util::unicode_lower(text);
    return contains(lower, "blueprint") || contains(lower, "bpc") || contains(lower, "bpo");
}

std::vector<PasteSourceLine> read_paste_lines(std::string_view text) {
    std::vector<PasteSourceLine> lines;
    std::size_t start = 0;
    std::int64_t number = 0;
    while (start <= text.size()) {
        ++number;
        auto newline = text.find('\n', start);
        auto line = text.substr(start, newline == std::string_view::npos ? std::string_view::npos : newline - start);
        if (newline != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        auto trimmed = util::trim_unicode(line);
        if (!trimmed.empty()) lines.push_back({number, std::string(trimmed), parse_line(trimmed)});
        if (newline == std::string_view::npos) break;
        start = newline + 1;
    }
    return lines;
}

std::vector<PasteLine> parse_paste_lines(std::string_view text) {
    std::vector<PasteLine> lines;
    for (auto& source : read_paste_lines(text))
        if (source.line) lines.push_back(std::move(*source.line));
    return lines;
}

}  // namespace orvelle::market
