/*
 * Pins the industry system search from request address to ranked result. Readers turn reply text
 * into raw records, cost indices are collected by activity name, and rows are indexed into a
 * sorted list with lower-cased names beside it. Matching works on that list, and the cache holds
 * one such list with the server text it belongs to. The cache is reached through a lock that
 * refuses later callers once a holder has left by an exception.
 */
#include <gtest/gtest.h>

#include "industry/industry_esi.hpp"
#include "industry/industry_systems.hpp"

using namespace orvelle;
using industry::IndustrySystemRow;

namespace {

// Fields not set here keep the defaults of the row type. Leaving the index at 0 makes rows tie, so
// the later ranking rules decide.
IndustrySystemRow row(std::int64_t id, std::string name, double manufacturing = 0) {
    IndustrySystemRow r;
    r.system_id = id;
    r.name = std::move(name);
    r.manufacturing = manufacturing;
    return r;
}

std::vector<std::string> names_of(const std::vector<IndustrySystemRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.name);
    return out;
}

}  // namespace

TEST(IndustryUrls, AppendTheDataSourceAfterTheRightSeparator) {
    struct Case {
        std::string path;
        std::optional<std::string> data_source;
        std::string url;
    };
    // The separator depends on whether the path already has a question mark: after ?page=2 the
    // data source follows an ampersand. The base is joined as it stands, without an added slash.
    const Case cases[] = {
        {"/markets/prices/", std::nullopt, "B/markets/prices/"},
        {"/markets/prices/", "infinity", "B/markets/prices/?datasource=infinity"},
        {"/universe/systems/?page=2", "serenity", "B/universe/systems/?page=2&datasource=serenity"},
        {"/x y/", "a b", "B/x y/?datasource=a b"},  // nothing is encoded
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(industry::build_industry_esi_url("B", c.path, c.data_source), c.url);
    }
}

TEST(IndustryUrls, ChooseBaseAndDataSourceByServerId) {
    core::Settings settings;
    settings.esi_base = "https://global";
    settings.esi_cn_base = "https://mirror";
    struct Case {
        std::string id;
        std::string base;
        std::optional<std::string> data_source;
    };
    // Server ids match in any letter case, as Dawn and TRANQUILITY show, and /latest is appended
    // to the configured base. Dawn is asked for as infinity on the mirror, while tranquility gets
    // no data source at all.
    const Case cases[] = {
        {"serenity", "https://mirror/latest", "serenity"},
        {"Dawn", "https://mirror/latest", "infinity"},
        {"TRANQUILITY", "https://global/latest", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto endpoint = industry::industry_server_esi(settings, c.id);
        ASSERT_TRUE(endpoint.has_value());
        EXPECT_EQ(endpoint->base_url, c.base);
        EXPECT_EQ(endpoint->datasource, c.data_source);
    }
    // Ids are not trimmed, so a trailing blank makes tranquility unknown; the error repeats the id
    // unchanged.
    for (const char* bad : {"", "tranquility ", "sisi", "晨曦"}) {
        SCOPED_TRACE(bad);
        auto endpoint = industry::industry_server_esi(settings, bad);
        ASSERT_FALSE(endpoint.has_value());
        EXPECT_EQ(endpoint.error(), std::string("未知服务器：") + bad);
    }
}

TEST(IndustryAnswers, CostIndicesTakeExactActivitiesAndTheLastRepeat) {
    // Activity names must match exactly, so the entries with 9 are ignored, research_time among
    // them although the result has a field of that name. Manufacturing comes twice, 0.1 and then
    // 0.7, and the later one wins.
    std::vector<industry::RawCostIndex> raw = {
        {"manufacturing", 0.1}, {"reaction", 0.2}, {"invention", 0.3}, {"copying", 0.4},
        {"researching_time_efficiency", 0.5}, {"researching_material_efficiency", 0.6},
        {"MANUFACTURING", 9}, {"manufacturing ", 9}, {"research_time", 9}, {"manufacturing", 0.7},
    };
    auto c = industry::collect_cost_indices(raw);
    EXPECT_EQ(c.manufacturing, 0.7);
    EXPECT_EQ(c.reaction, 0.2);
    EXPECT_EQ(c.invention, 0.3);
    EXPECT_EQ(c.copying, 0.4);
    EXPECT_EQ(c.research_time, 0.5);
    EXPECT_EQ(c.research_material, 0.6);
    // An activity nobody gave is unknown, not 0.
    auto none = industry::collect_cost_indices({});
    EXPECT_FALSE(none.manufacturing.has_value());
    EXPECT_FALSE(none.research_material.has_value());
}

TEST(IndustryAnswers, ReadersRefuseWrongTypesAndDefaultWhatMayBeMissing) {
    struct Case {
        std::string body;
        bool readable;
    };
    // One unreadable element fails the whole reply. A missing cost_indices is accepted but null is
    // not, and unknown members are skipped with all they contain, even known names with wrong
    // types.
    const Case systems[] = {
        {R"([{"solar_system_id":1}])", true},
        {R"([{"solar_system_id":1,"cost_indices":[],"extra":"x"}])", true},
        {R"([{"solar_system_id":1.5}])", false},
        {R"([{"solar_system_id":1,"cost_indices":[{"activity":"copying","cost_index":"0.1"}]}])", false},
        {R"([{"solar_system_id":1,"cost_indices":[{"activity":7,"cost_index":0.1}]}])", false},
        {R"([{"solar_system_id":1,"cost_indices":null}])", false},
        {R"([{"solar_system_id":1,"cost_indices":{}}])", false},
        {R"([1])", false},
        {R"([] x)", false},
        {R"({"solar_system_id":1})", false},
        {R"([{"solar_system_id":9223372036854775808}])", false},
        {R"([{"solar_system_id":null}])", false},
        {R"([{"solar_system_id":[1]}])", false},
        {R"([{"cost_indices":[]}])", false},
        {R"([{"solar_system_id":1,"cost_indices":[{"activity":"copying"}]}])", false},
        {R"([{"solar_system_id":1,"cost_indices":[{"activity":{"x":1},"cost_index":0.1}]}])", false},
        {R"([{"solar_system_id":1,"cost_indices":[[]]}])", false},
        {R"([[{"solar_system_id":1}]])", false},
        {R"([{"solar_system_id":1,"extra":{"solar_system_id":"x","cost_indices":{"a":[1,{"b":null}]}},)"
         R"("cost_indices":[{"activity":"copying","cost_index":1,"note":[{"activity":5}]}]}])", true},
        {"", false},
    };
    for (const auto& c : systems) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(industry::read_industry_systems(c.body).has_value(), c.readable);
    }
    // Unknown members stand before known ones here, so a reader that lost its place after skipping
    // a nested value would mix up the fields. The index 2 is written as an integer and must read
    // as 2.0.
    auto read = industry::read_industry_systems(
        R"([{"x":[{"y":{}}],"solar_system_id":30000142,"cost_indices":[{"activity":"copying","z":{"w":[]},"cost_index":2},)"
        R"({"activity":"invention","cost_index":0.5}]},{"solar_system_id":30000144}])");
    ASSERT_TRUE(read.has_value()) << read.error();
    ASSERT_EQ(read->size(), 2u);
    EXPECT_EQ((*read)[0].solar_system_id, 30000142);
    ASSERT_EQ((*read)[0].cost_indices.size(), 2u);
    EXPECT_EQ((*read)[0].cost_indices[0].activity, "copying");
    EXPECT_EQ((*read)[0].cost_indices[0].cost_index, 2.0);
    EXPECT_EQ((*read)[0].cost_indices[1].activity, "invention");
    EXPECT_EQ((*read)[1].solar_system_id, 30000144);
    EXPECT_TRUE((*read)[1].cost_indices.empty());
    EXPECT_NE(industry::read_industry_systems(R"([{"cost_indices":[]}])").error().find("solar_system_id"), std::string::npos);

    // A missing constellation_id or region_id becomes 0, but one that is present with null or a
    // text is refused, not treated as missing.
    auto system = industry::read_system(R"({"security_status":1})");
    ASSERT_TRUE(system.has_value());
    EXPECT_EQ(system->constellation_id, 0);
    EXPECT_EQ(system->security_status, 1.0);
    EXPECT_FALSE(industry::read_system(R"({"constellation_id":20000020})")->security_status.has_value())
        << "a missing security is unknown, not 0.0";
    EXPECT_FALSE(industry::read_system(R"({"constellation_id":null})").has_value());
    EXPECT_FALSE(industry::read_system("[]").has_value());
    EXPECT_EQ(industry::read_constellation("{}")->region_id, 0);
    EXPECT_FALSE(industry::read_constellation(R"({"region_id":"10000002"})").has_value());
    // The ids come back in reply order, with the repeated 3 kept.
    EXPECT_EQ(industry::read_system_ids("[3,1,3]").value(), (std::vector<std::int64_t>{3, 1, 3}));
    EXPECT_FALSE(industry::read_system_ids("[3,1.0]").has_value());
}

TEST(IndustrySearch, LimitRule) {
    struct Case {
        std::optional<std::int64_t> limit;
        std::size_t rows;
    };
    // No limit means 40; a given one is held between 1 and 100, so 0 gives 1 and 101 gives 100.
    const Case cases[] = {{std::nullopt, 40}, {0, 1}, {1, 1}, {50, 50}, {100, 100}, {101, 100}, {500, 100}};
    std::vector<IndustrySystemRow> rows;
    // All 300 rows match the query x, more than the largest limit, so the size of the result is
    // set by the limit alone.
    for (std::int64_t id = 30000001; id <= 30000300; ++id) rows.push_back(row(id, "X" + std::to_string(id)));
    auto list = industry::index_industry_system_rows(rows);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit ? std::to_string(*c.limit) : "none");
        EXPECT_EQ(industry::search_limit(c.limit), c.rows);
        EXPECT_EQ(industry::match_industry_systems(list, "x", industry::search_limit(c.limit)).size(), c.rows);
    }
}

TEST(IndustrySearch, ListIsSortedByNameBytesThenId) {
    auto list = industry::index_industry_system_rows(
        {row(1, "b"), row(2, "a"), row(3, "ab"), row(4, "B"), row(5, "a"), row(6, "吉他"), row(7, "Ä")});
    // Bytes decide, not letters: B is 0x42 and sorts before a at 0x61, and the UTF-8 names begin
    // with 0xC3 and 0xE5 and come last. The two rows named a follow by id, 2 then 5.
    EXPECT_EQ(names_of(list.rows), (std::vector<std::string>{"B", "a", "a", "ab", "b", "Ä", "吉他"}));
    EXPECT_EQ(list.rows[1].system_id, 2);
    EXPECT_EQ(list.rows[2].system_id, 5);
    // lower_names runs parallel to rows, index for index, and is not sorted on its own: position 0
    // holds b because rows[0] is B.
    EXPECT_EQ(list.lower_names[0], "b");
    EXPECT_EQ(list.lower_names[5], "ä");
}

TEST(IndustrySearch, RanksPrefixThenIndexThenLengthThenListOrder) {
    auto list = industry::index_industry_system_rows({
        row(30000001, "Ojita", 0.9),       // contains only, highest index
        row(30000002, "Jita", 0.01),
        row(30000003, "Jitanen", 0.05),
        row(30000004, "Jitan", 0.05),      // same index as Jitanen, shorter
        row(30000005, "Ajitb", 0.05),
        row(30000006, "JITA-Z", 0.01),     // longer than Jita, same index
        row(30000007, "Perimeter", 0.5),   // no match
        row(30000008, "Jitbb", 0.01),      // same index and length as Jitaa, later in the list
        row(30000009, "Jitaa", 0.01),
    });
    struct Case {
        std::string query;
        std::vector<std::string> names;
    };
    // For ji, the names starting with it come first: Jitan and Jitanen at 0.05, the shorter one
    // ahead, then the four at 0.01 by length 4, 5, 5 and 6, with Jitaa before Jitbb by list order.
    // Ojita follows despite its 0.9 since it merely contains the text. No name starts with t, so
    // there the index leads.
    const Case cases[] = {
        {"ji", {"Jitan", "Jitanen", "Jita", "Jitaa", "Jitbb", "JITA-Z", "Ojita", "Ajitb"}},
        {"jita", {"Jitan", "Jitanen", "Jita", "Jitaa", "JITA-Z", "Ojita"}},
        {"t", {"Ojita", "Perimeter", "Ajitb", "Jitan", "Jitanen", "Jita", "Jitaa", "Jitbb", "JITA-Z"}},
        {"30000007", {"Perimeter"}},
        {"0000", {"Ojita", "Perimeter", "Ajitb", "Jitan", "Jitanen", "Jita", "Jitaa", "Jitbb", "JITA-Z"}},
        {"nomatch", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(names_of(industry::match_industry_systems(list, c.query, 100)), c.names);
    }
}

TEST(IndustrySearch, MatchesOnUnicodeLowerCaseAndDigitsInIds) {
    auto list = industry::index_industry_system_rows(
        {row(30000142, "ÅRGON"), row(30002187, "Ωmega"), row(30045349, "吉他"), row(31000005, "Thera")});
    struct Case {
        std::string query;  // already lower-cased as the search does
        std::vector<std::string> names;
    };
    // A query matches part of the name or of the decimal id: 21 is found in 30002187, and 3000 in
    // two ids but not in 30045349.
    const Case cases[] = {
        {"årg", {"ÅRGON"}},
        {"ωm", {"Ωmega"}},
        {"吉", {"吉他"}},
        {"3000", {"ÅRGON", "Ωmega"}},
        {"05", {"Thera"}},
        {"21", {"Ωmega"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(names_of(industry::match_industry_systems(list, c.query, 40)), c.names);
    }
}

TEST(IndustryCache, AHolderLeftByAnExceptionPoisonsItForEveryLaterCaller) {
    industry::IndustrySystemCache cache;
    try {
        auto lock = industry::lock_industry_system_cache(cache);
        ASSERT_TRUE(lock.has_value());
        // Unwinding destroys the guard while the exception is in flight, which is what marks the
        // cache as poisoned.
        throw std::runtime_error("copy failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(cache.poisoned);
    const std::string poisoned = "poisoned lock: another task failed inside";
    auto lock = industry::lock_industry_system_cache(cache);
    ASSERT_FALSE(lock.has_value());
    EXPECT_EQ(lock.error(), poisoned);

    // Both bases point at the loopback address, so the test relies on no outside server; search
    // and lookup must give the poison text itself, not a request error.
    core::Settings offline;
    offline.esi_base = offline.esi_cn_base = "http://127.0.0.1:1";
    util::FixedClock clock(1'700'000'000);
    auto search = industry::search_industry_systems(offline, "dawn", "ji", std::nullopt, cache, clock);
    ASSERT_FALSE(search.has_value());
    EXPECT_EQ(search.error(), poisoned);
    auto lookup = industry::get_industry_system(offline, "dawn", 30000142, nullptr, cache);
    ASSERT_FALSE(lookup.has_value());
    EXPECT_EQ(lookup.error(), poisoned);
}

TEST(IndustryCache, ALookupFindsTheFirstRowOfTheExactServerText) {
    industry::IndustrySystemCache cache;
    EXPECT_FALSE(industry::cached_industry_system(cache, "dawn", 1).has_value());
    // Fills the cache directly, without a request. Id 1 occurs twice; sorted by name the rows are
    // a, b, c, so the first match is b.
    cache.slot = industry::IndustrySystemCache::Slot{
        "dawn", 0, std::make_shared<const industry::IndustrySystemList>(
                       industry::index_industry_system_rows({row(1, "b", 0.1), row(2, "a"), row(1, "c", 0.2)}))};
    auto found = industry::cached_industry_system(cache, "dawn", 1);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->name, "b");  // the first in the list's name order
    // The server text is compared exactly, so Dawn misses here although industry_server_esi
    // accepts that spelling.
    EXPECT_FALSE(industry::cached_industry_system(cache, "Dawn", 1).has_value());
    EXPECT_FALSE(industry::cached_industry_system(cache, "dawn", 3).has_value());
}
