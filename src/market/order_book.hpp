#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dispatcher.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace orvelle::state { struct AppState; }
namespace orvelle::staticdata { struct MapDbs; }

namespace orvelle::market {

// An expiry this far after the report time marks an order the game itself placed (121 days).
inline constexpr std::int64_t NPC_ORDER_MIN_SECS = 10'454'400;

// One open order as the market-statistics site reports it.
struct MarketOrder {
    std::int64_t order_id = 0;
    bool is_buy = false;
    std::int64_t station_id = 0;
    std::string station_name;
    std::int64_t region_id = 0;
    double security = 0;
    double price = 0;
    std::int64_t volume_remain = 0;
    std::int64_t min_volume = 0;
    std::string expires;
    std::string reported_at;
    bool is_npc = false;
    std::optional<std::uint64_t> jumps;  // from the caller's system; none when unknown or unreachable
    bool operator==(const MarketOrder&) const = default;
};
ORVELLE_JSON_RECORD(MarketOrder, order_id, is_buy, station_id, station_name, region_id, security, price, volume_remain,
                    min_volume, expires, reported_at, is_npc, jumps)

struct OrderBook {
    std::int64_t type_id = 0;
    std::string type_name;
    std::vector<MarketOrder> orders;  // every sell order, then every buy order, in document order
};
ORVELLE_JSON_RECORD(OrderBook, type_id, type_name, orders)

// The text between the first "<tag>" and the first "</tag>" after it, trimmed, with the five predefined
// entities decoded in one pass; none when either tag is missing. Attributes are not matched.
std::optional<std::string> xml_tag_text_unescaped(std::string_view haystack, std::string_view tag);

// Reads a quicklook reply by plain text search. Fails only when the reply names no item id.
Result<OrderBook> parse_quicklook(std::string_view body);

// One request to the current server's quicklook path (never the game API), then jump counts from
// `from_system_id` over the server's star map when it is above 0.
Result<OrderBook> fetch_order_book(state::AppState& state, const staticdata::MapDbs& maps, std::int64_t type_id,
                                   std::optional<std::int64_t> from_system_id);

// Command
Result<Json> fetch_market_orders(core::CommandContext& ctx);

}  // namespace orvelle::market
