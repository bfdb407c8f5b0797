/*
 * Plans how many runs of one planetary product fit a launchpad and a storage, and what those runs
 * take, cost and yield. The request is read and bounded first, then the recipe chain is expanded
 * into quantities per run, and their volume decides the run count. The later totals are scaled by
 * the runs that fit, not by the runs asked for, so the clamp has to come before them. Prices are
 * optional: a missing one leaves its figures unknown and adds a warning, while a failed read of
 * the request, the cache or the static data ends the plan with an error.
 */
#include "planetary/planetary_plan.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "inventory/characters.hpp"
#include "inventory/inventory_records.hpp"
#include "market/price_resolution.hpp"
#include "planetary/planetary_board.hpp"
#include "planetary/planets.hpp"
#include "planetary/request_fields.hpp"
#include "planetary/schematics.hpp"
#include "state/cache_db.hpp"
#include "staticdata/recipes.hpp"
#include "staticdata/sde_db.hpp"
#include "util/number_text.hpp"
#include "util/saturating.hpp"

namespace orvelle::planetary {
namespace {

using util::fixed;

// Bounds the recursion of expand_pi_chain, so that recipes leading back to themselves still end.
// Depths 0 to 8 are expanded; a branch that reaches 9 adds nothing.
constexpr int kMaxChainDepth = 9;

// Types of these groups end the expansion and are listed as materials even when they have a recipe
// of their own.
bool is_p0_or_p1_group(std::int64_t group_id) {
    return group_id == kP1GroupId || group_id == 1032 || group_id == 1033 || group_id == 1035;
}

struct PlanRequest {
    std::int64_t product_type_id = 0;
    std::int64_t requested_runs = 1;
    std::optional<std::int64_t> character_id;
    std::string tax_mode = "custom";
    double custom_tax_rate = kDefaultCustomsTaxRate;
    double storage_capacity = kDefaultStorageCapacity;
    double launchpad_capacity = kDefaultLaunchpadCapacity;
    bool with_price = false;
};

// Numbers out of range are replaced by a usable value; only a field that cannot be read ends in an
// error. plan_planetary relies on getting at least one run and capacities above 0.
Result<PlanRequest> read_request(const core::Args& args) {
    RequestFields fields(args, "req");
    TRY(fields.object());
    PlanRequest req;
    req.product_type_id = TRY(fields.i64("product_type_id"));
    // 0 and negative counts become 1, the same as a missing field.
    req.requested_runs = std::max<std::int64_t>(TRY(fields.opt_i64("requested_runs")).value_or(1), 1);
    req.character_id = TRY(fields.opt_i64("character_id"));
    req.tax_mode = TRY(fields.opt_text("tax_mode")).value_or("custom");
    double rate = TRY(fields.opt_f64("custom_tax_rate")).value_or(kDefaultCustomsTaxRate);
    // NaN is caught first because std::clamp would hand it back unchanged: its comparisons with
    // both bounds are false.
    req.custom_tax_rate = std::isnan(rate) ? kDefaultCustomsTaxRate : std::clamp(rate, 0.0, kMaxCustomsTaxRate);
    double storage = TRY(fields.opt_f64("storage_capacity")).value_or(kDefaultStorageCapacity);
    // The comparison is false for NaN too, so NaN, 0 and negative capacities all take the default.
    req.storage_capacity = storage > 0 ? storage : kDefaultStorageCapacity;
    double launchpad = TRY(fields.opt_f64("launchpad_capacity")).value_or(kDefaultLaunchpadCapacity);
    req.launchpad_capacity = launchpad > 0 ? launchpad : kDefaultLaunchpadCapacity;
    req.with_price = TRY(fields.opt_bool("with_price")).value_or(false);
    return req;
}

// One leaf of the expanded chain. Quantities stay doubles as the expansion yields them, while
// stock and to_buy are whole units.
struct MaterialLine {
    std::int64_t type_id = 0;
    std::string name;
    std::optional<std::string> name_cn;
    std::string tier;
    double quantity_per_run = 0, total_quantity = 0, unit_volume = 0, total_volume = 0;
    std::optional<double> unit_price, total_price;  // none: the price did not come (or was not asked for)
    std::int64_t stock = 0, to_buy = 0;
};

Json material_json(const MaterialLine& m) {
    Json j = Json::object();
    j["type_id"] = m.type_id;
    j["name"] = m.name;
    j["name_cn"] = m.name_cn;
    j["tier"] = m.tier;
    j["quantity_per_run"] = m.quantity_per_run;
    j["total_quantity"] = m.total_quantity;
    j["unit_volume"] = m.unit_volume;
    j["total_volume"] = m.total_volume;
    j["unit_price"] = m.unit_price;
    j["total_price"] = m.total_price;
    j["stock"] = m.stock;
    j["to_buy"] = m.to_buy;
    return j;
}

}  // namespace

void to_json(Json& j, const RunClamp& c) {
    j = Json::object();
    j["requested_runs"] = c.requested_runs;
    j["max_runs"] = c.max_runs;
    j["actual_runs"] = c.actual_runs;
    j["clamped"] = c.clamped;
    j["per_run_volume"] = c.per_run_volume;
    j["actual_volume"] = c.actual_volume;
    j["effective_capacity"] = c.effective_capacity;
    j["remaining_volume"] = c.remaining_volume;
}

// With capacities 10000 and 12000 and 3000 per run, the smaller capacity gives floor(3.33) = 3
// runs. A request for 5 is cut to 3, using 9000 and leaving 1000; a request for 2 stays 2 and
// leaves 4000.
RunClamp compute_run_clamp(std::int64_t runs, double per_run_volume, double launchpad_capacity, double storage_capacity) {
    RunClamp c;
    c.requested_runs = runs;
    c.per_run_volume = per_run_volume;
    c.effective_capacity = std::min(launchpad_capacity, storage_capacity);
    // The division needs a finite volume above 0 and a finite capacity above 0. Without them
    // max_runs is 0, and no requested run is planned.
    const bool measurable = std::isfinite(per_run_volume) && per_run_volume > 0 && std::isfinite(c.effective_capacity) &&
                            c.effective_capacity > 0;
    c.max_runs = measurable ? util::saturating_i64(std::floor(c.effective_capacity / per_run_volume)) : 0;
    c.actual_runs = std::min(c.max_runs, runs);
    // Nothing to carry cannot exceed a capacity: a chain without volume plans no runs, but is not cut.
    c.clamped = per_run_volume > 0 && c.max_runs < runs;
    c.actual_volume = static_cast<double>(c.actual_runs) * per_run_volume;
    // Held at 0 from below, because the rounded product of runs and volume could land slightly
    // above the capacity.
    c.remaining_volume = std::max(c.effective_capacity - c.actual_volume, 0.0);
    return c;
}

// Walks the recipes depth first and adds to `expansion` without clearing it, so the caller passes
// an empty map. Leaves reached through several branches are summed under one type id, but each
// branch rounds its own cycles up: an intermediate needed in two places is not pooled before
// rounding.
Result<void> expand_pi_chain(staticdata::SdeDb& sde, std::int64_t type_id, double quantity, int depth,
                             std::map<std::int64_t, double>& expansion) {
    // Written as a negated comparison so that a NaN quantity stops here as well.
    if (!(quantity > 0) || depth >= kMaxChainDepth) return {};
    auto type = TRY(staticdata::load_type_info(sde, type_id));
    if (!type) return {};
    // Tested before the recipe is loaded; otherwise a P1 type with a recipe would be broken down
    // further.
    if (is_p0_or_p1_group(type->group_id)) {
        expansion[type_id] += quantity;
        return {};
    }
    auto recipe = TRY(staticdata::load_recipe(sde, type_id));
    // Something that no planetary recipe makes is a leaf itself, so its quantity is kept and not
    // lost. This can be the requested product too.
    if (!recipe || recipe->kind != staticdata::RecipeKind::planetary) {
        expansion[type_id] += quantity;
        return {};
    }
    // An output below 1 counts as 1, which keeps the division below defined.
    const double output = static_cast<double>(std::max<std::int64_t>(recipe->output_quantity, 1));
    // Needing 5 units from a recipe that yields 3 takes ceil(1.67) = 2 cycles, so a material of 40
    // per cycle is asked for 80 times.
    const double cycles = std::ceil(quantity / output);
    for (const auto& m : recipe->materials)
        TRY(expand_pi_chain(sde, m.material_type_id, static_cast<double>(m.quantity) * cycles, depth + 1, expansion));
    return {};
}

Result<Json> plan_planetary(core::CommandContext& ctx) {
    auto region = TRY(ctx.args.i64("regionId"));
    auto req = TRY(read_request(ctx.args));
    auto& sde = ctx.sde();
    auto& state = ctx.app();

    auto db = TRY(state::open_current_cache(state));
    auto product = TRY(staticdata::load_type_info(sde, req.product_type_id));
    if (!product) return Err("未找到物品 typeID=" + std::to_string(req.product_type_id));
    std::vector<std::string> warnings;

    std::map<std::int64_t, double> expansion;
    // Asking for one unit gives exactly one cycle of the product's recipe, because the output is
    // at least 1 and ceil(1 / output) is then 1. This makes "per run" mean the same here as in
    // output_per_run below.
    TRY(expand_pi_chain(sde, req.product_type_id, 1.0, 0, expansion));
    if (expansion.empty())
        warnings.push_back("「" + product->name_cn.value_or(product->name) + "」未匹配到行星配方链，无法展开到 P1 材料");

    auto stock = TRY(inventory::load_item_stock(*db));

    std::vector<std::int64_t> ids;
    for (const auto& [type_id, quantity] : expansion) ids.push_back(type_id);
    auto types = TRY(staticdata::load_type_infos(sde, ids));
    double per_run_volume = 0;
    for (const auto& [type_id, quantity] : expansion) {
        // A type without static data adds no volume. Only materials are measured; the product's
        // own volume plays no part in the clamp.
        auto it = types.find(type_id);
        per_run_volume += quantity * (it == types.end() ? 0 : it->second.volume);
    }

    const RunClamp clamp = compute_run_clamp(req.requested_runs, per_run_volume, req.launchpad_capacity, req.storage_capacity);
    if (clamp.clamped)
        warnings.push_back("⚠ 请求 " + std::to_string(clamp.requested_runs) + " 流程超出容量上限，已自动截断为 " +
                           std::to_string(clamp.actual_runs) + " 流程（生效容量 " + fixed(clamp.effective_capacity, 0) +
                           " m³ ÷ 单流程 " + fixed(per_run_volume, 2) + " m³ = " +
                           fixed(clamp.effective_capacity / per_run_volume, 2) + " → 向下取整 " +
                           std::to_string(clamp.max_runs) + "）");
    // Applies only when the plan already uses every run that fits. With 10000 capacity and 3000
    // per run, 3 runs leave 1000, too little for a fourth.
    if (per_run_volume > clamp.remaining_volume && clamp.max_runs == clamp.actual_runs)
        warnings.push_back("剩余 " + fixed(clamp.remaining_volume, 2) + " m³ 不足以再填 1 流程（需 " +
                           fixed(per_run_volume, 2) + " m³）");

    // In this mode the custom rate of the request is ignored. The rate is a fraction of the output
    // value, not a percentage.
    const bool high_sec = is_high_sec_tax_mode(req.tax_mode);
    const double rate = high_sec ? kHighSecTaxRate : req.custom_tax_rate;

    // Only prices that came: the lowest sell, else the highest buy.
    std::unordered_map<std::int64_t, double> prices;
    std::optional<std::string> market_note;
    if (req.with_price) {
        std::vector<std::int64_t> priced = ids;
        // The product is already among the ids when it is its own leaf; adding it again would ask
        // for its price twice.
        if (!expansion.count(req.product_type_id)) priced.push_back(req.product_type_id);
        market::PriceOutcome outcome;
        // `outcome` is filled through the pointer during the call and read afterwards for the
        // note, so it has to outlive the fetch.
        auto records = market::fetch_market_prices(state, region, priced, {.max_age_s = 600, .force = false, .outcome = &outcome});
        if (records) {
            for (const auto& r : *records) {
                auto price = market::known_price(r.sell_min);
                if (!price) price = market::known_price(r.buy_max);
                if (price) prices[r.type_id] = *price;
            }
            market_note = outcome.shown_note();
            // The warning carries just the first line of the note, while market_note returns it
            // whole. Without a line break, find gives npos and substr takes everything.
            if (market_note) warnings.push_back("⚠ " + market_note->substr(0, market_note->find('\n')));
        } else {
            // Still a plan (volumes, runs, stock), without values that would pass for real ones.
            warnings.push_back("⚠ 市场价格获取失败：" + records.error() + "，价值与成本记为无价格");
            market_note = "价格读取失败：" + records.error();
        }
    }
    // A type without an entry yields none, which keeps "no price" apart from a price of 0.
    auto price_of = [&](std::int64_t type_id) -> std::optional<double> {
        auto it = prices.find(type_id);
        if (it == prices.end()) return std::nullopt;
        return it->second;
    };
    // An amount of 0 costs or is worth 0 whether its price came or not.
    auto priced = [](std::optional<double> price, double amount) -> std::optional<double> {
        if (amount == 0) return 0.0;
        if (!price) return std::nullopt;
        return *price * amount;
    };

    std::vector<MaterialLine> materials;
    materials.reserve(expansion.size());
    // The materials whose price came; the others are counted, not added as 0.
    double total_value = 0;
    std::int64_t unpriced = 0, priced_lines = 0;
    for (const auto& [type_id, quantity] : expansion) {
        MaterialLine m;
        m.type_id = type_id;
        m.quantity_per_run = quantity;
        if (auto it = types.find(type_id); it != types.end()) {
            m.name = it->second.name;
            m.name_cn = staticdata::name_cn_or_builtin(type_id, it->second.name_cn);
            m.tier = planetary_tier_label(it->second.group_id);
            m.unit_volume = it->second.volume;
        } else {
            m.name_cn = staticdata::name_cn_or_builtin(type_id, std::nullopt);
            m.tier = "其他";
        }
        // Uses the runs that fit. When none fit, every total is 0 and therefore costs 0, priced or
        // not.
        m.total_quantity = static_cast<double>(clamp.actual_runs) * quantity;
        m.total_volume = m.total_quantity * m.unit_volume;
        m.unit_price = price_of(type_id);
        m.total_price = priced(m.unit_price, m.total_quantity);
        auto held = stock.find(type_id);
        m.stock = held == stock.end() ? 0 : held->second;
        // Rounded up before the stock is taken off: a need of 120 with 50 held leaves 70 to buy,
        // and with 200 held it leaves 0.
        m.to_buy = std::max<std::int64_t>(util::saturating_sub(util::saturating_i64(std::ceil(m.total_quantity)), m.stock), 0);
        if (m.total_price) {
            total_value += *m.total_price;
            ++priced_lines;
        } else {
            ++unpriced;
        }
        materials.push_back(std::move(m));
    }
    // Largest total volume first; equal volumes keep the ascending type id order of `expansion`.
    std::stable_sort(materials.begin(), materials.end(),
                     [](const MaterialLine& a, const MaterialLine& b) { return a.total_volume > b.total_volume; });

    auto recipe = TRY(staticdata::load_recipe(sde, req.product_type_id));
    // Without a recipe a run counts as one unit of the product.
    const double output_per_run = recipe ? static_cast<double>(std::max<std::int64_t>(recipe->output_quantity, 1)) : 1.0;
    const double output_quantity = output_per_run * static_cast<double>(clamp.actual_runs);
    const auto product_price = price_of(req.product_type_id);
    const auto output_value = priced(product_price, output_quantity);
    if (req.with_price && !output_value) warnings.push_back("缺少产物价格，产值与海关税未知（仅统计材料成本）");
    if (req.with_price && unpriced > 0)
        warnings.push_back(std::to_string(unpriced) + " 种材料无价格，未计入材料总价");
    // Set exactly when output_value is, and after_tax_value below relies on that when it
    // dereferences both. An output worth 1000 at a rate of 0.1 is taxed 100 and leaves 900.
    const std::optional<double> customs_tax = output_value ? std::optional<double>(*output_value * rate) : std::nullopt;

    // Stays null when no character is given, the id is below 1, or the cache does not hold the
    // character. A skill level of 4 allows 5 colonies.
    Json max_colonies = nullptr;
    if (req.character_id && *req.character_id >= 1) {
        auto character = TRY(inventory::load_character(*db, *req.character_id));
        if (character) max_colonies = 1 + std::clamp(character->skill_planetology, 0, 5);
    }

    Json tax = Json::object();
    tax["tax_mode"] = high_sec ? "high_sec_default" : "custom";
    tax["tax_rate"] = rate;
    // Unknown when no material has a known price; otherwise the known ones, with the others counted.
    tax["total_value"] = unpriced > 0 && priced_lines == 0 ? Json(nullptr) : Json(total_value);
    tax["unpriced_count"] = unpriced;
    tax["output_quantity"] = output_quantity;
    tax["product_unit_price"] = product_price;
    tax["output_value"] = output_value;
    tax["after_tax_value"] = output_value ? Json(*output_value - *customs_tax) : Json(nullptr);
    tax["customs_tax"] = customs_tax;

    Json rows = Json::array();
    for (const auto& m : materials) rows.push_back(material_json(m));
    Json out = Json::object();
    out["product_type_id"] = req.product_type_id;
    out["product_name"] = product->name;
    out["product_name_cn"] = product->name_cn;
    out["material_kinds"] = static_cast<std::uint64_t>(materials.size());
    out["per_run_volume"] = per_run_volume;
    out["materials"] = std::move(rows);
    out["run_clamp"] = clamp;
    out["tax"] = std::move(tax);
    out["warnings"] = warnings;
    out["max_colonies"] = std::move(max_colonies);
    out["market_note"] = market_note;
    return out;
}

}  // namespace orvelle::planetary
