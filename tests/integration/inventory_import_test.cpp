/*
 * Runs the paste import of items and blueprints through the dispatcher against a SQLite database
 * and checks rows, answers and refusals. A test usually stocks the tables with raw SQL, calls the
 * preview, import or undo command, and compares text dumps of the tables. An import writes the
 * stock, a snapshot of the stock before it and a log row, and the tests hold these together: a
 * refused or failed import leaves them as they were, and an undo uses up the newest snapshot and
 * log row. Each test gets its own fixture object, so the expected snapshot and log ids count from
 * 1.
 */
#include <gtest/gtest.h>

#include "inventory_fixture.hpp"

using namespace orvelle;

namespace {

// Columns are name, quantity and the volume of the whole stack, split by tabs. Tritanium stands on
// two lines so that the sum per type is exercised: 1000 + 5 = 1005 in one row.
constexpr const char* kItemsPaste = "Tritanium\t1000\t10\nPyerite\t50\nTritanium\t5";
// The first line gives ME 10, TE 20 and 5 runs and is stored as a copy. The second has a name only
// and is stored as an original: levels NULL, remaining_runs -1.
constexpr const char* kBlueprintsPaste = "Rifter Blueprint\t10\t20\t5\n200mm AutoCannon I Blueprint";
const std::string kBothPaste = std::string(kItemsPaste) + "\n" + kBlueprintsPaste;

struct Import : testkit::WarehouseCommands {
    // The dump includes updated_at, so a row rewritten with equal values at another time still
    // shows as a change. The "--" line keeps the rows of one table from being read as rows of the
    // other.
    std::string tables() {
        return dump("item_inventory", "*") + "--\n" + dump("blueprint_inventory", "*");
    }
    // Adds the snapshots and the import log to the stock, so one comparison proves that a refused
    // import left no trace in these four tables. The created_at of a snapshot is not compared.
    std::string everything() {
        return tables() + "--\n" + dump("inventory_snapshots", "id, note, payload") + "--\n" + dump("inventory_import_log", "*");
    }
    // The values follow the table's column order, as the INSERT names no columns: type, quantity,
    // volume, compressed flag, time for items; type, quantity, ME, TE, runs, original flag,
    // maximum runs, time for blueprints. The time is 11 in all rows, far from kNow, so a row
    // written by a command stands out.
    void stock_before() {
        sql("INSERT INTO item_inventory VALUES (34, 7, 0.07, 0, 11), (587, 1, NULL, 0, 11)");
        sql("INSERT INTO blueprint_inventory VALUES (691, 1, 8, 16, 3, 0, 10, 11), (2047, 1, 10, 20, -1, 1, NULL, 11)");
    }
    Json import(const std::string& text, const std::string& mode) {
        return ok("import_inventory", {{"text", text}, {"mode", mode}});
    }
};

}  // namespace

// Nine rounds, three modes by three pastes, in one database. Each round must clean up after
// itself, since the next one starts from the snapshots and log the last one left.
TEST_F(Import, EveryModeThenUndoGivesTheTablesBack) {
    const std::string pastes[] = {kItemsPaste, kBlueprintsPaste, kBothPaste};
    for (const char* mode : {"sync", "replace", "add"}) {
        for (const auto& paste : pastes) {
            SCOPED_TRACE(std::string(mode) + ": " + paste);
            sql("DELETE FROM item_inventory; DELETE FROM blueprint_inventory");
            stock_before();
            const auto before = tables();
            auto result = import(paste, mode);
            EXPECT_EQ(result["mode"], mode);
            // Without this check an import that wrote nothing would make the undo comparison below
            // pass for the wrong reason.
            EXPECT_NE(tables(), before);
            clock.advance(1);
            ok("undo_inventory_import");
            // Rows come back with the time of the undo; everything else as it was.
            sql("UPDATE item_inventory SET updated_at = 11; UPDATE blueprint_inventory SET updated_at = 11");
            // The times were just set back to the 11 of stock_before, so this compares the
            // remaining columns, NULL volumes and levels included.
            EXPECT_EQ(tables(), before);
            // The undo consumed the snapshot and the log row of its import, so the sum is back to
            // 0 before the next round.
            EXPECT_EQ(count("inventory_snapshots") + count("inventory_import_log"), 0);
        }
    }
}

TEST_F(Import, WritesEachModeAsItSays) {
    stock_before();
    auto r = import(kBlueprintsPaste, "sync");  // blueprints only: the items stay
    EXPECT_EQ(r["items_imported"], 0);
    EXPECT_EQ(r["blueprints_imported"], 2);
    // Only the Rifter line carries levels; the AutoCannon line is imported but not counted here.
    EXPECT_EQ(r["me_te_parsed"], 1);
    EXPECT_EQ(dump("item_inventory", "type_id, quantity"), "34|7\n587|1\n");
    // The stored type 2047 is gone, because sync makes the blueprint table match the paste. The
    // Rifter row took the pasted 10/20/5 in place of the stored 8/16/3.
    EXPECT_EQ(dump("blueprint_inventory", "type_id, quantity, me, te, remaining_runs, is_original"),
              "691|1|10|20|5|0\n821|1|NULL|NULL|-1|1\n");

    import("Tritanium\t100", "replace");
    // Replace touches only the types in the paste: 587 stays. The line has no volume, so the stack
    // gets the type's own, 100 × 0.01 = 1.0, and not a share of the old 0.07.
    EXPECT_EQ(dump("item_inventory", "type_id, quantity, volume_m3"), "34|100|1.0\n587|1|NULL\n");
    import("Tritanium\t100", "add");
    import("Tritanium\t100", "add");
    // The stored 100 plus two added hundreds gives 300; replace would have left 100.
    EXPECT_EQ(dump("item_inventory", "type_id, quantity"), "34|300\n587|1\n");
    // An original without efficiency columns over a stored copy: the copy's levels are not the original's.
    import("Rifter Blueprint", "replace");
    EXPECT_EQ(dump("blueprint_inventory", "type_id, me, te, remaining_runs"), "691|NULL|NULL|-1\n821|NULL|NULL|-1\n");
    import("Rifter Blueprint\t9\t18\t∞", "replace");
    import("Rifter Blueprint", "replace");  // no efficiency columns over an original: the stored ME and TE stay
    // The ∞ in the runs column marks an original and is stored as -1. The second paste has no
    // levels and meets a stored original this time, so 9/18 survive, unlike the copy's levels
    // above.
    EXPECT_EQ(dump("blueprint_inventory", "type_id, me, te, remaining_runs"), "691|9|18|-1\n821|NULL|NULL|-1\n");

    // A call without a mode runs as sync, so this paste also removes type 587 from the items.
    EXPECT_EQ(ok("import_inventory", {{"text", "Tritanium\t2"}})["mode"], "sync");
    EXPECT_EQ(dump("item_inventory", "type_id, quantity"), "34|2\n");
}

// A mode the command does not know is refused with nothing changed: read as "sync" it would empty the stock.
TEST_F(Import, RefusesAModeItDoesNotKnowAndChangesNothing) {
    sql("INSERT INTO item_inventory VALUES (34, 100, 1.0, 0, 11), (35, 200, 2.0, 0, 11)");
    import("Tritanium\t1", "add");  // an import the undo would go back to
    const auto before = everything();
    // The names are matched exactly: a different letter case is refused, and so is 累加, the label
    // the messages show for add.
    for (const char* odd : {"累加", "Add", "merge", "", "foo", "Replace", "SYNC"}) {
        SCOPED_TRACE(odd);
        const std::string refusal = std::string("未知的导入方式「") + odd +
                                    "」：只能是 sync（以本次粘贴为准）、replace（覆盖同物品）或 add（累加数量）；库存未改动";
        EXPECT_EQ(fails("import_inventory", {{"text", "Megacyte\t7"}, {"mode", odd}}), refusal);
        // Preview and import must refuse with the same words, or a page could preview a mode that
        // the import then rejects.
        EXPECT_EQ(fails("preview_inventory_import", {{"text", "Megacyte\t7"}, {"mode", odd}}), refusal);
        EXPECT_EQ(everything(), before);
    }
}

// A contract's copy stores the blueprint it describes: a copy with its runs and levels, never its count as ME.
TEST_F(Import, StoresAContractCopyAsTheBlueprintItDescribes) {
    import("Rifter Blueprint\t1\tFrigate Blueprint\tBlueprint\tBLUEPRINT COPY - Runs: 10 - Material Level: 10 - Productivity Level: 20\n"
           "200mm AutoCannon I Blueprint\t1\tProjectile Weapon Blueprint\tBlueprint\tBLUEPRINT ORIGINAL - Material Level: 5 - Productivity Level: 10",
           "sync");
    // The second column of a contract line is the count, 1 in both lines, while levels and runs
    // come from the description. The copy gets 10 runs; the original names no runs and gets -1.
    // Neither line tells the maximum runs, so max_runs is NULL.
    EXPECT_EQ(dump("blueprint_inventory", "type_id, quantity, me, te, remaining_runs, is_original, max_runs"),
              "691|1|10|20|10|0|NULL\n821|1|5|10|-1|1|NULL\n");
}

TEST_F(Import, AnswersTheResultAndLogsItWithItsSnapshot) {
    auto r = import(kBothPaste + "\nNothing Such\t3", "sync");
    // The whole answer is compared as text, so the order of the keys counts too. Six lines are
    // parsed, five matched and one not. total_quantity is 1000 + 50 + 5 items plus 2 blueprints =
    // 1057. total_volume is the printed 10 for the first line, plus 50 × 0.01 and 5 × 0.01 for the
    // lines without a volume = 10.55. The line number in unread counts from 1.
    EXPECT_EQ(r.dump(), R"({"parsed_lines":6,"items_imported":2,"blueprints_imported":2,"me_te_parsed":1,)"
                        R"("unmatched":["Nothing Such"],"unread":[{"line":6,"text":"Nothing Such\t3","reason":"名称未匹配到任何物品或蓝图"}],)"
                        R"("blueprint_merges":[],)"
                        R"("mode":"sync","snapshot_id":1,"total_quantity":1057,"total_volume":10.55})");
    auto state = ok("get_inventory_import_state");
    EXPECT_EQ(state["last_import"]["parsed_lines"], 6);
    EXPECT_EQ(state["last_import"]["unmatched_count"], 1);
    EXPECT_EQ(state["snapshot"]["note"], "导入前备份（6 行 / 物品 2 项 / 蓝图 2 项）");
    // The snapshot holds the stock before the import, which was empty here, while its note counts
    // what the import brought in.
    EXPECT_EQ(dump("inventory_snapshots", "payload"), R"({"items":[],"blueprints":[]})" "\n");
}

TEST_F(Import, KeepsTheSnapshotPayloadCompactInTypeOrder) {
    // Type 587 is inserted before 34 on purpose: the payload must come out sorted by type, not in
    // the order of the INSERT.
    sql("INSERT INTO item_inventory VALUES (587, 1, NULL, 1, 11), (34, 7, 1.0, 0, 11)");
    sql("INSERT INTO blueprint_inventory VALUES (691, 1, 8, 16, 3, 0, 10, 11)");
    import("Pyerite\t1", "add");
    // An unknown volume is written as null, not left out. The counts 2 and 1 are those of the
    // saved stock; the Pyerite line being imported is in neither.
    EXPECT_EQ(dump("inventory_snapshots", "payload, item_count, blueprint_count"),
              R"({"items":[{"type_id":34,"quantity":7,"volume_m3":1.0,"is_compressed":false},)"
              R"({"type_id":587,"quantity":1,"volume_m3":null,"is_compressed":true}],)"
              R"("blueprints":[{"type_id":691,"quantity":1,"me":8,"te":16,"remaining_runs":3,"is_original":false,"max_runs":10}]}|2|1)"
              "\n");
}

TEST_F(Import, RefusesAPasteWithNothingToImport) {
    // A paste with no entries and a paste whose names all fail to match get different messages, so
    // the user learns which of the two to mend.
    EXPECT_EQ(fails("import_inventory", {{"text", ""}}), "没有解析到可导入的条目，请检查粘贴格式");
    std::string ten;
    for (int i = 1; i <= 10; ++i) ten += "Nothing " + std::to_string(i) + "\t1\n";
    // Ten names fail, but the message lists the first eight only, which keeps it short for a long
    // paste.
    EXPECT_EQ(fails("import_inventory", {{"text", ten}}),
              "没有可导入的条目；以下名称未匹配：Nothing 1、Nothing 2、Nothing 3、Nothing 4、Nothing 5、Nothing 6、Nothing 7、Nothing 8");
    EXPECT_EQ(count("inventory_snapshots") + count("inventory_import_log"), 0);
}

// Makes the import fail at three points by a trigger: saving the snapshot, writing the blueprints
// and writing the log. If these writes did not share one transaction, the later failures would
// leave a snapshot or item rows behind.
TEST_F(Import, AFailureLeavesTablesSnapshotsAndLogUntouched) {
    struct Case { const char* trigger; const char* error_start; };
    // A failure of the snapshot or the log is prefixed with the step that failed; a failure of the
    // stock itself gives the plain database message. The text passed to RAISE must reach the user
    // as the detail.
    const Case cases[] = {
        {"CREATE TRIGGER t BEFORE INSERT ON inventory_snapshots BEGIN SELECT RAISE(ABORT, 'disk says no'); END",
         "保存导入前快照失败，未写入任何条目：数据库拒绝了这次修改\n详情：disk says no"},
        {"CREATE TRIGGER t BEFORE INSERT ON blueprint_inventory BEGIN SELECT RAISE(ABORT, 'disk says no'); END",
         "数据库拒绝了这次修改\n详情：disk says no"},
        {"CREATE TRIGGER t BEFORE INSERT ON inventory_import_log BEGIN SELECT RAISE(ABORT, 'disk says no'); END",
         "写入导入记录失败，未写入任何条目：数据库拒绝了这次修改\n详情：disk says no"},
    };
    stock_before();
    import("Pyerite\t1", "add");  // an earlier import, whose snapshot the next undo must still find
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trigger);
        sql(c.trigger);
        // Taken again in each round, after the trigger exists, so the comparison covers just the
        // failed import.
        const auto before = everything();
        EXPECT_EQ(fails("import_inventory", {{"text", kBothPaste}, {"mode", "sync"}}), c.error_start);
        EXPECT_EQ(everything(), before);
        // All three triggers are named t, so the next CREATE TRIGGER would fail if this one were
        // still there.
        sql("DROP TRIGGER t");
    }
    ok("undo_inventory_import");
    // Type 35 is absent: the undo went back to the stock before the Pyerite import. A snapshot
    // left by a failed import would have been the newest and would have brought Pyerite back.
    EXPECT_EQ(dump("item_inventory", "type_id, quantity"), "34|7\n587|1\n");
}

TEST_F(Import, KeepsTheNewestTenSnapshotsAndTwentyLogRows) {
    for (int i = 0; i < 21; ++i) import("Tritanium\t1", "add");
    // Twenty-one imports make the ids 1 to 21. The newest ten snapshots are 12 to 21, so at most
    // ten imports can be undone one after the other.
    EXPECT_EQ(dump("inventory_snapshots", "id"), "12\n13\n14\n15\n16\n17\n18\n19\n20\n21\n");
    EXPECT_EQ(count("inventory_import_log"), 20);
    // Twenty rows with the smallest id 2 means that row 1 was the one dropped.
    EXPECT_EQ(dump("inventory_import_log", "min(id)"), "2\n");
}

TEST_F(Import, StoresChineseBlueprintNamesLearnedFromThePaste) {
    // With its Chinese name removed from the static data, the blueprint's name can only come from
    // what the import stored.
    testkit::exec_sql(dir / "sde.sqlite", "UPDATE types SET name_cn = NULL WHERE type_id IN (821, 486)");
    import("200mm机炮蓝图 I\t1\t10%\t20%\t4", "add");
    // The pasted name is still matched to type 821 and kept in type_name_cn, where the warehouse
    // listing below finds it.
    EXPECT_EQ(dump("type_name_cn", "type_id, name_cn"), "821|200mm机炮蓝图 I\n");
    auto bps = ok("get_blueprint_inventory", {{"regionId", kJita}, {"withPrice", false}});
    EXPECT_EQ(bps["items"][0]["name_cn"], "200mm机炮蓝图 I");
}

// The stock keeps one row per blueprint type: every stack of a type, pasted or stored, folds into that row by
// one rule, and the preview and the result say which lines merged and what the row keeps.
TEST_F(Import, MergesTheStacksOfOneBlueprintTypeIntoOneRowAndSaysWhatItKeeps) {
    struct Case {
        const char* name;
        const char* stored;  // a blueprint_inventory row of the Rifter Blueprint, or none
        std::string paste;
        const char* mode;
        const char* row;  // quantity|me|te|remaining_runs|is_original|max_runs
        // Empty where the preview must answer null: the paste has a single line, so nothing merges
        // within it. A merge with the stored row shows up in notes only.
        std::optional<std::string> preview_note;
        // In the order they are reported: first the merge of the pasted lines, then the merge of
        // that result with the stored row.
        std::vector<std::string> notes;
        std::int64_t dropped;  // copies the row leaves out, pasted or stored
    };
    // The copy has the better levels here, 10/20 against 8/16, so the expected row shows that the
    // original's levels are kept even when lower.
    const std::string copy_and_original = "Rifter Blueprint\t1\t10%\t20%\t10\nRifter Blueprint\t1\t8%\t16%\t∞";
    // Five lines of one type: originals at 10/20 and 0/0, and three equal copies between them. The
    // row keeps two originals at the highest levels and drops the three copies.
    const std::string window = "Rifter Blueprint\t1\t10%\t20%\t∞\nRifter Blueprint\t1\t8%\t16%\t7\nRifter Blueprint\t1\t8%\t16%\t7\n"
                               "Rifter Blueprint\t1\t8%\t16%\t7\nRifter Blueprint\t1\t0%\t0%\t∞";
    const std::string kept_original = "保留 1 张原图（ME 8% / TE 16%）；原图优先，1 张拷贝未计入";
    const std::string two_originals = "保留 2 张原图（ME 10% / TE 20%，取其中最高）；原图优先，3 张拷贝未计入";
    // An original beats copies; among originals the highest levels win, and among copies the
    // lowest. Copies add up their runs: two at 5 and one at 7 make 2 × 5 + 7 = 17 runs, 3 copies,
    // ME 8 / TE 16, and max_runs takes the larger of 10 and 12. A stored row already holds its
    // total, so 10 stored and 5 pasted runs give 15. Unknown levels do not lower known ones.
    // Replace overwrites the row, so it reports no merge.
    const Case cases[] = {
        {"a copy and an original pasted together", nullptr, copy_and_original, "sync", "1|8|16|-1|1|NULL",
         "第 1、2 行合并为一行：" + kept_original, {"第 1、2 行合并为一行：" + kept_original}, 1},
        {"the same in 累加 over nothing stored", nullptr, copy_and_original, "add", "1|8|16|-1|1|NULL",
         "第 1、2 行合并为一行：" + kept_original, {"第 1、2 行合并为一行：" + kept_original}, 1},
        {"the same in 累加 over a stored copy: the pasted copy and the stored one are both left out",
         "(691, 1, 8, 16, 10, 0, 10, 11)", copy_and_original, "add", "1|8|16|-1|1|NULL",
         "第 1、2 行合并为一行：" + kept_original,
         {"第 1、2 行合并为一行：" + kept_original,
          "库存原有 1 张拷贝（ME 8% / TE 16%，流程 10），与本次 1 张原图（ME 8% / TE 16%）合并：" + kept_original},
         2},
        {"a blueprints window: two originals, three copies", nullptr, window, "sync", "2|10|20|-1|1|NULL",
         "第 1、2、3、4、5 行合并为一行：" + two_originals, {"第 1、2、3、4、5 行合并为一行：" + two_originals}, 3},
        {"copies only: their count, runs added up, the lowest levels", nullptr,
         "Rifter Blueprint\t2\t10%\t20%\t5\t10\nRifter Blueprint\t1\t8%\t16%\t7\t12", "sync", "3|8|16|17|0|12",
         "第 1、2 行合并为一行：保留 3 张拷贝，流程合计 17，取其中最低 ME 8% / TE 16%",
         {"第 1、2 行合并为一行：保留 3 张拷贝，流程合计 17，取其中最低 ME 8% / TE 16%"}, 0},
        {"累加: a stored copy and an imported original", "(691, 1, 8, 16, 10, 0, 10, 11)",
         "Rifter Blueprint\t1\t10%\t20%\t∞", "add", "1|10|20|-1|1|NULL", std::nullopt,
         {"库存原有 1 张拷贝（ME 8% / TE 16%，流程 10），与本次 1 张原图（ME 10% / TE 20%）合并："
          "保留 1 张原图（ME 10% / TE 20%）；原图优先，1 张拷贝未计入"}, 1},
        {"累加: a stored original and imported copies", "(691, 1, 10, 20, -1, 1, NULL, 11)",
         "Rifter Blueprint\t3\t8%\t16%\t7", "add", "1|10|20|-1|1|NULL", std::nullopt,
         {"库存原有 1 张原图（ME 10% / TE 20%），与本次 3 张拷贝（ME 8% / TE 16%，流程 21）合并："
          "保留 1 张原图（ME 10% / TE 20%）；原图优先，3 张拷贝未计入"}, 3},
        {"累加: a stored copy and imported copies", "(691, 1, 8, 16, 10, 0, 10, 11)",
         "Rifter Blueprint\t1\t10%\t20%\t5\t10", "add", "2|8|16|15|0|10", std::nullopt,
         {"库存原有 1 张拷贝（ME 8% / TE 16%，流程 10），与本次 1 张拷贝（ME 10% / TE 20%，流程 5）合并："
          "保留 2 张拷贝，流程合计 15，取其中最低 ME 8% / TE 16%"}, 0},
        {"累加: two originals, the stored one without levels", "(691, 1, NULL, NULL, -1, 1, NULL, 11)",
         "Rifter Blueprint\t1\t10%\t20%\t∞", "add", "2|10|20|-1|1|NULL", std::nullopt,
         {"库存原有 1 张原图（ME — / TE —），与本次 1 张原图（ME 10% / TE 20%）合并："
          "保留 2 张原图（ME 10% / TE 20%，取其中最高）"}, 0},
        {"覆盖同物品 sets the row: nothing merges", "(691, 1, 8, 16, 10, 0, 10, 11)",
         "Rifter Blueprint\t1\t10%\t20%\t∞", "replace", "1|10|20|-1|1|NULL", std::nullopt, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sql("DELETE FROM blueprint_inventory");
        if (c.stored) sql(std::string("INSERT INTO blueprint_inventory VALUES ") + c.stored);
        const auto before = dump("blueprint_inventory", "*");
        auto preview = ok("preview_inventory_import", {{"text", c.paste}, {"mode", c.mode}});
        // A preview must not write: the import below has to meet the same stored row.
        EXPECT_EQ(dump("blueprint_inventory", "*"), before);
        ASSERT_EQ(preview["blueprints"].size(), 1u);
        EXPECT_EQ(preview["blueprints"][0]["merge_note"], c.preview_note ? Json(*c.preview_note) : Json(nullptr));
        auto result = import(c.paste, c.mode);
        EXPECT_EQ(dump("blueprint_inventory", "quantity, me, te, remaining_runs, is_original, max_runs"), std::string(c.row) + "\n");
        // One entry per merged type, or an empty array. Both notes of a type go into the same
        // entry.
        Json merges = Json::array();
        if (!c.notes.empty())
            merges.push_back({{"type_id", 691}, {"name", "裂谷级蓝图"}, {"notes", c.notes}, {"dropped_copies", c.dropped}});
        EXPECT_EQ(result["blueprint_merges"], merges);
        // The preview of the same mode says every merge the result then reports.
        EXPECT_EQ(preview["blueprint_merges"], merges);
    }
}

// One type on several lines keeps each line's volume: an assembled Rifter (27,289 m³) and two packaged ones
// (5,000 m³ printed for the stack) take 32,289 m³ in whichever order they are pasted, in the preview, in
// the stored row and in the warehouse; 累加 adds the next stack's own volume.
TEST_F(Import, KeepsTheVolumeOfEveryPastedLineOfOneType) {
    // The printed volume belongs to the whole line: 5,000 m³ for two hulls is 2,500 m³ each.
    const std::string assembled = "Rifter\t1\t27,289 m3", packaged = "Rifter\t2\t5,000 m3";
    struct Case {
        const char* name;
        std::string paste;
        std::int64_t quantity;
        double total;
        std::vector<double> unit_volumes;
        const char* stored;
    };
    // The third case counts 2 × 2,500 + 2,500 + 27,289 = 34,789 m³. Its list of unit volumes still
    // has two entries, in order of first appearance, because the line without a volume uses the
    // same 2,500 m³ as the packaged ones.
    const Case cases[] = {
        {"assembled first", assembled + "\n" + packaged, 3, 32289.0, {27289.0, 2500.0}, "587|3|32289.0\n"},
        {"packaged first", packaged + "\n" + assembled, 3, 32289.0, {2500.0, 27289.0}, "587|3|32289.0\n"},
        // a line without a volume counts the packaged hull
        {"a line without a volume", packaged + "\nRifter\t1\n" + assembled, 4, 34789.0, {2500.0, 27289.0}, "587|4|34789.0\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sql("DELETE FROM item_inventory");
        auto preview = ok("preview_inventory_import", {{"text", c.paste}, {"mode", "sync"}});
        ASSERT_EQ(preview["items"].size(), 1u);
        const auto& line = preview["items"][0];
        EXPECT_EQ(line["quantity"], c.quantity);
        EXPECT_DOUBLE_EQ(line["total_volume"].get<double>(), c.total);
        EXPECT_EQ(line["unit_volumes"], Json(c.unit_volumes));
        EXPECT_DOUBLE_EQ(preview["total_volume"].get<double>(), c.total);

        import(c.paste, "sync");
        // volume_m3 holds the volume of the stack, not of one unit. A unit volume could not
        // describe hulls of different sizes in one row.
        EXPECT_EQ(dump("item_inventory", "type_id, quantity, volume_m3"), c.stored);
        auto shown = ok("get_item_inventory", {{"regionId", kJita}, {"withPrice", false}});
        ASSERT_EQ(shown["items"].size(), 1u);
        EXPECT_DOUBLE_EQ(shown["items"][0]["total_volume"].get<double>(), c.total);
        EXPECT_DOUBLE_EQ(shown["total_volume"].get<double>(), c.total);

        // 累加: one more packaged hull adds its own 2,500 m³ to the stack.
        import("Rifter\t1\t2,500 m3", "add");
        shown = ok("get_item_inventory", {{"regionId", kJita}, {"withPrice", false}});
        EXPECT_EQ(shown["items"][0]["quantity"], c.quantity + 1);
        EXPECT_DOUBLE_EQ(shown["items"][0]["total_volume"].get<double>(), c.total + 2500.0);
    }
    // A stored stack of unknown volume: the sum is unknown too, and the warehouse counts packaged hulls.
    sql("DELETE FROM item_inventory; INSERT INTO item_inventory VALUES (587, 1, NULL, 0, 1)");
    import(assembled, "add");
    auto shown = ok("get_item_inventory", {{"regionId", kJita}, {"withPrice", false}});
    // The 27,289 m³ of the added hull do not count here: once part of the stack is unknown, both
    // hulls are taken at the packaged 2,500 m³.
    EXPECT_DOUBLE_EQ(shown["items"][0]["total_volume"].get<double>(), 2 * 2500.0);
}

// Two pages: one previews, the other imports meanwhile. The first page's import was judged on stock that is
// gone; it is refused whole until previewed again, whatever the mode.
TEST_F(Import, RefusesAnImportWhosePreviewSawOtherStock) {
    stock_before();
    const Json preview = ok("preview_inventory_import", {{"text", "Tritanium\t777"}});
    const std::string seen = preview["stock_fingerprint"];
    EXPECT_EQ(seen.size(), 16u);
    EXPECT_EQ(ok("get_inventory_import_state")["stock_fingerprint"], seen) << "the warehouse reads the same stock";

    // A null sql stands for a real import through the command; the others change the stock
    // directly, as a quantity, a field or a missing row.
    struct Change { const char* name; const char* sql; };
    const Change changes[] = {
        {"another page's import", nullptr},
        {"a quantity", "UPDATE item_inventory SET quantity = 8 WHERE type_id = 34"},
        {"a blueprint's runs", "UPDATE blueprint_inventory SET remaining_runs = 2 WHERE type_id = 691"},
        {"a deleted row", "DELETE FROM item_inventory WHERE type_id = 587"},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.name);
        sql("DELETE FROM item_inventory; DELETE FROM blueprint_inventory; DELETE FROM inventory_snapshots; "
            "DELETE FROM inventory_import_log");
        stock_before();
        // The same rows give the same fingerprint again, after other imports and with the
        // snapshots and log deleted. Otherwise the refusals below could come from the reset and
        // not from the change.
        ASSERT_EQ(ok("get_inventory_import_state")["stock_fingerprint"], seen);
        if (change.sql) sql(change.sql);
        else import("Pyerite\t5", "add");
        const auto before = everything();
        // The same old fingerprint is tried in each mode. Replace and add are refused too,
        // although they leave types outside the paste alone.
        for (const char* mode : {"sync", "replace", "add"}) {
            SCOPED_TRACE(mode);
            EXPECT_EQ(fails("import_inventory", {{"text", "Tritanium\t777"}, {"mode", mode}, {"expectStock", seen}}),
                      "库存已在其他页面或窗口改动，本次导入没有执行：请按现在的库存重新预览后再导入");
            EXPECT_EQ(everything(), before);
        }
        // Previewed again, it goes through.
        const std::string now = ok("preview_inventory_import", {{"text", "Tritanium\t777"}})["stock_fingerprint"];
        EXPECT_NE(now, seen);
        ok("import_inventory", {{"text", "Tritanium\t777"}, {"mode", "replace"}, {"expectStock", now}});
        // Tritanium is the first row of the dump, so the first four characters are its quantity
        // and the line break; what follows differs between the changes.
        EXPECT_EQ(dump("item_inventory", "quantity").substr(0, 4), "777\n");
    }
    // Without the fingerprint (older callers) the import runs as before.
    ok("import_inventory", {{"text", "Tritanium\t5"}, {"mode", "add"}});
}

// A stock at its bound: an import that would pass it is refused whole in every mode, and every row stays an
// integer every reader of the warehouse accepts.
TEST_F(Import, RefusesAnyStockPastTheBoundAndKeepsTheRowsIntegers) {
    // The item starts one below the bound and the blueprint's runs start on it, so a single unit
    // or a single pasted copy decides the outcome.
    sql("INSERT INTO item_inventory VALUES (34, 999999999999, NULL, 0, 11)");
    sql("INSERT INTO blueprint_inventory VALUES (691, 1, 8, 16, 1000000000000, 0, NULL, 11)");
    import("Tritanium\t1", "add");
    // Reaching the bound exactly is allowed. typeof shows that SQLite holds the value as an
    // integer and not as a floating-point number.
    EXPECT_EQ(dump("item_inventory", "quantity, typeof(quantity)"), "1000000000000|integer\n");
    const auto before = everything();
    struct Case { const char* paste; const char* mode; std::string refusal; };
    // For replace and sync the stored stock does not matter: the two pasted lines are one type
    // under its Chinese and English names, and their sum alone is 1,000,000,000,001. For the
    // blueprint it is the runs that pass the bound, 10^12 + 5, not the count.
    const Case cases[] = {
        {"Tritanium\t1", "add", "typeID 34 的数量将为 1,000,000,000,001，超过上限 1,000,000,000,000；未写入任何条目"},
        {"三钛合金\t1,000,000,000,000\nTritanium\t1", "replace",
         "typeID 34 的数量将为 1,000,000,000,001，超过上限 1,000,000,000,000；未写入任何条目"},
        {"三钛合金\t1,000,000,000,000\nTritanium\t1", "sync",
         "typeID 34 的数量将为 1,000,000,000,001，超过上限 1,000,000,000,000；未写入任何条目"},
        {"Rifter Blueprint\t10\t20\t5", "add", "typeID 691 的剩余流程合计将为 1,000,000,000,005，超过上限 1,000,000,000,000；未写入任何条目"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + ": " + c.paste);
        EXPECT_EQ(fails("import_inventory", {{"text", c.paste}, {"mode", c.mode}}), c.refusal);
        EXPECT_EQ(everything(), before);
    }
    auto items = ok("get_item_inventory", {{"regionId", kJita}, {"withPrice", false}});
    EXPECT_EQ(items["items"][0]["quantity"], 1000000000000);
    // The preview of the same paste still answers; the bound is enforced when importing.
    ok("preview_inventory_import", {{"text", "Tritanium\t1"}, {"mode", "add"}});
    ok("undo_inventory_import");
    // The large quantity also comes back from the JSON snapshot as an exact integer.
    EXPECT_EQ(dump("item_inventory", "quantity, typeof(quantity)"), "999999999999|integer\n");
}
