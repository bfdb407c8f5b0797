#include "market/appraisal.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

#include "market/paste_parser.hpp"
#include "market/price_resolution.hpp"
#include "state/app_state.hpp"
#include "staticdata/sde_db.hpp"
#include "util/known_sum.hpp"
#include "util/saturating.hpp"
#include "util/text.hpp"
#include "util/stop_signal.hpp"

namespace orvelle::market {
namespace {

using staticdata::MaterialRow;
using staticdata::TypeInfo;

bool names_a_blueprint(const TypeInfo& type) {
    if (util::unicode_lower(type.name).find("blueprint") != std::string::npos) return true;
    return type.name_cn && type.name_cn->find("蓝图") != std::string::npos;
}

// The single price of a type: its lowest sell order, else its best buy order; none when neither came.
std::optional<double> unit_price(const PriceRecord* record) {
    if (!record) return std::nullopt;
    if (auto sell = known_price(record->sell_min)) return sell;
    return known_price(record->buy_max);
}

std::string price_source(const PriceRecord* record) {
    if (!record) return "none";
    if (record->order_count == kManualPriceMarker) return "manual";
    if (record->order_count == kMarketStatMarker) return "ceve";
    return record->order_count > 0 ? "esi" : "none";
}

// The inputs of `items`, worded like the dispatcher's argument errors.
Result<std::vector<AppraisalInput>> read_appraisal_inputs(const core::Args& args) {
    auto items = TRY(args.value("items"));
    auto invalid = [&](const std::string& message) { return Err(args.invalid_error("items", message)); };
    if (!items.is_array()) return invalid("invalid type: " + core::describe_json_value(items) + ", expected a sequence");
    std::vector<AppraisalInput> inputs;
    inputs.reserve(items.size());
    for (const auto& item : items) {
        if (!item.is_object())
            return invalid("invalid type: " + core::describe_json_value(item) + ", expected struct AppraisalInput");
        AppraisalInput input;
        for (auto [key, into] : {std::pair{"type_id", &input.type_id}, std::pair{"quantity", &input.quantity}}) {
            auto it = item.find(key);
            if (it == item.end()) return invalid(std::string("missing field `") + key + "`");
            auto value = core::convert_i64(*it);
            if (!value) return invalid(value.error());
            *into = *value;
        }
        if (auto it = item.find("volume"); it != item.end() && !it->is_null()) {
            auto value = core::convert_f64(*it);
            if (!value) return invalid(value.error());
            if (!std::isfinite(*value) || *value < 0)
                return invalid("invalid value: " + core::describe_json_value(*it) + ", expected a volume of 0 or more");
            input.volume = *value;
        }
        inputs.push_back(input);
    }
    return inputs;
}

}  // namespace

Result<std::vector<PasteRow>> match_paste_rows(staticdata::SdeDb& sde, std::string_view text) {
    auto sources = read_paste_lines(text);
    std::vector<PasteRow> rows;
    rows.reserve(sources.size());
    // A long paste repeats few names, and most are a type's exact name: those are found in one query,
    // each remaining distinct name by the full lookup once.
    std::vector<std::string> names;
    for (const auto& source : sources)
        if (source.line) names.push_back(source.line->name);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    auto exact = TRY(staticdata::find_types_by_exact_names(sde, names));
    std::unordered_map<std::string, std::optional<TypeInfo>> found;
    for (auto& [name, type] : exact) found.emplace(name, std::move(type));
    for (std::size_t i = 0; i < sources.size(); ++i) {
        auto& source = sources[i];
        TRY(util::stop_point(i));
        // A line the parser cannot read stays in the list as an unmatched row of its whole text, so the
        // player sees what was left out instead of a paste that silently lost lines.
        if (!source.line) {
            rows.push_back(PasteRow{.name = source.text, .raw_line = std::move(source.text), .line = source.number,
                                    .reason = std::move(source.reason)});
            continue;
        }
        auto& line = *source.line;
        auto it = found.find(line.name);
        if (it == found.end()) {
            auto type = TRY(staticdata::find_type_by_name(sde, line.name));
            it = found.emplace(line.name, std::move(type)).first;
        }
        const auto& type = it->second;
        PasteRow row{
            .type_id = type ? type->type_id : 0,
            .name = type ? type->name : line.name,
            .name_cn = type ? type->name_cn : std::nullopt,
            .quantity = line.quantity,
            .unit_volume = type ? type->volume : 0,
            .reported_volume = line.volume,
            .matched = type.has_value(),
            .raw_line = std::move(line.name),
            .me = line.me,
            .te = line.te,
            .runs = line.is_blueprint ? std::optional<std::int64_t>(line.runs) : std::nullopt,
            .max_runs = line.max_runs,
            .is_blueprint = type && names_a_blueprint(*type),
            .line = source.number,
            .reason = type ? std::nullopt : std::optional<std::string>("名称未匹配到任何物品或蓝图"),
        };
        rows.push_back(std::move(row));
    }
    return rows;
}

Result<AppraisalResult> appraise_items(staticdata::SdeDb& sde, state::AppState& state,
                                       const std::vector<AppraisalInput>& items, std::int64_t region_id,
                                       double refinery_yield) {
    const double yield = std::clamp(refinery_yield, 0.0, 1.0);
    const auto profile = state::current_server_profile(state);

    std::vector<std::int64_t> inputs;
    inputs.reserve(items.size());
    for (const auto& input : items) inputs.push_back(input.type_id);
    std::sort(inputs.begin(), inputs.end());
    inputs.erase(std::unique(inputs.begin(), inputs.end()), inputs.end());

    // Materials of every distinct input in one query; a failing lookup only means "not reprocessable".
    std::unordered_map<std::int64_t, std::vector<MaterialRow>> materials;
    if (auto rows = staticdata::load_types_materials(sde, inputs)) materials = std::move(*rows);
    std::vector<std::int64_t> ids = inputs;
    // The outputs the user did not list: the market note counts them apart from the listed items.
    std::unordered_set<std::int64_t> outputs;
    for (const auto& [id, list] : materials)
        for (const auto& m : list)
            if (!std::binary_search(inputs.begin(), inputs.end(), m.material_type_id)) outputs.insert(m.material_type_id);
    ids.insert(ids.end(), outputs.begin(), outputs.end());
    std::sort(ids.begin(), ids.end());

    PriceOutcome outcome;
    auto records = TRY(fetch_market_prices(
        state, region_id, ids,
        {.max_age_s = 600, .force = false, .outcome = &outcome, .side_types = &outputs, .side_name = "精炼产物"}));
    std::unordered_map<std::int64_t, PriceRecord> prices;
    for (auto& r : records) prices.insert_or_assign(r.type_id, r);
    auto price_of = [&](std::int64_t id) -> const PriceRecord* {
        auto it = prices.find(id);
        return it == prices.end() ? nullptr : &it->second;
    };
    const std::unordered_set<std::int64_t> failed(outcome.failed.begin(), outcome.failed.end());
    // A stale price kept from an earlier fetch still counts as a price; only a row with none is marked.
    auto status_of = [&](std::int64_t id) -> std::string {
        if (unit_price(price_of(id))) return "ok";
        return failed.contains(id) ? "failed" : "none";
    };

    const auto types = TRY(staticdata::load_type_infos(sde, inputs));
    AppraisalResult result;
    result.items.reserve(items.size());
    util::KnownSum input_total, output_total, excluded_total, direct_buy_total, direct_sell_total;
    for (const auto& input : items) {
        auto known = types.find(input.type_id);
        const TypeInfo* type = known == types.end() ? nullptr : &known->second;
        const PriceRecord* record = price_of(input.type_id);
        const double quantity = static_cast<double>(input.quantity);

        AppraisalItem item{
            .type_id = input.type_id,
            .name = type ? type->name : std::string(),
            .name_cn = type ? type->name_cn : std::nullopt,
            .input_quantity = input.quantity,
            .unit_volume = type ? type->volume : 0,
            .price_source = price_source(record),
            .price_status = status_of(input.type_id),
        };
        if (item.price_status != "ok") ++result.unpriced_count;
        // The static data lists materials per portion (100 units of most ores): only whole portions
        // are reprocessed, so a portion size above 1 divides the input first.
        const std::int64_t portion = type ? std::max<std::int64_t>(type->portion_size, 1) : 1;
        const std::int64_t portions = util::floor_div(input.quantity, portion);
        util::KnownSum output;
        for (const auto& m : materials[input.type_id]) {
            AppraisalMaterial out{
                .type_id = m.material_type_id,
                .name = m.name,
                .name_cn = m.name_cn,
                .base_quantity = util::saturating_mul(m.quantity, portions),
                .unit_price = unit_price(price_of(m.material_type_id)),
                .unit_volume = m.volume,
                .price_status = status_of(m.material_type_id),
            };
            if (out.price_status != "ok") ++result.unpriced_material_count;
            out.output_quantity = util::saturating_i64(std::floor(static_cast<double>(out.base_quantity) * yield));
            out.total_price = util::times(static_cast<double>(out.output_quantity), out.unit_price);
            out.total_volume = static_cast<double>(out.output_quantity) * out.unit_volume;
            output.add(out.total_price);
            item.output_volume += out.total_volume;
            item.materials.push_back(std::move(out));
        }
        item.has_recipe = !item.materials.empty();
        // An item that cannot be reprocessed gives nothing: its output is worth 0, not unknown.
        item.output_value = item.has_recipe ? output.value() : std::optional<double>(0.0);
        item.unpriced_material_count = output.unknown;
        item.input_value = util::times(quantity, unit_price(record));
        item.input_volume = input.volume ? *input.volume : quantity * item.unit_volume;
        if (record) {
            item.buy_max = known_price(record->buy_max);
            item.sell_min = known_price(record->sell_min);
            item.buy_volume = record->buy_volume;
            item.sell_volume = record->sell_volume;
            item.buy_orders = record->buy_orders;
            item.sell_orders = record->sell_orders;
        }
        item.direct_buy_value = util::times(quantity, item.buy_max);
        item.direct_sell_value = util::times(quantity, item.sell_min);

        if (item.has_recipe) {
            ++result.reprocessable_count;
            // Without its own price an item has no sale value to weigh its output against: it stays out of both
            // sides, else its whole output would read as gain.
            input_total.add(item.input_value);
            if (item.input_value) {
                for (const auto& m : item.materials) output_total.add(m.total_price);
            }
            result.total_input_volume += item.input_volume;
            result.total_output_volume += item.output_volume;
        } else {
            ++result.excluded_count;
            excluded_total.add(item.input_value);
            result.excluded_input_volume += item.input_volume;
        }
        // A type with no order on a side has no value on it: that side leaves it out.
        direct_buy_total.add(item.direct_buy_value);
        direct_sell_total.add(item.direct_sell_value);
        result.items.push_back(std::move(item));
    }
    result.total_input_value = input_total.value();
    // No priced item: nothing to compare, so no output total either.
    result.total_output_value = input_total.known == 0 && input_total.unknown > 0 ? std::nullopt : output_total.value();
    result.excluded_input_value = excluded_total.value();
    result.total_direct_buy_value = direct_buy_total.value();
    result.total_direct_sell_value = direct_sell_total.value();
    result.direct_buy_unpriced_count = direct_buy_total.unknown;
    result.direct_sell_unpriced_count = direct_sell_total.unknown;
    result.refinery_yield = yield;
    // A difference of totals that left something out would read as the whole one's: unknown then.
    const bool whole = input_total.unknown == 0 && output_total.unknown == 0;
    result.gain = whole && result.total_output_value && result.total_input_value
                      ? std::optional<double>(*result.total_output_value - *result.total_input_value)
                      : std::nullopt;
    result.volume_ratio = result.total_input_volume > 0 ? result.total_output_volume / result.total_input_volume : 1;
    result.location_note = profile.default_location.value_or("未配置估价地点");
    result.server_tag = profile.sde_tag;
    result.server_label = profile.label;
    result.fetched_at = state.clock.now_unix();
    result.market_note = std::move(outcome.market_note);
    result.cached_count = outcome.cached_count;
    result.cached_at = outcome.cached_at;
    result.cache_note = std::move(outcome.cache_note);
    return result;
}

Result<Json> parse_paste(core::CommandContext& ctx) {
    auto text = TRY(ctx.args.text("text"));
    return Json(TRY(match_paste_rows(ctx.sde(), text)));
}

Result<Json> appraise(core::CommandContext& ctx) {
    auto items = TRY(read_appraisal_inputs(ctx.args));
    auto region = TRY(ctx.args.i64("regionId"));
    auto yield = TRY(ctx.args.opt_f64("refineryYield"));
    return Json(TRY(appraise_items(ctx.sde(), ctx.app(), items, region, yield.value_or(0.5))));
}

}  // namespace orvelle::market
