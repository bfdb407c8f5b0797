/*
 * Folds blueprint parts of one type into a single row and words the outcome for the user. The
 * merge fills an originals row and a copies row side by side in one pass and picks between them
 * only at the end, so the order of the parts does not matter. Its result, row plus tallies, is
 * what the outcome text is built from; the describing text needs just a row, merged or not.
 */
#include "inventory/blueprint_merge.hpp"

#include <algorithm>
#include <optional>

#include "util/saturating.hpp"

namespace orvelle::inventory {
namespace {

// An empty side means not known and is passed over, not taken as 0: 10 and none give 10, and the
// result is empty only when both sides are.
template <class T, class Pick>
std::optional<T> merge_pick(const std::optional<T>& a, const std::optional<T>& b, Pick better) {
    if (a && b) return better(*a, *b);
    return a ? a : b;
}
template <class T>
std::optional<T> highest_of(const std::optional<T>& a, const std::optional<T>& b) {
    return merge_pick(a, b, [](T x, T y) { return std::max(x, y); });
}
template <class T>
std::optional<T> lowest_of(const std::optional<T>& a, const std::optional<T>& b) {
    return merge_pick(a, b, [](T x, T y) { return std::min(x, y); });
}

std::string level_text(const char* label, const std::optional<std::int32_t>& value) {
    return std::string(label) + " " + (value ? std::to_string(*value) + "%" : std::string("—"));
}

std::string levels_text(const BlueprintRecord& row) { return level_text("ME", row.me) + " / " + level_text("TE", row.te); }

}  // namespace

BlueprintMerge merge_blueprint_parts(std::int64_t type_id, const std::vector<BlueprintRecord>& parts) {
    BlueprintMerge merge;
    BlueprintRecord originals{.type_id = type_id, .remaining_runs = -1, .is_original = true};
    BlueprintRecord copies{.type_id = type_id, .remaining_runs = 0, .is_original = false};
    for (const auto& part : parts) {
        // A part counts as at least one blueprint, so a quantity of 0 or -1 still adds 1.
        const std::int64_t count = std::max<std::int64_t>(part.quantity, 1);
        if (part.is_original) {
            merge.originals = util::saturating_add(merge.originals, count);
            originals.quantity = util::saturating_add(originals.quantity, count);
            originals.me = highest_of(originals.me, part.me);
            originals.te = highest_of(originals.te, part.te);
        } else {
            merge.copies = util::saturating_add(merge.copies, count);
            copies.quantity = util::saturating_add(copies.quantity, count);
            // Negative runs are floored at 0 so that they cannot eat into the sum: parts with 7,
            // -1 and 14 runs give 21.
            copies.remaining_runs = util::saturating_add(copies.remaining_runs, std::max<std::int64_t>(part.remaining_runs, 0));
            copies.me = lowest_of(copies.me, part.me);
            copies.te = lowest_of(copies.te, part.te);
            copies.max_runs = highest_of(copies.max_runs, part.max_runs);
        }
    }
    // One original outweighs any number of copies. An empty list ends up with the copies row, 0
    // runs and both tallies at 0.
    merge.row = merge.originals > 0 ? originals : copies;
    return merge;
}

std::string describe_blueprints(const BlueprintRecord& row) {
    const std::string count = std::to_string(std::max<std::int64_t>(row.quantity, 1));
    if (row.is_original) return count + " 张原图（" + levels_text(row) + "）";
    return count + " 张拷贝（" + levels_text(row) + "，流程 " + std::to_string(row.remaining_runs) + "）";
}

std::string merge_outcome(const BlueprintMerge& merge) {
    const auto& row = merge.row;
    if (!row.is_original)
        return "保留 " + std::to_string(row.quantity) + " 张拷贝，流程合计 " + std::to_string(row.remaining_runs) +
               "，取其中最低 " + levels_text(row);
    // The "highest of" remark needs more than one original, as a single one leaves nothing to
    // choose from.
    std::string text = "保留 " + std::to_string(row.quantity) + " 张原图（" + levels_text(row) +
                       (merge.originals > 1 ? "，取其中最高" : "") + "）";
    if (merge.copies > 0) text += "；原图优先，" + std::to_string(merge.copies) + " 张拷贝未计入";
    return text;
}

}  // namespace orvelle::inventory
