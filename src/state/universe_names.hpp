#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>

#include "state/server_profile.hpp"
#include "util/http_client.hpp"

namespace orvelle::state {

// The game API takes at most this many ids per names request.
inline constexpr std::size_t kUniverseNamesChunk = 900;
// A names reply of a whole chunk is well under 200 KB; a longer one is no names reply.
inline constexpr std::size_t kUniverseNamesMaxBytes = 1024 * 1024;

// Names of ids through POST "/universe/names/" on the endpoint (its data source as the query key, no
// language key). Ids of 0 or below are dropped; the rest go in the order given, `chunk` at a time, one
// request after the other. A chunk that cannot be sent, answers outside 200–299 or with anything but an
// array of {id, name} objects (one bad element spoils its chunk) is skipped and the next one is asked;
// a later entry for the same id replaces an earlier one. Never fails: unnamed ids are simply absent.
std::map<std::int64_t, std::string> post_universe_names(util::http::Client& client, const EsiEndpoint& endpoint,
                                                        std::span<const std::int64_t> ids,
                                                        std::size_t chunk = kUniverseNamesChunk);

// One names reply: id → name, or none when it is not an array of objects with an integer `id` and a
// text `name` (other keys ignored).
std::optional<std::map<std::int64_t, std::string>> read_universe_names(std::string_view body);

}  // namespace orvelle::state
