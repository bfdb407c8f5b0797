/*
 * Checks how pasted inventory text becomes item rows, blueprint rows and a list of lines that gave
 * neither, first through the parser and then through the preview and import commands. The parser
 * tests share a helper that builds a name index from the static data and the local database, then
 * parses the text against it. Another group fetches missing Chinese blueprint names from a local
 * HTTP route whose handler shares counters with the test body. Those tests depend on order: seed
 * rows or a marker, move the clock, fetch, then compare the running request count.
 */
#include <gtest/gtest.h>

#include "inventory/paste_reader.hpp"
#include "inventory_fixture.hpp"

using namespace orvelle;
using inventory::UnmatchedPasteLine;
// Taken from the code under test, so the test that stops one second short of the wait stays on the
// boundary if the wait changes.
constexpr std::int64_t kNamesWait = inventory::kNamesRetrySeconds;

namespace {

// Adds a names route to the fixture's market server. The route records each request it gets, and a
// flag makes it answer with a body that cannot be parsed.
struct PasteReader : testkit::WarehouseCommands {
    // Atomic because the handler runs on a server thread while the test body reads the count. It
    // runs on through a test and is not reset between fetches.
    std::atomic<int> names_requests{0};
    std::atomic<bool> names_bad_body{false};
    // One entry per request that was answered properly: how many ids it carried, in order of
    // arrival.
    std::vector<std::size_t> names_sizes;
    std::mutex names_mutex;

    // The route is in place before the base SetUp runs, so whatever that starts already finds it.
    // The optional cn/ in the pattern lets one handler serve both forms of the path.
    void SetUp() override {
        market.server.post(R"(/(cn/)?latest/universe/names/)", [this](const httplib::Request& req, httplib::Response& res) {
            // Counted before the bad-body branch, so a request that is answered with rubbish still
            // shows up as an attempt.
            ++names_requests;
            if (names_bad_body) {
                // The answer still has a success status; the failure appears only when the caller
                // tries to parse the body.
                res.set_content("not json", "application/json");
                return;
            }
            auto ids = Json::parse(req.body);
            {
                // The inner block releases the lock as soon as the size is stored, before the
                // answer is built.
                std::lock_guard lock(names_mutex);
                names_sizes.push_back(ids.size());
            }
            Json out = Json::array();
            // Each id gets a name made from itself, so id 900000 is answered with 学名900000 and no
            // two names in an answer collide.
            for (auto id : ids) out.push_back({{"id", id}, {"name", "学名" + std::to_string(id.get<std::int64_t>())}});
            res.set_content(out.dump(), "application/json");
        });
        WarehouseCommands::SetUp();
    }
    // The index is rebuilt on every call, so static rows changed or names inserted between two
    // reads count in the second one. EXPECT is used because a gtest ASSERT cannot return from a
    // function with a result; the streamed error is evaluated only when the expectation fails.
    inventory::ParsedInventory read(const std::string& text) {
        auto index = inventory::build_type_name_index(sde(), db());
        EXPECT_TRUE(index.has_value());
        auto parsed = inventory::parse_inventory_paste(sde(), text, *index);
        EXPECT_TRUE(parsed.has_value()) << parsed.error();
        return parsed ? *parsed : inventory::ParsedInventory{};
    }
    // Adds published blueprints the static data has no Chinese name for.
    void add_unnamed_blueprints(int from, int n) {
        // Ids start at 900000 + from, so the calls (0, 19) and (19, 1) give twenty neighbouring
        // ids without a clash. The insert leaves name_cn out, which is what makes these blueprints
        // count as unnamed.
        std::string sql;
        for (int i = from; i < from + n; ++i)
            sql += "INSERT INTO types (type_id, group_id, name, published) VALUES (" + std::to_string(900000 + i) +
                   ", 1, 'Thing " + std::to_string(i) + " Blueprint', 1);";
        testkit::exec_sql(dir / "sde.sqlite", sql);
    }
    // The dump ends a row with a newline and is empty without a row, so "" means that no attempt
    // was recorded.
    std::string marker() { return dump("meta WHERE key = 'type_names_zh_try'", "value"); }
};

}  // namespace

// Keys are lower case without blanks or punctuation, and full-width forms fold to their plain
// ones. Text made of punctuation alone gives an empty key. The last case shows the limits: Ⅻ is
// lowered to ⅻ but not taken apart into letters, and a capital sigma at the end of a word becomes
// σ, not the final form ς.
TEST_F(PasteReader, FoldsNamesToKeys) {
    struct Case { std::string text, key; };
    const Case cases[] = {
        {"Tritanium", "tritanium"}, {"TRITANIUM", "tritanium"}, {"Ｔｒｉｔａｎｉｕｍ", "tritanium"},
        {"200mm AutoCannon I", "200mmautocannoni"}, {"三钛合金\u3000（压缩）", "三钛合金压缩"},
        {"R.A.M.- Armor/Hull", "ramarmorhull"}, {"...!!", ""}, {"Ⅻ ΣΑΣ", "ⅻσασ"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(inventory::normalize_name_key(c.text), c.key);
    }
}

// Either argument is enough. A prefix in English, whatever its case, or in Chinese decides by the
// name; the last two lines hold the name fixed, so there the number alone makes the difference.
TEST_F(PasteReader, TellsCompressedNames) {
    EXPECT_TRUE(inventory::is_compressed_name("Compressed Veldspar", 1));
    EXPECT_TRUE(inventory::is_compressed_name("COMPRESSED x", 1));
    EXPECT_TRUE(inventory::is_compressed_name("压缩凡晶石", 1));
    EXPECT_TRUE(inventory::is_compressed_name("Veldspar", 4168));
    EXPECT_FALSE(inventory::is_compressed_name("Veldspar", 462));
}

// Three lines name type 34 in two languages and end in one row: 1000 + 1000 + 5 = 2005. The third
// of them has no volume and is filled in at 0.01 a unit, so the row holds 10 + 10 + 0.05 = 20.05.
// With 500 Pyerite the total is 2505.
TEST_F(PasteReader, MergesItemLinesAndFillsMissingVolumes) {
    auto p = read("Tritanium\t1000\t10\nTritanium\t1000\t10\nPyerite\t500\n三钛合金\t5");
    EXPECT_EQ(p.parsed_lines, 4);
    ASSERT_EQ(p.items.size(), 2u);
    EXPECT_EQ(p.items[0].type_id, 34);
    EXPECT_EQ(p.items[0].quantity, 2005);
    EXPECT_DOUBLE_EQ(p.items[0].total_volume, 20.05);
    EXPECT_EQ(p.items[0].raw_name, "三钛合金");
    EXPECT_DOUBLE_EQ(p.items[1].total_volume, 5.0);  // 500 × 0.01 from the static data
    EXPECT_EQ(p.total_quantity, 2505);
    EXPECT_EQ(p.item_records[0], (inventory::ItemRecord{34, 2005, 20.05, false}));
    EXPECT_TRUE(p.unmatched.empty());
}

// Real pastes → item types with the volume the paste reports (a ship without one at its packaged volume),
// blueprints, and every non-blank line that gave no row, with its number and text.
TEST_F(PasteReader, ReportsEveryLineThatGaveNoRowAndReadsReportedVolumes) {
    struct Item { std::int64_t type_id, quantity; double total_volume; };
    struct Case {
        std::string name, paste;
        std::vector<Item> items;
        std::size_t blueprints;
        std::vector<inventory::UnreadPasteLine> unread;
    };
    const Case cases[] = {
        {"English inventory copy",
         "Tritanium\t12,345\tMineral\t\t\t123.45 m3\t61,725.00 ISK\nRifter\t2\tFrigate\t\t\t5,000 m3\t1,200,000.00 ISK",
         {{34, 12345, 123.45}, {587, 2, 5000}}, 0, {}},
        {"Chinese inventory copy",
         "三钛合金\t12,345\t矿物\t\t\t123.45 立方米\t61,725.00 星币\n裂谷级\t2\t护卫舰\t\t\t5,000 立方米\t1,200,000.00 星币",
         {{34, 12345, 123.45}, {587, 2, 5000}}, 0, {}},
        {"a ship without a reported volume", "Rifter\t2", {{587, 2, 5000}}, 0, {}},  // packaged, never 2 × 27,289
        // one assembled ship in a container: the game leaves its count blank
        {"English container copy",
         "Rifter\t\tFrigate\tShip\t\t\t27,289 m3\t1,200,000.00 ISK\nTritanium\t100\tMineral\tMaterial\t\t\t1 m3",
         {{34, 100, 1}, {587, 1, 27289}}, 0, {}},
        {"Chinese container copy", "裂谷级\t\t护卫舰\t舰船\t\t\t27,289 立方米", {{587, 1, 27289}}, 0, {}},
        {"cargo scan and multibuy",
         "1000 Tritanium\n3 x Rifter\nSmall Shield Extender II x14\nMegacyte 1,200\nNothing Such\t5\nNothing Such\t6",
         {{40, 1200, 12}}, 0,
         {{1, "1000 Tritanium", "数量「1000」写在了名称前面：请写成「Tritanium 1000」"},
          {2, "3 x Rifter", "只有数量前缀「3 x」，名称后没有数量：请写成「Rifter 3」"}, {3, "Small Shield Extender II x14", "数量「x14」是「名称 xN」的写法，未读取"},
          {5, "Nothing Such\t5", "名称未匹配到任何物品或蓝图"}, {6, "Nothing Such\t6", "名称未匹配到任何物品或蓝图"}}},
        {"EFT fit", "[Rifter, Rifter PvP]\nDamage Control II\n\n200mm AutoCannon II, EMP S\n\nHobgoblin II x2",
         {}, 0,
         {{1, "[Rifter, Rifter PvP]", "名称后没有数量"}, {2, "Damage Control II", "名称后没有数量"}, {4, "200mm AutoCannon II, EMP S", "名称后没有数量"},
          {6, "Hobgoblin II x2", "数量「x2」是「名称 xN」的写法，未读取"}}},
        {"blueprints window",
         "Rifter Blueprint\t1\t10%\t20%\t∞\n裂谷级蓝图（拷贝）\t2\t8%\t16%\t5\t10\nTritanium\t10%\t20%\t1",
         {}, 1, {{3, "Tritanium\t10%\t20%\t1", "带 ME / TE，但这件物品没有可制造它的蓝图"}}},  // a product nobody makes
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = read(c.paste);
        // Fatal on a mismatch, because the loop below indexes both lists by the same position.
        ASSERT_EQ(p.items.size(), c.items.size());
        for (std::size_t i = 0; i < c.items.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(p.items[i].type_id, c.items[i].type_id);
            EXPECT_EQ(p.items[i].quantity, c.items[i].quantity);
            EXPECT_DOUBLE_EQ(p.items[i].total_volume, c.items[i].total_volume);
            // item_records runs parallel to items, and its volume must hold a value even where the
            // paste gave none and the volume was filled in.
            EXPECT_DOUBLE_EQ(*p.item_records[i].volume_m3, c.items[i].total_volume);
        }
        EXPECT_EQ(p.blueprints.size(), c.blueprints);
        EXPECT_EQ(p.unread, c.unread);
    }
}

// Both names reach the index only through the folded key: full-width letters become plain ones,
// and the double blank and the hyphen drop out, so the second line ends at the same key as "200mm
// AutoCannon I".
TEST_F(PasteReader, MatchesFullWidthNamesThroughTheIndex) {
    auto p = read("ｔｒｉｔａｎｉｕｍ\t5\n200mm  Auto-Cannon I\t2");
    ASSERT_EQ(p.items.size(), 2u);
    EXPECT_EQ(p.items[0].type_id, 34);
    EXPECT_EQ(p.items[1].type_id, 486);
}

TEST_F(PasteReader, ReadsBlueprintsInBothLanguagesAndMergesThem) {
    // An empty me or te means the paste did not give that level, which differs from a level of 0.
    // For runs, -1 stands for an original.
    struct Case { std::string paste; std::int64_t type_id, quantity; std::optional<int> me, te; std::int64_t runs; };
    // Every paste here ends in one blueprint row. When copies merge, each level takes its own
    // minimum: 2/4 and 6/2 give ME 2 and TE 2, a pair neither copy has, while the runs add up to 4
    // + 9 = 13. When an original joins a copy, the copy adds nothing to count or runs. A product
    // name followed by two percentages stands for the blueprint that makes it, so "Rifter" gives
    // 691. Where a line has a count, its runs are multiplied by it.
    const Case cases[] = {
        // two copies: their count, their runs added up, the lowest levels
        {"Rifter Blueprint\t10\t20\t5\nRifter Blueprint\t8\t10\t7", 691, 2, 8, 10, 12},
        // a copy and an original whose levels the paste leaves out: the original, levels unknown
        {"Rifter Blueprint\t10\t20\t5\nRifter Blueprint\t\t\t∞", 691, 1, std::nullopt, std::nullopt, -1},
        {"Rifter Blueprint", 691, 1, std::nullopt, std::nullopt, -1},
        {"Rifter BPC\t10\t20\t5", 691, 1, 10, 20, 5},
        {"裂谷级蓝图（拷贝）\t2\tME 10 %\tTE 20 %\t5\t10", 691, 2, 10, 20, 10},  // two copies of 5 runs
        {"裂谷级蓝图 拷贝\t1\t10%\t20%\t3", 691, 1, 10, 20, 3},
        {"Rifter\t10%\t20%", 691, 1, 10, 20, -1},
        {"200mm 自动加农炮蓝图 I\t1\t10%\t20%\t4", 821, 1, 10, 20, 4},
        // contract copies (count, group, category, details) from both clients, and a container's copy
        {"Rifter Blueprint\t1\tFrigate Blueprint\tBlueprint\tBLUEPRINT COPY - Runs: 10 - Material Level: 10 - Productivity Level: 20",
         691, 1, 10, 20, 10},
        {"Rifter Blueprint\t1\tFrigate Blueprint\tBlueprint\tBLUEPRINT ORIGINAL - Material Level: 9 - Productivity Level: 18",
         691, 1, 9, 18, -1},
        {"裂谷级蓝图\t1\t护卫舰蓝图\t蓝图\t蓝图拷贝 - 流程数：10 - 材料效率：10 - 时间效率：20", 691, 1, 10, 20, 10},
        {"裂谷级蓝图\t2\t护卫舰蓝图\t蓝图\t蓝图原件 - 材料效率：7 - 时间效率：14", 691, 2, 7, 14, -1},
        {"Rifter Blueprint\t1\tFrigate Blueprint\tBlueprint\tBLUEPRINT COPY - Runs: 4 - Material Level: 2 - Productivity Level: 4\n"
         "Rifter Blueprint\t1\tFrigate Blueprint\tBlueprint\tBLUEPRINT COPY - Runs: 9 - Material Level: 6 - Productivity Level: 2",
         691, 2, 2, 2, 13},
        {"Rifter Blueprint\t1\tFrigate Blueprint\tBlueprint\t\t\t0.01 m3", 691, 1, std::nullopt, std::nullopt, -1},
        {"Damage Control II BPC\t1\t2%\t4%\t10", 2049, 1, 2, 4, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.paste);
        auto p = read(c.paste);
        ASSERT_EQ(p.blueprints.size(), 1u);
        const auto& b = p.blueprints[0];
        EXPECT_EQ(b.type_id, c.type_id);
        EXPECT_EQ(b.quantity, c.quantity);
        EXPECT_EQ(b.me, c.me);
        EXPECT_EQ(b.te, c.te);
        EXPECT_EQ(b.runs, c.runs);
        // The record's original flag must agree with the run count, so the two cannot drift apart.
        EXPECT_EQ(p.blueprint_records[0].is_original, c.runs == -1);
        EXPECT_TRUE(p.items.empty());
        EXPECT_EQ(p.total_quantity, c.quantity);  // blueprints count in the total
    }
}

// The list holds a name once, with the quantity of its first line: 5 for "Nothing Such", neither 9
// nor 14. This differs from the unread list, which has an entry for each line. The flag is true
// for the two lines that carry ME and TE. "!!!" folds to an empty key and must still be reported
// under its own text.
TEST_F(PasteReader, ListsUnmatchedNamesOnceWithTheirHint) {
    auto p = read("Nothing Such\t5\nNothing Such\t9\nGhost Blueprint\t1\t10%\t20%\nTritanium\t10%\t20%\t1\n!!!\t3");
    EXPECT_EQ(p.unmatched, (std::vector<UnmatchedPasteLine>{
                               {"Nothing Such", 5, false},
                               {"Ghost Blueprint", 1, true},
                               {"Tritanium", 1, true},  // a product nobody makes, with ME and TE
                               {"!!!", 3, false},
                           }));
    EXPECT_TRUE(p.items.empty());
    EXPECT_TRUE(p.blueprints.empty());
}

TEST_F(PasteReader, LearnsChineseNamesFromThePasteAndReadsThemLater) {
    // Removes the Chinese names of both the gun and its blueprint, so the Chinese line below
    // cannot match through static data.
    testkit::exec_sql(dir / "sde.sqlite", "UPDATE types SET name_cn = NULL WHERE type_id IN (821, 486)");
    auto p = read("200mm AutoCannon I Blueprint\t1\t10%\t20%\t4\n200mm机炮蓝图 I\t1\t10%\t20%\t4");
    ASSERT_EQ(p.blueprints.size(), 1u);  // the second line through its model code
    // One from the English line and one from the Chinese line, merged into the same blueprint.
    EXPECT_EQ(p.blueprints[0].quantity, 2);
    EXPECT_EQ(p.blueprints[0].name_cn, "200mm机炮蓝图 I");  // the static data has none: the paste's is kept
    // Learned names sit in the local database. Type 34 keeps its static Chinese name, so its row
    // tests that a learned name works as a second way in.
    sql("INSERT INTO type_name_cn VALUES (821, '二百毫米机炮蓝图', 1), (34, '学来的三钛', 1)");
    p = read("二百毫米机炮蓝图\t1\t10%\t20%\t4\n学来的三钛\t5");
    ASSERT_EQ(p.blueprints.size(), 1u);
    EXPECT_EQ(p.blueprints[0].type_id, 821);
    EXPECT_EQ(p.blueprints[0].name_cn, "二百毫米机炮蓝图");  // the pasted Chinese text
    ASSERT_EQ(p.items.size(), 1u);  // a learned name never displaces a static one, but adds its key
    EXPECT_EQ(p.items[0].type_id, 34);
}

// An empty paste is a successful parse with zero totals, not an error; the helper itself expects a
// value.
TEST_F(PasteReader, AnEmptyPasteGivesNothing) {
    auto p = read("");
    EXPECT_EQ(p.parsed_lines, 0);
    EXPECT_TRUE(p.items.empty() && p.blueprints.empty() && p.unmatched.empty());
    EXPECT_EQ(p.total_volume, 0.0);
}

// The fetch reports success whether or not it asked for anything, so the request count and the
// marker are what tell the cases apart.
TEST_F(PasteReader, FetchesMissingBlueprintNamesOnlyFromTwentyAndAtMostEverySixHours) {
    // One short of the threshold: no request goes out and no attempt is recorded, so the wait does
    // not start either.
    add_unnamed_blueprints(0, 19);
    ASSERT_TRUE(inventory::ensure_blueprint_names_zh(state(), sde()).has_value());
    EXPECT_EQ(names_requests, 0);
    EXPECT_EQ(marker(), "");

    add_unnamed_blueprints(19, 1);
    // Twenty names are now missing, but the last attempt was five hours ago, so the wait alone
    // holds the request back.
    sql("INSERT INTO meta VALUES ('type_names_zh_try', '" + std::to_string(kNow - 5 * 3600) + "')");
    ASSERT_TRUE(inventory::ensure_blueprint_names_zh(state(), sde()).has_value());
    EXPECT_EQ(names_requests, 0);

    // The boundary counts as elapsed: at exactly six hours the request goes out, and the marker
    // moves to the current time.
    clock.advance(3600);  // six hours since the last try
    ASSERT_TRUE(inventory::ensure_blueprint_names_zh(state(), sde()).has_value());
    EXPECT_EQ(names_requests, 1);
    EXPECT_EQ(marker(), std::to_string(kNow + 3600) + "\n");
    EXPECT_EQ(count("type_name_cn"), 20);  // the 20 missing ones, in one request
    // Every name now known: nothing is missing, nothing is asked, whatever the marker says.
    clock.advance(7 * 3600);
    // Seven hours have passed since the last attempt, so the wait would allow a request; it stays
    // at one because no name is missing.
    ASSERT_TRUE(inventory::ensure_blueprint_names_zh(state(), sde()).has_value());
    EXPECT_EQ(names_requests, 1);
}

TEST_F(PasteReader, AFailedFetchIsNotRetriedBeforeTheWaitAndChunksAreAThousand) {
    // The recursion starts at 0 and adds a row while i is below 2099, which makes 2100 blueprints
    // and so chunks of 1000, 1000 and 100.
    std::string sql_text = "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 2099)"
                           " INSERT INTO types (type_id, group_id, name, published) SELECT 800000 + i, 1,"
                           " 'Gadget ' || i || ' Blueprint', 1 FROM n";
    testkit::exec_sql(dir / "sde.sqlite", sql_text);
    sql("INSERT INTO meta VALUES ('type_names_zh_try', 'garbage')");  // unreadable: no attempt recorded
    ASSERT_TRUE(inventory::ensure_blueprint_names_zh(state(), sde()).has_value());
    EXPECT_EQ(names_requests, 3);
    EXPECT_EQ(names_sizes, (std::vector<std::size_t>{1000, 1000, 100}));

    // A failing chunk stops the attempt; the marker keeps the next one away for six hours.
    sql("DELETE FROM type_name_cn; DELETE FROM meta");
    // From here the first chunk fails, so one more request arrives rather than three: 3 + 1 = 4.
    // The call still succeeds, since names that could not be fetched are no error to the caller.
    names_bad_body = true;
    ASSERT_TRUE(inventory::ensure_blueprint_names_zh(state(), sde()).has_value());
    EXPECT_EQ(names_requests, 4);
    // One second before the wait ends nothing is sent, which shows that the failed attempt left
    // its marker too. The next second reaches the wait exactly and lets a fifth request out.
    clock.advance(kNamesWait - 1);
    ASSERT_TRUE(inventory::ensure_blueprint_names_zh(state(), sde()).has_value());
    EXPECT_EQ(names_requests, 4);
    clock.advance(1);
    ASSERT_TRUE(inventory::ensure_blueprint_names_zh(state(), sde()).has_value());
    EXPECT_EQ(names_requests, 5);
}

TEST_F(PasteReader, PreviewAndImportAnswerTheLinesTheyLeftOut) {
    const std::string paste = "Tritanium\t10\n1000 Tritanium\n\nNothing Such\t5";
    const Json unread = Json::array({{{"line", 2}, {"text", "1000 Tritanium"}, {"reason", "数量「1000」写在了名称前面：请写成「Tritanium 1000」"}},
                                     {{"line", 4}, {"text", "Nothing Such\t5"}, {"reason", "名称未匹配到任何物品或蓝图"}}});
    auto preview = ok("preview_inventory_import", {{"text", paste}});
    EXPECT_EQ(preview["unread"], unread);
    // Two of the three non-blank lines count as parsed, so this figure and the length of the
    // unread list do not add up to the lines of the paste.
    EXPECT_EQ(preview["parsed_lines"], 2);
    auto imported = ok("import_inventory", {{"text", paste}});
    EXPECT_EQ(imported["items_imported"], 1);
    EXPECT_EQ(imported["unread"], unread);

    // Nothing readable at all: the refusal names the lines.
    auto refused = call("import_inventory", {{"text", "[Rifter, PvP]\nDamage Control II"}});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "没有解析到可导入的条目，2 行未识别：[Rifter, PvP]（名称后没有数量）、Damage Control II（名称后没有数量）");
}

TEST_F(PasteReader, PreviewListsWhatAPasteWouldGiveAndWritesNothing) {
    // A row already in stock lets the test tell existing_items from what the paste would add, and
    // shows at the end that the preview left the stock as it was.
    sql("INSERT INTO item_inventory VALUES (35, 1, NULL, 0, 1)");
    auto preview = ok("preview_inventory_import", {{"text", "Nothing Such\t5\nNothing Such\t6\nGhost\t1"}});
    EXPECT_EQ(preview["items"], Json::array());
    // Two entries for three lines: the repeated name is listed once.
    EXPECT_EQ(preview["unmatched"].size(), 2u);
    EXPECT_EQ(preview["existing_items"], 1);
    EXPECT_EQ(preview["existing_blueprints"], 0);
    preview = ok("preview_inventory_import", {{"text", "Tritanium\t10\nRifter Blueprint\t10\t20\t5"}});
    std::vector<std::string> keys;
    // Json keeps its keys in insertion order, so this pins the order of the answer's fields as
    // well as their names.
    for (auto& [k, v] : preview.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"parsed_lines", "items", "blueprints", "unmatched", "unread", "total_quantity",
                                              "total_volume", "existing_items", "existing_blueprints", "blueprint_merges",
                                              "stock_fingerprint", "refusal"}));
    // Compared as text, so field order and nulls count too. raw_name holds the Chinese name
    // although the paste was in English, and max_runs is null because the paste had no column for
    // it.
    EXPECT_EQ(preview["blueprints"][0].dump(),
              R"({"type_id":691,"name":"Rifter Blueprint","name_cn":"裂谷级蓝图","quantity":1,"unit_volume":0.0,)"
              R"("total_volume":0.0,"is_compressed":false,"is_blueprint":true,"me":10,"te":20,"runs":5,"max_runs":null,)"
              R"("matched":true,"raw_name":"裂谷级蓝图","merge_note":null,"unit_volumes":[]})");
    // Neither count can be negative, so a sum of 0 means both tables are empty.
    EXPECT_EQ(count("inventory_snapshots") + count("inventory_import_log"), 0);
    EXPECT_EQ(count("item_inventory"), 1);
}

// What the warehouse stores from a pasted count: the count as written, or nothing with the line's reason.
TEST_F(PasteReader, LeavesOutItemLinesWhoseCountIsNoCountAndSaysWhy) {
    struct Case {
        std::string name, paste;
        std::int64_t quantity;  // of Tritanium; 0: no row
        std::vector<inventory::UnreadPasteLine> unread;
    };
    const Case cases[] = {
        {"a count", "三钛合金\t777", 777, {}},
        {"an exponent", "三钛合金\t1e20", 0, {{1, "三钛合金\t1e20", "数量「1e20」不是整数"}}},
        {"a negative count", "三钛合金\t-1", 0, {{1, "三钛合金\t-1", "数量「-1」是负数"}}},
        {"past any stack", "三钛合金\t99999999999999999999", 0,
         {{1, "三钛合金\t99999999999999999999", "数量「99999999999999999999」超过上限 1,000,000,000,000"}}},
        {"a fraction", "Tritanium 1.5", 0, {{1, "Tritanium 1.5", "数量「1.5」不是整数"}}},
        {"digits grouped by blanks", "三钛合金\t12 345 678", 12345678, {}},
        {"a no-break blank", "Tritanium\t1\u00A0000\tMineral", 1000, {}},
        {"a narrow no-break blank on a space-separated line", "Tritanium 1\u202F000", 1000, {}},
        {"full-width digits", "三钛合金\t１２", 12, {}},
        {"a thousands dot or a decimal one", "三钛合金\t1.000", 0,
         {{1, "三钛合金\t1.000", "数量「1.000」有歧义：点号后是三位数字，可能是千位分隔，也可能是小数点；请去掉点号，或用逗号分组（如 1,000）"}}},
        {"groups of two", "三钛合金\t1 00", 0, {{1, "三钛合金\t1 00", "数量「1 00」的数字分组有误：逗号或空格后须正好三位数字"}}},
        {"one bad line among good ones", "三钛合金\t5\n三钛合金\t-1\nTritanium\t12,345\tMineral\t\t\t123.45 m3", 12350,
         {{2, "三钛合金\t-1", "数量「-1」是负数"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = read(c.paste);
        if (c.quantity == 0) {
            EXPECT_TRUE(p.items.empty());
        } else {
            ASSERT_EQ(p.items.size(), 1u);
            EXPECT_EQ(p.items[0].quantity, c.quantity);
        }
        EXPECT_EQ(p.unread, c.unread);
    }
}

TEST_F(PasteReader, ImportOfOnlyBadCountsIsRefusedWithTheReasons) {
    auto preview = ok("preview_inventory_import", {{"text", "三钛合金\t1e20"}});
    // Inside the raw string \t is a JSON escape, which the parser turns into the real tab of the
    // pasted text.
    EXPECT_EQ(preview["unread"], Json::parse(R"([{"line":1,"text":"三钛合金\t1e20","reason":"数量「1e20」不是整数"}])"));
    EXPECT_EQ(preview["items"], Json::array());
    auto refused = call("import_inventory", {{"text", "三钛合金\t1e20\n三钛合金\t-1"}});
    ASSERT_FALSE(refused.has_value());
    // The message joins the lines in paste order, each with its own reason, and keeps the tab
    // inside the pasted text.
    EXPECT_EQ(refused.error(), "没有解析到可导入的条目，2 行未识别：三钛合金\t1e20（数量「1e20」不是整数）、三钛合金\t-1（数量「-1」是负数）");
    // A refused import must leave the stock empty, not partly written.
    EXPECT_EQ(count("item_inventory"), 0);
}
