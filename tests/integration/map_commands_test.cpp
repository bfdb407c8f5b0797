#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "static_data_fixture.hpp"
#include "util/worker_pool.hpp"

using namespace orvelle;
using testkit::TempDir;

namespace {

struct SearchSystems : ::testing::Test {
    TempDir dir;
    app::SharedStates states;
    app::ShellHooks hooks;
    util::WorkerPool pool{1};
    app::Dispatcher dispatcher{states, hooks, pool};

    void SetUp() override {
        states.app = std::make_shared<app::AppState>(dir.path(), app::load_settings_from_environment());
        auto global = data::open_map_db(testkit::copy_fixture(dir, "map_tq.sqlite"));
        ASSERT_TRUE(global.has_value()) << global.error();
        states.maps = std::make_shared<data::MapDbs>(data::MapDbs{.global = *global, .dawn = nullptr});
    }
    void use_server(data::ServerId id) {
        states.app->set_server(data::server_profile_by_id(states.app->settings, id));
    }
};

}  // namespace

TEST_F(SearchSystems, SearchesTheCurrentServersMap) {
    struct Case {
        data::ServerId server;
        Json args;
        std::optional<std::string> error;  // none: Jita is the first hit
    };
    const Case cases[] = {
        {data::ServerId::Tranquility, {{"query", "jita"}}, std::nullopt},
        {data::ServerId::Serenity, {{"query", "30000142"}, {"limit", 1}}, std::nullopt},
        {data::ServerId::Dawn, {{"query", "jita"}}, "当前服务器的星图未加载"},
        {data::ServerId::Dawn, {{"query", "  "}}, "当前服务器的星图未加载"},
        {data::ServerId::Tranquility, {{"query", 5}},
         "invalid args `query` for command `search_systems`: invalid type: integer `5`, expected a string"},
        {data::ServerId::Tranquility, {{"query", "jita"}, {"limit", "3"}},
         "invalid args `limit` for command `search_systems`: invalid type: string \"3\", expected i64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.dump());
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
