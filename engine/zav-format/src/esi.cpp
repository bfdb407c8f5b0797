/*
 * Turns a fit into the plain record that write_esi_fitting writes out. to_esi_fitting picks a
 * name, cuts it to 50 characters, then walks the items in fit order, giving each a flag text and
 * merging entries that share flag and type.
 */
#include "esi.hpp"

#include <map>

namespace zav_format {
namespace {

using zav_dogma_engine::fit::SlotType;

constexpr std::size_t kMaxNameCharacters = 50;

// The first `n` characters of a UTF-8 text, never cutting one in half.
std::string first_characters(const std::string& text, std::size_t n) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character, so only lead bytes are counted and the
        // cut falls just before one.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (count == n) return text.substr(0, i);
        ++count;
    }
    return text;
}

std::string flag_of(const zav_dogma_engine::fit::Slot& slot) {
    // A rack item without an index is written as position 0.
    if (is_rack(slot.type)) return std::string(rack_flag_name(slot.type)) + std::to_string(slot.index.value_or(0));
    switch (slot.type) {
        case SlotType::DroneBay: return "DroneBay";
        // Tube numbers are lost here: squadrons in tubes and fighters in the bay share one flag,
        // so those of one type merge.
        case SlotType::FighterTube:
        case SlotType::FighterBay: return "FighterBay";
        default: return "Cargo";
    }
}

}  // namespace

EsiFittingOut to_esi_fitting(const zav_data::Sde& sde, const zav_dogma_engine::fit::Fit& fit) {
    EsiFittingOut out;
    out.ship_type_id = fit.ship.type_id;
    std::string name;
    if (fit.name && !fit.name->empty()) name = *fit.name;
    else if (const auto* hull = sde.type_by_id(fit.ship.type_id); hull != nullptr && hull->name() != nullptr)
        name = hull->name()->str();
    else name = "Fit";
    out.name = first_characters(name, kMaxNameCharacters);

    // Maps flag and type to a position in out.items, which keeps the entries in order of first
    // appearance.
    std::map<std::pair<std::string, std::int32_t>, std::size_t> seen;
    auto add = [&](std::string flag, std::int32_t type_id, std::uint32_t quantity) {
        auto key = std::make_pair(flag, type_id);
        if (auto it = seen.find(key); it != seen.end()) {
            out.items[it->second].quantity = saturating_add(out.items[it->second].quantity, quantity);
            return;
        }
        // The size is taken before push_back, so it is the index of the new entry.
        seen.emplace(std::move(key), out.items.size());
        out.items.push_back({std::move(flag), quantity, type_id});
    };
    for (const auto& item : fit.items) {
        std::string flag = flag_of(item.slot);
        add(flag, item.type_id, item.quantity);
        // A charge counts as one unit per item and goes under its module's flag.
        if (item.charge) add(flag, item.charge->type_id, 1);
    }
    return out;
}

}  // namespace zav_format
