#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

// The three killmail detail replies. Each reader takes the whole body and gives its records or the
// reader's error text; a wrong kind anywhere spoils the whole reply, never the program.
namespace orvelle::home {

// ---- zKillboard: an array of killmails and nulls ----

struct ZkbDetailMeta {
    double total_value = 0;
    double dropped_value = 0;
    double destroyed_value = 0;
};

struct ZkbDetailItem {
    std::int64_t item_type_id = 0;
    std::int64_t quantity_dropped = 0;
    std::int64_t quantity_destroyed = 0;
    std::int64_t flag = 0;
};

struct ZkbDetailVictim {
    std::optional<std::int64_t> character_id;
    std::optional<std::int64_t> corporation_id;
    std::optional<std::int64_t> alliance_id;
    std::int64_t ship_type_id = 0;
    std::int64_t damage_taken = 0;
    std::vector<ZkbDetailItem> items;
};

struct ZkbDetailAttacker {
    std::optional<std::int64_t> character_id;
    std::optional<std::int64_t> corporation_id;
    std::optional<std::int64_t> alliance_id;
    std::optional<std::int64_t> ship_type_id;
    std::optional<std::int64_t> weapon_type_id;
    std::int64_t damage_done = 0;
    bool final_blow = false;
};

struct ZkbDetailKill {
    std::int64_t killmail_id = 0;  // required
    std::string killmail_time;
    std::int64_t solar_system_id = 0;
    ZkbDetailVictim victim;  // required
    std::vector<ZkbDetailAttacker> attackers;
    std::optional<ZkbDetailMeta> zkb;
};

Result<std::vector<std::optional<ZkbDetailKill>>> read_zkb_detail_reply(std::string_view body);

// ---- the Chinese mirror of the game API: one killmail; every key has a default ----

struct EsiKillItem {
    std::int64_t item_type_id = 0;
    std::int64_t quantity_destroyed = 0;
    std::int64_t quantity_dropped = 0;
    std::int64_t singleton = 0;
};

struct EsiKillVictim {
    std::int64_t character_id = 0;
    std::int64_t corporation_id = 0;
    std::int64_t alliance_id = 0;
    std::int64_t ship_type_id = 0;
    std::int64_t damage_taken = 0;
    std::vector<EsiKillItem> items;
};

struct EsiKillAttacker {
    std::int64_t character_id = 0;
    std::int64_t corporation_id = 0;
    std::int64_t alliance_id = 0;
    std::int64_t ship_type_id = 0;
    std::int64_t weapon_type_id = 0;
    std::int64_t damage_done = 0;
    bool final_blow = false;
};

struct EsiKillDetail {
    std::int64_t killmail_id = 0;
    std::string killmail_time;
    std::int64_t solar_system_id = 0;
    EsiKillVictim victim;
    std::vector<EsiKillAttacker> attackers;
};

Result<EsiKillDetail> read_esi_kill_detail(std::string_view body);

// ---- Zandrel: one detail with display names; a null text reads as "" ----

struct ZandrelDetailAttacker {
    std::string attacker_name;
    std::string attacker_corp_name;
    std::string attacker_alliance_name;
    std::string attacker_ship_name;
    std::string weapon_name;
    std::int64_t damage_done = 0;
    std::int64_t final_blow = 0;  // an integer on this service: true there is a malformed reply
};

struct ZandrelDetailItem {
    std::string item_name;
    std::int64_t quantity = 0;
    std::int64_t is_dropped = 0;
    double total_value = 0;
};

struct ZandrelKillDetail {
    std::int64_t killmail_id = 0;
    std::int64_t killmail_time_epoch = 0;
    std::string region_name;
    std::string system_name;
    std::string ship_name;
    std::string victim_name;
    std::string corporation_name;
    std::string alliance_name;
    std::int64_t victim_damage_taken = 0;
    double total_value = 0;
    double dropped_value = 0;
    double destroyed_value = 0;
    std::int64_t attackers_count = 0;
    std::vector<ZandrelDetailAttacker> attackers;
    std::vector<ZandrelDetailItem> items;
};

Result<ZandrelKillDetail> read_zandrel_kill_detail(std::string_view body);

}  // namespace orvelle::home
