#pragma once
// The steps the three server branches share: ordering, cuts, regions, ratting rows, totals.
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "home/home_lookups.hpp"
#include "home/home_records.hpp"
#include "home/source_outcome.hpp"

namespace orvelle::staticdata { class SdeDb; }

namespace orvelle::home {

inline constexpr std::size_t kMaxKills = 80;

// The name looked up for an id, else the fallback (also for no id).
inline std::string name_or(const std::map<std::int64_t, std::string>& names, const std::optional<std::int64_t>& id,
                           std::string fallback) {
    if (id)
        if (auto it = names.find(*id); it != names.end()) return it->second;
    return fallback;
}
inline constexpr std::size_t kMaxRattingRows = 20;
inline constexpr std::size_t kMaxBattles = 8;

// Newest first, stable (equal times keep the order of collection), then the first 80.
void order_and_cut_kills(std::vector<HomeKill>& kills);

// One collected kill as the region step and the totals see it.
struct KillPlace {
    std::int64_t region_id = 0;
    std::string_view region_name;  // outlives the step: points into the call's collected kills
    std::int64_t system_id = 0;
    double value = 0;
};
// Kills and value per region over every collected kill, named by the region's first kill, most kills first.
std::vector<RegionKillStat> region_stats(const std::vector<KillPlace>& kills);

// ESI rows with NPC kills, most first (stable), the first 20.
std::vector<EsiSystemKills> ratting_rows(const std::vector<EsiSystemKills>& rows);

enum class NameOrder { FixedTableFirst, EsiFirst };
std::string system_display_name(std::int64_t system_id, const std::map<std::int64_t, std::string>& esi_names, NameOrder order);

// ship + pod kills, saturating: the counts come from outside.
std::int64_t player_kills(const EsiSystemKills& row);
SystemActivity system_activity_of(const EsiSystemKills& row, std::string system_name, std::string region_name);

// Stable sorts and the cut to 8.
void order_battles_by_kills(std::vector<BattleAlert>& battles);
void order_battles_by_time(std::vector<BattleAlert>& battles);

// Kills and value over the regions, distinct systems over every collected kill, the battle rows.
HomeTotals feed_totals(const std::vector<RegionKillStat>& regions, const std::vector<KillPlace>& kills, std::size_t battles);

// Ship display names of one call, each distinct type looked up once.
class ShipNames {
public:
    explicit ShipNames(staticdata::SdeDb& sde) : sde_(sde) {}
    const std::string& operator()(std::int64_t type_id);

private:
    staticdata::SdeDb& sde_;
    std::map<std::int64_t, std::string> names_;
};

struct HomeBranchInput {
    staticdata::SdeDb& sde;
    std::shared_ptr<util::http::Client> client;
    const HomeEnv& env;
    std::chrono::steady_clock::time_point deadline;  // every request of the call ends by then
};

// One source of a branch as this call saw it, and what of the dashboard is missing when it did not answer.
struct SourceReport {
    std::string key;
    std::string label;
    SourceOutcome outcome;
    std::vector<std::string> parts;  // the dashboard parts it alone feeds
    std::string missing;             // those parts in words: "击杀列表、区域统计与击杀总数"
    std::string remark = {};         // said even when it answered ("14 个区域中 3 个未应答")
    bool told = false;               // the branch's own note already says why it failed
};

// Fills `sources` and `unavailable` and writes the note: the branch's own note when every source answered,
// else that note followed by which source failed and why, what is missing and what was kept.
void finish_sources(HomeDashboard& d, std::string note, const std::vector<SourceReport>& reports);

// The text that stands in the place of a part whose source did not answer.
std::string unavailable_text(const SourceReport& report);



HomeDashboard build_tranquility_dashboard(const HomeBranchInput& in);
HomeDashboard build_dawn_dashboard(const HomeBranchInput& in);
HomeDashboard build_serenity_dashboard(const HomeBranchInput& in, std::string_view kb_cookie);

}  // namespace orvelle::home
