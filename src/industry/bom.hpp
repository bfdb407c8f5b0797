#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/dispatcher.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace orvelle::staticdata { class SdeDb; }

namespace orvelle::market { struct PriceOutcome; }

namespace orvelle::industry {

inline constexpr std::int64_t FUEL_BLOCK_GROUP_ID = 1136;
inline constexpr std::int32_t kDefaultBomDepth = 999;

// One occurrence of a type in the tree; a type needed at several places gives several nodes.
struct BomNode {
    std::string key;
    std::int32_t level = 0;
    std::optional<std::string> parent_key;
    std::int64_t type_id = 0;
    std::int64_t group_id = 0;
    std::string name;
    std::optional<std::string> name_cn;
    std::int64_t quantity = 0;
    std::optional<double> unit_price;   // none: no price came
    std::optional<double> total_price;  // the leaves' to-buy cost under it; none when none of them is priced
    double unit_volume = 0;
    double total_volume = 0;
    std::int64_t stock = 0;  // the whole stock of the type, never reduced by other places
    std::int64_t to_buy = 0;
    bool has_blueprint = false;
    bool is_leaf = false;
    bool missing_price = false;
    bool terminal = false;
    bool auto_terminal = false;
    std::string recipe_kind;
    std::string level_label;
};
ORVELLE_JSON_RECORD(BomNode, key, level, parent_key, type_id, group_id, name, name_cn, quantity, unit_price, total_price,
                    unit_volume, total_volume, stock, to_buy, has_blueprint, is_leaf, missing_price, terminal,
                    auto_terminal, recipe_kind, level_label)

// One leaf type summed over the tree; present even when nothing is left to buy.
struct BomPurchaseLine {
    std::int64_t type_id = 0;
    std::string name;
    std::optional<std::string> name_cn;
    std::int64_t required = 0;
    std::int64_t stock = 0;
    std::int64_t to_buy = 0;
    std::optional<double> unit_price;  // none: no price came, and so no total
    std::optional<double> total_price;
    double unit_volume = 0;
    double total_volume = 0;
    bool missing_price = false;
};
ORVELLE_JSON_RECORD(BomPurchaseLine, type_id, name, name_cn, required, stock, to_buy, unit_price, total_price,
                    unit_volume, total_volume, missing_price)

struct BomResult {
    std::int64_t product_type_id = 0;
    std::string product_name;
    std::int64_t product_quantity = 1;
    std::int32_t me = 0;
    std::int32_t te = 0;
    double structure_me_bonus = 0;
    double structure_te_bonus = 0;
    double skill_me_bonus = 0;
    double skill_te_bonus = 0;
    std::int32_t max_depth = kDefaultBomDepth;
    std::vector<BomNode> nodes;
    std::vector<BomPurchaseLine> purchase;
    // The priced part of each total, none when nothing in it is priced; the counts say what they leave out.
    std::optional<double> total_cost;
    std::optional<double> stock_covered_cost;
    std::optional<double> total_to_buy_cost;
    double total_to_buy_volume = 0;
    bool has_stock = false;
    bool root_has_blueprint = false;
    bool root_manufacturable = false;
    std::vector<std::string> warnings;
    std::int64_t runs = 1;
    std::int64_t lines = 1;
    std::int64_t blueprints = 1;
    std::int64_t total_output = 0;
    std::int64_t base_time = 0;
    std::int64_t time_per_run = 0;
    std::int64_t total_time = 0;
    std::string server_tag;
    std::string server_label;
    std::int64_t fetched_at = 0;
    std::int64_t unpriced_materials = 0;  // leaf types needed without a price: left out of total_cost
    std::int64_t unpriced_purchases = 0;  // of those, the ones with something to buy: left out of total_to_buy_cost
};
ORVELLE_JSON_RECORD(BomResult, product_type_id, product_name, product_quantity, me, te, structure_me_bonus,
                    structure_te_bonus, skill_me_bonus, skill_te_bonus, max_depth, nodes, purchase, total_cost,
                    stock_covered_cost, total_to_buy_cost, total_to_buy_volume, has_stock, root_has_blueprint,
                    root_manufacturable, warnings, runs, lines, blueprints, total_output, base_time, time_per_run,
                    total_time, server_tag, server_label, fetched_at, unpriced_materials, unpriced_purchases)

// Where the tree stops on its own besides the depth limit.
struct BomStops {
    std::set<std::int64_t> terminals;
    bool buy_planetary = true;
    bool buy_fuel = true;
};

// The arguments the bill of materials and the component board share, read in the order the commands list
// them; efficiencies and structure bonuses already clamped to what the calculation uses.
struct BomRequest {
    std::int64_t product = 0;
    std::int64_t region = 0;
    std::int64_t requested_me = 0;  // as given, for the warning when clamping changed them
    std::int64_t requested_te = 0;
    std::int32_t me = 0;
    std::int32_t te = 0;
    double structure_me_bonus = 0;
    double structure_te_bonus = 0;
    double reaction_me_bonus = 0;
    double reaction_te_bonus = 0;
    BomStops stops;
    std::int32_t max_depth = kDefaultBomDepth;
    std::int64_t runs = 1;  // at least 1
};
Result<BomRequest> read_bom_request(const core::Args& args);

// What build_bom gives: the nodes and leaf lines of the expansion with stock, the cost of the one without.
struct BomBuild {
    std::vector<BomNode> nodes;
    std::vector<BomPurchaseLine> purchase;  // by total_price descending, unpriced last
    std::optional<double> total_cost;
    std::int64_t unpriced_materials = 0;
    std::vector<std::string> warnings;
};

// Every type id the tree can reach, sorted, without duplicates: the one price request covers them all.
Result<std::vector<std::int64_t>> collect_tree_type_ids(staticdata::SdeDb& sde, std::int64_t product,
                                                        std::int32_t max_depth, const BomStops& stops);

// The tree of `runs` runs of the product (root quantity runs × the product's output per run). Manufacturing
// takes `me` and the structure's material bonus, reactions only the reaction bonus, planetary work nothing.
// The product's runs are `lines` jobs side by side, each rounding its own materials.
Result<BomBuild> build_bom(staticdata::SdeDb& sde, std::int64_t product, std::int32_t me, std::int32_t max_depth,
                           const std::map<std::int64_t, std::int64_t>& stock,
                           const std::unordered_map<std::int64_t, double>& prices, std::int64_t runs,
                           const BomStops& stops, double material_bonus, double reaction_material_bonus = 0,
                           std::int64_t lines = 1);
// The same tree from a root of `root_quantity` units of the product.
Result<BomBuild> build_bom_for_units(staticdata::SdeDb& sde, std::int64_t product, std::int32_t me,
                                     std::int32_t max_depth, const std::map<std::int64_t, std::int64_t>& stock,
                                     const std::unordered_map<std::int64_t, double>& prices,
                                     std::int64_t root_quantity, const BomStops& stops, double material_bonus,
                                     double reaction_material_bonus = 0, std::int64_t lines = 1);

// "SELECT COUNT(*) FROM manufacturable_items …" above 0; any failure is false.
bool is_manufacturable(staticdata::SdeDb& sde, std::int64_t type_id);

// The unit price of each priced type: sell_min when above 0, else buy_max. One request for the whole list.
// `outcome`, when given, receives what became of the types the market was asked for (its note among it).
Result<std::unordered_map<std::int64_t, double>> fetch_sell_first_prices(state::AppState& app, std::int64_t region_id,
                                                                        const std::vector<std::int64_t>& type_ids,
                                                                        market::PriceOutcome* outcome = nullptr);

// Commands
Result<Json> analyze_bom(core::CommandContext& ctx);

}  // namespace orvelle::industry
