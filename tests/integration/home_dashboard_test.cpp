/*
 * Builds home dashboards from scripted local servers, a fixture static database and a clock fixed
 * at kNow, then checks the merged result field by field. Replies have to be scripted before a
 * build, because the build itself sends the requests. Table-driven tests make a new Scene for each
 * row, while the others use the one their fixture inherits. The last test goes through the
 * dispatcher instead, where the hosts come from process settings, so the environment must name the
 * mocks before those settings are first read.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <future>

#include "app/command_table.hpp"
#include "core/dispatcher.hpp"
#include "home/dashboard.hpp"
#include "home/tranquility_feed.hpp"
#include "home_mocks.hpp"
#include "static_data_fixture.hpp"
#include "util/worker_pool.hpp"

using namespace orvelle;
using namespace std::chrono_literals;
using testkit::Scripted;
using testkit::ZkbKillSpec;

namespace {

constexpr std::int64_t kNow = 1714564800;  // 2024-05-01T12:00:00Z
constexpr std::int64_t kForge = 10000002, kDomain = 10000043, kHeimatar = 10000030;
constexpr std::int64_t kJita = 30000142, kAmarr = 30002187, kDodixie = 30002659, kRens = 30002510, kHek = 30002053;

// One dashboard's world: its mocks, static data and a clock standing at kNow.
struct Scene {
    testkit::HomeMocks mocks;
    testkit::TempDir dir;
    // Members are initialised in declaration order, so dir has to stand above sde: the database is
    // opened from that folder. Destruction runs the other way, and this handle is dropped before
    // the folder.
    std::shared_ptr<staticdata::SdeDb> sde = testkit::open_fixture_sde(dir);
    util::FixedClock clock{kNow};

    home::HomeEnv env() { return {.hosts = mocks.hosts(), .clock = clock, .timeout = 5s}; }
    // A failed build is recorded with EXPECT and answered with an empty dashboard, because ASSERT
    // macros need a function returning void. The caller's checks therefore still run after a
    // failure, and their messages follow the real error.
    home::HomeDashboard build(std::string_view server, std::string_view cookie = "") {
        auto d = home::build_home_dashboard(*sde, server, cookie, env());
        EXPECT_TRUE(d.has_value()) << (d ? "" : d.error());
        return d ? *d : home::HomeDashboard{};
    }
    // Replaces whatever the region was set to answer, so a second call for the same region does
    // not add to the first.
    void feed(std::int64_t region, const std::vector<ZkbKillSpec>& kills) { mocks.zkb_regions[region] = {200, testkit::zkb_feed(kills)}; }
};

// Inheriting Scene lets a test body use mocks, env() and build() directly, and GoogleTest makes a
// new fixture object for each test.
struct Dashboard : ::testing::Test, Scene {};

// Keeps the dashboard's order, so comparing the result with a list checks the sorting as well as
// the ids.
std::vector<std::int64_t> kill_ids(const home::HomeDashboard& d) {
    std::vector<std::int64_t> ids;
    for (const auto& k : d.kills) ids.push_back(k.killmail_id);
    return ids;
}

std::vector<std::pair<std::int64_t, std::int64_t>> region_rows(const home::HomeDashboard& d) {
    std::vector<std::pair<std::int64_t, std::int64_t>> rows;
    for (const auto& r : d.regions) rows.emplace_back(r.region_id, r.kills);
    return rows;
}

std::vector<std::pair<std::int64_t, std::int64_t>> battle_rows(const home::HomeDashboard& d) {
    std::vector<std::pair<std::int64_t, std::int64_t>> rows;
    for (const auto& b : d.battles) rows.emplace_back(b.system_id, b.kills);
    return rows;
}

// The reference points into d, which must outlive it. A missing id throws, which fails the test,
// so no caller goes on with a kill that is not there.
const home::HomeKill& kill_of(const home::HomeDashboard& d, std::int64_t id) {
    for (const auto& k : d.kills)
        if (k.killmail_id == id) return k;
    throw std::runtime_error("no kill " + std::to_string(id));
}

}  // namespace

// ---- Tranquility: the fourteen zKillboard feeds, end to end at a fixed time ----

struct TranquilityCase {
    const char* name;
    // Runs on a new Scene before the build, so it can only script replies and names.
    std::function<void(Scene&)> setup;
    // An ASSERT that fails in here leaves just this function, and the loop goes on to the next
    // case.
    std::function<void(const home::HomeDashboard&)> check;
};

// Each row scripts its feeds, builds once and checks the outcome. The server's id and label are
// the same for all rows and are checked in the loop.
TEST_F(Dashboard, TranquilityBranchEndToEnd) {
    const TranquilityCase cases[] = {
        {"order and cut, totals counting every kill",
         [](Scene& t) {
             std::vector<ZkbKillSpec> forge, domain, heimatar;
             // The times place the groups. Newest are 2001 and 2000 at 10 s ago, then the domain
             // kills from 1971 to 2000 s ago, then these forty from 2961 to 3000 s ago, then
             // heimatar from 3500 s ago. That makes 2 + 30 + 40 = 72 rows, which leaves 8 of the
             // 80 places for heimatar: 4000 to 4007.
             for (int i = 0; i < 40; ++i) forge.push_back({.id = 1000 + i, .time = kNow - 3000 + i, .system = kJita, .value = 10});
             forge.push_back({.id = 2001, .time = kNow - 10, .system = kJita});  // two at the same time, feed order kept
             forge.push_back({.id = 2000, .time = kNow - 10, .system = kJita});
             for (int i = 0; i < 30; ++i) domain.push_back({.id = 3000 + i, .time = kNow - 2000 + i, .system = kAmarr, .value = 1});
             for (int i = 0; i < 13; ++i) heimatar.push_back({.id = 4000 + i, .time = kNow - 3500 - i, .system = kRens});
             heimatar.push_back({.id = 4999, .time = 0, .system = kRens});  // no time: sorts last
             t.feed(kForge, forge);
             t.feed(kDomain, domain);
             t.feed(kHeimatar, heimatar);
         },
         [](const home::HomeDashboard& d) {
             ASSERT_EQ(d.kills.size(), 80u);
             // The totals are taken before the cut to 80: 42 + 30 + 14 = 86 kills. The value is 40
             // × 10 + 30 × 1 = 430, since kills given no value add nothing.
             EXPECT_EQ(d.totals.kills, 86);
             EXPECT_DOUBLE_EQ(d.totals.value.value_or(-1), 430);
             EXPECT_EQ(d.totals.active_systems, 3);
             EXPECT_EQ(region_rows(d), (std::vector<std::pair<std::int64_t, std::int64_t>>{{kForge, 42}, {kDomain, 30}, {kHeimatar, 14}}));
             EXPECT_EQ(d.regions[0].region_name, "锻炉（吉他）");
             EXPECT_DOUBLE_EQ(d.regions[0].value, 400);
             EXPECT_EQ(d.kills[0].killmail_id, 2001);
             EXPECT_EQ(d.kills[1].killmail_id, 2000);
             EXPECT_EQ(d.kills[2].killmail_id, 3029);
             // Equal neighbours are allowed because 2001 and 2000 share one time.
             for (std::size_t i = 1; i < d.kills.size(); ++i) EXPECT_GE(d.kills[i - 1].time, d.kills[i].time);
             EXPECT_EQ(d.kills.back().killmail_id, 4007);  // 4008… and the undated kill are cut
         }},
        {"names: fixed table first, then ESI, then #id; only the first final blow",
         [](Scene& t) {
             // Jita is named here although the fixed table has it too. The dashboard must show the
             // table's name, so a lookup that asked ESI first would be noticed.
             t.mocks.names = {{kJita, "Jita"}, {30045349, "Onnamon"}, {2114000001, "Victim"}, {1000009, "Corp"},
                              {99000006, "Alliance"}, {2119000001, "Killer"}, {2119000002, "Second Killer"}};
             // Kill 1 lists three attackers, and the second is the first with a final blow, so
             // "Killer" wins over "Second Killer". In kill 2 the first final blow has no character
             // id, and the search must not move on to the named pilot after it. Kill 3 has a
             // system, ship and victim that neither the table nor ESI can name.
             t.feed(kForge, {{.id = 1, .time = kNow - 5000, .system = kJita, .ship = 587, .victim = 2114000001, .corp = 1000009,
                              .alliance = 99000006, .attackers = {{2119000009, false}, {2119000001, true}, {2119000002, true}}, .value = 5.5},
                             {.id = 2, .time = kNow - 5001, .system = 30045349, .ship = 670, .corp = 1000009,
                              .attackers = {{std::nullopt, true}, {2119000002, true}}},
                             {.id = 3, .time = kNow - 5002, .system = 30099999, .ship = 74386, .victim = 2114999999}});
         },
         [](const home::HomeDashboard& d) {
             ASSERT_EQ(d.kills.size(), 3u);
             const auto& a = kill_of(d, 1);
             EXPECT_EQ(a.system_name, "吉他");
             EXPECT_EQ(a.region_name, "锻炉（吉他）");
             EXPECT_EQ(a.ship_name, "裂谷级");
             EXPECT_EQ(a.ship_type_id, 587);
             EXPECT_EQ(a.victim_name, "Victim");
             EXPECT_EQ(a.victim_corp, "Corp");
             EXPECT_EQ(a.victim_alliance, "Alliance");
             EXPECT_EQ(a.final_blow, "Killer");
             // All attackers count here, not just those with a final blow.
             EXPECT_EQ(a.attackers, 3);
             EXPECT_DOUBLE_EQ(a.value, 5.5);
             EXPECT_FALSE(a.killmail_hash);
             const auto& b = kill_of(d, 2);
             EXPECT_EQ(b.system_name, "Onnamon");
             EXPECT_EQ(b.ship_name, "太空舱");
             EXPECT_EQ(b.victim_name, "未知飞行员");
             EXPECT_EQ(b.victim_alliance, "");
             EXPECT_EQ(b.final_blow, "—");  // the first final blow has no character
             EXPECT_DOUBLE_EQ(b.value, 0);
             const auto& c = kill_of(d, 3);
             EXPECT_EQ(c.system_name, "#30099999");
             EXPECT_EQ(c.ship_name, "舰船 #74386");
             EXPECT_EQ(c.victim_name, "未知飞行员");  // ESI does not know the pilot
             EXPECT_EQ(c.victim_corp, "");
             EXPECT_EQ(c.final_blow, "—");
             EXPECT_EQ(c.attackers, 0);
         }},
        {"clusters: 900 s inclusive, more than 3 kills or 2.0e9",
         [](Scene& t) {
             // Jita stays below both limits: 3 kills are not more than 3, and 0.6e9 + 0.6e9 +
             // 0.7e9 = 1.9e9 is under 2.0e9. Dodixie has a single kill but passes on value alone,
             // at exactly 2.0e9 and exactly 900 s. Hek's 9e9 would pass too, but a kill without a
             // time is never recent.
             t.feed(kForge, {{.id = 1, .time = kNow - 100, .system = kJita, .value = 0.6e9},
                             {.id = 2, .time = kNow - 200, .system = kJita, .value = 0.6e9},
                             {.id = 3, .time = kNow - 300, .system = kJita, .value = 0.7e9},
                             {.id = 4, .time = kNow - 900, .system = kDodixie, .value = 2.0e9},
                             {.id = 5, .time = 0, .system = kHek, .value = 9e9}});
             // The fourth Amarr kill is exactly 900 s old. It has to count, or the system would
             // stop at 3 and form no cluster.
             t.feed(kDomain, {{.id = 11, .time = kNow - 10, .system = kAmarr}, {.id = 12, .time = kNow - 20, .system = kAmarr},
                              {.id = 13, .time = kNow - 30, .system = kAmarr}, {.id = 14, .time = kNow - 900, .system = kAmarr}});
             // The mirror case: one of four kills is 901 s old, so Rens is left with 3 kills and
             // no value, and does not show up.
             t.feed(kHeimatar, {{.id = 21, .time = kNow - 901, .system = kRens}, {.id = 22, .time = kNow - 900, .system = kRens},
                                {.id = 23, .time = kNow - 900, .system = kRens}, {.id = 24, .time = kNow - 900, .system = kRens}});
             t.mocks.system_kills[""] = {200, testkit::system_kills_json({{30000001, 0, 50, 0}})};  // never the fallback
         },
         [](const home::HomeDashboard& d) {
             EXPECT_EQ(battle_rows(d), (std::vector<std::pair<std::int64_t, std::int64_t>>{{kAmarr, 4}, {kDodixie, 1}}));
             ASSERT_EQ(d.battles.size(), 2u);
             EXPECT_EQ(d.battles[0].system_name, "艾玛");
             EXPECT_EQ(d.battles[0].region_name, "多美（艾玛）");
             // A cluster takes the time of its newest kill, here the one 10 s ago and not the one
             // 900 s ago.
             EXPECT_EQ(d.battles[0].time, kNow - 10);
             EXPECT_EQ(d.battles[0].title, "艾玛 近期连续爆发战斗");
             EXPECT_EQ(d.battles[0].url, "");
             EXPECT_DOUBLE_EQ(d.battles[1].value, 2.0e9);
             EXPECT_EQ(d.totals.battles, 2);
             EXPECT_EQ(d.fetched_at, kNow);
         }},
        {"fallback: the first five ESI rows with ship kills, in ESI's order",
         [](Scene& t) {
             // At 3000 s this kill is too old for a cluster, so the fallback is used. It still
             // ties system 30000002 to a region, which is how "Two" gets a region name further
             // down while "Six" has none.
             t.feed(kForge, {{.id = 1, .time = kNow - 3000, .system = 30000002}});
             t.mocks.names = {{30000002, "Two"}, {30000006, "Six"}};
             // The numbers after each system id are NPC, ship and pod kills. The first row has no
             // ship kills and is passed over, and the next five fill the list. The last row is
             // left out although its 4 beats three of those kept, because the choice is made
             // before any sorting.
             t.mocks.system_kills[""] = {200, testkit::system_kills_json({{30000001, 9, 0, 0}, {30000002, 0, 2, 0}, {30000003, 0, 7, 0},
                                                                          {30000004, 0, 1, 0}, {30000005, 0, 3, 0}, {30000006, 0, 9, 0},
                                                                          {30000007, 0, 4, 0}})};
         },
         [](const home::HomeDashboard& d) {
             // The five chosen rows are then shown by ship kills, highest first: 9, 7, 3, 2, 1.
             EXPECT_EQ(battle_rows(d), (std::vector<std::pair<std::int64_t, std::int64_t>>{
                                           {30000006, 9}, {30000003, 7}, {30000005, 3}, {30000002, 2}, {30000004, 1}}));
             ASSERT_EQ(d.battles.size(), 5u);
             EXPECT_EQ(d.battles[0].system_name, "Six");
             EXPECT_EQ(d.battles[0].region_name, "");  // no zKillboard kill there
             EXPECT_EQ(d.battles[0].title, "近 1 小时舰船击杀 9 艘");
             // The ESI rows bring neither a time nor a value, so the battle gets the clock's time
             // and a value of 0.
             EXPECT_EQ(d.battles[0].time, kNow);
             EXPECT_DOUBLE_EQ(d.battles[0].value, 0);
             EXPECT_EQ(d.battles[3].system_name, "Two");
             EXPECT_EQ(d.battles[3].region_name, "锻炉（吉他）");
             EXPECT_EQ(d.battles[1].system_name, "#30000003");
             // Ratting looks at NPC kills instead, and 30000001 is the one row that has any.
             ASSERT_EQ(d.ratting.size(), 1u);
             EXPECT_EQ(d.ratting[0].system_id, 30000001);
         }},
        {"bad feeds empty only their own region",
         [](Scene& t) {
             // Two regions answer properly, this one and 10000042, whose reply comes 300 ms late.
             // The others each fail in their own way: an error status, cut-off JSON, a kill
             // without a victim, HTML sent with status 200, a fractional killmail id and endless
             // nesting.
             t.mocks.zkb_regions[kForge] = {200, testkit::home_fixture("zkb_region_forge.json")};
             t.mocks.zkb_regions[kDomain] = {502, testkit::home_fixture("zkb_region_502.html"), 0ms, "text/html"};
             t.mocks.zkb_regions[kHeimatar] = {200, testkit::home_fixture("zkb_region_truncated.json")};
             t.mocks.zkb_regions[10000032] = {200, testkit::home_fixture("zkb_region_no_victim.json")};
             t.mocks.zkb_regions[10000042] = {200, testkit::zkb_feed({{.id = 77, .time = kNow - 60, .system = kHek}}), 300ms};
             t.mocks.zkb_regions[10000060] = {200, "<html>maintenance</html>", 0ms, "text/html"};
             t.mocks.zkb_regions[10000018] = {200, R"([{"killmail_id":1.5,"solar_system_id":1,"victim":{"ship_type_id":1}}])"};
             // Five thousand brackets that never close are invalid JSON, and nested deeply enough
             // to strain a parser that recurses. It must come out as an empty region like the
             // rest.
             t.mocks.zkb_regions[10000055] = {200, std::string(5000, '[')};
             t.mocks.names = {{2114000001, "Aura Tester"}, {2119000001, "Final Blow Pilot"}};
         },
         [](const home::HomeDashboard& d) {
             auto ids = kill_ids(d);
             // Sorted by id, so this check does not depend on the kills' times.
             std::sort(ids.begin(), ids.end());
             EXPECT_EQ(ids, (std::vector<std::int64_t>{77, 117000001, 117000002, 117000003}));
             EXPECT_EQ(region_rows(d), (std::vector<std::pair<std::int64_t, std::int64_t>>{{kForge, 3}, {10000042, 1}}));
             const auto& forge = kill_of(d, 117000001);
             EXPECT_EQ(forge.victim_name, "Aura Tester");
             EXPECT_EQ(forge.final_blow, "Final Blow Pilot");
             // Cuts the URL at "/kill/" and puts the expected ending back, which checks the path
             // without fixing the host.
             EXPECT_EQ(forge.url, forge.url.substr(0, forge.url.find("/kill/")) + "/kill/117000001/");
             // 300 s before kNow.
             EXPECT_EQ(forge.time, 1714564500);
             EXPECT_DOUBLE_EQ(kill_of(d, 117000003).value, 0);  // totalValue null
         }},
        {"every feed down still answers",
         [](Scene& t) {
             // zkb_default answers the regions that have no reply of their own. This case scripts
             // none, so all fourteen feeds fail alike.
             t.mocks.zkb_default = {502, testkit::home_fixture("zkb_region_502.html"), 0ms, "text/html"};
             t.mocks.system_kills[""] = {200, testkit::home_fixture("esi_system_kills.json")};
         },
         [](const home::HomeDashboard& d) {
             EXPECT_TRUE(d.kills.empty());
             EXPECT_TRUE(d.regions.empty());
             // The killboard's totals are unknown, not 0: null in the answer.
             EXPECT_EQ(d.totals.kills, std::nullopt);
             EXPECT_EQ(d.totals.value, std::nullopt);
             EXPECT_EQ(d.totals.active_systems, std::nullopt);
             ASSERT_EQ(d.ratting.size(), 3u);
             EXPECT_EQ(d.ratting[0].system_name, "1DQ1-A");  // 412, first of two with 412
             EXPECT_EQ(d.ratting[1].system_id, 30045349);
             EXPECT_EQ(d.ratting[2].system_name, "吉他");
             // The row has 412 NPC kills and still a total of 4, so total_kills leaves NPC kills
             // out.
             EXPECT_EQ(d.ratting[0].total_kills, 4);
             EXPECT_EQ(d.ratting[0].region_name, "");
             // With no killboard kills there can be no clusters, so the battles come from ESI's
             // ship kills as in the fallback case.
             EXPECT_EQ(battle_rows(d), (std::vector<std::pair<std::int64_t, std::int64_t>>{{kDodixie, 7}, {30004759, 3}, {kAmarr, 2}}));
             // Every feed failed: the note says so and what it kept, and the killboard's parts are marked missing.
             EXPECT_EQ(d.source_note, "数据源：zKillboard 击杀榜 + CCP ESI 系统击杀（近 1 小时）。zKillboard 击杀榜返回错误状态 HTTP 502，"
                                      "击杀列表、区域统计与击杀总数暂缺。已保留CCP ESI 系统击杀的数据");
             ASSERT_EQ(d.unavailable.size(), 3u);
             EXPECT_EQ(d.unavailable[0].part, "kills");
             EXPECT_EQ(d.unavailable[0].text, "zKillboard 击杀榜返回错误状态 HTTP 502，未取得数据");
             // The mode tells which kind of feed the server has, so it stays "killmail" even when
             // no kill arrived.
             EXPECT_EQ(d.feed_mode, "killmail");
             EXPECT_TRUE(d.system_activity.empty());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Sharing one Scene would let region replies and names from an earlier case reach the next
        // one.
        Scene t;
        c.setup(t);
        auto d = t.build("tranquility");
        EXPECT_EQ(d.server_id, "tranquility");
        EXPECT_EQ(d.server_label, "宁静");
        c.check(d);
    }
}

TEST_F(Dashboard, TranquilityAsksAllFourteenFeedsAtOnce) {
    // The mock holds its replies until this many requests are waiting together. Asking one after
    // another would stall until the mock gives up, and the 4 s limit below, set under the 5 s
    // timeout from env(), would catch that.
    mocks.zkb_hold_until = home::kWatchedRegions.size();
    auto start = std::chrono::steady_clock::now();
    build("tranquility");
    EXPECT_EQ(mocks.zkb_most_in_flight.load(), 14u);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);  // not held until the mock's deadline
    auto seen = mocks.zkb.requests();
    ASSERT_EQ(seen.size(), 14u);
    std::set<std::string> paths;
    for (const auto& r : seen) {
        paths.insert(r.path);
        EXPECT_EQ(r.headers.find("Accept")->second, "application/json");
    }
    // Fourteen requests with fourteen different paths mean that no region was asked twice and none
    // was skipped.
    EXPECT_EQ(paths.size(), 14u);
    EXPECT_TRUE(paths.count("/api/kills/regionID/10000025/pastSeconds/3600/"));
}

// Two builds take up both workers of the pool. A build that queued more work on this pool and
// waited for it could never finish, and the 10 s waits turn such a deadlock into a failed
// assertion.
TEST_F(Dashboard, TwoDashboardsAtOnceFinishOnAPoolOfTwo) {
    // The delay of 150 ms keeps both builds in progress at the same time.
    mocks.zkb_default = {200, testkit::zkb_feed({{.id = 1, .time = kNow - 5, .system = kJita}}), 150ms};
    util::WorkerPool pool{2};
    std::promise<home::HomeDashboard> first, second;
    auto run = [this](std::promise<home::HomeDashboard>& out) {
        auto d = home::build_home_dashboard(*sde, "tranquility", "", env());
        // The promise is set even when the build fails, so the waiting side gets an empty
        // dashboard and a clear mismatch in the count, not a timeout.
        out.set_value(d ? *d : home::HomeDashboard{});
    };
    pool.post([&] { run(first); });
    pool.post([&] { run(second); });
    auto a = first.get_future(), b = second.get_future();
    ASSERT_EQ(a.wait_for(10s), std::future_status::ready);
    ASSERT_EQ(b.wait_for(10s), std::future_status::ready);
    // Each of the fourteen regions returns the same kill id 1. The total is a sum over the feeds,
    // without removing duplicates between them.
    EXPECT_EQ(a.get().totals.kills, 14);
    EXPECT_EQ(b.get().totals.kills, 14);
}

// ---- Dawn: the Zandrel service ----

TEST_F(Dashboard, DawnReadsTheLatestKillsAndRecentBattles) {
    mocks.zandrel_kills = {200, testkit::home_fixture("zandrel_latest_kills.json")};
    mocks.zandrel_overview = {200, testkit::home_fixture("zandrel_overview.json")};
    mocks.system_kills["infinity"] = {200, testkit::home_fixture("esi_system_kills.json")};
    mocks.names = {{kJita, "Jita"}};
    auto d = build("dawn");
    // Links are built from the service's base address, which here is the mock's own, so the
    // expected URLs are derived from it.
    auto base = mocks.zandrel.base_url();

    EXPECT_EQ(d.server_label, "曙光");
    EXPECT_EQ(d.feed_mode, "killmail");
    EXPECT_EQ(d.source_note, "数据源：Zandrel 曙光 KB + Infinity ESI 系统击杀（近 1 小时）");
    // Newest first: 88000002 at kNow, 88000001 at 300 s earlier, and 88000003, whose time could
    // not be read and became 0, at the end.
    EXPECT_EQ(kill_ids(d), (std::vector<std::int64_t>{88000002, 88000001, 88000003}));
    EXPECT_EQ(d.kills[0].time, 1714564800);
    EXPECT_EQ(d.kills[1].time, 1714564500);
    EXPECT_EQ(d.kills[2].time, 0);  // "T" separator
    EXPECT_EQ(d.kills[0].ship_type_id, 587);  // by its English name
    EXPECT_EQ(d.kills[1].ship_type_id, 587);  // by its Chinese name
    EXPECT_EQ(d.kills[1].ship_name, "裂谷级");
    EXPECT_EQ(d.kills[2].ship_name, "未知舰船");
    EXPECT_EQ(d.kills[2].ship_type_id, 0);
    EXPECT_EQ(d.kills[0].url, base + "/killmail/88000002");
    EXPECT_EQ(d.kills[2].url, "");
    EXPECT_EQ(d.kills[1].victim_alliance, "");  // null
    EXPECT_EQ(d.kills[2].final_blow, "");
    EXPECT_EQ(d.kills[2].attackers, 12);
    EXPECT_EQ(d.kills[1].region_name, "多美");
    EXPECT_EQ(region_rows(d), (std::vector<std::pair<std::int64_t, std::int64_t>>{{kForge, 2}, {kDomain, 1}}));
    EXPECT_EQ(d.regions[0].region_name, "伏尔戈");  // the region's first item
    EXPECT_EQ(d.totals.kills, 3);
    EXPECT_DOUBLE_EQ(d.totals.value.value_or(-1), 2050000.5);
    EXPECT_EQ(d.totals.active_systems, 2);

    ASSERT_EQ(d.ratting.size(), 3u);
    EXPECT_EQ(d.ratting[2].system_name, "Jita");     // ESI's name first on this server
    EXPECT_EQ(d.ratting[0].system_name, "1DQ1-A");   // the fixed table where ESI has none
    // Neither ESI's scripted names nor the fixed table knows this system, so its id is shown.
    EXPECT_EQ(d.ratting[1].system_name, "#30045349");

    // Newest start first: the future one, 10:00, 06:00 (exactly six hours); 05:59:59 and "soon" dropped.
    ASSERT_EQ(d.battles.size(), 3u);
    // The six-hour window has a lower end only, so a battle that starts after kNow is kept and
    // sorts first.
    EXPECT_EQ(d.battles[0].title, "未来");
    EXPECT_EQ(d.battles[0].system_name, "远方");
    EXPECT_EQ(d.battles[0].region_name, "");
    EXPECT_EQ(d.battles[1].title, "吉他会战");
    EXPECT_EQ(d.battles[1].system_name, "吉他(新)");  // from the page's last kill of that system
    EXPECT_EQ(d.battles[1].region_name, "伏尔戈(新)");
    EXPECT_EQ(d.battles[1].kills, 40);
    EXPECT_DOUBLE_EQ(d.battles[1].value, 4.2e10);
    EXPECT_EQ(d.battles[1].url, base + "/battle/501");
    // 7200 s before noon UTC is 10:00.
    EXPECT_EQ(d.battles[1].time, kNow - 7200);
    EXPECT_EQ(d.battles[2].title, "近期会战");
    EXPECT_EQ(d.battles[2].system_name, "未知星系");
    EXPECT_EQ(d.battles[2].system_id, 0);
    EXPECT_EQ(d.battles[2].url, "");
    EXPECT_EQ(d.totals.battles, 3);
    EXPECT_EQ(d.fetched_at, kNow);

    auto seen = mocks.zandrel.requests();
    ASSERT_EQ(seen.size(), 2u);
    for (const auto& r : seen) {
        SCOPED_TRACE(r.path);
        EXPECT_EQ(r.headers.find("Referer")->second, base + "/pvp");
        EXPECT_EQ(r.headers.find("Accept")->second, "application/json");
    }
    // The two are asked at once: their order is not fixed.
    auto latest = std::find_if(seen.begin(), seen.end(), [](const auto& r) { return r.path == "/api/pvp/latest-kills"; });
    // Stops here if the request was never made, since latest is dereferenced next.
    ASSERT_NE(latest, seen.end());
    EXPECT_EQ(latest->query, "page=1&pageSize=50&window=latest");
    // Two requests are expected at this ESI mock, and the first of them has to name the infinity
    // data source.
    EXPECT_EQ(testkit::settle(mocks.cn_esi, 2), 2u);
    EXPECT_EQ(mocks.cn_esi.requests()[0].query, "datasource=infinity");
}

TEST_F(Dashboard, DawnDropsAWholePageForOneBadItemAndKeepsTheRest) {
    struct Case {
        const char* name;
        Scripted kills;
        Scripted overview;
        // What must be left after the kill page is read: 0 when the page was refused, otherwise
        // its number of items.
        std::size_t kill_count;
        std::size_t battle_count;
    };
    // Starts one hour before kNow, well inside the six-hour window, so wherever this reply is used
    // exactly one battle has to appear.
    std::string battle = R"({"recentBattles":[{"title":"x","startTime":"2024-05-01T11:00:00Z","totalKills":3}]})";
    // A page is taken whole or not at all. In "no killmailId" the first item is good, yet the
    // count is 0 because the second one has no id. Null in a text field is accepted, while a
    // number there is not. The two replies are judged separately, so a refused kill page leaves
    // the battle standing and the other way round.
    const Case cases[] = {
        {"killmailId as text", {200, R"({"items":[{"killmailId":"1"}]})"}, {200, battle}, 0, 1},
        {"no killmailId", {200, R"({"items":[{"killmailId":1},{"shipName":"x"}]})"}, {200, battle}, 0, 1},
        {"a text field holding a number", {200, R"({"items":[{"killmailId":1,"victimName":5}]})"}, {200, battle}, 0, 1},
        {"nulls in text fields", {200, R"({"items":[{"killmailId":1,"victimName":null,"href":null}]})"}, {200, battle}, 1, 1},
        {"no items key", {200, R"({"total":0})"}, {200, battle}, 0, 1},
        {"overview 403", {200, R"({"items":[{"killmailId":1}]})"}, {403, R"({"message":"forbidden"})"}, 1, 0},
        {"latest kills 403", {403, "<html>denied</html>", 0ms, "text/html"}, {200, battle}, 0, 1},
        {"overview with a float totalKills", {200, R"({"items":[]})"},
         {200, R"({"recentBattles":[{"startTime":"2024-05-01T11:00:00Z","totalKills":3.5}]})"}, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene t;
        t.mocks.zandrel_kills = c.kills;
        t.mocks.zandrel_overview = c.overview;
        t.mocks.system_kills["infinity"] = {200, testkit::system_kills_json({{kJita, 5, 1, 1}})};
        auto d = t.build("dawn");
        EXPECT_EQ(d.kills.size(), c.kill_count);
        EXPECT_EQ(d.battles.size(), c.battle_count);
        // ESI is a third source, so its one ratting row has to survive whatever happens to the
        // service's two replies.
        EXPECT_EQ(d.ratting.size(), 1u);
    }
}

TEST_F(Dashboard, DawnKeepsTheEightNewestOfTenBattles) {
    nlohmann::json battles = nlohmann::json::array();
    // Since 7 and 10 share no factor, i * 7 % 10 gives each minute from 0 to 9 once, in the order
    // 0, 7, 4, 1, 8, 5, 2, 9, 6, 3. The battles arrive unsorted, and taking the first eight
    // without sorting would keep the wrong ones.
    for (int i = 0; i < 10; ++i)
        battles.push_back({{"title", "b" + std::to_string(i)}, {"startTime", testkit::rfc3339(kNow - 3600 + (i * 7 % 10) * 60)}});
    mocks.zandrel_overview = {200, nlohmann::json{{"recentBattles", battles}}.dump()};
    auto d = build("dawn");
    ASSERT_EQ(d.battles.size(), 8u);
    for (std::size_t i = 1; i < d.battles.size(); ++i) EXPECT_GT(d.battles[i - 1].time, d.battles[i].time);
    // Minutes 9 down to 2 are the eight newest, so minutes 0 and 1 drop out and the last battle
    // kept is the one at minute 2.
    EXPECT_EQ(d.battles.back().time, kNow - 3600 + 2 * 60);
}

// ---- The pilots on each kill: the source's own count, and none (null) where its reply gives none ----

TEST_F(Dashboard, EachKillShowsItsSourcesPilotCountOrNone) {
    using Counts = std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>>;
    struct Case {
        const char* name;
        const char* server;
        std::function<void(Scene&)> setup;
        Counts counts;  // kill id → pilots, in the dashboard's order
    };
    const Case cases[] = {
        {"tranquility: the killmail's attackers, an empty list counting 0, no list none", "tranquility",
         [](Scene& t) {
             // The four kills get older by 60 s each, so the dashboard's order matches the order
             // written here and the counts can be compared by position.
             auto listed = testkit::zkb_kill_json({.id = 1, .time = kNow - 60, .attackers = {{2119000001, true}, {2119000002, false}}});
             auto empty = testkit::zkb_kill_json({.id = 2, .time = kNow - 120});
             auto missing = testkit::zkb_kill_json({.id = 3, .time = kNow - 180});
             // Taking the key away differs from the empty list of kill 2: an empty list is a known
             // count of 0, a missing one is no count at all.
             missing.erase("attackers");
             auto null_list = testkit::zkb_kill_json({.id = 4, .time = kNow - 240});
             null_list["attackers"] = nullptr;
             t.mocks.zkb_regions[kForge] = {200, nlohmann::json::array({listed, empty, missing, null_list}).dump()};
         },
         {{1, 2}, {2, 0}, {3, std::nullopt}, {4, std::nullopt}}},
        {"dawn: the service's attackersCount, none where it is missing or null", "dawn",
         [](Scene& t) {
             // These are Beijing times, eight hours ahead of UTC, so 19:59 is 11:59 UTC, one
             // minute before kNow. Each later item is a minute older, which keeps the order 11,
             // 12, 13.
             t.mocks.zandrel_kills = {200, R"({"items":[
                 {"killmailId": 11, "timeBeijing": "2024-05-01 19:59:00", "attackersCount": 2},
                 {"killmailId": 12, "timeBeijing": "2024-05-01 19:58:00"},
                 {"killmailId": 13, "timeBeijing": "2024-05-01 19:57:00", "attackersCount": null}]})"};
         },
         {{11, 2}, {12, std::nullopt}, {13, std::nullopt}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scene t;
        c.setup(t);
        auto d = t.build(c.server);
        Counts got;
        for (const auto& k : d.kills) got.emplace_back(k.killmail_id, k.attackers);
        EXPECT_EQ(got, c.counts);
        // Checks the converted form too, where a known count is a number and an unknown one is
        // null.
        Json j = d;
        for (std::size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(got[i].first);
            if (got[i].second) EXPECT_EQ(j["kills"][i]["attackers"], *got[i].second);
            else EXPECT_TRUE(j["kills"][i]["attackers"].is_null());
        }
    }
}

TEST_F(Dashboard, DawnWithoutAConfiguredServiceSendsNothingToIt) {
    mocks.system_kills["infinity"] = {200, testkit::system_kills_json({{kJita, 5, 1, 1}})};
    auto e = env();
    e.hosts.zandrel = "";
    auto d = home::build_home_dashboard(*sde, "dawn", "", e);
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->kills.empty());
    EXPECT_TRUE(d->battles.empty());
    // Just the service's host was changed, so the ratting row from ESI shows that the other source
    // is still read.
    EXPECT_EQ(d->ratting.size(), 1u);
    EXPECT_EQ(mocks.zandrel.request_count(), 0u);
}

// ---- Serenity until its killboard is read: ratting, totals and the note ----

TEST_F(Dashboard, SerenityAnswersWithRattingTotalsAndTheNoteTheCookieChooses) {
    mocks.system_kills["serenity"] = {200, testkit::home_fixture("esi_system_kills.json")};
    mocks.names = {{kJita, "Jita"}};
    const char* without = "数据源：晨曦 ESI 系统击杀统计（KB 有真人验证；可在「设置 → 晨曦 KB」填入浏览器 Cookie 后显示逐条战损）";
    const char* with = "数据源：晨曦 ESI 系统击杀统计（已填 Cookie，但 KB 接口暂时不可用，稍后会自动重试）";
    struct Case {
        const char* cookie;
        const char* note;
    };
    // A cookie made of blanks counts as none, and that includes the tab and the ideographic space
    // U+3000, which a trim limited to ASCII would leave behind. Any other text selects the second
    // note, because the board below still refuses to answer.
    const Case cases[] = {{"", without}, {" \t\u3000", without}, {"sid=secret-value", with}};
    // The board answers with its human check, as the real one does without a browser's cookie.
    testkit::MockServer board;
    // The pattern matches every path, so whichever page of the board is asked for gets the 403.
    board.get(".*", [](const httplib::Request&, httplib::Response& res) {
        res.status = 403;
        res.set_content("<html>verify</html>", "text/html");
    });
    board.start();
    auto hosts = mocks.hosts();
    // The board is a server of this test alone, so its address goes into a local copy of the
    // hosts. This is also why the build below writes out its environment and does not call env().
    hosts.serenity_kb = board.base_url();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cookie);
        auto found = home::build_home_dashboard(*sde, "serenity", c.cookie, {.hosts = hosts, .clock = clock, .timeout = 5s});
        ASSERT_TRUE(found) << found.error();
        const auto& d = *found;
        EXPECT_EQ(d.server_label, "晨曦");
        EXPECT_EQ(d.feed_mode, "system");
        EXPECT_EQ(d.source_note, c.note);
        ASSERT_EQ(d.ratting.size(), 3u);
        EXPECT_EQ(d.ratting[2].system_name, "Jita");
        EXPECT_EQ(d.totals.kills, 2 + 4 + 0 + 11);
        EXPECT_EQ(d.totals.active_systems, 3);
        EXPECT_EQ(d.totals.value, std::nullopt);  // the statistics carry no values
        // The cookie is private to the user and must not come back in any field of the answer,
        // notes included.
        EXPECT_EQ(Json(d).dump().find("secret"), std::string::npos);
    }
    // Nor may it travel to a server it does not belong to, so the headers of all requests these
    // four received are searched. The board is not among them.
    for (const auto* server : {&mocks.esi, &mocks.cn_esi, &mocks.zkb, &mocks.zandrel})
        for (const auto& r : server->requests())
            for (const auto& [name, value] : r.headers) EXPECT_EQ(value.find("secret"), std::string::npos) << name;
}

// The first row overflows by itself, as the largest 64-bit value plus 5 pod kills, and adding the
// second row would overflow again. Signed overflow is undefined in C++, so the sums have to stop
// at the maximum.
TEST_F(Dashboard, SerenityCountsSaturateOnHostileCounts) {
    mocks.system_kills["serenity"] = {200, R"([{"system_id":1,"ship_kills":9223372036854775807,"pod_kills":5},
                                              {"system_id":2,"ship_kills":9223372036854775807,"npc_kills":1}])"};
    auto d = build("serenity");
    EXPECT_EQ(d.totals.kills, std::numeric_limits<std::int64_t>::max());
    // System 1 reports no NPC kills, so ratting holds system 2 alone.
    ASSERT_EQ(d.ratting.size(), 1u);
    EXPECT_EQ(d.ratting[0].total_kills, std::numeric_limits<std::int64_t>::max());
}

// ---- Dispatch and the answer's shape ----

TEST_F(Dashboard, UnknownServersFailWithTheIdAsSent) {
    // Ids are matched exactly: a capital letter, a space on either side or the display label is
    // refused. The message repeats the id unchanged, spaces included.
    for (const char* id : {"Tranquility", " dawn", "serenity ", "", "宁静"}) {
        SCOPED_TRACE(id);
        auto d = home::build_home_dashboard(*sde, id, "", env());
        ASSERT_FALSE(d);
        EXPECT_EQ(d.error(), std::string("未知服务器：") + id);
    }
    // The id is checked before these sources are asked for anything.
    EXPECT_EQ(mocks.esi.request_count() + mocks.cn_esi.request_count() + mocks.zkb.request_count(), 0u);
}

TEST_F(Dashboard, EverySourceDownStillAnswersForEachServer) {
    // These addresses point at port 1 of the local machine, where normally nothing listens, so
    // connections fail at once. The 2 s timeout limits the wait if they do not.
    home::HomeEnv down{.hosts = {"http://127.0.0.1:1/latest", "http://127.0.0.1:1/latest", "http://127.0.0.1:1",
                                 "http://127.0.0.1:1", "http://127.0.0.1:1"},
                       .clock = clock, .timeout = 2s};
    for (const char* server : {"tranquility", "dawn", "serenity"}) {
        SCOPED_TRACE(server);
        auto d = home::build_home_dashboard(*sde, server, "", down);
        ASSERT_TRUE(d) << d.error();
        EXPECT_TRUE(d->kills.empty() && d->regions.empty() && d->ratting.empty() && d->battles.empty() && d->system_activity.empty());
        // No source answered: every total unknown, and null in the JSON.
        EXPECT_EQ(d->totals.kills, std::nullopt);
        EXPECT_EQ(d->totals.value, std::nullopt);
        EXPECT_EQ(d->totals.active_systems, std::nullopt);
        // The battle count is unknown as well, since neither a killboard nor ESI answered. An
        // empty list of battles is not taken as a count of 0.
        EXPECT_EQ(d->totals.battles, std::nullopt);
        EXPECT_EQ(Json(*d)["totals"], (Json{{"kills", nullptr}, {"value", nullptr}, {"active_systems", nullptr}, {"battles", nullptr}}));
        // The time still comes from the clock, as it says when the dashboard was built and not
        // when a source replied.
        EXPECT_EQ(d->fetched_at, kNow);
        EXPECT_FALSE(d->source_note.empty());
    }
}

TEST(HomeDashboardJson, WritesKeysInRecordOrderAndLeavesAnAbsentHashOut) {
    home::HomeDashboard d;
    d.server_id = "dawn";
    d.kills.push_back({.killmail_id = 1});
    // The second kill has a hash and the first does not, which gives one object for each form of
    // the kill record.
    d.kills.push_back({.killmail_id = 2, .killmail_hash = "abc"});
    d.ratting.push_back({.system_id = 3});
    d.battles.push_back({.system_id = 4});
    d.regions.push_back({.region_id = 5});
    Json j = d;
    // Collects the keys as the object iterates them, so comparing vectors checks the order as
    // well. A JSON type that sorts its keys would put "battles" first and fail.
    auto keys = [](const Json& o) {
        std::vector<std::string> out;
        for (auto it = o.begin(); it != o.end(); ++it) out.push_back(it.key());
        return out;
    };
    using Keys = std::vector<std::string>;
    EXPECT_EQ(keys(j), (Keys{"server_id", "server_label", "fetched_at", "source_note", "feed_mode", "kills", "regions",
                             "ratting", "battles", "system_activity", "totals", "sources", "unavailable"}));
    Keys kill = {"killmail_id", "time", "region_name", "system_name", "ship_type_id", "ship_name", "victim_name",
                 "victim_corp", "victim_alliance", "final_blow", "value", "attackers", "url"};
    EXPECT_EQ(keys(j["kills"][0]), kill);
    // The optional key comes last, after "url", so the order of the other keys is the same with
    // and without it.
    kill.push_back("killmail_hash");
    EXPECT_EQ(keys(j["kills"][1]), kill);
    EXPECT_EQ(keys(j["regions"][0]), (Keys{"region_id", "region_name", "kills", "value"}));
    EXPECT_EQ(keys(j["ratting"][0]), (Keys{"system_id", "system_name", "region_name", "npc_kills", "ship_kills", "pod_kills", "total_kills"}));
    EXPECT_EQ(keys(j["battles"][0]), (Keys{"system_id", "system_name", "region_name", "kills", "value", "time", "title", "url"}));
    EXPECT_EQ(keys(j["totals"]), (Keys{"kills", "value", "active_systems", "battles"}));
    // With nothing in it, the activity list is still written as an array, so readers need no check
    // for null.
    EXPECT_TRUE(j["system_activity"].is_array());
}

// ---- Through the dispatcher, as the front end calls it ----

namespace {

// The command reads its hosts from the process's settings, read once: the mocks are made, and the
// environment pointed at them, before anything reads the settings.
testkit::HomeMocks& process_mocks() {
    // A static local is initialised once, on the first call. The object is never deleted, so the
    // servers keep running, and the addresses in the environment stay valid, until the process
    // ends.
    static testkit::HomeMocks* mocks = [] {
        auto* m = new testkit::HomeMocks;
        // The last argument, 1, replaces a value already in the environment, so a developer's own
        // setting cannot send the test to a real host.
        setenv("OVL_ESI_BASE_URL", m->esi.base_url().c_str(), 1);
        setenv("OVL_ESI_CN_BASE_URL", m->cn_esi.base_url().c_str(), 1);
        setenv("OVL_ZKILLBOARD_BASE_URL", m->zkb.base_url().c_str(), 1);
        setenv("OVL_ZANDREL_KB_BASE_URL", m->zandrel.base_url().c_str(), 1);
        return m;
    }();
    return *mocks;
}

}  // namespace

TEST(HomeDashboardCommand, AnswersThroughTheDispatcher) {
    // Has to come before core::settings() on the next line. That call would otherwise read and
    // keep the hosts from before the mocks existed.
    auto& mocks = process_mocks();
    // Differing addresses mean that something earlier in this process has already read the
    // settings. The command would then not reach the mocks, so the test is skipped.
    if (core::settings().zkillboard_base != mocks.zkb.base_url())
        GTEST_SKIP() << "the settings were read before this test; ctest runs it in a process of its own";
    mocks.script([](testkit::HomeMocks& m) {
        m.zkb_regions[kForge] = {200, testkit::home_fixture("zkb_region_forge.json")};
        m.system_kills[""] = {200, testkit::home_fixture("esi_system_kills.json")};
        m.zandrel_kills = {200, testkit::home_fixture("zandrel_latest_kills.json")};
    });
    testkit::TempDir dir;
    core::SharedStates states;
    core::ShellHooks hooks;
    util::WorkerPool pool{2};
    // Declared after the states, hooks and pool it is given, so it is destroyed before them.
    core::Dispatcher dispatcher{states, hooks, pool, app::command_table()};

    // Must run while states.sde is still unset, as it checks that the command is refused with the
    // name of the missing state.
    auto missing = dispatcher.call("get_home_dashboard", {{"serverId", "tranquility"}});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(),
              "state not managed for field `sde` on command `get_home_dashboard`. You must register the state before using this command");

    // The dispatcher already exists at this point, and the next call still sees the database, so
    // states are looked up per call and not when it is constructed.
    states.sde = testkit::open_fixture_sde(dir);
    auto unknown = dispatcher.call("get_home_dashboard", {{"serverId", "Tranquility"}});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "未知服务器：Tranquility");

    // A null cookie is accepted just like one left out. No clock is passed in on this route, so
    // the checks keep to counts and names and avoid times and battles.
    auto tq = dispatcher.call("get_home_dashboard", {{"serverId", "tranquility"}, {"kbCookie", nullptr}});
    ASSERT_TRUE(tq) << tq.error();
    EXPECT_EQ((*tq)["server_label"], "宁静");
    EXPECT_EQ((*tq)["kills"].size(), 3u);
    EXPECT_FALSE((*tq)["kills"][0].contains("killmail_hash"));
    EXPECT_EQ((*tq)["totals"]["kills"], 3);
    EXPECT_EQ((*tq)["ratting"].size(), 3u);
    EXPECT_EQ((*tq)["ratting"][2]["system_name"], "吉他");

    // Dawn gets a cookie as well, and it must not stop the request from being answered.
    auto dawn = dispatcher.call("get_home_dashboard", {{"serverId", "dawn"}, {"kbCookie", "x=1"}});
    ASSERT_TRUE(dawn) << dawn.error();
    EXPECT_EQ((*dawn)["kills"].size(), 3u);
    EXPECT_EQ((*dawn)["regions"].size(), 2u);

    auto serenity = dispatcher.call("get_home_dashboard", {{"serverId", "serenity"}});
    ASSERT_TRUE(serenity) << serenity.error();
    EXPECT_EQ((*serenity)["feed_mode"], "system");

    // A number where text is expected is refused while the arguments are read. Just the start of
    // the message is compared, which names the parameter and the command; the rest gives the
    // detail.
    auto bad_cookie = dispatcher.call("get_home_dashboard", {{"serverId", "serenity"}, {"kbCookie", 5}});
    ASSERT_FALSE(bad_cookie);
    EXPECT_TRUE(bad_cookie.error().starts_with("参数「kbCookie」无效（命令 get_home_dashboard）：")) << bad_cookie.error();
}
