#include "data/sde_commands.hpp"

#include "data/sde_db.hpp"

namespace orvelle::data {
namespace {

constexpr std::int64_t kDefaultTypeLimit = 50;

}  // namespace

Result<Json> sde_search_types(app::CommandContext& ctx) {
    auto query = ctx.args.text("query");
    if (!query) return Err(query.error());
    auto limit = ctx.args.opt_i64("limit");
    if (!limit) return Err(limit.error());
    // A given limit goes to SQLite unchanged: a negative one means no limit there.
    auto types = search_types(ctx.sde(), *query, limit->value_or(kDefaultTypeLimit));
    if (!types) return Err(types.error());
    return Json(*types);
}

Result<Json> sde_stats(app::CommandContext& ctx) {
    Json out = Json::array();
    for (const auto& [table, count] : sde_table_counts(ctx.sde())) out.push_back(Json::array({table, count}));
    return out;
}

}  // namespace orvelle::data
