#pragma once
// Completes a fit read from a format that leaves the mode, module states, flying drones and launched
// fighters open, into one the game would allow.
#include "fit.hpp"
#include "sde/data.hpp"

namespace zav_format {

zav_dogma_engine::fit::Fit post_load(const zav_data::Sde& sde, const zav_dogma_engine::fit::Fit& fit);

}  // namespace zav_format
