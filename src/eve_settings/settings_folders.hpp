#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dispatcher.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace orvelle::state { struct AppState; }

namespace orvelle::eve_settings {

struct SettingsFile {
    std::int64_t id = 0;
    std::string file;
    std::string path;
    std::uint64_t bytes = 0;
    std::int64_t modified = 0;
    std::string kind;  // "char" or "user"
    std::optional<std::string> name;
};
ORVELLE_JSON_RECORD(SettingsFile, id, file, path, bytes, modified, kind, name)

struct SettingsProfile {
    std::string name;
    std::string dir;
    std::vector<SettingsFile> files;
    std::uint64_t total_bytes = 0;
    std::int64_t latest_modified = 0;
};
ORVELLE_JSON_RECORD(SettingsProfile, name, dir, files, total_bytes, latest_modified)

struct SettingsInstance {
    std::string name;
    std::string dir;
    std::vector<SettingsProfile> profiles;
};
ORVELLE_JSON_RECORD(SettingsInstance, name, dir, profiles)

struct SettingsScan {
    std::string root;
    bool exists = false;
    std::vector<SettingsInstance> instances;
    std::string backup_dir;
    std::uint64_t total_files = 0;
    std::uint64_t total_bytes = 0;
};
ORVELLE_JSON_RECORD(SettingsScan, root, exists, instances, backup_dir, total_files, total_bytes)

struct SettingsKind {
    std::string kind;  // "char" or "user"
    std::int64_t id = 0;
};

inline constexpr std::string_view kProfilePrefix = "settings_";

// The game's settings folder: `LOCALAPPDATA` when set, else the game's Steam Proton prefix when it exists,
// else the default Wine prefix; then "CCP/EVE". "读不到 LOCALAPPDATA 环境变量" when none can be named.
Result<std::filesystem::path> eve_settings_root();
// "eve-settings-backup" beside the data folder (inside it when it has no parent).
std::filesystem::path settings_backup_dir(const state::AppState& state);
std::filesystem::path settings_backup_dir(const std::filesystem::path& data_dir);

std::optional<SettingsKind> classify_settings_file(std::string_view name);
// Last-write time in whole Unix seconds, following links; 0 when unreadable or before 1970.
std::int64_t file_mtime_unix(const std::filesystem::path& path);
SettingsProfile list_profile_files(const std::filesystem::path& profile_dir, const std::string& profile_name);

// A folder name that makes a profile: "settings_" and at least one more byte, or exactly "settings_".
bool is_profile_folder_name(std::string_view folder);
// The profile name of a profile folder: the folder name less one leading "settings_", so that
// "settings_" + name always names the same folder again.
std::string profile_name_of(std::string_view folder);
// Bytes as text: ill-formed UTF-8 becomes U+FFFD, so the text can be written as JSON.
std::string display_text(std::string_view bytes);
std::string display_name(const std::filesystem::path& path);  // of the last component

SettingsScan scan_settings(const std::filesystem::path& root, const std::filesystem::path& backup_dir);

// Command
Result<Json> eve_settings_scan(core::CommandContext& ctx);

}  // namespace orvelle::eve_settings
