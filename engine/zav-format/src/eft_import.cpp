/*
 * Reads EFT text leniently, then takes out what the hull cannot carry and tells the caller which
 * lines were dropped and why. Import works in two rounds: refusals and double bookings first, then
 * the limits on hardpoints, groups, types and slots. Each round runs its own calculation and marks
 * items in out_ by position, and a sweep then removes them. Items, source lines, calculated items
 * and marks share one numbering within a round, so nothing may be removed before the sweep.
 * post_load finishes the fit at the end.
 */
#include "eft_import.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "calculate/calculate.hpp"
#include "post_load.hpp"

namespace zav_format::eft {
namespace {

namespace fb = zav_data::fb;
namespace fit = zav_dogma_engine::fit;
namespace calc = zav_dogma_engine::calculate;
using fit::SlotType;

// Depends on the order of the enumerators: the racks are those up to and including Service.
bool is_rack(SlotType s) { return static_cast<int>(s) <= static_cast<int>(SlotType::Service); }

// A binary search, so the attributes must be sorted by id. The pointer leads into the calculation
// and is valid as long as that lives; an empty id or an absent attribute gives null.
const calc::AttributeOutput* find(const calc::ItemOutput& item, const std::optional<std::int32_t>& id) {
    if (!id) return nullptr;
    auto it = std::lower_bound(item.attributes.begin(), item.attributes.end(), *id,
                               [](const auto& a, std::int32_t key) { return a.first < key; });
    return it != item.attributes.end() && it->first == *id ? &it->second : nullptr;
}

// A count or limit from a calculated value: negative and NaN are none.
double whole(double v) { return v > 0 ? std::floor(v) : 0; }

// The imported fit under way: items are marked, then taken out together, so positions stay those of the
// calculation the marks were made from.
class Import {
public:
    Import(const zav_data::Sde& sde, LinedFit read) : sde_(sde), read_(std::move(read)) {}

    ImportedFit run(const fit::Character& character) {
        // Set first, because both calculations run on this fit.
        read_.fit.character = character;
        hull_restrictions();
        sweep();
        rack_room();
        sweep();
        std::vector<std::size_t> origins;
        ImportedFit out;
        out.fit = post_load(sde_, read_.fit, &origins);
        // origins holds, for each item post_load returns, its position among the items passed in,
        // so the lines are rebuilt to match the finished items.
        for (std::size_t from : origins) out.item_lines.push_back(read_.item_lines[from]);
        out.skipped = std::move(read_.skipped);
        // Reading and both rounds append to the same list, so line order has to be restored.
        std::stable_sort(out.skipped.begin(), out.skipped.end(), [](const auto& a, const auto& b) { return a.line < b.line; });
        return out;
    }

private:
    std::optional<std::int32_t> id(const char* name) const { return sde_.attribute_id_by_name(name); }

    // Marks the item and lists its line. The first reason stands: a second call for the same item
    // does nothing, so a line is not listed twice for being left out.
    void leave_out(std::size_t i, const char* reason, std::optional<std::string> slot = std::nullopt,
                   std::optional<double> allowed = std::nullopt) {
        if (out_[i]) return;
        out_[i] = true;
        read_.skipped.push_back(entry(i, reason, std::move(slot), allowed));
    }

    // Looks the line up by position, so it has to be called before the sweep moves the lines.
    SkippedLine entry(std::size_t i, const char* reason, std::optional<std::string> slot, std::optional<double> allowed) const {
        SkippedLine s;
        s.line = read_.item_lines[i].line;
        s.text = read_.item_lines[i].text;
        s.reason = reason;
        s.slot = std::move(slot);
        s.allowed = allowed;
        return s;
    }

    // Closes the gaps in items and item_lines together and keeps their order. out_ still has the
    // old numbering afterwards; each round assigns it anew before marking.
    void sweep() {
        auto& items = read_.fit.items;
        std::size_t kept = 0;
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (out_[i]) continue;
            // Until the first removal an item is already in place, and this avoids moving it onto
            // itself.
            if (kept != i) {
                items[kept] = std::move(items[i]);
                read_.item_lines[kept] = std::move(read_.item_lines[i]);
            }
            ++kept;
        }
        items.resize(kept);
        read_.item_lines.resize(kept);
    }

    // What the validation says no hull of this kind may carry, a second subsystem for one position, a second
    // implant or booster for one slot, and charges their modules cannot load.
    void hull_restrictions() {
        const auto& items = read_.fit.items;
        out_.assign(items.size(), false);
        calc::Calculation c = calc::calculate(sde_, read_.fit, {.validate = true});
        // The rules that cost the whole item; the rule's name is also the reason given for the
        // line.
        static constexpr const char* kRefused[] = {"ship_restricted", "capital_item", "structure_item", "ship_item", "rig_size"};
        // Charge refusals wait until the item marks are complete, so that a module left out is not
        // listed again for its charge.
        std::vector<std::pair<std::size_t, const char*>> charges;
        for (const auto& v : *c.violations) {
            if (!v.index || *v.index >= items.size()) continue;
            if (v.target == "item") {
                for (const char* rule : kRefused)
                    if (v.rule == rule) leave_out(*v.index, rule);
            } else if (v.target == "charge" && (v.rule == "charge_group" || v.rule == "charge_size")) {
                charges.emplace_back(*v.index, v.rule == "charge_group" ? "charge_group" : "charge_size");
            }
        }
        auto position = id("subSystemSlot");
        // Positions are compared by the value calculated for the attribute. The first subsystem in
        // text order keeps the position, and one without the attribute is not checked.
        std::set<double> positions;
        std::set<std::pair<SlotType, std::uint16_t>> slots;
        for (std::size_t i = 0; i < items.size(); ++i) {
            // An item already refused claims no position, so it cannot push out a later one.
            if (out_[i]) continue;
            const auto& slot = items[i].slot;
            if (slot.type == SlotType::Subsystem) {
                if (const auto* p = find(c.items[i], position); p && !positions.insert(p->value).second) leave_out(i, "subsystem_taken");
            } else if ((slot.type == SlotType::Implant || slot.type == SlotType::Booster) && slot.index) {
                if (!slots.insert({slot.type, *slot.index}).second) leave_out(i, "slot_taken", fit::kSlotTypeNames[static_cast<int>(slot.type)]);
            }
        }
        std::set<std::size_t> unloaded;
        for (const auto& [i, rule] : charges) {
            // A charge wrong in both group and size is listed once, under the rule met first. The
            // module stays in the fit, unloaded.
            if (out_[i] || !unloaded.insert(i).second) continue;
            read_.fit.items[i].charge.reset();
            SkippedLine s = entry(i, rule, std::nullopt, std::nullopt);
            s.charge_only = true;
            read_.skipped.push_back(std::move(s));
        }
    }

    // The modules are put on the hull one by one in the order of the text, as a pilot fits them, each checked
    // against those already fitted: its hardpoint, its group's and its type's fitted limit, then a slot (its own,
    // else the lowest left free). A line is told the first of these that stops it, so a module refused by a
    // limit never makes a later line read "no free slot" while its slot stays empty.
    void rack_room() {
        const auto& items = read_.fit.items;
        out_.assign(items.size(), false);
        // Calculated again after the sweep, so that c.items matches the new positions and items
        // already taken out no longer count towards the hull's values.
        calc::Calculation c = calc::calculate(sde_, read_.fit, {});
        struct Hardpoint {
            const char* name;
            const char* effect;
            double room = 0, used = 0;
        };
        Hardpoint hardpoints[] = {{"turret", "turretFitted"}, {"launcher", "launcherFitted"}};
        const char* hardpoint_rooms[] = {"turretSlotsLeft", "launcherSlotsLeft"};
        for (std::size_t h = 0; h < std::size(hardpoints); ++h) {
            // Data that lacks the attribute sets no hardpoint limit.
            auto room_id = id(hardpoint_rooms[h]);
            const auto* room = find(c.ship, room_id);
            // An attribute known to the data but absent from this ship means no room at all,
            // unlike one the data lacks.
            hardpoints[h].room = !room_id ? std::numeric_limits<double>::infinity() : room ? whole(room->value) : 0;
        }
        // Runs parallel to kRacks below: entry r names the attribute that holds the slot count of
        // rack r, so the two must be changed together.
        static constexpr const char* kRackSlots[] = {"hiSlots", "medSlots", "lowSlots", "rigSlots", "maxSubSystems", "serviceSlots"};
        static constexpr SlotType kRacks[] = {SlotType::High, SlotType::Medium, SlotType::Low, SlotType::Rig, SlotType::Subsystem, SlotType::Service};
        std::map<SlotType, double> slots;
        std::map<SlotType, std::set<std::uint16_t>> taken;
        for (std::size_t r = 0; r < std::size(kRacks); ++r) {
            const auto* count = find(c.ship, id(kRackSlots[r]));
            // A hull without the attribute has 0 slots in that rack, and the modules there end as
            // "no_free_slot" unless another limit stops them first.
            slots[kRacks[r]] = count ? whole(count->value) : 0;
        }
        const auto max_group = id("maxGroupFitted"), max_type = id("maxTypeFitted");
        std::map<std::int32_t, double> groups, types;
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (out_[i] || !is_rack(items[i].slot.type)) continue;
            const std::int32_t type = items[i].type_id, group = group_of(type);
            Hardpoint* hardpoint = nullptr;
            for (auto& h : hardpoints)
                if (has_effect(type, h.effect)) hardpoint = &h;
            if (hardpoint && hardpoint->used + 1 > hardpoint->room) {
                leave_out(i, "no_hardpoint", hardpoint->name, hardpoint->room);
                continue;
            }
            // The limit comes from the module being fitted, the count from those already accepted.
            // With a limit of 1 the first passes (0 + 1 > 1 is false) and the second is left out
            // (1 + 1 > 1).
            if (const auto* allowed = find(c.items[i], max_group); allowed && groups[group] + 1 > whole(allowed->value)) {
                leave_out(i, "max_group", std::nullopt, whole(allowed->value));
                continue;
            }
            if (const auto* allowed = find(c.items[i], max_type); allowed && types[type] + 1 > whole(allowed->value)) {
                leave_out(i, "max_type", std::nullopt, whole(allowed->value));
                continue;
            }
            const SlotType rack = items[i].slot.type;
            auto& rack_taken = taken[rack];
            const double rack_slots = slots[rack];
            std::uint16_t at = items[i].slot.index.value_or(0);
            // The module keeps its own index if the rack reaches that far and the slot is free.
            // With 3 slots, 0 and 1 taken, and an index of 3, the search ends at 2; with all three
            // taken it ends at 3, which the next test refuses.
            if (at >= rack_slots || rack_taken.count(at)) {
                at = 0;
                while (at < rack_slots && rack_taken.count(at)) ++at;
            }
            if (at >= rack_slots) {
                leave_out(i, "no_free_slot", fit::kSlotTypeNames[static_cast<int>(rack)], rack_slots);
                continue;
            }
            read_.fit.items[i].slot.index = at;
            rack_taken.insert(at);
            // Counted after the last test, so a refused module uses up no hardpoint and no group
            // or type allowance.
            if (hardpoint) ++hardpoint->used;
            ++groups[group];
            ++types[type];
        }
    }

    // An unknown type falls into group 0.
    std::int32_t group_of(std::int32_t type_id) const {
        const fb::Type* t = sde_.type_by_id(type_id);
        return t ? t->group_id() : 0;
    }

    // Compares effects by name, so each effect id of the type is looked up first; ids the data
    // does not know are passed over.
    bool has_effect(std::int32_t type_id, const char* name) const {
        const fb::Type* t = sde_.type_by_id(type_id);
        if (t == nullptr || t->dogma_effects() == nullptr) return false;
        for (const auto* te : *t->dogma_effects()) {
            const fb::DogmaEffect* e = sde_.effect_by_id(te->effect_id());
            if (e != nullptr && e->name() != nullptr && e->name()->string_view() == name) return true;
        }
        return false;
    }

    const zav_data::Sde& sde_;
    LinedFit read_;
    // Marks of the current round, one per item; true means the next sweep removes it.
    std::vector<bool> out_;
};

}  // namespace

// Errors that are not tied to a single item line, such as a bad header or a broken mutation block,
// still throw from load_eft_lines.
ImportedFit import_eft(const zav_data::Sde& sde, const zav_data::NameTable* names, std::string_view text,
                       const fit::Character& character) {
    return Import(sde, load_eft_lines(sde, names, text)).run(character);
}

}  // namespace zav_format::eft
