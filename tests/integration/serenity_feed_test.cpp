/*
 * These tests build the home dashboard for the serenity server against local mock servers and
 * check what it shows. The killboard has five candidate addresses, which are asked in order until
 * one gives a usable kill; if none does, the dashboard falls back to kill counts per system and a
 * note says why. SerenityScene holds the servers, the scripted replies, the database and a fixed
 * clock, and a test scripts its replies before it calls build. The last tests call the reader of
 * kill replies and the strict JSON parser directly, with broken, deeply nested or repeated input.
 */
#include <gtest/gtest.h>

#include <functional>

#include "home/dashboard.hpp"
#include "home/serenity_feed.hpp"
#include "home_mocks.hpp"
#include "static_data_fixture.hpp"
#include "util/strict_json.hpp"

using namespace orvelle;
using namespace std::chrono_literals;
using testkit::Scripted;

namespace {

// This is 2024-05-01 12:00 UTC, the same moment as the 20:00 at +08:00 in kill_json, so a kill
// read with its zone has exactly this time.
constexpr std::int64_t kNow = 1714564800;
// Expected as the agent when a cookie is given, even one of blanks only; with an empty cookie the
// program sends its own name.
const char* const kBrowserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 Safari/537.36";

// Builds one complete kill. The extra text goes in just before the closing brace, so it must start
// with a comma. The hash is "h" and the id, so kill 9 has "h9".
std::string kill_json(std::int64_t id, const std::string& extra = "") {
    return R"({"kill_id": )" + std::to_string(id) + R"(, "char_name": "受害者", "ship": "狂怒者级", "ship_id": 587,
        "region": "静寂谷", "system": "甲", "system_id": 30000001, "time": "2024-05-01T20:00:00+08:00",
        "isk": 1.5e8, "hash": "h)" + std::to_string(id) + "\"" + extra + "}";
}

// The killboard at its five candidate paths, a second host behind a redirect, and the mirror.
struct SerenityScene {
    testkit::HomeMocks mocks;
    // The two are separate servers with separate request counts, which is how a test can tell
    // whether a redirect was followed.
    testkit::MockServer kb, elsewhere;
    std::map<std::string, Scripted> kb_replies;  // path → reply; unscripted paths answer 404
    std::string redirect_path;                   // this candidate answers 302 to `elsewhere`
    testkit::TempDir dir;
    std::shared_ptr<staticdata::SdeDb> sde = testkit::open_fixture_sde(dir);
    util::FixedClock clock{kNow};

    // The handler captures this and looks up the replies at each request, so a test can script
    // them after the servers have started. For the same reason a scene must not be copied or
    // moved.
    SerenityScene() {
        // The mirror answers with no rows unless a test scripts some: the board's notes stand alone.
        mocks.system_kills["serenity"] = {200, "[]"};
        kb.get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            // The redirect is checked first, so it wins over a reply scripted for the same path.
            if (req.path == redirect_path) {
                res.status = 302;
                res.set_header("Location", elsewhere.base_url() + "/api/kills/");
                return;
            }
            auto it = kb_replies.find(req.path);
            if (it == kb_replies.end()) {
                res.status = 404;
                res.set_content("<html>not here</html>", "text/html");
                return;
            }
            res.status = it->second.status;
            res.set_content(it->second.body, it->second.content_type);
        });
        // This host answers every path with a valid kill 99, so a redirect that was followed by
        // mistake would show up in the list.
        elsewhere.get(".*", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("[" + kill_json(99) + "]", "application/json");
        });
        kb.start();
        elsewhere.start();
    }

    home::HomeEnv env() {
        auto hosts = mocks.hosts();
        hosts.serenity_kb = kb.base_url();
        hosts.site = "https://orvelle.example";
        // With the clock fixed, the times in the dashboard can be compared exactly with kNow.
        return {.hosts = hosts, .clock = clock, .timeout = 5s};
    }
    // A failed build is recorded as a test failure and gives an empty dashboard, so the caller has
    // something to read and can finish its checks.
    home::HomeDashboard build(std::string_view cookie = "") {
        auto d = home::build_home_dashboard(*sde, "serenity", cookie, env());
        EXPECT_TRUE(d.has_value()) << (d ? "" : d.error());
        return d ? *d : home::HomeDashboard{};
    }
    std::vector<std::string> asked_paths() const {
        std::vector<std::string> paths;
        for (const auto& r : kb.requests()) paths.push_back(r.path);
        return paths;
    }
};

// Tests use the scene's members directly as their own. Tests that go through a table make a new
// SerenityScene for each case, so request counts and replies start afresh.
struct Serenity : ::testing::Test, SerenityScene {};

std::vector<std::int64_t> ids_of(const home::HomeDashboard& d) {
    std::vector<std::int64_t> ids;
    for (const auto& k : d.kills) ids.push_back(k.killmail_id);
    return ids;
}

}  // namespace

// The number asked is the place of the candidate that won: a usable kill at the fourth address
// means four requests, and 5 with no ids means that all were tried in vain. A good status is not
// enough to win. An empty list, or a list whose kills all break a rule (an id of 0, an id as text,
// a null hash), passes the turn to the next address.
TEST_F(Serenity, CandidatesInOrderUntilOneYieldsAKill) {
    struct Case {
        const char* name;
        std::map<std::string, Scripted> replies;
        std::vector<std::int64_t> ids;
        std::size_t asked;
    };
    const Case cases[] = {
        {"403 page, then an array of two",
         {{"/api/public/kmqueue", {403, "<html>请完成验证</html>", {}, "text/html"}},
          {"/api/killmails/", {200, "[" + kill_json(12) + "," + kill_json(11) + "]"}}},
         {12, 11}, 2},
        {"an empty data list does not win",
         {{"/api/killmails/", {200, R"({"data": []})"}}, {"/api/killmail/", {200, R"({"kills": [)" + kill_json(5) + "]}"}}},
         {5}, 3},
        {"an object under data: only the first kill found",
         {{"/api/public/kmqueue", {200, R"({"data": {"list": [)" + kill_json(1) + "," + kill_json(2) + "]}}"}}}, {1}, 1},
        {"a single kill under result", {{"/api/public/kmqueue", {200, R"({"result": )" + kill_json(7) + "}"}}}, {7}, 1},
        {"every element rejected: the next candidate",
         {{"/api/public/kmqueue", {200, R"([{"kill_id": 0}, {"kill_id": "3"}, {"kill_id": 4, "hash": null}])"}},
          {"/killmails/", {200, "[" + kill_json(8) + "]"}}},
         {8}, 5},
        {"a GBK page", {{"/api/kills/", {200, "[" + kill_json(6) + "]", {}, "application/json; charset=gbk"}}}, {6}, 4},
        {"nothing anywhere", {}, {}, 5},
        {"kill nested five levels is not found",
         {{"/api/public/kmqueue", {200, R"({"a": {"b": {"c": {"d": {"e": )" + kill_json(3) + "}}}}}"}}}, {}, 5},
        {"kill nested four levels is found",
         {{"/api/public/kmqueue", {200, R"({"a": {"b": {"c": {"d": )" + kill_json(3) + "}}}}"}}}, {3}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SerenityScene s;
        s.kb_replies = c.replies;
        if (std::string(c.name) == "a GBK page") {
            // "狂怒者级" in GBK, so the ship name only reads right when the charset is honoured.
            auto& body = s.kb_replies["/api/kills/"].body;
            body = R"([{"kill_id": 6, "ship": ")" + std::string("\xBF\xF1\xC5\xAD\xD5\xDF\xBC\xB6") + R"(", "hash": "x"}])";
        }
        auto d = s.build();
        EXPECT_EQ(ids_of(d), c.ids);
        EXPECT_EQ(s.kb.request_count(), c.asked);
        // The mode follows the kills: with at least one the feed is "killmail", with none it is
        // "system".
        EXPECT_EQ(d.feed_mode, c.ids.empty() ? "system" : "killmail");
        if (std::string(c.name) == "a GBK page") { EXPECT_EQ(d.kills.at(0).ship_name, "狂怒者级"); }
    }
}

// Nothing is scripted, so every address answers 404 and all five are asked. That shows their order
// and their exact queries in one run.
TEST_F(Serenity, CandidatePathsAndQueries) {
    build();
    auto asked = kb.requests();
    ASSERT_EQ(asked.size(), 5u);
    std::vector<std::string> urls;
    for (const auto& r : asked) urls.push_back(r.path + "?" + r.query);
    EXPECT_EQ(urls, (std::vector<std::string>{"/api/public/kmqueue?client_id=Orvelle", "/api/killmails/?page=1&limit=50",
                                              "/api/killmail/?page=1&limit=50", "/api/kills/?page=1&limit=50",
                                              "/killmails/?page=1&format=json"}));
}

// A broken kill is dropped alone and the rest of the list stays. Here 3 repeats a key, 5 has its
// value as text, 6 has a ship id written as a decimal and 7 has a null system, which leaves 1, 2
// and 8. Empty or missing fields are no reason to drop a kill; they get a fallback.
TEST_F(Serenity, KillFieldRules) {
    kb_replies["/api/public/kmqueue"] = {200, R"([
        {"kill_id": 1, "region": "", "system": "", "system_id": 30000142, "hash": "", "ship": "", "ship_id": 587},
        {"kill_id": 2, "time": "2024-05-01T12:00:00", "char_name": "", "finalchar_name": "", "region": " ", "corp_name": "军团"},
        {"kill_id": 3, "kill_id": 4},
        {"kill_id": 5, "isk": "1"},
        {"kill_id": 6, "ship_id": 1.0},
        {"kill_id": 7, "system": null},
        {"kill_id": 8, "isk": 12}
    ])"};
    auto d = build();
    ASSERT_EQ(ids_of(d), (std::vector<std::int64_t>{1, 2, 8}));
    const auto& a = d.kills[0];
    EXPECT_EQ(a.region_name, "—");
    EXPECT_EQ(a.system_name, "#30000142");
    // The reply has no ship name, so the name comes from the database by the ship id 587.
    EXPECT_EQ(a.ship_name, "裂谷级");
    EXPECT_EQ(a.ship_type_id, 587);
    EXPECT_EQ(a.time, 0);
    // An empty hash counts as none, and the key is then left out of the JSON instead of being
    // written as null.
    EXPECT_FALSE(a.killmail_hash.has_value());
    EXPECT_FALSE(Json(a).contains("killmail_hash"));
    EXPECT_EQ(a.url, kb.base_url() + "/killmail/1");
    const auto& b = d.kills[1];
    EXPECT_EQ(b.time, 0);  // no zone
    EXPECT_EQ(b.victim_name, "未知飞行员");
    EXPECT_EQ(b.final_blow, "—");
    EXPECT_EQ(b.region_name, " ");  // blanks count as given
    EXPECT_EQ(b.victim_corp, "军团");
    EXPECT_EQ(b.victim_alliance, "");
    EXPECT_DOUBLE_EQ(d.kills[2].value, 12);
    EXPECT_EQ(d.source_note, "数据源：晨曦国服击坠榜 KB（逐条战损）+ 晨曦 ESI 系统统计");

    kb_replies["/api/public/kmqueue"] = {200, "[" + kill_json(9) + "]"};
    // The second build asks the board again and has to show the new reply, this time a complete
    // kill that keeps its hash and time.
    auto one = build();
    ASSERT_EQ(one.kills.size(), 1u);
    EXPECT_EQ(one.kills[0].killmail_hash, "h9");
    EXPECT_EQ(one.kills[0].time, kNow);
}

// Only a whole number that is not negative is taken as the count of pilots. Anything else leaves
// it unknown, which must not be shown as 0 or 1.
TEST_F(Serenity, EachKillShowsTheBoardsOwnPilotCountOrNone) {
    struct Case {
        const char* name;
        std::string extra;  // added to the kill object
        std::optional<std::int64_t> attackers;
    };
    const Case cases[] = {
        {"the board's count", R"(, "involved": 2)", 2},
        {"a lone pilot", R"(, "involved": 1)", 1},
        {"no count in the reply", "", std::nullopt},
        {"null", R"(, "involved": null)", std::nullopt},
        {"a count as text", R"(, "involved": "2")", std::nullopt},
        {"a fraction", R"(, "involved": 2.5)", std::nullopt},
        {"below zero", R"(, "involved": -1)", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SerenityScene s;
        s.kb_replies["/api/public/kmqueue"] = {200, "[" + kill_json(21, c.extra) + "]"};
        auto d = s.build();
        // A count the board words oddly leaves the kill itself in the list.
        ASSERT_EQ(ids_of(d), (std::vector<std::int64_t>{21}));
        EXPECT_EQ(d.kills[0].attackers, c.attackers);
        // Unlike the hash, this key stays in the JSON when there is no value, and is then null.
        Json j = d.kills[0];
        if (c.attackers) EXPECT_EQ(j["attackers"], *c.attackers);
        else EXPECT_TRUE(j["attackers"].is_null());
    }
}

TEST_F(Serenity, RepeatedKeyInsideASingleKillFound) {
    // The search stops at the first object that looks like a kill. That one repeats its id and is
    // rejected, kill 9 beside it is not tried, and the next address gives kill 10.
    kb_replies["/api/public/kmqueue"] = {200, R"({"result": {"kill_id": 7, "kill_id": 8}, "z": {"kill_id": 9}})"};
    kb_replies["/api/killmails/"] = {200, R"({"result": )" + kill_json(10) + "}"};
    EXPECT_EQ(ids_of(build()), (std::vector<std::int64_t>{10}));  // the repeated-key object is found first and is no kill
}

// For each cookie text this checks the Cookie header, the agent and the number of requests.
// Padding is trimmed, and blanks alone send no Cookie header. A cookie with a control character
// inside stops the board from being asked at all, since a line break in it could start a header of
// its own.
TEST_F(Serenity, CookieTable) {
    kb_replies["/api/public/kmqueue"] = {200, "[" + kill_json(1) + "]"};
    struct Case {
        const char* name;
        std::string cookie;
        std::optional<std::string> sent;
        const char* agent;
        std::size_t requests;
    };
    // The literal with \x01 is split in two because b and c are hex digits and would otherwise be
    // read as part of the escape.
    const Case cases[] = {
        {"empty", "", std::nullopt, "Orvelle/0.32 (+https://orvelle.example/)", 1},
        {"three blanks", "   ", std::nullopt, kBrowserAgent, 1},
        {"padded", "  sid=abc; cf=1 \t", "sid=abc; cf=1", kBrowserAgent, 1},
        {"line break", "sid=abc\r\nX-Evil: 1", std::nullopt, nullptr, 0},
        {"other control", "sid=a\x01" "bc", std::nullopt, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SerenityScene s;
        s.kb_replies = kb_replies;
        auto d = s.build(c.cookie);
        auto asked = s.kb.requests();
        ASSERT_EQ(asked.size(), c.requests);
        // No request was made, so there are no headers to look at; the dashboard must still be
        // built from the system counts.
        if (c.requests == 0) {
            EXPECT_EQ(d.feed_mode, "system");
            continue;
        }
        const auto& h = asked[0].headers;
        EXPECT_EQ(h.find("User-Agent")->second, c.agent);
        EXPECT_EQ(h.find("Accept")->second, "application/json, text/plain, */*");
        EXPECT_EQ(h.find("Referer")->second, s.kb.base_url() + "/");
        EXPECT_EQ(h.count("Cookie"), c.sent ? 1u : 0u);
        if (c.sent) { EXPECT_EQ(h.find("Cookie")->second, *c.sent); }
    }
}

TEST_F(Serenity, CookieNeverFollowsARedirectNorGoesOverPlainHttpElsewhere) {
    // The first address redirects and the second has a kill, so the list shows whether the build
    // went on in its own order or followed the redirect.
    redirect_path = "/api/public/kmqueue";
    kb_replies["/api/killmails/"] = {200, "[" + kill_json(2) + "]"};
    auto d = build("sid=secret-cookie");
    EXPECT_EQ(ids_of(d), (std::vector<std::int64_t>{2}));  // the redirect is a failed candidate
    EXPECT_EQ(elsewhere.request_count(), 0u);
    // The cookie must not appear in the dashboard's JSON either, for example inside a note.
    EXPECT_EQ(Json(d).dump().find("secret"), std::string::npos);

    // The same host is tried over http and over https: the first must get no Cookie header and the
    // second exactly one.
    auto plain = home::serenity_kb_headers("http://kb.example", "", "sid=secret-cookie");
    for (const auto& [name, value] : plain) EXPECT_NE(name, "Cookie");
    auto tls = home::serenity_kb_headers("https://kb.example", "", "sid=secret-cookie");
    EXPECT_EQ(std::count_if(tls.begin(), tls.end(), [](const auto& h) { return h.first == "Cookie"; }), 1);
}

// The note depends on why there are no kills. A 403 without a cookie suggests filling one in, a
// 403 with a cookie says that the interface is unavailable for now, and a 404 names the status.
TEST_F(Serenity, NotesWithoutKills) {
    // The board's human check answers its first address; the others are not there.
    kb_replies["/api/public/kmqueue"] = {403, "<html>verify</html>"};
    EXPECT_EQ(build("").source_note,
              "数据源：晨曦 ESI 系统击杀统计（KB 有真人验证；可在「设置 → 晨曦 KB」填入浏览器 Cookie 后显示逐条战损）");
    EXPECT_EQ(build("sid=1").source_note, "数据源：晨曦 ESI 系统击杀统计（已填 Cookie，但 KB 接口暂时不可用，稍后会自动重试）");
    // A board whose addresses all answer 404 has no human check to blame.
    kb_replies.clear();
    EXPECT_EQ(build("").source_note, "数据源：晨曦 ESI 系统击杀统计（晨曦 KB 返回错误状态 HTTP 404，已回退到系统级统计）");
}

TEST_F(Serenity, ActivityBattlesRegionsAndTotals) {
    std::vector<home::EsiSystemKills> rows;
    // Twelve systems of 2..13 kills, each ship n-1 / pod 1; then one with ship 1 pod 0; then 20 more of 1.
    for (int n = 2; n <= 13; ++n) rows.push_back({.system_id = 31000000 + n, .npc_kills = 0, .ship_kills = n - 1, .pod_kills = 1});
    // These rows lie below the first twelve: 21 systems with a single ship kill, and one with only
    // npc kills. They test the cut at twenty rows, the totals and the ratting list.
    rows.push_back({.system_id = 31000100, .npc_kills = 7, .ship_kills = 1, .pod_kills = 0});
    for (int i = 0; i < 20; ++i) rows.push_back({.system_id = 31000200 + i, .npc_kills = 0, .ship_kills = 1, .pod_kills = 0});
    rows.push_back({.system_id = 31000900, .npc_kills = 50, .ship_kills = 0, .pod_kills = 0});
    mocks.system_kills["serenity"] = {200, testkit::system_kills_json(rows)};
    // Regions for the two busiest systems only: one region; the rest fail.
    mocks.chain = {{"/universe/systems/31000013/", {200, R"({"constellation_id": 1})"}},
                   {"/universe/systems/31000012/", {200, R"({"constellation_id": 1})"}},
                   {"/universe/systems/31000900/", {200, R"({"constellation_id": 1})"}},
                   {"/universe/constellations/1/", {200, R"({"region_id": 10000099})"}},
                   {"/universe/regions/10000099/", {200, R"({"name": "测试区域"})"}}};
    auto d = build();
    // 33 systems have ship or pod kills, and only the twenty busiest are listed.
    ASSERT_EQ(d.system_activity.size(), 20u);
    EXPECT_EQ(d.system_activity[0].system_id, 31000013);
    EXPECT_EQ(d.system_activity[0].region_name, "测试区域");
    EXPECT_EQ(d.system_activity[2].region_name, "未知区域");
    // Twelve systems have enough kills for a battle but the list stops at eight, so it runs from
    // 13 kills down to 6.
    ASSERT_EQ(d.battles.size(), 8u);
    EXPECT_EQ(d.battles[0].kills, 13);
    EXPECT_EQ(d.battles[7].kills, 6);
    // The 13 kills of the busiest system are its 12 ships and 1 pod.
    EXPECT_EQ(d.battles[0].title, "近 1 小时 舰船 12 / 太空舱 1");
    EXPECT_EQ(d.battles[0].time, kNow);
    EXPECT_EQ(d.battles[0].url, "");
    EXPECT_EQ(d.battles[2].region_name, "未知区域");
    // Systems whose region could not be found are left out here and not gathered under the unknown
    // name, so only the two busiest count: 13 + 12 = 25.
    ASSERT_EQ(d.regions.size(), 1u);
    EXPECT_EQ(d.regions[0].region_id, 10000099);
    EXPECT_EQ(d.regions[0].kills, 13 + 12);
    // The totals cover all the rows and not just the listed ones: 90 from the twelve systems, 1
    // and 20 from the others, 111 in all.
    EXPECT_EQ(d.totals.kills, (2 + 13) * 12 / 2 + 1 + 20);  // beyond the twentieth row
    // This is 12 + 1 + 20; the system with only npc kills is not counted as active.
    EXPECT_EQ(d.totals.active_systems, 33);
    EXPECT_EQ(d.totals.battles, 8);
    // Only the two systems with npc kills are listed, the one with 50 before the one with 7.
    ASSERT_EQ(d.ratting.size(), 2u);
    EXPECT_EQ(d.ratting[0].system_id, 31000900);
    EXPECT_EQ(d.ratting[0].region_name, "");  // not an activity row, even with its region findable
    EXPECT_EQ(d.fetched_at, kNow);
}

TEST_F(Serenity, BattleRowNeedsTwoKills) {
    // The first system reaches two kills with a ship and a pod together. The second has one and no
    // pod_kills key, which reads as 0, so it is listed as active but not as a battle.
    mocks.system_kills["serenity"] = {200, R"([{"system_id": 1, "ship_kills": 1, "pod_kills": 1}, {"system_id": 2, "ship_kills": 1}])"};
    auto d = build();
    ASSERT_EQ(d.system_activity.size(), 2u);
    ASSERT_EQ(d.battles.size(), 1u);
    EXPECT_EQ(d.battles[0].title, "近 1 小时 舰船 1 / 太空舱 1");
    EXPECT_EQ(d.battles[0].kills, 2);
}

// The reader has no way to report an error, so any text it cannot use must give an empty list. The
// 5000 nested brackets are balanced and must be turned down without running out of stack, and the
// two long numbers do not fit a double or a 64-bit integer.
TEST(SerenityReader, UntrustedPagesGiveNoKills) {
    const std::string cases[] = {"<html>请完成人机验证</html>", "[", std::string(5000, '[') + std::string(5000, ']'),
                                 R"({"kill_id": 1e400})", R"([{"kill_id": 99999999999999999999}])", "", "null", "\xff\xfe"};
    for (const auto& body : cases) {
        // The label is cut to 20 bytes so that a failure in the nested case does not print ten
        // thousand brackets.
        SCOPED_TRACE(body.substr(0, 20));
        EXPECT_TRUE(home::read_serenity_kills(body).empty());
    }
}

// A repeated key is an error by default and the message names it, even when it sits in an inner
// object. With MarkObject the document is accepted and only the object with the repeat is marked.
TEST(StrictJson, RepeatedKeys) {
    auto rejected = util::parse_reply_json_unique(R"({"a": 1, "b": {"c": 1, "c": 2}})");
    ASSERT_FALSE(rejected);
    EXPECT_EQ(rejected.error(), "JSON 对象中有重复的键「c」");
    // The same key at another depth or in a neighbouring object is not a repeat.
    EXPECT_TRUE(util::parse_reply_json_unique(R"({"a": {"a": 1}, "b": [{"a": 1}, {"a": 2}]})"));

    auto marked = util::parse_reply_json_unique(R"([{"x": 1, "x": 2, "kill_id": 3}, {"y": 1}])", util::RepeatedKeys::MarkObject);
    ASSERT_TRUE(marked) << marked.error();
    EXPECT_TRUE(util::is_repeated_key_object((*marked)[0]));
    // A marked object still knows which keys it had, so a reader can see that it was meant as a
    // kill. The whole key is compared: "kill" does not match "kill_id".
    EXPECT_TRUE(util::repeated_key_object_had((*marked)[0], "kill_id"));
    EXPECT_FALSE(util::repeated_key_object_had((*marked)[0], "kill"));
    EXPECT_FALSE(util::is_repeated_key_object((*marked)[1]));
    EXPECT_EQ((*marked)[1]["y"], 1);
    EXPECT_FALSE(util::parse_reply_json_unique(std::string(100, '[')));
}
