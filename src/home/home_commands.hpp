#pragma once
#include "core/dispatcher.hpp"

namespace orvelle::home {

// serverId, kbCookie (optional): the dashboard of the last hour for that server.
Result<Json> get_home_dashboard(core::CommandContext& ctx);

// serverId, killmailId, hash (optional, Serenity only): the full killmail of that server's source.
Result<Json> get_killmail_detail(core::CommandContext& ctx);

}  // namespace orvelle::home
