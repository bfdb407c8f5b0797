#pragma once
// The game's inventory flags as DNA, ESI fittings, killmails and item-list links carry them, and the
// placements they stand for.
#include <cstdint>
#include <optional>
#include <string_view>

#include "fit.hpp"

namespace zav_format {

// Where a record sits before assembly: a slot kind and, for racks and tubes, its index. Implants and
// boosters carry no index yet: the type declares it.
struct Placement {
    zav_dogma_engine::fit::SlotType type = zav_dogma_engine::fit::SlotType::Cargo;
    std::uint16_t index = 0;
    bool operator==(const Placement&) const = default;
};

// "HiSlot3", "DroneBay"…; none for a flag outside the table ("HiSlot8" among them).
std::optional<Placement> flag_from_text(std::string_view flag);
// The killmail's numbers (27 high slot 0, 87 drone bay…).
std::optional<Placement> flag_from_number(std::int64_t flag);

// A rack's indexed flag name ("LoSlot"…), for the six rack kinds.
const char* rack_flag_name(zav_dogma_engine::fit::SlotType rack);

bool is_rack(zav_dogma_engine::fit::SlotType type);

}  // namespace zav_format
