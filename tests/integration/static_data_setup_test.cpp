/*
 * Checks how the static database and the two star maps are opened from a data folder, and what is
 * logged on the way. Each test puts fixture files into its own temporary folder, makes the open
 * call inside capture, and then compares the returned pointers with the logged text. A missing
 * file gives a null handle and an error line, while a refused overlay costs an error line but
 * leaves the database usable.
 */
#include <gtest/gtest.h>

#include "app/static_data_setup.hpp"
#include "logged_output.hpp"
#include "static_data_fixture.hpp"

using namespace orvelle;
using testkit::capture;
using testkit::TempDir;

namespace {

// Gives "-" when the query cannot be prepared, the step fails or no row is found, so a test can
// tell a recorded overlay from a missing one with one comparison.
std::string overlay_marker(staticdata::SdeDb& sde) {
    auto db = sde.connection();
    auto stmt = db->prepare("SELECT value FROM meta WHERE key = 'serenity_overlay'");
    if (!stmt || !stmt->step().value_or(false)) return "-";
    return stmt->text(0);
}

}  // namespace

TEST(OpenStaticData, OpensWithTheOverlayAppliedAndSaysSo) {
    TempDir dir;
    auto path = testkit::copy_fixture(dir, "sde.sqlite");
    std::shared_ptr<staticdata::SdeDb> sde;
    auto logged = capture([&] { sde = app::open_static_data(dir.path()); });
    ASSERT_NE(sde, nullptr);
    EXPECT_NE(overlay_marker(*sde), "-");
    // The carried overlay changes no row of this data, so no overlay line.
    EXPECT_EQ(logged.out, "[SDE] 已加载：" + path.string() + "\n");
    EXPECT_EQ(logged.err, "");
}

TEST(OpenStaticData, MissingDatabaseIsLoggedAndLeftOut) {
    TempDir dir;
    std::shared_ptr<staticdata::SdeDb> sde;
    auto logged = capture([&] { sde = app::open_static_data(dir.path()); });
    EXPECT_EQ(sde, nullptr);
    EXPECT_EQ(logged.err, "[SDE] 加载失败：SDE 数据库不存在：" + (dir / "sde.sqlite").string() + "\n");
    EXPECT_EQ(logged.out, "");
}

TEST(OpenStaticData, OverlayFailureKeepsTheDatabaseInUse) {
    TempDir dir;
    auto path = testkit::copy_fixture(dir, "sde.sqlite");
    // The trigger aborts inserts into meta but leaves reads alone, so the file still opens and
    // only the overlay's write is refused. The text given to RAISE comes back in the detail line
    // expected below.
    testkit::exec_sql(path, "CREATE TRIGGER refuse BEFORE INSERT ON meta BEGIN SELECT RAISE(ABORT, 'meta is closed'); END;");
    std::shared_ptr<staticdata::SdeDb> sde;
    auto logged = capture([&] { sde = app::open_static_data(dir.path()); });
    ASSERT_NE(sde, nullptr);
    EXPECT_EQ(logged.err, "[SDE] 名称覆盖包失败：数据库拒绝了这次修改\n详情：meta is closed\n");
    EXPECT_EQ(logged.out, "[SDE] 已加载：" + path.string() + "\n");
    // A real lookup shows that the handle still answers queries after the failed overlay. The
    // outer check is that the query ran, the inner one that it found a row.
    auto rifter = staticdata::load_type_info(*sde, 587);
    ASSERT_TRUE(rifter.has_value()) << rifter.error();
    EXPECT_TRUE(rifter->has_value());
}

TEST(OpenStarMaps, MissingMapIsLoggedAndAbsent) {
    TempDir dir;
    auto tq = testkit::copy_fixture(dir, "map_tq.sqlite");
    std::shared_ptr<staticdata::MapDbs> maps;
    auto logged = capture([&] { maps = app::open_star_maps(dir.path()); });
    ASSERT_NE(maps, nullptr);
    EXPECT_NE(maps->global, nullptr);
    EXPECT_EQ(maps->dawn, nullptr);
    EXPECT_EQ(logged.out, "[MAP] TQ 星图：" + tq.string() + "\n");
    EXPECT_EQ(logged.err, "[MAP] 曙光星图加载失败：星图数据库不存在：" + (dir / "map_dawn.sqlite").string() + "\n");
}

TEST(OpenStarMaps, BothMapsOpen) {
    TempDir dir;
    testkit::copy_fixture(dir, "map_tq.sqlite");
    testkit::copy_fixture(dir, "map_dawn.sqlite");
    std::shared_ptr<staticdata::MapDbs> maps;
    auto logged = capture([&] { maps = app::open_star_maps(dir.path()); });
    ASSERT_NE(maps, nullptr);
    EXPECT_NE(maps->global, nullptr);
    EXPECT_NE(maps->dawn, nullptr);
    // Two non-null handles could still be the same database, so they are compared with each other
    // too.
    EXPECT_NE(maps->global, maps->dawn);
    EXPECT_EQ(logged.err, "");
}
