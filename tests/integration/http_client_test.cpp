#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "mock_server.hpp"
#include "util/http_client.hpp"

using namespace orvelle;
using util::http::Client;

TEST(HttpClient, SendsUserAgentAndReadsStatusBodyAndHeaders) {
    testkit::MockServer mock;
    mock.get("/hello", [](const httplib::Request&, httplib::Response& res) {
        res.status = 201;
        res.set_header("X-Pages", "3");
        res.set_content("你好", "text/plain; charset=utf-8");
    });
    mock.post("/echo", [](const httplib::Request& req, httplib::Response& res) { res.set_content(req.body, "application/json"); });
    mock.start();

    Client client({.user_agent = "Orvelle/test"});
    auto got = client.get(mock.base_url() + "/hello?x=1");
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_EQ(got->status, 201);
    EXPECT_EQ(got->body, "你好");
    EXPECT_EQ(got->header("x-pages"), "3");
    EXPECT_EQ(got->header("X-PAGES"), "3");

    auto echoed = client.post(mock.base_url() + "/echo", R"([1,2])", {{"Content-Type", "application/json"}});
    ASSERT_TRUE(echoed.has_value());
    EXPECT_EQ(echoed->body, "[1,2]");

    auto requests = mock.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].headers.find("User-Agent")->second, "Orvelle/test");
    EXPECT_EQ(requests[0].query, "x=1");
}

TEST(HttpClient, ReportsTransportFailuresWithCurlText) {
    testkit::MockServer mock;
    mock.get("/slow", [](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        res.set_content("late", "text/plain");
    });
    mock.get("/big", [](const httplib::Request&, httplib::Response& res) { res.set_content(std::string(4096, 'x'), "text/plain"); });
    mock.start();

    Client impatient({.timeout = std::chrono::milliseconds(150)});
    auto slow = impatient.get(mock.base_url() + "/slow");
    ASSERT_FALSE(slow.has_value());
    EXPECT_NE(slow.error().find("timed out"), std::string::npos) << slow.error();

    // A patient client for the rest, so a loaded machine cannot turn these into time-outs.
    Client client({.max_body_bytes = 1024});
    auto big = client.get(mock.base_url() + "/big");
    ASSERT_FALSE(big.has_value());
    EXPECT_EQ(big.error(), "response body exceeds 1024 bytes");

    // Only http and https leave the program.
    auto file = client.get("file:///etc/passwd");
    ASSERT_FALSE(file.has_value());
    EXPECT_NE(file.error().find("file"), std::string::npos) << file.error();

    // Nothing listens on port 1.
    EXPECT_FALSE(client.get("http://127.0.0.1:1/").has_value());
}

TEST(HttpClient, DecodesGzipBodies) {
    testkit::MockServer mock;
    mock.get("/json", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(std::string(2000, 'a'), "application/json");  // httplib compresses when asked
    });
    mock.start();
    Client client({});
    auto got = client.get(mock.base_url() + "/json");
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->body, std::string(2000, 'a'));
    EXPECT_NE(mock.requests()[0].headers.find("Accept-Encoding")->second.find("gzip"), std::string::npos);
}

TEST(HttpClient, StopsReadingPastARequestsOwnLimit) {
    testkit::MockServer mock;
    mock.get("/exact", [](const httplib::Request&, httplib::Response& res) { res.set_content(std::string(2000, 'x'), "image/png"); });
    mock.get("/over", [](const httplib::Request&, httplib::Response& res) { res.set_content(std::string(2001, 'x'), "image/png"); });
    mock.start();

    Client client({});
    auto exact = client.send({.url = mock.base_url() + "/exact", .max_body_bytes = 2000});
    ASSERT_TRUE(exact.has_value()) << exact.error();
    EXPECT_EQ(exact->body.size(), 2000u);
    auto over = client.send({.url = mock.base_url() + "/over", .max_body_bytes = 2000});
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error(), "response body exceeds 2000 bytes");
}

TEST(HttpClient, FollowsARedirectOnlyToTheSchemesARequestAllows) {
    testkit::MockServer mock;
    std::atomic<int> target_hits{0};  // counted before the answer leaves, unlike the mock's own log
    mock.get("/moved", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect("/target"); });
    mock.get("/target", [&](const httplib::Request&, httplib::Response& res) {
        ++target_hits;
        res.set_content("here", "text/plain");
    });
    mock.start();

    Client client({});
    auto followed = client.send({.url = mock.base_url() + "/moved"});
    ASSERT_TRUE(followed.has_value()) << followed.error();
    EXPECT_EQ(followed->body, "here");
    auto refused = client.send({.url = mock.base_url() + "/moved", .redirect_protocols = "https"});
    EXPECT_FALSE(refused.has_value());
    EXPECT_EQ(target_hits, 1);  // the refused redirect was never followed
}

TEST(HttpClient, NeverSendsAHeaderHoldingALineBreakOrControlCharacter) {
    testkit::MockServer mock;
    mock.get("/h", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    mock.start();
    Client client({.user_agent = "Orvelle/test"});
    const std::pair<std::string, std::string> bad[] = {
        {"Cookie", "a=1\r\nX-Injected: 1"}, {"Cookie", "a=1\nb"}, {"Cookie", std::string("a\0b", 3)}, {"X\r\nY", "1"}, {"A:B", "1"}};
    for (const auto& [name, value] : bad) {
        SCOPED_TRACE(name);
        auto got = client.get(mock.base_url() + "/h", {{name, value}});
        ASSERT_FALSE(got.has_value());
        EXPECT_EQ(got.error().find("a=1"), std::string::npos);  // the value is never echoed
    }
    EXPECT_EQ(mock.request_count(), 0u);
    auto tab = client.get(mock.base_url() + "/h", {{"Cookie", "a=1;\tb=2"}});
    ASSERT_TRUE(tab.has_value()) << tab.error();
    EXPECT_EQ(tab->body, "ok");
}
