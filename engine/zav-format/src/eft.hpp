#pragma once
// EFT, the game's own plain-text fitting format, with the mutation blocks fitting tools exchange.
#include <string>
#include <string_view>

#include "fit.hpp"
#include "sde/data.hpp"

namespace zav_format::eft {

// Throws zav_data::Error with the first error met; nothing partial is returned.
zav_dogma_engine::fit::Fit load_eft(const zav_data::Sde& sde, const zav_data::NameTable* names, std::string_view text);
std::string save_eft(const zav_data::Sde& sde, const zav_dogma_engine::fit::Fit& fit);

}  // namespace zav_format::eft
