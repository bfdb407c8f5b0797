/*
 * Turns pasted EFT text into a fit and a fit back into EFT text. Reader cuts the text into groups
 * parted by blank lines, reads the mutation groups before the item groups so that a "[N]"
 * reference finds its block, and records the source line of each item it adds. Strict and lenient
 * callers share this path: a LineError raised by an item line is listed when a skip list was given
 * and thrown otherwise, while a plain Error ends both readings. Writer goes the other way, section
 * by section, and gathers mutation blocks while it names items, so the blocks come out last.
 */
#include "eft.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <vector>

#include "assembly.hpp"
#include "decimal.hpp"

namespace zav_format::eft {
namespace {

namespace fb = zav_data::fb;
namespace fit = zav_dogma_engine::fit;
using zav_data::Error;
using fit::SlotType;

// Attribute ids: the value a type holds under one of them is its implant or booster slot number,
// see slot_of.
constexpr std::int32_t kImplantness = 331, kBoosterness = 1087;
constexpr std::int32_t kDroneCategory = 18, kFighterCategory = 87;

// Ties a rack to the effect id that puts a module in it and to two spellings of its empty marker.
// marker_read is compared with a line already folded by lower, so it has to be in lower case.
struct Rack {
    SlotType slot;
    std::int32_t effect;
    const char* marker_read;
    const char* marker_written;
};
// Writer emits the racks in this order, and Reader finds modules and markers by scanning the
// table.
constexpr Rack kRacks[] = {
    {SlotType::Low, 11, "[empty low slot]", "[Empty Low slot]"},
    {SlotType::Medium, 13, "[empty med slot]", "[Empty Med slot]"},
    {SlotType::High, 12, "[empty high slot]", "[Empty High slot]"},
    {SlotType::Rig, 2663, "[empty rig slot]", "[Empty Rig slot]"},
    {SlotType::Subsystem, 3772, "[empty subsystem slot]", "[Empty Subsystem slot]"},
    {SlotType::Service, 6306, "[empty service slot]", "[Empty Service slot]"},
};

// Tests fixed ASCII characters; isspace depends on the locale and is undefined for a negative
// char.
bool space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Returns a view into the same characters, as trim does, so the result must not outlive the text
// it was cut from.
std::string_view trim_end(std::string_view s) {
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}
std::string_view trim(std::string_view s) {
    s = trim_end(s);
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    return s;
}

// Folds ASCII letters alone; the bytes of multi-byte UTF-8 characters pass unchanged.
std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// An optional "+" and decimal digits, at most 4294967295.
std::optional<std::uint32_t> parse_u32(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    // Catches a lone "+" as well as empty input; either would otherwise read as 0.
    if (s.empty()) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
        // Checked after each digit, so the 64-bit sum cannot overflow: "4294967295" passes,
        // "4294967296" gives nothing.
        if (v > 4294967295u) return std::nullopt;
    }
    return static_cast<std::uint32_t>(v);
}

// Checks the whole string for sign, digits, point and exponent before strtod sees it, because
// strtod alone would also take "inf", "nan", hexadecimal and trailing text. ".5", "5." and
// "-1.2e3" pass; ".", "1e" and "5 m" give nothing.
std::optional<double> parse_decimal(std::string_view s) {
    std::size_t i = 0;
    auto digits = [&] {
        std::size_t start = i;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
        return i - start;
    };
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t whole = digits(), fraction = 0;
    if (i < s.size() && s[i] == '.') {
        ++i;
        fraction = digits();
    }
    if (whole + fraction == 0) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        if (digits() == 0) return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;
    // strtod needs a terminating null, which a view does not promise, hence the copy.
    return std::strtod(std::string(s).c_str(), nullptr);
}

// "[N]" followed by text: the number and the text after the bracket.
std::optional<std::pair<std::uint32_t, std::string_view>> mutation_header(std::string_view line) {
    line = trim(line);
    if (line.empty() || line.front() != '[') return std::nullopt;
    auto close = line.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // For "[12] Name" close is 3, so the two characters from position 1 give "12". An empty-slot
    // marker fails here because its content is not a number.
    auto n = parse_u32(line.substr(1, close - 1));
    if (!n) return std::nullopt;
    auto rest = trim(line.substr(close + 1));
    if (rest.empty()) return std::nullopt;
    return std::make_pair(*n, rest);
}

// One parsed block. The strings are copies kept for resolving and for error messages, the two ids
// are type ids, and values is keyed by attribute id.
struct MutationBlock {
    std::string header, mutaplasmid_line;
    std::int32_t base = 0, mutaplasmid = 0;
    fit::AttributeValues values;
};

// A failure of one line alone: the lenient reading lists the line and goes on.
class LineError : public Error {
public:
    LineError(const std::string& text, const char* reason) : Error(text), reason(reason) {}
    // Points at a string literal, so it stays valid after the exception is gone.
    const char* reason;
};

// One line without its line break; text is a view into the string given to Reader::read.
struct Source {
    std::uint32_t number;  // from 1
    std::string_view text;
};

// Reads the value straight from the type's data, before any calculation. A null type, a type
// without attributes and a missing id all give nothing.
std::optional<double> base_attribute(const fb::Type* t, std::int32_t id) {
    if (t == nullptr || t->dogma_attributes() == nullptr) return std::nullopt;
    for (const auto* a : *t->dogma_attributes())
        if (a->attribute_id() == id) return a->value();
    return std::nullopt;
}

// Reads one text. read fills mutations_ and counters_ without clearing them first, so a second
// text needs a new Reader.
class Reader {
public:
    // A null `skipped` makes the reading strict. Otherwise the vector is borrowed, appended to,
    // and must outlive the reading.
    Reader(const zav_data::Sde& sde, const zav_data::NameTable* names, std::vector<SkippedLine>* skipped = nullptr)
        : sde_(sde), names_(names), skipped_(skipped) {}

    // The line each item of the last read came from.
    const std::vector<ItemLine>& item_lines() const { return item_lines_; }

    fit::Fit read(std::string_view text) {
        std::vector<std::string_view> lines;
        while (!text.empty()) {
            // On the last line nl may be npos, and substr then takes the rest. A break at the very
            // end adds no empty line, because text is empty by then and the loop stops.
            auto nl = text.find('\n');
            std::string_view line = text.substr(0, nl);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            lines.push_back(line);
            if (nl == std::string_view::npos) break;
            text.remove_prefix(nl + 1);
        }
        if (lines.empty()) throw Error("empty EFT");
        std::string_view header = lines[0];
        if (header.empty() || header.front() != '[' || header.back() != ']') throw Error("invalid EFT header");
        while (!header.empty() && header.front() == '[') header.remove_prefix(1);
        while (!header.empty() && header.back() == ']') header.remove_suffix(1);
        // Split at the first comma, so "[Rifter, a, b]" gives the hull "Rifter" and the name "a,
        // b".
        auto comma = header.find(',');
        if (comma == std::string_view::npos) throw Error("invalid EFT header");
        fit::Fit f;
        // Called outside line_step, so an unknown hull fails a lenient reading too.
        f.ship.type_id = resolve(trim(header.substr(0, comma)));
        f.name = std::string(trim(header.substr(comma + 1)));

        std::vector<std::vector<Source>> groups;
        bool open = false;
        for (std::size_t i = 1; i < lines.size(); ++i) {
            // A group ends at a line with no characters at all. Several blank lines in a row open
            // nothing, since a group is created when its first line arrives.
            if (lines[i].empty()) {
                open = false;
                continue;
            }
            if (!open) groups.emplace_back();
            open = true;
            // Index 0 is the header and blank lines keep their place in `lines`, so i + 1 is the
            // line number in the text.
            groups.back().push_back({static_cast<std::uint32_t>(i + 1), lines[i]});
        }
        std::vector<const std::vector<Source>*> item_groups;
        for (const auto& g : groups) {
            // The first line decides for the whole group. Item groups are put off until all
            // mutations are read, because a block may stand below the modules that refer to it.
            if (mutation_header(g.front().text)) read_mutations(g);
            else item_groups.push_back(&g);
        }
        item_lines_.clear();
        for (const auto* g : item_groups) read_items(*g, f.items);
        return f;
    }

private:
    std::int32_t resolve(std::string_view name) {
        auto id = sde_.type_by_name(name, names_);
        if (!id) throw LineError("unknown type " + std::string(name), "unknown_type");
        return *id;
    }

    // Runs `read` for one line; a lenient reading lists a line failure and goes on, a strict one fails.
    template <typename F>
    void line_step(const Source& source, F&& read) {
        // Catches LineError and not its base class: a bad mutation or an overfull rack throws a
        // plain Error, which passes through here.
        try {
            read();
        } catch (const LineError& e) {
            if (skipped_ == nullptr) throw;
            skip(source, e.reason);
        }
    }

    // Needs a non-null skipped_, so it is reached in a lenient reading alone.
    void skip(const Source& source, const char* reason, bool charge_only = false) {
        SkippedLine s;
        s.line = source.number;
        s.text = std::string(trim(source.text));
        s.reason = reason;
        s.charge_only = charge_only;
        skipped_->push_back(std::move(s));
    }

    // Items enter the fit through here, so that item_lines_ has one entry per item at the same
    // position.
    void add(std::vector<fit::FitItem>& out, fit::FitItem item, const Source& source) {
        out.push_back(std::move(item));
        item_lines_.push_back({source.number, std::string(trim(source.text))});
    }

    // Reads consecutive blocks of a header, a mutaplasmid line and an optional attribute line,
    // such as "[1] Base", "Mutaplasmid", "cpu 24.5, power 1e1". It runs outside line_step, so a
    // broken block or an unknown type in it fails a lenient reading as well.
    void read_mutations(const std::vector<Source>& sources) {
        std::vector<std::string_view> group;
        for (const auto& source : sources) group.push_back(source.text);
        std::size_t i = 0;
        while (i < group.size()) {
            if (trim(group[i]).empty()) return;
            auto header = mutation_header(group[i]);
            if (!header) throw Error("invalid mutation " + std::string(group[i]));
            MutationBlock block;
            block.header = std::string(trim(group[i]));
            ++i;
            if (i >= group.size() || trim(group[i]).empty() || mutation_header(group[i]))
                throw Error("invalid mutation " + block.header);
            block.mutaplasmid_line = std::string(trim(group[i]));
            ++i;
            // Without an attribute line, values stays empty and the next header may follow at
            // once.
            if (i < group.size() && !trim(group[i]).empty() && !mutation_header(group[i])) {
                std::string_view line = group[i];
                std::string_view rest = line;
                while (true) {
                    auto comma = rest.find(',');
                    std::string_view piece = trim(rest.substr(0, comma));
                    // The first whitespace ends the attribute name and the rest must be a number.
                    // For "cpu 24.5" gap is 3, giving "cpu" and 24.5; a piece without a value, as
                    // after a trailing comma, is an error.
                    std::size_t gap = 0;
                    while (gap < piece.size() && !space(piece[gap])) ++gap;
                    auto value = gap < piece.size() ? parse_decimal(trim(piece.substr(gap))) : std::nullopt;
                    if (!value) throw Error("invalid mutation " + std::string(line));
                    std::string_view name = piece.substr(0, gap);
                    auto attribute = sde_.attribute_id_by_name(name);
                    if (!attribute) throw Error("unknown attribute " + std::string(name));
                    block.values[*attribute] = *value;
                    if (comma == std::string_view::npos) break;
                    rest.remove_prefix(comma + 1);
                }
                ++i;
            }
            block.base = resolve(header->second);
            block.mutaplasmid = resolve(block.mutaplasmid_line);
            // A repeated number replaces the earlier block.
            mutations_[header->first] = std::move(block);
        }
    }

    // The line's type, with its mutation reference applied.
    void apply_mutation(fit::FitItem& item, std::optional<std::uint32_t> reference, std::string_view name) {
        if (!reference) return;
        auto it = mutations_.find(*reference);
        if (it == mutations_.end()) throw Error("unknown mutation [" + std::to_string(*reference) + "]");
        const MutationBlock& block = it->second;
        // The line names the base type, so callers resolve that name first and the id is compared
        // here, before it is swapped for the mutated one.
        if (item.type_id != block.base) throw Error("invalid mutation " + block.header);
        const fb::Mutaplasmid* m = sde_.mutaplasmid_by_id(block.mutaplasmid);
        const fb::MutaplasmidMapping* mapping = nullptr;
        // Takes the first mapping that lists the base type; it decides the resulting type.
        if (m != nullptr && m->mappings() != nullptr)
            for (const auto* candidate : *m->mappings()) {
                const auto* applicable = candidate->applicable_type_ids();
                if (applicable != nullptr && std::find(applicable->begin(), applicable->end(), block.base) != applicable->end()) {
                    mapping = candidate;
                    break;
                }
            }
        // mapping is set only when m is not null, so m can be dereferenced from here on.
        if (mapping == nullptr) throw Error(block.mutaplasmid_line + " does not apply to " + std::string(name));
        // A known attribute is still refused when this mutaplasmid does not roll it.
        for (const auto& [attribute, value] : block.values) {
            bool rolled = false;
            if (m->attributes() != nullptr)
                for (const auto* a : *m->attributes()) rolled = rolled || a->attribute_id() == attribute;
            if (!rolled) throw Error(block.header + " has no roll for attribute " + std::to_string(attribute));
        }
        // The item takes the mutated type, while the mutation keeps the base id and the values,
        // from which Writer rebuilds the block.
        item.type_id = mapping->resulting_type_id();
        item.mutation = fit::Mutation{block.base, block.values};
    }

    struct Line {
        std::string_view text;
        std::optional<std::uint32_t> reference;
    };

    static Line cut_reference(std::string_view raw) {
        Line line{trim(raw), std::nullopt};
        if (!line.text.empty() && line.text.back() == ']') {
            auto open = line.text.rfind('[');
            if (open != std::string_view::npos) {
                // For "Gun [3]" the size is 7 and open is 4, so one character is parsed and gives
                // 3. Brackets around anything but a number stay in the text, which leaves
                // empty-slot markers whole.
                if (auto n = parse_u32(line.text.substr(open + 1, line.text.size() - open - 2))) {
                    line.reference = n;
                    line.text = trim_end(line.text.substr(0, open));
                }
            }
        }
        return line;
    }

    struct Quantity {
        std::string_view name;
        std::uint32_t count;
    };

    // Splits "Name x5" into "Name" and 5. The x must be lower case, with whitespace before it and
    // a number up to the end; "Name x" and "Namex5" are not quantities.
    std::optional<Quantity> quantity_form(std::string_view text) {
        auto x = text.rfind('x');
        if (x == std::string_view::npos || x == 0 || !space(text[x - 1])) return std::nullopt;
        auto count = parse_u32(text.substr(x + 1));
        if (!count) return std::nullopt;
        // A type whose own name ends in " x<digits>" is a module line.
        if (sde_.type_by_name(text, names_)) return std::nullopt;
        return Quantity{trim(text.substr(0, x)), *count};
    }

    // `forced` fixes the bay; without it the type's category decides, taken after a mutation has
    // replaced the type id. A line with a reference must have a count of 1, the one quantity for
    // which Writer makes a reference.
    fit::FitItem bay_item(const Quantity& q, const Line& line, std::optional<SlotType> forced) {
        if (line.reference && q.count != 1) throw Error("invalid mutation " + std::string(line.text));
        fit::FitItem item;
        item.type_id = resolve(q.name);
        apply_mutation(item, line.reference, q.name);
        item.quantity = q.count;
        SlotType slot = forced ? *forced : bay_of(item.type_id);
        item.slot = {slot, std::nullopt};
        item.state = slot == SlotType::DroneBay ? fit::State::Active : fit::State::Offline;
        return item;
    }

    // A type the data does not know counts as category 0 and goes to cargo.
    SlotType bay_of(std::int32_t type_id) const {
        const fb::Type* t = sde_.type_by_id(type_id);
        std::int32_t category = t ? t->category_id() : 0;
        if (category == kDroneCategory) return SlotType::DroneBay;
        if (category == kFighterCategory) return SlotType::FighterBay;
        return SlotType::Cargo;
    }

    // A group in which each line is a quantity is treated as one bay: all drones, all fighters, or
    // else cargo. So a drone listed together with ammunition goes to cargo, while the same line
    // among drones alone goes to the drone bay. In other groups read_line places each line by
    // itself.
    void read_items(const std::vector<Source>& group, std::vector<fit::FitItem>& out) {
        std::vector<Line> lines;
        std::vector<Quantity> quantities;
        for (const auto& raw : group) {
            lines.push_back(cut_reference(raw.text));
            // A marker is not counted as a quantity, so a single one makes the sizes below differ
            // and sends the group to read_line.
            if (lower(lines.back().text).rfind("[empty", 0) == 0) continue;
            if (auto q = quantity_form(lines.back().text)) quantities.push_back(*q);
        }
        // Equal sizes mean that quantities[i] belongs to lines[i]; the loop below depends on it.
        if (quantities.size() == lines.size()) {
            std::vector<fit::FitItem> items;
            std::vector<const Source*> sources;
            bool drones = true, fighters = true;
            for (std::size_t i = 0; i < lines.size(); ++i) {
                line_step(group[i], [&] {
                    // bay_item throws before anything is pushed, so a skipped line leaves items
                    // and sources paired and has no say in the choice of bay.
                    items.push_back(bay_item(quantities[i], lines[i], SlotType::Cargo));
                    sources.push_back(&group[i]);
                    SlotType bay = bay_of(items.back().type_id);
                    drones = drones && bay == SlotType::DroneBay;
                    fighters = fighters && bay == SlotType::FighterBay;
                });
            }
            for (std::size_t i = 0; i < items.size(); ++i) {
                auto& item = items[i];
                // The items were made as cargo, hence Offline. Drones are set Active here, the
                // state bay_item gives them in a drone bay; fighters stay Offline.
                if (drones) item.slot.type = SlotType::DroneBay, item.state = fit::State::Active;
                else if (fighters) item.slot.type = SlotType::FighterBay;
                add(out, std::move(item), *sources[i]);
            }
            return;
        }
        for (std::size_t i = 0; i < lines.size(); ++i) line_step(group[i], [&] { read_line(lines[i], group[i], out); });
    }

    // Takes the line apart from its end, the reverse of module_line: the reference is already cut,
    // then comes the state suffix, then the charge after the first comma. An unknown module or one
    // without a slot throws before next_index is called, so a skipped line uses up no position.
    void read_line(const Line& line, const Source& source, std::vector<fit::FitItem>& out) {
        std::string folded = lower(line.text);
        if (folded.rfind("[empty", 0) == 0) {
            for (const auto& rack : kRacks)
                if (folded == rack.marker_read) {
                    // A marker adds no item but uses up a position: after one low slot marker, the
                    // first low slot module gets index 1.
                    next_index(rack);
                    return;
                }
            throw Error("invalid empty slot " + std::string(line.text));
        }
        if (auto q = quantity_form(line.text)) {
            add(out, bay_item(*q, line, std::nullopt), source);
            return;
        }
        std::string_view text = line.text;
        fit::State state = fit::State::Active;
        auto slash = text.rfind('/');
        if (slash != std::string_view::npos) {
            static constexpr std::pair<std::string_view, fit::State> kSuffixes[] = {
                {"/offline", fit::State::Offline}, {"/online", fit::State::Online},
                {"/active", fit::State::Active}, {"/overload", fit::State::Overload}};
            // The game's own fit copy writes the suffix in capitals (" /OFFLINE"), other tools in lower case.
            const std::string word = lower(text.substr(slash));
            // A word not in the table stays in the text along with its slash, as part of the name.
            for (const auto& [suffix, s] : kSuffixes)
                if (word == suffix) {
                    state = s;
                    text = trim_end(text.substr(0, slash));
                    break;
                }
        }
        auto comma = text.find(',');
        std::string_view name = trim(text.substr(0, comma));
        fit::FitItem item;
        item.type_id = resolve(name);
        if (comma != std::string_view::npos) {
            try {
                item.charge = fit::Charge{resolve(trim(text.substr(comma + 1)))};
            } catch (const LineError&) {
                // Leniently, the module goes in unloaded once its slot is known.
                if (skipped_ == nullptr) throw;
            }
        }
        // Looked up with the base type, before apply_mutation replaces the id.
        item.slot = slot_of(item.type_id, name);
        item.state = is_rack(item.slot.type) ? allowed_state(sde_, item.type_id, state) : state;
        apply_mutation(item, line.reference, name);
        // Listed after the steps that can throw, so a line that fits no slot is reported once, as
        // "no_slot", and not for its charge too.
        if (comma != std::string_view::npos && !item.charge) skip(source, "unknown_charge", true);
        add(out, std::move(item), source);
    }

    // The first effect in the type's list that belongs to a rack decides. Failing that, an implant
    // or booster takes its slot number from its own attribute, not from a counter; the range
    // checks come before the cast so that the value fits the index type.
    fit::Slot slot_of(std::int32_t type_id, std::string_view name) {
        const fb::Type* t = sde_.type_by_id(type_id);
        if (t != nullptr && t->dogma_effects() != nullptr)
            for (const auto* e : *t->dogma_effects())
                for (const auto& rack : kRacks)
                    if (e->effect_id() == rack.effect) return {rack.slot, next_index(rack)};
        if (auto v = base_attribute(t, kImplantness); v && *v >= 0 && *v <= 255)
            return {SlotType::Implant, static_cast<std::uint16_t>(*v)};
        if (auto v = base_attribute(t, kBoosterness); v && *v >= 0 && *v <= 65535)
            return {SlotType::Booster, static_cast<std::uint16_t>(*v)};
        throw LineError(std::string(name) + " does not fit in any slot", "no_slot");
    }

    // A rack holds 256 positions; past them a pasted text would wrap onto earlier modules.
    std::uint16_t next_index(const Rack& rack) {
        auto& counter = counters_[rack.effect];
        // Index 255 is the last one given out; the next call finds the counter at 256 and throws.
        if (counter > 255) throw Error(std::string("too many ") + fit::kSlotTypeNames[static_cast<int>(rack.slot)] + " slots");
        return counter++;
    }

    const zav_data::Sde& sde_;
    const zav_data::NameTable* names_;
    // Null in a strict reading.
    std::vector<SkippedLine>* skipped_;
    std::vector<ItemLine> item_lines_;
    // Keyed by the number in the block's header.
    std::map<std::uint32_t, MutationBlock> mutations_;
    // Next free index of each rack, keyed by effect id and starting at 0.
    std::map<std::int32_t, std::uint16_t> counters_;
};

// ---- writing ----

class Writer {
public:
    explicit Writer(const zav_data::Sde& sde) : sde_(sde) {}

    // Builds the sections before any text, because naming a mutated item adds to blocks_. The
    // blocks are moved out, so a Writer is good for one call. Empty sections are dropped and the
    // rest parted by one blank line, the separator Reader groups by.
    std::string write(const fit::Fit& f) {
        std::string hull = type_name(f.ship.type_id);
        std::vector<std::vector<std::string>> sections;
        for (const auto& rack : kRacks) {
            std::vector<const fit::FitItem*> items;
            for (const auto& item : f.items)
                if (item.slot.type == rack.slot) items.push_back(&item);
            std::stable_sort(items.begin(), items.end(), [](const fit::FitItem* a, const fit::FitItem* b) {
                return a->slot.index.value_or(0) < b->slot.index.value_or(0);
            });
            std::vector<std::string> lines;
            // Gaps are filled with markers so that positions survive being read back: indexes 0
            // and 2 give a module, a marker and a module. Empty slots after the last module are
            // not written, and items sharing an index follow one another.
            for (const auto* item : items) {
                while (lines.size() < item->slot.index.value_or(0)) lines.push_back(rack.marker_written);
                lines.push_back(module_line(*item));
            }
            sections.push_back(std::move(lines));
        }
        sections.push_back(bay_lines(f, [](const fit::FitItem& i) { return i.slot.type == SlotType::DroneBay; }, false));
        sections.push_back(bay_lines(f, [](const fit::FitItem& i) { return i.slot.type == SlotType::FighterTube; }, true));
        {
            auto bay = bay_lines(f, [](const fit::FitItem& i) { return i.slot.type == SlotType::FighterBay; }, false);
            // Fighters in tubes and in the bay share one section, tubes first. The text does not
            // mark the difference, so both read back as fighter bay items.
            sections.back().insert(sections.back().end(), bay.begin(), bay.end());
        }
        sections.push_back(bay_lines(f, [](const fit::FitItem& i) { return i.slot.type == SlotType::Cargo; }, false));
        std::vector<std::string> implants;
        // Implants come before boosters, each kind ordered by slot. The slot number is not
        // written, since Reader takes it from the type.
        for (SlotType kind : {SlotType::Implant, SlotType::Booster}) {
            std::vector<const fit::FitItem*> items;
            for (const auto& item : f.items)
                if (item.slot.type == kind) items.push_back(&item);
            std::stable_sort(items.begin(), items.end(), [](const fit::FitItem* a, const fit::FitItem* b) {
                return a->slot.index.value_or(0) < b->slot.index.value_or(0);
            });
            for (const auto* item : items) implants.push_back(type_name(item->type_id));
        }
        sections.push_back(std::move(implants));
        for (auto& block : blocks_) sections.push_back(std::move(block));

        // A line break would end the header inside the name: the name is written on one line.
        std::string name = f.name ? *f.name : hull;
        std::replace_if(name.begin(), name.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
        std::string out = "[" + hull + ", " + name + "]\n";
        bool first = true;
        for (const auto& section : sections) {
            if (section.empty()) continue;
            if (!first) out += "\n";
            first = false;
            for (const auto& line : section) out += line + "\n";
        }
        return out;
    }

private:
    std::string type_name(std::int32_t id) const {
        const fb::Type* t = sde_.type_by_id(id);
        if (t == nullptr) throw Error("unknown type id " + std::to_string(id));
        return t->name() ? t->name()->str() : std::string();
    }

    // The item's name, and its reference when it is written with a mutation block.
    std::pair<std::string, std::string> name_and_reference(const fit::FitItem& item) {
        // A mutated item in a larger quantity, or one whose types no mutaplasmid connects, falls
        // through to the plain name of its resulting type, without its rolled values.
        if (item.mutation && item.quantity == 1) {
            // The fit stores the base type and the result but not the mutaplasmid, so the first
            // one with a mapping from that base to that result is used.
            for (std::int32_t id : sde_.mutaplasmids_for_type(item.mutation->base)) {
                const fb::Mutaplasmid* m = sde_.mutaplasmid_by_id(id);
                if (m == nullptr || m->mappings() == nullptr) continue;
                for (const auto* mapping : *m->mappings()) {
                    const auto* applicable = mapping->applicable_type_ids();
                    if (mapping->resulting_type_id() != item.type_id || applicable == nullptr ||
                        std::find(applicable->begin(), applicable->end(), item.mutation->base) == applicable->end())
                        continue;
                    std::string base = type_name(item.mutation->base);
                    // Blocks are numbered from 1 in the order their items are written.
                    std::size_t n = blocks_.size() + 1;
                    std::vector<std::string> block{"[" + std::to_string(n) + "] " + base, "  " + type_name(id)};
                    std::vector<std::pair<std::string, double>> pairs;
                    for (const auto& [attribute, value] : item.mutation->attributes) {
                        const fb::DogmaAttribute* a = sde_.attribute_by_id(attribute);
                        if (a == nullptr) throw Error("unknown attribute id " + std::to_string(attribute));
                        pairs.emplace_back(a->name() ? a->name()->str() : std::string(), value);
                    }
                    // Ordered by attribute name, so the written line does not depend on the order
                    // of the ids.
                    std::sort(pairs.begin(), pairs.end());
                    if (!pairs.empty()) {
                        std::string line = "  ";
                        for (std::size_t k = 0; k < pairs.size(); ++k) {
                            if (k) line += ", ";
                            line += pairs[k].first + " " + zav_data::shortest_decimal(pairs[k].second);
                        }
                        block.push_back(std::move(line));
                    }
                    blocks_.push_back(std::move(block));
                    // The base name goes on the item's line, because apply_mutation compares that
                    // line's type with the block's base.
                    return {base, " [" + std::to_string(n) + "]"};
                }
            }
        }
        return {type_name(item.type_id), ""};
    }

    std::string module_line(const fit::FitItem& item) {
        auto [name, reference] = name_and_reference(item);
        std::string line = name;
        if (item.charge) line += ", " + type_name(item.charge->type_id);
        fit::State highest = highest_state(sde_, item.type_id);
        // The state that needs no suffix: Active, or the module's highest state if that is lower.
        // So an overloaded module gets a suffix and an active one none, while a module that goes
        // no further than Online gets one when it is Offline. The comparisons rely on the
        // enumerators rising in that order.
        fit::State fallback = highest >= fit::State::Active ? fit::State::Active : highest;
        fit::State state = std::min(item.state, highest);
        if (state != fallback) line += std::string(" /") + fit::kStateNames[static_cast<int>(state)];
        return line + reference;
    }

    template <typename Pick>
    std::vector<std::string> bay_lines(const fit::Fit& f, Pick pick, bool by_index) {
        std::vector<const fit::FitItem*> items;
        for (const auto& item : f.items)
            if (pick(item)) items.push_back(&item);
        if (by_index)
            std::stable_sort(items.begin(), items.end(), [](const fit::FitItem* a, const fit::FitItem* b) {
                return a->slot.index.value_or(0) < b->slot.index.value_or(0);
            });
        std::vector<std::string> lines;
        for (const auto* item : items) {
            auto [name, reference] = name_and_reference(*item);
            // The reference comes after the quantity, because cut_reference takes it from the end
            // before quantity_form looks for the x.
            lines.push_back(name + " x" + std::to_string(item->quantity) + reference);
        }
        return lines;
    }

    const zav_data::Sde& sde_;
    std::vector<std::vector<std::string>> blocks_;
};

}  // namespace

fit::Fit load_eft(const zav_data::Sde& sde, const zav_data::NameTable* names, std::string_view text) {
    return Reader(sde, names).read(text);
}

LinedFit load_eft_lines(const zav_data::Sde& sde, const zav_data::NameTable* names, std::string_view text) {
    LinedFit out;
    // The Reader keeps a pointer to out.skipped, so `out` must stay in place until the reading
    // ends.
    Reader reader(sde, names, &out.skipped);
    out.fit = reader.read(text);
    out.item_lines = reader.item_lines();
    std::stable_sort(out.skipped.begin(), out.skipped.end(), [](const auto& a, const auto& b) { return a.line < b.line; });
    return out;
}

std::string save_eft(const zav_data::Sde& sde, const fit::Fit& fit) { return Writer(sde).write(fit); }

}  // namespace zav_format::eft
