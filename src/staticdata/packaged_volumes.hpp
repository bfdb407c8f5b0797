#pragma once
#include <cstdint>
#include <optional>

namespace orvelle::staticdata {

// A ship's volume when packaged, by its group (and the few hulls the game sizes apart from their group);
// none for every other type. The static data carries only the assembled volume of a ship, which is
// what it takes with its fittings on, never what it takes in a hangar, a cargo hold or a contract.
std::optional<double> packaged_ship_volume(std::int64_t group_id, std::int64_t type_id);

// The volume one unit takes when stored or moved: the packaged volume of a ship, else `volume`.
double stored_volume(std::int64_t group_id, std::int64_t type_id, double volume);

}  // namespace orvelle::staticdata
