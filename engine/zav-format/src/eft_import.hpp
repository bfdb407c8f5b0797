#pragma once
// An EFT text as the fitting page imports it: what the game would fit on the hull, completed as post_load
// completes a fit, and every line it would not fit, with why.
#include <string_view>
#include <vector>

#include "eft.hpp"

namespace zav_format::eft {

struct ImportedFit {
    zav_dogma_engine::fit::Fit fit;
    std::vector<ItemLine> item_lines;  // one per item of `fit`
    std::vector<SkippedLine> skipped;  // in line order
};

// Reads leniently (load_eft_lines) and leaves out what the game refuses to fit, each as a skipped line with its
// reason: a module the hull may not carry (the validation's "ship_restricted", "capital_item", "structure_item",
// "ship_item", "rig_size"), a second subsystem for one position ("subsystem_taken"), a second implant or booster
// for one slot ("slot_taken"). The other modules are then fitted in the order of the text, each against those
// fitted before it; a line is told the first rule that stops it: past its hardpoints ("no_hardpoint"), past its
// group's or type's fitted limit ("max_group", "max_type"), no slot of its rack left free ("no_free_slot"). A
// charge its module cannot load ("charge_group", "charge_size") is taken out of the module. The rest is completed
// by post_load with the pilot's `character`. Errors of the text as a whole throw as load_eft's do.
ImportedFit import_eft(const zav_data::Sde& sde, const zav_data::NameTable* names, std::string_view text,
                       const zav_dogma_engine::fit::Character& character);

}  // namespace zav_format::eft
