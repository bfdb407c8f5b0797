#include "eft_import.hpp"

#include <algorithm>
#include <cmath>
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

bool is_rack(SlotType s) { return static_cast<int>(s) <= static_cast<int>(SlotType::Service); }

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
        read_.fit.character = character;
        hull_restrictions();
        sweep();
        rack_room();
        sweep();
        std::vector<std::size_t> origins;
        ImportedFit out;
        out.fit = post_load(sde_, read_.fit, &origins);
        for (std::size_t from : origins) out.item_lines.push_back(read_.item_lines[from]);
        out.skipped = std::move(read_.skipped);
        std::stable_sort(out.skipped.begin(), out.skipped.end(), [](const auto& a, const auto& b) { return a.line < b.line; });
        return out;
    }

private:
    std::optional<std::int32_t> id(const char* name) const { return sde_.attribute_id_by_name(name); }

    void leave_out(std::size_t i, const char* reason, std::optional<std::string> slot = std::nullopt,
                   std::optional<double> allowed = std::nullopt) {
        if (out_[i]) return;
        out_[i] = true;
        read_.skipped.push_back(entry(i, reason, std::move(slot), allowed));
    }

    SkippedLine entry(std::size_t i, const char* reason, std::optional<std::string> slot, std::optional<double> allowed) const {
        SkippedLine s;
        s.line = read_.item_lines[i].line;
        s.text = read_.item_lines[i].text;
        s.reason = reason;
        s.slot = std::move(slot);
        s.allowed = allowed;
        return s;
    }

    void sweep() {
        auto& items = read_.fit.items;
        std::size_t kept = 0;
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (out_[i]) continue;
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
        static constexpr const char* kRefused[] = {"ship_restricted", "capital_item", "structure_item", "ship_item", "rig_size"};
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
        std::set<double> positions;
        std::set<std::pair<SlotType, std::uint16_t>> slots;
        for (std::size_t i = 0; i < items.size(); ++i) {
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
            if (out_[i] || !unloaded.insert(i).second) continue;
            read_.fit.items[i].charge.reset();
            SkippedLine s = entry(i, rule, std::nullopt, std::nullopt);
            s.charge_only = true;
            read_.skipped.push_back(std::move(s));
        }
    }

    // The hull's slots and hardpoints, then the fitted limits of groups and types, over what is left; the
    // first modules in the text keep their places.
    void rack_room() {
        const auto& items = read_.fit.items;
        out_.assign(items.size(), false);
        calc::Calculation c = calc::calculate(sde_, read_.fit, {});
        static constexpr std::pair<SlotType, const char*> kRacks[] = {
            {SlotType::High, "hiSlots"}, {SlotType::Medium, "medSlots"},       {SlotType::Low, "lowSlots"},
            {SlotType::Rig, "rigSlots"}, {SlotType::Subsystem, "maxSubSystems"}, {SlotType::Service, "serviceSlots"}};
        for (const auto& [rack, name] : kRacks) {
            const auto* count = find(c.ship, id(name));
            double slots = count ? whole(count->value) : 0;
            // A module past the rack's end takes the lowest slot left free, as the game fits it; else it stays out.
            std::set<std::uint16_t> taken;
            for (const auto& item : items)
                if (item.slot.type == rack && item.slot.index.value_or(0) < slots) taken.insert(item.slot.index.value_or(0));
            for (std::size_t i = 0; i < items.size(); ++i) {
                auto& slot = read_.fit.items[i].slot;
                if (slot.type != rack || slot.index.value_or(0) < slots) continue;
                std::uint16_t free = 0;
                while (taken.count(free) && free < slots) ++free;
                if (free < slots) {
                    slot.index = free;
                    taken.insert(free);
                } else {
                    leave_out(i, "no_free_slot", fit::kSlotTypeNames[static_cast<int>(rack)], slots);
                }
            }
        }
        static constexpr const char* kHardpoints[][3] = {{"turret", "turretSlotsLeft", "turretFitted"},
                                                         {"launcher", "launcherSlotsLeft", "launcherFitted"}};
        for (const auto& h : kHardpoints) {
            auto left = id(h[1]);
            if (!left) continue;
            const auto* count = find(c.ship, left);
            double room = count ? whole(count->value) : 0;
            double used = 0;
            for (std::size_t i = 0; i < items.size(); ++i) {
                if (out_[i] || !is_rack(items[i].slot.type) || !has_effect(items[i].type_id, h[2])) continue;
                if (++used > room) leave_out(i, "no_hardpoint", h[0], room);
            }
        }
        limit(c, "maxGroupFitted", "max_group", [&](std::size_t i) { return group_of(items[i].type_id); });
        limit(c, "maxTypeFitted", "max_type", [&](std::size_t i) { return items[i].type_id; });
    }

    template <typename Key>
    void limit(const calc::Calculation& c, const char* attribute, const char* reason, Key key) {
        auto limit_id = id(attribute);
        if (!limit_id) return;
        const auto& items = read_.fit.items;
        std::map<std::int32_t, double> counted;
        for (std::size_t i = 0; i < items.size(); ++i) {
            if (out_[i] || !is_rack(items[i].slot.type)) continue;
            double& n = counted[key(i)];
            ++n;
            if (const auto* allowed = find(c.items[i], limit_id); allowed && n > whole(allowed->value)) {
                leave_out(i, reason, std::nullopt, whole(allowed->value));
                --n;
            }
        }
    }

    std::int32_t group_of(std::int32_t type_id) const {
        const fb::Type* t = sde_.type_by_id(type_id);
        return t ? t->group_id() : 0;
    }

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
    std::vector<bool> out_;
};

}  // namespace

ImportedFit import_eft(const zav_data::Sde& sde, const zav_data::NameTable* names, std::string_view text,
                       const fit::Character& character) {
    return Import(sde, load_eft_lines(sde, names, text)).run(character);
}

}  // namespace zav_format::eft
