#pragma once
// Writes the fitting engine's "sde.dat" and "names.dat" from the generator's engine-input database and the
// hand-written derived tables. The same input always gives the same bytes.
#include <filesystem>
#include <string>

namespace zav_write {

struct Counts {
    std::size_t types = 0, attributes = 0, effects = 0, names = 0;
};

// Throws std::runtime_error with the failing step (an unknown attribute name in a table, a bad row…).
Counts write_engine_files(const std::filesystem::path& input_db, const std::filesystem::path& tables_dir,
                          const std::filesystem::path& out_dir);

}  // namespace zav_write
