// A settings restore killed at each of its steps: after the next start the profile holds the old files or the
// restored ones, never a mix, and nothing of the restore's own is left in the game's folders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <optional>

#include "eve_settings/backups.hpp"
#include "eve_settings/profile_staging.hpp"
#include "eve_settings/settings_folders.hpp"
#include "kill_steps.hpp"
#include "settings_tree.hpp"
#include "util/zip.hpp"

using namespace orvelle;
using testkit::SettingsTree;
namespace fs = std::filesystem;

namespace {

// A safety backup made during a restore is named after this time, in March 2026, so it can't
// collide with the 20260101_120000.zip that SetUp writes.
constexpr std::int64_t kNow = 1'773'451'805;

// Every entry under a folder, relative to it: files with their content, links with their target, folders.
std::map<std::string, std::string> tree_of(const fs::path& dir) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    // With an error code instead of exceptions, a missing folder gives an empty map, and the
    // comparison fails instead of the whole test being thrown out.
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string rel = fs::relative(it->path(), dir).string();
        // Links are tested first because is_directory and a plain read follow them. Otherwise
        // link.ini would be recorded with the text of prefs.ini, and a restore that turned the
        // link into a copy would go unnoticed.
        if (it->is_symlink()) out[rel] = "-> " + fs::read_symlink(it->path()).string();
        else if (it->is_directory()) out[rel] = "/";
        else out[rel] = SettingsTree::read(it->path());
    }
    return out;
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) out.push_back(it->path().filename().string());
    // Directory order is unspecified, and callers compare against literal lists, so the names are
    // sorted. Names with a leading dot come before those with letters.
    std::sort(out.begin(), out.end());
    return out;
}

struct RestoreKill : ::testing::Test {
    SettingsTree tree;
    fs::path profile = tree.root() / "c_tq" / "settings_Default";
    std::string zip;
    // The two outcomes a restore may leave: the profile as filled, and the same with the archive's
    // five entries laid over it.
    std::map<std::string, std::string> before, after;

    void fill_profile() {
        // Starts from nothing, because this also resets the profile between kill runs. Removing
        // the whole instance folder takes along whatever a failed run left beside the profile.
        fs::remove_all(tree.root() / "c_tq");
        for (int id = 1; id <= 6; ++id) tree.file("c_tq", "settings_Default", "core_char_" + std::to_string(id) + ".dat", "old " + std::to_string(id));
        tree.file("c_tq", "settings_Default", "core_user_9.dat", "old user");
        tree.file("c_tq", "settings_Default", "prefs.ini", "kept as it is");
        tree.file("c_tq", "settings_Default/sub", "x.yaml", "kept too");
        // The link target is relative, so it still points at the neighbouring prefs.ini when the
        // folder around it is renamed.
        fs::create_symlink("prefs.ini", profile / "link.ini");
        tree.file("c_tq", "settings_Other", "core_char_1.dat", "another profile");
    }
    void SetUp() override {
        fill_profile();
        before = tree_of(profile);
        fs::path path = tree.backup_dir() / "c_tq/Default/20260101_120000.zip";
        fs::create_directories(path.parent_path());
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        auto writer = util::zip::Writer::open(fd, kNow);
        after = before;
        // Four of these replace existing files and core_char_7.dat is new. Characters 1, 4 and 6,
        // prefs.ini, sub and the link are not in the archive and have to come through from the old
        // profile.
        for (const char* name : {"core_char_2.dat", "core_char_3.dat", "core_char_5.dat", "core_char_7.dat", "core_user_9.dat"}) {
            ASSERT_TRUE(writer->add(name, std::string("new ") + name).has_value());
            after[name] = std::string("new ") + name;
        }
        ASSERT_TRUE(writer->finish().has_value());
        zip = path.string();
    }
    // What the game's folders and the backup folder hold beyond the profiles and finished archives.
    void expect_no_leftovers() {
        EXPECT_EQ(names_in(tree.root() / "c_tq"), (std::vector<std::string>{"settings_Default", "settings_Other"}));
        for (const auto& name : names_in(profile)) EXPECT_FALSE(name.starts_with(".")) << name;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(tree.backup_dir(), ec), end; !ec && it != end; it.increment(ec))
            EXPECT_FALSE(it->path().filename().string().starts_with(".")) << it->path();
    }
};

}  // namespace

TEST_F(RestoreKill, AKillAtAnyStepLeavesTheOldOrTheRestoredProfileAfterTheNextStart) {
    int old_outcomes = 0, new_outcomes = 0;
    int kills = testkit::kill_at_every_step(
        [&] {
            testkit::SettingsCommands commands(tree, kNow);
            auto answer = commands.call("eve_settings_restore", {{"zipPath", zip}});
            // The action reports success only when all five entries went in, so a partly failed
            // restore doesn't pass for a finished one.
            return answer.has_value() && (*answer)["restored"] == 5;
        },
        [&](const testkit::KillRun& run) {
            SCOPED_TRACE("killed at step " + std::to_string(run.step));
            // The next start.
            eve_settings::recover_profile_writes(tree.root());
            eve_settings::remove_unfinished_backups(tree.backup_dir());
            // Read after the recovery calls, since the rule concerns what the next start leaves
            // and not the moment of the kill.
            auto now = tree_of(profile);
            if (now == before) ++old_outcomes;
            else if (now == after) ++new_outcomes;
            else ADD_FAILURE() << "a mix of old and restored files";
            // A run that was not killed went through to its end, so the old files are no longer an
            // acceptable result for it.
            if (!run.killed) { EXPECT_EQ(now, after); }
            EXPECT_EQ(SettingsTree::read(tree.root() / "c_tq/settings_Other/core_char_1.dat"), "another profile");
            expect_no_leftovers();
            // Puts back the starting state for the next run: a fresh profile, and below it the
            // removal of the safety backups the run made, leaving just the input archive.
            fill_profile();
            for (const auto& name : names_in(tree.backup_dir() / "c_tq/Default"))
                if (name != fs::path(zip).filename().string()) fs::remove(tree.backup_dir() / "c_tq/Default" / name);
        });
    EXPECT_GE(kills, 9);  // backup, staging, five files, flush, switch, removal
    // Both outcomes have to occur. If the kills all fell on one side of the switch, the check for
    // a mix would have passed without testing it.
    EXPECT_GT(old_outcomes, 0);
    EXPECT_GT(new_outcomes, 0);
}

TEST_F(RestoreKill, UnchangedFilesComeThroughARestoreUntouched) {
    struct stat old_prefs {};
    ASSERT_EQ(::stat((profile / "prefs.ini").c_str(), &old_prefs), 0);
    // An old, easily recognised time: a file that was written again without restoring its time
    // would show the present instead.
    SettingsTree::set_mtime(profile / "core_char_1.dat", 1'600'000'000);
    testkit::SettingsCommands commands(tree, kNow);
    auto answer = commands.call("eve_settings_restore", {{"zipPath", zip}});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ((*answer)["restored"], 5);
    EXPECT_EQ(tree_of(profile), after);
    struct stat new_prefs {};
    ASSERT_EQ(::stat((profile / "prefs.ini").c_str(), &new_prefs), 0);
    // prefs.ini is not in the archive. The same inode means the file itself was carried into the
    // restored profile, since a copy beside the original would have an inode of its own.
    EXPECT_EQ(new_prefs.st_ino, old_prefs.st_ino);
    EXPECT_EQ(new_prefs.st_mtim.tv_sec, old_prefs.st_mtim.tv_sec);
    EXPECT_EQ(eve_settings::file_mtime_unix(profile / "core_char_1.dat"), 1'600'000'000);
    expect_no_leftovers();
}

TEST_F(RestoreKill, TheNextStartFinishesEveryStateASwitchCanBeCutIn) {
    // The states a kill leaves, built by hand, as a switch without the one-step swap can leave them too.
    const std::string id = "0123456789abcdef01234567";
    const fs::path instance = tree.root() / "c_tq";
    // The staged and the set-aside copy sit beside the profile under hidden names that share one
    // id of 24 hex digits; recovery goes by this pattern.
    const fs::path staged = instance / (".settings_Default.restore-" + id);
    const fs::path aside = instance / (".settings_Default.replaced-" + id);
    // Builds regular files only, skipping the folder and link entries of a tree_of map. Parent
    // folders are made on the way, as sub/x.yaml needs.
    auto make = [&](const fs::path& dir, const std::map<std::string, std::string>& files) {
        fs::create_directories(dir);
        for (const auto& [name, content] : files)
            if (content != "/" && !content.starts_with("-> ")) {
                fs::create_directories((dir / name).parent_path());
                SettingsTree::write(dir / name, content);
            }
    };
    auto regular = [](std::map<std::string, std::string> files) {
        std::erase_if(files, [](const auto& f) { return f.second == "/" || f.second.starts_with("-> "); });
        return files;
    };
    const auto old_files = regular(before), new_files = regular(after);
    using Files = std::optional<std::map<std::string, std::string>>;
    // An empty optional means that the folder doesn't exist at all, which differs from an existing
    // folder with no files.
    struct Case {
        const char* label;
        Files live, staged, aside;
        std::map<std::string, std::string> expected;
    };
    // In the first two states a live folder stands beside a staged one, and the live one wins in
    // both: before the swap it holds the old files, after it the new ones. Only in the third is
    // the live folder missing, and there the staged copy takes its place.
    const Case cases[] = {
        {"staged, not switched", old_files, new_files, {}, old_files},
        {"swapped, the old profile not yet removed", new_files, old_files, {}, new_files},
        {"the old profile moved aside, the new one not yet in", {}, new_files, old_files, new_files},
        {"the new one in, the old profile not yet removed", new_files, {}, old_files, new_files},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        fs::remove_all(instance);
        if (c.live) make(profile, *c.live);
        if (c.staged) make(staged, *c.staged);
        if (c.aside) make(aside, *c.aside);
        // A temporary file of a cut-off write, and names that only look like ours.
        if (c.live) SettingsTree::write(profile / ".core_char_1.dat.0123456789ab.tmp", "half");
        // The first lookalike has a proper id but no leading dot, the second a leading dot but no
        // proper id. Both must survive the recovery.
        tree.file("c_tq", "settings_Default.restore-" + id, "mine.txt", "a user's own folder");
        tree.file("c_tq", ".settings_Default.restore-xyz", "mine.txt", "not an id");
        eve_settings::recover_profile_writes(tree.root());
        // Also shows that the half-written .tmp file is gone, since it would appear in this map as
        // one more entry.
        EXPECT_EQ(regular(tree_of(profile)), c.expected);
        EXPECT_EQ(names_in(instance), (std::vector<std::string>{".settings_Default.restore-xyz", "settings_Default",
                                                                  "settings_Default.restore-" + id}));
    }
    // Both copies beside a live folder someone made in between: nothing is guessed away.
    fs::remove_all(instance);
    // With live, staged and set-aside folders all present, none of the known states fits, so the
    // three of them must stay.
    make(profile, {{"core_char_1.dat", "made by the game"}});
    make(staged, regular(after));
    make(aside, regular(before));
    eve_settings::recover_profile_writes(tree.root());
    EXPECT_EQ(names_in(instance).size(), 3u);
}
