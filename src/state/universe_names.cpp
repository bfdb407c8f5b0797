/*
 * Turns ids into names by posting them in chunks and merging the replies into one map.
 * post_universe_names filters and splits the ids, and read_universe_names checks each reply before
 * anything of it is merged, so a bad chunk costs only its own names.
 */
#include "state/universe_names.hpp"

#include <algorithm>
#include <vector>

#include "state/esi_client.hpp"
#include "util/strict_json.hpp"

namespace orvelle::state {

std::optional<std::map<std::int64_t, std::string>> read_universe_names(std::string_view body) {
    auto parsed = util::parse_reply_json(body);
    if (!parsed || !parsed->is_array()) return std::nullopt;
    std::map<std::int64_t, std::string> names;
    for (const auto& entry : *parsed) {
        if (!entry.is_object()) return std::nullopt;
        auto id = entry.find("id");
        auto name = entry.find("name");
        if (id == entry.end() || name == entry.end()) return std::nullopt;
        auto id_value = util::strict_i64(*id);
        const std::string* text = util::strict_text(*name);
        // Leaving here discards the names gathered so far, so the caller gets a whole reply or
        // none.
        if (!id_value || !text) return std::nullopt;
        names.insert_or_assign(*id_value, *text);
    }
    return names;
}

std::map<std::int64_t, std::string> post_universe_names(util::http::Client& client, const EsiEndpoint& endpoint,
                                                        std::span<const std::int64_t> ids, std::size_t chunk) {
    std::vector<std::int64_t> wanted;
    wanted.reserve(ids.size());
    std::copy_if(ids.begin(), ids.end(), std::back_inserter(wanted), [](std::int64_t id) { return id > 0; });
    std::map<std::int64_t, std::string> names;
    // With a chunk of 0 the loop below would never advance, so it must be stopped here.
    if (wanted.empty() || chunk == 0) return names;

    const std::string url = build_esi_url(endpoint, "/universe/names/");
    for (std::size_t start = 0; start < wanted.size(); start += chunk) {
        // The last chunk may be short: 2000 ids at 900 go as 0–899, 900–1799 and 1800–1999.
        auto end = std::min(wanted.size(), start + chunk);
        // Parentheses matter: with braces the JSON library can wrap the array in a second one.
        nlohmann::json body(std::vector<std::int64_t>(wanted.begin() + static_cast<std::ptrdiff_t>(start),
                                                      wanted.begin() + static_cast<std::ptrdiff_t>(end)));
        auto response = client.post(url, body.dump(), {{"Content-Type", "application/json"}}, kUniverseNamesMaxBytes);
        if (!response || response->status < 200 || response->status > 299) continue;
        auto chunk_names = read_universe_names(response->body);
        if (!chunk_names) continue;
        for (auto& [id, name] : *chunk_names) names.insert_or_assign(id, std::move(name));
    }
    return names;
}

}  // namespace orvelle::state
