/*
 * Fetches kill counts, entity names and system regions for the dashboard, and turns type ids,
 * system ids and date texts into the values it displays. The client made by home_http_client is
 * handed by reference to each network lookup. The kill-count and region lookups build a URL under
 * the given base, accept only 2xx replies and read the body strictly, so a bad reply ends as none
 * or as an outcome instead of half-read data. The region cache is the one mutable state kept
 * between calls, guarded by its own mutex. Both time parsers share date_time_prefix for the
 * calendar checks, then apply their own zone rule.
 */
#include "home/home_lookups.hpp"

#include <array>
#include <exception>
#include <mutex>
#include <unordered_map>

#include "core/identity.hpp"
#include "state/universe_names.hpp"
#include "staticdata/sde_db.hpp"
#include "util/strict_json.hpp"
#include "util/text.hpp"
#include "util/error_text.hpp"

namespace orvelle::home {
namespace {

struct KnownSystem {
    std::int64_t id;
    std::string_view name;
};
// The count must match the rows: a larger one would leave a zeroed entry, and known_system_name(0)
// would then return an empty name instead of none.
constexpr std::array<KnownSystem, 7> kKnownSystemNames = {{
    {30000142, "吉他"},
    {30002187, "艾玛"},
    {30002659, "多迪克西"},
    {30002510, "伦斯"},
    {30002053, "赫克"},
    {30000144, "皮尔米特"},
    {30004759, "1DQ1-A"},
}};

using util::http::is_success;

// Starts the query string itself, so the URL passed in must not have one yet.
std::string with_datasource(std::string url, const std::optional<std::string>& datasource) {
    if (datasource) url += "?datasource=" + *datasource;
    return url;
}

// The system id is required, while a count that is left out stays 0. A count that is present but
// not an integer voids the row, and with it the whole reply in read_system_kills.
std::optional<EsiSystemKills> read_system_kills_row(const nlohmann::json& row) {
    if (!row.is_object()) return std::nullopt;
    EsiSystemKills out;
    auto id = row.find("system_id");
    if (id == row.end()) return std::nullopt;
    auto system_id = util::strict_i64(*id);
    if (!system_id) return std::nullopt;
    out.system_id = *system_id;
    // Pairs each JSON key with the address of the field it fills, so the three counts go through
    // the same check.
    for (auto [key, field] : {std::pair{"npc_kills", &out.npc_kills}, std::pair{"ship_kills", &out.ship_kills},
                              std::pair{"pod_kills", &out.pod_kills}}) {
        auto it = row.find(key);
        if (it == row.end()) continue;
        auto count = util::strict_i64(*it);
        if (!count) return std::nullopt;
        *field = *count;
    }
    return out;
}

// The region-name cache: region names change once in a game's lifetime, so an answer is kept for the run.
struct RegionCache {
    // Guards entries; system_region_name takes it once to look up and again to store.
    std::mutex mutex;
    std::unordered_map<std::int64_t, SystemRegion> entries;
};
// The static is built on the first call; if several threads arrive together, one builds it and the
// others wait.
RegionCache& system_region_cache() {
    static RegionCache cache;
    return cache;
}

// A 2xx JSON reply, or none. An error page of the mirror (a 502, a rate-limit answer) is no answer.
std::optional<nlohmann::json> get_json(util::http::Client& client, const std::string& url) {
    auto response = client.get(url, {}, kLookupMaxBytes);
    if (!response || !is_success(response->status)) return std::nullopt;
    auto parsed = util::parse_reply_json(response->body);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

// None covers a reply that is no object, an absent key and a value that is no integer alike;
// system_region_name ends its chain on each of them.
std::optional<std::int64_t> integer_key(const nlohmann::json& value, const char* key) {
    if (!value.is_object()) return std::nullopt;
    auto it = value.find(key);
    if (it == value.end()) return std::nullopt;
    return util::strict_i64(*it);
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // January and February count as months of the year before, which puts the leap day at the very
    // end of the shifted year.
    y -= m <= 2;
    // The calendar repeats every 400 years, or 146097 days. Subtracting 399 first makes the
    // division round down for negative years too.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // Day of the year counted from 1 March as 0. For 1 May the shifted month is 2, and (153 * 2 +
    // 2) / 5 = 61, the days of March and April.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 moves day 0 from 0000-03-01 to 1970-01-01. Check with 1970-01-01: era 4, yoe 369, doy
    // 306, doe 135080, and 584388 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool is_leap(std::int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The month must be 1 to 12, since it indexes the table directly.
unsigned days_in_month(std::int64_t y, unsigned m) {
    static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// `count` ASCII digits at `pos` as a number, or -1.
int digits(std::string_view text, std::size_t pos, std::size_t count) {
    if (pos + count > text.size()) return -1;
    int value = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

// "YYYY-MM-DD?HH:MM:SS" at the start of the text, separator as the caller allows; Unix seconds read as
// UTC, or none. A leap second 60 reads as 59.
std::optional<std::int64_t> date_time_prefix(std::string_view text, std::string_view separators) {
    // 19 characters cover the whole pattern, so the fixed positions read below are all within the
    // text.
    if (text.size() < 19) return std::nullopt;
    int year = digits(text, 0, 4), month = digits(text, 5, 2), day = digits(text, 8, 2);
    int hour = digits(text, 11, 2), minute = digits(text, 14, 2), second = digits(text, 17, 2);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0) return std::nullopt;
    if (text[4] != '-' || text[7] != '-' || separators.find(text[10]) == std::string_view::npos || text[13] != ':' ||
        text[16] != ':')
        return std::nullopt;
    // The month range is tested before days_in_month runs, which would otherwise read outside its
    // table.
    if (month < 1 || month > 12 || day < 1 || static_cast<unsigned>(day) > days_in_month(year, month)) return std::nullopt;
    if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
    if (second == 60) second = 59;
    // For 2024-05-01 20:00:00 this is 19844 * 86400 + 72000 = 1714593600, before any zone is
    // applied.
    return days_from_civil(year, month, day) * 86'400 + hour * 3'600 + minute * 60 + second;
}

}  // namespace

// Built during static initialisation, so static initialisers in other source files must not rely
// on it.
const std::string kHomeUserAgent = std::string(core::kProductName) + "/" + std::string(core::kVersion) + " (local tool)";

// The settings should hold these two bases without a version segment or trailing slash, because
// callers append paths such as "/universe/systems/" directly.
HomeHosts home_hosts(const core::Settings& settings) {
    // The game-API bases carry the version segment, as the market client's do.
    return {.global_esi = settings.esi_base + "/latest",
            .cn_esi = settings.esi_cn_base + "/latest",
            .zkb = settings.zkillboard_base,
            .zandrel = settings.zandrel_kb_base,
            .serenity_kb = settings.ceve_market_kb_base,
            .site = settings.site_base};
}

// Turns a standard exception thrown while the client is built into an Err, so callers have one way
// to check for failure.
Result<std::shared_ptr<util::http::Client>> home_http_client(std::chrono::milliseconds timeout,
                                                             std::optional<std::chrono::steady_clock::time_point> deadline) {
    try {
        return std::make_shared<util::http::Client>(
            util::http::ClientOptions{.user_agent = kHomeUserAgent, .timeout = timeout, .deadline = deadline});
    } catch (const std::exception& e) {
        return Err(util::with_detail("HTTP 客户端初始化失败", e.what()));
    }
}

// All or nothing: one unreadable row rejects the reply, so totals are never built from part of it.
// An empty array is a valid reply and gives an empty list.
std::optional<std::vector<EsiSystemKills>> read_system_kills(std::string_view body) {
    auto parsed = util::parse_reply_json(body);
    if (!parsed || !parsed->is_array()) return std::nullopt;
    std::vector<EsiSystemKills> rows;
    rows.reserve(parsed->size());
    for (const auto& element : *parsed) {
        auto row = read_system_kills_row(element);
        if (!row) return std::nullopt;
        rows.push_back(*row);
    }
    return rows;
}

// Drops the outcome, for callers that treat a failed source like one with no rows.
std::vector<EsiSystemKills> fetch_system_kills(util::http::Client& client, const std::string& base,
                                               const std::optional<std::string>& datasource) {
    return fetch_system_kills_reply(client, base, datasource).rows;
}

SystemKillsReply fetch_system_kills_reply(util::http::Client& client, const std::string& base,
                                          const std::optional<std::string>& datasource) {
    // Uses perform rather than get_json because get_json folds each failure into none, while here
    // transport, status and unreadable body must stay distinct.
    auto response = client.perform({.url = with_datasource(base + "/universe/system_kills/", datasource),
                                    .headers = {{"Accept", "application/json"}},
                                    .max_body_bytes = kSystemKillsMaxBytes});
    if (!response) return {.outcome = transport_outcome(response.error())};
    if (!is_success(response->status)) return {.outcome = status_outcome(response->status)};
    auto rows = read_system_kills(response->body);
    if (!rows) return {.outcome = {.state = SourceState::Unreadable}};
    return {.rows = std::move(*rows)};
}

// Only passes the base and data source on; the filtering and chunking of ids are left to
// post_universe_names.
std::map<std::int64_t, std::string> home_resolve_names(util::http::Client& client, const std::string& base,
                                                       const std::optional<std::string>& datasource,
                                                       std::span<const std::int64_t> ids) {
    return state::post_universe_names(client, {.base_url = base, .datasource = datasource}, ids);
}

std::optional<SystemRegion> system_region_name(util::http::Client& client, const std::string& cn_esi_base,
                                               std::int64_t system_id) {
    // Entries are keyed by system id alone, so an answer obtained through one base also serves
    // calls that name another.
    auto& cache = system_region_cache();
    {
        // The entry is copied into the return value while the lock is still held, as another
        // thread may be overwriting or adding entries.
        std::lock_guard lock(cache.mutex);
        if (auto it = cache.entries.find(system_id); it != cache.entries.end()) return it->second;
    }
    auto system = get_json(client, cn_esi_base + "/universe/systems/" + std::to_string(system_id) + "/?datasource=serenity");
    if (!system) return std::nullopt;
    auto constellation_id = integer_key(*system, "constellation_id");
    if (!constellation_id) return std::nullopt;
    auto constellation = get_json(client, cn_esi_base + "/universe/constellations/" + std::to_string(*constellation_id) +
                                              "/?datasource=serenity");
    if (!constellation) return std::nullopt;
    auto region_id = integer_key(*constellation, "region_id");
    if (!region_id) return std::nullopt;
    auto region = get_json(client, cn_esi_base + "/universe/regions/" + std::to_string(*region_id) +
                                       "/?datasource=serenity&language=zh");
    if (!region) return std::nullopt;

    // Once the region id is known, an unusable name is no failure: the placeholder is cached like
    // a real name and stays for the run.
    SystemRegion found{.region_id = *region_id, .region_name = "未知区域"};
    if (region->is_object()) {
        if (auto name = region->find("name"); name != region->end() && name->is_string()) found.region_name = name->get<std::string>();
    }
    // Two threads that both missed may both fetch the same system; the later one simply overwrites
    // the entry.
    std::lock_guard lock(cache.mutex);
    cache.entries.insert_or_assign(system_id, found);
    return found;
}

// Tries the fixed names first, then the static data, then the number, so a failed database read
// shows up only as a text like "舰船 #587".
std::string ship_display_name(staticdata::SdeDb& sde, std::int64_t type_id) {
    if (type_id < 1) return "未知舰船";
    if (type_id == 670) return "太空舱";
    auto type = staticdata::load_type_info(sde, type_id);
    // Tested from the outside in: the load worked, the type exists, it has a Chinese name, and
    // that name is not blank.
    if (type && *type && (*type)->name_cn && !util::is_blank(*(*type)->name_cn)) return *(*type)->name_cn;
    return "舰船 #" + std::to_string(type_id);
}

// The returned view points at a string literal, so it stays valid for the whole run.
std::optional<std::string_view> known_system_name(std::int64_t system_id) {
    for (const auto& known : kKnownSystemNames)
        if (known.id == system_id) return known.name;
    return std::nullopt;
}

std::string unnamed_system(std::int64_t system_id) { return "#" + std::to_string(system_id); }

// 0 also is the correct answer for 1970-01-01T00:00:00Z, so callers cannot tell that moment from a
// failure.
std::int64_t parse_rfc3339_unix(std::string_view text) {
    auto local = date_time_prefix(text, "Tt ");
    if (!local) return 0;
    std::size_t pos = 19;
    // Fractional seconds are checked for at least one digit and then dropped, not rounded.
    if (pos < text.size() && text[pos] == '.') {
        std::size_t start = ++pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') ++pos;
        if (pos == start) return 0;
    }
    // A zone is mandatory; a text that ends after the seconds or the fraction gives 0.
    if (pos >= text.size()) return 0;
    char zone = text[pos];
    if ((zone == 'Z' || zone == 'z') && pos + 1 == text.size()) return *local;
    // An offset must be the last six characters, as in "+08:00", with nothing after it.
    if ((zone != '+' && zone != '-') || pos + 6 != text.size() || text[pos + 3] != ':') return 0;
    int hours = digits(text, pos + 1, 2), minutes = digits(text, pos + 4, 2);
    if (hours < 0 || minutes < 0 || hours > 23 || minutes > 59) return 0;
    std::int64_t offset = hours * 3'600 + minutes * 60;
    // Local time runs ahead of UTC for a plus offset, so it is subtracted:
    // 2024-05-01T20:00:00+08:00 gives 1714593600 - 28800 = 1714564800.
    return zone == '+' ? *local - offset : *local + offset;
}

std::int64_t parse_beijing_time(std::string_view text) {
    // date_time_prefix ignores what follows the seconds, so the exact length is what rejects a
    // trailing zone or fraction.
    if (text.size() != 19) return 0;
    auto local = date_time_prefix(text, " ");
    // 28800 seconds are the eight hours of UTC+8.
    return local ? *local - 28'800 : 0;
}

}  // namespace orvelle::home
