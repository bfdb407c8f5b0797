/*
 * Completes a loaded fit: it picks a default mode, lowers module states to satisfy group limits,
 * decides which drones fly and launches fighters into tubes. The fit is calculated once, after the
 * mode and the first state changes, and the later steps work from that result. Their order
 * matters, because the calculated items are matched to the fit's items by index and the drone step
 * rearranges the list. Alongside the items runs a list of origins that must change in step with
 * them.
 */
#include "post_load.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <vector>

#include "calculate/calculate.hpp"

namespace zav_format {
namespace {

namespace fb = zav_data::fb;
namespace fit = zav_dogma_engine::fit;
namespace calc = zav_dogma_engine::calculate;
using fit::SlotType;
using fit::State;

constexpr std::int32_t kCloakGroup = 330, kEntanglerGroup = 2008;

// Relies on the order of SlotType: every kind up to and including Service counts as a rack.
bool is_rack(SlotType s) { return static_cast<int>(s) <= static_cast<int>(SlotType::Service); }

// Returns the calculated value, or 0 when the id is unknown or the item lacks the attribute.
double attribute(const calc::ItemOutput& item, const std::optional<std::int32_t>& id) {
    if (!id) return 0;
    for (const auto& [aid, a] : item.attributes)
        if (aid == *id) return a.value;
    return 0;
}

// Reads the value from the type's own data, not from the calculation; 0 when anything is missing.
double static_attribute(const fb::Type* t, const std::optional<std::int32_t>& id) {
    if (t == nullptr || !id || t->dogma_attributes() == nullptr) return 0;
    for (const auto* a : *t->dogma_attributes())
        if (a->attribute_id() == *id) return a->value();
    return 0;
}

// Counts and sizes from calculated values: doubles clamped before they become integers.
std::uint64_t whole(double v) {
    // Written as a negation so that NaN gives 0 too.
    if (!(v > 0)) return 0;
    // The bound is 2^64; casting a double that large to uint64_t would be undefined.
    if (v >= 18446744073709551615.0) return UINT64_MAX;
    return static_cast<std::uint64_t>(v);
}

// The result points into `v` and is null when the key is absent.
const zav_dogma_engine::validate::RuleField* field(const zav_dogma_engine::validate::Violation& v, const char* key) {
    for (const auto& f : v.fields)
        if (f.key == key) return &f;
    return nullptr;
}

}  // namespace

// Works on a copy, so `input` stays as it is. When `origins` is given, it receives for each
// returned item the index of the input item it came from; an index repeats when a stack was split.
fit::Fit post_load(const zav_data::Sde& sde, const fit::Fit& input, std::vector<std::size_t>* origins) {
    fit::Fit f = input;
    std::vector<std::size_t> from(f.items.size());
    for (std::size_t i = 0; i < from.size(); ++i) from[i] = i;
    auto id = [&](const char* name) { return sde.attribute_id_by_name(name); };

    const fb::Type* hull = sde.type_by_id(f.ship.type_id);
    // A mode already chosen is kept; otherwise the hull's first listed mode is taken.
    if (!f.ship.mode && hull != nullptr && hull->mode_type_ids() != nullptr && hull->mode_type_ids()->size() > 0)
        f.ship.mode = hull->mode_type_ids()->Get(0);

    for (auto& item : f.items) {
        if (!is_rack(item.slot.type) || item.state == State::Offline) continue;
        const fb::Type* t = sde.type_by_id(item.type_id);
        // Must happen before the calculation, so that states and violations already reflect these
        // modules being merely online. Offline ones were skipped above and stay offline.
        if (t != nullptr && (t->group_id() == kCloakGroup || t->group_id() == kEntanglerGroup)) item.state = State::Online;
    }

    // `validate` must be set, since the violations are dereferenced right after.
    calc::Calculation c = calc::calculate(sde, f, {.validate = true});
    const auto& violations = *c.violations;

    // Group limits, online ones first: lowering for them may already satisfy an active limit.
    struct Limit {
        std::int32_t group;
        State level;
        std::uint64_t allowed;
        bool operator==(const Limit&) const = default;
    };
    std::vector<Limit> limits;
    for (const auto& v : violations) {
        if (v.rule != "max_group") continue;
        const auto* limit = field(v, "limit");
        // A "fitted" limit counts modules whatever their state, so lowering states cannot satisfy
        // it.
        if (limit == nullptr || !limit->text || *limit->text == "fitted") continue;
        Limit l{static_cast<std::int32_t>(field(v, "group_id")->number), *limit->text == "online" ? State::Online : State::Active,
                static_cast<std::uint64_t>(field(v, "allowed")->number)};
        // The same limit may be reported more than once; it is handled once.
        if (std::find(limits.begin(), limits.end(), l) == limits.end()) limits.push_back(l);
    }
    std::stable_partition(limits.begin(), limits.end(), [](const Limit& l) { return l.level == State::Online; });
    for (const auto& l : limits) {
        std::uint64_t counted = 0;
        for (std::size_t i = 0; i < f.items.size(); ++i) {
            auto& item = f.items[i];
            const fb::Type* t = sde.type_by_id(item.type_id);
            if (!is_rack(item.slot.type) || t == nullptr || t->group_id() != l.group) continue;
            // Both states are checked: the calculated one may be lower than the requested one, and
            // the requested one may have been lowered by an earlier limit in this loop. The
            // comparison relies on State being ordered from Offline upwards.
            if (c.items[i].state < l.level || item.state < l.level) continue;
            // The first modules in fit order keep their state. With 1 allowed and three active,
            // the second and third drop to Online; for an online limit they drop to Offline.
            if (++counted > l.allowed) item.state = l.level == State::Online ? State::Offline : State::Online;
        }
    }

    bool drone_violation = std::any_of(violations.begin(), violations.end(), [](const auto& v) {
        const auto* r = v.rule == "resource" ? field(v, "resource") : nullptr;
        return r != nullptr && r->text && (*r->text == "drone_bandwidth" || *r->text == "launched_drones");
    });
    // Without a bandwidth or launched-drone violation the drones stay exactly as loaded.
    if (drone_violation) {
        auto em = id("emDamage"), th = id("thermalDamage"), ki = id("kineticDamage"), ex = id("explosiveDamage"),
             mult = id("damageMultiplier"), used = id("droneBandwidthUsed");
        std::vector<std::pair<double, std::size_t>> candidates;
        for (std::size_t i = 0; i < f.items.size(); ++i) {
            if (f.items[i].slot.type != SlotType::DroneBay || c.items[i].state != State::Active) continue;
            const auto& out = c.items[i];
            // A missing damageMultiplier reads as 0, so such a drone ranks with no damage.
            double damage = (attribute(out, em) + attribute(out, th) + attribute(out, ki) + attribute(out, ex)) * attribute(out, mult);
            candidates.emplace_back(damage, i);
        }
        // Strongest first; the stable sort keeps fit order among equals.
        std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        // The pilot's count, as the fitting rules read it: hulls do not carry maxActiveDrones, so the hull's
        // value would ground every drone.
        std::uint64_t count = whole(attribute(c.character, id("maxActiveDrones")));
        double bandwidth = attribute(c.ship, id("droneBandwidth"));
        std::vector<std::uint32_t> flying(f.items.size(), 0);
        std::vector<bool> candidate(f.items.size(), false);
        for (const auto& [damage, i] : candidates) {
            std::uint64_t n = std::min<std::uint64_t>(count, f.items[i].quantity);
            double b = attribute(c.items[i], used);
            // The small addition keeps a quotient that rounding left just under a whole number
            // from losing a drone. With 50 bandwidth, 10 per drone, a count of 5 and a stack of 8,
            // `n` is 5 and nothing remains for the next stack. Drones that use no bandwidth are
            // bound only by count and stack size.
            if (b > 0) n = std::min(n, whole(std::floor(bandwidth / b + 0.000000001)));
            count -= n;
            bandwidth -= static_cast<double>(n) * b;
            flying[i] = static_cast<std::uint32_t>(n);
            candidate[i] = true;
        }
        std::vector<fit::FitItem> items;
        std::vector<std::size_t> items_from;
        items.reserve(f.items.size() + candidates.size());
        for (std::size_t i = 0; i < f.items.size(); ++i) {
            auto& item = f.items[i];
            items_from.push_back(from[i]);
            // Items that are no candidates and stacks that fly whole pass through unchanged.
            if (!candidate[i] || flying[i] >= item.quantity) {
                items.push_back(std::move(item));
                continue;
            }
            if (flying[i] == 0) {
                item.state = State::Offline;
                items.push_back(std::move(item));
                continue;
            }
            // Splits the stack: 8 drones with 5 flying become 5 in their old state and 3 offline.
            // The copy must be made before `item` is changed and moved from.
            fit::FitItem rest = item;
            rest.quantity = item.quantity - flying[i];
            rest.state = State::Offline;
            item.quantity = flying[i];
            items.push_back(std::move(item));
            items.push_back(std::move(rest));
            // The second half has the same origin as the first.
            items_from.push_back(from[i]);
        }
        // From here on the indices of c.items no longer match f.items; the code below reads only
        // ship attributes from the calculation.
        f.items = std::move(items);
        from = std::move(items_from);
    }

    // Fighters into the lowest free tubes, within each class's slots.
    double tubes_value = attribute(c.ship, id("fighterTubes"));
    // NaN is caught first because std::clamp would pass it through to the cast.
    std::size_t tubes = std::isnan(tubes_value) ? 0 : static_cast<std::size_t>(std::clamp(tubes_value, 0.0, 255.0));
    // Remaining squadron slots per class, in the order light, support, heavy that class_ids
    // shares.
    std::uint64_t class_slots[3] = {whole(attribute(c.ship, id("fighterLightSlots"))),
                                    whole(attribute(c.ship, id("fighterSupportSlots"))),
                                    whole(attribute(c.ship, id("fighterHeavySlots")))};
    std::optional<std::int32_t> class_ids[3] = {id("fighterSquadronIsLight"), id("fighterSquadronIsSupport"), id("fighterSquadronIsHeavy")};
    auto squadron_size = id("fighterSquadronMaxSize");
    // Types of no class yield none; they need a free tube but use up no class slot.
    auto class_of = [&](std::int32_t type_id) -> std::optional<int> {
        const fb::Type* t = sde.type_by_id(type_id);
        for (int k = 0; k < 3; ++k)
            if (static_attribute(t, class_ids[k]) != 0) return k;
        return std::nullopt;
    };
    std::vector<bool> taken(tubes, false);
    for (const auto& item : f.items) {
        if (item.slot.type != SlotType::FighterTube) continue;
        if (item.slot.index && *item.slot.index < tubes) taken[*item.slot.index] = true;
        // The check for 0 keeps the unsigned counter from wrapping when more squadrons sit in
        // tubes than the class allows.
        if (auto k = class_of(item.type_id); k && class_slots[*k] > 0) --class_slots[*k];
    }
    // Collected apart, since appending to f.items inside the loop could invalidate the `item`
    // reference.
    std::vector<fit::FitItem> launched;
    std::vector<std::size_t> launched_from;
    for (std::size_t i = 0; i < f.items.size(); ++i) {
        auto& item = f.items[i];
        if (item.slot.type != SlotType::FighterBay || item.quantity == 0) continue;
        auto k = class_of(item.type_id);
        // At least 1, so every round of the loop below takes something from the stack and it ends.
        std::uint64_t size = std::max<std::uint64_t>(1, whole(static_attribute(sde.type_by_id(item.type_id), squadron_size)));
        while (item.quantity > 0) {
            auto free = std::find(taken.begin(), taken.end(), false);
            // Without a free tube or class slot the rest of the stack stays in the bay.
            if (free == taken.end() || (k && class_slots[*k] == 0)) break;
            fit::FitItem squadron = item;
            auto tube = static_cast<std::uint16_t>(free - taken.begin());
            squadron.slot = {SlotType::FighterTube, tube};
            squadron.state = State::Active;
            // With a size of 9, a stack of 20 launches as 9, 9 and 2 if three tubes and slots are
            // free.
            squadron.quantity = static_cast<std::uint32_t>(std::min<std::uint64_t>(item.quantity, size));
            *free = true;
            if (k) --class_slots[*k];
            item.quantity -= squadron.quantity;
            launched.push_back(std::move(squadron));
            launched_from.push_back(from[i]);
        }
    }
    // Closes the gaps left by emptied bay stacks in place, keeping the order of the remaining
    // items and their origins.
    std::size_t kept = 0;
    for (std::size_t i = 0; i < f.items.size(); ++i) {
        if (f.items[i].slot.type == SlotType::FighterBay && f.items[i].quantity == 0) continue;
        if (kept != i) f.items[kept] = std::move(f.items[i]);
        from[kept++] = from[i];
    }
    f.items.resize(kept);
    from.resize(kept);
    // Launched squadrons go after all kept items, in launch order.
    for (std::size_t k = 0; k < launched.size(); ++k) {
        f.items.push_back(std::move(launched[k]));
        from.push_back(launched_from[k]);
    }
    if (origins != nullptr) *origins = std::move(from);
    return f;
}

}  // namespace zav_format
