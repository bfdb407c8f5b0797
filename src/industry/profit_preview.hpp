#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/dispatcher.hpp"
#include "util/json.hpp"

// Two computations over what the caller sends alone: a profit preview and a purchase list to paste.
namespace orvelle::industry {

struct MaterialLine {
    std::int64_t type_id = 0;
    std::string name;
    std::int64_t quantity = 0;
    double unit_price = 0;
};

struct ProfitInput {
    std::vector<MaterialLine> materials;
    std::int64_t product_quantity = 0;
    double product_unit_price = 0;
    double sales_tax_rate = 0;
    double broker_fee_rate = 0;
    double industry_cost_rate = 0;
    double startup_fee = 0;
    double material_discount = 0;
    double product_discount = 0;
    double hauling_fee = 0;
};

struct ProfitPreview {
    double material_cost = 0, job_cost = 0, total_cost = 0, revenue = 0, profit = 0, margin = 0;
};
ORVELLE_JSON_RECORD(ProfitPreview, material_cost, job_cost, total_cost, revenue, profit, margin)

// Every field required, each once; the error is the cause after the argument error's lead.
Result<ProfitInput> read_profit_input(const Json& value);
// In floating point and in a fixed order, nothing clamped or rounded.
ProfitPreview profit_preview(const ProfitInput& input);

// [name, quantity] pairs; the error is the cause.
Result<std::vector<std::pair<std::string, std::int64_t>>> read_purchase_lines(const Json& value);
// "物品\t数量\n" when asked, then "name\tquantity\n" for each positive quantity in order.
std::string purchase_text(const std::vector<std::pair<std::string, std::int64_t>>& lines, bool include_header);

// Commands
Result<Json> compute_profit_preview(core::CommandContext& ctx);
Result<Json> format_purchase_text(core::CommandContext& ctx);

}  // namespace orvelle::industry
