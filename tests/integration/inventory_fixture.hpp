#pragma once
// The inventory commands through the dispatcher, on the fixture static data and the mock market services.
#include <gtest/gtest.h>

#include "app/command_table.hpp"
#include "command_calls.hpp"
#include "core/dispatcher.hpp"
#include "market_mock.hpp"
#include "state/app_state.hpp"
#include "state/cache_db.hpp"
#include "static_data_fixture.hpp"
#include "table_dump.hpp"
#include "temp_dir.hpp"
#include "util/worker_pool.hpp"

namespace orvelle::testkit {

struct WarehouseCommands : ::testing::Test, CommandCalls<WarehouseCommands> {
    static constexpr std::int64_t kNow = 1'700'000'000;
    static constexpr std::int64_t kJita = 10000002;

    MarketMock market;
    TempDir dir;
    util::FixedClock clock{kNow};
    core::SharedStates states;
    core::ShellHooks hooks;
    util::WorkerPool pool{2};
    std::unique_ptr<core::Dispatcher> dispatcher;

    // Routes of a test go in before this runs: the mock starts here.
    void SetUp() override {
        market.start();
        states.app = std::make_shared<state::AppState>(dir / "datas", market.settings(), clock);
        states.sde = open_fixture_sde(dir);
        dispatcher = std::make_unique<core::Dispatcher>(states, hooks, pool, app::command_table());
    }
    state::AppState& state() { return *states.app; }
    staticdata::SdeDb& sde() { return *states.sde; }
    // The current server's database, held for the test (a switch of server opens another).
    std::shared_ptr<state::CacheDb> opened;
    state::CacheDb& db() {
        auto current = state::open_current_cache(state());
        if (!current) throw std::runtime_error(current.error());
        opened = *current;
        return *opened;
    }
    void sql(const std::string& text) {
        auto conn = db().lock();
        auto done = conn->exec(text);
        ASSERT_TRUE(done.has_value()) << done.error() << " in: " << text;
    }
    std::int64_t count(const std::string& table) {
        return state::count_rows(db(), ("SELECT COUNT(*) FROM " + table).c_str()).value_or(-1);
    }
    // Every row of a table as text, in rowid order, to compare a table before and after.
    std::string dump(const std::string& table, const std::string& columns) {
        return dump_rows(*db().lock(), "SELECT " + columns + " FROM " + table + " ORDER BY rowid");
    }
};

}  // namespace orvelle::testkit
