/*
 * Holds the data that colony planning works from and the shapes it exchanges. Constant tables give
 * the command centre limits, structure costs and planet types. A LayoutRequest goes into
 * compute_planet_layout, and a PlanetLayout with its feed and structure rows comes out, ready for
 * conversion to JSON. The commands wrap that calculation for a single preview or for the saved
 * planets.
 */
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dispatcher.hpp"
#include "planetary/planet_recipes.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace orvelle::staticdata { class SdeDb; }

namespace orvelle::planetary {

// What a command centre supplies at one level, before any reserve is taken off.
struct CommandCenterLevel {
    double cpu = 0;
    double powergrid = 0;
};
// The position is the level, 0 to 5, so the order matters and the clamp in compute_planet_layout
// must change with the size.
inline constexpr std::array<CommandCenterLevel, 6> COMMAND_CENTER_LEVELS = {{
    {1675, 6000}, {7057, 9000}, {12136, 12000}, {17215, 15000}, {21315, 17000}, {25415, 19000},
}};

// Cost of one structure; kind is the lookup key and name the displayed text.
struct PiStructure {
    std::string_view kind;
    std::string_view name;
    double cpu = 0;
    double powergrid = 0;
    // Not read by compute_planet_layout, which takes capacities from the request and its own
    // defaults; change both together.
    double capacity = 0;
};
// The launchpad must stay first because an unknown kind falls back to the first entry.
inline constexpr std::array<PiStructure, 7> PI_STRUCTURES = {{
    {"launchpad", "发射台", 3600, 700, 40000},
    {"storage", "储藏设施", 500, 700, 12000},
    {"ecu", "采集器", 400, 2600, 0},
    {"head", "采集头", 110, 550, 0},
    {"basic", "基础工厂", 200, 800, 0},
    {"advanced", "高级工厂", 500, 700, 0},
    {"hightech", "高温工厂", 1100, 400, 0},
}};

// value is the key that is exchanged, label the text shown to the player.
struct PlanetTypeLabel {
    std::string_view value;
    std::string_view label;
};
inline constexpr std::array<PlanetTypeLabel, 9> PLANET_TYPES = {{
    {"Barren", "贫瘠行星"}, {"Temperate", "温带行星"}, {"Lava", "熔岩行星"}, {"Storm", "风暴行星"}, {"Plasma", "等离子行星"},
    {"Shattered", "破碎行星"}, {"Gas", "气态行星"}, {"Ice", "冰原行星"}, {"Oceanic", "海洋行星"},
}};

// An empty optional means the default is used: level 5, as many factories as fit, 10 percent
// reserve, 10 heads, no storage, 40000 m³ and a launchpad-filling batch.
struct LayoutRequest {
    std::int64_t product_type_id = 0;
    std::optional<std::int32_t> command_center_level;
    std::optional<std::int64_t> factory_count;
    std::optional<double> link_reserve;
    std::optional<std::int64_t> extractor_heads;
    std::optional<std::int64_t> storage_count;
    std::optional<std::string> planet_type;
    std::optional<double> launchpad_capacity;
    std::optional<std::int64_t> runs;
};

// One input of the product; quantities are in units and volumes in m³.
struct LayoutFeed {
    std::int64_t type_id = 0;
    std::string name;
    std::optional<std::string> name_cn;
    std::string tier;
    double per_run = 0;
    double per_hour = 0;
    double unit_volume = 0;
    double per_run_volume = 0;
    double per_batch = 0;
};
void to_json(Json& j, const LayoutFeed& f);

// One row per kind of structure, where each total is the count times the single cost.
struct LayoutStructure {
    std::string kind;
    std::string name;
    std::int64_t count = 0;
    double cpu_each = 0;
    double pg_each = 0;
    double cpu_total = 0;
    double pg_total = 0;
    double capacity_total = 0;
};
void to_json(Json& j, const LayoutStructure& s);

// The budget figures have the reserve taken off, while the free and percent figures refer to the
// full command centre.
struct PlanetLayout {
    std::int64_t product_type_id = 0;
    std::string name;
    std::optional<std::string> name_cn;
    std::string tier;
    std::string facility_kind;
    std::string facility_name;
    std::int64_t cycle_seconds = 0;
    std::int64_t output_per_run = 0;
    std::vector<LayoutFeed> feeds;
    std::vector<LayoutStructure> structures;
    std::int64_t structure_count = 0;
    std::int64_t command_center_level = 5;
    double command_center_cpu = 0;
    double command_center_pg = 0;
    double link_reserve = 0;
    double budget_cpu = 0;
    double budget_pg = 0;
    double used_cpu = 0;
    double used_pg = 0;
    double free_cpu = 0;
    double free_pg = 0;
    double cpu_percent = 0;
    double pg_percent = 0;
    // How many factories each resource alone would allow; max_factories is the smaller of the two.
    std::int64_t max_factories_cpu = 0;
    std::int64_t max_factories_pg = 0;
    std::int64_t max_factories = 0;
    std::int64_t factory_count = 0;
    // True when the count was chosen by the calculation rather than requested.
    bool auto_factory = true;
    double runs_per_hour = 0;
    double output_per_hour = 0;
    double output_per_day = 0;
    double feed_volume_per_hour = 0;
    std::int64_t runs_per_batch = 0;
    double batch_hours = 0;
    std::int64_t output_per_batch = 0;
    double launchpad_capacity = 0;
    double storage_capacity = 0;
    double buffer_capacity = 0;
    double material_volume_per_batch = 0;
    double output_volume_per_batch = 0;
    bool fits_batch = true;
    std::vector<std::string> warnings;
};
void to_json(Json& j, const PlanetLayout& l);

// The fewest decimals that read back as the same number, never an exponent: 1234.5 → "1234.5", 2e3 → "2000".
std::string plain_decimal(double value);

// How many factories of the product's kind fit one planet's command centre, and what they make and move.
Result<PlanetLayout> compute_planet_layout(PlanetRecipes& index, staticdata::SdeDb& sde, const LayoutRequest& req);

// Commands
Result<Json> list_planet_types(core::CommandContext& ctx);
Result<Json> preview_planet_layout(core::CommandContext& ctx);
Result<Json> list_planet_layouts(core::CommandContext& ctx);

}  // namespace orvelle::planetary
