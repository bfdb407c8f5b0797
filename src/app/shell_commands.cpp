/*
 * Answers small page commands: a greeting, opening the configured site, opening a link and
 * cancelling a job. A link from the page goes through check_external_url, and the text that check
 * returns is what gets opened; the official site comes from the settings and is not held against
 * the host list. Both are opened by the shell's hook when it is set, otherwise by xdg_open.
 */
#include "app/shell_commands.hpp"

#include <cerrno>
#include <cstring>
#include <thread>

#include "core/settings.hpp"
#include "util/text.hpp"
#include "util/error_text.hpp"
#include "util/open_with_desktop.hpp"


namespace orvelle::app {
namespace {

bool refused_character(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    switch (c) {
        case U'"': case U'\'': case U'<': case U'>': case U'\\': case U'^': case U'`': case U'|': return true;
        default: return false;
    }
}

// A repeated scheme is stripped too, so the text handed on starts at the first part that is not
// the scheme.
std::string host_of_link(std::string_view link) {
    constexpr std::string_view scheme = "https://";
    while (link.starts_with(scheme)) link.remove_prefix(scheme.size());
    return core::host_of_authority(link);
}

// For the entry "b.c", host "x.b.c" passes because the character at 5 - 3 - 1 = 1 is a dot;
// "xxb.c" has an "x" there and is refused. An empty list allows nothing.
bool host_allowed(const std::string& host, const std::vector<std::string>& allowed) {
    for (const auto& entry : allowed) {
        if (util::iequals_ascii(host, entry)) return true;
        // Subdomains must be written as configured: the suffix comparison is exact.
        if (host.size() > entry.size() + 1 && host.ends_with(entry) && host[host.size() - entry.size() - 1] == '.') return true;
    }
    return false;
}

Result<void> open_with_shell(core::CommandContext& ctx, const std::string& url) {
    return ctx.shell.open_url ? ctx.shell.open_url(url) : xdg_open(url);
}

}  // namespace

Result<Json> greet(core::CommandContext& ctx) {
    auto name = TRY(ctx.args.text("name"));
    return Json("Hello, " + name + "! Orvelle backend is online.");
}

Result<Json> open_official_site(core::CommandContext& ctx) {
    const auto& site = core::settings().site_base;
    if (site.empty()) return Err("打开官网失败：未配置官网地址");
    if (auto opened = open_with_shell(ctx, "https://" + core::host_of(site) + "/"); !opened)
        return Err("打开官网失败：" + opened.error());
    return Json(nullptr);
}

Result<std::string> check_external_url(const std::string& url, const std::vector<std::string>& allowed_hosts) {
    std::string_view link = util::trim_unicode(url);
    // Lengths are bytes after trimming. The scheme alone is 8 long, so it passes here and is left
    // to the host check.
    if (link.size() < 8 || link.size() > 300 || !link.starts_with("https://")) return Err("只允许打开 https 链接");
    // next_code_point moves pos forward. Reading whole code points matters: the refused range 0x7F
    // to 0x9F would otherwise hit the inner bytes of ordinary UTF-8 characters.
    for (std::size_t pos = 0; pos < link.size();) {
        if (refused_character(util::next_code_point(link, pos))) return Err("链接包含非法字符");
    }
    std::string host = host_of_link(link);
    if (!host_allowed(host, allowed_hosts)) return Err("不允许打开该站点：" + host);
    // Callers must open this text and not their own argument, since the checks ran on the trimmed
    // form.
    return std::string(link);
}

Result<Json> open_external_url(core::CommandContext& ctx) {
    auto url = TRY(ctx.args.text("url"));
    auto link = TRY(check_external_url(url, core::settings().link_hosts));
    if (auto opened = open_with_shell(ctx, link); !opened) return Err("打开链接失败：" + opened.error());
    return Json(nullptr);
}

Result<void> xdg_open(const std::string& target) {
    if (auto opened = util::open_with_desktop(target); !opened) return Err("无法启动 xdg-open：" + opened.error());
    return {};
}

Result<Json> cancel_job(core::CommandContext& ctx) {
    auto id = TRY(ctx.args.text("jobId"));
    return Json(ctx.jobs.cancel(id));
}

}  // namespace orvelle::app
