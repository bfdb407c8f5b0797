/*
 * Drives the parse_paste and appraise commands with Json arguments and checks their Json answers,
 * from reading pasted lines to valuing the types they name. A fixture gives each test its own mock
 * market, temporary directory, fixed clock and dispatcher, so prices, cache ages and request
 * counts can be worked out by hand. Tests steer the outcome by changing the mock, the clock, the
 * current server or the price cache before the call. They then compare the answer and often also
 * the number of requests the mock saw, which tells a cached or refused answer from one that went
 * to the market.
 */
#include <gtest/gtest.h>

#include "app/command_table.hpp"
#include "core/dispatcher.hpp"
#include "market/price_resolution.hpp"
#include "market_mock.hpp"
#include "shell/event_hub.hpp"
#include "shell/serve_adapter.hpp"
#include "state/app_state.hpp"
#include "state/cache_db.hpp"
#include "static_data_fixture.hpp"
#include "util/quantity_bound.hpp"
#include "util/worker_pool.hpp"

using namespace orvelle;

namespace {

// The fixed clock starts here, so a price stored with this time is fresh and fetched_at in an
// answer equals it until a test advances the clock.
constexpr std::int64_t kNow = 1'700'000'000;
constexpr std::int64_t kForge = 10000002;
// Fixture types: Rifter reprocesses into 13333 Tritanium, 3333 Pyerite and 1333 Mexallon; Veldspar into
// 400 Tritanium per portion of 100; Gunnery (a skill) into nothing.
constexpr std::int64_t kTritanium = 34, kPyerite = 35, kMexallon = 36, kRifter = 587, kVeldspar = 1230, kGunnery = 3300;

// parse_paste and appraise through the dispatcher, against the mock market and the fixture static data.
struct Appraisal : ::testing::Test {
    // Members are destroyed in reverse order: the dispatcher goes first, while the pool, hooks,
    // states, clock and market it was set up with still exist. Keep the dispatcher last when
    // adding a member.
    testkit::MarketMock market;
    testkit::TempDir dir;
    util::FixedClock clock{kNow};
    core::SharedStates states;
    core::ShellHooks hooks;
    util::WorkerPool pool{2};
    std::unique_ptr<core::Dispatcher> dispatcher;

    // The market starts before its settings are read, and the app state and static data are in
    // place before the dispatcher is constructed from the states.
    void SetUp() override {
        market.start();
        states.app = std::make_shared<state::AppState>(dir / "datas", market.settings(), clock);
        states.sde = testkit::open_fixture_sde(dir);
        dispatcher = std::make_unique<core::Dispatcher>(states, hooks, pool, app::command_table());
    }
    Result<Json> call(std::string_view name, Json args) { return dispatcher->call(name, std::move(args)); }
    // Returns a value, so it can't use ASSERT, which needs a void function. After a failed command
    // it records the failure and gives a null Json, and the test goes on; the checks that follow
    // then fail as well.
    Json ok(std::string_view name, Json args) {
        auto answer = call(name, std::move(args));
        EXPECT_TRUE(answer.has_value()) << name << ": " << answer.error();
        return answer ? *answer : Json();
    }
    // The command's standard output is captured and dropped to keep it out of the test log. The
    // switch lasts for the rest of the test, as the app state is shared by later calls.
    void use_server(const std::string& id) {
        testing::internal::CaptureStdout();
        ok("switch_server", {{"serverId", id}});
        testing::internal::GetCapturedStdout();
    }
    // Starts from an explicit empty array, because a default Json is null and not a list. Order
    // and duplicates are kept, so a test can find its input again by index in the answer. No
    // volume is set here; the tests of that field build their items themselves.
    static Json items(std::initializer_list<std::pair<std::int64_t, std::int64_t>> list) {
        Json out = Json::array();
        for (auto [id, quantity] : list) out.push_back({{"type_id", id}, {"quantity", quantity}});
        return out;
    }
    // Leaves refineryYield out of the arguments when none is given instead of sending null, so the
    // command's own default applies. That default is 0.5, as the clamping test shows.
    Json appraise(Json list, std::optional<double> yield = std::nullopt) {
        Json args = {{"items", std::move(list)}, {"regionId", kForge}};
        if (yield) args["refineryYield"] = *yield;
        return ok("appraise", args);
    }
    // Counts from the start of the test, not since the last call. A test that makes several calls
    // has to take the count before the one it is interested in and compare.
    std::size_t order_requests() const {
        std::size_t n = 0;
        for (const auto& r : market.seen())
            if (r.path.find("/orders/") != std::string::npos) ++n;
        return n;
    }
};

// Keys come in the order the object holds them, so comparing with a vector pins the order of the
// fields in the answer as well as their names.
std::vector<std::string> keys_of(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

// ---- parse_paste ----

TEST_F(Appraisal, MatchesPastedLinesToTypes) {
    // One line for each way a name can go: English, Chinese, unknown, a ship with blueprint-style
    // percentages, and a real blueprint with plain figures. Later checks use fixed indices, which
    // is why the row count is asserted first.
    auto rows = ok("parse_paste", {{"text", "Tritanium\t100\n三钛合金\t5\nNo Such Thing\t3\nRifter\t10%\t20%\t4\nRifter Blueprint\t2\t10\t20\t5\t10"}});
    ASSERT_EQ(rows.size(), 5u);

    EXPECT_EQ(keys_of(rows[0]), (std::vector<std::string>{"type_id", "name", "name_cn", "quantity", "unit_volume", "reported_volume",
                                                          "matched", "raw_line", "me", "te", "runs", "max_runs", "is_blueprint", "line",
                                                          "reason"}));
    // The whole row is compared, so a new or changed field fails here. raw_line holds the name
    // cell without the count, line numbers start at 1, and the blueprint fields are null instead
    // of 0 for an ordinary item.
    EXPECT_EQ(rows[0], (Json{{"type_id", kTritanium}, {"name", "Tritanium"}, {"name_cn", "三钛合金"}, {"quantity", 100},
                             {"unit_volume", 0.01}, {"reported_volume", 0.0}, {"matched", true}, {"raw_line", "Tritanium"},
                             {"me", nullptr}, {"te", nullptr}, {"runs", nullptr}, {"max_runs", nullptr}, {"is_blueprint", false}, {"line", 1},
                             {"reason", nullptr}}));
    EXPECT_EQ(rows[1]["type_id"], kTritanium);  // by its Chinese name
    EXPECT_EQ(rows[1]["raw_line"], "三钛合金");

    // An unmatched row keeps the quantity that was read, 3, and repeats the pasted name. It is
    // told apart by type_id 0, matched false and a reason.
    EXPECT_EQ(rows[2], (Json{{"type_id", 0}, {"name", "No Such Thing"}, {"name_cn", nullptr}, {"quantity", 3}, {"unit_volume", 0.0},
                             {"reported_volume", 0.0}, {"matched", false}, {"raw_line", "No Such Thing"}, {"me", nullptr},
                             {"te", nullptr}, {"runs", nullptr}, {"max_runs", nullptr}, {"is_blueprint", false}, {"line", 3},
                             {"reason", "名称未匹配到任何物品或蓝图"}}));

    // Read as a blueprint line, but the type it names is a ship.
    EXPECT_EQ(rows[3]["type_id"], kRifter);
    // In this short layout the cells after the name are me, te and runs: 10%, 20% and 4 give 10,
    // 20 and 4. They stay on the row even though is_blueprint follows the matched type and is
    // false.
    EXPECT_EQ(rows[3]["me"], 10);
    EXPECT_EQ(rows[3]["te"], 20);
    EXPECT_EQ(rows[3]["runs"], 4);
    EXPECT_EQ(rows[3]["is_blueprint"], false);

    // The longer layout puts the quantity first: 2 copies, then 10 and 20, then 5, and the last
    // cell, 10, is max_runs.
    EXPECT_EQ(rows[4]["type_id"], 691);
    EXPECT_EQ(rows[4]["quantity"], 2);
    EXPECT_EQ(rows[4]["max_runs"], 10);
    EXPECT_EQ(rows[4]["is_blueprint"], true);
}

// Real pastes → the rows that name a type (with the volumes they carry) and the text of every other
// non-blank line, in paste order.
TEST_F(Appraisal, ListsEveryLineThatNamesNoTypeWithItsText) {
    // Has no equality operator: the volumes are doubles, so rows are compared field by field with
    // a floating-point tolerance.
    struct Row { std::int64_t type_id; std::int64_t quantity; double unit_volume, reported_volume; };
    struct Case {
        std::string name, paste;
        std::vector<Row> rows;
        std::vector<std::pair<std::int64_t, std::string>> unread;
    };
    const Case cases[] = {
        {"English inventory copy",
         "Tritanium\t12,345\tMineral\t\t\t123.45 m3\t61,725.00 ISK\nRifter\t2\tFrigate\t\t\t5,000 m3\t1,200,000.00 ISK",
         {{kTritanium, 12345, 0.01, 123.45}, {kRifter, 2, 2500, 5000}}, {}},
        {"Chinese inventory copy",
         "三钛合金\t12,345\t矿物\t\t\t123.45 立方米\t61,725.00 星币\n裂谷级\t2\t护卫舰\t\t\t5,000 立方米\t1,200,000.00 星币",
         {{kTritanium, 12345, 0.01, 123.45}, {kRifter, 2, 2500, 5000}}, {}},
        {"cargo scan and multibuy",
         "1000 Tritanium\n3 x Rifter\nSmall Shield Extender II x14\nMegacyte 1,200\nNo Such Thing\t3",
         {{40, 1200, 0.01, 0}},
         {{1, "1000 Tritanium"}, {2, "3 x Rifter"}, {3, "Small Shield Extender II x14"}, {5, "No Such Thing"}}},
        {"EFT fit", "[Rifter, Rifter PvP]\nDamage Control II\n\n200mm AutoCannon II, EMP S\n\nHobgoblin II x2",
         {}, {{1, "[Rifter, Rifter PvP]"}, {2, "Damage Control II"}, {4, "200mm AutoCannon II, EMP S"}, {6, "Hobgoblin II x2"}}},
        // one assembled ship in a container: the game leaves its count blank
        {"container copy",
         "Rifter\t\tFrigate\tShip\t\t\t27,289 m3\t1,200,000.00 ISK\n裂谷级\t\t护卫舰\t舰船\t\t\t27,289 立方米",
         {{kRifter, 1, 2500, 27289}, {kRifter, 1, 2500, 27289}}, {}},
        {"blueprints window", "Rifter Blueprint\t1\t10%\t20%\t∞\nRifter\t10%\t20%\t4",
         {{691, 1, 0.01, 0}, {kRifter, 1, 2500, 0}}, {}},
        {"contract copy",
         "Rifter Blueprint\t1\tFrigate Blueprint\tBlueprint\tBLUEPRINT COPY - Runs: 10 - Material Level: 10 - Productivity Level: 20\n"
         "\n裂谷级蓝图\t2\t护卫舰蓝图\t蓝图\t蓝图原件 - 材料效率：10 - 时间效率：20\nBLUEPRINT COPY",
         {{691, 1, 0.01, 0}, {691, 2, 0.01, 0}}, {{4, "BLUEPRINT COPY"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = ok("parse_paste", {{"text", c.paste}});
        std::vector<Row> rows;
        std::vector<std::pair<std::int64_t, std::string>> unread;
        // Splits the answer in one pass, so both lists keep paste order and can be compared by
        // position.
        for (const auto& r : answer) {
            if (r["matched"] == true) {
                rows.push_back({r["type_id"].get<std::int64_t>(), r["quantity"].get<std::int64_t>(),
                                r["unit_volume"].get<double>(), r["reported_volume"].get<double>()});
                continue;
            }
            EXPECT_EQ(r["type_id"], 0);
            unread.emplace_back(r["line"].get<std::int64_t>(), r["raw_line"].get<std::string>());
        }
        // The loop below indexes both lists together, so a length mismatch has to stop here. An
        // ASSERT leaves the whole test, and the cases after a mismatch are then not run.
        ASSERT_EQ(rows.size(), c.rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(rows[i].type_id, c.rows[i].type_id);
            EXPECT_EQ(rows[i].quantity, c.rows[i].quantity);
            EXPECT_DOUBLE_EQ(rows[i].unit_volume, c.rows[i].unit_volume);
            EXPECT_DOUBLE_EQ(rows[i].reported_volume, c.rows[i].reported_volume);
        }
        EXPECT_EQ(unread, c.unread);
    }
}

TEST_F(Appraisal, KeepsALineItCannotReadAsAnUnmatchedRowOfItsText) {
    auto rows = ok("parse_paste", {{"text", "Tritanium\t100\n\n3 x Rifter\n"}});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1], (Json{{"type_id", 0}, {"name", "3 x Rifter"}, {"name_cn", nullptr}, {"quantity", 0}, {"unit_volume", 0.0},
                             {"reported_volume", 0.0}, {"matched", false}, {"raw_line", "3 x Rifter"}, {"me", nullptr},
                             {"te", nullptr}, {"runs", nullptr}, {"max_runs", nullptr}, {"is_blueprint", false}, {"line", 3},
                             {"reason", "只有数量前缀「3 x」，名称后没有数量：请写成「Rifter 3」"}}));
    // A count the page would not store either: its line is no row of its figure, and says why.
    rows = ok("parse_paste", {{"text", "Tritanium\t1 000\nTritanium\t1.000"}});
    // A space between digit groups is accepted, so "1 000" is 1000. A point before three digits
    // could mean 1000 or 1, so "1.000" is refused with a reason instead of guessed.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["quantity"], 1000);
    EXPECT_EQ(rows[1]["matched"], false);
    EXPECT_EQ(rows[1]["reason"], "数量「1.000」有歧义：点号后是三位数字，可能是千位分隔，也可能是小数点；请去掉点号，或用逗号分组（如 1,000）");
}

TEST_F(Appraisal, LooksUpExactNamesTogetherAndEveryOtherNameOnce) {
    std::string paste;
    // 150 lines but three distinct names. Two match a name exactly, one English and one Chinese;
    // "tritanium" differs in case and needs the slower lookup. The repetition shows that the
    // number of statements follows the distinct names and not the lines.
    for (int i = 0; i < 50; ++i) paste += "Tritanium\t1\n类晶体胶矿\t2\ntritanium\t3\n";
    // Created after the static data is opened and right before the call, so the statements counted
    // are those of this one parse.
    auto counter = testkit::count_statements(*states.sde);
    auto rows = ok("parse_paste", {{"text", paste}});
    ASSERT_EQ(rows.size(), 150u);
    EXPECT_EQ(counter->count(), 2);  // one query for the exact names, one lookup for "tritanium"
    EXPECT_EQ(rows[0]["type_id"], kTritanium);
    EXPECT_EQ(rows[1]["type_id"], kPyerite);
    EXPECT_EQ(rows[2]["type_id"], kTritanium);
    // The name as pasted survives the match, even where its case differs from the type's own name.
    EXPECT_EQ(rows[2]["raw_line"], "tritanium");
}

// ---- appraise ----

TEST_F(Appraisal, ValuesReprocessableAndExcludedItemsApart) {
    // Two ships at yield 0.5 give the minerals of one: the base is 2 × 13333 = 26666 Tritanium and
    // half of it comes out. The skill has no recipe, which puts it on the excluded side of the
    // totals.
    auto result = appraise(items({{kRifter, 2}, {kGunnery, 1}}), 0.5);
    ASSERT_EQ(result["items"].size(), 2u);
    const auto& rifter = result["items"][0];
    EXPECT_EQ(keys_of(rifter), (std::vector<std::string>{"type_id", "name", "name_cn", "input_quantity", "has_recipe", "materials",
                                                         "input_value", "output_value", "unit_volume", "input_volume", "output_volume",
                                                         "buy_max", "sell_min", "buy_volume", "sell_volume", "buy_orders", "sell_orders",
                                                         "direct_buy_value", "direct_sell_value", "price_source", "price_status",
                                                         "unpriced_material_count"}));
    EXPECT_EQ(rifter["name"], "Rifter");
    EXPECT_EQ(rifter["name_cn"], "裂谷级");
    EXPECT_EQ(rifter["has_recipe"], true);
    ASSERT_EQ(rifter["materials"].size(), 3u);
    // Mock prices: buy at the type id, sell one above.
    EXPECT_EQ(rifter["materials"][0], (Json{{"type_id", kTritanium}, {"name", "Tritanium"}, {"name_cn", "三钛合金"}, {"base_quantity", 26666},
                                            {"output_quantity", 13333}, {"unit_price", 35.0}, {"total_price", 13333 * 35.0},
                                            {"unit_volume", 0.01}, {"total_volume", 13333 * 0.01}, {"price_status", "ok"}}));
    EXPECT_EQ(rifter["materials"][1]["type_id"], kPyerite);
    EXPECT_EQ(rifter["materials"][1]["output_quantity"], 3333);
    EXPECT_EQ(rifter["materials"][2]["type_id"], kMexallon);
    EXPECT_EQ(rifter["materials"][2]["output_quantity"], 1333);
    // Outputs are valued at the sell price, one above the type id: 466655 + 119988 + 49321 =
    // 635964. The input uses the sell price too, 588 a ship, so the gain compares like with like.
    const double output_value = 13333 * 35.0 + 3333 * 36.0 + 1333 * 37.0;
    EXPECT_DOUBLE_EQ(rifter["output_value"].get<double>(), output_value);
    EXPECT_DOUBLE_EQ(rifter["input_value"].get<double>(), 2 * 588.0);
    EXPECT_DOUBLE_EQ(rifter["unit_volume"].get<double>(), 2500.0);  // packaged, not the 27,289 m³ of an assembled hull
    EXPECT_DOUBLE_EQ(rifter["input_volume"].get<double>(), 2 * 2500.0);
    // The direct values take one side of the market each, here the buy price 587, whereas
    // input_value above uses the sell price 588.
    EXPECT_DOUBLE_EQ(rifter["direct_buy_value"].get<double>(), 2 * 587.0);
    EXPECT_EQ(rifter["buy_orders"], 1);
    EXPECT_EQ(rifter["sell_volume"], 20);
    EXPECT_EQ(rifter["price_source"], "esi");

    const auto& skill = result["items"][1];
    EXPECT_EQ(skill["has_recipe"], false);
    EXPECT_TRUE(skill["materials"].empty());
    EXPECT_EQ(skill["output_value"], 0.0);  // nothing to reprocess: an output of nothing, worth 0, not unknown

    // The skill adds nothing to the four reprocessing totals.
    EXPECT_EQ(result["refinery_yield"], 0.5);
    EXPECT_DOUBLE_EQ(result["total_input_value"].get<double>(), 2 * 588.0);
    EXPECT_DOUBLE_EQ(result["total_output_value"].get<double>(), output_value);
    // 635964 − 1176 = 634788.
    EXPECT_DOUBLE_EQ(result["gain"].get<double>(), output_value - 2 * 588.0);
    EXPECT_DOUBLE_EQ(result["total_input_volume"].get<double>(), 2 * 2500.0);
    EXPECT_DOUBLE_EQ(result["total_output_volume"].get<double>(), (13333 + 3333 + 1333) * 0.01);
    // Output volume over input volume: 17999 units at 0.01 make 179.99, against 5000 for the two
    // packaged ships, so about 0.036.
    EXPECT_DOUBLE_EQ(result["volume_ratio"].get<double>(), (13333 + 3333 + 1333) * 0.01 / (2 * 2500.0));
    EXPECT_EQ(result["reprocessable_count"], 1);
    EXPECT_EQ(result["excluded_count"], 1);
    // The skill's value and volume are reported in fields of their own: 3301 is its sell price,
    // one above its type id.
    EXPECT_DOUBLE_EQ(result["excluded_input_value"].get<double>(), 3301.0);
    EXPECT_DOUBLE_EQ(result["excluded_input_volume"].get<double>(), 0.01);
    // Unlike the reprocessing totals, the direct totals include the excluded item: 1174 + 3300 =
    // 4474 for buying, 1176 + 3301 = 4477 for selling.
    EXPECT_DOUBLE_EQ(result["total_direct_buy_value"].get<double>(), 2 * 587.0 + 3300.0);
    EXPECT_DOUBLE_EQ(result["total_direct_sell_value"].get<double>(), 2 * 588.0 + 3301.0);
    EXPECT_EQ(result["location_note"], "The Forge - 吉他 IV-4 加达里海军装配厂");
    EXPECT_EQ(result["server_tag"], "tranquility");
    EXPECT_EQ(result["server_label"], "宁静");
    EXPECT_EQ(result["fetched_at"], kNow);
    EXPECT_EQ(result["market_note"], nullptr) << "the market answered";
    // One price request per distinct type: the inputs and their materials.
    EXPECT_EQ(order_requests(), 5u);
}

// The two entries stay separate rows with their own quantities; they are not merged. Only the
// price request is shared, and the total covers both: 15 × 35 = 525.
TEST_F(Appraisal, PricesATypeGivenTwiceOnce) {
    auto result = appraise(items({{kTritanium, 10}, {kTritanium, 5}}));
    ASSERT_EQ(result["items"].size(), 2u);
    EXPECT_EQ(result["items"][0]["input_quantity"], 10);
    EXPECT_EQ(result["items"][1]["input_quantity"], 5);
    EXPECT_EQ(order_requests(), 1u);
    EXPECT_DOUBLE_EQ(result["total_direct_sell_value"].get<double>(), 15 * 35.0);
}

TEST_F(Appraisal, ClampsTheRefineryYield) {
    struct Case { std::optional<double> given; double used; std::int64_t tritanium; };
    // Above 1 counts as 1, below 0 as 0, and a missing yield as 0.5. Outputs are rounded down to
    // whole units: 13333 × 0.5 = 6666.5 gives 6666, and 13333 × 0.3 = 3999.9 gives 3999.
    const Case cases[] = {{1.5, 1.0, 13333}, {-0.2, 0.0, 0}, {std::nullopt, 0.5, 6666}, {0.3, 0.3, 3999}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.used);
        auto result = appraise(items({{kRifter, 1}}), c.given);
        EXPECT_EQ(result["refinery_yield"], c.used);
        // The base quantity is taken before the yield, so it is the same in each case. At yield 0
        // the material is still listed, with an output of 0.
        EXPECT_EQ(result["items"][0]["materials"][0]["base_quantity"], 13333);
        EXPECT_EQ(result["items"][0]["materials"][0]["output_quantity"], c.tritanium);
    }
}

TEST_F(Appraisal, ReprocessesWholePortionsOnly) {
    struct Case { std::int64_t quantity; std::int64_t base; };
    // The count is divided by the portion of 100 and the remainder dropped before multiplying by
    // 400: 250 makes two portions, so 800 and not 1000. Below one portion the base is 0, yet
    // has_recipe stays true and the material row remains.
    const Case cases[] = {{1000, 4000}, {250, 800}, {100, 400}, {99, 0}, {1, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.quantity);
        auto result = appraise(items({{kVeldspar, c.quantity}}), 1.0);
        const auto& veldspar = result["items"][0];
        EXPECT_EQ(veldspar["has_recipe"], true);
        ASSERT_EQ(veldspar["materials"].size(), 1u);
        EXPECT_EQ(veldspar["materials"][0]["type_id"], kTritanium);
        EXPECT_EQ(veldspar["materials"][0]["base_quantity"], c.base);
        EXPECT_EQ(veldspar["materials"][0]["output_quantity"], c.base);
        // The volume covers the full quantity, with the units that fill no portion: 250 Veldspar
        // take up 25 even though 50 of them yield nothing.
        EXPECT_DOUBLE_EQ(veldspar["input_volume"].get<double>(), c.quantity * 0.1);
    }
}

// The list sums the volume of every pasted line of a type (an assembled Rifter of 27,289 m³ beside two
// packaged ones, 5,000 m³ for the stack): the appraisal counts that volume, not the quantity of the type's.
TEST_F(Appraisal, CountsTheVolumeTheListGivesForAnInput) {
    auto rows = ok("parse_paste", {{"text", "Rifter\t1\t27,289 m3\nRifter\t2\t5,000 m3"}});
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0]["reported_volume"], 27289.0);
    EXPECT_EQ(rows[1]["reported_volume"], 5000.0);
    // The minerals of one hull, 179.99; the three hulls below give 539.97 in each case, as the
    // volume given for an input doesn't touch the output.
    const double output = (13333 + 3333 + 1333) * 0.01;  // at yield 1
    struct Case { const char* name; Json volume; double input; };
    // A null here means the field is left out of the request. The volume then falls back to
    // quantity times packaged volume, 3 × 2500 = 7500. A given 0 is different from none: it is
    // used as it stands, and the ratio becomes 1 instead of dividing by zero.
    const Case cases[] = {
        {"the pasted lines' sum", 32289.0, 32289.0},
        {"none given: three packaged hulls", nullptr, 3 * 2500.0},
        {"zero", 0.0, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Json item = {{"type_id", kRifter}, {"quantity", 3}};
        if (!c.volume.is_null()) item["volume"] = c.volume;
        // The skill gets a volume other than its own 0.01, which shows that the excluded total
        // also follows the given figure.
        auto result = appraise(Json::array({item, {{"type_id", kGunnery}, {"quantity", 1}, {"volume", 0.25}}}), 1.0);
        EXPECT_DOUBLE_EQ(result["items"][0]["input_volume"].get<double>(), c.input);
        EXPECT_DOUBLE_EQ(result["items"][0]["output_volume"].get<double>(), 3 * output);
        EXPECT_DOUBLE_EQ(result["total_input_volume"].get<double>(), c.input);
        EXPECT_DOUBLE_EQ(result["volume_ratio"].get<double>(), c.input > 0 ? 3 * output / c.input : 1.0);
        EXPECT_DOUBLE_EQ(result["excluded_input_volume"].get<double>(), 0.25);
    }
}

// The largest count an entry takes reprocesses exactly; a larger one is refused before anything is priced.
TEST_F(Appraisal, ReprocessesTheLargestCountExactlyAndRefusesALargerOne) {
    // 13333 × 10^12 is about 1.3 × 10^16. That fits a 64-bit integer but lies above 2^53, where a
    // double no longer holds each whole number, so the quantities have to stay integers
    // throughout.
    auto result = appraise(items({{kRifter, util::kMaxQuantity}}), 1.0);
    const auto& tritanium = result["items"][0]["materials"][0];
    EXPECT_EQ(tritanium["base_quantity"], 13333 * util::kMaxQuantity);
    EXPECT_EQ(tritanium["output_quantity"], 13333 * util::kMaxQuantity);
    // Taken after the first appraisal, which did ask the market. An unchanged count then proves
    // the refusal came before pricing.
    const std::size_t asked = market.seen_count();
    auto over = call("appraise", {{"items", items({{kRifter, util::kMaxQuantity + 1}})}, {"regionId", kForge}});
    ASSERT_FALSE(over.has_value());
    EXPECT_EQ(over.error(), "参数「items」（物品列表）无效（命令 appraise）：第 1 项的数量「1000000000001」超过上限 1,000,000,000,000");
    EXPECT_EQ(market.seen_count(), asked);
}

TEST_F(Appraisal, NamesWherePricesCameFrom) {
    // The switch comes before the manual price is saved, so the price is stored while serenity is
    // the current server, the one the appraisal then runs on.
    use_server("serenity");
    ok("save_manual_prices", {{"items", Json::array({Json::array({kTritanium, 4.5})})}});
    market.skipped_type = kGunnery;  // the market statistics know nothing of it
    // One item for each source: a manual price, which wins over the market's, a price from the
    // market statistics, a type they leave out, and a type id the static data doesn't know. The
    // manual price 4.5 gives 2 × 4.5 = 9 for the first.
    auto result = appraise(items({{kTritanium, 2}, {kRifter, 1}, {kGunnery, 1}, {999999999, 3}}));
    EXPECT_EQ(result["items"][0]["price_source"], "manual");
    EXPECT_DOUBLE_EQ(result["items"][0]["input_value"].get<double>(), 9.0);
    EXPECT_EQ(result["items"][1]["price_source"], "ceve");
    EXPECT_EQ(result["items"][2]["price_source"], "none");
    // No price gives null, not 0, so the page can tell an unknown value from a worthless item.
    EXPECT_EQ(result["items"][2]["input_value"], nullptr);
    // An unknown type: no name, no volume, still valued if priced.
    EXPECT_EQ(result["items"][3]["name"], "");
    EXPECT_EQ(result["items"][3]["name_cn"], nullptr);
    EXPECT_EQ(result["items"][3]["unit_volume"], 0.0);
    EXPECT_EQ(result["items"][3]["price_source"], "ceve");
    EXPECT_EQ(result["server_tag"], "serenity");
    EXPECT_EQ(result["location_note"], "吉他 4 - 卫星 5 - 加达里海军组装车间");
}

// A type the market fails on or has no price for counts 0, and the answer says so instead of passing
// that 0 off as a price; nothing of it is stored.
TEST_F(Appraisal, MarksRowsWithoutAPriceAndLeavesThemOutOfTheTotals) {
    struct Case { const char* server; const char* status; };
    // The two statuses mean different things: "failed" is a service that gave an error, "none" a
    // service that answered but left the type out. Both mock settings stay on for the whole test;
    // the current server decides which one matters.
    const Case cases[] = {{"tranquility", "failed"}, {"serenity", "none"}};
    market.esi_unavailable_type = kRifter;  // the game API answers 503 for it
    market.skipped_type = kRifter;          // the market statistics leave it out
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server);
        use_server(c.server);
        testing::internal::CaptureStderr();
        auto result = appraise(items({{kTritanium, 100}, {kRifter, 2}, {kGunnery, 1}}));
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(result["items"].size(), 3u);
        const auto& rifter = result["items"][1];
        EXPECT_EQ(rifter["price_status"], c.status);
        // One failed price of many is told too, naming the service; a type the market has no price for is not.
        if (c.status == std::string("failed")) {
            ASSERT_TRUE(result["market_note"].is_string()) << result["market_note"].dump();
            const auto note = result["market_note"].get<std::string>();
            // Only the start is compared. The address comes from the running mock, so the expected
            // text has to be built from it.
            EXPECT_TRUE(note.starts_with("游戏 API 市场接口（" + market.server.base_url() + "/latest）不可用（HTTP 503）：1 种物品未取到新价格"))
                << note;
        } else {
            EXPECT_EQ(result["market_note"], nullptr);
        }
        EXPECT_EQ(rifter["input_value"], nullptr);
        for (const char* key : {"buy_max", "sell_min", "direct_buy_value", "direct_sell_value"}) EXPECT_EQ(rifter[key], nullptr) << key;
        EXPECT_EQ(rifter["price_source"], "none");
        for (const auto& m : rifter["materials"]) EXPECT_EQ(m["price_status"], "ok");  // its minerals are priced
        EXPECT_EQ(result["items"][0]["price_status"], "ok");
        EXPECT_EQ(result["items"][2]["price_status"], "ok");
        EXPECT_EQ(result["unpriced_count"], 1);
        EXPECT_EQ(result["unpriced_material_count"], 0);
        // 100 × 35 for the Tritanium and 3301 for the skill, 6801 in all. The unpriced ship is
        // left out and shows up in unpriced_count instead.
        EXPECT_DOUBLE_EQ(result["total_direct_sell_value"].get<double>(), 100 * 35.0 + 3301.0);
        // Its priced minerals are worth something, yet nothing of it enters the reprocessing comparison.
        EXPECT_GT(rifter["output_value"].get<double>(), 0.0);
        // The count still includes the unpriced ship, so it says how many items have a recipe, not
        // how many entered the totals.
        EXPECT_EQ(result["reprocessable_count"], 1);
        // Its only reprocessable item unpriced: nothing to compare, so no figure at all rather than 0.
        EXPECT_EQ(result["total_input_value"], nullptr);
        EXPECT_EQ(result["total_output_value"], nullptr);
        EXPECT_EQ(result["gain"], nullptr);
        auto db = state::open_current_cache(*states.app);
        ASSERT_TRUE(db.has_value());
        auto region = c.server == std::string("serenity") ? 30000142 : kForge;
        // Serenity's lookup uses 30000142 and tranquility's the requested region. Under a wrong id
        // the lookup would find nothing whatever had been stored, and the check would prove
        // nothing. The first dereference opens the result of the query, and the optional inside it
        // is the price.
        EXPECT_EQ(*market::load_cached_price(**db, kRifter, region), std::nullopt);
    }
}

// The market down: the note counts the listed items the user asked for apart from the reprocessing outputs
// fetched beside them, never one sum of both as 物品.
TEST_F(Appraisal, CountsListedItemsApartFromReprocessingOutputsInTheMarketNote) {
    struct Case {
        const char* what;
        const char* server;
        Json list;
        bool rifter_cached;
        const char* count;
    };
    // A Rifter brings three outputs. When Tritanium is listed too, it counts as a listed item and
    // not again as an output, hence 2 and 2. With the ship's own price cached only the outputs are
    // left; the colon in that text makes sure no count of items stands before them.
    const Case cases[] = {
        {"a ship and a skill", "tranquility", items({{kRifter, 1}, {kGunnery, 1}}), false, "2 种物品及 3 种精炼产物未取到新价格"},
        {"a mineral listed beside the ship", "tranquility", items({{kTritanium, 5}, {kRifter, 1}}), false,
         "2 种物品及 2 种精炼产物未取到新价格"},
        {"the ship's own price fresh", "tranquility", items({{kRifter, 1}}), true, "：3 种精炼产物未取到新价格"},
        {"a ship and a skill on the market statistics", "serenity", items({{kRifter, 1}, {kGunnery, 1}}), false,
         "2 种物品及 3 种精炼产物未取到新价格"},
    };
    // The cases cover both services, the game API on tranquility and the market statistics on
    // serenity, so both are set to fail.
    market.esi_status = 503;
    market.marketstat_status = 503;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        use_server(c.server);
        auto db = state::open_current_cache(*states.app);
        ASSERT_TRUE(db.has_value());
        {
            // A price left by an earlier case would lower the counts, so the table is emptied
            // first. The block ends the lock before the same database is used again below.
            auto conn = (*db)->lock();
            ASSERT_TRUE(conn->exec("DELETE FROM prices").has_value());
        }
        // Stored with the clock's current time, so the price counts as fresh and the ship drops
        // out of the failed items.
        if (c.rifter_cached)
            ASSERT_TRUE(market::store_prices(**db, {{.type_id = kRifter, .region_id = kForge, .buy_max = 5, .sell_min = 6,
                                                     .fetched_at = kNow}}).has_value());
        testing::internal::CaptureStderr();
        auto result = appraise(c.list);
        testing::internal::GetCapturedStderr();
        ASSERT_TRUE(result["market_note"].is_string()) << result["market_note"].dump();
        const auto note = result["market_note"].get<std::string>();
        EXPECT_NE(note.find(c.count), std::string::npos) << note;
    }
}

// Serenity's market statistics price nothing of some types: the second appraisal within half an hour does
// not ask for them again (the priced ones are fresh in the cache), on that server only.
TEST_F(Appraisal, RemembersForAWhileWhatTheServiceCannotPrice) {
    use_server("serenity");
    market.skipped_type = kRifter;
    const Json list = items({{kTritanium, 100}, {kRifter, 2}});
    std::size_t seen = 0;
    struct Step { const char* what; std::int64_t advance_s; const char* server; std::size_t requests; std::size_t rifter; };
    // The times add up: the third step is at 29 minutes and the fourth at 31, past the half hour
    // counted from the cold start. The third step leaves the Rifter out of its request and so
    // doesn't renew the memory; otherwise the fourth would not ask for it.
    const Step steps[] = {
        {"cold", 0, "serenity", 1, 1},
        {"again at once: no request at all", 0, "serenity", 0, 0},
        {"29 minutes later: the stale prices only", 29 * 60, "serenity", 1, 0},
        {"2 minutes more: the memory has lapsed", 2 * 60, "serenity", 1, 1},
        {"dawn knows nothing of serenity's memory", 0, "dawn", 1, 1},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        clock.advance(s.advance_s);
        use_server(s.server);
        auto result = appraise(list);
        auto requests = market.seen();
        std::size_t rifter = 0;
        for (std::size_t i = seen; i < requests.size(); ++i) {
            // One request can carry typeid many times, once for each type, so the whole range
            // under that key is walked. Asking for the Rifter twice would count 2 and fail.
            auto range = requests[i].params.equal_range("typeid");
            for (auto it = range.first; it != range.second; ++it) rifter += it->second == std::to_string(kRifter);
        }
        EXPECT_EQ(requests.size() - seen, s.requests);
        EXPECT_EQ(rifter, s.rifter);
        // Moves the mark to the end of the log, so the next step looks at its own requests only.
        seen = requests.size();
        // The answer is the same whether the service was asked or the memory used: the Rifter has
        // no price.
        EXPECT_EQ(result["items"][1]["price_status"], "none");
        EXPECT_EQ(result["unpriced_count"], 1);
    }
}

// Prices the cache holds are used without asking the market; while the market failed when last asked, the
// answer says the prices are the cache's, how old they are, and when and how the service failed, never that
// they are fresh. Once the service answers again the note goes, while the count of cached prices stays.
TEST_F(Appraisal, SaysPricesCameFromTheCacheWhileTheMarketIsFailing) {
    const Json list = items({{kTritanium, 10}});
    // Fills the cache at the starting time. A price fetched during the call itself isn't counted
    // as cached.
    auto first = appraise(list);
    EXPECT_EQ(first["cached_count"], 0);
    EXPECT_EQ(first["cache_note"], nullptr);

    struct Step {
        const char* what;
        int status;            // the market's answer to the forced refresh before the appraisal
        bool says_failing;
    };
    const Step steps[] = {{"the market failed when last asked", 503, true}, {"the market answers again", 200, false}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        clock.advance(120);
        market.esi_status = step.status;
        testing::internal::CaptureStderr();
        // Refreshes Pyerite, not the Tritanium being appraised. That records how the market last
        // answered while the cached Tritanium price keeps its age.
        ok("fetch_esi_prices", {{"regionId", kForge}, {"typeIds", Json::array({kPyerite})}, {"force", true}});
        testing::internal::GetCapturedStderr();
        // Taken after the forced refresh, whose own requests would otherwise be counted against
        // the appraisal.
        const auto before = order_requests();
        auto result = appraise(list);
        EXPECT_EQ(order_requests(), before) << "a fresh cached price is not asked for";
        EXPECT_EQ(result["market_note"], nullptr);
        EXPECT_EQ(result["cached_count"], 1);
        // The time the price was first fetched, not the time of the appraisal: it stays the same
        // after 120 and after 240 seconds.
        EXPECT_EQ(result["cached_at"], kNow);
        EXPECT_EQ(result["items"][0]["price_status"], "ok");  // the cached price is kept
        if (step.says_failing) {
            ASSERT_TRUE(result["cache_note"].is_string()) << result["cache_note"].dump();
            // The two ages are measured separately: the price is 120 seconds old, so 2 minutes,
            // while the failed request was made at the present clock time, so less than one minute
            // ago.
            EXPECT_EQ(result["cache_note"].get<std::string>(),
                      "1 种物品的价格来自本地缓存（最早 2 分钟前取得），本次未询问市场服务；上次询问时（不到 1 分钟前）游戏 API 市场接口（" +
                          market.server.base_url() + "/latest）不可用（HTTP 503）");
        } else {
            EXPECT_EQ(result["cache_note"], nullptr);
        }
    }
}

TEST_F(Appraisal, ValuesAtTheBuyPriceWhenNothingIsForSale) {
    auto db = state::open_current_cache(*states.app);
    ASSERT_TRUE(db.has_value());
    // A sell_min of 0 in the cache stands for no sell order. The value then falls back to the buy
    // price, 4 × 5 = 20.
    ASSERT_TRUE(market::store_prices(**db, {{.type_id = kGunnery, .region_id = kForge, .buy_max = 5, .sell_min = 0,
                                             .order_count = 3, .fetched_at = kNow}}));
    auto result = appraise(items({{kGunnery, 4}}));
    const auto& skill = result["items"][0];
    EXPECT_EQ(skill["input_value"], 20.0);
    EXPECT_EQ(skill["sell_min"], nullptr);  // no sell order: no sell value, not one of 0
    EXPECT_EQ(skill["direct_sell_value"], nullptr);
    // With no item left that has a sell order the total is null too, the same rule as for a single
    // row.
    EXPECT_EQ(result["total_direct_sell_value"], nullptr);
    EXPECT_EQ(skill["direct_buy_value"], 20.0);
    EXPECT_EQ(order_requests(), 0u);  // fresh in the cache
}

// One type with both sides, one with sell orders only: each side's direct total leaves out the items with
// no order on it and says how many, never adding a missing side as 0.
TEST_F(Appraisal, EachDirectTotalCountsTheItemsWithoutAnOrderOnItsSide) {
    auto db = state::open_current_cache(*states.app);
    ASSERT_TRUE(db.has_value());
    ASSERT_TRUE(market::store_prices(**db, {{.type_id = kRifter, .region_id = kForge, .buy_max = 401000, .sell_min = 480000,
                                             .order_count = 3, .fetched_at = kNow},
                                            {.type_id = kGunnery, .region_id = kForge, .buy_max = 0, .sell_min = 100000,
                                             .order_count = 3, .fetched_at = kNow}}));
    struct Case { const char* name; Json list; Json buy; std::int64_t buy_left; Json sell; std::int64_t sell_left; };
    // For the two Rifters, 2 × 401000 = 802000 and 2 × 480000 = 960000; three skills add 300000 to
    // the sell side alone. The skill by itself has no buy total at all, so null is expected there,
    // while its count of 1 says why.
    const Case cases[] = {
        {"both sides", items({{kRifter, 2}}), 802000.0, 0, 960000.0, 0},
        {"a sell-only type beside", items({{kRifter, 2}, {kGunnery, 3}}), 802000.0, 1, 1260000.0, 0},
        {"the sell-only type alone", items({{kGunnery, 3}}), nullptr, 1, 300000.0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = appraise(c.list);
        EXPECT_EQ(result["total_direct_buy_value"], c.buy);
        EXPECT_EQ(result["direct_buy_unpriced_count"], c.buy_left);
        EXPECT_EQ(result["total_direct_sell_value"], c.sell);
        EXPECT_EQ(result["direct_sell_unpriced_count"], c.sell_left);
    }
}

TEST_F(Appraisal, AnswersZerosForNothingAndNotesAMissingLocation) {
    // The profile is changed and set back on the app state, so the appraisal runs on the same
    // server with just its location missing.
    auto profile = state::current_server_profile(*states.app);
    profile.default_location.reset();
    states.app->set_server(profile);
    // An empty list gives totals of 0.0. Null is kept for items that exist but have no price, so
    // the two cases stay distinct.
    auto result = appraise(Json::array());
    EXPECT_TRUE(result["items"].empty());
    for (const char* key : {"total_input_value", "total_output_value", "gain", "total_input_volume", "total_output_volume",
                            "total_direct_buy_value", "total_direct_sell_value", "excluded_input_value", "excluded_input_volume"}) {
        SCOPED_TRACE(key);
        EXPECT_EQ(result[key], 0.0);
    }
    EXPECT_EQ(result["reprocessable_count"], 0);
    EXPECT_EQ(result["excluded_count"], 0);
    EXPECT_EQ(result["volume_ratio"], 1.0);
    EXPECT_EQ(result["location_note"], "未配置估价地点");
    EXPECT_EQ(market.seen_count(), 0u);

    // Only excluded items: the reprocessing totals stay 0 and the ratio 1.
    auto only_skills = appraise(items({{kGunnery, 2}}));
    // With no reprocessable item in the list the totals are 0, unlike a list whose one
    // reprocessable item has no price, where they are null.
    EXPECT_EQ(only_skills["total_input_value"], 0.0);
    EXPECT_EQ(only_skills["gain"], 0.0);
    EXPECT_EQ(only_skills["volume_ratio"], 1.0);
    EXPECT_DOUBLE_EQ(only_skills["excluded_input_value"].get<double>(), 2 * 3301.0);
}

TEST_F(Appraisal, ReportsABadItemLikeTheDispatcher) {
    struct Case { Json items; std::string error; };
    // Covers the list itself, its entries, a missing field, wrong types and a bad range. Values
    // are not converted: "34" is no integer and 1.5 is not rounded. A volume may be 0 but not
    // negative.
    const Case cases[] = {
        {"x", "参数「items」（物品列表）无效（命令 appraise）：应为列表，收到文本 \"x\""},
        {Json::array({1}), "参数「items」（物品列表）无效（命令 appraise）：应为对象，收到整数 1"},
        {Json::array({{{"type_id", 34}}}), "参数「items」（物品列表）无效（命令 appraise）：缺少字段「quantity」"},
        {Json::array({{{"type_id", "34"}, {"quantity", 1}}}),
         "参数「items」（物品列表）无效（命令 appraise）：应为整数，收到文本 \"34\""},
        {Json::array({{{"type_id", 34}, {"quantity", 1.5}}}),
         "参数「items」（物品列表）无效（命令 appraise）：应为整数，收到小数 1.5"},
        {Json::array({{{"type_id", 34}, {"quantity", 1}, {"volume", -1.0}}}),
         "参数「items」（物品列表）无效（命令 appraise）：格式不对\n详情：invalid value: floating point `-1.0`, expected a volume of 0 or more"},
        {Json::array({{{"type_id", 34}, {"quantity", 1}, {"volume", "5"}}}),
         "参数「items」（物品列表）无效（命令 appraise）：应为数字，收到文本 \"5\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.items.dump());
        auto answer = call("appraise", {{"items", c.items}, {"regionId", kForge}});
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), c.error);
    }
    // Checked once after the loop: none of the refused calls reached the market.
    EXPECT_EQ(market.seen_count(), 0u);
}

// ---- in serve mode ----

TEST_F(Appraisal, AnswersOverTheServeEndpoint) {
    const std::string key = "0123456789abcdefghij";
    shell::EventHub events;
    shell::ServeAdapter server(*dispatcher, events, shell::ServeOptions{.key = key});
    // The port comes from the bind, so the client can be pointed at it without a fixed number that
    // might be in use.
    auto port = server.bind();
    ASSERT_TRUE(port.has_value()) << port.error();
    // From here to the join there must be no ASSERT: returning early would destroy a running
    // thread object, which ends the whole program. The answers are therefore collected first and
    // checked after the join.
    std::thread serving([&] { server.run(); });
    httplib::Client client("127.0.0.1", *port);
    client.set_read_timeout(10, 0);
    auto post = [&](const std::string& command, const Json& args) {
        return client.Post(("/ipc/" + command).c_str(), {{"X-Orvelle-Key", key}}, args.dump(), "application/json");
    };

    auto parsed = post("parse_paste", {{"text", "Tritanium\t100"}});
    auto appraised = post("appraise", {{"items", items({{kTritanium, 10}})}, {"regionId", kForge}});
    auto refused = post("appraise", {{"items", "x"}, {"regionId", kForge}});
    // The stop has to come before the join, since the thread ends when run returns.
    server.stop();
    serving.join();

    // A request that got no reply converts to false, and reading its status would then dereference
    // nothing, so this has to be asserted first.
    ASSERT_TRUE(parsed && appraised && refused);
    EXPECT_EQ(parsed->status, 200);
    EXPECT_EQ(Json::parse(parsed->body)[0]["type_id"], kTritanium);
    EXPECT_EQ(appraised->status, 200);
    // 10 Tritanium at the sell price 35.
    EXPECT_EQ(Json::parse(appraised->body)["items"][0]["direct_sell_value"], 350.0);
    // A refused command becomes status 400, with the dispatcher's error text as a Json string in
    // the body, so it's parsed before comparing.
    EXPECT_EQ(refused->status, 400);
    EXPECT_EQ(Json::parse(refused->body),
              "参数「items」（物品列表）无效（命令 appraise）：应为列表，收到文本 \"x\"");
}

}  // namespace
