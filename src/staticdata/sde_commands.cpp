#include "staticdata/sde_commands.hpp"

#include "staticdata/sde_db.hpp"

namespace orvelle::staticdata {
namespace {

constexpr std::int64_t kDefaultTypeLimit = 50;

}  // namespace

Result<Json> sde_search_types(core::CommandContext& ctx) {
    auto query = TRY(ctx.args.text("query"));
    auto limit = ctx.args.opt_i64("limit");
    if (!limit) return Err(limit.error());
    // A given limit goes to SQLite unchanged: a negative one means no limit there.
    auto types = TRY(search_types(ctx.sde(), query, limit->value_or(kDefaultTypeLimit)));
    return Json(types);
}

Result<Json> sde_stats(core::CommandContext& ctx) {
    Json out = Json::array();
    for (const auto& [table, count] : sde_table_counts(ctx.sde())) out.push_back(Json::array({table, count}));
    return out;
}

}  // namespace orvelle::staticdata
