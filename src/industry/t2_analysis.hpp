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
    double estimated_item_value = 0;
    bool job_cost_known = false;
    std::vector<MaterialCostRow> materials;
    double material_cost = 0;
    double job_cost = 0;
    double other_cost = 0;
    double total_cost = 0;
    double product_buy_max = 0;
    double product_sell_min = 0;
    double revenue = 0;
    double profit = 0;
    double margin = 0;
    double profit_per_hour = 0;
    double total_material_volume = 0;
    std::int64_t fetched_at = 0;
    std::string server_tag;
    std::string server_label;
    std::vector<std::string> warnings;
};
Json serialize_t2_analysis(const T2Analysis& analysis);

// Commands
Result<Json> analyze_t2(core::CommandContext& ctx);

}  // namespace orvelle::industry
