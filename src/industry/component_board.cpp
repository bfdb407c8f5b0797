#include "industry/component_board.hpp"

#include "industry/adjusted_quantity.hpp"
#include "industry/bom.hpp"
#include "util/known_sum.hpp"
#include "industry/plan_rows.hpp"
#include "industry/type_memo.hpp"
#include "market/price_resolution.hpp"
#include "staticdata/sde_db.hpp"

namespace orvelle::industry {

using util::KnownSum;
using util::times;

namespace {

bool is_board_node(const BomNode& node) {
    return node.level != 0 && node.has_blueprint && !node.is_leaf && !node.terminal &&
           (node.recipe_kind == "manufacturing" || node.recipe_kind == "reaction");
}

}  // namespace

Result<Json> get_component_board(core::CommandContext& ctx) {
    const auto request = TRY(read_bom_request(ctx.args));
    const auto product = request.product;
    const BomStops& stops = request.stops;
    const std::int32_t max_depth = request.max_depth;
    const std::int64_t runs = request.runs;
    auto& sde = ctx.sde();

    ComponentBoard board;
    board.product_type_id = product;
    // The board has no warning list: an efficiency out of range is clamped and the result shows the value used.
    board.me = request.me;
    board.te = request.te;
    board.structure_me_bonus = request.structure_me_bonus;
    board.structure_te_bonus = request.structure_te_bonus;

    const auto ids = TRY(collect_tree_type_ids(sde, product, max_depth, stops));
    const auto prices = TRY(fetch_sell_first_prices(ctx.app(), request.region, ids));
    // `runs` counts product units here: the root holds that many, so the tree below it needs exactly the
    // product_runs reported further down.
    const std::map<std::int64_t, std::int64_t> no_stock;
    auto bom = TRY(build_bom_for_units(sde, product, board.me, max_depth, no_stock, prices, runs, stops,
                                       request.structure_me_bonus, request.reaction_me_bonus));

    TypeMemo memo(sde);
    for (const auto& node : bom.nodes) {
        if (!is_board_node(node)) continue;
        const auto& recipe = *TRY(memo.recipe(node.type_id));
        if (!recipe) continue;
        BoardRow row{.type_id = node.type_id, .name = node.name, .name_cn = node.name_cn, .level = node.level,
                     .level_label = node.level_label, .recipe_kind = node.recipe_kind, .required_qty = node.quantity};
        row.units_per_run = std::max<std::int64_t>(recipe->output_quantity, 1);
        row.total_runs = runs_for(row.required_qty, recipe->output_quantity);
        row.base_time = recipe->time;
        // A reaction formula has no blueprint efficiency; only the reaction bonuses apply to it.
        const bool reaction = recipe->kind == staticdata::RecipeKind::reaction;
        const std::int32_t me = reaction ? 0 : board.me;
        const double me_bonus = reaction ? request.reaction_me_bonus : request.structure_me_bonus;
        const std::int32_t te = reaction ? 0 : board.te;
        const double te_bonus = reaction ? request.reaction_te_bonus : request.structure_te_bonus;
        row.time_per_run = adjusted_time(row.base_time, te, te_bonus);
        row.total_time = job_time(row.base_time, row.total_runs, te, te_bonus);
        // The row's runs are one job: its materials are rounded once for all of them.
        KnownSum cost;
        for (const auto& material : recipe->materials) {
            auto it = prices.find(material.material_type_id);
            const auto price = it == prices.end() ? std::nullopt : market::known_price(it->second);
            cost.add(times(job_quantity(material.quantity, row.total_runs, me, me_bonus), price));
        }
        row.total_cost = cost.value();
        row.unpriced_inputs = cost.unknown;
        // Per run of a cost that leaves inputs out would pass for the whole cost's: unknown then.
        row.cost_per_run = cost.unknown == 0 ? per_run(row.total_cost, row.total_runs) : std::nullopt;
        row.suggested_blueprints = row.total_runs > 0 ? 1 : 0;
        row.terminal = node.terminal;
        board.rows.push_back(std::move(row));
    }
    std::stable_sort(board.rows.begin(), board.rows.end(), [](const BoardRow& a, const BoardRow& b) {
        if (a.total_runs != b.total_runs) return a.total_runs > b.total_runs;
        return a.level < b.level;
    });
    KnownSum total;
    for (const auto& row : board.rows) {
        board.total_runs = util::saturating_add(board.total_runs, row.total_runs);
        total.add(row.total_cost);
        // A row's own cost may leave inputs out too: the board's total counts them.
        board.unpriced_inputs += row.unpriced_inputs;
        board.serial_time = util::saturating_add(board.serial_time, row.total_time);
    }

    board.total_cost = total.value();
    const auto info = TRY(staticdata::load_type_info(sde, product));
    board.product_name = info ? info->name : "typeID " + std::to_string(product);
    const auto& recipe = *TRY(memo.recipe(product));
    board.product_runs = (!recipe || recipe->output_quantity <= 1) ? runs : util::ceil_div(runs, recipe->output_quantity);
    return Json(board);
}

}  // namespace orvelle::industry
