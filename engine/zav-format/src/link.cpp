#include "link.hpp"

#include <optional>
#include <string>
#include <vector>

#include "assembly.hpp"
#include "flags.hpp"
#include "numbers.hpp"

namespace zav_format {
namespace {

using zav_dogma_engine::fit::SlotType;
using zav_dogma_engine::fit::State;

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
    return n <= fields.size() ? fields[n - 1] : std::string_view{};
}

std::optional<State> state_word(std::string_view word) {
    if (word == "Passive" || word == "Offline") return State::Offline;
    if (word == "Online") return State::Online;
    if (word == "Active") return State::Active;
    if (word == "Overload") return State::Overload;
    return std::nullopt;
}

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

std::uint16_t v3_slot_number(std::string_view text) {
    std::uint32_t n = parse_u32(text);
    if (n == 0 || n > 255) throw zav_data::Error(std::string(text) + " is not a number");
    return static_cast<std::uint16_t>(n);
}

zav_dogma_engine::fit::Fit finish(const zav_data::Sde& sde, std::int32_t hull, std::string_view name,
                                  const std::vector<PlacedItem>& records) {
    zav_dogma_engine::fit::Fit fit;
    if (!name.empty()) fit.name = std::string(name);
    fit.ship.type_id = hull;
    fit.items = assemble_items(sde, records);
    return fit;
}

zav_dogma_engine::fit::Fit load_v1(const zav_data::Sde& sde, std::string_view payload) {
    auto lines = split_lines(trim_whitespace(payload));
    auto header = split(lines[0], ',');
    std::int32_t hull = parse_i32(field(header, 1));
    std::vector<PlacedItem> records;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        auto fields = split(lines[i], ',');
        auto placement = flag_from_number(parse_i32(field(fields, 1)));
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
            if (!rack) continue;
            PlacedItem r;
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

}  // namespace

zav_dogma_engine::fit::Fit load_link(const zav_data::Sde& sde, std::string_view kind, std::string_view payload) {
    if (kind == "v1" || kind == "v2") return load_v1(sde, payload);
    if (kind == "v3") return load_v3(sde, payload);
    if (kind == "killmail") throw zav_data::Error("a killmail link holds no fit");
    // "eft" links need the EFT reader, which this engine does not have yet; they answer as an unknown kind.
    throw zav_data::Error("unknown link version " + std::string(kind));
}

}  // namespace zav_format
