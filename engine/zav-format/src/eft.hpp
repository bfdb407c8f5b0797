#pragma once
// EFT, the game's own plain-text fitting format, with the mutation blocks fitting tools exchange.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fit.hpp"
#include "sde/data.hpp"

namespace zav_format::eft {

// Throws zav_data::Error with the first error met; nothing partial is returned.
zav_dogma_engine::fit::Fit load_eft(const zav_data::Sde& sde, const zav_data::NameTable* names, std::string_view text);

// A line of the text that did not go into the fit as written, and why.
struct SkippedLine {
    std::uint32_t line = 0;  // from 1, in the text given
    std::string text;        // the line, trimmed
    // "unknown_type", "unknown_charge", "no_slot"; the import adds the fitting rules' reasons (eft_import.hpp)
    std::string reason;
    std::optional<std::string> slot;  // the rack or hardpoint concerned
    std::optional<double> allowed;    // how many the hull or the rule allows
    bool charge_only = false;         // the module went in, its charge did not
    bool operator==(const SkippedLine&) const = default;
};

// Where an item was read: its line, from 1, and the line trimmed.
struct ItemLine {
    std::uint32_t line = 0;
    std::string text;
    bool operator==(const ItemLine&) const = default;
};

struct LinedFit {
    zav_dogma_engine::fit::Fit fit;
    std::vector<ItemLine> item_lines;  // one per item of `fit`
    std::vector<SkippedLine> skipped;  // in line order
};

// As load_eft, but a line naming a type the data does not know, or a type that fits no slot, is left out and
// listed (an unknown charge leaves its module without one) instead of failing the whole text.
LinedFit load_eft_lines(const zav_data::Sde& sde, const zav_data::NameTable* names, std::string_view text);
std::string save_eft(const zav_data::Sde& sde, const zav_dogma_engine::fit::Fit& fit);

}  // namespace zav_format::eft
