#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/dispatcher.hpp"
#include "industry/material_tree.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace orvelle::industry {

inline constexpr std::size_t MAX_PROJECTS = 12;
inline constexpr std::int64_t PRICE_MAX_AGE_SECS = 600;
// The batch scan plans every quantity up to its bound and holds all plans until the prices come: beyond a
// few hundred plans the answer stops being worth the wait, so the scan ends here whatever the quantity.
inline constexpr std::int64_t kBatchScanCeiling = 300;

// The upper quantity of the batch scan for the current quantity q and the wished bound m.
std::int64_t batch_scan_bound(std::int64_t q, std::int64_t m);
// The smallest quantity whose leftover ratio lies within 20 % of the best (candidates ascending), else `current`.
// None when no ratio is known: no batch is better than another then.
std::optional<std::int64_t> recommended_quantity(const std::vector<std::pair<std::int64_t, double>>& ratios,
                                                 std::int64_t current);

// One project of a multi-project request.
struct PlanProjectInput {
    std::int64_t type_id = 0;
    std::int64_t target_quantity = 1;
    std::int64_t me = 0;
    std::int64_t te = 0;
    bool prepare = true;
};
Result<std::vector<PlanProjectInput>> read_plan_projects(const core::Args& args, const char* key);

// The prepared projects expanded together (every intermediate's need summed over all of them before rounding),
// each tree its project's share. A project that cannot be planned (unknown product, no recipe, a tree that
// fails) gets its error text and stays out; errors[i] is empty for the others and for unprepared ones.
struct JointPlan {
    std::vector<TreeRoot> roots;
    std::vector<std::size_t> project_of;  // the project index of each root
    std::vector<MaterialTree> trees;      // one per root
    std::vector<std::string> errors;      // one per project
};
Result<JointPlan> expand_joint_plan(TypeMemo& memo, const std::vector<PlanProjectInput>& inputs,
                                    const TreeSettings& shared, StockMap& stock);

// Commands
Result<Json> get_multi_manufacturing_plan(core::CommandContext& ctx);
Result<Json> get_manufacturing_plan(core::CommandContext& ctx);
Result<Json> recommend_batch_fit(core::CommandContext& ctx);

}  // namespace orvelle::industry
