// A market whose host gives no answer: refused connections, connections cut, a host that never answers, a
// server error, a page that is not the service's, a host that goes down in the middle of a long first
// appraisal. The fetch stops after a few such requests instead of spacing out hundreds more; the appraisal
// says which service failed whatever the count, and the prices that came before stay in the cache.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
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

using Down = testkit::ClosingHost::Down;

struct Case {
    const char* what;
    const char* server;
    bool refused;                 // nothing listens; else the host fails each connection past `answered`
    Down down = Down::Cut;
    std::int64_t types = 500;
    std::size_t answered = 0;     // connections answered before it goes down
    std::size_t connections = 0;  // what the host sees in all (at most, for a host that keeps it open)
    std::size_t priced = 0;       // types priced before it went down
    const char* says = "无法连接";  // in the note, beside the service and its host

    // The host keeps the connection open without a whole answer: each request ends at the answer limit.
    bool holds() const {
        return down == Down::Hang || down == Down::EarlyHints || down == Down::StatusLine || down == Down::Trickle;
    }
};

// One appraisal of `types` unknown types against the failing host; `quiet` keeps its log lines out of the
// output (not when cases run side by side: the capture is one for the whole process).
void check_case(const Case& c, bool quiet) {
    SCOPED_TRACE(c.what);
    testkit::ClosingHost host(c.answered, market_reply, c.down);
    const std::string base = c.refused ? "http://127.0.0.1:" + std::to_string(testkit::ClosingHost::closed_port())
                                       : host.base_url();
    core::Settings settings;
    settings.esi_base = base;
    settings.esi_cn_base = base + "/cn";
    settings.ceve_market_base = base;
    const bool game_api = c.server == std::string("tranquility");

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
    if (quiet) testing::internal::CaptureStdout();
    const bool switched = dispatcher.call("switch_server", {{"serverId", c.server}}).has_value();
    if (quiet) testing::internal::GetCapturedStdout();
    ASSERT_TRUE(switched);

    Json list = Json::array();
    for (std::int64_t i = 0; i < c.types; ++i) list.push_back({{"type_id", kFirstType + i}, {"quantity", 1}});
    if (quiet) testing::internal::CaptureStderr();
    const auto started = std::chrono::steady_clock::now();
    auto answer = dispatcher.call("appraise", {{"items", list}, {"regionId", kForge}, {"jobId", "appraise-1"}});
    const auto took = std::chrono::steady_clock::now() - started;
    if (quiet) testing::internal::GetCapturedStderr();
    ASSERT_TRUE(answer.has_value()) << answer.error();

    // The answer says which service failed and how, and how many types got no new price; the types priced
    // before the host went down keep theirs.
    // However the host fails, the fetch ends within a quarter-minute: at most two answer limits of 5 s.
    EXPECT_LT(took, std::chrono::seconds(15));
    const Json& note = (*answer)["market_note"];
    ASSERT_TRUE(note.is_string()) << note.dump();
    const std::string text = note.get<std::string>();
    EXPECT_NE(text.find(game_api ? "游戏 API 市场接口" : "ceve-market 市场统计"), std::string::npos) << text;
    EXPECT_NE(text.find(base), std::string::npos) << text;
    EXPECT_NE(text.find(c.says), std::string::npos) << text;
    EXPECT_NE(text.find(std::to_string(c.types - static_cast<std::int64_t>(c.priced)) + " 种物品未取到新价格"), std::string::npos) << text;
    // Stopped early only when types were left unasked.
    const bool left_unasked = game_api ? c.types > static_cast<std::int64_t>(c.priced) + 3 || c.holds()
                                       : c.types > static_cast<std::int64_t>(c.priced) + 20;
    EXPECT_EQ(text.find("已停止取价") != std::string::npos, left_unasked) << text;
    if (!c.refused) {
        if (c.holds()) {
            EXPECT_LE(host.accepted(), c.connections) << "requests sent after the host gave no answer";
        } else {
            EXPECT_EQ(host.accepted(), c.connections) << "requests sent after the host gave no answer";
        }
    }
    std::size_t ok = 0;
    for (const auto& item : (*answer)["items"]) {
        ok += item["price_status"] == "ok";
        if (item["price_status"] != "ok") EXPECT_EQ(item["price_status"], "failed");
    }
    EXPECT_EQ(ok, c.priced);
    EXPECT_EQ((*answer)["unpriced_count"], c.types - static_cast<std::int64_t>(c.priced));

    // What came is cached: asked again, those types are not requested.
    auto db = state::open_current_cache(*states.app);
    ASSERT_TRUE(db.has_value()) << db.error();
    const auto profile = state::current_server_profile(*states.app);
    const std::int64_t region = game_api ? kForge : *profile.star_system_id;
    std::vector<std::int64_t> ids;
    for (std::int64_t i = 0; i < c.types; ++i) ids.push_back(kFirstType + i);
    auto cached = market::load_cached_prices(**db, ids, region);
    ASSERT_TRUE(cached.has_value()) << cached.error();
    EXPECT_EQ(cached->size(), c.priced);

    // The page saw the types priced so far, and the end of the fetch (no bar for two types).
    std::lock_guard lock(mutex);
    if (c.types < market::kProgressMinPrices) {
        EXPECT_TRUE(progress.empty());
        return;
    }
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front()["needed"], c.types);
    // A type whose request failed counts as done too, save the last one, after which the fetch stopped.
    EXPECT_GE(progress.back()["fetched"].get<std::size_t>(), c.priced);
    EXPECT_LE(progress.back()["fetched"].get<std::size_t>(), c.priced + 2);
    EXPECT_EQ(progress.back()["done"], true);
    EXPECT_EQ(progress.back()["job_id"], "appraise-1");
}

}  // namespace

TEST(MarketUnreachable, StopsAskingAHostThatGivesNoAnswerSaysSoAndKeepsWhatCameBefore) {
    const Case cases[] = {
        {"game API, port closed", "tranquility", true},
        {"game API, every connection cut", "tranquility", false, Down::Cut, 500, 0, 3, 0, "连接中断"},
        {"game API, never answers", "tranquility", false, Down::Hang, 500, 0, 3, 0, "无应答"},
        {"game API, 503 at downtime", "tranquility", false, Down::Unavailable, 500, 0, 3, 0, "不可用（HTTP 503）"},
        {"game API, 502 from a proxy", "tranquility", false, Down::BadGateway, 500, 0, 3, 0, "不可用（HTTP 502）"},
        {"game API, not its format", "tranquility", false, Down::NotTheFormat, 500, 0, 3, 0, "无法识别"},
        {"game API, two types, port closed", "tranquility", true, Down::Cut, 2},
        {"game API, two types, 503", "tranquility", false, Down::Unavailable, 2, 0, 2, 0, "不可用（HTTP 503）"},
        {"game API, down after five types", "tranquility", false, Down::Cut, 500, 5, 8, 5, "连接中断"},
        {"game API, 503 after five types", "tranquility", false, Down::Unavailable, 500, 5, 8, 5, "不可用（HTTP 503）"},
        {"market statistics, port closed", "serenity", true},
        {"market statistics, every connection cut", "serenity", false, Down::Cut, 500, 0, 1, 0, "连接中断"},
        {"market statistics, never answers", "serenity", false, Down::Hang, 500, 0, 1, 0, "无应答"},
        {"market statistics, 503", "serenity", false, Down::Unavailable, 500, 0, 1, 0, "不可用（HTTP 503）"},
        {"market statistics, 502 from a proxy", "serenity", false, Down::BadGateway, 500, 0, 1, 0, "不可用（HTTP 502）"},
        {"market statistics, not its format", "serenity", false, Down::NotTheFormat, 500, 0, 1, 0, "无法识别"},
        {"market statistics, two types, 503", "serenity", false, Down::Unavailable, 2, 0, 1, 0, "不可用（HTTP 503）"},
        {"market statistics, down after two batches", "serenity", false, Down::Cut, 500, 2, 3, 40, "连接中断"},
    };
    for (const auto& c : cases) check_case(c, true);
}

// A connection closed before the whole answer came (inside the head, right after it, inside the body) is no
// answer, whatever its status line said: the fetch stops as for any host that does not answer, and the note
// calls it a cut connection.
TEST(MarketUnreachable, ACutAnswerCountsAsNoAnswer) {
    const Case cases[] = {
        {"game API, head cut", "tranquility", false, Down::HalfHead, 500, 0, 3, 0, "连接中断"},
        {"game API, cut after the head", "tranquility", false, Down::CutAfterHead, 500, 0, 3, 0, "连接中断"},
        {"game API, cut after the head, three types", "tranquility", false, Down::CutAfterHead, 3, 0, 3, 0, "连接中断"},
        {"game API, partial body", "tranquility", false, Down::PartialBody, 500, 0, 3, 0, "连接中断"},
        {"game API, partial body, three types", "tranquility", false, Down::PartialBody, 3, 0, 3, 0, "连接中断"},
        {"game API, cut after the head after five types", "tranquility", false, Down::CutAfterHead, 500, 5, 8, 5, "连接中断"},
        {"market statistics, cut after the head", "serenity", false, Down::CutAfterHead, 500, 0, 1, 0, "连接中断"},
        {"market statistics, cut after the head, three types", "serenity", false, Down::CutAfterHead, 3, 0, 1, 0, "连接中断"},
        {"market statistics, partial body", "serenity", false, Down::PartialBody, 500, 0, 1, 0, "连接中断"},
        {"market statistics, partial body after two batches", "serenity", false, Down::PartialBody, 500, 2, 3, 40, "连接中断"},
    };
    for (const auto& c : cases) check_case(c, true);
}

// An answer that begins and does not go on (a lone 103, a bare status line, a body at one byte a second) is
// no answer either: each request ends at the answer limit, and the fetch stops within a quarter-minute, with
// 3 types or with 500, and says so. The cases wait out their limits side by side.
TEST(MarketUnreachable, AnAnswerThatBeginsAndDoesNotGoOnCountsAsNoAnswer) {
    const Case cases[] = {
        {"game API, lone 103", "tranquility", false, Down::EarlyHints, 500, 0, 3, 0, "无应答"},
        {"game API, lone 103, three types", "tranquility", false, Down::EarlyHints, 3, 0, 3, 0, "无应答"},
        {"game API, bare status line", "tranquility", false, Down::StatusLine, 500, 0, 3, 0, "无应答"},
        {"game API, bare status line, three types", "tranquility", false, Down::StatusLine, 3, 0, 3, 0, "无应答"},
        {"game API, trickled body", "tranquility", false, Down::Trickle, 500, 0, 3, 0, "无应答"},
        {"game API, trickled body, three types", "tranquility", false, Down::Trickle, 3, 0, 3, 0, "无应答"},
        {"market statistics, lone 103", "serenity", false, Down::EarlyHints, 500, 0, 1, 0, "无应答"},
        {"market statistics, lone 103, three types", "serenity", false, Down::EarlyHints, 3, 0, 1, 0, "无应答"},
        {"market statistics, bare status line", "serenity", false, Down::StatusLine, 500, 0, 1, 0, "无应答"},
        {"market statistics, bare status line, three types", "serenity", false, Down::StatusLine, 3, 0, 1, 0, "无应答"},
        {"market statistics, trickled body", "serenity", false, Down::Trickle, 500, 0, 1, 0, "无应答"},
        {"market statistics, trickled body, three types", "serenity", false, Down::Trickle, 3, 0, 1, 0, "无应答"},
    };
    std::vector<std::thread> runs;
    for (const auto& c : cases) runs.emplace_back([&c] { check_case(c, false); });
    for (auto& run : runs) run.join();
}
