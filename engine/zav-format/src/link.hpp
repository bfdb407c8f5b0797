#pragma once
// Fit links of the other kinds: comma-separated item lists in three versions, named by a kind word.
#include <string_view>

#include "fit.hpp"
#include "sde/data.hpp"

namespace zav_format {

zav_dogma_engine::fit::Fit load_link(const zav_data::Sde& sde, std::string_view kind, std::string_view payload);

}  // namespace zav_format
