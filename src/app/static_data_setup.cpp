/*
 * Opens the database files of the data folder at start-up and turns a failed open into a log line,
 * so that app_setup can go on. Each function returns a shared pointer that app_setup stores in the
 * shared states. A failed open gives a null pointer, except for the star maps, which share one
 * container.
 */
#include "app/static_data_setup.hpp"

#include "staticdata/name_overlay.hpp"
#include "util/log.hpp"

namespace orvelle::app {

std::shared_ptr<staticdata::SdeDb> open_static_data(const std::filesystem::path& data_dir) {
    auto path = data_dir / "sde.sqlite";
    auto sde = staticdata::open_sde_db(path);
    if (!sde) {
        log::warn("[SDE]", "加载失败：" + sde.error());
        return nullptr;
    }
    // A count of 0 is no failure and logs nothing; the "loaded" line below follows in every case,
    // even after a failed overlay.
    auto overlaid = staticdata::apply_name_overlay(**sde);
    if (!overlaid) log::warn("[SDE]", "名称覆盖包失败：" + overlaid.error());
    else if (*overlaid > 0) log::info("[SDE]", "已应用国服名称覆盖包：" + std::to_string(*overlaid) + " 条");
    log::info("[SDE]", "已加载：" + path.string());
    return *sde;
}

std::shared_ptr<staticdata::MapDbs> open_star_maps(const std::filesystem::path& data_dir) {
    auto tq_path = data_dir / "map_tq.sqlite", dawn_path = data_dir / "map_dawn.sqlite";
    auto tq = staticdata::open_map_db(tq_path);
    auto dawn = staticdata::open_map_db(dawn_path);
    // Both opened first, then both reported, the global map first.
    if (tq) log::info("[MAP]", "TQ 星图：" + tq_path.string());
    else log::warn("[MAP]", "TQ 星图加载失败：" + tq.error());
    if (dawn) log::info("[MAP]", "曙光星图：" + dawn_path.string());
    else log::warn("[MAP]", "曙光星图加载失败：" + dawn.error());
    // Made even when both maps failed, so users of the result must test each map and not the
    // container.
    auto maps = std::make_shared<staticdata::MapDbs>();
    if (tq) maps->global = *tq;
    if (dawn) maps->dawn = *dawn;
    return maps;
}

std::shared_ptr<fitting::FittingDb> open_fitting_data(const std::filesystem::path& data_dir) {
    auto path = data_dir / "fitting.sqlite";
    auto db = fitting::open_fitting_db(path);
    if (!db) {
        log::warn("[FIT]", "装配库加载失败：" + db.error());
        return nullptr;
    }
    log::info("[FIT]", "装配库：" + path.string());
    return *db;
}

}  // namespace orvelle::app
