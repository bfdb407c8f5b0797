/*
 * Turns the fitting view's requests into database queries and the rows they give into JSON. Each
 * handler reads the arguments it takes from the context first, then runs one query function and
 * converts what that returns. TRY leaves the handler with the error at the first argument or query
 * that fails, so a query never starts on half-read arguments. The handlers keep no state of their
 * own between calls.
 */
#include "fitting/fitting_commands.hpp"

#include "fitting/fit_types.hpp"
#include "fitting/fitting_db.hpp"

namespace orvelle::fitting {
namespace {

// The filters the search, the market tree and the group list share; each reads only the keys it takes.
Result<FitTypeFilter> read_filter(const core::Args& args, bool with_query) {
    // Fields not read here keep their defaults, and the caller adds those it takes. With
    // with_query false the search text stays empty, which filters nothing, even if the request
    // carries one.
    FitTypeFilter f;
    if (with_query) f.query = TRY(args.text("query"));
    f.kind = TRY(args.text("kind"));
    f.slot = TRY(args.opt_text("slot"));
    f.max_powergrid = TRY(args.opt_f64("maxPowergrid"));
    f.max_cpu = TRY(args.opt_f64("maxCpu"));
    f.rig_size = TRY(args.opt_i64("rigSize"));
    f.hide_turret = TRY(args.opt_boolean("hideTurret")).value_or(false);
    return f;
}

// Starting from an array makes an empty result come out as [] rather than null.
Json to_array(const auto& rows) {
    Json out = Json::array();
    for (const auto& row : rows) out.push_back(Json(row));
    return out;
}

}  // namespace

Result<Json> search_fit_types(core::CommandContext& ctx) {
    auto f = TRY(read_filter(ctx.args, true));
    // Of the three commands sharing the filter, only this one takes a limit, a group and market
    // groups; the others ignore those keys.
    f.limit = TRY(ctx.args.opt_i64("limit"));
    f.group_id = TRY(ctx.args.opt_i64("groupId"));
    f.market_groups = TRY(ctx.args.opt_text("marketGroups"));
    f.ship_group = TRY(ctx.args.opt_i64("shipGroup"));
    f.ship_type = TRY(ctx.args.opt_i64("shipType"));
    return fit_types_to_json(TRY(query_fit_types(ctx.fitting(), f)));
}

Result<Json> fit_market_tree(core::CommandContext& ctx) {
    auto f = TRY(read_filter(ctx.args, false));
    f.ship_group = TRY(ctx.args.opt_i64("shipGroup"));
    f.ship_type = TRY(ctx.args.opt_i64("shipType"));
    return to_array(TRY(build_market_tree(ctx.fitting(), std::move(f))));
}

Result<Json> fit_type_groups(core::CommandContext& ctx) {
    auto f = TRY(read_filter(ctx.args, true));
    return to_array(TRY(group_fit_types(ctx.fitting(), std::move(f))));
}

Result<Json> list_fit_ships(core::CommandContext& ctx) {
    return fit_types_to_json(TRY(list_fit_ship_records(ctx.fitting(), ctx.sde())));
}

Result<Json> fit_type_info(core::CommandContext& ctx) {
    auto ids = TRY(ctx.args.i64_list("ids"));
    return fit_types_to_json(TRY(load_fit_types(ctx.fitting(), ids)));
}

Result<Json> fit_charge_groups(core::CommandContext& ctx) {
    auto type_id = TRY(ctx.args.i64("typeId"));
    return Json(TRY(load_charge_groups(ctx.fitting(), type_id)));
}

Result<Json> fit_charge_size(core::CommandContext& ctx) {
    auto type_id = TRY(ctx.args.i64("typeId"));
    // Two layers: a failed query leaves through TRY as an error, while an empty optional is a
    // successful answer that goes on into the JSON.
    return Json(TRY(load_charge_size(ctx.fitting(), type_id)));
}

Result<Json> fit_charges(core::CommandContext& ctx) {
    auto groups = TRY(ctx.args.i64_list("groups"));
    auto limit = TRY(ctx.args.opt_i64("limit"));
    auto charge_size = TRY(ctx.args.opt_i64("chargeSize"));
    return fit_types_to_json(TRY(query_fit_charges(ctx.fitting(), groups, limit, charge_size)));
}

Result<Json> fit_attr_value(core::CommandContext& ctx) {
    auto type_id = TRY(ctx.args.i64("typeId"));
    auto attr_id = TRY(ctx.args.i64("attrId"));
    return Json(TRY(load_attr_value(ctx.fitting(), type_id, attr_id)));
}

Result<Json> list_fit_skills(core::CommandContext& ctx) { return to_array(TRY(load_fit_skills(ctx.fitting()))); }

}  // namespace orvelle::fitting
