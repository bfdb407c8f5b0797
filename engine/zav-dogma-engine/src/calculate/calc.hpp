#pragma once
// One calculation of a fit: the items with their attributes, the modifiers attached to them, and the
// evaluation of every value. Nothing outlives a call.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "fit.hpp"
#include "sde/data.hpp"

namespace zav_dogma_engine::calculate {

// The memory of one calculation: thousands of attribute nodes and modifier lists that all die together, so
// they are carved from a few large blocks instead of one heap call each, and freed as the blocks.
class Arena {
public:
    Arena() = default;
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;

    // `align` is a power of two.
    void* allocate(std::size_t size, std::size_t align) {
        std::size_t pad = (0 - reinterpret_cast<std::uintptr_t>(next_)) & (align - 1);
        if (pad + size > left_) return grow(size, align);
        void* p = next_ + pad;
        next_ += pad + size;
        left_ -= pad + size;
        return p;
    }

private:
    static constexpr std::size_t kBlock = 64 * 1024;

    void* grow(std::size_t size, std::size_t align) {
        std::size_t block = std::max(kBlock, size + align);
        blocks_.emplace_back(new std::byte[block]);  // not zeroed: every byte is written before it is read
        next_ = blocks_.back().get();
        left_ = block;
        return allocate(size, align);
    }

    std::vector<std::unique_ptr<std::byte[]>> blocks_;
    std::byte* next_ = nullptr;
    std::size_t left_ = 0;
};

// The arena of the calculation running on this thread; none outside one, where the heap serves.
inline thread_local Arena* current_arena = nullptr;

// Makes `arena` the current one while it lives; calculations nest (a second run inside the first).
class ArenaScope {
public:
    explicit ArenaScope(Arena& arena) : previous_(current_arena) { current_arena = &arena; }
    ~ArenaScope() { current_arena = previous_; }
    ArenaScope(const ArenaScope&) = delete;
    ArenaScope& operator=(const ArenaScope&) = delete;

private:
    Arena* previous_;
};

// Takes the current arena when made, so containers nested in map values find it without being told.
template <typename T>
struct ArenaAllocator {
    using value_type = T;
    using propagate_on_container_copy_assignment = std::true_type;
    using propagate_on_container_move_assignment = std::true_type;
    using propagate_on_container_swap = std::true_type;

    Arena* arena;
    ArenaAllocator() noexcept : arena(current_arena) {}
    template <typename U>
    ArenaAllocator(const ArenaAllocator<U>& other) noexcept : arena(other.arena) {}

    T* allocate(std::size_t n) {
        if (arena == nullptr) return std::allocator<T>().allocate(n);
        return static_cast<T*>(arena->allocate(n * sizeof(T), alignof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (arena == nullptr) std::allocator<T>().deallocate(p, n);
    }
    template <typename U>
    bool operator==(const ArenaAllocator<U>& other) const noexcept { return arena == other.arena; }
    template <typename U>
    bool operator!=(const ArenaAllocator<U>& other) const noexcept { return arena != other.arena; }
};

template <typename T>
using ArenaVector = std::vector<T, ArenaAllocator<T>>;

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
    ArenaVector<AttachedModifier> modifiers;
    ArenaVector<SourceTrace> sources;
    bool evaluating = false;
};

struct CalcItem {
    std::int32_t type_id = 0;
    std::int32_t group_id = 0, category_id = 0;
    std::optional<fit::SlotType> slot;
    std::uint32_t quantity = 1;
    std::uint8_t state = 0, max_state = 0;
    bool exists = true;
    std::map<std::int32_t, AttributeValue, std::less<std::int32_t>, ArenaAllocator<std::pair<const std::int32_t, AttributeValue>>> attributes;
    std::optional<std::set<std::int32_t>> fighter_abilities;
    std::set<std::int32_t> booster_side_effects;
    const zav_data::fb::Type* type = nullptr;
    const zav_data::fb::Type* mutation_base = nullptr;
    std::int32_t required_skills[6] = {};  // base values of requiredSkill1…6, read once for the skill filters
    std::uint64_t required_skill_bits = 0;  // bit (id mod 64) of each of them, a quick "not required"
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

// In the header: every modifier and every evaluation asks for its item.
inline CalcItem* Calc::get(ItemRef ref) {
    switch (ref.kind) {
        case RefKind::Ship: return &ship;
        case RefKind::Mode: return mode ? &*mode : nullptr;
        case RefKind::Character: return &character;
        case RefKind::Item: return ref.index < items.size() ? &items[ref.index] : nullptr;
        case RefKind::Charge: return ref.index < charges.size() && charges[ref.index] ? &*charges[ref.index] : nullptr;
        case RefKind::Skill: return ref.index < skills.size() ? &skills[ref.index] : nullptr;
        case RefKind::Projected: return ref.index < projected.size() ? &projected[ref.index] : nullptr;
    }
    return nullptr;
}

}  // namespace zav_dogma_engine::calculate
