#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>
#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <iterator>
#include <optional>
#include <thread>

#include "app/command_table.hpp"
#include "closing_host.hpp"
#include "core/dispatcher.hpp"
#include "shell/embedded_files.hpp"
#include "shell/engine_files.hpp"
#include "shell/serve_adapter.hpp"
#include "state/app_state.hpp"
#include "state/rate_limiter.hpp"
#include "decoded_body.hpp"
#include "process_memory.hpp"
#include "raw_peer.hpp"
#include "temp_dir.hpp"
#include "util/clock.hpp"
#include "util/http_client.hpp"
#include "util/stop_signal.hpp"

using namespace orvelle;

namespace {

using testkit::decoded_brotli;
using testkit::decoded_gzip;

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

// A market that takes requests and never answers, for a command that asks it the way a price fetch does.
std::mutex g_market_mutex;
std::string g_market_url;
Result<Json> ask_the_market(core::CommandContext&) {
    static util::http::Client client({.timeout = std::chrono::seconds(20), .answer_timeout = std::chrono::seconds(2)});
    std::string url;
    {
        std::lock_guard lock(g_market_mutex);
        url = g_market_url;
    }
    auto answer = client.get(url);
    if (!answer) return Err("市场无应答：" + answer.error());
    return Json(answer->status);
}

// The same against a market that holds its requests until the test closes it: a loaded machine may take many
// seconds to open hundreds of connections, and none of them may be answered before they are all open.
Result<Json> wait_on_the_market(core::CommandContext&) {
    static util::http::Client client({.timeout = std::chrono::seconds(300)});
    std::string url;
    {
        std::lock_guard lock(g_market_mutex);
        url = g_market_url;
    }
    auto answer = client.get(url);
    if (!answer) return Err("市场无应答：" + answer.error());
    return Json(answer->status);
}

// The same, after a place in line on a rate limiter as a price fetch takes one: most of a flood waits there.
Result<Json> queue_for_the_market(core::CommandContext& ctx) {
    static state::RateLimiter limiter;
    if (!limiter.wait()) return Err(std::string(util::stop_text(util::current_stop())));
    return wait_on_the_market(ctx);
}

std::vector<core::CommandSpec> test_table() {
    auto table = std::vector<core::CommandSpec>(app::command_table().begin(), app::command_table().end());
    table.push_back({"slow_sync", core::CommandKind::Sync, {}, {}, measure_overlap});
    table.push_back({"slow_async", core::CommandKind::Async, {}, {}, measure_overlap});
    table.push_back({"always_fails", core::CommandKind::Sync, {}, {}, fail_in_chinese});
    table.push_back({"ask_the_market", core::CommandKind::Async, {}, {}, ask_the_market});
    table.push_back({"wait_on_the_market", core::CommandKind::Async, {}, {}, wait_on_the_market});
    table.push_back({"queue_for_the_market", core::CommandKind::Async, {}, {}, queue_for_the_market});
    return table;
}

// Serves on a thread of its own and returns once the adapter is listening, so a test never stops it first.
std::thread serve_in_background(shell::ServeAdapter& adapter) {
    std::thread runner([&adapter] { adapter.run(); });
    for (int i = 0; i < 5000 && !adapter.serving(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return runner;
}

class ServeAdapterTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = std::make_unique<shell::ServeAdapter>(dispatcher, events, shell::ServeOptions{.key = key});
        auto port = server->bind();
        ASSERT_TRUE(port.has_value()) << port.error();
        thread = serve_in_background(*server);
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
    util::WorkerPool pool{4, core::kMaxCommandThreads, core::kIdleThreadExit};  // as the program sizes it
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
        {"greet", "", key, 400, "缺少参数「name」（名称）（命令 greet）"},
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

// The server the page shows travels in X-Orvelle-Server to the dispatcher, for synchronous and asynchronous
// commands alike; without the header nothing is judged.
TEST_F(ServeAdapterTest, HandsTheServerThePageShowsToTheDispatcher) {
    states.server_refusal = [](const core::CommandSpec& command, std::string_view shown) -> std::optional<std::string> {
        return "「" + std::string(command.name) + "」给 " + std::string(shown);
    };
    struct Case {
        std::string command, body, shown;
        int status;
        Json answer;
    };
    const Case cases[] = {
        {"greet", R"({"name":"x"})", "dawn", 400, "「greet」给 dawn"},
        {"slow_async", "{}", "serenity", 400, "「slow_async」给 serenity"},
        {"greet", R"({"name":"x"})", "", 200, "Hello, x! Orvelle backend is online."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " shown=" + c.shown);
        httplib::Headers headers{{"X-Orvelle-Key", key}};
        if (!c.shown.empty()) headers.emplace("X-Orvelle-Server", c.shown);
        auto res = client->Post(("/ipc/" + c.command).c_str(), headers, c.body, "application/json");
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        EXPECT_EQ(res->status, c.status);
        EXPECT_EQ(Json::parse(res->body), c.answer);
    }
}

// The server percent-decodes header values, so a key holding '%' before two hex digits (as keys once could)
// is sent as the printed address carries it, encoded, and it arrives as made.
TEST_F(ServeAdapterTest, AKeyHoldingAPercentEscapePassesAsThePrintedAddressCarriesIt) {
    const std::string percent_key = "0123%4A789abc+efg%zz";
    shell::ServeAdapter adapter(dispatcher, events, shell::ServeOptions{.key = percent_key});
    auto port = adapter.bind();
    ASSERT_TRUE(port.has_value()) << port.error();
    std::thread runner = serve_in_background(adapter);
    httplib::Client peer("127.0.0.1", *port);
    const std::string url = adapter.url();
    const std::string sent = url.substr(url.find("#key=") + 5);
    EXPECT_EQ(sent, "0123%254A789abc%2Befg%25zz");
    for (const auto& [header, status] : {std::pair{sent, 200}, std::pair{percent_key, 403}}) {
        SCOPED_TRACE(header);
        auto res = peer.Post("/ipc/greet", httplib::Headers{{"X-Orvelle-Key", header}}, R"({"name":"x"})", "application/json");
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        EXPECT_EQ(res->status, status);
    }
    adapter.stop();
    runner.join();
}

TEST_F(ServeAdapterTest, RefusesForeignHostNames) {
    httplib::Headers headers{{"X-Orvelle-Key", key}, {"Host", "rebound.example:" + std::to_string(server->port())}};
    auto res = client->Post("/ipc/greet", headers, R"({"name":"x"})", "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);
    auto page = client->Get("/", {{"Host", "rebound.example"}});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 403);
    // The refusal ends the connection and says so once, whether the client asked to close or to keep it,
    // and also where httplib would have refused an unreadable Range first.
    for (bool keep_alive : {false, true}) {
        for (const char* range : {"", "items=0-5", "bytes=0-99999999999999999999"}) {
            SCOPED_TRACE(std::string(keep_alive ? "keep-alive " : "close ") + range);
            httplib::Client own("127.0.0.1", server->port());
            own.set_keep_alive(keep_alive);
            own.set_read_timeout(5, 0);
            httplib::Headers wrong{{"Host", "rebound.example:" + std::to_string(server->port())}};
            if (*range) wrong.emplace("Range", range);
            auto refused = own.Get("/", wrong);
            ASSERT_TRUE(refused) << httplib::to_string(refused.error());
            EXPECT_EQ(refused->status, 403);
            EXPECT_EQ(refused->headers.count("Connection"), 1u);
            EXPECT_EQ(refused->get_header_value("Connection"), "close");
            EXPECT_FALSE(refused->has_header("Keep-Alive"));
            EXPECT_EQ(refused->body, R"("拒绝访问：主机名不被允许")");
        }
    }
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

TEST(ServeAdapterEngineFiles, ServesTheTwoDataFilesWithRevalidation) {
    auto dir = std::filesystem::temp_directory_path() / ("orvelle-serve-engine-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string bytes(300000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
    for (const char* name : {"sde.dat", "names.dat", "fitting.sqlite"}) std::ofstream(dir / name, std::ios::binary) << bytes;

    std::vector<core::CommandSpec> table = test_table();
    core::SharedStates states;
    core::ShellHooks hooks;
    util::WorkerPool pool{2};
    core::Dispatcher dispatcher{states, hooks, pool, table};
    shell::EventHub events;
    shell::ServeAdapter server(dispatcher, events, shell::ServeOptions{.key = "k", .engine_files_dir = dir});
    auto port = server.bind();
    ASSERT_TRUE(port.has_value());
    std::thread thread = serve_in_background(server);
    httplib::Client client("127.0.0.1", *port);
    for (const char* name : {"sde.dat", "names.dat"}) {
        SCOPED_TRACE(name);
        auto res = client.Get((std::string("/sde/") + name).c_str(), {{"Accept-Encoding", "identity"}});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->body, bytes);
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/octet-stream");
        EXPECT_EQ(res->get_header_value("Content-Encoding"), "");
        EXPECT_EQ(res->get_header_value("Cache-Control"), "no-cache");
        auto etag = res->get_header_value("ETag");
        ASSERT_FALSE(etag.empty());
        auto again = client.Get((std::string("/sde/") + name).c_str(), {{"If-None-Match", etag}});
        ASSERT_TRUE(again);
        EXPECT_EQ(again->status, 304);
        EXPECT_TRUE(again->body.empty());
    }
    for (const char* path : {"/sde/fitting.sqlite", "/sde/..%2Ffitting.sqlite", "/sde/../fitting.sqlite"}) {
        SCOPED_TRACE(path);
        auto res = client.Get(path);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 404);
    }
    server.stop();
    thread.join();
    // The copies the start began are written beside the files: the folder goes once they are made.
    ASSERT_EQ(shell::prepare_compressed_engine_files(dir).wait_for(std::chrono::seconds(60)), std::future_status::ready);
    std::filesystem::remove_all(dir);
}

TEST(ServeAdapterEngineFiles, ServesTheDataFilesCompressedToAClientThatTakesIt) {
    auto dir = std::filesystem::temp_directory_path() / ("orvelle-serve-packed-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string bytes;
    for (int i = 0; i < 40000; ++i) bytes += "type " + std::to_string(i % 977) + ";";
    for (const char* name : {"sde.dat", "names.dat"}) std::ofstream(dir / name, std::ios::binary) << bytes;
    // Made once per version of the files; the test waits for them instead of racing the first request.
    ASSERT_EQ(shell::prepare_compressed_engine_files(dir).wait_for(std::chrono::seconds(60)), std::future_status::ready);

    std::vector<core::CommandSpec> table = test_table();
    core::SharedStates states;
    core::ShellHooks hooks;
    util::WorkerPool pool{2};
    core::Dispatcher dispatcher{states, hooks, pool, table};
    shell::EventHub events;
    shell::ServeAdapter server(dispatcher, events, shell::ServeOptions{.key = "k", .engine_files_dir = dir});
    auto port = server.bind();
    ASSERT_TRUE(port.has_value());
    std::thread thread([&] { server.run(); });
    httplib::Client client("127.0.0.1", *port);
    client.set_decompress(false);  // the bytes on the wire, decoded below by the coding the answer names
    struct Case {
        const char* accept;
        std::string coding;
    };
    const Case cases[] = {
        {"gzip, deflate, br, zstd", "br"}, {"gzip, deflate", "gzip"}, {"br;q=0, gzip", "gzip"},
        {"identity", ""},                  {"deflate", ""},           {"*", "br"},
    };
    for (const char* name : {"sde.dat", "names.dat"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(name) + " / " + c.accept);
            auto res = client.Get((std::string("/sde/") + name).c_str(), {{"Accept-Encoding", c.accept}});
            ASSERT_TRUE(res);
            EXPECT_EQ(res->status, 200);
            EXPECT_EQ(res->get_header_value("Content-Encoding"), c.coding);
            EXPECT_EQ(res->get_header_value("Vary"), "Accept-Encoding, X-Accept-Packed");
            // What the page sizes the engine's block by, whatever the coding.
            EXPECT_EQ(res->get_header_value("X-Decoded-Length"), std::to_string(bytes.size()));
            std::string decoded = res->body;
            if (c.coding == "br") decoded = decoded_brotli(res->body, bytes.size());
            else if (c.coding == "gzip") decoded = decoded_gzip(res->body, bytes.size());
            if (!c.coding.empty()) {
                EXPECT_LT(res->body.size(), bytes.size() / 4);
            }
            EXPECT_EQ(decoded, bytes);
            // Each form revalidates under its own tag.
            auto etag = res->get_header_value("ETag");
            auto again = client.Get((std::string("/sde/") + name).c_str(), {{"If-None-Match", etag}, {"Accept-Encoding", c.accept}});
            ASSERT_TRUE(again);
            EXPECT_EQ(again->status, 304);
        }
        // A page that unpacks the file itself gets the gzip copy as the body, whatever it takes on the wire,
        // with nothing for the browser to decode before the page sees it.
        SCOPED_TRACE(std::string(name) + " / packed");
        auto res = client.Get((std::string("/sde/") + name).c_str(),
                              {{"Accept-Encoding", "gzip, deflate, br"}, {"X-Accept-Packed", "gzip"}});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->get_header_value("Content-Encoding"), "");
        EXPECT_EQ(res->get_header_value("X-Packed"), "gzip");
        EXPECT_EQ(res->get_header_value("X-Decoded-Length"), std::to_string(bytes.size()));
        EXPECT_LT(res->body.size(), bytes.size() / 4);
        const std::string decoded = decoded_gzip(res->body, bytes.size());
        EXPECT_EQ(decoded, bytes);
        // Its tag names other bytes than the file's: it revalidates only a request that asks for the packed
        // form again.
        const auto packed_tag = res->get_header_value("ETag");
        auto again = client.Get((std::string("/sde/") + name).c_str(), {{"If-None-Match", packed_tag}, {"X-Accept-Packed", "gzip"}});
        ASSERT_TRUE(again);
        EXPECT_EQ(again->status, 304);
        auto plain = client.Get((std::string("/sde/") + name).c_str(), {{"If-None-Match", packed_tag}, {"Accept-Encoding", "identity"}});
        ASSERT_TRUE(plain);
        EXPECT_EQ(plain->status, 200);
        EXPECT_EQ(plain->body, bytes);
        EXPECT_EQ(plain->get_header_value("X-Packed"), "");
    }
    server.stop();
    thread.join();
    ASSERT_EQ(shell::prepare_compressed_engine_files(dir).wait_for(std::chrono::seconds(60)), std::future_status::ready);
    std::filesystem::remove_all(dir);
}

TEST(ServeAdapterEngineFiles, KeepsTheCompressedCopiesBesideTheFilesForTheNextStart) {
    namespace fs = std::filesystem;
    testkit::TempDir earlier, root;
    const fs::path dir = root / "datas";
    fs::create_directories(dir);
    std::string bytes;
    for (int i = 0; i < 40000; ++i) bytes += "type " + std::to_string(i % 977) + ";";
    for (const char* name : {"sde.dat", "names.dat"}) std::ofstream(dir / name, std::ios::binary) << bytes;
    // Copies of an earlier version and one cut short: both go once the current ones are made.
    for (const char* name : {"sde.dat.1-2.br", "sde.dat.1-2.gz", "sde.dat.1-2.br.partial"})
        std::ofstream(dir / name, std::ios::binary) << "old";
    // The copies an earlier start made for names.dat as it is now (the same bytes at the same time): taken
    // as they stand, not made again.
    std::ofstream(earlier / "names.dat", std::ios::binary) << bytes;
    fs::last_write_time(earlier / "names.dat", fs::last_write_time(dir / "names.dat"));
    ASSERT_EQ(shell::prepare_compressed_engine_files(earlier.path()).wait_for(std::chrono::seconds(60)),
              std::future_status::ready);
    const auto kept_br = shell::compressed_copy_path(dir / "names.dat", "br");
    const auto kept_gzip = shell::compressed_copy_path(dir / "names.dat", "gzip");
    ASSERT_TRUE(kept_br && kept_gzip);
    fs::copy_file(*shell::compressed_copy_path(earlier / "names.dat", "br"), *kept_br);
    fs::copy_file(*shell::compressed_copy_path(earlier / "names.dat", "gzip"), *kept_gzip);
    auto inode = [](const fs::path& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
    };
    const auto kept_inode = inode(*kept_br);

    ASSERT_EQ(shell::prepare_compressed_engine_files(dir).wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto brotli_of = [](const std::string& packed) { return decoded_brotli(packed, 1 << 20); };
    const auto sde_br = shell::compressed_copy_path(dir / "sde.dat", "br");
    ASSERT_TRUE(sde_br);
    EXPECT_TRUE(fs::is_regular_file(*sde_br));
    EXPECT_TRUE(fs::is_regular_file(*shell::compressed_copy_path(dir / "sde.dat", "gzip")));
    for (const char* name : {"sde.dat.1-2.br", "sde.dat.1-2.gz", "sde.dat.1-2.br.partial"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(fs::exists(dir / name));
    }
    EXPECT_EQ(inode(*kept_br), kept_inode);
    auto served = shell::engine_file(dir, "/sde/names.dat", "", "br");
    ASSERT_TRUE(served && served->body);
    EXPECT_EQ(brotli_of(*served->body), bytes);
    served = shell::engine_file(dir, "/sde/sde.dat", "", "br");
    ASSERT_TRUE(served && served->body);
    EXPECT_EQ(brotli_of(*served->body), bytes);

    // A new version of the file: its copies replace the old ones.
    const auto old_br = *sde_br;
    std::ofstream(dir / "sde.dat", std::ios::binary | std::ios::trunc) << bytes << "more";
    fs::last_write_time(dir / "sde.dat", fs::last_write_time(dir / "names.dat") + std::chrono::seconds(5));
    ASSERT_EQ(shell::prepare_compressed_engine_files(dir).wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const auto new_br = shell::compressed_copy_path(dir / "sde.dat", "br");
    ASSERT_TRUE(new_br);
    EXPECT_NE(*new_br, old_br);
    EXPECT_FALSE(fs::exists(old_br));
    served = shell::engine_file(dir, "/sde/sde.dat", "", "br");
    ASSERT_TRUE(served && served->body);
    EXPECT_NE(std::find(served->headers.begin(), served->headers.end(), std::pair<std::string, std::string>("Content-Encoding", "br")),
              served->headers.end());
    EXPECT_EQ(brotli_of(*served->body), bytes + "more");
}

TEST(ServeAdapterEngineFiles, PicksTheCodingTheClientPrefers) {
    struct Case {
        const char* accept;
        std::string_view coding;
    };
    const Case cases[] = {
        {"", ""},
        {"gzip, deflate, br, zstd", "br"},
        {"GZIP", "gzip"},
        {"x-gzip", "gzip"},
        {"br;q=0.5, gzip;q=0.8", "gzip"},
        {"br;q=0", ""},
        {"gzip;q=0, *", "br"},
        {"*;q=0", ""},
        {"deflate, identity", ""},
        {"br ; q=1.0", "br"},
        {"br;q=2", "br"},  // a malformed weight is ignored, not taken as a refusal
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.accept);
        EXPECT_EQ(shell::preferred_encoding(c.accept), c.coding);
    }
}

// ---- hostile and slow peers ----

TEST_F(ServeAdapterTest, JudgesACommandByItsHeadersBeforeReadingTheBody) {
    const std::string host = "Host: 127.0.0.1:" + std::to_string(server->port()) + "\r\n";
    struct Case {
        std::string name, path, headers;
        int status;
        std::string answer;
    };
    const Case cases[] = {
        // 50 MB announced, 64 KiB sent: the answer comes without the rest, and the connection ends.
        {"keyless 50 MB", "/ipc/greet", "Content-Length: 52428800\r\n", 403, "拒绝访问：调用密钥无效"},
        {"keyless chunked", "/ipc/greet", "Transfer-Encoding: chunked\r\n", 403, "拒绝访问：调用密钥无效"},
        {"keyed 17 MiB", "/ipc/greet", "X-Orvelle-Key: " + key + "\r\nContent-Length: 17825792\r\n", 413,
         "请求内容过大：命令参数不能超过 16 MiB"},
        // No other path takes a body either, so none is read in full without the key.
        {"keyless 15 MiB to a page", "/index.html", "Content-Length: 15728640\r\n", 403, "拒绝访问：调用密钥无效"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::RawPeer peer(server->port());
        ASSERT_TRUE(peer.connected());
        ASSERT_TRUE(peer.send("POST " + c.path + " HTTP/1.1\r\n" + host + "Content-Type: application/json\r\n" + c.headers + "\r\n"));
        peer.send(std::string(64 * 1024, 'x'));  // may fail once the server has closed: that is the point
        std::string reply = peer.read_all();      // ends because the server closes, not by the time-out
        EXPECT_TRUE(reply.starts_with("HTTP/1.1 " + std::to_string(c.status))) << reply.substr(0, 80);
        EXPECT_NE(reply.find(Json(c.answer).dump(-1, ' ', false)), std::string::npos) << reply;
    }
    // A keyed command of ordinary size still answers on the same server.
    auto res = ipc("greet", R"({"name":"Orvelle"})", key);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
}

TEST_F(ServeAdapterTest, GivesNoCrossOriginHeadersToOtherSites) {
    auto res = client->Post("/ipc/greet", {{"X-Orvelle-Key", key}, {"Origin", "https://evil.example"}}, R"({"name":"x"})",
                            "application/json");
    ASSERT_TRUE(res);
    EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin"));
    auto preflight = client->Options("/ipc/greet", {{"Origin", "https://evil.example"}, {"Access-Control-Request-Method", "POST"}});
    ASSERT_TRUE(preflight);
    EXPECT_FALSE(preflight->has_header("Access-Control-Allow-Origin"));
}

TEST_F(ServeAdapterTest, StillAnswersWhileSlowPeersAndEventStreamsHoldConnections) {
    const std::string host = "Host: 127.0.0.1:" + std::to_string(server->port()) + "\r\n";
    // 40 keyless peers that send their headers one line a second and never finish.
    testkit::SlowPeers slow(server->port(), 40, std::chrono::seconds(1));
    ASSERT_EQ(slow.connected(), 40);
    // 32 event streams: as many as the bound open (whichever the server takes first), the rest are told
    // there are too many.
    std::vector<std::unique_ptr<testkit::RawPeer>> streams;
    for (int i = 0; i < 32; ++i) {
        streams.push_back(std::make_unique<testkit::RawPeer>(server->port()));
        streams.back()->send("GET /events?key=" + key + " HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n");
    }
    for (int i = 0; i < 500 && events.subscriber_count() < shell::kMaxEventStreams; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(events.subscriber_count(), shell::kMaxEventStreams);

    auto greet = ipc("greet", R"({"name":"Orvelle"})", key);
    ASSERT_TRUE(greet) << httplib::to_string(greet.error());
    EXPECT_EQ(greet->status, 200);
    auto page = client->Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    auto extra = client->Get(("/events?key=" + key).c_str());
    ASSERT_TRUE(extra);
    EXPECT_EQ(extra->status, 503);
    EXPECT_EQ(Json::parse(extra->body), "事件连接过多，请关闭其他页面后重试");
    std::size_t opened = 0, refused = 0;
    for (auto& stream : streams) {
        auto head = stream->read_until("\r\n");
        if (head.starts_with("HTTP/1.1 200")) ++opened;
        if (head.starts_with("HTTP/1.1 503")) ++refused;
    }
    EXPECT_EQ(opened, shell::kMaxEventStreams);
    EXPECT_EQ(refused, streams.size() - shell::kMaxEventStreams);
}

// Peers that send a request a byte a second, never pausing long enough for a read to time out: each is
// closed once its head (and, without the key, its body) has taken the deadline, counted from its start.
TEST_F(ServeAdapterTest, ClosesAConnectionThatTricklesItsRequestPastTheHeadDeadline) {
    const std::string start = "POST /ipc/greet HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->port()) + "\r\n";
    struct Case {
        std::string name, sent_at_once, trickled;
    };
    const Case cases[] = {
        {"request line", "", start},
        {"header lines", start, "X-Slow: 0123456789\r\n"},
        {"keyless body", start + "Content-Length: 40\r\n\r\n", std::string(40, 'x')},
    };
    using Clock = std::chrono::steady_clock;
    std::vector<std::unique_ptr<testkit::RawPeer>> peers;
    std::vector<std::optional<Clock::duration>> closed_after(std::size(cases));
    const auto began = Clock::now();
    for (const auto& c : cases) {
        peers.push_back(std::make_unique<testkit::RawPeer>(server->port()));
        ASSERT_TRUE(peers.back()->connected());
        peers.back()->send(c.sent_at_once);
    }
    // Ten bytes take 10 s, twice the deadline. Each is sent on the clock, a second after the one before it
    // began: half the server's 2 s read limit, however long the looks in between take on a loaded machine.
    constexpr auto kSpacing = std::chrono::seconds(1);
    for (std::size_t byte = 0; byte < 10; ++byte) {
        for (std::size_t i = 0; i < peers.size(); ++i)
            if (!closed_after[i]) peers[i]->send(cases[i].trickled.substr(byte, 1));
        const auto next = began + kSpacing * static_cast<int>(byte + 1);
        while (Clock::now() < next)
            for (std::size_t i = 0; i < peers.size(); ++i)
                if (!closed_after[i] && peers[i]->closed_within(std::chrono::milliseconds(10)))
                    closed_after[i] = Clock::now() - began;
        if (std::all_of(closed_after.begin(), closed_after.end(), [](const auto& t) { return t.has_value(); })) break;
    }
    for (std::size_t i = 0; i < peers.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        ASSERT_TRUE(closed_after[i].has_value());
        EXPECT_GE(*closed_after[i], shell::kRequestHeadDeadline - std::chrono::milliseconds(200));
        EXPECT_LT(*closed_after[i], shell::kRequestHeadDeadline + std::chrono::seconds(3));
    }
    // The server itself is none the worse.
    auto res = ipc("greet", R"({"name":"Orvelle"})", key);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
}

// A keyed request whose body pauses for seconds mid-way (a loaded machine's page writing a large restore) is
// read to its end and answered, not cut at the keyless peers' 2 s limit.
TEST_F(ServeAdapterTest, ReadsAKeyedBodyThatPausesMidWay) {
    const std::string body = R"({"name":")" + std::string(4000, 'x') + R"("})";
    testkit::RawPeer peer(server->port());
    ASSERT_TRUE(peer.connected());
    peer.send("POST /ipc/greet HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->port()) + "\r\nX-Orvelle-Key: " + key +
              "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
              body.substr(0, 100));
    // Twice the keyless limit, watched all the way: a close in it is the fault.
    EXPECT_FALSE(peer.closed_within(std::chrono::seconds(4)));
    peer.send(body.substr(100));
    EXPECT_TRUE(peer.read_until("\r\n").starts_with("HTTP/1.1 200")) << "the body was cut while it paused";
}

// More slow keyless peers than the server keeps connections, coming back whenever they are closed: commands
// with the key still answer on new connections throughout, each taking the place of a head-less peer.
TEST_F(ServeAdapterTest, AnswersKeyedCommandsWhileMoreSlowPeersThanConnectionsAreHeld) {
    testkit::SlowPeers slow(server->port(), 200, std::chrono::milliseconds(1500), true);
    ASSERT_EQ(slow.connected(), 200);
    // Over more than one deadline, so peers are closed and come back while the commands arrive.
    for (int i = 0; i < 28; ++i) {
        SCOPED_TRACE(i);
        httplib::Client fresh("127.0.0.1", server->port());
        fresh.set_read_timeout(4, 0);
        auto res = fresh.Post("/ipc/greet", {{"X-Orvelle-Key", key}}, R"({"name":"Orvelle"})", "application/json");
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        EXPECT_EQ(res->status, 200);
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    EXPECT_GT(slow.reconnected(), 0);
}

// 300 requests at once, each waiting on a market that never answers (more than the connection threads, and
// more than the commands that run at once): the page's quick command is answered at once beside them, and
// every one of the 300 gets its answer; none is closed to make room.
TEST_F(ServeAdapterTest, GreetsAtOnceBesideThreeHundredRequestsHeldByASilentMarket) {
    auto market = std::make_unique<testkit::ClosingHost>(0, testkit::ClosingHost::Reply{}, testkit::ClosingHost::Down::Hang);
    {
        std::lock_guard lock(g_market_mutex);
        g_market_url = market->base_url() + "/latest/markets/10000002/orders/";
    }
    constexpr std::size_t kHeld = 300;
    std::vector<std::future<int>> held;
    for (std::size_t i = 0; i < kHeld; ++i) {
        held.push_back(std::async(std::launch::async, [this] {
            httplib::Client fresh("127.0.0.1", server->port());
            fresh.set_read_timeout(300, 0);
            auto res = fresh.Post("/ipc/wait_on_the_market", {{"X-Orvelle-Key", key}}, "{}", "application/json");
            return res ? res->status : -1;
        }));
    }
    // The market holds every request until it closes, so all 300 stay open once they are: wait until the
    // server counts them, however long a loaded machine takes to get there.
    const auto open_by = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (server->connection_count() < kHeld && std::chrono::steady_clock::now() < open_by)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(server->connection_count(), kHeld);

    httplib::Client page("127.0.0.1", server->port());
    page.set_read_timeout(30, 0);
    const auto started = std::chrono::steady_clock::now();
    auto greet = page.Post("/ipc/greet", {{"X-Orvelle-Key", key}}, R"({"name":"Orvelle"})", "application/json");
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(greet) << httplib::to_string(greet.error());
    EXPECT_EQ(greet->status, 200);
    EXPECT_LT(took, std::chrono::seconds(1));
    EXPECT_GE(server->connection_count(), kHeld) << "a held request was closed to make room";

    // The market goes away: every one of the 300 is answered with its failure.
    EXPECT_GE(market->accepted(), 1u);
    market.reset();
    std::size_t answered = 0;
    for (auto& request : held) answered += request.get() == 400;
    EXPECT_EQ(answered, kHeld) << "requests closed without an answer";
}

// The process's thread count once it is back to `before`, or after 10 s, whichever comes first.
std::size_t threads_within_ten_seconds(std::size_t before) {
    const auto ended = std::chrono::steady_clock::now();
    std::size_t now = testkit::thread_count();
    while (now > before && std::chrono::steady_clock::now() - ended < std::chrono::seconds(10)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        now = testkit::thread_count();
    }
    return now;
}

// Peers that send their request at once and read what comes back, all from one thread.
class FloodPeers {
public:
    FloodPeers(int port, std::size_t count, const std::string& request) : replies_(count) {
        for (std::size_t i = 0; i < count; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(static_cast<std::uint16_t>(port));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
                (void)!::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
            fds_.push_back(fd);
        }
    }
    ~FloodPeers() {
        for (int fd : fds_) ::close(fd);
    }
    // Reads what has come; true once `enough` of the peers hold a whole answer or were closed.
    bool read_until(std::size_t enough, std::chrono::steady_clock::time_point deadline) {
        while (std::chrono::steady_clock::now() < deadline) {
            std::vector<pollfd> waiting;
            for (std::size_t i = 0; i < fds_.size(); ++i)
                if (!replies_[i].ended) waiting.push_back({.fd = fds_[i], .events = POLLIN, .revents = 0});
            if (fds_.size() - waiting.size() >= enough) return true;
            if (::poll(waiting.data(), waiting.size(), 50) <= 0) continue;
            for (const auto& entry : waiting) {
                if (!entry.revents) continue;
                const std::size_t i = static_cast<std::size_t>(std::find(fds_.begin(), fds_.end(), entry.fd) - fds_.begin());
                char buffer[4096];
                const ssize_t n = ::recv(entry.fd, buffer, sizeof buffer, MSG_DONTWAIT);
                if (n > 0) replies_[i].text.append(buffer, static_cast<std::size_t>(n));
                else if (n == 0 || (errno != EAGAIN && errno != EINTR)) replies_[i].ended = true;
                if (replies_[i].whole()) replies_[i].ended = true;
            }
        }
        return false;
    }
    struct Reply {
        std::string text;
        bool ended = false;
        // The head and as many bytes of body as it declares.
        bool whole() const {
            const auto split = text.find("\r\n\r\n");
            if (split == std::string::npos) return false;
            const auto length_at = text.find("Content-Length: ");
            if (length_at == std::string::npos || length_at > split) return true;
            return text.size() - split - 4 >= std::stoul(text.substr(length_at + 16));
        }
        std::string body() const {
            const auto split = text.find("\r\n\r\n");
            return split == std::string::npos ? std::string() : text.substr(split + 4);
        }
    };
    const std::vector<Reply>& replies() const { return replies_; }

private:
    std::vector<int> fds_;
    std::vector<Reply> replies_;
};

// Far more requests at once than the server holds, each waiting on a market that keeps them: as many as the
// server holds wait for their answers, every other one is refused at once with a reason, not queued behind
// them, and the page's quick command is answered beside them. When the market goes, each held one is answered,
// and once the peers have gone the threads the flood grew leave within 10 s.
TEST_F(ServeAdapterTest, RefusesAFloodPastItsBoundWithAReasonAndStillGreets) {
    auto market = std::make_unique<testkit::ClosingHost>(0, testkit::ClosingHost::Reply{}, testkit::ClosingHost::Down::Hang);
    {
        std::lock_guard lock(g_market_mutex);
        g_market_url = market->base_url() + "/latest/markets/10000002/orders/";
    }
    const std::string request = "POST /ipc/wait_on_the_market HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->port()) +
                                "\r\nX-Orvelle-Key: " + key + "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
    constexpr std::size_t kFlood = shell::kMaxConnections + shell::kMaxHeldCommands + 200;
    // Counted once a request has been served: the server starts its connection threads as it begins to listen.
    ASSERT_TRUE(ipc("greet", R"({"name":"Orvelle"})", key));
    const std::size_t threads_before = testkit::thread_count();
    auto flood_peers = std::make_unique<FloodPeers>(server->port(), kFlood, request);
    FloodPeers& flood = *flood_peers;
    // Every request past those the server holds is answered; the held ones wait on the market.
    ASSERT_TRUE(flood.read_until(kFlood - shell::kMaxHeldCommands, std::chrono::steady_clock::now() + std::chrono::seconds(90)));
    std::size_t refused = 0;
    for (const auto& reply : flood.replies()) {
        if (!reply.ended) continue;
        SCOPED_TRACE(reply.text.substr(0, 200));
        ASSERT_TRUE(reply.text.starts_with("HTTP/1.1 503")) << "closed without an answer, or answered otherwise";
        const Json text = Json::parse(reply.body(), nullptr, false);
        ASSERT_TRUE(text.is_string());
        EXPECT_TRUE(text.get<std::string>().starts_with("服务繁忙")) << text.get<std::string>();
        ++refused;
    }
    EXPECT_EQ(refused, kFlood - shell::kMaxHeldCommands);

    httplib::Client page("127.0.0.1", server->port());
    page.set_read_timeout(30, 0);
    auto greet = page.Post("/ipc/greet", {{"X-Orvelle-Key", key}}, R"({"name":"Orvelle"})", "application/json");
    ASSERT_TRUE(greet) << httplib::to_string(greet.error());
    EXPECT_EQ(greet->status, 200);

    // The market goes away: every held request is answered with its failure.
    market.reset();
    ASSERT_TRUE(flood.read_until(kFlood, std::chrono::steady_clock::now() + std::chrono::seconds(90)));
    std::size_t failed = 0;
    for (const auto& reply : flood.replies()) failed += reply.text.starts_with("HTTP/1.1 400");
    EXPECT_EQ(failed, shell::kMaxHeldCommands);

    EXPECT_GT(testkit::thread_count(), threads_before + shell::kMaxHeldCommands / 2) << "the flood grew no threads";
    flood_peers.reset();
    EXPECT_LE(threads_within_ten_seconds(threads_before), threads_before) << "threads still up 10 s after the flood ended";
}

// A flood whose peers leave while the market stays silent: the requests they left are cancelled where they
// wait (on the command queue, in line on the rate limiter, on the market itself), so the threads the flood
// grew leave within 10 s, with no answer from the market ever coming, and the page is still greeted.
TEST_F(ServeAdapterTest, LetsAFloodsThreadsGoWhenItsPeersLeaveWhileTheMarketStaysSilent) {
    testkit::ClosingHost market(0, testkit::ClosingHost::Reply{}, testkit::ClosingHost::Down::Hang);
    {
        std::lock_guard lock(g_market_mutex);
        g_market_url = market.base_url() + "/latest/markets/10000002/orders/";
    }
    const std::string request = "POST /ipc/queue_for_the_market HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->port()) +
                                "\r\nX-Orvelle-Key: " + key + "\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}";
    ASSERT_TRUE(ipc("greet", R"({"name":"Orvelle"})", key));
    const std::size_t threads_before = testkit::thread_count();
    auto flood = std::make_unique<FloodPeers>(server->port(), shell::kMaxHeldCommands, request);
    // Every request is held (none refused, none answered): wait until the server counts them all.
    const auto held_by = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (server->connection_count() < shell::kMaxHeldCommands && std::chrono::steady_clock::now() < held_by)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(server->connection_count(), shell::kMaxHeldCommands);
    // Held is not yet at the market: the first request reaches it when its thread is scheduled.
    while (market.accepted() < 1 && std::chrono::steady_clock::now() < held_by)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GE(market.accepted(), 1u);
    EXPECT_GT(testkit::thread_count(), threads_before + shell::kMaxHeldCommands / 2) << "the flood grew no threads";

    flood.reset();
    EXPECT_LE(threads_within_ten_seconds(threads_before), threads_before) << "threads still up 10 s after the peers left";
    EXPECT_EQ(server->connection_count(), 0u);
    auto greet = ipc("greet", R"({"name":"Orvelle"})", key);
    ASSERT_TRUE(greet) << httplib::to_string(greet.error());
    EXPECT_EQ(greet->status, 200);
}

// At the connection bound the peer that has waited longest for its head is closed to make room, and only it.
TEST_F(ServeAdapterTest, DropsTheLongestWaitingHeadlessConnectionAtTheBound) {
    std::vector<std::unique_ptr<testkit::RawPeer>> peers;
    for (std::size_t i = 0; i < shell::kMaxConnections; ++i) {
        peers.push_back(std::make_unique<testkit::RawPeer>(server->port()));
        ASSERT_TRUE(peers.back()->connected());
        peers.back()->send("GET / HTTP/1.1\r\n");
    }
    // Awaited as a condition: a loaded machine takes its time to accept them all.
    const auto counted_by = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (server->connection_count() < shell::kMaxConnections && std::chrono::steady_clock::now() < counted_by)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(server->connection_count(), shell::kMaxConnections);

    client->set_read_timeout(3, 0);  // within the deadline, so the room cannot come from that
    auto res = ipc("greet", R"({"name":"Orvelle"})", key);
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 200);
    EXPECT_TRUE(peers.front()->closed_within(std::chrono::seconds(1)));
    std::size_t still_open = 0;
    for (std::size_t i = 1; i < peers.size(); ++i) still_open += !peers[i]->closed_within(std::chrono::milliseconds(0));
    EXPECT_EQ(still_open, peers.size() - 1);
}

// An event stream has shown itself by its head: it stays open past the head deadline and still delivers.
TEST_F(ServeAdapterTest, KeepsAnEventStreamOpenPastTheHeadDeadline) {
    testkit::RawPeer stream(server->port());
    stream.send("GET /events?key=" + key + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->port()) + "\r\n\r\n");
    ASSERT_NE(stream.read_until(": open\n\n").find(": open"), std::string::npos);
    EXPECT_FALSE(stream.closed_within(shell::kRequestHeadDeadline + std::chrono::seconds(1)));
    events.emit("close-requested", Json(nullptr));
    EXPECT_NE(stream.read_until("event: close-requested\n").find("event: close-requested"), std::string::npos);
}

// A request head may not grow without a bound, however fast it arrives.
TEST_F(ServeAdapterTest, RefusesARequestHeadPastItsBound) {
    testkit::RawPeer peer(server->port());
    std::string head = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server->port()) + "\r\n";
    for (int i = 0; head.size() <= shell::kMaxRequestHead; ++i) head += "X-Filler-" + std::to_string(i) + ": 0123456789abcdef\r\n";
    peer.send(head + "\r\n");
    std::string reply = peer.read_all();
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 400")) << reply.substr(0, 80);
}

// A head the server cannot take is refused in words the page can show, whatever part of it is wrong.
TEST_F(ServeAdapterTest, RefusesAnOversizedOrMalformedHeadWithAReasonInChinese) {
    const std::string host = "Host: 127.0.0.1:" + std::to_string(server->port()) + "\r\n";
    const std::string keyed = "POST /ipc/greet HTTP/1.1\r\n" + host + "X-Orvelle-Key: " + key + "\r\n";
    const std::string body = R"({"name":"Orvelle"})";
    const std::string tail = "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    struct Case {
        const char* name;
        std::string request;
        std::string reason;
    };
    const std::vector<Case> cases = {
        {"server header of 10 KB", keyed + "X-Orvelle-Server: " + std::string(10 * 1024, 's') + "\r\n" + tail, "请求头过大"},
        {"server header of 64 KB", keyed + "X-Orvelle-Server: " + std::string(64 * 1024, 's') + "\r\n" + tail, "请求头过大"},
        {"request line of 10 KB", "GET /" + std::string(10 * 1024, 'a') + " HTTP/1.1\r\n" + host + "\r\n", "请求头过大"},
        {"request line that is no request", "HELLO\r\n" + host + "\r\n", "请求头格式无效"},
        {"request line of 200 KB", "GET /" + std::string(200 * 1024, 'a') + " HTTP/1.1\r\n" + host + "\r\n", "请求头过大"},
        {"keyed command line of 100 KB", "POST /ipc/" + std::string(100 * 1024, 'g') + " HTTP/1.1\r\n" + host +
                                             "X-Orvelle-Key: " + key + "\r\n" + tail, "请求头过大"},
        {"header line without a colon", "GET / HTTP/1.1\r\n" + host + "NoColonHere\r\n\r\n", "请求头格式无效"},
        {"keyed header line without a colon", keyed + "NoColonHere\r\n" + tail, "请求头格式无效"},
        {"folded header line", "GET / HTTP/1.1\r\n" + host + "X-Note: a\r\n  b\r\n\r\n", "请求头格式无效"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::RawPeer peer(server->port());
        ASSERT_TRUE(peer.connected());
        peer.send(c.request);
        const std::string reply = peer.read_all();
        EXPECT_TRUE(reply.starts_with("HTTP/1.1 400")) << reply.substr(0, 80);
        const auto split = reply.find("\r\n\r\n");
        ASSERT_NE(split, std::string::npos) << reply.substr(0, 200);
        const Json text = Json::parse(reply.substr(split + 4), nullptr, false);
        ASSERT_TRUE(text.is_string()) << reply.substr(split + 4, 200);
        EXPECT_TRUE(text.get<std::string>().starts_with(c.reason)) << text.get<std::string>();
    }
    // The server is none the worse.
    auto res = ipc("greet", R"({"name":"Orvelle"})", key);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
}

// A stop that comes before the socket is bound holds: the bind is refused with the reason, so nothing
// ever serves, and run() returns at once.
TEST(ServeAdapterStop, NeverServesWhenStoppedBeforeItBinds) {
    std::vector<core::CommandSpec> table = test_table();
    core::SharedStates states;
    core::ShellHooks hooks;
    util::WorkerPool pool{2};
    core::Dispatcher dispatcher{states, hooks, pool, table};
    shell::EventHub events;
    shell::ServeAdapter adapter(dispatcher, events, shell::ServeOptions{.key = "k"});
    adapter.stop();
    auto bound = adapter.bind();
    ASSERT_FALSE(bound.has_value());
    EXPECT_EQ(bound.error(), util::kLeavingText);
    auto ran = std::async(std::launch::async, [&] { adapter.run(); });
    EXPECT_EQ(ran.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

// A stop may come before the serving thread has started or while it starts; run() then returns all the same.
TEST(ServeAdapterStop, EndsRunWhenStoppedBeforeOrAsItStarts) {
    std::vector<core::CommandSpec> table = test_table();
    core::SharedStates states;
    core::ShellHooks hooks;
    util::WorkerPool pool{2};
    core::Dispatcher dispatcher{states, hooks, pool, table};
    shell::EventHub events;
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE(round);
        shell::ServeAdapter adapter(dispatcher, events, shell::ServeOptions{.key = "k"});
        ASSERT_TRUE(adapter.bind().has_value());
        std::promise<void> returned;
        auto finished = returned.get_future();
        if (round % 2 == 0) adapter.stop();
        std::thread runner([&] {
            adapter.run();
            returned.set_value();
        });
        if (round % 2 == 1) adapter.stop();
        const bool ended = finished.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        if (!ended) adapter.stop();  // serving by now, so this one lands and the thread can be joined
        runner.join();
        ASSERT_TRUE(ended) << "run() kept serving after stop()";
    }
}

// A market service that holds every request until released: the commands that wait on it take their own
// threads, and a price served from the cache answers while all of them are still held.
TEST(ServeAdapterWithMarket, ACachedPriceAnswersWhileFetchesHangOnTheService) {
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false;
    int held = 0;
    httplib::Server market;
    market.new_task_queue = [] { return new httplib::ThreadPool(16); };
    market.Get(R"(/latest/markets/(\d+)/orders/)", [&](const httplib::Request& req, httplib::Response& res) {
        std::unique_lock lock(mutex);
        ++held;
        changed.notify_all();
        changed.wait(lock, [&] { return !holding; });
        --held;
        auto type_id = req.get_param_value("type_id");
        res.set_content("[{\"order_id\":1,\"type_id\":" + type_id + ",\"price\":5.0,\"volume_remain\":1,\"is_buy_order\":false,"
                        "\"location_id\":60003760,\"duration\":90}]", "application/json");
    });
    int market_port = market.bind_to_any_port("127.0.0.1");
    std::thread market_thread([&] { market.listen_after_bind(); });

    testkit::TempDir dir;
    util::FixedClock clock{1'700'000'000};
    core::Settings settings;
    settings.esi_base = "http://127.0.0.1:" + std::to_string(market_port);
    core::SharedStates states;
    states.app = std::make_shared<state::AppState>(dir / "datas", settings, clock);
    core::ShellHooks hooks;
    util::WorkerPool pool{4, core::kMaxCommandThreads};
    core::Dispatcher dispatcher{states, hooks, pool, app::command_table()};
    shell::EventHub events;
    const std::string key = "0123456789abcdefghij";
    shell::ServeAdapter server(dispatcher, events, {.key = key});
    int port = *server.bind();
    std::thread server_thread = serve_in_background(server);
    auto fetch = [&](std::int64_t type_id, bool force) {
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(30, 0);
        Json args = {{"regionId", 10000002}, {"typeIds", {type_id}}, {"force", force}};
        auto res = client.Post("/ipc/fetch_esi_prices", {{"X-Orvelle-Key", key}}, args.dump(), "application/json");
        return res ? res->status : -1;
    };

    ASSERT_EQ(fetch(34, false), 200);  // now in the cache
    {
        std::lock_guard lock(mutex);
        holding = true;
    }
    std::vector<std::future<int>> hanging;
    for (std::int64_t type_id = 35; type_id < 47; ++type_id)
        hanging.push_back(std::async(std::launch::async, fetch, type_id, true));
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return held == 12; }));
    }
    EXPECT_EQ(fetch(34, false), 200);
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(held, 12);  // answered while every fetch was still held at the service
        holding = false;
    }
    changed.notify_all();
    for (auto& h : hanging) EXPECT_EQ(h.get(), 200);

    server.stop();
    server_thread.join();
    market.stop();
    market_thread.join();
}

TEST(ServeAddress, AcceptsOnlyLoopback) {
    EXPECT_EQ(shell::parse_serve_address("127.0.0.1:8123")->port, 8123);
    EXPECT_EQ(shell::parse_serve_address("")->host, "127.0.0.1");
    EXPECT_EQ(shell::parse_serve_address("localhost:0")->host, "127.0.0.1");
    EXPECT_EQ(shell::parse_serve_address("0.0.0.0:8123").error(), "只能绑定到本机回环地址 127.0.0.1：0.0.0.0:8123");
    EXPECT_EQ(shell::parse_serve_address("127.0.0.1:99999").error(), "端口无效：99999");
}

TEST_F(ServeAdapterTest, RefusesAFieldGivenTwice) {
    const std::string lead = "参数「input」无效（命令 compute_profit_preview）：";
    const std::string fields = R"("product_quantity":1,"product_unit_price":1,"sales_tax_rate":0,"broker_fee_rate":0,)"
                               R"("industry_cost_rate":0,"startup_fee":0,"material_discount":1,"product_discount":1)";
    struct Case {
        std::string name, body;
        int status;
        Json answer;
    };
    const Case cases[] = {
        {"once each", R"({"input":{"materials":[],)" + fields + R"(,"hauling_fee":0}})", 200, nullptr},
        {"a field of the input twice", R"({"input":{"materials":[],)" + fields + R"(,"hauling_fee":0,"hauling_fee":5}})",
         400, lead + "字段「hauling_fee」重复"},
        {"a field of a material line twice",
         R"({"input":{"materials":[{"type_id":1,"name":"a","quantity":1,"unit_price":2,"quantity":3}],)" + fields +
             R"(,"hauling_fee":0}})",
         400, lead + "字段「quantity」重复"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto res = ipc("compute_profit_preview", c.body, key);
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        EXPECT_EQ(res->status, c.status) << res->body;
        if (c.status != 200) {
            EXPECT_EQ(Json::parse(res->body), c.answer);
        }
    }
}
