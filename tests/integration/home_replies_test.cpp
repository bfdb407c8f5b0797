/*
 * Feeds fixed reply bodies straight to the home reply readers, with no server or network in
 * between, and checks both what is accepted and what is refused. A reader returns a list or no
 * value, so an empty list means the source answered with nothing and stays distinct from an
 * unreadable reply. Fixtures supply realistic bodies, while short inline strings each break one
 * rule of shape or type.
 */
#include <gtest/gtest.h>

#include "home/home_replies.hpp"
#include "home_mocks.hpp"

using namespace orvelle;

TEST(HomeReplies, ReadsAZkbFeedWholeOrNotAtAll) {
    struct Case {
        const char* name;
        std::string body;
        // No value means the whole body must be refused; 0 means it is accepted and holds no
        // kills.
        std::optional<std::size_t> kills;
    };
    // One bad element refuses the entire feed, but null elements are skipped. Number cases turn on
    // type as well as size: 18446744073709551615 fits an unsigned 64-bit integer but not a signed
    // one, and 1e3 equals 1000 yet parses as floating point.
    const Case cases[] = {
        {"fixture with a null element", testkit::home_fixture("zkb_region_forge.json"), 3},
        {"502 page", testkit::home_fixture("zkb_region_502.html"), std::nullopt},
        {"truncated array", testkit::home_fixture("zkb_region_truncated.json"), std::nullopt},
        {"an element without victim", testkit::home_fixture("zkb_region_no_victim.json"), std::nullopt},
        {"empty body", "", std::nullopt},
        {"empty array", "[]", 0},
        {"only nulls", "[null,null]", 0},
        {"an object", R"({"error":"rate limited"})", std::nullopt},
        {"deep nesting", std::string(200'000, '[') + std::string(200'000, ']'), std::nullopt},
        {"bad UTF-8 in a text", "[{\"killmail_id\":1,\"solar_system_id\":2,\"killmail_time\":\"\xc3\x28\",\"victim\":{\"ship_type_id\":3}}]",
         std::nullopt},
        {"killmail_id past 64 bits", R"([{"killmail_id":18446744073709551615,"solar_system_id":2,"victim":{"ship_type_id":3}}])", std::nullopt},
        {"killmail_id as a float", R"([{"killmail_id":1e3,"solar_system_id":2,"victim":{"ship_type_id":3}}])", std::nullopt},
        {"a number too large for a double", R"([{"killmail_id":1,"solar_system_id":2,"victim":{"ship_type_id":3},"zkb":{"totalValue":1e999}}])",
         std::nullopt},
        {"totalValue as text", R"([{"killmail_id":1,"solar_system_id":2,"victim":{"ship_type_id":3},"zkb":{"totalValue":"5"}}])", std::nullopt},
        {"final_blow not a boolean", R"([{"killmail_id":1,"solar_system_id":2,"victim":{"ship_type_id":3},"attackers":[{"final_blow":1}]}])",
         std::nullopt},
        {"a bare minimum killmail", R"([{"killmail_id":1,"solar_system_id":2,"victim":{"ship_type_id":3}}])", 1},
        {"trailing text after the array", "[] <!-- cache -->", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto kills = home::read_zkb_feed(c.body);
        // Must come before the size check: once both sides agree, a parsed list guarantees that
        // the expected count can be dereferenced.
        ASSERT_EQ(kills.has_value(), c.kills.has_value());
        if (kills) {
            EXPECT_EQ(kills->size(), *c.kills);
        }
    }
    // Dereferenced unchecked because the first row above already read this fixture; a refusal
    // there would have ended the test.
    auto kills = *home::read_zkb_feed(testkit::home_fixture("zkb_region_forge.json"));
    EXPECT_EQ(kills[0].killmail_id, 117000001);
    EXPECT_EQ(kills[0].attackers.size(), 3u);
    EXPECT_EQ(kills[0].victim.alliance_id, 99000006);
    EXPECT_DOUBLE_EQ(*kills[0].total_value, 1996340.25);
    EXPECT_EQ(kills[1].killmail_id, 117000002);  // the null was dropped, the order kept
    EXPECT_FALSE(kills[2].victim.character_id);
    EXPECT_FALSE(kills[2].total_value);
    EXPECT_FALSE(kills[2].attackers[0].character_id);
}

TEST(HomeReplies, ReadsZandrelRepliesWithTheirDefaults) {
    auto kills = home::read_zandrel_kills(testkit::home_fixture("zandrel_latest_kills.json"));
    ASSERT_TRUE(kills);
    // Stops the test on a short list, since the checks below index up to element 2.
    ASSERT_EQ(kills->size(), 3u);
    EXPECT_EQ((*kills)[2].ship_name, "");
    EXPECT_EQ((*kills)[2].href, "");
    EXPECT_DOUBLE_EQ((*kills)[2].total_value, 0);
    EXPECT_DOUBLE_EQ((*kills)[1].total_value, 800000);  // an integer is a number too
    EXPECT_EQ((*kills)[0].victim_alliance_name, "");

    auto battles = home::read_zandrel_overview(testkit::home_fixture("zandrel_overview.json"));
    ASSERT_TRUE(battles);
    ASSERT_EQ(battles->size(), 5u);
    EXPECT_EQ((*battles)[0].systems.size(), 2u);
    EXPECT_EQ((*battles)[2].href, "");
    EXPECT_EQ((*battles)[2].total_kills, 99);

    // Unlike the zKillboard feed, a null element here refuses the reply.
    for (const char* body : {"[]", "", "{\"items\":5}", "{\"items\":[null]}", "{\"items\":[{\"killmailId\":\"1\"}]}"}) {
        SCOPED_TRACE(body);
        EXPECT_FALSE(home::read_zandrel_kills(body));
    }
    // A wrong type deep inside, such as a system id given as text, refuses the whole overview.
    for (const char* body : {"[]", "{\"recentBattles\":[{\"systems\":[{\"id\":\"1\"}]}]}", "{\"recentBattles\":[{\"title\":3}]}"}) {
        SCOPED_TRACE(body);
        EXPECT_FALSE(home::read_zandrel_overview(body));
    }
    // A null list counts as empty, not as a failure.
    EXPECT_EQ(home::read_zandrel_overview("{\"recentBattles\":null}")->size(), 0u);
}
