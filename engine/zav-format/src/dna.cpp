/*
 * Reads a fitting in DNA form, a row of segments parted by colons, into a fit. A segment without a
 * semicolon names the ship; one with it gives a type id and a count, and the type's effects or
 * category decide where it goes. Modules are spread over the slots of their rack, one record each,
 * and assemble_items turns the records into the final items. The ship is checked after the loop,
 * since its segment may stand anywhere.
 */
#include "dna.hpp"

#include <map>
#include <optional>
#include <string>

#include "assembly.hpp"
#include "numbers.hpp"

namespace zav_format {
namespace {

using zav_dogma_engine::fit::SlotType;

constexpr std::uint16_t kRackSize = 8;

}  // namespace

zav_dogma_engine::fit::Fit load_dna(const zav_data::Sde& sde, std::string_view text) {
    text = trim_whitespace(text);
    constexpr std::string_view kPrefix = "fitting:";
    if (text.substr(0, kPrefix.size()) == kPrefix) text.remove_prefix(kPrefix.size());
    if (text.size() >= 2 && text.substr(text.size() - 2) == "::") text.remove_suffix(2);
    else if (!text.empty() && text.back() == ':') text.remove_suffix(1);

    // Every segment counts, the last one too: a DNA copied without its closing "::" keeps its last module
    // and a lone hull is still a ship.
    std::optional<std::int32_t> ship;
    std::vector<PlacedItem> records;
    std::map<SlotType, std::uint16_t> next_index;
    std::size_t start = 0;
    // After the last segment start becomes size + 1, which ends the loop. Empty text passes once
    // with an empty segment and then fails for want of a ship.
    while (start <= text.size()) {
        std::size_t end = text.find(':', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view segment = text.substr(start, end - start);
        start = end + 1;
        if (segment.empty()) continue;
        std::size_t semi = segment.find(';');
        if (semi == std::string_view::npos) {
            // A later bare id replaces an earlier one.
            ship = parse_i32(segment);
            continue;
        }
        std::string_view id_text = segment.substr(0, semi);
        // An underscore after the id sends the type to the cargo, even if it would fit a rack.
        bool stored = !id_text.empty() && id_text.back() == '_';
        if (stored) id_text.remove_suffix(1);
        std::int32_t type_id = parse_i32(id_text);
        std::uint32_t count = parse_u32(segment.substr(semi + 1));
        const auto* type = sde.type_by_id(type_id);
        if (type == nullptr) throw zav_data::Error("unknown type id " + std::to_string(type_id));

        PlacedItem record;
        record.type_id = type_id;
        record.quantity = count;
        if (stored) {
            record.placement.type = SlotType::Cargo;
        } else if (auto rack = rack_of_type(*type)) {
            // One record per module, but never past the rack's eighth slot: a count may be four billion.
            std::uint16_t& index = next_index[*rack];
            record.quantity = 1;
            record.placement.type = *rack;
            // The index lives on between segments of the same rack: three modules and then six of
            // another type fill slots 0 to 2 and 3 to 7, and the ninth is dropped.
            for (std::uint32_t k = 0; k < count && index < kRackSize; ++k) {
                record.placement.index = index++;
                records.push_back(record);
            }
            continue;
        } else if (type->category_id() == 18) {
            record.placement.type = SlotType::DroneBay;
        } else if (type->category_id() == 87) {
            record.placement.type = SlotType::FighterBay;
        } else {
            record.placement.type = SlotType::Cargo;
        }
        records.push_back(record);
        if (end == text.size()) break;
    }
    if (!ship) throw zav_data::Error("the DNA has no ship");
    const auto* hull = sde.type_by_id(*ship);
    if (hull == nullptr) throw zav_data::Error("unknown type id " + std::to_string(*ship));
    if (hull->category_id() != 6 && hull->category_id() != 65)
        throw zav_data::Error("type id " + std::to_string(*ship) + " is not a ship");

    zav_dogma_engine::fit::Fit fit;
    fit.ship.type_id = *ship;
    // The records carry no state or charge, so modules and drones start as Active, modules then
    // lowered to what their type allows, and cargo and bay fighters as Offline.
    fit.items = assemble_items(sde, records);
    return fit;
}

}  // namespace zav_format
