#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/dispatcher.hpp"
#include "util/clock.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace orvelle::eve_settings {

struct BackupRecord {
    std::string path;
    std::string instance;
    std::string profile;
    std::string stamp;
    std::uint64_t bytes = 0;
    std::uint64_t files = 0;
    std::int64_t created_at = 0;
    bool is_auto = false;  // written as "auto"
};
void to_json(Json& j, const BackupRecord& r);

// The guard for every path that comes from the front end: the target must exist and lie, once links and
// ".." are resolved, under the root (component by component). Gives back the target as received.
Result<std::filesystem::path> resolve_allowed_path(const std::filesystem::path& root, const std::string& target);

// Letters and digits of any script, "-", "." and "_" stay; every other character becomes "_". A part that
// would be empty or only dots becomes underscores, so it can never name the folder itself or its parent.
std::string sanitize_path_part(std::string_view text);
// The local date and time, "%Y%m%d_%H%M%S".
std::string backup_stamp(const util::Clock& clock);
std::string local_time_text(std::int64_t unix_seconds, const char* format);

// One line "time [action] detail" in "operations.log"; never fails.
void append_operation_log(const std::filesystem::path& backup_dir, std::string_view action, std::string_view detail,
                          const util::Clock& clock);

// Packs the profile's settings files into a new archive under the backup folder. The archive is written
// under a temporary name and given its final name only when complete; a stamp already taken gets "_2",
// "_3"…, so no backup ever replaces another.
Result<BackupRecord> make_profile_backup(const std::filesystem::path& root, const std::filesystem::path& backup_dir,
                                         const std::string& instance, const std::string& profile, bool automatic,
                                         const util::Clock& clock);

// At start: removes the temporary archives of backups a kill cut short.
void remove_unfinished_backups(const std::filesystem::path& backup_dir);

// Instance, profile and stamp from the archive's folders and name; none when one is missing or the file
// cannot be read. `files` stays 0.
std::optional<BackupRecord> parse_backup_path(const std::filesystem::path& archive);

// Every archive two folders deep in the backup folder, newest stamp first.
std::vector<BackupRecord> list_backups(const std::filesystem::path& backup_dir);

// Commands
Result<Json> eve_settings_backup(core::CommandContext& ctx);
Result<Json> eve_settings_backups(core::CommandContext& ctx);
Result<Json> eve_settings_delete_backup(core::CommandContext& ctx);

}  // namespace orvelle::eve_settings
