// A character's planets, the P1 warehouse and the planetary dashboard with its balance analysis, on planets
// over the fixture's Broadcast Node chain, a chosen item stock and the mock market.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "inventory_fixture.hpp"
#include "planetary/planetary_reports.hpp"
#include "planetary/planets.hpp"

namespace orvelle::planetary {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

constexpr std::int64_t kBroadcastNode = 2867;
constexpr std::int64_t kWater = 3645;             // P1, 1800 s a cycle, 0.19 m³
constexpr std::int64_t kAqueousLiquids = 2268;    // P0
// Water is not among these six. A planet fed with them beside another fed with Water therefore
// needs seven kinds, and stocking Water alone leaves exactly these six short.
const std::int64_t kSixP1[] = {2389, 2390, 2392, 2396, 2397, 2398};

// Characters and planets are saved through the commands, so they pass the same clamping and
// defaults as real input. Stock and prices go straight into their tables by SQL, which lets a test
// set them again at any point between two reports.
struct Reports : testkit::WarehouseCommands {
    // Saves a new character (id 0) and returns the id the command gave it, which the tests hand to
    // planet() as owner. Planetology is the one skill that varies, because the colony limit
    // follows it: level 5 allows 6 planets, level 3 allows 4, level 0 allows 1.
    std::int64_t character(const std::string& name, int planetology = 5) {
        Json c = {{"id", 0}, {"name", name}, {"skill_planetology", planetology}, {"skill_advanced_planetology", 0},
                  {"skill_planetology_theory", 0}, {"skill_command_center_upgrades", 0}, {"skills_json", "{}"},
                  {"updated_at", 0}};
        return ok("upsert_character", {{"character", c}}).get<std::int64_t>();
    }
    // Feeds are JSON text, a list of [type id, quantity a run] pairs. Without feeds a planet that
    // has a product falls back on the product's own recipe: Water at 2 runs needs 6000 Aqueous
    // Liquids. Without either it stays unconfigured and needs nothing. The owner need not exist as
    // a character, which the test with owner 77 relies on.
    std::int64_t planet(std::int64_t owner, const std::string& name, std::optional<std::int64_t> product,
                        std::optional<std::string> feeds, std::int64_t runs) {
        Json p = default_planet_record();
        p["character_id"] = owner;
        p["name"] = name;
        p["product_p4"] = product;
        p["p1_feeds"] = feeds;
        p["runs"] = runs;
        return ok("upsert_planet", {{"planet", p}}).get<std::int64_t>();
    }
    // Sets the quantity of a type, it does not add to it. The urgency test depends on this when it
    // stocks 2, then 5, then 8 Water and expects 5 to last 2 rounds of 2.5, not 7 to last 2.8.
    void stock(std::int64_t type_id, std::int64_t quantity) {
        sql("INSERT OR REPLACE INTO item_inventory (type_id, quantity, updated_at) VALUES (" + std::to_string(type_id) +
            ", " + std::to_string(quantity) + ", 1)");
    }
    // Stamped with kNow and the region the reports are asked for, so the row serves as a fresh
    // cached price and the mock market is not needed for that type. A sell of 0 means there is no
    // sell price and the report falls back to the buy price: 10 and 0 price 7 missing units at 70,
    // while 10 and 12 price them at 84.
    void price(std::int64_t type_id, double buy, double sell) {
        sql("INSERT OR REPLACE INTO prices (type_id, region_id, buy_max, sell_min, order_count, fetched_at) VALUES (" +
            std::to_string(type_id) + ", " + std::to_string(kJita) + ", " + std::to_string(buy) + ", " +
            std::to_string(sell) + ", 1, " + std::to_string(kNow) + ")");
    }
    Json detail(std::int64_t id, Json extra = Json::object()) {
        Json args = {{"characterId", id}, {"regionId", kJita}};
        // Keys in extra overwrite those set above. Prices are fetched unless a test passes
        // withPrice false; the same holds for the two helpers below.
        args.update(extra);
        return ok("get_character_planetary_detail", args);
    }
    Json warehouse(Json extra = Json::object()) {
        Json args = {{"regionId", kJita}};
        args.update(extra);
        return ok("get_planetary_warehouse", args);
    }
    Json dashboard(Json extra = Json::object()) {
        Json args = {{"regionId", kJita}};
        args.update(extra);
        return ok("get_planetary_dashboard", args);
    }
};

// ---- balance ----

TEST(PlanetaryBalance, LevelsFollowTheCoefficientOfVariation) {
    // The cv is the population deviation over the mean. For {100, 50} the mean is 75, both values
    // lie 25 away from it, and 25 / 75 gives 0.333. A mean of about 0 gives cv 0 instead of a
    // division by it, which the pair of 1e-13 and -1e-13 checks. Values of exactly 0.15 and 0.35
    // both belong to slight_imbalance, so the two cases there guard the edges of that level.
    struct Case { std::vector<double> values; double mean, std_dev, cv; const char* level; const char* label; };
    const Case cases[] = {
        {{100, 100, 100}, 100, 0, 0, "balanced", "均衡"},
        {{100, 50}, 75, 25, 25.0 / 75, "slight_imbalance", "轻度不均"},
        {{100, 0}, 50, 50, 1, "unbalanced", "明显失衡"},
        {{1e-13, -1e-13}, 0, 1e-13, 0, "balanced", "均衡"},
        {{85, 115}, 100, 15, 0.15, "slight_imbalance", "轻度不均"},
        {{65, 135}, 100, 35, 0.35, "slight_imbalance", "轻度不均"},
        // Nothing to compare: no verdict, whatever the arithmetic gives.
        {{}, 0, 0, 0, "no_data", "无数据"},
        {{7}, 7, 0, 0, "insufficient_data", "数据不足"},
        // Nothing made anywhere: nothing to balance.
        {{0, 0}, 0, 0, 0, "no_output", "无产出"},
        {{0, 0, 0}, 0, 0, 0, "no_output", "无产出"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(Json(c.values).dump());
        auto b = p4_balance(c.values);
        // The input comes back as given, in its own order, whatever the verdict.
        EXPECT_EQ(b.values, c.values);
        EXPECT_NEAR(b.mean, c.mean, 1e-12);
        EXPECT_NEAR(b.std_dev, c.std_dev, 1e-12);
        EXPECT_NEAR(b.cv, c.cv, 1e-12);
        EXPECT_EQ(b.level, c.level);
        EXPECT_EQ(b.level_label, c.label);
    }
    // The advice texts carry the figures rounded, the cv to three places and deviation and mean to
    // two. A change of rounding or wording therefore fails here even when the numbers tested above
    // still hold.
    EXPECT_EQ(p4_balance({100, 50}).advice, "存在轻度不均衡（CV=0.333），建议微调低产出行星的采集效率，或少量增加该星球的 P1 产能。");
    EXPECT_EQ(p4_balance({100, 0}).advice,
              "⚠ 建议调整 P4 分布：当前 CV=1.000 偏高（标准差 50.00 / 平均值 50.00），部分 P1 供过于求、部分严重不足，会成为产能瓶颈。建议优先补足产出最低的行星。");
    EXPECT_EQ(p4_balance({}).advice, "没有数据，无法判断是否均衡。");
    EXPECT_EQ(p4_balance({1}).advice, "只有 1 个数据，至少需要 2 个才能比较是否均衡。");
    EXPECT_EQ(p4_balance({1, 1}).advice, "各行星产出均衡，P4 生产链供给稳定，可维持当前搭配。");
    // A NaN among the values makes mean and deviation NaN as well, and the level must still come
    // out as one of the known ones: unbalanced. In JSON the value has to be a real null, because a
    // NaN kept as a number would not compare equal to it.
    auto odd = p4_balance({1, std::nan("")});
    EXPECT_EQ(odd.level, "unbalanced");
    EXPECT_EQ(Json(odd)["values"], Json::parse("[1.0, null]"));
}

TEST_F(Reports, BalanceIsAskedForWithAnObjectOrAOneElementList) {
    EXPECT_EQ(ok("analyze_p4_balance", {{"req", {{"values", {100, 50}}}}})["level"], "slight_imbalance");
    // The outer list holds the one argument and the inner one the values. Json::array spells out
    // both, since bare braces around a single element may be read as that element itself instead
    // of a list of one.
    EXPECT_EQ(ok("analyze_p4_balance", {{"req", Json::array({Json::array({100, 0})})}})["level"], "unbalanced");
    // An empty list is a valid question and gets a cv of 0, whereas the request without the key in
    // the next check is refused.
    EXPECT_EQ(ok("analyze_p4_balance", {{"req", {{"values", Json::array()}}}})["cv"], 0.0);
    EXPECT_THAT(fails("analyze_p4_balance", {{"req", Json::object()}}), HasSubstr("缺少字段「values」"));
    EXPECT_THAT(fails("analyze_p4_balance", {{"req", {{"values", {1, "x"}}}}}), HasSubstr("应为数字，收到文本 \"x\""));
    EXPECT_EQ(ok("analyze_p4_balance", {{"req", {{"values", {0, 0}}}}})["level_label"], "无产出");
    struct Refused { Json values; std::string error; };
    // Positions in the message count from 1, so -0.5 in {5, 3, -0.5} is value 3. The refusal
    // belongs to the command: p4_balance called directly accepts a negative, as the -1e-13 case in
    // the first test shows.
    const Refused refused[] = {
        {{-1, 1}, "产出不能为负数：第 1 个值为 -1"},
        {{5, 3, -0.5}, "产出不能为负数：第 3 个值为 -0.5"},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.values.dump());
        EXPECT_EQ(fails("analyze_p4_balance", {{"req", {{"values", r.values}}}}), r.error);
    }

    // Water is stocked before 2389 but comes second in the values, because the stock is read in
    // type id order. The P0 row is filtered out. What remains, 50 and 100, has mean 75 and
    // deviation 25, hence a slight imbalance.
    stock(kWater, 100);
    stock(2389, 50);
    stock(kAqueousLiquids, 7);  // a P0: not P1 stock
    auto b = ok("analyze_p4_balance_from_stock");
    EXPECT_EQ(b["values"], Json::parse("[50.0, 100.0]"));
    EXPECT_EQ(b["level"], "slight_imbalance");
}

TEST_F(Reports, BalanceOfTooFewStockRowsGivesNoVerdict) {
    auto none = ok("analyze_p4_balance_from_stock");
    EXPECT_EQ(none["level"], "no_data");
    EXPECT_EQ(none["level_label"], "无数据");
    EXPECT_EQ(none["cv"], 0.0);
    stock(kWater, 100);
    auto one = ok("analyze_p4_balance_from_stock");
    EXPECT_EQ(one["values"], Json::parse("[100.0]"));
    EXPECT_EQ(one["level"], "insufficient_data");
    EXPECT_EQ(one["level_label"], "数据不足");
    // ElementsAre compares order as well as content. The expected order is not alphabetical, so
    // this also fixes that the report keeps its keys in the order they were added.
    std::vector<std::string> keys;
    for (auto it = one.begin(); it != one.end(); ++it) keys.push_back(it.key());
    EXPECT_THAT(keys, ElementsAre("values", "mean", "std_dev", "cv", "level", "level_label", "advice"));
}

// ---- character detail ----

TEST_F(Reports, DetailAddsTheCharactersRequirementsAcrossPlanets) {
    auto ann = character("Ann", 5);
    // Per run the planets need 40 + 60 = 100 Water. Over their own runs they need 40 × 10 + 60 × 5
    // = 700, which leaves 450 short of the 250 in stock. rounds_supported divides by the need of a
    // single run, 250 / 100 = 2.5.
    planet(ann, "A", std::nullopt, "[[3645, 40]]", 10);
    planet(ann, "B", std::nullopt, "[[3645, 60]]", 5);
    stock(kWater, 250);
    auto d = detail(ann, {{"withPrice", false}});
    EXPECT_EQ(d["character_name"], "Ann");
    EXPECT_EQ(d["max_colonies"], 6);
    EXPECT_EQ(d["planet_count"], 2);
    ASSERT_EQ(d["p1_requirements"].size(), 1u);
    const auto& r = d["p1_requirements"][0];
    EXPECT_EQ(r["quantity_per_run"], 100.0);
    EXPECT_EQ(r["total_quantity"], 700.0);
    EXPECT_EQ(r["shortage"], 450);
    EXPECT_EQ(r["rounds_supported"], 2.5);
    EXPECT_NEAR(d["p1_total_volume"].get<double>(), 700 * 0.19, 1e-9);
    // Neither planet has a product set, and each run then still counts as one unit: 10 + 5.
    EXPECT_EQ(d["total_output"], 15);
    // Not priced: the money figures are unknown, not 0.
    for (const char* key : {"total_value", "total_cost", "total_tax", "total_profit"}) EXPECT_TRUE(d[key].is_null()) << key;
    EXPECT_EQ(d["unpriced_planets"], 2);
    EXPECT_TRUE(r["unit_price"].is_null());
    EXPECT_TRUE(r["cost"].is_null());
    // 250 units last 0.625 and 0.83 rounds of the planets' own runs.
    EXPECT_EQ(d["alerts"], Json::parse(R"(["⛔ 2 颗行星的 P1 投料不足 1 轮"])"));
    // With withPrice false the market must not be asked at all. Null figures alone would not prove
    // that, since a failed request gives null too.
    EXPECT_EQ(market.seen_count(), 0u);
    EXPECT_EQ(fails("get_character_planetary_detail", {{"characterId", 999}, {"regionId", kJita}}), "未找到角色 id=999");
    EXPECT_THAT(fails("get_character_planetary_detail", {{"characterId", ann}}), HasSubstr("regionId"));
}

TEST_F(Reports, DetailBarsAreLabelledAndComparedWithTheirMean) {
    auto ann = character("Ann", 5);
    // The runs double as the output, so the three bars are 10, 20 and 30 around a mean of 20.
    for (int runs : {10, 20, 30}) planet(ann, "P" + std::to_string(runs), std::nullopt, "[[3645, 1]]", runs);
    stock(kWater, 1000);
    auto d = detail(ann, {{"withPrice", false}});
    // A bar that equals the mean counts as above it: P20 is marked true. The bars keep the order
    // in which the planets were saved.
    EXPECT_EQ(d["p4_bar_mean"], 20.0);
    EXPECT_EQ(d["p4_bars"], Json::parse(R"([{"label": "P10", "value": 10.0, "above_mean": false},
        {"label": "P20", "value": 20.0, "above_mean": true}, {"label": "P30", "value": 30.0, "above_mean": true}])"));
}

TEST_F(Reports, DetailAlertsFollowTheColonyLimitAndFeeds) {
    // The second case has 5 planets against a limit of 3 + 1 = 4. In the third, level -2 is saved
    // as 0, so the limit is 1 and the alert names level 0.
    struct Case { int skill; int planets; int shown_skill; std::vector<std::string> alerts; };
    const std::vector<Case> cases = {
        {5, 0, 5, {"ℹ 该角色尚无行星 —— 点击「新增行星」开始配置"}},
        {3, 5, 3, {"⚠ 行星数 5 超过可殖民上限 4（行星统筹 3 级）"}},
        {-2, 2, 0, {"⚠ 行星数 2 超过可殖民上限 1（行星统筹 0 级）"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.skill);
        auto id = character("Pilot " + std::to_string(c.skill), c.skill);
        for (int n = 0; n < c.planets; ++n) planet(id, "P" + std::to_string(n), std::nullopt, "[[3645, 1]]", 1);
        // Far more than the planets use, so that no alert about short feeds joins the list. The
        // check below compares the whole list and would fail on an extra entry.
        stock(kWater, 100000);
        auto d = detail(id, {{"withPrice", false}});
        EXPECT_EQ(d["alerts"], Json(c.alerts));
        EXPECT_EQ(d["skill_planetology"], c.shown_skill);  // the stored level (saving clamps it)
    }
    // A stored level out of range, as another tool may write it: the limit clamps, the alert shows it.
    auto nine = character("Nine", 5);
    // SQL goes round the clamping that saving does and leaves a 9 in the table. The limit then has
    // to be clamped when the report reads it, to 6 and not 10.
    sql("UPDATE characters SET skill_planetology = 9 WHERE id = " + std::to_string(nine));
    // These planets have one run but neither product nor feeds, and this report counts them as
    // short of a round. That is where the second alert about 7 planets comes from, with no stock
    // involved.
    for (int n = 0; n < 7; ++n) planet(nine, "N" + std::to_string(n), std::nullopt, std::nullopt, 1);
    auto d = detail(nine, {{"withPrice", false}});
    EXPECT_EQ(d["max_colonies"], 6);
    EXPECT_EQ(d["alerts"], Json::parse(R"(["⚠ 行星数 7 超过可殖民上限 6（行星统筹 9 级）", "⛔ 7 颗行星的 P1 投料不足 1 轮"])"));
}

// ---- warehouse ----

TEST_F(Reports, WarehouseUrgencyFollowsTheRoundsTheStockLasts) {
    // With 2.5 needed a round, 2 in stock last 2 / 2.5 = 0.8 rounds and the missing 0.5 is rounded
    // up to 1 unit to buy. Stock of 5 lasts 2 rounds and 8 lasts 3.2. Less than one round is
    // critical, 2 rounds are low and 3.2 are ok.
    struct Case { std::int64_t stock; std::int64_t shortage; double rounds; const char* urgency; };
    const Case cases[] = {{2, 1, 0.8, "critical"}, {5, 0, 2, "low"}, {8, 0, 3.2, "ok"}};
    auto ann = character("Ann");
    planet(ann, "A", std::nullopt, "[[3645, 2.5]]", 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stock);
        stock(kWater, c.stock);
        auto w = warehouse({{"withPrice", false}});
        ASSERT_EQ(w["rows"].size(), 1u);
        const auto& row = w["rows"][0];
        EXPECT_EQ(row["need_per_round"], 2.5);
        EXPECT_EQ(row["shortage"], c.shortage);
        EXPECT_NEAR(row["rounds_supported"].get<double>(), c.rounds, 1e-12);
        EXPECT_EQ(row["days_supported"], row["rounds_supported"]);  // no batch time: a round counts a day
        EXPECT_EQ(row["urgency"], c.urgency);
        // Without prices a shortfall costs an unknown amount; nothing short costs nothing.
        EXPECT_EQ(row["buy_value"], c.shortage > 0 ? Json(nullptr) : Json(0.0));
    }
}

TEST_F(Reports, WarehouseCountsDaysByTheLongestBatchAndPricesTheShortfall) {
    auto ann = character("Ann");
    planet(ann, "Water", kWater, "[[2268, 1]]", 96);  // 96 cycles of 1800 s: 48 hours
    planet(ann, "Other", std::nullopt, "[[2389, 7], [2390, 7]]", 1);
    // The Water planet takes 1 a run over 96 runs, so a round needs 96 and 144 last 1.5 rounds.
    // The longest batch takes 48 hours, so a round counts as 2 days and the stock lasts 3.
    stock(kAqueousLiquids, 144);
    price(2389, 10, 0);
    price(2390, 10, 12);
    price(kAqueousLiquids, 1, 2);
    price(kWater, 5, 6);
    auto w = warehouse();
    EXPECT_EQ(w["round_hours"], 48.0);
    ASSERT_EQ(w["rows"].size(), 3u);
    // 2389 and 2390 both run out at once (0 rounds): type id order; then the P0 with 1.5 rounds.
    EXPECT_EQ(w["rows"][0]["type_id"], 2389);
    EXPECT_EQ(w["rows"][0]["buy_value"], 70.0);
    EXPECT_EQ(w["rows"][1]["type_id"], 2390);
    EXPECT_EQ(w["rows"][1]["buy_value"], 84.0);
    EXPECT_EQ(w["rows"][2]["rounds_supported"], 1.5);
    EXPECT_EQ(w["rows"][2]["days_supported"], 3.0);
    // Just the shortfalls add up, 70 + 84. The P0 has a price too, but nothing of it is missing,
    // so it adds 0.
    EXPECT_EQ(w["total_buy_value"], 154.0);
    EXPECT_EQ(w["critical_count"], 2);
    EXPECT_EQ(w["low_count"], 1);
    EXPECT_EQ(w["alerts"], Json::parse(R"(["⛔ 2 种 P1 材料库存不足 1 轮，将立即断料", "⚠ 1 种 P1 材料仅够 1~3 轮",
        "🛒 补齐一轮缺口预计需 154.00 ISK"])"));
    EXPECT_EQ(w["sufficiency"].size(), 3u);
    // The mean of the rounds of the three rows: (0 + 0 + 1.5) / 3.
    EXPECT_EQ(w["sufficiency_mean"], 0.5);

    // Replaces the earlier price of 10, which moves the amount in the alert from plain ISK to
    // units of a hundred million. The shortfall becomes 7 × 123,460,000 + 84 = 864,220,084, shown
    // as 8.64.
    price(2389, 123460000, 0);
    EXPECT_EQ(warehouse()["alerts"][2], "🛒 补齐一轮缺口预计需 8.64 亿 ISK");  // 7 × 1.2346 亿
    auto unpriced = warehouse({{"withPrice", false}});
    EXPECT_TRUE(unpriced["total_buy_value"].is_null());
    EXPECT_TRUE(unpriced["rows"][0]["buy_price"].is_null());
    EXPECT_TRUE(unpriced["rows"][0]["buy_value"].is_null());
    // Three rows lack a price here, but the count is 2. The P0 row is short of nothing, so its
    // missing price leaves no gap in the total.
    EXPECT_EQ(unpriced["unpriced_count"], 2);
    EXPECT_EQ(unpriced["alerts"].size(), 3u);
    EXPECT_THAT(unpriced["alerts"][2].get<std::string>(), HasSubstr("2 种无价格"));
}

// One missing input at a time: a price that did not come is null, the shortfall it prices is unknown, the
// total leaves it out and names it, and the market's note leads the alerts whenever the market was the cause.
TEST_F(Reports, WarehouseLeavesOutWhatHasNoPriceAndSaysWhy) {
    // The fields with defaults say what the market does in a case, the ones after them what the
    // report must then show. An unset total means it must be null: with no priced shortfall left
    // there is nothing to sum, and 0 would read as nothing to buy.
    struct Case {
        const char* what;
        int status = 200;
        std::int64_t unavailable = 0;
        std::vector<std::int64_t> cached;    // fresh prices in the cache
        std::vector<std::int64_t> unpriced;  // rows without a price
        std::optional<double> total;
        const char* buy_alert;
        bool note = false;
    };
    // 2389 sells at 2390 on the mock, 2390 at 2391; 7 of each are short.
    const Case cases[] = {
        {"every price came", 200, 0, {}, {}, 7 * 2390.0 + 7 * 2391.0, "🛒 补齐一轮缺口预计需 3.35 万 ISK"},
        {"one type's market failed", 200, 2389, {}, {2389}, 7 * 2391.0,
         "🛒 补齐一轮缺口预计需 1.67 万 ISK，另有 1 种无价格（2389 名）未计入", true},
        {"the market is down", 503, 0, {}, {2389, 2390}, std::nullopt,
         "🛒 补齐一轮缺口的金额未知：缺口的 2 种无价格（2389 名、2390 名），未计入", true},
        {"the market is down, one price cached", 503, 0, {2390}, {2389}, 7 * 12.0,
         "🛒 补齐一轮缺口预计需 84.00 ISK，另有 1 种无价格（2389 名）未计入", true},
    };
    auto ann = character("Ann");
    planet(ann, "Other", std::nullopt, "[[2389, 7], [2390, 7]]", 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Prices fetched in one case would otherwise be found in the cache by the next, and its
        // market failure would go unnoticed.
        sql("DELETE FROM prices");
        for (auto id : c.cached) price(id, 10, 12);
        // Both switches are set in each case, also to their harmless values, because the mock
        // keeps them from one case to the next.
        market.esi_status = c.status;
        market.esi_unavailable_type = c.unavailable;
        // What the command writes to stderr while the market fails is captured and dropped, to
        // keep it out of the test log. The capture has to end before the checks, or their own
        // output could be swallowed with it.
        testing::internal::CaptureStderr();
        auto w = warehouse();
        testing::internal::GetCapturedStderr();
        ASSERT_EQ(w["rows"].size(), 2u);
        std::vector<std::int64_t> unpriced;
        for (const auto& row : w["rows"]) {
            SCOPED_TRACE(row.dump());
            // One missing price blanks three fields at once: sell price, buy price and the value
            // of the shortfall. A row with some of them null and others not fails here.
            const bool missing = row["sell_price"].is_null();
            EXPECT_EQ(row["buy_price"].is_null(), missing);
            EXPECT_EQ(row["buy_value"].is_null(), missing);
            if (missing) unpriced.push_back(row["type_id"]);
        }
        EXPECT_EQ(unpriced, c.unpriced);
        EXPECT_EQ(w["unpriced_count"], static_cast<std::int64_t>(c.unpriced.size()));
        if (c.total) {
            EXPECT_EQ(w["total_buy_value"], *c.total);
        } else {
            EXPECT_TRUE(w["total_buy_value"].is_null()) << w["total_buy_value"];
        }
        // "2389 名" in the expected alert stands for that row's display name.
        std::string expected = c.buy_alert;
        // The display names come from the report itself, the Chinese one if there is one, so the
        // expected text does not depend on the item data. One replacement a row is enough, since
        // an expected alert names a type at most once.
        for (const auto& row : w["rows"]) {
            const std::string mark = std::to_string(row["type_id"].get<std::int64_t>()) + " 名";
            const std::string name = row["name_cn"].is_string() ? row["name_cn"].get<std::string>() : row["name"].get<std::string>();
            if (auto at = expected.find(mark); at != std::string::npos) expected.replace(at, mark.size(), name);
        }
        std::string alerts;
        for (const auto& a : w["alerts"]) alerts += a.get<std::string>() + "\n";
        // The newline after the expected text forces the alert to end there. Without it, the alert
        // of the fully priced case would also match one that goes on to name types without a
        // price.
        EXPECT_THAT(alerts, HasSubstr(expected + "\n"));
        EXPECT_EQ(w["market_note"].is_string(), c.note) << w["market_note"];
        if (c.note) {
            EXPECT_THAT(w["alerts"][0].get<std::string>(), ::testing::StartsWith("⚠ 游戏 API 市场接口（"));
        }
    }
}

TEST_F(Reports, DashboardProfitOfAPlanetWithoutAPriceIsUnknown) {
    struct Case {
        const char* what;
        int status = 200;
        std::int64_t unavailable = 0;
        bool second_planet = false;  // a fully priced planet beside it
        std::optional<double> profit;
        std::int64_t unpriced_planets = 0;
        bool note = false;
    };
    // The water planet: 2 runs of 40 Water from 6000 Aqueous Liquids; on the mock Water sells at 3646 and the
    // liquids at 2269. The other planet makes Water from one 2389 a run (at 2390): 40 × 3646 less 4 % tax, less 2 × 2390.
    const double water = 40 * 3646.0 - 6000 * 2269.0 - 0.04 * 40 * 3646.0;
    const Case cases[] = {
        {"every price came", 200, 0, false, water},
        {"the product's market failed", 200, kWater, false, std::nullopt, 1, true},
        {"the feed's market failed", 200, kAqueousLiquids, false, std::nullopt, 1, true},
        {"the market is down", 503, 0, false, std::nullopt, 1, true},
        // The priced planet's profit alone would pass for the round's: unknown while a planet's is.
        {"the feed failed beside a priced planet", 200, kAqueousLiquids, true, std::nullopt, 1, true},
    };
    auto ann = character("Ann");
    planet(ann, "W", kWater, std::nullopt, 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The added planet stays on the board for the rest of the loop, so a case with a second
        // planet has to come after those that expect one planet.
        if (c.second_planet) planet(ann, "Plain", kWater, "[[2389, 1]]", 2);
        sql("DELETE FROM prices");
        market.esi_status = c.status;
        market.esi_unavailable_type = c.unavailable;
        testing::internal::CaptureStderr();
        auto d = dashboard();
        testing::internal::GetCapturedStderr();
        if (c.profit) {
            EXPECT_NEAR(d["round_gross_profit"].get<double>(), *c.profit, 1e-6);
        } else {
            EXPECT_TRUE(d["round_gross_profit"].is_null()) << d["round_gross_profit"];
        }
        EXPECT_EQ(d["unpriced_planets"], c.unpriced_planets);
        EXPECT_EQ(d["market_note"].is_string(), c.note) << d["market_note"];
        if (c.note) {
            EXPECT_THAT(d["alerts"][0].get<std::string>(), ::testing::StartsWith("⚠ 游戏 API 市场接口（"));
        }
        // Both planets make Water and share one product row. The row's profit is therefore unknown
        // as soon as one of them lacks a price, even though the other could be priced in full.
        ASSERT_EQ(d["p4_rows"].size(), 1u);
        EXPECT_EQ(d["p4_rows"][0]["gross_profit"].is_null(), c.unpriced_planets > 0);
    }
}

// The character's page: a planet short of a price has unknown figures (null) and is left out of the totals,
// which say how many planets they leave out; with no running planet priced the totals are unknown too.
TEST_F(Reports, DetailFiguresOfAPlanetWithoutAPriceAreUnknown) {
    struct Case {
        const char* what;
        int status = 200;
        std::int64_t unavailable = 0;
        bool second_planet = false;
        std::optional<double> profit;
        std::int64_t unpriced_planets = 0;
        bool note = false;
    };
    // As on the dashboard: the water planet makes 40 Water from 6000 Aqueous Liquids, the plain one from two 2389.
    const double water = 40 * 3646.0 - 6000 * 2269.0 - 0.04 * 40 * 3646.0;
    const Case cases[] = {
        {"every price came", 200, 0, false, water},
        {"the product's market failed", 200, kWater, false, std::nullopt, 1, true},
        {"the feed's market failed", 200, kAqueousLiquids, false, std::nullopt, 1, true},
        {"the market is down", 503, 0, false, std::nullopt, 1, true},
        // The priced planet's profit alone would pass for the round's: unknown while a planet's is.
        {"the feed failed beside a priced planet", 200, kAqueousLiquids, true, std::nullopt, 1, true},
    };
    auto ann = character("Ann");
    planet(ann, "W", kWater, std::nullopt, 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // As in the dashboard test, the second planet remains once saved, which is why its case is
        // the last one.
        if (c.second_planet) planet(ann, "Plain", kWater, "[[2389, 1]]", 2);
        sql("DELETE FROM prices");
        market.esi_status = c.status;
        market.esi_unavailable_type = c.unavailable;
        testing::internal::CaptureStderr();
        auto d = detail(ann);
        testing::internal::GetCapturedStderr();
        if (c.profit) {
            EXPECT_NEAR(d["total_profit"].get<double>(), *c.profit, 1e-6);
            EXPECT_NEAR(d["total_value"].get<double>(), 40 * 3646.0, 1e-6);
        } else if (c.second_planet) {
            // The sums are the priced planet's, the other counted; a profit of part of them is none.
            EXPECT_NEAR(d["total_value"].get<double>(), 40 * 3646.0, 1e-6);
            EXPECT_TRUE(d["total_profit"].is_null()) << d["total_profit"];
        } else {
            // Even when just the product lacks a price, total_cost is null although the liquids
            // were priced: an unpriced planet is left out of the sums as a whole, and no other
            // planet is there to fill them.
            for (const char* key : {"total_value", "total_cost", "total_tax", "total_profit"})
                EXPECT_TRUE(d[key].is_null()) << key << " " << d[key];
        }
        EXPECT_EQ(d["unpriced_planets"], c.unpriced_planets);
        EXPECT_EQ(d["market_note"].is_string(), c.note) << d["market_note"];
        if (c.note) {
            EXPECT_THAT(d["alerts"][0].get<std::string>(), ::testing::StartsWith("⚠ 游戏 API 市场接口（"));
        }
        // Planets are listed in the order they were saved, so index 0 is the water planet also
        // when the second one is present.
        const Json& w = d["planets"][0];
        EXPECT_EQ(w["gross_profit"].is_null(), c.unpriced_planets > 0);  // the water planet is the unpriced one
        // A feed or product whose price did not come reads null, as does everything made from it.
        for (const auto& feed : w["p1_feeds"]) {
            // A type is priced when the market answers and the type is not the one switched off.
            // Where a case switches none off, the 0 in unavailable matches no type id.
            const bool priced = c.status == 200 && feed["type_id"] != c.unavailable;
            EXPECT_EQ(feed["unit_price"].is_null(), !priced) << feed.dump();
            EXPECT_EQ(feed["cost"].is_null(), !priced) << feed.dump();
        }
        // The customs tax is a share of the output value, so it needs the product's price and not
        // that of the feeds. With just the feed missing both stay known while the profit is null.
        const bool product_priced = c.status == 200 && c.unavailable != kWater;
        EXPECT_EQ(w["output_value"].is_null(), !product_priced);
        EXPECT_EQ(w["customs_tax"].is_null(), !product_priced);
        for (const auto& r : d["p1_requirements"]) {
            const bool priced = c.status == 200 && r["type_id"] != c.unavailable;
            EXPECT_EQ(r["cost"].is_null(), !priced) << r.dump();
        }
    }
}

// The chart of the planets' profits: a planet whose profit is unknown has a bar without a value, counted apart,
// and the mean of the others alone is no mean of the chart: unknown too.
TEST_F(Reports, DashboardBarOfAnUnknownProfitHasNoValue) {
    auto ann = character("Ann");
    planet(ann, "W", kWater, std::nullopt, 2);
    planet(ann, "Plain", kWater, "[[2389, 1]]", 2);
    market.esi_unavailable_type = kAqueousLiquids;
    testing::internal::CaptureStderr();
    auto d = dashboard();
    testing::internal::GetCapturedStderr();
    // Two runs make 40 Water less 4 % tax, 140,006.40, from two units of 2389 at 2390 each:
    // 135,226.40.
    const double plain = 40 * 3646.0 * 0.96 - 2 * 2390.0;
    ASSERT_EQ(d["bars"].size(), 2u);
    EXPECT_EQ(d["bars"][0], Json::parse(R"({"label": "W", "value": null, "above_mean": false})"));
    EXPECT_EQ(d["bars"][1]["label"], "Plain");
    EXPECT_NEAR(d["bars"][1]["value"].get<double>(), plain, 1e-6);
    // False although this is the one bar with a value. The mean is unknown, so there is nothing to
    // stand above.
    EXPECT_EQ(d["bars"][1]["above_mean"], false);
    EXPECT_TRUE(d["bar_mean"].is_null()) << d["bar_mean"];
    EXPECT_EQ(d["unpriced_bars"], 1);
    const Json& w = d["planets"][0];
    // The cost needs the liquids' price and the profit needs the cost, so both are null, while the
    // output value rests on the Water price alone and is still known.
    for (const char* key : {"p1_cost", "gross_profit"}) EXPECT_TRUE(w[key].is_null()) << key;
    EXPECT_NEAR(w["output_value"].get<double>(), 40 * 3646.0, 1e-6);

    market.esi_status = 503;  // nothing priced: no bar has a value, nor has the mean
    // The first dashboard left the prices it fetched in the cache, and they would still be used
    // with the market down. They have to go, or the second planet would keep its value.
    sql("DELETE FROM prices");
    testing::internal::CaptureStderr();
    d = dashboard();
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(d["bar_mean"].is_null());
    EXPECT_EQ(d["unpriced_bars"], 2);
    for (const auto& bar : d["bars"]) EXPECT_TRUE(bar["value"].is_null());
}

TEST_F(Reports, WarehouseShowsTheBuyAlertInHundredMillions) {
    auto ann = character("Ann");
    planet(ann, "A", std::nullopt, "[[2389, 1]]", 1);
    price(2389, 0, 123460000);
    // One unit is short at a sell price of 123,460,000, shown as 1.23 hundred millions. The buy
    // alert sits at index 1 here, not 2 as in the test with three rows, because no material is
    // merely low.
    EXPECT_EQ(warehouse()["alerts"][1], "🛒 补齐一轮缺口预计需 1.23 亿 ISK");
}

TEST_F(Reports, WarehouseWithoutFedPlanetsSaysSo) {
    auto ann = character("Ann");
    // The planet has 3 runs, but with neither feeds nor product there is nothing to multiply them
    // with. It gives no row, and the mean over no rows is 0 rather than a division by zero.
    planet(ann, "Idle", std::nullopt, std::nullopt, 3);
    auto w = warehouse();
    EXPECT_EQ(w["rows"], Json::array());
    EXPECT_EQ(w["sufficiency_mean"], 0.0);
    EXPECT_EQ(w["alerts"], Json::parse(R"(["ℹ 尚未配置行星投料 —— 请先到「各号详情」填写"])"));
}

// ---- dashboard ----

TEST_F(Reports, DashboardWithoutPlanets) {
    auto d = dashboard();
    EXPECT_EQ(d["p4_slots"], 0);
    EXPECT_EQ(d["balance"]["level"], "no_data");
    EXPECT_EQ(d["balance"]["level_label"], "无数据");
    // The level is the one p4_balance gives for an empty list, but the advice is the dashboard's
    // own and speaks of planets, where p4_balance speaks of data.
    EXPECT_EQ(d["balance"]["advice"], "还没有在产的 P4 行星，无法判断各行星产出是否均衡。");
    EXPECT_EQ(d["cv"], 0.0);
    EXPECT_EQ(d["stock_rounds"], 0.0);
    EXPECT_EQ(d["capacity_gauge"], Json::parse(R"({"ratio": 0.0, "level": "normal", "label": "宽松"})"));
    EXPECT_EQ(d["alerts"], Json::parse(R"(["ℹ 尚未配置任何 P4 行星 —— 请到「各号详情」新增角色与行星并填写投料"])"));
}

// Broadcast Node planets fed one Water a run (0.19 m³): each run makes one node.
constexpr const char* kOneWater = "[[3645, 1]]";

TEST_F(Reports, DashboardJudgesBalanceOnlyAcrossTwoOrMoreProducingPlanets) {
    auto ann = character("Ann");
    // The same board grows through the test: an unconfigured planet, then one P4 planet, then a
    // second. The first has a run but no product and must stay out of the compared values at each
    // step.
    planet(ann, "Idle", std::nullopt, std::nullopt, 1);
    auto idle = dashboard({{"withPrice", false}});
    EXPECT_EQ(idle["balance"]["level"], "no_data");
    EXPECT_EQ(idle["balance"]["values"], Json::array());

    planet(ann, "N1", kBroadcastNode, kOneWater, 40);
    auto one = dashboard({{"withPrice", false}});
    EXPECT_EQ(one["balance"]["values"], Json::parse("[40.0]"));
    EXPECT_EQ(one["balance"]["level"], "insufficient_data");
    EXPECT_EQ(one["balance"]["level_label"], "数据不足");
    EXPECT_EQ(one["balance"]["advice"], "只有 1 颗在产的 P4 行星，至少需要 2 颗才能比较产出是否均衡。");
    EXPECT_EQ(one["cv"], 0.0);
    // The unconfigured planet is no imbalance either.
    for (const auto& a : one["alerts"]) EXPECT_THAT(a.get<std::string>(), ::testing::Not(HasSubstr("P4 分布")));

    planet(ann, "N2", kBroadcastNode, kOneWater, 40);
    auto two = dashboard({{"withPrice", false}});
    EXPECT_EQ(two["balance"]["values"], Json::parse("[40.0, 40.0]"));
    EXPECT_EQ(two["balance"]["level"], "balanced");
    EXPECT_EQ(two["balance"]["level_label"], "均衡");
}

// Two P4 planets saved with runs 0 make nothing: no units counted, and no verdict of any kind.
TEST_F(Reports, DashboardGivesNoVerdictOnIdlePlanets) {
    auto ann = character("Ann");
    planet(ann, "N1", kBroadcastNode, std::nullopt, 0);
    planet(ann, "N2", kBroadcastNode, std::nullopt, 0);
    auto d = dashboard({{"withPrice", false}});
    EXPECT_EQ(d["total_p4_output"], 0);
    for (const auto& row : d["planets"]) {
        // Runs of 0 must come back as 0. If they were raised to 1, both planets would show output
        // and the balance would compare them.
        EXPECT_EQ(row["runs"], 0);
        EXPECT_EQ(row["output_qty"], 0);
    }
    EXPECT_EQ(d["balance"]["values"], Json::array());
    EXPECT_EQ(d["balance"]["level"], "no_data");
    EXPECT_EQ(d["p1_need_kinds"], 0);
    for (const auto& a : d["alerts"]) {
        EXPECT_THAT(a.get<std::string>(), ::testing::Not(HasSubstr("均衡")));
        EXPECT_THAT(a.get<std::string>(), ::testing::Not(HasSubstr("失衡")));
    }
    // Idle, they are short of nothing.
    for (const auto& a : detail(ann, {{"withPrice", false}})["alerts"]) EXPECT_THAT(a.get<std::string>(), ::testing::Not(HasSubstr("投料不足")));
}

// A mixed plan: P4 planets are compared with each other, never with the units of a P1 or P2 planet.
TEST_F(Reports, DashboardBalancesP4PlanetsOnly) {
    struct Case { std::string what; std::vector<std::pair<std::int64_t, std::int64_t>> planets; Json values; const char* level; };
    const std::vector<Case> cases = {
        // 40 nodes on each P4 planet; the Water planets make 20 × 3 = 60 and 20 × 600 = 12,000 units.
        {"two P4 beside two P1", {{kBroadcastNode, 40}, {kBroadcastNode, 40}, {kWater, 3}, {kWater, 600}}, Json::parse("[40.0, 40.0]"), "balanced"},
        {"unequal P4 beside a P1", {{kBroadcastNode, 10}, {kBroadcastNode, 100}, {kWater, 3}}, Json::parse("[10.0, 100.0]"), "unbalanced"},
        {"P1 only", {{kWater, 3}, {kWater, 600}}, Json::array(), "no_data"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs a board of its own, since planets left from an earlier one would join
        // the compared values.
        sql("DELETE FROM planets");
        auto ann = character("Ann " + c.what);
        for (auto [product, runs] : c.planets)
            planet(ann, "P" + std::to_string(product) + "x" + std::to_string(runs), product, product == kBroadcastNode ? std::optional<std::string>(kOneWater) : std::nullopt, runs);
        auto d = dashboard({{"withPrice", false}});
        EXPECT_EQ(d["balance"]["values"], c.values);
        EXPECT_EQ(d["balance"]["level"], c.level);
        // One ⚠ before the imbalance advice, not two.
        for (const auto& a : d["alerts"]) EXPECT_THAT(a.get<std::string>(), ::testing::Not(HasSubstr("⚠ ⚠")));
        // For 10 and 100 the mean is 55 and the deviation 45, so the cv is 0.818. The advice
        // already begins with the warning sign and goes into the alerts unchanged, which is why a
        // second sign would show up as doubled.
        if (std::string(c.level) == "unbalanced") {
            const auto advice = d["balance"]["advice"].get<std::string>();
            EXPECT_THAT(d["alerts"].get<std::vector<std::string>>(), ::testing::Contains(advice));
            EXPECT_THAT(advice, ::testing::StartsWith("⚠ 建议调整 P4 分布：当前 CV=0.818"));
        }
    }
}

TEST_F(Reports, DashboardGaugeReadsTheFullestPlanet) {
    struct Case { std::int64_t runs; const char* level; const char* label; };
    // 760 runs of 50 m³ fill 38000 of 40000, 95 %; 600 fill 75 % and 100 fill 12.5 %. 900 runs
    // would need 45000, so the planet is cut and the gauge turns tight. The level stays normal up
    // to that point, and the label alone tells the fuller planets apart.
    const Case cases[] = {{760, "normal", "满载"}, {600, "normal", "较满"}, {100, "normal", "宽松"}, {900, "tight", "有行星超容"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.runs);
        sql("DELETE FROM planets");
        planet(1, "Gauge", std::nullopt, "[[2867, 1]]", c.runs);  // 50 m³ a run into 40000
        planet(1, "Idle", std::nullopt, std::nullopt, 1);          // no feeds: never counted as cut
        auto d = dashboard({{"withPrice", false}});
        EXPECT_EQ(d["capacity_gauge"]["level"], c.level);
        EXPECT_EQ(d["capacity_gauge"]["label"], c.label);
        // Both gauges must agree on the whole object, ratio included, not just on level and label.
        EXPECT_EQ(d["storage_gauge"], d["capacity_gauge"]);
        EXPECT_EQ(d["clamped_planets"], std::string(c.level) == "tight" ? 1 : 0);
    }
}

TEST_F(Reports, DashboardNamesShortMaterialsAndCharactersOverTheirLimit) {
    auto ann = character("Ann", 0);
    std::string feeds = "[";
    // Builds [[2389, 10],[2390, 10],...]. The text starts with one bracket, so a length above 1
    // means an entry is already there and a comma is due.
    for (auto id : kSixP1) feeds += (feeds.size() > 1 ? "," : "") + std::string("[") + std::to_string(id) + ", 10]";
    feeds += "]";
    planet(ann, "Six", kBroadcastNode, feeds, 1);
    planet(ann, "Idle", std::nullopt, std::nullopt, 1);
    planet(77, "Orphan", std::nullopt, "[[3645, 1]]", 1);
    stock(kWater, 10);
    auto d = dashboard({{"withPrice", false}});
    // Six kinds from the first planet and Water from the orphan. The 10 Water in stock cover 1 a
    // round ten times, so Water is the one kind that is not short.
    EXPECT_EQ(d["p1_need_kinds"], 7);
    EXPECT_EQ(d["p1_ok_kinds"], 1);
    ASSERT_EQ(d["short_materials"].size(), 6u);
    auto names = d["short_materials"].get<std::vector<std::string>>();
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    // The count and the rows differ on purpose. An owner without a stored character is not counted
    // as one, but its planet still gets a row with a name made from the id and the colony limit of
    // level 0.
    EXPECT_EQ(d["character_count"], 1);
    EXPECT_EQ(d["p4_slots"], 1);
    ASSERT_EQ(d["character_rows"].size(), 2u);
    EXPECT_EQ(d["character_rows"][0]["max_colonies"], 1);
    EXPECT_EQ(d["character_rows"][1]["name"], "角色 77");
    EXPECT_EQ(d["character_rows"][1]["max_colonies"], 1);
    EXPECT_EQ(d["character_rows"][1]["tightest_rounds"], 10.0);

    // The line spells out the first four names and then gives the full count of six. It takes them
    // from the sorted list, so the text is stable.
    const std::string short_line = "⛔ 缺料：" + names[0] + "、" + names[1] + "、" + names[2] + "、" + names[3] +
                                   " 等 6 种（库存不足 1 轮）——其余 1/7 种 P1 充足";
    std::vector<std::string> missing = d["p1_price_missing"];
    EXPECT_EQ(missing.size(), 7u);
    // One producing planet: no balance verdict, so no imbalance alert.
    EXPECT_EQ(d["balance"]["level"], "insufficient_data");
    // The comparison covers the whole list and its order: short materials, unconfigured planets,
    // characters over their limit, then missing prices. A new alert or a changed order has to be
    // entered here too.
    EXPECT_EQ(d["alerts"], Json({short_line, "ℹ 1 颗行星还没配置投料/产物，未计入库存可撑轮数",
                                 "⚠ 1 个角色的行星数超过可殖民上限（如「Ann」2 颗 > 上限 1）",
                                 "⛔ 全部 7 种 P1 都未取到价格 → P1 成本与毛利未知。请检查当前服务器接口是否可用（下拉切换服务器后点「刷新总览」）"}));
}

TEST_F(Reports, DashboardRowsSumTheBoardAndPricesCoverTheFeeds) {
    auto ann = character("Ann");
    auto bob = character("Bob");
    planet(ann, "N1", kBroadcastNode, std::nullopt, 1);
    planet(bob, "N2", kBroadcastNode, std::nullopt, 1);
    planet(bob, "W", kWater, std::nullopt, 2);
    // With a sell price of 0 these three are valued at the buy price, both when a product is sold
    // and when a feed is bought. Having them in the cache keeps them priced although the market
    // below answers 404.
    price(kBroadcastNode, 1000000, 0);
    price(kWater, 100, 0);
    price(kAqueousLiquids, 1, 0);
    market.esi_status = 404;  // every other type goes unpriced
    auto d = dashboard();
    ASSERT_EQ(d["p4_rows"].size(), 2u);
    // The nodes' feeds have no price: their cost and profit are unknown, not a cost of 0, and they rank last.
    EXPECT_EQ(d["p4_rows"][0]["product_type_id"], kWater);
    // 4000 for the Water less 6000 for the liquids and 160 tax is -2160. The row still ranks
    // first, because a known loss comes before an unknown profit.
    EXPECT_EQ(d["p4_rows"][0]["gross_profit"], 40 * 100 - 2 * 3000 - 0.04 * 4000);
    EXPECT_EQ(d["p4_rows"][1]["product_type_id"], kBroadcastNode);
    EXPECT_EQ(d["p4_rows"][1]["slots"], 2);
    EXPECT_EQ(d["p4_rows"][1]["output_qty"], 2);
    EXPECT_EQ(d["p4_rows"][1]["unit_price"], 1000000.0);
    EXPECT_TRUE(d["p4_rows"][1]["gross_profit"].is_null());
    EXPECT_TRUE(d["p4_rows"][1]["p1_cost"].is_null());
    // This sum takes in each product, not just P4: two nodes and the 40 Water.
    EXPECT_EQ(d["total_p4_output"], 2 + 40);
    EXPECT_EQ(d["character_rows"][0]["name"], "Ann");  // both have an unpriced planet: board order
    EXPECT_TRUE(d["character_rows"][0]["gross_profit"].is_null());
    EXPECT_TRUE(d["character_rows"][1]["gross_profit"].is_null());
    // The water planet's profit alone would pass for the round's: unknown, the two node planets counted.
    EXPECT_TRUE(d["round_gross_profit"].is_null()) << d["round_gross_profit"];
    EXPECT_EQ(d["unpriced_planets"], 2);
    EXPECT_EQ(d["bars"][0]["label"], "N1");
    // Nine kinds from the nodes' recipe plus the Aqueous Liquids of the Water planet. The two node
    // planets share their kinds, so each is counted once, and the liquids are the one kind with a
    // price.
    EXPECT_EQ(d["p1_price_total"], 10);
    EXPECT_EQ(d["p1_price_priced"], 1);
    EXPECT_EQ(d["p1_price_missing"].size(), 9u);
    EXPECT_THAT(d["alerts"].back().get<std::string>(), ::testing::StartsWith("⚠ 9 / 10 种 P1 未取到价格（"));
    EXPECT_EQ(d["planets"].size(), 3u);
    EXPECT_EQ(d["inventory_rows"], 0);
}

TEST_F(Reports, OutputSumsSaturateLikeThePlanetRows) {
    auto ann = character("Ann");
    // Two planets are needed, since one checks the product of runs and output a cycle, and the
    // second makes the sum over planets exceed the range as well.
    for (const char* name : {"Huge 1", "Huge 2"}) {
        Json p = default_planet_record();
        p["character_id"] = ann;
        p["name"] = name;
        p["product_p4"] = 2329;  // Biocells, 5 a cycle
        // The tiny feed and the huge capacities keep the runs from being cut to what fits.
        // Otherwise the output would stay small and never reach the limit being tested.
        p["p1_feeds"] = "[[2396, 1e-12]]";
        p["runs"] = std::numeric_limits<std::int64_t>::max();
        p["launchpad_capacity"] = 1e300;
        p["storage_capacity"] = 1e300;
        ok("upsert_planet", {{"planet", p}});
    }
    // 5 units times the largest 64-bit number does not fit, so the result has to stop at that
    // number. A wrapped sum would turn up here as a negative or small output.
    const auto most = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(detail(ann, {{"withPrice", false}})["total_output"], most);
    auto d = dashboard({{"withPrice", false}});
    EXPECT_EQ(d["total_p4_output"], most);
    EXPECT_EQ(d["p4_rows"][0]["output_qty"], most);
    EXPECT_EQ(d["character_rows"][0]["p4_output"], most);
}

// ---- a failing price resolver ----

TEST_F(Reports, EachReportAnswersWithThePriceAlertFirstWhenTheMarketFails) {
    auto ann = character("Ann");
    planet(ann, "A", kWater, std::nullopt, 1);
    // Without the table the price lookup itself fails, which is a different path from a market
    // that answers with an error. The reports must still succeed, with the cause in an alert and
    // in market_note.
    sql("DROP TABLE prices");
    // The first element names the pair type and the others convert to it from plain braces. The
    // detail report needs the character's id as well, the other two just the region.
    for (auto [name, args] : {std::pair<const char*, Json>{"get_character_planetary_detail", {{"characterId", ann}, {"regionId", kJita}}},
                              {"get_planetary_warehouse", {{"regionId", kJita}}},
                              {"get_planetary_dashboard", {{"regionId", kJita}}}}) {
        SCOPED_TRACE(name);
        auto report = ok(name, args);
        ASSERT_FALSE(report["alerts"].empty());
        const std::string first = report["alerts"][0];
        EXPECT_THAT(first, ::testing::StartsWith("⚠ 市场价格获取失败："));
        EXPECT_THAT(first, HasSubstr("prices"));
        EXPECT_THAT(first, ::testing::EndsWith("，价值与成本记为无价格"));
        EXPECT_THAT(report["market_note"].get<std::string>(), HasSubstr("prices"));
        // The failure belongs to the lookup as a whole, so it may appear once a report and not
        // once for each type that went without a price.
        auto count = std::count_if(report["alerts"].begin(), report["alerts"].end(), [](const Json& a) {
            return a.get<std::string>().rfind("⚠ 市场价格获取失败", 0) == 0;
        });
        EXPECT_EQ(count, 1);
    }
}

}  // namespace
}  // namespace orvelle::planetary
