#pragma once
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvelle::shell {

// The fitting engine's two data files, "sde/sde.dat" and "sde/names.dat", answered from the shipped data
// folder found at start. Nothing in the request picks a path: only these two names map to a file.
struct EngineFileReply {
    int status = 200;
    std::string media_type;
    std::shared_ptr<const std::string> body;
    std::vector<std::pair<std::string, std::string>> headers;
};

// None when the path is not one of the two names; otherwise the file, 304 when `if_none_match` names the
// current version, or 404 with the error text when the folder or the file is missing.
std::optional<EngineFileReply> engine_file(const std::optional<std::filesystem::path>& dir, std::string_view path,
                                           std::string_view if_none_match = {});

}  // namespace orvelle::shell
