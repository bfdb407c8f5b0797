/*
 * Runs the search_systems command through a real dispatcher against a copied map database and
 * checks both hits and error texts. The fixture wires shared state, a one-worker pool and the
 * command table together, then loads a global map and leaves the Dawn map null. Each case switches
 * the current server, sends JSON arguments and compares either the exact error or the first hit.
 */
#include <gtest/gtest.h>

#include "app/command_table.hpp"
#include "state/app_state.hpp"
#include "static_data_fixture.hpp"
#include "util/worker_pool.hpp"

using namespace orvelle;
using testkit::TempDir;

namespace {

struct SearchSystems : ::testing::Test {
    TempDir dir;
    core::SharedStates states;
    core::ShellHooks hooks;
    util::WorkerPool pool{1};
    // Built from the members above it, so it must stay declared after them.
    core::Dispatcher dispatcher{states, hooks, pool, app::command_table()};

    // A fatal assertion here makes GoogleTest skip the test body, so the cases never run without a
    // global map.
    void SetUp() override {
        states.app = std::make_shared<state::AppState>(dir.path(), core::load_settings_from_environment());
        auto global = staticdata::open_map_db(testkit::copy_fixture(dir, "map_tq.sqlite"));
        ASSERT_TRUE(global.has_value()) << global.error();
        states.maps = std::make_shared<staticdata::MapDbs>(staticdata::MapDbs{.global = *global, .dawn = nullptr});
    }
    void use_server(state::ServerId id) {
        states.app->set_server(state::server_profile_by_id(states.app->settings, id));
    }
};

}  // namespace

TEST_F(SearchSystems, SearchesTheCurrentServersMap) {
    struct Case {
        state::ServerId server;
        Json args;
        std::optional<std::string> error;  // none: Jita is the first hit
    };
    // The blank query on Dawn still expects the map error, so the map check comes before any
    // shortcut for blank input.
    const Case cases[] = {
        {state::ServerId::Tranquility, {{"query", "jita"}}, std::nullopt},
        {state::ServerId::Serenity, {{"query", "30000142"}, {"limit", 1}}, std::nullopt},
        {state::ServerId::Dawn, {{"query", "jita"}}, "当前服务器的星图未加载"},
        {state::ServerId::Dawn, {{"query", "  "}}, "当前服务器的星图未加载"},
        {state::ServerId::Tranquility, {{"query", 5}},
         "参数「query」无效（命令 search_systems）：应为文本，收到整数 5"},
        {state::ServerId::Tranquility, {{"query", "jita"}, {"limit", "3"}},
         "参数「limit」（数量上限）无效（命令 search_systems）：应为整数，收到文本 \"3\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
        // The server choice persists in the shared state, so every case sets its own.
        use_server(c.server);
        auto result = dispatcher.call("search_systems", c.args);
        if (c.error) {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), *c.error);
            continue;
        }
        ASSERT_TRUE(result.has_value()) << result.error();
        ASSERT_FALSE(result->empty());
        EXPECT_EQ((*result)[0]["id"], 30000142);
        EXPECT_EQ((*result)[0]["name_en"], "Jita");
    }
}
