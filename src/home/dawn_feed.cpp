#include <algorithm>
#include <map>
#include <utility>

#include "home/dashboard_steps.hpp"
#include "util/concurrently.hpp"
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

// GET on the Zandrel service with the headers it expects; the body of a 2xx answer, or how it failed. An
// empty base is a service that is not configured: nothing is sent.
std::expected<std::string, SourceOutcome> zandrel_get(util::http::Client& client, const std::string& base, const std::string& path) {
    if (base.empty()) return std::unexpected(SourceOutcome{.state = SourceState::NotConfigured});
    auto response = client.perform({.url = base + path,
                                    .headers = {{"Accept", "application/json"}, {"Referer", base + "/pvp"}},
                                    .max_body_bytes = kKillFeedMaxBytes});
    if (!response) return std::unexpected(transport_outcome(response.error()));
    if (!is_success(response->status)) return std::unexpected(status_outcome(response->status));
    return std::move(response->body);
}

// A Zandrel reply read with `read`: its value, or the outcome that says why there is none.
template <class Read>
auto zandrel_read(std::expected<std::string, SourceOutcome> body, Read read, SourceOutcome& outcome)
    -> std::decay_t<decltype(*read(std::string_view{}))> {
    if (!body) {
        outcome = body.error();
        return {};
    }
    auto value = read(*body);
    if (!value) {
        outcome = {.state = SourceState::Unreadable};
        return {};
    }
    outcome = {};
    return std::move(*value);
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
    d.feed_mode = "killmail";

    // The three sources at once: one that never answers must not use up the call's time before the others
    // are asked at all.
    SourceOutcome kills_outcome, overview_outcome;
    auto [items, recent, system_kills] = util::run_concurrently(
        [&] {
            return zandrel_read(zandrel_get(*in.client, hosts.zandrel, "/api/pvp/latest-kills?page=1&pageSize=50&window=latest"),
                                [](std::string_view body) { return read_zandrel_kills(body); }, kills_outcome);
        },
        [&] {
            return zandrel_read(zandrel_get(*in.client, hosts.zandrel, "/api/pvp/overview"),
                                [](std::string_view body) { return read_zandrel_overview(body); }, overview_outcome);
        },
        [&] { return fetch_system_kills_reply(*in.client, hosts.cn_esi, datasource); });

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

    auto ratting = ratting_rows(system_kills.rows);
    std::vector<std::int64_t> ids;
    for (const auto& row : ratting) ids.push_back(row.system_id);
    auto names = home_resolve_names(*in.client, hosts.cn_esi, datasource, ids);
    for (const auto& row : ratting)
        d.ratting.push_back(system_activity_of(row, system_display_name(row.system_id, names, NameOrder::EsiFirst), ""));

    const std::int64_t now = in.env.clock.now_unix();
    d.fetched_at = now;

    std::map<std::int64_t, SystemNames> kill_systems;
    for (const auto& item : items) kill_systems.insert_or_assign(item.system_id, SystemNames{item.system_name, item.region_name});

    for (const auto& battle : recent)
        if (auto alert = zandrel_battle_alert(battle, now, hosts.zandrel, kill_systems)) d.battles.push_back(std::move(*alert));
    order_battles_by_time(d.battles);

    d.totals = feed_totals(d.regions, places, d.battles.size());
    finish_sources(d, "数据源：Zandrel 曙光 KB + Infinity ESI 系统击杀（近 1 小时）",
                   {{.key = "kill_feed", .label = "Zandrel 曙光 KB", .outcome = kills_outcome,
                     .parts = {"kills", "regions", "totals"}, .missing = "击杀列表、区域统计与击杀总数"},
                    {.key = "battles", .label = "Zandrel 会战概览", .outcome = overview_outcome,
                     .parts = {"battles"}, .missing = "会战提醒"},
                    {.key = "system_kills", .label = "Infinity ESI 系统击杀", .outcome = system_kills.outcome,
                     .parts = {"ratting"}, .missing = "星系刷怪数据"}});
    return d;
}

}  // namespace orvelle::home
