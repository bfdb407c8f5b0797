/*
 * Covers the order book in two halves: parsing a quicklook XML reply into orders, and the
 * fetch_market_orders command that requests such a reply, names the type and counts jumps. The
 * parser tests pass strings straight to the market functions; the command tests go through a
 * dispatcher to a local mock market. Both halves lean on the same saved reply and assert on its
 * orders by position, so editing that XML file affects tests in both. Expected jump counts are
 * computed from the fixture map, not written as fixed numbers.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/command_table.hpp"
#include "core/dispatcher.hpp"
#include "market/order_book.hpp"
#include "market_mock.hpp"
#include "state/app_state.hpp"
#include "static_data_fixture.hpp"
#include "util/worker_pool.hpp"

using namespace orvelle;

namespace {

constexpr std::int64_t kJita = 30000142, kNewCaldari = 30000145, kAmarr = 30002187;

// Binary mode keeps the bytes as saved. A file that cannot be opened gives an empty string, which
// the parser then rejects for its missing item id.
std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A reply saved from the service's quicklook path for Tritanium, shaped around the cases below.
std::string saved_reply() {
    return read_file(std::filesystem::path(ORVELLE_SOURCE_DIR) / "tests/fixtures/quicklook/tritanium.xml");
}

// ---- reading the reply ----

TEST(XmlTagText, DecodesTheFiveEntitiesInOnePass) {
    // No text at all means that no complete element was found; an empty string means that the
    // element is there with nothing in it.
    struct Case { std::string haystack, tag; std::optional<std::string> text; };
    // Blanks at both ends are trimmed, including the ideographic and the no-break space. In
    // "</a><a>x</a>" the stray closing tag is passed over, because the end is looked for after the
    // opening tag.
    const Case cases[] = {
        {"<a> x &amp; y </a>", "a", "x & y"},
        {"<a>&amp;lt;</a>", "a", "&lt;"},  // what a replacement makes is not read again
        {"<a>&lt;&gt;&quot;&apos;</a>", "a", "<>\"'"},
        {"<a>&foo; &amp &</a>", "a", "&foo; &amp &"},
        {"<a>\u3000x\u00A0</a>", "a", "x"},
        {"<a></a>", "a", ""},
        {"<a>x", "a", std::nullopt},
        {"</a><a>x</a>", "a", "x"},
        {"<a id=\"1\">x</a>", "a", std::nullopt},  // an opening tag with attributes is not found
        {"<ab>x</ab>", "a", std::nullopt},
        {"<a>1</a><a>2</a>", "a", "1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.haystack);
        EXPECT_EQ(market::xml_tag_text_unescaped(c.haystack, c.tag), c.text);
    }
}

TEST(Quicklook, ReadsASavedReply) {
    auto book = market::parse_quicklook(saved_reply());
    ASSERT_TRUE(book.has_value()) << book.error();
    EXPECT_EQ(book->type_id, 34);
    ASSERT_EQ(book->orders.size(), 6u);  // the order with id "x77" is left out

    const auto& first = book->orders[0];
    // Comparing the whole order as JSON also pins the field names. Jumps are null at this stage:
    // the parser knows no map, and the command fills them in later.
    EXPECT_EQ(Json(first), (Json{{"order_id", 6601234567}, {"is_buy", false}, {"station_id", 60003760},
                                 {"station_name", "Jita IV - Moon 4 - Caldari Navy Assembly Plant"}, {"region_id", 10000002},
                                 {"security", 0.9}, {"price", 4.95}, {"volume_remain", 1500000}, {"min_volume", 1},
                                 {"expires", "2024-03-30 08:15:00"}, {"reported_at", "2024-01-01 12:00:00"},
                                 {"is_npc", false}, {"jumps", nullptr}}));

    EXPECT_EQ(book->orders[1].order_id, 6601234568);
    EXPECT_EQ(book->orders[1].price, 0.0);  // no price element

    const auto& npc = book->orders[2];
    EXPECT_EQ(npc.station_name, "Jita IV & Moon 4 &amp; Co <NPC> \"'&foo;");
    EXPECT_EQ(npc.volume_remain, std::numeric_limits<std::int64_t>::max());
    // The limit is inclusive: 121 days are 10,454,400 seconds, and the next order, at 10,454,399,
    // no longer counts. The first order lasts under 89 days.
    EXPECT_TRUE(npc.is_npc);  // expires exactly 121 days after the report

    EXPECT_FALSE(book->orders[3].is_npc);  // one second less
    EXPECT_EQ(book->orders[3].min_volume, 0);  // not a number
    EXPECT_FALSE(book->orders[4].is_npc);  // dates written with "T"
    EXPECT_EQ(book->orders[4].security, -1.0);

    const auto& buy = book->orders[5];
    EXPECT_TRUE(buy.is_buy);
    EXPECT_EQ(buy.order_id, 7700000001);
    EXPECT_EQ(buy.min_volume, 100);
}

TEST(Quicklook, KeepsSellOrdersBeforeBuyOrdersWhateverTheirPlace) {
    // The buy section comes first in the text with id 2, yet the result is 1, 3, 2: sells in their
    // own order, then buys. Signs and blanks around numbers are accepted, and order 3 shows that
    // an id alone is enough for an order to be kept.
    auto book = market::parse_quicklook(
        "<item>+35</item><buy_orders><order id=\"2\"><price>1</price></order></buy_orders>"
        "<sell_orders><order id=\" 1 \"><price>2</price></order><order id=\"3\"></order></sell_orders>");
    ASSERT_TRUE(book.has_value()) << book.error();
    EXPECT_EQ(book->type_id, 35);
    ASSERT_EQ(book->orders.size(), 3u);
    EXPECT_EQ(book->orders[0].order_id, 1);
    EXPECT_EQ(book->orders[1].order_id, 3);
    EXPECT_EQ(book->orders[2].order_id, 2);
    EXPECT_TRUE(book->orders[2].is_buy);
    EXPECT_EQ(book->orders[1].station_name, "");
    EXPECT_EQ(book->orders[1].expires, "");
}

TEST(Quicklook, NamesTheTypeFromItsItemnameElement) {
    struct Case { std::string body, name; };
    // An empty <itemname> counts as none and gives way to the later element. An unclosed one is
    // not found either, and with nothing to fall back on the name stays empty.
    const Case cases[] = {
        {saved_reply(), "Tritanium"},
        {"<quicklook><item>34</item><itemname> Tritanium &amp; Co </itemname></quicklook>", "Tritanium & Co"},
        // <itemname> first, wherever it stands; the element after the item only when there is none
        {"<item>34</item><quicklook>Old place</quicklook><itemname>三钛合金</itemname>", "三钛合金"},
        {"<item>34</item><itemname></itemname><quicklook>Old place</quicklook>", "Old place"},
        {"<item>34</item><itemname>Tritanium", ""},
    };
    for (const auto& c : cases) {
        // The saved reply is long, so the trace shows just its beginning.
        SCOPED_TRACE(c.body.substr(0, 80));
        auto book = market::parse_quicklook(c.body);
        ASSERT_TRUE(book.has_value()) << book.error();
        EXPECT_EQ(book->type_name, c.name);
    }
}

TEST(Quicklook, TakesTheNameFromAfterTheItemElement) {
    // The first <quicklook> stands before the item and is ignored, since the search for the
    // fallback name starts after the item element.
    auto book = market::parse_quicklook("<quicklook>x</quicklook><item>34</item><quicklook> Tritanium &amp; Co </quicklook>");
    ASSERT_TRUE(book.has_value());
    EXPECT_EQ(book->type_name, "Tritanium & Co");
    EXPECT_EQ(market::parse_quicklook("<item>34</item>")->type_name, "");
}

TEST(Quicklook, FailsWithoutAUsableItemId) {
    // The id must be one whole number that fits 64 bits: "3 4" has a blank inside, a lone "+" has
    // no digits, and twenty nines overflow. An <item> tag with an attribute is not recognised.
    for (std::string body : {"", "<item></item>", "<item>tritanium</item>", "<item>3 4</item>", "<item>+</item>",
                             "<item>99999999999999999999</item>", "<item id=\"34\">34</item>", "<evec_api/>"}) {
        SCOPED_TRACE(body);
        auto book = market::parse_quicklook(body);
        ASSERT_FALSE(book.has_value());
        EXPECT_EQ(book.error(), "quicklook 响应缺少物品 ID");
    }
    // A usable id with no orders is a valid empty book, not a failure.
    auto empty = market::parse_quicklook("<item>34</item><sell_orders></sell_orders>");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->orders.empty());
}

// ---- the command ----

struct OrderBookCommand : ::testing::Test {
    testkit::MarketMock market;
    testkit::TempDir dir;
    core::SharedStates states;
    core::ShellHooks hooks;
    util::WorkerPool pool{2};
    // Declared after states, hooks and pool, so it is destroyed before them. It sees changes made
    // to states after its construction, which lets tests swap the app state, static data or maps
    // in the middle of a run.
    std::unique_ptr<core::Dispatcher> dispatcher;
    // Kept beside the copy in states so that jumps_between still has a map to measure on.
    std::shared_ptr<staticdata::MapDb> global;

    void SetUp() override {
        market.quicklook_body = saved_reply();
        market.start();
        states.app = std::make_shared<state::AppState>(dir / "datas", market.settings());
        auto map = staticdata::open_map_db(testkit::copy_fixture(dir, "map_tq.sqlite"));
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs without its
        // dispatcher.
        ASSERT_TRUE(map.has_value()) << map.error();
        global = *map;
        // Dawn's map is left null on purpose; the test of an absent map depends on it.
        states.maps = std::make_shared<staticdata::MapDbs>(staticdata::MapDbs{.global = global, .dawn = nullptr});
        dispatcher = std::make_unique<core::Dispatcher>(states, hooks, pool, app::command_table());
    }
    void use_server(state::ServerId id) { states.app->set_server(state::server_profile_by_id(states.app->settings, id)); }
    Result<Json> orders(Json args) { return dispatcher->call("fetch_market_orders", std::move(args)); }
    std::uint64_t jumps_between(std::int64_t from, std::int64_t to) {
        auto distances = staticdata::jump_distances_from(*global, from);
        // ASSERT_TRUE returns from the function without a value, so it cannot be used in one that
        // returns a number.
        EXPECT_TRUE(distances.has_value());
        return (*distances)->at(to);
    }
};

TEST_F(OrderBookCommand, AsksTheQuicklookPathOfEachServer) {
    struct Case { state::ServerId server; std::string path; };
    const Case cases[] = {{state::ServerId::Serenity, "/api/quicklook"},
                          {state::ServerId::Dawn, "/infapi/quicklook"},
                          {state::ServerId::Tranquility, "/tqapi/quicklook"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        use_server(c.server);
        // One mock serves all three cases, so the check is on the growth of its request list.
        auto before = market.seen_count();
        auto book = orders({{"typeId", 34}});
        ASSERT_TRUE(book.has_value()) << book.error();
        EXPECT_EQ((*book)["type_id"], 34);
        EXPECT_EQ((*book)["orders"].size(), 6u);
        auto seen = market.seen();
        ASSERT_EQ(seen.size(), before + 1);  // one request, and none to the game API
        EXPECT_EQ(seen.back().path, c.path);
        // The full parameter map is compared, so an additional query parameter would fail the test
        // too.
        EXPECT_EQ(seen.back().params, (std::multimap<std::string, std::string>{{"typeid", "34"}}));
    }
}

TEST_F(OrderBookCommand, AnswersTheTypeNameOfASavedReply) {
    // The fixture loads no static data, so this name can only come from the reply.
    auto book = orders({{"typeId", 34}});
    ASSERT_TRUE(book.has_value()) << book.error();
    EXPECT_EQ((*book)["type_name"], "Tritanium");
}

TEST_F(OrderBookCommand, NamesAnUnnamedTypeFromTheStaticData) {
    market.quicklook_body = "<quicklook><item>34</item><sell_orders></sell_orders></quicklook>";
    auto unnamed = orders({{"typeId", 34}});
    ASSERT_TRUE(unnamed.has_value()) << unnamed.error();
    EXPECT_EQ((*unnamed)["type_name"], "");  // no static data: nothing to name it by, and no failure

    // Set on the live states: the next call through the same dispatcher can already name the type.
    states.sde = testkit::open_fixture_sde(dir);
    auto type = staticdata::load_type_info(*states.sde, 34);
    ASSERT_TRUE(type && *type);
    ASSERT_TRUE((*type)->name_cn.has_value());
    auto named = orders({{"typeId", 34}});
    ASSERT_TRUE(named.has_value()) << named.error();
    EXPECT_EQ((*named)["type_name"], *(*type)->name_cn);
    // Guards the comparison above from passing on two empty names.
    EXPECT_NE((*named)["type_name"], "");

    market.quicklook_body = saved_reply();  // the reply's own name wins over the static data's
    auto replied = orders({{"typeId", 34}});
    ASSERT_TRUE(replied.has_value()) << replied.error();
    EXPECT_EQ((*replied)["type_name"], "Tritanium");
}

TEST_F(OrderBookCommand, RefusesAnInvalidTypeBeforeAsking) {
    for (std::int64_t id : {0, -5}) {
        auto book = orders({{"typeId", id}});
        ASSERT_FALSE(book.has_value());
        EXPECT_EQ(book.error(), "物品 ID 无效");
    }
    EXPECT_EQ(market.seen_count(), 0u);
}

TEST_F(OrderBookCommand, ReportsStatusAndTransportFailures) {
    market.quicklook_status = 502;
    auto bad = orders({{"typeId", 34}});
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), "ceve-market 订单接口返回状态码 502（" + market.server.base_url() + "/tqapi）");

    core::Settings nowhere = market.settings();
    // Nothing is expected to listen on port 1, so the connection is refused at once. Only the
    // beginning of the message is compared, as its end carries the transport's own wording.
    nowhere.ceve_market_base = "http://127.0.0.1:1";
    states.app = std::make_shared<state::AppState>(dir / "other", nowhere);
    auto refused = orders({{"typeId", 34}});
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().starts_with("ceve-market 订单请求失败（http://127.0.0.1:1/tqapi）：")) << refused.error();
}

TEST_F(OrderBookCommand, DecodesTheBodyByItsDeclaredCharset) {
    // "吉他" in GBK, as the station name of a reply that declares it.
    market.quicklook_body = "<item>34</item><sell_orders><order id=\"1\"><station_name>\xBC\xAA\xCB\xFB</station_name></order></sell_orders>";
    // The four bytes make two GBK characters and are not valid UTF-8, so the expected name appears
    // only if the body is converted by this header.
    market.quicklook_content_type = "text/xml; charset=GBK";
    auto book = orders({{"typeId", 34}});
    ASSERT_TRUE(book.has_value()) << book.error();
    EXPECT_EQ((*book)["orders"][0]["station_name"], "吉他");
}

TEST_F(OrderBookCommand, CountsJumpsThroughStationsAndSystemNames) {
    // A station found in the map gives its system directly; otherwise the system is sought in the
    // first words of the station name. An order whose system is unknown or cannot be reached keeps
    // null jumps, and the call still succeeds.
    auto book = orders({{"typeId", 34}, {"fromSystemId", kJita}});
    ASSERT_TRUE(book.has_value()) << book.error();
    const auto& list = (*book)["orders"];
    EXPECT_EQ(list[0]["jumps"], 0);                                      // its station is in Jita
    EXPECT_EQ(list[1]["jumps"], jumps_between(kJita, kNewCaldari));      // no station row: "New Caldari" by two words
    EXPECT_EQ(list[2]["jumps"], 0);                                      // no station row: "Jita" by the first word
    EXPECT_EQ(list[3]["jumps"], nullptr);                                // "Nowhere" names no system
    EXPECT_EQ(list[4]["jumps"], nullptr);                                // Thera: no stargate reaches it
    EXPECT_EQ(list[5]["jumps"], jumps_between(kJita, kAmarr));
    // Makes sure that the fixture map holds a real route here, so the comparison above is not
    // between trivial distances.
    EXPECT_GT(list[5]["jumps"].get<std::uint64_t>(), 5u);
}

TEST_F(OrderBookCommand, LeavesJumpsOutWithoutAStartingSystem) {
    // With a starting system, a missing map is an error, as the next test shows. Success here
    // therefore means that null, zero and negative ids skip the map altogether.
    states.maps = std::make_shared<staticdata::MapDbs>();  // no map at all
    for (Json from : {Json(nullptr), Json(0), Json(-3)}) {
        SCOPED_TRACE(from.dump());
        auto book = orders({{"typeId", 34}, {"fromSystemId", from}});
        ASSERT_TRUE(book.has_value()) << book.error();
        for (const auto& order : (*book)["orders"]) EXPECT_EQ(order["jumps"], nullptr);
    }
}

TEST_F(OrderBookCommand, FailsAfterTheRequestWhenTheServersMapIsAbsent) {
    use_server(state::ServerId::Dawn);  // dawn has a map of its own, absent here
    auto book = orders({{"typeId", 34}, {"fromSystemId", kJita}});
    ASSERT_FALSE(book.has_value());
    EXPECT_EQ(book.error(), "当前服务器的星图未加载");
    // The map is checked only after the reply has come, so the market has seen one request even
    // though the command fails.
    EXPECT_EQ(market.seen_count(), 1u);
}

}  // namespace
