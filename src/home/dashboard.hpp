#pragma once
#include <string_view>

#include "home/home_lookups.hpp"
#include "home/home_records.hpp"
#include "util/result.hpp"

namespace orvelle::staticdata { class SdeDb; }

namespace orvelle::home {

// The dashboard of the last hour for "tranquility", "dawn" or "serenity" (matched byte for byte), fetched
// afresh on every call. Only an unknown server or a client that cannot be built fails; every outside
// failure leaves its part of the answer empty. `kb_cookie` is handed to the Serenity branch alone.
Result<HomeDashboard> build_home_dashboard(staticdata::SdeDb& sde, std::string_view server_id,
                                           std::string_view kb_cookie, const HomeEnv& env);

}  // namespace orvelle::home
