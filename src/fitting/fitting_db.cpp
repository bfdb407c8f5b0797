#include "fitting/fitting_db.hpp"

namespace orvelle::fitting {

Result<std::shared_ptr<FittingDb>> open_fitting_db(const std::filesystem::path& path) {
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status)) return Err("装配数据库不存在：" + path.string());
    // Read and write, although nothing here writes: the shipped file is opened as the program always has.
    auto db = util::sqlite::Database::open(path, {.read_only = false, .create = false, .busy_timeout_ms = 5000});
    if (!db) return Err("打开装配数据库失败：" + db.error());
    return std::make_shared<FittingDb>(std::move(*db));
}

}  // namespace orvelle::fitting
