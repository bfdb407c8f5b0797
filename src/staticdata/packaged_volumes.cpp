#include "staticdata/packaged_volumes.hpp"

#include <algorithm>
#include <iterator>

namespace orvelle::staticdata {
namespace {

struct Packaged {
    std::int64_t id;
    double volume;  // m³
};

// Source: the game's repackaged volumes, as the client shows them ("packaged" in a ship's information
// window) for the game version of our static data (mid-2024). The static data export has no such
// field. One figure per ship group (group ids of category 6); the capsule and the unpublished citizen
// hulls cannot be repackaged and keep their own volume. Sorted by group id.
constexpr Packaged kByGroup[] = {
    {25, 2'500},          // Frigate
    {26, 10'000},         // Cruiser
    {27, 50'000},         // Battleship
    {28, 20'000},         // Hauler
    {30, 10'000'000},     // Titan
    {31, 500},            // Shuttle
    {237, 2'500},         // Corvette
    {324, 2'500},         // Assault Frigate
    {358, 10'000},        // Heavy Assault Cruiser
    {380, 20'000},        // Deep Space Transport
    {381, 50'000},        // Elite Battleship
    {419, 15'000},        // Combat Battlecruiser
    {420, 5'000},         // Destroyer
    {463, 3'750},         // Mining Barge
    {485, 1'000'000},     // Dreadnought
    {513, 1'000'000},     // Freighter
    {540, 15'000},        // Command Ship
    {541, 5'000},         // Interdictor
    {543, 3'750},         // Exhumer
    {547, 1'000'000},     // Carrier
    {659, 1'000'000},     // Supercarrier
    {830, 2'500},         // Covert Ops
    {831, 2'500},         // Interceptor
    {832, 10'000},        // Logistics
    {833, 10'000},        // Force Recon Ship
    {834, 2'500},         // Stealth Bomber
    {883, 1'000'000},     // Capital Industrial Ship
    {893, 2'500},         // Electronic Attack Ship
    {894, 10'000},        // Heavy Interdiction Cruiser
    {898, 50'000},        // Black Ops
    {900, 50'000},        // Marauder
    {902, 1'000'000},     // Jump Freighter
    {906, 10'000},        // Combat Recon Ship
    {941, 500'000},       // Industrial Command Ship (the Orca; the Porpoise below)
    {963, 5'000},         // Strategic Cruiser
    {1022, 500},          // Prototype Exploration Ship
    {1201, 15'000},       // Attack Battlecruiser
    {1202, 20'000},       // Blockade Runner
    {1283, 2'500},        // Expedition Frigate
    {1305, 5'000},        // Tactical Destroyer
    {1527, 2'500},        // Logistics Frigate
    {1534, 5'000},        // Command Destroyer
    {1538, 1'000'000},    // Force Auxiliary
    {1972, 10'000},       // Flag Cruiser
    {4594, 1'000'000},    // Lancer Dreadnought
};

// Hulls sized apart from the rest of their group.
constexpr Packaged kByType[] = {
    {42244, 50'000},  // Porpoise (Industrial Command Ship)
};

constexpr bool by_id(const Packaged& a, const Packaged& b) { return a.id < b.id; }
static_assert(std::is_sorted(std::begin(kByGroup), std::end(kByGroup), by_id), "looked up by binary search");
static_assert(std::is_sorted(std::begin(kByType), std::end(kByType), by_id), "looked up by binary search");

std::optional<double> find(const Packaged* begin, const Packaged* end, std::int64_t id) {
    auto it = std::lower_bound(begin, end, id, [](const Packaged& p, std::int64_t key) { return p.id < key; });
    if (it == end || it->id != id) return std::nullopt;
    return it->volume;
}

}  // namespace

std::optional<double> packaged_ship_volume(std::int64_t group_id, std::int64_t type_id) {
    if (auto volume = find(std::begin(kByType), std::end(kByType), type_id)) return volume;
    return find(std::begin(kByGroup), std::end(kByGroup), group_id);
}

double stored_volume(std::int64_t group_id, std::int64_t type_id, double volume) {
    return packaged_ship_volume(group_id, type_id).value_or(volume);
}

}  // namespace orvelle::staticdata
