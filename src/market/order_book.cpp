/*
 * Fetches the orders of one type from the market site's quicklook service and, when a starting
 * system is given, adds the number of jumps to each order. fetch_order_book sends the request,
 * decodes the body to text and parses it, and turns to the star map only after that. An order
 * whose system cannot be found, or has no distance, keeps the jumps value it had after parsing.
 * fetch_market_orders is the command entry, which also lets the static data name a type the reply
 * left unnamed.
 */
#include "market/order_book.hpp"

#include <unordered_map>

#include "state/app_state.hpp"
#include "staticdata/map_db.hpp"
#include "staticdata/sde_db.hpp"
#include "util/charset.hpp"
#include "util/text.hpp"

namespace orvelle::market {
namespace {

// Every order of one type on the Chinese market: a few thousand at most, well under 2 MB.
constexpr std::size_t kQuicklookMaxBytes = 8 * 1024 * 1024;

// The ids arrive as one bound JSON array, such as [101,102], which json_each turns into rows. The
// statement's text is therefore the same for any number of stations and can be reused from the
// cache.
constexpr const char* kStationSystemsSql =
    "SELECT id, system_id FROM stations WHERE id IN (SELECT value FROM json_each(?1))";

std::string quicklook_base(const state::AppState& state, state::ServerId server) {
    const std::string& site = state.settings.ceve_market_base;
    switch (server) {
        case state::ServerId::Serenity: return site + "/api";
        case state::ServerId::Dawn: return site + "/infapi";
        case state::ServerId::Tranquility: return site + "/tqapi";
    }
    // Covers a value outside the enumerators. The switch has no default, so a compiler with that
    // warning enabled points out a newly added server.
    return site + "/tqapi";
}

// The system of every order: its station's row first (one query for all stations), else the first
// word of the station's name, else its first two words. A failed lookup only leaves the order unresolved.
void fill_jumps(staticdata::MapDb& map, const staticdata::JumpDistances& distances, std::vector<MarketOrder>& orders) {
    std::unordered_map<std::int64_t, std::int64_t> station_system;
    {
        // Ids may repeat when several orders share a station; the IN test is indifferent to that.
        std::vector<std::int64_t> stations;
        stations.reserve(orders.size());
        for (const auto& o : orders) stations.push_back(o.station_id);
        // The handle lives only inside this block, so it is gone before the name lookups below use
        // the same map.
        auto db = map.connection();
        auto stmt = db->cached(kStationSystemsSql);
        if (stmt) {
            (*stmt)->bind(1, Json(stations).dump());
            for (;;) {
                auto row = (*stmt)->step();
                // An error ends the loop just as the last row does; stations not read by then fall
                // back to their names.
                if (!row || !*row) break;
                station_system.emplace((*stmt)->i64(0), (*stmt)->i64(1));
            }
            (*stmt)->reset();
        }
    }

    // Keyed by the full station name and remembers misses too, so many orders at one station cost
    // one search.
    std::unordered_map<std::string, std::optional<std::int64_t>> by_name;
    auto system_named = [&](const std::string& station_name) -> std::optional<std::int64_t> {
        if (auto it = by_name.find(station_name); it != by_name.end()) return it->second;
        std::optional<std::int64_t> system;
        std::vector<std::string_view> words;
        std::size_t pos = 0, start = std::string::npos;
        std::string_view name = station_name;
        while (pos < name.size() && words.size() < 2) {
            // next_code_point moves `pos` past the character, so its start is saved first. In
            // "Jita IV - Moon 4" the first space is at 4, which cuts out "Jita" as bytes 0 to 3,
            // and the loop ends once "IV" is taken as well.
            std::size_t at = pos;
            bool space = util::is_unicode_space(util::next_code_point(name, pos));
            if (space && start != std::string::npos) {
                words.push_back(name.substr(start, at - start));
                start = std::string::npos;
            } else if (!space && start == std::string::npos) {
                start = at;
            }
        }
        // Catches a word that runs to the end of the name with no space after it, as in a name of
        // one word.
        if (start != std::string::npos && words.size() < 2) words.push_back(name.substr(start));
        if (!words.empty()) {
            auto first = staticdata::find_system_by_name(map, words[0]);
            if (first && *first) {
                system = *first;
            } else if (first && words.size() >= 2) {
                // Tried only when the first search worked and found nothing, for systems whose own
                // name has two words. The words are joined by one plain space, whatever separated
                // them in the station's name.
                auto both = staticdata::find_system_by_name(map, std::string(words[0]) + " " + std::string(words[1]));
                if (both && *both) system = *both;
            }
        }
        by_name.emplace(station_name, system);
        return system;
    };

    for (auto& order : orders) {
        std::optional<std::int64_t> system;
        if (auto it = station_system.find(order.station_id); it != station_system.end()) system = it->second;
        else system = system_named(order.station_name);
        if (!system) continue;
        // A system absent from the distances leaves the order's jumps untouched.
        if (auto d = distances.find(*system); d != distances.end()) order.jumps = d->second;
    }
}

}  // namespace

Result<OrderBook> parse_quicklook(std::string_view body) {
    auto book = read_quicklook(body);
    if (!book) return Err("quicklook 响应缺少物品 ID");
    return std::move(*book);
}

Result<OrderBook> fetch_order_book(state::AppState& state, const staticdata::MapDbs& maps, std::int64_t type_id,
                                   std::optional<std::int64_t> from_system_id) {
    // Refused before any waiting or network use.
    if (type_id <= 0) return Err("物品 ID 无效");
    // One copy of the profile: the path and the map belong to the server of the moment of asking.
    const auto profile = state::current_server_profile(state);
    const std::string base = quicklook_base(state, profile.id);

    state.esi.rate_limit_wait();
    auto response = state.esi.client().get(base + "/quicklook?typeid=" + std::to_string(type_id), {}, kQuicklookMaxBytes);
    if (!response) return Err("ceve-market 订单请求失败（" + base + "）：" + response.error());
    if (response->status < 200 || response->status > 299)
        return Err("ceve-market 订单接口返回状态码 " + std::to_string(response->status) + "（" + base + "）");
    // The content type header is handed over along with the bytes, so the decoder can take the
    // charset into account.
    auto body = util::decode_body(response->body, response->header("content-type"));
    response->body = std::string();  // read: only the decoded text is kept
    if (!body) return Err("ceve-market 订单响应读取失败：" + body.error());

    auto book = TRY(parse_quicklook(*body));
    // None, zero and negative all mean that no distances are wanted, and the book is returned
    // without needing a map.
    if (!from_system_id || *from_system_id <= 0) return book;

    auto* map = staticdata::map_for_server(maps, state::server_id_text(profile.id));
    if (!map) return Err("当前服务器的星图未加载");
    // Computed once from the starting system, then looked up for each order.
    auto distances = TRY(staticdata::jump_distances_from(*map, *from_system_id));
    fill_jumps(*map, *distances, book.orders);
    return book;
}

void name_from_static_data(staticdata::SdeDb& sde, OrderBook& book) {
    // A name from the reply is never overwritten.
    if (!book.type_name.empty()) return;
    auto type = staticdata::load_type_info(sde, book.type_id);
    if (!type || !*type) return;
    const auto& t = **type;
    // Prefers the trimmed Chinese name and takes the other one when that is absent or blank. The
    // trimmed text is copied into a string because the record it came from ends with this
    // function.
    book.type_name = t.name_cn && !util::is_blank(*t.name_cn) ? std::string(util::trim_unicode(*t.name_cn)) : t.name;
}

Result<Json> fetch_market_orders(core::CommandContext& ctx) {
    auto type_id = TRY(ctx.args.i64("typeId"));
    auto from = TRY(ctx.args.opt_i64("fromSystemId"));
    auto book = TRY(fetch_order_book(ctx.app(), ctx.maps(), type_id, from));
    // The static data is optional here: the order book needs none, it only names a type the reply leaves unnamed.
    if (ctx.states.sde) name_from_static_data(*ctx.states.sde, book);
    return Json(book);
}

}  // namespace orvelle::market
