/*
 * Turns a flat list of placed records into the ordered items of a fit. assemble_items first
 * gathers the charges that sit in racks, then builds an item from each remaining record, settling
 * its slot, state, quantity and charge. Equal bay and cargo stacks merge on the way, and a final
 * sort orders the result by slot kind and index. The helpers read a type's attributes and effects
 * to tell which rack it belongs to and how high its state may go. No state is kept between calls.
 */
#include "assembly.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <tuple>

namespace zav_format {
namespace {

using zav_dogma_engine::fit::FitItem;
using zav_dogma_engine::fit::SlotType;
using zav_dogma_engine::fit::State;

constexpr std::int32_t kCategoryCharge = 8;
constexpr std::int32_t kAttributeImplantness = 331;
constexpr std::int32_t kAttributeBoosterness = 1087;
constexpr std::int32_t kAttributeCapacitorNeed = 6;

// Final order of the assembled items.
int placement_rank(SlotType type) {
    // The ranks are independent of the enum's own order, so this table alone decides the output
    // order. A value outside the listed kinds sorts last, as 12.
    switch (type) {
        case SlotType::Low: return 0;
        case SlotType::Medium: return 1;
        case SlotType::High: return 2;
        case SlotType::Rig: return 3;
        case SlotType::Subsystem: return 4;
        case SlotType::Service: return 5;
        case SlotType::DroneBay: return 6;
        case SlotType::FighterTube: return 7;
        case SlotType::FighterBay: return 8;
        case SlotType::Cargo: return 9;
        case SlotType::Implant: return 10;
        case SlotType::Booster: return 11;
    }
    return 12;
}

// The slot an implant or booster declares, when the type has one in range; none sends it to the cargo.
std::optional<std::uint16_t> declared_slot(const zav_data::Sde& sde, std::int32_t type_id, std::int32_t attribute,
                                           double max) {
    const auto* type = sde.type_by_id(type_id);
    if (type == nullptr) return std::nullopt;
    auto value = type_attribute(*type, attribute);
    if (!value || !std::isfinite(*value)) return std::nullopt;
    // Finiteness is checked before and the range after truncation, because casting a double that
    // does not fit the integer is undefined. 3.9 becomes slot 3, and -0.5 truncates to zero and
    // passes as slot 0.
    double index = std::trunc(*value);
    if (index < 0 || index > max) return std::nullopt;
    return static_cast<std::uint16_t>(index);
}

}  // namespace

std::uint32_t saturating_add(std::uint32_t a, std::uint32_t b) {
    // Widening one operand makes the addition 64-bit, so the carry survives to be compared:
    // 4294967295 + 1 gives 4294967296 and comes back as 4294967295.
    std::uint64_t sum = std::uint64_t{a} + b;
    return sum > std::numeric_limits<std::uint32_t>::max() ? std::numeric_limits<std::uint32_t>::max()
                                                           : static_cast<std::uint32_t>(sum);
}

std::optional<double> type_attribute(const zav_data::fb::Type& type, std::int32_t attribute_id) {
    if (const auto* attrs = type.dogma_attributes())
        for (const auto* a : *attrs)
            if (a->attribute_id() == attribute_id) return static_cast<double>(a->value());
    return std::nullopt;
}

std::optional<SlotType> rack_of_type(const zav_data::fb::Type& type) {
    if (const auto* effects = type.dogma_effects())
        for (const auto* e : *effects) {
            // The ids do not follow the order of the racks (12 is high, 13 medium), so the rack
            // cannot be computed from the id.
            switch (e->effect_id()) {
                case 11: return SlotType::Low;
                case 12: return SlotType::High;
                case 13: return SlotType::Medium;
                case 2663: return SlotType::Rig;
                case 3772: return SlotType::Subsystem;
                case 6306: return SlotType::Service;
                default: break;
            }
        }
    return std::nullopt;
}

State highest_state(const zav_data::Sde& sde, std::int32_t type_id) {
    const auto* type = sde.type_by_id(type_id);
    if (type == nullptr) return State::Offline;
    // The presence of the attribute counts, not its value: a stored need of 0 still gives Active.
    State highest = type_attribute(*type, kAttributeCapacitorNeed) ? State::Active : State::Offline;
    // A rig or subsystem is online while fitted, as the calculation puts it.
    if (auto rack = rack_of_type(*type); rack == SlotType::Rig || rack == SlotType::Subsystem) highest = State::Online;
    // From here the state can only rise, which relies on State being ordered from lowest to
    // highest. The loop has to follow the rig and subsystem line, because that line overwrites
    // what was set before it, even an Active from the capacitor need.
    if (const auto* effects = type->dogma_effects())
        for (const auto* e : *effects) {
            const auto* effect = sde.effect_by_id(e->effect_id());
            if (effect == nullptr) continue;
            switch (effect->effect_category()) {
                case 1: case 2: highest = std::max(highest, State::Active); break;
                case 4: highest = std::max(highest, State::Online); break;
                case 5: highest = std::max(highest, State::Overload); break;
                default: break;
            }
        }
    return highest;
}

State allowed_state(const zav_data::Sde& sde, std::int32_t type_id, State given) {
    State highest = highest_state(sde, type_id);
    // With Active as the highest, a given Overload comes back as Active, while a given Offline
    // stays Offline.
    return highest == State::Offline ? given : std::min(given, highest);
}

std::vector<FitItem> assemble_items(const zav_data::Sde& sde, const std::vector<PlacedItem>& records) {
    auto is_charge = [&](std::int32_t type_id) {
        const auto* type = sde.type_by_id(type_id);
        return type != nullptr && type->category_id() == kCategoryCharge;
    };

    // Charges are collected in a pass of their own, so a module finds its charge whether that
    // record comes before or after it. Of two charges in one slot the later wins.
    std::map<std::pair<SlotType, std::uint16_t>, std::int32_t> loaded;
    for (const auto& r : records)
        if (is_rack(r.placement.type) && is_charge(r.type_id)) loaded[{r.placement.type, r.placement.index}] = r.type_id;

    std::vector<FitItem> items;
    // Bay and cargo stacks by (slot kind, type, state), pointing into `items`.
    std::map<std::tuple<SlotType, std::int32_t, State>, std::size_t> stacks;
    for (const auto& r : records) {
        // Already held in `loaded`; a rack charge never becomes an item itself, even when no
        // module shares its slot.
        if (is_rack(r.placement.type) && is_charge(r.type_id)) continue;
        FitItem item;
        item.type_id = r.type_id;
        item.slot.type = r.placement.type;
        item.quantity = r.quantity;
        if (r.placement.type == SlotType::Implant || r.placement.type == SlotType::Booster) {
            bool implant = r.placement.type == SlotType::Implant;
            auto index = declared_slot(sde, r.type_id, implant ? kAttributeImplantness : kAttributeBoosterness,
                                       implant ? 255.0 : 65535.0);
            if (index) {
                item.slot.index = *index;
                // A declared slot holds one, whatever the record's count. Without a slot the item
                // keeps its count and goes on as cargo.
                item.quantity = 1;
            } else {
                item.slot.type = SlotType::Cargo;
            }
        } else if (is_rack(r.placement.type) || r.placement.type == SlotType::FighterTube) {
            item.slot.index = r.placement.index;
        }
        // Read only now, because an implant or booster may just have become cargo and then needs
        // cargo's default state and stacking.
        SlotType slot = item.slot.type;
        item.state = r.state.value_or(slot == SlotType::FighterBay || slot == SlotType::Cargo ? State::Offline
                                                                                               : State::Active);
        if (is_rack(slot)) {
            item.state = allowed_state(sde, item.type_id, item.state);
            item.quantity = 1;
            // A charge named by the record itself takes precedence over one found in the same
            // slot.
            if (r.charge) item.charge = zav_dogma_engine::fit::Charge{*r.charge};
            else if (auto it = loaded.find({slot, r.placement.index}); it != loaded.end())
                item.charge = zav_dogma_engine::fit::Charge{it->second};
        }
        if (slot == SlotType::DroneBay || slot == SlotType::FighterBay || slot == SlotType::Cargo) {
            // State is part of the key, so active and offline drones of one type stay separate
            // stacks.
            auto key = std::make_tuple(slot, item.type_id, item.state);
            if (auto it = stacks.find(key); it != stacks.end()) {
                items[it->second].quantity = saturating_add(items[it->second].quantity, item.quantity);
                continue;
            }
            // A position is stored and not a pointer, since push_back may move the elements. It
            // must be taken before the push, while size() is still the index this item will get.
            stacks.emplace(key, items.size());
        }
        items.push_back(std::move(item));
    }

    // Items without an index compare as 0, so stability is what keeps them in record order within
    // their slot kind.
    std::stable_sort(items.begin(), items.end(), [](const FitItem& a, const FitItem& b) {
        int ra = placement_rank(a.slot.type), rb = placement_rank(b.slot.type);
        if (ra != rb) return ra < rb;
        return a.slot.index.value_or(0) < b.slot.index.value_or(0);
    });
    return items;
}

}  // namespace zav_format
