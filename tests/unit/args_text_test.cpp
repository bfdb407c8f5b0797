/*
 * Pins the exact wording of argument errors. One Args object holds values of the wrong kind, and
 * its readers, its error builders and the free functions in core each produce a text that is
 * compared as a whole, so a changed bracket or quotation mark fails too. The English converter
 * messages passed in by hand stand for what a record's conversion reports.
 */
#include <gtest/gtest.h>

#include "core/args.hpp"

using namespace orvelle;

// Every text the argument reader gives a page: Chinese, naming the argument (and a record's field) with the
// label the page shows, never the converter's English alone.
TEST(ArgsText, NamesTheFieldInChinese) {
    // Each value is wrong for the reader it meets below: 1e20 is a float even though it has no
    // fraction, 1 is not a boolean, and the list fails only at its second item. huge is the
    // largest unsigned 64-bit number, so it is an integer but does not fit a signed one.
    const core::Args args("plan_invention", Json{{"regionId", 1e20}, {"limit", "abc"}, {"flag", 1}, {"ids", Json::array({1, "x"})},
                                                 {"name", std::string(5000, 'x')}, {"huge", 18446744073709551615ull}});
    struct Case { std::string name, got, want; };
    // A key with a known label shows it in brackets, as regionId does, and one without, such as
    // flag, stands alone. The long text is cut after its opening quotation mark and 39 letters, 40
    // characters in all, and gets an ellipsis instead of a closing mark.
    const Case cases[] = {
        {"missing", args.missing_key_error("req"), "缺少参数「req」（请求）（命令 plan_invention）"},
        {"a float for an integer", args.i64("regionId").error(),
         "参数「regionId」（市场区域）无效（命令 plan_invention）：应为整数，收到小数 1e+20"},
        {"text for an integer", args.i64("limit").error(), "参数「limit」（数量上限）无效（命令 plan_invention）：应为整数，收到文本 \"abc\""},
        {"an integer for a flag", args.boolean("flag").error(), "参数「flag」无效（命令 plan_invention）：应为布尔值，收到整数 1"},
        {"a word in an id list", args.i64_list("ids").error(), "参数「ids」无效（命令 plan_invention）：应为整数，收到文本 \"x\""},
        {"past the 64-bit range", args.i64("huge").error(),
         "参数「huge」无效（命令 plan_invention）：整数 18446744073709551615 超出整数范围"},
        // A long value is quoted by its start only.
        {"5,000 characters for a number", args.f64("name").error(),
         "参数「name」（名称）无效（命令 plan_invention）：应为数字，收到文本 \"" + std::string(39, 'x') + "…"},
        {"a record's field", args.field_error("req", "target_runs", core::convert_i64(Json(1e20)).error()),
         "参数「req」的字段「target_runs」（目标流程）无效（命令 plan_invention）：应为整数，收到小数 1e+20"},
        {"a record's i32 field", args.field_error("req", "me", "invalid value: integer `5000000000`, expected i32"),
         "参数「req」的字段「me」（蓝图 ME）无效（命令 plan_invention）：整数 5000000000 超出整数范围"},
        {"a missing field", args.invalid_error("req", "missing field `product_type_id`"),
         "参数「req」（请求）无效（命令 plan_invention）：缺少字段「product_type_id」"},
        {"a repeated field", core::repeated_key_error("greet", {"name", "name"}), "参数「name」（名称）无效（命令 greet）：字段「name」重复"},
        {"a record that is no object", args.invalid_error("req", "invalid type: sequence, expected struct"),
         "参数「req」（请求）无效（命令 plan_invention）：应为对象，收到列表"},
        {"too deep", core::too_deep_error("greet", std::nullopt), "命令 greet 的参数无效：嵌套超过 64 层"},
        {"a Chinese message kept", args.invalid_error("ids", "列表有 200000 项，超过上限 100000 项"),
         "参数「ids」无效（命令 plan_invention）：列表有 200000 项，超过上限 100000 项"},
        // A message of no known shape: a Chinese head, the original below it.
        {"another shape", args.invalid_error("lines", "something odd"), "参数「lines」无效（命令 plan_invention）：格式不对\n详情：something odd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got, c.want);
    }
}
