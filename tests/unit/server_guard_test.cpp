// A page names the server it shows with every command; another page may have switched the program meanwhile.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include "app/command_table.hpp"
#include "app/server_guard.hpp"
#include "core/dispatcher.hpp"
#include "state/app_state.hpp"
#include "state/cache_db.hpp"
#include "temp_dir.hpp"
#include "util/worker_pool.hpp"

using namespace orvelle;

namespace {

// Every host on a closed local port: a command that slipped past the refusal fails fast and stays home.
core::Settings local_settings() {
    const std::string closed = "http://127.0.0.1:1";
    core::Settings s;
    for (auto* base : {&s.esi_base, &s.esi_cn_base, &s.ceve_market_base, &s.ceve_market_kb_base, &s.zkillboard_base,
                       &s.zandrel_kb_base, &s.image_base, &s.image_cn_base, &s.image_dawn_base, &s.sync_base})
        *base = closed;
    return s;
}

struct ServerGuard : ::testing::Test {
    testkit::TempDir dir;
    core::SharedStates states;
    core::ShellHooks hooks;
    util::WorkerPool pool{2};
    core::Dispatcher dispatcher{states, hooks, pool, app::command_table()};

    void SetUp() override {
        states.app = std::make_shared<state::AppState>(dir / "datas", local_settings());
        app::install_server_guard(states);
        auto switched = state::switch_server_to(*states.app, "serenity");
        ASSERT_TRUE(switched.has_value()) << switched.error();
    }

    // As the shells call it: the page's server beside the arguments.
    Result<Json> call(std::string_view name, Json args, std::string shown) {
        auto promise = std::make_shared<std::promise<Result<Json>>>();
        auto answer = promise->get_future();
        bool known = dispatcher.invoke(
            name, std::move(args), [promise](Result<Json> r) { promise->set_value(std::move(r)); }, std::move(shown));
        if (!known) return Err("unknown");
        if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return Err("no answer");
        return answer.get();
    }
};

const std::string kShownTranquility = "服务器已在其他页面或窗口切换为「晨曦」：本页按「宁静」发出的操作没有执行";

}  // namespace

TEST_F(ServerGuard, RefusesOnlyACommandOnTheCurrentServerSentForAnother) {
    struct Case {
        std::string name;
        std::string command;
        Json args;
        std::string shown;
        std::string refusal;  // empty: the command runs
    };
    const Json character = {{"id", 0}, {"name", "舰长"}, {"skill_planetology", 1}, {"skill_advanced_planetology", 0},
                            {"skill_planetology_theory", 0}, {"skill_command_center_upgrades", 0},
                            {"skills_json", "{}"}, {"updated_at", 0}};
    const Case cases[] = {
        {"header names the current server", "cache_stats", Json::object(), "serenity", ""},
        {"header in capitals", "cache_stats", Json::object(), "SERENITY", ""},
        {"no header: older callers", "cache_stats", Json::object(), "", ""},
        {"header names another server", "cache_stats", Json::object(), "tranquility", kShownTranquility},
        {"a write for another server", "upsert_character", {{"character", character}}, "tranquility", kShownTranquility},
        {"an asynchronous command", "get_adjusted_prices", Json::object(), "tranquility", kShownTranquility},
        {"a name that is no server", "list_characters", Json::object(), "mars",
         "服务器已在其他页面或窗口切换为「晨曦」：本页按「另一服务器」发出的操作没有执行"},
        {"needs no server", "list_server_profiles", Json::object(), "tranquility", ""},
        {"asks which server is current", "get_current_server", Json::object(), "tranquility", ""},
        {"reads no state", "greet", {{"name", "x"}}, "dawn", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = call(c.command, c.args, c.shown);
        if (c.refusal.empty()) {
            EXPECT_TRUE(answer.has_value()) << answer.error();
        } else {
            ASSERT_FALSE(answer.has_value()) << answer->dump();
            EXPECT_EQ(answer.error(), c.refusal);
        }
    }
    // The refused write left nothing behind.
    auto listed = call("list_characters", Json::object(), "serenity");
    ASSERT_TRUE(listed.has_value()) << listed.error();
    EXPECT_EQ(*listed, Json::array());
}

TEST_F(ServerGuard, ASwitchIsNeverRefusedAndMovesTheRefusalWithIt) {
    // The page that shows an old server may still switch: that is how it picks one.
    auto switched = call("switch_server", {{"serverId", "dawn"}}, "tranquility");
    ASSERT_TRUE(switched.has_value()) << switched.error();
    EXPECT_EQ((*switched)["id"], "dawn");

    auto stale = call("cache_stats", Json::object(), "serenity");
    ASSERT_FALSE(stale.has_value());
    EXPECT_EQ(stale.error(), "服务器已在其他页面或窗口切换为「曙光」：本页按「晨曦」发出的操作没有执行");
    EXPECT_TRUE(call("cache_stats", Json::object(), "dawn").has_value());
}

// A switch may land while a command runs, after the dispatcher let it in: the handler still reaches no other
// server's data, as the current database opens only for the server the page named.
TEST_F(ServerGuard, AHandlerNeverOpensTheDatabaseOfAServerThePageDidNotShow) {
    states.server_refusal = nullptr;  // the switch came after the dispatcher's look
    auto answer = call("get_inventory_import_state", Json::object(), "tranquility");
    ASSERT_FALSE(answer.has_value()) << answer->dump();
    EXPECT_EQ(answer.error(), kShownTranquility);

    // Outside a command, and for the server shown, it opens as before.
    EXPECT_TRUE(state::open_current_cache(*states.app).has_value());
    EXPECT_TRUE(call("get_inventory_import_state", Json::object(), "serenity").has_value());
}

TEST(ServerGuardCommands, AreThoseOnTheCurrentServersData) {
    const std::pair<std::string_view, bool> cases[] = {
        {"import_inventory", true},          {"preview_inventory_import", true}, {"cache_stats", true},
        {"eve_settings_resolve_names", true}, {"preload_server_prices", true},   {"switch_server", false},
        {"get_current_server", false},       {"sync_upload", false},             {"eve_settings_scan", false},
        {"greet", false},                    {"multibox_config", false},         {"get_home_dashboard", false},
    };
    for (const auto& [name, expected] : cases) {
        SCOPED_TRACE(std::string(name));
        const core::CommandSpec* entry_found = nullptr;
        for (const auto& entry : app::command_table())
            if (entry.name == name) entry_found = &entry;
        ASSERT_NE(entry_found, nullptr);
        EXPECT_EQ(app::works_on_current_server(*entry_found), expected);
    }
}
