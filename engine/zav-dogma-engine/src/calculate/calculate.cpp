/*
 * Computes the attribute values of a fit: it builds an item for each ship, module, charge, skill
 * and incoming effect, hangs modifiers on their attributes, and then evaluates by recursion, each
 * value cached once found. The order of the passes in Calculator::run matters, because items need
 * their base values before modifiers are matched to them, and modifiers must hang in place before
 * the first evaluation caches a result. Whether a modifier counts is decided only at evaluation,
 * from the state its source item has by then. A fit that projects buffs is calculated a second
 * time with those buffs incoming. Calculation memory belongs to the Calculator, so results are
 * copied out while it still exists.
 */
#include "calculate/calculate.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>

namespace zav_dogma_engine::calculate {
namespace fb = zav_data::fb;
using zav_data::Error;

namespace {

constexpr double kStackingBase = 0.8691199808003974;  // e^(-1/2.67²)
constexpr std::int32_t kCharacterType = 1373;
constexpr std::int32_t kSkillLevel = 280, kPilotSecurityStatus = 2610, kMass = 4, kCapacity = 38, kVolume = 161,
                       kRadius = 162, kCapacitorNeed = 6, kUpgradeLoad = 1152, kRemoteResistanceId = 2138;
constexpr std::int32_t kRequiredSkills[] = {182, 183, 184, 1285, 1289, 1290};
constexpr std::int32_t kStructureCategory = 65;
constexpr std::int32_t kReactiveArmorEffect = 4928;

// Asked about the category of the modifier's source, not of the item it changes: modifiers from
// these categories are never stacking penalised.
bool exempt_from_stacking(std::int32_t category) {
    return category == 6 || category == 8 || category == 16 || category == 20 || category == 32 || category == 65;
}

// Only operators that end up as a factor can be weakened by stacking; additions and assignments
// keep their full value.
bool penalisable(Operator op) {
    return op == Operator::PreMul || op == Operator::PostMul || op == Operator::PostPercent || op == Operator::PreDiv ||
           op == Operator::PostDiv;
}

// Relies on the order of the enum: the slot types up to Service are the racks. An item without a
// slot, such as the hull or a skill, is in none.
bool is_rack(std::optional<fit::SlotType> slot) {
    return slot && static_cast<int>(*slot) <= static_cast<int>(fit::SlotType::Service);
}

// Maps an effect category to the item state it needs, so category 4 needs state 1 and category 1
// needs state 2. Results below 4 are thresholds on the item's state; those from 4 up do not raise
// an item's max state and are in force when the state is above 1.
std::uint8_t effect_state(std::uint8_t category) {
    static constexpr std::uint8_t kStates[] = {0, 2, 4, 5, 1, 3, 6, 7};
    if (category >= 8) throw Error("Unknown effect category: " + std::to_string(category));
    return kStates[category];
}

// Codes -1 to 7 shift by one onto the enum, from PreAssign at 0 to PostAssign at 8, so the enum
// order must not change. Effect modifiers with code 9 have to be dropped before this call, or it
// throws.
Operator operator_of(std::int8_t code) {
    if (code == -2) throw Error("Effect operation is not set");
    if (code < -1 || code > 7) throw Error("Unknown effect operation: " + std::to_string(code));
    return static_cast<Operator>(code + 1);
}

enum class FilterKind { Item, LocationGroup, Location, LocationRequiredSkill, OwnerRequiredSkill };

// `value` is a group id or a skill id depending on the kind, and unused for the other two. A skill
// id of -1 stands for the source's own type and is replaced before dispatch.
struct Filter {
    FilterKind kind = FilterKind::Item;
    std::int32_t value = 0;
};

// Func 5 (EffectStopper) gives none: the modifier is skipped.
std::optional<Filter> filter_of(std::uint8_t func, std::int32_t group_id, std::int32_t skill_id) {
    switch (func) {
        case 0: return Filter{FilterKind::Item, 0};
        case 1: return Filter{FilterKind::LocationGroup, group_id};
        case 2: return Filter{FilterKind::Location, 0};
        case 3: return Filter{FilterKind::LocationRequiredSkill, skill_id};
        case 4: return Filter{FilterKind::OwnerRequiredSkill, skill_id};
        case 5: return std::nullopt;
    }
    throw Error("Unknown modifier func: " + std::to_string(func));
}

// NaN sorts as the largest magnitude, so the order is total and a stable sort is well defined.
bool larger_magnitude(double a, double b) {
    bool na = std::isnan(a), nb = std::isnan(b);
    if (na || nb) return na && !nb;
    return std::fabs(a) > std::fabs(b);
}

// IEEE total order for finite values, infinities and NaN (NaN after +inf).
bool total_less(double a, double b) {
    bool na = std::isnan(a), nb = std::isnan(b);
    if (na || nb) return !na && nb;
    if (a == b) return std::signbit(a) && !std::signbit(b);
    return a < b;
}

// Scales the four parts to a sum of 1: em 30 with thermal 10 becomes 0.75 and 0.25. A zero,
// negative or NaN sum gives an even split, which also avoids dividing by zero.
fit::DamageProfile normalised(const fit::DamageProfile& p) {
    double sum = p.em + p.explosive + p.kinetic + p.thermal;
    if (!(sum > 0)) return {0.25, 0.25, 0.25, 0.25};
    return {p.em / sum, p.explosive / sum, p.kinetic / sum, p.thermal / sum};
}

// Serves one calculation only: the passes append to c_, so a second run on the same object would
// double its items. The fit is held by reference and has to outlive it, as the Calculator has to
// outlive the Calc that run returns.
class Calculator {
public:
    Calculator(const zav_data::Sde& sde, const fit::Fit& fit, const fit::Options& options) : fit_(fit) {
        c_.sde = &sde;
        c_.trace = options.sources;
    }

    Calc& run() {
        resolve_names();
        pass_1();
        pass_2();
        // Lowers item states, so it must come before the evaluation of values that depend on them.
        block_activation();
        // Fixes the hardener's four resonances, from which evaluate_all then works out the hull's.
        reactive_armor();
        evaluate_all();
        pass_4();
        outgoing();
        return c_;
    }

private:
    const zav_data::Sde& sde() const { return *c_.sde; }

    // Names every item asks for, found once per calculation.
    void resolve_names() {
        // Indexed by the number of the security enum; the last two classes share one attribute
        // name.
        static constexpr const char* kSecurityNames[] = {"hiSecModifier", "lowSecModifier", "nullSecModifier", "nullSecModifier"};
        security_named_ = c_.attribute_id(kSecurityNames[static_cast<int>(fit_.environment.security)]);
        security_modifier_ = c_.attribute_id("securityModifier");
        for (int n = 0; n < 4; ++n) {
            std::string prefix = "warfareBuff" + std::to_string(n + 1);
            buff_ids_[n] = c_.attribute_id((prefix + "ID").c_str());
            buff_values_[n] = c_.attribute_id((prefix + "Value").c_str());
        }
        names_resolved_ = true;
    }

    // A mutated item passes through here twice, first with its base type and then with its own.
    // try_emplace finds an attribute that is already there and the assignment replaces its base,
    // so the second type wins and attributes listed only by the first remain.
    void load_type(CalcItem& item, const fb::Type* t) {
        if (t == nullptr) return;
        item.group_id = t->group_id();
        item.category_id = t->category_id();
        if (t->dogma_attributes())
            // The file lists them by ascending id: each goes in at the end without a search.
            for (const auto* a : *t->dogma_attributes())
                item.attributes.try_emplace(item.attributes.end(), a->attribute_id())->second.base = a->value();
        // A stored 0 and an absent field read alike; only a stored field becomes an attribute.
        const auto* table = reinterpret_cast<const flatbuffers::Table*>(t);
        // These run after the attribute list, so a stored field takes precedence over an attribute
        // listed under the same id.
        if (table->CheckField(fb::Type::VT_MASS)) item.attributes[kMass].base = t->mass();
        if (table->CheckField(fb::Type::VT_CAPACITY)) item.attributes[kCapacity].base = t->capacity();
        if (table->CheckField(fb::Type::VT_VOLUME)) item.attributes[kVolume].base = t->volume();
        if (table->CheckField(fb::Type::VT_RADIUS)) item.attributes[kRadius].base = t->radius();
    }

    // An unknown type id still yields an item, with a null type and no loaded attributes, so that
    // item positions keep matching the fit.
    CalcItem build(std::int32_t type_id, std::uint8_t state, std::uint8_t max_state) {
        CalcItem item;
        item.type_id = type_id;
        item.type = sde().type_by_id(type_id);
        item.state = state;
        item.max_state = max_state;
        load_type(item, item.type);
        apply_security(item);
        return item;
    }

    // Creates the attribute if the item lacks it, and does nothing when the data has no attribute
    // of that name.
    void set_base(CalcItem& item, const char* name, double base) {
        if (auto id = c_.attribute_id(name)) item.attributes[*id].base = base;
    }

    // Copies the modifier for the fit's security class into the general securityModifier. An item
    // with 2.1 as its nullSecModifier gets a securityModifier of 2.1 in null security; items
    // without the named attribute are left alone.
    void apply_security(CalcItem& item) {
        if (!security_named_ || !security_modifier_) return;
        auto named = security_named_, modifier = security_modifier_;
        auto it = item.attributes.find(*named);
        if (it != item.attributes.end()) item.attributes[*modifier].base = it->second.base;
    }

    void pass_1() {
        c_.ship = build(fit_.ship.type_id, 2, 2);
        // Only a hull whose type lists this attribute receives the pilot's status; it is not added
        // to others.
        if (auto it = c_.ship.attributes.find(kPilotSecurityStatus); it != c_.ship.attributes.end())
            it->second.base = fit_.character.security_status;
        fit::DamageProfile p = normalised(fit_.environment.damage_profile);
        set_base(c_.ship, "damageProfileEm", p.em);
        set_base(c_.ship, "damageProfileExplosive", p.explosive);
        set_base(c_.ship, "damageProfileKinetic", p.kinetic);
        set_base(c_.ship, "damageProfileThermal", p.thermal);
        // With DoNotAdapt the profile stays empty, which is what makes reactive_armor return at
        // once.
        switch (fit_.environment.reactive_armor.kind) {
            case fit::ReactiveArmor::Kind::DoNotAdapt: break;
            case fit::ReactiveArmor::Kind::DamageProfile: c_.reactive_profile = p; break;
            case fit::ReactiveArmor::Kind::Profile: c_.reactive_profile = normalised(fit_.environment.reactive_armor.profile); break;
        }
        if (fit_.ship.mode) c_.mode = build(*fit_.ship.mode, 2, 2);
        c_.character = build(kCharacterType, 2, 2);
        // One item per incoming effect, even when its type is unknown, because project uses the
        // same index into the fit's list. The attributes are those given with the effect, not the
        // type's own, and state 4 puts effects of any state in force on evaluation.
        for (const auto& e : fit_.incoming.effects) {
            CalcItem item;
            item.type_id = e.type_id;
            item.type = sde().type_by_id(e.type_id);
            if (item.type) {
                item.group_id = item.type->group_id();
                item.category_id = item.type->category_id();
            }
            for (const auto& [id, value] : e.attributes) item.attributes[id].base = value;
            item.state = item.max_state = 4;
            c_.projected.push_back(std::move(item));
        }
        // Buffs: known ids only, one per id: the largest value, or the smallest for aggregate mode 1.
        std::vector<std::pair<fit::ProjectedBuff, double>> buffs;
        for (const auto& b : fit_.incoming.buffs) {
            const auto* collection = sde().buff_collection_by_id(b.id);
            if (collection == nullptr) continue;
            // The key turns "best" into "smallest": values 10 and 25 give -10 and -25, so 25 sorts
            // first, while aggregate mode 1 keeps the sign and puts 10 first. NaN sorts last
            // either way and is kept only if its id has nothing else.
            buffs.push_back({b, collection->aggregate_mode() == 1 ? b.value : -b.value});
        }
        std::stable_sort(buffs.begin(), buffs.end(), [](const auto& a, const auto& b) {
            if (a.first.id != b.first.id) return a.first.id < b.first.id;
            return total_less(a.second, b.second);
        });
        // The list is grouped by id with the best value leading, so the first of each id is kept
        // and the others are passed over.
        for (const auto& [b, key] : buffs)
            if (c_.buffs.empty() || c_.buffs.back().id != b.id) c_.buffs.push_back(b);
        c_.skills.reserve(fit_.character.skills.size());
        c_.items.reserve(fit_.items.size());
        c_.charges.reserve(fit_.items.size());
        for (const auto& [skill, level] : fit_.character.skills) {
            CalcItem item = build(skill, 2, 2);
            // The trained level replaces whatever the skill's type lists, and the attribute is
            // created when missing.
            item.attributes[kSkillLevel].base = level;
            c_.skills.push_back(std::move(item));
        }
        auto spool_bonus = c_.attribute_id("spoolMultiplierBonus");
        for (const auto& fi : fit_.items) {
            // The max state starts at 0 for most slots and is raised in walk by the effects the
            // item turns out to have; the wished state is capped to it there.
            std::uint8_t given = static_cast<std::uint8_t>(fi.state), state = given, max_state = 0;
            switch (fi.slot.type) {
                case fit::SlotType::FighterTube: case fit::SlotType::DroneBay:
                    // Drones and launched fighters know only off and active, so any non-zero state
                    // becomes 2.
                    state = given != 0 ? 2 : 0;
                    max_state = 2;
                    break;
                case fit::SlotType::FighterBay: case fit::SlotType::Cargo:
                    state = 0;
                    break;
                default:
                    break;
            }
            CalcItem item;
            item.type_id = fi.type_id;
            item.slot = fi.slot.type;
            item.quantity = fi.quantity;
            item.state = state;
            item.max_state = max_state;
            item.type = sde().type_by_id(fi.type_id);
            std::optional<CalcItem> charge;
            // Cargo gets its group and category but no attributes, so it requires no skill and
            // skill filters pass it by.
            if (fi.slot.type == fit::SlotType::Cargo) {
                if (item.type) {
                    item.group_id = item.type->group_id();
                    item.category_id = item.type->category_id();
                }
            } else {
                if (fi.mutation) {
                    item.mutation_base = sde().type_by_id(fi.mutation->base);
                    // Three layers, each overwriting the one before: the base type, the mutated
                    // type, then the rolled values of this one item.
                    load_type(item, item.mutation_base);
                }
                load_type(item, item.type);
                if (fi.mutation)
                    for (const auto& [id, value] : fi.mutation->attributes) item.attributes[id].base = value;
                if (fi.charge) charge = build(fi.charge->type_id, 2, 2);
                if (fi.spool && spool_bonus) {
                    // Setting the cached value as well as the base pins the result: Calc::value
                    // returns it as it stands, and modifiers on this attribute have no say.
                    auto& av = item.attributes[*spool_bonus];
                    av.base = fi.spool->multiplier_bonus;
                    av.value = fi.spool->multiplier_bonus;
                }
                apply_security(item);
                if (fi.fighter_abilities) item.fighter_abilities.emplace(fi.fighter_abilities->begin(), fi.fighter_abilities->end());
                item.booster_side_effects.insert(fi.booster_side_effects.begin(), fi.booster_side_effects.end());
            }
            // Both lists grow together, an empty entry standing for "no charge", so charges[i]
            // belongs to items[i] throughout.
            c_.items.push_back(std::move(item));
            c_.charges.push_back(std::move(charge));
        }
    }

    bool structure_hull() const { return c_.ship.category_id == kStructureCategory; }

    void pass_2() {
        // Must be done for all possible targets before the first walk, since the skill filters in
        // dispatch test these cached ids and not the attributes.
        read_required_skills(c_.ship);
        for (std::size_t i = 0; i < c_.items.size(); ++i) {
            read_required_skills(c_.items[i]);
            if (c_.charges[i]) read_required_skills(*c_.charges[i]);
        }
        // On a structure hull implants and boosters are switched off here, and the loop below does
        // not walk them either.
        if (structure_hull()) {
            for (auto& item : c_.items)
                if (item.slot == fit::SlotType::Implant || item.slot == fit::SlotType::Booster) item.state = item.max_state = 0;
        }
        // The order of the walks is the order in which modifiers land on an attribute, and so the
        // order in which the trace shows those with the same operator.
        walk({RefKind::Ship, 0});
        if (c_.mode) walk({RefKind::Mode, 0});
        walk({RefKind::Character, 0});
        for (std::uint32_t i = 0; i < c_.projected.size(); ++i) project(i);
        for (const auto& b : c_.buffs) buff(b);
        for (std::uint32_t i = 0; i < c_.items.size(); ++i) {
            const auto& item = c_.items[i];
            if (item.slot == fit::SlotType::Cargo) continue;
            if (structure_hull() && (item.slot == fit::SlotType::Implant || item.slot == fit::SlotType::Booster)) continue;
            walk({RefKind::Item, i});
            if (c_.charges[i]) walk({RefKind::Charge, i});
        }
        for (std::uint32_t i = 0; i < c_.skills.size(); ++i) walk({RefKind::Skill, i});
    }

    // One source item: its effects, raising its max state, and their modifiers dispatched.
    void walk(ItemRef ref) {
        CalcItem& item = *c_.get(ref);
        const auto* own = item.type ? item.type->dogma_effects() : nullptr;
        if (item.mutation_base && item.mutation_base->dogma_effects()) {
            // The union of both effect lists, the item's own first. An effect found in both is
            // taken once, otherwise its modifiers would be attached twice.
            ArenaVector<const fb::TypeDogmaEffect*> effects;
            if (own) effects.assign(own->begin(), own->end());
            for (const auto* e : *item.mutation_base->dogma_effects()) {
                bool listed = std::any_of(effects.begin(), effects.end(),
                                          [&](const fb::TypeDogmaEffect* o) { return o->effect_id() == e->effect_id(); });
                if (!listed) effects.push_back(e);
            }
            walk_effects(ref, item, effects);
        } else if (own) {
            walk_effects(ref, item, *own);
        }
        // An item that uses capacitor can be activated even if none of its effects needs state 2.
        if (item.attributes.count(kCapacitorNeed)) item.max_state = std::max<std::uint8_t>(item.max_state, 2);
        // Only now is the max state complete. A module wished at 3 whose effects reach 1 and which
        // needs capacitor ends at 2. The modifiers attached above are not affected, because their
        // state is compared at evaluation.
        item.state = std::min(item.state, item.max_state);
        // Subsystems have one fixed state, whatever the fit asked for.
        if (item.slot == fit::SlotType::Subsystem) item.state = item.max_state = 1;
    }

    // Most items have no mutation: their own list is walked where it lies, without a copy.
    template <typename Effects>
    void walk_effects(ItemRef ref, CalcItem& item, const Effects& effects) {
        bool fighter = item.slot == fit::SlotType::FighterTube || item.slot == fit::SlotType::FighterBay;
        for (const fb::TypeDogmaEffect* te : effects) {
            const fb::DogmaEffect* effect = sde().effect_by_id(te->effect_id());
            if (effect == nullptr) continue;
            std::uint8_t es = effect_state(effect->effect_category());
            // Raised from 0 to 1 so that the passive effects of a rig stop when the rig is
            // offline.
            if (item.slot == fit::SlotType::Rig && es == 0) es = 1;
            if (es < 4) item.max_state = std::max(item.max_state, es);
            if (fighter && es != 0) {
                // The fit's choice of abilities replaces the type's defaults altogether, so an
                // empty choice leaves none. Passive effects, with state 0, do not depend on it.
                bool used = item.fighter_abilities ? item.fighter_abilities->count(effect->id()) > 0 : te->is_default();
                if (!used) continue;
            }
            // An effect with a chance attribute is a side effect, which applies only if the fit
            // lists it as suffered.
            if (effect->fitting_usage_chance_attribute_id() != 0 && !item.booster_side_effects.count(effect->id())) continue;
            if (!effect->modifiers()) continue;
            for (const auto* m : *effect->modifiers()) {
                auto filter = filter_of(m->func(), m->group_id(), m->skill_id());
                if (!filter) continue;
                // Has to precede operator_of, which throws on this code.
                if (m->operation() == 9) continue;
                Operator op = operator_of(m->operation());
                std::uint8_t domain = m->domain();
                // These two domains point at another ship. collect_projection sends them out, and
                // project applies them on the receiving side.
                if (domain == 5 || domain == 6) continue;
                if (domain > 6) throw Error("Unknown modifier domain: " + std::to_string(domain));
                ItemRef location;
                // Domain 0 is the source itself, 1 and 4 the hull, 2 the pilot, and 3 the partner
                // in the same slot: the charge for a module, the module for a charge.
                switch (domain) {
                    case 0: location = ref; break;
                    case 1: case 4: location = {RefKind::Ship, 0}; break;
                    case 2: location = {RefKind::Character, 0}; break;
                    case 3:
                        if (ref.kind == RefKind::Item) {
                            // Without a loaded charge there is nothing to modify, so this goes on
                            // to the next modifier instead of failing.
                            if (!c_.charges[ref.index]) continue;
                            location = {RefKind::Charge, ref.index};
                        } else if (ref.kind == RefKind::Charge) {
                            location = {RefKind::Item, ref.index};
                        } else {
                            throw Error("Invalid origin for OtherID domain");
                        }
                        break;
                }
                // The pilot's skills do not act on a structure hull through this domain; their
                // other domains still work.
                if (domain == 1 && ref.kind == RefKind::Skill && structure_hull()) continue;
                AttachedModifier am;
                am.source = ref;
                am.effect_id = effect->id();
                // The load of a rig counts even when the rig is offline, so for this attribute the
                // state raised above goes back to 0.
                am.effect_state = (item.slot == fit::SlotType::Rig && m->modified_attribute_id() == kUpgradeLoad) ? 0 : es;
                am.modifying_attribute = m->modifying_attribute_id();
                am.op = op;
                if (filter->kind == FilterKind::LocationRequiredSkill || filter->kind == FilterKind::OwnerRequiredSkill)
                    if (filter->value == -1) filter->value = item.type_id;
                // The source's category decides on the stacking exemption, and its quantity on how
                // often the modifier counts.
                dispatch(am, *filter, location, m->modified_attribute_id(), item.category_id, item.quantity);
            }
        }
    }

    // A module whose activation an incoming effect blocks (a warp scrambler on a microwarpdrive) only sits
    // online. Its block comes from incoming effects alone, whose values no state of this fit changes.
    void block_activation() {
        if (c_.projected.empty()) return;
        auto blocked = c_.attribute_id("activationBlocked");
        if (!blocked) return;
        for (std::uint32_t i = 0; i < c_.items.size(); ++i) {
            CalcItem& item = c_.items[i];
            // The presence test matters, as value answers with the data's default for an attribute
            // the item lacks. Modules at state 1 or 0 are left where they are.
            if (item.state >= 2 && item.attributes.count(*blocked) && c_.value({RefKind::Item, i}, *blocked) > 0) item.state = 1;
        }
    }

    void project(std::uint32_t index) {
        const CalcItem& item = c_.projected[index];
        const auto& pe = fit_.incoming.effects[index];
        const fb::DogmaEffect* effect = sde().effect_by_id(pe.effect_id);
        if (effect == nullptr || !effect->modifiers()) return;
        std::uint8_t es = effect_state(effect->effect_category());
        // The incoming attributes may name the attribute of this hull that resists the effect. If
        // they do not, or name 0, the effect's own field is used, and 0 there means that nothing
        // resists it.
        std::int32_t resistance = 0;
        if (auto it = pe.attributes.find(kRemoteResistanceId); it != pe.attributes.end()) resistance = static_cast<std::int32_t>(it->second);
        if (resistance == 0) resistance = effect->resistance_attribute_id();
        for (const auto* m : *effect->modifiers()) {
            auto filter = filter_of(m->func(), m->group_id(), m->skill_id());
            if (!filter) continue;
            if (m->operation() == 9) continue;
            Operator op = operator_of(m->operation());
            ItemRef location;
            switch (m->domain()) {
                // Seen from the receiving side, the outward domains 5 and 6 mean this hull.
                case 1: case 4: case 5: case 6: location = {RefKind::Ship, 0}; break;
                case 2: location = {RefKind::Character, 0}; break;
                // These address the sender's own module or charge, which are not part of this fit.
                case 0: case 3: continue;
                default: throw Error("Unknown modifier domain: " + std::to_string(m->domain()));
            }
            AttachedModifier am;
            am.source = {RefKind::Projected, index};
            am.effect_id = effect->id();
            am.effect_state = es;
            am.modifying_attribute = m->modifying_attribute_id();
            am.op = op;
            // On evaluation the modifier's value is multiplied by this attribute of the hull: a
            // strength of -60 against 0.5 acts as -30.
            am.resisted = resistance != 0;
            am.resistance_attribute = resistance;
            if (filter->value == -1 && (filter->kind == FilterKind::LocationRequiredSkill || filter->kind == FilterKind::OwnerRequiredSkill))
                filter->value = item.type_id;
            dispatch(am, *filter, location, m->modified_attribute_id(), item.category_id, item.quantity);
        }
    }

    // A buff carries its value in the modifier and has no source item, so it is in force
    // regardless of any state. Having no source category either, it gets no stacking exemption.
    void buff(const fit::ProjectedBuff& b) {
        const auto* collection = sde().buff_collection_by_id(b.id);
        if (collection == nullptr || !collection->modifiers()) return;
        Operator op = operator_of(collection->operation());
        for (const auto* m : *collection->modifiers()) {
            auto filter = filter_of(m->func(), m->group_id(), m->skill_id());
            if (!filter) continue;
            AttachedModifier am;
            am.from_buff = true;
            am.buff_id = b.id;
            am.buff_value = b.value;
            am.op = op;
            dispatch(am, *filter, {RefKind::Ship, 0}, m->attribute_id(), std::nullopt, 1);
        }
    }

    // The skills of one group in ascending position, so a group filter on the pilot does not test every skill.
    const std::vector<std::uint32_t>& skills_in_group(std::int32_t group) {
        // Built once from the skills of pass_1, whose positions do not change afterwards. With no
        // skills at all there is nothing to build and the empty list below is returned.
        if (skills_by_group_.empty() && !c_.skills.empty()) {
            for (std::uint32_t i = 0; i < c_.skills.size(); ++i) skills_by_group_[c_.skills[i].group_id].push_back(i);
        }
        static const std::vector<std::uint32_t> kNone;
        auto it = skills_by_group_.find(group);
        return it == skills_by_group_.end() ? kNone : it->second;
    }

    // Reads the base values, before any modifier acts. A skill id of 0 means that the place is
    // unused and sets no bit.
    static void read_required_skills(CalcItem& item) {
        item.required_skill_bits = 0;
        for (int k = 0; k < 6; ++k) {
            auto it = item.attributes.find(kRequiredSkills[k]);
            item.required_skills[k] = it == item.attributes.end() ? 0 : static_cast<std::int32_t>(it->second.base);
            if (item.required_skills[k] != 0) item.required_skill_bits |= skill_bit(item.required_skills[k]);
        }
    }

    // Skill ids 64 apart share a bit, as 3300 and 3364 both give bit 36. A clear bit therefore
    // proves that a skill is not required, while a set bit only calls for the full comparison.
    static std::uint64_t skill_bit(std::int32_t skill) { return std::uint64_t{1} << (static_cast<std::uint32_t>(skill) & 63); }

    bool requires_skill(const CalcItem& item, std::int32_t skill) const {
        // Most items are tested against skills they do not need: one bit answers those.
        if (skill == 0 || !(item.required_skill_bits & skill_bit(skill))) return false;
        return std::find(std::begin(item.required_skills), std::end(item.required_skills), skill) != std::end(item.required_skills);
    }

    // Finds the items a modifier reaches and hangs its own copy on the attribute of each. Nothing
    // is calculated here, and sources that are not in force are attached all the same.
    void dispatch(const AttachedModifier& am, const Filter& filter, ItemRef location, std::int32_t attribute,
                  std::optional<std::int32_t> source_category, std::uint32_t quantity) {
        const fb::DogmaAttribute* row = sde().attribute_by_id(attribute);
        // An attribute unknown to the data counts as not stackable, so its modifiers are penalised
        // unless the source is exempt.
        const bool penalised = (row == nullptr || !row->stackable()) && !(source_category && exempt_from_stacking(*source_category));
        auto attach = [&](ItemRef target) {
            CalcItem* item = c_.get(target);
            if (item == nullptr) return;
            // A modifier may act on an attribute its target does not list. It is then created with
            // the default as base, so that evaluation has something to start from.
            auto [it, created] = item->attributes.try_emplace(attribute);
            if (created) it->second.base = row ? row->default_value() : 0.0;
            AttachedModifier copy = am;
            copy.penalised = penalised;
            // A stack of five drones gives a bonus to another item five times, but each drone
            // improves itself only once.
            copy.count = (!am.from_buff && target == am.source) ? 1 : quantity;
            it->second.modifiers.push_back(copy);
        };
        auto group_ok = [&](const CalcItem& item) { return filter.kind != FilterKind::LocationGroup || item.group_id == filter.value; };
        bool at_hull = location.kind == RefKind::Ship, at_character = location.kind == RefKind::Character;
        switch (filter.kind) {
            case FilterKind::Item:
                attach(location);
                return;
            case FilterKind::Location:
            case FilterKind::LocationGroup:
                if (at_hull) {
                    if (group_ok(c_.ship)) attach(location);
                    // A location on the hull takes in the hull itself, the racks and the charges
                    // loaded in them. Drones, fighters, cargo, implants and boosters are not
                    // reached.
                    for (std::uint32_t i = 0; i < c_.items.size(); ++i) {
                        if (!is_rack(c_.items[i].slot)) continue;
                        if (group_ok(c_.items[i])) attach({RefKind::Item, i});
                        if (c_.charges[i] && group_ok(*c_.charges[i])) attach({RefKind::Charge, i});
                    }
                } else if (at_character) {
                    if (group_ok(c_.character)) attach(location);
                    // On the pilot the location means the character, the skills, and the implants
                    // and boosters.
                    if (filter.kind == FilterKind::LocationGroup) {
                        for (std::uint32_t i : skills_in_group(filter.value)) attach({RefKind::Skill, i});
                    } else {
                        for (std::uint32_t i = 0; i < c_.skills.size(); ++i) attach({RefKind::Skill, i});
                    }
                    for (std::uint32_t i = 0; i < c_.items.size(); ++i)
                        if ((c_.items[i].slot == fit::SlotType::Implant || c_.items[i].slot == fit::SlotType::Booster) && group_ok(c_.items[i]))
                            attach({RefKind::Item, i});
                } else if (const CalcItem* item = c_.get(location); item && group_ok(*item)) {
                    // Any other location contains nothing but itself.
                    attach(location);
                }
                return;
            case FilterKind::LocationRequiredSkill:
                if (at_character) {
                    for (std::uint32_t i = 0; i < c_.items.size(); ++i) {
                        if (c_.items[i].slot != fit::SlotType::Implant && c_.items[i].slot != fit::SlotType::Booster) continue;
                        if (requires_skill(c_.items[i], filter.value)) attach({RefKind::Item, i});
                        if (c_.charges[i] && requires_skill(*c_.charges[i], filter.value)) attach({RefKind::Charge, i});
                    }
                } else {
                    // Taken for every location except the pilot, so a skill filter placed on a
                    // module or charge searches the hull and its racks as well.
                    if (requires_skill(c_.ship, filter.value)) attach({RefKind::Ship, 0});
                    for (std::uint32_t i = 0; i < c_.items.size(); ++i) {
                        if (!is_rack(c_.items[i].slot)) continue;
                        if (requires_skill(c_.items[i], filter.value)) attach({RefKind::Item, i});
                        if (c_.charges[i] && requires_skill(*c_.charges[i], filter.value)) attach({RefKind::Charge, i});
                    }
                }
                return;
            case FilterKind::OwnerRequiredSkill:
                // The owner's reach does not depend on the slot, which is how drones and fighters
                // get their skill bonuses.
                if (requires_skill(c_.ship, filter.value)) attach({RefKind::Ship, 0});
                for (std::uint32_t i = 0; i < c_.items.size(); ++i)
                    if (requires_skill(c_.items[i], filter.value)) attach({RefKind::Item, i});
                for (std::uint32_t i = 0; i < c_.items.size(); ++i)
                    if (c_.charges[i] && requires_skill(*c_.charges[i], filter.value)) attach({RefKind::Charge, i});
                return;
        }
    }

    // Forgets the result and its trace but keeps the base and the modifiers, so that the next
    // request calculates anew. Values already derived from this attribute stay cached.
    void invalidate(CalcItem& item, std::int32_t attribute) {
        auto it = item.attributes.find(attribute);
        if (it == item.attributes.end()) return;
        it->second.value.reset();
        it->second.sources.clear();
    }

    // Plays through how an adaptive hardener shifts its resonances under the damage profile until
    // the states repeat, and pins their average as the hardener's values. Without a profile, any
    // of the attributes or a fitting hardener it leaves everything as it was.
    void reactive_armor() {
        if (!c_.reactive_profile) return;
        const char* kNames[] = {"armorEmDamageResonance", "armorExplosiveDamageResonance", "armorKineticDamageResonance",
                                "armorThermalDamageResonance"};
        std::int32_t ids[4];
        for (int k = 0; k < 4; ++k) {
            auto id = c_.attribute_id(kNames[k]);
            if (!id) return;
            ids[k] = *id;
        }
        auto shift_id = c_.attribute_id("resistanceShiftAmount");
        if (!shift_id) return;
        std::optional<std::uint32_t> hardener;
        // Stops at the first active item that has all four resonances and lists the adaptive
        // effect; later ones are not simulated.
        for (std::uint32_t i = 0; i < c_.items.size() && !hardener; ++i) {
            const CalcItem& item = c_.items[i];
            if (item.state < 2 || item.slot == fit::SlotType::Cargo) continue;
            if (!std::all_of(std::begin(ids), std::end(ids), [&](std::int32_t id) { return item.attributes.count(id) > 0; })) continue;
            bool listed = item.type && item.type->dogma_effects() &&
                          std::any_of(item.type->dogma_effects()->begin(), item.type->dogma_effects()->end(),
                                      [](const fb::TypeDogmaEffect* e) { return e->effect_id() == kReactiveArmorEffect; });
            if (listed) hardener = i;
        }
        if (!hardener) return;
        ItemRef ref{RefKind::Item, *hardener};
        // The shift is given in percent: 6 becomes 0.06 of resonance per step.
        double s = c_.value(ref, *shift_id) / 100;
        // Also turns away NaN. A positive step is needed further down, where it is a divisor.
        if (!(s > 0)) return;
        using Vec = std::array<double, 4>;
        Vec b, p{c_.reactive_profile->em, c_.reactive_profile->explosive, c_.reactive_profile->kinetic, c_.reactive_profile->thermal};
        for (int k = 0; k < 4; ++k) b[k] = c_.value(ref, ids[k]);
        // Writes the resonances over the hardener's cached values, so its own modifiers are
        // bypassed, and clears the hull's, which then read the new numbers at the next request.
        auto give = [&](const Vec& r) {
            CalcItem& item = c_.items[*hardener];
            for (int k = 0; k < 4; ++k) item.attributes[ids[k]].value = r[k];
            for (int k = 0; k < 4; ++k) invalidate(c_.ship, ids[k]);
        };
        // Averages the states from `from` to the end; the range must not be empty, as its length
        // is the divisor.
        auto mean = [](const std::vector<Vec>& h, std::size_t from) {
            Vec m{0, 0, 0, 0};
            for (std::size_t i = from; i < h.size(); ++i)
                for (int k = 0; k < 4; ++k) m[k] += h[i][k];
            for (int k = 0; k < 4; ++k) m[k] /= static_cast<double>(h.size() - from);
            return m;
        };
        // Bounds the simulation, because rounding can keep the states from ever meeting again.
        constexpr std::size_t kMaxStates = 500;
        Vec r = b;
        std::vector<Vec> history;
        std::optional<Vec> result;
        while (history.size() < kMaxStates) {
            // Coming back to an earlier state means the rest would repeat, so the answer is the
            // mean from that state on. What came before it was only the approach. A state that
            // stopped moving is a circle of length one.
            for (std::size_t i = 0; i < history.size() && !result; ++i) {
                bool same = true;
                for (int k = 0; k < 4; ++k) same = same && std::fabs(history[i][k] - r[k]) <= 1e-9;
                if (same) result = mean(history, i);
            }
            if (result) break;
            history.push_back(r);
            give(r);
            Vec d;
            // What actually hurts is the profile's share times the hull's present resonance, which
            // already contains the hardener's last shift.
            for (int k = 0; k < 4; ++k) d[k] = p[k] * c_.value({RefKind::Ship, 0}, ids[k]);
            // No damage means no shift. The state stays the same, and the next turn finds it in
            // the history and ends the loop.
            if (std::all_of(d.begin(), d.end(), [](double x) { return x == 0; })) continue;
            int order[4] = {0, 1, 2, 3};
            // Least damage first; equal amounts keep the order em, explosive, kinetic, thermal.
            std::stable_sort(std::begin(order), std::end(order), [&](int x, int y) { return total_less(d[x], d[y]); });
            int zeros = static_cast<int>(std::count(d.begin(), d.end(), 0.0));
            // The two least damaging types give up resistance, or all undamaging ones if there are
            // more. With pure em damage, a step of 0.06 and all four at 0.85, three rise to 0.91
            // and em falls by the 0.18 taken, to 0.67.
            int donors = std::max(2, zeros);
            double taken = 0;
            for (int n = 0; n < donors; ++n) {
                int k = order[n];
                // A resonance does not rise above 1, so a donor near that limit gives less than a
                // full step.
                double room = 1 - r[k];
                double t = std::isnan(room) ? s : std::min(s, room);
                r[k] += t;
                taken += t;
            }
            // Never 0: the case of four undamaging types was left above, so there are at most
            // three donors.
            int receivers = 4 - donors;
            for (int n = donors; n < 4; ++n) r[order[n]] -= taken / receivers;
        }
        if (!result) {
            double smallest = std::min(1.0, *std::min_element(b.begin(), b.end()));
            // With no repetition found, the approach is skipped by estimate: the steps needed to
            // bring the smallest resonance up to 1, plus half as many again. With 0.85 and a step
            // of 0.06, 2.5 rounds up to 3, and 4.5 to 5 states. The cap leaves at least half the
            // history to average.
            double skip = std::ceil(std::ceil((1 - smallest) / s) * 1.5);
            std::size_t k = static_cast<std::size_t>(std::min(skip, static_cast<double>(kMaxStates / 2)));
            result = mean(history, k);
        }
        give(*result);
    }

    // The ids are copied first, so the loop does not walk the map while evaluation works on it.
    void evaluate_item(ItemRef ref) {
        CalcItem* item = c_.get(ref);
        if (item == nullptr) return;
        std::vector<std::int32_t> ids;
        ids.reserve(item->attributes.size());
        for (const auto& [id, av] : item->attributes) ids.push_back(id);
        for (std::int32_t id : ids) c_.value(ref, id);
    }

    // Fills the cached values that item_output reads; an attribute left out here and not needed by
    // another would be reported with its base.
    void evaluate_all() {
        evaluate_item({RefKind::Ship, 0});
        for (std::uint32_t i = 0; i < c_.projected.size(); ++i) evaluate_item({RefKind::Projected, i});
        if (c_.mode) evaluate_item({RefKind::Mode, 0});
        evaluate_item({RefKind::Character, 0});
        for (std::uint32_t i = 0; i < c_.items.size(); ++i) {
            evaluate_item({RefKind::Item, i});
            if (c_.charges[i]) evaluate_item({RefKind::Charge, i});
        }
        // Skills are not part of the output: their values matter only as modifier sources, and those are
        // evaluated on demand, so walking every skill attribute here would change nothing but the time.
    }

    // Overrides the cached result for attributes that no modifier can produce. Modifiers hanging
    // on the attribute are not consulted again.
    void set_value(CalcItem& item, std::int32_t attribute, double base, double value) {
        auto& av = item.attributes[attribute];
        av.base = base;
        av.value = value;
    }

    // Adds the values that need more than modifiers: capacitor duration and stable level, usable
    // subsystems and occupied fighter tubes. It runs after evaluate_all, from finished values.
    void pass_4() {
        auto delta = c_.attribute_id("capacitorPeakDelta"), capacity = c_.attribute_id("capacitorCapacity"),
             recharge = c_.attribute_id("rechargeRate"), load = c_.attribute_id("capacitorPeakLoad"),
             cycle = c_.attribute_id("cycleTime"), depletes = c_.attribute_id("capacitorDepletesIn");
        ItemRef hull{RefKind::Ship, 0};
        // Needs all six names in the data and the peak delta on the hull; otherwise the hull gets
        // no depletion time.
        if (delta && capacity && recharge && load && cycle && depletes && c_.ship.attributes.count(*delta)) {
            double result = simulate_capacitor(*delta, *capacity, *recharge, *load, *cycle);
            set_value(c_.ship, *depletes, 0, result);
        }
        auto percentage = c_.attribute_id("capacitorPeakDeltaPercentage"), stable = c_.attribute_id("capacitorStablePercentage");
        if (percentage && stable && c_.ship.attributes.count(*percentage)) {
            double q = c_.value(hull, *percentage);
            double level;
            // Solves the recharge curve for the level where it balances the load. A margin of 36
            // percent gives (0.6 + 1) / 2 = 0.8, squared 0.64, so 64 percent; a margin of 0 gives
            // 25, the peak of the curve. A negative margin has no balance and counts as 0.
            if (std::isnan(q)) level = 100;
            else if (q < 0) level = 0;
            else level = std::min(100.0, std::pow((std::sqrt(q / 100) + 1) / 2, 2) * 100);
            set_value(c_.ship, *stable, 100, level);
        }
        // One subsystem of each group the data has for the hull: maxSubSystems still counts a group the game
        // has taken out, a slot nothing can fill.
        if (auto most = c_.attribute_id("maxSubSystems"); most && c_.ship.attributes.count(*most)) {
            auto groups = static_cast<double>(c_.sde->subsystem_groups_for_hull(c_.ship.type_id));
            // Only ever lowers the number: 5 with four groups becomes 4. If the data offers the
            // hull no groups at all, the listed number stands.
            if (groups > 0 && c_.value(hull, *most) > groups) set_value(c_.ship, *most, c_.ship.attributes[*most].base, groups);
        }
        auto tubes = c_.attribute_id("fighterTubes");
        // Fighters placed on a hull without tubes still get their counts.
        bool any_tube = std::any_of(c_.items.begin(), c_.items.end(), [](const CalcItem& i) { return i.slot == fit::SlotType::FighterTube; });
        if ((tubes && c_.ship.attributes.count(*tubes)) || any_tube) {
            auto count_where = [&](const char* flag) {
                std::optional<std::int32_t> id;
                // Without a flag every item in a tube is counted, each entry once whatever its
                // quantity.
                if (flag != nullptr) id = c_.attribute_id(flag);
                double n = 0;
                for (const auto& i : c_.items) {
                    if (i.slot != fit::SlotType::FighterTube) continue;
                    if (!id) ++n;
                    else if (auto it = i.attributes.find(*id); it != i.attributes.end() && it->second.base != 0) ++n;
                }
                return n;
            };
            auto put = [&](const char* name, const char* flag) {
                auto id = c_.attribute_id(name);
                // An unknown flag must stop here, since count_where would take the empty id for
                // "no flag" and count all tubes.
                if (!id || (flag && !c_.attribute_id(flag))) return;
                set_value(c_.ship, *id, 0, count_where(flag));
            };
            put("fighterTubesUsed", nullptr);
            put("fighterLightSlotsUsed", "fighterSquadronIsLight");
            put("fighterSupportSlotsUsed", "fighterSquadronIsSupport");
            put("fighterHeavySlotsUsed", "fighterSquadronIsHeavy");
        }
    }

    // Seconds until the capacitor is empty, or -1 when it holds. Consumers whose cycle cannot advance the
    // clock (no positive, finite period, or an amount that is not finite) are left out, and the run stops
    // at a bound, so no fit can keep the page busy.
    double simulate_capacitor(std::int32_t delta, std::int32_t capacity, std::int32_t recharge, std::int32_t load, std::int32_t cycle) {
        ItemRef hull{RefKind::Ship, 0};
        // At its peak the recharge covers the load, so there is nothing to simulate.
        if (c_.value(hull, delta) >= 0) return -1;
        struct Consumer {
            double amount, period, next;
        };
        std::vector<Consumer> consumers;
        double per_second = 0;
        for (std::uint32_t i = 0; i < c_.items.size(); ++i) {
            const CalcItem& item = c_.items[i];
            if (!item.slot) continue;
            auto s = *item.slot;
            if (s != fit::SlotType::High && s != fit::SlotType::Medium && s != fit::SlotType::Low && s != fit::SlotType::Rig &&
                s != fit::SlotType::Subsystem)
                continue;
            // Modules that are not active, or lack one of the two attributes, draw nothing of
            // their own.
            if (item.state < 2 || !item.attributes.count(load) || !item.attributes.count(cycle)) continue;
            double period = c_.value({RefKind::Item, i}, cycle);
            // The load is per second and the period in milliseconds: a load of 5 over 10000 ms
            // takes 50 at the start of each cycle, times the quantity.
            double amount = period * c_.value({RefKind::Item, i}, load) / 1000 * item.quantity;
            if (!(period > 0) || !std::isfinite(period) || !std::isfinite(amount)) continue;
            consumers.push_back({amount, period, 0});
            per_second += amount / period * 1000;
        }
        // The part of the hull's load that the consumers do not explain, drained evenly over time
        // instead of in bursts.
        double extra = c_.value(hull, load) - per_second;
        if (!(extra > 0) && consumers.empty()) return -1;
        double cap_max = c_.value(hull, capacity);
        // A hull without capacitor is empty from the start.
        if (cap_max <= 0) return 0;
        double tau = c_.value(hull, recharge);
        double cap = cap_max, t0 = 0, t1 = 0;
        for (std::uint64_t events = 0; events < kCapacitorMaxEvents && t1 <= kCapacitorHorizonMs; ++events) {
            double dt = t1 - t0;
            // The closed form of the recharge curve covers the whole gap between two events in one
            // step. From 25 of 100 after a fifth of the recharge time, the root 0.5 becomes 1 -
            // 0.5 * 0.368 = 0.816, which squared gives about 66.6. The even drain is then taken
            // off.
            cap = cap_max * std::pow(1 + (std::sqrt(cap / cap_max) - 1) * std::exp(-5 * dt / tau), 2) - extra * dt / 1000;
            // A recharge time of 0 makes the first exponent 0 / 0; such a capacitor counts as
            // full.
            if (std::isnan(cap)) cap = cap_max;
            for (auto& c : consumers) {
                // All consumers start with next at 0, so they fire together at the first event,
                // the worst case. Each one moves on by its own period.
                if (c.next <= t1) {
                    cap -= c.amount;
                    c.next += c.period;
                }
            }
            // Capped after the consumers, because a negative amount adds charge and could lift the
            // level above the maximum.
            cap = std::min(cap_max, cap);
            if (cap <= 0) return t1 / 1000;
            // With an even drain alone there are no events to jump to, so the clock moves in steps
            // of one second.
            double next = t1 + 1000;
            if (!consumers.empty()) {
                next = consumers.front().next;
                for (const auto& c : consumers) next = std::min(next, c.next);
            }
            t0 = t1;
            t1 = next;
        }
        // Still charged when the time or event bound is reached, which is reported as holding.
        return -1;
    }

    // Gathers what one item sends to other ships: its warfare buffs and the effects in force that
    // point outward. With base_values the stored numbers are read instead of evaluated ones.
    void collect_projection(ItemRef ref, fit::Projection& out, bool base_values) {
        CalcItem* item = c_.get(ref);
        if (item == nullptr) return;
        auto read = [&](std::int32_t id) {
            // `at` does not throw here, because each caller has checked that the attribute is
            // present.
            return base_values ? item->attributes.at(id).base : c_.value(ref, id);
        };
        if (!names_resolved_) resolve_names();
        for (int n = 0; n < 4; ++n) {
            auto id_attr = buff_ids_[n];
            auto value_attr = buff_values_[n];
            if (!id_attr || !value_attr || !item->attributes.count(*id_attr) || !item->attributes.count(*value_attr)) continue;
            auto id = static_cast<std::int32_t>(read(*id_attr));
            double value = read(*value_attr);
            // An id or a value of 0 marks an unused buff place.
            if (id != 0 && value != 0) out.buffs.push_back({id, value});
        }
        if (!item->type || !item->type->dogma_effects() || item->quantity == 0) return;
        for (const auto* te : *item->type->dogma_effects()) {
            const fb::DogmaEffect* effect = sde().effect_by_id(te->effect_id());
            if (effect == nullptr || !effect->modifiers()) continue;
            std::uint8_t es = effect_state(effect->effect_category());
            if (item->slot == fit::SlotType::Rig && es == 0) es = 1;
            // The same rule by which Calc::value decides whether a modifier counts; the two have
            // to change together.
            bool in_force = es < 4 ? es <= item->state : item->state > 1;
            if (!in_force) continue;
            // One outward modifier is enough to send the whole effect. The receiving side sorts
            // out the modifiers that are not meant for it.
            bool outward = std::any_of(effect->modifiers()->begin(), effect->modifiers()->end(),
                                       [](const fb::DogmaModifier* m) { return m->domain() == 5 || m->domain() == 6; });
            if (!outward) continue;
            fit::ProjectedEffect pe;
            pe.type_id = item->type_id;
            pe.effect_id = effect->id();
            // Sends along the attributes the receiver will read: strengths, range, falloff and the
            // resistance id. Those the item lacks are left out, as is an id of 0, which means the
            // effect names none.
            auto take = [&](std::int32_t id) {
                if (id != 0 && item->attributes.count(id)) pe.attributes[id] = read(id);
            };
            for (const auto* m : *effect->modifiers()) take(m->modifying_attribute_id());
            take(effect->range_attribute_id());
            take(effect->falloff_attribute_id());
            take(kRemoteResistanceId);
            // One entry per unit, because the receiver treats each incoming effect as a single
            // item: three drones send three equal effects.
            for (std::uint32_t q = 0; q < item->quantity; ++q) out.effects.push_back(pe);
        }
    }

    void outgoing() {
        collect_projection({RefKind::Ship, 0}, c_.outgoing, false);
        if (c_.mode) collect_projection({RefKind::Mode, 0}, c_.outgoing, false);
        for (std::uint32_t i = 0; i < c_.items.size(); ++i) collect_projection({RefKind::Item, i}, c_.outgoing, false);
        for (std::uint32_t i = 0; i < c_.items.size(); ++i)
            if (c_.charges[i]) collect_projection({RefKind::Charge, i}, c_.outgoing, false);
    }

public:
    // Treats the type as a hull in state 4, so its effects are in force, and reads base values,
    // since none of the modifier passes runs here. An unknown type projects nothing.
    fit::Projection beacon(std::int32_t type_id) {
        resolve_names();
        c_.ship = build(type_id, 4, 4);
        fit::Projection out;
        if (c_.ship.type) collect_projection({RefKind::Ship, 0}, out, true);
        return out;
    }

private:
    // Before the calculation's containers: they take the arena when made and must die before it.
    Arena arena_;
    // Stands before c_ because containers pick up the current arena when they are made. It stays
    // current as long as the Calculator lives, so nested Calculators must be destroyed in reverse
    // order.
    ArenaScope arena_scope_{arena_};
    const fit::Fit& fit_;
    Calc c_;
    bool names_resolved_ = false;
    std::map<std::int32_t, std::vector<std::uint32_t>> skills_by_group_;  // built at the first group filter
    std::optional<std::int32_t> security_named_, security_modifier_;
    std::optional<std::int32_t> buff_ids_[4], buff_values_[4];
};

// Turns a trace entry into its output form. A buff is named by its id; other sources by their
// position in the fit, except skills, which are named by type id because they do not appear in the
// output.
SourceOutput source_output(const Calc& c, const SourceTrace& t) {
    const AttachedModifier& m = *t.modifier;
    SourceOutput s;
    if (m.from_buff) {
        s.from = "buff";
        s.from_id = m.buff_id;
    } else {
        switch (m.source.kind) {
            case RefKind::Ship: s.from = "ship"; break;
            case RefKind::Mode: s.from = "mode"; break;
            case RefKind::Character: s.from = "character"; break;
            case RefKind::Item: s.from = "item"; s.from_index = m.source.index; break;
            case RefKind::Charge: s.from = "charge"; s.from_index = m.source.index; break;
            case RefKind::Skill: s.from = "skill"; s.from_type_id = c.skills[m.source.index].type_id; break;
            case RefKind::Projected: s.from = "projected"; s.from_index = m.source.index; break;
        }
        s.effect_id = m.effect_id;
        s.source_attribute_id = m.modifying_attribute;
    }
    s.op = m.op;
    s.value = t.value;
    s.quantity = t.quantity;
    s.penalty = t.penalty;
    s.applied = t.applied;
    return s;
}

ItemOutput item_output(const Calc& c, const CalcItem& item, bool trace) {
    ItemOutput out;
    // States inside a calculation go up to 4, but the output knows only 0 to 3.
    out.state = static_cast<fit::State>(std::min<std::uint8_t>(item.state, 3));
    out.max_state = static_cast<fit::State>(std::min<std::uint8_t>(item.max_state, 3));
    out.attributes.reserve(item.attributes.size());
    for (const auto& [id, av] : item.attributes) {
        // A value that was never requested falls back on the base.
        AttributeOutput a{av.base, av.value.value_or(av.base), std::nullopt};
        if (trace && !av.sources.empty()) {
            a.sources.emplace();
            for (const auto& t : av.sources) a.sources->push_back(source_output(c, t));
        }
        out.attributes.emplace_back(id, std::move(a));
    }
    return out;
}

// Items keep the positions of the fit, cargo included, so that the indexes in the traces point at
// the right entries.
Calculation output(const Calc& c, const fit::Fit& fit, const fit::Options& options) {
    Calculation out;
    out.ship = item_output(c, c.ship, options.sources);
    if (c.mode) out.mode = item_output(c, *c.mode, options.sources);
    for (std::size_t i = 0; i < c.items.size(); ++i) {
        const CalcItem& item = c.items[i];
        if (item.slot == fit::SlotType::Cargo) {
            ItemOutput cargo;  // never in effect: no attributes, offline
            out.items.push_back(std::move(cargo));
            continue;
        }
        ItemOutput io = item_output(c, item, options.sources);
        if (c.charges[i]) io.charge.push_back(item_output(c, *c.charges[i], options.sources));
        out.items.push_back(std::move(io));
    }
    out.character = item_output(c, c.character, options.sources);
    out.buffs = c.buffs;
    out.outgoing = c.outgoing;
    (void)fit;
    return out;
}

}  // namespace

// Evaluates one attribute by asking for the values its modifiers read, which may in turn evaluate
// others, and caches the result. Operators apply in enum order: a base of 100 with 20 added and
// then 10 percent gives 132, not 130.
double Calc::value(ItemRef ref, std::int32_t attribute_id) {
    CalcItem* item = get(ref);
    auto fallback = [&] {
        const auto* row = sde->attribute_by_id(attribute_id);
        return row ? static_cast<double>(row->default_value()) : 0.0;
    };
    if (item == nullptr) return fallback();
    auto it = item->attributes.find(attribute_id);
    if (it == item->attributes.end()) return fallback();
    AttributeValue& av = it->second;
    // Also the way in for values pinned from outside, such as the adapted resonances and the spool
    // bonus.
    if (av.value) return *av.value;
    // An attribute that feeds itself through others answers the inner request with its base, so a circle
    // in the data ends instead of exhausting the stack.
    if (av.evaluating) return av.base;
    // Marks the attribute as in progress for the whole recursion; the mark is cleared only after
    // the final value is stored.
    av.evaluating = true;
    const zav_data::fb::DogmaAttribute* row = sde->attribute_by_id(attribute_id);
    double value = av.base;
    ArenaVector<SourceTrace> traces;
    // Modifiers are read by index: evaluating a source may create attributes on this item, which moves map
    // nodes never, but the modifier list of this attribute is not touched by anyone else meanwhile.
    const std::size_t count = av.modifiers.size();
    unsigned present = 0;  // operators that occur, so an attribute without modifiers costs no list
    // Bit n stands for operator n, so PreMul and PostPercent together give 130.
    for (const auto& m : av.modifiers) present |= 1u << static_cast<int>(m.op);
    // Takes the lowest set bit and clears it, which visits the operators in enum order and skips
    // those that do not occur.
    for (unsigned left = present; left != 0; left &= left - 1) {
        const int op_index = std::countr_zero(left);
        auto op = static_cast<Operator>(op_index);
        ArenaVector<double> plain;
        struct Penalised {
            double x;
            std::optional<std::size_t> trace;
        };
        ArenaVector<Penalised> positive, negative;
        bool assigned = false;
        for (std::size_t i = 0; i < count; ++i) {
            const AttachedModifier& m = it->second.modifiers[i];
            if (m.op != op) continue;
            bool in_force = true;
            if (!m.from_buff) {
                const CalcItem* source = get(m.source);
                if (source == nullptr) continue;
                // An effect below state 4 needs its source at that state or higher; the others
                // need a source that is active.
                in_force = m.effect_state < 4 ? m.effect_state <= source->state : source->state > 1;
            }
            // Modifiers not in force are evaluated only for the trace, where they appear as not
            // applied.
            if (!in_force && !trace) continue;
            double v = m.from_buff ? m.buff_value : this->value(m.source, m.modifying_attribute);
            // The hull's resistance scales the modifier's value before it is turned into a factor.
            if (m.resisted) v *= this->value({RefKind::Ship, 0}, m.resistance_attribute);
            if (!in_force) {
                traces.push_back({&m, v, m.count, std::nullopt, false});
                continue;
            }
            // Brings all multiplying operators to the form 1 + x: a multiplier of 1.2 gives 0.2, a
            // divisor of 0.8 gives 0.25, and 15 percent gives 0.15. This lets one penalty rule
            // serve them all.
            double x = v;
            switch (op) {
                case Operator::PreMul: case Operator::PostMul: x = v - 1; break;
                case Operator::PreDiv: case Operator::PostDiv: x = 1 / v - 1; break;
                case Operator::ModSub: x = -v; break;
                case Operator::PostPercent: x = v / 100; break;
                default: break;
            }
            if (m.penalised && penalisable(op)) {
                // NaN goes with the bonuses: it poisons the value either way, and sorts first there.
                auto& list = (x >= 0 || std::isnan(x)) ? positive : negative;
                // Each unit of a stack becomes an entry of its own, so equal units are penalised
                // among themselves.
                for (std::uint32_t n = 0; n < m.count; ++n) {
                    std::optional<std::size_t> t;
                    if (trace) {
                        traces.push_back({&m, v, 1, std::nullopt, true});
                        // Remembered by position, as the penalty is known only after sorting and
                        // the trace list may still be reallocated.
                        t = traces.size() - 1;
                    }
                    list.push_back({x, t});
                }
            } else {
                // Unpenalised units act in full, so the trace shows them as one line with a
                // quantity.
                for (std::uint32_t n = 0; n < m.count; ++n) plain.push_back(x);
                if (trace) traces.push_back({&m, v, m.count, std::nullopt, true});
            }
            assigned = true;
        }
        switch (op) {
            case Operator::PreMul: case Operator::PreDiv: case Operator::PostMul: case Operator::PostDiv: case Operator::PostPercent:
                for (double x : plain) value *= 1 + x;
                // Bonuses and reductions are ranked separately, so a strong reduction does not
                // weaken a bonus. The strongest of each list acts in full.
                for (auto* list : {&positive, &negative}) {
                    std::stable_sort(list->begin(), list->end(), [](const Penalised& a, const Penalised& b) { return larger_magnitude(a.x, b.x); });
                    for (std::size_t n = 0; n < list->size(); ++n) {
                        // Factors fall as 1, 0.869, 0.571, 0.283 with rank. Two bonuses of 20
                        // percent give 1.2 * (1 + 0.869 * 0.2), about 1.409 instead of 1.44.
                        double factor = std::pow(kStackingBase, static_cast<double>(n * n));
                        value *= 1 + factor * (*list)[n].x;
                        if ((*list)[n].trace) traces[*(*list)[n].trace].penalty = factor;
                    }
                }
                break;
            case Operator::ModAdd: case Operator::ModSub:
                for (double x : plain) value += x;
                break;
            case Operator::PreAssign: case Operator::PostAssign: {
                if (!assigned || plain.empty()) break;
                // An assignment discards what was calculated so far. Of several candidates the
                // best for the pilot is taken: 3 and 7 give 7 when high is good, otherwise 3,
                // which also holds for an attribute unknown to the data.
                bool high = row != nullptr && row->high_is_good();
                // NaN takes part only when every candidate is NaN; otherwise the pick ignores it.
                std::optional<double> pick;
                for (double x : plain) {
                    if (std::isnan(x)) continue;
                    if (!pick || (high ? x > *pick : x < *pick)) pick = x;
                }
                value = pick ? *pick : std::numeric_limits<double>::quiet_NaN();
                break;
            }
        }
    }
    // The limits are attributes of the same item and are evaluated like any other. The upper limit
    // is applied last, so it wins if the two contradict each other.
    if (row != nullptr && row->min_attribute_id() != 0) value = std::max(value, this->value(ref, row->min_attribute_id()));
    if (row != nullptr && row->max_attribute_id() != 0) value = std::min(value, this->value(ref, row->max_attribute_id()));
    // The node is where it was: inserts never move map nodes, and nothing erases during a calculation.
    it->second.value = value;
    it->second.evaluating = false;
    // Kept only with the value it explains; invalidate clears both together.
    if (trace) it->second.sources = std::move(traces);
    return value;
}

Calculation calculate(const zav_data::Sde& sde, const fit::Fit& fit, const fit::Options& options) {
    Calculator first(sde, fit, options);
    Calc& run = first.run();
    // Copies the result out while the Calculator that owns `done` is still alive, and validates
    // against the same fit that was calculated.
    auto finish = [&](Calc& done, const fit::Fit& f) {
        Calculation out = output(done, f, options);
        if (options.validate) out.violations = validate::validate(done, f);
        return out;
    };
    // Nothing acts back on the fit itself, so the first run is already the answer.
    if (run.outgoing.buffs.empty()) return finish(run, fit);
    // A fit's own command bursts apply to itself: run again with them incoming.
    fit::Fit again = fit;
    // The second run starts again from the fit's own data, so the first leaves no trace in its
    // values. Own and foreign buffs with the same id do not add up, because pass_1 keeps one per
    // id. The second run's outgoing buffs are reported but not fed back again.
    for (const auto& b : run.outgoing.buffs) again.incoming.buffs.push_back(b);
    // `first` is still alive, so the two arenas nest, and `second` restores the earlier one when
    // it is destroyed.
    Calculator second(sde, again, options);
    return finish(second.run(), again);
}

fit::Projection beacon(const zav_data::Sde& sde, std::int32_t type_id) {
    fit::Fit none;
    Calculator calculator(sde, none, {});
    return calculator.beacon(type_id);
}

}  // namespace zav_dogma_engine::calculate
