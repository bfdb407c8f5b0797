#pragma once
#include <string>
#include <vector>

#include "core/dispatcher.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace orvelle::planetary {

// How evenly a set of outputs is spread: population standard deviation over the mean.
struct BalanceAnalysis {
    std::vector<double> values;
    double mean = 0;
    double std_dev = 0;
    double cv = 0;
    std::string level = "no_data";
    std::string level_label = "无数据";
    std::string advice;
};
void to_json(Json& j, const BalanceAnalysis& b);

BalanceAnalysis p4_balance(const std::vector<double>& values);

// Commands
Result<Json> get_character_planetary_detail(core::CommandContext& ctx);
Result<Json> get_planetary_warehouse(core::CommandContext& ctx);
Result<Json> get_planetary_dashboard(core::CommandContext& ctx);
Result<Json> analyze_p4_balance(core::CommandContext& ctx);
Result<Json> analyze_p4_balance_from_stock(core::CommandContext& ctx);

}  // namespace orvelle::planetary
