/*
 * Drives the commands that need the game API: adjusted prices, the lookup of one system and the
 * search over all systems. Most tests use a mock with a global and a cn host, script single routes
 * to fail, and check both the answer and the requests that arrived. The tests of an API that is
 * down use a host that breaks connections in chosen ways, with a fixture star map to fall back on.
 * Searches fill a process-wide cache that lookups read, so it is emptied around tests that go
 * through the dispatcher; tests that control its age by hand bring their own cache and clock.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "app/command_table.hpp"
#include "closing_host.hpp"
#include "core/dispatcher.hpp"
#include "industry/industry_esi.hpp"
#include "industry/industry_systems.hpp"
#include "industry_mock.hpp"
#include "state/app_state.hpp"
#include "static_data_fixture.hpp"
#include "temp_dir.hpp"
#include "util/worker_pool.hpp"

using namespace orvelle;
using testkit::IndustryRoute;
using testkit::IndustryScript;

namespace {

constexpr std::int64_t kNow = 1'700'000'000;
constexpr const char* kClosedBase = "http://127.0.0.1:1";  // nothing listens there

// One running program: application state and dispatcher on the given hosts.
struct Program {
    // Reverse destruction takes the dispatcher down before the states and pool it uses, and
    // removes the data folder last.
    testkit::TempDir dir;
    util::FixedClock clock{kNow};
    core::SharedStates states;
    core::ShellHooks hooks;
    util::WorkerPool pool{4};
    std::unique_ptr<core::Dispatcher> dispatcher;

    // The settings choose the API hosts. They are fixed at construction, so a test that needs
    // another host builds another Program.
    explicit Program(const core::Settings& settings) {
        states.app = std::make_shared<state::AppState>(dir / "datas", settings, clock);
        dispatcher = std::make_unique<core::Dispatcher>(states, hooks, pool, app::command_table());
    }
    Result<Json> call(std::string_view name, Json args = Json::object()) { return dispatcher->call(name, std::move(args)); }
    // Switches through the command itself and swallows what it prints. The ASSERT leaves only this
    // helper: the calling test goes on, with the failure recorded.
    void use_server(const std::string& id) {
        testing::internal::CaptureStdout();
        auto switched = call("switch_server", {{"serverId", id}});
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(switched.has_value()) << switched.error();
    }
};

// An absent header reads as empty text, so comparing it fails cleanly instead of dereferencing the
// end iterator. Of repeated headers one value is returned.
std::string header(const httplib::Headers& headers, const std::string& name) {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
}

core::Settings closed_settings() {
    core::Settings s;
    s.esi_base = kClosedBase;
    s.esi_cn_base = kClosedBase;
    return s;
}

// Takes the cache's own mutex, as the cache is shared by the whole process. The poisoned flag is
// cleared with the slot, or it would stay set for the next test.
void empty_process_cache() {
    auto& cache = industry::industry_system_cache();
    std::lock_guard lock(cache.mutex);
    cache.slot.reset();
    cache.poisoned = false;
}

// The game API on two mock hosts, the commands through the dispatcher, the process-wide cache empty.
struct IndustryApi : ::testing::Test {
    // Declared before the program so that it is destroyed after it: the mock hosts outlive
    // whatever still talks to them.
    testkit::IndustryMock api;
    std::unique_ptr<Program> program;

    void SetUp() override {
        // The mock is started before its settings are read, and the program is then built on those
        // settings.
        api.start();
        program = std::make_unique<Program>(api.settings());
        empty_process_cache();
    }
    // Emptied again on the way out, because the cache outlives the fixture and tests of other
    // suites in this process read it too.
    void TearDown() override { empty_process_cache(); }
    Result<Json> call(std::string_view name, Json args = Json::object()) { return program->call(name, std::move(args)); }
    Json ok(std::string_view name, Json args = Json::object()) {
        auto answer = call(name, std::move(args));
        EXPECT_TRUE(answer.has_value()) << name << ": " << answer.error();
        return answer ? *answer : Json();
    }
    // Counts fetches of the index list. Comparing the count before and after a call shows whether
    // the cache or the API served it.
    std::size_t index_requests() const { return api.count("GET", "/latest/industry/systems/"); }
};

struct ServerCase {
    std::string server;
    std::string host;
    std::string query;
};
// Dawn and serenity share the cn host and differ only in the data source of the query, so checking
// the host alone would not tell them apart. Tranquility sends no query.
const ServerCase kServers[] = {
    {"tranquility", "global", ""},
    {"dawn", "cn", "datasource=infinity"},
    {"serenity", "cn", "datasource=serenity"},
};

}  // namespace

// ---- adjusted prices ----

TEST_F(IndustryApi, AdjustedPricesAskTheServersOwnBaseAndDataSource) {
    // Type 34 comes twice with different prices, and 35 has the whole number 2, which must come
    // out as 2.0. The average price is not part of the answer.
    api.prices_body = R"([{"type_id":34,"adjusted_price":5.5,"average_price":6},{"type_id":35,"adjusted_price":2},)"
                      R"({"type_id":34,"adjusted_price":7.25}])";
    for (const auto& c : kServers) {
        SCOPED_TRACE(c.server);
        program->use_server(c.server);
        // Drops the requests recorded so far, so that the count below covers this server's call
        // alone.
        api.forget();
        // The command takes no server argument: it follows the server switched to above.
        auto prices = ok("get_adjusted_prices");
        // Every element in answer order, repeated type ids included.
        EXPECT_EQ(prices.dump(), "[[34,5.5],[35,2.0],[34,7.25]]");
        auto seen = api.seen();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].host, c.host);
        EXPECT_EQ(seen[0].path, "/latest/markets/prices/");
        EXPECT_EQ(seen[0].query, c.query);
        EXPECT_EQ(header(seen[0].headers, "Accept"), "application/json");
        EXPECT_EQ(header(seen[0].headers, "User-Agent"), "Orvelle/0.36.7 (local tool)");
    }
}

TEST_F(IndustryApi, AdjustedPricesOfAnEmptyAnswerAreEmpty) {
    api.prices_body = "[]";
    EXPECT_EQ(ok("get_adjusted_prices"), Json::array());
}

// Each step has its own lead: the status, the reading of the body, and the connection itself. A
// single bad element fails the whole list, so the good price of type 34 in the second case is not
// returned.
TEST_F(IndustryApi, AdjustedPricesFailWithTheTextOfTheFailingStep) {
    struct Case {
        std::string name;
        IndustryScript script;
        std::string body;
        std::string lead;
        std::string cause_part;
    };
    const Case cases[] = {
        {"status 404", {.status = 404}, "[]", "ESI 调整价接口返回状态码 404", ""},
        {"element without adjusted_price", {}, R"([{"type_id":34,"adjusted_price":1},{"type_id":35}])",
         "解析 ESI 调整价失败：", "adjusted_price"},
        {"type id as text", {}, R"([{"type_id":"34","adjusted_price":1}])", "解析 ESI 调整价失败：", "type_id"},
        {"broken body", {.garble = true}, "[]", "解析 ESI 调整价失败：", ""},
        {"an object, not a list", {}, R"({"type_id":34})", "解析 ESI 调整价失败：", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set again for each case, since a script stays on its route. The empty script {} lets the
        // route answer normally with the case's body.
        api.script(IndustryRoute::Prices, c.script);
        api.prices_body = c.body;
        auto answer = call("get_adjusted_prices");
        ASSERT_FALSE(answer.has_value());
        EXPECT_TRUE(answer.error().starts_with(c.lead)) << answer.error();
        // An empty cause is found in any text, so the cases without one check the lead alone.
        EXPECT_NE(answer.error().find(c.cause_part), std::string::npos) << answer.error();
    }
    // The connection step needs a host that does not answer at all, hence a second program beside
    // the mock.
    Program closed(closed_settings());
    auto answer = closed.call("get_adjusted_prices");
    ASSERT_FALSE(answer.has_value());
    EXPECT_TRUE(answer.error().starts_with("获取 ESI 调整价失败：")) << answer.error();
    // Some cause must follow the lead. Its wording comes from the network layer and is left open.
    EXPECT_GT(answer.error().size(), std::string("获取 ESI 调整价失败：").size());
}

// Only the profile's tag is altered, and the error repeats that tag, so it is the key by which
// prices choose their host. The refusal comes before any request.
TEST_F(IndustryApi, AdjustedPricesRefuseAServerKeyOutsideTheTable) {
    auto profile = state::current_server_profile(*program->states.app);
    profile.sde_tag = "singularity";
    program->states.app->set_server(profile);
    auto answer = call("get_adjusted_prices");
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "未知服务器：singularity");
    EXPECT_EQ(api.seen().size(), 0u);
}

// The message repeats the id as it was sent, including the space before "dawn". That space also
// shows that ids are not trimmed before they are looked up.
TEST_F(IndustryApi, UnknownServerIdsAreRefusedAsGiven) {
    auto lookup = call("get_industry_system", {{"serverId", "Singularity"}, {"systemId", 30000142}});
    ASSERT_FALSE(lookup.has_value());
    EXPECT_EQ(lookup.error(), "未知服务器：Singularity");
    auto search = call("search_industry_systems", {{"serverId", " dawn"}, {"query", "ji"}});
    ASSERT_FALSE(search.has_value());
    EXPECT_EQ(search.error(), "未知服务器： dawn");
    EXPECT_EQ(api.seen().size(), 0u);
}

// ---- one system ----

namespace {
// Jita lists manufacturing twice, 0.01 first and 0.07 last, so an answer of 0.07 shows that the
// last entry counts. System 30000144 is the sparse one: in the index list but without indices, and
// with constellation id 0.
void world_of_jita(testkit::IndustryMock& api) {
    api.cost_indices_body = R"([
        {"solar_system_id":30000142,"cost_indices":[
            {"activity":"manufacturing","cost_index":0.01},{"activity":"reaction","cost_index":0.02},
            {"activity":"invention","cost_index":0.03},{"activity":"copying","cost_index":0.04},
            {"activity":"researching_time_efficiency","cost_index":0.05},
            {"activity":"researching_material_efficiency","cost_index":0.06},
            {"activity":"Manufacturing","cost_index":0.9},{"activity":"manufacturing","cost_index":0.07}]},
        {"solar_system_id":30000144}])";
    api.system_bodies[30000142] = R"({"constellation_id":20000020,"security_status":0.9459131360054016,"name":"Jita"})";
    api.system_bodies[30000144] = R"({"constellation_id":0,"security_status":-0.5})";
    api.constellation_bodies[20000020] = R"({"region_id":10000002,"name":"Kimotoro"})";
    api.names = {{30000142, "Jita"}, {20000020, "Kimotoro"}, {10000002, "The Forge"}, {30000144, "Perimeter"}};
}
}  // namespace

// The four requests form a chain: the index list, the system for its constellation id, the
// constellation for its region id, then one POST for the names of all three. Each id has to be
// known before the next step can use it.
TEST_F(IndustryApi, LookupGathersNamesSecurityAndTheLastOfEachIndex) {
    world_of_jita(api);
    for (const auto& c : kServers) {
        SCOPED_TRACE(c.server);
        api.forget();
        auto info = ok("get_industry_system", {{"serverId", c.server}, {"systemId", 30000142}});
        // Comparing the dumped text fixes the order of the keys as well as the values, and shows
        // that a lookup without trouble has a null api_note.
        EXPECT_EQ(info.dump(),
                  R"({"system_id":30000142,"name":"Jita","security":0.9459131360054016,"region_name":"The Forge",)"
                  R"("constellation_name":"Kimotoro","manufacturing":0.07,"reaction":0.02,"invention":0.03,)"
                  R"("copying":0.04,"research_time":0.05,"research_material":0.06,"api_note":null})");
        auto seen = api.seen();
        ASSERT_EQ(seen.size(), 4u);
        EXPECT_EQ(seen[0].path, "/latest/industry/systems/");
        EXPECT_EQ(seen[1].path, "/latest/universe/systems/30000142/");
        EXPECT_EQ(seen[2].path, "/latest/universe/constellations/20000020/");
        EXPECT_EQ(seen[3].method, "POST");
        EXPECT_EQ(seen[3].path, "/latest/universe/names/");
        EXPECT_EQ(seen[3].body, "[30000142,20000020,10000002]");
        EXPECT_EQ(header(seen[3].headers, "Content-Type"), "application/json");
        EXPECT_EQ(header(seen[3].headers, "Accept"), "application/json");
        // Every step must go to the same host with the same data source; mixing them would join
        // names and figures of different servers.
        for (const auto& s : seen) {
            EXPECT_EQ(s.host, c.host) << s.path;
            EXPECT_EQ(s.query, c.query) << s.path;
        }
    }
}

// Without the system's details there is no constellation id, so the constellation is not asked for
// and region and constellation stay empty. The indices, which did arrive, are still returned.
TEST_F(IndustryApi, LookupWithOnlyTheIndicesAnsweringFallsBackToThePlaceholder) {
    world_of_jita(api);
    api.script(IndustryRoute::System, {.status = 500});
    api.script(IndustryRoute::Names, {.status = 503});
    auto info = ok("get_industry_system", {{"serverId", "tranquility"}, {"systemId", 30000142}});
    EXPECT_EQ(info["name"], "#30000142");
    EXPECT_TRUE(info["security"].is_null()) << "no map and no details: unknown, not 0.0";
    EXPECT_EQ(info["region_name"], "");
    EXPECT_EQ(info["constellation_name"], "");
    EXPECT_EQ(info["manufacturing"], 0.07);
    EXPECT_EQ(info["research_material"], 0.06);
    EXPECT_EQ(api.count("GET", "/latest/universe/constellations/.*"), 0u);
}

// An unreadable details answer is dropped whole, not field by field: a float constellation id also
// loses the readable security 0.5, and a text security also loses constellation 20000020. The
// names request therefore carries the system id alone, and the name is still resolved.
TEST_F(IndustryApi, LookupDegradesQuietlyOnUnreadableDetails) {
    world_of_jita(api);
    struct Case {
        std::string name;
        std::string system_body;
        std::string expected_body;
    };
    const Case cases[] = {
        {"constellation id as a float", R"({"constellation_id":2.0e7,"security_status":0.5})", "[30000142]"},
        {"security as text", R"({"constellation_id":20000020,"security_status":"high"})", "[30000142]"},
        {"missing fields read as 0", R"({})", "[30000142]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        api.system_bodies[30000142] = c.system_body;
        api.forget();
        auto info = ok("get_industry_system", {{"serverId", "tranquility"}, {"systemId", 30000142}});
        EXPECT_TRUE(info["security"].is_null()) << "an unreadable answer tells nothing";
        EXPECT_EQ(info["name"], "Jita");
        auto names = api.seen("POST", "/latest/universe/names/");
        ASSERT_EQ(names.size(), 1u);
        EXPECT_EQ(names[0].body, c.expected_body);
    }
}

// Constellation id 0 stands for none: no request is made for it and it is left out of the names
// body. Security −0.5 is still taken from the same details.
TEST_F(IndustryApi, LookupWithoutAConstellationAsksNamesOfTheSystemAlone) {
    world_of_jita(api);
    auto info = ok("get_industry_system", {{"serverId", "tranquility"}, {"systemId", 30000144}});
    EXPECT_EQ(info["name"], "Perimeter");
    EXPECT_EQ(info["security"], -0.5);
    EXPECT_EQ(info["constellation_name"], "");
    EXPECT_EQ(api.count("GET", "/latest/universe/constellations/.*"), 0u);
    auto names = api.seen("POST", "/latest/universe/names/");
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names[0].body, "[30000144]");
}

// The constellation answers without a region id, so two ids are sent for naming instead of three,
// and no 0 is sent in its place.
TEST_F(IndustryApi, LookupOfARegionlessConstellationAsksTwoNames) {
    world_of_jita(api);
    api.constellation_bodies[20000020] = R"({"name":"Kimotoro"})";
    auto info = ok("get_industry_system", {{"serverId", "tranquility"}, {"systemId", 30000142}});
    EXPECT_EQ(info["constellation_name"], "Kimotoro");
    EXPECT_EQ(info["region_name"], "");
    EXPECT_EQ(api.seen("POST", "/latest/universe/names/").at(0).body, "[30000142,20000020]");
}

// Two ways of having no figures: 30000144 is in the list without a cost_indices field, 30000999 is
// not in the list at all. Both must read as null, since 0 would claim a cost index of zero.
TEST_F(IndustryApi, ASystemTheIndexListLeavesOutHasSixUnknownIndices) {
    world_of_jita(api);
    api.system_bodies[30000999] = R"({"constellation_id":0,"security_status":0.1})";
    api.names[30000999] = "Nowhere";
    for (std::int64_t id : {30000144, 30000999}) {
        SCOPED_TRACE(id);
        auto info = ok("get_industry_system", {{"serverId", "tranquility"}, {"systemId", id}});
        for (const char* key : {"manufacturing", "reaction", "invention", "copying", "research_time", "research_material"})
            EXPECT_TRUE(info[key].is_null()) << key << " is " << info[key].dump();
    }
}

namespace {
const char* const kSixIndices[] = {"manufacturing", "reaction", "invention", "copying", "research_time", "research_material"};
}  // namespace

// A 502 or an unreadable list counts as no answer and ends the lookup after one request. A 403 is
// an answer, so the three remaining requests still go out. In either case the command itself
// succeeds, with null indices and a note that tells why.
TEST_F(IndustryApi, AFailedIndexListLeavesEveryIndexUnknownAndSaysWhichRequestFailed) {
    world_of_jita(api);
    // The lookups below ask for dawn, so the note must name the cn base.
    const std::string named = "游戏 API 工业接口（" + api.settings().esi_cn_base + "/latest）";
    struct Case {
        std::string name;
        IndustryScript script;
        std::string body;
        std::string lead;    // the note's head, before "："
        std::string detail;  // the failing step's own text, on the detail line
        bool stops;          // no answer: the lookup asks the API nothing more
    };
    const Case cases[] = {
        {"server error", {.status = 502}, "[]", named + "不可用（HTTP 502）", "工业星系指数接口返回状态码 502", true},
        {"broken body", {.garble = true}, "[]", named + "返回的内容无法识别", "解析工业星系指数失败：", true},
        {"index without activity", {}, R"([{"solar_system_id":1,"cost_indices":[{"cost_index":0.1}]}])",
         named + "返回的内容无法识别", "解析工业星系指数失败：", true},
        {"indices not a list", {}, R"([{"solar_system_id":1,"cost_indices":{}}])", named + "返回的内容无法识别",
         "解析工业星系指数失败：", true},
        {"system id missing", {}, R"([{"cost_indices":[]}])", named + "返回的内容无法识别", "解析工业星系指数失败：", true},
        // A refusal is an answer: the API serves, so the system's details are still asked.
        {"refused with 403", {.status = 403}, "[]", named + "出错（HTTP 403）", "工业星系指数接口返回状态码 403", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        api.forget();
        api.script(IndustryRoute::CostIndices, c.script);
        api.cost_indices_body = c.body;
        auto info = ok("get_industry_system", {{"serverId", "dawn"}, {"systemId", 30000142}});
        for (const char* key : kSixIndices) EXPECT_TRUE(info[key].is_null()) << key << " is " << info[key].dump();
        ASSERT_TRUE(info["api_note"].is_string()) << info.dump();
        // The note is built as head, "：", consequences, then a line break and the failing step's
        // own text. The head and the detail are checked separately, because they come from
        // different levels.
        const std::string note = info["api_note"];
        EXPECT_TRUE(note.starts_with(c.lead + "：费用指数未取到，按未计入处理（制造费不计入）")) << note;
        EXPECT_NE(note.find("\n详情：" + c.detail), std::string::npos) << note;
        // One request is the index list alone; four are the full chain of list, system,
        // constellation and names.
        EXPECT_EQ(api.seen().size(), c.stops ? 1u : 4u);
        if (c.stops) {
            EXPECT_NE(note.find("；未取到的星系名称、安全等级与星域暂缺"), std::string::npos) << note;
            // The mock could have named the system, so the placeholder confirms that the names
            // were not asked for.
            EXPECT_EQ(info["name"], "#30000142");
            EXPECT_TRUE(info["security"].is_null());
        } else {
            EXPECT_EQ(note.find("星系名称"), std::string::npos) << "the details came: " << note;
            EXPECT_EQ(info["name"], "Jita");
            EXPECT_EQ(info["security"], 0.9459131360054016);
        }
    }
}

// The search stores the list under the text "dawn" at kNow. Ten days later a lookup for "dawn"
// still uses it: the half-hour limit of the search does not apply to lookups. "DAWN" reaches the
// same data source but does not match the stored text, so the list is fetched again.
TEST_F(IndustryApi, LookupReadsTheCacheOfTheExactServerTextWhateverItsAge) {
    world_of_jita(api);
    api.system_list_body = "[30000142,30000144]";
    ASSERT_EQ(ok("search_industry_systems", {{"serverId", "dawn"}, {"query", "jita"}}).size(), 1u);
    // The API's figure changes after the list was cached, so the value tells where it came from:
    // 0.07 from the cache, 0.5 from the API.
    api.cost_indices_body = R"([{"solar_system_id":30000142,"cost_indices":[{"activity":"manufacturing","cost_index":0.5}]}])";
    program->clock.advance(10 * 24 * 3600);

    const auto before = index_requests();
    auto cached = ok("get_industry_system", {{"serverId", "dawn"}, {"systemId", 30000142}});
    EXPECT_EQ(index_requests(), before);
    EXPECT_EQ(cached["manufacturing"], 0.07);
    EXPECT_EQ(cached["name"], "Jita");
    // The cached list has no region, so even a cached lookup asks the API for the details.
    EXPECT_EQ(cached["region_name"], "The Forge");

    auto fetched = ok("get_industry_system", {{"serverId", "DAWN"}, {"systemId", 30000142}});
    EXPECT_EQ(index_requests(), before + 1);
    EXPECT_EQ(fetched["manufacturing"], 0.5);
    EXPECT_EQ(api.seen("GET", "/latest/industry/systems/").back().query, "datasource=infinity");
}

// The search ran while the names route failed, so the cached row is called "#30000142". A lookup
// asks for names anyway and prefers the one it gets, and a failure there does not fail the lookup.
TEST_F(IndustryApi, ACachedPlaceholderNameGivesWayToTheResolvedName) {
    world_of_jita(api);
    api.system_list_body = "[30000142]";
    api.script(IndustryRoute::Names, {.status = 500});
    // The query matches the digits inside the placeholder, so a system can be found by its id
    // while its name is unknown.
    auto rows = ok("search_industry_systems", {{"serverId", "tranquility"}, {"query", "30000142"}});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["name"], "#30000142");

    // An empty script puts the route back to its normal answer.
    api.script(IndustryRoute::Names, {});
    auto info = ok("get_industry_system", {{"serverId", "tranquility"}, {"systemId", 30000142}});
    EXPECT_EQ(info["name"], "Jita");
    // The names failing once more leaves the placeholder.
    api.script(IndustryRoute::Names, {.status = 500});
    EXPECT_EQ(ok("get_industry_system", {{"serverId", "tranquility"}, {"systemId", 30000142}})["name"], "#30000142");
}

// The program's own star map beside the game API: Moh (0.47, Sazdih, Derelik) and Niarja are in it.
struct IndustryApiWithMap : IndustryApi {
    // The base set-up must come first, because it creates the program whose states receive the map
    // here.
    void SetUp() override {
        IndustryApi::SetUp();
        auto global = staticdata::open_map_db(testkit::copy_fixture(map_dir, "map_tq.sqlite"));
        ASSERT_TRUE(global.has_value()) << global.error();
        // Only the global map is filled. The lookups on this fixture ask for tranquility and
        // serenity, and both read their fallback from it.
        program->states.maps = std::make_shared<staticdata::MapDbs>(staticdata::MapDbs{.global = *global, .dawn = nullptr});
    }
    testkit::TempDir map_dir;
};

constexpr std::int64_t kMoh = 30000042;
constexpr std::int64_t kNiarja = 30003504;
constexpr double kMohSecurity = 0.472835003937131;  // the star map's figure

// The index list answers while details and names fail, so the result is joined from two sources:
// indices from the API, name, region and security from the map. A 404 leaves no note, while a 5xx
// does.
TEST_F(IndustryApiWithMap, ASystemWhoseDetailsFailTakesNameRegionAndSecurityFromTheStarMap) {
    api.cost_indices_body = R"([{"solar_system_id":30000042,"cost_indices":[
        {"activity":"manufacturing","cost_index":0.0123},{"activity":"reaction","cost_index":0.0045}]}])";
    struct Case {
        std::string name;
        IndustryScript system, names;
        std::string noted;  // what the note says of the API; empty when it answered and no note is due
    };
    // In the last case the details are unreadable, yet the note reports the HTTP 500 of the names:
    // unreadable details do not stop the lookup, and the next failing request gives the reason.
    const Case cases[] = {
        // The API answering that it does not know the system is an answer, not a failure to tell of.
        {"details 404, names answer nothing", {.status = 404}, {.status = 404}, ""},
        {"details 503, names refused", {.status = 503}, {.status = 503}, "不可用（HTTP 503）"},
        {"details unreadable, names 500", {.garble = true}, {.status = 500}, "不可用（HTTP 500）"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        api.forget();
        api.script(IndustryRoute::System, c.system);
        api.script(IndustryRoute::Names, c.names);
        for (const char* server : {"tranquility", "serenity"}) {
            SCOPED_TRACE(server);
            auto info = ok("get_industry_system", {{"serverId", server}, {"systemId", kMoh}});
            EXPECT_EQ(info["name"], "Moh");
            EXPECT_NEAR(info["security"].get<double>(), kMohSecurity, 1e-12);
            EXPECT_EQ(info["constellation_name"], "Sazdih");
            EXPECT_EQ(info["region_name"], "Derelik");
            EXPECT_EQ(info["manufacturing"], 0.0123);
            EXPECT_EQ(info["reaction"], 0.0045);
            EXPECT_TRUE(info["invention"].is_null()) << "an activity the list leaves out is unknown";
            if (c.noted.empty()) {
                EXPECT_TRUE(info["api_note"].is_null()) << info["api_note"].dump();
            } else {
                ASSERT_TRUE(info["api_note"].is_string());
                const std::string note = info["api_note"];
                EXPECT_TRUE(note.starts_with("游戏 API 工业接口（")) << note;
                EXPECT_NE(note.find(c.noted + "：未取到的星系名称、安全等级与星域取自本地星图"), std::string::npos) << note;
                // The note lists just what was lost. Mentioning the cost indices here would
                // suggest that the job cost was left out although the figures came.
                EXPECT_EQ(note.find("费用指数"), std::string::npos) << "the indices came: " << note;
            }
        }
    }
}

// The map knows Jita as well, with a security that differs from the API's in the eighth decimal
// place, so the exact comparison shows which source was used.
TEST_F(IndustryApiWithMap, TheApisOwnAnswersWinOverTheStarMap) {
    world_of_jita(api);
    auto info = ok("get_industry_system", {{"serverId", "serenity"}, {"systemId", 30000142}});
    EXPECT_EQ(info["security"], 0.9459131360054016);
    EXPECT_EQ(info["region_name"], "The Forge");
}

// Niarja is on the map but not in the index list. Its security of −1.0 is a real figure from the
// map and must not be confused with the null that stands for unknown.
TEST_F(IndustryApiWithMap, ASystemAbsentFromTheIndexListHasUnknownIndicesNeverZero) {
    world_of_jita(api);
    api.script(IndustryRoute::System, {.status = 404});
    auto info = ok("get_industry_system", {{"serverId", "tranquility"}, {"systemId", kNiarja}});
    EXPECT_EQ(info["name"], "Niarja");
    EXPECT_EQ(info["security"], -1.0);
    for (const char* key : {"manufacturing", "reaction", "invention", "copying", "research_time", "research_material"})
        EXPECT_TRUE(info[key].is_null()) << key << " is " << info[key].dump();
}

// The end of the fallback chain: placeholder name, null security and empty region, in an answer
// that still succeeds.
TEST_F(IndustryApiWithMap, ASystemNeitherTheApiNorTheMapKnowsStaysUnknown) {
    world_of_jita(api);
    api.script(IndustryRoute::System, {.status = 404});
    api.script(IndustryRoute::Names, {.status = 404});
    auto info = ok("get_industry_system", {{"serverId", "tranquility"}, {"systemId", 30009999}});
    EXPECT_EQ(info["name"], "#30009999");
    EXPECT_TRUE(info["security"].is_null());
    EXPECT_EQ(info["region_name"], "");
}

// ---- the API down ----

namespace {
// The program on one host for every API, with the fixture star map beside it.
struct DownProgram {
    testkit::TempDir map_dir;
    // Kept beside the shared states so that a test can also hand the map straight to the lookup
    // function.
    std::shared_ptr<staticdata::MapDb> map;
    std::unique_ptr<Program> program;
    explicit DownProgram(const std::string& base) {
        core::Settings settings;
        settings.esi_base = base;
        settings.esi_cn_base = base;
        program = std::make_unique<Program>(settings);
        auto opened = staticdata::open_map_db(testkit::copy_fixture(map_dir, "map_tq.sqlite"));
        // Throws because a gtest ASSERT returns from its function and so cannot be used in a
        // constructor.
        if (!opened) throw std::runtime_error(opened.error());
        map = *opened;
        program->states.maps = std::make_shared<staticdata::MapDbs>(staticdata::MapDbs{.global = map, .dawn = nullptr});
    }
};

// Lists manufacturing alone, so the reaction index stays null even in the cases where this list
// arrives.
constexpr const char* kJitaIndices =
    R"([{"solar_system_id":30000142,"cost_indices":[{"activity":"manufacturing","cost_index":0.0512}]}])";
}  // namespace

// Whatever way the host fails, the lookup succeeds with the star map's data and a note naming the
// API and the kind of failure. The cases fail either at the index list or, with one connection
// answered, at the system's details.
TEST(IndustryApiDown, ALookupStopsAtTheFirstRequestWithoutAnAnswerSaysSoAndTakesTheStarMap) {
    using Down = testkit::ClosingHost::Down;
    struct Case {
        const char* what;
        bool refused;             // nothing listens; else the host fails each connection past `answered`
        Down down = Down::Cut;
        std::size_t answered = 0;  // connections answered (with the index list) before it goes down
        const char* says = "无法连接";
    };
    // A lone 103 is an interim response and a bare status line is unfinished, so both end as a
    // time-out. The slow body does too, although bytes keep arriving: the limit covers the answer
    // as a whole, not just the silence between bytes.
    const Case cases[] = {
        {"port closed", true},
        {"every connection cut", false, Down::Cut, 0, "连接中断（未收到完整回复）"},
        {"cut after the head", false, Down::CutAfterHead, 0, "连接中断（未收到完整回复）"},
        {"a partial body", false, Down::PartialBody, 0, "连接中断（未收到完整回复）"},
        {"never answers", false, Down::Hang, 0, "无应答（超时）"},
        {"a lone 103", false, Down::EarlyHints, 0, "无应答（超时）"},
        {"a bare status line", false, Down::StatusLine, 0, "无应答（超时）"},
        {"a body at one byte a second", false, Down::Trickle, 0, "无应答（超时）"},
        {"503 at downtime", false, Down::Unavailable, 0, "不可用（HTTP 503）"},
        {"502 from a proxy", false, Down::BadGateway, 0, "不可用（HTTP 502）"},
        {"a web page for the index list", false, Down::NotTheFormat, 0, "返回的内容无法识别"},
        {"down after the index list", false, Down::Cut, 1, "连接中断（未收到完整回复）"},
        {"cut after the head after the index list", false, Down::CutAfterHead, 1, "连接中断（未收到完整回复）"},
        {"503 after the index list", false, Down::Unavailable, 1, "不可用（HTTP 503）"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Also built for the refused case, where the base below points at a closed port instead
        // and this host is not contacted.
        testkit::ClosingHost host(c.answered, [](const std::string&) { return std::string(kJitaIndices); }, c.down);
        const std::string base =
            c.refused ? "http://127.0.0.1:" + std::to_string(testkit::ClosingHost::closed_port()) : host.base_url();
        DownProgram down(base);
        // An index list cached by an earlier search would hide the failure, so the indices may
        // come from this case's host alone.
        empty_process_cache();
        const auto started = std::chrono::steady_clock::now();
        auto answer = down.program->call("get_industry_system", {{"serverId", "tranquility"}, {"systemId", 30000142}});
        // The request's own time-out is 30 s: only the answer limit of 5 s can have ended it this soon.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
        ASSERT_TRUE(answer.has_value()) << answer.error();
        const Json& info = *answer;

        // The star map's Jita, never a placeholder or security 0.
        EXPECT_EQ(info["name"], "Jita");
        EXPECT_NEAR(info["security"].get<double>(), 0.945913116665, 1e-12);
        EXPECT_EQ(info["region_name"], "The Forge");
        EXPECT_EQ(info["constellation_name"], "Kimotoro");
        // Decides both what the figures must be and which consequence text the note carries.
        const bool indexed = c.answered > 0;
        if (indexed) {
            EXPECT_EQ(info["manufacturing"], 0.0512);
        } else {
            EXPECT_TRUE(info["manufacturing"].is_null()) << info["manufacturing"].dump();
        }
        EXPECT_TRUE(info["reaction"].is_null());

        ASSERT_TRUE(info["api_note"].is_string()) << info.dump();
        const std::string note = info["api_note"];
        const std::string named = "游戏 API 工业接口（" + base + "/latest）";
        // The wording turns round for a refused connection: "cannot connect to" stands before the
        // API's name, the other phrases follow it.
        const std::string lead = std::string(c.says) == "无法连接" ? "无法连接" + named : named + c.says;
        const std::string what = indexed ? "未取到的星系名称、安全等级与星域取自本地星图"
                                         : "费用指数未取到，按未计入处理（制造费不计入）；未取到的星系名称、安全等级与星域取自本地星图";
        EXPECT_TRUE(note.starts_with(lead + "：" + what + "\n详情：")) << note;
        // A host that accepts and never answers is given up on at the first byte's limit, not the whole request's.
        if (c.down == Down::Hang && !c.refused) {
            EXPECT_NE(note.find("No answer within 5000 milliseconds"), std::string::npos) << note;
        }
        // Nothing is asked after the request that got no answer.
        if (!c.refused) {
            // Counts the answered connections plus the one that failed. A retry or a further
            // request after the failure would raise the number.
            EXPECT_EQ(host.accepted(), c.answered + 1);
        }
    }
    // These tests have no fixture to clean up after them, so the process-wide cache is emptied by
    // hand.
    empty_process_cache();
}

// Unlike a lookup, a search has no local substitute for the system list, so it fails and points
// the user to the saved systems. The adjusted prices fail as well, each command with its own text.
TEST(IndustryApiDown, ASearchAndTheAdjustedPricesSayTheApiGaveNoAnswer) {
    using Down = testkit::ClosingHost::Down;
    struct Case {
        const char* what;
        Down down;
        const char* says;
    };
    const Case cases[] = {
        {"never answers", Down::Hang, "无应答（超时）"},
        {"503 at downtime", Down::Unavailable, "不可用（HTTP 503）"},
        {"every connection cut", Down::Cut, "连接中断（未收到完整回复）"},
        {"cut after the head", Down::CutAfterHead, "连接中断（未收到完整回复）"},
        {"a body at one byte a second", Down::Trickle, "无应答（超时）"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // With no connection to be answered, the callback that would supply a body can stay empty.
        testkit::ClosingHost host(0, {}, c.down);
        DownProgram down(host.base_url());
        empty_process_cache();
        const std::string named = "游戏 API 工业接口（" + host.base_url() + "/latest）";
        auto search = down.program->call("search_industry_systems", {{"serverId", "tranquility"}, {"query", "jita"}});
        ASSERT_FALSE(search.has_value());
        const std::string lead = *c.says ? named + c.says : "无法连接" + named;
        EXPECT_TRUE(search.error().starts_with(lead + "：星系列表未取到，请稍后再试，或先选「常用」里的星系\n详情：")) << search.error();
        // A failed search leaves no slot behind, so the next one asks the API again instead of
        // finding an empty list.
        EXPECT_FALSE(industry::industry_system_cache().slot.has_value());

        // The job cost's adjusted prices: the same first-byte limit.
        auto prices = down.program->call("get_adjusted_prices");
        ASSERT_FALSE(prices.has_value());
        if (c.down == Down::Hang) {
            EXPECT_NE(prices.error().find("No answer within 5000 milliseconds"), std::string::npos) << prices.error();
        }
        // The prices keep their plain status text, without the API's name or a detail line.
        if (c.down == Down::Unavailable) {
            EXPECT_EQ(prices.error(), "ESI 调整价接口返回状态码 503");
        }
    }
    empty_process_cache();
}

// Calls the lookup function directly in order to pass in a cache and a clock of its own. The
// indices come from the cache, so the details are the first request, and its 503 ends the lookup.
TEST(IndustryApiDown, ALookupKeepsTheIndicesASearchCachedAndSaysHowOldTheyAre) {
    testkit::ClosingHost host(0, {}, testkit::ClosingHost::Down::Unavailable);
    DownProgram down(host.base_url());
    industry::IndustrySystemCache cache;
    // Stands for a search of tranquility at kNow. The server text must equal the one the lookup is
    // given below, or the slot would not be used.
    cache.slot = industry::IndustrySystemCache::Slot{
        "tranquility", kNow,
        std::make_shared<const industry::IndustrySystemList>(industry::index_industry_system_rows(
            {{.system_id = 30000142, .name = "Jita", .manufacturing = 0.0512, .reaction = 0.0101}}))};
    struct Case {
        std::int64_t later;
        const char* age;
    };
    // The age is told in whole minutes, rounded down and not turned into hours: 30 s is "under 1",
    // 12 × 60 + 59 = 779 s is 12, and 3 hours are 180.
    const Case cases[] = {{30, "不到 1"}, {12 * 60 + 59, "12"}, {3 * 3600, "180"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.later);
        util::FixedClock clock{kNow + c.later};
        auto info = industry::get_industry_system(core::Settings{.esi_base = host.base_url()}, "tranquility", 30000142,
                                                  down.map.get(), cache, clock);
        ASSERT_TRUE(info.has_value()) << info.error();
        EXPECT_EQ(info->manufacturing, 0.0512);
        EXPECT_EQ(info->reaction, 0.0101);
        // The seeded row gives no invention index, and the lookup keeps it without a value instead
        // of filling in 0.
        EXPECT_FALSE(info->invention.has_value());
        EXPECT_EQ(info->name, "Jita");
        // The −9 lies outside the tolerance, so an absent security fails this check instead of
        // being read from an empty optional.
        EXPECT_NEAR(info->security.value_or(-9), 0.945913116665, 1e-12);
        ASSERT_TRUE(info->api_note.has_value());
        EXPECT_TRUE(info->api_note->starts_with("游戏 API 工业接口（" + host.base_url() + "/latest）不可用（HTTP 503）：" +
                                                "未取到的星系名称、安全等级与星域取自本地星图；费用指数沿用 " + c.age +
                                                " 分钟前星系搜索取得的数据\n详情："))
            << *info->api_note;
    }
    // One request per lookup: the details, after which nothing more is asked.
    EXPECT_EQ(host.accepted(), std::size(cases));
}

// ---- the search ----

namespace {
// A search with its own cache slot and clock.
struct SearchHarness {
    industry::IndustrySystemCache cache;
    util::FixedClock clock{kNow};
    core::Settings settings;
    Result<std::vector<industry::IndustrySystemRow>> search(const std::string& server, const std::string& query,
                                                            std::optional<std::int64_t> limit = {}) {
        return industry::search_industry_systems(settings, server, query, limit, cache, clock);
    }
};
}  // namespace

// The limit is exact: 1799 s after the fetch the list is reused, at 1800 s it is built again. Both
// list requests are repeated, and the slot takes the new time.
TEST_F(IndustryApi, SearchReusesTheListBelowHalfAnHourAndRebuildsAtIt) {
    api.fill_systems(50);
    SearchHarness h{.settings = api.settings()};
    ASSERT_TRUE(h.search("tranquility", "S3").has_value());
    EXPECT_EQ(index_requests(), 1u);
    h.clock.set(kNow + 1799);
    // A different query is served from the same slot: the cache holds the whole list, not the
    // result of one search.
    ASSERT_TRUE(h.search("tranquility", "S30000001").has_value());
    EXPECT_EQ(index_requests(), 1u);
    EXPECT_EQ(api.count("GET", "/latest/universe/systems/"), 1u);
    h.clock.set(kNow + 1800);
    ASSERT_TRUE(h.search("tranquility", "S3").has_value());
    EXPECT_EQ(index_requests(), 2u);
    EXPECT_EQ(api.count("GET", "/latest/universe/systems/"), 2u);
    EXPECT_EQ(h.cache.slot->fetched_at, kNow + 1800);
}

// There is a single slot, not one per server. Going back to dawn fetches a third time although the
// clock has not moved, since tranquility had taken its place.
TEST_F(IndustryApi, SearchingAnotherServerReplacesTheSlot) {
    api.fill_systems(5);
    SearchHarness h{.settings = api.settings()};
    for (const char* server : {"dawn", "tranquility", "dawn"}) ASSERT_TRUE(h.search(server, "s").has_value());
    auto indices = api.seen("GET", "/latest/industry/systems/");
    ASSERT_EQ(indices.size(), 3u);
    EXPECT_EQ(indices[0].host, "cn");
    EXPECT_EQ(indices[1].host, "global");
    EXPECT_EQ(indices[2].host, "cn");
    EXPECT_EQ(h.cache.slot->server_id, "dawn");
}

TEST_F(IndustryApi, SearchAsksIndicesAndSystemsAtTheSameTime) {
    api.fill_systems(3);
    // Sending one request and waiting for its answer before sending the other would get no answer
    // from the mock, so the rows below prove that both were under way together.
    api.hold_list_pair = true;  // neither answers until both have arrived
    auto rows = ok("search_industry_systems", {{"serverId", "serenity"}, {"query", "S"}});
    EXPECT_EQ(rows.size(), 3u);
    EXPECT_EQ(api.count("GET", "/latest/industry/systems/"), 1u);
    EXPECT_EQ(api.count("GET", "/latest/universe/systems/"), 1u);
}

// The ids of both lists are joined, sorted and stripped of repeats before naming: 1,800 listed
// systems and one known from the indices alone make 1,801, sent as 900 + 900 + 1.
TEST_F(IndustryApi, SearchNamesEverySystemInChunksOfNineHundredInIdOrder) {
    // 1,801 systems: listed out of order with a repeat, one of them only in the index list.
    nlohmann::json listed = nlohmann::json::array();
    // Listed from the highest id down, so the ascending order checked below must come from the
    // search itself.
    for (std::int64_t id = 30001800; id >= 30000001; --id) listed.push_back(id);
    listed.push_back(30000005);
    api.system_list_body = listed.dump();
    api.cost_indices_body = R"([{"solar_system_id":30001801,"cost_indices":[{"activity":"manufacturing","cost_index":0.2}]},)"
                            R"({"solar_system_id":30000002}])";
    for (std::int64_t id = 30000001; id <= 30001801; ++id) api.names[id] = "S" + std::to_string(id);

    // Asks for the system that the system list lacks. Finding it with its index shows that the
    // index list adds systems of its own.
    auto rows = ok("search_industry_systems", {{"serverId", "tranquility"}, {"query", "30001801"}});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]["name"], "S30001801");
    EXPECT_EQ(rows[0]["manufacturing"], 0.2);

    auto posts = api.seen("POST", "/latest/universe/names/");
    ASSERT_EQ(posts.size(), 3u);
    std::vector<std::int64_t> sent;
    std::vector<std::size_t> sizes;
    // Joins the bodies in the order they arrived, so sorting is checked across the borders of the
    // chunks too. A total of 1,801 also means that the repeated 30000005 was sent once.
    for (const auto& post : posts) {
        auto ids = nlohmann::json::parse(post.body).get<std::vector<std::int64_t>>();
        sizes.push_back(ids.size());
        sent.insert(sent.end(), ids.begin(), ids.end());
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{900, 900, 1}));
    ASSERT_EQ(sent.size(), 1801u);
    EXPECT_TRUE(std::is_sorted(sent.begin(), sent.end()));
    EXPECT_EQ(sent.front(), 30000001);
    EXPECT_EQ(sent.back(), 30001801);
}

// All three names contain "alp", but Alphard alone is in the index list, so finding just that one
// shows what the search falls back on. In the last case one text element spoils the whole system
// list: the valid 30000001 beside it is not kept.
TEST_F(IndustryApi, AFailedSystemListLeavesOnlyIndexedSystems) {
    api.names = {{30000001, "Alpha"}, {30000002, "Alphard"}, {30000003, "Alpine"}};
    api.system_list_body = "[30000001,30000002,30000003]";
    api.cost_indices_body = R"([{"solar_system_id":30000002}])";
    struct Case {
        std::string name;
        IndustryScript script;
        std::string body;
    };
    const Case cases[] = {
        {"status", {.status = 500}, "[30000001,30000002,30000003]"},
        {"broken", {.garble = true}, "[30000001,30000002,30000003]"},
        {"not integers", {}, R"([30000001,"30000003"])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new harness for each case. With a shared one, the list cached by the first case would
        // answer the others.
        SearchHarness h{.settings = api.settings()};
        api.script(IndustryRoute::SystemList, c.script);
        api.system_list_body = c.body;
        auto rows = h.search("tranquility", "alp");
        ASSERT_TRUE(rows.has_value()) << rows.error();
        ASSERT_EQ(rows->size(), 1u);
        EXPECT_EQ((*rows)[0].name, "Alphard");
    }
}

// The index list is the part a search cannot do without: its failure fails the command, whereas a
// failed system list just narrows the result. The step's own message moves to the detail line.
TEST_F(IndustryApi, AFailedSearchNamesTheApiAndKeepsTheCostIndexTextAsItsDetail) {
    api.fill_systems(3);
    api.script(IndustryRoute::CostIndices, {.status = 500});
    auto answer = call("search_industry_systems", {{"serverId", "tranquility"}, {"query", "S"}});
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error(), "游戏 API 工业接口（" + api.settings().esi_base +
                                  "/latest）不可用（HTTP 500）：星系列表未取到，请稍后再试，或先选「常用」里的星系\n"
                                  "详情：工业星系指数接口返回状态码 500");
    EXPECT_FALSE(industry::industry_system_cache().slot.has_value());
}

// A search succeeds even when no name could be resolved, and the placeholders stay in the slot for
// its full half hour. "S" finds nothing because the names read "#30000001", while "#" finds all
// three.
TEST_F(IndustryApi, NamesThatAllFailedAreCachedAsPlaceholders) {
    api.fill_systems(3);
    api.script(IndustryRoute::Names, {.garble = true});
    SearchHarness h{.settings = api.settings()};
    EXPECT_EQ(h.search("tranquility", "S")->size(), 0u);
    auto by_hash = h.search("tranquility", "#");
    ASSERT_EQ(by_hash->size(), 3u);
    EXPECT_EQ((*by_hash)[0].name, "#30000003");  // all begin with "#": the highest index first
    EXPECT_EQ(h.search("tranquility", "0002")->size(), 1u);
    h.clock.set(kNow + 1799);
    // The names route works again one second before the list expires, yet the search still sees
    // placeholders: names are not asked for again until the list is rebuilt.
    api.script(IndustryRoute::Names, {});
    EXPECT_EQ(h.search("tranquility", "S")->size(), 0u);  // still the cached list
    EXPECT_EQ(index_requests(), 1u);
}

// A blank query answers an empty list before the server id is looked at, so even "nowhere" gives
// no error. The check of argument types and ranges stands apart from that, and a negative limit is
// refused there by name.
TEST_F(IndustryApi, ABlankQueryAnswersNothingBeforeAnyCheck) {
    // The last query mixes a tab, an ideographic space (U+3000) and a normal space, so blank means
    // more than ASCII spaces.
    for (const char* query : {"", "   ", "\t\u3000 "}) {
        SCOPED_TRACE(query);
        EXPECT_EQ(ok("search_industry_systems", {{"serverId", "nowhere"}, {"query", query}}), Json::array());
    }
    EXPECT_EQ(api.seen().size(), 0u);
    auto negative = call("search_industry_systems", {{"serverId", "dawn"}, {"query", "a"}, {"limit", -1}});
    ASSERT_FALSE(negative.has_value());
    EXPECT_EQ(negative.error(),
              "参数「limit」（数量上限）无效（命令 search_industry_systems）：整数 -1 超出整数范围");
}

// The query " ER " is trimmed, compared without regard to case and found inside "Perimeter", while
// Jita and Amarr do not contain it. Each server in turn replaces the cached slot, so all three
// rounds really send their requests.
TEST_F(IndustryApi, SearchAnswersEveryServerThroughTheDispatcher) {
    api.names = {{30000142, "Jita"}, {30000144, "Perimeter"}, {30002187, "Amarr"}};
    api.system_list_body = "[30000142,30000144,30002187]";
    api.cost_indices_body = R"([{"solar_system_id":30000144,"cost_indices":[{"activity":"manufacturing","cost_index":0.3}]}])";
    for (const auto& c : kServers) {
        SCOPED_TRACE(c.server);
        api.forget();
        auto rows = ok("search_industry_systems", {{"serverId", c.server}, {"query", " ER "}, {"limit", 50}});
        ASSERT_EQ(rows.size(), 1u);
        // A search row carries neither security nor region, and activities without a figure are
        // written as null instead of being left out.
        EXPECT_EQ(rows[0].dump(),
                  R"({"system_id":30000144,"name":"Perimeter","manufacturing":0.3,"reaction":null,"invention":null,)"
                  R"("copying":null,"research_time":null,"research_material":null})");
        for (const auto& s : api.seen()) {
            EXPECT_EQ(s.host, c.host) << s.path;
            EXPECT_EQ(s.query, c.query) << s.path;
        }
        EXPECT_EQ(api.count("POST", "/latest/universe/names/"), 1u);
    }
}
