#pragma once
#include <cstdint>

#include "core/dispatcher.hpp"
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
std::int64_t recommended_quantity(const std::vector<std::pair<std::int64_t, double>>& ratios, std::int64_t current);

// Commands
Result<Json> get_multi_manufacturing_plan(core::CommandContext& ctx);
Result<Json> get_manufacturing_plan(core::CommandContext& ctx);
Result<Json> recommend_batch_fit(core::CommandContext& ctx);

}  // namespace orvelle::industry
