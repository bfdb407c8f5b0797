#include "staticdata/sde_commands.hpp"
#include "staticdata/decryptors.hpp"
#include "staticdata/industry_rigs.hpp"
#include "staticdata/sde_db.hpp"
#include "staticdata/type_search.hpp"

namespace orvelle::staticdata {
namespace {

constexpr std::int64_t kDefaultTypeLimit = 50;

}  // namespace

Result<Json> sde_search_types(core::CommandContext& ctx) {
    auto query = TRY(ctx.args.text("query"));
    auto limit = ctx.args.opt_i64("limit");
    if (!limit) return Err(limit.error());
    // The planners ask only for what they can plan; an unknown purpose is refused rather than read as "any".
    const auto purpose = TRY(ctx.args.opt_text("purpose"));
    TypeSearch scope = TypeSearch::any;
    if (purpose == "build") scope = TypeSearch::buildable;
    else if (purpose == "invent") scope = TypeSearch::inventable;
    else if (purpose && !purpose->empty() && *purpose != "any") return Err("未知的搜索范围：" + *purpose);
    // A given limit goes to SQLite unchanged: a negative one means no limit there.
    auto types = TRY(search_types(ctx.sde(), query, limit->value_or(kDefaultTypeLimit), scope));
    return Json(types);
}

Result<Json> sde_stats(core::CommandContext& ctx) {
    Json out = Json::array();
    for (const auto& [table, count] : sde_table_counts(ctx.sde())) out.push_back(Json::array({table, count}));
    return out;
}

Result<Json> industry_rig_factors(core::CommandContext& ctx) {
    auto security = TRY(ctx.args.opt_f64("security"));
    auto system_id = TRY(ctx.args.opt_i64("systemId"));
    const auto band = security_band(security, system_id.value_or(0));
    Json rigs = Json::array();
    for (const auto& rig : TRY(load_industry_rigs(ctx.sde()))) rigs.push_back(rig_at_band(rig, band));
    return Json{{"band", security_band_name(band)}, {"rigs", std::move(rigs)}};
}

Result<Json> list_decryptors(core::CommandContext& ctx) {
    return Json(TRY(load_decryptors(ctx.sde())));
}

}  // namespace orvelle::staticdata
