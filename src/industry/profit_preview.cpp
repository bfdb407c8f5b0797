/*
 * Parses JSON arguments into typed records and computes either a profit estimate or a
 * tab-separated purchase list from them. Each command fetches its raw argument, runs the matching
 * reader and passes the result to a plain function that does no lookups. Readers return only the
 * cause of a failure; the command adds the argument's name through invalid_error. Reading stops at
 * the first error, so no partly filled record reaches a computation.
 */
#include "industry/profit_preview.hpp"

#include "core/args.hpp"

namespace orvelle::industry {
namespace {

std::string expected_struct(const Json& value, const char* record) {
    return "invalid type: " + core::describe_json_value(value) + ", expected struct " + record;
}

// A required field of an argument record, worded like the dispatcher's argument errors.
template <class Convert>
auto field(const Json& record, const char* key, Convert convert) -> decltype(convert(record)) {
    // Only an absent key is reported as missing. A key holding null is found and goes to
    // `convert`, which decides on it.
    auto it = record.find(key);
    if (it == record.end()) return Err(std::string("missing field `") + key + "`");
    return convert(*it);
}

// Braced initializers run in the order written, so of several bad fields the first one listed here
// is reported. Keys other than these are ignored.
Result<MaterialLine> read_material_line(const Json& value) {
    if (!value.is_object()) return Err(expected_struct(value, "MaterialLine"));
    return MaterialLine{
        .type_id = TRY(field(value, "type_id", core::convert_i64)),
        .name = TRY(field(value, "name", core::convert_text)),
        .quantity = TRY(field(value, "quantity", core::convert_i64)),
        .unit_price = TRY(field(value, "unit_price", core::convert_f64)),
    };
}

// One bad element rejects the whole list; an empty array is valid and gives no lines.
Result<std::vector<MaterialLine>> read_material_lines(const Json& value) {
    if (!value.is_array()) return Err("invalid type: " + core::describe_json_value(value) + ", expected a sequence");
    std::vector<MaterialLine> lines;
    lines.reserve(value.size());
    for (const auto& element : value) lines.push_back(TRY(read_material_line(element)));
    return lines;
}

}  // namespace

// The material list goes through the same `field` helper as the numbers, with the list reader as
// its converter.
Result<ProfitInput> read_profit_input(const Json& value) {
    if (!value.is_object()) return Err(expected_struct(value, "ProfitInput"));
    return ProfitInput{
        .materials = TRY(field(value, "materials", read_material_lines)),
        .product_quantity = TRY(field(value, "product_quantity", core::convert_i64)),
        .product_unit_price = TRY(field(value, "product_unit_price", core::convert_f64)),
        .sales_tax_rate = TRY(field(value, "sales_tax_rate", core::convert_f64)),
        .broker_fee_rate = TRY(field(value, "broker_fee_rate", core::convert_f64)),
        .industry_cost_rate = TRY(field(value, "industry_cost_rate", core::convert_f64)),
        .startup_fee = TRY(field(value, "startup_fee", core::convert_f64)),
        .material_discount = TRY(field(value, "material_discount", core::convert_f64)),
        .product_discount = TRY(field(value, "product_discount", core::convert_f64)),
        .hauling_fee = TRY(field(value, "hauling_fee", core::convert_f64)),
    };
}

// Both discounts are multipliers, so 0.9 keeps 90 % and 0 leaves nothing. With 10 units at 5 and a
// material discount of 0.9 the materials cost 45. A product value of 200 at an industry rate of
// 0.05 adds 10, and fees of 3 and 2 bring the total to 60.
ProfitPreview profit_preview(const ProfitInput& in) {
    ProfitPreview out;
    for (const auto& line : in.materials)
        out.material_cost += (static_cast<double>(line.quantity) * line.unit_price) * in.material_discount;
    const double product_value = in.product_unit_price * static_cast<double>(in.product_quantity);
    out.job_cost = in.industry_cost_rate * product_value;
    // The brackets fix the order of the additions; regrouping them can change the last digits of
    // the result.
    out.total_cost = in.hauling_fee + (in.startup_fee + (out.material_cost + out.job_cost));
    // The product discount lowers the revenue but not the job cost, which is taken from the full
    // product value. With 200, a tax of 0.08, a fee of 0.02 and a discount of 1 the revenue is
    // 180.
    out.revenue = ((1.0 - in.sales_tax_rate) - in.broker_fee_rate) * (product_value * in.product_discount);
    out.profit = out.revenue - out.total_cost;
    // A total cost of 0 or below gives a margin of 0, which avoids dividing by zero.
    out.margin = out.total_cost > 0 ? out.profit / out.total_cost : 0.0;
    return out;
}

Result<std::vector<std::pair<std::string, std::int64_t>>> read_purchase_lines(const Json& value) {
    if (!value.is_array()) return Err("invalid type: " + core::describe_json_value(value) + ", expected a sequence");
    std::vector<std::pair<std::string, std::int64_t>> lines;
    lines.reserve(value.size());
    for (const auto& pair : value) {
        if (!pair.is_array())
            return Err("invalid type: " + core::describe_json_value(pair) + ", expected a tuple of size 2");
        // The length is checked before either element is indexed. Zero and negative quantities are
        // accepted here and dropped when the text is built.
        if (pair.size() != 2) return Err("invalid length " + std::to_string(pair.size()) + ", expected a tuple of size 2");
        auto name = TRY(core::convert_text(pair[0]));
        auto quantity = TRY(core::convert_i64(pair[1]));
        lines.emplace_back(std::move(name), quantity);
    }
    return lines;
}

// Skipped lines leave no gap, and if none has a positive quantity the text is just the header, or
// empty without one.
std::string purchase_text(const std::vector<std::pair<std::string, std::int64_t>>& lines, bool include_header) {
    std::string text = include_header ? "物品\t数量\n" : "";
    for (const auto& [name, quantity] : lines) {
        if (quantity <= 0) continue;
        text += name;
        text += '\t';
        text += std::to_string(quantity);
        text += '\n';
    }
    return text;
}

Result<Json> compute_profit_preview(core::CommandContext& ctx) {
    auto raw = TRY(ctx.args.value("input"));
    auto input = read_profit_input(raw);
    if (!input) return Err(ctx.args.invalid_error("input", input.error()));
    return Json(profit_preview(*input));
}

// The lines are read before the header flag, so an error in them is the one reported when both are
// bad. An absent flag means no header.
Result<Json> format_purchase_text(core::CommandContext& ctx) {
    auto raw = TRY(ctx.args.value("lines"));
    auto lines = read_purchase_lines(raw);
    if (!lines) return Err(ctx.args.invalid_error("lines", lines.error()));
    auto include_header = TRY(ctx.args.opt_boolean("includeHeader"));
    return Json(purchase_text(*lines, include_header.value_or(false)));
}

}  // namespace orvelle::industry
