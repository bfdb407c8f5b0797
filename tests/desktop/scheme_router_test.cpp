/*
 * Sends hand-made requests to a SchemeRouter and checks the status, headers and body it answers
 * with. The fixture joins the router to a real dispatcher, a worker pool of two and a fake window
 * that records its calls. request() turns the router's callback into a plain return value, so the
 * same checks serve answers given at once and answers from a worker. The tests cover embedded
 * files, commands under /ipc/, window operations under /window/ and data files under /sde/.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <thread>

#include "app/command_table.hpp"
#include "core/dispatcher.hpp"
#include "shell/embedded_files.hpp"
#include "shell/scheme_router.hpp"
#include "util/worker_pool.hpp"

using namespace orvelle;
using shell::SchemeRequest;
using shell::SchemeResponse;
using shell::WindowOp;

namespace {

// Gives back the arguments as they arrived, so a test can compare what reached the handler with
// what was sent.
Result<Json> echo_args(core::CommandContext& ctx) { return ctx.args.raw(); }
Result<Json> fail_in_chinese(core::CommandContext&) { return Err("未知服务器：mars"); }

// Copies the app's own table, so greet runs its real handler, and adds one asynchronous command
// and one that fails whatever it is given.
std::vector<core::CommandSpec> test_table() {
    auto table = std::vector<core::CommandSpec>(app::command_table().begin(), app::command_table().end());
    table.push_back({"echo_async", core::CommandKind::Async, {}, {}, echo_args});
    table.push_back({"always_fails", core::CommandKind::Sync, {}, {}, fail_in_chinese});
    return table;
}

// Records each operation before answering it, so a test can tell both what the window was asked
// and that it was asked nothing. Only IsMaximized and HidesTo answer with a value; the others give
// null.
struct FakeWindow : shell::WindowOps {
    std::vector<WindowOp> ops;
    bool maximized = false;
    Result<Json> window_op(const WindowOp& op) override {
        ops.push_back(op);
        if (op.kind == WindowOp::Kind::IsMaximized) return Json(maximized);
        if (op.kind == WindowOp::Kind::HidesTo) return Json("taskbar");
        return Json(nullptr);
    }
};

// Members are built in the order they are declared, so states, hooks, pool and table must stay
// above dispatcher, and dispatcher, window, key and csp above router.
struct SchemeRouterTest : ::testing::Test {
    // Twenty characters of mixed case and punctuation. The refused keys below differ from it by
    // the case of the last letter or by lacking that letter.
    const std::string key = "rq:RuA.b-c:d+e=f^g!h";
    const std::string csp = "default-src 'self'; connect-src 'self' orvelle://localhost";
    std::vector<core::CommandSpec> table = test_table();
    core::SharedStates states;
    core::ShellHooks hooks;
    util::WorkerPool pool{2};
    core::Dispatcher dispatcher{states, hooks, pool, table};
    FakeWindow window;
    shell::SchemeRouter router{dispatcher, window, key, csp};

    // Waits for the one answer, whichever thread gives it.
    SchemeResponse request(SchemeRequest req) {
        // Shared with the callback, so an answer that comes after the wait has run out still finds
        // a live promise.
        auto promise = std::make_shared<std::promise<SchemeResponse>>();
        auto answer = promise->get_future();
        router.handle(req, [promise](SchemeResponse r) { promise->set_value(std::move(r)); });
        if (answer.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            // ASSERT macros need a function that returns void, so this records the failure and
            // hands back an empty response.
            ADD_FAILURE() << "no answer for " << req.path;
            return {};
        }
        return answer.get();
    }
};

// Names are matched exactly, case included, and the first match wins. An absent header gives
// nullopt, which a test can tell from an empty one.
std::optional<std::string> header(const SchemeResponse& r, std::string_view name) {
    for (const auto& [k, v] : r.headers)
        if (k == name) return v;
    return std::nullopt;
}

// A body that is not JSON gives a discarded value instead of an exception, so the comparison fails
// and the test goes on.
Json body_json(const SchemeResponse& r) { return Json::parse(r.body, nullptr, false); }

// nested_lists(2) gives "[[]]".
std::string nested_lists(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

}  // namespace

TEST_F(SchemeRouterTest, ServesEveryEmbeddedFileWithItsRealTypeInTheHeaders) {
    // With no files the loop below would check nothing and still pass.
    ASSERT_FALSE(shell::embedded_files().empty());
    for (const auto& file : shell::embedded_files()) {
        SCOPED_TRACE(std::string(file.path));
        auto r = request({"GET", "/" + std::string(file.path), "", ""});
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.media_type, file.media_type);
        EXPECT_EQ(header(r, "Content-Type"), std::string(file.media_type));
        EXPECT_EQ(r.body, shell::decompress(file));
        // The policy belongs to the page documents only.
        EXPECT_EQ(header(r, "Content-Security-Policy"),
                  file.path.ends_with(".html") ? std::optional<std::string>(csp) : std::nullopt);
    }
}

TEST_F(SchemeRouterTest, ServesThePageAtTheRootAndRefusesUnknownFiles) {
    const auto* index = shell::find_embedded_file("index.html");
    ASSERT_NE(index, nullptr);
    auto root = request({"GET", "/", "", ""});
    EXPECT_EQ(root.status, 200);
    EXPECT_EQ(root.body, shell::decompress(*index));
    EXPECT_EQ(header(root, "Content-Security-Policy"), csp);

    auto missing = request({"GET", "/assets/missing.js", "", ""});
    EXPECT_EQ(missing.status, 404);
    // The message names the path without its leading slash, and errors too are JSON, here a bare
    // string.
    EXPECT_EQ(body_json(missing), Json("未找到：assets/missing.js"));
}

// Where it can, the expected answer comes from the dispatcher or from core, so the router is held
// to the same answer and not to a copy of its wording. The rest are written out.
TEST_F(SchemeRouterTest, AnswersCommandsExactlyAsServeModeDoes) {
    struct Case {
        std::string name;
        SchemeRequest req;
        int status;
        Json answer;
    };
    const Json greeting = *dispatcher.call("greet", {{"name", "舰长"}});
    // "%65" is an escaped "e", so "gr%65et" must reach greet. The empty body of always_fails must
    // be accepted, or the handler's own error would not come back. A repeated field is reported
    // only for a known command. Nesting counts the outer object: 64 lists inside it make 65
    // levels, one over the limit of 64. A body that is itself a list is refused for not being an
    // object, however deep it goes. The key cases carry a valid body, so only the key can cause
    // the 403.
    const Case cases[] = {
        {"value", {"POST", "/ipc/greet", key, R"({"name":"舰长"})"}, 200, greeting},
        {"escaped name", {"POST", "/ipc/gr%65et", key, R"({"name":"舰长"})"}, 200, greeting},
        {"handler error", {"POST", "/ipc/always_fails", key, ""}, 400, "未知服务器：mars"},
        {"argument error", {"POST", "/ipc/greet", key, "{}"}, 400, dispatcher.call("greet", Json::object()).error()},
        {"unknown command", {"POST", "/ipc/no_such", key, "{}"}, 400, core::unknown_command_error("no_such")},
        {"field given twice", {"POST", "/ipc/greet", key, R"({"name":"a","name":"b"})"}, 400,
         "参数「name」（名称）无效（命令 greet）：字段「name」重复"},
        {"unknown command, field twice", {"POST", "/ipc/no_such", key, R"({"a":1,"a":2})"}, 400,
         core::unknown_command_error("no_such")},
        {"broken JSON", {"POST", "/ipc/greet", key, "{"}, 400, "请求参数不是有效的 JSON"},
        {"nested 65 levels", {"POST", "/ipc/greet", key, R"({"name":)" + nested_lists(64) + "}"}, 400,
         "参数「name」（名称）无效（命令 greet）：嵌套超过 64 层"},
        {"nested 100,000 levels, async", {"POST", "/ipc/echo_async", key, R"({"a":)" + nested_lists(100'000) + "}"}, 400,
         "参数「a」无效（命令 echo_async）：嵌套超过 64 层"},
        {"a body nested 100,000 levels", {"POST", "/ipc/greet", key, nested_lists(100'000)}, 400,
         "请求参数必须是 JSON 对象"},
        {"not an object", {"POST", "/ipc/greet", key, "[1]"}, 400, "请求参数必须是 JSON 对象"},
        {"no key", {"POST", "/ipc/greet", "", R"({"name":"x"})"}, 403, "拒绝访问：调用密钥无效"},
        {"wrong key", {"POST", "/ipc/greet", "rq:RuA.b-c:d+e=f^g!H", R"({"name":"x"})"}, 403, "拒绝访问：调用密钥无效"},
        {"key prefix", {"POST", "/ipc/greet", key.substr(0, 19), R"({"name":"x"})"}, 403, "拒绝访问：调用密钥无效"},
        {"GET", {"GET", "/ipc/greet", key, ""}, 405, "不支持的请求方法：GET"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = request(c.req);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.media_type, "application/json; charset=utf-8");
        EXPECT_EQ(body_json(r), c.answer);
    }
}

// The desktop's scheme hands the page's server (X-Orvelle-Server) to the dispatcher as serve mode does.
TEST_F(SchemeRouterTest, HandsTheServerThePageShowsToTheDispatcher) {
    // This hook refuses every call it is asked about, and its text shows which command and server
    // it was given. The refusal must come back as a 400 with that text, for synchronous and
    // asynchronous commands alike.
    states.server_refusal = [](const core::CommandSpec& command, std::string_view shown) -> std::optional<std::string> {
        return "「" + std::string(command.name) + "」给 " + std::string(shown);
    };
    auto refused = request({"POST", "/ipc/greet", key, R"({"name":"x"})", "dawn"});
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(body_json(refused), Json("「greet」给 dawn"));
    auto refused_async = request({"POST", "/ipc/echo_async", key, "{}", "serenity"});
    EXPECT_EQ(refused_async.status, 400);
    EXPECT_EQ(body_json(refused_async), Json("「echo_async」给 serenity"));
    // No server is named here. As the hook would refuse any call, the 200 shows it was not asked.
    auto unnamed = request({"POST", "/ipc/greet", key, R"({"name":"x"})"});
    EXPECT_EQ(unnamed.status, 200);
}

TEST_F(SchemeRouterTest, AsynchronousCommandsAnswerLaterFromAWorker) {
    std::promise<std::thread::id> answered_on;
    auto done = answered_on.get_future();
    SchemeResponse answer;
    router.handle({"POST", "/ipc/echo_async", key, R"({"typeIds":[34,35]})"}, [&](SchemeResponse r) {
        // The answer is stored before the promise is set; waiting on the future then makes it
        // visible to the test's thread. In the other order the test could read it half written.
        answer = std::move(r);
        answered_on.set_value(std::this_thread::get_id());
    });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    // The callback must run on another thread than the one that called handle().
    EXPECT_NE(done.get(), std::this_thread::get_id());
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(body_json(answer), Json::parse(R"({"typeIds":[34,35]})"));
}

// Each case gives the operation the window should receive; nullopt means the request must be
// turned down before it gets there. Even hidesTo, which only asks a question, needs the key.
TEST_F(SchemeRouterTest, WindowOperationsNeedTheKeyAndAKnownName) {
    // Set apart from the default false, so the answer must come from the window's own state.
    window.maximized = true;
    struct Case {
        SchemeRequest req;
        int status;
        Json answer;
        std::optional<WindowOp::Kind> op;
    };
    const Case cases[] = {
        {{"POST", "/window/isMaximized", key, ""}, 200, true, WindowOp::Kind::IsMaximized},
        {{"POST", "/window/minimize", key, ""}, 200, nullptr, WindowOp::Kind::Minimize},
        {{"POST", "/window/hidesTo", key, ""}, 200, "taskbar", WindowOp::Kind::HidesTo},
        {{"POST", "/window/hidesTo", "", ""}, 403, "拒绝访问：调用密钥无效", std::nullopt},
        {{"POST", "/window/startResize/se", key, ""}, 200, nullptr, WindowOp::Kind::StartResize},
        {{"POST", "/window/spin", key, ""}, 404, "未知的窗口操作：spin", std::nullopt},
        {{"POST", "/window/close", "", ""}, 403, "拒绝访问：调用密钥无效", std::nullopt},
        {{"GET", "/window/close", key, ""}, 405, "不支持的请求方法：GET", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.req.path);
        // The window is shared by all cases, so what the last one recorded has to go before the
        // count below.
        window.ops.clear();
        auto r = request(c.req);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(body_json(r), c.answer);
        // An ASSERT, since ops[0] is read next and must exist.
        ASSERT_EQ(window.ops.size(), c.op ? 1u : 0u);
        if (c.op) {
            EXPECT_EQ(window.ops[0].kind, *c.op);
        }
    }
}

// Names are case-sensitive, so "Minimize" is unknown, and startResize counts only with one of the
// eight edges after the slash. The edge defaults to North and is compared for StartResize alone,
// so the other rows can leave it out.
TEST(WindowOpNames, ReadTheControlsAndTheEightEdges) {
    using Kind = WindowOp::Kind;
    using Edge = shell::ResizeEdge;
    struct Case {
        std::string text;
        std::optional<Kind> kind;
        Edge edge = Edge::North;
    };
    const Case cases[] = {
        {"minimize", Kind::Minimize},
        {"toggleMaximize", Kind::ToggleMaximize},
        {"isMaximized", Kind::IsMaximized},
        {"hidesTo", Kind::HidesTo},
        {"close", Kind::Close},
        {"startDrag", Kind::StartDrag},
        {"startResize/n", Kind::StartResize, Edge::North},
        {"startResize/s", Kind::StartResize, Edge::South},
        {"startResize/e", Kind::StartResize, Edge::East},
        {"startResize/w", Kind::StartResize, Edge::West},
        {"startResize/ne", Kind::StartResize, Edge::NorthEast},
        {"startResize/nw", Kind::StartResize, Edge::NorthWest},
        {"startResize/se", Kind::StartResize, Edge::SouthEast},
        {"startResize/sw", Kind::StartResize, Edge::SouthWest},
        {"startResize", std::nullopt},
        {"startResize/", std::nullopt},
        {"startResize/up", std::nullopt},
        {"Minimize", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto op = shell::parse_window_op(c.text);
        ASSERT_EQ(op.has_value(), c.kind.has_value());
        // Both sides are known to agree by now, so an empty op means the name was rightly refused.
        if (!op) continue;
        EXPECT_EQ(op->kind, *c.kind);
        if (op->kind == Kind::StartResize) {
            EXPECT_EQ(op->edge, c.edge);
        }
    }
}

TEST_F(SchemeRouterTest, AnswersTheEngineDataFilesFromTheShippedFolderOnly) {
    // The process number keeps test runs that overlap from sharing a folder.
    auto dir = std::filesystem::temp_directory_path() / ("orvelle-engine-files-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    for (const char* name : {"sde.dat", "names.dat", "secret.txt"}) {
        std::ofstream out(dir / name, std::ios::binary);
        // The zero byte in the middle shows up any reader that treats the file as text: sde.dat
        // holds 20 bytes, of which a C string would keep 16.
        out << "bytes of " << name << '\0' << "end";
    }
    // Without a folder both names are missing, not served from elsewhere.
    EXPECT_EQ(request({"GET", "/sde/sde.dat", "", ""}).status, 404);
    router.set_engine_files_dir(dir);
    for (const char* name : {"sde.dat", "names.dat"}) {
        SCOPED_TRACE(name);
        // The query must not become part of the file name looked up.
        auto r = request({"GET", std::string("/sde/") + name + "?v=1", "", ""});
        EXPECT_EQ(r.status, 200);
        // Named for the web view to read from disk, not copied into the answer.
        EXPECT_TRUE(r.body.empty());
        ASSERT_TRUE(r.file);
        std::ifstream in(*r.file, std::ios::binary);
        // The zero byte is added as a string of length one, because a literal would end at it.
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), std::string("bytes of ") + name + std::string(1, '\0') + "end");
        EXPECT_EQ(header(r, "Content-Encoding"), std::nullopt);
        EXPECT_EQ(r.media_type, "application/octet-stream");
        EXPECT_EQ(header(r, "Content-Type"), "application/octet-stream");
        EXPECT_EQ(header(r, "Cache-Control"), "no-cache");
        EXPECT_TRUE(header(r, "ETag"));
    }
    // secret.txt does lie in the folder, so its 404 shows that being there is not enough to be
    // served. The second path would lead back to a real file if its dots were resolved, and
    // "%2e%2e" is the same step up in escaped form; both are refused.
    for (const char* path : {"/sde/secret.txt", "/sde/../sde/sde.dat", "/sde/%2e%2e/secret.txt", "/sde/", "/sde.dat"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(request({"GET", path, "", ""}).status, 404);
    }
    // Removed after the router was given the folder and had served the file, so the 404 shows that
    // each request looks at the disk again.
    std::filesystem::remove(dir / "names.dat");
    auto gone = request({"GET", "/sde/names.dat", "", ""});
    EXPECT_EQ(gone.status, 404);
    EXPECT_EQ(body_json(gone), "未找到：sde/names.dat");
    std::filesystem::remove_all(dir);
}
