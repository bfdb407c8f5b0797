/*
 * Checks how the multibox configuration is read from and written to its JSON file, where that file
 * lies and how the shared state starts. Loading never fails outright: it begins with the defaults,
 * takes over each part it can use and, if something was damaged, copies the file aside and logs
 * one line. Saving goes through a temporary file, so a failed save leaves the old file alone. The
 * tests work on real files in temporary folders, and the load rules are kept in one table.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "multibox/config.hpp"
#include "multibox/multibox_state.hpp"
#include "temp_dir.hpp"

namespace orvelle::multibox {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as they are, so copies can be compared exactly with the text that
// was written.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stream closes on return, so the content is complete on disk before a test loads it.
void write_file(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// Leaves the modifier keys off; rows that need Ctrl or Alt set them on the result.
KeyCombo combo(std::uint32_t vk, std::string name) { return KeyCombo{.vk = vk, .name = std::move(name)}; }

// One file content and what loading it must give. `expect` states only the differences from a
// default configuration, so an empty function means that nothing in the file was used.
struct LoadCase {
    const char* label;
    std::optional<std::string> file;  // none: no file at all
    std::function<void(MultiboxConfig&)> expect;  // applied to the defaults
    bool kept_aside;                              // "multibox.json.bad" written
};

// The rows separate damage from tidying. Broken JSON loses everything; a repeated key, a wrong
// type or a number out of range loses only the part it belongs to. These cases keep a copy.
// Unknown keys, leading byte-order marks, window titles and second bindings are handled silently
// and leave no copy.
const LoadCase kLoadCases[] = {
    {"missing file", std::nullopt, [](MultiboxConfig&) {}, false},
    {"not JSON at all", "{\"previewWidth\": 200,", [](MultiboxConfig&) {}, true},
    {"trailing garbage", "{\"previewWidth\": 200} x", [](MultiboxConfig&) {}, true},
    {"an array, not an object", "[1, 2]", [](MultiboxConfig&) {}, true},
    {"empty file", "", [](MultiboxConfig&) {}, true},
    {"leading byte-order marks", "\xEF\xBB\xBF\xEF\xBB\xBF{\"previewWidth\": 200}",
     [](MultiboxConfig& c) { c.previewWidth = 200; }, false},
    {"a repeated key drops that key alone", R"({"previewWidth": 200, "previewWidth": 300, "snapDistance": 5})",
     [](MultiboxConfig& c) { c.snapDistance = 5; }, true},
    {"a number with a fraction", R"({"previewWidth": 1.0, "previewHeight": 50})",
     [](MultiboxConfig& c) { c.previewHeight = 50; }, true},
    {"out of the 32-bit range", R"({"previewWidth": 2147483648, "previewHeight": -2147483648})",
     [](MultiboxConfig& c) { c.previewHeight = -2147483648; }, true},
    {"a key of the wrong type", R"({"snapEnabled": "yes", "highlightColor": "#00ff00", "debugAnyTitle": null})",
     [](MultiboxConfig& c) { c.highlightColor = "#00ff00"; }, true},
    {"a negative vk drops its binding", R"({"hotkeys": {"bindings": [
        {"character": "甲", "combo": {"vk": -1, "name": "F1"}},
        {"character": "乙", "combo": {"vk": 4294967295, "name": "F2", "ctrl": true}}]}})",
     [](MultiboxConfig& c) {
         // 4294967295 is 2^32 - 1, the largest key code that is accepted. The -1 of the other
         // binding removes that binding alone, not the whole list.
         auto k = combo(4294967295u, "F2");
         k.ctrl = true;
         c.hotkeys.bindings = {{"乙", k}};
     },
     true},
    {"an unknown key is ignored", R"({"mystery": {"a": 1}, "snapEnabled": false})",
     [](MultiboxConfig& c) { c.snapEnabled = false; }, false},
    {"cycleNext missing", R"({"hotkeys": {"cyclePrev": {"vk": 112, "name": "F1"}}})",
     [](MultiboxConfig& c) { c.hotkeys.cyclePrev = combo(112, "F1"); }, false},
    {"cycleNext null, cleared", R"({"hotkeys": {"cycleNext": null, "cycleNextCleared": true}})",
     [](MultiboxConfig& c) {
         // A null next key counts only together with the cleared flag. In the two rows after this
         // one the flag is false or missing, and the default key comes back without the file being
         // treated as damaged.
         c.hotkeys.cycleNext.reset();
         c.hotkeys.cycleNextCleared = true;
     },
     false},
    {"cycleNext null, not cleared", R"({"hotkeys": {"cycleNext": null, "cycleNextCleared": false}})",
     [](MultiboxConfig&) {}, false},
    {"cycleNext null, cleared flag missing", R"({"hotkeys": {"cycleNext": null}})", [](MultiboxConfig&) {}, false},
    {"a broken cycleNext takes the default", R"({"hotkeys": {"cycleNext": {"vk": 1.5}, "suspended": true}})",
     [](MultiboxConfig& c) { c.hotkeys.suspended = true; }, true},
    {"window titles as keys become names", R"({"previews": {
        "EVE - 示例角色A": {"x": 1, "y": 2, "w": 3, "h": 4},
        "示例角色A": {"x": 5, "y": 6, "w": 7, "h": 8}},
        "hiddenPreviews": ["EVE - 乙", "乙", "丙 - EVE"],
        "hotkeys": {"cycleOrder": ["EVE - 乙", "乙", "甲"]}})",
     [](MultiboxConfig& c) {
         // Both preview keys shorten to the same name, and the entry under the bare name, also the
         // later one, wins with 5, 6, 7, 8. In the cycle order 乙 appears twice after shortening
         // and keeps its first position.
         c.previews = {{"示例角色A", Placement{5, 6, 7, 8, false}}};
         c.hiddenPreviews = {"乙", "丙"};
         c.hotkeys.cycleOrder = {"乙", "甲"};
     },
     false},
    {"a character's second binding is dropped", R"({"hotkeys": {"bindings": [
        {"character": "EVE - 甲", "combo": {"vk": 112, "name": "F1"}},
        {"character": "甲", "combo": {"vk": 113, "name": "F2"}},
        {"character": "乙", "combo": {"vk": 114, "name": "F3"}}]}})",
     [](MultiboxConfig& c) { c.hotkeys.bindings = {{"甲", combo(112, "F1")}, {"乙", combo(114, "F3")}}; }, false},
    {"a placement without h is dropped alone", R"({"previewsEnabled": true, "previews": {
        "甲": {"x": 1, "y": 2, "w": 3},
        "乙": {"x": 10, "y": 20, "w": 30, "h": 40, "maximized": false}},
        "hotkeys": {"bindings": [{"character": "乙", "combo": {"vk": 112, "name": "F1", "alt": true}}]},
        "previewWidth": 240})",
     [](MultiboxConfig& c) {
         // 甲 has no `h` and is dropped because a placement needs its full geometry. Everything
         // around it, including the settings after it, is still taken.
         c.previewsEnabled = true;
         c.previews = {{"乙", Placement{10, 20, 30, 40, false}}};
         auto k = combo(112, "F1");
         k.alt = true;
         c.hotkeys.bindings = {{"乙", k}};
         c.previewWidth = 240;
     },
     true},
    {"a repeated key inside a placement drops it", R"({"previews": {
        "甲": {"x": 1, "x": 9, "y": 2, "w": 3, "h": 4}, "乙": {"x": 1, "y": 2, "w": 3, "h": 4}}})",
     [](MultiboxConfig& c) { c.previews = {{"乙", Placement{1, 2, 3, 4, false}}}; }, true},
    {"a name that is no text is dropped alone", R"({"hiddenPreviews": ["甲", 7], "hotkeys": {"cycleOrder": [null, "乙"]}})",
     [](MultiboxConfig& c) {
         // The number 7 and the null are removed from their lists one by one; the neighbouring
         // names stay.
         c.hiddenPreviews = {"甲"};
         c.hotkeys.cycleOrder = {"乙"};
     },
     true},
};

TEST(MultiboxConfigLoad, ReadsEachFileAsTheTableSays) {
    for (const auto& c : kLoadCases) {
        SCOPED_TRACE(c.label);
        // A new folder for each row, so a copy left by one row cannot satisfy or disturb the check
        // of the next.
        testkit::TempDir dir;
        auto path = dir / "multibox.json";
        if (c.file) write_file(path, *c.file);
        MultiboxConfig expected;
        c.expect(expected);

        // The capture surrounds only the load, and its text is fetched before the first
        // expectation.
        testing::internal::CaptureStderr();
        auto loaded = load_multibox_config(path);
        auto log = testing::internal::GetCapturedStderr();

        // Compared as text first because a failure then shows readable JSON; the comparison after
        // it also covers what the JSON form might not show.
        EXPECT_EQ(to_json(loaded).dump(2), to_json(expected).dump(2));
        EXPECT_EQ(loaded, expected);
        EXPECT_EQ(fs::exists(dir / "multibox.json.bad"), c.kept_aside);
        if (c.kept_aside) {
            // The copy holds the complete original, so values that were dropped can still be
            // recovered by hand. Rows that expect a copy must have a file, since this reads
            // `*c.file`.
            EXPECT_EQ(read_file(dir / "multibox.json.bad"), *c.file);
            EXPECT_EQ(log.rfind("[MB] ", 0), 0u) << log;
            // One line per load, however much is wrong: the row with both `snapEnabled` and
            // `debugAnyTitle` of the wrong type still logs once.
            EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
        } else {
            EXPECT_EQ(log, "");
        }
        // Loading never writes the file back.
        if (c.file) {
            EXPECT_EQ(read_file(path), *c.file);
        }
    }
}

TEST(MultiboxConfigLoad, EveryBadLoadKeepsItsOwnCopy) {
    testkit::TempDir dir;
    auto path = dir / "multibox.json";
    // Two texts are broken JSON and the middle one is valid JSON with a value of the wrong type;
    // both kinds are numbered in the same series.
    const std::string bad[] = {"{not json", R"({"previewWidth": "wide"})", "[1, 2"};
    for (const auto& text : bad) {
        write_file(path, text);
        testing::internal::CaptureStderr();
        load_multibox_config(path);
        testing::internal::GetCapturedStderr();
    }
    // The first copy has no number, later ones get .1 and .2. An existing copy is never
    // overwritten, so the oldest damage stays available.
    EXPECT_EQ(read_file(dir / "multibox.json.bad"), bad[0]);
    EXPECT_EQ(read_file(dir / "multibox.json.1.bad"), bad[1]);
    EXPECT_EQ(read_file(dir / "multibox.json.2.bad"), bad[2]);
}

// The load table measures against these values. Changing a default alters what missing or dropped
// keys turn into, also for users' existing files.
TEST(MultiboxConfigLoad, DefaultsAreTheDocumentedOnes) {
    MultiboxConfig c;
    EXPECT_FALSE(c.previewsEnabled);
    EXPECT_EQ(c.hotkeys.cycleNext, combo(192, "`"));
    EXPECT_FALSE(c.hotkeys.cyclePrev);
    EXPECT_EQ(c.inactiveMode, "live");
    EXPECT_EQ(c.previewWidth, 100);
    EXPECT_EQ(c.previewHeight, 30);
    EXPECT_EQ(c.highlightColor, "#f0883e");
    EXPECT_EQ(c.highlightThickness, 4);
    EXPECT_TRUE(c.snapEnabled);
    EXPECT_EQ(c.snapDistance, 12);
}

// Made to survive a round trip unchanged: names are already bare and unique, because loading would
// shorten titles and remove duplicates. It also covers a negative position, the largest key code
// and names outside ASCII.
MultiboxConfig sample_config() {
    MultiboxConfig c;
    c.previewsEnabled = true;
    c.previews = {{"示例角色A", Placement{-10, 20, 300, 200, false}}, {"乙", Placement{0, 0, 1, 1, true}}};
    c.hiddenPreviews = {"丙"};
    c.hotkeys.bindings = {{"示例角色A", combo(4294967295u, "F1")}};
    c.hotkeys.cycleNext.reset();
    // Needed with the reset above. Without the flag, loading would bring the default key back and
    // the saved and loaded configurations would differ.
    c.hotkeys.cycleNextCleared = true;
    c.hotkeys.cyclePrev = combo(113, "F2");
    c.hotkeys.cycleOrder = {"乙", "示例角色A"};
    c.inactiveMode = "frozen";
    c.previewWidth = 320;
    return c;
}

TEST(MultiboxConfigSave, LeavesOnlyTheFileAndLoadsBackTheSame) {
    testkit::TempDir dir;
    // Neither folder exists yet, so the save has to create both of them.
    auto path = dir / "nested" / "folder" / "multibox.json";
    ASSERT_TRUE(save_multibox_config(sample_config(), path));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path.parent_path())) names.push_back(entry.path().filename());
    // A listing with this single name shows that the temporary file is gone after a successful
    // save.
    EXPECT_EQ(names, std::vector<std::string>{"multibox.json"});
    EXPECT_EQ(load_multibox_config(path), sample_config());

    // A second save replaces the first.
    auto changed = sample_config();
    changed.snapDistance = 3;
    ASSERT_TRUE(save_multibox_config(changed, path));
    EXPECT_EQ(load_multibox_config(path).snapDistance, 3);
}

// Takes `ordered_json` because it keeps the order of the document; plain `nlohmann::json` sorts
// its keys and would hide a wrong order.
std::vector<std::string> keys_of(const nlohmann::ordered_json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

TEST(MultiboxConfigSave, WritesKeysInTheirOrderIndentedByTwo) {
    testkit::TempDir dir;
    auto path = dir / "multibox.json";
    ASSERT_TRUE(save_multibox_config(sample_config(), path));
    auto text = read_file(path);
    // `rfind` with position 0 matches only at the start of the text, so this fixes the first key,
    // the line break and the indent of two spaces.
    EXPECT_EQ(text.rfind("{\n  \"previewsEnabled\": true,\n", 0), 0u) << text;
    auto j = nlohmann::ordered_json::parse(text);
    EXPECT_EQ(keys_of(j), (std::vector<std::string>{"previewsEnabled", "previews", "hiddenPreviews", "hotkeys",
                                                    "debugAnyTitle", "inactiveMode", "previewWidth", "previewHeight",
                                                    "highlightColor", "highlightThickness", "snapEnabled",
                                                    "snapDistance"}));
    EXPECT_EQ(keys_of(j["hotkeys"]), (std::vector<std::string>{"suspended", "bindings", "cycleNext", "cyclePrev",
                                                               "cycleOrder", "cycleNextCleared"}));
    EXPECT_EQ(keys_of(j["hotkeys"]["cyclePrev"]), (std::vector<std::string>{"vk", "name", "ctrl", "alt", "shift", "win"}));
    EXPECT_EQ(keys_of(j["previews"]["乙"]), (std::vector<std::string>{"x", "y", "w", "h", "maximized"}));
    // The cleared key is written as an explicit null and not left out, since a missing key loads
    // as the default.
    EXPECT_TRUE(j["hotkeys"]["cycleNext"].is_null());
    // Read as 64 bits so that a wrong sign shows: a key code written as -1 would come out as
    // 18446744073709551615 and not as 4294967295.
    EXPECT_EQ(j["hotkeys"]["bindings"][0]["combo"]["vk"].get<std::uint64_t>(), 4294967295u);
}

TEST(MultiboxConfigSave, ReportsTheFailedStepAndKeepsTheOldFile) {
    testkit::TempDir dir;
    auto path = dir / "multibox.json";
    // An old file with recognisable content. It has to stay byte for byte the same, which works
    // because the new text goes to the temporary file first.
    write_file(path, "{\"snapDistance\": 7}");
    // A folder in place of the temporary file makes its creation fail.
    fs::create_directory(dir / "multibox.json.tmp");
    auto saved = save_multibox_config(sample_config(), path);
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().find("写入失败："), std::string::npos) << saved.error();
    EXPECT_EQ(read_file(path), "{\"snapDistance\": 7}");
}

TEST(MultiboxConfigPath, LiesInTheProgramFolderElseTheDataFolder) {
    // When the first folder is given it wins, and the data folder is ignored; the data folder
    // serves only when there is none.
    EXPECT_EQ(multibox_config_path(fs::path("/home/u/.local/share/com.orvelle.desktop"), "/data/datas"),
              fs::path("/home/u/.local/share/com.orvelle.desktop/multibox.json"));
    EXPECT_EQ(multibox_config_path(std::nullopt, "/data/datas"), fs::path("/data/datas/multibox.json"));
}

TEST(MultiboxState, StartsWithBothGenerationsAtZero) {
    auto state = make_multibox_state(sample_config(), "/tmp/x/multibox.json");
    EXPECT_EQ(state.config->value, sample_config());
    EXPECT_EQ(*state.config_path, fs::path("/tmp/x/multibox.json"));
    // Equal generations mean that no hotkey change is waiting to be applied. The first handshake
    // raises the requested one to 1.
    EXPECT_EQ(state.requested_generation->load(), 0u);
    EXPECT_EQ(state.applied_generation->load(), 0u);
    EXPECT_TRUE(state.hotkey_status->value.failures.empty());
    // 0 stands for no hotkey thread; creating the state does not start one.
    EXPECT_EQ(state.hotkey_thread_id, 0u);
}

}  // namespace
}  // namespace orvelle::multibox
