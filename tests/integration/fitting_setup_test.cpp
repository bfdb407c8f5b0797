/*
 * Runs app::open_fitting_data on a temporary folder in three states: a copied fitting.sqlite,
 * nothing at all, or a directory of that name. Each test captures both output streams and pairs
 * them with the returned pointer. A database comes with one line on out and silence on err; a null
 * pointer comes with the reverse.
 */
#include <gtest/gtest.h>

#include "app/static_data_setup.hpp"
#include "fitting/fit_types.hpp"
#include "logged_output.hpp"
#include "static_data_fixture.hpp"

using namespace orvelle;
using testkit::capture;
using testkit::TempDir;

TEST(OpenFittingData, OpensTheDataFoldersFileAndSaysSo) {
    TempDir dir;
    auto path = testkit::copy_fixture(dir, "fitting.sqlite");
    std::shared_ptr<fitting::FittingDb> db;
    auto logged = capture([&] { db = app::open_fitting_data(dir.path()); });
    ASSERT_NE(db, nullptr);
    EXPECT_EQ(logged.out, "[FIT] 装配库：" + path.string() + "\n");
    EXPECT_EQ(logged.err, "");
    {
        // The block ends conn and its statement before load_fit_skills asks the same database for
        // work.
        auto conn = db->connection();
        auto timeout = conn->prepare("PRAGMA busy_timeout");
        ASSERT_TRUE(timeout.has_value());
        ASSERT_TRUE(timeout->step().value_or(false));
        EXPECT_EQ(timeout->i64(0), 5000);
    }
    auto skills = fitting::load_fit_skills(*db);
    ASSERT_TRUE(skills.has_value()) << skills.error();
    EXPECT_FALSE(skills->empty());
}

TEST(OpenFittingData, MissingFileIsLoggedAndLeftOut) {
    TempDir dir;
    std::shared_ptr<fitting::FittingDb> db;
    auto logged = capture([&] { db = app::open_fitting_data(dir.path()); });
    EXPECT_EQ(db, nullptr);
    EXPECT_EQ(logged.out, "");
    EXPECT_EQ(logged.err, "[FIT] 装配库加载失败：装配数据库不存在：" + (dir / "fitting.sqlite").string() + "\n");
}

TEST(OpenFittingData, UnopenableFileIsLoggedAndLeftOut) {
    TempDir dir;
    // A folder where the file should be: its metadata reads, but SQLite cannot open it.
    std::filesystem::create_directory(dir / "fitting.sqlite");
    std::shared_ptr<fitting::FittingDb> db;
    auto logged = capture([&] { db = app::open_fitting_data(dir.path()); });
    EXPECT_EQ(db, nullptr);
    EXPECT_EQ(logged.out, "");
    // Only the prefix is compared, as the rest is the reason for the failed open.
    EXPECT_EQ(logged.err.rfind("[FIT] 装配库加载失败：打开装配数据库失败：", 0), 0u) << logged.err;
}
