#include "app/data_dir.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "core/identity.hpp"
#include "util/log.hpp"
#include "util/text.hpp"
#include "util/error_text.hpp"

namespace orvelle::app {
namespace {

std::filesystem::path home_dir() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    if (const passwd* entry = getpwuid(getuid()); entry && entry->pw_dir) return entry->pw_dir;
    return std::filesystem::current_path();
}

namespace fs = std::filesystem;

constexpr const char* kSdeFile = "sde.sqlite";
constexpr const char* kFittingFile = "fitting.sqlite";
constexpr const char* kSdeMarker = "sde.version";
constexpr const char* kFittingMarker = "fitting.version";

bool is_file(const fs::path& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

bool is_non_empty_file(const fs::path& path) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    return !ec && size > 0;
}

// A marker is current when its text, trimmed, is the version; missing or unreadable is stale.
bool marker_is_current(const fs::path& marker, std::string_view version) {
    std::ifstream in(marker, std::ios::binary);
    if (!in) return false;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return false;
    return util::trim_unicode(text) == version;
}

void write_marker(const fs::path& marker, std::string_view version) {
    std::ofstream out(marker, std::ios::binary | std::ios::trunc);
    out << version;  // a failed write only means the copy is tried again at the next start
}

// Tries the sources in order until one copy succeeds.
bool copy_from_first_source(const std::vector<fs::path>& sources, const char* file, const fs::path& target) {
    for (const auto& source : sources)
        if (copy_data_file(source / file, target / file)) return true;
    return false;
}

bool is_prefilled_state_db(const std::string& name) {
    return name.starts_with("cache_") && name.ends_with(".sqlite");
}

}  // namespace

std::filesystem::path default_data_dir() {
    std::filesystem::path base;
    // Only an absolute XDG_DATA_HOME counts; a relative one is ignored, as the base-directory rules say.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg == '/') base = xdg;
    else base = home_dir() / ".local" / "share";
    auto dir = base / core::kIdentifier / "datas";
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    if (error) log::warn("[warn]", "创建数据目录失败 " + dir.string() + "：" + error.message());
    return dir;
}

DataDirLocations default_data_dir_locations() {
    DataDirLocations locations;
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    if (!ec && exe.has_parent_path()) {
        locations.exe_dir = exe.parent_path();
        locations.resource_dir = (exe.parent_path() / ".." / "share" / "orvelle").lexically_normal();
    }
    locations.target = default_data_dir();
    return locations;
}

std::vector<fs::path> data_source_dirs(const DataDirLocations& locations) {
    std::vector<fs::path> candidates;
    for (const auto& base : {locations.resource_dir, locations.exe_dir}) {
        if (!base) continue;
        candidates.push_back(*base / "_up_" / "datas");
        candidates.push_back(*base / "datas");
    }
    std::vector<fs::path> sources;
    for (auto& candidate : candidates) {
        if (!is_file(candidate / kSdeFile)) continue;
        if (std::find(sources.begin(), sources.end(), candidate) != sources.end()) continue;
        sources.push_back(std::move(candidate));
    }
    return sources;
}

std::optional<fs::path> engine_files_dir(const DataDirLocations& locations) {
    for (const auto& dir : data_source_dirs(locations))
        if (is_file(dir / "sde.dat")) return dir;
    if (locations.target && is_file(*locations.target / "sde.dat")) return *locations.target;
    return std::nullopt;
}

Result<void> copy_data_file(const fs::path& from, const fs::path& to) {
    fs::path partial = to;
    partial += ".partial";
    std::error_code ec;
    fs::copy_file(from, partial, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::rename(partial, to, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(partial, ignored);
        return Err(util::errno_text(ec));
    }
    return {};
}

fs::path prepare_data_dir(const DataDirLocations& locations) {
    const auto sources = data_source_dirs(locations);

    if (locations.target) {
        const fs::path& target = *locations.target;
        std::error_code ignored;
        fs::create_directories(target, ignored);

        // Static data: the marker is written only right after a successful, non-empty copy, so a failed
        // copy is tried again at the next start.
        bool sde_current = marker_is_current(target / kSdeMarker, kSdeDataVersion);
        if ((!is_file(target / kSdeFile) || !sde_current) && !sources.empty()) {
            if (copy_from_first_source(sources, kSdeFile, target) && is_non_empty_file(target / kSdeFile))
                write_marker(target / kSdeMarker, kSdeDataVersion);
        }

        // Star maps are copied only when missing; the fitting data also when its marker is stale.
        bool fitting_current = marker_is_current(target / kFittingMarker, kFittingDataVersion);
        for (const char* file : {"map_tq.sqlite", "map_dawn.sqlite", kFittingFile}) {
            bool stale = file == std::string_view(kFittingFile) && !fitting_current;
            if ((!is_file(target / file) || stale) && !sources.empty()) copy_from_first_source(sources, file, target);
        }
        if (!fitting_current && is_non_empty_file(target / kFittingFile))
            write_marker(target / kFittingMarker, kFittingDataVersion);

        // Pre-filled state databases: only ever added, so a server's own records are never replaced.
        for (const auto& source : sources) {
            std::error_code ec;
            for (fs::directory_iterator it(source, ec), end; !ec && it != end; it.increment(ec)) {
                std::string name = it->path().filename().string();
                if (!is_prefilled_state_db(name) || fs::exists(target / name, ignored)) continue;
                (void)copy_data_file(it->path(), target / name);
            }
        }

        if (is_file(target / kSdeFile)) return target;
    }
    if (!sources.empty()) return sources.front();
    // Nothing anywhere: the per-user folder still, so opening "sde.sqlite" fails there and is logged.
    if (locations.target) return *locations.target;
    return locations.exe_dir ? *locations.exe_dir / "datas" : fs::path("datas");
}

}  // namespace orvelle::app
