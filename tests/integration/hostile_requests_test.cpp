// Requests shaped to hurt the program, through the serve adapter: each is refused with the dispatcher's
// argument texts, and the server answers a quick command right after it.
#include <gtest/gtest.h>
#include <httplib.h>

#include <memory>
#include <string>
#include <thread>

#include "app/command_table.hpp"
#include "core/dispatcher.hpp"
#include "fitting/fitting_db.hpp"
#include "shell/serve_adapter.hpp"
#include "static_data_fixture.hpp"
#include "util/worker_pool.hpp"

using namespace orvelle;

namespace {

// nested(2) gives [[]]. The innermost list is empty, so the text is exactly as deep as the
// argument says; an object wrapped around it adds one level more.
std::string nested(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// Joins 1 to count, so numbers(3) gives [1,2,3] and a count of 0 gives an empty list. The comma
// goes in front of each number but the first, which leaves none trailing.
std::string numbers(std::size_t count) {
    std::string text = "[";
    for (std::size_t i = 1; i <= count; ++i) text += (i > 1 ? "," : "") + std::to_string(i);
    return text + "]";
}

class HostileRequests : public ::testing::Test {
protected:
    void SetUp() override {
        auto db = fitting::open_fitting_db(testkit::copy_fixture(dir, "fitting.sqlite"));
        ASSERT_TRUE(db.has_value()) << db.error();
        states.fitting = *db;
        // bind runs here because its port is needed for the client; run blocks until the server is
        // stopped and therefore gets a thread.
        server = std::make_unique<shell::ServeAdapter>(dispatcher, events, shell::ServeOptions{.key = key});
        auto port = server->bind();
        ASSERT_TRUE(port.has_value()) << port.error();
        thread = std::thread([this] { server->run(); });
        client = std::make_unique<httplib::Client>("127.0.0.1", *port);
        // A command that hangs becomes a failed result after ten seconds instead of stalling the
        // test.
        client->set_read_timeout(10, 0);
    }
    // stop comes first: join waits for run to return, and a std::thread still joinable when
    // destroyed would end the process.
    void TearDown() override {
        server->stop();
        thread.join();
    }

    // Sends the key the server was built with. The result is false only when no answer came; a
    // refusal is still an answer with a status and a body.
    httplib::Result ipc(const std::string& command, const std::string& body) {
        return client->Post(("/ipc/" + command).c_str(), {{"X-Orvelle-Key", key}}, body, "application/json");
    }

    // An ASSERT in here leaves only this helper, so the failure is recorded and the caller's loop
    // goes on to the next case.
    void expect_greet_answers() {
        auto res = ipc("greet", R"({"name":"Orvelle"})");
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(Json::parse(res->body), "Hello, Orvelle! Orvelle backend is online.");
    }

    testkit::TempDir dir;
    const std::string key = "0123456789abcdefghij";
    core::SharedStates states;
    core::ShellHooks hooks;
    util::WorkerPool pool{4, core::kMaxCommandThreads};
    // Built from the three members before it and handed to the server after it, so the order of
    // declaration matters: the server is destroyed before the dispatcher it was given.
    core::Dispatcher dispatcher{states, hooks, pool, app::command_table()};
    shell::EventHub events;
    std::unique_ptr<shell::ServeAdapter> server;
    std::unique_ptr<httplib::Client> client;
    std::thread thread;
};

}  // namespace

TEST_F(HostileRequests, AreRefusedWithArgumentTextsAndTheServerStaysUp) {
    const std::string too_deep = "嵌套超过 64 层";
    struct Case {
        std::string name, command, body;
        int status;
        Json answer;
    };
    // The depth limit counts the arguments object itself: nested(63) inside it makes 64 levels and
    // passes, so the handler's own complaint comes back, while nested(64) makes 65 and is refused.
    // The refusal names the top-level argument, however deep the nesting below it goes. A body
    // that is no object, or an unknown command, gets its own answer instead of the depth text.
    const Case cases[] = {
        {"64 levels in all reach the handler", "format_purchase_text", R"({"lines":)" + nested(63) + "}", 400,
         "参数「lines」无效（命令 format_purchase_text）：长度 1 不对，应为两项的列表"},
        {"65 levels in all", "format_purchase_text", R"({"lines":)" + nested(64) + "}", 400,
         "参数「lines」无效（命令 format_purchase_text）：" + too_deep},
        {"100,000 levels in a list argument", "format_purchase_text", R"({"lines":)" + nested(100'000) + "}", 400,
         "参数「lines」无效（命令 format_purchase_text）：" + too_deep},
        {"100,000 levels in appraise", "appraise", R"({"regionId":1,"items":)" + nested(100'000) + "}", 400,
         "参数「items」（物品列表）无效（命令 appraise）：" + too_deep},
        {"100,000 levels in save_manual_prices", "save_manual_prices", R"({"items":)" + nested(100'000) + "}", 400,
         "参数「items」（物品列表）无效（命令 save_manual_prices）：" + too_deep},
        {"100,000 levels in a record", "upsert_character", R"({"character":{"skills":)" + nested(100'000) + "}}",
         400, "参数「character」（人物档案）无效（命令 upsert_character）：" + too_deep},
        {"100,000 levels in hotkeys", "multibox_hotkeys_set", R"({"hotkeys":)" + nested(100'000) + "}", 400,
         "参数「hotkeys」无效（命令 multibox_hotkeys_set）：" + too_deep},
        {"100,000 levels under an argument no command reads", "greet",
         R"({"name":"x","extra":)" + nested(100'000) + "}", 400, "参数「extra」无效（命令 greet）：" + too_deep},
        {"100,000 levels of objects", "greet", [] {
             // The first brace opened is the arguments object, so the refusal names its key a. The
             // number 1 sits innermost.
             std::string body;
             for (int i = 0; i < 100'000; ++i) body += R"({"a":)";
             return body + "1" + std::string(100'000, '}');
         }(),
         400, "参数「a」无效（命令 greet）：" + too_deep},
        {"the whole body 100,000 levels deep", "greet", nested(100'000), 400, "请求参数必须是 JSON 对象"},
        {"deep, to an unknown command", "no_such", R"({"a":)" + nested(100'000) + "}", 400,
         "Command no_such not found"},
        {"200,000 ids", "fit_charges", R"({"groups":)" + numbers(200'000) + "}", 400,
         "参数「groups」无效（命令 fit_charges）：列表有 200000 项，超过上限 100000 项"},
        {"200,000 records", "format_purchase_text", R"({"lines":)" + numbers(200'000) + "}", 400,
         "参数「lines」无效（命令 format_purchase_text）：列表有 200000 项，超过上限 100000 项"},
        {"an id of the wrong type", "fit_charges", R"({"groups":[83,"x"]})", 400,
         "参数「groups」无效（命令 fit_charges）：应为整数，收到文本 \"x\""},
        {"a number for a list", "fit_charges", R"({"groups":83})", 400,
         "参数「groups」无效（命令 fit_charges）：应为列表，收到整数 83"},
        {"a list for a text", "greet", R"({"name":["x"]})", 400,
         "参数「name」（名称）无效（命令 greet）：应为文本，收到列表"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto res = ipc(c.command, c.body);
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        EXPECT_EQ(res->status, c.status);
        EXPECT_EQ(Json::parse(res->body), c.answer);
        expect_greet_answers();
    }
}
