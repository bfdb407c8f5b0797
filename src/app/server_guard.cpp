/*
 * Refuses commands that a page sent for one server once another has become current.
 * install_server_guard stores a callback in the shared states; it first asks whether the command
 * depends on the current server at all and only then compares the servers. The application state
 * must be set before the guard is installed.
 */
#include "app/server_guard.hpp"

#include <algorithm>
#include <array>

#include "state/app_state.hpp"

namespace orvelle::app {
namespace {

// They take the application state for its data folder, the sign-in or the switch, not for the current server.
constexpr std::array<std::string_view, 17> kAnyServer = {
    "get_current_server",     "switch_server",          "sync_apply",           "sync_auto",
    "sync_download",          "sync_sign_in",           "sync_sign_out",        "sync_signed_in_user",
    "sync_upload",            "eve_settings_apply_all", "eve_settings_backup",  "eve_settings_backups",
    "eve_settings_copy_char", "eve_settings_delete_backup", "eve_settings_open_folder", "eve_settings_restore",
    "eve_settings_scan",
};

}  // namespace

// kAnyServer is matched by exact name, so a new command that takes the application state is
// guarded until it is listed there.
bool works_on_current_server(const core::CommandSpec& command) {
    if (std::ranges::find(command.states, core::State::App) == command.states.end()) return false;
    return std::ranges::find(kAnyServer, command.name) == kAnyServer.end();
}

std::optional<std::string> refuse_for_shown_server(const state::AppState& state, const core::CommandSpec& command,
                                                   std::string_view shown) {
    if (!works_on_current_server(command) || state::shows_current_server(state, shown)) return std::nullopt;
    return state::server_moved_error(state, shown);
}

void install_server_guard(core::SharedStates& states) {
    // The callback keeps its own copy of the pointer, taken now; replacing states.app later does
    // not reach it.
    states.server_refusal = [app = states.app](const core::CommandSpec& command, std::string_view shown) {
        return refuse_for_shown_server(*app, command, shown);
    };
}

}  // namespace orvelle::app
