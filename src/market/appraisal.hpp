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
namespace orvelle::staticdata { class SdeDb; }

namespace orvelle::market {

// One pasted line matched against the static data.
struct PasteRow {
    std::int64_t type_id = 0;  // 0: nothing matched
    std::string name;          // the type's English name, or the pasted name
    std::optional<std::string> name_cn;
    std::int64_t quantity = 0;
    double unit_volume = 0;
    double reported_volume = 0;
    bool matched = false;
    std::string raw_line;  // the pasted name; the whole line when the line could not be read
    std::optional<std::int32_t> me;
    std::optional<std::int32_t> te;
    std::optional<std::int64_t> runs;  // only for lines read as blueprint lines
    std::optional<std::int64_t> max_runs;
    bool is_blueprint = false;  // of the matched type, not of the line's layout
    std::int64_t line = 0;      // 1-based line number in the paste, so a left-out line can be found again
    std::optional<std::string> reason;  // why a row without a type gave none (Chinese); null for a matched row
    bool operator==(const PasteRow&) const = default;
};
ORVELLE_JSON_RECORD(PasteRow, type_id, name, name_cn, quantity, unit_volume, reported_volume, matched, raw_line, me, te,
                    runs, max_runs, is_blueprint, line, reason)

struct AppraisalInput {
    std::int64_t type_id = 0;
    std::int64_t quantity = 0;
    // m³ of all `quantity` units as the list holds them (pasted lines report their own: an assembled ship
    // beside packaged ones); none: `quantity` units of the type's volume.
    std::optional<double> volume;
};

struct AppraisalMaterial {
    std::int64_t type_id = 0;
    std::string name;
    std::optional<std::string> name_cn;
    std::int64_t base_quantity = 0;    // per portion × whole portions of the input
    std::int64_t output_quantity = 0;  // base × yield, rounded down
    std::optional<double> unit_price;   // null: no price came
    std::optional<double> total_price;  // null with it
    double unit_volume = 0;
    double total_volume = 0;
    std::string price_status = "ok";  // see AppraisalItem
};
ORVELLE_JSON_RECORD(AppraisalMaterial, type_id, name, name_cn, base_quantity, output_quantity, unit_price, total_price,
                    unit_volume, total_volume, price_status)

struct AppraisalItem {
    std::int64_t type_id = 0;
    std::string name;
    std::optional<std::string> name_cn;
    std::int64_t input_quantity = 0;
    bool has_recipe = false;
    std::vector<AppraisalMaterial> materials;
    std::optional<double> input_value;   // null without a price of its own
    std::optional<double> output_value;  // the priced outputs; null without materials or without any priced one
    double unit_volume = 0;
    double input_volume = 0;
    double output_volume = 0;
    std::optional<double> buy_max;   // null: no buy order, or no price came
    std::optional<double> sell_min;  // null: no sell order, or no price came
    std::int64_t buy_volume = 0;
    std::int64_t sell_volume = 0;
    std::int64_t buy_orders = 0;
    std::int64_t sell_orders = 0;
    std::optional<double> direct_buy_value;
    std::optional<double> direct_sell_value;
    std::string price_source;  // "manual", "ceve", "esi" or "none"
    // "ok"; "failed" when the market failed and no earlier price was kept; "none" when it has no price. An
    // unpriced row has null values, and the totals leave it out.
    std::string price_status = "ok";
    std::int64_t unpriced_material_count = 0;  // materials left out of `output_value`
};
ORVELLE_JSON_RECORD(AppraisalItem, type_id, name, name_cn, input_quantity, has_recipe, materials, input_value,
                    output_value, unit_volume, input_volume, output_volume, buy_max, sell_min, buy_volume, sell_volume,
                    buy_orders, sell_orders, direct_buy_value, direct_sell_value, price_source, price_status,
                    unpriced_material_count)

// A total is the sum of the known figures it adds up; null when it has figures to add and none of them is
// known (0 only when it has nothing to add). What it leaves out is counted beside it.
struct AppraisalResult {
    std::vector<AppraisalItem> items;
    double refinery_yield = 0;
    std::optional<double> total_input_value = 0;
    std::optional<double> total_output_value = 0;
    std::optional<double> gain = 0;
    double total_input_volume = 0;
    double total_output_volume = 0;
    double volume_ratio = 1;
    std::optional<double> total_direct_buy_value = 0;
    std::optional<double> total_direct_sell_value = 0;
    // Items without an order on that side, left out of that side's direct total.
    std::int64_t direct_buy_unpriced_count = 0;
    std::int64_t direct_sell_unpriced_count = 0;
    std::int64_t reprocessable_count = 0;
    std::int64_t excluded_count = 0;
    std::optional<double> excluded_input_value = 0;
    double excluded_input_volume = 0;
    std::string location_note;
    std::string server_tag;
    std::string server_label;
    std::int64_t fetched_at = 0;
    std::int64_t unpriced_count = 0;           // item rows without a price, left out of the totals
    std::int64_t unpriced_material_count = 0;  // material rows without a price, left out of the output values
    // Why prices are missing whenever a requested price got no answer from the market (which service, what was
    // kept); null otherwise.
    std::optional<std::string> market_note;
    // Prices taken from the cache without asking the market, and when the oldest of them was fetched; the note
    // when the market failed when last asked (see PriceOutcome).
    std::int64_t cached_count = 0;
    std::int64_t cached_at = 0;
    std::optional<std::string> cache_note;
};
ORVELLE_JSON_RECORD(AppraisalResult, items, refinery_yield, total_input_value, total_output_value, gain,
                    total_input_volume, total_output_volume, volume_ratio, total_direct_buy_value,
                    total_direct_sell_value, direct_buy_unpriced_count, direct_sell_unpriced_count,
                    reprocessable_count, excluded_count, excluded_input_value, excluded_input_volume, location_note, server_tag, server_label, fetched_at, unpriced_count,
                    unpriced_material_count, market_note, cached_count, cached_at, cache_note)

// Each non-blank line of the paste with the type its name names; unmatched lines stay, marked, and a
// line the parser cannot read is an unmatched row of its whole text with quantity 0.
Result<std::vector<PasteRow>> match_paste_rows(staticdata::SdeDb& sde, std::string_view text);

// Values the inputs at the current server's market and what reprocessing them at `refinery_yield`
// (clamped to 0…1) would give. All prices come from one resolver call over the distinct ids.
Result<AppraisalResult> appraise_items(staticdata::SdeDb& sde, state::AppState& state,
                                       const std::vector<AppraisalInput>& items, std::int64_t region_id,
                                       double refinery_yield);

// Commands
Result<Json> parse_paste(core::CommandContext& ctx);
Result<Json> appraise(core::CommandContext& ctx);

}  // namespace orvelle::market
