#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dispatcher.hpp"
#include "market/quicklook.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace orvelle::state { struct AppState; }
namespace orvelle::staticdata { struct MapDbs; class SdeDb; }

namespace orvelle::market {

ORVELLE_JSON_RECORD(MarketOrder, order_id, is_buy, station_id, station_name, region_id, security, price, volume_remain,
                    min_volume, expires, reported_at, is_npc, jumps)

ORVELLE_JSON_RECORD(OrderBook, type_id, type_name, orders)

// Reads a quicklook reply by plain text search. Fails only when the reply names no item id.
Result<OrderBook> parse_quicklook(std::string_view body);

// One request to the current server's quicklook path (never the game API), then jump counts from
// `from_system_id` over the server's star map when it is above 0.
Result<OrderBook> fetch_order_book(state::AppState& state, const staticdata::MapDbs& maps, std::int64_t type_id,
                                   std::optional<std::int64_t> from_system_id);

// The type's display name from the static data (Chinese when it has one) when the book has no name.
void name_from_static_data(staticdata::SdeDb& sde, OrderBook& book);

// Command
Result<Json> fetch_market_orders(core::CommandContext& ctx);

}  // namespace orvelle::market
