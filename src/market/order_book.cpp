#include "market/order_book.hpp"

#include <array>
#include <unordered_map>

#include "state/app_state.hpp"
#include "staticdata/map_db.hpp"
#include "util/charset.hpp"
#include "util/number_text.hpp"
#include "util/text.hpp"

namespace orvelle::market {
namespace {

constexpr const char* kStationSystemsSql =
    "SELECT id, system_id FROM stations WHERE id IN (SELECT value FROM json_each(?1))";
constexpr std::string_view kOrderOpen = "<order id=\"";

// "%Y-%m-%d %H:%M:%S" without a zone, as seconds on a uniform scale: only differences are used, so
// the local zone and its clock changes never move an order across the NPC line.
std::optional<std::int64_t> parse_report_time(std::string_view text) {
    std::size_t pos = 0;
    auto number = [&](std::size_t min_digits, std::size_t max_digits) -> std::optional<std::int64_t> {
        std::size_t start = pos;
        std::int64_t value = 0;
        while (pos < text.size() && pos - start < max_digits && text[pos] >= '0' && text[pos] <= '9')
            value = value * 10 + (text[pos++] - '0');
        if (pos - start < min_digits) return std::nullopt;
        return value;
    };
    auto literal = [&](char c) {
        if (pos >= text.size() || text[pos] != c) return false;
        ++pos;
        return true;
    };
    auto year = number(1, 9);
    if (!year || !literal('-')) return std::nullopt;
    auto month = number(1, 2);
    if (!month || !literal('-')) return std::nullopt;
    auto day = number(1, 2);
    if (!day || !literal(' ')) return std::nullopt;
    auto hour = number(1, 2);
    if (!hour || !literal(':')) return std::nullopt;
    auto minute = number(1, 2);
    if (!minute || !literal(':')) return std::nullopt;
    auto second = number(1, 2);
    if (!second || pos != text.size()) return std::nullopt;

    static constexpr std::array<int, 12> kDays = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (*year % 4 == 0 && *year % 100 != 0) || *year % 400 == 0;
    if (*month < 1 || *month > 12 || *day < 1 || *day > kDays[*month - 1] || (*month == 2 && *day == 29 && !leap))
        return std::nullopt;
    if (*hour > 23 || *minute > 59 || *second > 60) return std::nullopt;

    // Days from the civil date (proleptic Gregorian).
    std::int64_t y = *year - (*month <= 2 ? 1 : 0);
    std::int64_t era = y / 400;
    std::int64_t yoe = y - era * 400;
    std::int64_t mp = (*month + 9) % 12;
    std::int64_t doy = (153 * mp + 2) / 5 + *day - 1;
    std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    std::int64_t days = era * 146097 + doe - 719468;
    return days * 86400 + *hour * 3600 + *minute * 60 + *second;
}

bool looks_like_npc_order(const std::string& expires, const std::string& reported_at) {
    auto end = parse_report_time(util::trim_unicode(expires));
    auto start = parse_report_time(util::trim_unicode(reported_at));
    return end && start && *end - *start >= NPC_ORDER_MIN_SECS;
}

void read_section(std::string_view body, std::string_view section, bool is_buy, std::vector<MarketOrder>& out) {
    const std::string open = "<" + std::string(section) + ">";
    const std::string close = "</" + std::string(section) + ">";
    auto begin = body.find(open);
    if (begin == std::string_view::npos) return;
    begin += open.size();
    auto end = body.find(close, begin);
    if (end == std::string_view::npos) return;
    auto text = body.substr(begin, end - begin);

    auto start = text.find(kOrderOpen);
    while (start != std::string_view::npos) {
        auto from = start + kOrderOpen.size();
        auto next = text.find(kOrderOpen, from);
        auto part = text.substr(from, next == std::string_view::npos ? std::string_view::npos : next - from);
        start = next;

        auto quote = part.find('"');
        if (quote == std::string_view::npos) continue;
        auto id = util::parse_i64(util::trim_unicode(part.substr(0, quote)));
        if (!id) continue;
        auto fields = part.substr(quote);
        auto text_of = [&](std::string_view tag) { return xml_tag_text_unescaped(fields, tag).value_or(""); };
        auto int_of = [&](std::string_view tag) {
            auto value = xml_tag_text_unescaped(fields, tag);
            return value ? util::parse_i64(*value).value_or(0) : 0;
        };
        auto float_of = [&](std::string_view tag) {
            auto value = xml_tag_text_unescaped(fields, tag);
            return value ? util::parse_f64(*value).value_or(0.0) : 0.0;
        };
        MarketOrder order{
            .order_id = *id,
            .is_buy = is_buy,
            .station_id = int_of("station"),
            .station_name = text_of("station_name"),
            .region_id = int_of("region"),
            .security = float_of("security"),
            .price = float_of("price"),
            .volume_remain = int_of("vol_remain"),
            .min_volume = int_of("min_volume"),
            .expires = text_of("expries"),  // the service's own spelling
            .reported_at = text_of("reported_time"),
        };
        order.is_npc = looks_like_npc_order(order.expires, order.reported_at);
        out.push_back(std::move(order));
    }
}

std::string quicklook_base(const state::AppState& state, state::ServerId server) {
    const std::string& site = state.settings.ceve_market_base;
    switch (server) {
        case state::ServerId::Serenity: return site + "/api";
        case state::ServerId::Dawn: return site + "/infapi";
        case state::ServerId::Tranquility: return site + "/tqapi";
    }
    return site + "/tqapi";
}

// The system of every order: its station's row first (one query for all stations), else the first
// word of the station's name, else its first two words. A failed lookup only leaves the order unresolved.
void fill_jumps(staticdata::MapDb& map, const staticdata::JumpDistances& distances, std::vector<MarketOrder>& orders) {
    std::unordered_map<std::int64_t, std::int64_t> station_system;
    {
        std::vector<std::int64_t> stations;
        stations.reserve(orders.size());
        for (const auto& o : orders) stations.push_back(o.station_id);
        auto db = map.connection();
        auto stmt = db->cached(kStationSystemsSql);
        if (stmt) {
            (*stmt)->bind(1, Json(stations).dump());
            for (;;) {
                auto row = (*stmt)->step();
                if (!row || !*row) break;
                station_system.emplace((*stmt)->i64(0), (*stmt)->i64(1));
            }
            (*stmt)->reset();
        }
    }

    std::unordered_map<std::string, std::optional<std::int64_t>> by_name;
    auto system_named = [&](const std::string& station_name) -> std::optional<std::int64_t> {
        if (auto it = by_name.find(station_name); it != by_name.end()) return it->second;
        std::optional<std::int64_t> system;
        std::vector<std::string_view> words;
        std::size_t pos = 0, start = std::string::npos;
        std::string_view name = station_name;
        while (pos < name.size() && words.size() < 2) {
            std::size_t at = pos;
            bool space = util::is_unicode_space(util::next_code_point(name, pos));
            if (space && start != std::string::npos) {
                words.push_back(name.substr(start, at - start));
                start = std::string::npos;
            } else if (!space && start == std::string::npos) {
                start = at;
            }
        }
        if (start != std::string::npos && words.size() < 2) words.push_back(name.substr(start));
        if (!words.empty()) {
            auto first = staticdata::find_system_by_name(map, words[0]);
            if (first && *first) {
                system = *first;
            } else if (first && words.size() >= 2) {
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
        if (auto d = distances.find(*system); d != distances.end()) order.jumps = d->second;
    }
}

}  // namespace

std::optional<std::string> xml_tag_text_unescaped(std::string_view haystack, std::string_view tag) {
    const std::string open = "<" + std::string(tag) + ">";
    const std::string close = "</" + std::string(tag) + ">";
    auto begin = haystack.find(open);
    if (begin == std::string_view::npos) return std::nullopt;
    begin += open.size();
    auto end = haystack.find(close, begin);
    if (end == std::string_view::npos) return std::nullopt;
    auto text = util::trim_unicode(haystack.substr(begin, end - begin));

    static constexpr std::pair<std::string_view, char> kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == '&') {
            bool replaced = false;
            for (auto [entity, c] : kEntities) {
                if (text.substr(i).starts_with(entity)) {
                    out += c;
                    i += entity.size();
                    replaced = true;
                    break;
                }
            }
            if (replaced) continue;
        }
        out += text[i++];
    }
    return out;
}

Result<OrderBook> parse_quicklook(std::string_view body) {
    auto item = xml_tag_text_unescaped(body, "item");
    auto type_id = item ? util::parse_i64(*item) : std::nullopt;
    if (!type_id) return Err("quicklook 响应缺少物品 ID");
    OrderBook book{.type_id = *type_id};
    if (auto end = body.find("</item>"); end != std::string_view::npos)
        book.type_name = xml_tag_text_unescaped(body.substr(end), "quicklook").value_or("");
    read_section(body, "sell_orders", false, book.orders);
    read_section(body, "buy_orders", true, book.orders);
    return book;
}

Result<OrderBook> fetch_order_book(state::AppState& state, const staticdata::MapDbs& maps, std::int64_t type_id,
                                   std::optional<std::int64_t> from_system_id) {
    if (type_id <= 0) return Err("物品 ID 无效");
    // One copy of the profile: the path and the map belong to the server of the moment of asking.
    const auto profile = state::current_server_profile(state);
    const std::string base = quicklook_base(state, profile.id);

    state.esi.rate_limit_wait();
    auto response = state.esi.client().get(base + "/quicklook?typeid=" + std::to_string(type_id));
    if (!response) return Err("ceve-market 订单请求失败（" + base + "）：" + response.error());
    if (response->status < 200 || response->status > 299)
        return Err("ceve-market 订单接口返回状态码 " + std::to_string(response->status) + "（" + base + "）");
    auto body = util::decode_body(response->body, response->header("content-type"));
    if (!body) return Err("ceve-market 订单响应读取失败：" + body.error());

    auto book = TRY(parse_quicklook(*body));
    if (!from_system_id || *from_system_id <= 0) return book;

    auto* map = staticdata::map_for_server(maps, state::server_id_text(profile.id));
    if (!map) return Err("当前服务器的星图未加载");
    auto distances = TRY(staticdata::jump_distances_from(*map, *from_system_id));
    fill_jumps(*map, *distances, book.orders);
    return book;
}

Result<Json> fetch_market_orders(core::CommandContext& ctx) {
    auto type_id = TRY(ctx.args.i64("typeId"));
    auto from = TRY(ctx.args.opt_i64("fromSystemId"));
    return Json(TRY(fetch_order_book(ctx.app(), ctx.maps(), type_id, from)));
}

}  // namespace orvelle::market
