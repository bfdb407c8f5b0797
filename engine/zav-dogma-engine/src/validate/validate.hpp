#pragma once
// The fitting rules checked against a calculated fit: every broken rule, in the order the checks run.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "calculate/calc.hpp"
#include "fit.hpp"

namespace zav_dogma_engine::validate {

struct RuleField {
    std::string key;
    std::optional<std::string> text;  // a name; otherwise the number
    double number = 0;
};

struct Violation {
    std::string target;                  // "ship", "item", "charge"
    std::optional<std::uint32_t> index;  // item and charge: the position in the fit's items
    std::string rule;
    std::vector<RuleField> fields;
};

// Reads the calculated values only; an attribute name the data lacks skips the rule that needs it.
std::vector<Violation> validate(calculate::Calc& calc, const fit::Fit& fit);

}  // namespace zav_dogma_engine::validate
