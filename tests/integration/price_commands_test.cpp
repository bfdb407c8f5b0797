/*
 * Sends the price, preload, manual price, history, cache and server commands by name with JSON
 * arguments through a real dispatcher, then checks the JSON answer, the error text, the console
 * output and how many requests the mock market received. The fixture gives each test its own
 * temporary folder, mock market, application state and fixed clock, so cache age and preload
 * debounce depend on clock.advance() and not on real time. Tests begin on tranquility and move
 * with switch_server; each server has its own SQLite file under "datas", so prices stored on one
 * are not seen on another.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "app/command_table.hpp"
#include "core/dispatcher.hpp"
#include "market/price_resolution.hpp"
#include "market_mock.hpp"
#include "state/app_state.hpp"
#include "state/cache_db.hpp"
#include "temp_dir.hpp"
#include "util/worker_pool.hpp"

using namespace orvelle;

namespace {

// The clock starts here and does not run by itself, so fetched_at and no_price_asked_at can be
// compared exactly.
constexpr std::int64_t kNow = 1'700'000'000;

// The commands through the dispatcher, as the front end calls them, against the mock market services.
struct Commands : ::testing::Test {
    // Members are destroyed in reverse order, so the dispatcher goes before the pool, hooks and
    // states it was built with, and the state goes before the clock, folder and mock. Keep this
    // order when adding members.
    testkit::MarketMock market;
    testkit::TempDir dir;
    util::FixedClock clock{kNow};
    core::SharedStates states;
    core::ShellHooks hooks;
    util::WorkerPool pool{4};
    std::unique_ptr<core::Dispatcher> dispatcher;

    void SetUp() override {
        market.start();
        states.app = std::make_shared<state::AppState>(dir / "datas", market.settings(), clock);
        // The waits before a preload and between its batches are cut down, because a 12-batch
        // preload would otherwise spend real time sleeping.
        state().preload.start_delay = std::chrono::milliseconds(0);
        state().preload.batch_pause = std::chrono::milliseconds(1);
        dispatcher = std::make_unique<core::Dispatcher>(states, hooks, pool, app::command_table());
    }
    // Looks states.app up at every call, so it follows a test that puts in another AppState; a
    // reference kept from before such a swap belongs to the old one.
    state::AppState& state() { return *states.app; }
    Result<Json> call(std::string_view name, Json args = Json::object()) { return dispatcher->call(name, std::move(args)); }
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. On an error
    // the test goes on with a null Json, and answer.error() is read only then, since a gtest
    // message is built only when its check fails.
    Json ok(std::string_view name, Json args = Json::object()) {
        auto answer = call(name, std::move(args));
        EXPECT_TRUE(answer.has_value()) << name << ": " << answer.error();
        return answer ? *answer : Json();
    }
    // Swallows the line the switch prints. GoogleTest allows one stdout capture at a time, so do
    // not call this between CaptureStdout and GetCapturedStdout.
    void use_server(const std::string& id) {
        testing::internal::CaptureStdout();
        ok("switch_server", {{"serverId", id}});
        testing::internal::GetCapturedStdout();
    }
    // Gives the open cache of the current server, so the result changes after a switch. The open
    // result is dereferenced unchecked: use it only where the database can be opened.
    state::CacheDb& db() { return **state::open_current_cache(state()); }
};

}  // namespace

// ---- server profiles and switching ----

TEST_F(Commands, ListsTheProfilesAndStartsOnTranquility) {
    auto profiles = ok("list_server_profiles");
    ASSERT_EQ(profiles.size(), 3u);
    EXPECT_EQ(profiles[0]["id"], "serenity");
    EXPECT_TRUE(profiles[2]["star_system_id"].is_null());
    // This flag does not stop the command itself: the price test below saves manual prices on all
    // three servers.
    EXPECT_EQ(profiles[2]["allows_manual_price"], false);
    EXPECT_EQ(ok("get_current_server")["id"], "tranquility");
    EXPECT_FALSE(state().esi.datasource().has_value());
}

// Case is ignored when the id is matched, and the answer carries the lower-case id from the
// profile, not the text that was sent.
TEST_F(Commands, SwitchesWithTheIdInCapitalsAndLogsTheSwitch) {
    testing::internal::CaptureStdout();
    auto profile = call("switch_server", {{"serverId", "SERENITY"}});
    auto out = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(profile.has_value()) << profile.error();
    EXPECT_EQ((*profile)["id"], "serenity");
    EXPECT_EQ(ok("get_current_server")["id"], "serenity");
    EXPECT_EQ(state().esi.esi_base_url(), market.server.base_url() + "/cn/latest");
    EXPECT_EQ(state().esi.datasource(), "serenity");
    EXPECT_EQ(out, "[SERVER] 已切换到 晨曦（tag=serenity, 缓存库=" + (dir / "datas" / "cache_serenity.sqlite").string() +
                       ", 接口=" + market.server.base_url() + "/api）\n");
    // No price command has run yet, so it is not a price lookup that creates the database file.
    EXPECT_TRUE(std::filesystem::exists(dir / "datas" / "cache_serenity.sqlite"));
}

// Case is forgiven but blanks are not: the id is not trimmed, and the error repeats it with its
// blank.
TEST_F(Commands, RefusesAnIdWithATrailingBlankAndChangesNothing) {
    auto refused = call("switch_server", {{"serverId", "dawn "}});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "未知服务器：dawn ");
    EXPECT_EQ(ok("get_current_server")["id"], "tranquility");
    auto missing = call("switch_server");
    EXPECT_EQ(missing.error(), "缺少参数「serverId」（服务器）（命令 switch_server）");
}

TEST_F(Commands, SwitchingToTheCurrentServerAgainReusesItsDatabaseAndLogsAgain) {
    use_server("dawn");
    // The address is kept to show that the second switch hands out the same open CacheDb instead
    // of opening another one.
    auto* before = &db();
    testing::internal::CaptureStdout();
    ok("switch_server", {{"serverId", "dawn"}});
    auto out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(out.starts_with("[SERVER] 已切换到 曙光（tag=dawn")) << out;
    EXPECT_EQ(&db(), before);
    EXPECT_EQ(state().esi.datasource(), "infinity");  // dawn's data source is "infinity"
    // Going back must clear the data source dawn had set; a leftover "infinity" would stay with
    // the tranquility address.
    use_server("tranquility");
    EXPECT_FALSE(state().esi.datasource().has_value());
    EXPECT_EQ(state().esi.esi_base_url(), market.server.base_url() + "/latest");
}

TEST_F(Commands, LeavesTheServerAsItWasWhenTheNewDatabaseCannotOpen) {
    use_server("dawn");
    // A folder where serenity's database file should be: it cannot be opened.
    std::filesystem::create_directories(dir / "datas" / "cache_serenity.sqlite");
    testing::internal::CaptureStdout();
    auto failed = call("switch_server", {{"serverId", "serenity"}});
    // The switch line is printed only for a switch that succeeded, so a failed open leaves stdout
    // empty.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    ASSERT_FALSE(failed.has_value());
    EXPECT_TRUE(failed.error().starts_with("打开缓存库失败 " + (dir / "datas" / "cache_serenity.sqlite").string() + "：")) << failed.error();
    // The current server and the data source must both stay on dawn; if one moved without the
    // other, requests and cache would belong to different servers.
    EXPECT_EQ(ok("get_current_server")["id"], "dawn");
    EXPECT_EQ(state().esi.datasource(), "infinity");
}

// ---- prices on each of the three servers ----

struct ServerCase {
    // What one server should answer for the same request. keyed_region is the id the price is
    // filed under, which can differ from the regionId sent; a negative order_count is a marker,
    // not a number of orders.
    const char* server;
    std::int64_t keyed_region;
    std::int64_t order_count;
};
// Tranquility keeps the requested region 10000002, while serenity and dawn put their own id in its
// place.
const ServerCase kServers[] = {{"tranquility", 10000002, 2}, {"serenity", 30000142, -2}, {"dawn", 30001363, -2}};

TEST_F(Commands, AnswersPricesFromTheMarketManualPricesAndTheCacheOnEachServer) {
    for (const auto& s : kServers) {
        SCOPED_TRACE(s.server);
        use_server(s.server);
        // The previous pass left the clock 30 seconds ahead, and fetched_at is compared with kNow
        // below.
        clock.set(kNow);
        EXPECT_EQ(ok("save_manual_prices", {{"items", Json::array({Json::array({36, 99.5})})}}), 1);
        // The mock's counter runs on through all three servers, so the checks compare with this
        // value and not with a fixed total.
        auto before = market.seen_count();
        auto prices = ok("fetch_esi_prices", {{"regionId", 10000002}, {"typeIds", {34, 36}}});
        ASSERT_EQ(prices.size(), 2u);
        std::vector<std::string> keys;
        // The order of the keys is part of the check, not just their presence.
        for (const auto& [key, value] : prices[0].items()) keys.push_back(key);
        EXPECT_EQ(keys, (std::vector<std::string>{"type_id", "region_id", "buy_max", "sell_min", "order_count", "buy_volume",
                                                  "sell_volume", "buy_orders", "sell_orders", "fetched_at"}));
        EXPECT_EQ(prices[0]["type_id"], 34);
        EXPECT_EQ(prices[0]["region_id"], s.keyed_region);
        EXPECT_EQ(prices[0]["buy_max"], 34.0);
        EXPECT_EQ(prices[0]["sell_min"], 35.0);
        EXPECT_EQ(prices[0]["order_count"], s.order_count);
        EXPECT_EQ(prices[0]["fetched_at"], kNow);
        // Type 36 is answered from the manual price, marked by -1, so the one request counted
        // below was for type 34.
        EXPECT_EQ(prices[1]["order_count"], -1);
        EXPECT_EQ(prices[1]["sell_min"], 99.5);
        EXPECT_EQ(market.seen_count(), before + 1);

        // Fresh in the cache now: no further request.
        auto one = ok("fetch_esi_price", {{"regionId", 10000002}, {"typeId", 34}});
        EXPECT_EQ(one["buy_max"], 34.0);
        EXPECT_EQ(market.seen_count(), before + 1);
        // Older than the given maximum age: fetched again.
        clock.advance(30);
        ok("fetch_esi_prices", {{"regionId", 10000002}, {"typeIds", {34}}, {"maxAgeSeconds", 20}});
        EXPECT_EQ(market.seen_count(), before + 2);
        // The entry was fetched a moment ago on this clock, so its age is 0 and only force can
        // explain the extra request.
        ok("fetch_esi_prices", {{"regionId", 10000002}, {"typeIds", {34}}, {"force", true}});
        EXPECT_EQ(market.seen_count(), before + 3);
    }
}

TEST_F(Commands, FailsForATypeTheMarketStatisticsDoNotMention) {
    use_server("serenity");
    // The mock leaves this type out of its answer. The single-price command turns that into an
    // error, whereas the list command can report it under no_price.
    market.skipped_type = 35;
    auto answer = call("fetch_esi_price", {{"regionId", 10000002}, {"typeId", 35}});
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "未取到价格数据");
}

// ---- the preload ----

TEST_F(Commands, PreloadChecksTheServerDebouncesAndWarmsTheSmallestIds) {
    use_server("serenity");
    // An id that no profile has gets the same note as dawn: the preload compares it with the
    // current server and raises no unknown-server error. These skips do not start the debounce,
    // since the run below follows at the same clock time.
    auto skipped = ok("preload_server_prices", {{"serverId", "mars"}, {"regionId", 10000002}, {"typeIds", {34}}});
    EXPECT_EQ(skipped.dump(), R"({"server_id":"mars","warmed":0,"skipped":true,"note":"服务器已切换，忽略旧服的预热请求"})");
    skipped = ok("preload_server_prices", {{"serverId", "dawn"}, {"regionId", 10000002}, {"typeIds", {34}}});
    EXPECT_EQ(skipped["note"], "服务器已切换，忽略旧服的预热请求");

    testing::internal::CaptureStdout();
    // 0 and -5 are dropped and the second 34 is not counted, which leaves 34 and 35, so warmed is
    // 2. The server id matches in any case and comes back as it was written.
    auto run = ok("preload_server_prices", {{"serverId", "Serenity"}, {"regionId", 10000002}, {"typeIds", {0, -5, 34, 34, 35}}});
    auto out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(run.dump(), R"({"server_id":"Serenity","warmed":2,"skipped":false,"note":"预热完成 2 项"})");
    EXPECT_EQ(out, "[PRELOAD] Serenity · 预热完成 2 项\n");
    EXPECT_EQ(market.seen_count(), 1u);  // one batch

    clock.advance(10);
    // Other type ids do not get round the debounce: 36 was not in the first run and is still
    // skipped.
    auto debounced = ok("preload_server_prices", {{"serverId", "Serenity"}, {"regionId", 10000002}, {"typeIds", {36}}});
    EXPECT_EQ(debounced["note"], "已跳过（防抖 / 已有预热任务在运行）");
    clock.advance(20);  // 30 s after the run
    std::vector<std::int64_t> many;
    // The ids go in from 500 down to 1, so warming 1 to 240 shows that they are sorted before the
    // list is cut; cutting first would keep 500 to 261.
    for (int id = 500; id >= 1; --id) many.push_back(id);
    testing::internal::CaptureStdout();
    auto big = ok("preload_server_prices", {{"serverId", "Serenity"}, {"regionId", 10000002}, {"typeIds", many}});
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(big["warmed"], 240);
    auto seen = market.seen();
    ASSERT_EQ(seen.size(), 1u + 12u);  // 12 batches of 20
    // The ids of a batch are repeated "typeid" parameters, and equal_range spans them in the order
    // sent. Batch 12 starts after 11 * 20 = 220 ids, so it runs from 221 to 240.
    auto last_batch = seen.back().params.equal_range("typeid");
    EXPECT_EQ(last_batch.first->second, "221");
    EXPECT_EQ(std::prev(last_batch.second)->second, "240");
}

TEST_F(Commands, PreloadRunsOneAtATimeButRecordsTheRequest) {
    // Set by hand to stand for a preload under way, so no second thread is needed.
    state().preload.running = true;
    auto skipped = ok("preload_server_prices", {{"serverId", "tranquility"}, {"regionId", 10000002}, {"typeIds", {34}}});
    EXPECT_EQ(skipped["note"], "已跳过（防抖 / 已有预热任务在运行）");
    ASSERT_TRUE(state().preload.last.has_value());
    EXPECT_EQ(state().preload.last->first, "tranquility");
    state().preload.running = false;

    // The refused request was recorded in preload.last, so the clock moves on before the next one
    // to keep the debounce out of this check.
    clock.advance(60);
    testing::internal::CaptureStdout();
    // An empty list is a run that warms nothing, not a skip.
    auto empty = ok("preload_server_prices", {{"serverId", "tranquility"}, {"regionId", 10000002}, {"typeIds", Json::array()}});
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(empty.dump(), R"({"server_id":"tranquility","warmed":0,"skipped":false,"note":"预热完成 0 项"})");
}

TEST_F(Commands, PreloadCountsFailedBatchesAndGoesOn) {
    std::ofstream(dir / "blocker") << "a file where the data folder should be";
    // The dispatcher works on the fixture's states, so it sees this replacement. The new AppState
    // has its own preload settings, which is why the two delays are set again.
    states.app = std::make_shared<state::AppState>(dir / "blocker", market.settings(), clock);
    state().preload.start_delay = std::chrono::milliseconds(0);
    state().preload.batch_pause = std::chrono::milliseconds(1);
    std::vector<std::int64_t> ids;
    // 30 ids make batches of 20 and 10. Neither can create its cache folder, hence 2 failed
    // batches, and the command still answers without an error.
    for (int id = 1; id <= 30; ++id) ids.push_back(id);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    auto run = ok("preload_server_prices", {{"serverId", "tranquility"}, {"regionId", 10000002}, {"typeIds", ids}});
    auto out = testing::internal::GetCapturedStdout();
    auto err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(run["note"], "预热完成 0 项，2 批失败已忽略");
    EXPECT_EQ(run["skipped"], false);
    EXPECT_EQ(out, "[PRELOAD] tranquility · 预热完成 0 项，2 批失败已忽略\n");
    EXPECT_TRUE(err.starts_with("[PRELOAD] 预热批次失败（忽略）：创建缓存目录失败 ")) << err;
}

// ---- history, manual prices, the cache ----

TEST_F(Commands, ReadsThePriceHistoryNewestPointsOldestFirst) {
    use_server("serenity");
    {
        // The block ends the hold on the connection before the commands below read the same
        // database.
        auto conn = db().lock();
        auto stmt = conn->prepare("INSERT INTO price_history VALUES (34, ?1, ?2, 1, 2, 3, 4, 5)");
        // 2100 rows are more than the 2000 that one answer may hold. The newest ts is 2099 * 900 =
        // 1889100.
        for (std::int64_t i = 0; i < 2100; ++i) {
            ASSERT_TRUE(stmt->bind(1, 30000142).bind(2, i * 900).run().has_value());
            stmt->reset();
        }
    }
    struct LimitCase {
        Json limit;
        std::size_t count;
    };
    // No limit gives 240 points, anything under 1 is raised to 1, and 5000 is lowered to 2000.
    const LimitCase cases[] = {{nullptr, 240}, {0, 1}, {-3, 1}, {1, 1}, {5000, 2000}, {10, 10}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit.dump());
        Json args = {{"regionId", 10000002}, {"typeId", 34}};  // the valuation system counts, not the region
        if (!c.limit.is_null()) args["limit"] = c.limit;
        auto points = ok("get_price_history", args);
        ASSERT_EQ(points.size(), c.count);
        // The last point is the newest at every limit, so a smaller limit drops the oldest points.
        EXPECT_EQ(points.back()["ts"], 2099 * 900);
        if (c.count > 1) {
            EXPECT_LT(points[0]["ts"], points[1]["ts"]);
        }
    }
    EXPECT_EQ(ok("get_price_history", {{"regionId", 10000002}, {"typeId", 34}, {"limit", 1}})[0].dump(),
              R"({"ts":1889100,"buy_max":1.0,"sell_min":2.0,"buy_volume":3,"sell_volume":4,"order_count":5})");
    // The rows were written to serenity's file, so tranquility has no history for the same type.
    use_server("tranquility");
    EXPECT_EQ(ok("get_price_history", {{"regionId", 10000002}, {"typeId", 34}}).size(), 0u);
}

TEST_F(Commands, SavesReadsAndClearsManualPrices) {
    // Saving nothing still opens the cache, which creates the file checked next.
    EXPECT_EQ(ok("save_manual_prices", {{"items", Json::array()}}), 0);
    EXPECT_TRUE(std::filesystem::exists(dir / "datas" / "cache_tranquility.sqlite"));
    // The answer counts the pairs sent, 3, although 34 occurs twice. Its later price, 6, replaces
    // 5.5, and reading back sorts by type id.
    EXPECT_EQ(ok("save_manual_prices", {{"items", Json::parse("[[35, 1], [34, 5.5], [34, 6]]")}}), 3);
    EXPECT_EQ(ok("get_manual_prices").dump(), "[[34,6.0],[35,1.0]]");

    struct Refused {
        const char* items;
        const char* error;
    };
    const Refused refused[] = {
        {"[[34]]", "长度 1 不对，应为两项的列表"},
        {"[[34, 1, 2]]", "长度 3 不对，应为两项的列表"},
        {R"([[34, "5"]])", "应为数字，收到文本 \"5\""},
        {"[[3.5, 5]]", "应为整数，收到小数 3.5"},
        {"[[1, 1], 7]", "应为两项的列表，收到整数 7"},
        {"{}", "应为列表，收到对象"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.items);
        auto answer = call("save_manual_prices", {{"items", Json::parse(r.items)}});
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), std::string("参数「items」（物品列表）无效（命令 save_manual_prices）：") + r.error);
    }
    EXPECT_EQ(ok("get_manual_prices").size(), 2u);  // nothing of a refused list was stored
    EXPECT_TRUE(ok("clear_manual_prices").is_null());
    EXPECT_EQ(ok("get_manual_prices"), Json::array());
}

// A type the market had no orders for is not asked again for a while; clearing the cache ends that memory.
TEST_F(Commands, ClearingTheCacheAsksTheMarketAgainForATypeItHadNoPriceFor) {
    use_server("serenity");
    market.skipped_type = 34;
    // Gives the number of requests this one call caused, along with its answer. withOutcome turns
    // the answer from a plain list into an object with prices and the no_price fields.
    auto asks = [&] {
        auto before = market.seen_count();
        auto records = ok("fetch_esi_prices", {{"regionId", 10000002}, {"typeIds", {34}}, {"withOutcome", true}});
        return std::pair(market.seen_count() - before, records);
    };
    EXPECT_EQ(asks().first, 1u);
    auto [remembered, answer] = asks();
    EXPECT_EQ(remembered, 0u);  // remembered: not asked again
    EXPECT_EQ(answer["no_price"], Json::array({34}));
    EXPECT_EQ(answer["no_price_not_asked"], Json::array({34}));
    EXPECT_EQ(answer["no_price_asked_at"], kNow);  // says when the market was last asked

    ok("clear_cache");
    // The market has the type again, but the clock has not moved, so the new request comes from
    // the clear and not from the memory running out.
    market.skipped_type = 0;
    auto [after_clear, fresh] = asks();
    EXPECT_EQ(after_clear, 1u);
    EXPECT_EQ(fresh["no_price"], Json::array());
    EXPECT_TRUE(fresh["no_price_asked_at"].is_null());
    EXPECT_EQ(fresh["prices"][0]["buy_max"], testkit::mock_buy(34));
}

TEST_F(Commands, CountsAndClearsTheCache) {
    use_server("dawn");
    auto stats = ok("cache_stats");
    // Comparing the dumps checks the key order too. Only dawn counts as opened: starting on
    // tranquility does not open its database until something uses it.
    EXPECT_EQ(stats.dump(), Json({{"server_label", "曙光"},
                                  {"sde_tag", "dawn"},
                                  {"cache_path", (dir / "datas" / "cache_dawn.sqlite").string()},
                                  {"cached_prices", 0},
                                  {"manual_prices", 0},
                                  {"inventory", 0},
                                  {"blueprints", 0},
                                  {"opened_servers", {"dawn"}}})
                                .dump());
    ok("save_manual_prices", {{"items", Json::parse("[[36, 5]]")}});
    ok("fetch_esi_prices", {{"regionId", 10000002}, {"typeIds", {34, 35, 36}}});
    stats = ok("cache_stats");
    // Type 36 has a manual price, so it is neither fetched nor cached, and 2 of the 3 types are
    // counted.
    EXPECT_EQ(stats["cached_prices"], 2);
    EXPECT_EQ(stats["manual_prices"], 1);

    EXPECT_TRUE(ok("clear_cache").is_null());
    EXPECT_EQ(ok("cache_stats")["cached_prices"], 0);
    // The clear removes cached market prices but keeps the manual price and the history point that
    // the fetch of type 34 had written.
    EXPECT_EQ(ok("get_manual_prices").size(), 1u);
    EXPECT_EQ(ok("get_price_history", {{"regionId", 10000002}, {"typeId", 34}}).size(), 1u);
    auto before = market.seen_count();
    ok("fetch_esi_prices", {{"regionId", 10000002}, {"typeIds", {34}}});
    EXPECT_EQ(market.seen_count(), before + 1);  // fetched again after the clear
}
