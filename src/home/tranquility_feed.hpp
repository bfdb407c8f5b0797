#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "home/home_replies.hpp"
#include "home/source_outcome.hpp"
#include "util/http_client.hpp"

namespace orvelle::home {

struct WatchedRegion {
    std::int64_t id;
    std::string_view name;
    std::string_view english;  // the region's name in the game's static data, which holds no Chinese names
};
// The fourteen regions whose zKillboard feeds make the global server's dashboard, in asking order.
extern const std::array<WatchedRegion, 14> kWatchedRegions;

// GET zkb + "/api/kills/regionID/{id}/pastSeconds/3600/": the region's killmails, or an empty list when
// the request fails, answers outside 200–299 or the feed does not read as a whole.
std::vector<ZkbKill> fetch_zkb_region_kills(util::http::Client& client, const std::string& zkb_base, std::int64_t region_id);

// The same with how the feed answered.
struct ZkbRegionReply {
    std::vector<ZkbKill> kills;
    SourceOutcome outcome;
};
ZkbRegionReply fetch_zkb_region_reply(util::http::Client& client, const std::string& zkb_base, std::int64_t region_id);

}  // namespace orvelle::home
