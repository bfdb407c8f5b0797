/*
 * Works out what it costs to manufacture a product, what selling it brings in and how long it
 * takes. The command reads and clamps its arguments, finds the blueprint, fetches market prices
 * for the product and its materials, and then builds material rows, job cost, revenue and profit
 * in that order, since each step feeds the next. All of it gathers in one T2Analysis, which is
 * turned into JSON at the end. Figures that cannot be known stay empty and add a warning, while a
 * missing item, blueprint or activity ends the command with an error.
 */
#include "industry/t2_analysis.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "industry/adjusted_quantity.hpp"
#include "industry/job_cost.hpp"
#include "util/known_sum.hpp"
#include "industry/skill_time.hpp"
#include "inventory/characters.hpp"
#include "market/price_resolution.hpp"
#include "state/app_state.hpp"
#include "staticdata/recipes.hpp"
#include "staticdata/sde_db.hpp"

namespace orvelle::industry {

using util::KnownSum;
using util::times;

// Each key is written by hand, so a field added to T2Analysis does not reach the caller until it
// is added here too.
Json serialize_t2_analysis(const T2Analysis& a) {
    Json out;
    out["product_type_id"] = a.product_type_id;
    out["product_name"] = a.product_name;
    out["blueprint_type_id"] = a.blueprint_type_id;
    out["product_quantity"] = a.product_quantity;
    out["target_quantity"] = a.target_quantity;
    out["runs"] = a.runs;
    out["lines"] = a.lines;
    out["base_time"] = a.base_time;
    out["actual_time"] = a.actual_time;
    out["me"] = a.me;
    out["te"] = a.te;
    out["structure_me_bonus"] = a.structure_me_bonus;
    out["structure_te_bonus"] = a.structure_te_bonus;
    out["skill_me_bonus"] = a.skill_me_bonus;
    out["skill_te_bonus"] = a.skill_te_bonus;
    out["facility_tax_rate"] = a.facility_tax_rate;
    out["sales_tax_rate"] = a.sales_tax_rate;
    out["broker_fee_rate"] = a.broker_fee_rate;
    // An absent index becomes null rather than 0, because 0 is accepted as a real index.
    out["cost_index"] = a.cost_index ? Json(*a.cost_index) : Json(nullptr);
    out["structure_cost_bonus"] = a.structure_cost_bonus;
    out["estimated_item_value"] = a.estimated_item_value;
    out["job_cost_known"] = a.job_cost_known;
    out["materials"] = serialize_material_cost_rows(a.materials);
    out["material_cost"] = a.material_cost;
    out["unpriced_materials"] = a.unpriced_materials;
    out["job_cost"] = a.job_cost;
    out["other_cost"] = a.other_cost;
    out["total_cost"] = a.total_cost;
    out["product_buy_max"] = a.product_buy_max;
    out["product_sell_min"] = a.product_sell_min;
    out["revenue"] = a.revenue;
    out["profit"] = a.profit;
    out["margin"] = a.margin;
    out["profit_per_hour"] = a.profit_per_hour;
    out["total_material_volume"] = a.total_material_volume;
    out["fetched_at"] = a.fetched_at;
    out["server_tag"] = a.server_tag;
    out["server_label"] = a.server_label;
    out["warnings"] = a.warnings;
    return out;
}

namespace {

// Why a product has no manufacturing blueprint, named as the page names it: a reaction formula or a planet
// makes it, or nothing does (a raw material, or a blueprint that is invented first).
std::string no_blueprint_text(staticdata::SdeDb& sde, std::int64_t product, const std::string& name) {
    // A failed recipe lookup is not reported; it falls through to the general text, so the caller
    // has a message in every case.
    const auto recipe = staticdata::load_recipe(sde, product);
    if (recipe && *recipe) {
        if ((*recipe)->kind == staticdata::RecipeKind::reaction)
            return "「" + name + "」由反应配方生产，不是制造蓝图的产物，利润分析只算制造";
        if ((*recipe)->kind == staticdata::RecipeKind::planetary)
            return "「" + name + "」由行星工业生产，不是制造蓝图的产物，利润分析只算制造";
    }
    return "「" + name + "」没有可直接制造的蓝图（可能需发明或为 T1 材料）";
}

}  // namespace

// Arguments are all read before anything is loaded, so a malformed one fails early. A failed
// market fetch ends the command, whereas missing adjusted prices only leave the job cost out.
Result<Json> analyze_t2(core::CommandContext& ctx) {
    const auto product = TRY(ctx.args.i64("typeId"));
    const auto region = TRY(ctx.args.i64("regionId"));
    const auto me_arg = TRY(ctx.args.opt_i64("me")).value_or(0);
    const auto te_arg = TRY(ctx.args.opt_i64("te")).value_or(0);
    const auto sales_tax_arg = TRY(ctx.args.opt_f64("salesTaxRate"));
    const auto broker_fee_arg = TRY(ctx.args.opt_f64("brokerFeeRate"));
    // The system's manufacturing cost index; without one the job cost is not guessed.
    const auto cost_index_arg = TRY(ctx.args.opt_f64("industryCostRate"));
    const double structure_cost = std::clamp(TRY(ctx.args.opt_f64("structureCostBonus")).value_or(0), 0.0, 0.5);
    const double s_me = clamp_bonus(TRY(ctx.args.opt_f64("structureMeBonus")).value_or(0));
    const double s_te = clamp_bonus(TRY(ctx.args.opt_f64("structureTeBonus")).value_or(0));
    const double facility_tax = std::clamp(TRY(ctx.args.opt_f64("facilityTaxRate")).value_or(0), 0.0, 0.5);
    const auto target_arg = TRY(ctx.args.opt_i64("targetQuantity"));
    // The lines the plan runs the product on: one job a line, each rounding its materials and time alone.
    const std::int64_t lines_arg = std::max<std::int64_t>(TRY(ctx.args.opt_i64("lines")).value_or(1), 1);
    const auto character = TRY(ctx.args.opt_i64("characterId"));
    auto& sde = ctx.sde();
    auto& app = ctx.app();

    T2Analysis a;
    const auto profile = state::current_server_profile(app);
    // A rate sent by the caller wins, including an explicit 0; the server profile's rate fills in
    // only when none was sent.
    const double sales_tax = sales_tax_arg.value_or(profile.sales_tax_rate);
    const double broker_fee = broker_fee_arg.value_or(profile.broker_fee_rate);
    a.product_type_id = product;
    // The result carries the clamped levels. The raw arguments are kept so that the two can be
    // compared for the clamping warning near the end.
    a.me = clamp_me(me_arg);
    a.te = clamp_te(te_arg);
    a.structure_me_bonus = s_me;
    a.structure_te_bonus = s_te;
    a.facility_tax_rate = facility_tax;
    a.sales_tax_rate = sales_tax;
    a.broker_fee_rate = broker_fee;
    a.structure_cost_bonus = structure_cost;
    // A negative, infinite or NaN index is treated like one that was not sent.
    if (cost_index_arg && std::isfinite(*cost_index_arg) && *cost_index_arg >= 0) a.cost_index = *cost_index_arg;
    const auto skills = inventory::character_industry_skills(app, character);
    a.skill_me_bonus = 0;  // no skill saves material
    a.skill_te_bonus = manufacturing_skill_time_bonus(skills);
    const double b_me = s_me;
    // The reductions multiply, they do not add. A structure bonus of 0.2 with a skill bonus of
    // 0.32 leaves 0.8 × 0.68 = 0.544 of the time, a joint bonus of 0.456. The cap of 0.9 keeps at
    // least a tenth of the time.
    const double b_te = std::clamp(1 - (1 - s_te) * (1 - a.skill_te_bonus), 0.0, 0.9);

    // TRY passes on a failed lookup; the check after it handles a lookup that worked but found no
    // such item.
    const auto info = TRY(staticdata::load_type_info(sde, product));
    if (!info) return Err("未找到物品 typeID=" + std::to_string(product));
    // An empty name_cn counts as absent, so the messages below do not end up with a blank name.
    const std::string display = info->name_cn && !info->name_cn->empty() ? *info->name_cn : info->name;
    a.product_name = display;
    const auto blueprint = TRY(staticdata::find_blueprint_for_product(sde, product, staticdata::kActivityManufacturing));
    if (!blueprint) return Err(no_blueprint_text(sde, product, display));
    const auto activity = TRY(staticdata::load_blueprint_activity(sde, *blueprint, staticdata::kActivityManufacturing));
    if (!activity) return Err("蓝图 " + std::to_string(*blueprint) + " 缺少制造数据");
    a.blueprint_type_id = *blueprint;
    a.product_quantity = activity->product_quantity;
    a.base_time = activity->time;

    // The product goes in with its materials, so one fetch prices both. Sorting has to come first
    // because std::unique removes only neighbouring duplicates.
    std::vector<std::int64_t> ids{product};
    for (const auto& m : activity->materials) ids.push_back(m.material_type_id);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    std::unordered_map<std::int64_t, market::PriceRecord> prices;
    // Filled through the pointer given to the fetch, so its note can be read only after that call.
    // Only the note's first line goes into the warning.
    market::PriceOutcome outcome;
    for (auto& record : TRY(market::fetch_market_prices(app, region, ids, {.max_age_s = 600, .force = false, .outcome = &outcome})))
        prices[record.type_id] = record;
    // The market's failure, or that cached prices stood in for it, with their age.
    if (auto note = outcome.shown_note()) a.warnings.push_back("⚠ " + note->substr(0, note->find('\n')));

    // At least 1, so that the division into runs below cannot divide by zero.
    const std::int64_t units = std::max<std::int64_t>(activity->product_quantity, 1);
    // Without a target the job is for the output of one run. A target below 1 is raised to 1,
    // which also makes sure there is at least one run.
    a.target_quantity = std::max<std::int64_t>(target_arg.value_or(activity->product_quantity), 1);
    // Rounded up to whole runs: 25 wanted at 10 a run takes 3 runs.
    a.runs = util::ceil_div(a.target_quantity, units);
    // There are no more lines than runs, so no line is idle: 8 lines asked for 3 runs become 3.
    a.lines = std::min(lines_arg, a.runs);

    KnownSum materials;
    for (const auto& m : activity->materials) {
        MaterialCostRow row{.type_id = m.material_type_id, .name = m.name, .name_cn = m.name_cn};
        // The need before any material saving, kept beside the adjusted quantity for comparison;
        // it saturates on overflow.
        row.base_quantity = util::saturating_mul(m.quantity, a.runs);
        row.adjusted_quantity = split_job_quantity(m.quantity, a.runs, a.lines, a.me, b_me);
        // The sell side when there is one, else the buy side; with neither the material has no price.
        auto price = prices.find(m.material_type_id);
        const auto sell = price != prices.end() ? market::known_price(price->second.sell_min) : std::nullopt;
        const auto unit = sell ? sell : price != prices.end() ? market::known_price(price->second.buy_max) : std::nullopt;
        row.missing_price = !sell;
        // The total stays empty when there is no price, so the sum counts the material as unknown.
        // The row itself shows 0 for both figures in that case.
        const auto total = times(row.adjusted_quantity, unit);
        row.unit_price = unit.value_or(0);
        row.total_price = total.value_or(0);
        materials.add(total);
        row.unit_volume = m.volume;
        row.total_volume = static_cast<double>(row.adjusted_quantity) * m.volume;
        a.total_material_volume += row.total_volume;
        a.materials.push_back(std::move(row));
    }

    a.material_cost = materials.value();
    a.unpriced_materials = materials.unknown;
    if (auto price = prices.find(product); price != prices.end()) {
        a.product_sell_min = market::known_price(price->second.sell_min);
        a.product_buy_max = market::known_price(price->second.buy_max);
    }
    // Revenue counts everything the runs make, not the target: 25 wanted at 10 a run sells 30.
    // Only the sell price is used; without it the gross is empty even if a buy price is known.
    const auto gross = times(util::saturating_mul(units, a.runs), a.product_sell_min);
    if (!a.product_sell_min) a.warnings.push_back("缺少「" + display + "」的成品市场价，收入与利润未知");
    if (materials.unknown > 0)
        a.warnings.push_back("有 " + std::to_string(materials.unknown) + " 种材料缺少市场价，未计入材料成本，利润未知");

    if (!a.cost_index) {
        a.warnings.push_back(kNoCostIndexWarning);
    } else {
        // Reached only with a cost index, so an unrecognised server tag is an error just for
        // requests that ask for a job cost.
        const auto server = state::parse_server_id(profile.sde_tag);
        if (!server) return Err(state::unknown_server_error(profile.sde_tag));
        auto adjusted = cached_adjusted_prices(app.settings, *server, app.clock);
        if (!adjusted) {
            a.warnings.push_back("未取得游戏调整价，制造费未计入：" + adjusted.error());
        } else {
            // The value is estimated from the blueprint's own material list and the runs; the
            // material efficiency and structure bonus are not passed in.
            const auto eiv = estimated_item_value(activity->materials, **adjusted, a.runs);
            const auto material_count = static_cast<std::int64_t>(activity->materials.size());
            // The count must be above 0, or a blueprint without materials would match 0 against 0
            // and be reported as having none priced.
            if (material_count > 0 && eiv.unpriced == material_count) {
                // No material has an adjusted price: the value the job is charged on is not known at all.
                a.warnings.push_back("材料均没有游戏调整价，制造费未计入");
            } else {
                a.estimated_item_value = eiv.value;
                // The facility's share enters here as the cost bonus and the tax, both already
                // limited to between 0 and 0.5.
                a.job_cost = job_install_cost(eiv.value, *a.cost_index, structure_cost, facility_tax);
                a.job_cost_known = true;
            }
            if (eiv.unpriced > 0 && a.job_cost_known)
                a.warnings.push_back("有 " + std::to_string(eiv.unpriced) + " 种材料没有游戏调整价，估算物品价值按 0 计，制造费偏低");
        }
    }
    if (a.me != me_arg || a.te != te_arg) a.warnings.push_back(kEfficiencyClampWarning);
    // Tax and broker fee are both taken from the gross, not one after the other: 1000 at 0.08 and
    // 0.03 leaves 890.
    if (gross) a.revenue = *gross * ((1 - sales_tax) - broker_fee);
    // The known part of the cost; a job cost not known is left out as its warning says, and so is an
    // unpriced material, which also leaves the profit unknown.
    if (a.material_cost || a.job_cost) a.total_cost = a.material_cost.value_or(0) + a.job_cost.value_or(0) + a.other_cost;
    // Revenue of 890 against a cost of 600 gives a profit of 290 and a margin of about 0.48. A
    // cost of 0 gives a margin of 0 instead of a division by zero.
    if (a.revenue && a.total_cost && materials.unknown == 0) {
        a.profit = *a.revenue - *a.total_cost;
        a.margin = *a.total_cost > 0 ? *a.profit / *a.total_cost : 0;
    }
    // The lines run side by side: the product is made when the longest line's job is done.
    a.actual_time = job_time(a.base_time, util::ceil_div(a.runs, a.lines), a.te, b_te);
    // With 10 runs on 4 lines the time above is that of a 3-run job, since the longest line takes
    // the rounded-up share.
    const double hours = static_cast<double>(a.actual_time) / 3600.0;
    // A profit of 290 over 7200 seconds is 145 an hour. An unknown profit leaves this empty, while
    // a time of 0 gives 0.
    if (a.profit) a.profit_per_hour = hours > 0 ? *a.profit / hours : 0;
    a.fetched_at = app.clock.now_unix();
    a.server_tag = profile.sde_tag;
    a.server_label = profile.label;
    return serialize_t2_analysis(a);
}

}  // namespace orvelle::industry
