/*
 * Translates inventory flags, as text or as numbers, into placements, and racks back into flag
 * names. Both lookups read the same two tables, one for flags with an index and one for flags
 * without, so a new kind added there is known to both. Anything outside the tables yields no
 * placement.
 */
#include "flags.hpp"

#include <string>

namespace zav_format {
namespace {

using zav_dogma_engine::fit::SlotType;

// Covers the numbers from `first` to `first + size - 1`; LoSlot, for example, runs from 11 to 18.
struct IndexedFlag {
    const char* name;
    SlotType type;
    std::int64_t first;
    std::uint16_t size;
};
constexpr IndexedFlag kIndexed[] = {
    {"LoSlot", SlotType::Low, 11, 8},           {"MedSlot", SlotType::Medium, 19, 8},
    {"HiSlot", SlotType::High, 27, 8},          {"RigSlot", SlotType::Rig, 92, 8},
    {"SubSystemSlot", SlotType::Subsystem, 125, 8}, {"FighterTube", SlotType::FighterTube, 159, 5},
    {"ServiceSlot", SlotType::Service, 164, 8},
};

struct PlainFlag {
    const char* name;
    SlotType type;
    std::int64_t number;
};
constexpr PlainFlag kPlain[] = {
    {"Cargo", SlotType::Cargo, 5},   {"DroneBay", SlotType::DroneBay, 87},      {"Booster", SlotType::Booster, 88},
    {"Implant", SlotType::Implant, 89}, {"FighterBay", SlotType::FighterBay, 158},
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<Placement> flag_from_text(std::string_view flag) {
    // Splits at the first digit: "HiSlot3" gives the head "HiSlot" and the digits "3".
    std::size_t split = 0;
    while (split < flag.size() && !is_digit(flag[split])) ++split;
    std::string_view head = flag.substr(0, split);
    // The index may carry a "+" just before its first digit.
    if (!head.empty() && head.back() == '+' && split < flag.size()) head.remove_suffix(1);
    std::string_view digits = flag.substr(split);
    if (!digits.empty()) {
        for (const auto& f : kIndexed) {
            if (head != f.name) continue;
            std::uint64_t n = 0;
            for (char c : digits) {
                if (!is_digit(c)) return std::nullopt;
                n = n * 10 + static_cast<std::uint64_t>(c - '0');
                // Checking after each digit refuses "HiSlot8" and also stops long digit runs
                // before `n` can overflow. Leading zeros pass, so "HiSlot03" is index 3.
                if (n >= f.size) return std::nullopt;
            }
            return Placement{f.type, static_cast<std::uint16_t>(n)};
        }
    }
    // Plain flags must match as a whole, so "Cargo0" is not Cargo.
    for (const auto& f : kPlain)
        if (flag == f.name) return Placement{f.type, 0};
    return std::nullopt;
}

std::optional<Placement> flag_from_number(std::int64_t flag) {
    // The index is the distance from the first number: 94 is 94 - 92, rig position 2.
    for (const auto& f : kIndexed)
        if (flag >= f.first && flag < f.first + f.size) return Placement{f.type, static_cast<std::uint16_t>(flag - f.first)};
    for (const auto& f : kPlain)
        if (flag == f.number) return Placement{f.type, 0};
    return std::nullopt;
}

const char* rack_flag_name(SlotType rack) {
    switch (rack) {
        case SlotType::Low: return "LoSlot";
        case SlotType::Medium: return "MedSlot";
        case SlotType::High: return "HiSlot";
        case SlotType::Rig: return "RigSlot";
        case SlotType::Subsystem: return "SubSystemSlot";
        case SlotType::Service: return "ServiceSlot";
        default: return "Cargo";
    }
}

// Fighter tubes have an indexed flag but do not count as a rack.
bool is_rack(SlotType type) {
    return type == SlotType::High || type == SlotType::Medium || type == SlotType::Low || type == SlotType::Rig ||
           type == SlotType::Subsystem || type == SlotType::Service;
}

}  // namespace zav_format
