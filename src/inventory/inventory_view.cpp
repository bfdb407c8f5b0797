#include "inventory/inventory_view.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_map>

#include "inventory/inventory_records.hpp"
#include "market/price_resolution.hpp"
#include "market/type_names.hpp"
#include "state/app_state.hpp"
#include "state/cache_db.hpp"
#include "staticdata/sde_db.hpp"

namespace orvelle::inventory {
namespace {

struct PriceArgs {
    std::int64_t region_id = 0;
    bool with_price = true;
};

Result<PriceArgs> read_price_args(const core::Args& args) {
    auto region = TRY(args.i64("regionId"));
    auto with_price = TRY(args.opt_boolean("withPrice"));
    return PriceArgs{region, with_price.value_or(true)};
}

// The single price of each type: its lowest sell when there is one, else its highest buy. A type without
// either has no price (absent); the market's note says why when the market, not the type, was the cause.
struct UnitPrices {
    std::unordered_map<std::int64_t, double> by_type;
    std::optional<std::string> market_note;
};

UnitPrices unit_prices(state::AppState& state, const PriceArgs& args, const std::vector<std::int64_t>& type_ids) {
    UnitPrices prices;
    if (!args.with_price || type_ids.empty()) return prices;
    market::PriceOutcome outcome;
    auto fetched = market::fetch_market_prices(state, args.region_id, type_ids, {.max_age_s = 600, .force = false, .outcome = &outcome});
    if (!fetched) {
        // The cache itself failed: nothing was priced, and the page must not read that as "no orders".
        prices.market_note = "价格读取失败：" + fetched.error() + "，估值未计入";
        return prices;
    }
    // Prices the cache gave while the market failed when last asked are said to be the cache's, with their age.
    prices.market_note = outcome.shown_note();
    for (const auto& p : *fetched) {
        const double price = p.sell_min > 0 ? p.sell_min : p.buy_max;
        if (price > 0) prices.by_type[p.type_id] = price;
    }
    return prices;
}

std::optional<double> price_of(const UnitPrices& prices, std::int64_t type_id) {
    auto it = prices.by_type.find(type_id);
    if (it == prices.by_type.end()) return std::nullopt;
    return it->second;
}

// A stack's value, added to the known total; a stack without a price is counted apart and has none.
struct StackValue {
    std::optional<double> unit_price, total_price;
};
StackValue value_stack(const UnitPrices& prices, std::int64_t type_id, std::int64_t quantity, double& total_value,
                       std::int64_t& unpriced) {
    StackValue v{.unit_price = price_of(prices, type_id)};
    if (v.unit_price) {
        v.total_price = static_cast<double>(quantity) * *v.unit_price;
        total_value += *v.total_price;
    } else {
        ++unpriced;
    }
    return v;
}

// A sum of what is known; unknown (null) when there were rows and none of them had a price.
Json total_of(double known_sum, std::int64_t rows, std::int64_t unpriced) {
    return rows > 0 && unpriced == rows ? Json(nullptr) : Json(known_sum);
}

Json price_json(const std::optional<double>& value) { return value ? Json(*value) : Json(nullptr); }

Json null_or(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// The stack's volume as the import stored it (each pasted line its own: an assembled ship beside packaged
// ones), else the quantity of the type's volume.
double stack_volume(const ItemRecord& r, double unit_volume) {
    if (r.volume_m3 && std::isfinite(*r.volume_m3) && *r.volume_m3 >= 0) return *r.volume_m3;
    return static_cast<double>(r.quantity) * unit_volume;
}

template <class Id>
Json null_or(const std::optional<Id>& value) { return value ? Json(*value) : Json(nullptr); }

// The rows, largest total price first; stable, so equal values keep type id order. Unpriced rows (-1) go last.
Json items_by_total_price(std::vector<std::pair<double, Json>> rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    Json items = Json::array();
    for (auto& [value, row] : rows) items.push_back(std::move(row));
    return items;
}

}  // namespace

Result<Json> get_item_inventory(core::CommandContext& ctx) {
    auto args = TRY(read_price_args(ctx.args));
    auto& state = ctx.app();
    auto& sde = ctx.sde();
    const auto profile = state::current_server_profile(state);
    auto db = TRY(state::open_current_cache(state));
    auto records = TRY(load_item_inventory(*db));

    std::vector<std::int64_t> ids;
    ids.reserve(records.size());
    for (const auto& r : records) ids.push_back(r.type_id);
    const auto prices = unit_prices(state, args, ids);
    // Names, volumes and recipe flags of every stored type in one static-data query: a warehouse holds
    // tens of thousands of types, and a lookup per row was most of the time it took to open.
    const auto types = TRY(staticdata::load_stock_types(sde, ids));

    struct Row {
        const ItemRecord* record;
        const staticdata::StockType* stock;  // null: a type the static data does not know
        std::optional<double> unit_price;
        std::optional<double> total_price;
    };
    std::vector<Row> rows;
    rows.reserve(records.size());
    double total_value = 0, total_volume = 0;
    std::int64_t compressed = 0, unpriced = 0;
    for (const auto& r : records) {
        auto found = types.find(r.type_id);
        const auto* stock = found == types.end() ? nullptr : &found->second;
        const auto [unit_price, total_price] = value_stack(prices, r.type_id, r.quantity, total_value, unpriced);
        total_volume += stack_volume(r, stock ? stock->type.volume : 0.0);
        if (r.is_compressed) ++compressed;
        rows.push_back({&r, stock, unit_price, total_price});
    }
    // Largest value first, unpriced rows last; stable, so rows of equal value keep type id order.
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        return a.total_price.value_or(-1) > b.total_price.value_or(-1);
    });

    Json items = Json::array();
    items.get_ref<Json::array_t&>().reserve(rows.size());
    for (const auto& row : rows) {
        const ItemRecord& r = *row.record;
        const double unit_volume = row.stock ? row.stock->type.volume : 0.0;
        Json item = Json::object();
        item.get_ref<Json::object_t&>().reserve(11);  // one allocation per row, not one per growth
        // A price that did not come is null, never 0: 0 reads as a real, worthless item.
        item["type_id"] = r.type_id;
        item["name"] = row.stock ? row.stock->type.name : std::string();
        item["name_cn"] = row.stock ? null_or(row.stock->type.name_cn) : Json(nullptr);
        item["quantity"] = r.quantity;
        item["unit_volume"] = unit_volume;
        item["total_volume"] = stack_volume(r, unit_volume);
        item["is_compressed"] = r.is_compressed;
        item["unit_price"] = price_json(row.unit_price);
        item["total_price"] = price_json(row.total_price);
        item["missing_price"] = !row.unit_price;
        item["has_recipe"] = row.stock && row.stock->has_recipe;
        items.push_back(std::move(item));
    }
    Json result = Json::object();
    result["items"] = std::move(items);
    // The table's rows were all just read: counting them again would scan it a second time.
    result["item_count"] = static_cast<std::int64_t>(records.size());
    result["compressed_count"] = compressed;
    result["total_value"] = total_of(total_value, static_cast<std::int64_t>(records.size()), unpriced);
    result["unpriced_count"] = unpriced;
    result["total_volume"] = total_volume;
    result["server_tag"] = profile.sde_tag;
    result["server_label"] = profile.label;
    result["fetched_at"] = state.clock.now_unix();
    result["market_note"] = null_or(prices.market_note);
    return result;
}

Result<Json> get_blueprint_inventory(core::CommandContext& ctx) {
    auto args = TRY(read_price_args(ctx.args));
    auto& state = ctx.app();
    auto& sde = ctx.sde();
    const auto profile = state::current_server_profile(state);
    auto db = TRY(state::open_current_cache(state));
    auto records = TRY(load_blueprint_inventory(*db));

    std::vector<std::int64_t> ids;
    ids.reserve(records.size());
    for (const auto& r : records) ids.push_back(r.type_id);
    const auto prices = unit_prices(state, args, ids);
    // Chinese names learned from the game API or from pastes, for blueprints the static data leaves unnamed.
    std::unordered_map<std::int64_t, std::string> learned;
    if (!ids.empty()) learned = market::load_type_names_cn(*db, ids).value_or(decltype(learned){});
    const auto types = TRY(staticdata::load_type_infos(sde, ids));

    std::vector<std::pair<double, Json>> rows;
    rows.reserve(records.size());
    double total_value = 0;
    std::int64_t originals = 0, copies = 0, unpriced = 0;
    for (const auto& r : records) {
        auto type = types.find(r.type_id);
        const bool known = type != types.end();
        std::optional<std::string> name_cn = known ? type->second.name_cn : std::nullopt;
        if (!name_cn) {
            if (auto it = learned.find(r.type_id); it != learned.end()) name_cn = it->second;
        }
        auto activity = TRY(staticdata::load_blueprint_activity(sde, r.type_id, staticdata::kActivityManufacturing));
        const auto [unit_price, total_price] = value_stack(prices, r.type_id, r.quantity, total_value, unpriced);
        Json row = Json::object();
        row["type_id"] = r.type_id;
        row["name"] = known ? type->second.name : std::string();
        row["name_cn"] = null_or(name_cn);
        row["quantity"] = r.quantity;
        row["me"] = null_or(r.me);
        row["te"] = null_or(r.te);
        row["remaining_runs"] = r.remaining_runs;
        row["is_original"] = r.is_original;
        row["max_runs"] = null_or(r.max_runs);
        row["product_type_id"] = activity ? Json(activity->product_type_id) : Json(nullptr);
        row["unit_price"] = price_json(unit_price);
        row["total_price"] = price_json(total_price);
        row["missing_price"] = !unit_price;
        if (r.is_original) ++originals;
        else ++copies;
        rows.emplace_back(total_price.value_or(-1), std::move(row));
    }
    Json result = Json::object();
    result["items"] = items_by_total_price(std::move(rows));
    result["blueprint_count"] = staticdata::count_blueprint_inventory(*db->lock());
    result["original_count"] = originals;
    result["copy_count"] = copies;
    result["total_value"] = total_of(total_value, static_cast<std::int64_t>(records.size()), unpriced);
    result["unpriced_count"] = unpriced;
    result["server_tag"] = profile.sde_tag;
    result["server_label"] = profile.label;
    result["fetched_at"] = state.clock.now_unix();
    result["market_note"] = null_or(prices.market_note);
    return result;
}

}  // namespace orvelle::inventory
