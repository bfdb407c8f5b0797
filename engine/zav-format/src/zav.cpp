/*
 * Reads, normalizes and writes a line-based text form of fits, and converts it to and from the
 * engine's fit::Fit. Text enters through read_document, which checks the encoding, splits the
 * lines and passes them to read_hull_line or read_item_line through a Cursor; convert then picks
 * one fit, runs it through canonical and expands it into engine items. Saving goes the other way:
 * from_fit builds a document, write_document prints it with full names, read_document reads it
 * back, and check_ids compares the IDs before canonical reorders anything. The reader, canonical,
 * the writer and convert share section_of, so they agree on where an item goes.
 */
#include "zav.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <map>
#include <set>

#include "assembly.hpp"
#include "decimal.hpp"
#include "fold.hpp"

namespace zav_format::zav {
namespace {

using zav_data::Error;
using zav_data::Sde;
namespace fit = zav_dogma_engine::fit;

// The position in this table is the location code: 0 to 5 are the racks, 6 is cargo, 7 is the bay
// and the rest are further holds. default_location, kSectionOrder and the rack tables in convert
// and from_fit use the same numbers, so entries cannot be reordered on their own.
constexpr const char* kLocationNames[] = {
    "high",  "mid",  "low",     "rig",        "sub",  "svc",   "cargo", "bay",    "ammo",    "booster",
    "command", "corpse", "depot", "expedition", "fleet", "frigate", "fuel", "gas", "ice",  "infrastructure",
    "maintenance", "mineral", "mining", "moon", "planetary", "quafe", "subsystem",
};
// Must equal the number of entries above, since the location lookup in read_item_line runs up to
// it.
constexpr std::uint8_t kLocationCount = 27;
// Indexed by the integer value of a Token in item_line, so the order has to follow that enum. The
// words are the ones read_item_line accepts after '!'.
constexpr const char* kTokenNames[] = {"off", "on", "heat"};

// What a type is for the purposes of placement. It is worked out from the static data by kind_of
// and never stored in a document; default_location turns it into a place.
enum class Kind : std::uint8_t { Hull, Mode, Subsystem, High, Mid, Low, Rig, Service, Drone, Fighter, Charge, Implant, Booster, Other };

// ---- static data ----

std::string type_name(const Sde& sde, std::int32_t id) {
    // An unknown type or one without a name gives an empty string rather than an error. Where a
    // wrong ID must stop the writing, known_name is used instead.
    const auto* t = sde.type_by_id(id);
    return t != nullptr && t->name() != nullptr ? t->name()->str() : std::string();
}

// Sorts a type by its group and category. The mode test comes first, so a type of that group is a
// mode whatever its category says. An unknown ID gives Other, which default_location sends to
// cargo.
Kind kind_of(const Sde& sde, std::int32_t id) {
    const auto* t = sde.type_by_id(id);
    if (t == nullptr) return Kind::Other;
    std::int32_t group = t->group_id(), category = t->category_id();
    if (group == 1306) return Kind::Mode;
    if (category == 6 || category == 65 || group == 12 || group == 340 || group == 448 || group == 649) return Kind::Hull;
    if (category == 32) return Kind::Subsystem;
    if (category == 7 || category == 66) {
        // For these two categories the rack is not in the category itself but in the effects: the
        // first effect in the list that belongs to a rack decides. A type with none of them ends
        // as Other and so is stored in cargo.
        if (const auto* effects = t->dogma_effects())
            for (const auto* e : *effects) {
                switch (e->effect_id()) {
                    case 12: return Kind::High;
                    case 13: return Kind::Mid;
                    case 11: return Kind::Low;
                    case 2663: return Kind::Rig;
                    case 6306: return Kind::Service;
                    default: break;
                }
            }
        return Kind::Other;
    }
    if (category == 18) return Kind::Drone;
    if (category == 87) return Kind::Fighter;
    if (category == 8) return Kind::Charge;
    if (category == 20) return group == 303 ? Kind::Booster : Kind::Implant;
    return Kind::Other;
}

// The place an item gets when its line names none. canonical drops a hold that equals this value,
// and the reader fills it in again, so changing a result here changes what existing texts mean.
// Without a hull there are no racks or bays, and everything lands in cargo.
std::uint8_t default_location(Kind kind, bool has_hull) {
    if (!has_hull) return kCargo;
    switch (kind) {
        case Kind::Subsystem: return 4;
        case Kind::High: return 0;
        case Kind::Mid: return 1;
        case Kind::Low: return 2;
        case Kind::Rig: return 3;
        case Kind::Service: return 5;
        case Kind::Drone: return kDrones;
        case Kind::Fighter: return kFighters;
        case Kind::Implant: return kImplants;
        case Kind::Booster: return kBoosters;
        default: return kCargo;
    }
}

// Tells whether a type's default state is active or merely online. convert uses it to fill in a
// missing state and canonical uses it to drop a redundant "on"; the two must keep using the same
// test, or a dropped token would read back as another state.
bool can_activate(const Sde& sde, std::int32_t id) {
    const auto* t = sde.type_by_id(id);
    if (t == nullptr || t->dogma_effects() == nullptr) return false;
    for (const auto* e : *t->dogma_effects()) {
        // Effect 16 does not count, so a type that has no other effect of category 1 or 2 is
        // treated as one that cannot be activated.
        if (e->effect_id() == 16) continue;
        const auto* effect = sde.effect_by_id(e->effect_id());
        if (effect != nullptr && (effect->effect_category() == 1 || effect->effect_category() == 2)) return true;
    }
    return false;
}

// Looks at the static value of the type itself, before any mutation or override. An unknown type
// gives none, which callers handle as a missing attribute.
std::optional<double> own_attribute(const Sde& sde, std::int32_t type_id, std::int32_t attribute) {
    const auto* t = sde.type_by_id(type_id);
    return t == nullptr ? std::nullopt : type_attribute(*t, attribute);
}

// The type a mutaplasmid turns `base` into, if it applies to it.
std::optional<std::int32_t> mutation_result(const Sde& sde, std::int32_t mutaplasmid, std::int32_t base) {
    const auto* m = sde.mutaplasmid_by_id(mutaplasmid);
    if (m == nullptr || m->mappings() == nullptr) return std::nullopt;
    // The first mapping that lists the base decides. None means the mutaplasmid does not fit the
    // base, which convert reports as an error and from_fit takes as a reason to try the next one.
    for (const auto* mapping : *m->mappings()) {
        if (mapping->applicable_type_ids() == nullptr) continue;
        for (std::int32_t applicable : *mapping->applicable_type_ids())
            if (applicable == base) return mapping->resulting_type_id();
    }
    return std::nullopt;
}

// Splits at spaces and folds each word, so a run of spaces counts as one break and leading or
// trailing spaces add no empty words. Comparisons of written and known names work on these lists.
std::vector<std::string> folded_words(std::string_view text) {
    std::vector<std::string> out;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && text[i] == ' ') ++i;
        std::size_t start = i;
        while (i < text.size() && text[i] != ' ') ++i;
        if (i > start) out.push_back(zav_data::fold(text.substr(start, i - start)));
    }
    return out;
}

// Compares whole words, not characters: "Sharp" begins "Sharp Mode" but not "Sharpened Mode". An
// empty prefix matches nothing, so it can never select a candidate by accident.
bool starts_with_words(const std::vector<std::string>& words, const std::vector<std::string>& prefix) {
    if (prefix.empty() || prefix.size() > words.size()) return false;
    return std::equal(prefix.begin(), prefix.end(), words.begin());
}

// A mode's name without its hull's name and the spaces after it.
std::string mode_text(const std::string& mode_name, const std::string& hull_name) {
    // The comparison is exact, without folding. A name that does not begin with the hull's name,
    // or an empty hull name, leaves the mode name as it is.
    if (!hull_name.empty() && mode_name.compare(0, hull_name.size(), hull_name) == 0) {
        std::size_t i = hull_name.size();
        while (i < mode_name.size() && mode_name[i] == ' ') ++i;
        return mode_name.substr(i);
    }
    return mode_name;
}

// Gives an empty list both for an unknown hull and for one without modes; read_hull_line uses the
// empty list to refuse a mode.
std::vector<std::int32_t> modes_of(const Sde& sde, std::int32_t hull) {
    std::vector<std::int32_t> out;
    const auto* t = sde.type_by_id(hull);
    if (t != nullptr && t->mode_type_ids() != nullptr)
        for (std::int32_t id : *t->mode_type_ids()) out.push_back(id);
    return out;
}

// The shortest decimal of a 32-bit float as digits and a power of ten.
std::pair<std::uint64_t, int> float_decimal(float v) {
    // Tries 1 to 9 significant digits and stops at the first text that reads back to the same
    // float; nine digits are enough for any finite 32-bit float.
    char b[32];
    for (int d = 1; d <= 9; ++d) {
        std::snprintf(b, sizeof b, "%.*e", d - 1, static_cast<double>(v));
        if (std::strtof(b, nullptr) == v) break;
    }
    // Collects the digits as one integer and counts those after the point. 12.5 prints as
    // 1.25e+01, which gives digits 125 with two of them after the point, so the result is 125 and
    // the power 1 - 2 = -1. A minus sign is skipped, so the result is the magnitude.
    std::uint64_t digits = 0;
    int fraction = 0;
    const char* p = b;
    bool after_point = false;
    for (; *p != 'e' && *p != 0; ++p) {
        if (*p == '.') after_point = true;
        else if (*p >= '0' && *p <= '9') {
            digits = digits * 10 + static_cast<std::uint64_t>(*p - '0');
            if (after_point) ++fraction;
        }
    }
    int exponent = *p == 'e' ? std::atoi(p + 1) : 0;
    return {digits, exponent - fraction};
}

// floor(capacity / volume) in exact decimal arithmetic; none when it is beyond any count.
std::optional<std::uint64_t> full_load(float capacity, float volume) {
    // Works on the short decimals because the stored binary values are slightly off: 0.7 and 0.1
    // as floats divide to just under 7, while here 7 over 1 gives exactly 7. The volume must be
    // above zero, which canonical checks before the call, since its digits become the divisor.
    auto [a, ea] = float_decimal(capacity);
    auto [b, eb] = float_decimal(volume);
    int k = ea - eb;
    // Both digit values are below 10^9. With k above 25 the quotient is over 10^16, far more than
    // a 32-bit count, and with k below -25 it is under 1. In between, a factor of at most 10^25
    // keeps both products below 10^34, which fits in 128 bits.
    if (k > 25) return std::nullopt;
    if (k < -25) return 0;
    unsigned __int128 num = a, den = b;
    for (int i = 0; i < k; ++i) num *= 10;
    for (int i = 0; i < -k; ++i) den *= 10;
    unsigned __int128 q = num / den;
    if (q > 0xFFFFFFFFFFFFFFFFULL) return std::nullopt;
    return static_cast<std::uint64_t>(q);
}

// ---- lines and tokens ----

[[noreturn]] void fail(std::size_t line, const std::string& message) {
    // Adds the line number, counted from 1, to the message. Since it never returns, callers can
    // use it as the end of a check and go on as if the condition held.
    throw Error("line " + std::to_string(line) + ": " + message);
}

// Characters that open the next part of a line. They end a name only at the start of a word: "Foo
// :Bar" is a name and a charge, while "Foo:Bar" is a single word.
bool is_stop(char c) { return c == ':' || c == '+' || c == '{' || c == '!' || c == '@' || c == '/' || c == '"'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

struct Cursor {
    // A view into the text being read, which must outlive the cursor. read_document has already
    // cut the line ending and the outer spaces. The position p never goes past s.size(), which
    // matters because substr throws beyond that.
    std::string_view s;
    std::size_t p = 0;
    std::size_t line = 0;

    bool end() const { return p >= s.size(); }
    bool comment() const { return s.substr(p, 2) == "//"; }
    std::size_t skip_spaces() {
        std::size_t n = 0;
        while (p < s.size() && s[p] == ' ') ++p, ++n;
        return n;
    }
    // Text for error messages; the cursor does not move.
    std::string next_token() const {
        std::size_t e = s.find(' ', p);
        return std::string(s.substr(p, e == std::string_view::npos ? std::string_view::npos : e - p));
    }
    std::string_view word() {
        std::size_t start = p;
        while (p < s.size() && s[p] != ' ') ++p;
        return s.substr(start, p - start);
    }
    // After a part: the line ends, a comment follows a space, or a space comes before the next part.
    bool at_part_end() {
        std::size_t n = skip_spaces();
        if (end()) return true;
        // A comment uses up the rest of the line, so the cursor jumps to the end and later checks
        // find nothing more. Without a space before it, as in a closing quote followed directly by
        // "//", it is refused.
        if (comment()) {
            if (n == 0) fail(line, "a comment needs a space before it");
            p = s.size();
            return true;
        }
        if (n == 0) fail(line, "expected a space before " + next_token());
        return false;
    }

    // Must be called with the cursor on the opening quote. A doubled quote inside stands for one,
    // so "a ""b""" reads as a "b", and the cursor ends just past the closing quote. It undoes what
    // quote() writes.
    std::string quoted() {
        std::string out;
        ++p;
        while (true) {
            if (p >= s.size()) fail(line, "unterminated quoted string");
            if (s[p] == '"') {
                if (p + 1 < s.size() && s[p + 1] == '"') {
                    out += '"';
                    p += 2;
                    continue;
                }
                ++p;
                break;
            }
            out += s[p++];
        }
        if (out.empty()) fail(line, "a quoted string cannot be empty");
        return out;
    }

    // A quoted name or a run of words up to a stop character or the end.
    std::string name() {
        if (end() || comment()) fail(line, "expected a type name");
        if (s[p] == '"') return quoted();
        if (is_stop(s[p])) fail(line, "expected a type name");
        // Unquoted, '%' would look like a header and '-' like an empty slot or a missing hull.
        // name_text adds the quotes for such names when writing.
        if (s[p] == '%' || s[p] == '-') fail(line, std::string("a name starting with ") + s[p] + " must be quoted");
        std::string out;
        // Takes word after word and joins them with single spaces, so a run of spaces inside an
        // unquoted name is lost; names that really contain one have to be quoted.
        while (true) {
            std::string_view w = word();
            if (w.find("//") != std::string_view::npos) fail(line, "a comment needs a space before it");
            if (!out.empty()) out += ' ';
            out += w;
            std::size_t after = p;
            skip_spaces();
            if (end() || is_stop(s[p])) {
                // Steps back to just after the last word. at_part_end has to see the spaces
                // itself, or it would report that the space before the next part is missing.
                p = after;
                return out;
            }
        }
    }

    // "12x " at the cursor: the count, with the cursor past it and its spaces.
    std::optional<std::uint32_t> count() {
        // Works on a copy of the position, so text that is not a count leaves the cursor where it
        // was and can still be read as a name. "12x Foo" is a count of 12, "12xFoo" is not a
        // count, and a plus sign before the digits is accepted.
        std::size_t q = p;
        if (q < s.size() && s[q] == '+') ++q;
        std::size_t digits = q;
        while (q < s.size() && is_digit(s[q])) ++q;
        if (q == digits || q >= s.size() || s[q] != 'x' || (q + 1 < s.size() && s[q + 1] != ' ')) return std::nullopt;
        std::uint64_t n = 0;
        bool too_large = false;
        for (std::size_t i = digits; i < q; ++i) {
            n = n * 10 + static_cast<std::uint64_t>(s[i] - '0');
            // Holds the value at 2^32 once it has passed the limit, so a long row of digits cannot
            // wrap the 64-bit number back into the valid range or to zero.
            if (n > 4294967295ULL) too_large = true, n = 4294967296ULL;
        }
        p = q + 1;
        // From here on the text is known to be a count, so a missing type name is an error and no
        // longer a reason to return none.
        std::size_t spaces = skip_spaces();
        if (end() || comment() || spaces == 0) fail(line, "a count must be followed by a type name");
        if (n == 0) fail(line, "a count must be at least 1");
        if (too_large) fail(line, "a count is too large");
        return static_cast<std::uint32_t>(n);
    }
};

// Turns a written name into a type ID and reports an unknown one with its line. The message
// repeats the name as it was written.
std::int32_t lookup_type(const Sde& sde, std::size_t line, const std::string& name) {
    auto id = sde.type_by_name(name, nullptr);
    if (!id) fail(line, "unknown type " + name);
    return *id;
}

// The one candidate whose words begin with the written words.
template <typename TextOf>
std::int32_t match_words(std::size_t line, const std::string& written, const std::vector<std::int32_t>& candidates,
                         TextOf&& texts_of, const char* what) {
    // Compares folded whole words, so a short form is enough as long as it singles out one
    // candidate. The candidate list is already limited to the hull or the item type, which is what
    // keeps short forms usable.
    auto prefix = folded_words(written);
    std::optional<std::int32_t> found;
    for (std::int32_t id : candidates) {
        bool match = false;
        // One candidate may offer several texts, such as a mode with and without its hull's name.
        // They are combined first, so matching two texts of the same candidate is not ambiguous.
        for (const auto& text : texts_of(id)) match = match || starts_with_words(folded_words(text), prefix);
        if (!match) continue;
        if (found) fail(line, written + " matches more than one " + what);
        found = id;
    }
    if (!found) fail(line, std::string("no ") + what + " matches " + written);
    return *found;
}

const char* rack_name(std::uint8_t rack) { return kLocationNames[rack]; }

// ---- one fit while reading ----

struct Reading {
    DocFit fit;
    // Runs in step with fit.items: read_item_line appends to both at its end, and read_document
    // uses the same index for both.
    std::vector<std::string> item_names;  // written names, for the reference messages
    // Needed besides fit.hull because a hull line of "-" is a valid line that leaves the hull
    // empty.
    bool has_hull_line = false;
};

// Reads the first content line after a header: a hull name, then an optional fit name in quotes,
// then an optional mode after a slash. The alternative is "-", a fit without a hull, which may
// carry a fit name but no mode.
void read_hull_line(const Sde& sde, Cursor& c, Reading& r) {
    if (c.count()) fail(c.line, "the hull line cannot have a count");
    r.has_hull_line = true;
    // A lone "-" counts only when the line ends or a space follows.
    if (c.s.substr(c.p, 1) == "-" && (c.p + 1 == c.s.size() || c.s[c.p + 1] == ' ')) {
        ++c.p;
        if (c.at_part_end()) return;
        if (c.s[c.p] != '"') fail(c.line, "a hull line of '-' takes only a fit name");
        r.fit.name = c.quoted();
        if (!c.at_part_end()) fail(c.line, "a hull line of '-' takes only a fit name");
        return;
    }
    std::string hull_name = c.name();
    std::int32_t hull = lookup_type(sde, c.line, hull_name);
    if (kind_of(sde, hull) != Kind::Hull) fail(c.line, hull_name + " is not a ship, structure or container");
    r.fit.hull = hull;
    // Parts must come in rising order, and an equal stage is refused as well. One comparison
    // therefore rules out both a repeated part and a mode written before the fit name.
    int stage = 0;
    while (!c.at_part_end()) {
        char ch = c.s[c.p];
        int st = ch == '"' ? 1 : ch == '/' ? 2 : 0;
        if (st == 0 || st <= stage) fail(c.line, "unexpected " + c.next_token() + " on the hull line");
        stage = st;
        if (st == 1) {
            r.fit.name = c.quoted();
            continue;
        }
        ++c.p;
        c.skip_spaces();
        std::string written = c.name();
        auto modes = modes_of(sde, hull);
        if (modes.empty()) fail(c.line, hull_name + " has no tactical modes");
        std::string full_hull = type_name(sde, hull);
        // The mode can be written with or without the hull's name in front, and in either form
        // shortened to its first words.
        r.fit.mode = match_words(c.line, written, modes, [&](std::int32_t id) {
            std::string n = type_name(sde, id);
            return std::vector<std::string>{n, mode_text(n, full_hull)};
        }, "tactical mode");
    }
}

// Works in three steps: cut the line into parts, check the rules that need no static data, then
// look up the names and check the rules that depend on what the item is. The item is appended only
// after everything has passed.
void read_item_line(const Sde& sde, Cursor& c, Reading& r) {
    Item item;
    item.line = c.line;
    item.count = c.count();
    std::string name;
    // A "-" in place of the name keeps positions of a rack free. Such an item never gets a type,
    // and a missing type is how canonical, convert and item_line recognize it.
    bool empty_slot = c.s.substr(c.p, 1) == "-" && (c.p + 1 == c.s.size() || c.s[c.p + 1] == ' ');
    if (empty_slot) ++c.p;
    else name = c.name();

    std::string charge_name, mutaplasmid_name;
    std::vector<std::pair<std::string, std::string>> overrides;
    std::optional<std::string> location_word;
    // Starts at 2 so that the first possible part, the fit name with stage 3, is accepted. The
    // stages set the order: fit name, charge, mutaplasmid, overrides, state, location, each at
    // most once. item_line writes the parts in the same order.
    int stage = 2;
    while (!c.at_part_end()) {
        char ch = c.s[c.p];
        int st = ch == '"' ? 3 : ch == ':' ? 4 : ch == '+' ? 5 : ch == '{' ? 6 : ch == '!' ? 7 : ch == '@' ? 8 : 0;
        if (st == 0 || st <= stage) fail(c.line, "unexpected " + c.next_token());
        stage = st;
        if (st == 3) {
            item.fit_name = c.quoted();
        } else if (st == 4) {
            ++c.p;
            c.skip_spaces();
            // A count here belongs to the charge, as in "Gun :120x Round"; the count at the start
            // of the line belongs to the item.
            item.charge_count = c.count();
            charge_name = c.name();
        } else if (st == 5) {
            ++c.p;
            c.skip_spaces();
            mutaplasmid_name = c.name();
        } else if (st == 6) {
            ++c.p;
            // Each round reads one "attribute value" pair, then a comma for another or a brace to
            // finish. The pairs stay text until the type is known. An empty pair of braces is
            // refused, since an attribute name is expected first.
            while (true) {
                c.skip_spaces();
                std::size_t start = c.p;
                if (!c.end() && is_alpha(c.s[c.p])) {
                    ++c.p;
                    while (!c.end() && (is_alpha(c.s[c.p]) || is_digit(c.s[c.p]))) ++c.p;
                }
                std::string attr(c.s.substr(start, c.p - start));
                // skip_spaces does two jobs in this test: it moves to the value and proves that a
                // space separated the two.
                if (attr.empty() || c.skip_spaces() == 0) fail(c.line, "malformed override; expected 'attribute value'");
                start = c.p;
                // The value is an optional minus, digits and an optional fraction with at least
                // one digit. "5." fails here, and "1e3" fails after the 1 because neither a comma
                // nor a brace follows.
                if (!c.end() && c.s[c.p] == '-') ++c.p;
                std::size_t digits = c.p;
                while (!c.end() && is_digit(c.s[c.p])) ++c.p;
                bool ok = c.p > digits;
                if (ok && !c.end() && c.s[c.p] == '.') {
                    std::size_t frac = ++c.p;
                    while (!c.end() && is_digit(c.s[c.p])) ++c.p;
                    ok = c.p > frac;
                }
                if (!ok) fail(c.line, "malformed override; expected 'attribute value'");
                overrides.emplace_back(attr, std::string(c.s.substr(start, c.p - start)));
                c.skip_spaces();
                if (!c.end() && c.s[c.p] == ',') {
                    ++c.p;
                    continue;
                }
                if (!c.end() && c.s[c.p] == '}') {
                    ++c.p;
                    break;
                }
                fail(c.line, "malformed overrides; expected ',' or '}'");
            }
        } else if (st == 7) {
            ++c.p;
            std::string w(c.word());
            if (w == "off") item.state = Token::Off;
            else if (w == "on") item.state = Token::On;
            else if (w == "heat") item.state = Token::Heat;
            else fail(c.line, "unknown state " + w);
        } else {
            ++c.p;
            std::string_view w = c.word();
            // Splits the word at its first digit: "high3" becomes the rack "high" and the slot 3.
            // Anything but digits after that point makes the location unknown.
            std::size_t split = 0;
            while (split < w.size() && !is_digit(w[split])) ++split;
            std::string loc(w.substr(0, split));
            std::string_view digits = w.substr(split);
            std::optional<std::uint8_t> code;
            for (std::uint8_t k = 0; k < kLocationCount; ++k)
                if (loc == kLocationNames[k]) code = k;
            if (!code || (!digits.empty() && std::any_of(digits.begin(), digits.end(), [](char d) { return !is_digit(d); })))
                fail(c.line, "unknown location " + std::string(w));
            if (!digits.empty()) {
                // A slot number makes sense only on a rack, so "cargo2" is refused.
                if (*code >= kRackCount) fail(c.line, "unknown rack " + loc);
                std::uint64_t n = 0;
                for (char d : digits) {
                    n = n * 10 + static_cast<std::uint64_t>(d - '0');
                    // Checked at every digit, so the 64-bit value cannot overflow however long the
                    // number is.
                    if (n > 4294967295ULL) fail(c.line, "a slot number is too large");
                }
                if (n == 0) fail(c.line, "slots are numbered from 1");
                // Pins count from 1, while the engine's slot indexes count from 0. canonical turns
                // pins into plain order and gaps before convert assigns the indexes.
                item.pin = static_cast<std::uint32_t>(n);
            }
            item.location = *code;
        }
    }

    // Rules of the line itself.
    if (!empty_slot && item.location && *item.location < kRackCount && !item.pin)
        fail(c.line, "an item names a rack only to pin a slot, which needs an index");
    // A pin names a single position, so a count beside it would have no meaning.
    if (item.count && item.pin) fail(c.line, "a count and a pinned slot are mutually exclusive");
    // An item with a fit name refers to another fit in the document and is stored as a whole. Its
    // charge, state and overrides belong to the fit it points to.
    if (item.fit_name) {
        if (!charge_name.empty() || !mutaplasmid_name.empty() || !overrides.empty() || item.state)
            fail(c.line, "a reference takes only a count and a location");
        if (item.location && (*item.location < kRackCount || item.pin)) fail(c.line, "a reference can only be stored");
    }
    // An empty slot has no type to place it, so the rack must be written. The pin is optional, and
    // a count may take its place: "3x - @high" keeps three positions free.
    if (empty_slot) {
        if (!item.location) fail(c.line, "an empty slot must name its rack");
        if (*item.location >= kRackCount) fail(c.line, "an empty slot must name a rack");
        if (!charge_name.empty() || !mutaplasmid_name.empty() || !overrides.empty() || item.state || item.fit_name)
            fail(c.line, "unexpected " + std::string("-"));
    }

    bool has_hull = r.fit.hull.has_value();
    if (!has_hull) {
        if (empty_slot) fail(c.line, "a fit without a ship has no slots to keep empty");
        if (item.location && *item.location != kCargo) fail(c.line, "a fit without a ship stores everything in cargo");
    }
    Kind kind = Kind::Other;
    if (!empty_slot) {
        item.type = lookup_type(sde, c.line, name);
        kind = kind_of(sde, *item.type);
        if (kind == Kind::Mode) fail(c.line, "a tactical mode is only written on the hull line");
    }
    // Serves the checks below and is not kept. Later steps work it out again from the location and
    // the type through section_of.
    std::uint8_t placement = item.location.value_or(default_location(kind, has_hull));
    // "@bay" is shared by drones and fighters, and the type tells which of the two is meant. It
    // marks them as kept in the bay rather than launched.
    if (item.location && *item.location == kBay) {
        if (kind == Kind::Drone) placement = kDrones;
        else if (kind == Kind::Fighter) placement = kFighters;
        else fail(c.line, "@bay is only for drones and fighters");
    }
    if (item.pin && !empty_slot) {
        // A pin chooses the position, not the rack: the rack written must be the one the type
        // belongs to. Passing true is correct because a pin on a fit without a hull has already
        // been refused.
        std::uint8_t own = default_location(kind, true);
        if (own != *item.location) fail(c.line, name + " does not go in the " + rack_name(*item.location) + " rack");
    }
    // Being plugged in is itself the normal state, so "off" is the one state that adds
    // information. Items placed in cargo by "@cargo" do not come through here and may have a
    // count.
    if (placement == kImplants || placement == kBoosters) {
        if (item.count) fail(c.line, "a plugged-in implant or booster takes no count");
        if (item.state && *item.state != Token::Off) fail(c.line, "an implant or booster takes !off only");
    }
    if (placement >= kCargo && placement < kDrones && item.state) fail(c.line, "a stored item has no state");
    if (!charge_name.empty()) {
        std::int32_t charge = lookup_type(sde, c.line, charge_name);
        const auto* t = sde.type_by_id(charge);
        if (t == nullptr || t->category_id() != 8) fail(c.line, charge_name + " is not a charge");
        item.charge = charge;
    }
    if (!mutaplasmid_name.empty()) {
        // Reading the type is valid here, as an empty slot with a mutaplasmid was refused above.
        // Candidates are those that apply to the type, so the short form needs to be unique among
        // them and not among all mutaplasmids.
        item.mutaplasmid = match_words(c.line, mutaplasmid_name, sde.mutaplasmids_for_type(*item.type),
                                       [&](std::int32_t id) { return std::vector<std::string>{type_name(sde, id)}; },
                                       "mutaplasmid");
    }
    for (const auto& [attr, value] : overrides) {
        auto id = sde.attribute_by_name(attr);
        if (!id) fail(c.line, "unknown attribute " + attr);
        // Compared by ID rather than by the written text, so two spellings that lead to the same
        // attribute count as a repeat.
        for (const auto& o : item.overrides)
            if (o.first == *id) fail(c.line, "attribute " + attr + " is overridden twice");
        double v = std::strtod(value.c_str(), nullptr);
        // The syntax has no exponent, but a number with more than about 308 digits still becomes
        // infinity in strtod.
        if (!std::isfinite(v)) fail(c.line, "value " + value + " is out of range");
        item.overrides.emplace_back(*id, v);
    }
    // References are matched by hull type and name, so an item that is not a hull could never find
    // its fit.
    if (item.fit_name && kind != Kind::Hull) fail(c.line, name + " cannot take a fit name");
    r.fit.items.push_back(std::move(item));
    r.item_names.push_back(name);
}

// Where an item goes: a rack 0 to 5, a hold 6 to 26, or one of the implicit placements 27 to 30.
std::uint8_t section_of(const Sde& sde, const DocFit& f, const Item& item) {
    // Depends on the hull of the document fit as well as on the item: the same line without a
    // location goes to a rack with a hull and to cargo without one.
    bool has_hull = f.hull.has_value();
    Kind kind = item.type ? kind_of(sde, *item.type) : Kind::Other;
    if (!item.location) return default_location(kind, has_hull);
    // read_item_line allows "@bay" for drones and fighters alone, so what is not a drone belongs
    // to the fighters.
    if (*item.location == kBay) return kind == Kind::Drone ? kDrones : kFighters;
    return *item.location;
}

// A rack's positions as runs: (first position, length, item index or none for free positions).
struct Run {
    // Positions start at 1, and 64 bits leave room for counts near the 32-bit limit added one
    // after another.
    std::uint64_t first, length;
    std::optional<std::size_t> item;
};

std::vector<Run> rack_layout(const DocFit& f, const std::vector<std::size_t>& members) {
    // Turns pins and counts into a gapless list of positions. Pinned items are set first and the
    // others flow around them: with A pinned to 3 and "4x B", B takes 1 and 2, A takes 3, and B
    // goes on at 4 and 5.
    std::map<std::uint64_t, std::size_t> pinned;
    for (std::size_t i : members)
        if (f.items[i].pin) pinned[*f.items[i].pin] = i;
    std::vector<Run> taken;
    for (const auto& [pos, i] : pinned) taken.push_back({pos, 1, i});
    // Free positions from 1, skipping the pinned ones, taken in line order.
    std::uint64_t next = 1;
    auto pin_it = pinned.begin();
    for (std::size_t i : members) {
        if (f.items[i].pin) continue;
        // A count may be split into several runs, each reaching up to the next pinned position.
        // Working in runs instead of single positions keeps a very large count cheap.
        std::uint64_t left = f.items[i].count.value_or(1);
        while (left > 0) {
            while (pin_it != pinned.end() && pin_it->first < next) ++pin_it;
            if (pin_it != pinned.end() && pin_it->first == next) {
                ++next;
                continue;
            }
            // Here the next pin, if there is one, lies beyond the current position, so room is at
            // least 1 and the loop always moves forward.
            std::uint64_t room = pin_it == pinned.end() ? left : std::min(left, pin_it->first - next);
            taken.push_back({next, room, i});
            next += room;
            left -= room;
        }
    }
    std::sort(taken.begin(), taken.end(), [](const Run& a, const Run& b) { return a.first < b.first; });
    std::vector<Run> out;
    std::uint64_t pos = 1;
    for (const auto& run : taken) {
        // Fills a hole before a run with an entry that has no item. A single item pinned to 3 thus
        // gives a free run of length 2, then the item.
        if (run.first > pos) out.push_back({pos, run.first - pos, std::nullopt});
        out.push_back(run);
        pos = run.first + run.length;
    }
    return out;
}

// ---- writing ----

bool looks_like_count(std::string_view word) {
    // Recognizes words such as "12x" that Cursor::count would take as a count. The form with a
    // plus sign is not needed here, because name_text quotes a word that starts with a stop
    // character anyway.
    std::size_t i = 0;
    while (i < word.size() && is_digit(word[i])) ++i;
    return i > 0 && i + 1 == word.size() && word[i] == 'x';
}

// Doubles each quote inside the text, which is what Cursor::quoted expects.
std::string quote(const std::string& text) {
    std::string out = "\"";
    for (char ch : text) {
        if (ch == '"') out += '"';
        out += ch;
    }
    return out + "\"";
}

// Adds quotes where the unquoted form would read back differently, for instance a name starting
// with "-", one with two spaces in a row, which the reader would join into one, or one with outer
// spaces.
std::string name_text(const std::string& name) {
    bool needs = name.empty() || name[0] == '-' || name[0] == '%' || name.front() == ' ' || name.back() == ' ' ||
                 name.find("  ") != std::string::npos;
    std::size_t i = 0;
    bool first = true;
    while (!needs && i < name.size()) {
        std::size_t e = name.find(' ', i);
        if (e == std::string::npos) e = name.size();
        std::string_view w(name.data() + i, e - i);
        // Only the first word can be mistaken for a count, since the reader looks for one at the
        // start of a name. A stop character matters at the start of any word.
        if (first && looks_like_count(w)) needs = true;
        if (!w.empty() && is_stop(w[0])) needs = true;
        first = false;
        i = e + 1;
    }
    return needs ? quote(name) : name;
}

// Used when writing: an ID the static data does not know has no name to write, so it stops with an
// Error that says which part it came from.
std::string known_name(const Sde& sde, const char* kind, std::int32_t id) {
    if (sde.type_by_id(id) == nullptr) throw Error(std::string("unknown ") + kind + " type ID " + std::to_string(id));
    return type_name(sde, id);
}

// The fewest leading words of `text` that begin no other text; the whole text when none is shorter.
std::string shortest_prefix(const std::string& text, const std::vector<std::string>& others) {
    // Keeps two lists split at the same spaces: folded words for comparing and raw words for the
    // result, so the short form keeps the spelling of the original.
    auto words = folded_words(text);
    std::vector<std::vector<std::string>> other_words;
    for (const auto& o : others) other_words.push_back(folded_words(o));
    std::vector<std::string> raw;
    {
        std::size_t i = 0;
        while (i < text.size()) {
            std::size_t e = text.find(' ', i);
            if (e == std::string::npos) e = text.size();
            if (e > i) raw.emplace_back(text.substr(i, e - i));
            i = e + 1;
        }
    }
    // For "Red Big Box" beside "Red Small Box", "Red" begins both and is passed over, and "Red
    // Big" is returned. With no other texts the first word is enough.
    for (std::size_t n = 1; n < words.size(); ++n) {
        std::vector<std::string> prefix(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(n));
        bool unique = std::none_of(other_words.begin(), other_words.end(),
                                   [&](const auto& o) { return starts_with_words(o, prefix); });
        if (unique) {
            std::string out;
            for (std::size_t k = 0; k < n; ++k) out += (k ? " " : "") + raw[k];
            return out;
        }
    }
    return text;
}

// Negative zero also equals 0, so both zeros are written as "0".
std::string value_text(double v) { return v == 0 ? "0" : zav_data::shortest_decimal(v); }

// Writes the parts in the order in which read_item_line accepts them. The count can be left out so
// that canonical can use the line as a sort key that ignores it.
std::string item_line(const Sde& sde, const DocFit& f, const Item& item, bool full, bool with_count) {
    std::string rest;
    if (item.type) rest = name_text(known_name(sde, "item", *item.type));
    else rest = "-";
    if (item.fit_name) rest += " " + quote(*item.fit_name);
    // A charge count without a charge has no written form, so it is refused instead of being
    // dropped silently.
    if (item.charge_count && !item.charge) throw Error("a charge count is set without a charge");
    if (item.charge) {
        rest += " :";
        if (item.charge_count) rest += std::to_string(*item.charge_count) + "x ";
        rest += name_text(known_name(sde, "charge", *item.charge));
    }
    if (item.mutaplasmid) {
        std::string m = known_name(sde, "mutaplasmid", *item.mutaplasmid);
        // The short form is measured against the other mutaplasmids for the same type, the same
        // list the reader matches against. With full set, the whole name is written.
        if (!full && item.type) {
            std::vector<std::string> others;
            for (std::int32_t id : sde.mutaplasmids_for_type(*item.type))
                if (id != *item.mutaplasmid) others.push_back(type_name(sde, id));
            m = shortest_prefix(m, others);
        }
        rest += " +" + name_text(m);
    }
    if (!item.overrides.empty()) {
        rest += " {";
        bool first = true;
        for (const auto& [id, v] : item.overrides) {
            const auto* a = sde.attribute_by_id(id);
            if (a == nullptr || a->name() == nullptr) throw Error("unknown attribute ID " + std::to_string(id));
            // Infinity and NaN have no form that the override syntax could read back.
            if (!std::isfinite(v)) throw Error("an override value is not finite");
            rest += (first ? "" : ", ") + a->name()->str() + " " + value_text(v);
            first = false;
        }
        rest += "}";
    }
    if (item.state) rest += std::string(" !") + kTokenNames[static_cast<int>(*item.state)];
    if (item.location) {
        rest += std::string(" @") + kLocationNames[*item.location];
        if (item.pin) rest += std::to_string(*item.pin);
    }
    (void)f;
    // A count of 1 is the default and is not written.
    if (with_count && item.count && *item.count != 1) return std::to_string(*item.count) + "x " + rest;
    return rest;
}

std::string hull_line(const Sde& sde, const DocFit& f, bool full) {
    std::string line = f.hull ? name_text(known_name(sde, "hull", *f.hull)) : "-";
    // An empty name only comes from a binary document, and the reader rejects it there, as it should.
    if (f.name) {
        // The format works line by line, and a line break inside the quotes would split the hull
        // line in two.
        if (f.name->find_first_of("\r\n") != std::string::npos) throw Error("a fit name contains CR or LF");
        line += " " + quote(*f.name);
    }
    if (f.mode) {
        std::string hull_name = f.hull ? type_name(sde, *f.hull) : "";
        std::string text = mode_text(known_name(sde, "tactical mode", *f.mode), hull_name);
        // Other modes are compared with the hull's name removed, just like the mode itself.
        // Otherwise the shared hull name would make the first words useless for telling them
        // apart.
        if (!full && f.hull) {
            std::vector<std::string> others;
            for (std::int32_t id : modes_of(sde, *f.hull))
                if (id != *f.mode) others.push_back(mode_text(type_name(sde, id), hull_name));
            text = shortest_prefix(text, others);
        }
        line += " /" + text;
    }
    return line;
}

// The order in which canonical emits sections: subsystems before the other racks, then drones,
// fighters, cargo, the other holds, and last implants and boosters. Code 7, the bay, is absent
// because section_of turns it into drones or fighters. A section missing from this list would
// vanish from the result.
constexpr std::uint8_t kSectionOrder[] = {4, 0, 1, 2, 3, 5, kDrones, kFighters, kCargo, 8, 9, 10, 11, 12, 13, 14, 15,
                                          16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, kImplants, kBoosters};

// Takes copies so that it can clear the count and the source line, then leaves the rest to the
// equality of Item. State, location, charge and overrides therefore all have to agree before two
// lines merge.
bool same_but_count(Item a, Item b) {
    a.count.reset();
    b.count.reset();
    a.line = b.line = 0;
    return a == b;
}

}  // namespace

Document read_document(const Sde& sde, std::string_view text) {
    // UTF-8 first, byte by byte.
    for (std::size_t i = 0; i < text.size();) {
        unsigned char b = static_cast<unsigned char>(text[i]);
        // The leading bits give the length: 110 for two bytes, 1110 for three, 11110 for four. A
        // stray continuation byte gives 0 and is refused, and so is a sequence cut off by the end
        // of the text.
        std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        bool ok = n > 0 && i + n <= text.size();
        std::uint32_t cp = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
        for (std::size_t k = 1; ok && k < n; ++k) {
            unsigned char cb = static_cast<unsigned char>(text[i + k]);
            ok = (cb & 0xC0) == 0x80;
            cp = (cp << 6) | (cb & 0x3F);
        }
        // A well-formed sequence can still be invalid: one longer than its value needs, a
        // surrogate, or a value above 10FFFF. The bytes C0 80 decode to 0, which is below 0x80,
        // and are refused.
        if (ok) ok = (n == 1) || (n == 2 && cp >= 0x80) || (n == 3 && cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF)) ||
                     (n == 4 && cp >= 0x10000 && cp <= 0x10FFFF);
        if (!ok) throw Error("not valid UTF-8 at byte " + std::to_string(i));
        i += n;
    }
    std::vector<std::string_view> lines;
    // A line break at the very end does not add an empty last line, because the loop stops once
    // start reaches the size. Empty lines in between are kept so that line numbers stay right.
    for (std::size_t start = 0; start < text.size();) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.find('\r') != std::string_view::npos) fail(lines.size() + 1, "a CR must be followed by an LF");
        lines.push_back(line);
        start = end + 1;
    }
    if (lines.empty()) throw Error("the document is empty");

    std::vector<Reading> fits;
    std::vector<std::vector<std::string>> names;
    // Sections under another header word are skipped without being parsed. in_foreign stays set
    // until the next header.
    bool in_foreign = false, seen_header = false;
    for (std::size_t n = 0; n < lines.size(); ++n) {
        std::string_view s = lines[n];
        while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
        while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
        std::size_t line = n + 1;
        if (s.empty() || s.substr(0, 2) == "//") continue;
        if (s[0] == '%') {
            std::size_t i = 1;
            std::size_t word_start = i;
            if (i < s.size() && s[i] >= 'a' && s[i] <= 'z') ++i;
            else fail(line, "malformed header");
            while (i < s.size() && ((s[i] >= 'a' && s[i] <= 'z') || is_digit(s[i]) || s[i] == '-')) ++i;
            std::string_view word = s.substr(word_start, i - word_start);
            if (i >= s.size() || s[i] != '/') fail(line, "malformed header");
            std::size_t v = ++i;
            while (i < s.size() && is_digit(s[i])) ++i;
            std::string_view version = s.substr(v, i - v);
            // After the version a comment may follow, but nothing else.
            Cursor rest{s, i, line};
            if (version.empty() || (!rest.end() && !rest.at_part_end())) fail(line, "malformed header");
            seen_header = true;
            // Checks the previous fit when a new header closes it. The last fit has no header
            // after it and is checked after the loop.
            if (!fits.empty() && !in_foreign && !fits.back().has_hull_line) fail(fits.back().fit.line, "a fit needs a hull line");
            if (word == "zav") {
                if (version != "1") fail(line, "unsupported version zav/" + std::string(version));
                fits.emplace_back();
                fits.back().fit.line = line;
                in_foreign = false;
            } else {
                in_foreign = true;
            }
            continue;
        }
        if (!seen_header) fail(line, "a document starts with a header");
        if (in_foreign) continue;
        Cursor c{s, 0, line};
        // The first content line of a section is its hull line and the others are items. By now a
        // header has been seen and the section is not foreign, so fits has an entry.
        if (!fits.back().has_hull_line) read_hull_line(sde, c, fits.back());
        else read_item_line(sde, c, fits.back());
    }
    if (fits.empty()) throw Error("a document holds at least one fit");
    if (!in_foreign && !fits.back().has_hull_line) fail(fits.back().fit.line, "a fit needs a hull line");
    // A fit left open by a foreign section after it still needs its hull line.
    for (const auto& r : fits)
        if (!r.has_hull_line) fail(r.fit.line, "a fit needs a hull line");

    // References, plugged twice, pinned twice.
    Document doc;
    for (const auto& r : fits) doc.push_back(r.fit);
    // Holds for each fit the fits its references point to. These checks wait until the whole
    // document is read, because a reference may point to a fit further down.
    std::vector<std::vector<std::size_t>> edges(doc.size());
    for (std::size_t fi = 0; fi < fits.size(); ++fi) {
        const auto& f = doc[fi];
        std::set<std::int32_t> plugged;
        std::set<std::pair<std::uint8_t, std::uint32_t>> pins;
        for (std::size_t ii = 0; ii < f.items.size(); ++ii) {
            const Item& item = f.items[ii];
            const std::string& name = fits[fi].item_names[ii];
            std::uint8_t section = section_of(sde, f, item);
            // The set is made anew for each fit, so the same implant may appear in two fits but
            // not twice in one.
            if ((section == kImplants || section == kBoosters) && !plugged.insert(*item.type).second)
                fail(item.line, name + " is plugged in twice");
            if (item.pin && !pins.insert({*item.location, *item.pin}).second)
                fail(item.line, "slot " + std::to_string(*item.pin) + " is pinned twice");
            if (!item.fit_name) continue;
            std::string folded = zav_data::fold(*item.fit_name);
            std::optional<std::size_t> target;
            for (std::size_t k = 0; k < doc.size(); ++k) {
                // A reference means the fit with the same hull type and the same folded name.
                // Exactly one must match: none and several are both errors.
                if (doc[k].hull != item.type || !doc[k].name || zav_data::fold(*doc[k].name) != folded) continue;
                if (target) fail(item.line, "more than one fit matches " + name + " " + quote(*item.fit_name));
                target = k;
            }
            if (!target) fail(item.line, "no fit matches " + name + " " + quote(*item.fit_name));
            edges[fi].push_back(*target);
            // The path from this fit must never come back to it.
            std::vector<std::size_t> stack{*target};
            std::set<std::size_t> seen;
            while (!stack.empty()) {
                std::size_t k = stack.back();
                stack.pop_back();
                if (k == fi) fail(item.line, "a fit cannot contain itself");
                // A fit reached by two ways is followed once, which keeps the walk short when many
                // fits share contents.
                if (!seen.insert(k).second) continue;
                for (std::size_t next : edges[k]) stack.push_back(next);
            }
        }
    }
    return doc;
}

// Brings a fit into a normal form: sections in a fixed order, pins replaced by order and gaps,
// values equal to their default removed, and equal neighbours merged. convert relies on this form,
// as it assigns slots by simply counting through the items.
DocFit canonical(const Sde& sde, const DocFit& in) {
    DocFit out = in;
    out.items.clear();
    bool has_hull = in.hull.has_value();
    std::map<std::uint8_t, std::vector<std::size_t>> sections;
    // Stores indexes in line order, because rack_layout fills free positions in that order.
    for (std::size_t i = 0; i < in.items.size(); ++i) sections[section_of(sde, in, in.items[i])].push_back(i);

    auto item_form = [&](Item& item, std::uint8_t section) {
        Kind kind = item.type ? kind_of(sde, *item.type) : Kind::Other;
        if (item.charge && item.charge_count && item.type) {
            const auto* t = sde.type_by_id(*item.type);
            const auto* ch = sde.type_by_id(*item.charge);
            if (t != nullptr && ch != nullptr && t->capacity() > 0 && ch->volume() > 0) {
                // Both as the shortest decimals of their 32-bit values, divided exactly.
                auto full = full_load(t->capacity(), ch->volume());
                // A charge count equal to a full load is the default and is dropped. A load that
                // could not be computed never equals the count, so the count then stays.
                if (full == std::optional<std::uint64_t>(*item.charge_count)) item.charge_count.reset();
            }
        }
        if (item.mutaplasmid && item.type) {
            if (const auto* m = sde.mutaplasmid_by_id(*item.mutaplasmid); m != nullptr && m->attributes() != nullptr) {
                // Writes out the attributes the mutaplasmid can change but the line left open.
                // They get the base type's own value or, failing that, the attribute's default, so
                // the result lists them all explicitly.
                for (const auto* a : *m->attributes()) {
                    bool listed = std::any_of(item.overrides.begin(), item.overrides.end(),
                                              [&](const auto& o) { return o.first == a->attribute_id(); });
                    if (listed) continue;
                    double v = 0;
                    if (auto own = own_attribute(sde, *item.type, a->attribute_id())) v = *own;
                    else if (const auto* attr = sde.attribute_by_id(a->attribute_id())) v = attr->default_value();
                    item.overrides.emplace_back(a->attribute_id(), v);
                }
            }
        }
        // Negative zero passes this test too and becomes plain zero.
        for (auto& o : item.overrides)
            if (o.second == 0) o.second = 0.0;
        auto attr_name = [&](std::int32_t id) {
            const auto* a = sde.attribute_by_id(id);
            return a != nullptr && a->name() != nullptr ? a->name()->str() : std::string();
        };
        // Orders overrides by name and not by ID, so the order can be followed in the text. Names
        // that are equal when folded are ordered by their exact spelling.
        std::stable_sort(item.overrides.begin(), item.overrides.end(), [&](const auto& a, const auto& b) {
            std::string na = attr_name(a.first), nb = attr_name(b.first);
            int c = zav_data::compare_folded(na, nb);
            return c != 0 ? c < 0 : na < nb;
        });
        // An activatable type's default is active, which has no token, so only "on" can be a default.
        bool plugged = section == kImplants || section == kBoosters;
        if (item.type && item.state == std::optional<Token>(Token::On) && (plugged || !can_activate(sde, *item.type)))
            item.state.reset();
        // A hold named explicitly is dropped if the item would go there anyway, such as a charge
        // with "@cargo". The bay is kept because it says that the drones or fighters are not
        // launched.
        if (item.location && *item.location >= kCargo && *item.location != kBay &&
            *item.location == default_location(kind, has_hull))
            item.location.reset();
        if (section == kFighters && item.count && item.type &&
            own_attribute(sde, *item.type, 2215) == std::optional<double>(static_cast<double>(*item.count)))
            item.count.reset();
    };

    for (std::uint8_t section : kSectionOrder) {
        auto found = sections.find(section);
        if (found == sections.end()) continue;
        std::vector<Item> items;
        if (section < kRackCount) {
            // Free positions at the end of a rack say nothing, whether left over or kept empty by
            // a "-" line, so they are cut off. Those before an item stay, because they set its
            // position.
            auto runs = rack_layout(in, found->second);
            while (!runs.empty() && (!runs.back().item || !in.items[*runs.back().item].type)) runs.pop_back();
            for (const Run& run : runs) {
                Item item;
                if (run.item) item = in.items[*run.item];
                // The order of the runs and their lengths now carry the position, so the pin is no
                // longer needed. Without it, the same module pinned to slots 1 and 2 can merge
                // into a count of 2.
                item.pin.reset();
                item.line = 0;
                // Kept-empty positions have no type to place them, so they name their rack.
                if (item.type) item.location.reset();
                else item.location = section;
                item.count = static_cast<std::uint32_t>(run.length);
                if (item.type) item_form(item, section);
                items.push_back(std::move(item));
            }
        } else {
            std::vector<std::pair<std::string, Item>> keyed;
            for (std::size_t i : found->second) {
                Item item = in.items[i];
                item_form(item, section);
                bool hold = section >= kCargo && section < kDrones;
                // Sorts by the folded type name first and by the written line second. The zero
                // byte between them sorts below any other character, so a name comes before a
                // longer one that begins with it.
                std::string key = item.type ? zav_data::fold(type_name(sde, *item.type)) : std::string();
                key += '\0';
                // The count is part of the key in holds only. Elsewhere lines that differ just in
                // their count are equal here and keep their input order, as the sort is stable.
                key += item_line(sde, in, item, false, hold);
                keyed.emplace_back(std::move(key), std::move(item));
            }
            std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
            for (auto& k : keyed) items.push_back(std::move(k.second));
        }
        // Neighbours equal in all but count merge, unless their counts would not fit in 32 bits.
        for (auto& item : items) {
            if (!out.items.empty()) {
                Item& prev = out.items.back();
                // The last item written may belong to the section before, so its section is
                // checked before merging.
                bool same_section = section_of(sde, out, prev) == section;
                // Added in 64 bits, so a sum above the 32-bit limit is noticed instead of
                // wrapping.
                std::uint64_t sum = std::uint64_t{prev.count.value_or(1)} + item.count.value_or(1);
                // Each squadron in a tube is its own line: merged, two tubes would read back as one.
                bool in_tube = section == kFighters && !item.location;
                if (same_section && !in_tube && same_but_count(prev, item) && sum <= 4294967295ULL) {
                    prev.count = static_cast<std::uint32_t>(sum);
                    continue;
                }
            }
            out.items.push_back(std::move(item));
        }
    }
    // Done last, because the rack runs set an explicit count of 1 and merging still changes
    // counts. Afterwards a missing count is the one way to say 1.
    for (auto& item : out.items)
        if (item.count == std::optional<std::uint32_t>(1)) item.count.reset();
    return out;
}

// Prints the items in the order given and does not normalize them. With full set, mutaplasmids and
// modes keep their whole names; otherwise they are shortened to the fewest words that single them
// out.
std::string write_document(const Sde& sde, const Document& doc, bool full, bool blank_lines) {
    std::string out;
    for (const auto& f : doc) {
        out += "%zav/1\n" + hull_line(sde, f, full) + "\n";
        std::optional<std::uint8_t> last;
        for (const auto& item : f.items) {
            std::uint8_t section = section_of(sde, f, item);
            // A blank line goes before the first item and wherever the section changes. The reader
            // skips blank lines, so they serve readability alone.
            if (blank_lines && (!last || *last != section)) out += "\n";
            last = section;
            out += item_line(sde, f, item, full, true) + "\n";
        }
    }
    return out;
}

// Guards the step from IDs to names and back: if two types share a name, reading may pick the
// other one, and the fit would change silently. Both documents must list their items in the same
// order, so this has to run before canonical.
void check_ids(const Document& written, const Document& read) {
    auto some = [](std::optional<std::int32_t> id) {
        return id ? "Some(" + std::to_string(*id) + ")" : std::string("None");
    };
    auto check = [&](const char* kind, std::optional<std::int32_t> a, std::optional<std::int32_t> b) {
        if (a != b) throw Error(std::string("binary: ") + kind + " ID " + some(a) + " is not what its name resolves to (" + some(b) + ")");
    };
    for (std::size_t f = 0; f < written.size() && f < read.size(); ++f) {
        check("hull", written[f].hull, read[f].hull);
        check("tactical mode", written[f].mode, read[f].mode);
        for (std::size_t i = 0; i < written[f].items.size() && i < read[f].items.size(); ++i) {
            const Item &a = written[f].items[i], &b = read[f].items[i];
            check("type", a.type, b.type);
            check("charge", a.charge, b.charge);
            check("mutaplasmid", a.mutaplasmid, b.mutaplasmid);
            bool same = a.overrides.size() == b.overrides.size();
            for (std::size_t k = 0; same && k < a.overrides.size(); ++k) same = a.overrides[k].first == b.overrides[k].first;
            if (!same) throw Error("binary: an attribute ID is not what its name resolves to");
        }
    }
}

fit::Fit convert(const Sde& sde, const Document& doc) {
    // Collects the pairs of hull type and folded name that references point to, the same two
    // values read_document matches on.
    std::set<std::pair<std::optional<std::int32_t>, std::string>> referenced;
    for (const auto& f : doc)
        for (const auto& item : f.items)
            if (item.fit_name) referenced.insert({item.type, zav_data::fold(*item.fit_name)});
    const DocFit* main = nullptr;
    for (const auto& f : doc) {
        bool pointed = f.name && referenced.count({f.hull, zav_data::fold(*f.name)}) > 0;
        // The first fit that no reference points to is the one to convert. A fit without a name
        // cannot be referred to and so always qualifies.
        if (!pointed) {
            main = &f;
            break;
        }
    }
    if (main == nullptr) throw Error("no fit stands on its own");
    const auto* hull = main->hull ? sde.type_by_id(*main->hull) : nullptr;
    // Containers are valid hulls in a document, but they are refused here.
    if (hull == nullptr || (hull->category_id() != 6 && hull->category_id() != 65))
        throw Error("only a fit of a ship or structure can be calculated");

    DocFit c = canonical(sde, *main);
    fit::Fit out;
    out.name = c.name;
    out.ship.type_id = *c.hull;
    out.ship.mode = c.mode;
    std::map<std::uint8_t, std::uint64_t> next_index;
    std::uint64_t next_tube = 0;
    // Counts the rack positions, gaps included, before anything is expanded. Counts can be in the
    // billions, and the loop below creates one item per position; the limit of 256 also keeps the
    // indexes within 16 bits.
    for (const auto& item : c.items) {
        std::uint8_t section = section_of(sde, c, item);
        std::uint32_t count = item.count.value_or(1);
        if (section < kRackCount) {
            std::uint64_t& index = next_index[section];
            if (index + count > 256) throw Error(std::string("too many ") + rack_name(section) + " slots");
            index += count;
        }
    }
    // The same counters are used again below, this time as the next free index, so they must start
    // from zero.
    next_index.clear();
    for (const auto& item : c.items) {
        std::uint8_t section = section_of(sde, c, item);
        std::uint32_t count = item.count.value_or(1);
        if (!item.type) {
            // A gap creates no item but moves the index on: after a gap of 2 at the start of a
            // rack, the next module gets index 2.
            next_index[section] += count;
            continue;
        }
        fit::FitItem e;
        e.type_id = *item.type;
        bool plugged = section == kImplants || section == kBoosters;
        // Without a token the state is active if the type can be activated and online if not.
        // canonical removes "on" by the same rule.
        if (item.state) e.state = *item.state == Token::Off ? fit::State::Offline : *item.state == Token::On ? fit::State::Online : fit::State::Overload;
        else e.state = plugged || !can_activate(sde, *item.type) ? fit::State::Online : fit::State::Active;
        if (item.charge) e.charge = fit::Charge{*item.charge};
        if (item.mutaplasmid) {
            auto result = mutation_result(sde, *item.mutaplasmid, *item.type);
            if (!result)
                throw Error("mutaplasmid " + std::to_string(*item.mutaplasmid) + " does not apply to " + std::to_string(*item.type));
            // The engine item carries the mutated type, while the mutation remembers the base it
            // was made from.
            e.type_id = *result;
            e.mutation = fit::Mutation{*item.type, {}};
        } else if (!item.overrides.empty()) {
            // Overrides without a mutaplasmid are stored as a mutation whose base is the type
            // itself. from_fit tells the two cases apart by comparing base and type.
            e.mutation = fit::Mutation{*item.type, {}};
        }
        if (e.mutation)
            for (const auto& [id, v] : item.overrides) e.mutation->attributes[id] = v;
        // References and items in any hold become offline cargo. Which hold it was is not carried
        // over.
        bool stored = item.fit_name || (section >= kCargo && section < kDrones);
        if (stored) {
            e.slot = {fit::SlotType::Cargo, std::nullopt};
            e.quantity = count;
            e.state = fit::State::Offline;
            out.items.push_back(std::move(e));
            continue;
        }
        if (section < kRackCount) {
            static constexpr fit::SlotType kRacks[] = {fit::SlotType::High, fit::SlotType::Medium, fit::SlotType::Low,
                                                       fit::SlotType::Rig, fit::SlotType::Subsystem, fit::SlotType::Service};
            std::uint64_t& index = next_index[section];
            // Modules are stored one per slot, so a count of 3 becomes three items with successive
            // indexes.
            for (std::uint32_t k = 0; k < count; ++k) {
                fit::FitItem one = e;
                one.slot = {kRacks[section], static_cast<std::uint16_t>(index++)};
                one.quantity = 1;
                out.items.push_back(std::move(one));
            }
            continue;
        }
        bool at_bay = item.location == std::optional<std::uint8_t>(kBay);
        if (section == kDrones) {
            e.slot = {fit::SlotType::DroneBay, std::nullopt};
            e.quantity = count;
            // Offline stands for drones that stay in the bay; from_fit turns that state back into
            // "@bay".
            if (at_bay) e.state = fit::State::Offline;
        } else if (section == kFighters) {
            if (at_bay) {
                e.slot = {fit::SlotType::FighterBay, std::nullopt};
                e.state = fit::State::Offline;
                e.quantity = count;
            } else {
                if (next_tube > 255) throw Error("too many fighter tubes");
                // Each fighter line takes one tube, whatever its count. This is why canonical does
                // not merge launched squadrons.
                e.slot = {fit::SlotType::FighterTube, static_cast<std::uint16_t>(next_tube++)};
                if (item.count) e.quantity = *item.count;
                else {
                    auto size = own_attribute(sde, *item.type, 2215);
                    // A missing count means the squadron size from attribute 2215. The range is
                    // tested before the cast, because converting a double outside the range of the
                    // integer type is undefined; without a usable size the quantity is 1.
                    e.quantity = size && *size >= 1 && *size <= 4294967295.0 ? static_cast<std::uint32_t>(*size) : 1;
                }
            }
        } else if (plugged) {
            bool implant = section == kImplants;
            // The slot number comes from the type itself, not from the text. If the attribute is
            // missing or out of range, the item goes to cargo, offline, rather than into a wrong
            // slot.
            auto slot = own_attribute(sde, *item.type, implant ? 331 : 1087);
            double limit = implant ? 256 : 65536;
            if (slot && *slot >= 0 && *slot < limit) {
                e.slot = {implant ? fit::SlotType::Implant : fit::SlotType::Booster, static_cast<std::uint16_t>(*slot)};
                e.quantity = 1;
            } else {
                e.slot = {fit::SlotType::Cargo, std::nullopt};
                e.quantity = count;
                e.state = fit::State::Offline;
            }
        } else {
            e.slot = {fit::SlotType::Cargo, std::nullopt};
            e.quantity = count;
            e.state = fit::State::Offline;
        }
        out.items.push_back(std::move(e));
    }
    return out;
}

// Builds a document with a single fit from an engine fit. It translates without normalizing;
// canonical_document takes care of that afterwards.
Document from_fit(const Sde& sde, const fit::Fit& f) {
    DocFit d;
    d.hull = f.ship.type_id;
    // An empty name counts as no name, since the reader refuses an empty quoted string.
    if (f.name && !f.name->empty()) d.name = f.name;
    d.mode = f.ship.mode;

    auto to_item = [&](const fit::FitItem& e) {
        Item item;
        item.count = e.quantity;
        item.type = e.type_id;
        if (e.charge) item.charge = e.charge->type_id;
        switch (e.state) {
            case fit::State::Offline: item.state = Token::Off; break;
            case fit::State::Online: item.state = Token::On; break;
            // Active has no token; it is expressed by leaving the state out.
            case fit::State::Active: break;
            case fit::State::Overload: item.state = Token::Heat; break;
        }
        switch (e.slot.type) {
            case fit::SlotType::DroneBay:
            case fit::SlotType::FighterBay:
                // Offline in a bay means not launched, which the text says with "@bay" and no
                // state. Drones in any other state keep their token.
                if (e.state == fit::State::Offline) {
                    item.location = kBay;
                    item.state.reset();
                }
                break;
            case fit::SlotType::Implant:
            case fit::SlotType::Booster:
                // The reader accepts neither a count nor any state but "off" on a plugged-in item,
                // so the others are removed here.
                item.count.reset();
                if (e.state != fit::State::Offline) item.state.reset();
                break;
            case fit::SlotType::Cargo:
                // Written out because a module without a location would be read as fitted to its
                // rack.
                item.location = kCargo;
                item.state.reset();
                break;
            default: break;
        }
        if (e.mutation) {
            for (const auto& [id, v] : e.mutation->attributes) item.overrides.emplace_back(id, v);
            if (e.mutation->base != e.type_id) {
                // convert does not store which mutaplasmid was used, so it is looked up from the
                // base and the result; the first that leads to this type is taken. If none does,
                // the item keeps its present type and its overrides.
                for (std::int32_t m : sde.mutaplasmids_for_type(e.mutation->base)) {
                    if (mutation_result(sde, m, e.mutation->base) == std::optional<std::int32_t>(e.type_id)) {
                        item.type = e.mutation->base;
                        item.mutaplasmid = m;
                        break;
                    }
                }
            }
        }
        return item;
    };

    static constexpr fit::SlotType kRackOrder[] = {fit::SlotType::High, fit::SlotType::Medium, fit::SlotType::Low,
                                                   fit::SlotType::Rig, fit::SlotType::Subsystem, fit::SlotType::Service};
    // Remembers the order in which racks first appear, while the inner map sorts the modules of a
    // rack by index. The gaps below can only be worked out from sorted indexes.
    std::vector<fit::SlotType> racks_seen;
    std::map<fit::SlotType, std::map<std::uint16_t, const fit::FitItem*>> racks;
    for (const auto& e : f.items) {
        // The text has no way to write a quantity of zero, as the reader refuses it.
        if (e.quantity == 0) continue;
        if (is_rack(e.slot.type)) {
            if (racks.find(e.slot.type) == racks.end()) racks_seen.push_back(e.slot.type);
            racks[e.slot.type][e.slot.index.value_or(0)] = &e;
            continue;
        }
        d.items.push_back(to_item(e));
    }
    for (fit::SlotType rack : racks_seen) {
        // The position in kRackOrder is the rack's location code, so its order must match the
        // first six entries of kLocationNames.
        std::uint8_t code = static_cast<std::uint8_t>(std::find(std::begin(kRackOrder), std::end(kRackOrder), rack) - std::begin(kRackOrder));
        std::uint32_t pos = 1;
        for (const auto& [index, e] : racks[rack]) {
            // Indexes start at 0 and positions at 1. Modules at indexes 0 and 3 give the first
            // module, then a gap of 4 - 2 = 2, then the second.
            std::uint32_t want = index + 1u;
            if (want > pos) {
                Item gap;
                gap.count = want - pos;
                gap.location = code;
                d.items.push_back(gap);
            }
            Item item = to_item(*e);
            item.count.reset();
            d.items.push_back(std::move(item));
            pos = want + 1;
        }
    }
    for (auto& item : d.items)
        if (item.count == std::optional<std::uint32_t>(1)) item.count.reset();
    return {d};
}

// Writes the fit as text and reads it again, so that a fit from the engine passes the same rules
// as one typed by hand. Whatever the text form cannot express ends in an Error here and not in a
// saved file.
Document canonical_document(const Sde& sde, const fit::Fit& f) {
    Document written = from_fit(sde, f);
    // Full names are used so that the reread does not depend on shortened forms.
    Document read = read_document(sde, write_document(sde, written, true, true));
    check_ids(written, read);
    for (auto& d : read) d = canonical(sde, d);
    return read;
}

// Prints the normalized document with short names and blank lines between sections.
std::string save_zav(const Sde& sde, const fit::Fit& f) {
    return write_document(sde, canonical_document(sde, f), false, true);
}

// Reading checks every fit in the text, but the result holds only the one that convert selects.
fit::Fit load_zav_text(const Sde& sde, std::string_view text) { return convert(sde, read_document(sde, text)); }

}  // namespace zav_format::zav
