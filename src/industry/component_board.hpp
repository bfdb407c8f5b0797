#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/dispatcher.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace orvelle::industry {

// One manufactured or reacted component of the bill, as it sits in the tree (not merged across parents).
struct BoardRow {
    std::int64_t type_id = 0;
    std::string name;
    std::optional<std::string> name_cn;
    std::int32_t level = 0;
    std::string level_label;
    std::string recipe_kind;
    std::int64_t required_qty = 0;
    std::int64_t units_per_run = 1;
    std::int64_t total_runs = 0;
    std::int64_t base_time = 0;
    std::int64_t time_per_run = 0;
    std::int64_t total_time = 0;  // the job of all the row's runs, rounded once
    // The priced materials' part, none when none is priced; `unpriced_inputs` says what it leaves out.
    std::optional<double> cost_per_run;
    std::optional<double> total_cost;
    std::int64_t suggested_blueprints = 0;
    bool terminal = false;
    std::int64_t unpriced_inputs = 0;
};
ORVELLE_JSON_RECORD(BoardRow, type_id, name, name_cn, level, level_label, recipe_kind, required_qty, units_per_run,
                    total_runs, base_time, time_per_run, total_time, cost_per_run, total_cost, suggested_blueprints,
                    terminal, unpriced_inputs)

struct ComponentBoard {
    std::int64_t product_type_id = 0;
    std::string product_name;
    std::vector<BoardRow> rows;
    std::int64_t total_runs = 0;
    std::optional<double> total_cost;  // the rows' known parts; none when no row has one
    std::int64_t serial_time = 0;  // every component run one after another on one line, seconds
    std::int32_t me = 0;
    std::int32_t te = 0;
    double structure_me_bonus = 0;
    double structure_te_bonus = 0;
    std::int64_t product_runs = 1;
    // Inputs the total leaves out for want of a price, over all rows (a row without any priced input counts
    // its inputs too).
    std::int64_t unpriced_inputs = 0;
};
ORVELLE_JSON_RECORD(ComponentBoard, product_type_id, product_name, rows, total_runs, total_cost, serial_time, me, te,
                    structure_me_bonus, structure_te_bonus, product_runs, unpriced_inputs)

// Commands
Result<Json> get_component_board(core::CommandContext& ctx);

}  // namespace orvelle::industry
