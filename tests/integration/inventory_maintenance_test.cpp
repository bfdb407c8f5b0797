/*
 * Checks what surrounds an import: its reported state, the undo, removing and clearing stock, the
 * lookup of a product's blueprint and the writers themselves. Snapshots and log rows are mostly
 * inserted by hand, so the undo also meets payloads that are damaged or lack optional fields. The
 * undo reads the newest snapshot, replaces both inventories with it and deletes it with the newest
 * log row; on failure all of this stays as it was. The last test skips the dispatcher and calls
 * the inventory writers directly.
 */
#include <gtest/gtest.h>

#include "inventory/inventory_writers.hpp"
#include "inventory_fixture.hpp"

using namespace orvelle;
using inventory::BlueprintRecord;
using inventory::ItemRecord;

namespace {

struct Maintenance : testkit::WarehouseCommands {
    // Stores the payload text unchecked, which lets a test plant a broken snapshot. The counts are
    // 0 whatever the payload holds, and created_at is 5.
    void snapshot(const std::string& payload, const std::string& note = "n") {
        // Declared before the statement, so the lock is released after the statement is destroyed.
        auto conn = db().lock();
        auto stmt = conn->prepare(
            "INSERT INTO inventory_snapshots (note, payload, item_count, blueprint_count, created_at) VALUES (?1, ?2, 0, 0, 5)");
        // ASSERT_TRUE needs a function returning void, and on failure it leaves only this helper;
        // the calling test runs on.
        ASSERT_TRUE(stmt.has_value());
        stmt->bind(1, note).bind(2, payload);
        ASSERT_TRUE(stmt->run().has_value());
    }
    std::string items() { return dump("item_inventory", "type_id, quantity, volume_m3, is_compressed, updated_at"); }
    std::string blueprints() {
        return dump("blueprint_inventory", "type_id, quantity, me, te, remaining_runs, is_original, max_runs, updated_at");
    }
};

}  // namespace

TEST_F(Maintenance, ReportsNoImportAndNoSnapshotOnAnEmptyDatabase) {
    auto state = ok("get_inventory_import_state");
    // Also the stock as it stands, which a page compares with the stock it last showed.
    EXPECT_EQ(state.value("stock_fingerprint", std::string()).size(), 16u);
    // The fingerprint is taken out after its length is checked, so the rest can be compared as a
    // whole and an unexpected extra key would fail.
    state.erase("stock_fingerprint");
    EXPECT_EQ(state, (Json{{"last_import", nullptr}, {"snapshot", nullptr}, {"can_undo", false}}));
    EXPECT_EQ(fails("undo_inventory_import"), "没有可撤销的导入快照：还没有保存过导入前的快照");
}

TEST_F(Maintenance, ReportsTheNewestLogRowAndSnapshotIndependently) {
    sql("INSERT INTO inventory_import_log (mode, parsed_lines, item_count, blueprint_count, total_quantity, unmatched_count,"
        " created_at) VALUES ('add', 1, 1, 0, 1, 0, 10), ('sync', 12, 5, 2, 900, 3, 20)");
    auto state = ok("get_inventory_import_state");
    EXPECT_EQ(state["last_import"].dump(),
              R"({"id":2,"mode":"sync","parsed_lines":12,"item_count":5,"blueprint_count":2,"total_quantity":900,)"
              R"("unmatched_count":3,"created_at":20})");
    EXPECT_TRUE(state["snapshot"].is_null());
    // A log row alone does not allow an undo; it takes a snapshot to go back to.
    EXPECT_EQ(state["can_undo"], false);
    snapshot(R"({"items":[],"blueprints":[]})", "导入前备份（1 行 / 物品 1 项 / 蓝图 0 项）");
    state = ok("get_inventory_import_state");
    // The counts are read from the snapshot's columns, 0 and 0 as the helper wrote them, and not
    // from the note, which speaks of one item.
    EXPECT_EQ(state["snapshot"].dump(),
              R"({"id":1,"note":"导入前备份（1 行 / 物品 1 项 / 蓝图 0 项）","item_count":0,"blueprint_count":0,"created_at":5})");
    EXPECT_EQ(state["can_undo"], true);
}

TEST_F(Maintenance, UndoRestoresTheNewestSnapshotAndConsumesItWithTheNewestLogRow) {
    // The older snapshot must survive the undo, and its type 1 must not appear in the restored
    // stock.
    snapshot(R"({"items":[{"type_id":1,"quantity":1,"is_compressed":false}],"blueprints":[]})");
    // The newest payload has its keys in another order, unknown keys ("extra", "note") and no
    // volume or levels in places. Unknown keys are ignored and missing optional ones become NULL.
    snapshot(R"({"blueprints":[{"type_id":691,"quantity":2,"remaining_runs":-1,"is_original":true}],)"
             R"("items":[{"type_id":34,"quantity":7,"volume_m3":0.07,"is_compressed":true},)"
             R"({"type_id":35,"quantity":1,"is_compressed":false,"extra":1}],"note":"ignored"})");
    sql("INSERT INTO inventory_import_log (mode, created_at) VALUES ('sync', 1), ('add', 2)");
    sql("INSERT INTO item_inventory VALUES (587, 1, NULL, 0, 1)");
    sql("INSERT INTO blueprint_inventory VALUES (821, 1, 1, 1, 3, 0, 5, 1)");
    clock.advance(100);
    EXPECT_EQ(ok("undo_inventory_import"), (Json{{"items", 2}, {"blueprints", 1}}));
    const std::string at = std::to_string(kNow + 100);
    // Restored rows carry the time of the undo, kNow + 100, not that of the snapshot. The earlier
    // row 587 is gone, since the undo replaces the stock and does not merge into it.
    EXPECT_EQ(items(), "34|7|0.07|1|" + at + "\n35|1|NULL|0|" + at + "\n");
    EXPECT_EQ(blueprints(), "691|2|NULL|NULL|-1|1|NULL|" + at + "\n");
    EXPECT_EQ(dump("inventory_snapshots", "id"), "1\n");
    // The log loses its newest row, the "add", together with snapshot 2.
    EXPECT_EQ(dump("inventory_import_log", "mode"), "sync\n");
    EXPECT_EQ(ok("get_inventory_import_state")["can_undo"], true);  // the older snapshot is the newest now
}

TEST_F(Maintenance, AnEmptySnapshotEmptiesBothInventories) {
    snapshot(R"({"items":[],"blueprints":[]})");
    sql("INSERT INTO item_inventory VALUES (587, 1, NULL, 0, 1)");
    sql("INSERT INTO blueprint_inventory VALUES (821, 1, 1, 1, 3, 0, 5, 1)");
    // Empty lists are a valid snapshot of an empty stock; a missing list is an error, as the
    // damaged payloads in the next test show.
    EXPECT_EQ(ok("undo_inventory_import"), (Json{{"items", 0}, {"blueprints", 0}}));
    EXPECT_EQ(count("item_inventory") + count("blueprint_inventory"), 0);
    EXPECT_EQ(ok("get_inventory_import_state")["can_undo"], false);
}

TEST_F(Maintenance, ADamagedSnapshotWritesNothingAndStaysNewest) {
    struct Case { std::string payload; std::string error_start; };
    // Covers missing fields, a field given twice at either level, a number out of range
    // (4294967296 is 2^32, too large for a 32-bit level), a wrong type, broken JSON and a top
    // level that is not an object. A repeated key is refused because it leaves open which value is
    // meant.
    const Case cases[] = {
        {R"({"items":[]})", "快照解析失败：库存快照缺少字段“blueprints”"},
        {R"({"items":[],"blueprints":[],"items":[]})", "快照解析失败：库存快照中字段“items”出现了两次"},
        {R"({"items":[{"type_id":1,"quantity":1,"quantity":2,"is_compressed":false}],"blueprints":[]})",
         "快照解析失败：库存快照中字段“quantity”出现了两次"},
        {R"({"items":[{"type_id":1,"is_compressed":false}],"blueprints":[]})", "快照解析失败：库存快照缺少字段“quantity”"},
        {R"({"items":[],"blueprints":[{"type_id":1,"quantity":1,"me":4294967296,"remaining_runs":1,"is_original":false}]})",
         "快照解析失败：库存快照字段“me”的数值超出范围\n详情：invalid value: integer `4294967296`, expected i32"},
        {R"({"items":[{"type_id":"1","quantity":1,"is_compressed":false}],"blueprints":[]})",
         "快照解析失败：库存快照字段“type_id”应为整数\n详情：invalid type: string \"1\", expected i64"},
        {R"({"items":[],"blueprints":[]}x)", "快照解析失败：JSON 格式错误\n详情：[json.exception.parse_error"},
        {"[]", "快照解析失败：库存快照应为 JSON 对象\n详情：invalid type: sequence"},
    };
    sql("INSERT INTO item_inventory VALUES (587, 1, NULL, 0, 1)");
    const auto before = items();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.payload);
        // One snapshot per case, so the count of 1 below proves that the damaged one was not
        // consumed.
        sql("DELETE FROM inventory_snapshots");
        snapshot(c.payload);
        auto error = fails("undo_inventory_import");
        // Only the start is compared, because the JSON library's own wording follows in some
        // details. The full message is printed on a mismatch.
        EXPECT_EQ(error.substr(0, c.error_start.size()), c.error_start) << error;
        EXPECT_EQ(items(), before);
        EXPECT_EQ(count("inventory_snapshots"), 1);
    }
}

TEST_F(Maintenance, AFailedUndoLeavesInventoryAndSnapshotAsTheyWere) {
    snapshot(R"({"items":[{"type_id":34,"quantity":7,"is_compressed":false}],)"
             R"("blueprints":[{"type_id":691,"quantity":2,"remaining_runs":-1,"is_original":true}]})");
    sql("INSERT INTO inventory_import_log (mode, created_at) VALUES ('sync', 1)");
    sql("INSERT INTO item_inventory VALUES (587, 1, NULL, 0, 1)");
    // The payload is valid and the failure comes while writing, so the item rows and the deletion
    // of 587 must be rolled back along with the blueprints.
    sql("CREATE TRIGGER no_blueprints BEFORE INSERT ON blueprint_inventory BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
    const auto before = items();
    EXPECT_EQ(fails("undo_inventory_import"), "数据库拒绝了这次修改\n详情：refused by test");
    EXPECT_EQ(items(), before);
    EXPECT_EQ(count("inventory_snapshots"), 1);
    EXPECT_EQ(count("inventory_import_log"), 1);
}

TEST_F(Maintenance, RemovesAndClearsWithoutTouchingTheOtherTableOrTheSnapshots) {
    snapshot(R"({"items":[{"type_id":34,"quantity":7,"is_compressed":false}],"blueprints":[]})");
    sql("INSERT INTO item_inventory VALUES (34, 1, NULL, 0, 1), (35, 2, NULL, 0, 1)");
    sql("INSERT INTO blueprint_inventory VALUES (691, 1, 1, 1, -1, 1, NULL, 1), (821, 1, 1, 1, 3, 0, 5, 1)");
    EXPECT_TRUE(ok("remove_item_inventory", {{"typeId", 34}}).is_null());
    // Removing a type that is not in stock succeeds and changes nothing.
    EXPECT_TRUE(ok("remove_item_inventory", {{"typeId", 12345}}).is_null());
    EXPECT_TRUE(ok("remove_blueprint_inventory", {{"typeId", 821}}).is_null());
    EXPECT_EQ(dump("item_inventory", "type_id"), "35\n");
    EXPECT_EQ(dump("blueprint_inventory", "type_id"), "691\n");
    EXPECT_TRUE(ok("clear_item_inventory").is_null());
    EXPECT_EQ(count("item_inventory"), 0);
    EXPECT_EQ(count("blueprint_inventory"), 1);
    EXPECT_TRUE(ok("clear_blueprint_inventory").is_null());
    EXPECT_EQ(count("blueprint_inventory"), 0);
    EXPECT_EQ(count("inventory_snapshots"), 1);
    ok("undo_inventory_import");  // the inventory before the import, not the cleared one
    EXPECT_EQ(dump("item_inventory", "type_id, quantity"), "34|7\n");
}

TEST_F(Maintenance, FindsTheBlueprintOfAProductInTheInventory) {
    EXPECT_TRUE(ok("get_blueprint_from_inventory", {{"productTypeId", 587}}).is_null());  // not stocked
    EXPECT_TRUE(ok("get_blueprint_from_inventory", {{"productTypeId", 34}}).is_null());   // no blueprint makes it
    sql("INSERT INTO blueprint_inventory VALUES (691, 2, 10, NULL, -1, 1, NULL, 1)");
    // The product 587 leads to its blueprint 691 through the static data, and the row comes from
    // the stock. An unknown level stays null in the answer and does not turn into 0.
    EXPECT_EQ(ok("get_blueprint_from_inventory", {{"productTypeId", 587}}).dump(),
              R"({"blueprint_type_id":691,"name":"Rifter Blueprint","name_cn":"裂谷级蓝图","quantity":2,"me":10,)"
              R"("te":null,"remaining_runs":-1,"is_original":true,"max_runs":null})");
}

TEST_F(Maintenance, WritersAreAllOrNothing) {
    sql("INSERT INTO item_inventory VALUES (34, 5, 1.5, 0, 1)");
    // Refuses the second of the two lines below, so a writer without a transaction would leave the
    // first one written.
    sql("CREATE TRIGGER no_pyerite BEFORE INSERT ON item_inventory WHEN NEW.type_id = 35"
        " BEGIN SELECT RAISE(ABORT, 'refused by test'); END");
    const std::vector<ItemRecord> lines = {{34, 1, std::nullopt, true}, {35, 1, 0.01, false}};
    const auto before = dump("item_inventory", "*");
    EXPECT_FALSE(inventory::upsert_item_inventory(db(), lines, "add", kNow).has_value());
    EXPECT_FALSE(inventory::replace_item_inventory(db(), lines, kNow).has_value());
    EXPECT_EQ(dump("item_inventory", "*"), before);
    sql("DROP TRIGGER no_pyerite");
    // With the trigger gone, the same call succeeds: 5 + 1 = 6 for Tritanium, and the compressed
    // flag is taken from the added line.
    ASSERT_TRUE(inventory::upsert_item_inventory(db(), lines, "add", kNow).has_value());
    // The added line brings no volume, so the stack's volume is no longer known: the warehouse counts it by type.
    EXPECT_EQ(dump("item_inventory", "type_id, quantity, volume_m3, is_compressed"), "34|6|NULL|1\n35|1|0.01|0\n");
    ASSERT_TRUE(inventory::upsert_item_inventory(db(), lines, "replace", kNow).has_value());
    EXPECT_EQ(dump("item_inventory", "type_id, quantity"), "34|1\n35|1\n");

    sql("INSERT INTO blueprint_inventory VALUES (691, 1, 10, 20, 5, 0, 10, 1)");
    // remaining_runs is the total of the record, not a figure per copy: two copies with 3 runs
    // bring 3, so 5 stored runs become 8.
    const std::vector<BlueprintRecord> bps = {{.type_id = 691, .quantity = 2, .remaining_runs = 3}};
    ASSERT_TRUE(inventory::upsert_blueprint_inventory(db(), bps, "add", kNow).has_value());
    // Copies added to copies: the count and the runs add up, and levels not given keep the stored ones.
    EXPECT_EQ(dump("blueprint_inventory", "type_id, quantity, me, te, remaining_runs, max_runs"), "691|3|10|20|8|10\n");
}
