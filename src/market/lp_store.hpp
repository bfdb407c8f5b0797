#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dispatcher.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace orvelle::state { struct AppState; class EsiClient; }
namespace orvelle::staticdata { class SdeDb; }

namespace orvelle::market {

// NPC corporations whose Chinese name replaces the one the game API returns.
struct CorpName {
    std::int64_t id;
    std::string_view name;
};
extern const std::vector<CorpName> BUILTIN_CORP_NAMES_CN;

// A price that did not come (the market failed and nothing was kept) is null, and so is every figure made
// from it or from a price the market does not have: an unknown never reads as 0, a gain or a loss.
struct LpRequiredItemRow {
    std::int64_t type_id = 0;
    std::string name;
    std::optional<std::string> name_cn;
    std::int64_t quantity = 0;
    std::optional<double> unit_price = 0;   // lowest sell order; null: nobody sells it
    std::optional<double> total_price = 0;  // null also when nobody sells it: its cost is unknown
};
ORVELLE_JSON_RECORD(LpRequiredItemRow, type_id, name, name_cn, quantity, unit_price, total_price)

struct LpOfferRow {
    std::int64_t offer_id = 0;
    std::int64_t type_id = 0;
    std::string name;
    std::optional<std::string> name_cn;
    std::int64_t quantity = 0;
    std::int64_t lp_cost = 0;
    double isk_cost = 0;
    std::int64_t ak_cost = 0;
    std::vector<LpRequiredItemRow> required_items;
    std::optional<double> required_cost = 0;       // null when a required item's cost is unknown
    std::optional<double> unit_price_instant = 0;  // best buy order; null: nobody buys it
    std::optional<double> unit_price_listed = 0;   // lowest sell order; null: nobody sells it
    bool market_answered = true;  // false: no price came for the product, fresh or kept; its nulls say nothing of orders
    std::int64_t buy_volume = 0;
    std::int64_t sell_volume = 0;
    std::optional<double> gross_value = 0;  // null without a buy order to sell into
    std::optional<double> net_value = 0;
    std::optional<double> total_cost = 0;
    std::optional<double> profit = 0;
    std::optional<double> isk_per_lp = 0;  // known figures rank first, unknown ones after them
};
ORVELLE_JSON_RECORD(LpOfferRow, offer_id, type_id, name, name_cn, quantity, lp_cost, isk_cost, ak_cost, required_items,
                    required_cost, unit_price_instant, unit_price_listed, market_answered, buy_volume, sell_volume, gross_value, net_value,
                    total_cost, profit, isk_per_lp)

struct LpStoreAnalysis {
    std::int64_t corporation_id = 0;
    std::string corporation_name;
    std::optional<std::string> corporation_ticker;
    std::optional<std::string> corporation_icon;  // a "data:" address
    std::vector<LpOfferRow> offers;               // best ISK per LP first
    std::string server_tag;
    std::string server_label;
    std::int64_t fetched_at = 0;
    // Whenever a price the store needed got no answer from the market: which service, what it did, what
    // was kept; null otherwise.
    std::optional<std::string> market_note;
};
ORVELLE_JSON_RECORD(LpStoreAnalysis, corporation_id, corporation_name, corporation_ticker, corporation_icon, offers,
                    server_tag, server_label, fetched_at, market_note)

// Values every offer of a corporation's loyalty-point store in the region; `sales_tax` none takes the
// current profile's rate. Offers, corporation and logo are asked at the same time.
Result<LpStoreAnalysis> analyze_lp_store_offers(staticdata::SdeDb& sde, state::AppState& state, std::int64_t corporation_id,
                                                std::int64_t region_id, std::optional<double> sales_tax);

// One download of an image (15 s, no retry, no rate limiter) as a "data:" address; none on any failure.
// Only https addresses are fetched (http only to 127.0.0.1), redirects only to https, and reading stops
// past 2,000,000 bytes. `referer_root` is the Chinese image site's root, sent as "<root>/".
std::optional<std::string> fetch_corporation_icon(state::EsiClient& client, const std::string& url,
                                                  const std::string& referer_root);

// Command
Result<Json> analyze_lp_store(core::CommandContext& ctx);

}  // namespace orvelle::market
