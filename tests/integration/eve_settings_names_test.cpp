/*
 * Runs the name lookup and folder opening commands end to end, with a local HTTP server in place
 * of the game API and a hook in place of the file manager. Name lookups go through the command,
 * read the current server's cache table, ask the mock server for what is missing and store the
 * answers; the tests then compare the returned JSON, the stored rows and the requests the server
 * counted. The folder tests record what the hook was asked to open, so a refusal shows as an error
 * with no new entry in that record.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>

#include "eve_settings/character_names.hpp"
#include "mock_server.hpp"
#include "settings_tree.hpp"
#include "state/cache_db.hpp"

using namespace orvelle;
using testkit::SettingsTree;
namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kNow = 1'773'451'805;

// The game API's character endpoint: "Pilot <id>" for every id, 404 for id 404, a slow answer for 999.
struct NamesTest : ::testing::Test {
    testkit::MockServer api;
    // Handler threads write both counters, hence the atomics. most_in_flight is a high-water mark
    // and is not reset, which suits a fixture built anew for each test.
    std::atomic<int> in_flight{0}, most_in_flight{0};
    // Handler threads read this without a lock, so a test sets it before its first request goes
    // out.
    std::chrono::milliseconds delay{0};
    SettingsTree tree;
    std::unique_ptr<testkit::SettingsCommands> commands;

    void SetUp() override {
        // Group 1 is the optional cn/ prefix and group 2 the id, so one handler serves both base
        // addresses and accepts negative ids too.
        api.get(R"(/(cn/)?latest/characters/(-?\d+)/)", [this](const httplib::Request& req, httplib::Response& res) {
            int now = ++in_flight;
            int seen = most_in_flight.load();
            // A failed exchange reloads seen, so the mark can't be lowered. With now at 5 and seen
            // at 3, another thread storing 6 makes seen 6, and 5 > 6 ends the loop.
            while (now > seen && !most_in_flight.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(delay);
            std::string id = req.matches[2];
            if (id == "999") std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            if (id == "404") res.status = 404;
            else if (id == "7") res.set_content(R"({"name":"  "})", "application/json");
            else res.set_content(R"({"name":"Pilot )" + id + R"(","corporation_id":1})", "application/json");
            // Counted down after the sleeps, so a request counts as in flight for as long as the
            // handler holds it.
            --in_flight;
        });
        api.start();
        core::Settings settings;
        settings.esi_base = api.base_url();
        // Both bases lead to the same mock server; the /cn prefix in the recorded path is what
        // tells which of them was used.
        settings.esi_cn_base = api.base_url() + "/cn";
        commands = std::make_unique<testkit::SettingsCommands>(tree, kNow, settings);
    }
    state::AppState& app() { return *commands->states.app; }
    // An error answer marks the test as failed and gives a null Json, so the caller's comparisons
    // still run without touching an empty answer.
    Json names(std::vector<std::int64_t> ids) {
        auto answer = commands->call("eve_settings_resolve_names", {{"ids", ids}});
        EXPECT_TRUE(answer.has_value()) << answer.error();
        return answer ? *answer : Json();
    }
    // Reads the row straight from the current server's cache, past the resolver, so it shows what
    // was really written; no row gives nullopt.
    std::optional<std::string> stored(std::int64_t id) {
        auto db = *state::open_current_cache(app());
        auto conn = db->lock();
        auto stmt = *conn->prepare("SELECT name FROM eve_char_names WHERE character_id = ?1");
        stmt.bind(1, id);
        if (!*stmt.step()) return std::nullopt;
        return stmt.text(0);
    }
    // Writes a row as an earlier run would have left it. The fetched_at of 1 makes it decades old,
    // and the tests still expect such a name to be used.
    void store(std::int64_t id, const std::string& name) {
        auto db = *state::open_current_cache(app());
        auto conn = db->lock();
        auto stmt = *conn->prepare("INSERT INTO eve_char_names (character_id, name, fetched_at) VALUES (?1, ?2, 1)");
        ASSERT_TRUE(stmt.bind(1, id).bind(2, name).run().has_value());
    }
};

}  // namespace

TEST_F(NamesTest, AnEmptyListAsksNothing) {
    EXPECT_EQ(names({}), Json::object());
    EXPECT_EQ(api.request_count(), 0u);
}

TEST_F(NamesTest, UsesStoredNamesRefetchesBlankOnesAndStoresWhatItLearns) {
    store(5, "Stored Five");
    // An ASCII space followed by an ideographic space (U+3000): the blank check has to know
    // Unicode spaces, or this would pass as a name.
    store(6, " \u3000");
    auto result = names({5, 6, 12});
    EXPECT_EQ(result["5"], "Stored Five");
    EXPECT_EQ(result["6"], "Pilot 6");
    EXPECT_EQ(result["12"], "Pilot 12");
    // One request for 6 and one for 12; 5 came from the cache. Storing the answer for 6 must then
    // replace the blank row that is already there.
    ASSERT_EQ(api.request_count(), 2u);
    EXPECT_EQ(stored(6), "Pilot 6");
    EXPECT_EQ(stored(12), "Pilot 12");
    names({6, 12});
    EXPECT_EQ(api.request_count(), 2u);  // known now: no request
}

TEST_F(NamesTest, AsksTheCurrentServersEndpointWithItsDataSource) {
    struct Case { const char* server; const char* path; const char* query; };
    const Case cases[] = {
        {"tranquility", "/latest/characters/12/", ""},
        {"dawn", "/cn/latest/characters/12/", "datasource=infinity"},
        {"serenity", "/cn/latest/characters/12/", "datasource=serenity"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server);
        testing::internal::CaptureStdout();
        ASSERT_TRUE(commands->call("switch_server", {{"serverId", c.server}}).has_value());
        testing::internal::GetCapturedStdout();
        // The same id 12 is asked under three servers, and each switch must cost one more request:
        // a name learned from one server doesn't answer for another.
        std::size_t before = api.request_count();
        EXPECT_EQ(names({12})["12"], "Pilot 12");
        auto requests = api.requests();
        ASSERT_EQ(requests.size(), before + 1);
        EXPECT_EQ(requests.back().path, c.path);
        EXPECT_EQ(requests.back().query, c.query);
        EXPECT_EQ(requests.back().headers.find("User-Agent")->second, "Orvelle/0.36.7");
    }
}

TEST_F(NamesTest, Missing404BlankAndTimedOutNamesAreLeftOutAndNotStored) {
    // Calls the resolver directly because names() passes ids and no time limit. Id 999 answers
    // after 1500 ms, three times the limit, while 3 answers at once and must still be returned.
    auto result = eve_settings::resolve_character_names(app(), {404, 7, 999, 3}, std::chrono::milliseconds(500));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, Json({{"3", "Pilot 3"}}));
    EXPECT_FALSE(stored(404).has_value());
    EXPECT_FALSE(stored(7).has_value());
    EXPECT_FALSE(stored(999).has_value());
}

TEST_F(NamesTest, KeepsAtMostEightRequestsInFlight) {
    // Holds each request long enough for others to overlap it. Twenty ids at eight at a time need
    // at least three rounds, about 450 ms.
    delay = std::chrono::milliseconds(150);
    std::vector<std::int64_t> ids;
    for (std::int64_t id = 100; id < 120; ++id) ids.push_back(id);
    auto result = names(ids);
    EXPECT_EQ(result.size(), 20u);
    EXPECT_EQ(api.request_count(), 20u);
    EXPECT_LE(most_in_flight.load(), 8);
    EXPECT_GE(most_in_flight.load(), 2);  // and they do run at once
}

TEST_F(NamesTest, RepeatedIdsAreAskedEachTime) {
    auto result = names({5, 5});
    EXPECT_EQ(result, Json({{"5", "Pilot 5"}}));
    // Two requests but one key in the answer, since both results land under "5". Storing the same
    // id twice must not fail either.
    EXPECT_EQ(api.request_count(), 2u);
    EXPECT_EQ(stored(5), "Pilot 5");
}

// ---- opening folders ----

struct OpenFolderTest : ::testing::Test {
    SettingsTree tree;
    testkit::SettingsCommands commands{tree, kNow};
    std::vector<std::string> opened;
    void SetUp() override {
        // Replaces the step that would start a file manager, so nothing opens on the machine and
        // the target stays in opened for comparison.
        commands.hooks.open_url = [this](const std::string& target) -> Result<void> {
            opened.push_back(target);
            return {};
        };
    }
    Result<Json> open(const std::string& path) { return commands.call("eve_settings_open_folder", {{"path", path}}); }
};

TEST_F(OpenFolderTest, OpensFoldersOfTheSettingsPagesOnly) {
    const fs::path app = tree.tmp() / "app";
    // Creates the parent alone. The backup folder is still missing, so the command has to fall
    // back to the nearest folder that exists.
    fs::create_directories(app);
    // Before the first backup the folder that will hold it opens.
    ASSERT_TRUE(open(tree.backup_dir().string()).has_value());
    EXPECT_EQ(opened.back(), fs::canonical(app).string());

    auto file = tree.file("c_tq", "settings_Default", "core_char_1.dat", "x");
    fs::create_directories(tree.backup_dir() / "c_tq");
    struct Case { std::string path; std::string opens; };
    // The missing gone.zip opens the folder it would lie in, and a trailing slash makes no
    // difference to the folder opened.
    const Case allowed[] = {
        {tree.backup_dir().string(), tree.backup_dir().string()},
        {(tree.backup_dir() / "c_tq" / "gone.zip").string(), (tree.backup_dir() / "c_tq").string()},
        {(tree.root() / "c_tq" / "settings_Default").string() + "/", (tree.root() / "c_tq" / "settings_Default").string()},
        {tree.root().string(), tree.root().string()},
    };
    for (const auto& c : allowed) {
        SCOPED_TRACE(c.path);
        auto answer = open(c.path);
        ASSERT_TRUE(answer.has_value()) << answer.error();
        EXPECT_TRUE(answer->is_null());
        EXPECT_EQ(opened.back(), fs::canonical(c.opens).string());
    }
    // The path with two ".." begins with the settings root as text, so it is refused only if it is
    // resolved before the comparison. The last one has no existing parent to fall back to.
    const std::string refused[] = {
        file.string(),                          // a file would be started, not shown
        app.string(),                           // the backup folder exists now
        "/etc",
        (tree.root() / ".." / "..").string(),
        (tree.tmp() / "nowhere" / "deeper").string(),
    };
    std::size_t before = opened.size();
    for (const auto& path : refused) {
        SCOPED_TRACE(path);
        auto answer = open(path);
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), "打开目录失败：路径不在允许范围内");
    }
    EXPECT_EQ(opened.size(), before);
}

TEST_F(OpenFolderTest, ReportsAFailureToStartTheFileManager) {
    commands.hooks.open_url = [](const std::string&) -> Result<void> { return Err("xdg-open: No such file or directory"); };
    // The root has to exist so that the request passes the path check and gets as far as the
    // failing hook.
    fs::create_directories(tree.root());
    EXPECT_EQ(open(tree.root().string()).error(), "打开目录失败：xdg-open: No such file or directory");
}
