#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Readers of the killboards' replies. Each takes the whole body and gives the records, or none when the
// body does not read as a whole: one bad element spoils its reply, never the program.
namespace orvelle::home {

struct ZkbVictim {
    std::int64_t ship_type_id = 0;
    std::optional<std::int64_t> character_id;
    std::optional<std::int64_t> corporation_id;
    std::optional<std::int64_t> alliance_id;
};

struct ZkbAttacker {
    std::optional<std::int64_t> character_id;
    bool final_blow = false;
};

struct ZkbKill {
    std::int64_t killmail_id = 0;
    std::string killmail_time;
    std::int64_t solar_system_id = 0;
    ZkbVictim victim;
    std::vector<ZkbAttacker> attackers;
    bool attackers_listed = false;  // the reply carried the list, even an empty one
    std::optional<double> total_value;  // zkb.totalValue
};

// A zKillboard region feed: an array of killmails and nulls (the nulls dropped, the order kept).
std::optional<std::vector<ZkbKill>> read_zkb_feed(std::string_view body);

struct ZandrelKill {
    std::int64_t killmail_id = 0;
    std::string ship_name;
    std::string victim_name;
    std::string victim_corporation_name;
    std::string victim_alliance_name;
    std::string final_blow_name;
    std::int64_t system_id = 0;
    std::string system_name;
    std::int64_t region_id = 0;
    std::string region_name;
    std::string time_beijing;
    std::optional<std::int64_t> attackers_count;
    std::string href;
    double total_value = 0;
};

struct ZandrelSystem {
    std::int64_t id = 0;
    std::string name;
};

struct ZandrelBattle {
    std::string title;
    std::string href;
    std::string start_time;
    std::int64_t total_kills = 0;
    std::vector<ZandrelSystem> systems;
    double total_value = 0;
};

// The latest-kills reply {items: [...]}; a missing `items` is an empty page.
std::optional<std::vector<ZandrelKill>> read_zandrel_kills(std::string_view body);
// The overview reply {recentBattles: [...], …}; the other keys are ignored.
std::optional<std::vector<ZandrelBattle>> read_zandrel_overview(std::string_view body);

}  // namespace orvelle::home
