#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/dispatcher.hpp"
#include "industry/material_cost_row.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace orvelle::industry {

// What one product costs to build from its blueprint (one level of materials, each bought) and earns.
struct T2Analysis {
    std::int64_t product_type_id = 0;
    std::string product_name;
    std::int64_t blueprint_type_id = 0;
    std::int64_t product_quantity = 0;
    std::int64_t target_quantity = 0;
    std::int64_t runs = 0;
    std::int64_t lines = 1;  // the lines the runs are split over, one job each
    std::int64_t base_time = 0;
    std::int64_t actual_time = 0;
    std::int32_t me = 0;
    std::int32_t te = 0;
    double structure_me_bonus = 0;
    double structure_te_bonus = 0;
    double skill_me_bonus = 0;
    double skill_te_bonus = 0;
    double facility_tax_rate = 0;
    double sales_tax_rate = 0;   // the rates the revenue was taken at
    double broker_fee_rate = 0;
    std::optional<double> cost_index;          // none: not known, and the job cost is not counted
    double structure_cost_bonus = 0;           // the structure's reduction of the cost index
    std::optional<double> estimated_item_value;  // none while the job cost is not known
    bool job_cost_known = false;
    std::vector<MaterialCostRow> materials;
    // The priced materials' part; none when no material has a price. `unpriced_materials` says what it leaves out.
    std::optional<double> material_cost;
    std::optional<double> job_cost;              // none while not known
    double other_cost = 0;
    // What is known of material, job and other cost: none when neither materials nor job cost are.
    std::optional<double> total_cost;
    std::optional<double> product_buy_max;
    std::optional<double> product_sell_min;
    // None without the product's price; the profit and what follows also when a material has none, as a cost
    // that leaves a material out would overstate it.
    std::optional<double> revenue;
    std::optional<double> profit;
    std::optional<double> margin;
    std::optional<double> profit_per_hour;
    double total_material_volume = 0;
    std::int64_t fetched_at = 0;
    std::string server_tag;
    std::string server_label;
    std::vector<std::string> warnings;
    std::int64_t unpriced_materials = 0;  // materials with neither a sell nor a buy price
};
Json serialize_t2_analysis(const T2Analysis& analysis);

// Commands
Result<Json> analyze_t2(core::CommandContext& ctx);

}  // namespace orvelle::industry
