#pragma once
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "home/home_lookups.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace orvelle::staticdata { class SdeDb; }

namespace orvelle::home {

struct KillmailAttackerRow {
    std::string name;
    std::string corp;
    std::string alliance;
    std::int64_t ship_type_id = 0;
    std::string ship_name;
    std::string weapon_name;
    std::int64_t damage = 0;
    bool final_blow = false;
};
ORVELLE_JSON_RECORD(KillmailAttackerRow, name, corp, alliance, ship_type_id, ship_name, weapon_name, damage, final_blow)

struct KillmailItemRow {
    std::string name;
    std::int64_t quantity = 0;
    std::int64_t dropped_quantity = 0;
    std::int64_t destroyed_quantity = 0;
    double value = 0;
    bool dropped = false;
};
ORVELLE_JSON_RECORD(KillmailItemRow, name, quantity, dropped_quantity, destroyed_quantity, value, dropped)

struct KillmailDetail {
    std::int64_t killmail_id = 0;
    std::int64_t time = 0;
    std::string region_name;
    std::string system_name;
    std::int64_t ship_type_id = 0;
    std::string ship_name;
    std::string victim_name;
    std::string victim_corp;
    std::string victim_alliance;
    std::int64_t victim_damage = 0;
    double value = 0;
    double dropped_value = 0;
    double destroyed_value = 0;
    std::int64_t attackers_count = 0;
    std::vector<KillmailAttackerRow> attackers;
    std::vector<KillmailItemRow> items;
    std::string url;
};
ORVELLE_JSON_RECORD(KillmailDetail, killmail_id, time, region_name, system_name, ship_type_id, ship_name, victim_name,
                    victim_corp, victim_alliance, victim_damage, value, dropped_value, destroyed_value, attackers_count,
                    attackers, items, url)

// One killmail of "tranquility" (zKillboard and the game API), "serenity" (the Chinese mirror, which needs
// the kill's hash) or "dawn" (Zandrel), matched byte for byte. The first failure ends the call with its
// Chinese text; names, regions and types that cannot be found fall back and are no failure.
Result<KillmailDetail> killmail_detail(staticdata::SdeDb& sde, std::string_view server_id, std::int64_t killmail_id,
                                       const std::optional<std::string>& hash, const HomeHosts& hosts,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(25));

// The Chinese name of an item type: "未知物品" below id 1, "物品 #{id}" when the static data has no Chinese name.
std::string item_type_name(staticdata::SdeDb& sde, std::int64_t type_id);

}  // namespace orvelle::home
