/*
 * Works out what each planet makes per round, what it consumes, how long the stock lasts and what
 * it earns. planetary_board_inputs loads recipes, planets, characters and stock, then prices if
 * asked, and warehouse_planet_rows passes them planet by planet to compute_planet_rows. Feeds come
 * from the planet's own list or from expanding its product's recipe, with results kept in the
 * shared recipe index, so that index is passed as mutable throughout. A missing price travels as
 * an empty optional up to the profit and is not turned into 0. preview_planet_feeds is a separate
 * entry that needs just the static data.
 */
#include "planetary/planetary_board.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "inventory/inventory_records.hpp"
#include "market/price_resolution.hpp"
#include "state/app_state.hpp"
#include "state/cache_db.hpp"
#include "staticdata/sde_db.hpp"
#include "util/log.hpp"
#include "util/saturating.hpp"
#include "util/text.hpp"

namespace orvelle::planetary {
namespace {

// Expansion works at depths 0 to 8; a branch that reaches 9 returns without adding anything. This
// is also what ends a recipe that leads back to itself.
constexpr int kMaxExpansionDepth = 9;

// ⌊capacity ÷ volume⌋ when both are finite and above 0, saturating; else 0.
std::int64_t runs_that_fit(double capacity, double volume) {
    // Written as a negated "all good" test so that NaN also gives 0. A capacity of 10000 and a
    // volume of 760 give 13.16, so 13 runs; a tiny volume can push the quotient past the integer
    // range, hence the saturation.
    if (!(std::isfinite(capacity) && capacity > 0 && std::isfinite(volume) && volume > 0)) return 0;
    return util::saturating_i64(std::floor(capacity / volume));
}

// The explicit feed list when it holds anything; none means "derive from the product".
std::optional<std::vector<P1Feed>> explicit_feeds(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    std::string_view trimmed = util::trim_unicode(*text);
    if (trimmed.empty() || trimmed == "null" || trimmed == "[]") return std::nullopt;
    auto feeds = parse_p1_feeds(std::string(trimmed));
    // Text that does not parse counts as no list, so the row falls back to the derived feeds
    // instead of failing.
    if (!feeds || feeds->empty()) return std::nullopt;
    return std::move(*feeds);
}

// A type absent from the stock counts as 0 units, whereas the price overload below keeps absence
// apart from 0.
std::int64_t lookup(const StockMap& stock, std::int64_t type_id) {
    auto it = stock.find(type_id);
    return it == stock.end() ? 0 : it->second;
}

std::optional<double> lookup(const PriceMap& prices, std::int64_t type_id) {
    auto it = prices.find(type_id);
    if (it == prices.end()) return std::nullopt;
    return it->second;
}

// The larger side of those that came; none when neither did (no orders, or a side that is not a number).
std::optional<double> board_price(const market::PriceRecord& record) {
    auto buy = market::known_price(record.buy_max);
    auto sell = market::known_price(record.sell_min);
    if (buy && sell) return std::max(*buy, *sell);
    return buy ? buy : sell;
}

// A price times an amount; an amount of 0 costs or is worth 0 whether its price came or not.
std::optional<double> priced(std::optional<double> price, double amount) {
    // Tested before the price: with no price, an amount of 0 gives 0 and an amount of 5 gives
    // none. An idle planet thus has a known cost of 0 even when the market is silent.
    if (amount == 0) return 0.0;
    if (!price) return std::nullopt;
    return *price * amount;
}

}  // namespace

// Prices and costs are handed over as optionals, so an unknown one is not flattened to 0 here.
void to_json(Json& j, const P1FeedRow& row) {
    j = Json::object();
    j["type_id"] = row.type_id;
    j["name"] = row.name;
    j["name_cn"] = row.name_cn;
    j["quantity_per_run"] = row.quantity_per_run;
    j["total_quantity"] = row.total_quantity;
    j["unit_volume"] = row.unit_volume;
    j["total_volume"] = row.total_volume;
    j["stock"] = row.stock;
    j["shortage"] = row.shortage;
    j["unit_price"] = row.unit_price;
    j["cost"] = row.cost;
    j["rounds_supported"] = row.rounds_supported;
}

void to_json(Json& j, const PlanetRow& row) {
    j = Json::object();
    j["planet_id"] = row.planet_id;
    j["character_id"] = row.character_id;
    j["character_name"] = row.character_name;
    j["name"] = row.name;
    j["planet_type"] = row.planet_type;
    j["product_type_id"] = row.product_type_id;
    j["product_name"] = row.product_name;
    j["product_name_cn"] = row.product_name_cn;
    j["product_tier"] = row.product_tier;
    j["p1_feeds"] = row.p1_feeds;
    j["has_feeds"] = row.has_feeds;
    j["p1_kinds"] = row.p1_kinds;
    j["feed_volume"] = row.feed_volume;
    j["max_runs_by_capacity"] = row.max_runs_by_capacity;
    j["effective_capacity"] = row.effective_capacity;
    j["runs"] = row.runs;
    j["clamped"] = row.clamped;
    j["needs_refeed"] = row.needs_refeed;
    j["output_qty"] = row.output_qty;
    j["batch_hours"] = row.batch_hours;
    j["bottleneck"] = row.bottleneck;
    j["p1_exhaust_runs"] = row.p1_exhaust_runs;
    j["p3_exhaust_runs"] = row.p3_exhaust_runs;
    j["output_value"] = row.output_value;
    j["p1_cost"] = row.p1_cost;
    j["customs_tax"] = row.customs_tax;
    j["gross_profit"] = row.gross_profit;
    j["note"] = row.note;
    j["updated_at"] = row.updated_at;
    j["unpriced_types"] = row.unpriced_types;
}

// None is sticky: once one feed has no cost, adding the later ones cannot bring the total back.
std::optional<double> add_known(std::optional<double> sum, std::optional<double> part) {
    if (!sum || !part) return std::nullopt;
    return *sum + *part;
}

void to_json(Json& j, const P4Bar& bar) {
    j = Json::object();
    j["label"] = bar.label;
    j["value"] = bar.value;
    j["above_mean"] = bar.above_mean;
}

// A failure to open or read the local data fails the call, but a failure to get prices does not:
// the inputs come back with price_error set, so stock and runs can still be shown.
Result<PlanetaryBoardInputs> planetary_board_inputs(staticdata::SdeDb& sde, state::AppState& state,
                                                    std::int64_t region_id, bool with_price) {
    auto db = TRY(state::open_current_cache(state));
    PlanetaryBoardInputs inputs;
    inputs.recipes = TRY(load_planet_recipes(sde));
    inputs.planets = TRY(load_planets(*db, std::nullopt));
    auto characters = TRY(inventory::load_characters(*db));
    for (auto& c : characters) inputs.characters.insert_or_assign(c.id, std::move(c));
    auto stock = TRY(inventory::load_item_stock(*db));
    inputs.stock.reserve(stock.size());
    for (const auto& [type_id, quantity] : stock) inputs.stock.emplace(type_id, quantity);
    if (!with_price) return inputs;

    // Needs the recipes, planets and stock loaded above, since the ids to price are gathered from
    // them.
    auto ids = collect_board_type_ids(inputs.recipes, sde, inputs.planets, inputs.stock);
    if (ids.empty()) return inputs;
    market::PriceOutcome outcome;
    auto records = market::fetch_market_prices(state, region_id, ids, {.max_age_s = 600, .force = false, .outcome = &outcome});
    if (!records) {
        log::warn("[warn]", "行星面板取价失败：" + records.error());
        inputs.price_error = records.error();
        return inputs;
    }
    inputs.market_note = outcome.shown_note();
    for (const auto& r : *records) {
        // A type with no known side gets no entry in prices, yet its raw quote is still recorded
        // below.
        if (auto price = board_price(r)) inputs.prices[r.type_id] = *price;
        inputs.quotes[r.type_id] = {r.buy_max, r.sell_min};
    }
    return inputs;
}

// Gathers the products, their derived feeds, their direct recipe inputs, the types in the planets'
// own lists and everything in stock. A planet's own list is added to the derived feeds here, while
// compute_planet_rows picks one of the two.
std::vector<std::int64_t> collect_board_type_ids(PlanetRecipes& recipes, staticdata::SdeDb& sde,
                                                 const std::vector<PlanetRecord>& planets, const StockMap& stock) {
    std::vector<std::int64_t> ids;
    for (const auto& planet : planets) {
        if (planet.product_p4 && *planet.product_p4 > 0) {
            const std::int64_t product = *planet.product_p4;
            ids.push_back(product);
            // A product whose feeds cannot be derived is passed over, so one bad planet does not
            // keep the others from being priced.
            if (auto feeds = derive_p1_feeds(recipes, sde, product))
                for (const auto& f : *feeds) ids.push_back(f.type_id);
            if (const auto* recipe = find_planet_recipe(recipes, product))
                for (const auto& [type_id, quantity] : recipe->inputs) ids.push_back(type_id);
        }
        if (planet.p1_feeds) {
            std::string_view trimmed = util::trim_unicode(*planet.p1_feeds);
            if (!trimmed.empty())
                if (auto feeds = parse_p1_feeds(std::string(trimmed)))
                    for (const auto& f : *feeds) ids.push_back(f.type_id);
        }
    }
    for (const auto& [type_id, quantity] : stock) ids.push_back(type_id);
    // std::unique drops only neighbouring repeats, so the sort must come first: 5, 3, 5 becomes 3,
    // 5, 5 and then 3, 5.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

Result<std::vector<P1Feed>> derive_p1_feeds(PlanetRecipes& recipes, staticdata::SdeDb& sde, std::int64_t product_type_id) {
    auto tier = TRY(type_tier_label(recipes, sde, product_type_id));
    // Handled apart because the expansion stops at P1 and would return the product as its own
    // feed. The direct inputs of its recipe are taken instead; without a recipe the list is empty.
    if (tier == "P1") {
        std::vector<P1Feed> feeds;
        if (const auto* recipe = find_planet_recipe(recipes, product_type_id))
            for (const auto& [type_id, quantity] : recipe->inputs) feeds.push_back({type_id, static_cast<double>(quantity)});
        return feeds;
    }
    if (auto it = recipes.derived_feeds.find(product_type_id); it != recipes.derived_feeds.end()) return it->second;
    std::map<std::int64_t, double> accumulator;
    // Asking for 1 unit means one whole cycle of the product whatever its output: with 5 per
    // cycle, 1 ÷ 5 rounds up to 1. The quantities are therefore per run, not per unit.
    TRY(expand_recipe_inputs(recipes, sde, product_type_id, 1.0, 0, accumulator));
    std::vector<P1Feed> feeds;
    feeds.reserve(accumulator.size());
    // The accumulator is an ordered map, so the feeds come out in type id order.
    for (const auto& [type_id, quantity] : accumulator) feeds.push_back({type_id, quantity});
    recipes.derived_feeds[product_type_id] = feeds;
    return feeds;
}

// Walks the recipe tree depth first and adds what it finds at the leaves to the accumulator, which
// the caller supplies empty and which is shared by all branches.
Result<void> expand_recipe_inputs(PlanetRecipes& recipes, staticdata::SdeDb& sde, std::int64_t type_id, double quantity,
                                  int depth, std::map<std::int64_t, double>& accumulator) {
    if (quantity <= 0 || depth >= kMaxExpansionDepth) return {};
    auto tier = TRY(type_tier_label(recipes, sde, type_id));
    if (tier == "P1" || tier == "P0") {
        // Added rather than assigned, because several intermediates may need the same material.
        accumulator[type_id] += quantity;
        return {};
    }
    const auto* recipe = find_planet_recipe(recipes, type_id);
    // A type that is neither P0 nor P1 and has no recipe cannot be broken down, so it is listed as
    // a feed itself.
    if (!recipe) {
        accumulator[type_id] += quantity;
        return {};
    }
    // Needing 10 units at 3 per cycle takes 4 cycles, so an input of 40 per cycle adds 160.
    // Rounding is done per branch: two branches that need 2 units each at 5 per cycle count 2
    // cycles, not 1. The minimum of 1 avoids dividing by zero.
    const double cycles = std::ceil(quantity / static_cast<double>(std::max<std::int64_t>(recipe->output_quantity, 1)));
    // Copied: the recursion may grow the memo maps, never the recipes, but a copy keeps that obvious.
    const auto inputs = recipe->inputs;
    for (const auto& [input, per_cycle] : inputs)
        TRY(expand_recipe_inputs(recipes, sde, input, static_cast<double>(per_cycle) * cycles, depth + 1, accumulator));
    return {};
}

bool is_high_sec_tax_mode(std::string_view tax_mode) {
    // The mode is lowered before comparing, so the literals below must stay in lower case to
    // match.
    std::string mode = util::ascii_lower(util::trim_unicode(tax_mode));
    return mode == "高安" || mode == "highsec" || mode == "high_sec" || mode == "highsecdefault";
}

double planet_customs_tax_rate(std::string_view tax_mode, double customs_tax_rate) {
    if (is_high_sec_tax_mode(tax_mode)) return kHighSecTaxRate;
    // High security has already won by now, whatever rate was stored. NaN must be caught before
    // the clamp, which would pass it through because comparisons with NaN are false. A rate of
    // 0.25 becomes 0.1, and -0.05 becomes 0.
    if (std::isnan(customs_tax_rate)) return kDefaultCustomsTaxRate;
    return std::clamp(customs_tax_rate, 0.0, kMaxCustomsTaxRate);
}

// The order of the steps matters: feeds give the volume per run, volume and capacity give the
// runs, and runs give the quantities, the stock ratios and then the money. Missing prices leave
// figures empty and do not fail the row; a failed name or recipe lookup does.
Result<PlanetRow> compute_planet_rows(PlanetRecipes& recipes, staticdata::SdeDb& sde, const PlanetRecord& planet,
                                      const std::string& character_name, const StockMap& stock, const PriceMap& prices) {
    PlanetRow row;
    // A stored product id of 0 or below counts as no product.
    const bool has_product = planet.product_p4 && *planet.product_p4 > 0;

    std::vector<P1Feed> feeds;
    // The planet's own list wins over the recipe, and is used even when no product is set.
    if (auto given = explicit_feeds(planet.p1_feeds)) feeds = std::move(*given);
    else if (has_product) feeds = TRY(derive_p1_feeds(recipes, sde, *planet.product_p4));

    row.p1_feeds.reserve(feeds.size());
    for (const auto& feed : feeds) {
        auto type = TRY(type_name_or_fallback(recipes.memo, sde, feed.type_id));
        P1FeedRow line;
        line.type_id = feed.type_id;
        line.name = std::move(type.name);
        line.name_cn = std::move(type.name_cn);
        line.quantity_per_run = feed.quantity;
        line.unit_volume = type.volume;
        line.stock = lookup(stock, feed.type_id);
        line.unit_price = lookup(prices, feed.type_id);
        // Volume of a single run. The totals have to wait for a second pass, since the number of
        // runs depends on this sum.
        row.feed_volume += line.unit_volume * line.quantity_per_run;
        row.p1_feeds.push_back(std::move(line));
    }
    row.has_feeds = !row.p1_feeds.empty();
    row.p1_kinds = row.p1_feeds.size();

    // Zero, negative or NaN capacities fall back to the default.
    const double launchpad = planet.launchpad_capacity > 0 ? planet.launchpad_capacity : kDefaultLaunchpadCapacity;
    const double storage = planet.storage_capacity > 0 ? planet.storage_capacity : kDefaultStorageCapacity;
    // The smaller of the two limits a round: 10000 and 12000 give 10000.
    row.effective_capacity = std::min(launchpad, storage);
    row.max_runs_by_capacity = runs_that_fit(row.effective_capacity, row.feed_volume);

    // Runs 0 is an idle planet: it makes nothing, rather than one run nobody asked for.
    const std::int64_t requested = std::max<std::int64_t>(planet.runs, 0);
    // If 13 runs fit and 20 are requested, the row gets 13 and is marked clamped.
    row.runs = std::min(row.max_runs_by_capacity, requested);
    // A planet with nothing to feed makes no runs because there is nothing to run, not because its
    // capacity cut them: only a positive feed volume can be clamped.
    row.clamped = row.feed_volume > 0 && row.max_runs_by_capacity < requested;

    const PlanetRecipe* recipe = nullptr;
    std::optional<double> product_price;
    if (has_product) {
        auto product = TRY(type_name_or_fallback(recipes.memo, sde, *planet.product_p4));
        row.product_name = std::move(product.name);
        row.product_name_cn = std::move(product.name_cn);
        row.product_tier = product.tier;
        recipe = find_planet_recipe(recipes, *planet.product_p4);
        if (recipe) {
            // Output per cycle times runs, so 3 per cycle over 13 runs makes 39; a recipe stating
            // 0 counts as 1.
            row.output_qty = util::saturating_mul(std::max<std::int64_t>(recipe->output_quantity, 1), row.runs);
            // The cycle time is in seconds: 24 runs of 1800 give 12 hours.
            row.batch_hours = static_cast<double>(std::max<std::int64_t>(row.runs, 0)) *
                              static_cast<double>(recipe->cycle_time) / 3600.0;
        } else {
            // Without a recipe the output per run is unknown, so one unit per run is assumed.
            row.output_qty = row.runs;
        }
        product_price = lookup(prices, *planet.product_p4);
    } else {
        row.output_qty = row.runs;
    }

    // Exact integer ceiling: the textbook (max + runs − 1) ÷ max overflows once max has saturated.
    row.needs_refeed = row.max_runs_by_capacity >= 1 ? util::ceil_div(row.runs, row.max_runs_by_capacity) : 0;

    const double runs = static_cast<double>(row.runs);
    bool found = false;
    // An idle planet uses no feed: no stock runs out, and no bottleneck.
    for (const auto& line : row.p1_feeds) {
        // Also keeps the divisor below above 0.
        if (row.max_runs_by_capacity <= 0 || row.runs <= 0 || line.quantity_per_run <= 0) continue;
        // Rounds the stock covers: 500 units at 10 per run and 20 runs last 2.5 rounds. The lowest
        // ratio names the bottleneck, and on a tie the earlier feed keeps it. The found flag is
        // needed because the field starts at 0, which is also a real result for an empty stock.
        const double r = static_cast<double>(line.stock) / (line.quantity_per_run * runs);
        if (!found || r < row.p1_exhaust_runs) {
            row.p1_exhaust_runs = r;
            row.bottleneck = line.name_cn ? *line.name_cn : line.name;
            found = true;
        }
    }

    if (recipe && row.max_runs_by_capacity > 0 && row.runs > 0) {
        bool any = false;
        // The same ratio for the recipe's direct inputs, whatever their tier, so it shows how long
        // stocked intermediates would last.
        for (const auto& [type_id, quantity] : recipe->inputs) {
            if (quantity <= 0) continue;
            const double r = static_cast<double>(lookup(stock, type_id)) / (static_cast<double>(quantity) * runs);
            if (!any || r < row.p3_exhaust_runs) row.p3_exhaust_runs = r;
            any = true;
        }
    }

    for (auto& line : row.p1_feeds) {
        // These are amounts for the whole round, using the runs after the capacity cut.
        line.total_quantity = line.quantity_per_run * runs;
        line.total_volume = line.unit_volume * line.total_quantity;
        line.cost = priced(line.unit_price, line.total_quantity);
        // Reached only when something is fed and its price is missing, so an idle planet lists no
        // feeds here.
        if (!line.cost) row.unpriced_types.push_back(line.type_id);
        // Rounded up before subtracting, as fractions of a unit cannot be supplied: 40.2 needed
        // with 30 in stock is short by 11. A surplus gives 0.
        line.shortage = std::max<std::int64_t>(
            util::saturating_sub(util::saturating_i64(std::ceil(line.total_quantity)), line.stock), 0);
        // A feed that uses nothing never runs out, so it gets the largest double instead of a
        // division by zero.
        line.rounds_supported = line.total_quantity > 0 ? static_cast<double>(line.stock) / line.total_quantity
                                                        : std::numeric_limits<double>::max();
        row.p1_cost = add_known(row.p1_cost, line.cost);
    }

    // Without a product the planet makes nothing to sell: its output is worth 0, not an unknown amount.
    row.output_value = has_product ? priced(product_price, static_cast<double>(row.output_qty)) : 0.0;
    // The value can be none only when there is a product, so reading the product id is valid here.
    // It goes in front to keep the product ahead of the feeds.
    if (!row.output_value) row.unpriced_types.insert(row.unpriced_types.begin(), *planet.product_p4);

    const double rate = planet_customs_tax_rate(planet.tax_mode, planet.customs_tax_rate);
    // Tax is taken on the output value alone, not on the feeds. The reset matters because the
    // field starts at 0, which would read as a known tax of nothing.
    if (row.output_value) row.customs_tax = rate * *row.output_value;
    else row.customs_tax.reset();
    // An output of 1000 with feeds of 300 and tax of 40 leaves 660; if one of the three is
    // unknown, so is the profit.
    if (row.output_value && row.p1_cost && row.customs_tax) row.gross_profit = *row.output_value - *row.p1_cost - *row.customs_tax;
    else row.gross_profit.reset();

    row.planet_id = planet.id;
    row.character_id = planet.character_id;
    row.character_name = character_name;
    row.name = planet.name;
    row.planet_type = planet.planet_type;
    // Copied as stored, so an id of 0 still appears here although the row was computed as having
    // no product.
    row.product_type_id = planet.product_p4;
    row.note = planet.note;
    row.updated_at = planet.updated_at;
    return row;
}

Result<std::vector<PlanetRow>> warehouse_planet_rows(PlanetaryBoardInputs& inputs, staticdata::SdeDb& sde) {
    std::vector<PlanetRow> rows;
    rows.reserve(inputs.planets.size());
    for (const auto& planet : inputs.planets) {
        auto owner = inputs.characters.find(planet.character_id);
        // A planet whose character is not in the cache still gets a row, labelled with the
        // character's id.
        std::string name = owner != inputs.characters.end() ? owner->second.name
                                                            : "角色 " + std::to_string(planet.character_id);
        // The recipe index is shared across planets, so a second planet with the same product
        // reuses the derived feeds.
        rows.push_back(TRY(compute_planet_rows(inputs.recipes, sde, planet, name, inputs.stock, inputs.prices)));
    }
    return rows;
}

// Shows the feeds and the runs that fit for a product before any planet exists for it. It uses the
// same volume and capacity arithmetic as compute_planet_rows, so both agree when the planet relies
// on derived feeds and the same capacities.
Result<Json> preview_planet_feeds(core::CommandContext& ctx) {
    auto product = TRY(ctx.args.i64("productTypeId"));
    auto launchpad_arg = TRY(ctx.args.opt_f64("launchpadCapacity"));
    auto storage_arg = TRY(ctx.args.opt_f64("storageCapacity"));
    auto& sde = ctx.sde();

    auto recipes = TRY(load_planet_recipes(sde));
    auto feeds = TRY(derive_p1_feeds(recipes, sde, product));
    double feed_volume = 0;
    if (auto it = recipes.feed_volumes.find(product); it != recipes.feed_volumes.end()) {
        feed_volume = it->second;
    } else {
        for (const auto& f : feeds) feed_volume += TRY(type_name_or_fallback(recipes.memo, sde, f.type_id)).volume * f.quantity;
        recipes.feed_volumes[product] = feed_volume;
    }
    double launchpad = launchpad_arg.value_or(kDefaultLaunchpadCapacity);
    // Written as a negation so that NaN falls back to the default along with 0 and negative
    // values.
    if (!(launchpad > 0)) launchpad = kDefaultLaunchpadCapacity;
    double storage = storage_arg.value_or(kDefaultStorageCapacity);
    if (!(storage > 0)) storage = kDefaultStorageCapacity;
    const double effective = std::min(launchpad, storage);

    Json out = Json::object();
    out["product_type_id"] = product;
    out["feeds"] = feeds;
    out["feed_volume"] = feed_volume;
    // 0 when the product has no feeds, because their volume is then 0.
    out["max_runs"] = runs_that_fit(effective, feed_volume);
    out["effective_capacity"] = effective;
    return out;
}

}  // namespace orvelle::planetary
