#pragma once
// One assembly for every format that places items by inventory flag or count: loaded charges come out of
// the racks, implants and boosters find their slots, states get their defaults, bay stacks merge.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fit.hpp"
#include "flags.hpp"
#include "sde/data.hpp"

namespace zav_format {

struct PlacedItem {
    Placement placement;
    std::int32_t type_id = 0;
    std::uint32_t quantity = 1;
    std::optional<zav_dogma_engine::fit::State> state;
    std::optional<std::int32_t> charge;
};

std::vector<zav_dogma_engine::fit::FitItem> assemble_items(const zav_data::Sde& sde, const std::vector<PlacedItem>& records);

// Quantities are 32-bit: sums stop at the largest instead of wrapping to a small stack.
std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b);

// A type's own value of an attribute, as the static data stores it.
std::optional<double> type_attribute(const zav_data::fb::Type& type, std::int32_t attribute_id);

// The first of a type's effects that puts it in a rack, as that rack; none for a type without one.
std::optional<zav_dogma_engine::fit::SlotType> rack_of_type(const zav_data::fb::Type& type);

// The highest state a fitted module's effects allow, as the calculation decides it: active with an active
// or target effect or a capacitor need, overload with an overload effect, online with an online effect or as a
// rig or subsystem; offline
// for a type the data does not know or that has none of them.
zav_dogma_engine::fit::State highest_state(const zav_data::Sde& sde, std::int32_t type_id);

// A module's state lowered to what its type allows, as every format reads and writes it, so a passive module
// fitted "active" is online in every format; a type without known effects keeps what was given.
zav_dogma_engine::fit::State allowed_state(const zav_data::Sde& sde, std::int32_t type_id, zav_dogma_engine::fit::State given);

}  // namespace zav_format
