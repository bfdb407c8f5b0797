#pragma once
// Completes a fit read from a format that leaves the mode, module states, flying drones and launched
// fighters open, into one the game would allow.
#include <cstddef>
#include <vector>

#include "fit.hpp"
#include "sde/data.hpp"

namespace zav_format {

// `origins`, when given, receives for each item of the result the position of the input item it came from.
zav_dogma_engine::fit::Fit post_load(const zav_data::Sde& sde, const zav_dogma_engine::fit::Fit& fit,
                                     std::vector<std::size_t>* origins = nullptr);

}  // namespace zav_format
