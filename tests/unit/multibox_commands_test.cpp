/*
 * Runs the multibox commands by name through a real dispatcher and checks three things: the
 * answer, the state in memory and the configuration file in a temporary folder. A setter changes
 * the state, saves it, and only then signals other parts, through the resize flag or the hotkey
 * handshake. The handshake raises a requested generation and waits for the hotkey thread to apply
 * it, so some tests measure time. Others check that malformed arguments are refused before
 * anything changes. The reader for hotkey records sent by the page is also tested directly.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "app/command_table.hpp"
#include "core/dispatcher.hpp"
#include "multibox/config.hpp"
#include "multibox/multibox_commands.hpp"
#include "multibox/multibox_state.hpp"
#include "multibox/threads.hpp"
#include "temp_dir.hpp"
#include "util/worker_pool.hpp"

namespace orvelle::multibox {
namespace {

namespace fs = std::filesystem;

// The commands through the dispatcher, on a state of their own. No hotkey thread unless a test starts one.
struct MultiboxCommands : ::testing::Test {
    // Declared first and so destroyed last: the folder outlives the dispatcher and the state that
    // write into it.
    testkit::TempDir dir;
    core::SharedStates states;
    core::ShellHooks hooks;
    util::WorkerPool pool{1};
    // Built before `SetUp` fills `states.multibox`, and `use_path` may replace that pointer again
    // later. The tests therefore rely on the dispatcher seeing the current content of `states` at
    // the time of a call, not a copy from construction.
    core::Dispatcher dispatcher{states, hooks, pool, app::command_table()};

    void SetUp() override { use_path(dir / "multibox.json"); }

    // Starts over with default settings and a new file path. References taken from `state()`
    // before this call must not be used after it, since the old state may be gone.
    void use_path(const fs::path& path) {
        states.multibox = std::make_shared<MultiboxState>(make_multibox_state(MultiboxConfig{}, path));
    }
    MultiboxState& state() { return *states.multibox; }
    Result<Json> call(std::string_view name, Json args = Json::object()) { return dispatcher.call(name, std::move(args)); }
    // Reads the file afresh, so it shows what was really written. A missing file loads as the
    // defaults, so a check against a default value does not prove that a save took place.
    MultiboxConfig saved() { return load_multibox_config(*state().config_path); }
};

// One command call with its expected answer. `check` looks at the resulting configuration and may
// be empty when the answer alone is enough.
struct EdgeCase {
    const char* command;
    Json args;
    Json result;
    std::function<void(const MultiboxConfig&)> check;
};

TEST_F(MultiboxCommands, SettersClampValidateAndSaveWhatTheyReturn) {
    // The rows show the limits: width from 32, height from 20, 2000 as the upper bound for height,
    // thickness 1 to 6, snap distance 4 to 64. A colour is trimmed and lower-cased; anything but
    // `#` and six hex digits becomes the default. Modes are compared with case, so "Frozen" falls
    // back to "live".
    const EdgeCase cases[] = {
        {"multibox_apply_preview_size", {{"width", 10}, {"height", 5000}}, Json::array({32, 2000}),
         [](const MultiboxConfig& c) { EXPECT_EQ(std::pair(c.previewWidth, c.previewHeight), std::pair(32, 2000)); }},
        {"multibox_apply_preview_size", {{"width", 33}, {"height", 19}}, Json::array({33, 20}),
         [](const MultiboxConfig& c) { EXPECT_EQ(std::pair(c.previewWidth, c.previewHeight), std::pair(33, 20)); }},
        {"multibox_set_highlight_thickness", {{"thickness", 0}}, 1,
         [](const MultiboxConfig& c) { EXPECT_EQ(c.highlightThickness, 1); }},
        {"multibox_set_highlight_thickness", {{"thickness", 9}}, 6,
         [](const MultiboxConfig& c) { EXPECT_EQ(c.highlightThickness, 6); }},
        {"multibox_set_snap", {{"enabled", true}, {"distance", 2}}, Json::array({true, 4}),
         [](const MultiboxConfig& c) { EXPECT_EQ(std::pair(c.snapEnabled, c.snapDistance), std::pair(true, 4)); }},
        {"multibox_set_snap", {{"enabled", false}, {"distance", 100}}, Json::array({false, 64}),
         [](const MultiboxConfig& c) { EXPECT_EQ(std::pair(c.snapEnabled, c.snapDistance), std::pair(false, 64)); }},
        {"multibox_set_highlight_color", {{"color", "  #A1B2C3\t"}}, "#a1b2c3",
         [](const MultiboxConfig& c) { EXPECT_EQ(c.highlightColor, "#a1b2c3"); }},
        {"multibox_set_highlight_color", {{"color", "red"}}, "#f0883e",
         [](const MultiboxConfig& c) { EXPECT_EQ(c.highlightColor, "#f0883e"); }},
        {"multibox_set_highlight_color", {{"color", "#12345"}}, "#f0883e", nullptr},
        {"multibox_set_highlight_color", {{"color", "#12345g"}}, "#f0883e", nullptr},
        {"multibox_set_inactive_mode", {{"mode", "Frozen"}}, "live",
         [](const MultiboxConfig& c) { EXPECT_EQ(c.inactiveMode, "live"); }},
        {"multibox_set_inactive_mode", {{"mode", "frozen"}}, "frozen",
         [](const MultiboxConfig& c) { EXPECT_EQ(c.inactiveMode, "frozen"); }},
        {"multibox_set_debug", {{"enabled", true}}, nullptr, [](const MultiboxConfig& c) { EXPECT_TRUE(c.debugAnyTitle); }},
    };
    // The rows share one state and run in order. "red" comes after a valid colour was stored,
    // which proves that a bad colour resets to the default instead of leaving the previous one.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
        auto answer = call(c.command, c.args);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(*answer, c.result);
        if (c.check) {
            // The same check runs on memory and on the reloaded file, so a setter that forgets to
            // save, or saves before clamping, fails here.
            c.check(state().config->value);
            c.check(saved());
        }
    }
}

TEST_F(MultiboxCommands, PreviewsOnBringsHiddenPreviewsBackAndOffKeepsThem) {
    // Put straight into memory, not yet on disk; the names reach the file only because the
    // switch-off command saves the whole configuration.
    state().config->value.hiddenPreviews = {"甲", "乙"};
    auto off = call("multibox_previews_set", {{"enabled", false}});
    ASSERT_TRUE(off) << off.error();
    EXPECT_EQ(*off, false);
    EXPECT_EQ(saved().hiddenPreviews, (std::set<std::string>{"甲", "乙"}));
    auto on = call("multibox_previews_set", {{"enabled", true}});
    ASSERT_TRUE(on) << on.error();
    EXPECT_EQ(*on, true);
    EXPECT_TRUE(saved().previewsEnabled);
    // Switching on empties the hidden list. Otherwise a preview hidden earlier would stay away
    // although previews are enabled.
    EXPECT_TRUE(saved().hiddenPreviews.empty());
}

TEST_F(MultiboxCommands, ResetForgetsPlacementsAndHiddenPreviews) {
    state().config->value.previews["甲"] = Placement{1, 2, 300, 200};
    state().config->value.hiddenPreviews = {"乙"};
    ASSERT_TRUE(call("multibox_reset_previews"));
    EXPECT_TRUE(saved().previews.empty());
    EXPECT_TRUE(saved().hiddenPreviews.empty());
}

TEST_F(MultiboxCommands, ApplyingASizeAsksThePreviewsToResize) {
    // The flag is shared by the whole process, so a value left by an earlier test has to be
    // cleared first. The `exchange` below reads it and clears it again for the next user.
    resize_all_previews().store(false);
    ASSERT_TRUE(call("multibox_apply_preview_size", {{"width", 120}, {"height", 40}}));
    EXPECT_TRUE(resize_all_previews().exchange(false));
}

TEST_F(MultiboxCommands, NumbersBeyondThirtyTwoBitsAreArgumentErrors) {
    // 4294967296 is 2^32 and would become 0 if cut to 32 bits, which clamping would then quietly
    // turn into 32. It has to be refused while the arguments are read: the width stays at its
    // default of 100 and no file appears.
    auto answer = call("multibox_apply_preview_size", {{"width", 4294967296LL}, {"height", 30}});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(),
              "参数「width」无效（命令 multibox_apply_preview_size）：整数 4294967296 超出整数范围");
    EXPECT_EQ(state().config->value.previewWidth, 100);
    EXPECT_FALSE(fs::exists(*state().config_path));
}

TEST_F(MultiboxCommands, ConfigAnswersWithTheFileKeysInTheFileOrder) {
    auto answer = call("multibox_config");
    ASSERT_TRUE(answer) << answer.error();
    std::vector<std::string> keys;
    // The comparison depends on `Json` keeping keys in insertion order; a type that sorts its keys
    // would fail here even with the right content.
    for (const auto& [key, value] : answer->items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"previewsEnabled", "previews", "hiddenPreviews", "hotkeys",
                                              "debugAnyTitle", "inactiveMode", "previewWidth", "previewHeight",
                                              "highlightColor", "highlightThickness", "snapEnabled", "snapDistance"}));
    // 192 is the key code of the default key for the next window, present although the test
    // configured nothing.
    EXPECT_EQ((*answer)["hotkeys"]["cycleNext"]["vk"], 192);
    auto hotkeys = call("multibox_hotkeys_get");
    ASSERT_TRUE(hotkeys);
    EXPECT_EQ(*hotkeys, (*answer)["hotkeys"]);
}

// A folder where the configuration's folder should be is a file: the write fails even for root.
TEST_F(MultiboxCommands, AFailedSaveReturnsTheErrorKeepsTheChangeAndWakesNoThread) {
    // The stream is a temporary and closes at the end of this statement, so the file exists before
    // the state is pointed at a path beneath it.
    std::ofstream(dir / "blocked") << "a file";
    use_path(dir / "blocked" / "multibox.json");
    struct Case {
        const char* command;
        Json args;
        std::function<bool(const Json&)> shows_change;
    };
    // The values differ from the defaults where it matters, such as thickness 5 against 4 and
    // distance 20 against 12, so `shows_change` cannot pass on an untouched configuration.
    const Case cases[] = {
        {"multibox_set_highlight_thickness", {{"thickness", 5}}, [](const Json& c) { return c["highlightThickness"] == 5; }},
        {"multibox_set_snap", {{"enabled", false}, {"distance", 20}}, [](const Json& c) { return c["snapDistance"] == 20; }},
        {"multibox_previews_set", {{"enabled", true}}, [](const Json& c) { return c["previewsEnabled"] == true; }},
        {"multibox_hotkeys_suspend", {{"suspended", true}}, [](const Json& c) { return c["hotkeys"]["suspended"] == true; }},
        {"multibox_hotkeys_set", {{"hotkeys", {{"cycleNext", nullptr}}}},
         [](const Json& c) { return c["hotkeys"]["cycleNext"].is_null(); }},
    };
    resize_all_previews().store(false);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        auto started = std::chrono::steady_clock::now();
        auto answer = call(c.command, c.args);
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().rfind("写入失败：", 0), 0u) << answer.error();
        // The message names the temporary file, because the save writes there before it touches
        // the real one.
        EXPECT_NE(answer.error().find("multibox.json.tmp"), std::string::npos) << answer.error();
        // No handshake was made: nothing was asked of the hotkey thread and nothing was waited for.
        EXPECT_EQ(state().requested_generation->load(), 0u);
        // 400 ms is well below the 800 ms or more that a handshake without a hotkey thread takes,
        // so a wait after the failed save would show up here.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(400));
        auto config = call("multibox_config");
        ASSERT_TRUE(config);
        EXPECT_TRUE(c.shows_change(*config)) << config->dump();
    }
    // The resize flag is raised only after a successful save. The size is valid, so the failing
    // save is what keeps the flag down.
    ASSERT_FALSE(call("multibox_apply_preview_size", {{"width", 300}, {"height", 300}}));
    EXPECT_FALSE(resize_all_previews().load());
}

TEST_F(MultiboxCommands, TheHandshakeWithoutAHotkeyThreadGivesUpAndReturnsTheLastFailures) {
    // Stands for the outcome of an earlier registration. Nobody updates it during this test, so
    // finding it in the answer shows that the command reads the stored status after giving up.
    state().hotkey_status->value.failures = {"甲（F1）注册失败：可能被其它程序占用"};
    auto started = std::chrono::steady_clock::now();
    auto answer = call("multibox_hotkeys_suspend", {{"suspended", false}});
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, (Json{{"failures", {"甲（F1）注册失败：可能被其它程序占用"}}}));
    // The lower limit proves that the command really waited for the applied generation, the upper
    // one that the wait ends by itself. The requested generation stays at 1 although nothing
    // applied it.
    EXPECT_GE(took, std::chrono::milliseconds(800));
    EXPECT_LT(took, std::chrono::milliseconds(2000));
    EXPECT_EQ(state().requested_generation->load(), 1u);
}

TEST_F(MultiboxCommands, HotkeysWithoutADisplayAllFailWithTheDisplayText) {
    ::unsetenv("DISPLAY");
    auto& s = state();
    s.hotkey_thread_id = start_hotkey_thread(s.config, s.hotkey_status, s.applied_generation, s.requested_generation);
    ASSERT_NE(s.hotkey_thread_id, 0u);
    // Three failures come from these records. 甲 and the previous-window key fail as written. 乙 has
    // key code 0, which counts as no key and is skipped. `cycleNext` is absent, so it takes the
    // default backquote key and fails as well.
    Json hotkeys = {{"bindings",
                     {{{"character", "甲"}, {"combo", {{"vk", 112}, {"name", "F1"}, {"ctrl", true}}}},
                      {{"character", "乙"}, {"combo", {{"vk", 0}, {"name", ""}}}}}},
                    {"cyclePrev", {{"vk", 192}, {"name", "`"}, {"shift", true}}}};
    auto started = std::chrono::steady_clock::now();
    auto answer = call("multibox_hotkeys_set", {{"hotkeys", hotkeys}});
    ASSERT_TRUE(answer) << answer.error();
    // Less than the 800 ms after which the handshake gives up, so the answer must come from the
    // thread reporting its generation as applied.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(700));
    EXPECT_EQ(*answer, (Json{{"failures",
                              {"甲（Ctrl+F1）注册失败：没有可用的 X 显示", "循环：下一窗口（`）注册失败：没有可用的 X 显示",
                               "循环：上一窗口（Shift+`）注册失败：没有可用的 X 显示"}}}));
    // Suspended, nothing is grabbed and nothing fails.
    auto suspended = call("multibox_hotkeys_suspend", {{"suspended", true}});
    ASSERT_TRUE(suspended);
    EXPECT_EQ(*suspended, (Json{{"failures", Json::array()}}));
}

struct ReadCase {
    const char* name;
    Json hotkeys;
    std::function<void(const HotkeyConfig&)> check;
};

// This reader takes the page's record as sent. It neither shortens window titles to character
// names nor drops duplicates, both of which `load_multibox_config` does when reading the file.
TEST(HotkeyRecordFromThePage, FollowsTheReadingRules) {
    const ReadCase cases[] = {
        {"missing keys take their defaults", Json::object(),
         [](const HotkeyConfig& h) { EXPECT_EQ(h, default_hotkey_config()); }},
        {"an explicit null next key stays null", {{"cycleNext", nullptr}, {"cycleNextCleared", true}},
         [](const HotkeyConfig& h) {
             EXPECT_FALSE(h.cycleNext);
             EXPECT_TRUE(h.cycleNextCleared);
         }},
        {"a null previous key is none", {{"cyclePrev", nullptr}}, [](const HotkeyConfig& h) { EXPECT_FALSE(h.cyclePrev); }},
        {"names are kept as sent and duplicates stay",
         {{"bindings", {{{"character", "EVE - 甲"}}, {{"character", "EVE - 甲"}}}}, {"cycleOrder", {"乙", "乙"}}},
         [](const HotkeyConfig& h) {
             ASSERT_EQ(h.bindings.size(), 2u);
             EXPECT_EQ(h.bindings[0].character, "EVE - 甲");
             // The bindings name no combo at all; that is accepted and gives an empty one, not an
             // error.
             EXPECT_EQ(h.bindings[1].combo, KeyCombo{});
             EXPECT_EQ(h.cycleOrder, (std::vector<std::string>{"乙", "乙"}));
         }},
        {"unknown keys are ignored", {{"colour", "blue"}, {"cyclePrev", {{"vk", 9}, {"name", "Tab"}, {"extra", 1}}}},
         [](const HotkeyConfig& h) { EXPECT_EQ(h.cyclePrev, (KeyCombo{.vk = 9, .name = "Tab"})); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = read_hotkey_config(c.hotkeys);
        ASSERT_TRUE(read) << read.error();
        c.check(*read);
    }
}

// Where the file loader drops a broken part and keeps the rest, the command refuses the whole
// record. The messages name the parameter and the offending value but not the key inside the
// record.
TEST_F(MultiboxCommands, AnIllFormedHotkeyRecordChangesNothing) {
    const std::pair<Json, std::string> cases[] = {
        {{{"cycleNext", {{"vk", 1.5}}}}, "应为整数，收到小数 1.5"},
        {{{"cycleNext", {{"vk", -1}}}}, "整数 -1 超出整数范围"},
        {{{"cycleNext", {{"vk", 4294967296LL}}}}, "整数 4294967296 超出整数范围"},
        {{{"bindings", {{{"character", 7}}}}}, "应为文本，收到整数 7"},
        {{{"suspended", "yes"}}, "应为布尔值，收到文本 \"yes\""},
        {{{"cycleOrder", "甲"}}, "应为列表，收到文本 \"甲\""},
        {Json::array(), "应为对象，收到列表"},
    };
    for (const auto& [hotkeys, message] : cases) {
        SCOPED_TRACE(hotkeys.dump());
        auto answer = call("multibox_hotkeys_set", {{"hotkeys", hotkeys}});
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error(), "参数「hotkeys」无效（命令 multibox_hotkeys_set）：" + message);
    }
    // Reading has to finish before the state is touched: after seven refused records the hotkeys
    // still equal the defaults and nothing was saved.
    EXPECT_EQ(state().config->value.hotkeys, default_hotkey_config());
    EXPECT_FALSE(fs::exists(*state().config_path));
}

TEST_F(MultiboxCommands, WindowNumbersThatNameNoWindowNeverEndTheProgram) {
    // Zero, a negative number, one beyond 32 bits (2^40) and the largest signed 32-bit value.
    // Switching reports an error for them, while minimising answers null as if it had succeeded.
    for (std::int64_t hwnd : {0LL, -5LL, 1LL << 40, 0x7fffffffLL}) {
        SCOPED_TRACE(hwnd);
        auto switched = call("multibox_switch", {{"hwnd", hwnd}});
        ASSERT_FALSE(switched);
        EXPECT_EQ(switched.error(), "切换窗口失败，请重试");
        auto minimised = call("multibox_minimize", {{"hwnd", hwnd}});
        ASSERT_TRUE(minimised) << minimised.error();
        EXPECT_TRUE(minimised->is_null());
    }
}

}  // namespace
}  // namespace orvelle::multibox
