#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "staticdata/security.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace orvelle::staticdata { class SdeDb; }

// Structure rigs that change industry jobs, as the static data gives them: engineering rigs for
// manufacturing and research, reactor rigs for reactions, each with its own factor per security band.
namespace orvelle::staticdata {

struct IndustryRig {
    std::int64_t type_id = 0;
    std::string name;
    std::optional<std::string> name_cn;
    std::string activity;  // "manufacturing" or "reaction"
    double material_bonus = 0, time_bonus = 0, cost_bonus = 0;  // percent, negative for a reduction
    double high_sec_modifier = 1, low_sec_modifier = 1, null_sec_modifier = 1;
};

// Every rig, by type id.
Result<std::vector<IndustryRig>> load_industry_rigs(SdeDb& sde);

// What the rig's bonuses are multiplied by in that band; an unknown band counts as high security.
double rig_factor(const IndustryRig& rig, SecurityBand band);

// A rig at one band: its reductions as positive percentages (2.4 × 1.1 = 2.64 for a tech-two reactor
// material rig in null security).
struct RigAtBand {
    std::int64_t type_id = 0;
    std::string name;
    std::optional<std::string> name_cn;
    std::string activity;
    double factor = 1;
    double material_pct = 0, time_pct = 0, cost_pct = 0;
};
ORVELLE_JSON_RECORD(RigAtBand, type_id, name, name_cn, activity, factor, material_pct, time_pct, cost_pct)

RigAtBand rig_at_band(const IndustryRig& rig, SecurityBand band);

}  // namespace orvelle::staticdata
