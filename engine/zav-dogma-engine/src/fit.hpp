/*
 * Plain value types, compared member by member, with Fit as the root that owns all the others
 * except Options. The readers in fit_io.hpp start from a default-constructed record and overwrite
 * what the input gives, so the initialisers here are the defaults for omitted optional keys. Each
 * name table is searched to read an enum and indexed to write it, so its entries must stay in
 * enumerator order.
 */
#pragma once
// The one description of a fitted ship that every reader produces, every writer consumes and the
// calculation evaluates; the argument records of the engine's exports.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zav_dogma_engine::fit {

// A new kind needs its name at the same position in kSlotTypeNames and a case in index_width,
// which otherwise reports no index for it.
enum class SlotType : std::uint8_t {
    High, Medium, Low, Rig, Subsystem, Service, FighterTube, FighterBay, Implant, Booster, DroneBay, Cargo,
};
inline constexpr const char* kSlotTypeNames[] = {"high",         "medium",      "low",     "rig",
                                                 "subsystem",    "service",     "fighter_tube", "fighter_bay",
                                                 "implant",      "booster",     "drone_bay", "cargo"};

enum class State : std::uint8_t { Offline, Online, Active, Overload };
inline constexpr const char* kStateNames[] = {"offline", "online", "active", "overload"};

enum class Security : std::uint8_t { HighSec, LowSec, NullSec, Wormhole };
inline constexpr const char* kSecurityNames[] = {"high_sec", "low_sec", "null_sec", "wormhole"};

// Which slot kinds carry an index, and how wide it is.
enum class IndexWidth : std::uint8_t { None, U8, U16 };
IndexWidth index_width(SlotType type);

struct Slot {
    SlotType type = SlotType::Cargo;
    // Wide enough for both index widths; read_slot holds the U8 kinds to 255.
    std::optional<std::uint16_t> index;  // none for the bays and the cargo
    bool operator==(const Slot&) const = default;
};

struct Charge {
    std::int32_t type_id = 0;
    bool operator==(const Charge&) const = default;
};

using AttributeValues = std::map<std::int32_t, double>;

struct Mutation {
    std::int32_t base = 0;
    AttributeValues attributes;
    bool operator==(const Mutation&) const = default;
};

struct Spool {
    double multiplier_bonus = 0;
    bool operator==(const Spool&) const = default;
};

struct FitItem {
    std::int32_t type_id = 0;
    Slot slot;
    std::uint32_t quantity = 1;
    State state = State::Offline;
    std::optional<Charge> charge;
    std::optional<Mutation> mutation;
    // No list and an empty list are different values: write_item leaves out the first and writes
    // the second as an empty array.
    std::optional<std::vector<std::int32_t>> fighter_abilities;
    // Here empty and absent mean the same, and write_item leaves the key out.
    std::vector<std::int32_t> booster_side_effects;
    std::optional<Spool> spool;
    bool operator==(const FitItem&) const = default;
};

struct Ship {
    std::int32_t type_id = 0;
    std::optional<std::int32_t> mode;
    bool operator==(const Ship&) const = default;
};

struct Character {
    std::map<std::int32_t, std::uint8_t> skills;
    double security_status = 0;
    bool operator==(const Character&) const = default;
};

struct DamageProfile {
    double em = 0, explosive = 0, kinetic = 0, thermal = 0;
    bool operator==(const DamageProfile&) const = default;
};

struct ReactiveArmor {
    enum class Kind : std::uint8_t { DoNotAdapt, DamageProfile, Profile };
    Kind kind = Kind::DoNotAdapt;
    // Equality compares this for the other kinds too, so leave it at zeros there or two equal
    // settings will differ.
    DamageProfile profile;  // only for Kind::Profile
    bool operator==(const ReactiveArmor&) const = default;
};

struct Environment {
    // The even split holds only while the whole profile is omitted. A given profile starts from
    // zeros, so one with just em = 1 reads as 1, 0, 0, 0.
    DamageProfile damage_profile{0.25, 0.25, 0.25, 0.25};
    Security security = Security::HighSec;
    ReactiveArmor reactive_armor;
    bool operator==(const Environment&) const = default;
};

struct ProjectedBuff {
    std::int32_t id = 0;
    double value = 0;
    bool operator==(const ProjectedBuff&) const = default;
};

struct ProjectedEffect {
    std::int32_t type_id = 0;
    std::int32_t effect_id = 0;
    AttributeValues attributes;
    bool operator==(const ProjectedEffect&) const = default;
};

struct Projection {
    std::vector<ProjectedBuff> buffs;
    std::vector<ProjectedEffect> effects;
    bool operator==(const Projection&) const = default;
};

struct Fit {
    std::optional<std::string> name;
    Ship ship;
    std::vector<FitItem> items;
    Character character;
    Environment environment;
    Projection incoming;
    bool operator==(const Fit&) const = default;
};

struct Options {
    bool sources = false;
    bool validate = false;
    bool operator==(const Options&) const = default;
};

}  // namespace zav_dogma_engine::fit
