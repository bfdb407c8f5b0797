#pragma once
// One calculation of a fit: the items with their attributes, the modifiers attached to them, and the
// evaluation of every value. Nothing outlives a call.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "fit.hpp"
#include "sde/data.hpp"

namespace zav_dogma_engine::calculate {

enum class RefKind : std::uint8_t { Ship, Mode, Item, Charge, Skill, Character, Projected };

struct ItemRef {
    RefKind kind = RefKind::Ship;
    std::uint32_t index = 0;
    bool operator==(const ItemRef&) const = default;
};

enum class Operator : std::uint8_t { PreAssign, PreMul, PreDiv, ModAdd, ModSub, PostMul, PostDiv, PostPercent, PostAssign };
inline constexpr const char* kOperatorNames[] = {"pre_assign", "pre_mul",  "pre_div",      "mod_add",    "mod_sub",
                                                 "post_mul",   "post_div", "post_percent", "post_assign"};

struct AttachedModifier {
    bool from_buff = false;
    ItemRef source;              // when not a buff
    std::int32_t buff_id = 0;    // when a buff
    std::optional<std::int32_t> effect_id;
    std::uint8_t effect_state = 0;
    std::int32_t modifying_attribute = 0;
    double buff_value = 0;
    bool resisted = false;
    std::int32_t resistance_attribute = 0;
    Operator op = Operator::ModAdd;
    bool penalised = false;
    std::uint32_t count = 1;
};

// One modifier met while evaluating an attribute, for the output's trace.
struct SourceTrace {
    const AttachedModifier* modifier = nullptr;
    double value = 0;
    std::uint32_t quantity = 1;
    std::optional<double> penalty;
    bool applied = true;
};

struct AttributeValue {
    double base = 0;
    std::optional<double> value;
    std::vector<AttachedModifier> modifiers;
    std::vector<SourceTrace> sources;
    bool evaluating = false;
};

struct CalcItem {
    std::int32_t type_id = 0;
    std::int32_t group_id = 0, category_id = 0;
    std::optional<fit::SlotType> slot;
    std::uint32_t quantity = 1;
    std::uint8_t state = 0, max_state = 0;
    bool exists = true;
    std::map<std::int32_t, AttributeValue> attributes;
    std::optional<std::set<std::int32_t>> fighter_abilities;
    std::set<std::int32_t> booster_side_effects;
    const zav_data::fb::Type* type = nullptr;
    const zav_data::fb::Type* mutation_base = nullptr;
    std::int32_t required_skills[6] = {};  // base values of requiredSkill1…6, read once for the skill filters
};

struct Calc {
    const zav_data::Sde* sde = nullptr;
    bool trace = false;
    CalcItem ship;
    std::optional<CalcItem> mode;
    CalcItem character;
    std::vector<CalcItem> items;
    std::vector<std::optional<CalcItem>> charges;  // beside items
    std::vector<CalcItem> skills;
    std::vector<CalcItem> projected;
    std::vector<fit::ProjectedBuff> buffs;         // kept incoming buffs, ascending id
    std::optional<fit::DamageProfile> reactive_profile;
    fit::Projection outgoing;

    CalcItem* get(ItemRef ref);
    // The evaluated value; the attribute's default when the item lacks it; 0 for an unknown attribute.
    double value(ItemRef ref, std::int32_t attribute_id);
    std::optional<std::int32_t> attribute_id(const char* name) const { return sde->attribute_id_by_name(name); }
};

}  // namespace zav_dogma_engine::calculate
