/*
 * Pins the messages for a faulty inventory snapshot, each compared as a whole text. A missing or
 * repeated field is reported by name alone. A wrong type or range adds a second line with an
 * English detail that tells what was found and what was expected. A payload that follows the rules
 * is read at the end, which shows that the shared record parts are acceptable in themselves.
 */
#include <gtest/gtest.h>

#include <string>

#include "inventory/inventory_writers.hpp"

using namespace orvelle;

namespace {

struct SnapshotFailureCase {
    // Label for the failure trace; it is not part of the input.
    std::string name;
    std::string payload;
    std::string error;
};

}  // namespace

TEST(InventorySnapshotReader, EachFaultNamesItsFieldInChineseWithTheConverterTextAsDetail) {
    // Fragments without braces, so that a case can append one more field, such as volume_m3 or te,
    // to a record that already has its required ones.
    const std::string item = R"("type_id":34,"quantity":1,"is_compressed":false)";
    const std::string blueprint = R"("type_id":691,"quantity":1,"remaining_runs":1,"is_original":true)";
    // Wrong type and wrong range are worded differently: 1.5 is not an integer, while
    // 18446744073709551615 is one that passes the signed 64-bit limit. The field me is held to 32
    // bits, so -2147483649, one below the lowest value, is out of range.
    const SnapshotFailureCase cases[] = {
        {"no items", R"({"blueprints":[]})", "库存快照缺少字段“items”"},
        {"an item without a quantity", R"({"items":[{"type_id":1,"is_compressed":false}],"blueprints":[]})",
         "库存快照缺少字段“quantity”"},
        {"a key given twice", R"({"items":[],"blueprints":[],"blueprints":[]})", "库存快照中字段“blueprints”出现了两次"},
        {"not an object", "[]", "库存快照应为 JSON 对象\n详情：invalid type: sequence, expected struct InventorySnapshotPayload"},
        {"items not a list", R"({"items":{},"blueprints":[]})",
         "库存快照字段“items”应为列表\n详情：invalid type: map, expected a sequence"},
        {"an item that is a number", R"({"items":[5],"blueprints":[]})",
         "库存快照中的物品记录应为 JSON 对象\n详情：invalid type: integer `5`, expected struct ItemRecord"},
        {"a blueprint that is a text", R"({"items":[],"blueprints":["x"]})",
         "库存快照中的蓝图记录应为 JSON 对象\n详情：invalid type: string \"x\", expected struct BlueprintRecord"},
        {"a type id as text", R"({"items":[{"type_id":"34","quantity":1,"is_compressed":false}],"blueprints":[]})",
         "库存快照字段“type_id”应为整数\n详情：invalid type: string \"34\", expected i64"},
        {"a fractional quantity", R"({"items":[{"type_id":34,"quantity":1.5,"is_compressed":false}],"blueprints":[]})",
         "库存快照字段“quantity”应为整数\n详情：invalid type: floating point `1.5`, expected i64"},
        {"a quantity past 64 bits", R"({"items":[{"type_id":34,"quantity":18446744073709551615,"is_compressed":false}],"blueprints":[]})",
         "库存快照字段“quantity”的数值超出范围\n详情：invalid value: integer `18446744073709551615`, expected i64"},
        {"a volume as text", R"({"items":[{)" + item + R"(,"volume_m3":"1"}],"blueprints":[]})",
         "库存快照字段“volume_m3”应为数字\n详情：invalid type: string \"1\", expected f64"},
        {"a flag as a number", R"({"items":[{"type_id":34,"quantity":1,"is_compressed":0}],"blueprints":[]})",
         "库存快照字段“is_compressed”应为 true 或 false\n详情：invalid type: integer `0`, expected a boolean"},
        {"a material level past 32 bits", R"({"items":[],"blueprints":[{)" + blueprint + R"(,"me":-2147483649}]})",
         "库存快照字段“me”的数值超出范围\n详情：invalid value: integer `-2147483649`, expected i32"},
        {"a time level as text", R"({"items":[],"blueprints":[{)" + blueprint + R"(,"te":"2"}]})",
         "库存快照字段“te”应为整数\n详情：invalid type: string \"2\", expected i64"},
        {"maximum runs as a flag", R"({"items":[],"blueprints":[{)" + blueprint + R"(,"max_runs":true}]})",
         "库存快照字段“max_runs”应为整数\n详情：invalid type: boolean `true`, expected i64"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = inventory::parse_snapshot_payload(c.payload);
        ASSERT_FALSE(read.has_value());
        EXPECT_EQ(read.error(), c.error);
    }
    // The same records, whole, read back.
    auto good = inventory::parse_snapshot_payload(R"({"items":[{)" + item + R"(}],"blueprints":[{)" + blueprint + R"(,"me":10}]})");
    // The fields volume_m3, te and max_runs are absent here and the payload is still accepted, so
    // they may be left out.
    ASSERT_TRUE(good.has_value()) << good.error();
    ASSERT_EQ(good->items.size(), 1u);
    ASSERT_EQ(good->blueprints.size(), 1u);
    EXPECT_EQ(good->blueprints[0].me, 10);
}
