#include "home/tranquility_feed.hpp"

#include <algorithm>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "home/dashboard_steps.hpp"
#include "util/concurrently.hpp"

namespace orvelle::home {

// Each id is the map's id of the region the label names (tests check the ids against the map).
const std::array<WatchedRegion, 14> kWatchedRegions = {{
    {10000002, "锻炉（吉他）", "The Forge"},
    {10000043, "多美（艾玛）", "Domain"},
    {10000030, "海姆达尔（伦斯）", "Heimatar"},
    {10000032, "辛克雷森（多迪克西）", "Sinq Laison"},
    {10000042, "大都会（赫克）", "Metropolis"},
    {10000060, "绝地", "Delve"},
    {10000018, "对舞之域", "The Spire"},
    {10000055, "血脉", "Branch"},
    {10000035, "德克廉", "Deklein"},
    {10000023, "纯盲", "Pure Blind"},
    {10000003, "静寂谷", "Vale of the Silent"},
    {10000058, "源泉", "Fountain"},
    {10000014, "卡彻", "Catch"},
    {10000025, "无尽海", "Immensea"},
}};

namespace {

constexpr std::int64_t kClusterWindowSeconds = 900;
constexpr double kBattleValue = 2.0e9;
constexpr std::size_t kFallbackBattles = 5;
constexpr std::size_t kFallbackNameRows = 8;

struct RegionKill {
    const WatchedRegion* region;
    ZkbKill kill;
    std::int64_t time = 0;
};

struct KillCluster {
    std::string system_name;
    std::string region_name;
    std::int64_t count = 0;
    double value = 0;
    std::int64_t latest = 0;
};

BattleAlert cluster_battle_alert(std::int64_t system_id, const KillCluster& cluster) {
    return {.system_id = system_id,
            .system_name = cluster.system_name,
            .region_name = cluster.region_name,
            .kills = cluster.count,
            .value = cluster.value,
            .time = cluster.latest,
            .title = cluster.system_name + " 近期连续爆发战斗",
            .url = ""};
}

// The character of the first attacker with the final blow; a later one is not looked at.
std::optional<std::int64_t> final_blow_character(const ZkbKill& kill) {
    for (const auto& attacker : kill.attackers)
        if (attacker.final_blow) return attacker.character_id;
    return std::nullopt;
}

// What the fourteen feeds gave: the kills in the order they finished, and each feed's outcome.
struct RegionFeeds {
    std::vector<RegionKill> collected;
    std::vector<SourceOutcome> outcomes;  // in table order; a feed that ended without a result counts as failed
};

// The fourteen feeds at once, each on a thread of its own (never on the command pool, which the command
// itself is running on), collected in the order they finish.
RegionFeeds collect_region_feeds(const std::shared_ptr<util::http::Client>& client, const std::string& zkb_base) {
    std::mutex mutex;
    RegionFeeds feeds;
    feeds.outcomes.assign(kWatchedRegions.size(), SourceOutcome{.state = SourceState::Failed});
    auto fetch = [&](std::size_t index) {
        try {
            auto handle = client;
            auto reply = fetch_zkb_region_reply(*handle, zkb_base, kWatchedRegions[index].id);
            std::lock_guard lock(mutex);
            feeds.outcomes[index] = reply.outcome;
            for (auto& kill : reply.kills) feeds.collected.push_back({&kWatchedRegions[index], std::move(kill)});
        } catch (const std::exception&) {
            // A feed that ends without a result adds nothing.
        }
        return 0;
    };
    try {
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            util::run_concurrently([&] { return fetch(I); }...);
        }(std::make_index_sequence<kWatchedRegions.size()>{});
    } catch (const std::exception&) {
        // No thread to be had: whatever finished is kept.
    }
    return feeds;
}

// The killboard as one source: answered when any region's feed did; else the first region's failure.
SourceReport kill_feed_report(const std::vector<SourceOutcome>& outcomes) {
    SourceReport report{.key = "kill_feed", .label = "zKillboard 击杀榜", .outcome = outcomes.front(),
                        .parts = {"kills", "regions", "totals"}, .missing = "击杀列表、区域统计与击杀总数"};
    std::size_t failed = 0;
    const SourceOutcome* first_failure = nullptr;
    for (const auto& outcome : outcomes) {
        if (outcome.answered()) continue;
        ++failed;
        if (!first_failure) first_failure = &outcome;
    }
    if (failed < outcomes.size()) {
        report.outcome = {};
        if (failed > 0)
            report.remark = "：" + std::to_string(outcomes.size()) + " 个区域中 " + std::to_string(failed) + " 个" +
                            outcome_reason(*first_failure) + "，这些区域的击杀未计入";
    } else {
        report.outcome = *first_failure;
    }
    return report;
}

}  // namespace

std::vector<ZkbKill> fetch_zkb_region_kills(util::http::Client& client, const std::string& zkb_base, std::int64_t region_id) {
    return fetch_zkb_region_reply(client, zkb_base, region_id).kills;
}

ZkbRegionReply fetch_zkb_region_reply(util::http::Client& client, const std::string& zkb_base, std::int64_t region_id) {
    auto response = client.perform({.url = zkb_base + "/api/kills/regionID/" + std::to_string(region_id) + "/pastSeconds/3600/",
                                    .headers = {{"Accept", "application/json"}},
                                    .max_body_bytes = kKillFeedMaxBytes});
    if (!response) return {.outcome = transport_outcome(response.error())};
    if (!util::http::is_success(response->status)) return {.outcome = status_outcome(response->status)};
    auto kills = read_zkb_feed(response->body);
    if (!kills) return {.outcome = {.state = SourceState::Unreadable}};
    return {.kills = std::move(*kills)};
}

HomeDashboard build_tranquility_dashboard(const HomeBranchInput& in) {
    const auto& hosts = in.env.hosts;
    const std::optional<std::string> no_datasource;
    HomeDashboard d;
    d.server_id = "tranquility";
    d.server_label = "宁静";
    d.feed_mode = "killmail";

    // The game API's system kills are asked beside the feeds: a killboard that never answers must not use
    // up the call's time before the game API is asked at all.
    auto [feeds, system_kills] = util::run_concurrently(
        [&] { return collect_region_feeds(in.client, hosts.zkb); },
        [&] { return fetch_system_kills_reply(*in.client, hosts.global_esi, no_datasource); });
    auto& collected = feeds.collected;
    for (auto& rk : collected) rk.time = parse_rfc3339_unix(rk.kill.killmail_time);

    std::set<std::int64_t> first_ids;
    for (const auto& rk : collected) {
        const auto& k = rk.kill;
        first_ids.insert(k.solar_system_id);
        for (const auto& id : {k.victim.character_id, k.victim.corporation_id, k.victim.alliance_id, final_blow_character(k)})
            if (id) first_ids.insert(*id);
    }
    std::vector<std::int64_t> first_list(first_ids.begin(), first_ids.end());
    auto first_names = home_resolve_names(*in.client, hosts.global_esi, no_datasource, first_list);

    ShipNames ship_names(in.sde);
    std::vector<KillPlace> places;
    places.reserve(collected.size());
    d.kills.reserve(collected.size());
    for (const auto& rk : collected) {
        const auto& k = rk.kill;
        HomeKill kill;
        kill.killmail_id = k.killmail_id;
        kill.time = rk.time;
        kill.region_name = std::string(rk.region->name);
        kill.system_name = system_display_name(k.solar_system_id, first_names, NameOrder::FixedTableFirst);
        kill.ship_type_id = k.victim.ship_type_id;
        kill.ship_name = ship_names(k.victim.ship_type_id);
        kill.victim_name = name_or(first_names, k.victim.character_id, "未知飞行员");
        kill.victim_corp = name_or(first_names, k.victim.corporation_id, "");
        kill.victim_alliance = name_or(first_names, k.victim.alliance_id, "");
        kill.final_blow = name_or(first_names, final_blow_character(k), "—");
        kill.value = k.total_value.value_or(0);
        if (k.attackers_listed) kill.attackers = static_cast<std::int64_t>(k.attackers.size());
        kill.url = hosts.zkb + "/kill/" + std::to_string(k.killmail_id) + "/";
        d.kills.push_back(std::move(kill));
        places.push_back({.region_id = rk.region->id, .region_name = rk.region->name,
                          .system_id = k.solar_system_id, .value = k.total_value.value_or(0)});
    }
    d.regions = region_stats(places);  // over every kill, before the cut below
    order_and_cut_kills(d.kills);

    const auto& rows = system_kills.rows;
    auto ratting = ratting_rows(rows);

    std::vector<std::int64_t> second_ids;
    for (const auto& row : ratting) second_ids.push_back(row.system_id);
    for (const auto& rk : collected) second_ids.push_back(rk.kill.solar_system_id);
    std::size_t busy = 0;
    for (const auto& row : rows) {
        if (busy == kFallbackNameRows) break;
        if (row.ship_kills >= 1) {
            second_ids.push_back(row.system_id);
            ++busy;
        }
    }
    std::sort(second_ids.begin(), second_ids.end());
    second_ids.erase(std::unique(second_ids.begin(), second_ids.end()), second_ids.end());
    auto second_names = home_resolve_names(*in.client, hosts.global_esi, no_datasource, second_ids);

    std::map<std::int64_t, std::string_view> region_of_system;
    for (const auto& rk : collected) region_of_system[rk.kill.solar_system_id] = rk.region->name;

    for (const auto& row : ratting)
        d.ratting.push_back(system_activity_of(row, system_display_name(row.system_id, second_names, NameOrder::FixedTableFirst), ""));

    const std::int64_t now = in.env.clock.now_unix();
    d.fetched_at = now;

    std::map<std::int64_t, KillCluster> clusters;
    for (const auto& rk : collected) {
        // Inclusive: a kill exactly 900 s old still counts.
        if (rk.time < now - kClusterWindowSeconds) continue;
        auto [it, added] = clusters.try_emplace(rk.kill.solar_system_id);
        KillCluster& cluster = it->second;
        if (added) {
            cluster.system_name = system_display_name(rk.kill.solar_system_id, first_names, NameOrder::FixedTableFirst);
            cluster.region_name = std::string(rk.region->name);
            cluster.latest = rk.time;
        }
        cluster.count += 1;
        cluster.value += rk.kill.total_value.value_or(0);
        cluster.latest = std::max(cluster.latest, rk.time);
    }
    for (const auto& [system_id, cluster] : clusters)
        if (cluster.count > 3 || cluster.value >= kBattleValue) d.battles.push_back(cluster_battle_alert(system_id, cluster));

    if (d.battles.empty()) {
        // The first five rows with ship kills in ESI's order, not the five busiest.
        for (const auto& row : rows) {
            if (d.battles.size() == kFallbackBattles) break;
            if (row.ship_kills < 1) continue;
            auto region = region_of_system.find(row.system_id);
            d.battles.push_back({.system_id = row.system_id,
                                 .system_name = system_display_name(row.system_id, second_names, NameOrder::FixedTableFirst),
                                 .region_name = region == region_of_system.end() ? "" : std::string(region->second),
                                 .kills = row.ship_kills,
                                 .value = 0,
                                 .time = now,
                                 .title = "近 1 小时舰船击杀 " + std::to_string(row.ship_kills) + " 艘",
                                 .url = ""});
        }
    }
    order_battles_by_kills(d.battles);
    d.totals = feed_totals(d.regions, places, d.battles.size());

    auto feed_report = kill_feed_report(feeds.outcomes);
    SourceReport esi_report{.key = "system_kills", .label = "CCP ESI 系统击杀", .outcome = system_kills.outcome,
                            .parts = {"ratting"}, .missing = "星系刷怪数据"};
    // Battles come from the killboard's clusters, else from the game API's rows: missing only without both.
    if (!feed_report.outcome.answered()) {
        esi_report.parts.push_back("battles");
        esi_report.missing = "星系刷怪与会战提醒";
    }
    finish_sources(d, "数据源：zKillboard 击杀榜 + CCP ESI 系统击杀（近 1 小时）", {feed_report, esi_report});
    return d;
}

}  // namespace orvelle::home
