#pragma once
// The manufacturing commands through the dispatcher: the fixture static data plus hand-made recipes for what
// real data lacks, prices as fresh rows of the state database or from the market mock.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/command_table.hpp"
#include "command_calls.hpp"
#include "core/dispatcher.hpp"
#include "market/price_resolution.hpp"
#include "market_mock.hpp"
#include "state/app_state.hpp"
#include "state/cache_db.hpp"
#include "static_data_fixture.hpp"
#include "temp_dir.hpp"
#include "util/worker_pool.hpp"

namespace orvelle::testkit {

// Hand-made static data: types, blueprints (manufacturing 1 or reaction 11) and planet schematics as SQL.
class RecipeBook {
public:
    RecipeBook& type(std::int64_t id, const std::string& name, std::int64_t group = 9000, double volume = 1) {
        sql_ += "INSERT OR REPLACE INTO types (type_id, group_id, name, volume, published) VALUES (" + std::to_string(id) +
                ", " + std::to_string(group) + ", '" + name + "', " + std::to_string(volume) + ", 1);\n";
        return *this;
    }
    // A blueprint of id product + 500000 making `output` per run in `time` seconds from (material, quantity).
    RecipeBook& recipe(std::int64_t product, std::int64_t output, std::int64_t time,
                       const std::vector<std::pair<std::int64_t, std::int64_t>>& materials, int activity = 1) {
        const std::string bp = std::to_string(product + 500000);
        const std::string act = std::to_string(activity);
        sql_ += "INSERT OR REPLACE INTO types (type_id, group_id, name, published) VALUES (" + bp + ", 9001, 'BP " + bp + "', 1);\n";
        sql_ += "INSERT INTO blueprint_activities VALUES (" + bp + ", " + act + ", " + std::to_string(time) + ");\n";
        sql_ += "INSERT INTO blueprint_products VALUES (" + bp + ", " + act + ", " + std::to_string(product) + ", " +
                std::to_string(output) + ");\n";
        for (const auto& [material, quantity] : materials)
            sql_ += "INSERT INTO blueprint_materials VALUES (" + bp + ", " + act + ", " + std::to_string(material) + ", " +
                    std::to_string(quantity) + ");\n";
        return *this;
    }
    RecipeBook& raw(const std::string& statement) {
        sql_ += statement + ";\n";
        return *this;
    }
    const std::string& sql() const { return sql_; }

private:
    std::string sql_;
};

struct IndustryCommands : ::testing::Test, CommandCalls<IndustryCommands> {
    static constexpr std::int64_t kNow = 1'700'000'000;
    static constexpr std::int64_t kJita = 10000002;

    MarketMock market;
    TempDir dir;
    util::FixedClock clock{kNow};
    core::SharedStates states;
    core::ShellHooks hooks;
    util::WorkerPool pool{2};
    std::unique_ptr<core::Dispatcher> dispatcher;
    std::shared_ptr<state::CacheDb> cache;

    // The hand-made recipes of a suite, and the generated subset they go into.
    virtual std::string static_data_sql() const { return ""; }
    virtual std::filesystem::path static_data_folder() const { return fixture_datas(); }

    void SetUp() override {
        market.start();
        states.app = std::make_shared<state::AppState>(dir / "datas", market.settings(), clock);
        states.sde = open_fixture_sde(dir, static_data_sql(), static_data_folder());
        dispatcher = std::make_unique<core::Dispatcher>(states, hooks, pool, app::command_table());
        cache = *state::open_current_cache(*states.app);
    }
    staticdata::SdeDb& sde() { return *states.sde; }
    void sql(const std::string& text) {
        auto conn = cache->lock();
        auto done = conn->exec(text);
        ASSERT_TRUE(done.has_value()) << done.error() << " in: " << text;
    }
    // Fresh rows in the state database: the price fetch answers them without a request.
    void price(std::int64_t type_id, double sell, double buy = 0) {
        market::PriceRecord r{.type_id = type_id, .region_id = kJita, .buy_max = buy, .sell_min = sell, .fetched_at = kNow};
        ASSERT_TRUE(market::store_prices(*cache, {r}).has_value());
    }
    void stock(std::int64_t type_id, std::int64_t quantity) {
        sql("INSERT OR REPLACE INTO item_inventory (type_id, quantity, updated_at) VALUES (" + std::to_string(type_id) +
            ", " + std::to_string(quantity) + ", 1)");
    }
    std::int64_t character(const std::string& skills_json) {
        sql("INSERT INTO characters (name, skills_json, updated_at) VALUES ('Maker', '" + skills_json + "', 1)");
        auto conn = cache->lock();
        return conn->last_insert_rowid();
    }
    std::int64_t facility(const std::string& bonus_json) {
        sql("INSERT INTO facilities (name, kind, bonus_json, updated_at) VALUES ('Raitaru', 'ec', '" + bonus_json + "', 1)");
        auto conn = cache->lock();
        return conn->last_insert_rowid();
    }
    // Market requests per type id, from the mock's log.
    std::map<std::int64_t, int> requests_per_type() const {
        std::map<std::int64_t, int> out;
        for (const auto& seen : market.seen())
            for (auto [it, end] = seen.params.equal_range("type_id"); it != end; ++it) ++out[std::stoll(it->second)];
        return out;
    }
};

}  // namespace orvelle::testkit
