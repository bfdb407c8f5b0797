#include "home/home_commands.hpp"

#include "core/settings.hpp"
#include "home/dashboard.hpp"
#include "home/killmail_detail.hpp"

namespace orvelle::home {

Result<Json> get_home_dashboard(core::CommandContext& ctx) {
    auto server_id = TRY(ctx.args.text("serverId"));
    // The killboard login: passed on, never logged and never part of an answer or an error.
    auto kb_cookie = TRY(ctx.args.opt_text("kbCookie"));
    HomeEnv env{.hosts = home_hosts(core::settings()), .clock = util::system_clock()};
    return Json(TRY(build_home_dashboard(ctx.sde(), server_id, kb_cookie.value_or(""), env)));
}

Result<Json> get_killmail_detail(core::CommandContext& ctx) {
    auto server_id = TRY(ctx.args.text("serverId"));
    auto killmail_id = TRY(ctx.args.i64("killmailId"));
    auto hash = TRY(ctx.args.opt_text("hash"));
    return Json(TRY(killmail_detail(ctx.sde(), server_id, killmail_id, hash, home_hosts(core::settings()))));
}

}  // namespace orvelle::home
