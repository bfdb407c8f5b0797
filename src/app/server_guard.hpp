#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "core/dispatcher.hpp"

namespace orvelle::state { struct AppState; }

namespace orvelle::app {

// Whether a command works on the current server's data or settings: it takes the application state and is
// none of those that switch, report or span every server.
bool works_on_current_server(const core::CommandSpec& command);

// The refusal of a command the page sent for `shown` while another server is current; none when it may run.
std::optional<std::string> refuse_for_shown_server(const state::AppState& state, const core::CommandSpec& command,
                                                   std::string_view shown);

// Refuses, from here on, the commands a page sends for a server other than the current one of `states.app`.
void install_server_guard(core::SharedStates& states);

}  // namespace orvelle::app
