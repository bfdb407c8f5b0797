#include "data/map_commands.hpp"

#include "app/app_state.hpp"
#include "data/map_db.hpp"

namespace orvelle::data {

Result<Json> search_systems(app::CommandContext& ctx) {
    auto query = ctx.args.text("query");
    if (!query) return Err(query.error());
    auto limit = ctx.args.opt_i64("limit");
    if (!limit) return Err(limit.error());
    // The map goes with the server: Dawn has its own, the other two share the global one.
    auto server = app::current_server_profile(ctx.app());
    auto hits = search_map_systems(map_for_server(ctx.maps(), server_id_text(server.id)), *query, *limit);
    if (!hits) return Err(hits.error());
    return Json(*hits);
}

}  // namespace orvelle::data
