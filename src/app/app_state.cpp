/*
 * Holds the server profile in use and switches it at run time, starting from Tranquility. Reads
 * copy the profile under a shared lock and the setter replaces it under an exclusive one, so a
 * reader gets the old or the new profile whole. The command handlers take text from the request,
 * go through these functions and return JSON or the error.
 */
#include "app/app_state.hpp"

#include "cache/cache_db.hpp"
#include "util/log.hpp"

namespace orvelle::app {

// By the time esi and server_ are built the parameter has been moved from, so both read the member
// settings, which must be declared before them.
AppState::AppState(std::filesystem::path data_dir_in, Settings settings_in, const util::Clock& clock_in)
    : data_dir(std::move(data_dir_in)),
      settings(std::move(settings_in)),
      clock(clock_in),
      esi(settings),
      server_(data::server_profile_by_id(settings, data::ServerId::Tranquility)) {}

data::ServerProfile AppState::server() const {
    std::shared_lock lock(server_mutex_);
    return server_;
}

void AppState::set_server(data::ServerProfile profile) {
    std::unique_lock lock(server_mutex_);
    server_ = std::move(profile);
}

data::ServerProfile current_server_profile(const AppState& state) { return state.server(); }

std::string current_server_key(const AppState& state) { return state.server().sde_tag; }

Result<data::ServerProfile> switch_server_to(AppState& state, const std::string& server_id) {
    auto id = data::parse_server_id(server_id);
    if (!id) return Err(data::unknown_server_error(server_id));
    auto profile = data::server_profile_by_id(state.settings, *id);

    // Opened before anything changes, so a failure here leaves the current profile and endpoint as
    // they were.
    auto db = cache::open_cache_db(state, profile.sde_tag);
    if (!db) return Err(db.error());

    state.set_server(profile);
    state.esi.set_endpoint(data::esi_endpoint(state.settings, *id));

    log::info("[SERVER]", "已切换到 " + profile.label + "（tag=" + profile.sde_tag + ", 缓存库=" + (*db)->path().string() +
                              ", 接口=" + profile.market_base_url.value_or("未配置") + "）");
    return profile;
}

Result<Json> list_server_profiles(CommandContext&) { return Json(data::server_profiles(settings())); }

Result<Json> get_current_server(CommandContext& ctx) { return Json(current_server_profile(ctx.app())); }

Result<Json> switch_server(CommandContext& ctx) {
    auto server_id = ctx.args.text("serverId");
    if (!server_id) return Err(server_id.error());
    auto profile = switch_server_to(ctx.app(), *server_id);
    if (!profile) return Err(profile.error());
    return Json(*profile);
}

}  // namespace orvelle::app
