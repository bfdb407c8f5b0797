#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <limits>
#include <optional>
#include <string>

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
    {"0 x Tritanium\t5", {}},  // a prefix of 0 is no count of one
    {"1 x Tritanium\t5", {item("Tritanium", 5)}},
    {"100000 x Tritanium\t5", {item("Tritanium", 500000)}},
    {"1,000 x Tritanium\t1", {item("Tritanium", 1000)}},  // any figure before the letter is the prefix
    {"1e3 x Tritanium\t1", {}},                             // and is read as a count, strictly
    {"10 x\t5", {item("10 x", 5)}},
    // a count is a whole number as written, never the digits a looser reading finds in it
    {"Tritanium\t0.5", {}},
    {"Tritanium\t7.9\tx", {}},
    {"Total:\t1,234,567.89 ISK", {}},
    {"Tritanium\t5.\t.5", {item("Tritanium", 5, 0.5)}},
    {"Tritanium\t1.2.3", {}},
    // Items, space-separated
    {"Tritanium 1,000 10 m3", {item("Tritanium", 1000, 10)}},
    {"Tritanium   1,000", {item("Tritanium", 1000)}},
    {"Compressed  Veldspar   250", {item("Compressed Veldspar", 250)}},
    {"Tritanium 1 000", {}},  // a plain blank both groups digits and splits columns: no sure count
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
    // levels outside the game's ranges: the columns are something else, the line is left out with its reason
    {"Rifter Blueprint\t11\t20\t5", {}},
    {"Rifter Blueprint\t10\t21\t5", {}},
    {"Rifter Blueprint\t-10\t-10\t5", {}},  // levels are never negative in the game
    {"Rifter Blueprint\t\u22125\t4\t5", {}},
    {"Rifter Blueprint\t5\t4\t5.5", {}},  // runs are whole, never rounded
    {"Rifter Blueprint\t10\t20", {bp("Rifter Blueprint", 1, 10, 20, -1)}},
    {"Rifter Blueprint\t10\t20\t无限", {bp("Rifter Blueprint", 1, 10, 20, -1)}},
    {"Rifter Blueprint\t10\t20\tInfinite", {bp("Rifter Blueprint", 1, 10, 20, -1)}},
    {"Rifter Blueprint\tx\ty\tz", {bp("Rifter Blueprint", 1, None, None, -1)}},
    {"3 x Rifter Blueprint\t0\t0\t-", {bp("Rifter Blueprint", 3, 0, 0, -1)}},
    {"Rifter Blueprint 10 20", {bp("Rifter Blueprint", 1, 10, 20, -1)}},
    // Blueprints: numbered layout (quantity, ME, TE, runs, max runs)
    {"Rifter Blueprint\t2\t10\t20\t5\t10", {bp("Rifter Blueprint", 2, 10, 20, 5, 10)}},
    {"Rifter Blueprint\t+2\t10\t20\t7\t10\t0", {bp("Rifter Blueprint", 2, 10, 20, 7, 10)}},
    {"Rifter Blueprint\t+2\t10\t20\t7.5\t10\t0", {}},
    {"Rifter Blueprint\t+2\t10\t20\t7\t10\textra", {}},  // a word: no numbered line, and too many figures for a plain one
    {"Rifter Blueprint\t1\t10\t20\t\t∞", {bp("Rifter Blueprint", 1, 10, 20, -1, None)}},
    {"Rifter Blueprint\t1\t10\t20\t5\t\t0", {bp("Rifter Blueprint", 1, 10, 20, 5, None)}},
    // Trailing empty cells go with the line's trim: three columns are left, read by the plain layout
    {"Rifter Blueprint\t1\t10\t20\t\t", {bp("Rifter Blueprint", 1, 1, 10, 20)}},
    {"Rifter Blueprint\t1\t-3\t4\t5\t10", {}},  // a minus is seen, and refused
    {"2 x Rifter Blueprint\t3\t10\t20\t5\t10", {bp("Rifter Blueprint", 6, 10, 20, 5, 10)}},
    {"Rifter Blueprint\t1,000\t10\t20\t5\t10", {bp("Rifter Blueprint", 1000, 10, 20, 5, 10)}},  // a grouped count
    {"Rifter Blueprint\t1001\t10\t20\t5\t10", {bp("Rifter Blueprint", 1001, 10, 20, 5, 10)}},
    {"Rifter Blueprint\t0\t10\t20\t5\t10", {}},  // a count of 0, never read as a level
    {"Rifter Blueprint\t1000\t10\t20\t5\t10", {bp("Rifter Blueprint", 1000, 10, 20, 5, 10)}},
    {"Rifter Blueprint 2 10 20 5 10", {bp("Rifter Blueprint", 2, 10, 20, 5, 10)}},
    // Blueprints: percent layout (the blueprint window: count, ME %, TE %, runs, max runs)
    {"Rifter Blueprint\t3\t10%\t20%\t7\t10", {bp("Rifter Blueprint", 3, 10, 20, 7, 10)}},
    {"Rifter Blueprint\t3\t10%\t20%\t7.9\t10", {}},
    {"Rifter\t10%", {bp("Rifter", 1, 10, None, -1)}},
    {"裂谷级蓝图\t1\t10%\t20%\t∞", {bp("裂谷级蓝图", 1, 10, 20, -1)}},
    {"裂谷级蓝图（拷贝）\t2\tME 10 %\tTE 20 %\t5\t10", {bp("裂谷级蓝图（拷贝）", 2, 10, 20, 5, 10)}},
    {"Rifter Blueprint\tCopy\t10%\t20%\t—\t–", {bp("Rifter Blueprint", 1, 10, 20, -1, None)}},
    {"Rifter Blueprint\t1\t0%\t8%", {bp("Rifter Blueprint", 1, 0, 8, -1)}},
    {"Rifter Blueprint\t0\t4%\t8%", {}},
    {"Rifter Blueprint\t1\t-4%\t8%", {}},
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
    {"Tritanium\t5\rPyerite\t7", {}},  // one line, whose count cell "5\rPyerite" is no count
    {"Name\tQuantity\nTritanium\t5\n\nRifter Blueprint\n总计\n", {item("Tritanium", 5), bp("Rifter Blueprint", 1, None, None, -1)}},
    // Counts past the bound are left out, never saturated
    {"99999 x Tritanium\t99,999,999,999,999,999", {}},
    {"Tritanium\t" + std::string(400, '9'), {}},
    {"99999 x Tritanium\t100,000,000", {}},  // each within the bound, their product past it
    {"99999 x Rifter Blueprint\t1000\t10\t20\t5\t10", {bp("Rifter Blueprint", 99999000, 10, 20, 5, 10)}},
    {"Tritanium\t1,000,000,000,000", {item("Tritanium", 1'000'000'000'000)}},
    // Counts grouped by blanks (a space, U+00A0, U+202F) or commas read as the number they group to
    {"Megacyte\t1 000", {item("Megacyte", 1000)}},
    {"Megacyte\t1\u00A0000", {item("Megacyte", 1000)}},
    {"Megacyte\t1\u202F000", {item("Megacyte", 1000)}},
    {"Megacyte\t1 000 000", {item("Megacyte", 1000000)}},
    {"Megacyte\t12 345 678\tMineral\t\t\t123,456.78 m3", {item("Megacyte", 12345678, 123456.78)}},
    {"Megacyte 12\u00A0345\u00A0678", {item("Megacyte", 12345678)}},  // a no-break blank groups, it splits no columns
    {"Megacyte 1\u202F000 10 m3", {item("Megacyte", 1000, 10)}},
    {"Megacyte\t1,000.00", {item("Megacyte", 1000)}},
    {"Megacyte\t1.0", {item("Megacyte", 1)}},
    {"Megacyte 5 100 m3", {item("Megacyte", 5, 100)}},  // the unit says the second figure is the volume
    // Full-width digits read as the page's number fields read them
    {"三钛合金\t１２", {item("三钛合金", 12)}},
    {"三钛合金\t１，０００", {item("三钛合金", 1000)}},
    {"三钛合金 １２", {item("三钛合金", 12)}},
    {"Rifter Blueprint\t２\t１０％\t２０％\t５", {bp("Rifter Blueprint", 2, 10, 20, 5)}},
    // Grouping that is wrong or says nothing sure is no count
    {"Megacyte\t1 00", {}},
    {"Megacyte\t1000 000", {}},
    {"Megacyte\t1,000 000", {}},
    {"Megacyte\t1.000", {}},
    {"Megacyte\t1.000.000", {}},
    {"Megacyte\t1.000,50", {}},
    // Blueprint counts and runs go through the same reading
    {"Rifter Blueprint\t1 000\t10%\t20%\t5", {bp("Rifter Blueprint", 1000, 10, 20, 5)}},
    {"Rifter Blueprint\t2\t10%\t20%\t1 200\t2 000", {bp("Rifter Blueprint", 2, 10, 20, 1200, 2000)}},
    {"Rifter Blueprint\t1\t10%\t20%\t99999999999999999999", {}},
    {"Rifter Blueprint\t1\t10%\t20%\t5\t99999999999999999999", {}},
    {"Rifter Blueprint\t2\t10%\t20%\t1.000", {}},
    {"Rifter Blueprint\t1.000\t10%\t20%\t5", {}},
    {"Rifter Blueprint\t99999999999999999999", {}},
    {"Rifter Blueprint\t1000\t10\t20\t1000000000000\t10", {}},  // runs × copies past the bound
    {"Rifter Blueprint\t10\t20\t99999999999999999999", {}},
    {"Rifter Blueprint\t99999999999999999999\tFrigate Blueprint\tBlueprint", {}},
    {"Rifter Blueprint\t1\tFrigate Blueprint\tBlueprint\tBLUEPRINT COPY - Runs: 99999999999999999999 - Material Level: 0", {}},
};

TEST(PasteLines, ReadsPastesFromBothClients) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.paste);
        auto lines = market::parse_paste_lines(c.paste);
        EXPECT_EQ(lines, c.lines) << describe(lines);
    }
}

// Pastes as players make them, line by line: what was read, and every non-blank line that was not, with its
// line number, text and the reason the player reads. Cargo scans ("1000 Tritanium"), multibuy counts ("3 x Rifter", "… x14") and fits have no
// number column after the name; bare names are not read, so those lines are reported.
struct SourceCase {
    std::string name;
    std::string paste;
    std::vector<PasteLine> lines;
    std::vector<std::tuple<std::int64_t, std::string, std::string>> unread;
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
     {{1, "1000 Tritanium", "数量「1000」写在了名称前面：请写成「Tritanium 1000」"},
      {2, "3 x Rifter", "只有数量前缀「3 x」，名称后没有数量：请写成「Rifter 3」"},
      {3, "Small Shield Extender II x14", "数量「x14」是「名称 xN」的写法，未读取"}}},
    {"EFT fit",
     "[Rifter, Rifter PvP]\nDamage Control II\n\n200mm AutoCannon II, EMP S\n  \n\nHobgoblin II x2\n",
     {},
     {{1, "[Rifter, Rifter PvP]", "名称后没有数量"}, {2, "Damage Control II", "名称后没有数量"},
      {4, "200mm AutoCannon II, EMP S", "名称后没有数量"}, {7, "Hobgoblin II x2", "数量「x2」是「名称 xN」的写法，未读取"}}},
    {"blueprints window",
     "Name\tQuantity\tME\tTE\tRuns\tMax runs\n"
     "Rifter Blueprint\t1\t10%\t20%\t∞\n"
     "裂谷级蓝图（拷贝）\t2\t8%\t16%\t5\t10\n",
     {bp("Rifter Blueprint", 1, 10, 20, -1), bp("裂谷级蓝图（拷贝）", 2, 8, 16, 5, 10)},
     {{1, "Name\tQuantity\tME\tTE\tRuns\tMax runs", "表头行，不是物品"}}},
    {"counts that are no counts, each with its reason",
     "三钛合金\t１２\n\t0\nNaN\n0x10\n三钛合金\tNaN\n三钛合金\t0x10\n123\t5\nTritanium\t\t5\nTritanium\t0\n"
     "Megacyte\t1.000\nMegacyte\t1 00\nMegacyte\t1,000 000\nMegacyte 1 000\nMegacyte\t-5\nMegacyte\t1e20\n"
     "Megacyte\t1000000000001\n99999 x Megacyte\t100,000,000\n",
     {item("三钛合金", 12)},
     {{2, "0", "只有数字，没有名称"},  // the line is trimmed: its tab goes
      {3, "NaN", "名称后没有数量"},
      {4, "0x10", "名称后没有数量"},
      {5, "三钛合金\tNaN", "数量「NaN」不是整数"},
      {6, "三钛合金\t0x10", "数量「0x10」不是整数"},
      {7, "123\t5", "名称只有数字"},
      {8, "Tritanium\t\t5", "缺少数量"},
      {9, "Tritanium\t0", "数量「0」为 0"},
      {10, "Megacyte\t1.000", "数量「1.000」有歧义：点号后是三位数字，可能是千位分隔，也可能是小数点；请去掉点号，或用逗号分组（如 1,000）"},
      {11, "Megacyte\t1 00", "数量「1 00」的数字分组有误：逗号或空格后须正好三位数字"},
      {12, "Megacyte\t1,000 000", "数量「1,000 000」的数字分组有误：同一个数里混用了逗号和空格"},
      {13, "Megacyte 1 000", "数量「1 000」有歧义：空格可能是千位分隔，也可能分隔数量和体积；请用制表符分隔各列，或写成 1,000"},
      {14, "Megacyte\t-5", "数量「-5」是负数"},
      {15, "Megacyte\t1e20", "数量「1e20」不是整数"},
      {16, "Megacyte\t1000000000001", "数量「1000000000001」超过上限 1,000,000,000,000"},
      {17, "99999 x Megacyte\t100,000,000", "数量「100,000,000」乘以前缀 ×99999 后超过上限 1,000,000,000,000"}}},
    {"space-separated counts whose blanks leave them in doubt, and signs, each with what it saw",
     "Tritanium 1 00\nTritanium 1000 000\nTritanium 12 345 678\nTritanium -5\nTritanium +5\nMegacyte 5 100 m3\n",
     {item("Tritanium", 5), item("Megacyte", 5, 100)},
     {{1, "Tritanium 1 00", "数量「1 00」的数字分组有误：逗号或空格后须正好三位数字"},
      {2, "Tritanium 1000 000", "数量「1000 000」的数字分组有误：逗号或空格后须正好三位数字"},
      {3, "Tritanium 12 345 678", "数量「12 345 678」有歧义：空格可能是千位分隔，也可能分隔数量和体积；请用制表符分隔各列，或写成 12,345,678"},
      {4, "Tritanium -5", "数量「-5」是负数"}}},
    {"blueprint figures out of the game's ranges or written otherwise, each with its reason",
     "Rifter Blueprint\t1\t50%\t20%\t10\nRifter Blueprint\t1\t10%\t30%\t10\nRifter Blueprint\t2\t50\t99\t10\t10\n"
     "Rifter Blueprint\t0\t10%\t20%\t10\n"
     "Rifter Blueprint\t1\tFrigate Blueprint\tBlueprint\tBLUEPRINT COPY - Runs: 1 000 - Material Level: 10\n"
     "Rifter Blueprint\t1\tFrigate Blueprint\tBlueprint\tBLUEPRINT COPY - Runs: 1.000 - Material Level: 10\n"
     "Rifter Blueprint\t1\tFrigate Blueprint\tBlueprint\tBLUEPRINT ORIGINAL - Material Level: 50\n"
     "Rifter Blueprint\t0\tFrigate Blueprint\tBlueprint\tBLUEPRINT ORIGINAL - Material Level: 5\n",
     {bp("Rifter Blueprint", 1, 10, None, 1000)},
     {{1, "Rifter Blueprint\t1\t50%\t20%\t10", "ME「50%」超出游戏范围：ME 只能是 0…10"},
      {2, "Rifter Blueprint\t1\t10%\t30%\t10", "TE「30%」超出游戏范围：TE 只能是 0…20"},
      {3, "Rifter Blueprint\t2\t50\t99\t10\t10", "ME「50」超出游戏范围：ME 只能是 0…10"},
      {4, "Rifter Blueprint\t0\t10%\t20%\t10", "数量「0」为 0"},
      {6, "Rifter Blueprint\t1\tFrigate Blueprint\tBlueprint\tBLUEPRINT COPY - Runs: 1.000 - Material Level: 10",
       "流程数「1.000」有歧义：点号后是三位数字，可能是千位分隔，也可能是小数点；请去掉点号，或用逗号分组（如 1,000）"},
      {7, "Rifter Blueprint\t1\tFrigate Blueprint\tBlueprint\tBLUEPRINT ORIGINAL - Material Level: 50", "ME「50」超出游戏范围：ME 只能是 0…10"},
      {8, "Rifter Blueprint\t0\tFrigate Blueprint\tBlueprint\tBLUEPRINT ORIGINAL - Material Level: 5", "数量「0」为 0"}}},
    {"words in a blueprint's count cell, refused naming the cell; the game's own copy word counts one",
     "Rifter Blueprint\tabc\t8%\t16%\t7\t10\nRifter Blueprint\tNaN\t8%\t16%\nRifter Blueprint\tinf\t8%\t16%\n"
     "Rifter Blueprint\t\u0663\t8%\t16%\nRifter Blueprint\tCopy\t8%\t16%\t7\t10\n"
     "Rifter Blueprint\tabc\tFrigate Blueprint\tBlueprint\tBLUEPRINT COPY - Runs: 10 - Material Level: 10 - Productivity Level: 20\n"
     "Rifter Blueprint\tFrigate Blueprint\tBlueprint\tBLUEPRINT COPY - Runs: 10 - Material Level: 10 - Productivity Level: 20\n",
     {bp("Rifter Blueprint", 1, 8, 16, 7, 10), bp("Rifter Blueprint", 1, 10, 20, 10)},
     {{1, "Rifter Blueprint\tabc\t8%\t16%\t7\t10", "数量「abc」不是整数"},
      {2, "Rifter Blueprint\tNaN\t8%\t16%", "数量「NaN」不是整数"},
      {3, "Rifter Blueprint\tinf\t8%\t16%", "数量「inf」不是整数"},
      {4, "Rifter Blueprint\t\u0663\t8%\t16%", "数量「\u0663」不是整数"},
      {6, "Rifter Blueprint\tabc\tFrigate Blueprint\tBlueprint\tBLUEPRINT COPY - Runs: 10 - Material Level: 10 - Productivity Level: 20",
       "数量「abc」不是整数"}}},
    {"blueprint lines out of range, each with its reason",
     "Rifter Blueprint\t1\t10%\t20%\t99999999999999999999\n"
     "Rifter Blueprint\t99999999999999999999\n"
     "Rifter Blueprint\t1000\t10\t20\t1000000000000\t10\n"
     "Rifter Blueprint\t2\t10%\t20%\t1.000\n"
     "Rifter Blueprint\t1\tFrigate Blueprint\tBlueprint\tBLUEPRINT COPY - Runs: 99999999999999999999\n",
     {},
     {{1, "Rifter Blueprint\t1\t10%\t20%\t99999999999999999999", "流程数「99999999999999999999」超过上限 1,000,000,000,000"},
      {2, "Rifter Blueprint\t99999999999999999999", "ME / TE 超出游戏范围（ME 0…10，TE 0…20），无法判断各列的含义"},
      {3, "Rifter Blueprint\t1000\t10\t20\t1000000000000\t10",
       "剩余流程合计（流程数 1,000,000,000,000 × 数量 1,000）超过上限 1,000,000,000,000"},
      {4, "Rifter Blueprint\t2\t10%\t20%\t1.000",
       "流程数「1.000」有歧义：点号后是三位数字，可能是千位分隔，也可能是小数点；请去掉点号，或用逗号分组（如 1,000）"},
      {5, "Rifter Blueprint\t1\tFrigate Blueprint\tBlueprint\tBLUEPRINT COPY - Runs: 99999999999999999999",
       "流程数「99999999999999999999」超过上限 1,000,000,000,000"}}},
};

TEST(PasteLines, ReportsEveryNonBlankLineItCannotRead) {
    for (const auto& c : kSourceCases) {
        SCOPED_TRACE(c.name);
        auto sources = market::read_paste_lines(c.paste);
        std::vector<PasteLine> lines;
        std::vector<std::tuple<std::int64_t, std::string, std::string>> unread;
        for (const auto& s : sources) {
            if (s.line) {
                lines.push_back(*s.line);
                EXPECT_EQ(s.reason, "");
            } else {
                unread.emplace_back(s.number, s.text, s.reason);
            }
        }
        EXPECT_EQ(lines, c.lines) << describe(lines);
        EXPECT_EQ(unread, c.unread);
        EXPECT_EQ(lines, market::parse_paste_lines(c.paste));  // the same reading without the report
    }
}

// A refusal that shows how to write the line ("请写成「…」") is pasted back: the line it shows must read the
// count the player wrote. A line whose count cannot be told gets its reason and no such hint.
TEST(PasteLines, EveryHintReadsBackTheCountThePlayerWrote) {
    struct Hint {
        std::string line;
        std::optional<std::int64_t> meant;  // the count a hint must read back; none: no hint is given
        std::string reason;                 // the reason, in full
    };
    const Hint cases[] = {
        {"1000 Tritanium", 1000, "数量「1000」写在了名称前面：请写成「Tritanium 1000」"},
        {"3 x Rifter", 3, "只有数量前缀「3 x」，名称后没有数量：请写成「Rifter 3」"},
        {"1 000 Tritanium", None, "名称前有数字「1 000」，名称后没有数量"},
        {"1 00 x Tritanium", None, "数量前缀「1 00」的数字分组有误：逗号或空格后须正好三位数字"},
        {"0 x Tritanium", None, "数量前缀「0」为 0"},
        {"1.5 x Tritanium", None, "数量前缀「1.5」不是整数"},
        {"0 Tritanium", None, "数量「0」为 0"},
        {"1.5 Tritanium", None, "数量「1.5」不是整数"},
        {"-5 x Tritanium", None, "数量前缀「-5」是负数"},
        {"\xE2\x88\x92" "5 x Tritanium", None, "数量前缀「\xE2\x88\x92" "5」是负数"},
        {"\xEF\xBC\x8D\xEF\xBC\x95 x Tritanium", None, "数量前缀「\xEF\xBC\x8D\xEF\xBC\x95」是负数"},
        {"\xE2\x88\x92" "5 Tritanium", None, "数量「\xE2\x88\x92" "5」是负数"},
        // The game's own "Name xN" (a fit's drones and cargo): not read here, and said so.
        {"Hobgoblin II x2", None, "数量「x2」是「名称 xN」的写法，未读取"},
        {"Nanite Repair Paste x50", None, "数量「x50」是「名称 xN」的写法，未读取"},
        {"Nanite Repair Paste\tx50", None, "数量「x50」是「名称 xN」的写法，未读取"},
    };
    const std::string kAsk = "请写成「";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const auto read = market::read_paste_lines(c.line);
        ASSERT_EQ(read.size(), 1u);
        ASSERT_FALSE(read[0].line) << describe({*read[0].line});
        EXPECT_EQ(read[0].reason, c.reason);
        const auto at = read[0].reason.find(kAsk);
        ASSERT_EQ(at != std::string::npos, c.meant.has_value()) << read[0].reason;
        if (at == std::string::npos) continue;
        const auto from = at + kAsk.size();
        const std::string hint = read[0].reason.substr(from, read[0].reason.find("」", from) - from);
        const auto back = market::parse_paste_lines(hint);
        ASSERT_EQ(back.size(), 1u) << hint;
        EXPECT_EQ(back[0].quantity, *c.meant) << hint;
    }
}

// ---- one reading of every figure in every layout ----

// The figures a line carries, and what a line of each layout holds in the others.
enum class Field { count, runs, max_runs, me, te };
const Field kFields[] = {Field::count, Field::runs, Field::max_runs, Field::me, Field::te};
const char* field_name(Field f) {
    switch (f) {
        case Field::count: return "count";
        case Field::runs: return "runs";
        case Field::max_runs: return "max runs";
        case Field::me: return "ME";
        case Field::te: return "TE";
    }
    return "";
}

// How a layout takes a cell in a field: read (a valid figure is read as written, any other is refused with its
// reason), or only in the figures of its own form (any other is refused, or kept whole in the name, but never
// read as another figure).
enum class Take { read, own_form_only };

struct Layout {
    const char* name;
    // The line with `cell` in `field` and the other figures at count 2, ME 10, TE 20, runs 5, max runs 9; none
    // when the layout has no such field.
    std::function<std::optional<std::string>(Field, const std::string&)> line;
    std::function<Take(Field, const std::string&)> take;  // none: every cell is read
    bool blanks_split = false;  // a blank in the cell splits the line's columns
};

std::string with(Field f, Field at, const std::string& cell, const char* otherwise) { return f == at ? cell : otherwise; }

const Layout kLayouts[] = {
    {"tab", [](Field f, const std::string& c) -> std::optional<std::string> {
         if (f != Field::count) return std::nullopt;
         return "Tritanium\t" + c;
     }},
    {"space-split", [](Field f, const std::string& c) -> std::optional<std::string> {
         if (f != Field::count) return std::nullopt;
         return "Tritanium " + c;
     }, {}, true},
    // Any figure before "x" is the prefix, read as a count cell is; text that begins with a letter stays the name's.
    {"prefixed", [](Field f, const std::string& c) -> std::optional<std::string> {
         if (f != Field::count) return std::nullopt;
         return c + " x Tritanium\t1";
     }, [](Field, const std::string& c) { return std::isalpha(static_cast<unsigned char>(c.front())) ? Take::own_form_only : Take::read; }},
    {"blueprints window", [](Field f, const std::string& c) -> std::optional<std::string> {
         return "Rifter Blueprint\t" + with(f, Field::count, c, "2") + "\t" + with(f, Field::me, c, "10") + "%\t" +
                with(f, Field::te, c, "20") + "%\t" + with(f, Field::runs, c, "5") + "\t" + with(f, Field::max_runs, c, "9");
     }},
    {"numbered", [](Field f, const std::string& c) -> std::optional<std::string> {
         return "Rifter Blueprint\t" + with(f, Field::count, c, "2") + "\t" + with(f, Field::me, c, "10") + "\t" +
                with(f, Field::te, c, "20") + "\t" + with(f, Field::runs, c, "5") + "\t" + with(f, Field::max_runs, c, "9");
     }},
    {"plain blueprint", [](Field f, const std::string& c) -> std::optional<std::string> {
         if (f == Field::count || f == Field::max_runs) return std::nullopt;
         return "Rifter Blueprint\t" + with(f, Field::me, c, "10") + "\t" + with(f, Field::te, c, "20") + "\t" +
                with(f, Field::runs, c, "5");
     }},
    {"contract details cell", [](Field f, const std::string& c) -> std::optional<std::string> {
         if (f == Field::max_runs) return std::nullopt;
         return "Rifter Blueprint\t" + with(f, Field::count, c, "2") + "\tFrigate Blueprint\tBlueprint\tBLUEPRINT COPY - Runs: " +
                with(f, Field::runs, c, "5") + " - Material Level: " + with(f, Field::me, c, "10") +
                " - Productivity Level: " + with(f, Field::te, c, "20");
     }},
    {"Chinese container details cell", [](Field f, const std::string& c) -> std::optional<std::string> {
         if (f == Field::max_runs) return std::nullopt;
         return "裂谷级蓝图\t" + with(f, Field::count, c, "2") + "\t护卫舰蓝图\t蓝图\t蓝图拷贝-流程数：" + with(f, Field::runs, c, "5") +
                "-材料效率：" + with(f, Field::me, c, "10") + "-时间效率：" + with(f, Field::te, c, "20");
     }},
};

// A figure as typed, and the whole number it is; none where the figure itself is faulty (the reason names it).
struct FigureCase {
    std::string cell;
    std::optional<double> value;
    const char* fault = "";
};
const FigureCase kFigureCases[] = {
    {"7", 7}, {"+7", 7}, {"1,000", 1000}, {"1\u00A0000", 1000}, {"1 000", 1000}, {"12 345 678", 12345678},
    {"１２", 12}, {"5.0", 5}, {"0", 0}, {"15", 15}, {"25", 25}, {"-5", -5}, {"1000000000001", 1000000000001},
    {"99999999999999999999", 1e20}, {"1.5", {}, "不是整数"}, {"1.000", {}, "有歧义"}, {"1 00", {}, "分组有误"},
    {"1,00", {}, "分组有误"}, {"1,000 000", {}, "混用了逗号和空格"}, {"1e3", {}, "不是整数"},
    // A count says it is the game's "Name xN" form, unread; any other field that it is no integer.
    {"x12", {}, "「x12"},
};

// What reading `value` in `field` gives: the number, or the fragment of the reason it is refused for.
std::pair<std::optional<std::int64_t>, std::string> expected_reading(Field field, double value) {
    if (field == Field::me || field == Field::te) {
        const double top = field == Field::me ? 10 : 20;
        if (value < 0 || value > top) return {std::nullopt, "超出游戏范围"};
        return {static_cast<std::int64_t>(value), ""};
    }
    if (value < 0) return {std::nullopt, "是负数"};
    if (value == 0) return {std::nullopt, "为 0"};
    if (value > 1e12) return {std::nullopt, "超过上限"};
    return {static_cast<std::int64_t>(value), ""};
}

std::optional<std::int64_t> field_of(const PasteLine& line, Field f) {
    switch (f) {
        case Field::count: return line.quantity;
        case Field::runs: return line.runs;
        case Field::max_runs: return line.max_runs;
        case Field::me: return line.me;
        case Field::te: return line.te;
    }
    return std::nullopt;
}

// Every figure case in every field of every layout: read as written, or refused with the reason that names
// it, never read as another number. A layout added to the table gets every case.
TEST(PasteFields, EveryFigureInEveryFieldOfEveryLayoutIsReadAsWrittenOrRefused) {
    for (const auto& layout : kLayouts) {
        for (Field field : kFields) {
            for (const auto& c : kFigureCases) {
                const auto text = layout.line(field, c.cell);
                if (!text) continue;
                SCOPED_TRACE(std::string(layout.name) + " · " + field_name(field) + " · 「" + c.cell + "」 in: " + *text);
                const auto sources = market::read_paste_lines(*text);
                ASSERT_EQ(sources.size(), 1u);
                const auto& source = sources.front();
                auto [value, reason] = c.value ? expected_reading(field, *c.value) : std::pair{std::optional<std::int64_t>(), std::string(c.fault)};
                // A blank both groups digits and splits the columns of a space-separated line: no sure figure.
                if (layout.blanks_split && c.cell.find(' ') != std::string::npos) {
                    EXPECT_FALSE(source.line.has_value()) << describe({*source.line});
                    continue;
                }
                if (layout.take && layout.take(field, c.cell) == Take::own_form_only) {
                    // Refused, or the text kept whole in the name: never a figure of this field.
                    if (source.line) {
                        EXPECT_NE(source.line->name.find(c.cell), std::string::npos) << describe({*source.line});
                        if (value) EXPECT_TRUE(field_of(*source.line, field) != value || source.line->name.find(c.cell) != std::string::npos);
                    }
                    continue;
                }
                if (value) {
                    ASSERT_TRUE(source.line.has_value()) << source.reason;
                    EXPECT_EQ(field_of(*source.line, field), value) << describe({*source.line});
                } else {
                    ASSERT_FALSE(source.line.has_value()) << describe({*source.line});
                    // The plain layout guesses its columns: a level out of range says it cannot tell them.
                    const std::string fragment = std::string(layout.name) == "plain blueprint" && reason == "超出游戏范围" ? "无法判断各列的含义" : reason;
                    EXPECT_NE(source.reason.find(fragment), std::string::npos) << source.reason;
                    // The reason names the cell it read, as written (a level's cell with its sign).
                    if (fragment != "无法判断各列的含义")
                        EXPECT_NE(source.reason.find("「" + c.cell), std::string::npos) << source.reason;
                }
            }
        }
    }
}

// A count cell as typed → its count, or the reason its line is left out.
TEST(PasteCells, ReadCountCellsAsTheirDigitsGroup) {
    struct Case { std::string cell; std::int64_t count; std::string reason; };
    const std::string long_digits(5000, '9');
    const Case cases[] = {
        {"1", 1, ""}, {"+7", 7, ""}, {"12,345", 12345, ""}, {"12 345", 12345, ""}, {"1,000.00", 1000, ""},
        {"1000000000000", 1000000000000, ""}, {"1 000", 1000, ""}, {"1\u00A0000", 1000, ""}, {"1\u202F000", 1000, ""},
        {"12 345 678", 12345678, ""}, {"1,000,000", 1000000, ""}, {"１００", 100, ""}, {"１，０００", 1000, ""},
        {"1.0", 1, ""}, {"5.", 5, ""}, {"007", 7, ""}, {"1 000.00", 1000, ""},
        {"0", 0, "数量「0」为 0"},
        {"-1", 0, "数量「-1」是负数"},
        {"\u22125", 0, "数量「\u22125」是负数"},
        {"－３", 0, "数量「－３」是负数"},
        {"1e20", 0, "数量「1e20」不是整数"},
        {"1.5", 0, "数量「1.5」不是整数"},
        {"0.500", 0, "数量「0.500」不是整数"},  // no thousands group starts with 0: a fraction
        {"abc", 0, "数量「abc」不是整数"},
        {"NaN", 0, "数量「NaN」不是整数"},
        {"0x10", 0, "数量「0x10」不是整数"},
        {"1.2.3", 0, "数量「1.2.3」不是整数"},
        {"1 00", 0, "数量「1 00」的数字分组有误：逗号或空格后须正好三位数字"},
        {"1,00", 0, "数量「1,00」的数字分组有误：逗号或空格后须正好三位数字"},
        {"1,5", 0, "数量「1,5」的数字分组有误：逗号或空格后须正好三位数字"},
        {"1000,000", 0, "数量「1000,000」的数字分组有误：逗号或空格后须正好三位数字"},
        {",000", 0, "数量「,000」的数字分组有误：逗号或空格后须正好三位数字"},
        {"1,000 000", 0, "数量「1,000 000」的数字分组有误：同一个数里混用了逗号和空格"},
        {"1.000", 0, "数量「1.000」有歧义：点号后是三位数字，可能是千位分隔，也可能是小数点；请去掉点号，或用逗号分组（如 1,000）"},
        {"12.500", 0, "数量「12.500」有歧义：点号后是三位数字，可能是千位分隔，也可能是小数点；请去掉点号，或用逗号分组（如 1,000）"},
        {"1.000.000", 0, "数量「1.000.000」有歧义：点号后是三位数字，可能是千位分隔，也可能是小数点；请去掉点号，或用逗号分组（如 1,000）"},
        {"1.000,50", 0, "数量「1.000,50」有歧义：点号后是三位数字，可能是千位分隔，也可能是小数点；请去掉点号，或用逗号分组（如 1,000）"},
        {"1000000000001", 0, "数量「1000000000001」超过上限 1,000,000,000,000"},
        {"99999999999999999999", 0, "数量「99999999999999999999」超过上限 1,000,000,000,000"},
        {long_digits, 0, "数量「99999999999999999999…」超过上限 1,000,000,000,000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cell.substr(0, 40));
        auto read = market::read_count_cell(c.cell);
        EXPECT_EQ(read.value_or(0), c.count);
        EXPECT_EQ(read ? "" : read.error(), c.reason);
    }
    EXPECT_EQ(market::read_count_cell("0", true).value_or(-1), 0);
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
        {"-5", 5, -5}, {"\u22127", 7, -7}, {" -3.5 ", 3.5, -3.5}, {"ME -5", 5, 5}, {"\u3000 42 \u3000", 42, 42}, {"１２", 12, 12}, {"－１２．５", 12.5, -12.5},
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

    for (std::string token : {"1,000", "10", "1.5", "m3", "M3", "立方米", "m³", "m^3", "M³", "10%", ".", "１２", "1\u00A0000", "１０％"}) {
        SCOPED_TRACE(token);
        EXPECT_TRUE(market::is_number_token(token));
    }
    for (std::string token : {"", "-5", "∞", "10m", "m", "x12", "ISK", "－５", "1\u00A000"}) {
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
