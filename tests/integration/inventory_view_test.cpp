/*
 * Runs the inventory commands against a stored warehouse, a fixture static-data database and a
 * mock market, and checks the JSON they answer with. A test writes rows with sql(), calls items()
 * or blueprints(), then compares prices, volumes, names, order and totals; the last test calls the
 * loaders directly instead. Prices can come from the mock market or from the prices table, so what
 * a test stores there and the status it gives the mock together decide which price a row shows. A
 * price that could not be had must stay null all the way into the totals, not turn into 0.
 */
#include <gtest/gtest.h>
#include <algorithm>
#include <optional>

#include "inventory/inventory_records.hpp"
#include "inventory_fixture.hpp"
#include "market/type_names.hpp"
#include "staticdata/recipes.hpp"

using namespace orvelle;
using inventory::BlueprintRecord;

namespace {

// Both helpers send the same region and ask for prices by default; passing false gives the listing
// without valuation.
struct InventoryView : testkit::WarehouseCommands {
    Json items(bool with_price = true) { return ok("get_item_inventory", {{"regionId", kJita}, {"withPrice", with_price}}); }
    Json blueprints(bool with_price = true) {
        return ok("get_blueprint_inventory", {{"regionId", kJita}, {"withPrice", with_price}});
    }
};

}  // namespace

TEST_F(InventoryView, ValuesItemsAtTheirSellPriceLargestFirst) {
    // 34 sells at 35 on the mock, 587 at 588; type 1 is not in the static data.
    sql("INSERT INTO item_inventory VALUES (34, 1000, 12.5, 0, 1), (587, 2, NULL, 0, 1), (1, 5, NULL, 1, 1)");
    // The inserted columns are type id, quantity, stored stack volume, compressed flag and a last
    // value these tests do not check. A NULL volume makes the row fall back to quantity times the
    // static data's unit volume.
    auto r = items();
    ASSERT_EQ(r["items"].size(), 3u);
    EXPECT_EQ(r["items"][0]["type_id"], 34);  // 35 000 before 1 176
    EXPECT_EQ(r["items"][0]["unit_price"], 35.0);
    EXPECT_EQ(r["items"][0]["total_price"], 35000.0);
    // the stack's volume as the import stored it (the game's figure), not 1000 × 0.01
    EXPECT_DOUBLE_EQ(r["items"][0]["total_volume"].get<double>(), 12.5);
    EXPECT_DOUBLE_EQ(r["items"][1]["total_volume"].get<double>(), 2 * 2500.0);  // none stored: packaged hulls
    EXPECT_DOUBLE_EQ(r["total_volume"].get<double>(), 12.5 + 2 * 2500.0);
    EXPECT_EQ(r["items"][0]["name_cn"], "三钛合金");
    EXPECT_EQ(r["items"][0]["has_recipe"], false);
    EXPECT_EQ(r["items"][1]["type_id"], 587);
    EXPECT_EQ(r["items"][1]["has_recipe"], true);
    // A type missing from the static data is still listed and still valued; only its descriptive
    // fields go empty. At 5 × 2 = 10 it is the cheapest stack and so comes last.
    const auto& unknown = r["items"][2];
    EXPECT_EQ(unknown["name"], "");
    EXPECT_TRUE(unknown["name_cn"].is_null());
    EXPECT_EQ(unknown["unit_volume"], 0.0);
    EXPECT_EQ(unknown["has_recipe"], false);
    EXPECT_EQ(r["item_count"], 3);
    EXPECT_EQ(r["compressed_count"], 1);
    // 35 000 + 1 176 + 10 = 36 186: the unknown type counts towards the total as well.
    EXPECT_DOUBLE_EQ(r["total_value"].get<double>(), 35000.0 + 2 * 588.0 + 5 * 2.0);
    EXPECT_EQ(r["server_tag"], "tranquility");
    EXPECT_EQ(r["fetched_at"], kNow);
    // The keys are collected in the order the object yields them and compared as a list, so a
    // moved key fails here just as a renamed one does.
    std::vector<std::string> keys;
    for (auto& [k, v] : r["items"][0].items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"type_id", "name", "name_cn", "quantity", "unit_volume", "total_volume",
                                              "is_compressed", "unit_price", "total_price", "missing_price", "has_recipe"}));
}

TEST_F(InventoryView, ListsAShipAtItsPackagedVolume) {
    sql("INSERT INTO item_inventory VALUES (587, 2, 5000.0, 0, 1)");
    // Here the stored 5000 equals 2 × 2500, so the stack volume and the static data's unit volume
    // have to agree.
    auto r = items(false);
    ASSERT_EQ(r["items"].size(), 1u);
    EXPECT_EQ(r["items"][0]["unit_volume"], 2500.0);  // a packaged frigate, not the 27,289 m³ of an assembled one
    EXPECT_EQ(r["items"][0]["total_volume"], 5000.0);
    EXPECT_EQ(r["total_volume"], 5000.0);
}

// One static-data query for all rows: the rows' names, volumes and recipe flags are those the single-type
// lookups give, and a warehouse twice the size asks the static data no more often.
TEST_F(InventoryView, ReadsEveryRowsTypeInOneQuery) {
    // The block below closes its statement and connection before the counting starts. Blueprints
    // are left out by name, so the list holds ordinary item types in id order.
    std::vector<std::int64_t> ids;
    {
        auto conn = sde().connection();
        auto stmt = conn->prepare("SELECT type_id FROM types WHERE name NOT LIKE '%Blueprint%' ORDER BY type_id");
        ASSERT_TRUE(stmt.has_value());
        while (*stmt->step()) ids.push_back(stmt->i64(0));
    }
    // With at least 101 ids the half-size run has 50 rows or more, so one query per row would go
    // far past the limit of 2 checked below.
    ASSERT_GT(ids.size(), 100u);
    // Refills the table with the first n ids, one piece each, and returns how many static-data
    // statements a single unpriced listing takes. Emptying the table first keeps the row count at
    // exactly n.
    auto statements_for = [&](std::size_t n) {
        sql("DELETE FROM item_inventory");
        std::string values;
        // The comma goes before every tuple but the first, which gives "(a, 1, NULL, 0, 1),(b, 1,
        // NULL, 0, 1)" for two ids.
        for (std::size_t i = 0; i < n; ++i) values += (i ? "," : "") + std::string("(") + std::to_string(ids[i]) + ", 1, NULL, 0, 1)";
        sql("INSERT INTO item_inventory VALUES " + values);
        // Created after the inserts, so the count covers the command alone.
        auto counter = testkit::count_statements(sde());
        auto r = items(false);
        EXPECT_EQ(r["items"].size(), n);
        return counter->count();
    };
    const int half = statements_for(ids.size() / 2);
    // The full-size run comes second because the rows it leaves in the table are the ones compared
    // one by one below.
    EXPECT_EQ(statements_for(ids.size()), half);
    EXPECT_LE(half, 2);

    auto r = items(false);
    for (const auto& row : r["items"]) {
        const auto id = row["type_id"].get<std::int64_t>();
        SCOPED_TRACE(id);
        auto type = staticdata::load_type_info(sde(), id);
        // Two layers are checked: the outer one says the lookup worked, the inner one that the
        // type exists. Both are needed before (*type)-> is used.
        ASSERT_TRUE(type && *type);
        EXPECT_EQ(row["name"], (*type)->name);
        // A type without a Chinese name must give JSON null, not an empty text.
        EXPECT_EQ(row["name_cn"], (*type)->name_cn ? Json(*(*type)->name_cn) : Json(nullptr));
        EXPECT_EQ(row["unit_volume"], (*type)->volume);
        auto recipe = staticdata::load_recipe(sde(), id);
        ASSERT_TRUE(recipe.has_value());
        // The outer result was checked above; the inner optional is what says whether the type has
        // a recipe.
        EXPECT_EQ(row["has_recipe"], recipe->has_value());
    }
}

TEST_F(InventoryView, WithoutPricesKeepsTypeOrderAndAsksNothing) {
    // Inserted as 587, 34, 35, so the ascending order expected below cannot simply be the order of
    // insertion.
    sql("INSERT INTO item_inventory VALUES (587, 1, NULL, 0, 1), (34, 5, NULL, 0, 1), (35, 9, NULL, 0, 1)");
    auto r = items(false);
    std::vector<std::int64_t> order;
    for (const auto& row : r["items"]) {
        order.push_back(row["type_id"]);
        EXPECT_TRUE(row["unit_price"].is_null());  // not asked for: unknown, not a price of 0
        EXPECT_EQ(row["missing_price"], true);
    }
    EXPECT_EQ(order, (std::vector<std::int64_t>{34, 35, 587}));
    EXPECT_TRUE(r["total_value"].is_null());
    EXPECT_EQ(r["unpriced_count"], 3);
    EXPECT_TRUE(r["market_note"].is_null());
    // Null prices alone would also fit a market that was asked and failed; the request count rules
    // that out.
    EXPECT_EQ(market.seen_count(), 0u);
}

TEST_F(InventoryView, TakesTheBuyPriceWhenNothingSells) {
    // The price row stored next has sell_min 0, which means no sell price, and a buy_max of 12. It
    // is stamped kNow and therefore fresh, so the cached 12 is used rather than the mock's 35, and
    // 3 × 12 = 36.
    sql("INSERT INTO item_inventory VALUES (34, 3, NULL, 0, 1)");
    sql("INSERT INTO prices (type_id, region_id, buy_max, sell_min, order_count, buy_volume, sell_volume, buy_orders,"
        " sell_orders, fetched_at) VALUES (34, 10000002, 12, 0, 1, 1, 0, 1, 0, " + std::to_string(kNow) + ")");
    auto r = items();
    EXPECT_EQ(r["items"][0]["unit_price"], 12.0);
    EXPECT_EQ(r["items"][0]["total_price"], 36.0);
}

// One missing input at a time: a price that did not come is null in its row, the total leaves it out and
// says how many it left out, a total of nothing but unknowns is unknown, and the market's note says which
// service failed whenever the market was the cause.
TEST_F(InventoryView, APriceThatDidNotComeIsUnknownAndTheTotalLeavesItOut) {
    struct Case {
        const char* what;
        int status = 200;                  // every order page
        std::int64_t unavailable = 0;      // this type's pages answer 503
        bool stale_34 = false;             // an old cached price of 34 (Tritanium)
        bool with_price = true;
        std::vector<std::int64_t> unpriced;  // rows without a price
        std::optional<double> total;       // null: unknown
        bool note = false;
    };
    // On the mock 34 sells at 35, 35 at 36, 587 at 588; 3 × 35 + 2 × 36 + 1 × 588 = 765.
    const Case cases[] = {
        {"every price came", 200, 0, false, true, {}, 765.0},
        {"Tritanium's market failed", 200, 34, false, true, {34}, 2 * 36.0 + 588.0, true},
        {"Tritanium's market failed, its old price kept", 200, 34, true, true, {}, 3 * 30.0 + 2 * 36.0 + 588.0, true},
        {"the market is down", 503, 0, false, true, {34, 35, 587}, std::nullopt, true},
        {"the market is down, one old price kept", 503, 0, true, true, {35, 587}, 3 * 30.0, true},
        {"prices not asked for", 200, 0, false, false, {34, 35, 587}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Prices are cleared along with the items, since a price cached during one case would
        // otherwise answer for the market in the next.
        sql("DELETE FROM item_inventory; DELETE FROM prices;");
        sql("INSERT INTO item_inventory VALUES (34, 3, NULL, 0, 1), (35, 2, NULL, 0, 1), (587, 1, NULL, 0, 1)");
        // The old price is one day (86 400 s) old with a sell price of 30. A working market would
        // replace it with 35, so a total built on 3 × 30 = 90 shows that the old price was kept
        // because the new one failed to come.
        if (c.stale_34)
            sql("INSERT INTO prices (type_id, region_id, buy_max, sell_min, order_count, buy_volume, sell_volume, buy_orders,"
                " sell_orders, fetched_at) VALUES (34, 10000002, 29, 30, 2, 1, 1, 1, 1, " + std::to_string(kNow - 86400) + ")");
        // Both switches are set in every round, so no failure carries over from the case before.
        market.esi_status = c.status;
        market.esi_unavailable_type = c.unavailable;
        // The failing cases may log to stderr; the text is captured and dropped. googletest allows
        // one stderr capture at a time, so it has to be closed before the next round opens
        // another.
        testing::internal::CaptureStderr();
        auto r = items(c.with_price);
        testing::internal::GetCapturedStderr();

        std::vector<std::int64_t> unpriced;
        // Remembers whether an unpriced row has gone by. Since it is updated after the check, the
        // first unpriced row is accepted and any priced row behind it fails.
        bool unpriced_seen = false;
        for (const auto& row : r["items"]) {
            SCOPED_TRACE(row.dump());
            const bool missing = row["unit_price"].is_null();
            EXPECT_EQ(row["missing_price"], missing);
            EXPECT_EQ(row["total_price"].is_null(), missing);
            if (missing) {
                unpriced.push_back(row["type_id"]);
            } else {
                EXPECT_FALSE(unpriced_seen) << "a priced row after an unpriced one";
            }
            unpriced_seen = unpriced_seen || missing;
        }
        // Only the set of unpriced rows matters here, so it is sorted to match the ascending lists
        // in the table.
        std::sort(unpriced.begin(), unpriced.end());
        EXPECT_EQ(unpriced, c.unpriced);
        EXPECT_EQ(r["unpriced_count"], static_cast<std::int64_t>(c.unpriced.size()));
        if (c.total) {
            ASSERT_TRUE(r["total_value"].is_number()) << r["total_value"].dump();
            EXPECT_DOUBLE_EQ(r["total_value"].get<double>(), *c.total);
        } else {
            EXPECT_TRUE(r["total_value"].is_null()) << r["total_value"].dump();
        }
        if (c.note) {
            ASSERT_TRUE(r["market_note"].is_string()) << r.dump();
            const auto note = r["market_note"].get<std::string>();
            // The first text names the game's market API as the service that failed, the second
            // says no new price was obtained.
            EXPECT_NE(note.find("游戏 API 市场接口"), std::string::npos) << note;
            EXPECT_NE(note.find("未取到新价格"), std::string::npos) << note;
        } else {
            EXPECT_TRUE(r["market_note"].is_null()) << r["market_note"].dump();
        }
    }
}

TEST_F(InventoryView, BlueprintsWithTheMarketDownAreUnknownWithTheNote) {
    market.esi_status = 503;
    // An original: quantity 1, me 10 and remaining_runs -1. Nothing is stored in prices, so the
    // 503 leaves no price to fall back on.
    sql("INSERT INTO blueprint_inventory VALUES (691, 1, 10, 20, -1, 1, NULL, 1)");
    testing::internal::CaptureStderr();
    auto b = blueprints();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(b["items"][0]["missing_price"], true);
    EXPECT_TRUE(b["items"][0]["unit_price"].is_null());
    EXPECT_TRUE(b["items"][0]["total_price"].is_null());
    EXPECT_TRUE(b["total_value"].is_null());
    EXPECT_EQ(b["unpriced_count"], 1);
    ASSERT_TRUE(b["market_note"].is_string());
    EXPECT_NE(b["market_note"].get<std::string>().find("HTTP 503"), std::string::npos) << b["market_note"];
}

// 刷新估值 with the prices fresh in the cache asks the market nothing; while the market failed when last asked,
// the valuation keeps the cached prices and its note says they are the cache's and how old, not a silent "fine".
TEST_F(InventoryView, SaysTheValuationIsTheCachesWhileTheMarketIsFailing) {
    sql("INSERT INTO item_inventory VALUES (34, 1000, NULL, 0, 1)");
    // This first valuation also fills the cache with type 34's price, which the second one has to
    // live on.
    auto fresh = items();
    EXPECT_TRUE(fresh["market_note"].is_null());
    market.esi_status = 503;
    testing::internal::CaptureStderr();
    // The forced fetch asks for 35, not 34, so the market's failure is recorded while the cached
    // price of 34 stays fresh.
    ok("fetch_esi_prices", {{"regionId", kJita}, {"typeIds", Json::array({35})}, {"force", true}});
    testing::internal::GetCapturedStderr();
    // Taken after the forced fetch, so the comparison below measures the second valuation alone.
    const auto before = market.seen_count();
    auto cached = items();
    EXPECT_EQ(market.seen_count(), before);
    EXPECT_EQ(cached["items"][0]["unit_price"], 35.0);
    ASSERT_TRUE(cached["market_note"].is_string()) << cached.dump();
    const auto note = cached["market_note"].get<std::string>();
    // The opening pins the count of one type, the age of under a minute and the statement that the
    // market was not asked this time; the HTTP status of the last failure follows later in the
    // text.
    EXPECT_TRUE(note.starts_with("1 种物品的价格来自本地缓存（最早 不到 1 分钟前取得），本次未询问市场服务；上次询问时")) << note;
    EXPECT_NE(note.find("不可用（HTTP 503）"), std::string::npos) << note;
}

TEST_F(InventoryView, AnEmptyTableAsksForNoPrices) {
    // Prices are requested here by default, so the zero requests at the end come from having no
    // types to ask about.
    auto r = items();
    EXPECT_TRUE(r["items"].empty());
    EXPECT_EQ(r["item_count"], 0);
    EXPECT_EQ(blueprints()["blueprint_count"], 0);
    EXPECT_EQ(market.seen_count(), 0u);
}

TEST_F(InventoryView, RequiresTheRegion) {
    EXPECT_EQ(fails("get_item_inventory", Json::object()), "缺少参数「regionId」（市场区域）（命令 get_item_inventory）");
    // The region is required even when no prices are wanted.
    EXPECT_EQ(fails("get_blueprint_inventory", {{"withPrice", false}}),
              "缺少参数「regionId」（市场区域）（命令 get_blueprint_inventory）");
}

TEST_F(InventoryView, CountsOriginalsAndCopiesAndNamesFromTheCache) {
    sql("INSERT INTO blueprint_inventory VALUES (691, 1, 10, 20, -1, 1, NULL, 1), (821, 3, NULL, NULL, 5, 0, 10, 1)");
    // A blueprint the static data leaves without a Chinese name shows the learned one.
    testkit::exec_sql(dir / "sde.sqlite", "UPDATE types SET name_cn = NULL WHERE type_id IN (821, 486)");
    // Only 821 gets a learned name; 486, the product it makes, loses its Chinese name without a
    // replacement.
    sql("INSERT INTO type_name_cn VALUES (821, '学到的蓝图名', 1)");
    auto r = blueprints();
    ASSERT_EQ(r["items"].size(), 2u);
    EXPECT_EQ(r["original_count"], 1);
    // The counts are of rows, not pieces: 821 is a stack of 3 copies and still counts as one.
    EXPECT_EQ(r["copy_count"], 1);
    EXPECT_EQ(r["blueprint_count"], 2);
    for (const auto& row : r["items"]) {
        if (row["type_id"] == 821) {
            EXPECT_EQ(row["name_cn"], "学到的蓝图名");
            EXPECT_EQ(row["product_type_id"], 486);
            EXPECT_TRUE(row["me"].is_null());
            EXPECT_EQ(row["max_runs"], 10);
            EXPECT_EQ(row["total_price"], 3 * 822.0);
        } else {
            EXPECT_EQ(row["product_type_id"], 587);
            EXPECT_EQ(row["remaining_runs"], -1);
        }
    }
    EXPECT_EQ(r["items"][0]["type_id"], 821);  // 2 466 before 692
}

TEST_F(InventoryView, LoadersReadTheStoredRowsStrictly) {
    sql("INSERT INTO item_inventory VALUES (34, 10, 3, 1, 1), (35, 4, NULL, 2, 1)");
    auto stock = inventory::load_item_stock(db());
    ASSERT_TRUE(stock.has_value()) << stock.error();
    // The stock loader reduces each row to type id and quantity.
    EXPECT_EQ(*stock, (std::map<std::int64_t, std::int64_t>{{34, 10}, {35, 4}}));
    auto items = inventory::load_item_inventory(db());
    ASSERT_TRUE(items.has_value()) << items.error();
    EXPECT_EQ((*items)[0].volume_m3, 3.0);  // an integer read as a float
    EXPECT_TRUE((*items)[0].is_compressed);
    EXPECT_FALSE((*items)[1].is_compressed);  // only 1 is true

    // The first * opens the result of the query, and the nullopt inside it says there is no such
    // row: a blueprint not owned is an answer, not an error.
    EXPECT_EQ(*inventory::load_blueprint_stock(db(), 691), std::nullopt);
    sql("INSERT INTO blueprint_inventory VALUES (691, 1, 10, NULL, -1, 1, NULL, 1)");
    EXPECT_EQ(*inventory::load_blueprint_stock(db(), 691),
              (BlueprintRecord{.type_id = 691, .quantity = 1, .me = 10, .remaining_runs = -1, .is_original = true}));

    // 4294967296 is 2^32, which would become 0 if cut to 32 bits. The loader has to refuse it and
    // name the column.
    sql("UPDATE blueprint_inventory SET me = 4294967296");
    auto wide = inventory::load_blueprint_inventory(db());
    ASSERT_FALSE(wide.has_value());
    EXPECT_NE(wide.error().find("me"), std::string::npos);
    // One unreadable quantity fails the whole load in both loaders, although the row of type 34 is
    // still good; a partial stock would pass for a complete one.
    sql("UPDATE item_inventory SET quantity = 'many' WHERE type_id = 35");
    EXPECT_FALSE(inventory::load_item_inventory(db()).has_value());
    EXPECT_FALSE(inventory::load_item_stock(db()).has_value());
}
