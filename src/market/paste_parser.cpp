#include "market/paste_parser.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

#include "util/quantity_bound.hpp"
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

// Why a line gave no row, for the lines the layouts never get to.
constexpr const char* kNoCount = "名称后没有数量";
constexpr const char* kNoName = "缺少名称";
constexpr const char* kNumbersOnly = "只有数字，没有名称";
constexpr const char* kHeaderLine = "表头行，不是物品";
constexpr const char* kDigitsOnlyName = "名称只有数字";
constexpr const char* kEmptyCount = "缺少数量";
constexpr const char* kBlueprintColumns = "蓝图行的数字列多于 ME、TE、流程数三列，又不是「数量、ME、TE、流程数、最大流程数」的排列，无法判断各列的含义";
constexpr const char* kBlueprintLevels = "ME / TE 超出游戏范围（ME 0…10，TE 0…20），无法判断各列的含义";

// Full-width digits, signs, comma, point and percent as their ASCII forms, as the page's number fields read
// them; everything else as it stands.
std::string fold_wide(std::string_view text) {
    if (!contains(text, "\xEF\xBC") && !contains(text, "\xE2\x88\x92")) return std::string(text);  // U+FF00…U+FF3F, U+2212
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        const char32_t c = util::next_code_point(text, pos);
        if (c >= 0xFF10 && c <= 0xFF19) out += static_cast<char>('0' + (c - 0xFF10));
        else if (c == 0xFF0C) out += ',';
        else if (c == 0xFF0E) out += '.';
        else if (c == 0xFF0B) out += '+';
        else if (c == 0xFF0D || c == 0x2212) out += '-';
        else if (c == 0xFF05) out += '%';
        else out.append(text.substr(start, pos - start));
    }
    return out;
}

// A cell as a note quotes it: its first 20 characters.
std::string quoted_cell(std::string_view cell) {
    cell = util::trim_unicode(cell);
    std::size_t pos = 0;
    for (int n = 0; n < 20 && pos < cell.size(); ++n) util::next_code_point(cell, pos);
    return "「" + std::string(cell.substr(0, pos)) + (pos < cell.size() ? "…" : "") + "」";
}

// A figure as written: digits grouped in threes by commas or by blanks, an optional fraction after a point.
struct Figure {
    enum class Fault { none, not_number, groups, mixed_groups, dotted };
    Fault fault = Fault::none;
    bool negative = false;
    std::string whole;     // digits, leading zeros dropped: empty for zero
    std::string fraction;  // the digits after the point
};

bool plain_group(const std::string& digits, bool first) {
    return first ? !digits.empty() && digits.size() <= 3 : digits.size() == 3;
}

Figure read_figure(std::string_view cell) {
    const std::string folded = fold_wide(util::trim_unicode(cell));
    std::string_view s = util::trim_unicode(folded);
    Figure f;
    if (s.starts_with('+')) {
        s.remove_prefix(1);
    } else if (s.starts_with('-')) {
        f.negative = true;
        s.remove_prefix(1);
    } else if (s.starts_with("\xE2\x88\x92")) {  // U+2212
        f.negative = true;
        s.remove_prefix(3);
    }
    std::vector<std::string> groups(1);
    std::string separators;  // one per boundary: ',', '.' or ' ' for any blank
    bool digit = false;
    for (std::size_t pos = 0; pos < s.size();) {
        const char32_t c = util::next_code_point(s, pos);
        if (c >= '0' && c <= '9') {
            groups.back() += static_cast<char>(c);
            digit = true;
        } else if (c == ',' || c == '.' || util::is_unicode_space(c)) {
            separators += util::is_unicode_space(c) ? ' ' : static_cast<char>(c);
            groups.emplace_back();
        } else {
            f.fault = Figure::Fault::not_number;
            return f;
        }
    }
    if (!digit) {
        f.fault = Figure::Fault::not_number;
        return f;
    }
    const auto points = std::count(separators.begin(), separators.end(), '.');
    // "1.000.000", "1.000,50": a point that groups digits (or one whose meaning the figure leaves open).
    if (points > 1 || (points == 1 && separators.back() != '.')) {
        bool regular = true;
        for (std::size_t i = 0; i < groups.size(); ++i) regular = regular && plain_group(groups[i], i == 0);
        f.fault = regular || contains(separators, ",") ? Figure::Fault::dotted : Figure::Fault::not_number;
        return f;
    }
    if (points == 1) {
        f.fraction = std::move(groups.back());
        groups.pop_back();
        separators.pop_back();
    }
    if (separators.empty()) {
        // "1.000" reads 1 to one player and 1000 to another.
        const std::string& g = groups.front();
        if (points == 1 && f.fraction.size() == 3 && plain_group(g, true) && g.front() != '0') {
            f.fault = Figure::Fault::dotted;
            return f;
        }
    } else {
        if (contains(separators, ",") && contains(separators, " ")) {
            f.fault = Figure::Fault::mixed_groups;
            return f;
        }
        for (std::size_t i = 0; i < groups.size(); ++i) {
            if (!plain_group(groups[i], i == 0)) {
                f.fault = Figure::Fault::groups;
                return f;
            }
        }
    }
    for (const auto& g : groups) f.whole += g;
    f.whole.erase(0, std::min(f.whole.find_first_not_of('0'), f.whole.size()));
    return f;
}

// The figure's whole part when it stays within the bound; none past it.
std::optional<std::int64_t> bounded_whole(const Figure& f) {
    if (f.whole.size() > 13) return std::nullopt;
    std::int64_t value = 0;
    std::from_chars(f.whole.data(), f.whole.data() + f.whole.size(), value);
    if (value > util::kMaxQuantity) return std::nullopt;
    return value;
}

bool fraction_is_zero(const Figure& f) {
    return std::all_of(f.fraction.begin(), f.fraction.end(), [](char c) { return c == '0'; });
}

std::string over_bound(std::string_view label, std::string_view cell) {
    return util::count_over_bound(std::string(label) + quoted_cell(cell));
}

// The sentence for a figure's fault; empty when it has none.
std::string figure_fault(const Figure& f, std::string_view label, std::string_view cell) {
    const std::string shown = std::string(label) + quoted_cell(cell);
    switch (f.fault) {
        case Figure::Fault::none: return {};
        case Figure::Fault::not_number: return shown + "不是整数";
        case Figure::Fault::groups: return shown + "的数字分组有误：逗号或空格后须正好三位数字";
        case Figure::Fault::mixed_groups: return shown + "的数字分组有误：同一个数里混用了逗号和空格";
        case Figure::Fault::dotted:
            return shown + "有歧义：点号后是三位数字，可能是千位分隔，也可能是小数点；请去掉点号，或用逗号分组（如 1,000）";
    }
    return {};
}

// The figures a paste line carries, each read by the one reader below in every layout.
enum class Field { count, runs, max_runs, me, te };

std::string_view field_label(Field field) {
    switch (field) {
        case Field::count: return "数量";
        case Field::runs: return "流程数";
        case Field::max_runs: return "最大流程数";
        case Field::me: return "ME";
        case Field::te: return "TE";
    }
    return {};
}

// The game's ranges of the two levels.
constexpr std::int64_t kMaxMe = 10;
constexpr std::int64_t kMaxTe = 20;

// What the reader made of a cell: its whole number, none when the cell holds no digit at all (a word such as
// "Copy", an empty cell, an infinite-runs mark), or the reason it is refused. `out_of_range` marks a level
// that is a plain whole number outside the game's range, which the guessing layout reads as another column.
struct CellReading {
    std::optional<std::int64_t> value;
    std::string refusal;
    bool out_of_range = false;
};

bool has_digit(std::string_view text) { return std::any_of(text.begin(), text.end(), is_digit); }

// A level cell as the windows print it: "10%", "ME 10 %", "10": the label and the sign are taken off.
std::string_view level_figure(std::string_view text, Field field) {
    while (!text.empty() && text.back() == '%') text = util::trim_unicode(text.substr(0, text.size() - 1));
    const std::string_view label = field == Field::me ? "me" : "te";
    if (text.size() >= 2 && util::ascii_lower(text.substr(0, 2)) == label) text = util::trim_unicode(text.substr(2));
    return text;
}

CellReading read_field(std::string_view cell, Field field) {
    const std::string folded = fold_wide(util::trim_unicode(cell));
    std::string_view text = util::trim_unicode(folded);
    const bool level = field == Field::me || field == Field::te;
    if (level) text = level_figure(text, field);
    if ((field == Field::runs || field == Field::max_runs) && is_infinite_runs(text)) return {};
    if (!has_digit(text)) return {};
    const std::string_view label = field_label(field);
    const Figure f = read_figure(text);
    if (f.fault != Figure::Fault::none) return {.refusal = figure_fault(f, label, cell)};
    if (!fraction_is_zero(f)) return {.refusal = std::string(label) + quoted_cell(cell) + "不是整数"};
    const bool zero = f.whole.empty();
    if (level) {
        const std::int64_t top = field == Field::me ? kMaxMe : kMaxTe;
        const std::int64_t value = f.whole.size() > 3 ? top + 1 : bounded_whole(f).value_or(top + 1);
        if ((f.negative && !zero) || value > top)
            return {.refusal = std::string(label) + quoted_cell(cell) + "超出游戏范围：" + std::string(label) + " 只能是 0…" +
                               std::to_string(top),
                    .out_of_range = true};
        return {.value = value};
    }
    if (f.negative && !zero) return {.refusal = util::negative_count(std::string(label) + quoted_cell(cell))};
    if (zero) return {.refusal = util::zero_count(std::string(label) + quoted_cell(cell))};
    auto value = bounded_whole(f);
    if (!value) return {.refusal = over_bound(label, cell)};
    return {.value = *value};
}

// The reading as a result: the number, none for a cell without digits, or the refusal.
Result<std::optional<std::int64_t>> read_cell(std::string_view cell, Field field) {
    auto reading = read_field(cell, field);
    if (!reading.refusal.empty()) return Err(std::move(reading.refusal));
    return reading.value;
}

std::optional<std::int32_t> as_level(std::optional<std::int64_t> value) {
    if (!value) return std::nullopt;
    return static_cast<std::int32_t>(*value);
}

struct CountPrefix {
    std::int64_t multiplier = 1;
    std::string_view digits;  // as written, empty without a prefix
    std::string_view name;
    std::string refusal;      // why the figure before the letter is no count; empty when it is one
};

Result<std::int64_t> read_labelled_count(std::string_view cell, std::string_view label, bool zero_ok);

// "10 x Tritanium", "10x Tritanium", "10 × Tritanium", "1,000 x Tritanium": a figure, the letter, something
// after. Whatever figure stands there is read as a count cell is, and refused naming it.
CountPrefix split_count_prefix(std::string_view name) {
    std::size_t end = 0;
    while (end < name.size()) {
        std::size_t next = end;
        const char32_t c = util::next_code_point(name, next);
        const bool figure = (c >= '0' && c <= '9') || (c >= 0xFF10 && c <= 0xFF19) || c == ',' || c == '.' || c == '+' ||
                            c == '-' || c == 0x2212 || c == 0xFF0D || c == 0xFF0B || c == 0xFF0C || c == 0xFF0E || c == 'e' ||
                            c == 'E' || util::is_unicode_space(c);
        if (!figure) break;
        end = next;
    }
    const std::string_view figure = util::trim_unicode(name.substr(0, end));
    if (figure.empty() || !has_digit(fold_wide(figure))) return {1, {}, name, {}};
    auto rest = name.substr(end);
    std::size_t letter = rest.starts_with('x') || rest.starts_with('X') ? 1 : rest.starts_with("\xC3\x97") ? 2 : 0;
    if (letter == 0) return {1, {}, name, {}};
    rest = rest.substr(letter);
    rest = rest.substr(leading_space(rest));
    if (rest.empty()) return {1, {}, name, {}};
    const std::string_view written = name.substr(0, end + letter);
    auto count = read_labelled_count(figure, "数量前缀", false);
    if (!count) return {1, written, rest, count.error()};
    return {*count, written, rest, {}};
}

bool is_header_word(std::string_view name) {
    static const std::string_view kHeaders[] = {"name", "item", "type", "名称", "物品", "类型"};
    auto lower = util::unicode_lower(name);
    return std::find(std::begin(kHeaders), std::end(kHeaders), lower) != std::end(kHeaders);
}

constexpr const char* kRunsLabel = "流程数";
constexpr const char* kMaxRunsLabel = "最大流程数";
constexpr const char* kCountLabel = "数量";

// The count times the count prefix, within the bound.
Result<std::int64_t> with_multiplier(std::int64_t count, std::int64_t multiplier, std::string_view cell) {
    const std::int64_t quantity = util::saturating_mul(count, multiplier);
    if (quantity > util::kMaxQuantity)
        return Err(std::string(kCountLabel) + quoted_cell(cell) + "乘以前缀 ×" + std::to_string(multiplier) + " 后超过上限 " +
                   util::kMaxQuantityText);
    return quantity;
}

// A column the blueprints window fills with a level: a figure with a percent sign.
bool is_percent_column(std::string_view cell) {
    const std::string folded = fold_wide(util::trim_unicode(cell));
    std::string_view text = util::trim_unicode(folded);
    return text.ends_with('%') && has_digit(text);
}

// The words the game writes where a count stands for a single copy or original.
bool is_copy_word(std::string_view cell) {
    const std::string lower = util::ascii_lower(util::trim_unicode(cell));
    for (const char* word : {"copy", "original", "bpc", "bpo", "拷贝", "原件", "蓝图拷贝", "蓝图原件"})
        if (lower == word) return true;
    return false;
}

// A count cell without a figure the game would write there: refused as a count cell is, naming it, rather than
// read as one copy.
std::optional<std::string> foreign_count_word(std::string_view cell) {
    if (util::trim_unicode(cell).empty() || is_copy_word(cell) || has_digit(fold_wide(cell))) return std::nullopt;
    auto read = read_count_cell(cell);
    return read ? std::nullopt : std::optional<std::string>(read.error());
}

// The blueprints window: count, ME %, TE %, runs, max runs. The count is the first column before the first
// percent column that holds a figure; a copy without one (a word such as "Copy" there) counts one, any other
// word there is refused.
Result<PasteLine> percent_layout(const std::vector<std::string_view>& columns, const std::vector<std::size_t>& percents,
                                 std::int64_t multiplier) {
    PasteLine line;
    line.is_blueprint = true;
    line.me = as_level(TRY(read_cell(columns[percents.front()], Field::me)));
    if (percents.size() >= 2) line.te = as_level(TRY(read_cell(columns[percents[1]], Field::te)));
    std::int64_t q = 1;
    std::string_view count_cell;
    for (std::size_t i = 0; i < percents.front(); ++i) {
        if (auto word = foreign_count_word(columns[i])) return Err(std::move(*word));
        if (auto count = TRY(read_cell(columns[i], Field::count))) {
            count_cell = columns[i];
            q = *count;
            break;
        }
    }
    line.quantity = TRY(with_multiplier(q, multiplier, count_cell));
    std::size_t after = percents.back() + 1;
    if (after < columns.size()) line.runs = TRY(read_cell(columns[after], Field::runs)).value_or(-1);
    if (after + 1 < columns.size()) line.max_runs = TRY(read_cell(columns[after + 1], Field::max_runs));
    return line;
}

// Count, ME, TE, runs, max runs: a first column of digits, and every column from the fourth on a figure.
bool numbered_layout_applies(const std::vector<std::string_view>& columns) {
    if (columns.size() < 5 || !has_digit(fold_wide(columns[0])) || is_percent_column(columns[0])) return false;
    return std::all_of(columns.begin() + 3, columns.end(),
                       [](std::string_view c) { return has_digit(fold_wide(c)) || is_infinite_runs(c); });
}

Result<PasteLine> numbered_layout(const std::vector<std::string_view>& columns, std::int64_t multiplier) {
    PasteLine line;
    line.is_blueprint = true;
    line.quantity = TRY(with_multiplier(TRY(read_cell(columns[0], Field::count)).value_or(1), multiplier, columns[0]));
    line.me = as_level(TRY(read_cell(columns[1], Field::me)));
    line.te = as_level(TRY(read_cell(columns[2], Field::te)));
    line.runs = TRY(read_cell(columns[3], Field::runs)).value_or(-1);
    line.max_runs = TRY(read_cell(columns[4], Field::max_runs));
    return line;
}

// ME, TE and runs without a count: which column is which is a guess, so a level outside the game's range
// means the columns hold something else, and the line is left out saying so.
Result<PasteLine> plain_blueprint_layout(const std::vector<std::string_view>& columns, std::int64_t multiplier) {
    // A figure past the third column would be left unread: such a line is none of the layouts this one guesses.
    if (std::any_of(columns.begin() + std::min<std::ptrdiff_t>(3, static_cast<std::ptrdiff_t>(columns.size())), columns.end(),
                    [](std::string_view c) { return has_digit(fold_wide(c)); }))
        return Err(kBlueprintColumns);
    PasteLine line;
    line.is_blueprint = true;
    line.quantity = multiplier;
    const Field levels[] = {Field::me, Field::te};
    for (std::size_t i = 0; i < 2 && i < columns.size(); ++i) {
        auto reading = read_field(columns[i], levels[i]);
        if (reading.out_of_range) return Err(kBlueprintLevels);
        if (!reading.refusal.empty()) return Err(std::move(reading.refusal));
        (i == 0 ? line.me : line.te) = as_level(reading.value);
    }
    if (columns.size() > 2) line.runs = TRY(read_cell(columns[2], Field::runs)).value_or(-1);
    return line;
}

// The details cell a contract or container copy gives a blueprint: "BLUEPRINT COPY - Runs: 10 - Material
// Level: 10 - Productivity Level: 20", "BLUEPRINT ORIGINAL - Material Level: 10 - …", and the Chinese
// client's "蓝图拷贝 - 流程数：10 - 材料效率：10 - 时间效率：20" / "蓝图原件 - …". None for any other cell.
// Each value runs from its label's colon to the next label, so a grouped or signed figure is read whole.
Result<std::optional<PasteLine>> blueprint_details(std::string_view cell) {
    const std::string lower = util::unicode_lower(util::trim_unicode(cell));
    bool copy = lower.starts_with("blueprint copy") || lower.starts_with("蓝图拷贝");
    if (!copy && !lower.starts_with("blueprint original") && !lower.starts_with("蓝图原件")) return std::optional<PasteLine>();
    struct Label {
        std::string_view text;
        Field field;
    };
    static const Label kLabels[] = {{"runs", Field::runs}, {"流程数", Field::runs}, {"material level", Field::me},
                                    {"材料效率", Field::me}, {"productivity level", Field::te}, {"时间效率", Field::te}};
    std::vector<std::pair<std::size_t, const Label*>> found;
    for (const auto& label : kLabels)
        if (auto at = lower.find(label.text); at != std::string::npos) found.emplace_back(at, &label);
    std::sort(found.begin(), found.end());
    PasteLine line;
    line.is_blueprint = true;
    line.runs = -1;
    for (std::size_t i = 0; i < found.size(); ++i) {
        const auto [at, label] = found[i];
        const std::size_t end = i + 1 < found.size() ? found[i + 1].first : lower.size();
        std::string_view part = std::string_view(lower).substr(at + label->text.size(), end - at - label->text.size());
        part = util::trim_unicode(part);
        if (part.starts_with(':')) part.remove_prefix(1);
        else if (part.starts_with("：")) part.remove_prefix(std::string_view("：").size());
        else continue;
        part = util::trim_unicode(part);
        // The separator before the next label ("… 10 - Material …", "…3-材料…").
        while (part.ends_with('-')) part = util::trim_unicode(part.substr(0, part.size() - 1));
        auto value = TRY(read_cell(part, label->field));
        if (label->field == Field::runs) {
            if (copy && value) line.runs = *value;
        } else {
            (label->field == Field::me ? line.me : line.te) = as_level(value);
        }
    }
    return line;
}

// A contract or container copy: the count, then the group, category and later cells; only a details cell
// carries the blueprint's levels and runs, so the count is never read as a level.
Result<PasteLine> game_copy_layout(const std::vector<std::string_view>& columns, std::optional<PasteLine> details,
                                   std::size_t details_at, std::int64_t multiplier) {
    PasteLine line = details ? std::move(*details) : PasteLine{.is_blueprint = true, .runs = -1};
    std::int64_t count = 1;
    std::string_view count_cell;
    // A first cell with a figure in it is the count, read strictly; a word there (the group) is no count, nor
    // is the details cell itself when it comes first. With the count, group and category all before the
    // details cell, the first is the count's place: a word there is refused, not read as one.
    if (details && details_at >= 3)
        if (auto word = foreign_count_word(columns[0])) return Err(std::move(*word));
    if (!columns.empty() && details_at != 0 && has_digit(fold_wide(columns[0]))) {
        count_cell = columns[0];
        count = TRY(read_cell(count_cell, Field::count)).value_or(1);
    }
    line.quantity = TRY(with_multiplier(count, multiplier, count_cell));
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

// A space-separated line whose blanks may group the count's digits as well as split its columns: the figures
// after the name, up to a volume unit, that could be one grouped number ("1 000", "12 345 678"), or that
// hold a column no volume is written as ("1 00", "1000 000": a leading zero). The refusal keeps every digit.
std::optional<std::string> blank_grouped_count(const std::vector<std::string_view>& columns) {
    std::size_t end = 0;  // the figures before a unit, a volume or a word
    while (end < columns.size() && !is_volume_unit(columns[end]) && !volume_cell(columns[end]) && has_digit(fold_wide(columns[end])))
        ++end;
    if (end < 2) return std::nullopt;
    std::string shown(columns[0]), suggested(columns[0]);
    bool groups = all_digits(columns[0]) && columns[0].size() <= 3 && columns[0].front() != '0';
    bool leading_zero = false;
    for (std::size_t i = 1; i < end; ++i) {
        shown += " " + std::string(columns[i]);
        suggested += "," + std::string(columns[i]);
        groups = groups && all_digits(columns[i]) && columns[i].size() == 3;
        leading_zero = leading_zero || (all_digits(columns[i]) && columns[i].size() > 1 && columns[i].front() == '0');
    }
    // Before a unit, the last figure is the volume the unit names ("5 100 m3").
    const bool unit_follows = end < columns.size() && is_volume_unit(columns[end]);
    if (groups && !unit_follows)
        return std::string(kCountLabel) + quoted_cell(shown) + "有歧义：空格可能是千位分隔，也可能分隔数量和体积；请用制表符分隔各列，或写成 " +
               suggested;
    // No volume is written "00" or "000": the blank split one figure, read whole it says what is wrong.
    if (leading_zero) {
        const Figure whole = read_figure(shown);
        return figure_fault(whole.fault == Figure::Fault::none ? Figure{.fault = Figure::Fault::groups} : whole, kCountLabel, shown);
    }
    return std::nullopt;
}

Result<PasteLine> item_layout(const std::vector<std::string_view>& columns, std::int64_t multiplier, bool tabbed) {
    if (columns.empty()) return Err(kNoCount);
    std::int64_t count = 1;
    if (!is_assembled_copy(columns)) {
        if (columns[0].empty()) return Err(kEmptyCount);
        if (!tabbed) {
            if (auto refusal = blank_grouped_count(columns)) return Err(std::move(*refusal));
        }
        count = TRY(read_count_cell(columns[0]));
    }
    PasteLine line;
    line.quantity = TRY(with_multiplier(count, multiplier, columns[0]));
    line.volume = reported_volume(columns);
    line.runs = -1;
    return line;
}

// Blank-separated tokens. A single U+00A0, U+202F or U+2009 between two digits groups a number ("1 000"):
// the game and word processors put it there, a player separating columns does not.
std::vector<std::string_view> split_tokens(std::string_view text) {
    std::vector<std::string_view> tokens;
    std::size_t pos = 0, start = std::string_view::npos;
    while (pos < text.size()) {
        const std::size_t at = pos;
        const char32_t c = util::next_code_point(text, pos);
        if (!util::is_unicode_space(c)) {
            if (start == std::string_view::npos) start = at;
            continue;
        }
        const bool group_blank = c == 0xA0 || c == 0x202F || c == 0x2009;
        if (group_blank && start != std::string_view::npos && is_digit(text[at - 1]) && pos < text.size() && is_digit(text[pos]))
            continue;
        if (start != std::string_view::npos) tokens.push_back(text.substr(start, at - start));
        start = std::string_view::npos;
    }
    if (start != std::string_view::npos) tokens.push_back(text.substr(start));
    return tokens;
}

// No figure a line gives may pass the bound, whichever layout read it; a copy's runs stand for all its copies.
Result<void> check_bounds(const PasteLine& line) {
    auto over = [](std::string what, std::int64_t value) {
        return Err(what + " " + util::grouped_quantity(value) + " 超过上限 " + util::kMaxQuantityText);
    };
    if (line.quantity > util::kMaxQuantity) return over(kCountLabel, line.quantity);
    if (line.runs > util::kMaxQuantity) return over(kRunsLabel, line.runs);
    if (line.max_runs && *line.max_runs > util::kMaxQuantity) return over(kMaxRunsLabel, *line.max_runs);
    if (line.is_blueprint && line.runs > 0 && util::saturating_mul(line.runs, std::max<std::int64_t>(line.quantity, 1)) > util::kMaxQuantity)
        return Err("剩余流程合计（流程数 " + util::grouped_quantity(line.runs) + " × 数量 " + util::grouped_quantity(line.quantity) +
                   "）超过上限 " + util::kMaxQuantityText);
    return {};
}

// Why a space-separated line without a figure after its name is no line, in the words of what it holds. A
// way to write it is shown only where the line says its count plainly, and the line shown reads that count.
std::string no_count_reason(std::string_view trimmed, const std::vector<std::string_view>& tokens) {
    const auto prefix = split_count_prefix(trimmed);
    if (!prefix.digits.empty() && all_digits(prefix.name)) return kNoCount;  // "0x10": no prefix and no name
    if (!prefix.refusal.empty()) return prefix.refusal;
    if (!prefix.digits.empty())
        return "只有数量前缀「" + std::string(util::trim_unicode(prefix.digits)) + "」，名称后没有数量：请写成「" +
               std::string(prefix.name) + " " + std::to_string(prefix.multiplier) + "」";
    // A figure before the name: read as a count cell is. Two or more say no count plainly ("1 000" may be one
    // grouped figure or two).
    if (tokens.size() >= 2 && read_figure(tokens.front()).fault == Figure::Fault::none) {
        std::size_t figures = 1;
        while (figures + 1 < tokens.size() && read_figure(tokens[figures]).fault == Figure::Fault::none) ++figures;
        if (figures > 1) {
            std::string written;
            for (std::size_t i = 0; i < figures; ++i) written += (i ? " " : "") + std::string(tokens[i]);
            return "名称前有数字「" + written + "」，名称后没有数量";
        }
        auto count = read_count_cell(tokens.front());
        if (!count) return count.error();
        std::string name;
        for (std::size_t i = 1; i < tokens.size(); ++i) name += (i > 1 ? " " : "") + std::string(tokens[i]);
        return std::string(kCountLabel) + quoted_cell(tokens.front()) + "写在了名称前面：请写成「" + name + " " +
               std::to_string(*count) + "」";
    }
    // A figure after the name that is no count ("x12", "1e3", "-5"): said as the same cell after a tab is.
    if (tokens.size() >= 2 && has_digit(fold_wide(tokens.back()))) {
        if (auto count = read_count_cell(tokens.back()); !count) return count.error();
    }
    return kNoCount;
}

Result<PasteLine> parse_line(std::string_view trimmed) {
    std::string joined;  // the name of a space-separated line, blanks collapsed
    std::string_view name;
    std::vector<std::string_view> columns;
    const bool tabbed = contains(trimmed, "\t");
    if (tabbed) {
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
        auto tokens = split_tokens(trimmed);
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
            if (!is_blueprint_word(trimmed)) {
                const bool numbers_only = std::all_of(tokens.begin(), tokens.end(), [](std::string_view t) { return is_number_token(t); });
                if (numbers_only) return Err(kNumbersOnly);
                return Err(no_count_reason(trimmed, tokens));
            }
            name = trimmed;
        }
    }

    name = util::trim_unicode(name);
    if (name.empty()) return Err(kNoName);
    auto prefix = split_count_prefix(name);
    if (!prefix.refusal.empty()) return Err(std::move(prefix.refusal));
    name = prefix.name;

    const bool blueprint_hint = is_blueprint_word(name);
    if (is_header_word(name)) return Err(kHeaderLine);
    if (all_digits(name)) return Err(kDigitsOnlyName);

    std::vector<std::size_t> percents;
    for (std::size_t i = 0; i < columns.size(); ++i)
        if (is_percent_column(columns[i])) percents.push_back(i);

    std::optional<PasteLine> details;
    std::size_t details_at = columns.size();
    for (std::size_t i = 0; i < columns.size() && !details; ++i)
        if ((details = TRY(blueprint_details(columns[i])))) details_at = i;

    PasteLine line;
    if (!percents.empty()) line = TRY(percent_layout(columns, percents, prefix.multiplier));
    else if (details || (blueprint_hint && is_game_copy_columns(columns)))
        line = TRY(game_copy_layout(columns, std::move(details), details_at, prefix.multiplier));
    else if (blueprint_hint && numbered_layout_applies(columns)) line = TRY(numbered_layout(columns, prefix.multiplier));
    else if (blueprint_hint) line = TRY(plain_blueprint_layout(columns, prefix.multiplier));
    else line = TRY(item_layout(columns, prefix.multiplier, tabbed));
    TRY(check_bounds(line));
    line.name = std::string(name);
    return line;
}

}  // namespace

Result<std::int64_t> read_count_cell(std::string_view cell, bool zero_ok) { return read_labelled_count(cell, kCountLabel, zero_ok); }

namespace {

Result<std::int64_t> read_labelled_count(std::string_view cell, std::string_view label, bool zero_ok) {
    const Figure f = read_figure(cell);
    const std::string shown = std::string(label) + quoted_cell(cell);
    // The game's own "Name x2" (a fit's drones, its cargo): a form this reader does not take, not a bad figure.
    const std::string_view bare = util::trim_unicode(cell);
    const std::size_t letter = bare.starts_with('x') || bare.starts_with('X') ? 1 : bare.starts_with("\xC3\x97") ? 2 : 0;
    if (letter && bare.size() > letter && read_figure(bare.substr(letter)).fault == Figure::Fault::none)
        return Err(shown + "是「名称 xN」的写法，未读取");
    if (f.fault != Figure::Fault::none) return Err(figure_fault(f, label, cell));
    if (!fraction_is_zero(f)) return Err(shown + "不是整数");
    if (f.negative && !f.whole.empty()) return Err(util::negative_count(shown));
    if (f.whole.empty()) {
        if (zero_ok) return 0;
        return Err(util::zero_count(shown));
    }
    auto value = bounded_whole(f);
    if (!value) return Err(over_bound(label, cell));
    return *value;
}

}  // namespace

std::optional<double> parse_loose_number(std::string_view raw) {
    const std::string folded = fold_wide(raw);
    std::string_view cell = util::trim_unicode(folded);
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
    const std::string folded = fold_wide(cell);
    auto trimmed = util::trim_unicode(folded);
    auto value = parse_loose_number(trimmed);
    if (!value) return std::nullopt;
    if (trimmed.starts_with('-') || trimmed.starts_with("\xE2\x88\x92")) return -*value;
    return value;
}

std::optional<std::int32_t> parse_percent_cell(std::string_view raw) {
    auto rounded_i32 = [](std::optional<double> value) -> std::optional<std::int32_t> {
        if (!value) return std::nullopt;
        return util::clamped_round_i32(*value);
    };
    const std::string folded = fold_wide(raw);
    std::string_view cell = util::trim_unicode(folded);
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

bool is_number_token(std::string_view raw) {
    const std::string folded = fold_wide(raw);
    std::string_view token = util::trim_unicode(folded);
    if (token.empty()) return false;
    if (parse_percent_cell(token)) return true;
    if (is_volume_unit(token)) return true;
    if (std::all_of(token.begin(), token.end(), [](char c) { return is_digit(c) || c == ',' || c == '.'; })) return true;
    // A figure grouped by blanks ("1 000" in one cell), or written with a plus, is a number too; a minus or a
    // word is not.
    if (token.starts_with('+') && token.size() > 1 && is_digit(token[1])) token.remove_prefix(1);
    if (!is_digit(token.front())) return false;
    const Figure f = read_figure(token);
    return f.fault == Figure::Fault::none;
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
        if (!trimmed.empty()) {
            auto read = parse_line(trimmed);
            PasteSourceLine source{number, std::string(trimmed)};
            if (read) source.line = std::move(*read);
            else source.reason = std::move(read).error();
            lines.push_back(std::move(source));
        }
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
