/*
 * Checks the server profiles and game API endpoints built from configured base addresses, and the
 * parsing of server names. One helper supplies made-up hosts, so the expected URLs show which base
 * each server uses and which path is added to it.
 */
#include <gtest/gtest.h>

#include "core/settings.hpp"
#include "state/server_profile.hpp"

using namespace orvelle;
using state::ServerId;

namespace {

core::Settings example_settings() {
    core::Settings s;
    s.esi_base = "https://esi.example";
    s.esi_cn_base = "https://esi-cn.example";
    s.ceve_market_base = "https://market.example";
    return s;
}

}  // namespace

TEST(ServerProfiles, WritesEveryFieldInDeclarationOrder) {
    auto profiles = state::server_profiles(example_settings());
    // A fatal check, because the lines below index into the vector.
    ASSERT_EQ(profiles.size(), 3u);
    // The JSON is compared as text, so adding, renaming or reordering a field fails here, as does
    // a change in how a number is written.
    EXPECT_EQ(Json(profiles[0]).dump(),
              R"({"id":"serenity","label":"晨曦","network":"netease","sde_tag":"serenity",)"
              R"("description":"国服经典（Serenity）· 网易体系","sales_tax_rate":0.05,"broker_fee_rate":0.01,)"
              R"("industry_cost_rate":0.04,"data_source":"ceve_market","market_base_url":"https://market.example/api",)"
              R"("star_system_id":30000142,"market_available":true,"status_note":"market.example 国服数据（晨曦 · 吉他）",)"
              R"("default_location":"吉他 4 - 卫星 5 - 加达里海军组装车间","allows_manual_price":true})");
    // An absent star system is written as null, not left out.
    EXPECT_EQ(Json(profiles[2]).dump(),
              R"({"id":"tranquility","label":"宁静","network":"esi","sde_tag":"tranquility",)"
              R"("description":"欧服宁静（Tranquility）· CCP ESI 体系","sales_tax_rate":0.075,"broker_fee_rate":0.01,)"
              R"("industry_cost_rate":0.04,"data_source":"esi","market_base_url":"https://esi.example/latest",)"
              R"("star_system_id":null,"market_available":true,"status_note":"CCP 官方 ESI，正常",)"
              R"("default_location":"The Forge - 吉他 IV-4 加达里海军装配厂","allows_manual_price":false})");
}

TEST(ServerProfiles, ListsTheThreeServersWithTheirMarketPaths) {
    auto profiles = state::server_profiles(example_settings());
    EXPECT_EQ(profiles[0].id, state::ServerId::Serenity);
    EXPECT_EQ(profiles[1].id, state::ServerId::Dawn);
    EXPECT_EQ(profiles[2].id, state::ServerId::Tranquility);
    EXPECT_EQ(profiles[0].market_base_url, "https://market.example/api");
    // Serenity and Dawn share the market host, so only the path, /api or /infapi, tells their
    // prices apart.
    EXPECT_EQ(profiles[1].market_base_url, "https://market.example/infapi");
    EXPECT_EQ(profiles[1].star_system_id, 30001363);
    EXPECT_EQ(profiles[1].status_note, "market.example 国服数据（曙光 · 索巴色基）");
    EXPECT_FALSE(profiles[2].star_system_id.has_value());
    EXPECT_FALSE(profiles[2].allows_manual_price);
    for (const auto& p : profiles) EXPECT_EQ(p.sde_tag, state::server_id_text(p.id));
}

TEST(ServerProfiles, PointsTheGameApiAtTheMirrorWithDataSourcesForTheChineseServers) {
    auto s = example_settings();
    auto serenity = state::esi_endpoint(s, state::ServerId::Serenity);
    auto dawn = state::esi_endpoint(s, state::ServerId::Dawn);
    auto tranquility = state::esi_endpoint(s, state::ServerId::Tranquility);
    EXPECT_EQ(serenity.base_url, "https://esi-cn.example/latest");
    EXPECT_EQ(serenity.datasource, "serenity");
    EXPECT_EQ(dawn.base_url, "https://esi-cn.example/latest");
    // Both Chinese servers have the same base URL, so the datasource alone separates them.
    // Tranquility has its own base and carries no datasource.
    EXPECT_EQ(dawn.datasource, "infinity");  // not "dawn"
    EXPECT_EQ(tranquility.base_url, "https://esi.example/latest");
    EXPECT_FALSE(tranquility.datasource.has_value());
}

// An empty id means the text must be rejected.
struct ParseCase {
    const char* text;
    std::optional<state::ServerId> id;
};
const ParseCase kParseCases[] = {
    {"serenity", state::ServerId::Serenity},
    {"DAWN", state::ServerId::Dawn},
    {"TranQuility", state::ServerId::Tranquility},
    {"tranquility ", std::nullopt},  // no trimming
    {" dawn", std::nullopt},
    {"infinity", std::nullopt},
    {"", std::nullopt},
};

// Case is ignored, but the rest must match exactly. "infinity" is refused although it is Dawn's
// datasource, because it is not a server id.
TEST(ParseServerId, LowersTheWholeTextAndAcceptsOnlyTheThreeNames) {
    for (const auto& c : kParseCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(state::parse_server_id(c.text), c.id);
    }
    // The message repeats the input unchanged, so the trailing space that caused the refusal is
    // kept.
    EXPECT_EQ(state::unknown_server_error("dawn "), "未知服务器：dawn ");
}
