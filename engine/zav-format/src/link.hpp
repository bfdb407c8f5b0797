#pragma once
// Fit links of the other kinds: comma-separated item lists in three versions, named by a kind word.
#include <string_view>

#include "fit.hpp"
#include "sde/data.hpp"

namespace zav_format {

// `names` lets an "eft" link name its items in any language the name table holds (none: English only).
zav_dogma_engine::fit::Fit load_link(const zav_data::Sde& sde, std::string_view kind, std::string_view payload,
                                     const zav_data::NameTable* names = nullptr);

}  // namespace zav_format
