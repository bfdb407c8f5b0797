#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

#include "staticdata/sde_db.hpp"

namespace orvelle::staticdata {

// Which types a search lists: any published type, those a plan can make, or those invention leads to.
enum class TypeSearch { any, buildable, inventable };
Result<std::vector<TypeInfo>> search_types(SdeDb& sde, std::string_view query, std::int64_t limit, TypeSearch scope);

}  // namespace orvelle::staticdata
