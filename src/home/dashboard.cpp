/*
 * Builds the home dashboard for one server and holds the steps its branches share.
 * build_home_dashboard checks the server id, fixes a deadline, creates the client and hands over
 * to one branch. A branch such as Dawn turns the collected kills into region figures, cuts the
 * lists for display, adds up the totals and calls finish_sources last, which blanks totals whose
 * source failed and writes the note.
 */
#include "home/dashboard.hpp"

#include <algorithm>

#include "home/dashboard_steps.hpp"
#include "state/server_profile.hpp"
#include "util/saturating.hpp"
#include "util/text.hpp"

namespace orvelle::home {

void order_and_cut_kills(std::vector<HomeKill>& kills) {
    std::stable_sort(kills.begin(), kills.end(), [](const HomeKill& a, const HomeKill& b) { return a.time > b.time; });
    if (kills.size() > kMaxKills) kills.resize(kMaxKills);
}

std::vector<RegionKillStat> region_stats(const std::vector<KillPlace>& kills) {
    std::map<std::int64_t, RegionKillStat> by_region;
    for (const auto& kill : kills) {
        // Only the first kill of a region sets id and name; later kills just add to its figures.
        // The name is copied because the view it comes from may not outlive the result.
        auto [it, added] = by_region.try_emplace(kill.region_id);
        if (added) {
            it->second.region_id = kill.region_id;
            it->second.region_name = std::string(kill.region_name);
        }
        it->second.kills = util::saturating_add(it->second.kills, 1);
        it->second.value += kill.value;
    }
    std::vector<RegionKillStat> regions;
    regions.reserve(by_region.size());
    for (auto& [id, stat] : by_region) regions.push_back(std::move(stat));
    // The map hands the regions over in ascending id, and the stable sort keeps that for ties:
    // regions 30 and 10 with 2 kills each and 20 with 5 come out as 20, 10, 30.
    std::stable_sort(regions.begin(), regions.end(), [](const auto& a, const auto& b) { return a.kills > b.kills; });
    return regions;
}

std::vector<EsiSystemKills> ratting_rows(const std::vector<EsiSystemKills>& rows) {
    std::vector<EsiSystemKills> ratting;
    std::copy_if(rows.begin(), rows.end(), std::back_inserter(ratting), [](const auto& row) { return row.npc_kills >= 1; });
    std::stable_sort(ratting.begin(), ratting.end(), [](const auto& a, const auto& b) { return a.npc_kills > b.npc_kills; });
    if (ratting.size() > kMaxRattingRows) ratting.resize(kMaxRattingRows);
    return ratting;
}

// If the table and ESI both name a system, FixedTableFirst gives the table's name and EsiFirst the
// ESI one. Each falls back on the other, and unnamed_system supplies the text when neither knows
// the id.
std::string system_display_name(std::int64_t system_id, const std::map<std::int64_t, std::string>& esi_names, NameOrder order) {
    auto fixed = known_system_name(system_id);
    if (order == NameOrder::FixedTableFirst && fixed) return std::string(*fixed);
    if (auto it = esi_names.find(system_id); it != esi_names.end()) return it->second;
    if (fixed) return std::string(*fixed);
    return unnamed_system(system_id);
}

std::int64_t player_kills(const EsiSystemKills& row) { return util::saturating_add(row.ship_kills, row.pod_kills); }

SystemActivity system_activity_of(const EsiSystemKills& row, std::string system_name, std::string region_name) {
    return {.system_id = row.system_id,
            .system_name = std::move(system_name),
            .region_name = std::move(region_name),
            .npc_kills = row.npc_kills,
            .ship_kills = row.ship_kills,
            .pod_kills = row.pod_kills,
            .total_kills = player_kills(row)};
}

// The order decides which battles survive the cut: here a ninth battle with the fewest kills drops
// out even if it is the latest.
void order_battles_by_kills(std::vector<BattleAlert>& battles) {
    std::stable_sort(battles.begin(), battles.end(), [](const auto& a, const auto& b) { return a.kills > b.kills; });
    if (battles.size() > kMaxBattles) battles.resize(kMaxBattles);
}

void order_battles_by_time(std::vector<BattleAlert>& battles) {
    std::stable_sort(battles.begin(), battles.end(), [](const auto& a, const auto& b) { return a.time > b.time; });
    if (battles.size() > kMaxBattles) battles.resize(kMaxBattles);
}

HomeTotals feed_totals(const std::vector<RegionKillStat>& regions, const std::vector<KillPlace>& kills, std::size_t battles) {
    HomeTotals totals;
    std::int64_t count = 0;
    double value = 0;
    // Kills and value come from the region rows, systems from the kills, so both arguments must
    // describe the same uncut collection. Region counts of 3 and 2 give 5 kills; if those lie in
    // systems 7, 7, 8, 9 and 9, active systems are 3.
    for (const auto& region : regions) {
        count = util::saturating_add(count, region.kills);
        value += region.value;
    }
    totals.kills = count;
    totals.value = value;
    std::set<std::int64_t> systems;
    for (const auto& kill : kills) systems.insert(kill.system_id);
    totals.active_systems = static_cast<std::int64_t>(systems.size());
    totals.battles = static_cast<std::int64_t>(battles);
    return totals;
}

// The reference points into the map and stays valid through later lookups, since std::map does not
// move its nodes, but not beyond this object.
const std::string& ShipNames::operator()(std::int64_t type_id) {
    auto it = names_.find(type_id);
    if (it == names_.end()) it = names_.emplace(type_id, ship_display_name(sde_, type_id)).first;
    return it->second;
}

namespace {

std::string join(const std::vector<std::string>& parts, std::string_view separator) {
    std::string out;
    for (const auto& part : parts) {
        if (!out.empty()) out += separator;
        out += part;
    }
    return out;
}

}  // namespace

std::string unavailable_text(const SourceReport& report) {
    return report.label + outcome_reason(report.outcome) + "，未取得数据";
}

// Call it after the totals are set: it clears those whose source failed, and a later assignment
// would bring the figures back.
void finish_sources(HomeDashboard& d, std::string note, const std::vector<SourceReport>& reports) {
    std::vector<std::string> failed, kept, remarks;
    for (const auto& report : reports) {
        const bool answered = report.outcome.answered();
        d.sources.push_back({.key = report.key, .label = report.label, .answered = answered,
                             .reason = answered ? "" : outcome_reason(report.outcome)});
        if (!report.remark.empty()) remarks.push_back(report.label + report.remark);
        if (answered) {
            kept.push_back(report.label);
            continue;
        }
        // A told failure is left out of the note but still marks its parts as unavailable below.
        if (!report.told)
            failed.push_back(report.label + outcome_reason(report.outcome) + (report.missing.empty() ? "" : "，" + report.missing + "暂缺"));
        for (const auto& part : report.parts) {
            bool listed = std::any_of(d.unavailable.begin(), d.unavailable.end(), [&](const auto& u) { return u.part == part; });
            if (!listed) d.unavailable.push_back({.part = part, .text = unavailable_text(report)});
        }
    }
    // A total whose source did not answer is unknown: null, never a count of 0.
    auto missing = [&](const char* part) {
        return std::any_of(d.unavailable.begin(), d.unavailable.end(), [&](const auto& u) { return u.part == part; });
    };
    if (missing("totals")) {
        d.totals.kills = std::nullopt;
        d.totals.value = std::nullopt;
        d.totals.active_systems = std::nullopt;
    }
    if (missing("battles")) d.totals.battles = std::nullopt;
    // Counts only failures the note has still to tell: if each failed source was already told,
    // neither failures nor kept sources are added.
    const bool any_failed = !failed.empty();
    if (any_failed) {
        note += "。" + join(failed, "；") + "。";
        note += kept.empty() ? "没有任何数据源应答，本页没有新数据" : "已保留" + join(kept, "、") + "的数据";
    }
    // After a failure text the remarks continue its last sentence; otherwise they open a new one
    // after the branch's note.
    if (!remarks.empty()) note += (any_failed ? "；" : "。") + join(remarks, "；");
    d.source_note = std::move(note);
}

Result<HomeDashboard> build_home_dashboard(staticdata::SdeDb& sde, std::string_view server_id,
                                           std::string_view kb_cookie, const HomeEnv& env) {
    enum class Branch { Tranquility, Dawn, Serenity };
    Branch branch;
    if (server_id == "tranquility") branch = Branch::Tranquility;
    else if (server_id == "dawn") branch = Branch::Dawn;
    else if (server_id == "serenity") branch = Branch::Serenity;
    else return Err(state::unknown_server_error(server_id));

    // One deadline is fixed before the client is built and given to both client and branch, on a
    // clock that wall-clock changes do not shift.
    const auto deadline = std::chrono::steady_clock::now() + env.budget;
    HomeBranchInput in{.sde = sde, .client = TRY(home_http_client(env.timeout, deadline)), .env = env, .deadline = deadline};
    switch (branch) {
        case Branch::Tranquility: return build_tranquility_dashboard(in);
        case Branch::Dawn: return build_dawn_dashboard(in);
        case Branch::Serenity: break;
    }
    return build_serenity_dashboard(in, kb_cookie);
}

}  // namespace orvelle::home
