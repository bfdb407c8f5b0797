#pragma once
#include <filesystem>
#include <memory>

#include "fitting/fitting_db.hpp"
#include "staticdata/map_db.hpp"
#include "staticdata/sde_db.hpp"

// The static-data steps of setup, each logging its own lines.
namespace orvelle::app {

// "sde.sqlite" of the data folder with the Chinese name overlay applied; null when it did not open.
// An overlay failure is logged and the database is used as it is.
std::shared_ptr<staticdata::SdeDb> open_static_data(const std::filesystem::path& data_dir);

// Both star maps; a map that fails to open is logged and stays empty inside the result.
std::shared_ptr<staticdata::MapDbs> open_star_maps(const std::filesystem::path& data_dir);

// "fitting.sqlite" of the data folder; null when it did not open, and start-up goes on without it.
std::shared_ptr<fitting::FittingDb> open_fitting_data(const std::filesystem::path& data_dir);

}  // namespace orvelle::app
