#pragma once
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "util/json.hpp"
#include "util/result.hpp"

namespace orvelle::state { struct AppState; }
namespace orvelle::state { class CacheDb; }

namespace orvelle::market {

// An `order_count` of -1 marks a manual price, -2 a price from the market-statistics service.
inline constexpr std::int64_t kManualPriceMarker = -1;
inline constexpr std::int64_t kMarketStatMarker = -2;

// One type's price in one region (on the Chinese servers: in the valuation system).
struct PriceRecord {
    std::int64_t type_id = 0;
    std::int64_t region_id = 0;
    double buy_max = 0;
    double sell_min = 0;
    std::int64_t order_count = 0;
    std::int64_t buy_volume = 0;
    std::int64_t sell_volume = 0;
    std::int64_t buy_orders = 0;
    std::int64_t sell_orders = 0;
    std::int64_t fetched_at = 0;

    bool operator==(const PriceRecord&) const = default;
};
// A side without an order (0 in the record) reads null: no price, never a price of 0.
void to_json(Json& j, const PriceRecord& r);

// What became of the types a call had to ask the market for, beside the records.
struct PriceOutcome {
    std::vector<std::int64_t> failed;    // the market failed: answered from the cache of any age, or no record
    std::vector<std::int64_t> no_price;  // the market has no price for them, now or within the last half hour
    // Of those, the types answered from that memory without asking the market, and when it was last asked for
    // the earliest of them: their 无价格 is that old.
    std::vector<std::int64_t> not_asked;
    std::int64_t not_asked_since = 0;
    // Set whenever a type in `failed` got no new price: which service failed, how, and what was kept, for the
    // user. The fetch stops early when the host gives no answer (refused, cut, timed out, a server error, a
    // reply that is not the service's) several times in a row; the types it did not ask are in `failed`.
    std::optional<std::string> market_note;
    // Types answered from a cached row young enough to be used without asking the market, and when the oldest
    // of them was fetched: such prices are the cache's, not the service's word of now.
    std::int64_t cached_count = 0;
    std::int64_t cached_at = 0;
    // Set when some prices came from the cache without asking while the service failed when last asked: that
    // they are cached, how old, and the service's last failure with its time. Never says the service is well.
    std::optional<std::string> cache_note;

    // The note a page shows beside the prices: the market's failure, else that cached prices of a given age
    // stood in for a service that failed when last asked.
    std::optional<std::string> shown_note() const { return market_note ? market_note : cache_note; }
};

struct PriceQuery {
    std::int64_t max_age_s = 600;       // a cached row this old or younger is used as it is
    bool force = false;                 // skip the cache and the memory of unpriced types (manual prices still win)
    PriceOutcome* outcome = nullptr;    // filled when given
    // Types asked for beside the user's own (an appraisal's reprocessing outputs): the note counts them apart,
    // by this name, so its count of 物品 is the user's.
    const std::unordered_set<std::int64_t>* side_types = nullptr;
    std::string_view side_name;
};

// The progress of a price fetch inside a named job, sent as the event "price-progress" (with "job_id").
struct PriceProgress {
    std::int64_t fetched = 0;   // prices had so far
    std::int64_t needed = 0;    // prices the call must fetch
    std::int64_t requests = 0;  // requests sent so far
    std::int64_t eta_ms = 0;    // time left at the current spacing (or the slower pace seen so far)
    bool done = false;
    bool cancelled = false;
};
ORVELLE_JSON_RECORD(PriceProgress, fetched, needed, requests, eta_ms, done, cancelled)
inline constexpr const char* kPriceProgressEvent = "price-progress";
// Fewer prices than this come within a second or so: no progress for them.
inline constexpr std::int64_t kProgressMinPrices = 6;

// The error of a call whose price job the page cancelled; what was fetched by then is in the cache.
inline constexpr const char* kPriceJobCancelled = "已取消取价（已取得的价格已保存）";

// The one price source of the program. For each requested type, in this order: the manual price, a
// cached row no older than the maximum age, or the current server's market service. Fetched rows go
// to the cache, every non-zero price to the 15-minute history; results come back in request order.
// A type the market lately answered with no price is not asked again for half an hour and has no record; a
// type the market failed for has its cached row of any age, or no record either.
// Within a named job (core::current_job) the fetch reports its progress and stops when cancelled.
Result<std::vector<PriceRecord>> fetch_market_prices(state::AppState& state, std::int64_t region_id,
                                                     const std::vector<std::int64_t>& type_ids, PriceQuery query);

// The `prices` rows of these types in the region, by type id (one query for the whole list).
Result<std::unordered_map<std::int64_t, PriceRecord>> load_cached_prices(state::CacheDb& db,
                                                                        const std::vector<std::int64_t>& type_ids,
                                                                        std::int64_t region_id);
Result<std::optional<PriceRecord>> load_cached_price(state::CacheDb& db, std::int64_t type_id, std::int64_t region_id);
// Upserts the records in one transaction; the number written.
Result<std::size_t> store_prices(state::CacheDb& db, const std::vector<PriceRecord>& records);
Result<std::unordered_map<std::int64_t, double>> load_manual_prices(state::CacheDb& db);

// The number in the first <inner> element of the first <outer> element of the text.
std::optional<double> xml_tag_text(std::string_view text, std::string_view outer, std::string_view inner);
// A side of a record (`buy_max`, `sell_min`) as a price to reckon with: none when no order was found (0).
inline std::optional<double> known_price(double side) {
    return side > 0 && side < std::numeric_limits<double>::infinity() ? std::optional<double>(side) : std::nullopt;
}

// Start of the 15-minute history bucket of a time.
inline std::int64_t history_bucket(std::int64_t fetched_at) { return fetched_at / 900 * 900; }

}  // namespace orvelle::market
