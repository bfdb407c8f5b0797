#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/dispatcher.hpp"
#include "util/http_client.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace orvelle::state { struct AppState; }

namespace orvelle::eve_settings {

// At most this many name requests are in flight per call.
inline constexpr std::size_t kNameRequestsAtOnce = 8;

// One character's name from the game API; none for any failure or a blank name.
std::optional<std::string> fetch_character_name(util::http::Client& client, const std::string& url);

// Names of the ids, from the state database where stored with a non-blank name, else from the game API of
// the current server (stored on success). Keys are the ids in decimal; ids without a name are left out.
Result<Json> resolve_character_names(state::AppState& state, const std::vector<std::int64_t>& ids,
                                     std::chrono::milliseconds timeout = std::chrono::seconds(8));

// Commands
Result<Json> eve_settings_resolve_names(core::CommandContext& ctx);
// Shows a folder in the file manager: the path, or its parent when the path does not exist; only a folder
// under the settings root or the backup folder (or the backup folder's parent before the first backup).
Result<Json> eve_settings_open_folder(core::CommandContext& ctx);

}  // namespace orvelle::eve_settings
