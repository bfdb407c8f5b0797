#include <algorithm>
#include <map>
#include <utility>

#include "home/dashboard_steps.hpp"
#include "home/home_replies.hpp"
#include "staticdata/sde_db.hpp"

namespace orvelle::home {
namespace {

constexpr std::int64_t kBattleWindowSeconds = 21'600;

struct SystemNames {
    std::string system_name;
    std::string region_name;
};

using util::http::is_success;

// A page path of the service on its own host. A path that does not start with "/" could move the link to
// another host ("@elsewhere/…" after the base reads as a user name), so it gives no link.
std::string zandrel_link(const std::string& base, const std::string& href) {
    if (href.empty() || href.front() != '/') return "";
    return base + href;
}

// GET on the Zandrel service with the headers it expects; the body of a 2xx answer, or none. An empty
// base is a service that is not configured: nothing is sent and it answers as an unreachable one.
std::optional<std::string> zandrel_get(util::http::Client& client, const std::string& base, const std::string& path) {
    if (base.empty()) return std::nullopt;
    auto response = client.get(base + path, {{"Accept", "application/json"}, {"Referer", base + "/pvp"}},
                               kKillFeedMaxBytes);
    if (!response || !is_success(response->status)) return std::nullopt;
    return std::move(response->body);
}

std::optional<BattleAlert> zandrel_battle_alert(const ZandrelBattle& battle, std::int64_t now, const std::string& base,
                                                const std::map<std::int64_t, SystemNames>& kill_systems) {
    const std::int64_t start = parse_rfc3339_unix(battle.start_time);
    // A start that does not read is 0, far outside the window; one in the future is kept.
    if (start == 0 || now - start > kBattleWindowSeconds) return std::nullopt;
    BattleAlert alert;
    if (!battle.systems.empty()) {
        const auto& first = battle.systems.front();
        alert.system_id = first.id;
        if (auto it = kill_systems.find(first.id); it != kill_systems.end()) {
            alert.system_name = it->second.system_name;
            alert.region_name = it->second.region_name;
        } else {
            alert.system_name = first.name;
        }
    } else {
        alert.system_name = "未知星系";
    }
    alert.title = battle.title.empty() ? "近期会战" : battle.title;
    alert.url = zandrel_link(base, battle.href);
    alert.kills = battle.total_kills;
    alert.value = battle.total_value;
    alert.time = start;
    return alert;
}

}  // namespace

HomeDashboard build_dawn_dashboard(const HomeBranchInput& in) {
    const auto& hosts = in.env.hosts;
    const std::optional<std::string> datasource = "infinity";
    HomeDashboard d;
    d.server_id = "dawn";
    d.server_label = "曙光";
    d.source_note = "数据源：Zandrel 曙光 KB + Infinity ESI 系统击杀（近 1 小时）";
    d.feed_mode = "killmail";

    std::vector<ZandrelKill> items;
    if (auto body = zandrel_get(*in.client, hosts.zandrel, "/api/pvp/latest-kills?page=1&pageSize=50&window=latest"))
        if (auto read = read_zandrel_kills(*body)) items = std::move(*read);

    // Ship types by name, each distinct name asked once.
    std::map<std::string, std::int64_t> type_by_name;
    auto type_of = [&](const std::string& name) {
        auto it = type_by_name.find(name);
        if (it != type_by_name.end()) return it->second;
        auto found = staticdata::find_type_by_name(in.sde, name);
        std::int64_t id = found && *found ? (*found)->type_id : 0;
        type_by_name.emplace(name, id);
        return id;
    };

    std::vector<KillPlace> places;
    places.reserve(items.size());
    d.kills.reserve(items.size());
    for (const auto& item : items) {
        HomeKill kill;
        kill.killmail_id = item.killmail_id;
        kill.time = parse_beijing_time(item.time_beijing);
        kill.region_name = item.region_name;
        kill.system_name = item.system_name;
        kill.ship_name = item.ship_name.empty() ? ship_display_name(in.sde, 0) : item.ship_name;
        kill.ship_type_id = type_of(kill.ship_name);
        kill.victim_name = item.victim_name;
        kill.victim_corp = item.victim_corporation_name;
        kill.victim_alliance = item.victim_alliance_name;
        kill.final_blow = item.final_blow_name;
        kill.value = item.total_value;
        kill.attackers = item.attackers_count;
        kill.url = zandrel_link(hosts.zandrel, item.href);
        d.kills.push_back(std::move(kill));
        places.push_back({.region_id = item.region_id, .region_name = item.region_name, .system_id = item.system_id,
                          .value = item.total_value});
    }
    d.regions = region_stats(places);
    order_and_cut_kills(d.kills);

    auto rows = fetch_system_kills(*in.client, hosts.cn_esi, datasource);
    auto ratting = ratting_rows(rows);
    std::vector<std::int64_t> ids;
    for (const auto& row : ratting) ids.push_back(row.system_id);
    auto names = home_resolve_names(*in.client, hosts.cn_esi, datasource, ids);
    for (const auto& row : ratting)
        d.ratting.push_back(system_activity_of(row, system_display_name(row.system_id, names, NameOrder::EsiFirst), ""));

    std::vector<ZandrelBattle> recent;
    if (auto body = zandrel_get(*in.client, hosts.zandrel, "/api/pvp/overview"))
        if (auto read = read_zandrel_overview(*body)) recent = std::move(*read);

    const std::int64_t now = in.env.clock.now_unix();
    d.fetched_at = now;

    std::map<std::int64_t, SystemNames> kill_systems;
    for (const auto& item : items) kill_systems.insert_or_assign(item.system_id, SystemNames{item.system_name, item.region_name});

    for (const auto& battle : recent)
        if (auto alert = zandrel_battle_alert(battle, now, hosts.zandrel, kill_systems)) d.battles.push_back(std::move(*alert));
    order_battles_by_time(d.battles);

    d.totals = feed_totals(d.regions, places, d.battles.size());
    return d;
}

}  // namespace orvelle::home
