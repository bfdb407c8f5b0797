#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/dispatcher.hpp"
#include "inventory/characters.hpp"
#include "planetary/planet_recipes.hpp"
#include "planetary/planets.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace orvelle::state { struct AppState; }
namespace orvelle::staticdata { class SdeDb; }

namespace orvelle::planetary {

using StockMap = std::unordered_map<std::int64_t, std::int64_t>;
// Only prices that came: a type without an entry has no known price, never a price of 0.
using PriceMap = std::unordered_map<std::int64_t, double>;

// What every planetary report loads once: recipes, planets, characters, stock and prices.
struct PlanetaryBoardInputs {
    PlanetRecipes recipes;
    std::vector<PlanetRecord> planets;  // by character, then id
    std::map<std::int64_t, inventory::CharacterRecord> characters;
    StockMap stock;
    PriceMap prices;  // the larger of buy and sell where either came; empty when prices were not asked for
    // Why the prices are missing when the market could not be asked; the reports say so instead of
    // presenting zero values as real ones.
    std::optional<std::string> price_error;
    // The market's own note when a price it needed did not come (which service failed, how, what was kept).
    std::optional<std::string> market_note;
    // Each priced type's highest buy and lowest sell, as fetched (0: no such orders).
    std::unordered_map<std::int64_t, std::pair<double, double>> quotes;
};

// One feed line of a planet.
struct P1FeedRow {
    std::int64_t type_id = 0;
    std::string name;
    std::optional<std::string> name_cn;
    double quantity_per_run = 0;
    double total_quantity = 0;
    double unit_volume = 0;
    double total_volume = 0;
    std::int64_t stock = 0;
    std::int64_t shortage = 0;
    std::optional<double> unit_price;  // none: the price did not come
    std::optional<double> cost;        // none when it needs that price; 0 when nothing is fed
    double rounds_supported = 0;
};
void to_json(Json& j, const P1FeedRow& row);

// The production of one planet per round.
struct PlanetRow {
    std::int64_t planet_id = 0;
    std::int64_t character_id = 0;
    std::string character_name;
    std::string name;
    std::string planet_type;
    std::optional<std::int64_t> product_type_id;
    std::string product_name;
    std::optional<std::string> product_name_cn;
    std::string product_tier = "其他";
    std::vector<P1FeedRow> p1_feeds;
    bool has_feeds = false;
    std::uint64_t p1_kinds = 0;
    double feed_volume = 0;
    std::int64_t max_runs_by_capacity = 0;
    double effective_capacity = 0;
    std::int64_t runs = 0;
    bool clamped = false;
    std::int64_t needs_refeed = 0;
    std::int64_t output_qty = 0;
    double batch_hours = 0;
    std::optional<std::string> bottleneck;
    double p1_exhaust_runs = 0;
    double p3_exhaust_runs = 0;
    // Each figure is none when a price it needs did not come; a planet that makes or feeds nothing has 0.
    std::optional<double> output_value = 0;
    std::optional<double> p1_cost = 0;
    std::optional<double> customs_tax = 0;
    std::optional<double> gross_profit = 0;
    std::optional<std::string> note;
    std::int64_t updated_at = 0;
    // Types whose price this row's value or cost needed and did not have (the product, then feeds): its
    // output value, cost and profit are then not known.
    std::vector<std::int64_t> unpriced_types;
};
void to_json(Json& j, const PlanetRow& row);

// One bar of a chart; `above_mean` when the value is at least the chart's mean. A bar whose value is not
// known (a profit without its prices) has none and is left out of the mean.
struct P4Bar {
    std::string label;
    std::optional<double> value = 0;
    bool above_mean = false;
};
void to_json(Json& j, const P4Bar& bar);

Result<PlanetaryBoardInputs> planetary_board_inputs(staticdata::SdeDb& sde, state::AppState& state,
                                                    std::int64_t region_id, bool with_price);
std::vector<std::int64_t> collect_board_type_ids(PlanetRecipes& recipes, staticdata::SdeDb& sde,
                                                 const std::vector<PlanetRecord>& planets, const StockMap& stock);

// The P1 (or P0) quantities one run of the product's schematic consumes, every intermediate made in
// whole cycles of its own.
Result<std::vector<P1Feed>> derive_p1_feeds(PlanetRecipes& recipes, staticdata::SdeDb& sde, std::int64_t product_type_id);
Result<void> expand_recipe_inputs(PlanetRecipes& recipes, staticdata::SdeDb& sde, std::int64_t type_id, double quantity,
                                  int depth, std::map<std::int64_t, double>& accumulator);

bool is_high_sec_tax_mode(std::string_view tax_mode);
// 0.17 in high security; else the planet's own rate within [0, 0.1], 0.04 when it is not a number.
double planet_customs_tax_rate(std::string_view tax_mode, double customs_tax_rate);

Result<PlanetRow> compute_planet_rows(PlanetRecipes& recipes, staticdata::SdeDb& sde, const PlanetRecord& planet,
                                      const std::string& character_name, const StockMap& stock, const PriceMap& prices);
// The sum of figures that may be unknown: none once any part is none.
std::optional<double> add_known(std::optional<double> sum, std::optional<double> part);

// One row per planet of the inputs, in their order; the first failing planet fails the list.
Result<std::vector<PlanetRow>> warehouse_planet_rows(PlanetaryBoardInputs& inputs, staticdata::SdeDb& sde);

// Commands
Result<Json> preview_planet_feeds(core::CommandContext& ctx);

}  // namespace orvelle::planetary
