/*
 * Checks how the window's close choice is parsed, saved and served. The WindowPrefsFile tests call
 * the load and save functions directly on files in a temporary folder. The PrefsCommands tests go
 * through the dispatcher instead, which reaches the store through the shared states and the window
 * through the hooks. A choice therefore lives in two places, the store in memory and the JSON
 * file, and the tests compare both after a change.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>

#include "app/command_table.hpp"
#include "app/window_prefs.hpp"
#include "core/dispatcher.hpp"
#include "temp_dir.hpp"
#include "util/worker_pool.hpp"

using namespace orvelle;
using orvelle::testkit::TempDir;

namespace {

// The parent folder must exist. The temporary stream closes at the end of the statement, so the
// text is on disk before the caller goes on; binary mode keeps line ends as given.
void write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// No value means the file could not be opened, which the callers keep apart from a file that is
// empty.
std::optional<std::string> read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The order of the members matters: the dispatcher is built from the states, hooks and pool, so
// they must be declared before it, and they are destroyed after it.
struct PrefsCommands : ::testing::Test {
    TempDir dir;
    std::filesystem::path path = dir / "app" / "ui-prefs.json";
    core::SharedStates states;
    core::ShellHooks hooks;
    util::WorkerPool pool{1};
    core::Dispatcher dispatcher{states, hooks, pool, app::command_table()};

    // Gives the dispatcher's states a new store holding this choice in memory; the file is left to
    // the command under test.
    void start_with(std::optional<std::string> action) {
        states.prefs = std::make_shared<app::WindowPrefsStore>(path, app::WindowPrefs{std::move(action)});
    }
};

}  // namespace

TEST(WindowPrefsFile, ReadsOneTextOrNoActionFromAnythingElse) {
    struct Case {
        std::string text;
        std::optional<std::string> action;
    };
    // A value that is not text, and damage anywhere in the file, both read as no choice: the last
    // two rows hold a complete member, yet trailing text or a missing brace discards it.
    const Case cases[] = {
        {R"({"close_action":"exit"})", "exit"},
        {"{\n  \"close_action\": \"tray\"\n}", "tray"},
        {R"({"close_action":"exit","theme":"dark"})", "exit"},  // other members are ignored
        {R"({"close_action":"minimize"})", "minimize"},         // any text is kept as it is
        {R"({"close_action":"Tray"})", "Tray"},
        {"{\"close_action\":\"exit\"}\n", "exit"},
        {R"({"close_action":null})", std::nullopt},
        {R"({})", std::nullopt},
        {"", std::nullopt},
        {"42", std::nullopt},
        {R"("tray")", std::nullopt},
        {R"(["tray"])", std::nullopt},
        {R"({"close_action":1})", std::nullopt},
        {R"({"close_action":"exit","close_action":"tray"})", std::nullopt},  // a repeated member invalidates
        {R"({"close_action":"exit"} trailing)", std::nullopt},
        {R"({"close_action":"exit")", std::nullopt},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Each write truncates the same file, so no row sees the text of the one before.
        write_file(dir / "ui-prefs.json", c.text);
        EXPECT_EQ(app::load_window_prefs(dir / "ui-prefs.json").close_action, c.action);
    }
    EXPECT_EQ(app::load_window_prefs(dir / "missing.json").close_action, std::nullopt);
}

TEST(WindowPrefsFile, NamesThePathOnStandardOutputWhenRead) {
    TempDir dir;
    ::testing::internal::CaptureStdout();
    // The folder is fresh and holds no such file, so the line is printed even when there is
    // nothing to read.
    app::load_window_prefs(dir / "ui-prefs.json");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "[PREFS] 窗口偏好：" + (dir / "ui-prefs.json").string() + "\n");
}

TEST(WindowPrefsFile, SavesThreeLinesThatReadBackAndDropsOtherMembers) {
    struct Case {
        std::optional<std::string> value;
        std::string text;
    };
    const Case cases[] = {
        {"tray", "{\n  \"close_action\": \"tray\"\n}"},
        {"exit", "{\n  \"close_action\": \"exit\"\n}"},
        {std::nullopt, "{\n  \"close_action\": null\n}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        TempDir dir;
        auto path = dir / "nested" / "folder" / "ui-prefs.json";  // missing folders are created
        std::filesystem::create_directories(path.parent_path());
        // The extra member is there to be lost: the exact comparison below fails if a save carries
        // "theme" over.
        write_file(path, R"({"close_action":"exit","theme":"dark"})");
        app::WindowPrefsStore store(path, app::load_window_prefs(path));

        ASSERT_TRUE(app::save_close_action(store, c.value).has_value());
        // Three views must agree: the bytes on disk, the store in memory and a fresh load. No
        // choice is written as null, not left out.
        EXPECT_EQ(read_file(path), c.text);
        EXPECT_EQ(app::load_close_action(store), c.value);
        EXPECT_EQ(app::load_window_prefs(path).close_action, c.value);
    }
}

TEST(WindowPrefsFile, KeepsTheNewValueInMemoryWhenTheFileCannotBeWritten) {
    TempDir dir;
    // A regular file in the place of the parent folder makes the save fail whatever rights the
    // user running the test has.
    write_file(dir / "blocker", "a file where a folder should be");
    app::WindowPrefsStore store(dir / "blocker" / "ui-prefs.json", {});

    auto saved = app::save_close_action(store, "tray");
    ASSERT_FALSE(saved.has_value());
    EXPECT_TRUE(saved.error().starts_with("保存窗口偏好失败：")) << saved.error();
    // Some reason must follow the fixed prefix.
    EXPECT_GT(saved.error().size(), std::string("保存窗口偏好失败：").size());
    EXPECT_EQ(app::load_close_action(store), "tray");
}

TEST_F(PrefsCommands, RemembersOnlyTheTwoExactChoices) {
    struct Case {
        std::string action;
        bool remember;
        std::optional<std::string> before;
        std::optional<std::string> after;
        bool file_written;
    };
    // With remember set, any text but the two choices wipes the earlier one: "Tray" over "exit"
    // leaves no choice and a file holding null. Without it, neither memory nor file is touched.
    const Case cases[] = {
        {"tray", true, std::nullopt, "tray", true},
        {"exit", true, "tray", "exit", true},
        {"Tray", true, "exit", std::nullopt, true},  // case-sensitive: clears the choice
        {"", true, "tray", std::nullopt, true},      // the settings dialog's "ask"
        {"minimize", true, "tray", std::nullopt, true},
        {"exit", false, "tray", "tray", false},  // not remembered: nothing changes
        {"", false, std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action + (c.remember ? " remembered" : " not remembered"));
        // Removes the previous row's file, so that its presence below speaks for this row alone;
        // removing a missing file is no error.
        std::filesystem::remove(path);
        start_with(c.before);

        auto answer = dispatcher.call("set_close_action", {{"action", c.action}, {"remember", c.remember}});
        ASSERT_TRUE(answer.has_value()) << answer.error();
        EXPECT_EQ(*answer, Json(nullptr));

        auto stored = dispatcher.call("get_close_action", Json::object());
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(*stored, c.after ? Json(*c.after) : Json(nullptr));
        auto file = read_file(path);
        EXPECT_EQ(file.has_value(), c.file_written);
        if (file) {
            // A null member parses to no value, so this also holds for the rows that clear the
            // choice.
            EXPECT_EQ(app::parse_window_prefs(*file).close_action, c.after);
        }
    }
}

TEST_F(PrefsCommands, ReturnsAnUnknownStoredTextUnchanged) {
    std::filesystem::create_directories(path.parent_path());
    write_file(path, R"({"close_action":"minimize"})");
    states.prefs = std::make_shared<app::WindowPrefsStore>(path, app::load_window_prefs(path));
    EXPECT_EQ(dispatcher.call("get_close_action", Json::object()), Json("minimize"));
}

TEST_F(PrefsCommands, HidesThroughTheWindowAndFailsWithoutOne) {
    struct Case {
        std::string name;
        std::function<Result<void>()> hook;
        Result<Json> answer;
    };
    int hidden = 0;
    // A missing hook and a hook that refuses are different errors, and the second carries the
    // hook's own text after a prefix.
    const Case cases[] = {
        {"no window of ours (serve mode)", nullptr, Err("current webview is not a WebviewWindow")},
        {"window refuses", [] { return Result<void>(Err("no surface")); }, Err("隐藏窗口失败：no surface")},
        {"window hides", [&hidden] { ++hidden; return Result<void>(); }, Json(nullptr)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The dispatcher already exists, so the command has to look the hook up at the time of the
        // call.
        hooks.hide_main_window = c.hook;
        EXPECT_EQ(dispatcher.call("hide_main_window", Json::object()), c.answer);
    }
    EXPECT_EQ(hidden, 1);
}

TEST_F(PrefsCommands, QuitAsksTheShellToExitWithZero) {
    std::vector<int> codes;
    // Collecting the codes shows both that the hook ran exactly once and that it was given 0.
    hooks.quit = [&codes](int code) { codes.push_back(code); };
    EXPECT_EQ(dispatcher.call("quit_app", Json::object()), Json(nullptr));
    EXPECT_EQ(codes, std::vector<int>{0});
}
