#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "core/dispatcher.hpp"

namespace orvelle::market {

// Prices (async)
Result<Json> fetch_esi_prices(core::CommandContext& ctx);
Result<Json> fetch_esi_price(core::CommandContext& ctx);
Result<Json> preload_server_prices(core::CommandContext& ctx);

// Price history, manual prices and the cache (sync)
Result<Json> get_price_history(core::CommandContext& ctx);
Result<Json> cache_stats(core::CommandContext& ctx);
Result<Json> clear_cache(core::CommandContext& ctx);
Result<Json> save_manual_prices(core::CommandContext& ctx);
Result<Json> get_manual_prices(core::CommandContext& ctx);
Result<Json> clear_manual_prices(core::CommandContext& ctx);

struct PricePoint {
    std::int64_t ts = 0;
    double buy_max = 0;
    double sell_min = 0;
    std::int64_t buy_volume = 0;
    std::int64_t sell_volume = 0;
    std::int64_t order_count = 0;
};
ORVELLE_JSON_RECORD(PricePoint, ts, buy_max, sell_min, buy_volume, sell_volume, order_count)

// The newest `limit` points (absent: 240; clamped to 1…2000) of a type, oldest first. On a server priced
// by the market statistics the history is kept under the valuation system, whatever the region.
Result<std::vector<PricePoint>> load_price_history(state::AppState& state, std::int64_t region_id, std::int64_t type_id,
                                                   std::optional<std::int64_t> limit);

}  // namespace orvelle::market
