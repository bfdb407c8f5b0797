#include <gtest/gtest.h>

#include <limits>

#include "market/paste_parser.hpp"

using namespace orvelle;
using market::PasteLine;

namespace {

constexpr auto None = std::nullopt;

PasteLine item(std::string name, std::int64_t quantity, double volume = 0) {
    return {.name = std::move(name), .quantity = quantity, .volume = volume, .runs = -1};
}
PasteLine bp(std::string name, std::int64_t quantity, std::optional<std::int32_t> me, std::optional<std::int32_t> te,
             std::int64_t runs, std::optional<std::int64_t> max_runs = None) {
    return {.name = std::move(name), .quantity = quantity, .is_blueprint = true, .me = me, .te = te, .runs = runs,
            .max_runs = max_runs};
}

std::string describe(const std::vector<PasteLine>& lines) {
    std::string out;
    for (const auto& l : lines) {
        out += "[" + l.name + " q=" + std::to_string(l.quantity) + " v=" + std::to_string(l.volume) +
               " bp=" + std::to_string(l.is_blueprint) + " me=" + (l.me ? std::to_string(*l.me) : "-") +
               " te=" + (l.te ? std::to_string(*l.te) : "-") + " runs=" + std::to_string(l.runs) +
               " max=" + (l.max_runs ? std::to_string(*l.max_runs) : "-") + "] ";
    }
    return out;
}

struct Case {
    std::string paste;
    std::vector<PasteLine> lines;
};

// Lines as players paste them: the edge cases of the format and copies from the English and Chinese
// clients (inventory, blueprint lists, multibuy-style counts, headers and junk around them).
const Case kCases[] = {
    // Nothing usable
    {"", {}},
    {"\n\n  \r\n\t\n\u3000\n", {}},
    {"Tritanium", {}},
    {"10 x Tritanium", {}},
    {"Tritanium\t\t5", {}},        // an empty first column makes the item line unreadable
    {"Name\tQuantity", {}},
    {"物品\t数量\t类别", {}},
    {"名称\t数量", {}},
    {"TYPE\t5", {}},
    {"123\t5", {}},
    {"Item -5", {}},               // a negative number is no column
    {"Tritanium 0", {}},
    {"Tritanium -", {}},
    {"总价：123,456 ISK", {}},
    // Items, tab-separated (the inventory's "copy" gives name, quantity, group, …, volume, price)
    {"Tritanium\t100", {item("Tritanium", 100)}},
    {"Tritanium\t1,000\t10 m3", {item("Tritanium", 1000, 10)}},
    // the volume is the cell that carries a unit, wherever it stands (here after the group and two empty cells)
    {"Tritanium\t12,345\tMineral\t\t\t123.45 m3\t61,725.00 ISK", {item("Tritanium", 12345, 123.45)}},
    {"三钛合金\t1,000\t矿物\t\t\t10 立方米", {item("三钛合金", 1000, 10)}},
    {"Rifter\t2\tFrigate\t\t\t5,000 M3", {item("Rifter", 2, 5000)}},
    // one assembled item: the game leaves its count blank, the group and category follow
    {"Rifter\t\tFrigate\tShip\t\t\t27,289 m3", {item("Rifter", 1, 27289)}},
    {"裂谷级\t\t护卫舰\t舰船\t\t\t27,289 立方米\t1,234,567.00 ISK", {item("裂谷级", 1, 27289)}},
    {"Rifter\t\tFrigate", {item("Rifter", 1, 0)}},
    {"2 x Rifter\t\tFrigate\tShip", {item("Rifter", 2, 0)}},
    {"Tritanium\t\t5\t10 m3", {}},  // no word after the blank count: a count left out, not a copy
    {"Rifter\t2\tFrigate\t\t\t5,000m³", {item("Rifter", 2, 5000)}},
    {"Rifter\t2\tFrigate\t5,000 m^3", {item("Rifter", 2, 5000)}},
    {"Rifter\t2\t12\t5,000 m3", {item("Rifter", 2, 5000)}},     // a unit beats the plain second column
    {"Rifter\t2\t7\tHull M3", {item("Rifter", 2, 7)}},          // a word before the unit is no volume
    {"Rifter\t2\tm3", {item("Rifter", 2, 0)}},                   // nor is a unit alone in the second column
    {"三钛合金\t1,000\t10 立方米", {item("三钛合金", 1000, 10)}},
    {"Name Tag\t3", {item("Name Tag", 3)}},
    {"10 x Tritanium\t5", {item("Tritanium", 50)}},
    {"10x Tritanium\t5", {item("Tritanium", 50)}},
    {"3 × 三钛合金\t5", {item("三钛合金", 15)}},
    {"10 xylo\t5", {item("ylo", 50)}},
    {"0 x Tritanium\t5", {item("Tritanium", 5)}},
    {"1 x Tritanium\t5", {item("Tritanium", 5)}},
    {"100000 x Tritanium\t5", {item("100000 x Tritanium", 5)}},
    {"10 x\t5", {item("10 x", 5)}},
    {"Tritanium\t0.5", {item("Tritanium", 0)}},
    {"Tritanium\t7.9\tx", {item("Tritanium", 7)}},
    {"Total:\t1,234,567.89 ISK", {item("Total:", 1234567)}},  // kept; the lookup finds no such type
    {"Tritanium\t5.\t.5", {item("Tritanium", 5, 0.5)}},
    {"Tritanium\t1.2.3", {}},
    // Items, space-separated
    {"Tritanium 1,000 10 m3", {item("Tritanium", 1000, 10)}},
    {"Tritanium   1,000", {item("Tritanium", 1000)}},
    {"Compressed  Veldspar   250", {item("Compressed Veldspar", 250)}},
    {"Tritanium 1 000", {item("Tritanium", 1, 0)}},  // a blank as thousands separator splits the number
    {"三钛合金 1,000 10 立方米", {item("三钛合金", 1000, 10)}},
    {"Tritanium 500 m³", {item("Tritanium", 500)}},
    {"1MN Afterburner I 4", {item("1MN Afterburner I", 4)}},
    {"\u3000Tritanium\t100\u3000", {item("Tritanium", 100)}},
    {"\u00A0Tritanium\u00A0250\u00A0", {item("Tritanium", 250)}},
    // Blueprints: plain layout
    {"Rifter Blueprint", {bp("Rifter Blueprint", 1, None, None, -1)}},
    {"2 x Rifter Blueprint", {bp("Rifter Blueprint", 2, None, None, -1)}},
    {"裂谷级蓝图", {bp("裂谷级蓝图", 1, None, None, -1)}},
    {"Rifter BPC", {bp("Rifter BPC", 1, None, None, -1)}},
    {"Rifter Blueprint\t10\t20\t∞", {bp("Rifter Blueprint", 1, 10, 20, -1)}},
    {"Rifter Blueprint\t11\t20\t5", {bp("Rifter Blueprint", 1, None, None, -1)}},
    {"Rifter Blueprint\t10\t21\t5", {bp("Rifter Blueprint", 1, None, None, -1)}},
    {"Rifter Blueprint\t-10\t-10\t5", {bp("Rifter Blueprint", 1, -10, -10, 5)}},
    {"Rifter Blueprint\t\u22125\t4\t5.5", {bp("Rifter Blueprint", 1, -5, 4, 6)}},
    {"Rifter Blueprint\t10\t20", {bp("Rifter Blueprint", 1, 10, 20, -1)}},
    {"Rifter Blueprint\t10\t20\t无限", {bp("Rifter Blueprint", 1, 10, 20, -1)}},
    {"Rifter Blueprint\t10\t20\tInfinite", {bp("Rifter Blueprint", 1, 10, 20, -1)}},
    {"Rifter Blueprint\tx\ty\tz", {bp("Rifter Blueprint", 1, None, None, -1)}},
    {"3 x Rifter Blueprint\t0\t0\t-", {bp("Rifter Blueprint", 3, 0, 0, -1)}},
    {"Rifter Blueprint 10 20", {bp("Rifter Blueprint", 1, 10, 20, -1)}},
    // Blueprints: numbered layout (quantity, ME, TE, runs, max runs)
    {"Rifter Blueprint\t2\t10\t20\t5\t10", {bp("Rifter Blueprint", 2, 10, 20, 5, 10)}},
    {"Rifter Blueprint\t+2\t10\t20\t7.5\t10\t0", {bp("Rifter Blueprint", 2, 10, 20, 8, 10)}},
    {"Rifter Blueprint\t+2\t10\t20\t7.5\t10\textra", {bp("Rifter Blueprint", 1, 2, 10, 20)}},  // a word: plain layout
    {"Rifter Blueprint\t1\t10\t20\t\t∞", {bp("Rifter Blueprint", 1, 10, 20, -1, None)}},
    {"Rifter Blueprint\t1\t10\t20\t5\t\t0", {bp("Rifter Blueprint", 1, 10, 20, 5, None)}},
    // Trailing empty cells go with the line's trim: three columns are left, read by the plain layout
    {"Rifter Blueprint\t1\t10\t20\t\t", {bp("Rifter Blueprint", 1, 1, 10, 20)}},
    {"Rifter Blueprint\t1\t-3\t4\t5\t10", {bp("Rifter Blueprint", 1, 3, 4, 5, 10)}},  // no minus seen here
    {"2 x Rifter Blueprint\t3\t10\t20\t5\t10", {bp("Rifter Blueprint", 6, 10, 20, 5, 10)}},
    {"Rifter Blueprint\t1,000\t10\t20\t5\t10", {bp("Rifter Blueprint", 1, None, None, -1)}},
    {"Rifter Blueprint\t1001\t10\t20\t5\t10", {bp("Rifter Blueprint", 1, None, None, -1)}},
    {"Rifter Blueprint\t1000\t10\t20\t5\t10", {bp("Rifter Blueprint", 1000, 10, 20, 5, 10)}},
    {"Rifter Blueprint 2 10 20 5 10", {bp("Rifter Blueprint", 2, 10, 20, 5, 10)}},
    // Blueprints: percent layout (the blueprint window: count, ME %, TE %, runs, max runs)
    {"Rifter Blueprint\t3\t10%\t20%\t7\t10", {bp("Rifter Blueprint", 3, 10, 20, 7, 10)}},
    {"Rifter Blueprint\t3\t10%\t20%\t7.9\t10.9", {bp("Rifter Blueprint", 3, 10, 20, 7, 10)}},
    {"Rifter\t10%", {bp("Rifter", 1, 10, None, -1)}},
    {"裂谷级蓝图\t1\t10%\t20%\t∞", {bp("裂谷级蓝图", 1, 10, 20, -1)}},
    {"裂谷级蓝图（拷贝）\t2\tME 10 %\tTE 20 %\t5\t10", {bp("裂谷级蓝图（拷贝）", 2, 10, 20, 5, 10)}},
    {"Rifter Blueprint\tCopy\t10%\t20%\t—\t–", {bp("Rifter Blueprint", 1, 10, 20, -1, None)}},
    {"Rifter Blueprint\t0\t-4%\t8%", {bp("Rifter Blueprint", 1, -4, 8, -1)}},
    {"4 x Rifter Blueprint 10% 20% 3", {bp("Rifter Blueprint", 4, 10, 20, 3)}},
    {"Rifter Blueprint\t2\t10%", {bp("Rifter Blueprint", 2, 10, None, -1)}},
    // Blueprints in contract and container copies: count, group, category, then the details cell; the
    // count is never a level
    {"Rifter Blueprint\t1\tFrigate Blueprint\tBlueprint\tBLUEPRINT COPY - Runs: 10 - Material Level: 10 - Productivity Level: 20",
     {bp("Rifter Blueprint", 1, 10, 20, 10)}},
    {"Rifter Blueprint\t3\tFrigate Blueprint\tBlueprint\tBLUEPRINT ORIGINAL - Material Level: 8 - Productivity Level: 16",
     {bp("Rifter Blueprint", 3, 8, 16, -1)}},
    {"Rifter Blueprint\t1\tFrigate Blueprint\tBlueprint\tBlueprint Copy - Runs: 1,200 - Material Level: 0 - Productivity Level: 0",
     {bp("Rifter Blueprint", 1, 0, 0, 1200)}},
    {"裂谷级蓝图\t1\t护卫舰蓝图\t蓝图\t蓝图拷贝 - 流程数：10 - 材料效率：10 - 时间效率：20", {bp("裂谷级蓝图", 1, 10, 20, 10)}},
    {"裂谷级蓝图\t2\t护卫舰蓝图\t蓝图\t蓝图原件 - 材料效率：10 - 时间效率：20", {bp("裂谷级蓝图", 2, 10, 20, -1)}},
    {"裂谷级蓝图\t1\t护卫舰蓝图\t蓝图\t蓝图拷贝 - 流程数: 5 - 材料效率: 4 - 时间效率: 8", {bp("裂谷级蓝图", 1, 4, 8, 5)}},
    {"裂谷级蓝图\t1\t护卫舰蓝图\t蓝图\t蓝图拷贝-流程数：3-材料效率：1-时间效率：2", {bp("裂谷级蓝图", 1, 1, 2, 3)}},
    {"2 x Rifter Blueprint\t3\tFrigate Blueprint\tBlueprint\tBLUEPRINT COPY - Runs: 7 - Material Level: 2 - Productivity Level: 4",
     {bp("Rifter Blueprint", 6, 2, 4, 7)}},
    // the details cell says blueprint even where the name does not; a count that is not a plain number counts 1
    {"Rifter\t\tFrigate Blueprint\tBlueprint\tBLUEPRINT COPY - Runs: 3 - Material Level: 10 - Productivity Level: 20",
     {bp("Rifter", 1, 10, 20, 3)}},
    {"Rifter Blueprint\tBLUEPRINT COPY - Runs: 3 - Material Level: 10 - Productivity Level: 20", {bp("Rifter Blueprint", 1, 10, 20, 3)}},
    // a station container's copy has no details cell: the count stays a count, the levels are unknown
    {"Rifter Blueprint\t1\tFrigate Blueprint\tBlueprint\t\t\t0.01 m3", {bp("Rifter Blueprint", 1, None, None, -1)}},
    {"裂谷级蓝图\t4\t护卫舰蓝图\t\t\t0.04 立方米\t1,200,000.00 星币", {bp("裂谷级蓝图", 4, None, None, -1)}},
    // Several lines, CRLF and a lone CR
    {"Tritanium\t5\r\nPyerite\t7\r\n", {item("Tritanium", 5), item("Pyerite", 7)}},
    {"Tritanium\t5\rPyerite\t7", {item("Tritanium", 5, 7)}},  // one line: its columns read 5 and 7
    {"Name\tQuantity\nTritanium\t5\n\nRifter Blueprint\n总计\n", {item("Tritanium", 5), bp("Rifter Blueprint", 1, None, None, -1)}},
    // The multiplier saturates instead of overflowing
    {"99999 x Tritanium\t99,999,999,999,999,999", {item("Tritanium", std::numeric_limits<std::int64_t>::max())}},
    {"Tritanium\t" + std::string(400, '9'), {item("Tritanium", std::numeric_limits<std::int64_t>::max())}},
    {"99999 x Rifter Blueprint\t1000\t10\t20\t5\t10", {bp("Rifter Blueprint", 99999000, 10, 20, 5, 10)}},
};

TEST(PasteLines, ReadsPastesFromBothClients) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.paste);
        auto lines = market::parse_paste_lines(c.paste);
        EXPECT_EQ(lines, c.lines) << describe(lines);
    }
}

// Pastes as players make them, line by line: what was read, and every non-blank line that was not, with its
// line number and text. Cargo scans ("1000 Tritanium"), multibuy counts ("3 x Rifter", "… x14") and fits have no
// number column after the name; bare names are not read, so those lines are reported.
struct SourceCase {
    std::string name;
    std::string paste;
    std::vector<PasteLine> lines;
    std::vector<std::pair<std::int64_t, std::string>> unread;
};

const SourceCase kSourceCases[] = {
    {"English inventory copy",
     "Tritanium\t12,345\tMineral\t\t\t123.45 m3\t61,725.00 ISK\n"
     "Rifter\t2\tFrigate\t\t\t5,000 m3\t1,200,000.00 ISK\n",
     {item("Tritanium", 12345, 123.45), item("Rifter", 2, 5000)},
     {}},
    {"Chinese inventory copy",
     "三钛合金\t12,345\t矿物\t\t\t123.45 立方米\t61,725.00 星币\r\n"
     "裂谷级\t2\t护卫舰\t\t\t5,000 立方米\t1,200,000.00 星币\r\n",
     {item("三钛合金", 12345, 123.45), item("裂谷级", 2, 5000)},
     {}},
    {"cargo scan and multibuy",
     "1000 Tritanium\n3 x Rifter\nSmall Shield Extender II x14\nMegacyte 1,200\n",
     {item("Megacyte", 1200)},
     {{1, "1000 Tritanium"}, {2, "3 x Rifter"}, {3, "Small Shield Extender II x14"}}},
    {"EFT fit",
     "[Rifter, Rifter PvP]\nDamage Control II\n\n200mm AutoCannon II, EMP S\n  \n\nHobgoblin II x2\n",
     {},
     {{1, "[Rifter, Rifter PvP]"}, {2, "Damage Control II"}, {4, "200mm AutoCannon II, EMP S"}, {7, "Hobgoblin II x2"}}},
    {"blueprints window",
     "Name\tQuantity\tME\tTE\tRuns\tMax runs\n"
     "Rifter Blueprint\t1\t10%\t20%\t∞\n"
     "裂谷级蓝图（拷贝）\t2\t8%\t16%\t5\t10\n",
     {bp("Rifter Blueprint", 1, 10, 20, -1), bp("裂谷级蓝图（拷贝）", 2, 8, 16, 5, 10)},
     {{1, "Name\tQuantity\tME\tTE\tRuns\tMax runs"}}},
};

TEST(PasteLines, ReportsEveryNonBlankLineItCannotRead) {
    for (const auto& c : kSourceCases) {
        SCOPED_TRACE(c.name);
        auto sources = market::read_paste_lines(c.paste);
        std::vector<PasteLine> lines;
        std::vector<std::pair<std::int64_t, std::string>> unread;
        for (const auto& s : sources) {
            if (s.line) lines.push_back(*s.line);
            else unread.emplace_back(s.number, s.text);
        }
        EXPECT_EQ(lines, c.lines) << describe(lines);
        EXPECT_EQ(unread, c.unread);
        EXPECT_EQ(lines, market::parse_paste_lines(c.paste));  // the same reading without the report
    }
}

TEST(PasteCells, ReadVolumeCells) {
    struct Vol { std::string cell; std::optional<double> volume; };
    const Vol cases[] = {
        {"12,500.00 m3", 12500}, {"5,000 M3", 5000}, {"0.01 m³", 0.01}, {"7 M³", 7}, {"2,500 m^3", 2500},
        {"123.45 立方米", 123.45}, {" 10m3 ", 10}, {"m3", None}, {"Hull M3", None}, {"12,500.00", None},
        {"61,725.00 ISK", None}, {"-5 m3", None}, {"1.2.3 m3", None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cell);
        EXPECT_EQ(market::volume_cell(c.cell), c.volume);
    }
}

TEST(PasteCells, ReadLooseAndSignedNumbers) {
    struct Num { std::string cell; std::optional<double> loose, signed_; };
    const Num cases[] = {
        {"1,234.50 m3", 1234.5, 1234.5}, {"x12", 12, 12}, {"1 234", 1, 1}, {"5.", 5, 5}, {".5", 0.5, 0.5},
        {"1.2.3", None, None}, {".", None, None}, {",", None, None}, {"", None, None}, {"abc", None, None},
        {"-5", 5, -5}, {"\u22127", 7, -7}, {" -3.5 ", 3.5, -3.5}, {"ME -5", 5, 5}, {"\u3000 42 \u3000", 42, 42},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cell);
        EXPECT_EQ(market::parse_loose_number(c.cell), c.loose);
        EXPECT_EQ(market::parse_signed_number(c.cell), c.signed_);
    }
}

TEST(PasteCells, ReadPercentCells) {
    struct Pct { std::string cell; std::optional<std::int32_t> value; };
    const Pct cases[] = {
        {"10%", 10}, {"ME 5 %", 5}, {"-4%", -4}, {"2.5%", 3}, {"-2.5%", -3}, {"10%%", 10}, {"%", None}, {"-%", None},
        {"10", None}, {"", None}, {"5-3%", None}, {"99999999999%", 2147483647}, {" 7 % ", 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cell);
        EXPECT_EQ(market::parse_percent_cell(c.cell), c.value);
    }
}

TEST(PasteCells, TellInfiniteRunsNumberTokensAndBlueprintWords) {
    for (std::string cell : {"", "  ", "-", "/", "∞", "—", "–", "无限", "Infinite", "INF", "inf runs"}) {
        SCOPED_TRACE(cell);
        EXPECT_TRUE(market::is_infinite_runs(cell));
        EXPECT_EQ(market::parse_runs_cell(cell), -1);
    }
    for (std::string cell : {"5", "--", "0"}) {
        SCOPED_TRACE(cell);
        EXPECT_FALSE(market::is_infinite_runs(cell));
    }
    EXPECT_EQ(market::parse_runs_cell("7.5"), 8);
    EXPECT_EQ(market::parse_runs_cell("abc"), -1);

    for (std::string token : {"1,000", "10", "1.5", "m3", "M3", "立方米", "m³", "m^3", "M³", "10%", "."}) {
        SCOPED_TRACE(token);
        EXPECT_TRUE(market::is_number_token(token));
    }
    for (std::string token : {"", "-5", "∞", "10m", "m", "x12", "ISK"}) {
        SCOPED_TRACE(token);
        EXPECT_FALSE(market::is_number_token(token));
    }
    for (std::string text : {"Rifter Blueprint", "RIFTER BLUEPRINT", "裂谷级蓝图", "Rifter BPC", "some bpo", "Ｂｌｕｅｐｒｉｎｔ"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(market::is_blueprint_word(text), text != "Ｂｌｕｅｐｒｉｎｔ");  // full-width letters stay full width
    }
    EXPECT_FALSE(market::is_blueprint_word("Tritanium"));
}

}  // namespace
