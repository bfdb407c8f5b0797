#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "industry/industry_esi.hpp"

// What installing a job costs, as the game charges it: on the estimated item value (the blueprint's ME 0
// materials at the game's adjusted prices), at the system's cost index less the structure's reduction, plus
// the facility tax and the fixed surcharge.
namespace orvelle::industry {

inline constexpr double kSccSurcharge = 0.04;

struct EstimatedValue {
    double value = 0;             // the whole job's
    std::int64_t unpriced = 0;    // materials without an adjusted price, counted at 0
};

// Σ (base quantity × adjusted price) for one run, times the runs.
template <class Materials>
EstimatedValue estimated_item_value(const Materials& materials, const AdjustedPriceMap& adjusted, std::int64_t runs) {
    EstimatedValue out;
    double per_run = 0;
    for (const auto& m : materials) {
        if (m.quantity < 1) continue;
        auto it = adjusted.find(m.material_type_id);
        if (it == adjusted.end() || !(it->second > 0)) {
            ++out.unpriced;
            continue;
        }
        per_run += static_cast<double>(m.quantity) * it->second;
    }
    out.value = per_run * static_cast<double>(runs > 0 ? runs : 0);
    return out;
}

// EIV × (cost index × (1 − structure reduction) + facility tax + surcharge).
inline double job_install_cost(double eiv, double cost_index, double structure_reduction, double facility_tax) {
    return eiv * (cost_index * (1.0 - structure_reduction) + facility_tax + kSccSurcharge);
}

inline const std::string kNoCostIndexWarning = "未取得所选星系的费用指数（请在生产设置中选择星系），制造费未计入";

}  // namespace orvelle::industry
