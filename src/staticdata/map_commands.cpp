#include "staticdata/map_commands.hpp"

#include "state/app_state.hpp"
#include "staticdata/map_db.hpp"

namespace orvelle::staticdata {

Result<Json> search_systems(core::CommandContext& ctx) {
    auto query = TRY(ctx.args.text("query"));
    auto limit = TRY(ctx.args.opt_i64("limit"));
    // The map goes with the server: Dawn has its own, the other two share the global one.
    auto server = state::current_server_profile(ctx.app());
    auto hits = TRY(search_map_systems(map_for_server(ctx.maps(), state::server_id_text(server.id)), query, limit));
    return Json(hits);
}

}  // namespace orvelle::staticdata
