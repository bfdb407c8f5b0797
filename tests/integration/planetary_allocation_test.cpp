// The allocation planner and writing a plan into the planets, on the fixture's planetary schematics, a few
// characters and prices already cached for the region.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <limits>

#include "inventory_fixture.hpp"
#include "planetary/allocation.hpp"
#include "planetary/planets.hpp"

namespace orvelle::planetary {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// P2 products of the fixture: 5 units per 3600 s cycle, 40 + 40 P1 in.
constexpr std::int64_t kCoolant = 9832, kBiocells = 2329, kSilicateGlass = 3697, kTransmitter = 9840,
                       kMechanicalParts = 3689;
constexpr std::int64_t kBroadcastNode = 2867;  // P4

// Drives the plan and apply commands through the dispatcher. Characters go in through their own
// command, while planets and prices are written straight into the tables so that each test
// controls ids and figures. Prices have to be in place before a plan is asked for.
struct Allocation : testkit::WarehouseCommands {
    // What a sale keeps after the current profile's sales tax and broker fee.
    double keep() {
        // Read from the current profile rather than written as a number, so the expected profits
        // follow the fixture's rates.
        auto profile = state::current_server_profile(state());
        return 1 - profile.sales_tax_rate - profile.broker_fee_rate;
    }
    // Returns the id of the new character; passing id 0 asks for a new one. With the other skills
    // at 0 a character has planetology + 1 colonies: 4 gives 5 slots and 0 still gives 1.
    std::int64_t character(const std::string& name, int planetology) {
        Json c = {{"id", 0}, {"name", name}, {"skill_planetology", planetology}, {"skill_advanced_planetology", 0},
                  {"skill_planetology_theory", 0}, {"skill_command_center_upgrades", 0}, {"skills_json", "{}"},
                  {"updated_at", 0}};
        return ok("upsert_character", {{"character", c}}).get<std::int64_t>();
    }
    void planet_row(std::int64_t id, std::int64_t owner, const std::string& name, std::optional<std::int64_t> product) {
        // The feeds, the 3 runs and the update time of 5 are marks: a rewrite clears or replaces
        // all three, so a test can tell a rewritten planet from one left alone.
        sql("INSERT INTO planets (id, character_id, name, planet_type, product_p4, p1_feeds, runs, updated_at) VALUES (" +
            std::to_string(id) + ", " + std::to_string(owner) + ", '" + name + "', 'Lava', " +
            (product ? std::to_string(*product) : "NULL") + ", '[[2390, 7]]', 3, 5)");
    }
    void price(std::int64_t type_id, double buy, double sell) {
        // Replaces an earlier price of the same type, so a test can price everything first and
        // then override single types. The fetch time is the fixture's present.
        sql("INSERT OR REPLACE INTO prices (type_id, region_id, buy_max, sell_min, order_count, fetched_at) VALUES (" +
            std::to_string(type_id) + ", " + std::to_string(kJita) + ", " + std::to_string(buy) + ", " +
            std::to_string(sell) + ", 1, " + std::to_string(kNow) + ")");
    }
    // A price low enough to leave the figures as they read, yet a price: 0 is none, and such a type is no
    // candidate at all.
    static constexpr double kAlmostFree = 0.000001;
    // Every P2 product and P1 input of the fixture priced, inputs almost free, so that nothing is fetched.
    void price_all_p2(double sell) {
        // Call this before setting single prices, since it overwrites what those types had.
        // Passing 0 leaves the products without a price, so that only those priced afterwards can
        // be planned. There are eleven products in the list, a number the request limit test
        // relies on.
        for (std::int64_t id : {9832, 3697, 9840, 3689, 3828, 44, 9836, 2329, 2327, 2312, 2321}) price(id, 0, sell);
        for (std::int64_t id : {2389, 2390, 2392, 2396, 2397, 2398, 2399, 2400, 2401, 3645, 3683, 3779, 9828}) price(id, 0, kAlmostFree);
    }
    // Sets the region on every request, so a test about an absent region has to call the command
    // directly.
    Json plan(Json req) {
        req["region_id"] = kJita;
        return ok("plan_planetary_allocation", {{"req", req}});
    }
    // Keyed by product id, so two entries for one product would collapse into the later one; the
    // test with two schematics reads the products list itself for that reason.
    std::map<std::int64_t, std::int64_t> chains(const Json& plan) {
        std::map<std::int64_t, std::int64_t> out;
        for (const auto& p : plan["products"]) out[p["product_type_id"].get<std::int64_t>()] = p["chains"].get<std::int64_t>();
        return out;
    }
    Json apply(Json req) { return ok("apply_planetary_allocation", {{"req", req}}); }
    // Lists the columns a rewrite can touch, so comparing two dumps as text detects a change in
    // any of them.
    std::string planets_dump() {
        return dump("planets", "id, character_id, name, planet_type, product_p4, p1_feeds, runs, updated_at");
    }
};

// Output value and profit are set independently: balanced mode works on the first, sorting and
// profit mode on the second. Each line takes 40 of one input an hour, so input totals can be read
// off the line count.
AllocationCandidate candidate(std::int64_t type_id, const std::string& name, double value, double profit) {
    AllocationCandidate c;
    c.type_id = type_id;
    c.name = name;
    c.tier = "P2";
    c.output_per_hour = 5;
    c.output_value_per_hour = value;
    c.profit_per_hour = profit;
    c.inputs = {{1, "in", 40}};
    return c;
}

// A character with all its colonies free and no planets yet.
AllocationCharacter free_slots(std::int64_t id, std::int64_t slots) {
    AllocationCharacter c;
    c.character_id = id;
    c.name = "C" + std::to_string(id);
    c.max_colonies = c.available_slots = slots;
    return c;
}

// ---- giving out and placing lines ----

TEST(AllocationLines, BalancedGivesEachNextLineToTheLowestHeldValue) {
    // The value a product holds is its lines times its output value. Both start with one line, 100
    // against 50, so B gets the next and draws level at 100. A tie goes to the earlier product, A,
    // which then holds 200 until B has caught up with two more lines. The pattern B, A, B repeats
    // from there.
    std::vector<AllocationCandidate> two = {candidate(1, "A", 100, 90), candidate(2, "B", 50, 40)};
    // Each added slot shows which product received the next line.
    std::string sequence;
    std::vector<std::int64_t> before = {1, 1};
    for (std::int64_t slots = 3; slots <= 10; ++slots) {
        // The slot count is passed by reference and comes back as what could not be given out.
        std::int64_t remaining = slots;
        auto lines = give_out_lines(two, true, 8, remaining);
        EXPECT_EQ(remaining, 0);
        // One more slot adds exactly one line, so if A did not grow, B did.
        sequence += lines[0] > before[0] ? "A" : "B";
        before = lines;
    }
    EXPECT_EQ(sequence, "BABBABBA");
    EXPECT_THAT(before, ElementsAre(4, 6));

    // Profit plays no part; a product without output value receives nothing.
    std::vector<AllocationCandidate> mixed = {candidate(1, "A", 100, -5), candidate(2, "B", 0, 10), candidate(3, "C", 100, 1)};
    // A and C are level at 100 and take turns with A first, which gives 3 and 2. A's loss of 5
    // does not hold it back, and B stays at 0 lines despite its profit, because more lines would
    // never raise its value.
    std::int64_t remaining = 5;
    EXPECT_THAT(give_out_lines(mixed, true, 8, remaining), ElementsAre(3, 0, 2));
    EXPECT_EQ(remaining, 0);
    remaining = 5;
    // With no product worth giving a line to, the slots must come back untouched rather than be
    // handed out or looped over without end.
    EXPECT_THAT(give_out_lines({candidate(1, "A", 0, 0)}, true, 8, remaining), ElementsAre(0));
    EXPECT_EQ(remaining, 5);
}

// Profit mode looks for the first product with a profit above 0 and gives it all 7 slots; a profit
// of exactly 0 is not enough. The limit applies to the list before that search: with a limit of 1
// only the losing first product is considered, so the profitable second one gets nothing.
TEST(AllocationLines, ProfitGivesEverySlotToTheFirstProfitableProductWithinTheLimit) {
    struct Case { const char* name; std::vector<double> profits; std::uint64_t max_products; std::vector<std::int64_t> lines; std::int64_t left; };
    const Case cases[] = {
        {"best positive", {30, 20}, 8, {7, 0}, 0},
        {"best zero", {0, -1}, 8, {0, 0}, 7},
        {"first positive after a loss", {-1, 5}, 8, {0, 7}, 0},
        {"beyond the limit", {-1, 5}, 1, {0, 0}, 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<AllocationCandidate> list;
        for (std::size_t i = 0; i < c.profits.size(); ++i) list.push_back(candidate(static_cast<std::int64_t>(i + 1), "x", 100, c.profits[i]));
        std::int64_t remaining = 7;
        EXPECT_EQ(give_out_lines(list, false, c.max_products, remaining), c.lines);
        EXPECT_EQ(remaining, c.left);
    }
}

TEST(AllocationLines, CandidatesSortByProfitThenNameBytewiseWithNaNLast) {
    // Expected order: profit 9 first, then the three with profit 5 by name. Their names compare as
    // bytes, so "b" (0x62) comes before the Chinese character, which starts with 0xe5. The two
    // without a usable profit come last, again by name. NaN needs a rule of its own, because it
    // compares false with every number and would otherwise leave the order undefined.
    std::vector<AllocationCandidate> list = {candidate(1, "b", 1, std::nan("")), candidate(2, "b", 1, 5), candidate(3, "a", 1, 5),
                                             candidate(4, "z", 1, 9), candidate(5, "\xe5\x86\xb7", 1, 5), candidate(6, "a", 1, std::nan(""))};
    sort_allocation_candidates(list);
    std::vector<std::int64_t> ids;
    for (const auto& c : list) ids.push_back(c.type_id);
    EXPECT_THAT(ids, ElementsAre(4, 3, 2, 5, 6, 1));
}

TEST(AllocationLines, PlacementPrefersOneCharacterWithRoomThenSplitsInOrder) {
    {
        // P needs 4 lines and the first character has room for 3, so the whole product goes to the
        // second rather than being split. Q's 3 lines then fill the first character exactly.
        std::vector<AllocationCharacter> chars = {free_slots(1, 3), free_slots(2, 5)};
        std::vector<AllocationCandidate> list = {candidate(10, "P", 100, 10), candidate(11, "Q", 100, 5)};
        // The line counts run parallel to the candidates. The characters are changed in place:
        // they receive the assignments and lose the slots.
        auto products = place_lines(chars, list, {4, 3});
        ASSERT_EQ(products.size(), 2u);
        ASSERT_EQ(chars[1].assignments.size(), 1u);
        EXPECT_EQ(chars[1].assignments[0].product_type_id, 10);
        EXPECT_EQ(chars[1].assignments[0].planets, 4);
        ASSERT_EQ(chars[0].assignments.size(), 1u);
        EXPECT_EQ(chars[0].assignments[0].product_type_id, 11);
        EXPECT_EQ(chars[0].assignments[0].planets, 3);
        EXPECT_EQ(chars[0].available_slots, 0);
        EXPECT_EQ(chars[1].available_slots, 1);
        // Four lines at 10 each. The fallback of -1 makes an unset profit fail the check.
        EXPECT_DOUBLE_EQ(chars[1].profit_per_hour.value_or(-1), 40);
        EXPECT_EQ(chars[1].assignments[0].note, "P2 工厂并线，单流程 1.00 小时");
    }
    {
        // Nobody has room for 3 lines, so they are split in list order: 2 on the first character
        // and 1 on the second. The product still appears once, with all 3 lines and 3 × 40 = 120
        // of its input an hour.
        std::vector<AllocationCharacter> chars = {free_slots(1, 2), free_slots(2, 2)};
        auto products = place_lines(chars, {candidate(10, "P", 100, 10)}, {3});
        ASSERT_EQ(products.size(), 1u);
        EXPECT_EQ(products[0].chains, 3);
        EXPECT_EQ(products[0].factory_planets, 3);
        EXPECT_DOUBLE_EQ(products[0].input_requirements[0].per_hour, 120);
        EXPECT_EQ(chars[0].assigned_planets, 2);
        EXPECT_EQ(chars[1].assigned_planets, 1);
    }
}

// ---- the command ----

TEST_F(Allocation, BalancedExampleEndsWithFourAndSixLines) {
    // Planetology 4 gives five colonies, so the two characters offer ten slots, the same final
    // state as the worked sequence for 100 and 50 above.
    auto x = character("X", 4);
    auto y = character("Y", 4);
    price_all_p2(1);
    price(kCoolant, 0, 20);   // 100 ISK an hour per line
    price(kBiocells, 0, 10);  // 50
    auto p = plan({{"mode", "balanced"}, {"target_tier", "P2"}, {"product_type_ids", {kCoolant, kBiocells}}});
    EXPECT_EQ(p["mode"], "balanced");
    EXPECT_EQ(p["generated_at"], kNow);
    EXPECT_EQ(p["total_slots"], 10);
    EXPECT_EQ(p["assigned_slots"], 10);
    EXPECT_EQ(p["remaining_slots"], 0);
    EXPECT_EQ(chains(p), (std::map<std::int64_t, std::int64_t>{{kCoolant, 4}, {kBiocells, 6}}));
    ASSERT_EQ(p["products"].size(), 2u);
    EXPECT_EQ(p["products"][0]["product_type_id"], kCoolant);  // 400 × keep before 300 × keep
    // With no tax or fee the profit checks could not show that the deductions are made.
    ASSERT_LT(keep(), 1.0);
    // The inputs are left out of the expected figure: 4 lines × 80 units × 0.000001 is 0.00032,
    // within the tolerance of 0.001.
    EXPECT_NEAR(p["products"][0]["profit_per_hour"].get<double>(), 400 * keep(), 1e-3);
    // Coolant makes 4 × 100 = 400 and Biocells 6 × 50 = 300, so Coolant's share is 400 of 700.
    EXPECT_NEAR(p["products"][0]["output_share"].get<double>(), 0.4 / 0.7, 1e-12);
    EXPECT_NEAR(p["total_output_value_per_hour"].get<double>(), 700, 1e-9);
    EXPECT_EQ(p["products"][0]["name"], "冷却剂");
    // Biocells (6 lines) are placed first: 5 on X, 1 on Y; Coolant's 4 then fit on Y.
    ASSERT_EQ(p["characters"].size(), 2u);
    EXPECT_EQ(p["characters"][0]["character_id"], x);
    EXPECT_EQ(p["characters"][0]["assignments"].size(), 1u);
    EXPECT_EQ(p["characters"][0]["assignments"][0]["planets"], 5);
    EXPECT_EQ(p["characters"][1]["character_id"], y);
    // Y holds the sixth Biocells line and all four Coolant lines, which uses up its five slots.
    EXPECT_EQ(p["characters"][1]["assignments"].size(), 2u);
    EXPECT_EQ(p["characters"][1]["available_slots"], 0);
    // The order of the notes is part of the check. Only the parts that matter here are matched in
    // four of them; two must agree in full.
    EXPECT_THAT(p["notes"].get<std::vector<std::string>>(),
                ElementsAre(HasSubstr("每条产线占 1 颗行星"), "每条 P2 产线占 1 颗行星；按配方的直接输入材料计算，输入可能为 P0/P1/P2/P3（CPU/PG 以游戏内为准）。",
                            HasSubstr("利润已扣销售税"), HasSubstr("同一产物的产线不会被拆散"), HasSubstr("产值均衡化"),
                            "已按全部 10 个星球槽位重排；现有 0 颗行星可用「一键布置」按本方案改写。"));
    // Iteration follows insertion order, so this pins the sequence of fields in the answer.
    std::vector<std::string> keys;
    for (auto it = p.begin(); it != p.end(); ++it) keys.push_back(it.key());
    EXPECT_THAT(keys, ElementsAre("mode", "target_tier", "generated_at", "allow_reassign", "total_slots", "existing_planets",
                                  "assigned_slots", "remaining_slots", "total_profit_per_hour", "total_output_value_per_hour",
                                  "products", "characters", "notes", "missing_price_types", "unpriced_products",
                                  "market_note", "cache_note", "empty_reason", "empty_reason_text"));
    EXPECT_EQ(p["empty_reason"], "");
}

TEST_F(Allocation, ProfitModeIsAllOrNothing) {
    // Six colonies and one, seven slots in all. The single product outgrows the first character,
    // so its lines are split 6 and 1.
    character("X", 5);
    character("Y", 0);
    price_all_p2(0);
    // Five units an hour at 200 give 1000 a line before tax. Biocells keep a price of 0, which
    // counts as no price, so they cannot compete.
    price(kCoolant, 0, 200);
    price(2390, 10, 30);  // inputs bought at the buy price: 40 × 10 + 40 × 0 an hour
    // No mode is given, and the answer shows that profit is the default.
    auto p = plan({{"target_tier", "P2"}, {"product_type_ids", {kCoolant, kBiocells}}});
    EXPECT_EQ(p["mode"], "profit");
    EXPECT_EQ(chains(p), (std::map<std::int64_t, std::int64_t>{{kCoolant, 7}}));
    EXPECT_NEAR(p["products"][0]["profit_per_planet"].get<double>(), 1000 * keep() - 400, 1e-3);
    EXPECT_NEAR(p["products"][0]["input_cost_per_hour"].get<double>(), 7 * 400, 1e-3);
    EXPECT_EQ(p["characters"][0]["assigned_planets"], 6);
    EXPECT_EQ(p["characters"][1]["assigned_planets"], 1);

    // Without a price a product is never reckoned at 0: it is named, left out of the plan, and no total
    // stands for the plan that could not be made.
    price(kCoolant, 0, 0);
    price(2390, 0, 0);
    auto none = plan({{"target_tier", "P2"}, {"product_type_ids", {kCoolant, kBiocells}}});
    EXPECT_TRUE(none["products"].empty());
    EXPECT_EQ(none["remaining_slots"], 7);
    // Coolant now lacks its own price and that of an input, yet it is named once.
    EXPECT_EQ(none["unpriced_products"], Json::array({"冷却剂", "生物电池"}));
    // Null means the figure is unknown; a 0 here would read as a plan that breaks even.
    EXPECT_EQ(none["total_profit_per_hour"], nullptr);
    EXPECT_EQ(none["total_output_value_per_hour"], nullptr);
    // No character's profit is known either: nothing was placed for want of prices, not for a profit of 0.
    ASSERT_FALSE(none["characters"].empty());
    for (const auto& c : none["characters"]) EXPECT_EQ(c["profit_per_hour"], nullptr) << c.dump();
    auto notes = none["notes"].get<std::vector<std::string>>();
    ASSERT_GE(notes.size(), 3u);
    // The closing notes come in a fixed order: slots left over, products without prices, then the
    // reason why the plan is empty.
    EXPECT_EQ(notes[notes.size() - 3], "还有 7 个槽位未分配。");
    EXPECT_EQ(notes[notes.size() - 2], "有 2 种 P2 产物本身或其输入材料没有市场价，无法估算利润，未参与排序与分配：冷却剂、生物电池。");
    EXPECT_EQ(notes.back(), none["empty_reason_text"].get<std::string>() + "。");
    EXPECT_EQ(none["empty_reason"], "missing_prices");

    // One input without its price: its product is no candidate, and the plan goes to the next one.
    price(kCoolant, 0, 200);
    // Type 2390 still has no price, so Coolant stays out although its own price is back, and
    // Biocells take all seven slots.
    price(kBiocells, 0, 100);
    auto rest = plan({{"target_tier", "P2"}, {"product_type_ids", {kCoolant, kBiocells}}});
    EXPECT_EQ(chains(rest), (std::map<std::int64_t, std::int64_t>{{kBiocells, 7}}));
    EXPECT_EQ(rest["unpriced_products"], Json::array({"冷却剂"}));
}

TEST_F(Allocation, EffectiveRequestValues) {
    // Eighteen slots are more than the eleven priced products, so in balanced mode it is the
    // product limit or the list that caps the number of products, not the slots.
    for (int i = 0; i < 3; ++i) character("C" + std::to_string(i), 5);  // 18 slots
    price_all_p2(10);
    struct Case { const char* name; Json req; std::size_t products; const char* mode; const char* tier; };
    // The limit is held between 1 and 30. Both large values end at 11 because the fixture has no
    // more products; the largest unsigned value also checks that the limit does not wrap to a
    // negative or small number. "Balanced" with a capital is not recognised and falls back to
    // profit mode, which explains its single product.
    const Case cases[] = {
        {"max_products absent means 8", {{"mode", "balanced"}, {"target_tier", "P2"}}, 8, "balanced", "P2"},
        {"max_products 0 means 1", {{"mode", "balanced"}, {"target_tier", "P2"}, {"max_products", 0}}, 1, "balanced", "P2"},
        {"max_products 100 means 30", {{"mode", "balanced"}, {"target_tier", "P2"}, {"max_products", 100}}, 11, "balanced", "P2"},
        {"the largest u64 means 30", {{"mode", "balanced"}, {"target_tier", "P2"}, {"max_products", std::numeric_limits<std::uint64_t>::max()}}, 11, "balanced", "P2"},
        {"mode is compared exactly", {{"mode", "Balanced"}, {"target_tier", "P2"}}, 1, "profit", "P2"},
        {"an empty filter is no filter", {{"mode", "balanced"}, {"target_tier", "P2"}, {"product_type_ids", Json::array()}}, 8, "balanced", "P2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = plan(c.req);
        EXPECT_EQ(p["products"].size(), c.products);
        EXPECT_EQ(p["mode"], c.mode);
        EXPECT_EQ(p["target_tier"], c.tier);
    }
    // A tier written in lower case is no tier: it plans P4.
    for (std::int64_t id : {std::int64_t{2354}, std::int64_t{17392}, std::int64_t{17898}}) price(id, 0, 100);
    // The P4 gets a price far above its P3 inputs at 100, so it is profitable and takes all 18
    // slots.
    price(kBroadcastNode, 0, 10000);
    auto p4 = plan({{"target_tier", "p3"}});
    EXPECT_EQ(p4["target_tier"], "P4");
    EXPECT_EQ(chains(p4), (std::map<std::int64_t, std::int64_t>{{kBroadcastNode, 18}}));

    // Sent without the plan helper to look at the error text: a negative number and a fraction are
    // refused with the field's name, not clamped like 0 and 100.
    EXPECT_THAT(fails("plan_planetary_allocation", {{"req", {{"region_id", kJita}, {"max_products", -1}}}}),
                HasSubstr("字段「max_products」无效（命令 plan_planetary_allocation）：整数 -1 超出整数范围"));
    EXPECT_THAT(fails("plan_planetary_allocation", {{"req", {{"region_id", kJita}, {"max_products", 1.5}}}}),
                HasSubstr("字段「max_products」无效（命令 plan_planetary_allocation）：应为整数，收到小数 1.5"));
    // The helper would fill the region in, so this request goes to the command directly.
    EXPECT_THAT(fails("plan_planetary_allocation", {{"req", {{"mode", "profit"}}}}), HasSubstr("缺少字段「region_id」"));
}

// With fewer slots than products balanced mode cannot give each a line. Prices rise from 10 to 50
// along the list, so the last three products are the most profitable and get one line each.
TEST_F(Allocation, BalancedWithFewSlotsServesTheMostProfitable) {
    character("X", 2);  // 3 slots
    price_all_p2(0);
    const std::int64_t five[] = {kCoolant, kBiocells, kSilicateGlass, kTransmitter, kMechanicalParts};
    for (int i = 0; i < 5; ++i) price(five[i], 0, 10.0 * (i + 1));
    auto p = plan({{"mode", "balanced"}, {"target_tier", "P2"}, {"product_type_ids", five}});
    EXPECT_EQ(chains(p), (std::map<std::int64_t, std::int64_t>{{kMechanicalParts, 1}, {kTransmitter, 1}, {kSilicateGlass, 1}}));
}

TEST_F(Allocation, FullColoniesWithoutReassignPlanNothing) {
    auto x = character("X", 0);
    planet_row(40, x, "Home", kCoolant);
    price_all_p2(10);
    auto p = plan({{"target_tier", "P2"}, {"allow_reassign", false}});
    // Without reassigning, the total counts free slots only: one colony less one planet is 0. The
    // planet itself is still reported, and so is its character.
    EXPECT_EQ(p["total_slots"], 0);
    EXPECT_EQ(p["existing_planets"], 1);
    EXPECT_EQ(p["remaining_slots"], 0);
    EXPECT_TRUE(p["products"].empty());
    EXPECT_EQ(p["characters"].size(), 1u);
    auto notes = p["notes"].get<std::vector<std::string>>();
    ASSERT_GE(notes.size(), 2u);
    EXPECT_EQ(notes[notes.size() - 2], "只使用空余槽位（总槽位 1，现有 1，可分配 0）。");
    EXPECT_EQ(notes.back(), p["empty_reason_text"].get<std::string>() + "。");
}

// The reasons exclude one another, so each case removes one condition and keeps the others in
// order. With inputs at 10 a line pays 80 × 10 = 800 an hour for an output of at most 100, which
// makes every product lose.
TEST_F(Allocation, APlanWithoutLinesSaysWhichReasonHolds) {
    struct Case {
        const char* name;
        bool full;             // the one character's one slot already holds a planet, and the plan keeps it
        double coolant, biocells, inputs;  // sell prices of the two products, buy price of every input
        const char* reason;
        // Counts products that cannot be reckoned, not the types without a price.
        std::int64_t missing;
        // Null where the text depends on the fixture's tax rates and is put together in the loop.
        const char* text;
    };
    // Coolant and Biocells each make 5 an hour from 40 + 40 inputs an hour.
    const Case cases[] = {
        {"no free slot", true, 20, 10, 1, "no_slots", 0,
         "没有空余的工厂槽位：所选角色的 1 颗行星已占满全部槽位；勾选「按全部槽位重排」可按全部槽位规划"},
        {"every product loses", false, 20, 10, 10, "no_profit", 0, nullptr},
        {"products without price", false, 0, 0, 10, "missing_prices", 2, "有 2 种P2产物或其输入材料没有市场价格，无法估算利润"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one database, so the previous character and planet must go first, or
        // their slots would count again. Prices are simply overwritten.
        sql("DELETE FROM planets");
        sql("DELETE FROM characters");
        auto x = character("X", 0);
        if (c.full) planet_row(40, x, "Home", kCoolant);
        price_all_p2(1);
        price(kCoolant, 0, c.coolant);
        price(kBiocells, 0, c.biocells);
        for (std::int64_t id : {2389, 2390, 2392, 2396, 2397, 2398, 2399, 2400, 2401, 3645, 3683, 3779, 9828})
            price(id, c.inputs, c.inputs);
        auto p = plan({{"target_tier", "P2"}, {"allow_reassign", !c.full}, {"product_type_ids", {kCoolant, kBiocells}}});
        EXPECT_TRUE(p["products"].empty());
        EXPECT_EQ(p["empty_reason"], c.reason);
        EXPECT_EQ(p["missing_price_types"], c.missing);
        // Coolant is the better of the two losers: 100 × keep less 800, against 50 × keep less 800
        // for Biocells. The minus sign is part of the text, so the number is the size of the loss.
        // The string is built in every pass but compared only in the case without a fixed text.
        const std::string best = "冷却剂」，每颗行星每小时 -" + [&] {
            char b[32];
            std::snprintf(b, sizeof b, "%.2f", 800 - 100 * keep());
            return std::string(b);
        }() + " ISK";
        EXPECT_EQ(p["empty_reason_text"], c.text ? std::string(c.text) : "没有正利润的 P2 产物：最好的是「" + best);
        EXPECT_EQ(p["notes"].back(), p["empty_reason_text"].get<std::string>() + "。");
    }
}

// An empty database and a filter that matches no character must give the same message. A product
// filter that does not fit the tier leaves no recipe, and the message names the tier.
TEST_F(Allocation, FailuresNameTheirCause) {
    price_all_p2(10);
    EXPECT_EQ(fails("plan_planetary_allocation", {{"req", {{"region_id", kJita}}}}),
              "没有可参与规划的工厂角色。请先在「各号详情」添加角色，并在方案规划中勾选。");
    character("X", 5);
    EXPECT_EQ(fails("plan_planetary_allocation", {{"req", {{"region_id", kJita}, {"character_ids", {999}}}}}),
              "没有可参与规划的工厂角色。请先在「各号详情」添加角色，并在方案规划中勾选。");
    EXPECT_EQ(fails("plan_planetary_allocation", {{"req", {{"region_id", kJita}, {"target_tier", "P1"}, {"product_type_ids", {kCoolant}}}}}),
              "没有找到 P1 行星配方");
    // An unknown type still gets a readable name, made from its id.
    EXPECT_EQ(planetary_display_name(sde(), 987654321), "物品 #987654321");
    EXPECT_EQ(planetary_display_name(sde(), kCoolant), "冷却剂");
}

// A second schematic making Coolant out of Water alone.
struct TwoSchematics : Allocation {
    // Holds the second static database. It has to live as long as the fixture, since the opened
    // database lies in it.
    testkit::TempDir other;
    void SetUp() override {
        Allocation::SetUp();
        // The base SetUp runs first and opens the ordinary data, which is then replaced. The added
        // schematic makes 5 units in 1800 s, so 10 an hour, twice the rate of the usual one.
        states.sde = testkit::open_fixture_sde(other,
            "INSERT INTO planet_schematics (schematic_id, name, name_cn, cycle_time) VALUES (990, 'Coolant B', NULL, 1800);"
            "INSERT INTO planet_schematic_types VALUES (990, 9832, 5, 0), (990, 3645, 80, 1);");
        // Built anew after the static data is swapped, so that the commands run on the second
        // database.
        dispatcher = std::make_unique<core::Dispatcher>(states, hooks, pool, app::command_table());
    }
};

TEST_F(TwoSchematics, EachSchematicIsACandidateAndTheirLinesMerge) {
    character("X", 5);
    character("Y", 5);
    price_all_p2(0);
    price(kCoolant, 0, 20);
    // Twelve slots are shared by held value. At 4 × 200 and 8 × 100 both schematics stand at 800.
    auto p = plan({{"mode", "balanced"}, {"target_tier", "P2"}, {"product_type_ids", {kCoolant}}});
    // The faster schematic (200 an hour a line) gets 4 lines, the slower (100) 8: the 8 split over X and Y,
    // then the 4 join Y's assignment.
    ASSERT_EQ(p["products"].size(), 2u);
    EXPECT_EQ(p["products"][0]["product_type_id"], kCoolant);
    EXPECT_EQ(p["products"][1]["product_type_id"], kCoolant);
    EXPECT_EQ(p["assigned_slots"], 12);
    // X takes 6 of the 8 slower lines and Y the other 2 plus the 4 faster ones, so both hold six
    // lines in one merged assignment.
    for (const auto& c : p["characters"]) {
        ASSERT_EQ(c["assignments"].size(), 1u);
        EXPECT_EQ(c["assignments"][0]["planets"], 6);
    }
    // Both candidates take the index's one recipe; only the cycle differs.
    EXPECT_NEAR(p["products"][0]["output_per_hour"].get<double>() + p["products"][1]["output_per_hour"].get<double>(),
                4 * 10 + 8 * 5, 1e-9);
}

TEST(AllocationMerge, LinesOfASecondCandidateJoinTheCharacterHoldingTheProduct) {
    std::vector<AllocationCharacter> chars = {free_slots(1, 3), free_slots(2, 6)};
    chars[1].available_slots = 6;
    // Two candidates with the same product id but different figures, as two schematics of one
    // product would give.
    auto products = place_lines(chars, {candidate(10, "P", 100, 10), candidate(10, "P", 80, 8)}, {4, 2});
    ASSERT_EQ(products.size(), 2u);
    // 4 lines go to Y (X has 3); the next 2 join Y's assignment although X has room first.
    ASSERT_EQ(chars[1].assignments.size(), 1u);
    EXPECT_EQ(chars[1].assignments[0].planets, 6);
    // Each part keeps the profit of its own candidate, 40 + 16 = 56, instead of counting all six
    // lines at the first rate.
    EXPECT_DOUBLE_EQ(chars[1].assignments[0].profit_per_hour, 4 * 10 + 2 * 8);
    EXPECT_TRUE(chars[0].assignments.empty());
}

// ---- planet types ----

struct PlanetTypes : Allocation {
    static constexpr std::int64_t kReactiveMetals = 2398, kBaseMetals = 2267;  // P1 from a P0
    // A planet without a product, so its type alone decides whether a line can go there, and a
    // product found on it later must have come from the plan.
    void typed_planet(std::int64_t id, std::int64_t owner, const std::string& type) {
        sql("INSERT INTO planets (id, character_id, name, planet_type, product_p4, runs, updated_at) VALUES (" +
            std::to_string(id) + ", " + std::to_string(owner) + ", 'P" + std::to_string(id) + "', '" + type + "', NULL, 1, 5)");
    }
    // Makes the one product clearly profitable, so an empty or short plan can only come from the
    // planets. Reassigning is left at its default, which puts existing planets among the slots.
    Json reactive_plan() {
        price(kReactiveMetals, 0, 100);
        price(kBaseMetals, 0, kAlmostFree);
        return plan({{"target_tier", "P1"}, {"product_type_ids", {kReactiveMetals}}});
    }
};

TEST_F(PlanetTypes, AProductGoesOnlyOnPlanetsThatCanMakeIt) {
    auto ann = character("Ann", 1);  // 2 colonies: an ocean and an ice world, neither with base metals
    auto bob = character("Bob", 1);  // 2 colonies: a barren world and one still to colonise
    typed_planet(11, ann, "Oceanic");
    typed_planet(12, ann, "Ice");
    typed_planet(21, bob, "Barren");
    // Of the four slots Ann's two cannot be used: neither world yields the raw material. Bob's
    // barren world can take a line, and so can his free colony, whose type is still open. That
    // gives 2 lines and 2 slots left over.
    auto p = reactive_plan();
    EXPECT_EQ(p["total_slots"], 4);
    EXPECT_EQ(chains(p), (std::map<std::int64_t, std::int64_t>{{kReactiveMetals, 2}}));
    EXPECT_EQ(p["characters"][0]["assigned_planets"], 0);
    EXPECT_TRUE(p["characters"][0]["assignments"].empty());
    EXPECT_EQ(p["characters"][1]["assigned_planets"], 2);
    EXPECT_EQ(p["assigned_slots"], 2);
    EXPECT_EQ(p["remaining_slots"], 2);
    auto notes = p["notes"].get<std::vector<std::string>>();
    EXPECT_THAT(notes, ::testing::Contains("还有 2 个槽位未分配。"));
    EXPECT_THAT(notes, ::testing::Contains("「反应金属」有 2 条产线没有能生产它的行星槽位：冰原行星（Ice）不产出「基础金属」；"
                                           "海洋行星（Oceanic）不产出「基础金属」；这些槽位留空，不会安排到做不了它的行星上。"));
    // A plan that places some of its lines is not empty, so the shortfall appears only in the
    // notes.
    EXPECT_EQ(p["empty_reason"], "");

    // Applied, the plan rewrites Bob's barren world and colonises one more that yields base metals.
    Json items = Json::array();
    for (const auto& c : p["characters"])
        for (const auto& a : c["assignments"])
            items.push_back({{"character_id", c["character_id"]}, {"product_type_id", a["product_type_id"]}, {"planets", a["planets"]}});
    // One existing world is rewritten and one is added; Ann's two do not appear in the figures, as
    // the plan gives her nothing.
    EXPECT_EQ(apply({{"assignments", items}}), Json::parse(R"({"created":1,"updated":1,"kept_extra":0,"skipped":[],"total_planets":2})"));
    auto bobs = ok("list_planets", {{"characterId", bob}});
    ASSERT_EQ(bobs.size(), 2u);
    EXPECT_EQ(bobs[0]["planet_type"], "Barren");
    EXPECT_EQ(bobs[0]["product_p4"], kReactiveMetals);
    EXPECT_EQ(bobs[1]["planet_type"], "Barren");
    EXPECT_EQ(bobs[1]["product_p4"], kReactiveMetals);
    // Ann's worlds must come through without a product.
    for (const auto& planet : ok("list_planets", {{"characterId", ann}})) EXPECT_TRUE(planet["product_p4"].is_null());
}

TEST_F(PlanetTypes, APlanWhosePlanetsCannotMakeTheProductSaysWhy) {
    auto ann = character("Ann", 0);  // one colony, an ocean world
    typed_planet(11, ann, "Oceanic");
    auto p = reactive_plan();
    EXPECT_TRUE(p["products"].empty());
    // The slot is counted as free to plan but stays empty, because a line there could not work.
    EXPECT_EQ(p["remaining_slots"], 1);
    EXPECT_EQ(p["empty_reason"], "no_fitting_planet");
    EXPECT_EQ(p["empty_reason_text"], "所选角色现有的行星都不能生产选出的 P1 产物，未安排任何产线");
    EXPECT_EQ(p["notes"].back(), p["empty_reason_text"].get<std::string>() + "。");

    // A P4 needs a high-tech plant, which a lava world cannot hold.
    sql("UPDATE planets SET planet_type = 'Lava'");
    price(kBroadcastNode, 0, 1e6);
    for (std::int64_t p3 : {2354, 17392, 17898}) price(p3, 0, kAlmostFree);
    auto p4 = plan({{"target_tier", "P4"}});
    EXPECT_TRUE(p4["products"].empty());
    EXPECT_THAT(p4["notes"].get<std::vector<std::string>>(),
                ::testing::Contains(HasSubstr("高温工厂只能建在贫瘠（Barren）或温带（Temperate）行星，熔岩行星（Lava）不行")));

    // Planned on free slots only, the ocean world is left alone and a new colony can make it.
    character("Bob", 0);
    // Ann's only slot is taken and no longer part of the plan; Bob's single free colony gets the
    // line.
    auto fresh = plan({{"target_tier", "P1"}, {"product_type_ids", {kReactiveMetals}}, {"allow_reassign", false}});
    EXPECT_EQ(chains(fresh), (std::map<std::int64_t, std::int64_t>{{kReactiveMetals, 1}}));
}

TEST_F(PlanetTypes, ApplyNeverWritesAProductOntoAPlanetThatCannotMakeIt) {
    auto ann = character("Ann", 5);
    typed_planet(11, ann, "Oceanic");
    typed_planet(12, ann, "Gas");
    typed_planet(13, ann, "Ice");
    const Json items = Json::array({{{"character_id", ann}, {"product_type_id", kReactiveMetals}, {"planets", 2}}});
    // The two lines skip the ocean and ice worlds: the gas giant is rewritten and one new colony
    // is added. kept_extra counts the two worlds left alone, and total_planets is the 2 that were
    // written, not the 4 Ann now has.
    EXPECT_EQ(apply({{"assignments", items}}), Json::parse(R"({"created":1,"updated":1,"kept_extra":2,"skipped":[],"total_planets":2})"));
    auto planets = ok("list_planets", {{"characterId", ann}});
    ASSERT_EQ(planets.size(), 4u);
    EXPECT_TRUE(planets[0]["product_p4"].is_null());  // the ocean world is kept
    EXPECT_EQ(planets[1]["product_p4"], kReactiveMetals);  // gas giants yield base metals
    EXPECT_TRUE(planets[2]["product_p4"].is_null());
    EXPECT_EQ(planets[3]["planet_type"], "Barren");
    EXPECT_EQ(planets[3]["product_p4"], kReactiveMetals);
}

// ---- applying ----

TEST_F(Allocation, ApplyReusesExistingPlanetsInIdOrderOrSkipsThem) {
    auto ann = character("Ann", 5);
    // Inserted with the highest id first, so that id order differs from the order of insertion.
    planet_row(15, ann, "Third", std::nullopt);
    planet_row(11, ann, "First", kBiocells);
    // The blank name tests that a rewrite gives such a planet a generated name, while real names
    // are kept.
    planet_row(12, ann, "  ", kBiocells);
    // The group with product 0 is dropped and takes up no positions, so four lines remain: two of
    // each product.
    const Json items = Json::array({{{"character_id", ann}, {"product_type_id", kCoolant}, {"planets", 2}},
                                    {{"character_id", ann}, {"product_type_id", 0}, {"planets", 3}},
                                    {{"character_id", ann}, {"product_type_id", kBiocells}, {"planets", 2}}});
    auto before = planets_dump();
    // Lines are matched to planets by position. The first three meet existing planets and are
    // skipped with one message each; the fourth has no planet and creates one. That is why the new
    // planet carries Biocells and the number 4.
    auto off = apply({{"assignments", items}, {"reuse_existing", false}});
    EXPECT_EQ(off, Json::parse(R"({"created":1,"updated":0,"kept_extra":0,"skipped":["Ann 已有行星，未改写","Ann 已有行星，未改写","Ann 已有行星，未改写"],"total_planets":1})"));
    auto planets = ok("list_planets", {{"characterId", ann}});
    ASSERT_EQ(planets.size(), 4u);
    EXPECT_EQ(planets[3]["name"], "Ann - 行星4");
    EXPECT_EQ(planets[3]["product_p4"], kBiocells);
    EXPECT_EQ(planets[3]["planet_type"], "Barren");
    // Removes the planet just created, so the second run starts from the same state; the
    // comparison after it also shows that the three old planets were not touched.
    sql("DELETE FROM planets WHERE id > 15");
    EXPECT_EQ(planets_dump(), before);

    // Without the flag existing planets are reused: three are rewritten and one is created.
    auto on = apply({{"assignments", items}});
    EXPECT_EQ(on, Json::parse(R"({"created":1,"updated":3,"kept_extra":0,"skipped":[],"total_planets":4})"));
    planets = ok("list_planets", {{"characterId", ann}});
    ASSERT_EQ(planets.size(), 4u);
    const std::vector<std::pair<std::int64_t, std::string>> expected = {
        {kCoolant, "First"}, {kCoolant, "Ann - 行星2"}, {kBiocells, "Third"}, {kBiocells, "Ann - 行星4"}};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(planets[i]["product_p4"], expected[i].first);
        EXPECT_EQ(planets[i]["name"], expected[i].second);
        // The seeded feeds belonged to the old product and must not survive the change.
        EXPECT_TRUE(planets[i]["p1_feeds"].is_null());
        // 80 P1 of 0.19 m³ a run into the smaller of 40000 and 42000 m³.
        EXPECT_EQ(planets[i]["runs"], 2631);
        EXPECT_EQ(planets[i]["updated_at"], kNow);
    }
    // A rewrite changes the product, not the type of the planet.
    EXPECT_EQ(planets[0]["planet_type"], "Lava");
}

TEST_F(Allocation, ApplyWritesNothingWhenALaterGroupFails) {
    auto ann = character("Ann", 5);
    planet_row(11, ann, "First", kBiocells);
    auto before = planets_dump();
    // The good group stands first, so its writes would show if groups were stored one at a time
    // without being undone.
    const Json items = Json::array({{{"character_id", ann}, {"product_type_id", kCoolant}, {"planets", 2}},
                                    {{"character_id", 777}, {"product_type_id", kCoolant}, {"planets", 1}}});
    EXPECT_EQ(fails("apply_planetary_allocation", {{"req", {{"assignments", items}}}}), "角色 777 不存在，请先到「各号详情」添加");
    EXPECT_EQ(planets_dump(), before);

    // A group with 0 planets is left out, and nothing remains to be placed.
    EXPECT_EQ(fails("apply_planetary_allocation",
                    {{"req", {{"assignments", {{{"character_id", ann}, {"product_type_id", kCoolant}, {"planets", 0}}}}}}}),
              "方案里没有可布置的产物");
    // A huge line count is refused up front, before any planet is written.
    EXPECT_THAT(fails("apply_planetary_allocation",
                      {{"req", {{"assignments", {{{"character_id", ann}, {"product_type_id", kCoolant}, {"planets", 1'000'000'000'000}}}}}}}),
                HasSubstr("产线数超过"));
    EXPECT_THAT(fails("apply_planetary_allocation", {{"req", {{"reuse_existing", true}}}}), HasSubstr("缺少字段「assignments」"));
    EXPECT_EQ(planets_dump(), before);
}

TEST_F(Allocation, AFreeSlotPlanAppliedLeavesExistingPlanetsAlone) {
    auto ann = character("Ann", 3);  // 4 colonies, 2 used
    auto bob = character("Bob", 0);  // 1 colony, free
    planet_row(11, ann, "First", kBiocells);
    planet_row(12, ann, "Second", std::nullopt);
    price_all_p2(0);
    price(kCoolant, 0, 20);
    // Coolant is the one product with a price, so it takes Ann's two free slots and Bob's one.
    auto p = plan({{"target_tier", "P2"}, {"allow_reassign", false}});
    ASSERT_EQ(p["total_slots"], 3);
    ASSERT_EQ(p["assigned_slots"], 3);
    Json items = Json::array();
    for (const auto& c : p["characters"])
        for (const auto& a : c["assignments"])
            items.push_back({{"character_id", c["character_id"]}, {"product_type_id", a["product_type_id"]}, {"planets", a["planets"]}});
    auto before = planets_dump();
    // The plan's own allow_reassign of false is handed back and wins over reuse_existing, so the
    // three lines go to new colonies. Without it Ann's two planets would be the first to be
    // rewritten.
    auto result = apply({{"assignments", items}, {"reuse_existing", true}, {"allow_reassign", p["allow_reassign"]}});
    EXPECT_EQ(result, Json::parse(R"({"created":3,"updated":0,"kept_extra":2,"skipped":[],"total_planets":3})"));
    // New rows come after the old ones in the dump, so the old text must still be its beginning,
    // unchanged to the last character.
    EXPECT_EQ(planets_dump().substr(0, before.size()), before);
    auto planets = ok("list_planets", {{"characterId", ann}});
    ASSERT_EQ(planets.size(), 4u);
    // Numbering goes on from the two planets Ann already has.
    EXPECT_EQ(planets[2]["name"], "Ann - 行星3");
    EXPECT_EQ(planets[3]["product_p4"], kCoolant);
    EXPECT_EQ(ok("list_planets", {{"characterId", bob}}).size(), 1u);
}

}  // namespace
}  // namespace orvelle::planetary
