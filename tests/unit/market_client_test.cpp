/*
 * Checks the address building of `EsiClient`, the number reading of `xml_tag_text`, the time
 * bucketing of price history and the JSON form of a price record. The client tests start from the
 * same example options, then change base or data source through the setters and read the result
 * back. The market functions are called directly with literal input, so nothing here sends a
 * request.
 */
#include <gtest/gtest.h>
#include <limits>

#include "market/price_resolution.hpp"
#include "state/esi_client.hpp"

using namespace orvelle;

namespace {

state::EsiClient::Options example_options() {
    return {.start = {"https://esi.example/latest", std::nullopt}, .market_default_base = "https://market.example/infapi"};
}

}  // namespace

// With a data source set, the client appends it with `&` when the path already has a query and
// with `?` when it has none. Without one, the path is only joined to the base.
struct UrlCase {
    std::optional<std::string> datasource;
    const char* path;
    const char* url;
};
const UrlCase kUrlCases[] = {
    {"infinity", "/markets/10000002/orders/?order_type=all&type_id=34&page=1",
     "https://esi.example/latest/markets/10000002/orders/?order_type=all&type_id=34&page=1&datasource=infinity"},
    {"serenity", "/universe/names/", "https://esi.example/latest/universe/names/?datasource=serenity"},
    {std::nullopt, "/universe/names/?language=zh", "https://esi.example/latest/universe/names/?language=zh"},
};

TEST(EsiClient, BuildsApiAddressesWithTheDataSource) {
    state::EsiClient client(example_options());
    // One client serves the whole table, so row order matters: the last row has no data source and
    // also proves that setting `nullopt` clears the "serenity" of the row before.
    for (const auto& c : kUrlCases) {
        SCOPED_TRACE(c.path);
        client.set_datasource(c.datasource);
        EXPECT_EQ(client.build_esi_url(c.path), c.url);
    }
}

TEST(EsiClient, StoresTheBaseWithoutTrailingSlashes) {
    state::EsiClient client(example_options());
    EXPECT_EQ(client.esi_base_url(), "https://esi.example/latest");
    client.set_base_url("https://esi-cn.example/latest//");
    EXPECT_EQ(client.esi_base_url(), "https://esi-cn.example/latest");
    // An endpoint sets base and data source together, and its base loses the trailing slash just
    // as in `set_base_url`.
    client.set_endpoint({"https://esi.example/latest/", "infinity"});
    EXPECT_EQ(client.esi_base_url(), "https://esi.example/latest");
    EXPECT_EQ(client.datasource(), "infinity");
}

TEST(EsiClient, TakesTheProfilesMarketBaseOrTheDefault) {
    state::EsiClient client(example_options());
    // Unlike the API base, a profile's market base comes back exactly as given, trailing slash
    // included.
    EXPECT_EQ(client.market_xml_base_url(std::string("https://market.example/api/")), "https://market.example/api/");
    EXPECT_EQ(client.market_xml_base_url(std::nullopt), "https://market.example/infapi");
    EXPECT_EQ(client.max_pages(), 5u);
}

struct XmlCase {
    const char* outer;
    const char* inner;
    std::optional<double> value;
};
TEST(XmlTagText, ReadsTheFirstInnerNumberOfTheFirstOuterElement) {
    // The second `<buy>` holds 99 and must not win over 5.5. Only `<buy>` has a volume, so asking
    // for the volume of `<sell>` proves that the search stays inside the outer element.
    const std::string text =
        "<type id=\"34\"><buy><volume>12</volume><max>5.5</max></buy><sell><min> 6 </min><max>x</max></sell>"
        "<buy><max>99</max></buy></type>";
    const XmlCase cases[] = {
        {"buy", "max", 5.5}, {"sell", "min", 6.0}, {"buy", "volume", 12.0},
        {"sell", "volume", std::nullopt},  // no such element
        {"sell", "max", std::nullopt},     // not a number
        {"all", "max", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.outer) + "/" + c.inner);
        EXPECT_EQ(market::xml_tag_text(text, c.outer, c.inner), c.value);
    }
    EXPECT_EQ(market::xml_tag_text("<buy><max>+1.5e3</max></buy>", "buy", "max"), 1500.0);
    EXPECT_EQ(market::xml_tag_text("<buy><max>-2</max></buy>", "buy", "max"), -2.0);
    // One leading sign is accepted, two are not; an element that is never closed gives no value
    // either.
    EXPECT_EQ(market::xml_tag_text("<buy><max>+-2</max></buy>", "buy", "max"), std::nullopt);
    EXPECT_EQ(market::xml_tag_text("<buy><max>5", "buy", "max"), std::nullopt);
    // Numbers beyond the double's range round as a 64-bit float reading does.
    const std::pair<const char*, double> out_of_range[] = {
        {"1e400", std::numeric_limits<double>::infinity()},
        {"-1e400", -std::numeric_limits<double>::infinity()},
        {"1e-400", 0.0},
    };
    for (const auto& [digits, expected] : out_of_range) {
        SCOPED_TRACE(digits);
        EXPECT_EQ(market::xml_tag_text(std::string("<sell><volume>") + digits + "</volume></sell>", "sell", "volume"), expected);
    }
}

TEST(PriceHistory, BucketsByQuarterHour) {
    // Buckets are 900 seconds long and named by their start: 900899 falls back to 900000, while
    // 900900 opens the next one.
    EXPECT_EQ(market::history_bucket(900 * 1000), 900 * 1000);
    EXPECT_EQ(market::history_bucket(900 * 1000 + 899), 900 * 1000);
    EXPECT_EQ(market::history_bucket(900 * 1000 + 900), 900 * 1001);
}

TEST(PriceRecord, WritesItsFieldsInDeclarationOrder) {
    market::PriceRecord r{34, 10000002, 4.5, 5.25, 12, 100, 200, 5, 7, 1700000000};
    EXPECT_EQ(Json(r).dump(),
              R"({"type_id":34,"region_id":10000002,"buy_max":4.5,"sell_min":5.25,"order_count":12,)"
              R"("buy_volume":100,"sell_volume":200,"buy_orders":5,"sell_orders":7,"fetched_at":1700000000})");
}
