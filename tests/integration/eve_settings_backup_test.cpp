/*
 * Exercises the settings backup, listing and deletion commands by name, and calls the path check
 * and the folder-name cleaner directly. Each test gets a fresh fixture, fills a settings tree with
 * files, runs a command under a clock fixed at one instant, then looks at the answer, the files on
 * disk and the operations log. Because the clock stands still, archive names, log prefixes and
 * stored times can be compared exactly. Archives are read back through the zip helpers, so their
 * contents are checked as well as the command's own account of them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "eve_settings/backups.hpp"
#include "eve_settings/settings_folders.hpp"
#include "settings_tree.hpp"
#include "util/zip.hpp"

using namespace orvelle;
using testkit::SettingsTree;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kNow = 1'773'451'805;  // 2026-03-14 09:30:05 in UTC+8, 01:30:05 UTC

struct BackupTest : ::testing::Test {
    SettingsTree tree;
    // Built from `tree`, so it must stay declared after it. The clock starts at kNow and does not
    // advance between calls; a test that needs another time sets it through `commands.clock`.
    testkit::SettingsCommands commands{tree, kNow};

    // Uses EXPECT, not ASSERT, because gtest's fatal assertions need a function returning void.
    // The message after << is evaluated only when the check fails, so error() is read only when
    // there is an error. After a failure the caller goes on with a null Json.
    Json ok(std::string_view name, Json args = Json::object()) {
        auto answer = commands.call(name, std::move(args));
        EXPECT_TRUE(answer.has_value()) << name << ": " << answer.error();
        return answer ? *answer : Json();
    }
    // The mirror of ok(): dump() runs only when the call unexpectedly succeeded, which is when
    // there is a value to print. The empty string returned then makes the caller's text comparison
    // fail too.
    std::string fails(std::string_view name, Json args = Json::object()) {
        auto answer = commands.call(name, std::move(args));
        EXPECT_FALSE(answer.has_value()) << name << " answered " << answer->dump();
        return answer ? std::string() : answer.error();
    }
    std::string log() const { return SettingsTree::read(tree.backup_dir() / "operations.log"); }
    // A missing folder gives an empty list instead of an exception, since both the constructor and
    // increment() report through `ec`. The order is whatever the file system yields, so callers
    // compare counts or take a lone element.
    std::vector<fs::path> files_under(const fs::path& dir) const {
        std::vector<fs::path> out;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
            if (it->is_regular_file()) out.push_back(it->path());
        return out;
    }
    // Three files that belong in a backup, of 5000, 6 and 7 bytes, and one that does not. Tests
    // rely on these figures: 3 files and 5013 bytes. The long run of one letter is there to show
    // that compression took place.
    void default_profile() {
        tree.file("c_tq", "settings_Default", "core_char_1.dat", std::string(5000, 'a'));
        tree.file("c_tq", "settings_Default", "core_char_2.dat", "second");
        tree.file("c_tq", "settings_Default", "core_user_7.dat", "account");
        tree.file("c_tq", "settings_Default", "notes.txt", "not packed");
    }
};

}  // namespace

// ---- the path guard ----

TEST_F(BackupTest, GuardKeepsPathsInsideTheirRoot) {
    tree.file("c_tq", "settings_Default", "core_char_1.dat", "x");
    // The sibling folder has to exist. Otherwise the two cases that lead to it could be refused as
    // not found, and would say nothing about the check that a path lies under the root.
    fs::create_directories(tree.local() / "CCP" / "EVE2" / "settings_Default");
    testkit::TempDir outside;
    SettingsTree::write(outside / "core_char_9.dat", "secret");
    fs::create_symlink(outside / "core_char_9.dat", tree.root() / "c_tq/settings_Default/core_char_9.dat");
    fs::create_symlink(tree.root() / "c_tq/settings_Default/core_char_1.dat", tree.root() / "c_tq/inner_link.dat");

    const std::string root = tree.root().string();
    // An empty `expected` means the target must be accepted; otherwise it is the complete error
    // text.
    struct Case { std::string target; std::string expected; };
    const Case cases[] = {
        {root + "/c_tq/settings_Default/core_char_1.dat", ""},
        {root + "/c_tq/./settings_Default/../settings_Default", ""},
        {root, ""},
        {root + "/c_tq/inner_link.dat", ""},  // a link that stays inside
        {root + "/c_tq/settings_Default/missing.dat", "路径不存在：" + root + "/c_tq/settings_Default/missing.dat"},
        {root + "/../EVE2/settings_Default", "路径不在允许范围内"},
        {root + "2/settings_Default", "路径不在允许范围内"},  // a sibling whose name starts like the root
        {root + "/c_tq/settings_Default/core_char_9.dat", "路径不在允许范围内"},  // a link leading out
        {"", "路径不存在："},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        auto resolved = eve_settings::resolve_allowed_path(tree.root(), c.target);
        if (c.expected.empty()) {
            ASSERT_TRUE(resolved.has_value()) << resolved.error();
            EXPECT_EQ(resolved->string(), c.target);  // as received, not canonical
        } else {
            ASSERT_FALSE(resolved.has_value());
            EXPECT_EQ(resolved.error(), c.expected);
        }
    }
    // The target exists here and the root does not, so the error has to be about the root. Its
    // detail line is the system's own text for the failure.
    auto no_root = eve_settings::resolve_allowed_path(tree.tmp() / "nowhere", root);
    ASSERT_FALSE(no_root.has_value());
    EXPECT_EQ(no_root.error(), "根目录不可用：文件或文件夹不存在\n详情：No such file or directory");
}

TEST(SanitizePathPart, KeepsLettersAndDigitsOfEveryScript) {
    struct Case { std::string in, out; };
    // Each rejected character becomes one underscore, counted by character and not by byte: the
    // four-byte emoji gives a single "_", and so does a stray invalid byte. Dots are kept unless
    // the name consists of nothing else, so ".." turns into "__" and cannot climb a folder. The
    // literal "\xFF" "ab" is split because a hex escape would otherwise swallow the letters that
    // follow.
    const Case cases[] = {
        {"c_tq", "c_tq"}, {"Default", "Default"}, {"PvP Fit", "PvP_Fit"}, {"主号-2.bak", "主号-2.bak"},
        {"Ärger", "Ärger"}, {"a/b\\c", "a_b_c"}, {"x:y*z?", "x_y_z_"}, {"\xFF" "ab", "_ab"},
        {"", "_"}, {".", "_"}, {"..", "__"}, {"...", "___"}, {".hidden", ".hidden"}, {"😀", "_"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(eve_settings::sanitize_path_part(c.in), c.out);
    }
}

// ---- making a backup ----

TEST_F(BackupTest, WritesTheArchiveWithItsNameRecordAndLogLine) {
    default_profile();
    auto record = ok("eve_settings_backup", {{"instance", "c_tq"}, {"profile", "Default"}});
    auto archive = tree.backup_dir() / "c_tq" / "Default" / "20260314_093005.zip";
    EXPECT_EQ(record["path"], archive.string());
    EXPECT_EQ(record["instance"], "c_tq");
    EXPECT_EQ(record["profile"], "Default");
    EXPECT_EQ(record["stamp"], "20260314_093005");
    // The sum of the packed files' own sizes, 5013, not the size of the compressed archive.
    EXPECT_EQ(record["bytes"], 5000 + 6 + 7);
    EXPECT_EQ(record["files"], 3);
    EXPECT_EQ(record["created_at"], kNow);
    EXPECT_EQ(record["auto"], false);
    // Pins the order of the keys as well as their names. The order is not alphabetical, so it
    // holds only while Json keeps insertion order.
    std::vector<std::string> keys;
    for (const auto& [k, v] : record.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"path", "instance", "profile", "stamp", "bytes", "files", "created_at", "auto"}));
    EXPECT_TRUE(log().ends_with("[备份] c_tq/settings_Default → 20260314_093005.zip（3 个文件）\n")) << log();
    EXPECT_TRUE(log().starts_with("2026-03-14 09:30:05 [备份]")) << log();
    EXPECT_EQ(files_under(tree.backup_dir()).size(), 2u);  // the archive and the log, no leftovers
}

TEST_F(BackupTest, ArchiveEntriesAreFlatDeflateFromUnixWithTheUtcDosTime) {
    default_profile();
    ok("eve_settings_backup", {{"instance", "c_tq"}, {"profile", "Default"}});
    auto archive = tree.backup_dir() / "c_tq" / "Default" / "20260314_093005.zip";
    auto central = util::zip::read_central_directory(archive);
    ASSERT_TRUE(central.has_value()) << central.error();
    ASSERT_EQ(central->size(), 3u);
    // 2026-03-14 01:30:05 UTC, in two-second steps: the local zone (UTC+8) must not leak in.
    const std::uint16_t date = ((2026 - 1980) << 9) | (3 << 5) | 14;
    // Gives 2048 + 960 + 2 = 3010. The odd second is rounded down: 5 is stored as 2 and reads back
    // as 4.
    const std::uint16_t time = (1 << 11) | (30 << 5) | (5 / 2);
    std::vector<std::string> names;
    for (const auto& e : *central) {
        SCOPED_TRACE(e.name);
        names.push_back(e.name);
        // Method 8 is deflate.
        EXPECT_EQ(e.method, 8);
        EXPECT_FALSE(e.encrypted());
        EXPECT_EQ(e.version_made_by >> 8, 3);  // Unix
        // The upper 16 bits hold the Unix mode: 0x81A4 is octal 0100644, a regular file its owner
        // can write and everyone can read.
        EXPECT_EQ(e.external_attributes, 0x81A40000u);
        EXPECT_EQ(e.dos_date, date);
        EXPECT_EQ(e.dos_time, time);
        // A size field of 0xFFFFFFFF is the mark that sends a reader to a Zip64 extra field.
        EXPECT_LT(e.size, 0xFFFFFFFFull);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"core_char_1.dat", "core_char_2.dat", "core_user_7.dat"}));
    // No Zip64 record anywhere, and the 5000 repeated bytes really were compressed.
    auto bytes = SettingsTree::read(archive);
    EXPECT_EQ(bytes.find(std::string("PK\x06\x06", 4)), std::string::npos);
    EXPECT_EQ(bytes.find(std::string("PK\x06\x07", 4)), std::string::npos);
    for (const auto& e : *central)
        if (e.name == "core_char_1.dat") { EXPECT_LT(e.compressed_size, 100u); }
    // The filter accepts every name, and the limits of 1 MiB per entry and in total are far above
    // the 5013 bytes expected. Each entry is compared with the source file of the same name, so
    // the order inside the archive does not matter.
    auto read = util::zip::read_entries(archive, [](std::string_view) { return true; },
                                        {.entry_bytes = 1 << 20, .total_bytes = 1 << 20});
    ASSERT_TRUE(read.has_value());
    for (const auto& entry : *read) {
        SCOPED_TRACE(entry.name);
        ASSERT_TRUE(entry.bytes.has_value()) << entry.bytes.error();
        EXPECT_EQ(*entry.bytes, SettingsTree::read(tree.root() / "c_tq/settings_Default" / entry.name));
    }
}

TEST_F(BackupTest, OutOfRangeTimesAreStampedAsTheStartOfDosTime) {
    default_profile();
    commands.clock.set(100);  // 1970
    ok("eve_settings_backup", {{"instance", "c_tq"}, {"profile", "Default"}});
    // Searches below the instance folder to leave out the log, which sits at the top of the backup
    // folder, and to avoid spelling out the archive's name for this time.
    auto archive = files_under(tree.backup_dir() / "c_tq");
    ASSERT_EQ(archive.size(), 1u);
    auto central = util::zip::read_central_directory(archive[0]);
    ASSERT_TRUE(central.has_value());
    // DOS dates count years from 1980, so the earliest is 1980-01-01: year 0, month 1, day 1,
    // which packs to 33.
    EXPECT_EQ((*central)[0].dos_date, (0 << 9) | (1 << 5) | 1);
    EXPECT_EQ((*central)[0].dos_time, 0);
}

TEST_F(BackupTest, RefusesProfilesWithoutSettingsFilesAndMissingFolders) {
    tree.file("c_tq", "settings_Empty", "notes.txt", "x");
    EXPECT_EQ(fails("eve_settings_backup", {{"instance", "c_tq"}, {"profile", "Empty"}}),
              "这个配置里没有 core_char_*.dat / core_user_*.dat，无需备份");
    EXPECT_FALSE(fs::exists(tree.backup_dir()));  // no archive, no log line
    EXPECT_EQ(fails("eve_settings_backup", {{"instance", "c_tq"}, {"profile", "Gone"}}),
              "路径不存在：" + (tree.root() / "c_tq" / "settings_Gone").string());
    // Existence is checked before containment: while the folder beside the root is absent, the
    // answer is that the path does not exist. Once the next lines create it, the same call is
    // refused for lying outside.
    EXPECT_EQ(fails("eve_settings_backup", {{"instance", ".."}, {"profile", "Default"}}),
              "路径不存在：" + (tree.root() / ".." / "settings_Default").string());
    fs::create_directories(tree.root().parent_path() / "settings_Default");
    SettingsTree::write(tree.root().parent_path() / "settings_Default" / "core_char_1.dat", "outside");
    EXPECT_EQ(fails("eve_settings_backup", {{"instance", ".."}, {"profile", "Default"}}), "路径不在允许范围内");
}

TEST_F(BackupTest, RefusesWhenTheSettingsRootIsMissing) {
    // default_profile() is deliberately not called, so nothing has created the settings root.
    auto text = fails("eve_settings_backup", {{"instance", "c_tq"}, {"profile", "Default"}});
    EXPECT_TRUE(text.starts_with("根目录不可用：")) << text;
}

TEST_F(BackupTest, TwoBackupsInOneSecondKeepBothArchives) {
    default_profile();
    auto first = ok("eve_settings_backup", {{"instance", "c_tq"}, {"profile", "Default"}});
    // Changing a file between the backups makes an overwrite visible: the first archive must still
    // hold "second" at the end.
    SettingsTree::write(tree.root() / "c_tq/settings_Default/core_char_2.dat", "changed");
    auto second = ok("eve_settings_backup", {{"instance", "c_tq"}, {"profile", "Default"}});
    auto third = ok("eve_settings_backup", {{"instance", "c_tq"}, {"profile", "Default"}});
    EXPECT_EQ(first["stamp"], "20260314_093005");
    EXPECT_EQ(second["stamp"], "20260314_093005_2");
    EXPECT_EQ(third["stamp"], "20260314_093005_3");
    auto list = ok("eve_settings_backups");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]["stamp"], "20260314_093005_3");
    auto read = util::zip::read_entries(first["path"].get<std::string>(),
                                        [](std::string_view n) { return n == "core_char_2.dat"; },
                                        {.entry_bytes = 1 << 20, .total_bytes = 1 << 20});
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*(*read)[0].bytes, "second");  // the first archive still holds the old state
}

TEST_F(BackupTest, TheEmptyProfileNameGetsAFolderOfItsOwnThatIsListed) {
    tree.file("c_tq", "settings_", "core_char_1.dat", "x");
    auto record = ok("eve_settings_backup", {{"instance", "c_tq"}, {"profile", ""}});
    // The source folder is "settings_" with nothing after it. With an empty folder name the
    // archive would land one level higher, where the listing does not look, so the name becomes
    // "_". The listing then reports "_" as the profile, not the empty name.
    EXPECT_EQ(record["path"], (tree.backup_dir() / "c_tq" / "_" / "20260314_093005.zip").string());
    auto list = ok("eve_settings_backups");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["profile"], "_");
    EXPECT_EQ(list[0]["files"], 1);
}

TEST_F(BackupTest, AFailedBackupLeavesNoHalfArchive) {
    default_profile();
    // Root may write into read-only folders, so a file stands where the profile's backup folder must go.
    fs::create_directories(tree.backup_dir() / "c_tq");
    SettingsTree::write(tree.backup_dir() / "c_tq" / "Default", "in the way");
    auto text = fails("eve_settings_backup", {{"instance", "c_tq"}, {"profile", "Default"}});
    EXPECT_TRUE(text.starts_with("创建备份目录失败：")) << text;
    EXPECT_TRUE(ok("eve_settings_backups").empty());
    // The one file left is the obstacle itself, so the failed attempt wrote neither a partial
    // archive nor a log line.
    EXPECT_EQ(files_under(tree.backup_dir()).size(), 1u);
}

TEST_F(BackupTest, SkipsUnreadableEntriesAndStillWritesTheRest) {
    default_profile();
    tree.folder("c_tq", "settings_Default/core_char_5.dat");  // collected by name, cannot be read
    auto record = ok("eve_settings_backup", {{"instance", "c_tq"}, {"profile", "Default"}});
    EXPECT_EQ(record["files"], 3);
}

TEST_F(BackupTest, PacksOnlyRegularFilesOfTheProfileAndFollowsNoLink) {
    default_profile();
    testkit::TempDir outside;
    SettingsTree::write(outside / "core_char_9.dat", "outside secret");
    auto dir = tree.root() / "c_tq" / "settings_Default";
    fs::create_symlink(outside / "core_char_9.dat", dir / "core_char_9.dat");
    fs::create_symlink(dir / "core_char_2.dat", dir / "core_char_8.dat");  // a link even inside is no settings file
    ASSERT_EQ(::mkfifo((dir / "core_user_6.dat").c_str(), 0644), 0);   // opening it for reading would block
    auto record = ok("eve_settings_backup", {{"instance", "c_tq"}, {"profile", "Default"}});
    EXPECT_EQ(record["files"], 3);
    EXPECT_EQ(record["bytes"], 5000u + 6 + 7);
    auto read = util::zip::read_entries(record["path"].get<std::string>(), [](std::string_view) { return true; },
                                        {.entry_bytes = 1 << 20, .total_bytes = 1 << 20});
    ASSERT_TRUE(read.has_value());
    std::vector<std::string> names;
    // Looks at contents as well as names, so outside data stored under an accepted name would also
    // be caught.
    for (const auto& e : *read) {
        names.push_back(e.name);
        ASSERT_TRUE(e.bytes.has_value());
        EXPECT_EQ(e.bytes->find("outside secret"), std::string::npos);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"core_char_1.dat", "core_char_2.dat", "core_user_7.dat"}));
}

// ---- the list ----

TEST_F(BackupTest, ListsArchivesTwoFoldersDeepNewestFirst) {
    // The time is set after the content, because writing the file would move its modification time
    // to the present.
    auto put = [&](const fs::path& relative, const std::string& content, std::int64_t mtime) {
        fs::create_directories((tree.backup_dir() / relative).parent_path());
        SettingsTree::write(tree.backup_dir() / relative, content);
        SettingsTree::set_mtime(tree.backup_dir() / relative, mtime);
    };
    default_profile();
    ok("eve_settings_backup", {{"instance", "c_tq"}, {"profile", "Default"}});
    auto real = SettingsTree::read(tree.backup_dir() / "c_tq/Default/20260314_093005.zip");
    // Both times given here match the stamps in the file names read as UTC+8: 1'767'240'000 is
    // 2026-01-01 04:00:00 UTC, or 12:00:00 local.
    put("c_tq/Default/20260101_120000.zip", real, 1'767'240'000);
    put("c_tq/Default/20251231_235959_auto.zip", "not a zip", 1'767'196'799);
    // This file and the next three must not be listed: an upper-case extension, another extension,
    // an archive at the top level and one three folders down.
    put("c_tq/Default/x.ZIP", real, 1);
    put("c_tq/Default/notes.txt", real, 1);
    put("top.zip", real, 1);
    put("a/b/c/deep.zip", real, 1);
    auto list = ok("eve_settings_backups");
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0]["stamp"], "20260314_093005");
    EXPECT_EQ(list[1]["stamp"], "20260101_120000");
    EXPECT_EQ(list[1]["files"], 3);
    // In the list, `bytes` is the size of the archive file, unlike the record returned when a
    // backup is made, which adds up the source files.
    EXPECT_EQ(list[1]["bytes"], real.size());
    EXPECT_EQ(list[1]["created_at"], 1'767'240'000);
    EXPECT_EQ(list[1]["auto"], false);
    EXPECT_EQ(list[1]["instance"], "c_tq");
    EXPECT_EQ(list[1]["profile"], "Default");
    EXPECT_EQ(list[2]["stamp"], "20251231_235959_auto");
    EXPECT_EQ(list[2]["files"], 0);  // not readable as an archive
    // This file's content is not a zip, so the flag can only come from the "_auto" ending of its
    // name.
    EXPECT_EQ(list[2]["auto"], true);
}

TEST_F(BackupTest, AnEmptyListWhenThereIsNoBackupFolder) { EXPECT_EQ(ok("eve_settings_backups"), Json::array()); }

// ---- deleting ----

TEST_F(BackupTest, DeletesOnlyFilesInsideTheBackupFolder) {
    // Has to run before the first backup: that backup creates the folder, and this message is
    // about the folder being absent.
    EXPECT_TRUE(fails("eve_settings_delete_backup", {{"zipPath", "/tmp/x.zip"}}).starts_with("根目录不可用："));
    default_profile();
    auto record = ok("eve_settings_backup", {{"instance", "c_tq"}, {"profile", "Default"}});
    const std::string path = record["path"];
    testkit::TempDir outside;
    SettingsTree::write(outside / "other.zip", "x");
    // Left empty on purpose. A plain remove call would delete an empty directory, so a folder with
    // files in it would not show that the command itself refuses folders.
    fs::create_directories(tree.backup_dir() / "c_tq" / "Empty");

    EXPECT_EQ(fails("eve_settings_delete_backup", {{"zipPath", (outside / "other.zip").string()}}), "路径不在允许范围内");
    EXPECT_EQ(fails("eve_settings_delete_backup", {{"zipPath", (tree.backup_dir() / ".." / "..").string()}}),
              "路径不在允许范围内");
    EXPECT_EQ(fails("eve_settings_delete_backup", {{"zipPath", path + ".missing"}}), "路径不存在：" + path + ".missing");
    EXPECT_EQ(fails("eve_settings_delete_backup", {{"zipPath", (tree.backup_dir() / "c_tq" / "Empty").string()}}),
              "删除失败：目标是文件夹\n详情：Is a directory");
    EXPECT_TRUE(fs::exists(tree.backup_dir() / "c_tq" / "Empty"));
    EXPECT_TRUE(fs::exists(outside / "other.zip"));

    // Success is answered with null. ok() also returns null after an error, but it has recorded a
    // test failure by then.
    EXPECT_TRUE(ok("eve_settings_delete_backup", {{"zipPath", path}}).is_null());
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(log().ends_with(" [删除备份] " + path + "\n")) << log();
}
