#pragma once
#include <string>

#include "core/dispatcher.hpp"

// The dispatcher's own small commands.
namespace orvelle::app {

Result<Json> greet(core::CommandContext& ctx);
Result<Json> open_official_site(core::CommandContext& ctx);
Result<Json> open_external_url(core::CommandContext& ctx);
// Stops the page's named run `jobId` (see core/jobs.hpp); false when none of that name is going on.
Result<Json> cancel_job(core::CommandContext& ctx);

// The checks of open_external_url: the trimmed link, or the Chinese refusal.
Result<std::string> check_external_url(const std::string& url, const std::vector<std::string>& allowed_hosts);

// Opens a URL or path with the desktop's default handler: xdg-open gets it as one argument, no shell.
Result<void> xdg_open(const std::string& target);

}  // namespace orvelle::app
