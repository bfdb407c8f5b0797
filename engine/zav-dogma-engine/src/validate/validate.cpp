/*
 * Checks a calculated fit against the fitting rules and returns each breach as a violation in one
 * flat list. The entry point builds a checker over the calculated state and the fit as entered,
 * then runs its passes one after another; they share nothing but those two inputs and the output
 * list. A pass first resolves attribute names to ids and skips a rule whose attributes are
 * unknown, then compares calculated values with limits. One item index addresses the calculated
 * items, their charges and the fit's items alike, so the three must keep the same order and
 * length.
 */
#include "validate/validate.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace zav_dogma_engine::validate {
namespace {

using calculate::Calc;
using calculate::CalcItem;
using calculate::ItemRef;
using calculate::RefKind;
using fit::SlotType;
namespace fb = zav_data::fb;

// Category ids, compared with the hull's category and with each item's to tell structures and
// their modules from ships and theirs.
constexpr std::int32_t kStructureCategory = 65, kStructureModuleCategory = 66;

// Limits read as whole numbers: negative and NaN are none, the rest saturates.
std::uint64_t whole(double v) {
    // Written as a negated comparison so NaN, for which every ordering test is false, also ends up
    // here instead of reaching the cast.
    if (!(v > 0)) return 0;
    // The literal rounds to 2^64 as a double, one past the largest result, so this test has to
    // come before the cast, which is undefined for values out of range.
    if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
}

// Rounds down into 0..hi, with NaN as 0: with hi at 255, 3.9 gives 3 and 300.7 gives 255. This
// makes the result fit a narrow integer before it is reported or cast.
double clamped(double v, double hi) {
    if (std::isnan(v) || v < 0) return 0;
    return std::min(std::floor(v), hi);
}

// A small relative tolerance so a load equal to its output after rounding noise is not reported.
bool over(double used, double available) { return used > available + std::fabs(available) * 1e-9; }

// NaN and values outside 32 bits become 0, because converting them would be undefined; a fraction
// is cut toward zero.
std::int32_t as_id(double v) {
    if (!(v >= -2147483648.0 && v <= 2147483647.0)) return 0;
    return static_cast<std::int32_t>(v);
}

// Depends on the declaration order of SlotType: everything up to and including Service counts as a
// rack, so an enumerator inserted before Service would become one too.
bool is_rack(const std::optional<SlotType>& slot) {
    return slot && static_cast<int>(*slot) <= static_cast<int>(SlotType::Service);
}

// Indexes the name table by the enumerator's value, so the table and SlotType must stay in the
// same order.
const char* slot_kind_name(SlotType s) { return fit::kSlotTypeNames[static_cast<int>(s)]; }

// Holds references to the calculation and the fit, so it must not outlive either.
struct Checker {
    Calc& c;
    const fit::Fit& fit;
    std::vector<Violation> out;

    // Callers treat an empty result as "this rule cannot be checked" and skip it.
    std::optional<std::int32_t> id(const char* name) const { return c.attribute_id(name); }

    // Tells an absent attribute from one whose value is 0, which value() cannot do. Rules that
    // apply only to items carrying an attribute must ask this first.
    bool has(ItemRef ref, std::int32_t attribute) {
        const CalcItem* item = c.get(ref);
        return item != nullptr && item->attributes.count(attribute) > 0;
    }
    // The calculated value, 0 when the item lacks the attribute.
    double value(ItemRef ref, std::int32_t attribute) { return has(ref, attribute) ? c.value(ref, attribute) : 0; }
    // An unknown attribute name reads as 0, the same as an attribute the item lacks.
    double value(ItemRef ref, const std::optional<std::int32_t>& attribute) { return attribute ? value(ref, *attribute) : 0; }

    static ItemRef ship() { return {RefKind::Ship, 0}; }
    static ItemRef item(std::uint32_t i) { return {RefKind::Item, i}; }

    // The index is empty for violations of the ship and set for those of an item or a charge; a
    // charge uses the index of the item it sits in.
    void add(const char* target, std::optional<std::uint32_t> index, const char* rule, std::vector<RuleField> fields = {}) {
        out.push_back({target, index, rule, std::move(fields)});
    }
    void add_ship(const char* rule, std::vector<RuleField> fields = {}) { add("ship", std::nullopt, rule, std::move(fields)); }
    void add_item(std::uint32_t i, const char* rule, std::vector<RuleField> fields = {}) { add("item", i, rule, std::move(fields)); }

    // A field holds either a number or a text. A numeric field leaves the text empty, so a reader
    // can tell the two apart by whether the text is set, not by the number.
    static RuleField num(const char* key, double v) { return {key, std::nullopt, v}; }
    static RuleField text(const char* key, const char* v) { return {key, std::string(v), 0}; }

    // The rack a type belongs in, from its effects' names; none when it names no rack.
    std::optional<SlotType> home_slot(const fb::Type* t) const {
        static constexpr std::pair<const char*, SlotType> kSlots[] = {
            {"hiPower", SlotType::High}, {"medPower", SlotType::Medium}, {"loPower", SlotType::Low},
            {"rigSlot", SlotType::Rig},  {"subSystem", SlotType::Subsystem}, {"serviceSlot", SlotType::Service}};
        if (t == nullptr || t->dogma_effects() == nullptr) return std::nullopt;
        // Effects are tried in the type's own order and the first one that names a rack decides.
        for (const auto* te : *t->dogma_effects()) {
            const fb::DogmaEffect* e = c.sde->effect_by_id(te->effect_id());
            // An effect that cannot be found or has no name is passed over, so it does not hide a
            // later one that names the rack.
            if (e == nullptr || e->name() == nullptr) continue;
            for (const auto& [name, slot] : kSlots)
                if (e->name()->string_view() == name) return slot;
        }
        return std::nullopt;
    }

    bool has_effect_named(const fb::Type* t, const char* name) const {
        if (t == nullptr || t->dogma_effects() == nullptr) return false;
        for (const auto* te : *t->dogma_effects()) {
            const fb::DogmaEffect* e = c.sde->effect_by_id(te->effect_id());
            if (e != nullptr && e->name() != nullptr && e->name()->string_view() == name) return true;
        }
        return false;
    }

    // Each row gives the reported name, the load attribute and the output attribute, both read
    // from the ship. A ship lacking the output reads 0, so a positive load is then reported. With
    // an output of 1000 the tolerance lets loads up to 1000.000001 pass.
    void resources() {
        static constexpr const char* kRows[][3] = {
            {"cpu", "cpuLoad", "cpuOutput"},
            {"powergrid", "powerLoad", "powerOutput"},
            {"calibration", "upgradeLoad", "upgradeCapacity"},
            {"drone_bay", "droneCapacityLoad", "droneCapacity"},
            {"drone_bandwidth", "droneBandwidthLoad", "droneBandwidth"},
            {"fighter_bay", "fighterCapacityLoad", "fighterCapacity"},
            {"fighter_tubes", "fighterTubesUsed", "fighterTubes"},
            {"light_fighter_tubes", "fighterLightSlotsUsed", "fighterLightSlots"},
            {"support_fighter_tubes", "fighterSupportSlotsUsed", "fighterSupportSlots"},
            {"heavy_fighter_tubes", "fighterHeavySlotsUsed", "fighterHeavySlots"},
        };
        for (const auto& row : kRows) {
            auto used_id = id(row[1]), available_id = id(row[2]);
            if (!used_id || !available_id) continue;
            double used = value(ship(), *used_id), available = value(ship(), *available_id);
            if (over(used, available))
                add_ship("resource", {text("resource", row[0]), num("used", used), num("available", available)});
        }
    }

    void launched_drones() {
        auto max_active = id("maxActiveDrones");
        if (!max_active) return;
        std::uint64_t used = 0;
        // State 2 is the threshold that group_limits names "active". Quantities are summed, so a
        // launched stack of five counts as five drones.
        for (const auto& item : c.items)
            if (item.slot == SlotType::DroneBay && item.state >= 2) used += item.quantity;
        // This limit is read from the character, unlike the other resource limits, which belong to
        // the ship or to the module holding a charge.
        double available = value({RefKind::Character, 0}, *max_active);
        if (over(static_cast<double>(used), available))
            add_ship("resource", {text("resource", "launched_drones"), num("used", static_cast<double>(used)), num("available", available)});
    }

    void cargo() {
        auto capacity = id("capacity");
        if (!capacity) return;
        double used = 0;
        // Volumes come from the static type rather than from a calculated attribute, and entries
        // without a type add nothing. A stack of 200 units at 0.5 each takes 100.
        for (const auto& item : c.items)
            if (item.slot == SlotType::Cargo && item.type != nullptr) used += static_cast<double>(item.type->volume()) * item.quantity;
        double available = value(ship(), *capacity);
        if (over(used, available))
            add_ship("resource", {text("resource", "cargo_bay"), num("used", used), num("available", available)});
    }

    // Counts are compared as whole numbers without a tolerance: a limit of 7.9 reads as 7, and a
    // ship lacking the attribute has no such slots at all.
    void slots() {
        static constexpr std::pair<SlotType, const char*> kRacks[] = {
            {SlotType::High, "hiSlots"},    {SlotType::Medium, "medSlots"},       {SlotType::Low, "lowSlots"},
            {SlotType::Rig, "rigSlots"},    {SlotType::Subsystem, "maxSubSystems"}, {SlotType::Service, "serviceSlots"}};
        for (const auto& [slot, name] : kRacks) {
            auto attribute = id(name);
            if (!attribute) continue;
            std::uint64_t used = 0;
            // Adds one per matching item, whatever its quantity.
            for (const auto& item : c.items) used += item.slot == slot;
            std::uint64_t available = whole(value(ship(), *attribute));
            if (used > available)
                add_ship("slots", {text("slot", slot_kind_name(slot)), num("used", static_cast<double>(used)),
                                   num("available", static_cast<double>(available))});
        }
        static constexpr const char* kHardpoints[][3] = {{"turret", "turretSlotsLeft", "turretFitted"},
                                                         {"launcher", "launcherSlotsLeft", "launcherFitted"}};
        // Hardpoints are a second tally over the same rack items, so one module can count against
        // both its rack and its hardpoint kind. The ship's value is compared with the full count
        // of fitted modules, so it is treated as a total and not as what remains.
        for (const auto& h : kHardpoints) {
            auto attribute = id(h[1]);
            if (!attribute) continue;
            std::uint64_t used = 0;
            for (const auto& item : c.items) used += is_rack(item.slot) && has_effect_named(item.type, h[2]);
            std::uint64_t available = whole(value(ship(), *attribute));
            if (used > available)
                add_ship("slots", {text("slot", h[0]), num("used", static_cast<double>(used)), num("available", static_cast<double>(available))});
        }
    }

    void per_item() {
        auto implantness = id("implantness"), boosterness = id("boosterness"), subsystem_slot = id("subSystemSlot");
        const auto n = static_cast<std::uint32_t>(c.items.size());
        // Indexes are compared as 8 bits except for boosters, which keep all 16. An index of 257
        // therefore equals 1 in any other slot type.
        auto index_key = [&](std::uint32_t i) -> std::optional<std::uint16_t> {
            const auto& slot = fit.items[i].slot;
            if (!slot.index) return std::nullopt;
            return slot.type == SlotType::Booster ? *slot.index : static_cast<std::uint8_t>(*slot.index);
        };
        for (std::uint32_t i = 0; i < n; ++i) {
            const CalcItem& it = c.items[i];
            SlotType slot = fit.items[i].slot.type;
            if (is_rack(it.slot)) {
                // A type whose effects name no rack gives no verdict; only a definite mismatch is
                // reported.
                auto home = home_slot(it.type);
                if (home && *home != slot) add_item(i, "wrong_slot", {text("expected", slot_kind_name(*home))});
            }
            // Items in the bays and in cargo may share an index. Fighter tubes, implants and
            // boosters are checked along with the racks.
            if (slot != SlotType::FighterBay && slot != SlotType::DroneBay && slot != SlotType::Cargo) {
                auto key = index_key(i);
                // Looks at all other items rather than only later ones, so both sides of a clash
                // are reported, and the break keeps it to one violation per item.
                for (std::uint32_t j = 0; j < n; ++j) {
                    if (j == i || fit.items[j].slot.type != slot) continue;
                    // Two missing indexes compare equal, so two items of the same slot type
                    // without an index also clash.
                    if (index_key(j) == key) {
                        add_item(i, "slot_taken");
                        break;
                    }
                }
            }
            // Other slot types select an empty optional, which switches the index check off. The
            // mixed conditional yields a temporary, and binding it to a const reference keeps it
            // alive for the rest of the iteration.
            const std::optional<std::int32_t>& number = slot == SlotType::Implant ? implantness
                                                       : slot == SlotType::Booster ? boosterness
                                                                                   : std::optional<std::int32_t>{};
            if (number && has(item(i), *number)) {
                std::uint64_t expected = whole(value(item(i), *number));
                // A missing index counts as 0, so an implant whose attribute reads 6 but has no
                // index is reported with 6 expected.
                if (expected != fit.items[i].slot.index.value_or(0))
                    add_item(i, "wrong_slot_index", {num("expected", static_cast<double>(std::min<std::uint64_t>(expected, 65535)))});
            }
            // Separate from the index check above: two subsystems at different indexes still clash
            // when their attribute values are equal, and both are reported.
            if (slot == SlotType::Subsystem && subsystem_slot && has(item(i), *subsystem_slot)) {
                double mine = value(item(i), *subsystem_slot);
                for (std::uint32_t j = 0; j < n; ++j) {
                    if (j == i || fit.items[j].slot.type != SlotType::Subsystem || !has(item(j), *subsystem_slot)) continue;
                    if (value(item(j), *subsystem_slot) == mine) {
                        add_item(i, "subsystem_taken");
                        break;
                    }
                }
            }
        }
    }

    void rig_size() {
        auto rig = id("rigSize");
        // A hull without the attribute sets no size, so its rigs are not checked.
        if (!rig || !has(ship(), *rig) || c.items.empty()) return;
        double hull = value(ship(), *rig);
        for (std::uint32_t i = 0; i < c.items.size(); ++i) {
            if (c.items[i].slot != SlotType::Rig || !has(item(i), *rig)) continue;
            double size = value(item(i), *rig);
            // The raw values are compared and only the reported ones are clamped, so the two
            // numbers shown can look alike when the sizes differ by a fraction.
            if (size != hull) add_item(i, "rig_size", {num("ship", clamped(hull, 255)), num("item", clamped(size, 255))});
        }
    }

    // An item can list ship types, ship groups or both, and one match in either list is enough to
    // allow it.
    void ship_restrictions() {
        std::vector<std::int32_t> type_attributes, group_attributes;
        if (auto a = id("fitsToShipType")) type_attributes.push_back(*a);
        for (int k = 1; k <= 12; ++k)
            if (auto a = id(("canFitShipType" + std::to_string(k)).c_str())) type_attributes.push_back(*a);
        for (int k = 1; k <= 20; ++k) {
            char name[24];
            // Group names are padded to two digits, as in canFitShipGroup01, while the type names
            // above are not. The longest result takes 18 bytes with its terminator, within the
            // buffer.
            std::snprintf(name, sizeof name, "canFitShipGroup%02d", k);
            if (auto a = id(name)) group_attributes.push_back(*a);
        }
        for (std::uint32_t i = 0; i < c.items.size(); ++i) {
            if (!is_rack(c.items[i].slot)) continue;
            std::vector<double> types, groups;
            for (auto a : type_attributes)
                if (has(item(i), a)) types.push_back(std::trunc(value(item(i), a)));
            for (auto a : group_attributes)
                if (has(item(i), a)) groups.push_back(std::trunc(value(item(i), a)));
            // An item that carries none of these attributes is unrestricted and fits any hull.
            if (types.empty() && groups.empty()) continue;
            bool allowed = std::find(types.begin(), types.end(), static_cast<double>(c.ship.type_id)) != types.end() ||
                           std::find(groups.begin(), groups.end(), static_cast<double>(c.ship.group_id)) != groups.end();
            if (!allowed) add_item(i, "ship_restricted");
        }
    }

    void capital_items() {
        auto volume = id("volume"), capital = id("isCapitalSize");
        if (!volume || !capital) return;
        // A ship lacking the capital attribute reads 0 and so counts as non-capital; structures
        // are exempt whatever the value.
        if (value(ship(), *capital) != 0 || c.items.empty() || c.ship.category_id == kStructureCategory) return;
        for (std::uint32_t i = 0; i < c.items.size(); ++i) {
            if (!is_rack(c.items[i].slot) || c.items[i].slot == SlotType::Rig) continue;
            // The bound is exclusive: a volume of exactly 3500 passes.
            if (value(item(i), *volume) > 3500) add_item(i, "capital_item");
        }
    }

    void structure_items() {
        std::vector<std::int32_t> standup;
        // Fighters are recognised as structure items by these attributes, since the category test
        // below covers modules only.
        for (const char* name : {"fighterSquadronIsStandupLight", "fighterSquadronIsStandupSupport", "fighterSquadronIsStandupHeavy"})
            if (auto a = id(name)) standup.push_back(*a);
        bool structure_hull = c.ship.category_id == kStructureCategory;
        for (std::uint32_t i = 0; i < c.items.size(); ++i) {
            const auto& slot = c.items[i].slot;
            // Items in other slots, such as drones and cargo, are left unchecked on either kind of
            // hull.
            if (!is_rack(slot) && slot != SlotType::FighterTube && slot != SlotType::FighterBay) continue;
            bool structure = c.items[i].category_id == kStructureModuleCategory;
            for (auto a : standup) structure = structure || value(item(i), a) != 0;
            // The rule works both ways: a standup fighter on a ship gives "structure_item", and an
            // ordinary module on a structure gives "ship_item".
            if (structure && !structure_hull) add_item(i, "structure_item");
            else if (!structure && structure_hull) add_item(i, "ship_item");
        }
    }

    void group_limits() {
        // The number is the lowest state that counts toward the limit, so an active module is also
        // counted as online and as fitted. Rows must stay in step with kNames, which shares the
        // index.
        static constexpr std::pair<const char*, std::uint8_t> kLimits[] = {
            {"fitted", 0}, {"online", 1}, {"active", 2}};
        static constexpr const char* kNames[] = {"maxGroupFitted", "maxGroupOnline", "maxGroupActive"};
        for (int l = 0; l < 3; ++l) {
            auto attribute = id(kNames[l]);
            if (!attribute) continue;
            for (std::uint32_t i = 0; i < c.items.size(); ++i) {
                if (!is_rack(c.items[i].slot) || !has(item(i), *attribute)) continue;
                std::uint64_t used = 0;
                // The count covers the whole group while the limit is the item's own, so three
                // modules of one group that each allow two give three violations. The item's limit
                // is tested even if its own state is too low to be counted, so an offline module
                // can be reported because of others online.
                for (const auto& other : c.items)
                    if (is_rack(other.slot) && other.group_id == c.items[i].group_id && other.state >= kLimits[l].second) ++used;
                std::uint64_t allowed = whole(value(item(i), *attribute));
                if (used > allowed)
                    add_item(i, "max_group", {num("group_id", c.items[i].group_id), text("limit", kLimits[l].first),
                                              num("used", static_cast<double>(used)), num("allowed", static_cast<double>(allowed))});
            }
        }
        auto max_type = id("maxTypeFitted");
        if (!max_type) return;
        // Same scheme by type id, counting fitted items whatever their state.
        for (std::uint32_t i = 0; i < c.items.size(); ++i) {
            if (!is_rack(c.items[i].slot) || !has(item(i), *max_type)) continue;
            std::uint64_t used = 0;
            for (const auto& other : c.items) used += is_rack(other.slot) && other.type_id == c.items[i].type_id;
            std::uint64_t allowed = whole(value(item(i), *max_type));
            if (used > allowed)
                add_item(i, "max_type", {num("type_id", c.items[i].type_id), num("used", static_cast<double>(used)),
                                         num("allowed", static_cast<double>(allowed))});
        }
    }

    void charges() {
        std::vector<std::int32_t> groups;
        for (int k = 1; k <= 5; ++k)
            if (auto a = id(("chargeGroup" + std::to_string(k)).c_str())) groups.push_back(*a);
        auto size = id("chargeSize"), capacity = id("capacity"), volume = id("volume");
        for (std::uint32_t i = 0; i < c.items.size(); ++i) {
            // Items without a loaded charge have an empty entry here.
            if (!c.charges[i]) continue;
            ItemRef charge{RefKind::Charge, i};
            std::vector<double> allowed;
            // Only attributes present on the item are gathered; an item that names no charge group
            // accepts any.
            for (auto a : groups)
                if (has(item(i), a)) allowed.push_back(std::trunc(value(item(i), a)));
            if (!allowed.empty() && std::find(allowed.begin(), allowed.end(), static_cast<double>(c.charges[i]->group_id)) == allowed.end())
                add("charge", i, "charge_group");
            // Sizes are compared only when both the module and the charge carry one.
            if (size && has(item(i), *size) && has(charge, *size)) {
                double m = value(item(i), *size), ch = value(charge, *size);
                if (m != ch) add("charge", i, "charge_size", {num("module", clamped(m, 255)), num("charge", clamped(ch, 255))});
            }
            // A charge without a volume reads as 0 and so fits any capacity that is not negative.
            if (capacity && volume && has(item(i), *capacity)) {
                double used = value(charge, *volume), available = value(item(i), *capacity);
                if (over(used, available))
                    add("charge", i, "resource", {text("resource", "charge_capacity"), num("used", used), num("available", available)});
            }
        }
    }

    // Holds the ids of the two attributes that name a requirement, not the required skill or its
    // level.
    struct SkillPair {
        std::int32_t skill, level;
    };

    void skills() {
        std::vector<SkillPair> pairs;
        for (int k = 1; k <= 6; ++k) {
            std::string skill = "requiredSkill" + std::to_string(k);
            auto s = id(skill.c_str()), l = id((skill + "Level").c_str());
            // A pair is kept only when both names resolve, so later code can rely on having both
            // ids.
            if (s && l) pairs.push_back({*s, *l});
        }
        if (pairs.empty()) return;
        check_skills(pairs, ship(), "ship", std::nullopt);
        for (std::uint32_t i = 0; i < c.items.size(); ++i) {
            // Cargo needs no skills, and this also passes over any charge belonging to a cargo
            // entry.
            if (c.items[i].slot == SlotType::Cargo) continue;
            check_skills(pairs, item(i), "item", i);
            if (c.charges[i]) check_skills(pairs, {RefKind::Charge, i}, "charge", i);
        }
    }

    // Keeps one entry per skill at the highest level asked for: needs of 3 and then 5 leave a
    // single entry at 5. This uniqueness is also what lets the walk in check_skills end, even if
    // prerequisites form a loop.
    static void require(std::vector<std::pair<std::int32_t, std::uint8_t>>& set, std::int32_t skill, double level) {
        auto lv = static_cast<std::uint8_t>(clamped(level, 255));
        for (auto& [id, have] : set)
            if (id == skill) {
                have = std::max(have, lv);
                return;
            }
        set.emplace_back(skill, lv);
    }

    // Collects the direct requirements, extends them with the prerequisites of those skills at any
    // depth, then compares the result with the character's trained levels. Each target is judged
    // separately, so one missing skill can be reported for several items.
    void check_skills(const std::vector<SkillPair>& pairs, ItemRef ref, const char* target, std::optional<std::uint32_t> index) {
        std::vector<std::pair<std::int32_t, std::uint8_t>> set;
        for (const auto& p : pairs)
            if (has(ref, p.skill)) require(set, as_id(value(ref, p.skill)), value(ref, p.level));
        // Prerequisites from the static data's own values; the set grows while it is walked.
        for (std::size_t k = 0; k < set.size(); ++k) {
            // Access is by index because adding a skill can reallocate the vector and would
            // invalidate an iterator or reference. Raising the level of a skill already visited
            // needs no second visit, as its prerequisites do not depend on the level.
            const fb::Type* t = c.sde->type_by_id(set[k].first);
            if (t == nullptr || t->dogma_attributes() == nullptr) continue;
            for (const auto& p : pairs) {
                std::optional<double> skill, level;
                for (const auto* a : *t->dogma_attributes()) {
                    if (a->attribute_id() == p.skill) skill = a->value();
                    if (a->attribute_id() == p.level) level = a->value();
                }
                // A prerequisite without a level is entered at 0: it is not reported itself, but
                // its own prerequisites are still followed.
                if (skill) require(set, as_id(*skill), level.value_or(0));
            }
        }
        for (const auto& [skill, required] : set) {
            // A skill the character does not list counts as level 0.
            auto it = fit.character.skills.find(skill);
            std::uint8_t trained = it == fit.character.skills.end() ? 0 : it->second;
            if (required > trained)
                add(target, index, "skill", {num("type_id", skill), num("required", required), num("level", trained)});
        }
    }
};

}  // namespace

// The order of the calls sets the order of violations in the result; no pass reads what an earlier
// one reported.
std::vector<Violation> validate(Calc& calc, const fit::Fit& fit) {
    Checker k{calc, fit, {}};
    k.resources();
    k.launched_drones();
    k.cargo();
    k.slots();
    k.per_item();
    k.rig_size();
    k.ship_restrictions();
    k.capital_items();
    k.structure_items();
    k.group_limits();
    k.charges();
    k.skills();
    // The explicit move matters: a member of a local object is not moved implicitly on return, so
    // the list would be copied without it.
    return std::move(k.out);
}

}  // namespace zav_dogma_engine::validate
