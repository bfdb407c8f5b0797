#pragma once
#include "core/dispatcher.hpp"

namespace orvelle::home {

// serverId, kbCookie (optional): the dashboard of the last hour for that server.
Result<Json> get_home_dashboard(core::CommandContext& ctx);

}  // namespace orvelle::home
