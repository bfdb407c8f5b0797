#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <future>
#include <thread>

#include "app/command_table.hpp"
#include "core/dispatcher.hpp"
#include "shell/embedded_files.hpp"
#include "shell/serve_adapter.hpp"

using namespace orvelle;

namespace {

std::atomic<int> g_running{0}, g_peak{0};

Result<Json> measure_overlap(core::CommandContext&) {
    int now = ++g_running;
    for (int seen = g_peak.load(); now > seen && !g_peak.compare_exchange_weak(seen, now);) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    --g_running;
    return Json(true);
}

Result<Json> fail_in_chinese(core::CommandContext&) { return Err("未知服务器：mars"); }

std::vector<core::CommandSpec> test_table() {
    auto table = std::vector<core::CommandSpec>(app::command_table().begin(), app::command_table().end());
    table.push_back({"slow_sync", core::CommandKind::Sync, {}, {}, measure_overlap});
    table.push_back({"slow_async", core::CommandKind::Async, {}, {}, measure_overlap});
    table.push_back({"always_fails", core::CommandKind::Sync, {}, {}, fail_in_chinese});
    return table;
}

class ServeAdapterTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = std::make_unique<shell::ServeAdapter>(dispatcher, events, shell::ServeOptions{.key = key});
        auto port = server->bind();
        ASSERT_TRUE(port.has_value()) << port.error();
        thread = std::thread([this] { server->run(); });
        client = std::make_unique<httplib::Client>("127.0.0.1", *port);
        client->set_read_timeout(5, 0);
    }
    void TearDown() override {
        server->stop();
        thread.join();
    }

    httplib::Result ipc(const std::string& command, const std::string& body, const std::string& with_key) {
        httplib::Headers headers;
        if (!with_key.empty()) headers.emplace("X-Orvelle-Key", with_key);
        return client->Post(("/ipc/" + command).c_str(), headers, body, "application/json");
    }

    const std::string key = "0123456789abcdefghij";
    std::vector<core::CommandSpec> table = test_table();
    core::SharedStates states;
    core::ShellHooks hooks;
    util::WorkerPool pool{4};
    core::Dispatcher dispatcher{states, hooks, pool, table};
    shell::EventHub events;
    std::unique_ptr<shell::ServeAdapter> server;
    std::unique_ptr<httplib::Client> client;
    std::thread thread;
};

}  // namespace

TEST_F(ServeAdapterTest, AnswersCommandsAsJsonValuesAndErrorTexts) {
    struct Case {
        std::string command, body, key;
        int status;
        Json answer;
    };
    const Case cases[] = {
        {"greet", R"({"name":"Orvelle"})", key, 200, "Hello, Orvelle! Orvelle backend is online."},
        {"greet", R"({"name":"Orvelle"})", "", 403, "拒绝访问：调用密钥无效"},
        {"greet", R"({"name":"Orvelle"})", "0123456789abcdefghiJ", 403, "拒绝访问：调用密钥无效"},
        {"greet", R"({"name":)", key, 400, "请求参数不是有效的 JSON"},
        {"greet", R"(["Orvelle"])", key, 400, "请求参数必须是 JSON 对象"},
        {"greet", "", key, 400, "command greet missing required key name"},
        {"no_such_command", "{}", key, 400, "Command no_such_command not found"},
        {"always_fails", "{}", key, 400, "未知服务器：mars"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " " + c.body + " key=" + c.key);
        auto res = ipc(c.command, c.body, c.key);
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        EXPECT_EQ(res->status, c.status);
        EXPECT_EQ(Json::parse(res->body), c.answer);
    }
}

TEST_F(ServeAdapterTest, RefusesForeignHostNames) {
    httplib::Headers headers{{"X-Orvelle-Key", key}, {"Host", "rebound.example:" + std::to_string(server->port())}};
    auto res = client->Post("/ipc/greet", headers, R"({"name":"x"})", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);
    auto page = client->Get("/", {{"Host", "rebound.example"}});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 403);
}

TEST_F(ServeAdapterTest, SynchronousCommandsNeverOverlapButAsynchronousOnesDo) {
    auto fire = [&](const std::string& command) {
        g_peak = 0;
        std::vector<std::future<int>> calls;
        for (int i = 0; i < 6; ++i)
            calls.push_back(std::async(std::launch::async, [&, command] {
                httplib::Client own("127.0.0.1", server->port());
                auto res = own.Post(("/ipc/" + command).c_str(), {{"X-Orvelle-Key", key}}, "{}", "application/json");
                return res ? res->status : -1;
            }));
        for (auto& c : calls) EXPECT_EQ(c.get(), 200);
        return g_peak.load();
    };
    EXPECT_EQ(fire("slow_sync"), 1);
    EXPECT_GT(fire("slow_async"), 1);
}

TEST_F(ServeAdapterTest, StreamsEventsToListeners) {
    std::promise<std::string> received;
    std::atomic<bool> done{false};
    std::thread listener([&] {
        httplib::Client sse("127.0.0.1", server->port());
        sse.set_read_timeout(5, 0);
        std::string buffer;
        sse.Get(("/events?key=" + key).c_str(), [&](const char* data, size_t length) {
            buffer.append(data, length);
            if (buffer.find("\n\n", buffer.find("event: close-requested")) != std::string::npos && !done.exchange(true)) {
                received.set_value(buffer);
                return false;
            }
            return true;
        });
    });
    // Wait until the stream is subscribed before emitting.
    for (int i = 0; i < 200 && events.subscriber_count() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(events.subscriber_count(), 1u);
    events.emit("close-requested", Json(nullptr));
    auto future = received.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    EXPECT_NE(future.get().find("event: close-requested\ndata: null\n\n"), std::string::npos);
    listener.join();

    auto refused = client->Get("/events?key=wrong");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403);
}

TEST_F(ServeAdapterTest, ServesTheEmbeddedPageWithItsPolicy) {
    auto page = client->Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("<html"), std::string::npos);
    EXPECT_EQ(page->get_header_value("Content-Type"), "text/html; charset=utf-8");
    EXPECT_NE(page->get_header_value("Content-Security-Policy").find("default-src 'self'"), std::string::npos);

    auto missing = client->Get("/assets/nothing-here.js");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);

    // Every embedded file comes back whole, whichever encoding the client takes.
    for (const auto& file : shell::embedded_files()) {
        SCOPED_TRACE(std::string(file.path));
        auto res = client->Get(("/" + std::string(file.path)).c_str());
        ASSERT_TRUE(res);
        EXPECT_EQ(res->body.size(), file.original_size);
        EXPECT_EQ(res->get_header_value("Content-Type"), file.media_type);
    }
}

TEST(ServeAddress, AcceptsOnlyLoopback) {
    EXPECT_EQ(shell::parse_serve_address("127.0.0.1:8123")->port, 8123);
    EXPECT_EQ(shell::parse_serve_address("")->host, "127.0.0.1");
    EXPECT_EQ(shell::parse_serve_address("localhost:0")->host, "127.0.0.1");
    EXPECT_EQ(shell::parse_serve_address("0.0.0.0:8123").error(), "只能绑定到本机回环地址 127.0.0.1：0.0.0.0:8123");
    EXPECT_EQ(shell::parse_serve_address("127.0.0.1:99999").error(), "端口无效：99999");
}
