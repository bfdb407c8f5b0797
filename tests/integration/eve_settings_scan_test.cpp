/*
 * Checks how the settings scan reads file and folder names, finds its root and backup folder, and
 * reports what lies below the root. The name and path tests call the library functions directly.
 * The ScanTest cases build a folder tree, send eve_settings_scan through the command layer and
 * read the JSON answer, so they cover sorting, totals and key order too. The root depends on
 * environment variables, which belong to the whole process, so a test sets those it needs before
 * the call.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "eve_settings/settings_folders.hpp"
#include "settings_tree.hpp"

using namespace orvelle;
using testkit::SettingsTree;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kNow = 1'773'451'805;  // 2026-03-14 09:30:05 in UTC+8

struct ScanTest : ::testing::Test {
    SettingsTree tree;
    // Takes the tree, so it must stay below it: members are initialised in the order they are
    // declared.
    testkit::SettingsCommands commands{tree, kNow};
    Json scan() {
        auto answer = commands.call("eve_settings_scan");
        // EXPECT, because ASSERT returns without a value and cannot stand in a function that
        // returns Json. A failed scan is reported here with its error text and handed on as null.
        EXPECT_TRUE(answer.has_value()) << answer.error();
        return answer ? *answer : Json();
    }
};

}  // namespace

// ---- file names ----

struct Classified {
    const char* name;
    const char* kind;  // nullptr: not a settings file
    std::int64_t id;
};
// A name passes when prefix and ".dat" match in exact case and the text between is one whole
// 64-bit integer with at most one sign: "007" gives 7, "+-1" and "1 2" fail. The smallest id is
// written through numeric_limits, since C++ reads -9223372036854775808 as a minus before a literal
// that is too large.
const Classified kNames[] = {
    {"core_char_12.dat", "char", 12},
    {"core_char_+12.dat", "char", 12},
    {"core_char_-5.dat", "char", -5},
    {"core_char_007.dat", "char", 7},
    {"core_user_5.dat", "user", 5},
    {"core_char_9223372036854775807.dat", "char", 9223372036854775807},
    {"core_char_-9223372036854775808.dat", "char", std::numeric_limits<std::int64_t>::min()},
    {"core_char_9223372036854775808.dat", nullptr, 0},  // out of range
    {"core_char_.dat", nullptr, 0},
    {"core_char_+.dat", nullptr, 0},
    {"core_char_+-1.dat", nullptr, 0},
    {"core_char_12.DAT", nullptr, 0},
    {"Core_char_12.dat", nullptr, 0},
    {"core_char_1 2.dat", nullptr, 0},
    {"core_char_123.dat.bak", nullptr, 0},
    {"core_char_123.txt", nullptr, 0},
    {"core_char_０.dat", nullptr, 0},  // a full-width digit is not an ASCII digit
};

TEST(ClassifySettingsFile, ReadsCharAndUserIdsByteForByte) {
    for (const auto& c : kNames) {
        SCOPED_TRACE(c.name);
        auto kind = eve_settings::classify_settings_file(c.name);
        if (!c.kind) {
            EXPECT_FALSE(kind.has_value());
            continue;
        }
        // Stops here on an empty result, as the next two lines dereference it.
        ASSERT_TRUE(kind.has_value());
        EXPECT_EQ(kind->kind, c.kind);
        EXPECT_EQ(kind->id, c.id);
    }
}

// Putting "settings_" before the answer must give back the folder name, so "settings_settings_X"
// loses one prefix and no more. The bare prefix is a valid profile folder whose name is empty.
TEST(ProfileName, StripsOneLeadingPrefixSoTheFolderCanBeRebuilt) {
    EXPECT_EQ(eve_settings::profile_name_of("settings_Default"), "Default");
    EXPECT_EQ(eve_settings::profile_name_of("settings_"), "");
    EXPECT_EQ(eve_settings::profile_name_of("settings_settings_X"), "settings_X");
    EXPECT_TRUE(eve_settings::is_profile_folder_name("settings_"));
    EXPECT_FALSE(eve_settings::is_profile_folder_name("settings"));
    EXPECT_FALSE(eve_settings::is_profile_folder_name("Settings_x"));
}

// ---- the root ----

TEST(SettingsRoot, FallsBackToTheProtonPrefixThenToWine) {
    testkit::TempDir home;
    // LOCALAPPDATA wins over HOME, so it has to go before the fallbacks can show.
    unsetenv("LOCALAPPDATA");
    setenv("HOME", home.path().c_str(), 1);
    setenv("USER", "pilot", 1);
    EXPECT_EQ(*eve_settings::eve_settings_root(),
              home / ".wine/drive_c/users/pilot/AppData/Local/CCP/EVE");
    auto proton = home / ".local/share/Steam/steamapps/compatdata/8500/pfx/drive_c/users/steamuser/AppData/Local";
    // Creating the folders down to Local is enough to choose Proton; CCP/EVE below it is still
    // absent.
    fs::create_directories(proton);
    EXPECT_EQ(*eve_settings::eve_settings_root(), proton / "CCP" / "EVE");

    setenv("LOCALAPPDATA", "/games/local", 1);
    EXPECT_EQ(*eve_settings::eve_settings_root(), fs::path("/games/local/CCP/EVE"));
    // The byte FF never occurs in UTF-8. Such a value is an error and does not fall through to the
    // Proton folder, which still exists.
    setenv("LOCALAPPDATA", "/games/\xFF", 1);
    EXPECT_EQ(eve_settings::eve_settings_root().error(), "读不到 LOCALAPPDATA 环境变量");
}

// The backup folder goes into the parent of the data folder. A bare "datas" has no parent path, so
// there it goes inside the folder itself.
TEST(BackupDir, LiesBesideTheDataFolder) {
    EXPECT_EQ(eve_settings::settings_backup_dir(fs::path("/x/app/datas")), fs::path("/x/app/eve-settings-backup"));
    EXPECT_EQ(eve_settings::settings_backup_dir(fs::path("datas")), fs::path("datas/eve-settings-backup"));
}

// ---- the scan ----

TEST_F(ScanTest, ReportsAMissingRootWithTheBackupFolderFilled) {
    auto s = scan();
    EXPECT_EQ(s["root"], tree.root().string());
    EXPECT_EQ(s["exists"], false);
    EXPECT_TRUE(s["instances"].empty());
    EXPECT_EQ(s["total_files"], 0);
    EXPECT_EQ(s["total_bytes"], 0);
    EXPECT_EQ(s["backup_dir"], tree.backup_dir().string());
}

// exists tells that something lies at the root path, not that it is a folder.
TEST_F(ScanTest, ARootThatIsAFileExistsWithoutInstances) {
    fs::create_directories(tree.root().parent_path());
    SettingsTree::write(tree.root(), "x");
    auto s = scan();
    EXPECT_EQ(s["exists"], true);
    EXPECT_TRUE(s["instances"].empty());
}

TEST_F(ScanTest, ListsProfilesFilesAndTotalsInTheirOrder) {
    tree.file("c_tq", "settings_Default", "core_user_5.dat", "uuuuu", 1'700'000'300);
    tree.file("c_tq", "settings_Default", "core_char_9.dat", "999", 1'700'000'100);
    tree.file("c_tq", "settings_Default", "core_char_3.dat", "3", 1'700'000'200);
    tree.file("c_tq", "settings_Default", "notes.txt", "not a settings file");
    tree.file("c_tq", "settings_Default", "core_char_123.dat.bak", "b");
    tree.folder("c_tq", "settings_Default/core_char_1.dat");  // a folder with a settings name
    tree.file("c_tq", "settings_Default", "core_char_8.dat", "old", -86400);  // before 1970
    // A link to a settings file is left out, unlike linked folders, which the scan follows: id 4
    // is missing from the rows below.
    fs::create_symlink(tree.root() / "c_tq/settings_Default/core_char_3.dat", tree.root() / "c_tq/settings_Default/core_char_4.dat");
    tree.folder("c_tq", "settings_abc");
    tree.folder("c_tq", "settings_Zed");
    tree.folder("c_tq", "settings");
    tree.folder("c_tq", "Settings_x");
    tree.folder("b", "settings_x");
    tree.folder("A", "settings_x");
    tree.folder("no_profiles", "cache");
    tree.folder("c_tq", "settings_");
    tree.folder("c_tq", "settings_settings_X");

    auto s = scan();
    ASSERT_EQ(s["instances"].size(), 3u);
    EXPECT_EQ(s["instances"][0]["name"], "A");
    EXPECT_EQ(s["instances"][1]["name"], "b");
    const auto& tq = s["instances"][2];
    EXPECT_EQ(tq["name"], "c_tq");
    EXPECT_EQ(tq["dir"], (tree.root() / "c_tq").string());
    std::vector<std::string> names;
    for (const auto& p : tq["profiles"]) names.push_back(p["name"]);
    // Sorted by lower-case name: "Default" falls after "abc", where plain byte order would put it
    // before. "settings" and "Settings_x" lack the exact prefix.
    EXPECT_EQ(names, (std::vector<std::string>{"", "abc", "Default", "settings_X", "Zed"}));

    const auto& def = tq["profiles"][2];
    EXPECT_EQ(def["dir"], (tree.root() / "c_tq/settings_Default").string());
    ASSERT_EQ(def["files"].size(), 4u);
    struct Row { const char* kind; std::int64_t id; std::uint64_t bytes; std::int64_t modified; };
    // Kind first, then id as a number. Id 8 was written with a time one day before 1970, which is
    // reported as 0.
    const Row rows[] = {{"char", 3, 1, 1'700'000'200}, {"char", 8, 3, 0}, {"char", 9, 3, 1'700'000'100}, {"user", 5, 5, 1'700'000'300}};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const auto& f = def["files"][i];
        EXPECT_EQ(f["kind"], rows[i].kind);
        EXPECT_EQ(f["id"], rows[i].id);
        EXPECT_EQ(f["bytes"], rows[i].bytes);
        EXPECT_EQ(f["modified"], rows[i].modified);
        EXPECT_TRUE(f["name"].is_null());
        EXPECT_EQ(f["path"], (tree.root() / "c_tq/settings_Default" / f["file"].get<std::string>()).string());
    }
    // 1 + 3 + 3 + 5 bytes; notes.txt, the .bak file and the link add nothing.
    EXPECT_EQ(def["total_bytes"], 12);
    EXPECT_EQ(def["latest_modified"], 1'700'000'300);
    EXPECT_EQ(tq["profiles"][1]["files"].size(), 0u);
    EXPECT_EQ(tq["profiles"][1]["latest_modified"], 0);
    EXPECT_EQ(s["total_files"], 4);
    EXPECT_EQ(s["total_bytes"], 12);
    // The record keys in their written order.
    std::vector<std::string> keys;
    for (const auto& [k, v] : def["files"][0].items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "file", "path", "bytes", "modified", "kind", "name"}));
}

TEST_F(ScanTest, SortsProfilesByUnicodeLowerCaseAndKeepsEqualKeysInListingOrder) {
    tree.folder("i", "settings_Ärger");
    tree.folder("i", "settings_ärger2");
    tree.folder("i", "settings_ZED");
    tree.folder("i", "settings_主号");
    auto s = scan();
    std::vector<std::string> names;
    for (const auto& p : s["instances"][0]["profiles"]) names.push_back(p["name"]);
    // Lower-casing gives "zed", "ärger", "ärger2" and "主号". ASCII bytes sort before the others,
    // and "ärger" precedes the longer name it begins.
    EXPECT_EQ(names, (std::vector<std::string>{"ZED", "Ärger", "ärger2", "主号"}));
}

TEST_F(ScanTest, NamesThatAreNotUtf8BecomeReplacementCharacters) {
    tree.folder("inst\xFF", "settings_p\xC3");
    tree.file("inst\xFF", "settings_p\xC3", "core_char_1.dat", "x");
    auto s = scan();  // would throw inside dump() with the raw bytes
    ASSERT_EQ(s["instances"].size(), 1u);
    // FF, and below it a C3 with no byte after it, each become U+FFFD, whose UTF-8 bytes are EF BF
    // BD.
    EXPECT_EQ(s["instances"][0]["name"], "inst\xEF\xBF\xBD");
    EXPECT_EQ(s["instances"][0]["profiles"][0]["name"], "p\xEF\xBF\xBD");
    EXPECT_NO_THROW((void)s.dump());
}

TEST_F(ScanTest, FollowsLinkedInstanceAndProfileFolders) {
    tree.file("real", "settings_Main", "core_char_1.dat", "x");
    fs::create_symlink(tree.root() / "real", tree.root() / "linked");
    auto s = scan();
    ASSERT_EQ(s["instances"].size(), 2u);
    EXPECT_EQ(s["instances"][0]["name"], "linked");
    EXPECT_EQ(s["instances"][0]["profiles"][0]["files"].size(), 1u);
    // One file on disk, counted once through "real" and once through "linked".
    EXPECT_EQ(s["total_files"], 2);
}

TEST_F(ScanTest, FailsWithoutAnyRootToName) {
    setenv("LOCALAPPDATA", "\xC0\xAF", 1);  // an overlong "/": not UTF-8
    auto answer = commands.call("eve_settings_scan");
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "读不到 LOCALAPPDATA 环境变量");
}
