/*
 * Tells which raw resources a planet type yields and whether a product can be made there. The
 * yields are read from the static data once and kept in the recipe index; the raw resources of a
 * type come from walking its recipes down to P0 and are memoised in the same index.
 * cannot_make_reason joins the two and turns a mismatch into a sentence for the user. Without a
 * yields table the checks claim nothing, which is different from a planet that yields nothing.
 */
#include "planetary/planet_resources.hpp"

#include "planetary/colony_layout.hpp"
#include "planetary/planet_recipes.hpp"
#include "staticdata/sde_db.hpp"
#include "util/text.hpp"

namespace orvelle::planetary {
namespace {

constexpr const char* kHasResourcesSql =
    "SELECT COUNT(*) FROM sqlite_master WHERE type = 'table' AND name = 'planet_resources'";
constexpr const char* kResourcesSql = "SELECT planet_type, type_id FROM planet_resources ORDER BY planet_type, type_id";

// Prefers the Chinese name and falls back to the default one.
Result<std::string> shown_name(PlanetRecipes& index, staticdata::SdeDb& sde, std::int64_t type_id) {
    auto display = TRY(type_name_or_fallback(index.memo, sde, type_id));
    return display.name_cn ? *display.name_cn : display.name;
}

}  // namespace

Result<PlanetResources> load_planet_resources(staticdata::SdeDb& sde) {
    auto conn = sde.connection();
    PlanetResources out;
    {
        // Asking sqlite_master first keeps a database without the table from failing on the second
        // query; it gives empty yields instead.
        auto has = TRY(conn->cached(kHasResourcesSql));
        if (!TRY(has->step()) || has->i64(0) == 0) return out;
    }
    auto stmt = TRY(conn->cached(kResourcesSql));
    while (TRY(stmt->step())) out.yields[stmt->text(0)].insert(stmt->i64(1));
    return out;
}

// The pointer leads into the index and lives no longer than it. A failed read stores nothing, so
// the next call tries again.
Result<const PlanetResources*> planet_resources_of(PlanetRecipes& index, staticdata::SdeDb& sde) {
    if (!index.planet_resources) index.planet_resources = TRY(load_planet_resources(sde));
    return &*index.planet_resources;
}

// Returns the table's own spelling, so callers can compare it exactly or use it as a key into the
// yields.
std::optional<std::string_view> canonical_planet_type(std::string_view text) {
    const auto trimmed = util::trim_unicode(text);
    for (const auto& t : PLANET_TYPES)
        if (util::iequals_ascii(trimmed, t.value)) return t.value;
    return std::nullopt;
}

std::string planet_type_caption(std::string_view value) {
    for (const auto& t : PLANET_TYPES)
        if (t.value == value) return std::string(t.label) + "（" + std::string(t.value) + "）";
    return std::string(value);
}

Result<std::set<std::int64_t>> raw_resources(PlanetRecipes& index, staticdata::SdeDb& sde, std::int64_t type_id) {
    if (auto hit = index.raw_resources.find(type_id); hit != index.raw_resources.end()) return hit->second;
    std::set<std::int64_t> out;
    // Marked before the walk, so a recipe cycle in broken data ends instead of recursing forever.
    index.raw_resources[type_id] = {};
    const std::string tier = TRY(type_tier_label(index, sde, type_id));
    // A P0 ends the walk. Results are sets, so a resource reached through several inputs is listed
    // once.
    if (tier == "P0") {
        out.insert(type_id);
    } else if (const auto* recipe = find_planet_recipe(index, type_id)) {
        const auto inputs = recipe->inputs;  // copied: the walk below may grow the index
        for (const auto& [input, quantity] : inputs) {
            auto under = TRY(raw_resources(index, sde, input));
            out.insert(under.begin(), under.end());
        }
    }
    index.raw_resources[type_id] = out;
    return out;
}

Result<std::vector<std::int64_t>> unyielded_resources(PlanetRecipes& index, staticdata::SdeDb& sde, std::int64_t input,
                                                      std::string_view planet_type) {
    const auto& resources = *TRY(planet_resources_of(index, sde));
    const auto value = canonical_planet_type(planet_type);
    if (!value || resources.yields.empty()) return std::vector<std::int64_t>{};
    auto found = resources.yields.find(*value);
    static const std::set<std::int64_t> nothing;
    // A known planet type without rows yields nothing, so all the raw resources under the input
    // are reported missing.
    const auto& yields = found == resources.yields.end() ? nothing : found->second;
    std::vector<std::int64_t> missing;
    for (auto raw : TRY(raw_resources(index, sde, input)))
        if (!yields.count(raw)) missing.push_back(raw);
    return missing;
}

Result<std::optional<std::string>> cannot_make_reason(PlanetRecipes& index, staticdata::SdeDb& sde, std::int64_t product,
                                                      const std::string& tier, std::string_view planet_type) {
    const auto& resources = *TRY(planet_resources_of(index, sde));
    const auto value = canonical_planet_type(planet_type);
    // An empty table must be ruled out before the next check, or all planet types would be
    // reported as unable to hold a colony.
    if (!value || resources.yields.empty()) return std::optional<std::string>{};
    const std::string caption = planet_type_caption(*value);
    // No extractor works on it, so no command centre stands there either.
    if (!resources.yields.count(*value)) return std::optional<std::string>{caption + "上不能建立殖民地"};
    if (tier == "P4" && *value != "Barren" && *value != "Temperate")
        return std::optional<std::string>{"高温工厂只能建在贫瘠（Barren）或温带（Temperate）行星，" + caption + "不行"};
    // P2 and P3 pass here, and so does a P4 whose planet passed the check above; a P1 alone
    // depends on what the ground yields.
    if (tier != "P1") return std::optional<std::string>{};
    std::vector<std::string> names;
    for (auto raw : TRY(unyielded_resources(index, sde, product, *value))) names.push_back(TRY(shown_name(index, sde, raw)));
    if (names.empty()) return std::optional<std::string>{};
    return std::optional<std::string>{caption + "不产出" + quoted_names(names)};
}

std::string quoted_names(const std::vector<std::string>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size() && i < 4; ++i) out += (i ? "、「" : "「") + names[i] + "」";
    // Four names print without a count; with five, the fifth is left out and the count says 5.
    if (names.size() > 4) out += "等 " + std::to_string(names.size()) + " 种";
    return out;
}

}  // namespace orvelle::planetary
