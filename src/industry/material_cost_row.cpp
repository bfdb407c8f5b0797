/*
 * Turns costed material rows into JSON objects, one per row, writing an unusable price as null
 * instead of a number.
 */
#include "industry/material_cost_row.hpp"

#include <cmath>

namespace orvelle::industry {

nlohmann::ordered_json serialize_material_cost_row(const MaterialCostRow& row) {
    // An ordered object keeps insertion order, so the order of these assignments is the key order
    // of the output.
    nlohmann::ordered_json out;
    out["type_id"] = row.type_id;
    out["name"] = row.name;
    out["name_cn"] = row.name_cn ? nlohmann::ordered_json(*row.name_cn) : nlohmann::ordered_json(nullptr);
    out["base_quantity"] = row.base_quantity;
    out["adjusted_quantity"] = row.adjusted_quantity;
    // A unit price not above 0 is no price: it and its total are unknown, never an amount of 0.
    const bool priced = row.unit_price > 0 && std::isfinite(row.unit_price);
    out["unit_price"] = priced ? nlohmann::ordered_json(row.unit_price) : nlohmann::ordered_json(nullptr);
    out["total_price"] = priced ? nlohmann::ordered_json(row.total_price) : nlohmann::ordered_json(nullptr);
    out["unit_volume"] = row.unit_volume;
    out["total_volume"] = row.total_volume;
    // Copied as the caller set it, not derived from `priced`.
    out["missing_price"] = row.missing_price;
    return out;
}

nlohmann::ordered_json serialize_material_cost_rows(const std::vector<MaterialCostRow>& rows) {
    // Created as an array up front, so an empty list gives [] and not null.
    auto out = nlohmann::ordered_json::array();
    for (const auto& row : rows) out.push_back(serialize_material_cost_row(row));
    return out;
}

}  // namespace orvelle::industry
