#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/dispatcher.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace orvelle::state { class CacheDb; }
namespace orvelle::util::sqlite { class Database; }

namespace orvelle::planetary {

inline constexpr double kDefaultCustomsTaxRate = 0.04;
inline constexpr double kHighSecTaxRate = 0.17;
inline constexpr double kMaxCustomsTaxRate = 0.1;
inline constexpr double kDefaultStorageCapacity = 42000;
inline constexpr double kDefaultLaunchpadCapacity = 40000;

// One colony of one character: what it makes, how it is fed, its runs per round, customs tax and capacities.
struct PlanetRecord {
    std::int64_t id = 0;
    std::int64_t character_id = 0;
    std::string name;
    std::string planet_type;
    std::optional<std::int64_t> product_p4;      // the product, of any tier
    std::optional<std::string> p1_feeds;         // JSON text of a feed list, kept as text
    std::optional<std::int64_t> schematic_id;
    std::int64_t runs = 0;
    double customs_tax_rate = kDefaultCustomsTaxRate;
    std::string tax_mode = "custom";
    double storage_capacity = kDefaultStorageCapacity;
    double launchpad_capacity = kDefaultLaunchpadCapacity;
    std::optional<std::string> note;
    std::int64_t updated_at = 0;
    bool operator==(const PlanetRecord&) const = default;
};
void to_json(Json& j, const PlanetRecord& p);

// One input of a planet per run.
struct P1Feed {
    std::int64_t type_id = 0;
    double quantity = 0;
    bool operator==(const P1Feed&) const = default;
};
void to_json(Json& j, const P1Feed& f);

// A list of {"type_id", "quantity"} objects or [type id, quantity] pairs, in written order; the parser's text
// on anything else.
Result<std::vector<P1Feed>> parse_p1_feeds(const std::string& text);

PlanetRecord default_planet_record();

// Every planet by character, then id; or one character's planets by id.
Result<std::vector<PlanetRecord>> load_planets(state::CacheDb& db, std::optional<std::int64_t> character_id);
// Inserts (id below 1) or updates the row; the row id. `now` becomes `updated_at`.
Result<std::int64_t> save_planet(state::CacheDb& db, const PlanetRecord& planet, std::int64_t now);
// The same on a connection the caller already holds locked, so that several reads and writes can form one
// transaction that no other command's statement interleaves.
Result<std::vector<PlanetRecord>> load_planets_locked(util::sqlite::Database& conn, std::optional<std::int64_t> character_id);
Result<std::int64_t> save_planet_locked(util::sqlite::Database& conn, const PlanetRecord& planet, std::int64_t now);

// Commands
Result<Json> list_planets(core::CommandContext& ctx);
Result<Json> upsert_planet(core::CommandContext& ctx);
Result<Json> delete_planet(core::CommandContext& ctx);
Result<Json> clear_planet_pins(core::CommandContext& ctx);

}  // namespace orvelle::planetary
