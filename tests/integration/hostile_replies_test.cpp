// Outside services that answer with far more than any real reply: every command stops reading at the
// limit of the reply it expects and answers its usual failure, and memory stays bounded while they run.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "app/command_table.hpp"
#include "command_calls.hpp"
#include "core/dispatcher.hpp"
#include "home/dashboard.hpp"
#include "home/killmail_detail.hpp"
#include "market/server_status.hpp"
#include "huge_reply.hpp"
#include "mock_server.hpp"
#include "process_memory.hpp"
#include "state/app_state.hpp"
#include "staticdata/map_db.hpp"
#include "static_data_fixture.hpp"
#include "temp_dir.hpp"
#include "util/worker_pool.hpp"

using namespace orvelle;
using namespace std::chrono_literals;

namespace {

constexpr std::size_t kHugeBytes = 50'000'000;

// Every outside reply is 50 MB, with its size told up front or, in the parameter's other case, not told at all.
struct HostileReplies : ::testing::TestWithParam<testkit::ReplyLength>, testkit::CommandCalls<HostileReplies> {
    testkit::MockServer service;
    testkit::TempDir dir;
    util::FixedClock clock{1'700'000'000};
    core::SharedStates states;
    core::ShellHooks hooks;
    util::WorkerPool pool{12};
    std::unique_ptr<core::Dispatcher> dispatcher;

    void SetUp() override {
        service.set_worker_count(48);
        const auto length = GetParam();
        service.get(".*", [length](const httplib::Request&, httplib::Response& res) { testkit::serve_json_ones(res, kHugeBytes, length); });
        service.post(".*", [length](const httplib::Request&, httplib::Response& res) { testkit::serve_json_ones(res, kHugeBytes, length); });
        service.start();
        states.app = std::make_shared<state::AppState>(dir / "datas", settings(), clock);
        states.sde = testkit::open_fixture_sde(dir);
        states.maps = std::make_shared<staticdata::MapDbs>();  // the order book asks its map only for jumps
        dispatcher = std::make_unique<core::Dispatcher>(states, hooks, pool, app::command_table());
    }
    core::Settings settings() const {
        core::Settings s;
        s.esi_base = s.esi_cn_base = s.ceve_market_base = s.ceve_market_kb_base = s.zkillboard_base = s.zandrel_kb_base =
            s.image_base = s.image_cn_base = s.image_dawn_base = s.sync_base = service.base_url();
        return s;
    }
    home::HomeHosts hosts() const {
        const auto base = service.base_url();
        return {.global_esi = base + "/latest", .cn_esi = base + "/latest", .zkb = base, .zandrel = base, .serenity_kb = base};
    }
};

}  // namespace

TEST_P(HostileReplies, CommandsAnswerTheirUsualFailureWhenAServiceSendsFiftyMegabytes) {
    struct Case {
        std::string command;
        Json args;
        std::string starts_with;
    };
    const Case cases[] = {
        {"get_adjusted_prices", Json::object(), "获取 ESI 调整价失败："},
        // The search names the API first; the step's own text follows on the detail line.
        {"search_industry_systems", {{"serverId", "tranquility"}, {"query", "ji"}}, "游戏 API 工业接口（"},
        {"analyze_lp_store", {{"corporationId", 1000035}, {"regionId", 10000002}}, "LP 接口请求失败（"},
        {"fetch_market_orders", {{"typeId", 34}}, "ceve-market 订单请求失败（"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        auto error = fails(c.command, c.args);
        EXPECT_TRUE(error.starts_with(c.starts_with)) << error;
        EXPECT_NE(error.find("response body exceeds"), std::string::npos) << error;
    }

    const std::pair<std::string, std::string> details[] = {
        {"tranquility", "请求 zKillboard 失败："}, {"serenity", "请求晨曦 ESI 失败："}, {"dawn", "请求 Zandrel 详情失败："}};
    for (const auto& [server, starts_with] : details) {
        SCOPED_TRACE(server);
        auto detail = home::killmail_detail(*states.sde, server, 120000001, std::string("abc"), hosts(), 20s);
        ASSERT_FALSE(detail.has_value());
        EXPECT_TRUE(detail.error().starts_with(starts_with)) << detail.error();
        EXPECT_NE(detail.error().find("response body exceeds"), std::string::npos) << detail.error();
    }

    auto client = *market::status_http_client();
    const auto config = settings();
    auto status = market::fetch_server_status(*client, state::ServerId::Tranquility, {.settings = config, .clock = clock});
    EXPECT_EQ(status.state, market::ServerState::Unknown);
    EXPECT_NE(status.status_note.find("状态接口请求失败（回复超过大小上限\n详情：response body exceeds"), std::string::npos) << status.status_note;

    // The dashboard keeps its shape: every feed that did not read adds nothing.
    home::HomeEnv env{.hosts = hosts(), .clock = clock, .timeout = 20s};
    auto dashboard = home::build_home_dashboard(*states.sde, "tranquility", "", env);
    ASSERT_TRUE(dashboard.has_value()) << dashboard.error();
    EXPECT_TRUE(dashboard->kills.empty());
    EXPECT_TRUE(dashboard->ratting.empty());
}

TEST_P(HostileReplies, DashboardAndTenCommandsAtOnceStayWithinAMemoryBound) {
    const std::size_t before = testkit::status_bytes("VmRSS");
    testkit::reset_peak_memory();
    std::vector<std::future<bool>> running;
    auto command = [this](std::string name, Json args) {
        return std::async(std::launch::async, [this, name, args] { return !call(name, args).has_value(); });
    };
    running.push_back(std::async(std::launch::async, [this] {
        home::HomeEnv env{.hosts = hosts(), .clock = clock, .timeout = 60s};
        auto dashboard = home::build_home_dashboard(*states.sde, "tranquility", "", env);
        return dashboard.has_value() && dashboard->kills.empty();
    }));
    running.push_back(command("get_adjusted_prices", Json::object()));
    running.push_back(command("get_adjusted_prices", Json::object()));
    running.push_back(command("search_industry_systems", {{"serverId", "tranquility"}, {"query", "ji"}}));
    running.push_back(command("search_industry_systems", {{"serverId", "serenity"}, {"query", "ji"}}));
    running.push_back(command("analyze_lp_store", {{"corporationId", 1000035}, {"regionId", 10000002}}));
    running.push_back(command("fetch_market_orders", {{"typeId", 34}}));
    for (const char* server : {"tranquility", "serenity", "dawn"})
        running.push_back(std::async(std::launch::async, [this, server] {
            return !home::killmail_detail(*states.sde, server, 120000001, std::string("abc"), hosts(), 60s).has_value();
        }));
    running.push_back(std::async(std::launch::async, [this] {
        auto client = *market::status_http_client();
        const auto config = settings();
        return market::fetch_server_status(*client, state::ServerId::Tranquility, {.settings = config, .clock = clock}).state ==
               market::ServerState::Unknown;
    }));
    for (auto& one : running) EXPECT_TRUE(one.get());

    const std::size_t peak = testkit::status_bytes("VmHWM");
    const std::size_t after = testkit::status_bytes("VmRSS");
    constexpr std::size_t kMiB = 1024 * 1024;
    RecordProperty("peak_growth_mib", static_cast<int>((peak - before) / kMiB));
    RecordProperty("kept_mib", static_cast<int>(after > before ? (after - before) / kMiB : 0));
    // Eleven replies of 50 MB each held whole, and parsed, would take gigabytes. The mock runs in this
    // process, so its own writers are counted here too.
    EXPECT_LT(peak - before, 400 * kMiB);
    // What the replies took is given back once they are gone. Checked only where the size was told: with
    // chunked replies the in-process mock's own buffers count here as well.
    if (GetParam() == testkit::ReplyLength::Declared) {
        EXPECT_LT(after, before + 64 * kMiB);
    }
}

INSTANTIATE_TEST_SUITE_P(SizeToldOrNot, HostileReplies,
                         ::testing::Values(testkit::ReplyLength::Declared, testkit::ReplyLength::Chunked),
                         [](const auto& info) { return info.param == testkit::ReplyLength::Declared ? "Declared" : "Chunked"; });
