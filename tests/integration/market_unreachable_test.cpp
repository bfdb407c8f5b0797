// A market whose host gives no answer: refused connections, connections cut at once, a host that goes down in
// the middle of a long first appraisal. The fetch stops after a few such requests instead of spacing out
// hundreds more; the appraisal says so at once, and the prices that came before stay in the cache.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "app/command_table.hpp"
#include "closing_host.hpp"
#include "core/dispatcher.hpp"
#include "market/price_resolution.hpp"
#include "market_mock.hpp"
#include "state/app_state.hpp"
#include "state/cache_db.hpp"
#include "static_data_fixture.hpp"
#include "util/worker_pool.hpp"

using namespace orvelle;

namespace {

constexpr std::int64_t kNow = 1'700'000'000;
constexpr std::int64_t kForge = 10000002;
constexpr std::int64_t kFirstType = 200001;  // 500 types the fixture's static data does not know: no materials
constexpr std::int64_t kTypes = 500;
constexpr const char* kUnreachable = "无法连接市场服务";

// The numbers after each "name=" in a request head.
std::vector<std::int64_t> params(const std::string& head, const std::string& name) {
    std::vector<std::int64_t> out;
    const std::string line = head.substr(0, head.find("\r\n"));
    for (auto at = line.find(name + "="); at != std::string::npos; at = line.find(name + "=", at + 1)) {
        if (at > 0 && line[at - 1] != '?' && line[at - 1] != '&') continue;
        out.push_back(std::stoll(line.substr(at + name.size() + 1)));
    }
    return out;
}

// The replies of the real mock market, for a host that answers only its first connections.
std::string market_reply(const std::string& head) {
    if (head.find("/orders/") != std::string::npos) return testkit::MarketMock::order_page(params(head, "type_id").at(0), 1);
    std::string xml = "<evec_api><marketstat>";
    for (auto id : params(head, "typeid"))
        xml += "<type id=\"" + std::to_string(id) + "\"><buy><max>" + std::to_string(testkit::mock_buy(id)) +
               "</max></buy><sell><min>" + std::to_string(testkit::mock_sell(id)) + "</min></sell></type>";
    return xml + "</marketstat></evec_api>";
}

}  // namespace

TEST(MarketUnreachable, StopsAskingAHostThatGivesNoAnswerAndKeepsWhatCameBefore) {
    struct Case {
        const char* what;
        const char* server;
        bool refused;               // nothing listens; else the host cuts each connection past `answered`
        std::size_t answered = 0;   // connections answered before it goes down
        std::size_t connections = 0;  // what the host sees in all
        std::size_t priced = 0;       // types priced before it went down
    };
    const Case cases[] = {
        {"game API, port closed", "tranquility", true},
        {"game API, every connection cut", "tranquility", false, 0, 3, 0},
        {"game API, down after five types", "tranquility", false, 5, 8, 5},
        {"market statistics, port closed", "serenity", true},
        {"market statistics, every connection cut", "serenity", false, 0, 1, 0},
        {"market statistics, down after two batches", "serenity", false, 2, 3, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testkit::ClosingHost host(c.answered, market_reply);
        const std::string base = c.refused ? "http://127.0.0.1:" + std::to_string(testkit::ClosingHost::closed_port())
                                           : host.base_url();
        core::Settings settings;
        settings.esi_base = base;
        settings.esi_cn_base = base + "/cn";
        settings.ceve_market_base = base;

        testkit::TempDir dir;
        util::FixedClock clock{kNow};
        core::SharedStates states;
        core::ShellHooks hooks;
        std::mutex mutex;
        std::vector<Json> progress;
        hooks.emit = [&](const std::string& name, const Json& payload) {
            std::lock_guard lock(mutex);
            if (name == market::kPriceProgressEvent) progress.push_back(payload);
        };
        util::WorkerPool pool{2};
        states.app = std::make_shared<state::AppState>(dir / "datas", settings, clock);
        states.sde = testkit::open_fixture_sde(dir);
        core::Dispatcher dispatcher(states, hooks, pool, app::command_table());
        testing::internal::CaptureStdout();
        ASSERT_TRUE(dispatcher.call("switch_server", {{"serverId", c.server}}).has_value());
        testing::internal::GetCapturedStdout();

        Json list = Json::array();
        for (std::int64_t i = 0; i < kTypes; ++i) list.push_back({{"type_id", kFirstType + i}, {"quantity", 1}});
        testing::internal::CaptureStderr();
        auto answer = dispatcher.call("appraise", {{"items", list}, {"regionId", kForge}, {"jobId", "appraise-1"}});
        testing::internal::GetCapturedStderr();
        ASSERT_TRUE(answer.has_value()) << answer.error();

        // The answer says why the prices are missing; the types priced before the host went down keep theirs.
        const Json& note = (*answer)["market_note"];
        ASSERT_TRUE(note.is_string()) << note.dump();
        EXPECT_TRUE(note.get<std::string>().starts_with(kUnreachable)) << note.get<std::string>();
        EXPECT_NE(note.get<std::string>().find("其余 " + std::to_string(kTypes - c.priced - (c.server == std::string("tranquility") ? 3 : 0))),
                  std::string::npos)
            << note.get<std::string>();
        if (!c.refused) {
            EXPECT_EQ(host.accepted(), c.connections) << "requests sent after the host gave no answer";
        }
        std::size_t ok = 0;
        for (const auto& item : (*answer)["items"]) ok += item["price_status"] == "ok";
        EXPECT_EQ(ok, c.priced);
        EXPECT_EQ((*answer)["unpriced_count"], kTypes - static_cast<std::int64_t>(c.priced));

        // What came is cached: asked again, those types are not requested.
        auto db = state::open_current_cache(*states.app);
        ASSERT_TRUE(db.has_value()) << db.error();
        const auto profile = state::current_server_profile(*states.app);
        const std::int64_t region = c.server == std::string("serenity") ? *profile.star_system_id : kForge;
        std::vector<std::int64_t> ids;
        for (std::int64_t i = 0; i < kTypes; ++i) ids.push_back(kFirstType + i);
        auto cached = market::load_cached_prices(**db, ids, region);
        ASSERT_TRUE(cached.has_value()) << cached.error();
        EXPECT_EQ(cached->size(), c.priced);

        // The page saw the types priced so far, and the end of the fetch.
        std::lock_guard lock(mutex);
        ASSERT_FALSE(progress.empty());
        EXPECT_EQ(progress.front()["needed"], kTypes);
        // A type whose request failed counts as done too, save the last one, after which the fetch stopped.
        EXPECT_GE(progress.back()["fetched"].get<std::size_t>(), c.priced);
        EXPECT_LE(progress.back()["fetched"].get<std::size_t>(), c.priced + 2);
        EXPECT_EQ(progress.back()["done"], true);
        EXPECT_EQ(progress.back()["job_id"], "appraise-1");
    }
}
