#pragma once
#include <cstdint>
#include <string_view>

#include "util/result.hpp"

namespace orvelle::staticdata { class SdeDb; }

namespace orvelle::staticdata {

// The Chinese servers' type names the program carries: a JSON document with "version", "names"
// (id → Chinese name), "extra_types" (id → Chinese name of a type to add) and "extra_groups" (id → group).
std::string_view name_overlay_document();

// Writes the overlay into "sde.sqlite" once per overlay version, recorded under "serenity_overlay" in `meta`.
// All of it, the marker last, goes in one transaction: a failed run leaves the database as it was and is
// repeated in full at the next start. Returns the number of changed rows (0 when already applied).
Result<std::uint64_t> apply_name_overlay(staticdata::SdeDb& sde, std::string_view document = name_overlay_document());

}  // namespace orvelle::staticdata
