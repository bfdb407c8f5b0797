#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The reader of the market-statistics site's quicklook replies: plain text search, no state, no I/O, so
// the fuzz targets build it alone.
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

struct OrderBook {
    std::int64_t type_id = 0;
    std::string type_name;
    std::vector<MarketOrder> orders;  // every sell order, then every buy order, in document order
};

// The text between the first "<tag>" and the first "</tag>" after it, trimmed, with the five predefined
// entities decoded in one pass; none when either tag is missing. Attributes are not matched.
std::optional<std::string> xml_tag_text_unescaped(std::string_view haystack, std::string_view tag);

// The order book of a reply; none when the reply names no item id.
std::optional<OrderBook> read_quicklook(std::string_view body);

}  // namespace orvelle::market
