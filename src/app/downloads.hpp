#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "core/dispatcher.hpp"

// Files the page hands to the user (exported lists). The desktop web view does not handle downloads, so
// the page sends the text here and it lands in the user's download folder.
namespace orvelle::app {

// The XDG download folder (XDG_DOWNLOAD_DIR of user-dirs.dirs), else ~/Downloads.
std::filesystem::path download_dir();
// A file name the page may choose: its last path part only, no control characters, never "." or "..".
std::optional<std::string> safe_file_name(const std::string& name);
// Writes the text under the name, or "name (1).txt", "name (2).txt"… so no existing file is replaced.
Result<std::filesystem::path> write_download(const std::filesystem::path& dir, const std::string& name,
                                             const std::string& text);

// Command save_download {fileName, text}: answers the path written.
Result<Json> save_download(core::CommandContext& ctx);

}  // namespace orvelle::app
