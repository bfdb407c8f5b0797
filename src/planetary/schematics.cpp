/*
 * Reads the planetary recipes from the static data and answers three commands as JSON: the plain
 * recipe list, the made products by tier, and a profit table at one region's market prices. All
 * three start from load_planet_schematics, which joins two ordered queries in memory. The profit
 * table then gathers the type ids, fetches their prices in one call and turns each recipe into
 * cost rows, whose totals decide the sort. Errors leave through TRY, so a command gives either a
 * complete answer or an error.
 */
#include "planetary/schematics.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "industry/material_cost_row.hpp"
#include "market/price_resolution.hpp"
#include "state/app_state.hpp"
#include "staticdata/sde_db.hpp"

namespace orvelle::planetary {
namespace {

// The id order is kept by the loaded list, and so by the recipes that tie in the profit table's
// stable sort.
const std::string kSchematicsSql = "SELECT schematic_id, name, cycle_time FROM planet_schematics ORDER BY schematic_id";
// The left join keeps an item whose type has no types row: its name is '' and its volume 0. Rows
// are only appended while loading, so the quantity order here becomes the order of the lists.
const std::string kSchematicItemsSql =
    "SELECT t.schematic_id, t.type_id, COALESCE(ty.name,''), ty.name_cn, t.quantity, COALESCE(ty.volume,0), t.is_input"
    " FROM planet_schematic_types t LEFT JOIN types ty ON ty.type_id = t.type_id"
    " ORDER BY t.schematic_id, t.is_input DESC, t.quantity DESC";

// Buyers pay the sell side when there is one; sellers get the buy side when there is one.
struct SidePrices {
    // Price of one unit; 0 when the market has neither side, which cost_row marks as a missing
    // price.
    double input = 0;
    double output = 0;
};

// The factor goes into the total only, so the row still shows the plain market price: 20 units at
// 500 with a factor of 0.92 give a unit price of 500 and a total of 9200.
industry::MaterialCostRow cost_row(const SchematicItem& item, double unit_price, double price_factor) {
    industry::MaterialCostRow row;
    row.type_id = item.type_id;
    row.name = item.name;
    row.name_cn = item.name_cn;
    row.base_quantity = item.quantity;
    row.adjusted_quantity = item.quantity;
    row.unit_price = unit_price;
    row.total_price = unit_price * static_cast<double>(item.quantity) * price_factor;
    row.unit_volume = item.volume;
    row.total_volume = static_cast<double>(item.quantity) * item.volume;
    // Written as a negation so that NaN counts as missing too, along with zero and negative
    // prices.
    row.missing_price = !(unit_price > 0);
    return row;
}

// Falls back from the Chinese name to the other name to the id, so the list of missing prices has
// no empty entry.
std::string item_display_name(const SchematicItem& item) {
    if (item.name_cn && !item.name_cn->empty()) return *item.name_cn;
    return item.name.empty() ? "typeID " + std::to_string(item.type_id) : item.name;
}

}  // namespace

// tier_rank compares these labels as text, so a label changed here has to change there as well.
std::string planetary_tier_label(std::int64_t group_id) {
    switch (group_id) {
        case 1032:
        case 1033:
        case 1035: return "P0";
        case kP1GroupId: return "P1";
        case 1034: return "P2";
        case 1040: return "P3";
        case 1041: return "P4";
        default: return "其他";
    }
}

// Rank 4 takes in "P0" and "其他" alike; list_planetary_products uses it as its cut-off.
int tier_rank(std::string_view tier) {
    if (tier == "P1") return 0;
    if (tier == "P2") return 1;
    if (tier == "P3") return 2;
    if (tier == "P4") return 3;
    return 4;
}

Result<TypeDisplay> type_name_or_fallback(TypeNameMemo& memo, staticdata::SdeDb& sde, std::int64_t type_id) {
    if (auto it = memo.names.find(type_id); it != memo.names.end()) {
        // The memo's two maps are filled separately, so an id may have names and no tier.
        auto tier = memo.tiers.find(type_id);
        return TypeDisplay{it->second.name, it->second.name_cn, it->second.volume,
                           tier == memo.tiers.end() ? std::string("其他") : tier->second};
    }
    auto info = TRY(staticdata::load_type_info(sde, type_id));
    TypeDisplay display;
    if (!info) {
        display = {"typeID " + std::to_string(type_id), std::nullopt, 0, "其他"};
    } else {
        display = {info->name, staticdata::name_cn_or_builtin(type_id, info->name_cn), info->volume,
                   planetary_tier_label(info->group_id)};
    }
    // A type that was not found is remembered too and not looked up again. A failed lookup has
    // already returned above, so a later call tries it anew.
    memo.names[type_id] = TypeNames{display.name, display.name_cn, display.volume};
    memo.tiers[type_id] = display.tier;
    return display;
}

// The JSON library finds these overloads by argument type: a list of schematics uses the one for a
// schematic, which uses this one for its items.
void to_json(Json& j, const SchematicItem& item) {
    j = Json::object();
    j["type_id"] = item.type_id;
    j["name"] = item.name;
    j["name_cn"] = item.name_cn;
    j["quantity"] = item.quantity;
    j["volume"] = item.volume;
}

void to_json(Json& j, const PlanetSchematic& s) {
    j = Json::object();
    j["schematic_id"] = s.schematic_id;
    j["name"] = s.name;
    j["cycle_time"] = s.cycle_time;
    j["inputs"] = s.inputs;
    j["outputs"] = s.outputs;
}

Result<std::vector<PlanetSchematic>> load_planet_schematics(staticdata::SdeDb& sde) {
    auto conn = sde.connection();
    std::vector<PlanetSchematic> schematics;
    {
        auto stmt = TRY(conn->cached(kSchematicsSql));
        while (TRY(stmt->step())) schematics.push_back({stmt->i64(0), stmt->text(1), stmt->i64(2), {}, {}});
    }
    // By schematic id; the first list of the pair holds the inputs, the second the outputs.
    std::map<std::int64_t, std::pair<std::vector<SchematicItem>, std::vector<SchematicItem>>> items;
    {
        auto stmt = TRY(conn->cached(kSchematicItemsSql));
        while (TRY(stmt->step())) {
            const std::int64_t type_id = stmt->i64(1);
            SchematicItem item{type_id, stmt->text(2), staticdata::name_cn_or_builtin(type_id, stmt->opt_text(3)),
                               stmt->i64(4), stmt->f64(5)};
            auto& lists = items[stmt->i64(0)];
            (stmt->i64(6) == 1 ? lists.first : lists.second).push_back(std::move(item));
        }
    }
    for (auto& s : schematics) {
        auto it = items.find(s.schematic_id);
        // A schematic without items stays in the result with both lists empty; items of an unknown
        // schematic are dropped.
        if (it == items.end()) continue;
        // The lists are moved out, so this counts on each schematic id occurring once.
        s.inputs = std::move(it->second.first);
        s.outputs = std::move(it->second.second);
    }
    return schematics;
}

Result<Json> list_planet_schematics(core::CommandContext& ctx) { return Json(TRY(load_planet_schematics(ctx.sde()))); }

Result<Json> list_planetary_products(core::CommandContext& ctx) {
    auto& sde = ctx.sde();
    auto schematics = TRY(load_planet_schematics(sde));
    // A set, so that a type made by several recipes is listed once.
    std::set<std::int64_t> outputs;
    for (const auto& s : schematics)
        for (const auto& item : s.outputs) outputs.insert(item.type_id);

    struct Product {
        std::int64_t type_id;
        TypeDisplay display;
    };
    TypeNameMemo memo;
    std::vector<Product> products;
    for (auto type_id : outputs) {
        auto display = TRY(type_name_or_fallback(memo, sde, type_id));
        if (tier_rank(display.tier) < 4) products.push_back({type_id, std::move(display)});
    }
    // By tier, then by id: a P1 type with id 9 comes before a P2 type with id 3.
    std::stable_sort(products.begin(), products.end(), [](const Product& a, const Product& b) {
        int ra = tier_rank(a.display.tier), rb = tier_rank(b.display.tier);
        return ra != rb ? ra < rb : a.type_id < b.type_id;
    });
    Json out = Json::array();
    for (const auto& p : products)
        out.push_back(Json{{"type_id", p.type_id}, {"name", p.display.name}, {"name_cn", p.display.name_cn},
                           {"tier", p.display.tier}});
    return out;
}

Result<Json> analyze_planetary_all(core::CommandContext& ctx) {
    auto region = TRY(ctx.args.i64("regionId"));
    auto sales_tax = TRY(ctx.args.opt_f64("salesTaxRate"));
    auto& state = ctx.app();
    // Used as given: a rate above 1 makes output values negative, which is what such a rate means.
    const double tax = sales_tax.value_or(state::current_server_profile(state).sales_tax_rate);
    auto schematics = TRY(load_planet_schematics(ctx.sde()));

    // One recipe's output can be another's input, so ids repeat. They are sorted first because
    // std::unique drops only neighbouring duplicates.
    std::vector<std::int64_t> ids;
    for (const auto& s : schematics) {
        for (const auto& item : s.inputs) ids.push_back(item.type_id);
        for (const auto& item : s.outputs) ids.push_back(item.type_id);
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    market::PriceOutcome outcome;
    auto records = TRY(market::fetch_market_prices(state, region, ids, {.max_age_s = 600, .force = false, .outcome = &outcome}));
    // A type without a market record has no entry; the loops below give it price 0, which makes it
    // missing.
    std::unordered_map<std::int64_t, SidePrices> prices;
    for (const auto& r : records)
        prices[r.type_id] = {r.sell_min > 0 ? r.sell_min : r.buy_max, r.buy_max > 0 ? r.buy_max : r.sell_min};

    // The sort key is kept beside the JSON row; it is empty when any item lacks a price.
    struct Profit {
        Json row;
        std::optional<double> per_hour;
    };
    std::vector<Profit> rows;
    rows.reserve(schematics.size());
    for (const auto& s : schematics) {
        std::vector<industry::MaterialCostRow> inputs, outputs;
        double input_cost = 0, output_value = 0;
        // An item without a price is not free: the side it is on has no total, and the recipe no profit.
        std::vector<std::string> missing;
        // A side without items stays priced, with a total of 0.
        bool inputs_priced = true, outputs_priced = true;
        for (const auto& item : s.inputs) {
            auto it = prices.find(item.type_id);
            inputs.push_back(cost_row(item, it == prices.end() ? 0 : it->second.input, 1.0));
            input_cost += inputs.back().total_price;
            if (inputs.back().missing_price) {
                inputs_priced = false;
                missing.push_back(item_display_name(item));
            }
        }
        for (const auto& item : s.outputs) {
            auto it = prices.find(item.type_id);
            // A tax of 0.08 gives a factor of 0.92. Missing is judged by the unit price, so a tax
            // of 1 makes the total 0 without marking the item.
            outputs.push_back(cost_row(item, it == prices.end() ? 0 : it->second.output, 1.0 - tax));
            output_value += outputs.back().total_price;
            if (outputs.back().missing_price) {
                outputs_priced = false;
                missing.push_back(item_display_name(item));
            }
        }
        const bool priced = inputs_priced && outputs_priced;
        const double profit = output_value - input_cost;
        // A fraction of the cost: 8000 in and 9200 out give 0.15. A cost of 0 gives 0 instead of a
        // division by zero.
        const double margin = input_cost > 0 ? profit / input_cost : 0;
        // A cycle of 1800 seconds is 0.5 hours, so a profit of 1000 per cycle is 2000 per hour.
        const double hours = static_cast<double>(s.cycle_time) / 3600.0;
        const double per_hour = hours > 0 ? profit / hours : 0;
        Json row = Json::object();
        row["schematic_id"] = s.schematic_id;
        row["name"] = s.name;
        // The schematics query has no Chinese name, so the recipe borrows that of its first
        // output, the one with the largest quantity.
        row["name_cn"] = s.outputs.empty() ? Json(nullptr) : Json(s.outputs.front().name_cn);
        row["cycle_time"] = s.cycle_time;
        row["inputs"] = industry::serialize_material_cost_rows(inputs);
        row["outputs"] = industry::serialize_material_cost_rows(outputs);
        row["input_cost"] = inputs_priced ? Json(input_cost) : Json(nullptr);
        row["output_value"] = outputs_priced ? Json(output_value) : Json(nullptr);
        row["profit"] = priced ? Json(profit) : Json(nullptr);
        row["margin"] = priced ? Json(margin) : Json(nullptr);
        row["profit_per_hour"] = priced ? Json(per_hour) : Json(nullptr);
        row["missing_prices"] = missing;
        rows.push_back({std::move(row), priced ? std::optional<double>(per_hour) : std::nullopt});
    }
    // Recipes with a profit first, best first; those without one after them, in schematic order.
    std::stable_sort(rows.begin(), rows.end(), [](const Profit& a, const Profit& b) {
        if (a.per_hour.has_value() != b.per_hour.has_value()) return a.per_hour.has_value();
        // Here both have a value or neither has; testing one guards both reads, and two without a
        // value compare as equal.
        return a.per_hour && *a.per_hour > *b.per_hour;
    });
    Json out = Json::array();
    for (auto& r : rows) out.push_back(std::move(r.row));
    // The flag changes the shape of the answer: a bare array without it, an object holding the
    // recipes and the note with it.
    if (!ctx.args.flag("withOutcome")) return out;
    // The page says the market could not be reached, not only that each recipe lacks prices.
    return Json{{"recipes", std::move(out)},
                {"market_note", outcome.shown_note() ? Json(*outcome.shown_note()) : Json(nullptr)}};
}

}  // namespace orvelle::planetary
