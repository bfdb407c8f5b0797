#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"
#include "util/result.hpp"

namespace orvelle::staticdata { class SdeDb; }

namespace orvelle::fitting {

class FittingDb;

// One fittable type as the fitting view receives it; every key is written, null for an absent value.
struct FitTypeRecord {
    std::int64_t type_id = 0;
    std::optional<std::string> name_cn;
    std::string name_en;
    std::int64_t group_id = 0;
    std::optional<std::string> group_name;
    std::int64_t category_id = 0;
    std::optional<std::string> slot;  // "high", "medium", "low", "rig", "subsystem"
    std::optional<std::int64_t> icon_id;
    double cpu = 0;
    double powergrid = 0;
    std::optional<std::int64_t> tech_level;
    std::optional<std::int64_t> meta_level;
    bool supported = true;  // false: the fitting engine has no data for the type
    std::optional<std::int64_t> market_group_id;
    bool operator==(const FitTypeRecord&) const = default;
};
void to_json(Json& j, const FitTypeRecord& r);
Json fit_types_to_json(const std::vector<FitTypeRecord>& records);

struct MarketGroupNode {
    std::int64_t id = 0;
    std::int64_t parent_id = 0;
    std::string name;
    std::int64_t count = 0;  // matching types of this group itself, subgroups not counted
    bool operator==(const MarketGroupNode&) const = default;
};
void to_json(Json& j, const MarketGroupNode& n);

struct FitTypeGroup {
    std::int64_t group_id = 0;
    std::string name;
    std::int64_t count = 0;
    bool operator==(const FitTypeGroup&) const = default;
};
void to_json(Json& j, const FitTypeGroup& g);

struct FitSkill {
    std::int64_t id = 0;
    std::optional<std::string> name_cn;
    std::string name_en;
    bool operator==(const FitSkill&) const = default;
};
void to_json(Json& j, const FitSkill& s);

// The filters of a type search. Numbers of 0 or below and empty texts are no filter.
struct FitTypeFilter {
    std::string query;
    std::string kind;
    std::optional<std::string> slot;
    std::optional<std::int64_t> limit;  // 200 when absent, clamped to 1 … 5000
    std::optional<double> max_powergrid;
    std::optional<double> max_cpu;
    std::optional<std::int64_t> rig_size;
    std::optional<std::int64_t> group_id;
    bool hide_turret = false;
    std::optional<std::string> market_groups;  // ",12,34,"
    std::optional<std::int64_t> ship_group;
    std::optional<std::int64_t> ship_type;
};

Result<std::vector<FitTypeRecord>> query_fit_types(FittingDb& db, const FitTypeFilter& filter);
// Every market group by id, each with the number of matching types filed directly under it.
Result<std::vector<MarketGroupNode>> build_market_tree(FittingDb& db, FitTypeFilter filter);
// The groups of a search's hits, most hits first; ties keep the order in which they first appeared.
Result<std::vector<FitTypeGroup>> group_fit_types(FittingDb& db, FitTypeFilter filter);
// The fitting database's ships and, from the static data, the Chinese-named ships it lacks (unsupported).
Result<std::vector<FitTypeRecord>> list_fit_ship_records(FittingDb& db, staticdata::SdeDb& sde);
bool fit_ship_less(const FitTypeRecord& a, const FitTypeRecord& b);
Result<std::vector<FitTypeRecord>> load_fit_types(FittingDb& db, const std::vector<std::int64_t>& ids);
Result<std::vector<FitTypeRecord>> query_fit_charges(FittingDb& db, const std::vector<std::int64_t>& groups,
                                                     std::optional<std::int64_t> limit,
                                                     std::optional<std::int64_t> charge_size);
Result<std::vector<std::int64_t>> load_charge_groups(FittingDb& db, std::int64_t type_id);
Result<std::optional<std::int64_t>> load_charge_size(FittingDb& db, std::int64_t type_id);
Result<std::optional<double>> load_attr_value(FittingDb& db, std::int64_t type_id, std::int64_t attr_id);
Result<std::vector<FitSkill>> load_fit_skills(FittingDb& db);

// Words that mark a static-data ship as not a real hull (skins, blueprints, test ships…).
inline constexpr std::string_view kFitShipExcludedWords[] = {"礼券", "模块", "涂装", "舰船适性", "GFX", "蓝图", "测试"};

}  // namespace orvelle::fitting
