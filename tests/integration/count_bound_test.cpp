// Every count a command takes from the player is bounded as a pasted one is: found in the command table, not
// named here, and refused at 0 (where 0 has no meaning of its own), below 0 and past the bound, with the paste
// reader's words, before the command touches anything.
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "inventory_fixture.hpp"
#include "util/quantity_bound.hpp"

using namespace orvelle;

namespace {

using CountBound = testkit::WarehouseCommands;

// A value of the argument's kind that its own check takes.
Json placeholder(core::ArgKind kind) {
    switch (kind) {
        case core::ArgKind::Text: return "x";
        case core::ArgKind::Int: return 34;
        case core::ArgKind::Float: return 0.5;
        case core::ArgKind::Bool: return false;
        case core::ArgKind::IntList: return Json::array({34});
        case core::ArgKind::Value: return Json::object();
    }
    return nullptr;
}

// The command's required arguments, with `count` holding `value` where it stands.
Json arguments_with(const core::CommandSpec& command, const core::ArgSpec& count, const Json& value) {
    Json args = Json::object();
    for (const auto& arg : command.args)
        if (!arg.optional) args[std::string(arg.key)] = placeholder(arg.kind);
    args[std::string(count.key)] = count.count_field.empty()
                                       ? value
                                       : Json::array({{{"type_id", 34}, {std::string(count.count_field), value}}});
    return args;
}

TEST_F(CountBound, EveryCountOfTheCommandTableIsRefusedAsThePasteReaderRefusesIt) {
    struct Bad { Json value; std::string reason; bool zero = false; };
    const Bad bad[] = {
        {0, "「0」为 0", true},
        {-5, "「-5」是负数"},
        {util::kMaxQuantity + 1, "「1000000000001」超过上限 1,000,000,000,000"},
        {std::numeric_limits<std::int64_t>::max(), "「9223372036854775807」超过上限 1,000,000,000,000"},
        {std::numeric_limits<std::uint64_t>::max(), "「18446744073709551615」超过上限 1,000,000,000,000"},
    };
    int counts = 0;
    for (const auto& command : app::command_table()) {
        for (const auto& arg : command.args) {
            // A count left unmarked would take any figure: every argument or field called a quantity is one.
            if (arg.key == "quantity") EXPECT_NE(arg.count, core::Count::None) << command.name;
            if (arg.count == core::Count::None) continue;
            ++counts;
            for (const auto& b : bad) {
                SCOPED_TRACE(std::string(command.name) + " " + std::string(arg.key) + " = " + b.value.dump());
                const auto answer = dispatcher->call(command.name, arguments_with(command, arg, b.value));
                if (b.zero && (arg.count == core::Count::ZeroOk || arg.count == core::Count::ZeroOkOwnWords)) {
                    if (!answer) {
                        EXPECT_EQ(answer.error().find("「0」"), std::string::npos) << answer.error();
                    }
                    continue;
                }
                ASSERT_FALSE(answer.has_value()) << answer->dump();
                EXPECT_NE(answer.error().find("数量" + b.reason), std::string::npos) << answer.error();
                EXPECT_EQ(market.seen_count(), 0u) << "a refused count reached the market";
            }
        }
    }
    EXPECT_GE(counts, 2);
    // The bound itself is a count like any other (checked last: the command may then ask the market).
    for (const auto& command : app::command_table())
        for (const auto& arg : command.args) {
            if (arg.count == core::Count::None) continue;
            SCOPED_TRACE(std::string(command.name) + " at the bound");
            const auto at_bound = dispatcher->call(command.name, arguments_with(command, arg, util::kMaxQuantity));
            if (!at_bound) {
                EXPECT_EQ(at_bound.error().find("超过上限"), std::string::npos) << at_bound.error();
            }
        }
}

// The words are the paste reader's own, so a count typed on the page and one pasted read alike.
TEST_F(CountBound, TheAppraisalNamesTheItemWhoseCountItRefuses) {
    const Json items = Json::array({{{"type_id", 34}, {"quantity", 5}}, {{"type_id", 587}, {"quantity", -5}}});
    const auto answer = dispatcher->call("appraise", {{"items", items}, {"regionId", 10000002}});
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "参数「items」（物品列表）无效（命令 appraise）：第 2 项的数量「-5」是负数");
    const auto pasted = dispatcher->call("parse_paste", {{"text", "Tritanium\t-5"}});
    ASSERT_TRUE(pasted.has_value()) << pasted.error();
    EXPECT_EQ((*pasted)[0]["reason"], "数量「-5」是负数");
}

}  // namespace
