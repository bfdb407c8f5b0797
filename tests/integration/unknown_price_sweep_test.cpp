// Every command whose answer carries prices, run with the market down and nothing cached: a price that did not
// come, and every figure made from one, is null in the answer, never 0 beside a flag; where the page shows the
// market's note, the answer carries it. A new price-carrying command joins the table.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app/command_table.hpp"
#include "closing_host.hpp"
#include "command_calls.hpp"
#include "core/dispatcher.hpp"
#include "home/dashboard.hpp"
#include "market_mock.hpp"
#include "state/app_state.hpp"
#include "state/cache_db.hpp"
#include "static_data_fixture.hpp"
#include "temp_dir.hpp"
#include "util/worker_pool.hpp"

using namespace orvelle;

namespace {

constexpr std::int64_t kNow = 1'700'000'000;
constexpr std::int64_t kForge = 10000002;

// A key names a price or a figure made from prices when it holds one of these words and none of the second
// list (a tax rate, a cost index or a count is not a price).
const char* const kPriceWords[] = {"price", "cost", "value", "profit", "tax", "revenue", "margin", "isk",
                                   "income", "buy_max", "sell_min", "worth", "fee"};
const char* const kNotPriceWords[] = {"rate", "count", "quantity", "volume", "runs", "index", "percent", "_pct",
                                      "missing", "unpriced", "status", "note"};

bool contains(const std::string& text, const char* word) { return text.find(word) != std::string::npos; }

bool price_key(const std::string& key) {
    bool price = false;
    for (const char* w : kPriceWords) price = price || contains(key, w);
    if (!price) return false;
    for (const char* w : kNotPriceWords)
        if (contains(key, w)) return false;
    return true;
}

// The paths of every price-derived number that reads 0. An array takes the key that holds it (a chart's
// `values`), so each of its numbers is checked as that key.
void find_zero_figures(const Json& j, const std::string& path, const std::string& key, const std::vector<std::string>& exempt,
                       std::vector<std::string>& out) {
    for (const auto& e : exempt)
        if (key == e) return;
    if (j.is_object()) {
        for (const auto& [k, v] : j.items()) find_zero_figures(v, path + "/" + k, k, exempt, out);
    } else if (j.is_array()) {
        for (std::size_t i = 0; i < j.size(); ++i) find_zero_figures(j[i], path + "/" + std::to_string(i), key, exempt, out);
    } else if (j.is_number() && price_key(key) && j.get<double>() == 0) {
        out.push_back(path);
    }
}

// The note the page shows: a text, or the lines of a list of warnings.
std::string note_text(const Json& note) {
    if (note.is_string()) return note.get<std::string>();
    std::string all;
    if (note.is_array())
        for (const auto& line : note)
            if (line.is_string()) all += line.get<std::string>() + "\n";
    return all;
}

struct MarketDown : ::testing::Test, testkit::CommandCalls<MarketDown> {
    testkit::MarketMock market;
    testkit::TempDir dir;
    util::FixedClock clock{kNow};
    core::SharedStates states;
    core::ShellHooks hooks;
    util::WorkerPool pool{2};
    std::unique_ptr<core::Dispatcher> dispatcher;

    void SetUp() override {
        // Every price request fails; the game API's other answers (adjusted prices) still come.
        market.esi_status = 503;
        market.marketstat_status = 503;
        // The loyalty-point store answers while the market is down: one offer of a ship for minerals.
        market.server.get(R"((/cn)?/latest/loyalty/stores/(\d+)/offers/)", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"([{"offer_id":1,"lp_cost":1000,"isk_cost":5000,"ak_cost":0,"quantity":1,"type_id":587,)"
                            R"("required_items":[{"type_id":34,"quantity":10}]}])",
                            "application/json");
        });
        market.start();
        states.app = std::make_shared<state::AppState>(dir / "datas", market.settings(), clock);
        states.sde = testkit::open_fixture_sde(dir);
        dispatcher = std::make_unique<core::Dispatcher>(states, hooks, pool, app::command_table());
    }
    void sql(const std::string& text) {
        auto db = state::open_current_cache(*states.app);
        ASSERT_TRUE(db.has_value()) << db.error();
        auto conn = (*db)->lock();
        auto done = conn->exec(text);
        ASSERT_TRUE(done.has_value()) << done.error() << " in: " << text;
    }
};

// Water (P1) made from its P0 on two planets, one feeding what its product derives, one fed by hand; some stock,
// short of one round of either feed.
void seed_planets(MarketDown& t) {
    t.sql("INSERT OR REPLACE INTO characters (id, name, skill_planetology, updated_at) VALUES (7001, 'Ann', 5, 1)");
    t.sql("INSERT OR REPLACE INTO planets (id, character_id, name, planet_type, product_p4, p1_feeds, runs, updated_at) VALUES "
          "(7101, 7001, 'W', 'Barren', 3645, NULL, 2, 1), (7102, 7001, 'Fed', 'Gas', 3645, '[[2268, 3000], [2389, 5]]', 3, 1)");
    t.sql("INSERT OR REPLACE INTO item_inventory VALUES (2389, 4, NULL, 0, 1), (2268, 500, NULL, 0, 1)");
}

struct Row {
    const char* command;
    std::function<Json()> args;
    // The records the command works on, in the current server's database; rows run one after another on one
    // database, so a seed replaces what an earlier row wrote.
    std::function<void(MarketDown&)> seed;
    const char* note = nullptr;             // the JSON pointer of the market's note, where the page shows one
    std::vector<std::string> exempt = {};   // keys that hold no price-derived figure despite their name
    // Answers in place of the dispatcher, for a command whose hosts come from the environment, not the state.
    std::function<Result<Json>(MarketDown&)> answer = nullptr;
};

const Row kRows[] = {
    {"get_item_inventory", [] { return Json{{"regionId", kForge}, {"withPrice", true}}; },
     [](MarketDown& t) { t.sql("INSERT OR REPLACE INTO item_inventory VALUES (34, 1000, NULL, 0, 1), (35, 20, NULL, 0, 1)"); },
     "/market_note"},
    {"get_blueprint_inventory", [] { return Json{{"regionId", kForge}, {"withPrice", true}}; },
     [](MarketDown& t) { t.sql("INSERT OR REPLACE INTO blueprint_inventory VALUES (691, 1, 10, 20, -1, 1, NULL, 1)"); },
     "/market_note"},
    // planetary industry: one character with a P1 planet (derived feeds) and a planet fed by hand, stock of each
    {"get_character_planetary_detail", [] { return Json{{"characterId", 7001}, {"regionId", kForge}, {"withPrice", true}}; },
     [](MarketDown& t) { seed_planets(t); }, "/market_note", {"p4_bars"}},
    {"get_planetary_dashboard", [] { return Json{{"regionId", kForge}, {"withPrice", true}}; },
     [](MarketDown& t) { seed_planets(t); }, "/market_note", {"p1_price_priced"}},
    {"get_planetary_warehouse", [] { return Json{{"regionId", kForge}, {"withPrice", true}}; },
     [](MarketDown& t) { seed_planets(t); }, "/market_note", {"sufficiency"}},
    {"analyze_planetary_all", [] { return Json{{"regionId", kForge}, {"withOutcome", true}}; }, nullptr, "/market_note"},
    {"plan_planetary",
     [] { return Json{{"regionId", kForge}, {"req", {{"product_type_id", 9832}, {"requested_runs", 2}, {"with_price", true}}}}; },
     nullptr, "/market_note"},
    // Industry: bills, plans, profit and invention.
    {"analyze_bom", [] { return Json{{"typeId", 587}, {"regionId", kForge}, {"runs", 2}}; },
     [](MarketDown& t) { t.sql("INSERT OR REPLACE INTO item_inventory VALUES (34, 1000, NULL, 0, 1)"); }, "/warnings"},
    {"get_component_board", [] { return Json{{"typeId", 16672}, {"regionId", kForge}}; }, nullptr},
    // A reaction whose runs make far more than asked: every row leaves something over, and a fuel block is held.
    {"get_multi_manufacturing_plan",
     [] { return Json{{"regionId", kForge}, {"projects", Json::array({{{"type_id", 16672}, {"target_quantity", 1}}})}}; },
     [](MarketDown& t) { t.sql("INSERT OR REPLACE INTO item_inventory VALUES (4051, 10, NULL, 0, 1)"); }, "/market_note"},
    {"get_manufacturing_plan", [] { return Json{{"typeId", 16672}, {"regionId", kForge}}; },
     [](MarketDown& t) { t.sql("INSERT OR REPLACE INTO item_inventory VALUES (4051, 10, NULL, 0, 1)"); }},
    {"recommend_batch_fit", [] { return Json{{"typeId", 16672}, {"regionId", kForge}}; }, nullptr},
    // `other_cost` is no price (always 0); `structure_cost_bonus` is a structure's reduction of the cost index.
    {"analyze_t2", [] { return Json{{"typeId", 2048}, {"regionId", kForge}, {"industryCostRate", 0.05}}; }, nullptr,
     "/warnings", {"other_cost", "structure_cost_bonus"}},
    {"analyze_invention", [] { return Json{{"productTypeId", 2048}, {"regionId", kForge}}; }, nullptr},
    {"plan_invention", [] { return Json{{"regionId", kForge}, {"req", {{"product_type_id", 2048}, {"target_runs", 10}}}}; },
     nullptr, "/market_note"},
    // market tools: appraisal, loyalty-point store, trading, home
    // A skill book cannot be reprocessed: its output of nothing is worth 0 (the other sweep reads the rest).
    {"appraise",
     [] {
         return Json{{"items", Json::array({{{"type_id", 587}, {"quantity", 2}}, {{"type_id", 3300}, {"quantity", 1}}})},
                     {"regionId", kForge}};
     },
     nullptr, "/market_note", {"output_value"}},
    {"analyze_lp_store", [] { return Json{{"corporationId", 1000035}, {"regionId", kForge}}; }, nullptr, "/market_note",
     {"ak_cost"}},
    {"fetch_esi_prices",
     [] { return Json{{"regionId", kForge}, {"typeIds", Json::array({34, 35})}, {"force", true}, {"withOutcome", true}}; },
     nullptr, "/market_note"},
    // Every killboard and the game API refused: no total is a count of 0.
    {"get_home_dashboard", [] { return Json::object(); }, nullptr, "/source_note", {},
     [](MarketDown& t) -> Result<Json> {
         const std::string closed = "http://127.0.0.1:" + std::to_string(testkit::ClosingHost::closed_port());
         home::HomeEnv env{.hosts = {closed + "/latest", closed + "/latest", closed, closed, closed, ""},
                           .clock = t.clock, .timeout = std::chrono::seconds(2)};
         const auto server = std::string(state::server_id_text(state::current_server_profile(*t.states.app).id));
         return Json(TRY(home::build_home_dashboard(*t.states.sde, server, "", env)));
     }},
};

const char* const kServers[] = {"tranquility", "serenity"};

TEST_F(MarketDown, NoPriceDerivedFigureReadsZeroWhereItsPriceDidNotCome) {
    for (const char* server : kServers) {
        ASSERT_TRUE(call("switch_server", {{"serverId", server}}).has_value());
        for (const auto& row : kRows) {
            SCOPED_TRACE(std::string(row.command) + " on " + server);
            sql("DELETE FROM prices");
            if (row.seed) row.seed(*this);
            testing::internal::CaptureStderr();  // the market's failure is logged on every call
            auto answer = row.answer ? row.answer(*this) : call(row.command, row.args());
            testing::internal::GetCapturedStderr();
            ASSERT_TRUE(answer.has_value()) << answer.error();
            std::vector<std::string> zeros;
            find_zero_figures(*answer, "", "", row.exempt, zeros);
            for (const auto& path : zeros) ADD_FAILURE() << path << " reads 0 where its price did not come";
            if (row.note) EXPECT_FALSE(note_text(answer->at(Json::json_pointer(row.note))).empty()) << row.note;
        }
    }
}

// Prices answered from the cache while the market failed when last asked: every command that shows the
// market's note says so, with the cache's age, rather than passing the cached figures off as the market's word.
TEST_F(MarketDown, EveryNoteSaysWhenCachedPricesStandInForAFailingMarket) {
    for (const char* server : kServers) {
        ASSERT_TRUE(call("switch_server", {{"serverId", server}}).has_value());
        for (const auto& row : kRows) {
            // A forced fetch asks the market whatever is cached: its note is the market's.
            if (!row.note || row.answer || row.args().value("force", false)) continue;
            SCOPED_TRACE(std::string(row.command) + " on " + server);
            sql("DELETE FROM prices");
            if (row.seed) row.seed(*this);
            // Once with the market up, so every price the command needs is cached and fresh…
            market.esi_status = 200;
            market.marketstat_status = 200;
            ASSERT_TRUE(call(row.command, row.args()).has_value());
            // …then the market fails for a type nobody cached, and the command runs on its cache alone.
            market.esi_status = 503;
            market.marketstat_status = 503;
            testing::internal::CaptureStderr();
            (void)call("fetch_esi_prices", {{"regionId", kForge}, {"typeIds", Json::array({11399})}, {"force", true}});
            auto answer = call(row.command, row.args());
            testing::internal::GetCapturedStderr();
            ASSERT_TRUE(answer.has_value()) << answer.error();
            // The market's note, or the cache's own beside it where the answer keeps the two apart.
            const Json& market_note = answer->at(Json::json_pointer(row.note));
            const std::string note = note_text(market_note.is_null() && answer->contains("cache_note") ? (*answer)["cache_note"] : market_note);
            EXPECT_NE(note.find("本地缓存"), std::string::npos) << row.note << ": " << note;
        }
    }
}

// The sweep itself: a zero under a price key is found, under a rate or a count it is not, and null passes.
TEST(UnknownPriceSweep, FindsAZeroUnderAPriceKeyOnly) {
    const Json answer = {{"total_value", nullptr},
                         {"tax_rate", 0.0},
                         {"item_count", 0},
                         {"rows", {{{"unit_price", 0.0}, {"quantity", 0}}, {{"unit_price", 3.5}}}},
                         {"chart", {{"values", {1.0, 0.0}}}}};
    std::vector<std::string> zeros;
    find_zero_figures(answer, "", "", {}, zeros);
    std::sort(zeros.begin(), zeros.end());
    EXPECT_EQ(zeros, (std::vector<std::string>{"/chart/values/1", "/rows/0/unit_price"}));
}

}  // namespace
