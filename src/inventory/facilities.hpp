#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/dispatcher.hpp"
#include "util/json.hpp"
#include "util/result.hpp"
#include "util/sqlite.hpp"

namespace orvelle::state { class CacheDb; }

namespace orvelle::inventory {

// One row of `facilities`: a structure the user works with, its bonuses written by hand as JSON.
struct FacilityRecord {
    std::int64_t id = 0;
    std::string name;
    std::string kind;
    double capacity_m3 = 0;  // 0: the kind's default
    std::string bonus_json = "{}";
    std::int64_t updated_at = 0;
    bool operator==(const FacilityRecord&) const = default;
};
void to_json(Json& j, const FacilityRecord& f);

// The fractions a calculator reads out of `bonus_json`.
struct FacilityBonuses {
    double material_bonus = 0;   // 0..0.9
    double time_bonus = 0;       // 0..0.9
    double invention_bonus = 0;  // -0.9..0.9
    bool operator==(const FacilityBonuses&) const = default;
};
// Bad JSON, or anything but an object, reads as no bonus at all; it is never an error.
FacilityBonuses read_facility_bonuses(const std::string& bonus_json);

Result<FacilityRecord> read_facility_row(const util::sqlite::Statement& row);
Result<std::vector<FacilityRecord>> load_facilities(state::CacheDb& db);
Result<void> delete_facility_row(state::CacheDb& db, std::int64_t id);

// Commands
Result<Json> list_facilities(core::CommandContext& ctx);
Result<Json> upsert_facility(core::CommandContext& ctx);
Result<Json> delete_facility(core::CommandContext& ctx);

}  // namespace orvelle::inventory
