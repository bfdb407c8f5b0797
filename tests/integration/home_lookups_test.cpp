/*
 * Runs the home lookups for system kills, names, regions and ship names, the network ones against
 * scripted mock servers and the ship names against a fixture database. A network test fills a
 * HomeMocks with replies, calls the lookup, then checks both the returned value and the requests
 * the server recorded, so retries or extra calls fail as surely as wrong data. The expected count
 * is passed to settle before the recorded requests are examined. Mocks are built afresh per test
 * or case, but the region cache outlives them, which is why region tests must not share system
 * ids.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "home/home_lookups.hpp"
#include "home_mocks.hpp"
#include "state/universe_names.hpp"
#include "static_data_fixture.hpp"

using namespace orvelle;
using namespace std::chrono_literals;
using testkit::Scripted;

namespace {

// Callers may write *client() inline: the temporary shared_ptr lives until the end of the full
// expression, so the reference stays valid for that call. Tests making several region lookups hold
// the pointer in a local.
std::shared_ptr<util::http::Client> client(std::chrono::milliseconds timeout = 3s) { return *home::home_http_client(timeout); }

// A body that is not a JSON array of integers makes the parse or the conversion throw, which gtest
// reports as a failure of the calling test.
std::vector<std::int64_t> posted_ids(const testkit::RecordedRequest& request) {
    return nlohmann::json::parse(request.body).get<std::vector<std::int64_t>>();
}

// Keeps the order in which the server lists its requests, so index 0 is the first chunk posted and
// index 1 the second.
std::vector<testkit::RecordedRequest> requests_to(const testkit::MockServer& server, const std::string& path) {
    std::vector<testkit::RecordedRequest> out;
    for (auto& r : server.requests())
        if (r.path == path) out.push_back(r);
    return out;
}

}  // namespace

TEST(HomeClient, SendsItsOwnUserAgent) {
    testkit::HomeMocks mocks;
    mocks.system_kills[""] = {200, "[]"};
    home::fetch_system_kills(*client(), mocks.hosts().global_esi, std::nullopt);
    testkit::settle(mocks.esi, 1);
    auto seen = mocks.esi.requests();
    // ASSERT rather than EXPECT, because the lines below index seen[0].
    ASSERT_EQ(seen.size(), 1u);
    // The match is exact, version number included, so a change to the client's agent string has to
    // be made here too.
    EXPECT_EQ(seen[0].headers.find("User-Agent")->second, "Orvelle/0.36.7 (local tool)");
    EXPECT_EQ(seen[0].headers.find("Accept")->second, "application/json");
    EXPECT_EQ(seen[0].query, "");
}

TEST(HomeSystemKills, ReadsRowsInOrderAndFailsWholeOnOneBadRow) {
    struct Case {
        const char* name;
        Scripted reply;
        // Empty means the whole reply was refused. The first bad-row case starts with a valid
        // system 1, yet expects no rows at all, not a list holding just 1.
        std::vector<std::int64_t> systems;  // in the order returned
    };
    // The ids in the fixture case are not sorted, so the comparison also catches a reader that
    // reorders rows. 9223372036854775808 is 2^63, one more than a signed 64-bit integer can hold.
    const Case cases[] = {
        {"fixture with missing counts", {200, testkit::home_fixture("esi_system_kills.json")},
         {30002187, 30004759, 30000142, 30002659, 30045349, 30000001}},
        {"a row without system_id", {200, R"([{"system_id":1},{"npc_kills":3}])"}, {}},
        {"a count written as a float", {200, R"([{"system_id":1,"ship_kills":2.0}])"}, {}},
        {"a count written as text", {200, R"([{"system_id":1,"ship_kills":"2"}])"}, {}},
        {"a system id past 64 bits", {200, R"([{"system_id":9223372036854775808}])"}, {}},
        {"an object, not an array", {200, R"({"error":"x"})"}, {}},
        {"a 502 with an error body", {502, testkit::home_fixture("esi_error_502.json")}, {}},
        {"a 504 with an error body", {504, testkit::home_fixture("esi_error_504.json")}, {}},
        {"an HTML page", {200, "<html>hi</html>", 0ms, "text/html"}, {}},
        {"an empty body", {200, ""}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::HomeMocks mocks;
        mocks.system_kills["infinity"] = c.reply;
        auto rows = home::fetch_system_kills(*client(), mocks.hosts().cn_esi, "infinity");
        std::vector<std::int64_t> systems;
        for (const auto& r : rows) systems.push_back(r.system_id);
        EXPECT_EQ(systems, c.systems);
        // Exactly one request is expected for every case, so the 502 and 504 replies must not
        // trigger a retry.
        ASSERT_EQ(testkit::settle(mocks.cn_esi, 1), 1u);
        EXPECT_EQ(mocks.cn_esi.requests().at(0).query, "datasource=infinity");
    }
    testkit::HomeMocks mocks;
    mocks.system_kills[""] = {200, testkit::home_fixture("esi_system_kills.json")};
    auto rows = home::fetch_system_kills(*client(), mocks.hosts().global_esi, std::nullopt);
    ASSERT_EQ(rows.size(), 6u);
    // By the order checked in the table above, rows[2] is system 30000142 and rows[3] is 30002659.
    EXPECT_EQ(rows[2].npc_kills, 95);
    EXPECT_EQ(rows[2].ship_kills, 0);  // missing reads as 0
    EXPECT_EQ(rows[3].pod_kills, 4);
}

TEST(HomeSystemKills, ReadsThousandsOfRowsWithCountsMissing) {
    nlohmann::json rows = nlohmann::json::array();
    for (int i = 0; i < 4000; ++i) {
        // 7919 and 9000 share no factor, so the 4000 ids are distinct, and they jump about: i = 1
        // gives 30007920 and i = 2 gives 30006839.
        nlohmann::json row = {{"system_id", 30000001 + (i * 7919) % 9000}, {"ship_kills", i % 11}};
        // Every third row lacks npc_kills and every fifth lacks pod_kills, so multiples of 15 lack
        // both.
        if (i % 3) row["npc_kills"] = i;
        if (i % 5) row["pod_kills"] = 1;
        rows.push_back(row);
    }
    testkit::HomeMocks mocks;
    mocks.system_kills["serenity"] = {200, rows.dump()};
    auto read = home::fetch_system_kills(*client(), mocks.hosts().cn_esi, "serenity");
    ASSERT_EQ(read.size(), 4000u);
    // The samples cover each mix of missing counts: row 0 lacks both, row 1 has both, row 5 lacks
    // only pod_kills, and row 3999 lacks only npc_kills. Row 3999 should read as system 30006082
    // with 6 ship kills and 1 pod kill.
    for (std::size_t i : {0u, 1u, 5u, 3999u}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(read[i].system_id, 30000001 + (static_cast<std::int64_t>(i) * 7919) % 9000);
        EXPECT_EQ(read[i].npc_kills, i % 3 ? static_cast<std::int64_t>(i) : 0);
        EXPECT_EQ(read[i].pod_kills, i % 5 ? 1 : 0);
        EXPECT_EQ(read[i].ship_kills, static_cast<std::int64_t>(i % 11));
    }
}

TEST(HomeNames, SendsNothingForIdsOfZeroOrBelow) {
    testkit::HomeMocks mocks;
    std::vector<std::int64_t> ids = {0, -5};
    EXPECT_TRUE(home::home_resolve_names(*client(), mocks.hosts().global_esi, std::nullopt, ids).empty());
    // With both ids dropped, no request may go out, not even one posting an empty list.
    EXPECT_EQ(testkit::settle(mocks.esi, 0), 0u);
}

TEST(HomeNames, ChunksNineHundredInTheOrderGivenAndSkipsAFailedChunk) {
    testkit::HomeMocks mocks;
    std::vector<std::int64_t> ids(901);
    std::iota(ids.rbegin(), ids.rend(), 1);  // 901 … 1, not sorted ascending
    // The list now starts 901, 900, 899, -1, 898. Placing the bad id inside the first 900 shows
    // that filtering comes before chunking: the other way round, the first post would carry only
    // 899 ids.
    ids.insert(ids.begin() + 3, -1);
    for (auto id : ids)
        if (id > 0) mocks.names[id] = "n" + std::to_string(id);
    auto names = home::home_resolve_names(*client(), mocks.hosts().cn_esi, "serenity", ids);
    testkit::settle(mocks.cn_esi, 2);
    auto posts = requests_to(mocks.cn_esi, "/latest/universe/names/");
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[0].query, "datasource=serenity");
    EXPECT_EQ(posts[0].headers.find("Content-Type")->second, "application/json");
    auto first = posted_ids(posts[0]);
    ASSERT_EQ(first.size(), 900u);
    EXPECT_EQ(first.front(), 901);
    EXPECT_EQ(first[3], 898);  // the -1 was dropped, the order kept
    // 901 valid ids split into 900 and 1, and as the order is descending the one left over is id
    // 1.
    EXPECT_EQ(posted_ids(posts[1]), std::vector<std::int64_t>{1});
    EXPECT_EQ(names.size(), 901u);
    EXPECT_EQ(names.at(1), "n1");

    // The same ids with one unknown id in the first chunk: only the second chunk's names come back.
    testkit::HomeMocks failing;
    failing.names = mocks.names;
    // The first chunk holds 901 down to 2, so 500 falls in it and costs all 900 of its names. The
    // second chunk must still be sent, hence two requests below.
    failing.unknown_ids = {500};
    names = home::home_resolve_names(*client(), failing.hosts().global_esi, std::nullopt, ids);
    ASSERT_EQ(testkit::settle(failing.esi, 2), 2u);
    EXPECT_EQ(requests_to(failing.esi, "/latest/universe/names/")[0].query, "");
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names.at(1), "n1");
}

TEST(HomeNames, ReadsTheNamesReplyStrictly) {
    struct Case {
        const char* name;
        std::string body;
        // nullopt means the reply is refused as a whole, which differs from a valid reply with
        // zero names.
        std::optional<std::size_t> count;
    };
    const Case cases[] = {
        {"fixture", testkit::home_fixture("esi_names.json"), 7},
        {"error object", testkit::home_fixture("esi_names_404.json"), std::nullopt},
        {"an id written as text", R"([{"id":"1","name":"a"}])", std::nullopt},
        {"an id written as a float", R"([{"id":1.0,"name":"a"}])", std::nullopt},
        {"a name that is not text", R"([{"id":1,"name":5}])", std::nullopt},
        {"no name", R"([{"id":1}])", std::nullopt},
        {"a later entry replaces", R"([{"id":1,"name":"a"},{"id":1,"name":"b"}])", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto names = state::read_universe_names(c.body);
        // Stops here on a mismatch, so c.count is known to be set wherever names is.
        ASSERT_EQ(names.has_value(), c.count.has_value());
        if (names) {
            EXPECT_EQ(names->size(), *c.count);
        }
    }
    // The table checks only the size, which is 1 whichever entry wins; this checks that the later
    // one does.
    EXPECT_EQ(state::read_universe_names(R"([{"id":1,"name":"a"},{"id":1,"name":"b"}])")->at(1), "b");
}

TEST(HomeRegions, FollowsTheChainCachesAndNeverCachesAFailure) {
    testkit::HomeMocks mocks;
    const std::int64_t system = 31000001;  // ids of this test only: the cache lives for the process
    // The fixtures link up: the system reply leads to constellation 20000020 and that reply to
    // region 10000002. The ids in the paths below must change along with the fixtures.
    mocks.chain["/universe/systems/31000001/"] = {200, testkit::home_fixture("esi_system.json")};
    mocks.chain["/universe/constellations/20000020/"] = {200, testkit::home_fixture("esi_constellation.json")};
    mocks.chain["/universe/regions/10000002/"] = {200, testkit::home_fixture("esi_region.json")};
    auto c = client();
    auto found = home::system_region_name(*c, mocks.hosts().cn_esi, system);
    ASSERT_TRUE(found);
    EXPECT_EQ(*found, (home::SystemRegion{10000002, "伏尔戈"}));
    ASSERT_EQ(testkit::settle(mocks.cn_esi, 3), 3u);
    auto seen = mocks.cn_esi.requests();
    EXPECT_EQ(seen[0].query, "datasource=serenity");
    // The region request also asks for Chinese, as the name is taken from that reply; the system
    // request above carries the datasource alone.
    EXPECT_EQ(seen[2].query, "datasource=serenity&language=zh");
    // A cached system asks nothing.
    EXPECT_EQ(home::system_region_name(*c, mocks.hosts().cn_esi, system), found);
    // The count is cumulative, so staying at 3 proves the second lookup came from the cache.
    EXPECT_EQ(testkit::settle(mocks.cn_esi, 3), 3u);
}

TEST(HomeRegions, AnErrorReplyAtAnyStepReturnsNothingAndAsksAgainNextTime) {
    struct Case {
        const char* name;
        std::int64_t system;
        std::map<std::string, Scripted> chain;
        // Requests made by one lookup, up to and including the step that fails: a constellation
        // error gives 2, since the region is never asked for.
        std::size_t requests;
    };
    auto sys = testkit::home_fixture("esi_system.json");
    auto con = testkit::home_fixture("esi_constellation.json");
    // Each case has its own system id, so a result wrongly cached by one case cannot affect
    // another. In the region 502 case the body does hold a name, which shows that the status
    // decides.
    const Case cases[] = {
        {"systems 502 with an error body", 31000101, {{"/universe/systems/31000101/", {502, testkit::home_fixture("esi_error_502.json")}}}, 1},
        {"systems reply without constellation_id", 31000102, {{"/universe/systems/31000102/", {200, R"({"system_id":1})"}}}, 1},
        {"constellation 504", 31000103,
         {{"/universe/systems/31000103/", {200, sys}}, {"/universe/constellations/20000020/", {504, testkit::home_fixture("esi_error_504.json")}}}, 2},
        {"region 502 even with a name in its body", 31000104,
         {{"/universe/systems/31000104/", {200, sys}}, {"/universe/constellations/20000020/", {200, con}},
          {"/universe/regions/10000002/", {502, R"({"error":"x","name":"伪"})"}}}, 3},
        {"region not JSON", 31000105,
         {{"/universe/systems/31000105/", {200, sys}}, {"/universe/constellations/20000020/", {200, con}},
          {"/universe/regions/10000002/", {200, "<html>"}}}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testkit::HomeMocks mocks;
        mocks.chain = c.chain;
        auto http = client();
        EXPECT_FALSE(home::system_region_name(*http, mocks.hosts().cn_esi, c.system));
        EXPECT_EQ(testkit::settle(mocks.cn_esi, c.requests), c.requests);
        EXPECT_FALSE(home::system_region_name(*http, mocks.hosts().cn_esi, c.system));
        // Doubling means the retry starts from the system again: a region failure goes from 3
        // requests to 6, so the earlier steps that succeeded are not remembered either.
        EXPECT_EQ(testkit::settle(mocks.cn_esi, 2 * c.requests), 2 * c.requests);  // nothing was cached
    }
}

TEST(HomeRegions, ARegionReplyWithoutANameKeepsTheUnknownRegion) {
    testkit::HomeMocks mocks;
    // ids of this test only: the cache lives for the process, and the serenity feed tests use 31000200–31000219
    mocks.chain["/universe/systems/31000301/"] = {200, testkit::home_fixture("esi_system.json")};
    mocks.chain["/universe/constellations/20000020/"] = {200, testkit::home_fixture("esi_constellation.json")};
    // A name of 7 is valid JSON but not text, so the lookup still succeeds with the real region id
    // and a placeholder name, unlike the non-JSON reply above.
    mocks.chain["/universe/regions/10000002/"] = {200, R"({"region_id":10000002,"name":7})"};
    auto http = client();
    EXPECT_EQ(home::system_region_name(*http, mocks.hosts().cn_esi, 31000301), (home::SystemRegion{10000002, "未知区域"}));
    EXPECT_EQ(home::system_region_name(*http, mocks.hosts().cn_esi, 31000301), (home::SystemRegion{10000002, "未知区域"}));
    // Still 3 after two lookups, so the placeholder result is cached like a real name.
    EXPECT_EQ(testkit::settle(mocks.cn_esi, 3), 3u);
}

TEST(HomeShipNames, FallsBackWithoutAChineseName) {
    // Declared before sde so that it is destroyed after it.
    testkit::TempDir dir;
    // One name gets blanks around it and the other becomes nothing but blanks, to show that blanks
    // count when judging whether a name is empty but are not trimmed from a usable one.
    auto sde = testkit::open_fixture_sde(dir, "UPDATE types SET name_cn = ' 武士 I ' WHERE type_id = 2486;"
                                              "UPDATE types SET name_cn = '  ' WHERE type_id = 486;");
    struct Case {
        std::int64_t id;
        const char* name;
    };
    // Ids of zero or below get a fixed text without a number, while a positive id with no usable
    // name keeps its number in the fallback.
    const Case cases[] = {
        {0, "未知舰船"}, {-1, "未知舰船"}, {670, "太空舱"}, {587, "裂谷级"},
        {2486, " 武士 I "},        // as stored, blanks included
        {486, "舰船 #486"},        // blank Chinese name
        {74386, "舰船 #74386"},    // no Chinese name
        {999999999, "舰船 #999999999"},  // not in the static data
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(home::ship_display_name(*sde, c.id), c.name);
    }
}
