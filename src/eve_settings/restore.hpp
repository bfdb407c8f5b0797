#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/dispatcher.hpp"
#include "eve_settings/backups.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace orvelle::eve_settings {

struct RestoreResult {
    std::uint64_t restored = 0;
    std::optional<BackupRecord> safety_backup;
    std::vector<std::string> errors;  // "{file}：{cause}" for each settings entry that was not written
};
void to_json(Json& j, const RestoreResult& r);

struct CopyCharResult {
    std::string target;
    std::optional<BackupRecord> safety_backup;
};
void to_json(Json& j, const CopyCharResult& r);

struct ApplyAllResult {
    std::uint64_t applied = 0;
    std::uint64_t skipped = 0;
    std::optional<BackupRecord> safety_backup;
    std::vector<std::string> errors;
};
void to_json(Json& j, const ApplyAllResult& r);

// Far larger than any settings file the game writes (they are kilobytes): an archive that inflates past
// either bound is refused as a whole before anything is written.
inline constexpr std::uint64_t kMaxSettingsFileBytes = 16ull << 20;
inline constexpr std::uint64_t kMaxRestoreBytes = 64ull << 20;

// Replaces the file through a temporary file beside it, so a failed write never leaves a cut-off file.
Result<void> write_file_replacing(const std::filesystem::path& target, std::string_view bytes);

// Commands
Result<Json> eve_settings_restore(core::CommandContext& ctx);
Result<Json> eve_settings_copy_char(core::CommandContext& ctx);
Result<Json> eve_settings_apply_all(core::CommandContext& ctx);

}  // namespace orvelle::eve_settings
