#pragma once
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace orvelle::app {

// The program's data folder: $XDG_DATA_HOME/com.orvelle.desktop/datas (default
// ~/.local/share/com.orvelle.desktop/datas), created when missing. A folder that cannot be created is
// reported on standard error; the state databases then report it again when they open.
std::filesystem::path default_data_dir();

// The versions of the shipped "sde.sqlite" and "fitting.sqlite"; a per-user copy whose marker differs is replaced.
inline constexpr std::string_view kSdeDataVersion = "2026-12-16.2";
inline constexpr std::string_view kFittingDataVersion = "2026-10-30.5";

// Where the shipped data may be: the resource folder (<exe dir>/../share/orvelle), the executable's folder,
// and the per-user target. Any of them may be unknown.
struct DataDirLocations {
    std::optional<std::filesystem::path> resource_dir;
    std::optional<std::filesystem::path> exe_dir;
    std::optional<std::filesystem::path> target;
};
DataDirLocations default_data_dir_locations();

// The folders holding a shipped "sde.sqlite", in the order they are tried, each once.
std::vector<std::filesystem::path> data_source_dirs(const DataDirLocations& locations);

// The folder whose "sde.dat" and "names.dat" the page's fitting engine loads: the first shipped folder
// holding "sde.dat", else the per-user data folder when it holds one; none when no folder has it.
std::optional<std::filesystem::path> engine_files_dir(const DataDirLocations& locations);

// Refreshes the per-user copy of the shipped databases as their markers say and returns the folder every
// database of the run lives in. Never fails: file-system errors show later, when a database does not open.
std::filesystem::path prepare_data_dir(const DataDirLocations& locations);

// Copies a file over the target. The copy goes to a temporary name first and is renamed into place, so an
// interrupted copy never leaves a truncated database behind under the real name.
Result<void> copy_data_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace orvelle::app
