#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "industry/material_tree.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace orvelle::market { struct PriceRecord; }

namespace orvelle::industry {

struct PlanRow {
    std::int64_t type_id = 0;
    std::string name;
    std::optional<std::string> name_cn;
    std::int32_t level = 0;
    std::string level_label;
    std::string recipe_kind;
    std::int64_t required_qty = 0;
    std::int64_t stock_qty = 0;
    std::int64_t stock_used = 0;
    std::int64_t remaining_qty = 0;
    std::int64_t units_per_run = 1;
    std::int64_t runs = 0;
    std::int64_t time_per_run = 0;
    double time_per_run_exact = 0;  // before rounding: the job's time is rounded once for the whole job
    std::int64_t total_time = 0;
    // The priced materials' part, none when none of them is priced; `unpriced_inputs` says what it leaves out.
    std::optional<double> cost_per_run;
    std::optional<double> total_cost;
    std::int64_t suggested_blueprints = 0;
    bool material_shortage = false;
    std::vector<std::int64_t> input_type_ids;
    std::optional<double> unit_price;  // none: no price came, and so no leftover value
    std::int64_t produced_qty = 0;
    std::int64_t leftover_qty = 0;
    std::optional<double> leftover_value;
    std::int64_t jobs = 0;  // the jobs (lines) its runs are split into; its materials and time are rounded per job
    std::int64_t unpriced_inputs = 0;
};
ORVELLE_JSON_RECORD(PlanRow, type_id, name, name_cn, level, level_label, recipe_kind, required_qty, stock_qty,
                    stock_used, remaining_qty, units_per_run, runs, time_per_run, time_per_run_exact, total_time, cost_per_run, total_cost,
                    suggested_blueprints, material_shortage, input_type_ids, unit_price, produced_qty, leftover_qty,
                    leftover_value, jobs, unpriced_inputs)

struct PlanPurchase {
    std::int64_t type_id = 0;
    std::string name;
    std::optional<std::string> name_cn;
    std::int64_t required = 0;
    std::int64_t stock = 0;
    std::int64_t stock_used = 0;
    std::int64_t to_buy = 0;
    std::optional<double> unit_price;  // none: no price came, and so no total
    std::optional<double> total_price;
    double unit_volume = 0;
    double total_volume = 0;
    bool missing_price = false;
};
ORVELLE_JSON_RECORD(PlanPurchase, type_id, name, name_cn, required, stock, stock_used, to_buy, unit_price, total_price,
                    unit_volume, total_volume, missing_price)

struct ManufacturingPlan {
    std::int64_t product_type_id = 0;
    std::string product_name;
    std::optional<std::string> product_name_cn;
    std::int64_t target_quantity = 0;
    std::int64_t product_quantity = 1;
    std::int64_t product_runs = 0;
    std::int64_t produced_quantity = 0;
    std::int32_t me = 0;
    std::int32_t te = 0;
    std::vector<PlanRow> rows;
    std::vector<PlanPurchase> purchases;
    std::int64_t total_runs = 0;
    std::int64_t total_serial_time = 0;
    // Each total is its priced part, none when nothing in it is priced; the unpriced_* counts say what it
    // leaves out.
    std::optional<double> total_build_cost = 0;
    std::optional<double> total_stock_value = 0;
    std::optional<double> total_purchase_cost = 0;
    std::optional<double> total_leftover_value = 0;
    std::int64_t components_total = 0;
    std::int64_t components_done = 0;
    std::int64_t components_pending = 0;
    std::int64_t shortages = 0;
    std::int64_t stock_items = 0;
    std::vector<std::string> warnings;
    // Leaves the material cost (required ≥ 1) and the purchase cost (to_buy ≥ 1) leave out for want of a price.
    std::int64_t unpriced_materials = 0;
    std::int64_t unpriced_purchases = 0;
    std::int64_t unpriced_stock = 0;      // leaves held in stock without a price
    std::int64_t unpriced_leftovers = 0;  // rows with something left over without a price
    // The leaves counted in unpriced_materials and unpriced_stock, so plans over several projects count each
    // type once.
    std::vector<std::int64_t> unpriced_material_ids, unpriced_stock_ids;
};
ORVELLE_JSON_RECORD(ManufacturingPlan, product_type_id, product_name, product_name_cn, target_quantity,
                    product_quantity, product_runs, produced_quantity, me, te, rows, purchases, total_runs,
                    total_serial_time, total_build_cost, total_stock_value, total_purchase_cost, total_leftover_value,
                    components_total, components_done, components_pending, shortages, stock_items, warnings,
                    unpriced_materials, unpriced_purchases, unpriced_stock, unpriced_leftovers)

using UnitPriceMap = std::unordered_map<std::int64_t, double>;

// Every component, every material of their recipes and every leaf, ascending, each once.
Result<std::vector<std::int64_t>> collect_plan_type_ids(TypeMemo& memo, const MaterialTree& tree);
// sell_min when above 0, else buy_max; a later record of a type replaces an earlier one.
UnitPriceMap build_unit_price_map(const std::vector<market::PriceRecord>& records);
// None when the type has no price above 0.
std::optional<double> unit_price_of(const UnitPriceMap& prices, std::int64_t type_id);
// A row's cost of one run; none with its total.
std::optional<double> per_run(std::optional<double> total, std::int64_t runs);
// Purchases by total price, highest first; those without a price after every priced one.
bool purchase_order(const PlanPurchase& a, const PlanPurchase& b);
// Never fails: what cannot be looked up counts as missing.
ManufacturingPlan build_plan_rows(TypeMemo& memo, const TreeSettings& settings, const MaterialTree& tree,
                                  const UnitPriceMap& prices);

}  // namespace orvelle::industry
