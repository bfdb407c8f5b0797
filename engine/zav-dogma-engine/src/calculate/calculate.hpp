#pragma once
// calculate: every attribute of a fit with skills, states and stacking penalties, the reactive armour
// hardener, the capacitor and what the fit projects; beacon: what one item of a type projects.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "calculate/calc.hpp"
#include "fit.hpp"
#include "sde/data.hpp"
#include "validate/validate.hpp"

namespace zav_dogma_engine::calculate {

struct SourceOutput {
    std::string from;                       // "ship", "mode", "character", "item", "charge", "skill", "projected", "buff"
    std::optional<std::int64_t> from_index;  // item, charge, projected
    std::optional<std::int64_t> from_type_id;  // skill
    std::optional<std::int64_t> from_id;       // buff
    std::optional<std::int32_t> effect_id;
    std::optional<std::int32_t> source_attribute_id;
    Operator op = Operator::ModAdd;
    double value = 0;
    std::uint32_t quantity = 1;
    std::optional<double> penalty;
    bool applied = true;
};

struct AttributeOutput {
    double base = 0, value = 0;
    std::optional<std::vector<SourceOutput>> sources;
};

struct ItemOutput {
    std::vector<std::pair<std::int32_t, AttributeOutput>> attributes;  // ascending id
    fit::State state = fit::State::Offline;
    fit::State max_state = fit::State::Offline;
    std::vector<ItemOutput> charge;  // none or one
};

struct Calculation {
    ItemOutput ship;
    std::optional<ItemOutput> mode;
    std::vector<ItemOutput> items;
    ItemOutput character;
    std::vector<fit::ProjectedBuff> buffs;
    fit::Projection outgoing;
    std::optional<std::vector<validate::Violation>> violations;
};

// Throws zav_data::Error with the data error's text.
Calculation calculate(const zav_data::Sde& sde, const fit::Fit& fit, const fit::Options& options);
fit::Projection beacon(const zav_data::Sde& sde, std::int32_t type_id);

// Bounds of the capacitor simulation: it never runs past one simulated day or this many activations, and
// reports such a capacitor as one that does not run dry.
inline constexpr double kCapacitorHorizonMs = 24.0 * 3600 * 1000;
inline constexpr std::uint64_t kCapacitorMaxEvents = 1000000;

}  // namespace zav_dogma_engine::calculate
