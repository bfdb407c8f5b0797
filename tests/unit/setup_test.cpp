/*
 * Checks where the application keeps its data and what setup registers at startup. Each test
 * points environment variables at a temporary folder, so paths resolve there, and the old values
 * return when the scope ends. The setup tests then hand a SharedStates to app_setup and look at
 * the preferences, the window handle slot and the order of the window steps.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>

#include "app/data_dir.hpp"
#include "app/setup.hpp"
#include "app/window_prefs.hpp"
#include "temp_dir.hpp"

using namespace orvelle;
using orvelle::testkit::TempDir;

namespace {

// Sets or clears variables for one scope and puts the old values back.
class ScopedEnv {
public:
    explicit ScopedEnv(const std::map<std::string, std::optional<std::string>>& values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name.c_str());
            // The old value is copied before set runs, because the pointer from getenv may not
            // survive a change to that variable.
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
            set(name, value);
        }
    }
    ~ScopedEnv() {
        for (const auto& [name, value] : saved_) set(name, value);
    }

private:
    static void set(const std::string& name, const std::optional<std::string>& value) {
        // An empty string and nullopt differ: the first sets the variable to nothing, the second
        // removes it. The data folder cases need both.
        if (value) setenv(name.c_str(), value->c_str(), 1);
        else unsetenv(name.c_str());
    }
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace

TEST(ApplicationDataDir, FollowsTheBaseDirectoryRulesAndHoldsTheDataFolder) {
    TempDir dir;
    const std::string data_home = (dir / "xdg").string(), home = (dir / "home").string();
    struct Case {
        std::optional<std::string> data_home;
        std::filesystem::path expected;
    };
    // An unset, empty or relative XDG_DATA_HOME falls back to .local/share under HOME.
    const Case cases[] = {
        {data_home, dir / "xdg" / "com.orvelle.desktop"},
        {std::nullopt, dir / "home" / ".local" / "share" / "com.orvelle.desktop"},
        {"", dir / "home" / ".local" / "share" / "com.orvelle.desktop"},
        {"relative/data", dir / "home" / ".local" / "share" / "com.orvelle.desktop"},  // not absolute: ignored
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.data_home.value_or("<unset>"));
        ScopedEnv env({{"XDG_DATA_HOME", c.data_home}, {"HOME", home}});
        EXPECT_EQ(app::application_data_dir(), c.expected);
        EXPECT_EQ(app::default_data_dir().parent_path(), c.expected);
    }
}

TEST(AppSetup, RegistersTheWindowPreferencesReadFromTheApplicationFolder) {
    TempDir dir;
    ScopedEnv env({{"XDG_DATA_HOME", dir.path().string()}});
    auto app_dir = dir / "com.orvelle.desktop";
    std::filesystem::create_directories(app_dir);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before setup reads it.
    std::ofstream(app_dir / "ui-prefs.json") << R"({"close_action":"tray"})";

    core::SharedStates states;
    ::testing::internal::CaptureStdout();
    auto setup = app::app_setup(states);
    std::string out = ::testing::internal::GetCapturedStdout();

    ASSERT_TRUE(setup.has_value()) << setup.error();
    ASSERT_NE(states.prefs, nullptr);
    EXPECT_EQ(states.prefs->path(), app_dir / "ui-prefs.json");
    EXPECT_EQ(app::load_close_action(*states.prefs), "tray");
    EXPECT_NE(out.find("[PREFS] 窗口偏好：" + (app_dir / "ui-prefs.json").string() + "\n"), std::string::npos) << out;
}

TEST(AppSetup, StoresTheWindowHandleThenFailsOnlyWhenTheTrayFails) {
    TempDir dir;
    ScopedEnv env({{"XDG_DATA_HOME", dir.path().string()}});
    struct Case {
        std::string name;
        std::optional<std::uint64_t> handle;
        // Serves twice: build_tray returns it, and app_setup must return the same result.
        Result<void> tray;
        std::uint64_t slot;
    };
    const Case cases[] = {
        {"window and tray", 0x2a00007, {}, 0x2a00007},
        {"no native handle", std::nullopt, {}, 0},
        {"tray fails", 0x2a00009, Err("创建托盘图标失败"), 0x2a00009},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The slot outlives a case, so without this the row with no handle would find 0x2a00007
        // left by the row before it instead of 0.
        app::main_window_handle_slot().store(0);
        core::SharedStates states;
        std::vector<std::string> steps;
        app::SetupWindowSteps window{
            .main_window_handle = [&] { steps.push_back("handle"); return c.handle; },
            .build_tray = [&] { steps.push_back("tray"); return c.tray; },
        };
        ::testing::internal::CaptureStdout();
        auto setup = app::app_setup(states, window);
        ::testing::internal::GetCapturedStdout();

        EXPECT_EQ(setup, c.tray);
        // The tray is built even when there is no native handle.
        EXPECT_EQ(steps, (std::vector<std::string>{"handle", "tray"}));
        // A tray failure does not undo the stored handle: the last row ends with 0x2a00009 in the
        // slot.
        EXPECT_EQ(app::main_window_handle_slot().load(), c.slot);
        EXPECT_NE(states.prefs, nullptr);  // registered before the window steps, even when the tray fails
    }
}
