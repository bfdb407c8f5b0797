/*
 * Runs price resolution end to end against a mock market server, a temporary data directory and a
 * settable clock. A test sets the mock's fields, seeds rows with store or manual, calls resolve,
 * and then compares the records with the cache and history tables, the requests the mock saw and
 * the text on stderr. The server picked by use_server decides both which market is asked and which
 * database db() opens, so rows have to be seeded after the switch. A failed fetch is still a
 * successful call here: it shows as a warning and as an older record or a missing one.
 */
#include <gtest/gtest.h>

#include <future>

#include "market/price_resolution.hpp"
#include "market_mock.hpp"
#include "state/app_state.hpp"
#include "state/cache_db.hpp"
#include "temp_dir.hpp"

using namespace orvelle;
using market::PriceRecord;

namespace orvelle::data {
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to live in the namespace of the
// record type itself. With it, a failed comparison shows both records as JSON.
void PrintTo(const PriceRecord& r, std::ostream* os) { *os << Json(r).dump(); }
}  // namespace orvelle::data

namespace {

constexpr std::int64_t kNow = 1'700'000'000;
// The region resolve asks for on every server. Only tranquility keys its records by it; the other
// two use the system ids below.
constexpr std::int64_t kForge = 10000002;
constexpr std::int64_t kJita = 30000142;    // serenity's valuation system
constexpr std::int64_t kSobaseki = 30001363;  // dawn's

// The state is declared last and therefore destroyed first, while the clock, the directory and the
// mock server still exist. It reads the time through this clock object, so clock.set in a test
// takes effect without building a new state.
struct PriceResolution : ::testing::Test {
    testkit::MarketMock market;
    testkit::TempDir dir;
    util::FixedClock clock{kNow};
    std::unique_ptr<state::AppState> state;

    // The mock is running before its settings are handed to the state. Tests later change the
    // mock's own fields, which take effect on the running server.
    void SetUp() override {
        market.start();
        state = std::make_unique<state::AppState>(dir.path(), market.settings(), clock);
    }

    // The capture keeps the switch's console output out of the test log. A failed ASSERT here
    // returns from this helper only; the calling test goes on, already marked as failed.
    void use_server(const std::string& id) {
        testing::internal::CaptureStdout();
        auto switched = state::switch_server_to(*state, id);
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(switched.has_value()) << switched.error();
    }
    // Looks up the current server's database on every call, so the same expression reaches another
    // database after use_server.
    state::CacheDb& db() { return **state::open_current_cache(*state); }
    // The outer result is unwrapped here, so nullopt means that no row is stored under this type
    // and region.
    std::optional<PriceRecord> cached(std::int64_t type_id, std::int64_t region) {
        return *market::load_cached_price(db(), type_id, region);
    }
    void store(const PriceRecord& r) { ASSERT_TRUE(market::store_prices(db(), {r}).has_value()); }
    // A second call for the same type replaces the first price, which the bucket test relies on.
    // The row names no region, so one manual price serves whichever region is asked for.
    void manual(std::int64_t type_id, double price) {
        auto stmt = db().lock()->prepare("INSERT OR REPLACE INTO manual_prices VALUES (?1, ?2, 0)");
        ASSERT_TRUE(stmt->bind(1, type_id).bind(2, price).run().has_value());
    }
    // Returns time and lowest sell price, oldest first, so a test can compare the whole list and
    // catch a surplus row as well as a wrong one.
    std::vector<std::pair<std::int64_t, double>> history(std::int64_t type_id, std::int64_t region) {
        auto conn = db().lock();
        auto stmt = conn->prepare("SELECT ts, sell_min FROM price_history WHERE type_id = ?1 AND region_id = ?2 ORDER BY ts");
        stmt->bind(1, type_id).bind(2, region);
        std::vector<std::pair<std::int64_t, double>> rows;
        while (*stmt->step()) rows.emplace_back(stmt->i64(0), stmt->f64(1));
        return rows;
    }
    // Always passes kForge, even on serenity and dawn, where the records come back under the
    // valuation system instead.
    Result<std::vector<PriceRecord>> resolve(std::vector<std::int64_t> ids, market::PriceQuery query = {}) {
        return market::fetch_market_prices(*state, kForge, ids, query);
    }
};

}  // namespace

// ---- the order of preference, on both market branches ----

enum class Source { Manual, Cached, Fetched, None };
// One situation, run on every branch. An empty manual or cached_age means that no such row is
// seeded; when warns is false, stderr has to stay completely empty.
struct ResolutionCase {
    const char* name;
    std::optional<double> manual;
    std::optional<std::int64_t> cached_age;  // the cached row's age in seconds
    bool service_up;
    bool force;
    Source expect;
    bool warns;
};
// The ages sit on either side of the 600 seconds passed as max_age_s below: a row aged 600 is
// still used without a request, one aged 601 is fetched again.
const ResolutionCase kResolutionCases[] = {
    {"manual price wins even when forced", 42.0, 10, true, true, Source::Manual, false},
    {"cache exactly as old as the maximum age is fresh", std::nullopt, 600, true, false, Source::Cached, false},
    {"stale cache with the service up is fetched", std::nullopt, 601, true, false, Source::Fetched, false},
    {"force skips a fresh cache", std::nullopt, 10, true, true, Source::Fetched, false},
    {"service down answers the stale cached row", std::nullopt, 601, false, false, Source::Cached, true},
    {"service down and nothing cached gives no record", std::nullopt, std::nullopt, false, false, Source::None, true},
};

// What differs between the servers for the same case: where the record is stored, what its order
// count holds and how a failure is worded.
struct Branch {
    const char* server;
    std::int64_t region;  // where the records are keyed
    // A real count for order pages, where one mock page holds two orders. Market statistics list
    // no single orders, so a marker takes its place.
    std::int64_t fetched_order_count;
    // Cut off at the opening bracket, so the details that follow it do not matter to the
    // comparison.
    const char* warning;
};
const Branch kBranches[] = {
    {"tranquility", kForge, 2, "[warn] 抓取价格失败 type_id=34: 市场接口返回状态码 500（"},
    // A server error is no answer: the fetch stops and says which service failed (no fallback of the whole branch).
    {"serenity", kJita, market::kMarketStatMarker, "[warn] ceve-market 市场统计（"},
    {"dawn", kSobaseki, market::kMarketStatMarker, "[warn] ceve-market 市场统计（"},
};

TEST_F(PriceResolution, PrefersManualThenFreshCacheThenTheMarketThenTheCache) {
    // The region and the fetch time are zero only until each case fills them in. The prices 7 and
    // 8 differ from the mock's 34 and 35, so a cached answer cannot pass for a fetched one.
    const PriceRecord stale_row{34, 0, 7, 8, 3, 1, 2, 1, 2, 0};
    for (const auto& branch : kBranches) {
        use_server(branch.server);
        // The cases of a branch share one database, so the tables are emptied first; a row left by
        // the previous case could otherwise answer this one.
        for (const auto& c : kResolutionCases) {
            SCOPED_TRACE(std::string(branch.server) + ": " + c.name);
            (void)db().lock()->exec("DELETE FROM prices; DELETE FROM manual_prices; DELETE FROM price_history;");
            if (c.manual) manual(34, *c.manual);
            PriceRecord row = stale_row;
            row.region_id = branch.region;
            if (c.cached_age) {
                row.fetched_at = kNow - *c.cached_age;
                store(row);
            }
            // Both interfaces get the same status, so a case need not know which of them its
            // branch will ask.
            const int status = c.service_up ? 200 : 500;
            market.esi_status = status;
            market.marketstat_status = status;
            // The mock's count runs on through all cases, so only the difference from this point
            // says what this case sent.
            auto requests_before = market.seen_count();

            testing::internal::CaptureStderr();
            auto prices = resolve({34}, {.max_age_s = 600, .force = c.force});
            auto err = testing::internal::GetCapturedStderr();
            ASSERT_TRUE(prices.has_value()) << prices.error();
            // A type without any price is left out of the result rather than returned with zeros.
            ASSERT_EQ(prices->size(), c.expect == Source::None ? 0u : 1u);
            const PriceRecord got = prices->empty() ? PriceRecord{} : prices->front();

            switch (c.expect) {
                case Source::Manual:
                    // The one manual price fills both the buy and the sell side, with -1 in place
                    // of an order count and the current time as the fetch time.
                    EXPECT_EQ(got, (PriceRecord{34, branch.region, 42, 42, -1, 0, 0, 0, 0, kNow}));
                    EXPECT_EQ(market.seen_count(), requests_before);
                    break;
                case Source::Cached:
                    // The row keeps its old fetch time, so the caller can still see how old the
                    // price is.
                    EXPECT_EQ(got, row);
                    EXPECT_EQ(cached(34, branch.region), row);  // nothing stored over it
                    break;
                case Source::Fetched:
                    EXPECT_EQ(got.buy_max, testkit::mock_buy(34));
                    EXPECT_EQ(got.sell_min, testkit::mock_sell(34));
                    EXPECT_EQ(got.order_count, branch.fetched_order_count);
                    EXPECT_EQ(got.region_id, branch.region);
                    EXPECT_EQ(got.fetched_at, kNow);
                    EXPECT_EQ(cached(34, branch.region), got);
                    // One type costs one request on every branch: a single order page or a single
                    // statistics batch.
                    EXPECT_EQ(market.seen_count(), requests_before + 1);
                    break;
                case Source::None:
                    EXPECT_EQ(cached(34, branch.region), std::nullopt);  // a failure is never stored
                    break;
            }
            // Cached also covers the stale row answered while the service is down, where a request
            // was tried first. Only the fresh row has to come back without one.
            if (c.expect == Source::Cached && c.service_up) {
                EXPECT_EQ(market.seen_count(), requests_before);
            }
            if (c.warns) {
                EXPECT_NE(err.find(branch.warning), std::string::npos) << err;
            } else {
                EXPECT_EQ(err, "");
            }
            // Every record with a price goes to the history, in the bucket of its time.
            EXPECT_EQ(history(34, branch.region).size(), c.expect == Source::None ? 0u : 1u);
        }
    }
}

TEST_F(PriceResolution, AnswersAnEmptyRequestWithoutRequestsOrWrites) {
    auto prices = resolve({});
    ASSERT_TRUE(prices.has_value());
    EXPECT_TRUE(prices->empty());
    EXPECT_EQ(market.seen_count(), 0u);
}

TEST_F(PriceResolution, ReturnsRecordsInRequestOrderWithRepeatsAtTheirLastPosition) {
    auto prices = resolve({34, 35, 34});
    ASSERT_TRUE(prices.has_value()) << prices.error();
    ASSERT_EQ(prices->size(), 3u);
    // The last 34 stands at index 2, behind the 35 at index 1, so the 35 comes first and both
    // copies of 34 follow.
    EXPECT_EQ((*prices)[0].type_id, 35);
    EXPECT_EQ((*prices)[1].type_id, 34);
    EXPECT_EQ((*prices)[2].type_id, 34);
    EXPECT_EQ(market.seen_count(), 2u);  // one request serves both 34s
    EXPECT_EQ((*prices)[1], (*prices)[2]);
}

TEST_F(PriceResolution, WritesHistoryInQuarterHourBuckets) {
    // Rounds down to a multiple of 900 and moves on one bucket: 1700000000 / 900 * 900 is
    // 1699999200, so the bucket starts at 1700000100. Manual prices are used so that each write
    // has a known value.
    const std::int64_t bucket = kNow / 900 * 900 + 900;
    clock.set(bucket + 899);
    manual(34, 10);
    ASSERT_TRUE(resolve({34}).has_value());
    manual(34, 11);  // later in the same bucket: replaces it
    ASSERT_TRUE(resolve({34}).has_value());
    // The first second of the next bucket. The earlier writes fell on the last second of the one
    // before, so one second is enough to start a new row.
    clock.set(bucket + 900);
    manual(34, 12);
    ASSERT_TRUE(resolve({34}).has_value());
    EXPECT_EQ(history(34, kForge), (std::vector<std::pair<std::int64_t, double>>{{bucket, 11}, {bucket + 900, 12}}));
}

// ---- the game API's order pages ----

TEST_F(PriceResolution, ReadsAtMostFiveOrderPagesAndAggregatesThem) {
    // The reply announces twelve pages, more than the limit of five, so a reader that trusted the
    // header alone would send twelve requests.
    market.x_pages = 12;
    auto prices = resolve({34});
    ASSERT_TRUE(prices.has_value()) << prices.error();
    auto seen = market.seen();
    ASSERT_EQ(seen.size(), 5u);
    for (int page = 1; page <= 5; ++page) {
        SCOPED_TRACE(page);
        const auto& r = seen[page - 1];
        EXPECT_EQ(r.path, "/latest/markets/10000002/orders/");
        EXPECT_EQ(r.params.find("order_type")->second, "all");
        EXPECT_EQ(r.params.find("type_id")->second, "34");
        EXPECT_EQ(r.params.find("page")->second, std::to_string(page));
        EXPECT_EQ(r.params.count("datasource"), 0u);
    }
    // Five pages of two orders each make the order count of 10. The volumes 50 and 100 are totals
    // over the pages, while 34 and 35 are the best prices and stay as they are on one page.
    EXPECT_EQ(prices->front(), (PriceRecord{34, kForge, 34, 35, 10, 50, 100, 5, 5, kNow}));
}

TEST_F(PriceResolution, ReadsOnePageWithoutThePagesHeader) {
    // No page count is set on the mock here; a missing header means one page, not reading on up to
    // the limit.
    ASSERT_TRUE(resolve({34}).has_value());
    EXPECT_EQ(market.seen_count(), 1u);
}

TEST_F(PriceResolution, DropsEarlierPagesWhenALaterPageFailsAndKeepsTheCachedRow) {
    market.x_pages = 3;
    // Page 1 arrives and page 2 fails. A price built from page 1 alone could miss the best order,
    // so the type counts as failed as a whole.
    market.esi_fail_page = 2;
    const PriceRecord old{34, kForge, 7, 8, 3, 1, 2, 1, 2, kNow - 5000};
    store(old);
    testing::internal::CaptureStderr();
    auto prices = resolve({34, 35});
    auto err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(prices.has_value()) << prices.error();
    ASSERT_EQ(prices->size(), 1u);  // 35 failed too, with nothing cached: no record
    EXPECT_EQ((*prices)[0], old);  // served from the cache, not a fresh zero price
    EXPECT_EQ(cached(34, kForge), old);
    EXPECT_EQ(cached(35, kForge), std::nullopt);
    EXPECT_NE(err.find("[warn] 抓取价格失败 type_id=34: 市场接口返回状态码 500（" + market.server.base_url() + "/latest）"),
              std::string::npos)
        << err;
}

// The reply a one-off server gives and the warning it has to produce. With status 200 it is the
// body that cannot be parsed.
struct EsiFailureCase {
    int status;
    std::string body;
    std::string message;  // after "抓取价格失败 type_id=34: "
};

TEST_F(PriceResolution, WordsEachOrderPageFailure) {
    // Only a placeholder inside the expected messages: each case starts its own server, whose
    // address is put in its place before comparing.
    const std::string base = market.server.base_url() + "/latest";
    const EsiFailureCase cases[] = {
        // A 503 says the service is unavailable, not that this server's interface was closed.
        {503, "", "市场接口不可用（HTTP 503）：" + base},
        {404, "", "市场接口返回状态码 404（" + base + "）"},
        {200, "{\"error\":1}", "ESI 响应解析失败：invalid type: map, expected a sequence"},
        {200, "[{\"order_id\":1}]", "ESI 响应解析失败：missing field `type_id`"},
        {200, "[{\"order_id\":1,\"type_id\":34,\"price\":\"5\",\"volume_remain\":1,\"is_buy_order\":true,\"location_id\":1}]",
         "ESI 响应解析失败：invalid type: string \"5\", expected f64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        testkit::MockServer custom;
        custom.get(R"(/latest/markets/\d+/orders/)", [&](const httplib::Request&, httplib::Response& res) {
            res.status = c.status;
            res.set_content(c.body, "application/json");
        });
        custom.start();
        auto settings = market.settings();
        settings.esi_base = custom.base_url();
        // Each case gets its own empty data directory, so nothing cached by another state can
        // answer in place of the failing service.
        testkit::TempDir own;
        state::AppState custom_state(own.path(), settings, clock);
        testing::internal::CaptureStderr();
        auto prices = market::fetch_market_prices(custom_state, kForge, {34}, {});
        auto err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(prices.has_value());
        auto expected = c.message;
        // The parse errors contain no address, so the search finds nothing and their text stays
        // unchanged.
        if (expected.find(base) != std::string::npos) expected.replace(expected.find(base), base.size(), custom.base_url() + "/latest");
        // The type's own line, then the note of the fetch.
        EXPECT_TRUE(err.starts_with("[warn] 抓取价格失败 type_id=34: " + expected + "\n")) << err;
        EXPECT_NE(err.find("1 种物品未取到新价格"), std::string::npos) << err;
    }
}

TEST_F(PriceResolution, ReportsAnUnreachableGameApi) {
    auto settings = market.settings();
    settings.esi_base = "http://127.0.0.1:1";
    // A separate subdirectory keeps this state's databases apart from those of the fixture's
    // state.
    state::AppState offline(dir / "offline", settings, clock);
    testing::internal::CaptureStderr();
    auto prices = market::fetch_market_prices(offline, kForge, {34}, {});
    auto err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(prices.has_value());
    EXPECT_EQ(prices->front().fetched_at, 0);
    EXPECT_TRUE(err.starts_with("[warn] 抓取价格失败 type_id=34: 市场接口请求失败（http://127.0.0.1:1/latest）：")) << err;
}

TEST_F(PriceResolution, KeepsTheServerItStartedWithWhenTheUserSwitchesMidFetch) {
    // Each reply takes 300 ms and the switch comes after about 100 ms, so it falls within the
    // first request. Without the delay the fetch could be over before the switch.
    market.delay_ms = 300;
    auto running = std::async(std::launch::async, [&] { return resolve({34, 35}); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    use_server("serenity");  // while the first order page is in flight
    auto prices = running.get();
    ASSERT_TRUE(prices.has_value()) << prices.error();
    ASSERT_EQ(prices->size(), 2u);
    for (const auto& r : market.seen()) {
        EXPECT_EQ(r.path.rfind("/latest/markets/10000002/orders/", 0), 0u) << r.path;
        EXPECT_EQ(r.params.count("datasource"), 0u);
    }
    // Opened by name, because db() follows the current server and that is serenity by now.
    auto tranquility = state::open_cache_db(*state, "tranquility");
    EXPECT_TRUE(market::load_cached_price(**tranquility, 35, kForge)->has_value());
    EXPECT_EQ(*market::load_cached_price(db(), 35, kForge), std::nullopt);  // serenity's database untouched
}

// ---- the market statistics of the Chinese servers ----

TEST_F(PriceResolution, AsksTheMarketStatisticsTwentyTypesAtATimeInTheValuationSystem) {
    use_server("serenity");
    std::vector<std::int64_t> ids;
    for (int i = 1; i <= 45; ++i) ids.push_back(1000 + i);
    auto prices = resolve(ids);
    ASSERT_TRUE(prices.has_value()) << prices.error();
    EXPECT_EQ(prices->size(), 45u);
    auto seen = market.seen();
    ASSERT_EQ(seen.size(), 3u);
    const std::size_t batch_sizes[] = {20, 20, 5};
    // The limiter's interval is 150 ms and 50 ms are allowed for delay, so the second request must
    // come at least 100 ms after the first and the third at least 250 ms after it.
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(seen[i].path, "/api/marketstat");
        EXPECT_EQ(seen[i].params.find("usesystem")->second, "30000142");
        // The parameter is repeated once for each type, so its count is the size of the batch.
        EXPECT_EQ(seen[i].params.count("typeid"), batch_sizes[i]);
        // Spaced by the rate limiter (with room for one request's own delay on the way).
        EXPECT_GE(seen[i].at - seen[0].at, static_cast<int>(i) * std::chrono::milliseconds(150) - std::chrono::milliseconds(50));
    }
    const auto& first = prices->front();
    // Asked for under kForge but keyed by kJita. The -2 marks a price from market statistics, and
    // the two order counts per side are 0 for the same reason.
    EXPECT_EQ(first, (PriceRecord{1001, kJita, 1001, 1002, -2, 10010, 20020, 0, 0, kNow}));
    EXPECT_EQ(cached(1001, kJita), first);
}

TEST_F(PriceResolution, PricesDawnOnItsOwnPathAndSystem) {
    use_server("dawn");
    auto prices = resolve({34});
    ASSERT_TRUE(prices.has_value()) << prices.error();
    auto seen = market.seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].path, "/infapi/marketstat");
    EXPECT_EQ(seen[0].params.find("usesystem")->second, "30001363");
    EXPECT_EQ(prices->front().region_id, kSobaseki);
}

TEST_F(PriceResolution, LeavesOutATypeTheMarketStatisticsDoNotMention) {
    use_server("serenity");
    // The reply itself succeeds and merely lacks this type. With no cached row either, 35 gets no
    // record instead of a zero price.
    market.skipped_type = 35;
    auto prices = resolve({34, 35, 36});
    ASSERT_TRUE(prices.has_value()) << prices.error();
    ASSERT_EQ(prices->size(), 2u);
    EXPECT_EQ((*prices)[0].type_id, 34);
    EXPECT_EQ((*prices)[1].type_id, 36);
}

TEST_F(PriceResolution, KeepsTheBatchesBeforeAServerErrorAndFallsBackWhollyOnARefusal) {
    // The second batch fails in each case. A 5xx ends the fetch but keeps the 20 types already
    // received; a 404 discards those too and turns to the cache for all 45. Either way the third
    // batch is never sent.
    struct Case {
        int status;          // of the second of three batches
        std::size_t kept;    // types of the first batch kept and stored
        std::size_t asked;   // requests sent
        const char* warns;
    };
    const Case cases[] = {
        {500, 20, 2, "[warn] ceve-market 市场统计（"},
        {503, 20, 2, "[warn] ceve-market 市场统计（"},
        {404, 0, 2, "[warn] 市场接口失败，回退本地缓存：ceve-market 返回状态码 404（"},
    };
    use_server("serenity");
    std::vector<std::int64_t> ids;
    for (int i = 1; i <= 45; ++i) ids.push_back(1000 + i);
    // Type 1045 is the last id, so it belongs to the third batch. At 100000 seconds the row is far
    // past the maximum age of 600 and is used only because the fetch failed.
    const PriceRecord old{1045, kJita, 7, 8, -2, 1, 2, 0, 0, kNow - 100000};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        (void)db().lock()->exec("DELETE FROM prices;");
        store(old);
        // Set back for each case, so that the failing request is the second of this case and not
        // of the whole test.
        market.marketstat_requests = 0;
        market.marketstat_fail_request = 2;
        market.marketstat_fail_status = c.status;
        market::PriceOutcome outcome;
        testing::internal::CaptureStderr();
        auto prices = resolve(ids, {.max_age_s = 600, .force = false, .outcome = &outcome});
        auto err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(prices.has_value()) << prices.error();
        // The batches that came, then the one failed type with a cached row; the others have no record.
        ASSERT_EQ(prices->size(), c.kept + 1);
        for (std::size_t i = 0; i < c.kept; ++i) EXPECT_EQ((*prices)[i].buy_max, testkit::mock_buy((*prices)[i].type_id));
        EXPECT_EQ(prices->back(), old);
        EXPECT_EQ(cached(1001, kJita).has_value(), c.kept > 0);
        EXPECT_EQ(market.marketstat_requests.load(), static_cast<int>(c.asked));
        // Counts types without a new price, including 1045, which was answered from the cache: 25
        // after a 5xx and 45 after a 404.
        EXPECT_EQ(outcome.failed.size(), 45 - c.kept);
        ASSERT_TRUE(outcome.market_note.has_value());
        EXPECT_NE(outcome.market_note->find(std::to_string(45 - c.kept) + " 种物品未取到新价格"), std::string::npos) << *outcome.market_note;
        EXPECT_TRUE(err.starts_with(c.warns)) << err;
    }
}
