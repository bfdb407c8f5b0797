#pragma once
#include <cstdint>
#include <map>

#include "core/dispatcher.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace orvelle::staticdata { class SdeDb; }

namespace orvelle::planetary {

// How many of the requested runs fit into the smaller of launchpad and storage.
struct RunClamp {
    std::int64_t requested_runs = 0;
    std::int64_t max_runs = 0;
    std::int64_t actual_runs = 0;
    bool clamped = false;
    double per_run_volume = 0;
    double actual_volume = 0;
    double effective_capacity = 0;
    double remaining_volume = 0;
};
void to_json(Json& j, const RunClamp& clamp);

RunClamp compute_run_clamp(std::int64_t runs, double per_run_volume, double launchpad_capacity, double storage_capacity);

// Adds the P1 and P0 leaves of one unit chain into `expansion` (type id → quantity per run), every
// intermediate made in whole cycles.
Result<void> expand_pi_chain(staticdata::SdeDb& sde, std::int64_t type_id, double quantity, int depth,
                             std::map<std::int64_t, double>& expansion);

// Commands
Result<Json> plan_planetary(core::CommandContext& ctx);

}  // namespace orvelle::planetary
