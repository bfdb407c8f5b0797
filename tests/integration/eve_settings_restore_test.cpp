/*
 * Drives the commands that restore a backup, copy one character's settings and apply them to many,
 * over a temporary settings tree and with a fixed clock. A test lays out profiles and an archive,
 * calls a command by name, and compares the answer, the files on disk and the last line of the
 * operations log. The order of steps matters throughout: paths, archive and source are checked
 * first, then a safety backup is taken, and only then are files replaced. The last part feeds in
 * oversized, mislabelled and broken archives and compares snapshots of the settings root before
 * and after.
 */
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "eve_settings/settings_folders.hpp"
#include "process_memory.hpp"
#include "settings_tree.hpp"
#include "util/zip.hpp"

using namespace orvelle;
using testkit::SettingsTree;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kNow = 1'773'451'805;  // 2026-03-14 09:30:05 in UTC+8
const fs::path kFixtures = fs::path(ORVELLE_SOURCE_DIR) / "tests" / "fixtures" / "eve_settings";

// The commands work on the tree, so tree is declared first: it is built before them and removed
// after them.
struct RestoreTest : ::testing::Test {
    SettingsTree tree;
    testkit::SettingsCommands commands{tree, kNow};

    // For calls that must succeed. An error is recorded with its text and a null Json returned, so
    // the test goes on to its other checks.
    Json ok(std::string_view name, Json args = Json::object()) {
        auto answer = commands.call(name, std::move(args));
        EXPECT_TRUE(answer.has_value()) << name << ": " << answer.error();
        return answer ? *answer : Json();
    }
    // The counterpart of ok(): returns the error text, or an empty string with a recorded failure
    // when the command answered after all.
    std::string fails(std::string_view name, Json args = Json::object()) {
        auto answer = commands.call(name, std::move(args));
        EXPECT_FALSE(answer.has_value()) << name << " answered " << answer->dump();
        return answer ? std::string() : answer.error();
    }
    // Reads the whole log afresh on each call. Tests look at its end for the latest operation,
    // since a safety backup made by the same command logs a line before it.
    std::string log() const { return SettingsTree::read(tree.backup_dir() / "operations.log"); }
    fs::path profile(const std::string& folder = "settings_Default") const { return tree.root() / "c_tq" / folder; }

    // An archive of the given entries at backup/instance/profile/stamp.zip.
    std::string archive(const std::vector<std::pair<std::string, std::string>>& entries,
                        const std::string& folder = "c_tq/Default", const std::string& stamp = "20260101_120000") {
        // The two folder names above the file decide which profile a restore writes to:
        // c_tq/Default leads to c_tq/settings_Default.
        fs::path path = tree.backup_dir() / folder / (stamp + ".zip");
        fs::create_directories(path.parent_path());
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        auto writer = util::zip::Writer::open(fd, kNow);
        for (const auto& [name, bytes] : entries) EXPECT_TRUE(writer->add(name, bytes).has_value());
        EXPECT_TRUE(writer->finish().has_value());
        return path.string();
    }
    std::string fixture(const std::string& name, const std::string& folder = "c_tq/Default") {
        // The fixture's own name goes into the stamp, so several can lie side by side in one test.
        // Copying over an existing file also undoes damage done to an earlier copy.
        fs::path path = tree.backup_dir() / folder / ("20260101_120000_" + fs::path(name).stem().string() + ".zip");
        fs::create_directories(path.parent_path());
        fs::copy_file(kFixtures / name, path, fs::copy_options::overwrite_existing);
        return path.string();
    }
    std::vector<std::string> stamps() {
        std::vector<std::string> out;
        for (const auto& r : ok("eve_settings_backups")) out.push_back(r["stamp"]);
        return out;
    }
};

}  // namespace

// ---- restore ----

TEST_F(RestoreTest, EveryCompressionMethodRestoresByteForByte) {
    const std::string expected_1 = SettingsTree::read(kFixtures / "core_char_1.dat");
    const std::string expected_2 = SettingsTree::read(kFixtures / "core_char_2.dat");
    for (const char* name : {"method_deflate.zip", "method_deflate64.zip", "method_bzip2.zip", "method_lzma.zip",
                             "method_xz.zip", "method_zstd.zip", "stored.zip"}) {
        SCOPED_TRACE(name);
        // Written again for each method. Otherwise the files left by the previous pass would
        // already match and hide a method that restores nothing.
        tree.file("c_tq", "settings_Default", "core_char_1.dat", "old one");
        tree.file("c_tq", "settings_Default", "core_char_2.dat", "old two");
        auto result = ok("eve_settings_restore", {{"zipPath", fixture(name)}});
        EXPECT_EQ(result["restored"], 2);
        EXPECT_EQ(result["errors"], Json::array());
        EXPECT_FALSE(result["safety_backup"].is_null());
        EXPECT_EQ(SettingsTree::read(profile() / "core_char_1.dat"), expected_1);
        EXPECT_EQ(SettingsTree::read(profile() / "core_char_2.dat"), expected_2);
        EXPECT_FALSE(fs::exists(profile() / "notes.txt"));
    }
}

TEST_F(RestoreTest, WritesOnlySettingsEntriesByTheirLastNameAndLogs) {
    tree.file("c_tq", "settings_Default", "core_char_1.dat", "old");
    auto zip = archive({{"core_char_1.dat", "one"}, {"core_user_2.dat", "two"}, {"notes.txt", "n"},
                        {"x/y/core_char_5.dat", "five"}, {"a\\b\\core_char_6.dat", "six"}, {"dir/", ""}});
    auto result = ok("eve_settings_restore", {{"zipPath", zip}});
    // Four of six entries count: notes.txt is not a settings name and dir/ is a folder. Paths with
    // either kind of slash are cut to the last part, so x/y/core_char_5.dat lands in the profile
    // itself.
    EXPECT_EQ(result["restored"], 4);
    EXPECT_EQ(SettingsTree::read(profile() / "core_char_1.dat"), "one");
    EXPECT_EQ(SettingsTree::read(profile() / "core_user_2.dat"), "two");
    EXPECT_EQ(SettingsTree::read(profile() / "core_char_5.dat"), "five");
    EXPECT_EQ(SettingsTree::read(profile() / "core_char_6.dat"), "six");
    EXPECT_FALSE(fs::exists(profile() / "notes.txt"));
    EXPECT_FALSE(fs::exists(profile() / "x"));
    EXPECT_EQ(result["safety_backup"]["stamp"], "20260314_093005_auto");
    EXPECT_TRUE(log().ends_with("[还原] c_tq/settings_Default ← 20260101_120000.zip（4 个文件）\n")) << log();
    // One file, because the safety backup was taken while the profile held just core_char_1.dat,
    // before the other three were written.
    EXPECT_NE(log().find("[备份(自动)] c_tq/settings_Default → 20260314_093005_auto.zip（1 个文件）"), std::string::npos);
}

TEST_F(RestoreTest, RefusesAMissingProfileBeforeAnyBackupAndBadArchivePaths) {
    // The instance folder exists but not the profile the archive belongs to, so the restore must
    // name the missing profile and not create it.
    tree.folder("c_tq", "settings_Other");
    auto zip = archive({{"core_char_1.dat", "one"}});
    EXPECT_EQ(fails("eve_settings_restore", {{"zipPath", zip}}),
              "路径不存在：" + (tree.root() / "c_tq" / "settings_Default").string());
    // The hand-made archive is still alone in the list, so the profile was checked before a safety
    // backup was taken.
    EXPECT_EQ(stamps(), std::vector<std::string>{"20260101_120000"});
    EXPECT_EQ(fails("eve_settings_restore", {{"zipPath", zip + ".nope"}}), "路径不存在：" + zip + ".nope");
    SettingsTree::write(tree.backup_dir() / "top.zip", "x");
    EXPECT_EQ(fails("eve_settings_restore", {{"zipPath", (tree.backup_dir() / "top.zip").string()}}),
              "路径不存在：" + (tree.root() / "app" / "settings_eve-settings-backup").string());
    testkit::TempDir outside;
    SettingsTree::write(outside / "x.zip", "x");
    // The file does exist; it is refused for lying outside the backup folder.
    EXPECT_EQ(fails("eve_settings_restore", {{"zipPath", (outside / "x.zip").string()}}), "路径不在允许范围内");
}

TEST_F(RestoreTest, ADamagedArchiveFailsAsAWhole) {
    tree.file("c_tq", "settings_Default", "core_char_1.dat", "old");
    fs::create_directories(tree.backup_dir() / "c_tq" / "Default");
    SettingsTree::write(tree.backup_dir() / "c_tq/Default/20260101_120000.zip", "this is not a zip archive at all");
    auto text = fails("eve_settings_restore", {{"zipPath", (tree.backup_dir() / "c_tq/Default/20260101_120000.zip").string()}});
    // The heading is fixed text, while the detail after it is left open to whatever the reader
    // reports.
    EXPECT_TRUE(text.starts_with("备份文件损坏：无法识别的压缩包格式（应为 ZIP）\n详情：")) << text;
    EXPECT_EQ(SettingsTree::read(profile() / "core_char_1.dat"), "old");
}

TEST_F(RestoreTest, AProfileWithoutSettingsFilesIsRestoredWithoutSafetyBackup) {
    // The folder exists but holds no settings files, so there is nothing to save and safety_backup
    // is null instead of naming an empty archive.
    tree.folder("c_tq", "settings_Default");
    auto result = ok("eve_settings_restore", {{"zipPath", archive({{"core_char_1.dat", "one"}})}});
    EXPECT_EQ(result["restored"], 1);
    EXPECT_TRUE(result["safety_backup"].is_null());
}

TEST_F(RestoreTest, DamagedOrEncryptedEntriesAreReportedAndLeaveTheirFilesAlone) {
    tree.file("c_tq", "settings_Default", "core_char_1.dat", "old one");
    tree.file("c_tq", "settings_Default", "core_char_2.dat", "old two");
    // A flipped byte in the stored data of core_char_1.dat: only its CRC can tell.
    auto stored = fixture("stored.zip");
    auto bytes = SettingsTree::read(stored);
    // The text can be searched for in the raw archive because a stored entry is not compressed.
    auto at = bytes.find("window_layout");
    ASSERT_NE(at, std::string::npos);
    // Flips one bit, turning 'w' (0x77) into 'W' (0x57). Sizes and headers still agree with the
    // data.
    bytes[at] ^= 0x20;
    SettingsTree::write(stored, bytes);
    auto result = ok("eve_settings_restore", {{"zipPath", stored}});
    // One bad entry doesn't stop the others: core_char_2.dat is restored, and the answer and the
    // log give both counts.
    EXPECT_EQ(result["restored"], 1);
    ASSERT_EQ(result["errors"].size(), 1u);
    EXPECT_TRUE(result["errors"][0].get<std::string>().starts_with("core_char_1.dat：")) << result["errors"][0];
    EXPECT_EQ(SettingsTree::read(profile() / "core_char_1.dat"), "old one");
    EXPECT_TRUE(log().ends_with("（1 个文件，1 个失败）\n")) << log();

    // The Deflate64 path checks its CRC the same way: here the recorded CRC is wrong.
    tree.file("c_tq", "settings_Default", "core_char_2.dat", "old two");
    auto deflate64 = fixture("method_deflate64.zip");
    auto central = util::zip::read_central_directory(deflate64);
    ASSERT_TRUE(central.has_value());
    auto d64 = SettingsTree::read(deflate64);
    // The checksum of the second entry as it lies in memory, which equals the archive's
    // little-endian bytes on a little-endian machine.
    std::string crc_field(reinterpret_cast<const char*>(&(*central)[1].crc32), 4);
    // The local header may hold the same four bytes earlier in the file. The central directory
    // comes after the entry data, so the last match is the copy there.
    auto crc_at = d64.rfind(crc_field);  // the central directory copy
    ASSERT_NE(crc_at, std::string::npos);
    d64[crc_at] ^= 1;
    SettingsTree::write(deflate64, d64);
    result = ok("eve_settings_restore", {{"zipPath", deflate64}});
    ASSERT_EQ(result["errors"].size(), 1u);
    EXPECT_EQ(result["errors"][0], "core_char_2.dat：CRC 校验失败");
    EXPECT_EQ(SettingsTree::read(profile() / "core_char_2.dat"), "old two");

    result = ok("eve_settings_restore", {{"zipPath", fixture("encrypted.zip")}});
    // An encrypted entry is an error of that entry and not of the command, which still answers,
    // with zero files restored.
    EXPECT_EQ(result["restored"], 0);
    EXPECT_EQ(result["errors"], Json::array({"core_char_1.dat：已加密"}));
}

TEST_F(RestoreTest, AFailedWriteLeavesTheTargetAndNoTemporaryFile) {
    tree.file("c_tq", "settings_Default", "core_char_2.dat", "old two");
    tree.file("c_tq", "settings_Default/core_char_1.dat", "inside", "x");  // a folder where a file goes
    auto result = ok("eve_settings_restore", {{"zipPath", archive({{"core_char_1.dat", "one"}, {"core_char_2.dat", "two"}})}});
    EXPECT_EQ(result["restored"], 1);
    EXPECT_EQ(result["errors"], Json::array({"core_char_1.dat：Is a directory"}));
    EXPECT_EQ(SettingsTree::read(profile() / "core_char_1.dat" / "inside"), "x");
    std::size_t count = 0;
    for (const auto& e : fs::directory_iterator(profile())) {
        count += 1;
        EXPECT_FALSE(e.path().filename().string().starts_with("."));
    }
    // The folder called core_char_1.dat and the restored core_char_2.dat, with no temporary file
    // from the failed write beside them.
    EXPECT_EQ(count, 2u);
}

TEST_F(RestoreTest, RestoringAnAutomaticBackupOfTheSameSecondReadsItBeforeAnythingReplacesIt) {
    tree.file("c_tq", "settings_Default", "core_char_1.dat", "A");
    // This archive holds "A". The restore from it then saves the present "B" as
    // 20260314_093005_auto, since the clock stands still.
    auto manual = ok("eve_settings_backup", {{"instance", "c_tq"}, {"profile", "Default"}});
    SettingsTree::write(profile() / "core_char_1.dat", "B");
    auto first = ok("eve_settings_restore", {{"zipPath", manual["path"]}});
    EXPECT_EQ(SettingsTree::read(profile() / "core_char_1.dat"), "A");
    // Undo at once, still in the same second: the safety backup of this restore must not take the name.
    auto undo = ok("eve_settings_restore", {{"zipPath", first["safety_backup"]["path"]}});
    // Saving "A" under the plain _auto name would have overwritten the archive being restored, and
    // "B" would be lost. The name is taken, so the new backup gets the suffix _2.
    EXPECT_EQ(undo["safety_backup"]["stamp"], "20260314_093005_auto_2");
    EXPECT_EQ(SettingsTree::read(profile() / "core_char_1.dat"), "B");
}

TEST_F(RestoreTest, RestoresIntoTheProfileWhoseNamesSanitiseToTheArchiveFolders) {
    tree.file("c_tq", "settings_PvP Fit", "core_char_1.dat", "pvp");
    // A profile whose own name is settings_X, so its folder carries the prefix twice. Stripping or
    // adding the prefix once too often would hit the folder settings_X below.
    tree.file("c_tq", "settings_settings_X", "core_char_1.dat", "double prefix");
    tree.file("c_tq", "settings_X", "core_char_1.dat", "plain X");
    auto pvp = ok("eve_settings_backup", {{"instance", "c_tq"}, {"profile", "PvP Fit"}});
    // The space becomes an underscore in the archive path, so a restore can't turn PvP_Fit back
    // into a name. It has to sanitise the existing profile names and compare those.
    EXPECT_EQ(pvp["path"], (tree.backup_dir() / "c_tq" / "PvP_Fit" / "20260314_093005.zip").string());
    auto doubled = ok("eve_settings_backup", {{"instance", "c_tq"}, {"profile", "settings_X"}});
    SettingsTree::write(profile("settings_PvP Fit") / "core_char_1.dat", "changed");
    SettingsTree::write(profile("settings_settings_X") / "core_char_1.dat", "changed");

    EXPECT_EQ(ok("eve_settings_restore", {{"zipPath", pvp["path"]}})["restored"], 1);
    EXPECT_EQ(SettingsTree::read(profile("settings_PvP Fit") / "core_char_1.dat"), "pvp");
    EXPECT_EQ(ok("eve_settings_restore", {{"zipPath", doubled["path"]}})["restored"], 1);
    EXPECT_EQ(SettingsTree::read(profile("settings_settings_X") / "core_char_1.dat"), "double prefix");
    EXPECT_EQ(SettingsTree::read(profile("settings_X") / "core_char_1.dat"), "plain X");

    // Two profiles that sanitise alike: no guess.
    tree.file("c_tq", "settings_PvP_Fit", "core_char_1.dat", "the other one");
    // Refused although settings_PvP_Fit matches letter for letter: the archive came from "PvP
    // Fit", and the path can't tell the two apart.
    EXPECT_EQ(fails("eve_settings_restore", {{"zipPath", pvp["path"]}}), "备份对应多个配置，无法确定还原位置");
    EXPECT_EQ(SettingsTree::read(profile("settings_PvP_Fit") / "core_char_1.dat"), "the other one");
}

// ---- copy one character ----

TEST_F(RestoreTest, CopiesOntoANewIdWithoutBackupAndOntoAnExistingOneWithIt) {
    auto src = tree.file("c_tq", "settings_Default", "core_char_1.dat", "master");
    tree.file("c_tq", "settings_Alt", "core_char_7.dat", "old seven");
    auto fresh = ok("eve_settings_copy_char", {{"srcPath", src.string()}, {"dstProfileDir", profile("settings_Alt").string()},
                                               {"dstFile", "core_char_42.dat"}});
    EXPECT_EQ(fresh["target"], (profile("settings_Alt") / "core_char_42.dat").string());
    // The target file did not exist, so the copy overwrote nothing and needed no backup.
    EXPECT_TRUE(fresh["safety_backup"].is_null());
    EXPECT_TRUE(log().ends_with("[复制角色设置] core_char_1.dat → " + fresh["target"].get<std::string>() + "\n"));

    auto over = ok("eve_settings_copy_char", {{"srcPath", src.string()}, {"dstProfileDir", profile("settings_Alt").string() + "/"},
                                              {"dstFile", "core_char_+007.dat"}});
    // The id is read as a number and the name built from it, so +007 becomes 7 and the copy meets
    // the existing core_char_7.dat. The trailing slash of the folder is dropped as well.
    EXPECT_EQ(over["target"], (profile("settings_Alt") / "core_char_7.dat").string());
    // The backup covers the profile that is written to, not the one the source comes from.
    EXPECT_EQ(over["safety_backup"]["profile"], "Alt");
    EXPECT_EQ(over["safety_backup"]["auto"], true);
    EXPECT_EQ(SettingsTree::read(profile("settings_Alt") / "core_char_7.dat"), "master");
}

TEST_F(RestoreTest, CopyRefusesBadNamesAndPaths) {
    auto src = tree.file("c_tq", "settings_Default", "core_char_1.dat", "master").string();
    const std::string dst = profile().string();
    struct Case { std::string src, dst, file, error; };
    testkit::TempDir outside;
    SettingsTree::write(outside / "core_char_3.dat", "x");
    // Each case breaks one thing. A user file gets its own message, the other bad names a common
    // one; a path outside the settings tree is refused even though it exists, and a missing path
    // inside it is reported as missing.
    const Case cases[] = {
        {src, dst, "core_user_5.dat", "目前只支持复制角色设置（core_char_*.dat）"},
        {src, dst, "foo.dat", "目标文件名不合法"},
        {src, dst, "core_char_4.5.dat", "目标文件名不合法"},
        {src, dst, "../core_char_5.dat", "目标文件名不合法"},
        {(outside / "core_char_3.dat").string(), dst, "core_char_5.dat", "路径不在允许范围内"},
        {src + "x", dst, "core_char_5.dat", "路径不存在：" + src + "x"},
        {src, outside.path().string(), "core_char_5.dat", "路径不在允许范围内"},
        {src, dst + "/nope", "core_char_5.dat", "路径不存在：" + dst + "/nope"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file + " " + c.src + " " + c.dst);
        EXPECT_EQ(fails("eve_settings_copy_char", {{"srcPath", c.src}, {"dstProfileDir", c.dst}, {"dstFile", c.file}}), c.error);
    }
    EXPECT_FALSE(fs::exists(profile() / "core_char_5.dat"));
}

TEST_F(RestoreTest, AFailingSafetyBackupStopsTheOverwrite) {
    auto src = tree.file("c_tq", "settings_Default", "core_char_1.dat", "master");
    tree.file("c_tq", "settings_Alt", "core_char_7.dat", "old seven");
    fs::create_directories(tree.backup_dir() / "c_tq");
    // A regular file takes the place of the backup folder for Alt, so creating that folder fails
    // and no safety backup can be made.
    SettingsTree::write(tree.backup_dir() / "c_tq" / "Alt", "a file where the backup folder goes");
    auto copy = fails("eve_settings_copy_char", {{"srcPath", src.string()}, {"dstProfileDir", profile("settings_Alt").string()},
                                                 {"dstFile", "core_char_7.dat"}});
    EXPECT_TRUE(copy.starts_with("自动备份失败：创建备份目录失败：")) << copy;
    auto apply = fails("eve_settings_apply_all", {{"srcPath", src.string()}, {"dstProfileDir", profile("settings_Alt").string()},
                                                  {"targetIds", {7}}});
    EXPECT_TRUE(apply.starts_with("自动备份失败：")) << apply;
    // Neither command may go on without its backup, so the target keeps its old content after
    // both.
    EXPECT_EQ(SettingsTree::read(profile("settings_Alt") / "core_char_7.dat"), "old seven");
}

TEST_F(RestoreTest, TheEmptyProfileNameIsBackedUpBeforeACopy) {
    auto src = tree.file("c_tq", "settings_Default", "core_char_1.dat", "master");
    // The folder name is the bare prefix, which makes the profile name an empty string. That still
    // counts as a profile, and its archives go into a folder named "_".
    tree.file("c_tq", "settings_", "core_char_7.dat", "old seven");
    auto copy = ok("eve_settings_copy_char", {{"srcPath", src.string()}, {"dstProfileDir", profile("settings_").string()},
                                              {"dstFile", "core_char_7.dat"}});
    EXPECT_EQ(copy["safety_backup"]["profile"], "");
    EXPECT_EQ(copy["safety_backup"]["path"], (tree.backup_dir() / "c_tq" / "_" / "20260314_093005_auto.zip").string());
}

// ---- apply to all ----

TEST_F(RestoreTest, ApplySkipsTheSourceAndNonPositiveIdsAndWritesRepeats) {
    auto twelve = tree.file("c_tq", "settings_Default", "core_char_12.dat", "twelve");
    auto nine = tree.file("c_tq", "settings_Default", "core_char_9.dat", "nine");
    auto skipped = ok("eve_settings_apply_all", {{"srcPath", twelve.string()}, {"dstProfileDir", profile().string()},
                                                 {"targetIds", {0, -3, 12, 12}}});
    EXPECT_EQ(skipped["applied"], 0);
    // 0 and -3 are not positive, and 12 is the source's own id, counted twice because repeats are
    // kept: four skipped. The safety backup is taken all the same.
    EXPECT_EQ(skipped["skipped"], 4);
    EXPECT_EQ(SettingsTree::read(twelve), "twelve");
    EXPECT_FALSE(skipped["safety_backup"].is_null());

    auto applied = ok("eve_settings_apply_all", {{"srcPath", nine.string()}, {"dstProfileDir", profile().string()},
                                                 {"targetIds", {0, -3, 12, 12}}});
    // With 9 as the source, 12 is an ordinary target and is written once for each mention, so two
    // applied and two skipped.
    EXPECT_EQ(applied["applied"], 2);
    EXPECT_EQ(applied["skipped"], 2);
    EXPECT_EQ(applied["errors"], Json::array());
    EXPECT_EQ(SettingsTree::read(twelve), "nine");
    EXPECT_TRUE(log().ends_with("[一键应用] c_tq/settings_Default：core_char_9.dat → 2 个角色（跳过 2）\n")) << log();
}

TEST_F(RestoreTest, ApplyWithNoTargetsStillBacksUpAndLogs) {
    auto nine = tree.file("c_tq", "settings_Default", "core_char_9.dat", "nine");
    auto result = ok("eve_settings_apply_all", {{"srcPath", nine.string()}, {"dstProfileDir", profile().string()},
                                                {"targetIds", Json::array()}});
    // An empty target list is not an error: the profile is saved and the operation logged with
    // zero counts.
    EXPECT_EQ(result["safety_backup"]["stamp"], "20260314_093005_auto");
    EXPECT_TRUE(log().ends_with("：core_char_9.dat → 0 个角色（跳过 0）\n")) << log();
}

TEST_F(RestoreTest, ApplyListsFailedIdsAndGoesOn) {
    auto nine = tree.file("c_tq", "settings_Default", "core_char_9.dat", "nine");
    // A folder where the file for 13 would go makes that one write fail. The failure is listed
    // under its id and 14 is still written.
    tree.folder("c_tq", "settings_Default/core_char_13.dat");
    auto result = ok("eve_settings_apply_all", {{"srcPath", nine.string()}, {"dstProfileDir", profile().string()},
                                                {"targetIds", {13, 14}}});
    EXPECT_EQ(result["applied"], 1);
    EXPECT_EQ(result["errors"], Json::array({"角色 13：Is a directory"}));
    EXPECT_EQ(SettingsTree::read(profile() / "core_char_14.dat"), "nine");
}

TEST_F(RestoreTest, ApplyReadsTheSourceBeforeAnyBackup) {
    tree.file("c_tq", "settings_Default", "core_char_1.dat", "x");
    // The source is a folder with a valid settings name, so it passes the name check and fails
    // when it is read.
    auto folder = tree.folder("c_tq", "settings_Default/core_char_12.dat");
    auto text = fails("eve_settings_apply_all", {{"srcPath", folder.string()}, {"dstProfileDir", profile().string()},
                                                 {"targetIds", {5}}});
    EXPECT_EQ(text, "读取主角色设置失败：目标是文件夹\n详情：Is a directory");
    // core_char_1.dat would have given a backup something to save, so a missing backup folder
    // shows that the source was read first.
    EXPECT_FALSE(fs::exists(tree.backup_dir()));
}

// ---- hostile archives ----

namespace {

// Every file under the settings root with a hash of its content, to tell whether anything there changed.
std::map<std::string, std::size_t> snapshot(const fs::path& root) {
    std::map<std::string, std::size_t> out;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        // Links come first because is_regular_file follows them. Recording the target instead of
        // the content makes a link that replaced a file show up as a change.
        if (e.is_symlink()) out[e.path().string()] = std::hash<std::string>{}("-> " + fs::read_symlink(e.path()).string());
        else if (e.is_regular_file()) out[e.path().string()] = std::hash<std::string>{}(SettingsTree::read(e.path()));
    }
    return out;
}
// Hashes as snapshot() does, so a test can enter an expected change in an earlier snapshot and
// then compare the whole map.
std::size_t hash_of(const std::string& content) { return std::hash<std::string>{}(content); }

// An entry of an archive written by libarchive itself, for the kinds the backup writer never makes.
struct RawEntry {
    std::string name;
    unsigned type = AE_IFREG;
    std::string content;  // a link's target for AE_IFLNK
};

// The assertions return from this function alone, not from the calling test, which is why it
// returns nothing.
void write_raw_archive(const fs::path& path, const std::vector<RawEntry>& entries) {
    fs::create_directories(path.parent_path());
    struct archive* a = archive_write_new();
    ASSERT_EQ(archive_write_set_format_zip(a), ARCHIVE_OK);
    ASSERT_EQ(archive_write_set_bytes_in_last_block(a, 1), ARCHIVE_OK);  // no padding after the end record
    ASSERT_EQ(archive_write_open_filename(a, path.c_str()), ARCHIVE_OK);
    for (const auto& raw : entries) {
        archive_entry* e = archive_entry_new();
        archive_entry_set_pathname(e, raw.name.c_str());
        archive_entry_set_filetype(e, raw.type);
        archive_entry_set_perm(e, raw.type == AE_IFLNK ? 0777 : 0644);
        // A link carries its target in the header and has no data. A regular file has to state its
        // size before the header is written.
        if (raw.type == AE_IFLNK) archive_entry_set_symlink(e, raw.content.c_str());
        else archive_entry_set_size(e, static_cast<la_int64_t>(raw.content.size()));
        ASSERT_EQ(archive_write_header(a, e), ARCHIVE_OK) << archive_error_string(a);
        if (raw.type == AE_IFREG) archive_write_data(a, raw.content.data(), raw.content.size());
        archive_entry_free(e);
    }
    // Closing writes the central directory, so the archive is not complete before this succeeds.
    ASSERT_EQ(archive_write_close(a), ARCHIVE_OK);
    archive_write_free(a);
}

struct HostileRestoreTest : RestoreTest {
    // An archive of entries of zeros, made from one buffer so the test itself stays small.
    std::string zeros_archive(const std::vector<std::pair<std::string, std::size_t>>& entries) {
        fs::path path = tree.backup_dir() / "c_tq/Default/20260101_120000.zip";
        fs::create_directories(path.parent_path());
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        auto writer = util::zip::Writer::open(fd, kNow);
        std::size_t largest = 0;
        for (const auto& entry : entries) largest = std::max(largest, entry.second);
        // One buffer as long as the largest entry; smaller entries are added as views of its
        // beginning. Five entries of 15 MiB thus need 15 MiB here and not 75.
        const std::string zeros(largest, '\0');
        for (const auto& [name, size] : entries)
            EXPECT_TRUE(writer->add(name, std::string_view(zeros).substr(0, size)).has_value());
        EXPECT_TRUE(writer->finish().has_value());
        return path.string();
    }

    // The profile holds the committed settings fixtures, copied.
    void SetUp() override {
        // Real settings files go in, so a changed byte in either one shows in the snapshots.
        for (const char* name : {"core_char_1.dat", "core_char_2.dat"})
            fs::copy_file(kFixtures / name, tree.folder("c_tq", "settings_Default") / name);
        tree.file("c_tq", "settings_Other", "core_user_7.dat", "other profile");
    }
};

}  // namespace

TEST_F(HostileRestoreTest, AnArchivePastABoundIsRefusedWholeAndChangesNothing) {
    constexpr std::size_t kMiB = 1u << 20;
    struct Case {
        const char* label;
        std::vector<std::pair<std::string, std::size_t>> entries;  // names and sizes, all zeros
        std::string error;
    };
    // In the first case the 5-byte entry is fine, and 17 MiB breaks the limit of 16. In the second
    // no entry does, but the total passes 64 MiB at the fifth: four make 60, five make 75.
    const Case cases[] = {
        {"one entry inflating past 16 MiB",
         {{"core_char_1.dat", 5}, {"core_char_2.dat", 17 * kMiB}},
         "备份文件过大，已拒绝还原：core_char_2.dat 解压后超过 16 MiB"},
        {"entries each under 16 MiB, together past 64 MiB",
         {{"core_char_1.dat", 15 * kMiB}, {"core_char_2.dat", 15 * kMiB}, {"core_char_3.dat", 15 * kMiB},
          {"core_char_4.dat", 15 * kMiB}, {"core_char_5.dat", 15 * kMiB}},
         "备份文件过大，已拒绝还原：解压后合计超过 64 MiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto zip = zeros_archive(c.entries);
        auto before = snapshot(tree.root());
        // The list already contains the oversized archive itself, so it is compared with itself
        // and not with an empty list.
        auto backups_before = stamps();
        EXPECT_EQ(fails("eve_settings_restore", {{"zipPath", zip}}), c.error);
        EXPECT_EQ(snapshot(tree.root()), before);
        EXPECT_EQ(stamps(), backups_before);  // refused before the safety backup
        fs::remove(zip);
    }
}

TEST_F(HostileRestoreTest, AHeaderThatUnderstatesTheSizeIsNotBelieved) {
    // The local and central headers both claim 10 bytes; the entry inflates to 17 MiB.
    auto zip = archive({{"core_char_1.dat", std::string(17u << 20, 'x')}});
    auto bytes = SettingsTree::read(zip);
    auto central = util::zip::read_central_directory(zip);
    ASSERT_TRUE(central.has_value());
    ASSERT_EQ(central->size(), 1u);
    // Writes the value low byte first, as ZIP headers store numbers: 10 becomes 0A 00 00 00.
    auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (8 * i));
    };
    // The uncompressed size sits 22 bytes into a local file header and 24 bytes into a central
    // directory record.
    put32((*central)[0].local_header_offset + 22, 10);
    // The archive has one entry, so the last match of this signature is its central directory
    // record, behind the compressed data.
    auto cd = bytes.rfind(std::string("PK\x01\x02", 4));
    ASSERT_NE(cd, std::string::npos);
    put32(cd + 24, 10);
    SettingsTree::write(zip, bytes);
    auto before = snapshot(tree.root());
    // The limit has to count the bytes that really come out. Going by the headers, an entry of 10
    // bytes would have been let through.
    EXPECT_EQ(fails("eve_settings_restore", {{"zipPath", zip}}),
              "备份文件过大，已拒绝还原：core_char_1.dat 解压后超过 16 MiB");
    EXPECT_EQ(snapshot(tree.root()), before);
}

TEST_F(HostileRestoreTest, ManyLargeEntriesAreRefusedWithinBoundedMemory) {
    std::vector<std::pair<std::string, std::size_t>> entries;
    // Eight entries of 15 MiB make 120 MiB, each of them within the limit for one entry.
    for (int i = 1; i <= 8; ++i) entries.emplace_back("core_char_" + std::to_string(i) + ".dat", 15u << 20);
    auto zip = zeros_archive(entries);
    // The peak is measured from here (where the kernel lets it be reset), against what is resident now.
    testkit::reset_peak_memory();
    // Where the peak can't be reset, VmHWM still holds an older, higher value. Taking the larger
    // of the two as the starting point keeps that from counting against the restore.
    std::size_t resident = std::max(testkit::status_bytes("VmRSS"), testkit::status_bytes("VmHWM"));
    EXPECT_TRUE(fails("eve_settings_restore", {{"zipPath", zip}}).starts_with("备份文件过大，已拒绝还原："));
    // The allowance of 24 MiB holds one inflated entry of 15 MiB but not two, so the contents must
    // not be collected in memory before the total is checked.
    EXPECT_LT(testkit::status_bytes("VmHWM"), resident + (24u << 20)) << "peak resident bytes past the start";
}

TEST_F(HostileRestoreTest, LinkEntriesAreSkippedAndListed) {
    auto zip = (tree.backup_dir() / "c_tq/Default/20260101_120000.zip");
    // One link points out of the settings tree and one at a neighbouring file. Both are skipped,
    // so being a link decides and not where it leads.
    write_raw_archive(zip, {{"core_char_1.dat", AE_IFLNK, "/etc/passwd"},
                            {"core_char_2.dat", AE_IFREG, "two"},
                            {"core_user_3.dat", AE_IFLNK, "core_char_2.dat"}});
    auto before = snapshot(tree.root());
    auto result = ok("eve_settings_restore", {{"zipPath", zip.string()}});
    EXPECT_EQ(result["restored"], 1);
    EXPECT_EQ(result["errors"], Json::array({"core_char_1.dat：是符号链接，已跳过", "core_user_3.dat：是符号链接，已跳过"}));
    // Enters the expected change in the old snapshot, so the comparison below also fails if
    // something else was added, changed or removed.
    before[(profile() / "core_char_2.dat").string()] = hash_of("two");  // the one regular entry, and nothing else
    EXPECT_EQ(snapshot(tree.root()), before);
}

TEST_F(HostileRestoreTest, ClimbingAndAbsoluteNamesAreRefused) {
    // Unlike x/y/core_char_5.dat in the earlier test, these are not simply cut to their last part:
    // a ".." step, a leading slash of either kind or a drive letter rules the entry out. In a..b
    // the dots are part of a name and not a step up.
    auto zip = archive({{"../core_char_4.dat", "up"},
                        {"x/../../core_char_5.dat", "up twice"},
                        {"/tmp/core_char_6.dat", "absolute"},
                        {"\\core_char_7.dat", "absolute"},
                        {"C:/core_char_8.dat", "drive"},
                        {"a..b/core_char_2.dat", "dots in a name are fine"}});
    auto before = snapshot(tree.root());
    auto result = ok("eve_settings_restore", {{"zipPath", zip}});
    EXPECT_EQ(result["restored"], 1);
    std::vector<std::string> errors;
    // The messages give just the last part of the name, in archive order, so ids 4 to 8 can be
    // built in a loop.
    for (int id = 4; id <= 8; ++id) errors.push_back("core_char_" + std::to_string(id) + ".dat：名称含上级目录或绝对路径，已跳过");
    EXPECT_EQ(result["errors"], Json(errors));
    before[(profile() / "core_char_2.dat").string()] = hash_of("dots in a name are fine");
    EXPECT_EQ(snapshot(tree.root()), before);
}

TEST_F(HostileRestoreTest, AnArchiveWhoseDirectoryCannotBeReadIsRefusedBeforeTheSafetyBackup) {
    // Writes a number low byte first over the given width, straight into the archive bytes. The
    // caller sees to it that the range lies inside the string.
    auto put = [](std::string& bytes, std::size_t at, std::uint64_t value, int width) {
        for (int i = 0; i < width; ++i) bytes[at + i] = static_cast<char>(value >> (8 * i));
    };
    auto zip = archive({{"core_char_1.dat", "one"}, {"core_char_2.dat", "two"}});
    const std::string good = SettingsTree::read(zip);
    // An end record without a comment is 22 bytes long, so it starts that far from the end; the
    // signature check below confirms it.
    const std::size_t end = good.size() - 22;  // the end record; the writer adds no comment
    ASSERT_EQ(good.substr(end, 4), std::string("PK\x05\x06", 4));
    // The field has four bytes, but a directory of two short entries fits in the lower two.
    const std::uint64_t cd_size = static_cast<unsigned char>(good[end + 12]) | static_cast<unsigned char>(good[end + 13]) << 8;
    std::uint64_t cd_offset = 0;
    // Goes from the highest byte down, shifting by eight bits each time, because the offset is
    // stored low byte first.
    for (int i = 3; i >= 0; --i) cd_offset = cd_offset << 8 | static_cast<unsigned char>(good[end + 16 + i]);

    // A Zip64 end record and its locator in front of an end record that defers to them, claiming 2^40 entries.
    std::string zip64 = good.substr(0, end) + std::string(56 + 20, '\0') + good.substr(end);
    put(zip64, end, 0x06064b50, 4);
    // The size field leaves out the signature and itself, 12 bytes: 56 - 12 = 44.
    put(zip64, end + 4, 44, 8);
    put(zip64, end + 12, 45, 2);
    put(zip64, end + 14, 45, 2);
    // The entry count is stored twice, for this disk and in total. The size and offset written
    // after it are the true ones, so the count alone is wrong.
    put(zip64, end + 24, 1ull << 40, 8);
    put(zip64, end + 32, 1ull << 40, 8);
    put(zip64, end + 40, cd_size, 8);
    put(zip64, end + 48, cd_offset, 8);
    put(zip64, end + 56, 0x07064b50, 4);
    // The locator points at the Zip64 record, which now begins where the end record used to.
    put(zip64, end + 64, end, 8);
    put(zip64, end + 72, 1, 4);
    const std::size_t z_end = end + 76;
    // Fields filled with ones tell a reader to take the counts, the size and the offset from the
    // Zip64 record.
    put(zip64, z_end + 8, 0xFFFF, 2);
    put(zip64, z_end + 10, 0xFFFF, 2);
    put(zip64, z_end + 12, 0xFFFFFFFF, 4);
    put(zip64, z_end + 16, 0xFFFFFFFF, 4);

    std::string miscounted = good;
    // Both counts say 3 while the directory holds two records.
    put(miscounted, end + 8, 3, 2);
    put(miscounted, end + 10, 3, 2);
    std::string cut = good;
    // Ten bytes less than the true size, so the last record runs past the stated end of the
    // directory.
    put(cut, end + 12, cd_size - 10, 4);

    struct Case {
        const char* label;
        std::string bytes;
        std::string detail;
    };
    const Case cases[] = {
        {"Zip64 end record claiming 2^40 entries", zip64, "中央目录条目数不符"},
        {"end record claiming one entry more", miscounted, "中央目录条目数不符"},
        {"central directory cut short", cut, "中央目录记录不完整"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        SettingsTree::write(zip, c.bytes);
        auto before = snapshot(tree.root());
        // Taken with the broken archive already in place, so a safety backup would be the one
        // thing able to lengthen the list.
        auto backups_before = stamps();
        EXPECT_EQ(fails("eve_settings_restore", {{"zipPath", zip}}),
                  "备份文件损坏：压缩包目录已损坏，无法读取条目\n详情：" + c.detail);
        EXPECT_EQ(snapshot(tree.root()), before);
        EXPECT_EQ(stamps(), backups_before);  // refused before the safety backup
    }
}
