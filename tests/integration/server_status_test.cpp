/*
 * Runs the status probe against a local mock server that plays scripted replies, and checks the
 * state, player count, note, request count and timing that come out. A test builds the mock first,
 * takes the settings that point at it, and then calls the fetch. Tests of one server pass a client
 * with a 400 ms time-out, while tests of all three pass no client.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include "market/server_status.hpp"
#include "mock_server.hpp"

using namespace orvelle;
using namespace std::chrono_literals;
using state::ServerId;
using market::ServerState;

namespace {

// Answers the status path of every server with the scripted replies in turn, the last one repeated.
struct Reply {
    int status = 200;
    std::string body;
    // A delay above the 400 ms of quick_client makes the reply a time-out for the caller.
    std::chrono::milliseconds delay{0};
};

struct StatusMock {
    std::vector<Reply> replies;
    std::atomic<std::size_t> served{0};
    // Declared last, so it is destroyed before the script and the counter that its handler reaches
    // through `this`.
    testkit::MockServer server;

    explicit StatusMock(std::vector<Reply> scripted) : replies(std::move(scripted)) {
        // One pattern takes the paths with and without /cn, so all servers draw on the same script
        // and the same counter.
        server.get(R"(/(cn/)?latest/status/)", [this](const httplib::Request&, httplib::Response& res) {
            // Counted before the delay, so a request the client gives up on is still an attempt.
            // The counter is atomic because handlers may overlap.
            auto n = served++;
            // With two replies, requests 0, 1 and 2 get entries 0, 1 and 1. The script must not be
            // empty: size() - 1 would wrap round and entry 0 would not exist.
            const auto& reply = replies[std::min(n, replies.size() - 1)];
            std::this_thread::sleep_for(reply.delay);
            res.status = reply.status;
            res.set_content(reply.body, "application/json");
        });
        server.start();
    }
    core::Settings settings() const {
        core::Settings s;
        s.esi_base = server.base_url();
        s.esi_cn_base = server.base_url() + "/cn";
        return s;
    }
};

util::http::Client quick_client() {
    return util::http::Client({.user_agent = "Orvelle/test", .timeout = 400ms});
}

}  // namespace

struct StatusCase {
    const char* name;
    std::vector<Reply> replies;
    ServerState state;
    std::optional<std::int64_t> players;
    const char* note;
    std::size_t attempts;
};

TEST(ServerStatus, TurnsEveryAnswerIntoAStatus) {
    // A 502 or 503 is tried again, up to three requests in all; a 404 or a time-out ends the
    // probe. In the mixed case the second request times out, yet the earlier 503 still decides the
    // state.
    const StatusCase cases[] = {
        {"players online", {{200, R"({"players":23456,"server_version":"2710193","start_time":"2026-12-14T11:00:21Z"})"}},
         ServerState::Online, 23456, "宁静 运行正常 · 在线 23,456 人", 1},
        {"no player count", {{200, R"({"server_version":"1"})"}}, ServerState::Online, std::nullopt, "宁静 运行正常", 1},
        {"zero players", {{200, R"({"players":0})"}}, ServerState::Maintenance, 0, "宁静 停服维护中（在线 0 人）", 1},
        {"three 503s", {{503, ""}}, ServerState::Maintenance, std::nullopt, "宁静 停服维护（HTTP 503）", 3},
        {"a 502 then a good answer", {{502, ""}, {200, R"({"players":5})"}}, ServerState::Online, 5, "宁静 运行正常 · 在线 5 人", 2},
        {"404 is not retried", {{404, ""}}, ServerState::Unknown, std::nullopt, "宁静 状态未知：HTTP 404", 1},
        {"503 then a time-out keeps the 503", {{503, ""}, {200, "{}", 1000ms}}, ServerState::Maintenance, std::nullopt,
         "宁静 停服维护（HTTP 503）", 2},
        {"a time-out alone", {{200, "{}", 1000ms}}, ServerState::Unknown, std::nullopt, "宁静 状态未知：状态接口请求超时", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new mock for each case starts the script and the count at zero.
        StatusMock mock(c.replies);
        auto client = quick_client();
        util::FixedClock clock(1'700'000'000);
        auto settings = mock.settings();
        auto status = market::fetch_server_status(client, state::ServerId::Tranquility, {.settings = settings, .clock = clock, .retry_step = 20ms});
        EXPECT_EQ(status.id, state::ServerId::Tranquility);
        EXPECT_EQ(status.state, c.state);
        EXPECT_EQ(status.players, c.players);
        EXPECT_EQ(status.status_note, c.note);
        EXPECT_EQ(status.checked_at, 1'700'000'000);
        EXPECT_EQ(mock.served.load(), c.attempts);
    }
}

TEST(ServerStatus, ReportsAMalformedBody) {
    StatusMock mock({{200, "<html>"}});
    auto client = quick_client();
    auto settings = mock.settings();
    auto status = market::fetch_server_status(client, state::ServerId::Serenity, {.settings = settings});
    EXPECT_EQ(status.state, ServerState::Unknown);
    // Only the start is compared; the text after the bracket is left free.
    EXPECT_TRUE(status.status_note.starts_with("晨曦 状态未知：状态响应解析失败（")) << status.status_note;
}

TEST(ServerStatus, WaitsFourHundredThenEightHundredMillisecondsBetweenAttempts) {
    StatusMock mock({{503, ""}});
    auto client = quick_client();
    auto settings = mock.settings();
    auto start = std::chrono::steady_clock::now();
    auto status = market::fetch_server_status(client, state::ServerId::Dawn, {.settings = settings});
    auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(status.status_note, "曙光 停服维护（HTTP 503）");
    // Without a retry_step the default waits apply: 400 + 800 = 1200 ms at least. The upper limit
    // leaves 800 ms for the three requests themselves.
    EXPECT_GE(elapsed, 1200ms);
    EXPECT_LT(elapsed, 2000ms);
}

TEST(ServerStatus, ReportsARefusedConnectionAfterOneAttempt) {
    core::Settings settings;
    // Nothing is expected to listen on port 1, so the connection is refused rather than timed out,
    // and the note differs.
    settings.esi_base = "http://127.0.0.1:1";
    auto client = quick_client();
    auto status = market::fetch_server_status(client, state::ServerId::Tranquility, {.settings = settings, .retry_step = 1000ms});
    EXPECT_EQ(status.state, ServerState::Unknown);
    EXPECT_EQ(status.status_note, "宁静 状态未知：无法连接状态接口");
}

TEST(ServerStatus, AsksEachServerAtItsAddress) {
    StatusMock mock({{200, R"({"players":1})"}});
    auto settings = mock.settings();
    auto statuses = market::fetch_server_statuses({.settings = settings});
    ASSERT_EQ(statuses.size(), 3u);
    EXPECT_EQ(statuses[0].id, state::ServerId::Serenity);
    EXPECT_EQ(statuses[1].id, state::ServerId::Dawn);
    EXPECT_EQ(statuses[2].id, state::ServerId::Tranquility);
    // The server's own log is written just after each answer.
    for (int i = 0; i < 100 && mock.server.request_count() < 3; ++i) std::this_thread::sleep_for(10ms);
    // The probes overlap, so requests arrive in no fixed order; a multiset ignores the order but
    // still shows a duplicate.
    std::multiset<std::string> asked;
    for (const auto& r : mock.server.requests()) asked.insert(r.path + "?" + r.query);
    EXPECT_EQ(asked, (std::multiset<std::string>{"/cn/latest/status/?datasource=serenity", "/cn/latest/status/?datasource=infinity",
                                                 "/latest/status/?datasource=tranquility"}));
    auto headers = mock.server.requests().front().headers;
    EXPECT_EQ(headers.find("Accept")->second, "application/json");
    EXPECT_EQ(headers.find("User-Agent")->second, "Orvelle/0.36.7 (self-use tool)");
}

TEST(ServerStatus, ProbesTheThreeServersAtTheSameTime) {
    StatusMock mock({{200, R"({"players":1})", 300ms}});
    auto settings = mock.settings();
    auto start = std::chrono::steady_clock::now();
    auto statuses = market::fetch_server_statuses({.settings = settings});
    // One after another, three delays of 300 ms would take at least 900 ms.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 800ms);
    for (const auto& s : statuses) EXPECT_EQ(s.state, ServerState::Online);
}

TEST(ServerStatus, WritesItsFieldsInDeclarationOrder) {
    // A missing version must be written as null, not left out, and a count of 0 must stay 0.
    market::ServerStatus status{state::ServerId::Dawn, ServerState::Maintenance, 0, std::nullopt, "x", "曙光 停服维护中（在线 0 人）", 5};
    EXPECT_EQ(Json(status).dump(), R"({"id":"dawn","state":"maintenance","players":0,"server_version":null,)"
                                   R"("start_time":"x","status_note":"曙光 停服维护中（在线 0 人）","checked_at":5})");
}
