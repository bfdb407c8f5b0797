#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "inventory/inventory_records.hpp"

namespace orvelle::inventory {

// The stock keeps one row per blueprint type, so every stack of a type (pasted lines, the row already stored)
// folds into one record by one rule:
// - any original among them: the row is the originals, their count and their levels (the highest ME and TE
//   among them); copies are left out, their levels say nothing of the original's;
// - copies only: their count, their runs added up, the lowest ME and TE among them (what every one of them
//   can at least do) and the largest maximum runs.
// A part's `remaining_runs` is the runs of the whole part (runs per copy times its count), -1 for originals.
struct BlueprintMerge {
    BlueprintRecord row;
    std::int64_t originals = 0;  // blueprints among the parts, by kind
    std::int64_t copies = 0;
    // Copies the row leaves out because originals are there.
    std::int64_t dropped_copies() const { return row.is_original ? copies : 0; }
};
BlueprintMerge merge_blueprint_parts(std::int64_t type_id, const std::vector<BlueprintRecord>& parts);

// "2 张原图（ME 10% / TE 20%）", "3 张拷贝（ME 8% / TE 16%，流程 21）": one part or a merged row.
std::string describe_blueprints(const BlueprintRecord& row);
// What the merged row keeps, and what it leaves out.
std::string merge_outcome(const BlueprintMerge& merge);

}  // namespace orvelle::inventory
