/*
 * Fetches the details of one killmail from scripted mock servers and checks how three differently
 * shaped replies become one common record. The server id picks the source: tranquility reads
 * zKillboard, serenity the Chinese ESI, which needs a hash, and dawn Zandrel. Names are then
 * filled in from the static data, the ESI name services or the reply itself, with fixed fallback
 * texts where nothing is known. The reply readers are tested alone first, then the whole flow with
 * its errors, and last the command through the dispatcher. A test sets the replies before it asks,
 * because the mocks read them when a request arrives.
 */
#include <gtest/gtest.h>

#include <functional>

#include "app/command_table.hpp"
#include "core/dispatcher.hpp"
#include "core/settings.hpp"
#include "util/worker_pool.hpp"
#include "home/killmail_detail.hpp"
#include "home/killmail_replies.hpp"
#include "home_mocks.hpp"
#include "static_data_fixture.hpp"

using namespace orvelle;
using namespace std::chrono_literals;
using testkit::MockServer;

namespace {

// A solar system id, as used in solar_system_id.
constexpr std::int64_t kJita = 30000142;

// The three detail sources and the two name services, each a mock whose reply a test scripts.
struct DetailScene {
    MockServer zkb, esi, cn_esi, zandrel;
    testkit::Scripted zkb_reply, cn_reply, zandrel_reply;
    // What the name services know. An id not listed here is left out of their reply, which is how
    // a test gets an unresolved name.
    std::map<std::int64_t, std::string> names;
    // Replies for the system, constellation and region lookups, keyed by the path without its
    // "/latest" prefix. A path not listed answers 404.
    std::map<std::string, testkit::Scripted> chain;
    std::string last_killmail_target;
    std::mutex mutex;
    testkit::TempDir dir;
    // Must stay below dir: members are initialised in declaration order and the database is
    // created inside that directory. Type 486 gets a Chinese name and 2486 one of two spaces, so
    // both a usable and a blank name can be tested.
    std::shared_ptr<staticdata::SdeDb> sde = testkit::open_fixture_sde(
        dir, "UPDATE types SET name_cn = '200毫米自动加农炮 I' WHERE type_id = 486;"
             "UPDATE types SET name_cn = '  ' WHERE type_id = 2486;");

    static void answer(const testkit::Scripted& s, httplib::Response& res) {
        res.status = s.status;
        res.set_content(s.body, s.content_type);
    }

    // The handlers capture this and look up the scripted replies on each request, so a test can
    // change a reply between two calls without restarting a server.
    DetailScene() {
        zkb.get(R"(/api/killID/(\d+)/)", [this](const httplib::Request&, httplib::Response& res) { answer(zkb_reply, res); });
        cn_esi.get(R"(/latest/killmails/.*)", [this](const httplib::Request& req, httplib::Response& res) {
            last_killmail_target = req.target;  // as sent, before the server decodes it
            answer(cn_reply, res);
        });
        cn_esi.get(R"(/latest/universe/(systems|constellations|regions)/\d+/)", [this](const httplib::Request& req, httplib::Response& res) {
            // Seven characters are "/latest", so "/latest/universe/systems/30099999/" is looked up
            // as "/universe/systems/30099999/".
            auto it = chain.find(req.path.substr(7));
            answer(it == chain.end() ? testkit::Scripted{404, "{}"} : it->second, res);
        });
        zandrel.get(R"(/api/killmails/(\d+))", [this](const httplib::Request&, httplib::Response& res) { answer(zandrel_reply, res); });
        // Both ESI hosts answer from the same names table, so a test need not say which of them
        // its server id will use.
        for (auto* server : {&esi, &cn_esi}) {
            server->post("/latest/universe/names/", [this](const httplib::Request& req, httplib::Response& res) {
                // Every entry is labelled "character", even for a corporation or a solar system,
                // so these tests depend on the id and name of an entry and not on its category.
                nlohmann::json out = nlohmann::json::array();
                for (const auto& id : nlohmann::json::parse(req.body))
                    if (auto it = names.find(id.get<std::int64_t>()); it != names.end())
                        out.push_back({{"category", "character"}, {"id", it->first}, {"name", it->second}});
                res.set_content(out.dump(), "application/json");
            });
        }
        // Started last, once all routes are registered.
        for (auto* server : {&zkb, &esi, &cn_esi, &zandrel}) server->start();
    }

    // The two ESI bases include "/latest" while the zKillboard and Zandrel ones are bare hosts.
    // serenity_kb has no mock behind it; it shows up only as the start of the url in a serenity
    // result.
    home::HomeHosts hosts() const {
        return {.global_esi = esi.base_url() + "/latest",
                .cn_esi = cn_esi.base_url() + "/latest",
                .zkb = zkb.base_url(),
                .zandrel = zandrel.base_url(),
                .serenity_kb = "https://kb.example"};
    }
    Result<home::KillmailDetail> detail(std::string_view server, std::int64_t id, std::optional<std::string> hash = std::nullopt) {
        return home::killmail_detail(*sde, server, id, hash, hosts(), 5s);
    }
    // For calls expected to succeed. A failure is recorded with its error text and an empty record
    // is returned, so the test carries on and its later checks run against default values.
    home::KillmailDetail ok(std::string_view server, std::int64_t id, std::optional<std::string> hash = std::nullopt) {
        auto d = detail(server, id, std::move(hash));
        EXPECT_TRUE(d.has_value()) << (d ? "" : d.error());
        return d ? *d : home::KillmailDetail{};
    }
};

// googletest builds a new fixture for each test, so every one starts with its own servers and
// default replies. DetailScene is kept apart from ::testing::Test so that the dispatcher test can
// create one by itself.
struct KillmailDetail : ::testing::Test, DetailScene {};

// One complete attacker next to one with only damage, and one normal item next to one with type 0
// and a negative quantity, so the same kill exercises both real values and fallbacks. It has no
// "zkb" block; a test that wants values adds one.
nlohmann::json zkb_kill() {
    return {{"killmail_id", 77},
            {"killmail_time", "2024-05-01T12:00:00Z"},
            {"solar_system_id", kJita},
            {"victim",
             {{"character_id", 9001}, {"ship_type_id", 587}, {"damage_taken", 1234},
              {"items", {{{"item_type_id", 486}, {"quantity_dropped", 2}, {"quantity_destroyed", 1}, {"flag", 27}},
                         {{"item_type_id", 0}, {"quantity_destroyed", -4}}}}}},
            {"attackers",
             {{{"character_id", 9002}, {"corporation_id", 8002}, {"ship_type_id", 587}, {"weapon_type_id", 486},
               {"damage_done", 1000}, {"final_blow", true}},
              {{"damage_done", 234}}}}};
}

}  // namespace

// ---- the three readers, one table of bodies ----

TEST(KillmailReplies, ReadersAcceptAndRefuseAsTheFormatsSay) {
    struct Case {
        const char* name;
        std::function<bool(std::string_view)> reads;
        std::string body;
        bool ok;
    };
    // Each reader returns a type of its own; the lambdas reduce them to accepted or refused so
    // that one table can cover all three.
    auto zkb = [](std::string_view b) { return home::read_zkb_detail_reply(b).has_value(); };
    auto esi = [](std::string_view b) { return home::read_esi_kill_detail(b).has_value(); };
    auto zandrel = [](std::string_view b) { return home::read_zandrel_kill_detail(b).has_value(); };
    // The formats differ in strictness. zKillboard entries need an integer killmail_id and a
    // victim object, while ESI and Zandrel accept "{}". Zandrel's final_blow is a number, so 1
    // passes and true does not, but zKillboard's is not a text. 9223372036854775808 is 2^63, one
    // more than a signed 64-bit id can hold. The body of 100 000 opening brackets must come back
    // as an ordinary refusal instead of exhausting the stack.
    const Case cases[] = {
        {"zkb: null then a kill", zkb, R"([null, {"killmail_id": 1, "victim": {}}])", true},
        {"zkb: an object is no reply", zkb, R"({"error": "not found"})", false},
        {"zkb: kill without victim", zkb, R"([{"killmail_id": 1}])", false},
        {"zkb: kill without id", zkb, R"([{"victim": {}}])", false},
        {"zkb: null victim", zkb, R"([{"killmail_id": 1, "victim": null}])", false},
        {"zkb: float id", zkb, R"([{"killmail_id": 1.5, "victim": {}}])", false},
        {"zkb: id past 2^63", zkb, R"([{"killmail_id": 9223372036854775808, "victim": {}}])", false},
        {"zkb: null optional ids", zkb, R"([{"killmail_id": 1, "victim": {"character_id": null}, "zkb": null}])", true},
        {"zkb: null damage", zkb, R"([{"killmail_id": 1, "victim": {"damage_taken": null}}])", false},
        {"zkb: text final blow", zkb, R"([{"killmail_id": 1, "victim": {}, "attackers": [{"final_blow": "yes"}]}])", false},
        {"zkb: truncated", zkb, R"([{"killmail_id": 1, "victim": {)", false},
        {"zkb: HTML", zkb, "<html><body>503</body></html>", false},
        {"zkb: deeply nested", zkb, std::string(100000, '['), false},
        {"esi: empty object", esi, "{}", true},
        {"esi: flag and unknown keys ignored", esi, R"({"victim": {"items": [{"flag": "x", "what": 1}]}, "zzz": []})", true},
        {"esi: text character id", esi, R"({"victim": {"character_id": "9"}})", false},
        {"esi: array body", esi, "[]", false},
        {"esi: null attackers", esi, R"({"attackers": null})", false},
        {"zandrel: empty object", zandrel, "{}", true},
        {"zandrel: final blow true", zandrel, R"({"attackers": [{"final_blow": true}]})", false},
        {"zandrel: final blow 1", zandrel, R"({"attackers": [{"final_blow": 1}]})", true},
        {"zandrel: null texts", zandrel, R"({"ship_name": null, "items": [{"item_name": null}]})", true},
        {"zandrel: text value", zandrel, R"({"total_value": "12"})", false},
        {"zandrel: integer value", zandrel, R"({"total_value": 12})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.reads(c.body), c.ok);
    }
}

TEST(KillmailReplies, FieldsAndDefaults) {
    auto zkb = home::read_zkb_detail_reply(R"([null, {"killmail_id": 5, "victim": {"ship_type_id": 587}}])");
    ASSERT_TRUE(zkb.has_value());
    ASSERT_EQ(zkb->size(), 2u);
    // A null entry is kept as an empty optional, so the list still has two elements; skipping the
    // empty ones is left to the code that picks the kill.
    EXPECT_FALSE((*zkb)[0].has_value());
    EXPECT_EQ((*zkb)[1]->killmail_id, 5);
    // An absent block or id is an empty optional and so can be told apart from a zero.
    EXPECT_FALSE((*zkb)[1]->zkb.has_value());
    EXPECT_FALSE((*zkb)[1]->victim.character_id.has_value());

    auto missing = home::read_zkb_detail_reply(R"([{"killmail_id": 5}])");
    ASSERT_FALSE(missing.has_value());
    EXPECT_NE(missing.error().find("victim"), std::string::npos);

    auto zandrel = home::read_zandrel_kill_detail(
        R"({"ship_name": null, "victim_name": "甲", "attackers": [{"final_blow": 1, "weapon_name": null}], "items": [{"quantity": 3, "total_value": 2.5}]})");
    ASSERT_TRUE(zandrel.has_value());
    // Null texts become empty strings, which lets the detail code treat null and blank names
    // alike.
    EXPECT_EQ(zandrel->ship_name, "");
    EXPECT_EQ(zandrel->victim_name, "甲");
    ASSERT_EQ(zandrel->attackers.size(), 1u);
    EXPECT_EQ(zandrel->attackers[0].final_blow, 1);
    EXPECT_EQ(zandrel->attackers[0].weapon_name, "");
    EXPECT_DOUBLE_EQ(zandrel->items[0].total_value, 2.5);

    auto empty = home::read_esi_kill_detail("{}");
    ASSERT_TRUE(empty.has_value());
    // An ESI body without an id reads as 0. That does no harm to the serenity flow, which reports
    // the id it was asked for.
    EXPECT_EQ(empty->killmail_id, 0);
    EXPECT_TRUE(empty->attackers.empty());
    EXPECT_TRUE(empty->victim.items.empty());
}

// ---- get_killmail_detail ----

TEST_F(KillmailDetail, TranquilityFlow) {
    // The solar system is named through the same service as the pilots. The victim has no
    // corporation id, so its corporation stays empty.
    names = {{9001, "受害者"}, {9002, "凶手"}, {8002, "军团甲"}, {kJita, "Jita"}};
    // The leading null has to be passed over to reach the kill.
    auto reply = nlohmann::json::array({nullptr, zkb_kill()});
    zkb_reply = {200, reply.dump()};
    auto d = ok("tranquility", 77);
    EXPECT_EQ(d.killmail_id, 77);
    // 2024-05-01 12:00:00 UTC in Unix seconds.
    EXPECT_EQ(d.time, 1714564800);
    // The tranquility result leaves the region empty, whereas serenity looks it up.
    EXPECT_EQ(d.region_name, "");
    EXPECT_EQ(d.system_name, "Jita");
    EXPECT_EQ(d.ship_name, "裂谷级");
    EXPECT_EQ(d.victim_name, "受害者");
    EXPECT_EQ(d.victim_corp, "");
    EXPECT_EQ(d.victim_damage, 1234);
    EXPECT_EQ(d.value, 0);  // no zkb key
    EXPECT_EQ(d.attackers_count, 2);
    ASSERT_EQ(d.attackers.size(), 2u);
    EXPECT_EQ(d.attackers[0].name, "凶手");
    EXPECT_EQ(d.attackers[0].corp, "军团甲");
    EXPECT_EQ(d.attackers[0].ship_name, "裂谷级");
    EXPECT_EQ(d.attackers[0].weapon_name, "200毫米自动加农炮 I");
    EXPECT_TRUE(d.attackers[0].final_blow);
    // The second attacker has neither character, ship nor weapon id and gets the texts for an
    // unknown pilot and an unknown item.
    EXPECT_EQ(d.attackers[1].name, "未知飞行员");
    EXPECT_EQ(d.attackers[1].weapon_name, "未知物品");
    EXPECT_EQ(d.attackers[1].ship_name, "未知物品");
    ASSERT_EQ(d.items.size(), 2u);
    // 2 dropped + 1 destroyed = 3.
    EXPECT_EQ(d.items[0].quantity, 3);
    EXPECT_EQ(d.items[0].dropped_quantity, 2);
    EXPECT_EQ(d.items[0].destroyed_quantity, 1);
    EXPECT_TRUE(d.items[0].dropped);
    EXPECT_EQ(d.items[1].name, "未知物品");
    // The destroyed quantity of -4 is not passed on; the item shows 0.
    EXPECT_EQ(d.items[1].quantity, 0);
    EXPECT_EQ(d.url, zkb.base_url() + "/kill/77/");

    // The same kill with its value block, this time without a null in front.
    auto with_value = zkb_kill();
    with_value["zkb"] = {{"totalValue", 1.5e9}, {"droppedValue", 5e8}, {"destroyedValue", 1e9}};
    zkb_reply = {200, nlohmann::json::array({with_value}).dump()};
    auto v = ok("tranquility", 77);
    EXPECT_DOUBLE_EQ(v.value, 1.5e9);
    EXPECT_DOUBLE_EQ(v.dropped_value, 5e8);
    EXPECT_DOUBLE_EQ(v.destroyed_value, 1e9);
}

TEST_F(KillmailDetail, ErrorTexts) {
    struct Case {
        const char* name;
        std::function<void(DetailScene&)> setup;
        std::string server;
        std::optional<std::string> hash;
        std::string error;  // the whole text, or its prefix when it ends in "："
    };
    // Server ids are case-sensitive, so "Dawn" is unknown. A 404 from zKillboard shows up as a
    // parse failure because its body is an object and not a list, while the Chinese ESI and
    // Zandrel report the status code. The blank hash includes U+3000, the ideographic space, which
    // has to count as blank too.
    const Case cases[] = {
        {"unknown server, case counts", [](DetailScene&) {}, "Dawn", std::nullopt, "未知服务器：Dawn"},
        {"zkb empty array", [](DetailScene& s) { s.zkb_reply = {200, "[]"}; }, "tranquility", {}, "KM 不存在或已被删除"},
        {"zkb nulls only", [](DetailScene& s) { s.zkb_reply = {200, "[null, null]"}; }, "tranquility", {}, "KM 不存在或已被删除"},
        {"zkb 404 object", [](DetailScene& s) { s.zkb_reply = {404, R"({"error":"not found"})"}; }, "tranquility", {},
         "解析 zKillboard 详情失败："},
        {"serenity no hash", [](DetailScene&) {}, "serenity", std::nullopt, "缺少该 KM 的校验值（hash）：请从「晨曦击坠榜」列表中点击查看"},
        {"serenity blank hash", [](DetailScene&) {}, "serenity", " \t\u3000", "缺少该 KM 的校验值（hash）：请从「晨曦击坠榜」列表中点击查看"},
        {"serenity 422", [](DetailScene& s) { s.cn_reply = {422, R"({"error":"Invalid killmail_id and/or killmail_hash"})"}; },
         "serenity", "abc", "晨曦 ESI 返回状态码 422（KM 77）"},
        {"serenity bad body", [](DetailScene& s) { s.cn_reply = {200, R"({"victim": []})"}; }, "serenity", "abc", "解析晨曦 KM 详情失败："},
        {"dawn 500", [](DetailScene& s) { s.zandrel_reply = {500, "oops", {}, "text/plain"}; }, "dawn", {},
         "Zandrel 详情接口返回状态码 500（KM 77）"},
        {"dawn final blow true", [](DetailScene& s) { s.zandrel_reply = {200, R"({"attackers": [{"final_blow": true}]})"}; }, "dawn", {},
         "解析 Zandrel 详情失败："},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each setup changes only the reply its own case needs; what earlier cases scripted stays
        // in place.
        c.setup(*this);
        auto d = detail(c.server, 77, c.hash);
        ASSERT_FALSE(d.has_value());
        // A text ending in the full-width colon is a prefix, and the size check demands that some
        // detail follows it.
        if (c.error.ends_with("：")) {
            EXPECT_TRUE(d.error().starts_with(c.error)) << d.error();
            EXPECT_GT(d.error().size(), c.error.size());
        } else {
            EXPECT_EQ(d.error(), c.error);
        }
    }
    // The requests counted are those of the 422 case and the bad body case.
    EXPECT_EQ(cn_esi.request_count(), 2u);  // the two blank hashes asked nothing
}

TEST_F(KillmailDetail, SendFailuresNameTheirSource) {
    const std::pair<const char*, const char*> cases[] = {
        {"tranquility", "请求 zKillboard 失败："}, {"serenity", "请求晨曦 ESI 失败："}, {"dawn", "请求 Zandrel 详情失败："}};
    // Nothing is expected to listen on port 1 of the local machine, so the connection fails before
    // there is any reply and the message has to come from the sending step.
    home::HomeHosts dead{.global_esi = "http://127.0.0.1:1/latest", .cn_esi = "http://127.0.0.1:1/latest",
                         .zkb = "http://127.0.0.1:1", .zandrel = "http://127.0.0.1:1", .serenity_kb = "http://127.0.0.1:1"};
    for (auto [server, prefix] : cases) {
        SCOPED_TRACE(server);
        // The hash is passed for every server, but serenity is the one that needs it: without it
        // the call would stop at the missing hash and send nothing.
        auto d = home::killmail_detail(*sde, server, 1, std::string("h"), dead, 2s);
        ASSERT_FALSE(d.has_value());
        EXPECT_TRUE(d.error().starts_with(prefix)) << d.error();
    }
}

TEST_F(KillmailDetail, SerenityFlowHashIsOneTrimmedSegment) {
    // Corporation 8999 and alliance 7999 are left out on purpose, to show what an unresolved name
    // looks like.
    names = {{9001, "受害者"}, {8001, "受害军团"}, {9002, "凶手"}};
    // The region is found in three steps: system 30099999 gives constellation 20000001, that gives
    // region 10000001, and the last reply holds the name.
    chain = {{"/universe/systems/30099999/", {200, R"({"constellation_id": 20000001})"}},
             {"/universe/constellations/20000001/", {200, R"({"region_id": 10000001})"}},
             {"/universe/regions/10000001/", {200, R"({"name": "德克廉"})"}}};
    // 20:00 at +08:00 is 12:00 UTC, so the time must equal the one in the tranquility test;
    // ignoring the offset would put it eight hours late.
    nlohmann::json kill = {
        {"killmail_id", 1}, {"killmail_time", "2024-05-01T20:00:00+08:00"}, {"solar_system_id", 30099999},
        {"victim", {{"character_id", 9001}, {"corporation_id", 8001}, {"ship_type_id", 587}, {"damage_taken", 10},
                    {"items", {{{"item_type_id", 486}, {"quantity_dropped", 0}, {"quantity_destroyed", 0}},
                               {{"item_type_id", 2486}, {"quantity_dropped", 1}, {"quantity_destroyed", 1}},
                               {{"item_type_id", 486}, {"quantity_dropped", 4}, {"singleton", 9}}}}}},
        {"attackers", {{{"character_id", 9002}, {"corporation_id", 8999}, {"alliance_id", 7999}, {"weapon_type_id", 0},
                        {"final_blow", true}, {"damage_done", 10}}}}};
    cn_reply = {200, kill.dump()};
    // The ideographic space, the plain spaces and the newline around the hash are trimmed. The
    // rest is percent-encoded: a raw "/" would split the segment, "?" would start the query and
    // "#" would cut off the remainder.
    auto d = ok("serenity", 555, std::string("\u3000 ab/c?d=1#x \n"));
    EXPECT_EQ(last_killmail_target, "/latest/killmails/555/ab%2Fc%3Fd%3D1%23x/?datasource=serenity");
    auto asked = cn_esi.requests();
    ASSERT_FALSE(asked.empty());
    // The "?" inside the hash must not leak into the query, which holds the data source alone.
    EXPECT_EQ(asked[0].query, "datasource=serenity");
    EXPECT_EQ(d.killmail_id, 555);  // the argument, not the reply's id
    EXPECT_EQ(d.time, 1714564800);
    EXPECT_EQ(d.region_name, "德克廉");
    // The system gets no name from the static data here, so its id is shown, although its region
    // was found.
    EXPECT_EQ(d.system_name, "#30099999");
    EXPECT_EQ(d.value, 0);
    EXPECT_EQ(d.victim_name, "受害者");
    EXPECT_EQ(d.victim_corp, "受害军团");
    EXPECT_EQ(d.victim_alliance, "");
    ASSERT_EQ(d.attackers.size(), 1u);
    // Fallbacks differ by field: an unresolved corporation and a missing ship show a dash, while
    // an unresolved alliance and weapon id 0 stay empty.
    EXPECT_EQ(d.attackers[0].corp, "—");
    EXPECT_EQ(d.attackers[0].alliance, "");
    EXPECT_EQ(d.attackers[0].ship_name, "—");
    EXPECT_EQ(d.attackers[0].weapon_name, "");
    ASSERT_EQ(d.items.size(), 3u);
    // Quantities on this path: 0 + 0 is listed as 1, 1 + 1 as 2, and 4 dropped with a singleton of
    // 9 as 9.
    EXPECT_EQ(d.items[0].quantity, 1);
    EXPECT_FALSE(d.items[0].dropped);
    EXPECT_EQ(d.items[1].quantity, 2);
    // As many dropped as destroyed does not count as dropped; the third item, with 4 dropped and
    // none destroyed, does.
    EXPECT_FALSE(d.items[1].dropped);
    EXPECT_EQ(d.items[1].name, "物品 #2486");  // a blank Chinese name
    EXPECT_EQ(d.items[2].quantity, 9);
    EXPECT_TRUE(d.items[2].dropped);
    EXPECT_EQ(d.url, "https://kb.example/killmail/555");

    // With the chain empty the system lookup answers 404. The kill must still be returned, with
    // the region given as unknown. The different system id means nothing learned about 30099999
    // can supply a region.
    chain.clear();
    cn_reply = {200, R"({"solar_system_id": 30099998})"};
    EXPECT_EQ(ok("serenity", 556, std::string("h")).region_name, "未知区域");
}

TEST_F(KillmailDetail, DawnFlowChecksRefererAndFallbacks) {
    // Zandrel sends names where the other sources send ids. The three attackers have a blank name,
    // a padded name and nothing at all, and attackers_count contradicts the list.
    zandrel_reply = {200, R"({"killmail_id": 321, "killmail_time_epoch": 1714564800, "region_name": "域", "system_name": "星系",
        "ship_name": "Rifter", "victim_name": "甲", "corporation_name": null, "total_value": 3e8, "dropped_value": 1e8,
        "destroyed_value": 2e8, "attackers_count": 0,
        "attackers": [{"attacker_name": "  ", "attacker_ship_name": "No Such Ship", "weapon_name": " ", "final_blow": 1},
                      {"attacker_name": " 乙 ", "attacker_corp_name": "C", "attacker_ship_name": "Rifter"},
                      {}],
        "items": [{"item_name": "", "quantity": 5, "is_dropped": 1, "total_value": 10},
                  {"item_name": "弹药", "quantity": 7, "is_dropped": 0}]})"};
    auto d = ok("dawn", 321);
    auto asked = zandrel.requests();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].path, "/api/killmails/321");
    // The request has to carry the kill's own page as its Referer, the same address the result
    // returns as url.
    EXPECT_EQ(asked[0].headers.find("Referer")->second, zandrel.base_url() + "/killmail/321");
    // The reply has no ship id; 587 is found by looking up "Rifter" in the static data.
    EXPECT_EQ(d.ship_type_id, 587);
    EXPECT_EQ(d.victim_corp, "");
    // A reported count of 0 gives way to the length of the list, 3.
    EXPECT_EQ(d.attackers_count, 3);
    EXPECT_DOUBLE_EQ(d.value, 3e8);
    EXPECT_EQ(d.attackers[0].name, "未知飞行员");
    // A ship name that matches no type gives id 0, but the text from the reply is kept for
    // display.
    EXPECT_EQ(d.attackers[0].ship_type_id, 0);
    EXPECT_EQ(d.attackers[0].ship_name, "No Such Ship");
    EXPECT_EQ(d.attackers[0].weapon_name, "—");
    EXPECT_EQ(d.attackers[0].corp, "—");
    EXPECT_TRUE(d.attackers[0].final_blow);
    // Trimming only decides whether a name is blank; a name that is not keeps its spaces.
    EXPECT_EQ(d.attackers[1].name, " 乙 ");
    EXPECT_EQ(d.attackers[1].ship_type_id, 587);
    EXPECT_FALSE(d.attackers[1].final_blow);
    EXPECT_EQ(d.items[0].name, "未知物品");
    // Zandrel gives one quantity and a flag, so the whole amount goes to one side: 5 dropped and 0
    // destroyed here, 7 destroyed for the second item.
    EXPECT_EQ(d.items[0].dropped_quantity, 5);
    EXPECT_EQ(d.items[0].destroyed_quantity, 0);
    EXPECT_TRUE(d.items[0].dropped);
    EXPECT_EQ(d.items[1].destroyed_quantity, 7);
    EXPECT_EQ(d.url, zandrel.base_url() + "/killmail/321");
}

TEST(KillmailDetailCommand, AnswersThroughTheDispatcherWithFieldsInOrder) {
    // The variable must be set before anything in the process calls core::settings(), because the
    // settings are read once. The scene is not deleted, so its servers keep running until the
    // process ends.
    static DetailScene* scene = [] {
        auto* s = new DetailScene;
        setenv("OVL_ZANDREL_KB_BASE_URL", s->zandrel.base_url().c_str(), 1);
        return s;
    }();
    // If another test had the settings read first, the command would go to a different host than
    // the mock, so the test is skipped rather than failed.
    if (core::settings().zandrel_kb_base != scene->zandrel.base_url())
        GTEST_SKIP() << "the settings were read before this test; ctest runs it in a process of its own";
    // One empty attacker and one empty item are enough to show that every key is written even when
    // the source gave no values.
    scene->zandrel_reply = {200, R"({"killmail_id": 9, "attackers": [{}], "items": [{}]})"};
    core::SharedStates states;
    core::ShellHooks hooks;
    util::WorkerPool pool{2};
    core::Dispatcher dispatcher{states, hooks, pool, app::command_table()};
    states.sde = scene->sde;

    auto unknown = dispatcher.call("get_killmail_detail", {{"serverId", "Dawn"}, {"killmailId", 9}});
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "未知服务器：Dawn");
    // A JSON null for the hash is treated like a missing one and reaches the same message, not an
    // error about the argument's type.
    auto no_hash = dispatcher.call("get_killmail_detail", {{"serverId", "serenity"}, {"killmailId", 9}, {"hash", nullptr}});
    ASSERT_FALSE(no_hash);
    EXPECT_EQ(no_hash.error(), "缺少该 KM 的校验值（hash）：请从「晨曦击坠榜」列表中点击查看");

    auto j = dispatcher.call("get_killmail_detail", {{"serverId", "dawn"}, {"killmailId", 9}});
    ASSERT_TRUE(j) << j.error();
    // The keys are compared in the order they are written, so changing the order of the fields
    // breaks this test.
    std::vector<std::string> keys;
    for (auto it = j->begin(); it != j->end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"killmail_id", "time", "region_name", "system_name", "ship_type_id", "ship_name",
                                              "victim_name", "victim_corp", "victim_alliance", "victim_damage", "value",
                                              "dropped_value", "destroyed_value", "attackers_count", "attackers", "items", "url"}));
    // Built from "{}", the attacker still has its 8 keys and the item its 6.
    EXPECT_EQ((*j)["attackers"][0].size(), 8u);
    EXPECT_EQ((*j)["items"][0].size(), 6u);
    EXPECT_EQ((*j)["url"], scene->zandrel.base_url() + "/killmail/9");
}

TEST(KillmailDetailItems, ItemTypeNames) {
    testkit::TempDir dir;
    auto sde = testkit::open_fixture_sde(dir, "UPDATE types SET name_cn = ' 战士 I ' WHERE type_id = 2486;"
                                              "UPDATE types SET name_cn = NULL WHERE type_id = 486;");
    // An id of 0 or below is an unknown item, while a positive id without a name keeps its number,
    // whether the type has no Chinese name (486) or does not exist (999999999). A name that is not
    // blank is returned with its outer spaces.
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, "未知物品"}, {-5, "未知物品"}, {2486, " 战士 I "}, {486, "物品 #486"}, {999999999, "物品 #999999999"}};
    for (auto [id, name] : cases) {
        SCOPED_TRACE(id);
        EXPECT_EQ(home::item_type_name(*sde, id), name);
    }
}
