#pragma once
#include <algorithm>

#include "inventory/characters.hpp"

// What a character's skills take off a job. Skills only shorten jobs, none saves material: Industry takes 4 %
// and Advanced Industry 3 % a level off manufacturing, Reactions 4 % a level off reactions.
namespace orvelle::industry {

inline double manufacturing_skill_time_bonus(const inventory::IndustrySkills& s) {
    return 1.0 - (1.0 - 0.04 * std::clamp(s.industry, 0, 5)) * (1.0 - 0.03 * std::clamp(s.advanced_industry, 0, 5));
}

inline double reaction_skill_time_bonus(const inventory::IndustrySkills& s) { return 0.04 * std::clamp(s.reactions, 0, 5); }

}  // namespace orvelle::industry
