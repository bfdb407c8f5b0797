/*
 * Checks how the data folder is chosen, filled and refreshed at start. Each test lays out small
 * text files in a temporary folder, points DataDirLocations at them, calls the code and compares
 * the whole resulting folder with an expected map, so a file too many fails as well as one
 * missing. data_source_dirs lists the folders that can supply files, and prepare_data_dir copies
 * from them into the target and returns the folder to use. Version markers beside the databases
 * decide whether existing static and fitting data is replaced.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include "app/data_dir.hpp"
#include "temp_dir.hpp"

using namespace orvelle;
using testkit::TempDir;
namespace fs = std::filesystem;

namespace {

using Files = std::map<std::string, std::string>;  // file name → content

// An empty map still creates the folder, which the cases with an existing but empty target rely
// on. Each stream is a temporary that closes at the end of its statement, so the content is on
// disk before the code under test reads it.
void write_files(const fs::path& dir, const Files& files) {
    fs::create_directories(dir);
    for (const auto& [name, content] : files) std::ofstream(dir / name, std::ios::binary) << content;
}

// Every regular file of a folder with its content.
Files read_files(const fs::path& dir) {
    // A folder that does not exist gives an empty map, the same as an empty folder, because the
    // error code ends the loop instead of throwing.
    Files files;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        // Binary mode keeps line breaks as they are, which matters for the marker that ends in
        // one.
        std::ifstream in(it->path(), std::ios::binary);
        files[it->path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
}

// The expected markers come from the application's own constants, so raising a data version needs
// no change here.
const std::string kSde(app::kSdeDataVersion);
const std::string kFit(app::kFittingDataVersion);

// The full set a build ships.
const Files kShipped = {
    {"sde.sqlite", "new sde"},         {"map_tq.sqlite", "new tq"},
    {"map_dawn.sqlite", "new dawn"},   {"fitting.sqlite", "new fit"},
    {"cache_serenity.sqlite", "seed"}, {"cache_dawn.sqlite", "seed dawn"},
    {"notes.txt", "not data"},
};

}  // namespace

// target_after is the complete folder after the call, markers included. That is how the cases show
// that notes.txt is not copied.
struct PrepareCase {
    std::string label;
    Files source;  // in <exe dir>/datas
    Files target_before;
    Files target_after;
};

TEST(PrepareDataDir, CopiesAsTheMarkersSay) {
    // The files follow three rules. sde.sqlite is replaced when sde.version differs from the
    // built-in version, fitting.sqlite likewise with fitting.version, and maps and caches are
    // copied only when absent. Markers are compared without surrounding white space and are not
    // rewritten when they match, so the added line break and space are still there afterwards. An
    // empty database gets no new marker: with sde.version left at "old", the data still counts as
    // stale at the next start.
    const PrepareCase cases[] = {
        {"first start: everything, both markers", kShipped, {},
         {{"sde.sqlite", "new sde"}, {"map_tq.sqlite", "new tq"}, {"map_dawn.sqlite", "new dawn"},
          {"fitting.sqlite", "new fit"}, {"cache_serenity.sqlite", "seed"}, {"cache_dawn.sqlite", "seed dawn"},
          {"sde.version", kSde}, {"fitting.version", kFit}}},
        {"current markers, a line break after one: nothing replaced", kShipped,
         {{"sde.sqlite", "old sde"}, {"map_tq.sqlite", "old tq"}, {"map_dawn.sqlite", "old dawn"},
          {"fitting.sqlite", "old fit"}, {"cache_serenity.sqlite", "mine"}, {"cache_dawn.sqlite", "mine too"},
          {"sde.version", kSde + "\n"}, {"fitting.version", " " + kFit}},
         {{"sde.sqlite", "old sde"}, {"map_tq.sqlite", "old tq"}, {"map_dawn.sqlite", "old dawn"},
          {"fitting.sqlite", "old fit"}, {"cache_serenity.sqlite", "mine"}, {"cache_dawn.sqlite", "mine too"},
          {"sde.version", kSde + "\n"}, {"fitting.version", " " + kFit}}},
        {"new static-data version: static data replaced, maps and state databases kept", kShipped,
         {{"sde.sqlite", "old sde"}, {"map_tq.sqlite", "old tq"}, {"map_dawn.sqlite", "old dawn"},
          {"fitting.sqlite", "old fit"}, {"cache_serenity.sqlite", "mine"},
          {"sde.version", "2026-01-01.1"}, {"fitting.version", kFit}},
         {{"sde.sqlite", "new sde"}, {"map_tq.sqlite", "old tq"}, {"map_dawn.sqlite", "old dawn"},
          {"fitting.sqlite", "old fit"}, {"cache_serenity.sqlite", "mine"}, {"cache_dawn.sqlite", "seed dawn"},
          {"sde.version", kSde}, {"fitting.version", kFit}}},
        {"new fitting version: fitting data replaced", kShipped,
         {{"sde.sqlite", "old sde"}, {"map_tq.sqlite", "old tq"}, {"map_dawn.sqlite", "old dawn"},
          {"fitting.sqlite", "old fit"}, {"sde.version", kSde}, {"fitting.version", "old"}},
         {{"sde.sqlite", "old sde"}, {"map_tq.sqlite", "old tq"}, {"map_dawn.sqlite", "old dawn"},
          {"fitting.sqlite", "new fit"}, {"cache_serenity.sqlite", "seed"}, {"cache_dawn.sqlite", "seed dawn"},
          {"sde.version", kSde}, {"fitting.version", kFit}}},
        {"missing static data is copied though its marker is current", kShipped,
         {{"sde.version", kSde}, {"fitting.version", kFit}, {"fitting.sqlite", "old fit"}},
         {{"sde.sqlite", "new sde"}, {"map_tq.sqlite", "new tq"}, {"map_dawn.sqlite", "new dawn"},
          {"fitting.sqlite", "old fit"}, {"cache_serenity.sqlite", "seed"}, {"cache_dawn.sqlite", "seed dawn"},
          {"sde.version", kSde}, {"fitting.version", kFit}}},
        {"stale fitting marker, no shipped fitting data: marker rewritten over the old file",
         {{"sde.sqlite", "new sde"}},
         {{"sde.sqlite", "old sde"}, {"fitting.sqlite", "old fit"}, {"sde.version", kSde}, {"fitting.version", "old"}},
         {{"sde.sqlite", "old sde"}, {"fitting.sqlite", "old fit"}, {"sde.version", kSde}, {"fitting.version", kFit}}},
        {"empty shipped static data: copied, marker left stale",
         {{"sde.sqlite", ""}},
         {{"sde.sqlite", "old sde"}, {"sde.version", "old"}},
         {{"sde.sqlite", ""}, {"sde.version", "old"}}},
        {"empty fitting data gets no marker", {{"sde.sqlite", "new sde"}, {"fitting.sqlite", ""}}, {},
         {{"sde.sqlite", "new sde"}, {"fitting.sqlite", ""}, {"sde.version", kSde}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir root;
        write_files(root / "bin" / "datas", c.source);
        // The target folder exists before the call even for a first start, where it is empty.
        // CreatesTheTargetWithItsParents covers a missing one.
        write_files(root / "user" / "datas", c.target_before);
        // The share folder is never created here, so bin/datas is the one source and a missing
        // resource folder must be tolerated.
        app::DataDirLocations where{.resource_dir = root / "share", .exe_dir = root / "bin", .target = root / "user" / "datas"};

        EXPECT_EQ(app::prepare_data_dir(where), root / "user" / "datas");
        EXPECT_EQ(read_files(root / "user" / "datas"), c.target_after);
        EXPECT_EQ(read_files(root / "bin" / "datas"), c.source);  // sources are only read
    }
}

TEST(PrepareDataDir, OnlyFoldersHoldingStaticDataAreSourcesInOrder) {
    TempDir root;
    // This folder lacks sde.sqlite, so neither its map nor cache_a.sqlite may turn up in the
    // target.
    write_files(root / "share" / "_up_" / "datas", {{"map_tq.sqlite", "no sde here"}, {"cache_a.sqlite", "up"}});
    write_files(root / "share" / "datas", {{"sde.sqlite", "resource sde"}, {"cache_b.sqlite", "resource b"}});
    write_files(root / "bin" / "_up_" / "datas",
                {{"sde.sqlite", "up sde"}, {"map_tq.sqlite", "up tq"}, {"cache_b.sqlite", "up b"}, {"cache_c.sqlite", "up c"}});
    write_files(root / "bin" / "datas", {{"sde.sqlite", "exe sde"}, {"map_dawn.sqlite", "exe dawn"}});
    app::DataDirLocations where{.resource_dir = root / "share", .exe_dir = root / "bin", .target = root / "user"};

    // The resource folder comes before the program's folder, and beside the program _up_/datas
    // comes before datas. The order matters because the first source holding a file wins.
    EXPECT_EQ(app::data_source_dirs(where),
              (std::vector<fs::path>{root / "share" / "datas", root / "bin" / "_up_" / "datas", root / "bin" / "datas"}));
    // cache_b.sqlite is in two sources and comes from share/datas, the earlier one. No source has
    // fitting.sqlite and neither does the target, so fitting.version is not written.
    app::prepare_data_dir(where);
    // Each file from the first source that has it; the folder without "sde.sqlite" supplies nothing.
    EXPECT_EQ(read_files(root / "user"),
              (Files{{"sde.sqlite", "resource sde"}, {"map_tq.sqlite", "up tq"}, {"map_dawn.sqlite", "exe dawn"},
                     {"cache_b.sqlite", "resource b"}, {"cache_c.sqlite", "up c"}, {"sde.version", kSde}}));
}

TEST(PrepareDataDir, SameFolderTwiceIsOneSource) {
    TempDir root;
    write_files(root / "app" / "datas", {{"sde.sqlite", "x"}});
    // Both locations lead to the same datas folder, which must be listed once. The target plays no
    // part in finding sources, so it can be left out.
    app::DataDirLocations where{.resource_dir = root / "app", .exe_dir = root / "app", .target = std::nullopt};
    EXPECT_EQ(app::data_source_dirs(where), (std::vector<fs::path>{root / "app" / "datas"}));
}

TEST(PrepareDataDir, ChoosesTheDataFolder) {
    // has_target with an empty target_before means a target folder that exists but holds nothing,
    // while has_target false means that no target is given at all.
    struct Case {
        std::string label;
        bool has_source;
        bool has_target;
        Files target_before;
        std::string expected;  // "target", "source"
    };
    const Case cases[] = {
        {"no source, target holds static data", false, true, {{"sde.sqlite", "old"}}, "target"},
        {"no source, empty target: still the target", false, true, {}, "target"},
        {"no per-user folder: the first source", true, false, {}, "source"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir root;
        if (c.has_source) write_files(root / "bin" / "datas", {{"sde.sqlite", "new"}});
        if (c.has_target) write_files(root / "user", c.target_before);
        app::DataDirLocations where{.resource_dir = std::nullopt, .exe_dir = root / "bin",
                                    .target = c.has_target ? std::optional(root / "user") : std::nullopt};
        // Without a source the target is returned even when empty. Without a target nothing can be
        // copied, so the source folder itself is used.
        auto chosen = app::prepare_data_dir(where);
        EXPECT_EQ(chosen, c.expected == "target" ? root / "user" : root / "bin" / "datas");
        if (c.has_target) {
            // This also shows that no marker is written when there is no source, even if the
            // target already holds sde.sqlite.
            EXPECT_EQ(read_files(root / "user"), c.target_before);  // nothing to copy from
        }
    }
}

TEST(PrepareDataDir, CreatesTheTargetWithItsParents) {
    TempDir root;
    write_files(root / "bin" / "datas", {{"sde.sqlite", "new"}});
    // Neither a nor b exists yet, so the call has to create the whole chain before it can copy.
    auto target = root / "a" / "b" / "datas";
    app::DataDirLocations where{.resource_dir = std::nullopt, .exe_dir = root / "bin", .target = target};
    EXPECT_EQ(app::prepare_data_dir(where), target);
    EXPECT_EQ(read_files(target), (Files{{"sde.sqlite", "new"}, {"sde.version", kSde}}));
}

TEST(CopyDataFile, FailureLeavesTheTargetWhole) {
    TempDir root;
    write_files(root.path(), {{"target.sqlite", "kept"}, {"source.sqlite", "copied"}});
    // The source does not exist, so the copy must fail without emptying the target first.
    // Comparing the whole folder also shows that no partial or temporary file is left behind.
    auto missing = app::copy_data_file(root / "absent.sqlite", root / "target.sqlite");
    EXPECT_FALSE(missing.has_value());
    EXPECT_EQ(read_files(root.path()), (Files{{"target.sqlite", "kept"}, {"source.sqlite", "copied"}}));

    auto copied = app::copy_data_file(root / "source.sqlite", root / "target.sqlite");
    // A failed copy ends the test here, since the comparison below would only repeat the failure.
    // The error is read only in that case.
    ASSERT_TRUE(copied.has_value()) << copied.error();
    EXPECT_EQ(read_files(root.path()), (Files{{"target.sqlite", "copied"}, {"source.sqlite", "copied"}}));
}

TEST(DefaultDataDir, FollowsTheBaseDirectoryVariables) {
    TempDir root;
    const std::string xdg = (root / "xdg").string(), home = (root / "home").string();
    struct Case {
        std::string xdg;  // empty: unset
        fs::path expected;
    };
    // An absolute XDG_DATA_HOME is used as it stands. A relative one is treated like an unset one,
    // and both fall back to .local/share under HOME.
    const Case cases[] = {
        {xdg, root / "xdg" / "com.orvelle.desktop" / "datas"},
        {"relative/data", root / "home" / ".local" / "share" / "com.orvelle.desktop" / "datas"},
        {"", root / "home" / ".local" / "share" / "com.orvelle.desktop" / "datas"},
    };
    // The values are copied into strings because setenv may invalidate the pointers getenv
    // returned. An empty optional records that a variable was unset, which differs from being set
    // to an empty text.
    std::optional<std::string> saved_xdg, saved_home;
    if (const char* v = std::getenv("XDG_DATA_HOME")) saved_xdg = v;
    if (const char* v = std::getenv("HOME")) saved_home = v;
    auto restore = [](const char* name, const std::optional<std::string>& value) {
        if (value) setenv(name, value->c_str(), 1);
        else unsetenv(name);
    };
    // default_data_dir creates the folder it returns, so HOME must point into the temporary folder
    // before the first call, or the test would write into the user's real home.
    setenv("HOME", home.c_str(), 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xdg);
        if (c.xdg.empty()) unsetenv("XDG_DATA_HOME");
        else setenv("XDG_DATA_HOME", c.xdg.c_str(), 1);
        EXPECT_EQ(app::default_data_dir(), c.expected);
        // The folder must exist after the call, not merely be named by it.
        EXPECT_TRUE(fs::is_directory(c.expected));
    }
    // The environment belongs to the whole process, so later tests would otherwise see paths into
    // a deleted folder. The loop uses EXPECT rather than ASSERT, so a failed check does not return
    // early and skip these lines.
    restore("XDG_DATA_HOME", saved_xdg);
    restore("HOME", saved_home);
}
