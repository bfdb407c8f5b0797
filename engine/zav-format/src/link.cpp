/*
 * Reads a fit from a link's payload, with the kind word choosing the reader. The v1 and v3 readers
 * split the payload into lines and comma-separated fields, collect PlacedItem records and pass
 * them to finish, which assembles the fit. An "eft" payload instead has its type ids replaced by
 * names and then goes through the EFT reader. Numbers that do not parse and unknown kinds throw
 * zav_data::Error.
 */
#include "link.hpp"

#include <optional>
#include <string>
#include <vector>

#include "assembly.hpp"
#include "eft.hpp"
#include "flags.hpp"
#include "numbers.hpp"

namespace zav_format {
namespace {

using zav_dogma_engine::fit::SlotType;
using zav_dogma_engine::fit::State;

// Returns one piece more than there are separators, and one empty piece for empty text, so callers
// may read element 0 unchecked. The pieces are views into `text` and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        std::size_t end = text.find(sep, start);
        if (end == std::string_view::npos) {
            out.push_back(text.substr(start));
            return out;
        }
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

std::vector<std::string_view> split_lines(std::string_view text) {
    auto lines = split(text, '\n');
    for (auto& line : lines)
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return lines;
}

// Field n counted from 1; a missing one reads as the empty text.
std::string_view field(const std::vector<std::string_view>& fields, std::size_t n) {
    // `n` must be at least 1, since n - 1 would wrap for 0.
    return n <= fields.size() ? fields[n - 1] : std::string_view{};
}

// An unknown or empty word is no error; it leaves the state unset.
std::optional<State> state_word(std::string_view word) {
    if (word == "Passive" || word == "Offline") return State::Offline;
    if (word == "Online") return State::Online;
    if (word == "Active") return State::Active;
    if (word == "Overload") return State::Overload;
    return std::nullopt;
}

// Empty text means no charge, while anything else must be a valid number or parse_i32 throws.
std::optional<std::int32_t> optional_charge(std::string_view text) {
    if (text.empty()) return std::nullopt;
    return parse_i32(text);
}

std::optional<SlotType> v3_rack(std::string_view word) {
    if (word == "High") return SlotType::High;
    if (word == "Medium") return SlotType::Medium;
    if (word == "Low") return SlotType::Low;
    if (word == "Rig") return SlotType::Rig;
    if (word == "SubSystem") return SlotType::Subsystem;
    return std::nullopt;
}

// Slot numbers in v3 count from 1, so 0 is refused here; the caller can then subtract 1 without
// wrapping.
std::uint16_t v3_slot_number(std::string_view text) {
    std::uint32_t n = parse_u32(text);
    if (n == 0 || n > 255) throw zav_data::Error(std::string(text) + " is not a number");
    return static_cast<std::uint16_t>(n);
}

// An empty name leaves the fit's name unset instead of storing empty text.
zav_dogma_engine::fit::Fit finish(const zav_data::Sde& sde, std::int32_t hull, std::string_view name,
                                  const std::vector<PlacedItem>& records) {
    zav_dogma_engine::fit::Fit fit;
    if (!name.empty()) fit.name = std::string(name);
    fit.ship.type_id = hull;
    fit.items = assemble_items(sde, records);
    return fit;
}

// The header holds hull and name. Each further line holds flag number, type, quantity, charge and
// state, in that order.
zav_dogma_engine::fit::Fit load_v1(const zav_data::Sde& sde, std::string_view payload) {
    // Trimming first keeps a trailing line break from producing an empty last line, whose missing
    // flag number would throw.
    auto lines = split_lines(trim_whitespace(payload));
    auto header = split(lines[0], ',');
    std::int32_t hull = parse_i32(field(header, 1));
    std::vector<PlacedItem> records;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        auto fields = split(lines[i], ',');
        auto placement = flag_from_number(parse_i32(field(fields, 1)));
        // Lines with an unknown flag number are skipped before their other fields are parsed, so
        // errors in those do not matter.
        if (!placement) continue;
        PlacedItem r;
        r.placement = *placement;
        r.charge = optional_charge(field(fields, 4));
        r.state = state_word(field(fields, 5));
        r.type_id = parse_i32(field(fields, 2));
        r.quantity = parse_u32(field(fields, 3));
        records.push_back(r);
    }
    return finish(sde, hull, field(header, 2), records);
}

// Here the hull is the header's second field and the name its third. Each further line starts with
// a kind word that decides how its fields are read; lines of other kinds are ignored.
zav_dogma_engine::fit::Fit load_v3(const zav_data::Sde& sde, std::string_view payload) {
    auto lines = split_lines(trim_whitespace(payload));
    auto header = split(lines[0], ',');
    std::int32_t hull = parse_i32(field(header, 2));
    std::vector<PlacedItem> records;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        auto fields = split(lines[i], ',');
        std::string_view kind = fields[0];
        if (kind == "module" && fields.size() >= 2) {
            auto rack = v3_rack(fields[1]);
            // An unknown rack word skips the line before its numbers are parsed.
            if (!rack) continue;
            PlacedItem r;
            // Slot number 3 in the text becomes index 2.
            r.placement = {*rack, static_cast<std::uint16_t>(v3_slot_number(field(fields, 3)) - 1)};
            r.state = state_word(field(fields, 5));
            r.charge = optional_charge(field(fields, 6));
            r.type_id = parse_i32(field(fields, 4));
            r.quantity = 1;
            records.push_back(r);
        } else if (kind == "drone") {
            std::int32_t type_id = parse_i32(field(fields, 2));
            std::uint32_t active = parse_u32(field(fields, 3));
            std::uint32_t offline = parse_u32(field(fields, 4));
            // One line can give two records: 3 active and 2 offline become a stack of 3 in state
            // Active and a stack of 2 in state Offline. A count of 0 gives none.
            if (active != 0) records.push_back({{SlotType::DroneBay, 0}, type_id, active, State::Active, {}});
            if (offline != 0) records.push_back({{SlotType::DroneBay, 0}, type_id, offline, State::Offline, {}});
        } else if (kind == "cargo") {
            std::int32_t type_id = parse_i32(field(fields, 2));
            std::uint32_t count = parse_u32(field(fields, 3));
            records.push_back({{SlotType::Cargo, 0}, type_id, count, {}, {}});
        }
    }
    return finish(sde, hull, field(header, 3), records);
}

bool all_digits(std::string_view text) {
    // Empty text counts as no number, so a line such as "123 x" without a count stays unchanged.
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// A line that is only a type id, or a type id, " x" and a count, becomes that type's English name, so the
// EFT reader sees an ordinary item line; every other line is left as it is.
std::string eft_line(const zav_data::Sde& sde, std::string_view line) {
    std::string_view id_text = line, count_text;
    if (auto x = line.find(" x"); x != std::string_view::npos) {
        id_text = line.substr(0, x);
        count_text = line.substr(x + 2);
        if (!all_digits(count_text)) return std::string(line);
    }
    // Ten digits at most keep std::stoll within range; the next check then ensures the id fits 32
    // bits before the cast.
    if (!all_digits(id_text) || id_text.size() > 10) return std::string(line);
    long long id = std::stoll(std::string(id_text));
    if (id > 2147483647LL) return std::string(line);
    const auto* type = sde.type_by_id(static_cast<std::int32_t>(id));
    // An id without a type or name stays as written and is left for the EFT reader to judge.
    if (type == nullptr || type->name() == nullptr) return std::string(line);
    std::string out = type->name()->str();
    if (!count_text.empty()) out += " x" + std::string(count_text);
    return out;
}

zav_dogma_engine::fit::Fit load_eft_link(const zav_data::Sde& sde, std::string_view payload, const zav_data::NameTable* names) {
    std::string text;
    std::size_t start = 0;
    while (true) {
        std::size_t end = payload.find('\n', start);
        std::string_view line = payload.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // `start` is 0 only for the first line, so each later line gets its break back and the
        // line count stays the same.
        if (start != 0) text += '\n';
        text += eft_line(sde, line);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    // Errors keep their message but gain a prefix telling that the EFT text came from a link.
    try {
        return eft::load_eft(sde, names, text);
    } catch (const zav_data::Error& e) {
        throw zav_data::Error(std::string("invalid EFT in link: ") + e.what());
    }
}

}  // namespace

zav_dogma_engine::fit::Fit load_link(const zav_data::Sde& sde, std::string_view kind, std::string_view payload,
                                     const zav_data::NameTable* names) {
    if (kind == "eft") return load_eft_link(sde, payload, names);
    // v1 and v2 share one reader.
    if (kind == "v1" || kind == "v2") return load_v1(sde, payload);
    if (kind == "v3") return load_v3(sde, payload);
    if (kind == "killmail") throw zav_data::Error("a killmail link holds no fit");
    throw zav_data::Error("unknown link version " + std::string(kind));
}

}  // namespace zav_format
