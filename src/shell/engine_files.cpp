#include "shell/engine_files.hpp"

#include <fstream>
#include <system_error>


namespace orvelle::shell {

std::optional<EngineFileReply> engine_file(const std::optional<std::filesystem::path>& dir, std::string_view path,
                                           std::string_view if_none_match) {
    path = path.substr(0, path.find_first_of("?#"));
    if (path.starts_with("/")) path.remove_prefix(1);
    std::string name;
    if (path == "sde/sde.dat") name = "sde.dat";
    else if (path == "sde/names.dat") name = "names.dat";
    else return std::nullopt;

    auto not_found = [&] {
        return EngineFileReply{.status = 404, .media_type = "application/json; charset=utf-8",
                               // The path is one of the two fixed names: nothing in it needs escaping.
                               .body = std::make_shared<const std::string>("\"未找到：" + std::string(path) + "\""),
                               .headers = {}};
    };
    if (!dir) return not_found();
    const auto file = *dir / name;
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) return not_found();
    const auto modified = std::filesystem::last_write_time(file, ec);
    if (ec) return not_found();
    // The files keep their names across releases: the browser revalidates, and an unchanged file costs
    // one empty answer instead of megabytes.
    const std::string etag = "\"" + std::to_string(size) + "-" +
                             std::to_string(modified.time_since_epoch().count()) + "\"";
    std::vector<std::pair<std::string, std::string>> headers = {
        {"Cache-Control", "no-cache"}, {"ETag", etag}, {"X-Content-Type-Options", "nosniff"}};
    if (if_none_match == etag)
        return EngineFileReply{.status = 304, .media_type = "application/octet-stream",
                               .body = std::make_shared<const std::string>(), .headers = std::move(headers)};
    std::ifstream in(file, std::ios::binary);
    if (!in) return not_found();
    // One read of the known size: copying ten megabytes through a stream iterator took a tenth of a second.
    auto body = std::make_shared<std::string>(size, '\0');
    if (!in.read(body->data(), static_cast<std::streamsize>(size))) return not_found();
    headers.emplace_back("Content-Type", "application/octet-stream");
    return EngineFileReply{.status = 200, .media_type = "application/octet-stream", .body = std::move(body),
                           .headers = std::move(headers)};
}

}  // namespace orvelle::shell
