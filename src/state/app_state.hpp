#pragma once
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "core/dispatcher.hpp"
#include "core/settings.hpp"
#include "state/esi_client.hpp"
#include "state/market_health.hpp"
#include "state/no_price_memory.hpp"
#include "state/preload_state.hpp"
#include "state/server_profile.hpp"
#include "util/clock.hpp"

namespace orvelle::state { class CacheDb; }

namespace orvelle::state {

// The application state: the data folder, the market client, the current server and the state
// databases opened so far. No lock of it is held while another is taken.
struct AppState {
    // Starts on tranquility, the market client pointed at the global API base without a data source.
    AppState(std::filesystem::path data_dir, core::Settings settings, const util::Clock& clock = util::system_clock());
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    const std::filesystem::path data_dir;
    const core::Settings settings;  // hosts of the game API, its mirror and the market statistics
    const util::Clock& clock;
    state::EsiClient esi;

    // Server key (`sde_tag`) → its state database; entries are added by open_cache_db, never removed.
    struct Caches {
        std::mutex mutex;
        std::map<std::string, std::shared_ptr<state::CacheDb>> by_key;
    } caches;

    PreloadState preload;
    NoPriceMemory no_prices;
    MarketHealth market_health;

    state::ServerProfile server() const;
    void set_server(state::ServerProfile profile);

private:
    mutable std::shared_mutex server_mutex_;
    state::ServerProfile server_;
};

// Copies taken under the read lock.
state::ServerProfile current_server_profile(const AppState& state);
std::string current_server_key(const AppState& state);

// A page names the server it shows with each command. Whether `shown` is the current server, and the
// refusal of a command sent for another one; the page knows the refusal by its opening words.
bool shows_current_server(const AppState& state, std::string_view shown);
inline constexpr std::string_view kServerMovedPrefix = "服务器已在其他页面或窗口切换为";
std::string server_moved_error(const AppState& state, std::string_view shown);

// Commands
Result<Json> list_server_profiles(core::CommandContext& ctx);
Result<Json> get_current_server(core::CommandContext& ctx);
Result<Json> switch_server(core::CommandContext& ctx);

// The switch itself: the new server's database is opened first, and only when it opens do the profile
// and the market client move to the new server, so a failed switch changes nothing.
Result<state::ServerProfile> switch_server_to(AppState& state, const std::string& server_id);

}  // namespace orvelle::state
