/*
 * Plans a one-planet colony for a chosen product: how many factories the command centre can power,
 * what they consume and produce, and whether one batch fits the storage. A request is read from
 * the command arguments or built from a saved planet, then passed to compute_planet_layout, which
 * fills a PlanetLayout step by step. Fixed structures are counted first, factories take what is
 * left of the budget, and the hourly and batch figures follow from the factory count. Problems
 * with the plan become warnings in the result, while an unusable product or a failed lookup ends
 * in an error. The recipe index carries memo tables that the lookups share.
 */
#include "planetary/colony_layout.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <map>

#include "inventory/characters.hpp"
#include "planetary/planet_resources.hpp"
#include "planetary/planetary_board.hpp"
#include "planetary/planets.hpp"
#include "planetary/request_fields.hpp"
#include "planetary/schematics.hpp"
#include "state/app_state.hpp"
#include "state/cache_db.hpp"
#include "util/saturating.hpp"

namespace orvelle::planetary {
namespace {

// Storage capacity per facility in m³; it counts towards both the storage row and the buffer a
// batch has to fit.
constexpr double kStorageCapacity = 12000;

// Finds a structure by its kind. An unknown kind gives the first table entry, the launchpad,
// rather than an error, so a misspelt kind would silently charge launchpad costs.
const PiStructure& structure(std::string_view kind) {
    for (const auto& s : PI_STRUCTURES)
        if (s.kind == kind) return s;
    return PI_STRUCTURES.front();
}

// P2 and P3 both run in the advanced factory, which is also the answer for any tier not named
// here; compute_planet_layout rejects tiers outside P1 to P4 before asking.
std::string_view factory_kind(const std::string& tier) {
    if (tier == "P1") return "basic";
    if (tier == "P4") return "hightech";
    return "advanced";
}

// The index's memo is handed to the lookup, so callers that also need the name call this first and
// read the memo afterwards.
Result<double> type_unit_volume(PlanetRecipes& index, staticdata::SdeDb& sde, std::int64_t type_id) {
    return TRY(type_name_or_fallback(index.memo, sde, type_id)).volume;
}

// Reads the memo without querying the database. A type that has not been memoised gets a
// placeholder such as "typeID 34" and no Chinese name, so the lookups must come before this call.
std::pair<std::string, std::optional<std::string>> memo_type_names(const PlanetRecipes& index, std::int64_t type_id) {
    auto it = index.memo.names.find(type_id);
    if (it == index.memo.names.end()) return {"typeID " + std::to_string(type_id), std::nullopt};
    return {it->second.name, it->second.name_cn};
}

// Adds one row with its totals multiplied out: two storage facilities give 2 × 500 = 1000 CPU, 2 ×
// 700 = 1400 powergrid and 2 × 12000 = 24000 m³. A count below 1 adds no row, so callers can pass
// zero without checking.
void add_structure_line(std::vector<LayoutStructure>& lines, const PiStructure& s, std::int64_t count, double capacity_each) {
    if (count < 1) return;
    const double n = static_cast<double>(count);
    lines.push_back({std::string(s.kind), std::string(s.name), count, s.cpu, s.powergrid, n * s.cpu, n * s.powergrid,
                     n * capacity_each});
}

// ⌊numerator ÷ denominator⌋ when that is a finite number above 0, saturating; else 0.
std::int64_t whole_fit(double numerator, double denominator) {
    // A zero denominator gives infinity or NaN here, and an overspent budget gives a negative
    // quotient; the next line turns these into 0.
    const double q = numerator / denominator;
    if (!std::isfinite(q) || !(q > 0)) return 0;
    return util::saturating_i64(std::floor(q));
}

std::vector<P1Feed> round_derived_feeds(std::vector<P1Feed> feeds) {
    for (auto& f : feeds) f.quantity = std::max(std::round(f.quantity), 1.0);
    return feeds;
}

// Fills the feed figures that depend on the factory count and batch size, so runs_per_hour and
// runs_per_batch must be final before this is called. per_run and unit_volume were set when the
// feed was created.
void build_layout_feeds(PlanetLayout& layout) {
    const double runs = static_cast<double>(layout.runs_per_batch);
    for (auto& f : layout.feeds) {
        f.per_hour = f.per_run * layout.runs_per_hour;
        f.per_run_volume = f.per_run * f.unit_volume;
        f.per_batch = f.per_run * runs;
    }
}

// What the planet cannot give of the feeds: a P1 colony extracts its raw resource on the spot, higher tiers
// take their inputs from wherever they were made, so for them the warning says what has to be shipped in.
Result<std::vector<std::string>> planet_supply_warnings(PlanetRecipes& index, staticdata::SdeDb& sde, const PlanetLayout& layout,
                                                        std::string_view planet_type) {
    std::vector<std::string> out;
    const auto value = canonical_planet_type(planet_type);
    const auto& resources = *TRY(planet_resources_of(index, sde));
    // With an unrecognised planet type or no yield data there is nothing to judge by, so no
    // warning is given.
    if (!value || resources.yields.empty()) return out;
    // A recognised type missing from the yield table gets this single warning, and the per-feed
    // checks are skipped as they would only repeat it.
    if (!resources.yields.count(*value)) {
        out.push_back(planet_type_caption(*value) + "上不能建立殖民地，当前行星类型不适合任何行星产物");
        return out;
    }
    const std::string product = layout.name_cn ? *layout.name_cn : layout.name;
    for (const auto& feed : layout.feeds) {
        std::vector<std::string> names;
        // Gathers the names of the raw resources behind this feed that the planet does not yield,
        // so a feed gets one warning naming them together.
        for (auto raw : TRY(unyielded_resources(index, sde, feed.type_id, *value))) {
            auto display = TRY(type_name_or_fallback(index.memo, sde, raw));
            names.push_back(display.name_cn ? *display.name_cn : display.name);
        }
        if (names.empty()) continue;
        const std::string input = feed.name_cn ? *feed.name_cn : feed.name;
        // A missing P0 feed means the colony cannot extract its own raw material, so the product
        // itself is called unsuitable. A processed feed can still be shipped in, so its warning is
        // milder.
        if (feed.tier == "P0")
            out.push_back(planet_type_caption(*value) + "不产出" + quoted_names(names) + "，当前行星类型不适合生产「" + product + "」");
        else
            out.push_back(planet_type_caption(*value) + "不产出" + quoted_names(names) + "，投料「" + input +
                          "」无法就地生产，需从其他行星运入");
    }
    return out;
}

// Copies the request fields without applying defaults or limits, apart from the level's integer
// range. Missing values stay empty so that compute_planet_layout can choose the defaults in one
// place.
Result<LayoutRequest> read_layout_request(const core::Args& args) {
    RequestFields fields(args, "req");
    TRY(fields.object());
    LayoutRequest req;
    req.product_type_id = TRY(fields.i64("product_type_id"));
    if (auto level = TRY(fields.opt_i64("command_center_level"))) {
        // Checked before narrowing to 32 bits, since the cast could turn 4294967301 into a
        // believable level 5.
        if (*level < std::numeric_limits<std::int32_t>::min() || *level > std::numeric_limits<std::int32_t>::max())
            return Err(args.invalid_error("req", "invalid value: integer `" + std::to_string(*level) + "`, expected i32"));
        req.command_center_level = static_cast<std::int32_t>(*level);
    }
    req.factory_count = TRY(fields.opt_i64("factory_count"));
    req.link_reserve = TRY(fields.opt_f64("link_reserve"));
    req.extractor_heads = TRY(fields.opt_i64("extractor_heads"));
    req.storage_count = TRY(fields.opt_i64("storage_count"));
    req.planet_type = TRY(fields.opt_text("planet_type"));
    req.launchpad_capacity = TRY(fields.opt_f64("launchpad_capacity"));
    req.runs = TRY(fields.opt_i64("runs"));
    return req;
}

}  // namespace

void to_json(Json& j, const LayoutFeed& f) {
    j = Json::object();
    j["type_id"] = f.type_id;
    j["name"] = f.name;
    j["name_cn"] = f.name_cn;
    j["tier"] = f.tier;
    j["per_run"] = f.per_run;
    j["per_hour"] = f.per_hour;
    j["unit_volume"] = f.unit_volume;
    j["per_run_volume"] = f.per_run_volume;
    j["per_batch"] = f.per_batch;
}

void to_json(Json& j, const LayoutStructure& s) {
    j = Json::object();
    j["kind"] = s.kind;
    j["name"] = s.name;
    j["count"] = s.count;
    j["cpu_each"] = s.cpu_each;
    j["pg_each"] = s.pg_each;
    j["cpu_total"] = s.cpu_total;
    j["pg_total"] = s.pg_total;
    j["capacity_total"] = s.capacity_total;
}

// The feeds and structures vectors are converted through the two overloads above, so a field added
// to either row type must be added there to reach the output.
void to_json(Json& j, const PlanetLayout& l) {
    j = Json::object();
    j["product_type_id"] = l.product_type_id;
    j["name"] = l.name;
    j["name_cn"] = l.name_cn;
    j["tier"] = l.tier;
    j["facility_kind"] = l.facility_kind;
    j["facility_name"] = l.facility_name;
    j["cycle_seconds"] = l.cycle_seconds;
    j["output_per_run"] = l.output_per_run;
    j["feeds"] = l.feeds;
    j["structures"] = l.structures;
    j["structure_count"] = l.structure_count;
    j["command_center_level"] = l.command_center_level;
    j["command_center_cpu"] = l.command_center_cpu;
    j["command_center_pg"] = l.command_center_pg;
    j["link_reserve"] = l.link_reserve;
    j["budget_cpu"] = l.budget_cpu;
    j["budget_pg"] = l.budget_pg;
    j["used_cpu"] = l.used_cpu;
    j["used_pg"] = l.used_pg;
    j["free_cpu"] = l.free_cpu;
    j["free_pg"] = l.free_pg;
    j["cpu_percent"] = l.cpu_percent;
    j["pg_percent"] = l.pg_percent;
    j["max_factories_cpu"] = l.max_factories_cpu;
    j["max_factories_pg"] = l.max_factories_pg;
    j["max_factories"] = l.max_factories;
    j["factory_count"] = l.factory_count;
    j["auto_factory"] = l.auto_factory;
    j["runs_per_hour"] = l.runs_per_hour;
    j["output_per_hour"] = l.output_per_hour;
    j["output_per_day"] = l.output_per_day;
    j["feed_volume_per_hour"] = l.feed_volume_per_hour;
    j["runs_per_batch"] = l.runs_per_batch;
    j["batch_hours"] = l.batch_hours;
    j["output_per_batch"] = l.output_per_batch;
    j["launchpad_capacity"] = l.launchpad_capacity;
    j["storage_capacity"] = l.storage_capacity;
    j["buffer_capacity"] = l.buffer_capacity;
    j["material_volume_per_batch"] = l.material_volume_per_batch;
    j["output_volume_per_batch"] = l.output_volume_per_batch;
    j["fits_batch"] = l.fits_batch;
    j["warnings"] = l.warnings;
}

// Tries 0, 1, 2 and more decimals until the text reads back as the same number: 1234.5 fails with
// none and succeeds with one. Infinity and NaN return on the first pass, because NaN would never
// compare equal. If 40 decimals are not enough, the 40-decimal text is returned as it is.
std::string plain_decimal(double value) {
    // The largest double has 309 digits before the point; with a sign, the point and 40 decimals
    // that makes 351 characters, so 512 leaves room to spare.
    char buffer[512];
    for (int decimals = 0; decimals <= 40; ++decimals) {
        std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
        if (!std::isfinite(value) || std::strtod(buffer, nullptr) == value) return buffer;
    }
    return buffer;
}

// Works in a fixed order because later figures rest on earlier ones: product and feeds, command
// centre budget, fixed structures, factory count, then rates, batch size and percentages.
// Out-of-range options are clamped or replaced by defaults rather than refused.
Result<PlanetLayout> compute_planet_layout(PlanetRecipes& index, staticdata::SdeDb& sde, const LayoutRequest& req) {
    if (req.product_type_id < 1) return Err("请选择目标产物");
    const auto* found = find_planet_recipe(index, req.product_type_id);
    if (!found) return Err("该物品没有行星配方，不能作为目标产物");
    // Copied: the lookups below may grow the index's memo tables.
    const PlanetRecipe recipe = *found;
    PlanetLayout layout;
    layout.product_type_id = req.product_type_id;
    layout.tier = TRY(type_tier_label(index, sde, req.product_type_id));
    // Raw P0 resources and types outside the four product tiers stop here, so the factory choice
    // below sees only P1 to P4.
    if (layout.tier != "P1" && layout.tier != "P2" && layout.tier != "P3" && layout.tier != "P4")
        return Err(layout.tier + " 物品不能作为行星目标产物");
    std::tie(layout.name, layout.name_cn) = memo_type_names(index, req.product_type_id);
    const PiStructure& factory = structure(factory_kind(layout.tier));
    layout.facility_kind = factory.kind;
    layout.facility_name = factory.name;

    // A missing or non-positive cycle time counts as one hour, which also keeps the runs-per-hour
    // division away from zero.
    const double cycle = recipe.cycle_time > 0 ? static_cast<double>(recipe.cycle_time) : 3600.0;
    layout.cycle_seconds = util::saturating_round_i64(cycle);
    layout.output_per_run = std::max<std::int64_t>(recipe.output_quantity, 1);

    std::vector<P1Feed> feeds;
    // A recipe that lists its inputs is used exactly as given. Without inputs, the feeds are
    // derived as P1 amounts and rounded to whole units.
    if (!recipe.inputs.empty()) {
        for (const auto& [type_id, quantity] : recipe.inputs) feeds.push_back({type_id, static_cast<double>(quantity)});
    } else {
        feeds = round_derived_feeds(TRY(derive_p1_feeds(index, sde, req.product_type_id)));
    }
    // Sums the m³ of input that one run consumes; the default batch size, the batch volume and the
    // hourly feed volume are all built on it.
    double feed_volume = 0;
    for (const auto& f : feeds) {
        LayoutFeed line;
        line.type_id = f.type_id;
        // Comes before memo_type_names below, which can only show a name that is already in the
        // memo.
        line.unit_volume = TRY(type_unit_volume(index, sde, f.type_id));
        line.tier = TRY(type_tier_label(index, sde, f.type_id));
        std::tie(line.name, line.name_cn) = memo_type_names(index, f.type_id);
        line.per_run = f.quantity;
        feed_volume += line.per_run * line.unit_volume;
        layout.feeds.push_back(std::move(line));
    }

    // Clamping to 0 to 5 keeps the index inside the six-entry level table; an absent level counts
    // as 5.
    const int level = std::clamp<std::int32_t>(req.command_center_level.value_or(5), 0, 5);
    layout.command_center_level = level;
    layout.command_center_cpu = COMMAND_CENTER_LEVELS[static_cast<std::size_t>(level)].cpu;
    layout.command_center_pg = COMMAND_CENTER_LEVELS[static_cast<std::size_t>(level)].powergrid;
    const double reserve = req.link_reserve.value_or(0.1);
    // NaN needs its own test because std::clamp would pass it through and spoil the whole budget.
    // Other values are held between 0 and 30 percent.
    layout.link_reserve = std::isnan(reserve) ? 0.1 : std::clamp(reserve, 0.0, 0.3);
    // An absent, zero, negative or NaN capacity fails the comparison and falls back to 40000 m³.
    layout.launchpad_capacity = req.launchpad_capacity && *req.launchpad_capacity > 0 ? *req.launchpad_capacity : 40000.0;
    const std::int64_t storages = std::clamp<std::int64_t>(req.storage_count.value_or(0), 0, 8);
    layout.storage_capacity = static_cast<double>(storages) * kStorageCapacity;
    layout.buffer_capacity = layout.launchpad_capacity + layout.storage_capacity;

    // The structures the colony needs whatever its factory count go in first, because their cost
    // must be known before the factories are fitted.
    add_structure_line(layout.structures, structure("launchpad"), 1, layout.launchpad_capacity);
    add_structure_line(layout.structures, structure("storage"), storages, kStorageCapacity);
    // Only a P1 colony extracts on the spot, so only it pays for an extractor and its heads. The
    // default is 10 heads, and zero heads leaves no row.
    if (layout.tier == "P1") {
        add_structure_line(layout.structures, structure("ecu"), 1, 0);
        add_structure_line(layout.structures, structure("head"), std::clamp<std::int64_t>(req.extractor_heads.value_or(10), 0, 10), 0);
    }

    // The reserve comes off both CPU and powergrid before anything is placed. At level 5 with 10
    // percent reserved, the budget is 22873.5 CPU and 17100 powergrid.
    layout.budget_cpu = layout.command_center_cpu * (1 - layout.link_reserve);
    layout.budget_pg = layout.command_center_pg * (1 - layout.link_reserve);
    double used_cpu = 0, used_pg = 0;
    for (const auto& s : layout.structures) {
        used_cpu += s.cpu_total;
        used_pg += s.pg_total;
    }
    // A default P1 colony at level 5 has 5100 CPU and 8800 powergrid in fixed structures. The
    // remaining 17773.5 CPU fits 88 basic factories at 200 each, but 8300 powergrid fits only 10
    // at 800, so powergrid decides and the maximum is 10.
    layout.max_factories_cpu = whole_fit(layout.budget_cpu - used_cpu, factory.cpu);
    layout.max_factories_pg = whole_fit(layout.budget_pg - used_pg, factory.powergrid);
    layout.max_factories = std::min(layout.max_factories_cpu, layout.max_factories_pg);

    // An absent, zero or negative count asks for as many factories as fit. A larger count than
    // fits is cut to the maximum with a warning, and a smaller one is kept.
    const std::int64_t requested = req.factory_count.value_or(0);
    layout.auto_factory = requested < 1;
    if (layout.auto_factory) {
        layout.factory_count = layout.max_factories;
    } else if (layout.max_factories < requested) {
        layout.factory_count = layout.max_factories;
        layout.warnings.push_back("工厂 " + std::to_string(requested) + " 座超出 CPU/PG 上限，已按 " +
                                  std::to_string(layout.max_factories) + " 座计算");
    } else {
        layout.factory_count = requested;
    }
    if (layout.factory_count == 0)
        layout.warnings.push_back("当前 CPU/PG 放不下工厂：请提高指挥中心等级、减少储藏设施，或把采集头降到 5 个以内");
    // This only adds a warning; the layout is still worked out in full.
    if (layout.tier == "P4" && req.planet_type && !req.planet_type->empty() && *req.planet_type != "Barren" &&
        *req.planet_type != "Temperate")
        layout.warnings.push_back("高温工厂只能建在贫瘠（Barren）或温带（Temperate）行星，当前行星类型不适合 P4");
    // Needs layout.feeds and the product name, both filled above, since the warnings quote them.
    if (req.planet_type && !req.planet_type->empty())
        for (auto& w : TRY(planet_supply_warnings(index, sde, layout, *req.planet_type))) layout.warnings.push_back(std::move(w));

    // The factory row must come after the fixed costs were summed for the fit, or the factories
    // would be charged against their own budget. The totals below are then summed again over all
    // rows.
    add_structure_line(layout.structures, factory, layout.factory_count, 0);
    for (const auto& s : layout.structures) {
        layout.used_cpu += s.cpu_total;
        layout.used_pg += s.pg_total;
        layout.structure_count = util::saturating_add(layout.structure_count, s.count);
    }

    const double factories = static_cast<double>(layout.factory_count);
    // With a cycle of 1800 seconds and 10 factories this gives 3600 / 1800 × 10 = 20 runs per
    // hour.
    layout.runs_per_hour = 3600.0 / cycle * factories;
    const double product_volume = TRY(type_unit_volume(index, sde, req.product_type_id));
    const double output_per_run = static_cast<double>(layout.output_per_run);
    const double batch_divisor = product_volume * output_per_run + feed_volume;
    std::int64_t default_runs = 1;
    // The default batch is as many whole runs as the launchpad alone can hold, inputs and output
    // together: at 150 m³ per run, 40000 m³ holds 266. It is at least 1, and stays 1 when the
    // volumes add up to nothing.
    if (batch_divisor > 0) default_runs = std::max<std::int64_t>(whole_fit(layout.launchpad_capacity, batch_divisor), 1);
    // A positive count from the request is taken as it stands, even if it does not fit; the buffer
    // check below then reports it.
    layout.runs_per_batch = req.runs && *req.runs > 0 ? *req.runs : default_runs;

    const double batch_seconds =
        layout.factory_count > 0 ? cycle * static_cast<double>(util::ceil_div(layout.runs_per_batch, layout.factory_count)) : 0;
    layout.batch_hours = batch_seconds / 3600.0;

    const double runs = static_cast<double>(layout.runs_per_batch);
    layout.material_volume_per_batch = runs * feed_volume;
    layout.output_volume_per_batch = product_volume * output_per_run * runs;
    const double batch_volume = layout.material_volume_per_batch + layout.output_volume_per_batch;
    // Unlike the default batch size, this check counts the storage facilities as well as the
    // launchpad.
    layout.fits_batch = batch_volume <= layout.buffer_capacity;
    if (!layout.fits_batch)
        layout.warnings.push_back("一批投料 + 产出约 " + plain_decimal(batch_volume) + " m³，超过发射台/储藏缓冲 " +
                                  plain_decimal(layout.buffer_capacity) + " m³；建议减少流程数或加装储藏设施");

    // Usage is measured against the full command centre, not the budget after the reserve. The
    // default P1 colony uses 16800 of 19000 powergrid, about 88.4 percent. Values above 999 are
    // cut off.
    layout.cpu_percent = std::clamp(layout.used_cpu / layout.command_center_cpu * 100, 0.0, 999.0);
    layout.pg_percent = std::clamp(layout.used_pg / layout.command_center_pg * 100, 0.0, 999.0);
    // Goes negative when the fixed structures alone exceed the command centre: at level 0 the
    // launchpad leaves 1675 − 3600 = −1925 CPU.
    layout.free_cpu = layout.command_center_cpu - layout.used_cpu;
    layout.free_pg = layout.command_center_pg - layout.used_pg;

    layout.output_per_hour = output_per_run * layout.runs_per_hour;
    layout.output_per_day = 24 * layout.output_per_hour;
    layout.feed_volume_per_hour = feed_volume * layout.runs_per_hour;
    // A runs count typed by the user may be huge: the batch output saturates rather than wraps.
    layout.output_per_batch = util::saturating_mul(layout.output_per_run, layout.runs_per_batch);
    // Called last, once the hourly rate and the batch size are both settled.
    build_layout_feeds(layout);
    return layout;
}

Result<Json> list_planet_types(core::CommandContext&) {
    Json out = Json::array();
    for (const auto& t : PLANET_TYPES) out.push_back(Json{{"value", std::string(t.value)}, {"label", std::string(t.label)}});
    return out;
}

Result<Json> preview_planet_layout(core::CommandContext& ctx) {
    auto req = TRY(read_layout_request(ctx.args));
    auto& sde = ctx.sde();
    auto index = TRY(load_planet_recipes(sde));
    return Json(TRY(compute_planet_layout(index, sde, req)));
}

// Builds a layout for each saved planet that has a P4 product, using the owner's command centre
// skill and the planet's own launchpad capacity, type and run count.
Result<Json> list_planet_layouts(core::CommandContext& ctx) {
    auto character_id = TRY(ctx.args.opt_i64("characterId"));
    auto& sde = ctx.sde();
    auto db = TRY(state::open_current_cache(ctx.app()));
    auto characters = TRY(inventory::load_characters(*db));
    // The map points into the characters vector, which must stay unchanged and alive while the map
    // is in use.
    std::map<std::int64_t, const inventory::CharacterRecord*> by_id;
    for (const auto& c : characters) by_id[c.id] = &c;
    // An id of zero or below is treated as if no character had been given.
    if (character_id && *character_id <= 0) character_id.reset();
    auto planets = TRY(load_planets(*db, character_id));
    // Loaded once and shared by the whole loop, so names memoised for one planet serve the next.
    auto index = TRY(load_planet_recipes(sde));

    Json out = Json::array();
    for (const auto& planet : planets) {
        if (!planet.product_p4 || *planet.product_p4 <= 0) continue;
        auto owner = by_id.find(planet.character_id);
        const bool known = owner != by_id.end();
        // Level 0 stands for both an unknown owner and a level that was not set. Either way the
        // layout assumes level 5 and the warning below says so.
        const int level = known ? std::clamp<std::int32_t>(owner->second->skill_command_center_upgrades, 0, 5) : 0;
        LayoutRequest req;
        req.product_type_id = *planet.product_p4;
        req.command_center_level = level == 0 ? 5 : level;
        req.link_reserve = 0.1;
        req.extractor_heads = 10;
        req.storage_count = 0;
        req.launchpad_capacity = planet.launchpad_capacity;
        req.planet_type = planet.planet_type;
        // A stored count below 1 becomes one run; left as it was, compute_planet_layout would
        // switch to a batch that fills the launchpad.
        req.runs = std::max<std::int64_t>(planet.runs, 1);
        auto layout = compute_planet_layout(index, sde, req);
        // A planet whose layout cannot be worked out is left out, so one bad product does not fail
        // the whole list.
        if (!layout) continue;
        // Added here because compute_planet_layout receives a plain 5 and cannot tell that it was
        // assumed.
        if (level == 0) layout->warnings.push_back("该号的指挥中心等级未设置，暂按 5 级估算；可在「各号详情」调整");
        Json entry = Json::object();
        entry["planet_id"] = planet.id;
        entry["character_id"] = planet.character_id;
        entry["character_name"] = known ? owner->second->name : std::string("未命名角色");
        entry["planet_name"] = planet.name;
        entry["planet_type"] = planet.planet_type;
        entry["runs"] = layout->runs_per_batch;
        entry["layout"] = *layout;
        out.push_back(std::move(entry));
    }
    return out;
}

}  // namespace orvelle::planetary
