/*
 * Holds the current server behind a reader-writer lock and carries out switches to another one.
 * switch_server takes the id from the command; switch_server_to resolves it, opens that server's
 * database and then moves the profile and the market client. Readers get copies of the profile, so
 * a switch does not change one they already hold.
 */
#include "state/app_state.hpp"

#include "state/cache_db.hpp"
#include "util/log.hpp"

namespace orvelle::state {

// esi and server_ read the member settings, not the parameter, which has been moved from; this
// works because settings is declared before both. clock is kept as a reference and must outlive
// the state.
AppState::AppState(std::filesystem::path data_dir_in, core::Settings settings_in, const util::Clock& clock_in)
    : data_dir(std::move(data_dir_in)),
      settings(std::move(settings_in)),
      clock(clock_in),
      esi(settings),
      server_(state::server_profile_by_id(settings, state::ServerId::Tranquility)) {}

state::ServerProfile AppState::server() const {
    std::shared_lock lock(server_mutex_);
    return server_;
}

void AppState::set_server(state::ServerProfile profile) {
    std::unique_lock lock(server_mutex_);
    server_ = std::move(profile);
}

state::ServerProfile current_server_profile(const AppState& state) { return state.server(); }

std::string current_server_key(const AppState& state) { return state.server().sde_tag; }

// An unknown name parses to an empty optional, which equals no id, so the answer is false.
bool shows_current_server(const AppState& state, std::string_view shown) {
    return state::parse_server_id(shown) == state.server().id;
}

std::string server_moved_error(const AppState& state, std::string_view shown) {
    auto id = state::parse_server_id(shown);
    std::string shown_label = id ? state::server_profile_by_id(state.settings, *id).label : "另一服务器";
    return std::string(kServerMovedPrefix) + "「" + state.server().label + "」：本页按「" + shown_label +
           "」发出的操作没有执行";
}

Result<state::ServerProfile> switch_server_to(AppState& state, const std::string& server_id) {
    auto id = state::parse_server_id(server_id);
    if (!id) return Err(state::unknown_server_error(server_id));
    auto profile = state::server_profile_by_id(state.settings, *id);

    // The handle stays in caches, so commands after the switch find the database open and
    // migrated.
    auto db = TRY(state::open_cache_db(state, profile.sde_tag));

    state.set_server(profile);
    state.esi.set_endpoint(state::esi_endpoint(state.settings, *id));

    log::info("[SERVER]", "已切换到 " + profile.label + "（tag=" + profile.sde_tag + ", 缓存库=" + db->path().string() +
                              ", 接口=" + profile.market_base_url.value_or("未配置") + "）");
    return profile;
}

Result<Json> list_server_profiles(core::CommandContext&) { return Json(state::server_profiles(core::settings())); }

Result<Json> get_current_server(core::CommandContext& ctx) { return Json(current_server_profile(ctx.app())); }

Result<Json> switch_server(core::CommandContext& ctx) {
    auto server_id = TRY(ctx.args.text("serverId"));
    auto profile = TRY(switch_server_to(ctx.app(), server_id));
    return Json(profile);
}

}  // namespace orvelle::state
