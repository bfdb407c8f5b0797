#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/dispatcher.hpp"
#include "util/json.hpp"
#include "util/result.hpp"
#include "util/sqlite.hpp"

namespace orvelle::state { class CacheDb; struct AppState; }

namespace orvelle::inventory {

// One row of `characters`: the four planetary skills as columns, further skill levels in `skills_json`.
struct CharacterRecord {
    std::int64_t id = 0;
    std::string name;
    std::int32_t skill_planetology = 0;
    std::int32_t skill_advanced_planetology = 0;
    std::int32_t skill_planetology_theory = 0;
    std::int32_t skill_command_center_upgrades = 0;
    std::string skills_json = "{}";
    std::int64_t updated_at = 0;
    bool operator==(const CharacterRecord&) const = default;
};
void to_json(Json& j, const CharacterRecord& c);

// The levels the manufacturing and invention calculators take; 0 when nothing is known.
struct IndustrySkills {
    std::int32_t industry = 0;
    std::int32_t advanced_industry = 0;
    std::int32_t encryption = 0;
    std::int32_t science_1 = 0;
    std::int32_t science_2 = 0;
    std::int32_t reactions = 0;
    bool operator==(const IndustrySkills&) const = default;
};

Result<CharacterRecord> read_character_row(const util::sqlite::Statement& row);
// Every character, by id; the first unreadable row fails the whole list.
Result<std::vector<CharacterRecord>> load_characters(state::CacheDb& db);
// Filters the whole list in memory.
Result<std::optional<CharacterRecord>> load_character(state::CacheDb& db, std::int64_t id);
// The character's industry levels from its `skills_json`, each clamped to 0..5; zeros on any failure.
IndustrySkills character_industry_skills(state::AppState& state, std::optional<std::int64_t> character_id);
// The levels of a `skills_json` text; zeros when it is not a JSON object.
IndustrySkills industry_skills_from_json(const std::string& skills_json);

// The character and its planets, both or neither.
Result<void> delete_character_rows(state::CacheDb& db, std::int64_t id);

// Commands
Result<Json> list_characters(core::CommandContext& ctx);
Result<Json> upsert_character(core::CommandContext& ctx);
Result<Json> delete_character(core::CommandContext& ctx);

}  // namespace orvelle::inventory
