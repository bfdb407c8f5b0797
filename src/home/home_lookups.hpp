#pragma once
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings.hpp"
#include "home/source_outcome.hpp"
#include "util/clock.hpp"
#include "util/http_client.hpp"
#include "util/result.hpp"

namespace orvelle::staticdata { class SdeDb; }

namespace orvelle::home {

// The five outside hosts of the dashboard: scheme and host, the two game-API bases with "/latest".
struct HomeHosts {
    std::string global_esi;
    std::string cn_esi;
    std::string zkb;
    std::string zandrel;      // no default: empty means the Dawn killboard is not configured
    std::string serenity_kb;
    std::string site;  // the maker's web site, named in the Serenity killboard's user agent; may be empty
};
HomeHosts home_hosts(const core::Settings& settings);

// What a dashboard call reads besides its arguments, so tests fix the hosts, the time and the time-out.
struct HomeEnv {
    HomeHosts hosts;
    const util::Clock& clock;
    std::chrono::milliseconds timeout{25'000};
    // The whole call: a host that accepts and never answers costs at most this, not a time-out per request.
    std::chrono::milliseconds budget{13'000};
};

// What each reply of the dashboard's services may hold: several times the real size, far below what a
// broken host can send. Fourteen killboard pages are read at once.
inline constexpr std::size_t kKillFeedMaxBytes = 8 * 1024 * 1024;     // a page of up to 200 whole killmails
inline constexpr std::size_t kSystemKillsMaxBytes = 2 * 1024 * 1024;  // ~5,000 rows, ~400 KB
inline constexpr std::size_t kLookupMaxBytes = 256 * 1024;            // one system, constellation or region
inline constexpr std::size_t kKillmailMaxBytes = 4 * 1024 * 1024;     // one killmail of a fight of thousands

// "Orvelle/<version> (local tool)" on every request of the dashboard.
extern const std::string kHomeUserAgent;

// One new client per dashboard call; shared by the concurrent feeds of that call.
// With a deadline, every request of the client ends by then.
Result<std::shared_ptr<util::http::Client>> home_http_client(
    std::chrono::milliseconds timeout = std::chrono::seconds(25),
    std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

// One row of the game API's kill counts per system of the last hour.
struct EsiSystemKills {
    std::int64_t system_id = 0;
    std::int64_t npc_kills = 0;
    std::int64_t ship_kills = 0;
    std::int64_t pod_kills = 0;
};

// One system-kills reply: the rows in order, or none when it is not an array of such rows.
std::optional<std::vector<EsiSystemKills>> read_system_kills(std::string_view body);

// GET base + "/universe/system_kills/" (with "?datasource=" when given); rows in the API's order, or an
// empty list for any failure.
std::vector<EsiSystemKills> fetch_system_kills(util::http::Client& client, const std::string& base,
                                               const std::optional<std::string>& datasource);

// The same with how the source answered: an empty list from a source that answered is told apart from
// none from one that failed.
struct SystemKillsReply {
    std::vector<EsiSystemKills> rows;
    SourceOutcome outcome;
};
SystemKillsReply fetch_system_kills_reply(util::http::Client& client, const std::string& base,
                                          const std::optional<std::string>& datasource);

// Names of the ids above 0, 900 per request one after another; a failed chunk leaves its ids unnamed.
std::map<std::int64_t, std::string> home_resolve_names(util::http::Client& client, const std::string& base,
                                                       const std::optional<std::string>& datasource,
                                                       std::span<const std::int64_t> ids);

struct SystemRegion {
    std::int64_t region_id = 0;
    std::string region_name;
    bool operator==(const SystemRegion&) const = default;
};

// The region of a Serenity solar system through the mirror's system → constellation → region chain
// (data source "serenity"), cached for the life of the process. None when a step fails; a failure is
// never cached, so the next call asks again. The cache's lock is never held across a request.
std::optional<SystemRegion> system_region_name(util::http::Client& client, const std::string& cn_esi_base,
                                               std::int64_t system_id);

// The Chinese display name of a ship type, never empty: "未知舰船", "太空舱" or "舰船 #{id}" as fallbacks.
std::string ship_display_name(staticdata::SdeDb& sde, std::int64_t type_id);

// The fixed Chinese names of seven well-known systems.
std::optional<std::string_view> known_system_name(std::int64_t system_id);
// "#" and the id: a system no name source knows.
std::string unnamed_system(std::int64_t system_id);

// Unix seconds of an RFC 3339 date-time ("2024-05-01T20:00:00+08:00"); 0 when the text is not one.
std::int64_t parse_rfc3339_unix(std::string_view text);
// Unix seconds of a wall-clock "YYYY-MM-DD HH:MM:SS" in UTC+8, exactly that shape; 0 otherwise.
std::int64_t parse_beijing_time(std::string_view text);

}  // namespace orvelle::home
