/*
 * Runs the commands for material terminals, the profit preview and the purchase text through a
 * real dispatcher, and compares answers and error texts exactly. Each test gets a new fixture with
 * application state in its own temporary folder, so terminal pairs stored by one test are not seen
 * by the next. The terminals are checked mostly through the list command, and once by reading the
 * table itself, because the list carries no times. The two computations are driven by case tables:
 * the profit cases overlay a few fields on an input of zeros, the text cases give whole argument
 * objects.
 */
#include <gtest/gtest.h>

#include "app/command_table.hpp"
#include "core/dispatcher.hpp"
#include "state/app_state.hpp"
#include "state/cache_db.hpp"
#include "temp_dir.hpp"
#include "util/worker_pool.hpp"

using namespace orvelle;

namespace {

// Start of the fixed clock. Times written to the table can then be compared exactly, such as kNow
// + 90 after advancing by 90.
constexpr std::int64_t kNow = 1'700'000'000;

// The terminal commands and the two pure computations through the dispatcher; no outside service.
struct IndustryRecords : ::testing::Test {
    // Members are destroyed in reverse order of declaration: the dispatcher goes before the pool,
    // hooks and states it was built on, and the folder holding the data goes last. Keep that order
    // when adding members.
    testkit::TempDir dir;
    util::FixedClock clock{kNow};
    core::SharedStates states;
    core::ShellHooks hooks;
    util::WorkerPool pool{2};
    std::unique_ptr<core::Dispatcher> dispatcher;

    void SetUp() override {
        core::Settings settings;
        // Both bases point at a loopback port with no service behind it, so a command that reached
        // for the game API would fail here instead of leaving the machine.
        settings.esi_base = settings.esi_cn_base = "http://127.0.0.1:1";
        states.app = std::make_shared<state::AppState>(dir / "datas", settings, clock);
        dispatcher = std::make_unique<core::Dispatcher>(states, hooks, pool, app::command_table());
    }
    // Hands back the raw result, for tests that expect a refusal and read its error text.
    Result<Json> call(std::string_view name, Json args = Json::object()) { return dispatcher->call(name, std::move(args)); }
    // A failure is recorded with the command name and its error, and a null Json is returned, so
    // the caller's own comparison still runs instead of dereferencing an empty result. The text
    // streamed after EXPECT_TRUE is evaluated only when the check fails, so error() is not read on
    // a success.
    Json ok(std::string_view name, Json args = Json::object()) {
        auto answer = call(name, std::move(args));
        EXPECT_TRUE(answer.has_value()) << name << ": " << answer.error();
        return answer ? *answer : Json();
    }
    // Enabling and disabling both answer JSON null. That is checked here on each call, so the
    // tests need to look only at what is stored afterwards.
    void set(std::int64_t product, std::int64_t material, bool enabled) {
        EXPECT_EQ(ok("set_bom_terminal", {{"productTypeId", product}, {"materialTypeId", material}, {"enabled", enabled}}),
                  Json(nullptr));
    }
    Json terminals(std::int64_t product) { return ok("list_bom_terminals", {{"productTypeId", product}}); }
    // (material, updated_at) rows of a product, straight from the table.
    std::vector<std::pair<std::int64_t, std::int64_t>> rows(std::int64_t product) {
        // Opens the cache of the current server, the place the terminal commands write to. The
        // connection guard, statement and database are released in reverse order, so the statement
        // ends while the lock is still held.
        auto db = *state::open_current_cache(*states.app);
        auto conn = db->lock();
        auto stmt = conn->prepare("SELECT material_type_id, updated_at FROM bom_terminals WHERE product_type_id = ?1 "
                                  "ORDER BY material_type_id");
        stmt->bind(1, product);
        std::vector<std::pair<std::int64_t, std::int64_t>> out;
        while (*stmt->step()) out.emplace_back(stmt->i64(0), stmt->i64(1));
        return out;
    }
};

}  // namespace

// ---- material terminals ----

TEST_F(IndustryRecords, TerminalsListAscendingPerProduct) {
    // A product with nothing stored lists as an empty array, not as null or an error.
    EXPECT_EQ(terminals(11186), Json::array());
    set(11186, 34, true);
    set(11186, 11399, true);
    set(11186, 36, true);
    set(22444, 35, true);
    // Stored as 34, 11399, 36 and listed by number. Sorting the ids as text would put 11399 first.
    EXPECT_EQ(terminals(11186), Json::array({34, 36, 11399}));
    EXPECT_EQ(terminals(22444), Json::array({35}));
}

// Enabling a stored pair replaces its time instead of adding a row: the first call stores kNow,
// the second leaves one row at kNow + 90.
TEST_F(IndustryRecords, SettingAPairAgainKeepsOneRowWithTheLaterTime) {
    set(11186, 34, true);
    // Without this step both calls would store the same time, and a second call that changed
    // nothing would pass unnoticed.
    clock.advance(90);
    set(11186, 34, true);
    EXPECT_EQ(rows(11186), (std::vector<std::pair<std::int64_t, std::int64_t>>{{34, kNow + 90}}));
}

// The cases run in order on one stored state, so each `left` is what product 11186 holds after all
// steps so far. Reordering the rows changes the expected lists.
TEST_F(IndustryRecords, DisablingRemovesOnlyThatPairAndAMissingPairIsNoError) {
    set(11186, 34, true);
    set(11186, 35, true);
    struct Case {
        std::int64_t product, material;
        std::vector<std::int64_t> left;
    };
    const Case cases[] = {
        {11186, 99, {34, 35}},  // never stored
        {22444, 34, {34, 35}},  // same material, other product
        {11186, 34, {35}},
        {11186, 34, {35}},      // again
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.product) + "/" + std::to_string(c.material));
        set(c.product, c.material, false);
        // Lists 11186 even when the step named 22444, which shows that disabling material 34 there
        // leaves the pair of the same material here.
        EXPECT_EQ(terminals(11186).get<std::vector<std::int64_t>>(), c.left);
    }
}

TEST_F(IndustryRecords, ClearingOneProductLeavesTheOthers) {
    set(11186, 34, true);
    set(11186, 35, true);
    set(22444, 34, true);
    EXPECT_EQ(ok("clear_bom_terminals", {{"productTypeId", 11186}}), Json(nullptr));
    EXPECT_EQ(terminals(11186), Json::array());
    EXPECT_EQ(terminals(22444), Json::array({34}));
    // Clearing a product that has nothing left succeeds too, with the same null answer.
    EXPECT_EQ(ok("clear_bom_terminals", {{"productTypeId", 11186}}), Json(nullptr));
}

// Pairs belong to the server they were set under: after the switch the same product id lists
// nothing, although its pair was stored a moment before.
TEST_F(IndustryRecords, TerminalsFollowTheCurrentServer) {
    set(11186, 34, true);
    // Holds back what the switch prints, so it does not mix with the test report. The text itself
    // is dropped unchecked.
    testing::internal::CaptureStdout();
    ok("switch_server", {{"serverId", "dawn"}});
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(terminals(11186), Json::array());
}

// An absent argument and one of the wrong type get different texts, and the second names the type
// wanted and the value received. Nothing is converted: the integer 1 does not pass for true, and
// 1.5 is not cut to 1.
TEST_F(IndustryRecords, TerminalArgumentsAreChecked) {
    struct Case {
        std::string command;
        Json args;
        std::string error;
    };
    const Case cases[] = {
        {"set_bom_terminal", {{"productTypeId", 1}, {"materialTypeId", 2}}, "缺少参数「enabled」（命令 set_bom_terminal）"},
        {"set_bom_terminal", {{"productTypeId", 1}, {"materialTypeId", 2}, {"enabled", 1}},
         "参数「enabled」无效（命令 set_bom_terminal）：应为布尔值，收到整数 1"},
        {"list_bom_terminals", {{"productTypeId", 1.5}},
         "参数「productTypeId」无效（命令 list_bom_terminals）：应为整数，收到小数 1.5"},
        {"clear_bom_terminals", Json::object(), "缺少参数「productTypeId」（命令 clear_bom_terminals）"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " " + c.args.dump());
        auto answer = call(c.command, c.args);
        // Leaves the test if the call succeeded, since there would be no error text to compare
        // below.
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), c.error);
    }
}

// ---- profit preview ----

namespace {
// Has every field the command demands, so a case states only what it changes. The two discounts
// are multipliers: left at 0.0 they turn the material cost or the revenue into 0, which is why
// cases with materials or a product price set them.
Json profit_input(Json materials = Json::array()) {
    return {{"materials", std::move(materials)}, {"product_quantity", 0}, {"product_unit_price", 0.0},
            {"sales_tax_rate", 0.0}, {"broker_fee_rate", 0.0}, {"industry_cost_rate", 0.0}, {"startup_fee", 0.0},
            {"material_discount", 0.0}, {"product_discount", 0.0}, {"hauling_fee", 0.0}};
}
Json material(std::int64_t quantity, double unit_price) {
    return {{"type_id", 34}, {"name", "三钛合金"}, {"quantity", quantity}, {"unit_price", unit_price}};
}
}  // namespace

// Traced for "job cost, fees and margin": materials 10 × 10 = 100, revenue 2 × 500 = 1000, job
// cost 1000 × 0.1 = 100, total 100 + 100 + 50 + 50 = 300, profit 700, margin 700 / 300. Margin is
// profit over total cost, and 0 where the total is 0 or negative. Negative fees and rates are not
// raised to 0: −40 + 10 gives a total of −30, and a tax of −0.5 lifts revenue from 100 to 150.
TEST_F(IndustryRecords, ProfitPreviewFollowsTheFormulasUnclamped) {
    struct Case {
        std::string name;
        Json changes;
        std::vector<double> expected;  // material, job, total, revenue, profit, margin
    };
    const Case cases[] = {
        {"all zero", Json::object(), {0, 0, 0, 0, 0, 0}},
        {"discounted materials",
         {{"materials", Json::array({material(2, 100.0), material(3, 50.0)})}, {"material_discount", 0.9}},
         {315.0, 0, 315.0, 0, -315.0, -1.0}},
        {"revenue after tax and fee",
         {{"product_quantity", 10}, {"product_unit_price", 1000.0}, {"sales_tax_rate", 0.05}, {"broker_fee_rate", 0.03},
          {"product_discount", 1.0}},
         {0, 0, 0, 9200.0, 9200.0, 0}},
        {"job cost, fees and margin",
         {{"materials", Json::array({material(10, 10.0)})}, {"material_discount", 1.0}, {"product_quantity", 2},
          {"product_unit_price", 500.0}, {"industry_cost_rate", 0.1}, {"startup_fee", 50.0}, {"hauling_fee", 50.0},
          {"product_discount", 1.0}},
         {100.0, 100.0, 300.0, 1000.0, 700.0, 700.0 / 300.0}},
        {"negative fee enters as given",
         {{"hauling_fee", -40.0}, {"startup_fee", 10.0}, {"product_quantity", 1}, {"product_unit_price", 100.0},
          {"product_discount", 1.0}, {"sales_tax_rate", -0.5}},
         {0, 0, -30.0, 150.0, 180.0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json input = profit_input();
        // Replaces whole values by key, so a case that changes the materials gives the complete
        // list.
        for (auto& [key, value] : c.changes.items()) input[key] = value;
        auto preview = ok("compute_profit_preview", {{"input", input}});
        std::vector<std::string> keys;
        for (auto& [key, value] : preview.items()) keys.push_back(key);
        // Checks the order of the keys as well as their names. The loop below depends on it,
        // because it pairs the i-th key with the i-th expected number.
        EXPECT_EQ(keys, (std::vector<std::string>{"material_cost", "job_cost", "total_cost", "revenue", "profit", "margin"}));
        for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_DOUBLE_EQ(preview[keys[i]].get<double>(), c.expected[i]) << keys[i];
    }
}

// Each case spoils one thing in an otherwise complete input. An absent field is named in the text,
// while a wrong type is described by what was wanted and what came.
TEST_F(IndustryRecords, ProfitPreviewRefusesIncompleteOrMistypedInput) {
    struct Case {
        std::string name;
        Json input;
        std::string cause;
    };
    Json no_quantity = profit_input();
    // Removes the key altogether: an absent quantity is refused, not read as 0.
    no_quantity.erase("product_quantity");
    Json text_rate = profit_input();
    text_rate["sales_tax_rate"] = "0.05";
    Json fractional = profit_input();
    fractional["product_quantity"] = 1.5;
    Json line_without_price = profit_input(Json::array({Json{{"type_id", 34}, {"name", "x"}, {"quantity", 1}}}));
    Json line_number_name = profit_input(Json::array({Json{{"type_id", 34}, {"name", 7}, {"quantity", 1}, {"unit_price", 1.0}}}));
    const Case cases[] = {
        {"missing field", no_quantity, "缺少字段「product_quantity」"},
        {"text for a float", text_rate, "应为数字，收到文本 \"0.05\""},
        {"fraction for an integer", fractional, "应为整数，收到小数 1.5"},
        {"material line without price", line_without_price, "缺少字段「unit_price」"},
        {"material name a number", line_number_name, "应为文本，收到整数 7"},
        {"not an object", Json::array(), "应为对象，收到列表"},
        {"material line not an object", profit_input(Json::array({1})), "应为对象，收到整数 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = call("compute_profit_preview", {{"input", c.input}});
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), "参数「input」无效（命令 compute_profit_preview）：" + c.cause);
    }
    // With no input at all the text says the argument is absent, without the "invalid" lead shared
    // by the cases above.
    auto missing = call("compute_profit_preview");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "缺少参数「input」（命令 compute_profit_preview）");
}

// ---- purchase text ----

namespace {
// Lines are written as JSON text because nlohmann's brace lists would turn pairs such as {"A", 3}
// into an object with the key "A" instead of a list of lists.
Json J(const char* text) { return Json::parse(text); }
}  // namespace

// One "name, tab, quantity" line is written per pair with a quantity above 0, so 0 and −1 drop
// out. Pairs keep their order and repeated names are not summed: B 2, A 1, B 5 stays three lines.
// An absent, null or false header flag means no header, and 12000000000 checks a quantity beyond
// 32 bits.
TEST_F(IndustryRecords, PurchaseTextListsPositiveQuantitiesInOrder) {
    struct Case {
        std::string name;
        Json args;
        std::string text;
    };
    const Case cases[] = {
        {"header and one line", {{"lines", J(R"([["A",3],["B",0],["C",-1]])")}, {"includeHeader", true}}, "物品\t数量\n" "A\t3\n"},
        {"no header when absent", {{"lines", J(R"([["A",3],["三钛合金",12000000000]])")}}, "A\t3\n三钛合金\t12000000000\n"},
        {"header null", {{"lines", J(R"([["A",1]])")}, {"includeHeader", nullptr}}, "A\t1\n"},
        {"nothing qualifies", {{"lines", J(R"([["A",0]])")}, {"includeHeader", false}}, ""},
        {"only the header", {{"lines", Json::array()}, {"includeHeader", true}}, "物品\t数量\n"},
        {"order kept, repeats kept", {{"lines", J(R"([["B",2],["A",1],["B",5]])")}}, "B\t2\nA\t1\nB\t5\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ok("format_purchase_text", c.args), Json(c.text));
    }
}

// A line must be a list of exactly two items, text then integer. One bad line refuses the whole
// call, and no partial text is returned.
TEST_F(IndustryRecords, PurchaseTextRefusesLinesThatAreNotPairs) {
    struct Case {
        std::string name;
        Json args;
        std::string error;
    };
    const std::string lead = "参数「lines」无效（命令 format_purchase_text）：";
    // The refused text is quoted in escaped form: the tab in "A\t3" appears in the message as a
    // backslash and a t.
    const Case cases[] = {
        {"absent", Json::object(), "缺少参数「lines」（命令 format_purchase_text）"},
        {"not a list", {{"lines", "A\t3"}}, lead + "应为列表，收到文本 \"A\\t3\""},
        {"three elements", {{"lines", J(R"([["A",3,1]])")}}, lead + "长度 3 不对，应为两项的列表"},
        {"quantity as text", {{"lines", J(R"([["A","3"]])")}}, lead + "应为整数，收到文本 \"3\""},
        {"name as number", {{"lines", J(R"([[1,3]])")}}, lead + "应为文本，收到整数 1"},
        {"fractional quantity", {{"lines", J(R"([["A",2.5]])")}}, lead + "应为整数，收到小数 2.5"},
        {"header not a bool", {{"lines", Json::array()}, {"includeHeader", "yes"}},
         "参数「includeHeader」无效（命令 format_purchase_text）：应为布尔值，收到文本 \"yes\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = call("format_purchase_text", c.args);
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), c.error);
    }
}
