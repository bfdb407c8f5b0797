/*
 * Turns an expanded material tree and a price map into a flat plan: a row for each component, a
 * purchase for each leaf that has to be bought, and totals over both. The type ids gathered from
 * the tree tell which prices are wanted, the price records are folded into a map, and rows and
 * purchases are priced from that map. A type without a price stays an empty optional when
 * multiplied by a quantity, so it does not read as a cost of 0, and KnownSum counts such gaps
 * beside the part it could add up.
 */
#include "industry/plan_rows.hpp"

#include <algorithm>
#include <set>

#include "industry/adjusted_quantity.hpp"
#include "util/known_sum.hpp"
#include "industry/type_memo.hpp"
#include "market/price_resolution.hpp"
#include "staticdata/sde_db.hpp"

namespace orvelle::industry {

using util::KnownSum;
using util::times;

namespace {

// Copies the component's quantities as they stand and derives only costs, times and values.
// Assignments further down read fields of the row set earlier, so their order matters.
PlanRow build_plan_row(const TreeComponent& c, const UnitPriceMap& prices) {
    PlanRow row{.type_id = c.type_id, .name = c.name, .name_cn = c.name_cn, .level = c.level,
                .level_label = c.level_label, .recipe_kind = c.recipe_kind, .required_qty = c.required_qty,
                .stock_qty = c.stock_qty, .stock_used = c.stock_used, .remaining_qty = c.remaining_qty,
                .units_per_run = c.units_per_run, .runs = c.runs, .time_per_run = c.time_per_run,
                .material_shortage = c.material_shortage, .input_type_ids = c.input_type_ids};
    row.time_per_run_exact = c.time_per_run_exact;
    // What the tree's share of the jobs takes: the quantities are the jobs', each rounded once for its runs.
    KnownSum cost;
    for (const auto& m : c.materials) cost.add(times(m.quantity, unit_price_of(prices, m.type_id)));
    row.total_cost = cost.value();
    row.unpriced_inputs = cost.unknown;
    row.jobs = c.jobs;
    // `jobs` starts at 0 in a TreeComponent, so at least one job is passed on.
    row.total_time = split_job_seconds(row.time_per_run_exact, row.runs, std::max<std::int64_t>(row.jobs, 1));
    // Per run of a cost that leaves inputs out would pass for the whole cost's: unknown then.
    row.cost_per_run = row.unpriced_inputs == 0 ? per_run(row.total_cost, row.runs) : std::nullopt;
    row.suggested_blueprints = row.runs > 0 ? 1 : 0;
    row.unit_price = unit_price_of(prices, c.type_id);
    // Whole runs may make more than was required: 3 runs of 10 units give 30. The product
    // saturates instead of overflowing.
    row.produced_qty = util::saturating_mul(row.runs, row.units_per_run);
    row.leftover_qty = c.leftover_qty;
    row.leftover_value = times(row.leftover_qty, row.unit_price);
    return row;
}

// A failed or empty type lookup is no error here: the unit volume stays 0, and so does the total
// volume.
PlanPurchase build_plan_purchase(TypeMemo& memo, const TreeLeaf& leaf, const UnitPriceMap& prices) {
    PlanPurchase p{.type_id = leaf.type_id, .name = leaf.name, .name_cn = leaf.name_cn, .required = leaf.required,
                   .stock = leaf.stock, .stock_used = leaf.stock_used, .to_buy = leaf.to_buy};
    p.unit_price = unit_price_of(prices, leaf.type_id);
    p.total_price = times(p.to_buy, p.unit_price);
    auto info = memo.type(leaf.type_id);
    // The first test is for a lookup that failed, the second for one that succeeded without
    // finding the type.
    if (info && **info) p.unit_volume = (**info)->volume;
    p.total_volume = static_cast<double>(p.to_buy) * p.unit_volume;
    p.missing_price = !p.unit_price;
    return p;
}

}  // namespace

// The set both drops duplicates and gives the ascending order. The first recipe lookup that fails
// ends the whole collection with its error.
Result<std::vector<std::int64_t>> collect_plan_type_ids(TypeMemo& memo, const MaterialTree& tree) {
    std::set<std::int64_t> ids;
    for (const auto& [type_id, c] : tree.components) {
        ids.insert(type_id);
        // Materials come from the recipe, not from the component's own list, so they are included
        // whatever that list holds.
        const auto& recipe = *TRY(memo.recipe(type_id));
        if (recipe)
            for (const auto& m : recipe->materials) ids.insert(m.material_type_id);
    }
    for (const auto& [type_id, leaf] : tree.leaves) ids.insert(type_id);
    return std::vector<std::int64_t>(ids.begin(), ids.end());
}

// With sell_min 0 and buy_max 12.5 the map holds 12.5. With neither above 0 the entry is still
// stored, and unit_price_of turns it into none.
UnitPriceMap build_unit_price_map(const std::vector<market::PriceRecord>& records) {
    UnitPriceMap prices;
    for (const auto& r : records) prices[r.type_id] = r.sell_min > 0 ? r.sell_min : r.buy_max;
    return prices;
}

std::optional<double> unit_price_of(const UnitPriceMap& prices, std::int64_t type_id) {
    auto it = prices.find(type_id);
    return it == prices.end() ? std::nullopt : market::known_price(it->second);
}

// A total of 500 over 4 runs gives 125. A known total with no runs gives 0 rather than a division
// by zero.
std::optional<double> per_run(std::optional<double> total, std::int64_t runs) {
    if (!total) return std::nullopt;
    return runs >= 1 ? *total / static_cast<double>(runs) : 0;
}

// Two purchases without a price both compare as 0, so neither goes first; that keeps the ordering
// strict, as the sort requires.
bool purchase_order(const PlanPurchase& a, const PlanPurchase& b) {
    if (a.total_price.has_value() != b.total_price.has_value()) return a.total_price.has_value();
    return a.total_price.value_or(0) > b.total_price.value_or(0);
}

ManufacturingPlan build_plan_rows(TypeMemo& memo, const TreeSettings& settings, const MaterialTree& tree,
                                  const UnitPriceMap& prices) {
    ManufacturingPlan plan;
    for (const auto& [type_id, c] : tree.components) plan.rows.push_back(build_plan_row(c, prices));
    std::sort(plan.rows.begin(), plan.rows.end(), [](const PlanRow& a, const PlanRow& b) {
        if (a.level != b.level) return a.level > b.level;
        if (a.runs != b.runs) return a.runs > b.runs;
        return a.name < b.name;  // byte order; a prefix sorts first
    });
    for (const auto& [type_id, leaf] : tree.leaves) plan.purchases.push_back(build_plan_purchase(memo, leaf, prices));
    // Leaves arrive in ascending type id from the map, and the stable sort keeps that order among
    // equal totals and among the unpriced.
    std::stable_sort(plan.purchases.begin(), plan.purchases.end(),
                     [](const PlanPurchase& a, const PlanPurchase& b) { return purchase_order(a, b); });
    // Totals over every leaf, the ones stock covers included, before those are dropped from the list. A leaf
    // adds to a total only where it has a quantity there.
    KnownSum build, stock, purchase, leftover;
    // A leaf with 100 required, 40 taken from stock and 60 to buy at a price of 2 adds 200 to the
    // build cost, 80 to the stock value and 120 to the purchase cost.
    for (const auto& p : plan.purchases) {
        if (p.required >= 1) build.add(times(p.required, p.unit_price));
        if (p.stock_used >= 1) stock.add(times(p.stock_used, p.unit_price));
        if (p.to_buy >= 1) purchase.add(p.total_price);
        // These two conditions must stay in step with the adds above, or the id lists would no
        // longer match the unpriced counts.
        if (!p.unit_price && p.required >= 1) plan.unpriced_material_ids.push_back(p.type_id);
        if (!p.unit_price && p.stock_used >= 1) plan.unpriced_stock_ids.push_back(p.type_id);
    }
    plan.total_build_cost = build.value();
    plan.total_stock_value = stock.value();
    plan.total_purchase_cost = purchase.value();
    plan.unpriced_materials = build.unknown;
    plan.unpriced_stock = stock.unknown;
    plan.unpriced_purchases = purchase.unknown;
    // From here on the list holds only leaves with something to buy, which is what `shortages`
    // counts below.
    std::erase_if(plan.purchases, [](const PlanPurchase& p) { return p.to_buy <= 0; });
    // Times are added as if the components were made one after another; both sums saturate.
    for (const auto& row : plan.rows) {
        plan.total_runs = util::saturating_add(plan.total_runs, row.runs);
        plan.total_serial_time = util::saturating_add(plan.total_serial_time, row.total_time);
        if (row.leftover_qty >= 1) leftover.add(row.leftover_value);
        if (row.remaining_qty <= 0) ++plan.components_done;
    }
    plan.total_leftover_value = leftover.value();
    plan.unpriced_leftovers = leftover.unknown;
    plan.components_total = static_cast<std::int64_t>(plan.rows.size());
    plan.components_pending = plan.components_total - plan.components_done;
    plan.shortages = static_cast<std::int64_t>(plan.purchases.size());
    plan.product_type_id = settings.product_type_id;
    plan.me = settings.me;
    plan.te = settings.te;
    plan.product_name = tree.product_name;
    plan.product_name_cn = tree.product_name_cn;
    plan.target_quantity = tree.target_quantity;
    plan.product_quantity = tree.units_per_run;
    plan.product_runs = tree.product_runs;
    plan.stock_items = tree.stock_items;
    plan.warnings = tree.warnings;
    // Reads the runs and units per run just stored in the plan, so it has to come after them.
    plan.produced_quantity = util::saturating_mul(plan.product_runs, plan.product_quantity);
    return plan;
}

}  // namespace orvelle::industry
