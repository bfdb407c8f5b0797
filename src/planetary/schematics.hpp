#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/dispatcher.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace orvelle::staticdata { class SdeDb; }

namespace orvelle::planetary {

inline constexpr std::int64_t kP1GroupId = 1042;

// "P0" … "P4" by the type's group, "其他" for every other group.
std::string planetary_tier_label(std::int64_t group_id);
// P1 first, then P2, P3, P4; every other label last.
int tier_rank(std::string_view tier);

// What the planetary lists show of one type.
struct TypeDisplay {
    std::string name;
    std::optional<std::string> name_cn;
    double volume = 0;
    std::string tier;
};

struct TypeNames {
    std::string name;
    std::optional<std::string> name_cn;
    double volume = 0;
};

// Lookups already made by one command, so a type asked for by many planets is read once.
struct TypeNameMemo {
    std::unordered_map<std::int64_t, TypeNames> names;
    std::unordered_map<std::int64_t, std::string> tiers;
};

// The type's names, volume and tier; a type missing from the static data is "typeID {id}", volume 0, "其他".
Result<TypeDisplay> type_name_or_fallback(TypeNameMemo& memo, staticdata::SdeDb& sde, std::int64_t type_id);

struct SchematicItem {
    std::int64_t type_id = 0;
    std::string name;  // empty when the type has no types row
    std::optional<std::string> name_cn;
    std::int64_t quantity = 0;  // per cycle
    double volume = 0;          // of one unit
    bool operator==(const SchematicItem&) const = default;
};
void to_json(Json& j, const SchematicItem& item);

struct PlanetSchematic {
    std::int64_t schematic_id = 0;
    std::string name;
    std::int64_t cycle_time = 0;  // seconds
    std::vector<SchematicItem> inputs;   // largest quantity first
    std::vector<SchematicItem> outputs;  // largest quantity first
    bool operator==(const PlanetSchematic&) const = default;
};
void to_json(Json& j, const PlanetSchematic& s);

// Every schematic by id, with its items; both statements under one hold of the static-data lock.
Result<std::vector<PlanetSchematic>> load_planet_schematics(staticdata::SdeDb& sde);

// Commands
Result<Json> list_planet_schematics(core::CommandContext& ctx);
Result<Json> list_planetary_products(core::CommandContext& ctx);
Result<Json> analyze_planetary_all(core::CommandContext& ctx);

}  // namespace orvelle::planetary
