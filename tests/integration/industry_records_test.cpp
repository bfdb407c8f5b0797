#include <gtest/gtest.h>

#include "app/command_table.hpp"
#include "core/dispatcher.hpp"
#include "state/app_state.hpp"
#include "state/cache_db.hpp"
#include "temp_dir.hpp"
#include "util/worker_pool.hpp"

using namespace orvelle;

namespace {

constexpr std::int64_t kNow = 1'700'000'000;

// The terminal commands through the dispatcher; no outside service.
struct IndustryRecords : ::testing::Test {
    testkit::TempDir dir;
    util::FixedClock clock{kNow};
    core::SharedStates states;
    core::ShellHooks hooks;
    util::WorkerPool pool{2};
    std::unique_ptr<core::Dispatcher> dispatcher;

    void SetUp() override {
        core::Settings settings;
        settings.esi_base = settings.esi_cn_base = "http://127.0.0.1:1";
        states.app = std::make_shared<state::AppState>(dir / "datas", settings, clock);
        dispatcher = std::make_unique<core::Dispatcher>(states, hooks, pool, app::command_table());
    }
    Result<Json> call(std::string_view name, Json args = Json::object()) { return dispatcher->call(name, std::move(args)); }
    Json ok(std::string_view name, Json args = Json::object()) {
        auto answer = call(name, std::move(args));
        EXPECT_TRUE(answer.has_value()) << name << ": " << answer.error();
        return answer ? *answer : Json();
    }
    void set(std::int64_t product, std::int64_t material, bool enabled) {
        EXPECT_EQ(ok("set_bom_terminal", {{"productTypeId", product}, {"materialTypeId", material}, {"enabled", enabled}}),
                  Json(nullptr));
    }
    Json terminals(std::int64_t product) { return ok("list_bom_terminals", {{"productTypeId", product}}); }
    // (material, updated_at) rows of a product, straight from the table.
    std::vector<std::pair<std::int64_t, std::int64_t>> rows(std::int64_t product) {
        auto db = *state::open_current_cache(*states.app);
        auto conn = db->lock();
        auto stmt = conn->prepare("SELECT material_type_id, updated_at FROM bom_terminals WHERE product_type_id = ?1 "
                                  "ORDER BY material_type_id");
        stmt->bind(1, product);
        std::vector<std::pair<std::int64_t, std::int64_t>> out;
        while (*stmt->step()) out.emplace_back(stmt->i64(0), stmt->i64(1));
        return out;
    }
};

}  // namespace

// ---- material terminals ----

TEST_F(IndustryRecords, TerminalsListAscendingPerProduct) {
    EXPECT_EQ(terminals(11186), Json::array());
    set(11186, 34, true);
    set(11186, 11399, true);
    set(11186, 36, true);
    set(22444, 35, true);
    EXPECT_EQ(terminals(11186), Json::array({34, 36, 11399}));
    EXPECT_EQ(terminals(22444), Json::array({35}));
}

TEST_F(IndustryRecords, SettingAPairAgainKeepsOneRowWithTheLaterTime) {
    set(11186, 34, true);
    clock.advance(90);
    set(11186, 34, true);
    EXPECT_EQ(rows(11186), (std::vector<std::pair<std::int64_t, std::int64_t>>{{34, kNow + 90}}));
}

TEST_F(IndustryRecords, DisablingRemovesOnlyThatPairAndAMissingPairIsNoError) {
    set(11186, 34, true);
    set(11186, 35, true);
    struct Case {
        std::int64_t product, material;
        std::vector<std::int64_t> left;
    };
    const Case cases[] = {
        {11186, 99, {34, 35}},  // never stored
        {22444, 34, {34, 35}},  // same material, other product
        {11186, 34, {35}},
        {11186, 34, {35}},      // again
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.product) + "/" + std::to_string(c.material));
        set(c.product, c.material, false);
        EXPECT_EQ(terminals(11186).get<std::vector<std::int64_t>>(), c.left);
    }
}

TEST_F(IndustryRecords, ClearingOneProductLeavesTheOthers) {
    set(11186, 34, true);
    set(11186, 35, true);
    set(22444, 34, true);
    EXPECT_EQ(ok("clear_bom_terminals", {{"productTypeId", 11186}}), Json(nullptr));
    EXPECT_EQ(terminals(11186), Json::array());
    EXPECT_EQ(terminals(22444), Json::array({34}));
    EXPECT_EQ(ok("clear_bom_terminals", {{"productTypeId", 11186}}), Json(nullptr));
}

TEST_F(IndustryRecords, TerminalsFollowTheCurrentServer) {
    set(11186, 34, true);
    testing::internal::CaptureStdout();
    ok("switch_server", {{"serverId", "dawn"}});
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(terminals(11186), Json::array());
}

TEST_F(IndustryRecords, TerminalArgumentsAreChecked) {
    struct Case {
        std::string command;
        Json args;
        std::string error;
    };
    const Case cases[] = {
        {"set_bom_terminal", {{"productTypeId", 1}, {"materialTypeId", 2}}, "command set_bom_terminal missing required key enabled"},
        {"set_bom_terminal", {{"productTypeId", 1}, {"materialTypeId", 2}, {"enabled", 1}},
         "invalid args `enabled` for command `set_bom_terminal`: invalid type: integer `1`, expected a boolean"},
        {"list_bom_terminals", {{"productTypeId", 1.5}},
         "invalid args `productTypeId` for command `list_bom_terminals`: invalid type: floating point `1.5`, expected i64"},
        {"clear_bom_terminals", Json::object(), "command clear_bom_terminals missing required key productTypeId"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + " " + c.args.dump());
        auto answer = call(c.command, c.args);
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), c.error);
    }
}
