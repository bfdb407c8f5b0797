#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <future>
#include <memory>
#include <set>

#include "app/command_table.hpp"
#include "core/dispatcher.hpp"
#include "util/stop_signal.hpp"
#include "util/worker_pool.hpp"

using namespace orvelle;
using core::CommandKind;

namespace {

struct DispatcherFixture : ::testing::Test {
    core::SharedStates states;
    core::ShellHooks hooks;
    util::WorkerPool pool{2};
    core::Dispatcher dispatcher{states, hooks, pool, app::command_table()};
};

}  // namespace

TEST(CommandTable, HasEveryCommandOnceWithItsKind) {
    auto table = app::command_table();
    // The 126 commands of the front end, save_download, which stands in for the download handling the
    // desktop web view lacks (exported lists), the three of the sync sign-in, and cancel_job, which stops a
    // named run of the page.
    EXPECT_EQ(table.size(), 131u);
    std::map<std::string_view, core::CommandKind> kinds;
    for (const auto& entry : table) EXPECT_TRUE(kinds.emplace(entry.name, entry.kind).second) << "twice: " << entry.name;

    // The asynchronous commands are exactly those that wait on the network, the desktop keyring (which may
    // prompt or stall) or compute long plans.
    const std::set<std::string_view> async = {
        "get_server_status", "get_server_statuses", "analyze_lp_store", "appraise", "fetch_esi_price",
        "fetch_esi_prices", "fetch_market_orders", "preload_server_prices", "get_adjusted_prices",
        "get_blueprint_inventory", "get_industry_system", "get_item_inventory", "import_inventory",
        "preview_inventory_import", "search_industry_systems", "sync_apply", "sync_auto", "sync_download",
        "sync_upload", "sync_sign_in", "sync_sign_out", "sync_signed_in_user", "analyze_bom", "analyze_invention", "analyze_t2", "get_component_board",
        "get_manufacturing_plan", "get_multi_manufacturing_plan", "plan_invention", "recommend_batch_fit",
        "analyze_planetary_all", "get_character_planetary_detail", "get_planetary_dashboard",
        "get_planetary_warehouse", "plan_planetary", "plan_planetary_allocation", "get_home_dashboard",
        "get_killmail_detail", "eve_settings_apply_all", "eve_settings_backup", "eve_settings_backups",
        "eve_settings_copy_char", "eve_settings_delete_backup", "eve_settings_open_folder",
        "eve_settings_resolve_names", "eve_settings_restore", "eve_settings_scan"};
    EXPECT_EQ(async.size(), 47u);
    for (const auto& [name, kind] : kinds) {
        SCOPED_TRACE(std::string(name));
        EXPECT_EQ(kind, async.contains(name) ? core::CommandKind::Async : core::CommandKind::Sync);
    }
}

// Progress made visible: which commands answer with a handler today.
TEST(CommandTable, ListsTheCommandsThatHaveHandlers) {
    std::vector<std::string_view> built;
    for (const auto& entry : app::command_table())
        if (entry.handler) built.push_back(entry.name);
    std::string listing;
    for (auto name : built) listing += std::string(name) + " ";
    RecordProperty("commands_with_handlers", listing);
    std::printf("[ progress ] %zu of %zu commands have handlers: %s\n", built.size(), app::command_table().size(), listing.c_str());
    for (auto name : {"greet", "open_external_url", "open_official_site"})
        EXPECT_NE(std::find(built.begin(), built.end(), name), built.end()) << name;
}

struct ArgCase {
    std::string command;
    Json args;
    std::string error;
};

TEST_F(DispatcherFixture, RejectsBadArgumentsWithTheShellTexts) {
    const ArgCase cases[] = {
        {"greet", Json::object(), "缺少参数「name」（名称）（命令 greet）"},
        {"greet", {{"name", nullptr}}, "缺少参数「name」（名称）（命令 greet）"},
        {"greet", {{"name", 5}}, "参数「name」（名称）无效（命令 greet）：应为文本，收到整数 5"},
        {"open_external_url", {{"url", true}},
         "参数「url」无效（命令 open_external_url）：应为文本，收到布尔值 true"},
        // States come before values: an unregistered state wins over a missing key.
        {"switch_server", Json::object(),
         "state not managed for field `state` on command `switch_server`. You must register the state before using this command"},
        {"sde_stats", Json::object(),
         "state not managed for field `sde` on command `sde_stats`. You must register the state before using this command"},
        {"fit_type_info", {{"ids", {1, 2}}},
         "state not managed for field `db` on command `fit_type_info`. You must register the state before using this command"},
        {"get_server_status", {{"serverId", {1}}},
         "参数「serverId」（服务器）无效（命令 get_server_status）：应为文本，收到列表"},
        {"multibox_switch", {{"hwnd", 1.5}},
         "参数「hwnd」无效（命令 multibox_switch）：应为整数，收到小数 1.5"},
        {"multibox_switch", {{"hwnd", 18446744073709551615ull}},
         "参数「hwnd」无效（命令 multibox_switch）：整数 18446744073709551615 超出整数范围"},
        {"format_purchase_text", {{"lines", Json::array()}, {"includeHeader", "yes"}},
         "参数「includeHeader」无效（命令 format_purchase_text）：应为布尔值，收到文本 \"yes\""},
        {"eve_settings_resolve_names", {{"ids", {1, "2"}}}, "state not managed for field `state` on command "
                                                            "`eve_settings_resolve_names`. You must register the state before using this command"},
        {"eve_settings_open_folder", {{"path", "/tmp"}, {"extra", 1}}, "state not managed for field `state` on command "
                                                                  "`eve_settings_open_folder`. You must register the state before using this command"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " " + c.args.dump());
        auto result = dispatcher.call(c.command, c.args);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.error);
    }
}

TEST_F(DispatcherFixture, MatchesNamesExactly) {
    EXPECT_EQ(dispatcher.call("Greet", {{"name", "x"}}).error(), "Command Greet not found");
    EXPECT_EQ(dispatcher.call("greet ", {{"name", "x"}}).error(), "Command greet  not found");
    bool answered = false;
    EXPECT_FALSE(dispatcher.invoke("GREET", Json::object(), [&](auto) { answered = true; }));
    EXPECT_FALSE(answered);
}

TEST_F(DispatcherFixture, GreetAnswersByName) {
    auto answer = dispatcher.call("greet", {{"name", "克隆"}});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, Json("Hello, 克隆! Orvelle backend is online."));
}

TEST_F(DispatcherFixture, AsyncCommandsRunOffTheCallingThread) {
    // A handler-less async command still travels through the pool and answers once.
    auto caller = std::this_thread::get_id();
    std::promise<std::thread::id> ran_on;
    ASSERT_TRUE(dispatcher.invoke("get_server_statuses", Json::object(),
                                  [&](Result<Json>) { ran_on.set_value(std::this_thread::get_id()); }));
    EXPECT_NE(ran_on.get_future().get(), caller);
}

TEST_F(DispatcherFixture, OpenExternalUrlHandsTheTrimmedLinkToTheShell) {
    std::vector<std::string> opened;
    hooks.open_url = [&](const std::string& url) -> Result<void> {
        opened.push_back(url);
        if (url.ends_with("/fail")) return Err("no browser");
        return {};
    };
    EXPECT_EQ(dispatcher.call("open_external_url", {{"url", " https://zkillboard.com/kill/9/ "}}), Json(nullptr));
    EXPECT_EQ(dispatcher.call("open_external_url", {{"url", "https://zkillboard.com/fail"}}).error(), "打开链接失败：no browser");
    EXPECT_EQ(dispatcher.call("open_external_url", {{"url", "http://zkillboard.com/"}}).error(), "只允许打开 https 链接");
    EXPECT_EQ(opened, (std::vector<std::string>{"https://zkillboard.com/kill/9/", "https://zkillboard.com/fail"}));
}

namespace {

std::string nested_lists(std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); }

Result<Json> count_ids(core::CommandContext& ctx) { return Json(TRY(ctx.args.i64_list("ids")).size()); }
Result<Json> count_lines(core::CommandContext& ctx) { return Json(TRY(ctx.args.value("lines")).size()); }

}  // namespace

// Handlers copy and write their arguments, both recursive in nlohmann: a value 100,000 levels deep overflowed
// the stack there. Values are built from text and moved in, as copying them here would overflow too.
TEST_F(DispatcherFixture, RefusesDeepArgumentsBeforeAnyHandlerSeesThem) {
    struct Case {
        std::string command, body, error;
    };
    const Case cases[] = {
        {"format_purchase_text", R"({"lines":)" + nested_lists(64) + "}",
         "参数「lines」无效（命令 format_purchase_text）：嵌套超过 64 层"},
        {"format_purchase_text", R"({"lines":)" + nested_lists(100'000) + "}",
         "参数「lines」无效（命令 format_purchase_text）：嵌套超过 64 层"},
        {"greet", R"({"name":"x","extra":{"a":)" + nested_lists(100'000) + "}}",
         "参数「extra」无效（命令 greet）：嵌套超过 64 层"},
        {"greet", nested_lists(100'000), "命令 greet 的参数无效：嵌套超过 64 层"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " " + c.body.substr(0, 40));
        auto result = dispatcher.call(c.command, Json::parse(c.body));
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.error);
    }
    // 64 levels in all reach the handler, which judges the record itself.
    EXPECT_EQ(dispatcher.call("format_purchase_text", Json::parse(R"({"lines":)" + nested_lists(63) + "}")).error(),
              "参数「lines」无效（命令 format_purchase_text）：长度 1 不对，应为两项的列表");
}

TEST_F(DispatcherFixture, ReadsRequestBodiesWithOneSetOfRefusals) {
    struct Case {
        std::string name, command, body;
        Result<Json> args;
    };
    const Case cases[] = {
        {"empty", "greet", "", Json::object()},
        {"an object", "greet", R"({"name":"x"})", Json{{"name", "x"}}},
        {"broken", "greet", "{", Err("请求参数不是有效的 JSON")},
        {"trailing text", "greet", R"({"name":"x"} x)", Err("请求参数不是有效的 JSON")},
        {"not an object", "greet", "[1]", Err("请求参数必须是 JSON 对象")},
        {"65 levels", "greet", R"({"name":)" + nested_lists(64) + "}",
         Err("参数「name」（名称）无效（命令 greet）：嵌套超过 64 层")},
        {"100,000 levels", "appraise", R"({"regionId":1,"items":)" + nested_lists(100'000) + "}",
         Err("参数「items」（物品列表）无效（命令 appraise）：嵌套超过 64 层")},
        {"100,000 levels, no object", "greet", nested_lists(100'000), Err("请求参数必须是 JSON 对象")},
        {"100,000 levels, unknown command", "no_such", R"({"a":)" + nested_lists(100'000) + "}",
         Err("Command no_such not found")},
        {"brackets in a text", "greet", R"({"name":")" + std::string(100, '[') + R"("})",
         Json{{"name", std::string(100, '[')}}},
        {"a field twice", "greet", R"({"name":"a","name":"b"})",
         Err("参数「name」（名称）无效（命令 greet）：字段「name」重复")},
        {"a field twice, unknown command", "no_such", R"({"a":1,"a":2})", Json{{"a", 2}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dispatcher.read_args(c.command, c.body), c.args);
    }
}

// A large body being read when the program leaves is not read to its end: it is answered as not carried out,
// whether it is many values or one text of megabytes (a synced document inside the arguments).
TEST_F(DispatcherFixture, StopsReadingABodyOnceTheProgramLeaves) {
    std::string values = R"({"name":"x","rows":[)";
    for (int i = 0; i < 100'000; ++i) values += (i ? ",1" : "1");
    values += "]}";
    const std::string one_text = R"({"name":")" + std::string(4'000'000, 'x') + R"("})";
    for (const std::string* body : std::initializer_list<const std::string*>{&values, &one_text}) {
        ASSERT_TRUE(dispatcher.read_args("greet", *body).has_value());
        util::StopSignal stop;
        util::CurrentStopScope scope(stop);
        stop.request();
        EXPECT_EQ(dispatcher.read_args("greet", *body), Result<Json>(Err(std::string(util::kLeavingText))))
            << body->size() << " bytes";
    }
}

TEST(DispatcherLists, AreBoundedWithTheArgumentNamed) {
    core::SharedStates states;
    core::ShellHooks hooks;
    util::WorkerPool pool{1};
    const core::CommandSpec table[] = {
        {"count_ids", CommandKind::Sync, {}, {{"ids", core::ArgKind::IntList}}, count_ids},
        {"count_lines", CommandKind::Sync, {}, {{"lines", core::ArgKind::Value}}, count_lines},
    };
    core::Dispatcher dispatcher{states, hooks, pool, table};
    const auto bound = core::kMaxListLength;
    struct Case {
        std::string command, key;
        std::size_t length;
        Result<Json> answer;
    };
    const Case cases[] = {
        {"count_ids", "ids", bound, Json(bound)},
        {"count_ids", "ids", bound + 1, Err("参数「ids」无效（命令 count_ids）：列表有 100001 项，超过上限 100000 项")},
        {"count_lines", "lines", bound, Json(bound)},
        {"count_lines", "lines", bound + 1,
         Err("参数「lines」无效（命令 count_lines）：列表有 100001 项，超过上限 100000 项")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " " + std::to_string(c.length));
        EXPECT_EQ(dispatcher.call(c.command, {{c.key, Json(std::vector<int>(c.length, 7))}}), c.answer);
    }
}

namespace {

// A named run that fails; when asked to, the page cancels it first.
Result<Json> fail_after_cancel(core::CommandContext& ctx) {
    if (ctx.args.flag("cancel")) {
        auto id = ctx.args.opt_text("jobId");
        if (id && *id) ctx.jobs.cancel(**id);
    }
    return Err(std::string("已取消取价（已取得的价格已保存）"));
}

}  // namespace

// A run the page cancelled answers as cancelled, with the text the page shows: the stop was asked for, so
// no failed request. Every other failure, and a failure of an unnamed run, stays the command's error.
TEST(DispatcherJobs, AnswersACancelledRunAsCancelledAndKeepsRealErrors) {
    core::SharedStates states;
    core::ShellHooks hooks;
    util::WorkerPool pool{1};
    const core::CommandSpec table[] = {
        {"fail_after_cancel", CommandKind::Async, {}, {{"cancel", core::ArgKind::Bool, true}}, fail_after_cancel},
    };
    core::Dispatcher dispatcher{states, hooks, pool, table};
    const std::string text = "已取消取价（已取得的价格已保存）";
    struct Case {
        const char* name;
        Json args;
        Result<Json> answer;
    };
    const Case cases[] = {
        {"cancelled by the page", {{"jobId", "recipes-1"}, {"cancel", true}}, Json{{"cancelled", true}, {"message", text}}},
        {"a named run that was not cancelled", {{"jobId", "recipes-2"}}, Err(text)},
        {"a run the page did not name", Json::object(), Err(text)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(dispatcher.call("fail_after_cancel", c.args), c.answer);
    }
}

namespace {

std::atomic<int> g_ran{0};
Result<Json> counts_its_runs(core::CommandContext&) {
    ++g_ran;
    return Json(true);
}
Result<Json> fails_as_if_cut_short(core::CommandContext&) { return Err("网络请求失败"); }

}  // namespace

// Once the program leaves, no command starts: each is answered that it was not carried out, synchronous or
// not, as is one that fails while the program leaves (what cut it short was the leaving).
TEST(Dispatcher, AnswersEveryCommandAsNotCarriedOutOnceTheProgramLeaves) {
    const std::vector<core::CommandSpec> table = {{"sync_run", CommandKind::Sync, {}, {}, counts_its_runs},
                                                  {"async_run", CommandKind::Async, {}, {}, counts_its_runs},
                                                  {"cut_short", CommandKind::Sync, {}, {}, fails_as_if_cut_short}};
    core::SharedStates states;
    core::ShellHooks hooks;
    util::WorkerPool pool{2};
    util::StopSignal stop;
    core::Dispatcher dispatcher{states, hooks, pool, table, &stop};
    g_ran = 0;
    ASSERT_TRUE(dispatcher.call("async_run", Json::object()).has_value());
    EXPECT_EQ(dispatcher.call("cut_short", Json::object()).error(), "网络请求失败");
    EXPECT_EQ(g_ran, 1);

    stop.request();
    for (const char* name : {"sync_run", "async_run", "cut_short"}) {
        SCOPED_TRACE(name);
        auto answer = dispatcher.call(name, Json::object());
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), util::kLeavingText);
    }
    EXPECT_EQ(g_ran, 1);
}

namespace {

// Reports the stop it runs under, and waits until it is raised (or a minute passes).
std::atomic<util::StopSignal*> g_seen_stop{nullptr};
Result<Json> waits_for_its_stop(core::CommandContext&) {
    auto& stop = util::current_stop();
    g_seen_stop = &stop;
    stop.wait_until(std::chrono::steady_clock::now() + std::chrono::minutes(1));
    return Err("网络请求失败");
}

}  // namespace

// A request whose page went away: queued, it is never run; running, it works under its own stop, whose
// raising ends its waits and is the reason it is answered with.
TEST(Dispatcher, RunsACommandUnderItsRequestsStopAndNotAtAllOnceThatIsRaised) {
    const std::vector<core::CommandSpec> table = {{"async_run", CommandKind::Async, {}, {}, counts_its_runs},
                                                  {"sync_run", CommandKind::Sync, {}, {}, counts_its_runs},
                                                  {"waits", CommandKind::Async, {}, {}, waits_for_its_stop}};
    // Before the pool: a finished job lets go of its request's signal, made under this one, on a pool thread.
    util::StopSignal program;
    core::SharedStates states;
    core::ShellHooks hooks;
    util::WorkerPool pool{2};
    core::Dispatcher dispatcher{states, hooks, pool, table, &program};
    auto invoke = [&](const char* name, std::shared_ptr<util::StopSignal> stop) {
        auto promise = std::make_shared<std::promise<Result<Json>>>();
        auto answer = promise->get_future();
        dispatcher.invoke(name, Json::object(), [promise](Result<Json> r) { promise->set_value(std::move(r)); }, {}, stop);
        return answer;
    };

    g_ran = 0;
    for (const char* name : {"async_run", "sync_run"}) {
        SCOPED_TRACE(name);
        auto gone = std::make_shared<util::StopSignal>(program);
        gone->request();
        auto answer = invoke(name, gone).get();
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), util::kAbandonedText);
    }
    EXPECT_EQ(g_ran, 0);

    auto request = std::make_shared<util::StopSignal>(program);
    g_seen_stop = nullptr;
    auto answer = invoke("waits", request);
    for (int i = 0; i < 10000 && !g_seen_stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(g_seen_stop.load(), request.get());
    request->request();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    auto result = answer.get();
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), util::kAbandonedText);
    EXPECT_EQ(&util::current_stop(), &util::program_stop()) << "the calling thread's own stop changed";
}
