#pragma once
// The game's ship DNA: "hull:type;count:type_;count::".
#include <string_view>

#include "fit.hpp"
#include "sde/data.hpp"

namespace zav_format {

zav_dogma_engine::fit::Fit load_dna(const zav_data::Sde& sde, std::string_view text);

}  // namespace zav_format
