#pragma once
#include <filesystem>
#include <functional>
#include <string_view>

#include "util/result.hpp"

namespace orvelle::util {

// The temporary sibling `write_file_durably` writes first: the name and ".tmp".
std::filesystem::path durable_temp_path(const std::filesystem::path& path);

// Writes the whole file and flushes it to disk; `exclusive`: fails if the file exists, else truncates it. A
// failed write removes the file.
Result<void> write_flushed_file(const std::filesystem::path& path, std::string_view bytes, bool exclusive);

// The file at `path` is afterwards either as it was or wholly `bytes`, also after a kill or a power cut:
// written to its temporary sibling, flushed, renamed over the target, and the folder flushed. The error
// text is the system's, in Chinese.
Result<void> write_file_durably(const std::filesystem::path& path, std::string_view bytes);

// Flushes a folder's own entries, so a rename or removal in it outlives a power cut.
Result<void> sync_directory(const std::filesystem::path& dir);

// Gives a finished, flushed temporary file the first free name of `name_for(1)`, `name_for(2)`, … (9,999
// tries), never replacing a file: a hard link where the file system has them, else a rename that refuses to
// replace. The name given, the folder flushed; the error is the system's text, or empty when every name was taken.
Result<std::filesystem::path> publish_new_file(const std::filesystem::path& temp,
                                               const std::function<std::filesystem::path(int)>& name_for);

// Removes a file and flushes its folder; a file already gone is no failure.
Result<void> remove_file_durably(const std::filesystem::path& path);

}  // namespace orvelle::util
