#pragma once
#include "util/json_library.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// One costed material line: the blueprint analyses and the planetary schematic analysis both write it.
namespace orvelle::industry {

struct MaterialCostRow {
    std::int64_t type_id = 0;
    std::string name;
    std::optional<std::string> name_cn;
    std::int64_t base_quantity = 0;
    std::int64_t adjusted_quantity = 0;
    double unit_price = 0;   // not above 0: no price, written null with its total
    double total_price = 0;
    double unit_volume = 0;
    double total_volume = 0;
    bool missing_price = false;
};

nlohmann::ordered_json serialize_material_cost_row(const MaterialCostRow& row);
nlohmann::ordered_json serialize_material_cost_rows(const std::vector<MaterialCostRow>& rows);

}  // namespace orvelle::industry
