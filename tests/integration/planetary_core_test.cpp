// Planets, planetary recipes and tiers, each planet's production row, the P1 stock and the single-product
// plan, on the fixture's Broadcast Node chain and the mock market.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "inventory_fixture.hpp"
#include "planetary/p1_stock.hpp"
#include "planetary/planet_recipes.hpp"
#include "planetary/planetary_board.hpp"
#include "planetary/planetary_plan.hpp"
#include "planetary/planets.hpp"
#include "planetary/schematics.hpp"

namespace orvelle::planetary {
namespace {

using testkit::WarehouseCommands;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The fixture's chain: P0 → P1 (20 per cycle) → P2 (5) → P3 (3) → Broadcast Node (1).
constexpr std::int64_t kBroadcastNode = 2867;     // P4: 6 each of Neocoms, Data Chips, High-Tech Transmitters
constexpr std::int64_t kNeocoms = 2354;           // P3: 10 Biocells, 10 Silicate Glass
constexpr std::int64_t kBiocells = 2329;          // P2: 40 Biofuels, 40 Precious Metals
constexpr std::int64_t kCoolant = 9832;           // P2: 40 Electrolytes, 40 Water
constexpr std::int64_t kWater = 3645;             // P1: 3000 Aqueous Liquids
constexpr std::int64_t kAqueousLiquids = 2268;    // P0
// The P1 materials the tests name: 2396 and 2399 go into Biocells, 2390 into Coolant, and 2392,
// 9828 and 2389 turn up among the feeds derived for the P3 and P4 products.
constexpr std::int64_t kBiofuels = 2396, kPreciousMetals = 2399, kOxidizing = 2392, kSilicon = 9828;
constexpr std::int64_t kPlasmoids = 2389, kElectrolytes = 2390;
// Not a planetary product at all: no schematic makes it, so it stands for the case where a chain
// cannot be unfolded and the product has to serve as its own feed or material.
constexpr std::int64_t kRifter = 587;

// Turns feeds into plain id and quantity pairs, so a whole list is compared in one matcher, order
// included. Nothing is sorted here: a feed list in the wrong order has to fail the test that reads
// it.
std::vector<std::pair<std::int64_t, double>> as_pairs(const std::vector<P1Feed>& feeds) {
    std::vector<std::pair<std::int64_t, double>> out;
    for (const auto& f : feeds) out.emplace_back(f.type_id, f.quantity);
    return out;
}

// Helpers on top of the warehouse command fixture. Records go in through the same commands the
// application answers, while prices are written straight into the cache table, which lets a test
// choose exactly which types the market still has to be asked for.
struct Planetary : WarehouseCommands {
    // Puts one cached price for the Jita region in place, stamped with the test clock's time so
    // that it counts as fresh and no market request follows. A side of 0 stands for no order on
    // that side. Replacing an earlier row lets a test reprice a type halfway through.
    void price(std::int64_t type_id, double buy, double sell) {
        sql("INSERT OR REPLACE INTO prices (type_id, region_id, buy_max, sell_min, order_count, fetched_at) VALUES (" +
            std::to_string(type_id) + ", " + std::to_string(kJita) + ", " + std::to_string(buy) + ", " +
            std::to_string(sell) + ", 1, " + std::to_string(kNow) + ")");
    }
    // Builds on the default record, so every required field is present and a test changes just
    // what it is about. An id of 0 asks for a new row; another id asks for an update of the row
    // that has it.
    Json planet(std::int64_t id, std::int64_t character, const std::string& name) {
        Json p = default_planet_record();
        p["id"] = id;
        p["character_id"] = character;
        p["name"] = name;
        return p;
    }
    // Saves a character with its other skills at 0 and returns the id the store gave it, which a
    // planet's character_id or a plan's character_id can then refer to.
    std::int64_t character(const std::string& name, int planetology = 0) {
        Json c = {{"id", 0}, {"name", name}, {"skill_planetology", planetology}, {"skill_advanced_planetology", 0},
                  {"skill_planetology_theory", 0}, {"skill_command_center_upgrades", 0}, {"skills_json", "{}"},
                  {"updated_at", 0}};
        return ok("upsert_character", {{"character", c}}).get<std::int64_t>();
    }
    // Computes one row without the planets table: the record, stock and prices are handed in
    // directly, which lets a test use values the save command refuses, such as negative runs. The
    // recipes are loaded anew on each call, so feeds kept from an earlier derivation cannot affect
    // the next. On an error the failure is recorded and an empty row returned, so the test goes on
    // to its other cases.
    PlanetRow row_of(const PlanetRecord& p, const StockMap& stock = {}, const PriceMap& prices = {}) {
        auto recipes = load_planet_recipes(sde());
        EXPECT_TRUE(recipes.has_value());
        auto row = compute_planet_rows(*recipes, sde(), p, "Pilot", stock, prices);
        EXPECT_TRUE(row.has_value()) << row.error();
        return row ? *row : PlanetRow{};
    }
};

// ---- planets store ----

TEST_F(Planetary, SavingChecksTheNameBeforeTheOwner) {
    struct Case { std::string name; std::int64_t owner; std::string error; };
    // The first case is wrong twice, with a blank name and owner 0, and expects the message about
    // the name; that fixes the order of the two checks. Three spaces count as empty, so the name
    // is trimmed before it is judged.
    const Case cases[] = {
        {"   ", 0, "行星名称不能为空"},
        {"", 3, "行星名称不能为空"},
        {"Alpha", 0, "必须指定所属角色"},
        {"Alpha", -2, "必须指定所属角色"},
        {std::string(5000, 'x'), 3, "行星名称最多 64 个字符（收到 5000 个）"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + "/" + std::to_string(c.owner));
        EXPECT_EQ(fails("upsert_planet", {{"planet", planet(0, c.owner, c.name)}}), c.error);
    }
    // A refusal has to come before the insert, so after five refused saves the table is still
    // empty.
    EXPECT_EQ(count("planets"), 0);
}

TEST_F(Planetary, SavingRefusesNegativeValues) {
    // The value is held as Json because the fields differ in type: runs is a whole number, the
    // capacities and the rate are fractions.
    struct Case { const char* field; Json value; std::string error; };
    const Case cases[] = {
        {"runs", -3, "流程数不能为负数（收到 -3）"},
        {"launchpad_capacity", -5, "发射台容量不能为负数"},
        {"storage_capacity", -0.5, "本地仓储容量不能为负数"},
        {"customs_tax_rate", -0.01, "海关税率不能为负数"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field);
        // Each case starts from a valid record and spoils one field, so the message can come from
        // that field alone.
        Json p = planet(0, 7, "Alpha");
        p[c.field] = c.value;
        EXPECT_EQ(fails("upsert_planet", {{"planet", p}}), c.error);
    }
    EXPECT_EQ(count("planets"), 0);
    // 0 is no mistake: an idle planet, and the default capacities.
    Json idle = planet(0, 7, "Idle");
    // The two zeros are treated differently. Runs of 0 are kept as 0, while a launchpad capacity
    // of 0 is replaced by 40000 when the planet is saved.
    idle["runs"] = 0;
    idle["launchpad_capacity"] = 0;
    ok("upsert_planet", {{"planet", idle}});
    auto listed = ok("list_planets");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["runs"], 0);
    EXPECT_EQ(listed[0]["launchpad_capacity"], 40000.0);
}

TEST_F(Planetary, SavingAppliesDefaultsTrimsAndStampsTheTime) {
    Json p = planet(0, 7, "  Alpha I  ");
    p["storage_capacity"] = 0;
    p["launchpad_capacity"] = 0;
    p["runs"] = 0;
    // A rate of 0.5 is stored as given although custom rates are charged at 0.1 at most: the limit
    // is applied when a row or a plan is computed, not when the planet is saved.
    p["customs_tax_rate"] = 0.5;
    // The caller's time must not survive; the listing below shows the clock's time instead of 42.
    p["updated_at"] = 42;
    auto id = ok("upsert_planet", {{"planet", p}}).get<std::int64_t>();
    EXPECT_GT(id, 0);
    auto listed = ok("list_planets");
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0]["name"], "Alpha I");
    EXPECT_EQ(listed[0]["storage_capacity"], 42000.0);
    EXPECT_EQ(listed[0]["launchpad_capacity"], 40000.0);
    EXPECT_EQ(listed[0]["runs"], 0);
    EXPECT_EQ(listed[0]["customs_tax_rate"], 0.5);
    EXPECT_EQ(listed[0]["updated_at"], kNow);
    // Feeds that were not given stay null in the store. They are derived from the product when the
    // row is computed, so saving must not fill them in.
    EXPECT_EQ(listed[0]["p1_feeds"], nullptr);

    // With the id set, the same record is an update: the command returns the id it was given, and
    // the listing shows the new name.
    p["id"] = id;
    p["name"] = "Alpha II";
    EXPECT_EQ(ok("upsert_planet", {{"planet", p}}), id);
    EXPECT_EQ(ok("list_planets")[0]["name"], "Alpha II");
}

TEST_F(Planetary, SavingUnderAnIdNoRowHasFailsAndChangesNothing) {
    ok("upsert_planet", {{"planet", planet(0, 7, "Alpha")}});
    // The whole table is dumped before and after, so the test catches an insert under id 999 as
    // well as a change to the planet that does exist.
    const auto before = dump("planets", "*");
    EXPECT_EQ(fails("upsert_planet", {{"planet", planet(999, 7, "Ghost")}}), "未找到行星 id=999");
    EXPECT_EQ(dump("planets", "*"), before);
}

TEST_F(Planetary, ARecordWithoutARequiredFieldIsRefusedNamingIt) {
    Json p = planet(0, 7, "Alpha");
    // tax_mode is a required field: leaving it out is an error that names it, not a silent
    // default.
    p.erase("tax_mode");
    EXPECT_THAT(fails("upsert_planet", {{"planet", p}}), HasSubstr("缺少字段「tax_mode」"));
    Json q = planet(0, 7, "Alpha");
    // The counterpart: the product and the note may be missing and the feeds may be null, and the
    // record is still saved.
    q.erase("product_p4");
    q.erase("note");
    q["p1_feeds"] = nullptr;
    EXPECT_GT(ok("upsert_planet", {{"planet", q}}).get<std::int64_t>(), 0);
}

TEST_F(Planetary, ListsEveryPlanetUnlessAPositiveCharacterIsGiven) {
    // The planets are saved as B1, A1, B2 and expected as A1, B1, B2, so a listing in order of
    // insertion fails: owner 4 comes before owner 9, whose own two planets stay together.
    ok("upsert_planet", {{"planet", planet(0, 9, "B1")}});
    ok("upsert_planet", {{"planet", planet(0, 4, "A1")}});
    ok("upsert_planet", {{"planet", planet(0, 9, "B2")}});
    auto names = [](const Json& list) {
        std::vector<std::string> out;
        for (const auto& p : list) out.push_back(p["name"]);
        return out;
    };
    // Four ways of asking for no filter: the argument missing, 0, negative and null. None of them
    // may be taken as a character id, which would give an empty list.
    for (Json args : {Json::object(), Json{{"characterId", 0}}, Json{{"characterId", -1}}, Json{{"characterId", nullptr}}}) {
        SCOPED_TRACE(args.dump());
        EXPECT_THAT(names(ok("list_planets", args)), ElementsAre("A1", "B1", "B2"));
    }
    EXPECT_THAT(names(ok("list_planets", {{"characterId", 9}})), ElementsAre("B1", "B2"));
}

TEST_F(Planetary, ClearingThePinsKeepsTheProduct) {
    Json p = planet(0, 7, "Alpha");
    p["product_p4"] = kBroadcastNode;
    // Feeds, schematic and runs are the pins to be cleared; all three are given values first so
    // that the reset can be seen.
    p["p1_feeds"] = "[[2389, 10]]";
    p["schematic_id"] = 117;
    p["runs"] = 12;
    auto id = ok("upsert_planet", {{"planet", p}}).get<std::int64_t>();
    // The clock moves on by 60 seconds so that the time stamped by the clearing differs from the
    // time of the save; without this step the check of updated_at would prove nothing.
    clock.set(kNow + 60);
    EXPECT_EQ(ok("clear_planet_pins", {{"id", id}}), nullptr);
    auto listed = ok("list_planets")[0];
    EXPECT_EQ(listed["p1_feeds"], nullptr);
    EXPECT_EQ(listed["schematic_id"], nullptr);
    EXPECT_EQ(listed["runs"], 0);
    EXPECT_EQ(listed["product_p4"], kBroadcastNode);
    EXPECT_EQ(listed["updated_at"], kNow + 60);
    EXPECT_EQ(ok("delete_planet", {{"id", id}}), nullptr);
    // Deleting an id that is already gone succeeds as well, so a caller may repeat the command.
    EXPECT_EQ(ok("delete_planet", {{"id", id}}), nullptr);
    EXPECT_EQ(count("planets"), 0);
}

TEST_F(Planetary, ARowWrittenElsewhereWithoutTypeOrTimeStillLists) {
    // This insert goes around the save command, whose defaults and checks therefore do not apply.
    // A NULL type has to read as an empty text and a NULL time as 0; one such row must not make
    // the whole listing fail.
    sql("INSERT INTO planets (character_id, name, planet_type, updated_at) VALUES (3, 'Other', NULL, NULL)");
    auto rows = ok("list_planets");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["planet_type"], "");
    EXPECT_EQ(rows[0]["tax_mode"], "custom");
    EXPECT_EQ(rows[0]["updated_at"], 0);
}

TEST(PlanetFeeds, ObjectsAndPairsReadAlikeInWrittenOrder) {
    // 2392 is written before 2389 on purpose: the parser must keep the written order and not sort
    // by type id. The unknown key x is ignored, and a quantity may be a fraction.
    auto objects = parse_p1_feeds(R"([{"type_id": 2392, "quantity": 40, "x": 1}, {"type_id": 2389, "quantity": 2.5}])");
    auto pairs = parse_p1_feeds("[[2392, 40], [2389, 2.5]]");
    ASSERT_TRUE(objects.has_value()) << objects.error();
    ASSERT_TRUE(pairs.has_value()) << pairs.error();
    EXPECT_EQ(*objects, *pairs);
    EXPECT_THAT(as_pairs(*pairs), ElementsAre(std::pair<std::int64_t, double>{2392, 40}, std::pair<std::int64_t, double>{2389, 2.5}));
    // An empty list is valid and gives no feeds, unlike the texts below, which are errors.
    EXPECT_TRUE(parse_p1_feeds("[]")->empty());
    // In turn: broken JSON, an object where a list is expected, an object without its quantity, a
    // pair with three members, and an element that is neither object nor pair. One bad element
    // fails the whole text instead of being skipped.
    for (const char* bad : {"{", "{\"type_id\": 1}", "[{\"type_id\": 1}]", "[[1, 2, 3]]", "[\"x\"]"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parse_p1_feeds(bad).has_value());
    }
}

// ---- tiers, schematics, recipe index ----

TEST(PlanetaryTiers, GroupsGiveTiersAndTiersGiveRanks) {
    struct Case { std::int64_t group; const char* tier; int rank; };
    // P1 to P4 rank 0 to 3. The three P0 groups and a group that is not planetary share rank 4, so
    // in a list sorted by rank raw resources and foreign types come after the products, and a rank
    // below 4 means a product made on planets.
    const Case cases[] = {{1032, "P0", 4}, {1033, "P0", 4}, {1035, "P0", 4}, {1042, "P1", 0}, {1034, "P2", 1},
                          {1040, "P3", 2}, {1041, "P4", 3}, {25, "其他", 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.group);
        EXPECT_EQ(planetary_tier_label(c.group), c.tier);
        EXPECT_EQ(tier_rank(planetary_tier_label(c.group)), c.rank);
    }
}

TEST_F(Planetary, TypeDisplayFallsBackForUnknownTypesAndIsLookedUpOnce) {
    TypeNameMemo memo;
    // Type 123 is not in the static data. That is no error: the caller gets a made-up name, a
    // volume of 0 and the tier for anything else, so one unknown type cannot spoil a whole page.
    auto unknown = type_name_or_fallback(memo, sde(), 123);
    ASSERT_TRUE(unknown.has_value());
    EXPECT_EQ(unknown->name, "typeID 123");
    EXPECT_EQ(unknown->name_cn, std::nullopt);
    EXPECT_EQ(unknown->volume, 0);
    EXPECT_EQ(unknown->tier, "其他");

    auto first = type_name_or_fallback(memo, sde(), kNeocoms);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->name, "Neocoms");
    EXPECT_EQ(first->tier, "P3");
    EXPECT_EQ(first->volume, 3.0);
    // Counting starts after the first lookup of Neocoms, so a count of 0 shows that the second one
    // was answered from the memo without a statement to the static data.
    auto counter = testkit::count_statements(sde());
    auto again = type_name_or_fallback(memo, sde(), kNeocoms);
    EXPECT_EQ(counter->count(), 0);
    EXPECT_EQ(again->name_cn, first->name_cn);
}

TEST_F(Planetary, SchematicsCarryTheirItemsLargestFirst) {
    auto all = load_planet_schematics(sde());
    ASSERT_TRUE(all.has_value()) << all.error();
    // Schematics are found by id and not by position, so the test does not depend on the order of
    // the list.
    auto node = std::find_if(all->begin(), all->end(), [](const PlanetSchematic& s) { return s.schematic_id == 117; });
    ASSERT_NE(node, all->end());
    EXPECT_EQ(node->cycle_time, 3600);
    ASSERT_EQ(node->inputs.size(), 3u);
    ASSERT_EQ(node->outputs.size(), 1u);
    EXPECT_EQ(node->outputs[0].type_id, kBroadcastNode);
    EXPECT_EQ(node->outputs[0].volume, 50.0);
    // Schematic 121 turns 3000 Aqueous Liquids into 20 Water; the tests below count on both
    // figures.
    auto water = std::find_if(all->begin(), all->end(), [](const PlanetSchematic& s) { return s.schematic_id == 121; });
    ASSERT_NE(water, all->end());
    EXPECT_EQ(water->inputs[0].type_id, kAqueousLiquids);
    EXPECT_EQ(water->inputs[0].quantity, 3000);
}

TEST(PlanetarySchematics, OddRowsAreReadAsThePartsOfTheirSchematic) {
    testkit::TempDir dir;
    // A static database of its own with three oddities: schematic 900 has no item rows, item row
    // 901 has no schematic, and the one input of schematic 121 is marked with a 2 instead of a 1.
    auto sde = testkit::open_fixture_sde(
        dir,
        "INSERT INTO planet_schematics (schematic_id, name, name_cn, cycle_time) VALUES (900, 'Empty', NULL, 60);"
        "INSERT INTO planet_schematic_types (schematic_id, type_id, quantity, is_input) VALUES (901, 3645, 1, 1);"
        "UPDATE planet_schematic_types SET is_input = 2 WHERE schematic_id = 121 AND type_id = 2268;");
    auto all = load_planet_schematics(*sde);
    ASSERT_TRUE(all.has_value()) << all.error();
    // Items without a schematic row must not bring a schematic into being, as it would have
    // neither name nor cycle time.
    for (const auto& s : *all) EXPECT_NE(s.schematic_id, 901);
    auto empty = std::find_if(all->begin(), all->end(), [](const PlanetSchematic& s) { return s.schematic_id == 900; });
    // A schematic without items is still listed, with both sides empty, so code that reads the
    // first input or output has to check the size first.
    ASSERT_NE(empty, all->end());
    EXPECT_TRUE(empty->inputs.empty());
    EXPECT_TRUE(empty->outputs.empty());
    auto water = std::find_if(all->begin(), all->end(), [](const PlanetSchematic& s) { return s.schematic_id == 121; });
    // Just an is_input of 1 makes an input. The row marked 2 moves to the outputs, which leaves no
    // inputs and two outputs: Water and Aqueous Liquids.
    EXPECT_TRUE(water->inputs.empty());
    ASSERT_EQ(water->outputs.size(), 2u);  // an is_input of 2 is no input
}

TEST(PlanetRecipeIndex, TwoSchematicsOfOneProductKeepTheFirstCycleAndTheLastInputs) {
    testkit::TempDir dir;
    // Schematic 900 makes two products that already have a schematic, 4 Broadcast Nodes and 2
    // Coolant a cycle, from 7 Water. It is read after 117 and 66, so both index entries meet a
    // second candidate.
    auto sde = testkit::open_fixture_sde(
        dir,
        "INSERT INTO planet_schematics (schematic_id, name, name_cn, cycle_time) VALUES (900, 'Alt Node', NULL, 60);"
        "INSERT INTO planet_schematic_types (schematic_id, type_id, quantity, is_input) VALUES"
        " (900, 2867, 4, 0), (900, 9832, 2, 0), (900, 3645, 7, 1);");
    auto index = load_planet_recipes(*sde);
    ASSERT_TRUE(index.has_value()) << index.error();
    const auto* node = find_planet_recipe(*index, kBroadcastNode);
    ASSERT_NE(node, nullptr);
    // The entry is a mix: id, cycle time and output quantity come from the first schematic, so
    // 3600 seconds and 1 unit instead of 60 and 4, while the inputs are those of the last one, 7
    // Water in place of the three P3 items.
    EXPECT_EQ(node->schematic_id, 117);
    EXPECT_EQ(node->cycle_time, 3600);
    EXPECT_EQ(node->output_quantity, 1);
    EXPECT_EQ(node->name, "Broadcast Node");
    EXPECT_THAT(node->inputs, ElementsAre(std::pair<std::int64_t, std::int64_t>{kWater, 7}));
    const auto* coolant = find_planet_recipe(*index, kCoolant);
    ASSERT_NE(coolant, nullptr);
    // The same rule for the second product of schematic 900: Coolant keeps schematic 66 and its 5
    // a cycle but takes the 7 Water as its input.
    EXPECT_EQ(coolant->schematic_id, 66);
    EXPECT_EQ(coolant->output_quantity, 5);
    EXPECT_THAT(coolant->inputs, ElementsAre(std::pair<std::int64_t, std::int64_t>{kWater, 7}));
    // A raw resource is an input and no schematic's output, so it has no recipe; callers get a
    // null pointer and must check for it.
    EXPECT_EQ(find_planet_recipe(*index, kAqueousLiquids), nullptr);

    // Static data without schematics gives an empty index and not an error.
    auto empty = testkit::open_fixture_sde(dir, "DELETE FROM planet_schematic_types; DELETE FROM planet_schematics;");
    auto none = load_planet_recipes(*empty);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->recipes.empty());
}

TEST_F(Planetary, ProductsAreListedByTierThenTypeWithoutRawResources) {
    auto products = ok("list_planetary_products");
    ASSERT_FALSE(products.empty());
    // Starting below the lowest rank sends the first product into the branch that expects a higher
    // rank, so it needs no case of its own.
    int last_rank = -1;
    std::int64_t last_id = 0;
    for (const auto& p : products) {
        // Rank 4 holds the raw resources and the types of other groups, so a rank below 4 for each
        // product shows that neither was listed.
        int rank = tier_rank(p["tier"].get<std::string>());
        ASSERT_LT(rank, 4) << p.dump();
        // Within a tier the type ids rise strictly, which also rules out a product listed twice;
        // at a change of tier the rank has to rise, so no tier can come back later in the list.
        if (rank == last_rank) EXPECT_LT(last_id, p["type_id"].get<std::int64_t>());
        else EXPECT_GT(rank, last_rank);
        last_rank = rank;
        last_id = p["type_id"];
    }
    // The chain has one P4, and P4 is the highest rank listed, so the Broadcast Node closes the
    // list.
    EXPECT_EQ(products.back()["type_id"], kBroadcastNode);
    EXPECT_EQ(ok("list_planet_schematics").size(), load_planet_schematics(sde())->size());
}

// ---- feed derivation ----

TEST_F(Planetary, FeedsAreDerivedDownTheChainInWholeCycles) {
    auto recipes = load_planet_recipes(sde());
    ASSERT_TRUE(recipes.has_value());
    using Feeds = std::vector<std::pair<std::int64_t, double>>;
    struct Case { std::int64_t product; Feeds feeds; };
    // The Broadcast Node worked through: it takes 6 of each P3, made 3 a cycle, so 2 cycles; these
    // need 20 of each P2, made 5 a cycle, so 4 cycles at 40 of each P1, which is 160. A P1 used by
    // two of the P2 shows 320, because quantities of one type are added up. The nine feeds come to
    // 1920 units.
    const Case cases[] = {
        {kWater, {{kAqueousLiquids, 3000}}},                                  // a P1: its P0 input in recipe order
        {kBiocells, {{kBiofuels, 40}, {kPreciousMetals, 40}}},                // a P2: its P1 inputs by type id
        // A P3 needs 10 of each P2 a cycle, made 5 a cycle: two whole cycles, 80 of every P1.
        {kNeocoms, {{kOxidizing, 80}, {kBiofuels, 80}, {kPreciousMetals, 80}, {kSilicon, 80}}},
        {kBroadcastNode, {{kPlasmoids, 160}, {kOxidizing, 320}, {kBiofuels, 160}, {2397, 320}, {kPreciousMetals, 160},
                          {2401, 160}, {3683, 160}, {3779, 160}, {kSilicon, 320}}},
        {kRifter, {{kRifter, 1}}},  // no schematic: the product is its own feed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.product);
        auto feeds = derive_p1_feeds(*recipes, sde(), c.product);
        ASSERT_TRUE(feeds.has_value()) << feeds.error();
        EXPECT_EQ(as_pairs(*feeds), c.feeds);
    }
    // Deriving the feeds of a higher tier leaves them in the recipe index, so later calls with the
    // same index can reuse them. The index is therefore changed by the derivation and is not just
    // read.
    EXPECT_EQ(recipes->derived_feeds.count(kBroadcastNode), 1u);
    EXPECT_EQ(recipes->derived_feeds.count(kWater), 0u);  // P1 feeds are not kept
}

TEST_F(Planetary, PreviewReportsFeedVolumeAndRunsThatFit) {
    auto preview = ok("preview_planet_feeds", {{"productTypeId", kBroadcastNode}});
    EXPECT_EQ(preview["product_type_id"], kBroadcastNode);
    EXPECT_EQ(preview["feeds"].size(), 9u);
    // 1920 units of P1 at 0.19 m³ each make 364.8 m³ for one run.
    EXPECT_NEAR(preview["feed_volume"].get<double>(), 1920 * 0.19, 1e-9);
    EXPECT_EQ(preview["effective_capacity"], 40000.0);
    EXPECT_EQ(preview["max_runs"], 109);  // 40000 ÷ 364.8
    // A launchpad capacity of 0 does not mean no room: it drops out, and the storage decides
    // alone. 3000 ÷ 364.8 is 8.22, so 8 runs fit.
    auto small = ok("preview_planet_feeds", {{"productTypeId", kBroadcastNode}, {"launchpadCapacity", 0}, {"storageCapacity", 3000}});
    EXPECT_EQ(small["effective_capacity"], 3000.0);
    EXPECT_EQ(small["max_runs"], 8);
    // Without a schematic the preview still answers, with one unit of the product itself as the
    // feed.
    auto rifter = ok("preview_planet_feeds", {{"productTypeId", kRifter}});
    EXPECT_EQ(rifter["feeds"], Json::parse(R"([{"type_id": 587, "quantity": 1.0}])"));
}

// ---- the planet row ----

PlanetRecord record(std::optional<std::int64_t> product, std::optional<std::string> feeds, std::int64_t runs) {
    PlanetRecord p = default_planet_record();
    // Id, owner, note and time are arbitrary but distinct, so a test can tell whether the row
    // carried each of them over from the record.
    p.id = 5;
    p.character_id = 2;
    p.name = "Alpha";
    p.product_p4 = product;
    p.p1_feeds = std::move(feeds);
    // The runs are taken as given, with no check, so a case can pass a negative or an enormous
    // count.
    p.runs = runs;
    p.note = "n";
    p.updated_at = 77;
    return p;
}

// 10 Broadcast Nodes a run: 500 m³.
const std::string kFiveHundred = "[[2867, 10]]";

TEST_F(Planetary, RowsFollowTheCapacityRules) {
    // One record and the figures expected of its row. max_runs is what the capacity allows
    // whatever was asked for; runs is what the planet really makes.
    struct Case {
        std::string what;
        PlanetRecord planet;
        double feed_volume;
        std::int64_t max_runs, runs;
        bool clamped;
        std::int64_t needs_refeed;
        double capacity;
    };
    // Here a storage of 0 reaches the row computation directly, since no save has replaced it by
    // the default. The 0 is left out and the launchpad's 30000 m³ decide: 30000 ÷ 500 gives 60
    // runs.
    PlanetRecord thirty = record(std::nullopt, kFiveHundred, 5);
    thirty.launchpad_capacity = 30000;
    thirty.storage_capacity = 0;
    // Feeds that are null, empty, blank or malformed all fall back to those derived from the
    // product, hence 364.8 m³ and 109 runs. With written feeds of 500 m³ a run, 40000 m³ hold 80
    // runs: 100 requested are cut to 80 and marked as clamped, 50 are left alone. With neither
    // feeds nor product nothing can be made, so the 3 requested runs become 0 without counting as
    // clamped.
    std::vector<Case> cases = {
        {"P4 with null feeds", record(kBroadcastNode, "null", 1), 364.8, 109, 1, false, 1, 40000},
        {"P4 with an empty list", record(kBroadcastNode, "[]", 1), 364.8, 109, 1, false, 1, 40000},
        {"P4 with blank feeds", record(kBroadcastNode, "   ", 1), 364.8, 109, 1, false, 1, 40000},
        {"P4 with malformed feeds", record(kBroadcastNode, "[[2867,", 1), 364.8, 109, 1, false, 1, 40000},
        {"neither feeds nor product", record(std::nullopt, std::nullopt, 3), 0, 0, 0, false, 0, 40000},
        // Runs 0 is an idle planet; a negative count (written by another tool) is no more than that.
        {"runs 0 makes nothing", record(std::nullopt, kFiveHundred, 0), 500, 80, 0, false, 0, 40000},
        {"runs -4 makes nothing", record(std::nullopt, kFiveHundred, -4), 500, 80, 0, false, 0, 40000},
        {"100 requested, 80 fit", record(std::nullopt, kFiveHundred, 100), 500, 80, 80, true, 1, 40000},
        {"50 requested", record(std::nullopt, kFiveHundred, 50), 500, 80, 50, false, 1, 40000},
        {"launchpad 30000, storage 0", thirty, 500, 60, 5, false, 1, 30000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto row = row_of(c.planet);
        EXPECT_NEAR(row.feed_volume, c.feed_volume, 1e-9);
        EXPECT_EQ(row.max_runs_by_capacity, c.max_runs);
        EXPECT_EQ(row.runs, c.runs);
        EXPECT_EQ(row.clamped, c.clamped);
        // The figure is 1 as soon as the planet makes a run and 0 when it makes none.
        EXPECT_EQ(row.needs_refeed, c.needs_refeed);
        EXPECT_EQ(row.effective_capacity, c.capacity);
        // has_feeds follows the feeds, not the runs: an idle planet with feeds still has them.
        EXPECT_EQ(row.has_feeds, c.feed_volume > 0);
        EXPECT_EQ(row.p1_kinds, row.p1_feeds.size());
    }
}

TEST_F(Planetary, AnIdlePlanetMakesAndUsesNothing) {
    // Just the product has a price here. The profit is nevertheless a known 0, because an idle
    // planet uses none of its unpriced feeds.
    auto row = row_of(record(kBroadcastNode, std::nullopt, 0), {{kBroadcastNode, 0}}, {{kBroadcastNode, 100}});
    EXPECT_EQ(row.runs, 0);
    EXPECT_EQ(row.output_qty, 0);
    EXPECT_EQ(row.batch_hours, 0);
    EXPECT_EQ(row.output_value, 0);
    EXPECT_EQ(row.gross_profit, 0);
    EXPECT_EQ(row.p1_exhaust_runs, 0);
    EXPECT_EQ(row.p3_exhaust_runs, 0);
    // With no consumption nothing can run out first, so no feed is named as the bottleneck.
    EXPECT_EQ(row.bottleneck, std::nullopt);
    EXPECT_TRUE(row.has_feeds);
    for (const auto& feed : row.p1_feeds) {
        SCOPED_TRACE(feed.type_id);
        EXPECT_EQ(feed.total_quantity, 0);
        EXPECT_EQ(feed.shortage, 0);
        // A need of 0 against a stock of 0 would be 0 ÷ 0, which is not a number in floating
        // point; the row must never pass that on to the page.
        EXPECT_FALSE(std::isnan(feed.rounds_supported));
    }
}

TEST_F(Planetary, ARowWithoutProductCostsItsFeedsOnly) {
    // 50 runs at 10 units each use 500 units a round. The stock of 1000 covers that twice, and at
    // a price of 100 the feeds cost 50000.
    auto row = row_of(record(std::nullopt, kFiveHundred, 50), {{kBroadcastNode, 1000}}, {{kBroadcastNode, 100}});
    EXPECT_EQ(row.product_name, "");
    EXPECT_EQ(row.product_name_cn, std::nullopt);
    EXPECT_EQ(row.product_tier, "其他");
    // Without a product there is no output per cycle to multiply by, so the output count is simply
    // the number of runs.
    EXPECT_EQ(row.output_qty, 50);
    EXPECT_EQ(row.batch_hours, 0);
    // The output value is a known 0 and not unknown: there is no product whose price could be
    // missing. The profit is therefore the feed cost with a minus sign.
    EXPECT_EQ(row.output_value, 0);
    EXPECT_EQ(row.p1_cost, 100.0 * 10 * 50);
    EXPECT_EQ(row.gross_profit, -100.0 * 10 * 50);
    EXPECT_TRUE(row.unpriced_types.empty());
    ASSERT_EQ(row.p1_feeds.size(), 1u);
    const auto& feed = row.p1_feeds[0];
    EXPECT_EQ(feed.total_quantity, 500);
    EXPECT_EQ(feed.total_volume, 25000);
    EXPECT_EQ(feed.shortage, 0);
    EXPECT_EQ(feed.rounds_supported, 2);
    EXPECT_EQ(row.p1_exhaust_runs, 2);
    // The bottleneck is given as the name the page shows: the Chinese one when the static data has
    // it, otherwise the English one.
    EXPECT_EQ(row.bottleneck, feed.name_cn.value_or(feed.name));
    EXPECT_EQ(row.planet_id, 5);
    EXPECT_EQ(row.character_name, "Pilot");
    EXPECT_EQ(row.note, "n");
    EXPECT_EQ(row.updated_at, 77);
}

TEST_F(Planetary, AProductRowValuesItsOutputAfterCustomsTax) {
    struct Case { std::string mode; double rate; double charged; };
    // The high-security mode is recognised in several spellings, whatever the case and the spaces
    // around it, and then ignores the record's own 0.04 in favour of 0.17. A custom rate is held
    // between 0 and 0.1, so 0.25 becomes 0.1 and -0.1 becomes 0; a rate that is not a number falls
    // back to the default of 0.04.
    const Case cases[] = {
        {"  HighSec ", 0.04, 0.17}, {"高安", 0.04, 0.17}, {"highsecdefault", 0.04, 0.17}, {"custom", 0.25, 0.1},
        {"custom", -0.1, 0}, {"custom", std::nan(""), 0.04}, {"custom", 0.05, 0.05},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode + " " + std::to_string(c.rate));
        PlanetRecord p = record(kBiocells, "[[2396, 40], [2399, 40]]", 10);
        p.tax_mode = c.mode;
        p.customs_tax_rate = c.rate;
        // 10 runs use 400 of each feed at 5, so 4000 in all, and make 50 Biocells worth 50000. At
        // a rate of 0.17 the tax is 8500 and the profit 37500.
        auto row = row_of(p, {}, {{kBiocells, 1000}, {kBiofuels, 5}, {kPreciousMetals, 5}});
        EXPECT_EQ(row.product_name, "Biocells");
        EXPECT_EQ(row.product_tier, "P2");
        EXPECT_EQ(row.output_qty, 50);  // 5 a cycle
        EXPECT_EQ(row.batch_hours, 10);
        EXPECT_EQ(row.output_value, 50000);
        // An unknown figure is turned into NAN here, and a comparison with NAN fails, so a missing
        // tax or profit cannot pass by accident.
        EXPECT_NEAR(row.customs_tax.value_or(NAN), c.charged * 50000, 1e-6);
        EXPECT_NEAR(row.gross_profit.value_or(NAN), 50000 - 4000 - c.charged * 50000, 1e-6);
    }
}

TEST_F(Planetary, TheFirstFeedOfEqualRatiosIsTheBottleneckAndEmptyStockRunsOutAtOnce) {
    // Both feeds need 400 a round and have 800 in stock, so both last exactly 2 rounds. On such a
    // tie the first feed is kept as the bottleneck and an equal one after it does not replace it.
    auto row = row_of(record(kBiocells, "[[2396, 40], [2399, 40]]", 10), {{kBiofuels, 800}, {kPreciousMetals, 800}});
    ASSERT_EQ(row.p1_feeds.size(), 2u);
    EXPECT_EQ(row.p1_exhaust_runs, 2);
    EXPECT_EQ(row.bottleneck, row.p1_feeds[0].name_cn.value_or(row.p1_feeds[0].name));
    EXPECT_NE(row.bottleneck, row.p1_feeds[1].name_cn.value_or(row.p1_feeds[1].name));
    EXPECT_EQ(row.p3_exhaust_runs, 2);

    // 40.5 units over 10 runs make a shortage of 405: the quantity is multiplied out before it
    // becomes a whole number. Rounding each run first would give 400 or 410.
    auto empty = row_of(record(kBiocells, "[[2396, 40.5]]", 10), {});
    EXPECT_EQ(empty.p1_exhaust_runs, 0);
    EXPECT_EQ(empty.p1_feeds[0].shortage, 405);
    EXPECT_EQ(empty.p1_feeds[0].rounds_supported, 0);
    // No prices: every figure made from one is unknown, never a cost or a value of 0.
    EXPECT_EQ(empty.p1_feeds[0].unit_price, std::nullopt);
    EXPECT_EQ(empty.p1_feeds[0].cost, std::nullopt);
    EXPECT_EQ(empty.p1_cost, std::nullopt);
    EXPECT_EQ(empty.output_value, std::nullopt);
    EXPECT_EQ(empty.customs_tax, std::nullopt);
    EXPECT_EQ(empty.gross_profit, std::nullopt);
    // The list names both the product and the feed, so the page can say which prices are missing
    // behind the unknown figures.
    EXPECT_EQ(empty.unpriced_types, (std::vector<std::int64_t>{kBiocells, kBiofuels}));
}

TEST_F(Planetary, HugeCapacitiesAndRunsSaturateInsteadOfOverflowing) {
    // The division of 1e300 m³ by a tiny feed volume gives far more runs than a 64-bit integer
    // holds, and converting such a double without a check is undefined behaviour in C++. The
    // output, 5 for each run, would overflow as well. Both have to stop at the largest value.
    PlanetRecord p = record(kBiocells, "[[2396, 1e-12]]", std::numeric_limits<std::int64_t>::max());
    p.launchpad_capacity = p.storage_capacity = 1e300;
    auto row = row_of(p);
    EXPECT_EQ(row.max_runs_by_capacity, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(row.runs, std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(row.needs_refeed, 1);
    EXPECT_EQ(row.output_qty, std::numeric_limits<std::int64_t>::max());
    // The requested runs equal the saturated limit, so nothing was cut off.
    EXPECT_FALSE(row.clamped);
}

TEST_F(Planetary, BoardInputsPriceAtTheLargerSideAndRowsNameTheirOwners) {
    auto owner = character("Ann");
    Json p = planet(0, owner, "Alpha");
    p["product_p4"] = kBiocells;
    p["runs"] = 2;
    ok("upsert_planet", {{"planet", p}});
    // Owner 99 has no character row. Its planet must still appear, under a label made from the id.
    ok("upsert_planet", {{"planet", planet(0, 99, "Orphan")}});
    sql("INSERT INTO item_inventory (type_id, quantity, updated_at) VALUES (2396, 100, 1)");
    // Three shapes of price: the sell side larger, a buy side with no sell order, and a buy side
    // above the sell side. The board takes the larger figure each time, so 1000, 50 and 70.
    price(kBiocells, 900, 1000);
    price(kBiofuels, 50, 0);
    price(kPreciousMetals, 70, 60);

    auto inputs = planetary_board_inputs(sde(), state(), kJita, true);
    ASSERT_TRUE(inputs.has_value()) << inputs.error();
    EXPECT_EQ(inputs->price_error, std::nullopt);
    EXPECT_EQ(inputs->prices.at(kBiocells), 1000);
    EXPECT_EQ(inputs->prices.at(kBiofuels), 50);
    EXPECT_EQ(inputs->prices.at(kPreciousMetals), 70);
    // No request reached the mock market, which shows that the prices above came from the rows
    // written by this test.
    EXPECT_EQ(market.seen_count(), 0u);  // everything was fresh in the cache
    auto rows = warehouse_planet_rows(*inputs, sde());
    ASSERT_TRUE(rows.has_value()) << rows.error();
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0].character_name, "Ann");
    // 2 runs at 5 Biocells each and a price of 1000.
    EXPECT_EQ((*rows)[0].output_value, 10000);
    EXPECT_EQ((*rows)[0].p1_feeds[0].stock, 100);
    EXPECT_EQ((*rows)[1].character_name, "角色 99");

    // With pricing switched off the price map stays empty even though the cache holds usable
    // prices.
    auto unpriced = planetary_board_inputs(sde(), state(), kJita, false);
    ASSERT_TRUE(unpriced.has_value());
    EXPECT_TRUE(unpriced->prices.empty());
}

// A type the market has no order for has no price on the board: its feed's cost, and the planet's cost and
// profit, are unknown rather than 0; the output value, whose price came, stays known.
TEST_F(Planetary, ATypeWithoutOrdersHasNoBoardPrice) {
    auto owner = character("Ann");
    Json p = planet(0, owner, "Alpha");
    p["product_p4"] = kBiocells;
    p["runs"] = 2;
    ok("upsert_planet", {{"planet", p}});
    price(kBiocells, 900, 1000);
    price(kPreciousMetals, 70, 60);
    // The two other types have fresh rows in the cache, so Biofuels is the one type asked of the
    // mock market. Its 404 means that there are no orders, which is an answer and not a failed
    // fetch.
    market.esi_status = 404;  // Biofuels: no orders

    auto inputs = planetary_board_inputs(sde(), state(), kJita, true);
    ASSERT_TRUE(inputs.has_value()) << inputs.error();
    EXPECT_FALSE(inputs->prices.contains(kBiofuels));
    auto rows = warehouse_planet_rows(*inputs, sde());
    ASSERT_TRUE(rows.has_value()) << rows.error();
    const auto& row = (*rows)[0];
    ASSERT_EQ(row.p1_feeds.size(), 2u);
    // The two feeds are told apart by type id, so the checks do not lean on their order in the
    // row.
    const auto& biofuels = row.p1_feeds[0].type_id == kBiofuels ? row.p1_feeds[0] : row.p1_feeds[1];
    const auto& metals = row.p1_feeds[0].type_id == kBiofuels ? row.p1_feeds[1] : row.p1_feeds[0];
    EXPECT_EQ(biofuels.unit_price, std::nullopt);
    EXPECT_EQ(biofuels.cost, std::nullopt);
    EXPECT_EQ(metals.unit_price, 70.0);
    EXPECT_EQ(metals.cost, 70.0 * metals.total_quantity);
    // One unpriced feed makes the whole cost unknown. The 5600 for the metals alone would look
    // like the full cost and overstate the profit.
    EXPECT_EQ(row.p1_cost, std::nullopt);
    EXPECT_EQ(row.output_value, 10000);
    // The output value of 10000 at the default custom rate of 0.04; the tax depends on the
    // product's price and not on the feeds, so it stays known.
    EXPECT_NEAR(row.customs_tax.value_or(NAN), 400, 1e-9);
    EXPECT_EQ(row.gross_profit, std::nullopt);
    EXPECT_EQ(row.unpriced_types, std::vector<std::int64_t>{kBiofuels});
    // The same row as Json: an unknown figure has to reach the page as null, because a 0 would
    // read as free.
    const Json j = row;
    EXPECT_TRUE(j["p1_cost"].is_null());
    EXPECT_TRUE(j["gross_profit"].is_null());
    EXPECT_TRUE(j["p1_feeds"][biofuels.type_id == row.p1_feeds[0].type_id ? 0 : 1]["unit_price"].is_null());
}

TEST_F(Planetary, AFailedPriceFetchIsCarriedWithTheBoardInputs) {
    Json p = planet(0, 1, "Alpha");
    p["product_p4"] = kBiocells;
    ok("upsert_planet", {{"planet", p}});
    // Without its cache table the price lookup fails. The board inputs must succeed all the same
    // and carry the message along with an empty price map, so planets and stock can still be shown
    // without prices.
    sql("DROP TABLE prices");
    auto inputs = planetary_board_inputs(sde(), state(), kJita, true);
    ASSERT_TRUE(inputs.has_value()) << inputs.error();
    ASSERT_TRUE(inputs->price_error.has_value());
    EXPECT_THAT(*inputs->price_error, HasSubstr("prices"));
    EXPECT_TRUE(inputs->prices.empty());
}

// ---- P1 stock and options ----

TEST_F(Planetary, P1StockIsReplacedOrAddedWithTheVolumeOfTheStack) {
    const double unit = 0.19;
    // No mode is given here, and the next call replaces the 1200 with 500. The later additions of
    // 1200 and 300 bring the stock to 2000.
    ok("set_p1_stock", {{"typeId", kWater}, {"quantity", 1200}});
    ok("set_p1_stock", {{"typeId", kWater}, {"quantity", 500}, {"mode", "replace"}});
    EXPECT_EQ(dump("item_inventory", "type_id, quantity"), "3645|500\n");
    ok("set_p1_stock", {{"typeId", kWater}, {"quantity", 1200}, {"mode", "add"}});
    ok("set_p1_stock", {{"typeId", kWater}, {"quantity", 300}, {"mode", "add"}});
    auto stock = ok("get_p1_stock");
    ASSERT_EQ(stock.size(), 1u);
    EXPECT_EQ(stock[0]["quantity"], 2000);
    EXPECT_NEAR(stock[0]["total_volume"].get<double>(), 2000 * unit, 1e-9);
    auto conn = db().lock();
    // The stored volume is read from the table itself, because the command's total could be right
    // while the column still held the volume of an earlier quantity.
    auto stmt = conn->prepare("SELECT volume_m3 FROM item_inventory WHERE type_id = 3645");
    ASSERT_TRUE(stmt.has_value());
    ASSERT_TRUE(*stmt->step());
    EXPECT_NEAR(stmt->f64(0), 2000 * unit, 1e-9);
}

// Each mode and quantity as the stock then holds it, or the refusal with the stock unchanged. The stock starts
// at 55 units; no stored quantity passes 1,000,000,000,000, the bound the page's fields keep too.
TEST_F(Planetary, P1StockTakesItsTwoModesAndRefusesWhatWouldLoseOrBreakTheStock) {
    // The refusals name the material as the page does, so the expected text is built from the
    // static data: the Chinese name if there is one, else the English name.
    const std::string name = [&] {
        auto water = staticdata::load_type_info(sde(), kWater);
        return (*water)->name_cn.value_or((*water)->name);
    }();
    struct Case {
        std::optional<std::string> mode;
        std::int64_t quantity;
        std::string stock;  // the row after it, "" for none
        std::string refusal;
    };
    // The largest quantity a stock may hold. Reaching it is allowed, passing it by one is not.
    const std::int64_t top = 1'000'000'000'000;
    // A count is refused as a pasted one is, before the stock is read, naming the material and what stood.
    const std::string kRefused = "「" + name + "」的";
    // The cases surround both limits. Setting 0 removes the row, adding 0 leaves it. From 55,
    // adding top - 55 lands exactly on the bound and is accepted, while top - 54 gives
    // 1,000,000,000,001 and is refused with the sum. The largest 64-bit number is refused as a
    // count before any addition, so the sum cannot overflow.
    const Case cases[] = {
        {std::nullopt, 500, "500", ""},
        {"replace", 0, "", ""},
        {"replace", -5, "55", kRefused + "数量「-5」是负数；库存未改动"},
        {"replace", -1, "55", kRefused + "数量「-1」是负数；库存未改动"},
        {"add", 45, "100", ""},
        {"add", 0, "55", ""},
        {"add", -5, "55", kRefused + "数量「-5」是负数；库存未改动"},
        {"replace", top, std::to_string(top), ""},
        {"add", top - 55, std::to_string(top), ""},
        {"add", top - 54, "55", "「" + name + "」库存 55 加上 999,999,999,946 为 1,000,000,000,001，超过上限 1,000,000,000,000；库存未改动"},
        {"replace", top + 1, "55", kRefused + "数量「1000000000001」超过上限 1,000,000,000,000；库存未改动"},
        {"add", 9223372036854775807, "55", kRefused + "数量「9223372036854775807」超过上限 1,000,000,000,000；库存未改动"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode.value_or("(none)") + " " + std::to_string(c.quantity));
        // Each case begins with 55 units at 0.19 m³, hence the 10.45, so no case inherits the
        // result of the one before.
        sql("DELETE FROM item_inventory; INSERT INTO item_inventory VALUES (3645, 55, 10.45, 0, 1)");
        Json args{{"typeId", kWater}, {"quantity", c.quantity}};
        // The mode is left out altogether when the case has none, which is not the same as sending
        // an empty text: that is refused below.
        if (c.mode) args["mode"] = *c.mode;
        if (c.refusal.empty()) ok("set_p1_stock", args);
        else EXPECT_EQ(fails("set_p1_stock", args), c.refusal);
        EXPECT_EQ(dump("item_inventory", "quantity"), c.stock.empty() ? "" : c.stock + "\n");
        // The storage class is checked as well as the number, because SQLite turns an integer sum
        // that overflows into a REAL, which can look right at a glance when printed.
        EXPECT_EQ(dump("item_inventory", "typeof(quantity)"), c.stock.empty() ? "" : "integer\n");
    }
    // Modes are matched exactly: other letter cases, the Chinese word and the empty text are all
    // refused, and the 55 units stay. An unknown mode must not fall back to replacing, which would
    // lose the stock.
    for (const char* odd : {"set", "Replace", "ADD", "累加", "", "merge"}) {
        SCOPED_TRACE(odd);
        sql("DELETE FROM item_inventory; INSERT INTO item_inventory VALUES (3645, 55, 10.45, 0, 1)");
        EXPECT_EQ(fails("set_p1_stock", {{"typeId", kWater}, {"quantity", 5}, {"mode", odd}}),
                  std::string("未知的写入方式「") + odd + "」：只能是 replace（设为该数量）或 add（在现有数量上累加）；库存未改动");
        EXPECT_EQ(dump("item_inventory", "quantity"), "55\n");
    }
}

TEST_F(Planetary, P1StockRefusesOtherTiersAndDeletesOnZero) {
    auto refused = fails("set_p1_stock", {{"typeId", kBiocells}, {"quantity", 10}});
    EXPECT_THAT(refused, HasSubstr("不是 P1 行星材料（group 1034），已拒绝写入"));
    auto biocells = staticdata::load_type_info(sde(), kBiocells);
    EXPECT_EQ(refused, "「" + (*biocells)->name_cn.value_or((*biocells)->name) + "」不是 P1 行星材料（group 1034），已拒绝写入");
    // A type missing from the static data gets a message of its own, since its tier cannot be
    // judged.
    EXPECT_EQ(fails("set_p1_stock", {{"typeId", 123}, {"quantity", 10}}), "未找到物品 typeID=123");
    EXPECT_EQ(count("item_inventory"), 0);

    ok("set_p1_stock", {{"typeId", kWater}, {"quantity", 10}});
    // The first 0 deletes the row and the second finds none; both succeed.
    for (int n : {0, 0}) ok("set_p1_stock", {{"typeId", kWater}, {"quantity", n}});
    EXPECT_EQ(count("item_inventory"), 0);
}

// A P1 stock at its bound: an import adding to it is refused whole, and every reader of the stock still answers
// with the stock as it was (never a REAL no reader accepts).
TEST_F(Planetary, AStockAtItsBoundRefusesAnAddedImportAndEveryReaderStillAnswers) {
    ok("set_p1_stock", {{"typeId", kPlasmoids}, {"quantity", 1'000'000'000'000}});
    // The import adds 1000 to a stock that is already at the bound. It is refused with the sum it
    // would have given, and nothing is written.
    EXPECT_EQ(fails("import_inventory", {{"text", "Plasmoids\t1000"}, {"mode", "add"}}),
              "typeID 2389 的数量将为 1,000,000,001,000，超过上限 1,000,000,000,000；未写入任何条目");
    EXPECT_EQ(dump("item_inventory", "quantity, typeof(quantity)"), "1000000000000|integer\n");
    EXPECT_EQ(ok("get_p1_stock")[0]["quantity"], 1000000000000);
    // The item inventory, the warehouse and the dashboard are called without prices, so a failure
    // here can only come from reading the stock and not from the market.
    EXPECT_EQ(ok("get_item_inventory", {{"regionId", kJita}, {"withPrice", false}})["items"][0]["quantity"], 1000000000000);
    ok("get_planetary_warehouse", {{"regionId", kJita}, {"withPrice", false}});
    ok("get_planetary_dashboard", {{"regionId", kJita}, {"withPrice", false}});
    // The preview says it before the import is asked: the same refusal, with the figures the import gives.
    EXPECT_EQ(ok("preview_inventory_import", {{"text", "Plasmoids\t1000"}, {"mode", "add"}})["refusal"],
              "typeID 2389 的数量将为 1,000,000,001,000，超过上限 1,000,000,000,000；未写入任何条目");
    // In replace mode the 1000 takes the place of the old quantity, so there is no sum to pass the
    // bound and no refusal.
    EXPECT_EQ(ok("preview_inventory_import", {{"text", "Plasmoids\t1000"}, {"mode", "replace"}})["refusal"], nullptr);
    // Two lines of one type whose sum passes the bound: refused by the preview as by every mode of the import.
    const std::string two = "Tritanium\t600,000,000,000\nTritanium\t600,000,000,000";
    for (const char* mode : {"sync", "replace", "add"}) {
        SCOPED_TRACE(mode);
        const Json refusal = ok("preview_inventory_import", {{"text", two}, {"mode", mode}})["refusal"];
        ASSERT_TRUE(refusal.is_string());
        // Preview and import must give the same text, so a user sees beforehand exactly what the
        // import would say.
        EXPECT_EQ(fails("import_inventory", {{"text", two}, {"mode", mode}}), refusal.get<std::string>());
    }
}

TEST_F(Planetary, P1StockListsOnlyP1TypesTheStaticDataKnows) {
    // Two P1 types stand among a P2, a P0, an unknown type and a ship. Water is inserted before
    // Plasmoids but expected after it, so the result is ordered by type id.
    sql("INSERT INTO item_inventory (type_id, quantity, updated_at) VALUES (3645, 7, 1), (2329, 5, 1), (2268, 9, 1),"
        " (123, 4, 1), (2389, 2, 1), (587, 1, 1)");
    auto stock = ok("get_p1_stock");
    ASSERT_EQ(stock.size(), 2u);
    EXPECT_EQ(stock[0]["type_id"], kPlasmoids);
    EXPECT_EQ(stock[1]["type_id"], kWater);
    // The insert gave no volume, so the 0.19 for one unit comes from the static data.
    EXPECT_EQ(stock[1]["unit_volume"], 0.19);
}

TEST_F(Planetary, OptionsListTheDefaultsAndTaxModes) {
    // The whole answer is compared, so adding, renaming or dropping an option fails here. The
    // maximum custom rate and the high-security rate are the figures the row and plan tests above
    // and below rely on.
    EXPECT_EQ(ok("get_planetary_options"), Json::parse(R"({
        "default_custom_tax_rate": 0.04, "highsec_tax_rate": 0.17, "max_custom_tax_rate": 0.1,
        "default_launchpad_capacity": 40000.0, "default_storage_capacity": 42000.0,
        "tax_modes": [{"value": "custom", "label": "自定义（0% ~ 10%）", "rate": 0.04},
                      {"value": "highsec", "label": "高安默认（17%）", "rate": 0.17}]})"));
}

// ---- the schematic profits ----

TEST_F(Planetary, SchematicProfitsTakeTheirPriceSidesAndTheSalesTax) {
    auto schematics = load_planet_schematics(sde());
    ASSERT_TRUE(schematics.has_value());
    // Everything gets a price first, so that no recipe is left without a profit; the few rows that
    // matter are then changed one at a time.
    for (const auto& s : *schematics)
        for (const auto* items : {&s.inputs, &s.outputs})
            for (const auto& item : *items) price(item.type_id, 1, 2);
    sql("DELETE FROM prices WHERE type_id = 9832");  // asked of the mock market: buy 9832, sell 9833
    price(kAqueousLiquids, 80, 0);  // an input with only a buy order is costed at it
    price(kWater, 100, 0);
    auto rows = ok("analyze_planetary_all", {{"regionId", kJita}, {"salesTaxRate", 0.05}});
    auto water = std::find_if(rows.begin(), rows.end(), [](const Json& r) { return r["schematic_id"] == 121; });
    ASSERT_NE(water, rows.end());
    EXPECT_EQ((*water)["inputs"][0]["unit_price"], 80.0);
    // 3000 units at 80. The sales tax of 0.05 is taken from the outputs alone, so the input cost
    // stays at 240000.
    EXPECT_EQ((*water)["input_cost"], 240000.0);
    EXPECT_DOUBLE_EQ((*water)["outputs"][0]["total_price"].get<double>(), 1900.0);  // 20 × 100 × 0.95
    EXPECT_DOUBLE_EQ((*water)["profit"].get<double>(), 1900.0 - 240000.0);
    // A cycle of schematic 121 takes half an hour, so the profit per hour is twice the profit per
    // cycle. It is a loss here, and the figure has to stay negative.
    EXPECT_DOUBLE_EQ((*water)["profit_per_hour"].get<double>(), (1900.0 - 240000.0) / 0.5);
    EXPECT_EQ((*water)["name_cn"], (*water)["outputs"][0]["name_cn"]);
    auto coolant = std::find_if(rows.begin(), rows.end(), [](const Json& r) { return r["schematic_id"] == 66; });
    ASSERT_NE(coolant, rows.end());
    // The deleted price is fetched from the mock market, and its buy side is used because Coolant
    // is the output of this recipe.
    EXPECT_EQ((*coolant)["outputs"][0]["unit_price"], testkit::mock_buy(kCoolant));
    EXPECT_EQ((*coolant)["inputs"][0]["unit_price"], 2.0);
    EXPECT_EQ((*coolant)["inputs"][0]["missing_price"], false);
    EXPECT_GT(market.seen_count(), 0u);

    price(kAqueousLiquids, 80, 90);  // with a sell order too, the input is costed at the sell side
    price(kWater, 100, 120);         // and the output keeps the buy side
    // A tax rate of 1.5 leaves a factor of -0.5, so 20 units at 100 come to -1000: the command
    // does not limit the rate it is given.
    rows = ok("analyze_planetary_all", {{"regionId", kJita}, {"salesTaxRate", 1.5}});
    water = std::find_if(rows.begin(), rows.end(), [](const Json& r) { return r["schematic_id"] == 121; });
    EXPECT_EQ((*water)["inputs"][0]["unit_price"], 90.0);
    EXPECT_EQ((*water)["outputs"][0]["total_price"], -1000.0);  // a rate above 1 is used as it is
    // Best profit per hour first; equal figures may stand next to each other, hence the comparison
    // that allows equality.
    for (std::size_t i = 1; i < rows.size(); ++i)
        EXPECT_GE(rows[i - 1]["profit_per_hour"].get<double>(), rows[i]["profit_per_hour"].get<double>());
}

// An item without a price is not free: the side it is on has no total, the recipe no profit, and the row
// names what is missing; such recipes come after every recipe with a profit.
TEST_F(Planetary, SchematicProfitsLeaveOutRecipesWithoutTheirPrices) {
    auto schematics = load_planet_schematics(sde());
    ASSERT_TRUE(schematics.has_value());
    for (const auto& s : *schematics)
        for (const auto* items : {&s.inputs, &s.outputs})
            for (const auto& item : *items) price(item.type_id, 1, 2);
    // A cached row with 0 on both sides counts as a missing price. Read as a price of 0 it would
    // make the input free and put this recipe near the top of the list.
    price(kAqueousLiquids, 0, 0);  // water's input: no order on either side
    price(kWater, 100, 0);
    auto rows = ok("analyze_planetary_all", {{"regionId", kJita}, {"salesTaxRate", 0.05}});
    auto water = std::find_if(rows.begin(), rows.end(), [](const Json& r) { return r["schematic_id"] == 121; });
    ASSERT_NE(water, rows.end());
    EXPECT_EQ((*water)["inputs"][0]["missing_price"], true);
    EXPECT_EQ((*water)["inputs"][0]["unit_price"], nullptr);
    EXPECT_EQ((*water)["inputs"][0]["total_price"], nullptr);
    EXPECT_EQ((*water)["outputs"][0]["unit_price"], 100.0);
    EXPECT_EQ((*water)["input_cost"], nullptr);
    // The output side keeps its total, because a missing input price says nothing about what the
    // product sells for.
    EXPECT_DOUBLE_EQ((*water)["output_value"].get<double>(), 1900.0);  // 20 × 100 × 0.95
    EXPECT_EQ((*water)["profit"], nullptr);
    EXPECT_EQ((*water)["margin"], nullptr);
    EXPECT_EQ((*water)["profit_per_hour"], nullptr);
    auto aqueous = staticdata::load_type_info(sde(), kAqueousLiquids);
    ASSERT_TRUE(aqueous.has_value() && *aqueous);
    EXPECT_EQ((*water)["missing_prices"], Json::array({(*aqueous)->name_cn.value_or((*aqueous)->name)}));
    // The unpriced recipe is last; every one before it has a profit, best first.
    EXPECT_EQ(rows.back()["schematic_id"], 121);
    for (std::size_t i = 0; i + 1 < rows.size(); ++i) {
        ASSERT_TRUE(rows[i]["profit"].is_number()) << rows[i]["schematic_id"];
        EXPECT_TRUE(rows[i]["missing_prices"].empty());
        // The last row is the unpriced one, so neighbours are compared just while the next row
        // still has a profit; going one step further would read a number from null.
        if (i + 2 < rows.size()) EXPECT_GE(rows[i]["profit_per_hour"].get<double>(), rows[i + 1]["profit_per_hour"].get<double>());
    }

    price(kWater, 0, 0);  // the output unpriced as well
    rows = ok("analyze_planetary_all", {{"regionId", kJita}, {"salesTaxRate", 0.05}});
    water = std::find_if(rows.begin(), rows.end(), [](const Json& r) { return r["schematic_id"] == 121; });
    EXPECT_EQ((*water)["output_value"], nullptr);
    // Both sides are now without a price, and the list names the input as well as the output.
    EXPECT_EQ((*water)["missing_prices"].size(), 2u);
}

TEST_F(Planetary, SchematicProfitsFailWithTheResolver) {
    sql("DROP TABLE prices");
    // Leaving out the sales tax rate is accepted, so this call gets as far as the price table and
    // fails there.
    EXPECT_THAT(fails("analyze_planetary_all", {{"regionId", kJita}}), HasSubstr("prices"));
    // The region has no default: without it the command is refused with the name of the missing
    // argument.
    EXPECT_THAT(fails("analyze_planetary_all", Json::object()), HasSubstr("regionId"));
}

// ---- the single-product plan ----

TEST(PlanetaryRunClamp, FitsRunsIntoTheSmallerCapacity) {
    // 40000 is the smaller capacity: 40000 ÷ 15.2 is 2631.58, so 2631 of the 3000 runs fit. They
    // fill 39991.2 m³ and leave 8.8, too little for one more run.
    auto c = compute_run_clamp(3000, 15.2, 40000, 42000);
    EXPECT_EQ(c.max_runs, 2631);
    EXPECT_EQ(c.actual_runs, 2631);
    EXPECT_TRUE(c.clamped);
    EXPECT_NEAR(c.remaining_volume, 8.8, 1e-6);
    // A run without volume would mean dividing by 0. It yields no runs instead, leaves the whole
    // capacity free and does not count as clamped, although 1 run was asked for.
    auto none = compute_run_clamp(1, 0, 40000, 42000);
    EXPECT_EQ(none.max_runs, 0);
    EXPECT_EQ(none.actual_runs, 0);
    EXPECT_FALSE(none.clamped);
    EXPECT_EQ(none.remaining_volume, 40000);
}

TEST_F(Planetary, ThePlanOfAP2CutToCapacityWarnsTwice) {
    auto plan = ok("plan_planetary", {{"regionId", kJita}, {"req", {{"product_type_id", kCoolant}, {"requested_runs", 3000}}}});
    // One run takes 40 Electrolytes and 40 Water, 80 units at 0.19 m³.
    EXPECT_NEAR(plan["per_run_volume"].get<double>(), 15.2, 1e-9);
    EXPECT_EQ(plan["material_kinds"], 2);
    EXPECT_EQ(plan["run_clamp"]["max_runs"], 2631);
    EXPECT_EQ(plan["run_clamp"]["actual_runs"], 2631);
    EXPECT_EQ(plan["run_clamp"]["clamped"], true);
    // The warnings are compared word for word, with the unrounded quotient and the remaining
    // volume at two decimals, because the page shows these texts as they are.
    EXPECT_EQ(plan["warnings"], Json::parse(R"([
        "⚠ 请求 3000 流程超出容量上限，已自动截断为 2631 流程（生效容量 40000 m³ ÷ 单流程 15.20 m³ = 2631.58 → 向下取整 2631）",
        "剩余 8.80 m³ 不足以再填 1 流程（需 15.20 m³）"])"));
    EXPECT_EQ(plan["materials"][0]["type_id"], kElectrolytes);  // equal volumes keep type id order
    EXPECT_EQ(plan["materials"][1]["type_id"], kWater);
    EXPECT_EQ(plan["materials"][0]["total_quantity"], 40.0 * 2631);
    // Nothing is in stock, so the whole need of 105240 units has to be bought.
    EXPECT_EQ(plan["materials"][0]["to_buy"], 40 * 2631);
    EXPECT_EQ(plan["tax"]["output_quantity"], 5.0 * 2631);
    EXPECT_EQ(plan["tax"]["tax_mode"], "custom");
    EXPECT_EQ(plan["tax"]["tax_rate"], 0.04);
    // The number of colonies depends on a character's skills, and this request names no character.
    EXPECT_EQ(plan["max_colonies"], nullptr);
    EXPECT_EQ(market.seen_count(), 0u);  // no prices asked for
}

TEST_F(Planetary, PlanRequestsTakeTheirDefaultsAndLimits) {
    // A level of 9 is stored on purpose: the last case expects 6 colonies for it, so the count
    // stops there and does not keep growing with the stored number.
    auto owner = character("Ann", 9);
    struct Case { Json req; std::int64_t runs; std::string mode; double rate; Json colonies; };
    // Runs of 0, below 0 or left out all become 1. A custom rate of 0.5 is cut to 0.1, -1 is
    // raised to 0, and a missing one is 0.04. Character 999 does not exist, which gives no colony
    // count instead of an error. The tax mode is trimmed, matched in any case and returned under
    // one fixed name.
    const Case cases[] = {
        {{{"product_type_id", kWater}, {"requested_runs", 0}}, 1, "custom", 0.04, nullptr},
        {{{"product_type_id", kWater}, {"requested_runs", -5}, {"custom_tax_rate", 0.5}}, 1, "custom", 0.1, nullptr},
        {{{"product_type_id", kWater}, {"custom_tax_rate", -1}, {"character_id", 999}}, 1, "custom", 0, nullptr},
        {{{"product_type_id", kWater}, {"tax_mode", " HighSec "}, {"character_id", owner}}, 1, "high_sec_default", 0.17, 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.req.dump());
        auto plan = ok("plan_planetary", {{"regionId", kJita}, {"req", c.req}});
        EXPECT_EQ(plan["run_clamp"]["requested_runs"], c.runs);
        EXPECT_EQ(plan["tax"]["tax_mode"], c.mode);
        EXPECT_EQ(plan["tax"]["tax_rate"], c.rate);
        EXPECT_EQ(plan["max_colonies"], c.colonies);
        ASSERT_EQ(plan["materials"].size(), 1u);  // a P1 is its own material
        EXPECT_EQ(plan["materials"][0]["type_id"], kWater);
        EXPECT_EQ(plan["materials"][0]["quantity_per_run"], 1.0);
        EXPECT_EQ(plan["warnings"], Json::array());
    }
    // A type without a recipe is planned as its own material, while a type the static data does
    // not know is an error; the two must not be mixed up.
    auto rifter = ok("plan_planetary", {{"regionId", kJita}, {"req", {{"product_type_id", kRifter}}}});
    EXPECT_EQ(rifter["materials"][0]["type_id"], kRifter);
    EXPECT_EQ(fails("plan_planetary", {{"regionId", kJita}, {"req", {{"product_type_id", 123}}}}), "未找到物品 typeID=123");
    EXPECT_THAT(fails("plan_planetary", {{"req", {{"product_type_id", kWater}}}}), HasSubstr("regionId"));
}

TEST_F(Planetary, PlanPricesSellFirstAndWarnWhenTheMarketFails) {
    price(kElectrolytes, 10, 12);
    price(kWater, 8, 0);
    price(kCoolant, 500, 0);
    // 30 Water are in stock, so 50 of the 80 needed have to be bought.
    sql("INSERT INTO item_inventory (type_id, quantity, updated_at) VALUES (3645, 30, 1)");
    Json req = {{"product_type_id", kCoolant}, {"requested_runs", 2}, {"with_price", true}};
    auto plan = ok("plan_planetary", {{"regionId", kJita}, {"req", req}});
    EXPECT_EQ(plan["warnings"], Json::array());
    EXPECT_EQ(plan["materials"][0]["unit_price"], 12.0);
    EXPECT_EQ(plan["materials"][1]["unit_price"], 8.0);
    EXPECT_EQ(plan["materials"][1]["to_buy"], 50);
    // The total covers everything the 2 runs consume, stock included: 960 for the Electrolytes and
    // 640 for the Water, 1600 together. Valuing just the 50 Water to buy would give 1360.
    EXPECT_EQ(plan["tax"]["total_value"], 80 * 12.0 + 80 * 8.0);
    EXPECT_EQ(plan["tax"]["output_value"], 5000.0);
    // 10 Coolant at 500 are worth 5000, and the default custom rate of 0.04 takes 200 of it.
    EXPECT_EQ(plan["tax"]["customs_tax"], 200.0);
    EXPECT_EQ(plan["tax"]["after_tax_value"], 4800.0);

    // The market down for Water: its price and total are unknown and left out of the materials' total, which
    // says so; the note names the market.
    sql("DELETE FROM prices WHERE type_id = 3645");
    market.esi_unavailable_type = kWater;
    // The failing market is expected to write to standard error. The capture keeps that out of the
    // test output and has to be ended again by the matching call after the command.
    testing::internal::CaptureStderr();
    auto partial = ok("plan_planetary", {{"regionId", kJita}, {"req", req}});
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(partial["materials"][1]["unit_price"], nullptr);
    EXPECT_EQ(partial["materials"][1]["total_price"], nullptr);
    EXPECT_EQ(partial["tax"]["total_value"], 80 * 12.0);
    EXPECT_EQ(partial["tax"]["unpriced_count"], 1);
    // Coolant still has its cached price, so output value and tax stay known and there is no
    // warning about the product.
    EXPECT_EQ(partial["tax"]["output_value"], 5000.0);
    EXPECT_TRUE(partial["market_note"].is_string());
    ASSERT_EQ(partial["warnings"].size(), 2u);
    EXPECT_THAT(partial["warnings"][0].get<std::string>(), ::testing::StartsWith("⚠ 游戏 API 市场接口（"));
    EXPECT_EQ(partial["warnings"][1], "1 种材料无价格，未计入材料总价");

    sql("DROP TABLE prices");
    auto failed = ok("plan_planetary", {{"regionId", kJita}, {"req", req}});
    // With the table gone no price is known at all. The plan still succeeds, and its warnings come
    // in a fixed order: the cause, then the product, then the number of materials without a price.
    ASSERT_EQ(failed["warnings"].size(), 3u);
    EXPECT_THAT(failed["warnings"][0].get<std::string>(), ::testing::StartsWith("⚠ 市场价格获取失败："));
    EXPECT_THAT(failed["warnings"][0].get<std::string>(), ::testing::EndsWith("，价值与成本记为无价格"));
    EXPECT_EQ(failed["warnings"][1], "缺少产物价格，产值与海关税未知（仅统计材料成本）");
    EXPECT_EQ(failed["warnings"][2], "2 种材料无价格，未计入材料总价");
    for (const char* key : {"total_value", "product_unit_price", "output_value", "customs_tax", "after_tax_value"})
        EXPECT_EQ(failed["tax"][key], nullptr) << key;
    for (const auto& m : failed["materials"]) EXPECT_EQ(m["unit_price"], nullptr);
    EXPECT_THAT(failed["market_note"].get<std::string>(), HasSubstr("prices"));
}

TEST(PlanetaryPlanChain, AChainWithoutKnownInputsPlansNothingAndIsNotCut) {
    testkit::TempDir dir;
    testkit::MarketMock market;
    market.start();
    util::FixedClock clock{1'700'000'000};
    core::SharedStates states;
    core::ShellHooks hooks;
    util::WorkerPool pool{1};
    states.app = std::make_shared<state::AppState>(dir / "datas", market.settings(), clock);
    // The two deleted types are the P1 inputs of Coolant. Its schematic is still there, but
    // nothing is known about what goes into it. This needs static data of its own, so the test
    // builds the application state here instead of using the fixture's.
    states.sde = testkit::open_fixture_sde(dir, "DELETE FROM types WHERE type_id IN (2390, 3645);");
    // The dispatcher is built last, when the states it works on are filled, and as the last local
    // of this group it is destroyed before the states, hooks and pool it was given.
    core::Dispatcher dispatcher(states, hooks, pool, app::command_table());
    auto plan = dispatcher.call("plan_planetary", {{"regionId", 10000002}, {"req", {{"product_type_id", kCoolant}}}});
    ASSERT_TRUE(plan.has_value()) << plan.error();
    EXPECT_EQ((*plan)["materials"], Json::array());
    EXPECT_EQ((*plan)["per_run_volume"], 0.0);
    // No materials means no volume for a run, so no runs are planned. That is not a cut to
    // capacity, and the single warning explains the missing recipe chain instead.
    EXPECT_EQ((*plan)["run_clamp"]["actual_runs"], 0);
    EXPECT_EQ((*plan)["run_clamp"]["clamped"], false);
    ASSERT_EQ((*plan)["warnings"].size(), 1u);
    EXPECT_THAT((*plan)["warnings"][0].get<std::string>(), HasSubstr("」未匹配到行星配方链，无法展开到 P1 材料"));
}

}  // namespace
}  // namespace orvelle::planetary
