/*
 * Checks how Chinese item names are fetched over HTTP from a local mock server and how they are
 * kept in the cache database. The fixture starts the mock, then builds an application state on a
 * temporary directory with the mock's settings. Fetch tests steer the reply through a shared
 * status and body and then inspect the recorded request, while the cache test opens the database
 * on first use and stores, reloads and reads back rows.
 */
#include <gtest/gtest.h>

#include "market/type_names.hpp"
#include "market_mock.hpp"
#include "state/app_state.hpp"
#include "state/cache_db.hpp"
#include "temp_dir.hpp"

using namespace orvelle;
using market::NameEntry;

namespace {

struct TypeNames : ::testing::Test {
    testkit::MarketMock market;
    testkit::TempDir dir;
    // Atomic because the test body writes it while the mock's handler, run by the server, reads
    // it.
    std::atomic<int> names_status{200};
    // Of these five elements only 34, once trimmed, and 37 give an entry: 35 is blank after
    // trimming, 36.5 is no integer id, and one has no id.
    std::string names_body = R"([{"id":34,"name":" 三钛合金 ","category":"inventory_type"},{"id":35,"name":"  "},)"
                             R"({"id":36.5,"name":"x"},{"name":"没有编号"},{"id":37,"name":"类晶体胶矿"}])";
    std::unique_ptr<state::AppState> state;

    void SetUp() override {
        market.server.post(R"(/(cn/)?latest/universe/names/)", [this](const httplib::Request&, httplib::Response& res) {
            res.status = names_status;
            res.set_content(names_body, "application/json");
        });
        market.start();
        state = std::make_unique<state::AppState>(dir.path(), market.settings());
    }
    // Declared after `state`, so this handle is released before the state it was opened from.
    std::shared_ptr<state::CacheDb> opened;
    state::CacheDb& db() {
        if (!opened) opened = *state::open_current_cache(*state);
        return *opened;
    }
};

}  // namespace

TEST_F(TypeNames, SendsNothingForNoIds) {
    auto names = market::fetch_names_zh(state->esi, {});
    ASSERT_TRUE(names.has_value());
    EXPECT_TRUE(names->empty());
    EXPECT_EQ(market.server.request_count(), 0u);
}

TEST_F(TypeNames, KeepsTrimmedNamesAndSkipsUnusableElements) {
    auto names = market::fetch_names_zh(state->esi, {34, 35, 36, 37});
    ASSERT_TRUE(names.has_value()) << names.error();
    EXPECT_EQ(*names, (std::vector<NameEntry>{{34, "三钛合金"}, {37, "类晶体胶矿"}}));
    // The fetch can return before the mock has counted the request, so this waits up to 100 × 10
    // ms; without it `at(0)` could throw on an empty list.
    for (int i = 0; i < 100 && market.server.request_count() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto asked = market.server.requests().at(0);
    EXPECT_EQ(asked.path, "/latest/universe/names/");
    EXPECT_EQ(asked.query, "language=zh");  // no data source on the global server
    EXPECT_EQ(asked.body, "[34,35,36,37]");
    EXPECT_EQ(asked.headers.find("Content-Type")->second, "application/json");
}

TEST_F(TypeNames, AddsTheDataSourceAfterTheLanguageOnTheChineseServers) {
    testing::internal::CaptureStdout();
    ASSERT_TRUE(state::switch_server_to(*state, "dawn").has_value());
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(market::fetch_names_zh(state->esi, {34}).has_value());
    for (int i = 0; i < 100 && market.server.request_count() < 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto asked = market.server.requests().at(0);
    EXPECT_EQ(asked.path, "/cn/latest/universe/names/");
    EXPECT_EQ(asked.query, "language=zh&datasource=infinity");
}

TEST_F(TypeNames, GivesAnEmptyListForAFailedStatusAndAnErrorForABadBody) {
    // A failed status still gives a value, so callers see no names rather than an error.
    for (int status : {404, 500}) {
        SCOPED_TRACE(status);
        names_status = status;
        auto names = market::fetch_names_zh(state->esi, {34});
        ASSERT_TRUE(names.has_value());
        EXPECT_TRUE(names->empty());
    }
    // Back to 200 first, since under a failed status the bad body would yield an empty list
    // instead of the parse error.
    names_status = 200;
    names_body = R"({"id":34})";
    auto bad = market::fetch_names_zh(state->esi, {34});
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), "物品名称解析失败：invalid type: map, expected a sequence");
}

TEST_F(TypeNames, CachesNamesAndReplacesThem) {
    auto none = market::load_type_names_cn(db(), {34, 35});
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->empty());

    ASSERT_TRUE(market::store_type_names_cn(db(), {{34, "三钛合金"}, {35, "类银超金属"}}, 100).has_value());
    ASSERT_TRUE(market::store_type_names_cn(db(), {{34, "三钛"}}, 200).has_value());
    (void)db().lock()->exec("INSERT INTO type_name_cn VALUES (36, '　', 1)");  // an ideographic space only
    // 34 comes from the second store and 35 survives it, so storing replaces by id and leaves
    // other rows alone; blank 36 and absent 37 are left out.
    auto names = market::load_type_names_cn(db(), {34, 35, 36, 37});
    ASSERT_TRUE(names.has_value()) << names.error();
    EXPECT_EQ(*names, (std::unordered_map<std::int64_t, std::string>{{34, "三钛"}, {35, "类银超金属"}}));
    auto stmt = db().lock()->prepare("SELECT fetched_at FROM type_name_cn WHERE type_id = 34");
    ASSERT_TRUE(*stmt->step());
    // The replacement also moves the fetch time, from 100 to 200.
    EXPECT_EQ(stmt->i64(0), 200);
}
