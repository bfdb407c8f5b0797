/*
 * Command handlers that take typed arguments from the context, do their work on the app state and
 * answer with JSON. The price commands go through `fetch_market_prices`, which settles each type
 * from manual prices, the cache or the market and writes the cache and history tables; the other
 * handlers read, count or clear such tables directly. A preload is the same fetch run in small
 * batches, guarded by the debounce stamp and running flag in `state.preload`. Prices, history and
 * manual prices sit in the cache database of the current server profile, so what a command sees
 * changes when the user switches servers.
 */
#include "market/price_commands.hpp"

#include <algorithm>
#include <thread>

#include "market/price_resolution.hpp"
#include "state/app_state.hpp"
#include "state/cache_db.hpp"
#include "staticdata/sde_db.hpp"
#include "util/log.hpp"

namespace orvelle::market {
namespace {

// Inclusive: with a stamp at second 100, a repeat at 129 is still skipped and one at 130 passes.
constexpr std::int64_t kPreloadDebounceSecs = 29;
// With batches of 20 this bounds one preload to 12 fetch calls.
constexpr std::size_t kPreloadMaxTypes = 240;
constexpr std::size_t kPreloadBatch = 20;
// Rows up to 15 minutes old count as warm, so a preload does not ask the market for them again.
constexpr std::int64_t kPreloadMaxAgeSecs = 900;

// Newest first, so that LIMIT drops the oldest points; `load_price_history` turns the rows round
// afterwards.
constexpr const char* kSelectHistory =
    "SELECT ts, buy_max, sell_min, buy_volume, sell_volume, order_count FROM price_history "
    "WHERE type_id = ?1 AND region_id = ?2 ORDER BY ts DESC LIMIT ?3";
constexpr const char* kCountPrices = "SELECT COUNT(*) FROM prices";
constexpr const char* kCountManualPrices = "SELECT COUNT(*) FROM manual_prices";
constexpr const char* kUpsertManualPrice =
    "INSERT INTO manual_prices (type_id, price, updated_at) VALUES (?1, ?2, ?3) "
    "ON CONFLICT(type_id) DO UPDATE SET price = excluded.price, updated_at = excluded.updated_at";

// A skipped preload is a normal answer with `skipped` set, not an error, and has the same four
// keys as a finished one.
Json preload_answer(const std::string& server_id, std::int64_t warmed, bool skipped, const std::string& note) {
    return Json{{"server_id", server_id}, {"warmed", warmed}, {"skipped", skipped}, {"note", note}};
}

// `items` of save_manual_prices: [type id, price] pairs, worded like the dispatcher's argument errors.
Result<std::vector<std::pair<std::int64_t, double>>> read_manual_price_items(const core::Args& args) {
    auto items = args.value("items");
    if (!items) return Err(items.error());
    auto invalid = [&](const std::string& message) { return Err(args.invalid_error("items", message)); };
    if (!items->is_array()) return invalid("invalid type: " + core::describe_json_value(*items) + ", expected a sequence");
    std::vector<std::pair<std::int64_t, double>> pairs;
    pairs.reserve(items->size());
    // One bad pair refuses the whole list. Reading ends before `save_manual_prices` opens a
    // transaction, so a refused list writes nothing.
    for (const auto& item : *items) {
        if (!item.is_array()) return invalid("invalid type: " + core::describe_json_value(item) + ", expected a tuple of size 2");
        if (item.size() != 2) return invalid("invalid length " + std::to_string(item.size()) + ", expected a tuple of size 2");
        auto type_id = core::convert_i64(item[0]);
        if (!type_id) return invalid(type_id.error());
        auto price = core::convert_f64(item[1]);
        if (!price) return invalid(price.error());
        pairs.emplace_back(*type_id, *price);
    }
    return pairs;
}

}  // namespace

// ---- prices ----

Result<Json> fetch_esi_prices(core::CommandContext& ctx) {
    auto region = TRY(ctx.args.i64("regionId"));
    auto ids = TRY(ctx.args.i64_list("typeIds"));
    auto max_age = TRY(ctx.args.opt_i64("maxAgeSeconds"));
    PriceOutcome outcome;
    // Without an age from the caller, cached rows up to 600 seconds old are used. `force` bypasses
    // those rows and the remembered no-price answers, but a manual price still wins. `outcome` is
    // filled through the pointer, so it must outlive this call.
    auto prices = TRY(fetch_market_prices(ctx.app(), region, ids,
                                          {.max_age_s = max_age.value_or(600), .force = ctx.args.flag("force"), .outcome = &outcome}));
    if (!ctx.args.flag("withOutcome")) return Json(prices);
    // The views that tell a refresh that got nothing from one that got prices ask for what failed and why.
    return Json{{"prices", Json(prices)},
                {"failed", outcome.failed},
                {"no_price", outcome.no_price},
                {"no_price_not_asked", outcome.not_asked},
                {"no_price_asked_at", outcome.not_asked.empty() ? Json(nullptr) : Json(outcome.not_asked_since)},
                {"market_note", outcome.market_note ? Json(*outcome.market_note) : Json(nullptr)},
                {"cached_count", outcome.cached_count},
                {"cached_at", outcome.cached_at},
                {"cache_note", outcome.cache_note ? Json(*outcome.cache_note) : Json(nullptr)}};
}

Result<Json> fetch_esi_price(core::CommandContext& ctx) {
    auto region = TRY(ctx.args.i64("regionId"));
    auto type_id = TRY(ctx.args.i64("typeId"));
    auto prices = TRY(fetch_market_prices(ctx.app(), region, {type_id}, {}));
    // Empty means the type got no record: for instance its fetch failed with no cached row to fall
    // back on, or the market recently had no price for it.
    if (prices.empty()) return Err("未取到价格数据");
    return Json(prices.back());
}

// Warms the current server's cache for the trading lists: debounced per server text, one run at a time.
Result<Json> preload_server_prices(core::CommandContext& ctx) {
    auto server_id = TRY(ctx.args.text("serverId"));
    auto region = TRY(ctx.args.i64("regionId"));
    auto ids = TRY(ctx.args.i64_list("typeIds"));

    auto& state = ctx.app();
    auto& preload = state.preload;
    const std::int64_t now = state.clock.now_unix();
    const std::string skipped_note = "已跳过（防抖 / 已有预热任务在运行）";

    // An unreadable id is answered like a stale one. The check comes before the stamp, so a
    // request for another server does not disturb the debounce.
    auto requested = state::parse_server_id(server_id);
    if (!requested || *requested != state::current_server_profile(state).id)
        return preload_answer(server_id, 0, true, "服务器已切换，忽略旧服的预热请求");
    {
        std::lock_guard lock(preload.mutex);
        // Only the latest server text is kept, so a request for a different one replaces the stamp
        // and ends the earlier debounce.
        if (preload.last && preload.last->first == server_id && now - preload.last->second <= kPreloadDebounceSecs)
            return preload_answer(server_id, 0, true, skipped_note);
        // Stamped before the running check: a request turned away there has still started its own
        // debounce window.
        preload.last = {server_id, now};
    }
    // The exchange tests and sets in one step, so two callers cannot both see false and start.
    // From here to the store below, no path may return without clearing the flag.
    if (preload.running.exchange(true)) return preload_answer(server_id, 0, true, skipped_note);

    // The delay runs on the calling thread with `running` already set, so other preloads are
    // turned away during it as well.
    std::this_thread::sleep_for(preload.start_delay);
    std::vector<std::int64_t> types;
    for (auto id : ids)
        if (id > 0) types.push_back(id);
    // `unique` removes only neighbouring duplicates, hence the sort. It also means that the cut to
    // 240 keeps the lowest type ids, not the first ones requested.
    std::sort(types.begin(), types.end());
    types.erase(std::unique(types.begin(), types.end()), types.end());
    if (types.size() > kPreloadMaxTypes) types.resize(kPreloadMaxTypes);

    std::int64_t warmed = 0, failed = 0;
    for (std::size_t first = 0; first < types.size(); first += kPreloadBatch) {
        // The last batch may be short: 45 types go out as 20, 20 and 5.
        std::vector<std::int64_t> batch(types.begin() + first, types.begin() + std::min(types.size(), first + kPreloadBatch));
        auto prices = fetch_market_prices(state, region, batch, {.max_age_s = kPreloadMaxAgeSecs, .force = false});
        if (prices) {
            // Counts the records returned, including manual and cached ones, so it is not the
            // number of prices newly fetched.
            warmed += static_cast<std::int64_t>(prices->size());
        } else {
            // Counted instead of returned, so the remaining batches still run and the flag is
            // still cleared. It counts batches whose call failed; types answered from the cache
            // after a market failure do not add to it.
            ++failed;
            log::warn("[PRELOAD]", "预热批次失败（忽略）：" + prices.error());
        }
        std::this_thread::sleep_for(preload.batch_pause);
    }
    preload.running.store(false);

    std::string note = "预热完成 " + std::to_string(warmed) + " 项";
    if (failed) note += "，" + std::to_string(failed) + " 批失败已忽略";
    log::info("[PRELOAD]", server_id + " · " + note);
    return preload_answer(server_id, warmed, false, note);
}

// ---- price history, manual prices, the cache ----

Result<std::vector<PricePoint>> load_price_history(state::AppState& state, std::int64_t region_id, std::int64_t type_id,
                                                   std::optional<std::int64_t> limit) {
    auto profile = state::current_server_profile(state);
    // Must match the key `fetch_market_prices` stores under, or the query would look for rows
    // under a region that was never written.
    if (profile.data_source == state::MarketDataSource::CeveMarket && profile.star_system_id) region_id = *profile.star_system_id;
    auto db = TRY(state::open_cache_db(state, profile.sde_tag));

    auto conn = db->lock();
    auto stmt = TRY(conn->prepare(kSelectHistory));
    stmt.bind(1, type_id).bind(2, region_id).bind(3, std::clamp<std::int64_t>(limit.value_or(240), 1, 2000));
    std::vector<PricePoint> points;
    for (;;) {
        auto row = TRY(stmt.step());
        if (!row) break;
        points.push_back({stmt.i64(0), stmt.f64(1), stmt.f64(2), stmt.i64(3), stmt.i64(4), stmt.i64(5)});
    }
    std::reverse(points.begin(), points.end());
    return points;
}

Result<Json> get_price_history(core::CommandContext& ctx) {
    auto region = TRY(ctx.args.i64("regionId"));
    auto type_id = TRY(ctx.args.i64("typeId"));
    auto limit = TRY(ctx.args.opt_i64("limit"));
    auto points = TRY(load_price_history(ctx.app(), region, type_id, limit));
    return Json(points);
}

Result<Json> cache_stats(core::CommandContext& ctx) {
    auto& state = ctx.app();
    auto profile = state::current_server_profile(state);
    auto db = TRY(state::open_cache_db(state, profile.sde_tag));
    // Each count locks the connection for its own statement only; the row counts below are handed
    // the database itself.
    const std::int64_t inventory = staticdata::count_item_inventory(*db->lock());
    const std::int64_t blueprints = staticdata::count_blueprint_inventory(*db->lock());
    // A price count that cannot be read shows as 0 and does not fail the whole answer.
    return Json{
        {"server_label", profile.label},
        {"sde_tag", profile.sde_tag},
        {"cache_path", db->path().string()},
        {"cached_prices", state::count_rows(*db, kCountPrices).value_or(0)},
        {"manual_prices", state::count_rows(*db, kCountManualPrices).value_or(0)},
        {"inventory", inventory},
        {"blueprints", blueprints},
        {"opened_servers", state::opened_server_keys(state)},
    };
}

// Empties only the `prices` table; manual prices and the price history stay.
Result<Json> clear_cache(core::CommandContext& ctx) {
    auto& state = ctx.app();
    auto db = TRY(state::open_current_cache(state));
    if (auto done = db->lock()->exec("DELETE FROM prices;"); !done) return Err(done.error());
    // What the market once answered with no price goes with the cache: the next read asks again.
    state.no_prices.forget_server(state::server_id_text(state::current_server_profile(state).id));
    return Json(nullptr);
}

// Merges into the stored prices: a listed type is inserted or overwritten, an unlisted one keeps
// its price. `fetch_market_prices` then uses the figure as both buy and sell price, ahead of the
// cache and the market.
Result<Json> save_manual_prices(core::CommandContext& ctx) {
    auto items = TRY(read_manual_price_items(ctx.args));
    auto& state = ctx.app();
    auto db = TRY(state::open_current_cache(state));
    if (items.empty()) return Json(0);

    const std::int64_t now = state.clock.now_unix();
    auto conn = db->lock();
    util::sqlite::Transaction tx(*conn);
    if (auto begun = tx.begun(); !begun) return Err(begun.error());
    {
        // The inner block ends the statement's life before the commit.
        auto stmt = TRY(conn->prepare(kUpsertManualPrice));
        for (const auto& [type_id, price] : items) {
            auto done = stmt.bind(1, type_id).bind(2, price).bind(3, now).run();
            // SQLite refuses new bindings on a stepped statement until it is reset, so the reset
            // comes before the result is examined. An error then returns before the commit is
            // reached.
            stmt.reset();
            TRY(std::move(done));

        }
    }
    if (auto committed = tx.commit(); !committed) return Err(committed.error());
    // Counts pairs, not types: [[34, 5], [34, 6]] leaves one row with price 6 and answers 2.
    return Json(items.size());
}

Result<Json> get_manual_prices(core::CommandContext& ctx) {
    auto db = TRY(state::open_current_cache(ctx.app()));
    auto prices = TRY(load_manual_prices(*db));
    std::vector<std::pair<std::int64_t, double>> pairs(prices.begin(), prices.end());
    // The map has no defined order; sorting by type id gives the caller a stable list.
    std::sort(pairs.begin(), pairs.end());
    Json out = Json::array();
    for (const auto& [type_id, price] : pairs) out.push_back(Json::array({type_id, price}));
    return out;
}

Result<Json> clear_manual_prices(core::CommandContext& ctx) {
    auto db = TRY(state::open_current_cache(ctx.app()));
    // Manual prices are loaded afresh on each fetch, so the next one already falls back to the
    // cache or the market.
    TRY(db->lock()->exec("DELETE FROM manual_prices;"));
    return Json(nullptr);
}

}  // namespace orvelle::market
