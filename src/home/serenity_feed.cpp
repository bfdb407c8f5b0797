#include "home/serenity_feed.hpp"

#include <algorithm>
#include <functional>
#include <map>

#include "home/dashboard_steps.hpp"
#include "home/source_outcome.hpp"
#include "util/charset.hpp"
#include "util/concurrently.hpp"
#include "util/saturating.hpp"
#include "util/strict_json.hpp"
#include "util/text.hpp"

namespace orvelle::home {
namespace {

using nlohmann::json;

constexpr std::array<const char*, 7> kKillSearchKeys = {"killmail", "km", "kill", "data", "latest", "result", "item"};
constexpr std::array<const char*, 5> kContainerKeys = {"data", "results", "kills", "items", "list"};
constexpr int kMaxKillDepth = 4;

const char* const kBrowserUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Safari/537.36";

struct NotAKill {};

std::string text_field(const json& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end()) return {};
    const std::string* text = util::strict_text(*it);
    if (!text) throw NotAKill{};
    return *text;
}

std::int64_t integer_field(const json& o, const char* key) {
    auto it = o.find(key);
    if (it == o.end()) return 0;
    auto number = util::strict_i64(*it);
    if (!number) throw NotAKill{};
    return *number;
}

bool has_control_character(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7f;
    });
}

using util::http::is_success;

std::vector<SerenityKill> kills_of_list(const json& list) {
    std::vector<SerenityKill> kills;
    for (const auto& element : list) {
        auto kill = parse_serenity_kill(element);
        if (kill && kill->kill_id >= 1) kills.push_back(std::move(*kill));
    }
    return kills;
}

}  // namespace

const json* find_kill_object(const json& value, int depth) {
    if (depth > kMaxKillDepth) return nullptr;
    // An object that held a key twice is still the object found when it held "kill_id"; it then reads as no kill.
    if (util::repeated_key_object_had(value, "kill_id")) return &value;
    if (value.is_object()) {
        if (value.contains("kill_id")) return &value;
        for (const char* key : kKillSearchKeys) {
            auto it = value.find(key);
            if (it == value.end()) continue;
            if (const json* found = find_kill_object(*it, depth + 1)) return found;
        }
        // nlohmann's objects are std::map: their own order is ascending byte order of the keys.
        for (const auto& [key, child] : value.items())
            if (const json* found = find_kill_object(child, depth + 1)) return found;
        return nullptr;
    }
    if (value.is_array()) {
        for (const auto& element : value)
            if (const json* found = find_kill_object(element, depth + 1)) return found;
    }
    return nullptr;
}

Result<SerenityKill> parse_serenity_kill(const json& value) {
    if (util::is_repeated_key_object(value)) return Err(std::string("repeated key in kill"));
    if (!value.is_object()) return Err(std::string("not an object"));
    if (!value.contains("kill_id")) return Err(std::string("missing field kill_id"));
    try {
        SerenityKill k;
        k.kill_id = integer_field(value, "kill_id");
        k.char_name = text_field(value, "char_name");
        k.ship = text_field(value, "ship");
        k.ship_id = integer_field(value, "ship_id");
        k.corp_name = text_field(value, "corp_name");
        k.alli_name = text_field(value, "alli_name");
        k.finalchar_name = text_field(value, "finalchar_name");
        k.region = text_field(value, "region");
        k.system = text_field(value, "system");
        k.system_id = integer_field(value, "system_id");
        k.time = text_field(value, "time");
        if (auto it = value.find("isk"); it != value.end()) {
            auto isk = util::strict_number(*it);
            if (!isk) throw NotAKill{};
            k.isk = *isk;
        }
        k.hash = text_field(value, "hash");
        // Not every page of the board carries it: a count of another type is no count, and the kill stays.
        if (auto it = value.find("involved"); it != value.end()) {
            auto involved = util::strict_i64(*it);
            if (involved && *involved >= 0) k.involved = *involved;
        }
        return k;
    } catch (const NotAKill&) {
        return Err(std::string("a field of the wrong type"));
    }
}

std::vector<SerenityKill> read_serenity_kills(std::string_view text) { return read_serenity_reply(text).kills; }

SerenityReplyRead read_serenity_reply(std::string_view text) {
    auto parsed = util::parse_reply_json_unique(text, util::RepeatedKeys::MarkObject);
    if (!parsed) return {};
    const json& value = *parsed;
    if (value.is_array()) return {kills_of_list(value), true};
    if (value.is_object()) {
        for (const char* key : kContainerKeys) {
            auto it = value.find(key);
            if (it != value.end() && it->is_array()) return {kills_of_list(*it), true};
        }
    }
    if (const json* found = find_kill_object(value)) {
        auto kill = parse_serenity_kill(*found);
        if (kill && kill->kill_id >= 1) return {{std::move(*kill)}, true};
        return {{}, true};
    }
    return {};
}

util::http::Headers serenity_kb_headers(const std::string& kb_base, const std::string& site, std::string_view kb_cookie) {
    util::http::Headers headers = {{"Accept", "application/json, text/plain, */*"}};
    if (kb_cookie.empty()) headers.emplace_back("User-Agent", "Orvelle/0.32 (+" + (site.empty() ? "" : site + "/") + ")");
    else headers.emplace_back("User-Agent", kBrowserUserAgent);
    headers.emplace_back("Referer", kb_base + "/");
    auto cookie = util::trim_unicode(kb_cookie);
    // The login is the user's: never to a plain-http host other than the tests' loopback mocks.
    if (!cookie.empty() && util::http::is_https_or_loopback_http(kb_base)) headers.emplace_back("Cookie", std::string(cookie));
    return headers;
}

namespace {

// Which failure of the board says most about why it gave no kills.
int telling(const SourceOutcome& outcome) {
    switch (outcome.state) {
        case SourceState::Answered: return 5;
        case SourceState::HumanCheck: return 4;
        case SourceState::HttpError: return 3;
        case SourceState::Unreadable: return 2;
        default: return 1;
    }
}

}  // namespace

SerenityKbReply fetch_serenity_kills(const std::string& kb_base, const std::string& site, std::string_view kb_cookie,
                                     std::chrono::milliseconds timeout,
                                     std::optional<std::chrono::steady_clock::time_point> deadline) {
    // A cookie with a control character in it cannot go into a header: no candidate is sent at all.
    if (has_control_character(util::trim_unicode(kb_cookie))) return {.outcome = {.state = SourceState::Failed}};
    if (kb_base.empty()) return {.outcome = {.state = SourceState::NotConfigured}};
    auto headers = serenity_kb_headers(kb_base, site, kb_cookie);
    // Redirects are not followed: the cookie must never reach another host, port or scheme.
    util::http::Client client({.user_agent = kHomeUserAgent, .timeout = timeout, .deadline = deadline, .follow_redirects = false});
    std::optional<SourceOutcome> best;
    auto note = [&](SourceOutcome outcome) {
        if (!best || telling(outcome) > telling(*best)) best = outcome;
    };
    for (auto candidate : kSerenityKbCandidates) {
        auto response = client.perform({.url = kb_base + std::string(candidate), .headers = headers, .max_body_bytes = kKillFeedMaxBytes});
        if (!response) {
            note(transport_outcome(response.error()));
            break;
        }
        if (response->status == 401 || response->status == 403) {
            note({.state = SourceState::HumanCheck, .status = response->status});
            continue;
        }
        if (!is_success(response->status)) {
            note(status_outcome(response->status));
            continue;
        }
        auto text = util::decode_body(response->body, response->header("content-type"));
        // A charset this machine cannot decode reads as UTF-8, bad bytes replaced.
        if (!text) text = util::decode_body(response->body, std::nullopt);
        response->body = std::string();  // read: only the decoded text is kept
        if (!text) {
            note({.state = SourceState::Unreadable});
            continue;
        }
        auto read = read_serenity_reply(*text);
        if (!read.kills.empty()) return {.kills = std::move(read.kills)};
        if (read.recognised) note({});
        else if (looks_like_web_page(*text)) note({.state = SourceState::HumanCheck, .status = response->status});
        else note({.state = SourceState::Unreadable});
    }
    return {.outcome = best.value_or(SourceOutcome{.state = SourceState::Failed})};
}

HomeDashboard build_serenity_dashboard(const HomeBranchInput& in, std::string_view kb_cookie) {
    const auto& hosts = in.env.hosts;
    const std::optional<std::string> datasource = "serenity";
    HomeDashboard d;
    d.server_id = "serenity";
    d.server_label = "晨曦";

    // The board and the game API at once: a board that never answers must not use up the call's time before
    // the game API is asked at all.
    auto [kb, system_kills] = util::run_concurrently(
        [&] { return fetch_serenity_kills(hosts.serenity_kb, hosts.site, kb_cookie, in.env.timeout, in.deadline); },
        [&] { return fetch_system_kills_reply(*in.client, hosts.cn_esi, datasource); });
    ShipNames ships(in.sde);
    for (auto& k : kb.kills) {
        HomeKill kill;
        kill.killmail_id = k.kill_id;
        kill.time = parse_rfc3339_unix(k.time);
        kill.region_name = k.region.empty() ? "—" : k.region;
        kill.system_name = k.system.empty() ? unnamed_system(k.system_id) : k.system;
        kill.ship_name = k.ship.empty() ? ships(k.ship_id) : k.ship;
        kill.ship_type_id = k.ship_id;
        kill.victim_name = k.char_name.empty() ? "未知飞行员" : k.char_name;
        kill.victim_corp = k.corp_name;
        kill.victim_alliance = k.alli_name;
        kill.final_blow = k.finalchar_name.empty() ? "—" : k.finalchar_name;
        kill.value = k.isk;
        kill.attackers = k.involved;
        kill.url = hosts.serenity_kb + "/killmail/" + std::to_string(k.kill_id);
        if (!k.hash.empty()) kill.killmail_hash = k.hash;
        d.kills.push_back(std::move(kill));
    }
    d.feed_mode = d.kills.empty() ? "system" : "killmail";

    const auto& rows = system_kills.rows;
    std::vector<EsiSystemKills> activity;
    std::copy_if(rows.begin(), rows.end(), std::back_inserter(activity), [](const auto& r) { return player_kills(r) >= 1; });
    std::stable_sort(activity.begin(), activity.end(), [](const auto& a, const auto& b) { return player_kills(a) > player_kills(b); });
    if (activity.size() > kMaxRattingRows) activity.resize(kMaxRattingRows);
    auto ratting = ratting_rows(rows);

    std::vector<std::int64_t> ids;
    for (const auto& row : activity) ids.push_back(row.system_id);
    for (const auto& row : ratting) ids.push_back(row.system_id);
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    auto names = home_resolve_names(*in.client, hosts.cn_esi, datasource, ids);

    // One lookup per activity row, all at once on threads of their own (never pool jobs waiting on the pool).
    std::vector<std::function<std::optional<SystemRegion>()>> lookups;
    for (const auto& row : activity)
        lookups.emplace_back([client = in.client, base = hosts.cn_esi, id = row.system_id] { return system_region_name(*client, base, id); });
    std::map<std::int64_t, SystemRegion> regions;
    auto found = util::run_all_concurrently(std::move(lookups));
    for (std::size_t i = 0; i < found.size(); ++i)
        if (found[i]) regions.emplace(activity[i].system_id, *found[i]);

    for (const auto& row : activity) {
        auto region = regions.find(row.system_id);
        d.system_activity.push_back(system_activity_of(row, system_display_name(row.system_id, names, NameOrder::EsiFirst),
                                                       region == regions.end() ? "未知区域" : region->second.region_name));
    }
    std::stable_sort(d.system_activity.begin(), d.system_activity.end(),
                     [](const auto& a, const auto& b) { return a.total_kills > b.total_kills; });
    for (const auto& row : ratting) {
        auto region = regions.find(row.system_id);
        d.ratting.push_back(system_activity_of(row, system_display_name(row.system_id, names, NameOrder::EsiFirst),
                                               region == regions.end() ? "" : region->second.region_name));
    }

    std::map<std::int64_t, RegionKillStat> by_region;
    for (const auto& row : d.system_activity) {
        auto region = regions.find(row.system_id);
        if (region == regions.end()) continue;
        auto [it, added] = by_region.try_emplace(region->second.region_id);
        if (added) it->second = {.region_id = region->second.region_id, .region_name = region->second.region_name};
        it->second.kills = util::saturating_add(it->second.kills, row.total_kills);
    }
    for (auto& [id, stat] : by_region) d.regions.push_back(std::move(stat));
    std::stable_sort(d.regions.begin(), d.regions.end(), [](const auto& a, const auto& b) { return a.kills > b.kills; });

    d.fetched_at = in.env.clock.now_unix();
    for (const auto& row : d.system_activity) {
        if (row.total_kills < 2) continue;
        if (d.battles.size() == kMaxBattles) break;
        d.battles.push_back({.system_id = row.system_id,
                             .system_name = row.system_name,
                             .region_name = row.region_name,
                             .kills = row.total_kills,
                             .value = 0,
                             .time = d.fetched_at,
                             .title = "近 1 小时 舰船 " + std::to_string(row.ship_kills) + " / 太空舱 " + std::to_string(row.pod_kills),
                             .url = ""});
    }
    order_battles_by_kills(d.battles);

    std::int64_t total_kills = 0, active_systems = 0;
    for (const auto& row : rows) {
        auto kills = player_kills(row);
        total_kills = util::saturating_add(total_kills, kills);
        if (kills >= 1) ++active_systems;
    }
    d.totals.kills = total_kills;
    d.totals.active_systems = active_systems;
    // The game API's statistics count kills, not what they were worth.
    d.totals.value = std::nullopt;
    d.totals.battles = static_cast<std::int64_t>(d.battles.size());
    // The cookie is the user's killboard login: it only chooses the note here and is never echoed.
    std::string note;
    if (!d.kills.empty()) note = "数据源：晨曦国服击坠榜 KB（逐条战损）+ 晨曦 ESI 系统统计";
    else if (kb.outcome.state == SourceState::HumanCheck && !util::is_blank(kb_cookie))
        note = "数据源：晨曦 ESI 系统击杀统计（已填 Cookie，但 KB 接口暂时不可用，稍后会自动重试）";
    else if (kb.outcome.state == SourceState::HumanCheck)
        note = "数据源：晨曦 ESI 系统击杀统计（KB 有真人验证；可在「设置 → 晨曦 KB」填入浏览器 Cookie 后显示逐条战损）";
    else if (kb.outcome.answered())
        note = "数据源：晨曦 ESI 系统击杀统计（晨曦 KB 已应答，但没有可显示的逐条战损）";
    else
        note = "数据源：晨曦 ESI 系统击杀统计（晨曦 KB " + outcome_reason(kb.outcome) + "，已回退到系统级统计）";
    // The board's failure is told in the note above; the parts below all come from the game API.
    finish_sources(d, note,
                   {{.key = "kill_feed", .label = "晨曦 KB", .outcome = d.kills.empty() ? kb.outcome : SourceOutcome{}, .told = true},
                    {.key = "system_kills", .label = "晨曦 ESI 系统击杀", .outcome = system_kills.outcome,
                     .parts = {"system_activity", "ratting", "regions", "battles", "totals"},
                     .missing = "系统击杀、刷怪、区域与会战数据"}});
    return d;
}

}  // namespace orvelle::home
