/*
 * Pins how a download gets its name, its folder and its contents on disk. The first test passes
 * names through the name check alone, the second writes into a temporary folder and reads the
 * files back, and the third redirects HOME and XDG_CONFIG_HOME, which the whole process shares, so
 * both must be put back at its end.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/downloads.hpp"
#include "temp_dir.hpp"

using namespace orvelle;

namespace {
std::string read(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}
}  // namespace

TEST(Downloads, KeepsOnlyASafeLastPathPart) {
    struct Case { std::string name; std::optional<std::string> safe; };
    // A backslash separates parts just as a slash does, and a trailing slash leaves an empty last
    // part, so "dir/" is refused rather than shortened to "dir".
    const Case cases[] = {
        {"清仓清单_tranquility_2026-12-14.txt", "清仓清单_tranquility_2026-12-14.txt"},
        {"../../etc/passwd", "passwd"},
        {"a\\b.txt", "b.txt"},
        {"..", std::nullopt},
        {"dir/", std::nullopt},
        {"bad\nname.txt", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(app::safe_file_name(c.name), c.safe);
    }
}

TEST(Downloads, NeverReplacesAnExistingFile) {
    testkit::TempDir dir;
    auto first = app::write_download(dir.path(), "list.txt", "one");
    auto second = app::write_download(dir.path(), "list.txt", "two");
    auto third = app::write_download(dir.path(), "list.txt", "three");
    ASSERT_TRUE(first && second && third);
    EXPECT_EQ(first->filename(), "list.txt");
    EXPECT_EQ(second->filename(), "list (1).txt");
    EXPECT_EQ(third->filename(), "list (2).txt");
    EXPECT_EQ(read(*first), "one");
    EXPECT_EQ(read(*third), "three");
}

TEST(Downloads, FindsTheDownloadFolderOfTheUserDirs) {
    testkit::TempDir dir;
    std::filesystem::create_directories(dir / "config");
    std::ofstream(dir / "config" / "user-dirs.dirs") << "# comment\nXDG_DOWNLOAD_DIR=\"$HOME/下载\"\n";
    const char* old_home = std::getenv("HOME");
    const char* old_config = std::getenv("XDG_CONFIG_HOME");
    // Copied before setenv, which may invalidate what getenv returned; afterwards the old pointers
    // only tell whether a variable was set.
    std::string saved_home = old_home ? old_home : "", saved_config = old_config ? old_config : "";
    setenv("HOME", dir.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    EXPECT_EQ(app::download_dir(), dir / "下载");
    // Without the user-dirs file the answer falls back to Downloads under HOME.
    std::filesystem::remove(dir / "config" / "user-dirs.dirs");
    EXPECT_EQ(app::download_dir(), dir / "Downloads");
    if (old_home) setenv("HOME", saved_home.c_str(), 1); else unsetenv("HOME");
    if (old_config) setenv("XDG_CONFIG_HOME", saved_config.c_str(), 1); else unsetenv("XDG_CONFIG_HOME");
}
