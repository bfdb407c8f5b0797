#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "util/json.hpp"

namespace orvelle::home {

// The records of the dashboard are only ever written; their keys come in declaration order.

struct HomeKill {
    std::int64_t killmail_id = 0;
    std::int64_t time = 0;  // 0 when the source's time does not read
    std::string region_name;
    std::string system_name;
    std::int64_t ship_type_id = 0;
    std::string ship_name;
    std::string victim_name;
    std::string victim_corp;
    std::string victim_alliance;
    std::string final_blow;
    double value = 0;
    std::optional<std::int64_t> attackers;  // the source's own count; null in JSON where it gives none
    std::string url;
    std::optional<std::string> killmail_hash;  // the key is left out, not null, when absent
};

struct RegionKillStat {
    std::int64_t region_id = 0;
    std::string region_name;
    std::int64_t kills = 0;
    double value = 0;
};
ORVELLE_JSON_RECORD(RegionKillStat, region_id, region_name, kills, value)

struct SystemActivity {
    std::int64_t system_id = 0;
    std::string system_name;
    std::string region_name;
    std::int64_t npc_kills = 0;
    std::int64_t ship_kills = 0;
    std::int64_t pod_kills = 0;
    std::int64_t total_kills = 0;  // ship and pod kills; NPC kills are not kills of players
};
ORVELLE_JSON_RECORD(SystemActivity, system_id, system_name, region_name, npc_kills, ship_kills, pod_kills, total_kills)

struct BattleAlert {
    std::int64_t system_id = 0;
    std::string system_name;
    std::string region_name;
    std::int64_t kills = 0;
    double value = 0;
    std::int64_t time = 0;
    std::string title;
    std::string url;
};
ORVELLE_JSON_RECORD(BattleAlert, system_id, system_name, region_name, kills, value, time, title, url)

// A total is null when its source did not answer: a dashboard with nothing fetched has no totals, not totals of 0.
struct HomeTotals {
    std::optional<std::int64_t> kills = 0;
    std::optional<double> value = 0;  // null also where the source gives no values at all (Serenity's statistics)
    std::optional<std::int64_t> active_systems = 0;
    std::optional<std::int64_t> battles = 0;
};
ORVELLE_JSON_RECORD(HomeTotals, kills, value, active_systems, battles)

// One outside source of a dashboard call and how it answered.
struct HomeSource {
    std::string key;    // "kill_feed", "system_kills", "battles"
    std::string label;  // its Chinese name, as the note says it
    bool answered = true;
    std::string reason;  // why it gave nothing, in Chinese; empty when it answered
};
ORVELLE_JSON_RECORD(HomeSource, key, label, answered, reason)

// A part of the dashboard whose source did not answer, with the sentence the view shows in its place.
struct UnavailablePart {
    std::string part;  // "kills", "regions", "ratting", "battles", "system_activity", "totals"
    std::string text;
};

struct HomeDashboard {
    std::string server_id;
    std::string server_label;
    std::int64_t fetched_at = 0;
    std::string source_note;
    std::string feed_mode;  // "killmail" or "system"
    std::vector<HomeKill> kills;
    std::vector<RegionKillStat> regions;
    std::vector<SystemActivity> ratting;
    std::vector<BattleAlert> battles;
    std::vector<SystemActivity> system_activity;
    HomeTotals totals;
    std::vector<HomeSource> sources;
    // Written as an object part → text: the view shows the text, never "0" or "暂无" as a fact, there.
    std::vector<UnavailablePart> unavailable;
};

// Written by hand: `killmail_hash` only when present.
inline void to_json(Json& j, const HomeKill& k) {
    j = Json{{"killmail_id", k.killmail_id}, {"time", k.time}, {"region_name", k.region_name},
             {"system_name", k.system_name}, {"ship_type_id", k.ship_type_id}, {"ship_name", k.ship_name},
             {"victim_name", k.victim_name}, {"victim_corp", k.victim_corp}, {"victim_alliance", k.victim_alliance},
             {"final_blow", k.final_blow}, {"value", k.value}, {"attackers", k.attackers ? Json(*k.attackers) : Json(nullptr)}, {"url", k.url}};
    if (k.killmail_hash) j["killmail_hash"] = *k.killmail_hash;
}

inline void to_json(Json& j, const HomeDashboard& d) {
    j = Json::object();
    j["server_id"] = d.server_id;
    j["server_label"] = d.server_label;
    j["fetched_at"] = d.fetched_at;
    j["source_note"] = d.source_note;
    j["feed_mode"] = d.feed_mode;
    j["kills"] = d.kills;
    j["regions"] = d.regions;
    j["ratting"] = d.ratting;
    j["battles"] = d.battles;
    j["system_activity"] = d.system_activity;
    j["totals"] = d.totals;
    j["sources"] = d.sources;
    Json unavailable = Json::object();
    for (const auto& part : d.unavailable) unavailable[part.part] = part.text;
    j["unavailable"] = std::move(unavailable);
}

}  // namespace orvelle::home
