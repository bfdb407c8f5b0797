/*
 * Runs the application's setup over a temporary data folder holding a chosen part of the fixture
 * databases, then checks which states were filled and what was logged. A test installs its files,
 * calls run_setup, and then reads states, out and err. A missing database does not make setup
 * fail: its state stays null and a line goes to standard error.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "app/command_table.hpp"
#include "app/setup.hpp"
#include "core/dispatcher.hpp"
#include "static_data_fixture.hpp"
#include "staticdata/map_db.hpp"
#include "temp_dir.hpp"
#include "util/worker_pool.hpp"

using namespace orvelle;
using orvelle::testkit::TempDir;

namespace {

// Setup reads the application folder from XDG_DATA_HOME; each test gets its own.
struct SetupRun : ::testing::Test {
    // Declared first: data_dir is built from it, and it outlives the states that hold files open
    // inside it.
    TempDir dir;
    std::filesystem::path data_dir = dir / "com.orvelle.desktop" / "datas";
    // Empty means the variable was not set, so TearDown unsets it instead of leaving an empty
    // value.
    std::optional<std::string> saved_data_home;
    core::SharedStates states;
    std::string out, err;

    void SetUp() override {
        if (const char* old = std::getenv("XDG_DATA_HOME")) saved_data_home = old;
        setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
        // copy_file does not create parent folders, so install needs this one to exist.
        std::filesystem::create_directories(data_dir);
    }
    void TearDown() override {
        if (saved_data_home) setenv("XDG_DATA_HOME", saved_data_home->c_str(), 1);
        else unsetenv("XDG_DATA_HOME");
    }
    void install(const std::string& file) {
        std::filesystem::copy_file(testkit::fixture_datas() / file, data_dir / file);
    }
    void run_setup() {
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        auto setup = app::app_setup(states);
        out = ::testing::internal::GetCapturedStdout();
        err = ::testing::internal::GetCapturedStderr();
        // Checked after both captures have ended, so a failed setup does not leave output
        // captured.
        ASSERT_TRUE(setup.has_value()) << setup.error();
    }
};

}  // namespace

TEST_F(SetupRun, OpensWhatIsThereAndLogsWhatIsMissingInOrder) {
    install("sde.sqlite");
    install("map_tq.sqlite");
    run_setup();

    ASSERT_NE(states.sde, nullptr);
    ASSERT_NE(states.maps, nullptr);
    EXPECT_NE(states.maps->global, nullptr);
    EXPECT_EQ(states.maps->dawn, nullptr);
    ASSERT_NE(states.prefs, nullptr);

    // Standard output in step order; the missing Dawn map on standard error.
    const std::string loaded = "[SDE] 已加载：" + (data_dir / "sde.sqlite").string() + "\n";
    const std::string folder = "[STATE] 数据目录：" + data_dir.string() + "\n";
    const std::string tq = "[MAP] TQ 星图：" + (data_dir / "map_tq.sqlite").string() + "\n";
    const std::string prefs = "[PREFS] 窗口偏好：" + (dir / "com.orvelle.desktop" / "ui-prefs.json").string() + "\n";
    // find gives npos, the largest value, for a missing line. That fails as the left side of a `<`
    // but passes as the right side, so the last line needs its own check against npos.
    auto at = [&](const std::string& line) { return out.find(line); };
    ASSERT_NE(at(loaded), std::string::npos) << out;
    EXPECT_LT(at(loaded), at(folder));
    EXPECT_LT(at(folder), at(tq));
    EXPECT_LT(at(tq), at(prefs));
    EXPECT_NE(at(prefs), std::string::npos) << out;
    EXPECT_NE(err.find("[MAP] 曙光星图加载失败：星图数据库不存在：" + (data_dir / "map_dawn.sqlite").string() + "\n"),
              std::string::npos)
        << err;
}

TEST_F(SetupRun, RecordsTheNameOverlayAndLogsNoOverlayLineWhenNothingChanged) {
    install("sde.sqlite");
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        // Drops the first start's states, so the second opens the same file again, with whatever
        // the first one wrote to it.
        states = {};
        run_setup();
        ASSERT_NE(states.sde, nullptr);
        EXPECT_EQ(out.find("[SDE] 已应用国服名称覆盖包："), std::string::npos) << out;
        EXPECT_EQ(err.find("[SDE] 名称覆盖包失败："), std::string::npos) << err;
        EXPECT_NE(out.find("[SDE] 已加载："), std::string::npos) << out;
        auto db = states.sde->connection();
        auto marker = db->cached("SELECT value FROM meta WHERE key = 'serenity_overlay'");
        ASSERT_TRUE(marker.has_value());
        // True only when a row was found; an error counts as false.
        EXPECT_TRUE((*marker)->step().value_or(false));
    }
}

TEST_F(SetupRun, WithoutStaticDataOnlyItsCommandsFail) {
    run_setup();
    EXPECT_EQ(states.sde, nullptr);
    EXPECT_NE(err.find("[SDE] 加载失败：SDE 数据库不存在：" + (data_dir / "sde.sqlite").string() + "\n"), std::string::npos)
        << err;
    EXPECT_NE(err.find("[MAP] TQ 星图加载失败：星图数据库不存在："), std::string::npos) << err;

    core::ShellHooks hooks;
    util::WorkerPool pool{1};
    core::Dispatcher dispatcher(states, hooks, pool, app::command_table());
    EXPECT_EQ(dispatcher.call("sde_stats", Json::object()).error(),
              "state not managed for field `sde` on command `sde_stats`. You must register the state before using this "
              "command");
    // A command that does not need the static data still answers, here with null as no choice has
    // been saved in the new folder.
    EXPECT_EQ(dispatcher.call("get_close_action", Json::object()), Json(nullptr));
}
