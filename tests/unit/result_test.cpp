/*
 * Exercises TRY through small functions that return Result: on success TRY yields the value, and
 * on failure it makes the enclosing function return that error at once. The helpers cover a plain
 * value, a move-only value and void, and a shared counter records how far a function got.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "util/result.hpp"

namespace orvelle {
namespace {

Result<int> parse_digit(char c) {
    if (c < '0' || c > '9') return Err("不是数字：" + std::string(1, c));
    return c - '0';
}

// Lives across calls, so a test sets it to 0 before each call whose steps it counts.
int g_steps_after_try = 0;

Result<int> sum_of_digits(char a, char b) {
    int x = TRY(parse_digit(a));
    ++g_steps_after_try;
    int y = TRY(parse_digit(b));
    ++g_steps_after_try;
    return x + y;
}

Result<std::unique_ptr<std::string>> boxed(bool ok) {
    if (!ok) return Err("没有值");
    return std::make_unique<std::string>("箱子");
}

Result<std::size_t> boxed_length(bool ok) {
    // The box cannot be copied, so TRY has to move it out, and an error crosses from one Result
    // type to another.
    std::unique_ptr<std::string> box = TRY(boxed(ok));
    return box->size();
}

Result<void> check(bool ok) { return ok ? Result<void>{} : Err("检查失败"); }

Result<int> after_check(bool ok) {
    TRY(check(ok));
    return 7;
}

TEST(Try, YieldsTheValueOrReturnsTheErrorAtOnce) {
    g_steps_after_try = 0;
    EXPECT_EQ(sum_of_digits('3', '4'), Result<int>(7));
    EXPECT_EQ(g_steps_after_try, 2);

    g_steps_after_try = 0;
    auto first = sum_of_digits('x', '4');
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), "不是数字：x");
    EXPECT_EQ(g_steps_after_try, 0);  // nothing after the failing step ran

    auto second = sum_of_digits('1', 'y');
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "不是数字：y");
}

TEST(Try, MovesMoveOnlyValuesAndPassesVoidResults) {
    EXPECT_EQ(boxed_length(true), Result<std::size_t>(std::string("箱子").size()));
    EXPECT_EQ(boxed_length(false).error(), "没有值");
    EXPECT_EQ(after_check(true), Result<int>(7));
    EXPECT_EQ(after_check(false).error(), "检查失败");
}

}  // namespace
}  // namespace orvelle
