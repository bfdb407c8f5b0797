/*
 * Starts the real multibox state and checks what the rest of the program relies on: the config
 * file is read, the hotkey thread reports its id, refresh requests are acknowledged, and app setup
 * hands the state to the commands. Threads answer in their own time, so results that may lag are
 * polled rather than read once. Two tests point XDG_DATA_HOME at a temporary directory and put it
 * back, since the variable is shared by the whole process.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "app/command_table.hpp"
#include "app/setup.hpp"
#include "core/dispatcher.hpp"
#include "multibox/threads.hpp"
#include "temp_dir.hpp"
#include "util/worker_pool.hpp"

namespace orvelle::multibox {
namespace {

namespace fs = std::filesystem;

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // One last try after the deadline, so a condition met during the final sleep still counts and
    // a zero limit still asks once.
    return pred();
}

TEST(MultiboxStartup, LoadsTheFileAndWaitsForTheHotkeyThreadsReport) {
    testkit::TempDir dir;
    // The temporary stream closes at the end of the statement, so the file is complete before it
    // is loaded.
    std::ofstream(dir / "multibox.json") << R"({"previewWidth": 222, "hotkeys": {"cycleOrder": ["EVE - 甲"]}})";
    auto started = std::chrono::steady_clock::now();
    auto state = start_multibox(dir / "multibox.json");
    // Finishing under the limit shows that the thread's report ended the wait, not the timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - started, HOTKEY_THREAD_WAIT);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->config->value.previewWidth, 222);
    EXPECT_EQ(state->config->value.hotkeys.cycleOrder, std::vector<std::string>{"甲"});
    EXPECT_EQ(*state->config_path, dir / "multibox.json");
    // The reported id is a thread of this process, not this one.
    ASSERT_NE(state->hotkey_thread_id, 0u);
    EXPECT_NE(state->hotkey_thread_id, static_cast<std::uint32_t>(::gettid()));
    // Linux lists each thread of the process by id in this directory.
    EXPECT_TRUE(fs::exists("/proc/self/task/" + std::to_string(state->hotkey_thread_id)));
    EXPECT_EQ(state->applied_generation->load(), state->requested_generation->load());
}

TEST(MultiboxStartup, ARefreshCatchesTheAppliedGenerationUp) {
    testkit::TempDir dir;
    auto state = start_multibox(dir / "multibox.json");
    for (std::uint64_t generation = 1; generation <= 3; ++generation) {
        SCOPED_TRACE(generation);
        // Stored before the wake-up is posted, so the thread finds the new number when it runs.
        state->requested_generation->store(generation);
        ASSERT_TRUE(post_refresh(RefreshTarget::HotkeyThread));
        EXPECT_TRUE(eventually([&] { return state->applied_generation->load() == generation; }));
    }
    // The preview thread makes its wake-up once it runs; nothing waits for it to start.
    EXPECT_TRUE(eventually([] { return post_refresh(RefreshTarget::PreviewThread); }));
}

TEST(MultiboxStartup, SetupRegistersTheStateSoTheCommandsPassTheStateCheck) {
    testkit::TempDir dir;
    const char* old = std::getenv("XDG_DATA_HOME");
    // Copied, because setenv may overwrite or free what getenv returned; later the old pointer
    // only tells set from unset.
    std::string saved = old ? old : "";
    ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    auto app_dir = dir / "com.orvelle.desktop";
    fs::create_directories(app_dir);
    std::ofstream(app_dir / "multibox.json") << R"({"snapDistance": 9})";

    core::SharedStates states;
    ::testing::internal::CaptureStdout();
    auto setup = app::app_setup(states, {.main_window_handle = [] { return std::optional<std::uint64_t>(0x3c00007); }});
    ::testing::internal::GetCapturedStdout();
    // Restored before the first ASSERT, which returns from the test on failure.
    if (old) ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");

    ASSERT_TRUE(setup.has_value()) << setup.error();
    ASSERT_NE(states.multibox, nullptr);
    EXPECT_EQ(*states.multibox->config_path, app_dir / "multibox.json");
    EXPECT_EQ(states.multibox->config->value.snapDistance, 9);
    EXPECT_EQ(given_main_window().load(), 0x3c00007u);

    core::ShellHooks hooks;
    util::WorkerPool pool{1};
    core::Dispatcher dispatcher{states, hooks, pool, app::command_table()};
    // Goes through the real command table, so it fails if setup left the state unregistered.
    auto answer = dispatcher.call("multibox_config", nlohmann::ordered_json::object());
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["snapDistance"], 9);
}

// The desktop window gates the previews until it is found; serve mode has no window of ours to wait for.
TEST(MultiboxStartup, OnlyASetupWithAWindowMakesThePreviewsWaitForIt) {
    testkit::TempDir dir;
    const char* old = std::getenv("XDG_DATA_HOME");
    std::string saved = old ? old : "";
    ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    struct Case {
        const char* name;
        app::SetupWindowSteps window;
        bool expected;
    };
    const Case cases[] = {
        {"serve mode", {}, false},
        {"the desktop window", {.main_window_handle = [] { return std::optional<std::uint64_t>(0x3c00009); }}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts at the opposite of the expected value, so each row passes only if setup writes
        // the flag, also when it writes false.
        main_window_expected().store(!c.expected);
        core::SharedStates states;
        ::testing::internal::CaptureStdout();
        auto setup = app::app_setup(states, c.window);
        ::testing::internal::GetCapturedStdout();
        ASSERT_TRUE(setup.has_value()) << setup.error();
        EXPECT_EQ(main_window_expected().load(), c.expected);
    }
    if (old) ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace orvelle::multibox
