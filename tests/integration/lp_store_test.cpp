/*
 * Runs the analyze_lp_store command through a real dispatcher against a mock HTTP server and
 * checks the ranked offers, prices, names, corporation details and logo in the answer. SetUp
 * registers the game API, image and Zandrel handlers, starts the server, and then builds the app
 * state, static data and dispatcher on its address. A test sets the reply fields, calls ok() or
 * analyze(), and reads the returned JSON; tests that need a Chinese server call use_server first.
 * The handlers note what arrived and when behind one mutex, and the tests use those notes to check
 * which paths were asked, in what order and how far apart.
 */
#include <gtest/gtest.h>

#include "app/command_table.hpp"
#include "core/dispatcher.hpp"
#include "market/lp_store.hpp"
#include "market/price_resolution.hpp"
#include "market/type_names.hpp"
#include "market_mock.hpp"
#include "state/app_state.hpp"
#include "state/cache_db.hpp"
#include "static_data_fixture.hpp"
#include "util/base64.hpp"
#include "util/worker_pool.hpp"

using namespace orvelle;
using Clock = std::chrono::steady_clock;
using namespace std::string_literals;  // the image headers hold NUL bytes

namespace {

constexpr std::int64_t kNow = 1'700'000'000;
constexpr std::int64_t kCaldariNavy = 1000035;
constexpr std::int64_t kForge = 10000002;
// Fixture types: Rifter and Tritanium have Chinese names in the static data, the firework has none, and
// the last id is in no static data at all.
constexpr std::int64_t kTritanium = 34, kRifter = 587, kFirework = 74386, kUnknown = 999000001;

// The builders return exactly size bytes: the format's signature, then filler. size must be at
// least the signature's length (8 here), since the subtraction is unsigned and would wrap to a
// huge count.
std::string png(std::size_t size) { return "\x89PNG\r\n\x1a\n" + std::string(size - 8, 'p'); }
std::string gif(std::size_t size) { return "GIF89a" + std::string(size - 6, 'g'); }
std::string jpeg(std::size_t size) { return "\xFF\xD8\xFF\xE0" + std::string(size - 4, 'j'); }
// The signature is 16 bytes: RIFF, a four-byte length, WEBP and the VP8 chunk tag. Without the s
// suffix the literal would end at its first NUL, after five bytes, and the size would come out
// wrong.
std::string webp(std::size_t size) { return "RIFF\x10\x00\x00\x00WEBPVP8 "s + std::string(size - 16, 'w'); }

// The game API's store, corporation, icon and names paths (global and Chinese mirror), the image files
// and the Zandrel image path, all on the market mock's server beside its prices.
struct LpStore : ::testing::Test {
    testkit::MarketMock market;
    testkit::TempDir dir;
    util::FixedClock clock{kNow};
    core::SharedStates states;
    core::ShellHooks hooks;
    util::WorkerPool pool{2};
    // Works on the states held by the fixture: a test may replace states.app after SetUp and the
    // next call uses the new one, which ReportsOfferFailures relies on.
    std::unique_ptr<core::Dispatcher> dispatcher;

    // Guards arrivals, names_asked and image_headers, which the handlers write on the server's
    // threads. The status and body fields below are set by the test without it, so change them
    // only between calls, while no request is under way.
    std::mutex mutex;
    std::vector<std::pair<std::string, Clock::time_point>> arrivals;  // path, when it arrived
    std::vector<Json> names_asked;
    // Keyed by request path, so a second request for the same image replaces the headers of the
    // first.
    std::map<std::string, httplib::Headers> image_headers;
    std::string offers_body = "[]";
    int offers_status = 200;
    std::string corporation_body = R"({"name":"Caldari Navy","ticker":"CNAV","member_count":0})";
    int corporation_status = 200;
    std::string icons_body = "{}";
    std::map<std::string, std::string> images;  // path under /img → body; missing: 404
    std::string zandrel_image = png(200);
    // Empty by default: the names endpoint answers but knows no name, so tests that don't care
    // about names need not set it.
    Json names_reply = Json::array();
    // Read once, in SetUp, when the settings are built. Changing it in a test body has no effect.
    bool with_zandrel = true;

    void SetUp() override {
        // The handlers copy this lambda through their [=] capture. It is a local of SetUp, so
        // capturing it by reference would leave them with a dangling reference once SetUp returns.
        auto arrived = [this](const httplib::Request& req) {
            std::lock_guard lock(mutex);
            arrivals.emplace_back(req.path, Clock::now());
        };
        auto& server = market.server;
        // The optional /cn prefix lets one handler serve both the global and the mirror paths. The
        // path is logged whole, so a test can still tell which of the two was asked.
        server.get(R"((/cn)?/latest/loyalty/stores/(\d+)/offers/)", [=, this](const httplib::Request& req, httplib::Response& res) {
            arrived(req);
            res.status = offers_status;
            res.set_content(offers_body, "application/json");
        });
        server.get(R"((/cn)?/latest/corporations/(\d+)/)", [=, this](const httplib::Request& req, httplib::Response& res) {
            arrived(req);
            res.status = corporation_status;
            res.set_content(corporation_body, "application/json");
        });
        server.get(R"((/cn)?/latest/corporations/(\d+)/icons/)", [=, this](const httplib::Request& req, httplib::Response& res) {
            arrived(req);
            res.set_content(icons_body, "application/json");
        });
        server.post(R"((/cn)?/latest/universe/names/)", [=, this](const httplib::Request& req, httplib::Response& res) {
            arrived(req);
            {
                // Taken after arrived() has returned, because arrived() locks the same mutex and a
                // std::mutex must not be locked twice by one thread.
                std::lock_guard lock(mutex);
                names_asked.push_back(Json::parse(req.body));
            }
            res.set_content(names_reply.dump(), "application/json");
        });
        server.get(R"(/img/(.+))", [=, this](const httplib::Request& req, httplib::Response& res) {
            // Must stay above the lock below: arrived() takes the same non-recursive mutex.
            arrived(req);
            std::lock_guard lock(mutex);
            image_headers[req.path] = req.headers;
            auto it = images.find(req.path);
            if (it == images.end()) {
                res.status = 404;
                return;
            }
            res.set_content(it->second, "image/png");  // the header is not what decides the type
        });
        server.get(R"(/api/eve-image/corporation/(\d+))", [=, this](const httplib::Request& req, httplib::Response& res) {
            arrived(req);
            res.set_content(zandrel_image, "image/png");
        });
        // The routes are registered before the server starts, and the settings and base() are read
        // after it, so the addresses handed to the app state belong to the running server.
        market.start();
        core::Settings settings = market.settings();
        // This path serves nothing here. It shows up as the Referer of logo downloads, where
        // DownloadsALogoAsADataAddress expects it with a slash added.
        settings.image_cn_base = base() + "/imgroot";
        settings.zandrel_kb_base = with_zandrel ? base() : "";
        states.app = std::make_shared<state::AppState>(dir / "datas", settings, clock);
        states.sde = testkit::open_fixture_sde(dir);
        dispatcher = std::make_unique<core::Dispatcher>(states, hooks, pool, app::command_table());
    }
    std::string base() const { return market.server.base_url(); }
    state::AppState& app() { return *states.app; }
    // Switches the active server through the command itself, dropping whatever it prints to
    // stdout. ASSERT_TRUE returns from this helper alone, so after a failed switch the calling
    // test still runs on, with its failure recorded.
    void use_server(const std::string& id) {
        testing::internal::CaptureStdout();
        auto switched = dispatcher->call("switch_server", {{"serverId", id}});
        testing::internal::GetCapturedStdout();
        ASSERT_TRUE(switched.has_value()) << switched.error();
    }
    Result<Json> analyze(std::int64_t corporation = kCaldariNavy, std::optional<double> tax = std::nullopt) {
        Json args = {{"corporationId", corporation}, {"regionId", kForge}};
        // The argument is left out, not sent as 0, when no tax is given: 0.0 is a valid rate and
        // must stay distinct from "use the profile's".
        if (tax) args["salesTaxRate"] = *tax;
        return dispatcher->call("analyze_lp_store", args);
    }
    // For calls expected to succeed. A failure is recorded without stopping the test and a null
    // Json comes back. The error text is read only when the check fails, as gtest evaluates the
    // streamed part only then.
    Json ok(std::int64_t corporation = kCaldariNavy, std::optional<double> tax = std::nullopt) {
        auto answer = analyze(corporation, tax);
        EXPECT_TRUE(answer.has_value()) << answer.error();
        return answer ? *answer : Json();
    }
    std::vector<std::string> paths_asked() {
        std::lock_guard lock(mutex);
        std::vector<std::string> out;
        for (const auto& [path, at] : arrivals) out.push_back(path);
        return out;
    }
    // Gives the first arrival whose path ends in suffix. Matching the end keeps
    // "/corporations/1000035/" from also finding that corporation's "/icons/" path, and makes the
    // /cn prefix irrelevant.
    std::optional<Clock::time_point> arrival_of(const std::string& suffix) {
        std::lock_guard lock(mutex);
        for (const auto& [path, at] : arrivals)
            if (path.ends_with(suffix)) return at;
        return std::nullopt;
    }
    // Compares the whole path, so "/cn/latest/…" and "/latest/…" are different questions. It
    // covers all requests since the test began, not just those of the last call.
    bool asked(const std::string& path) {
        auto paths = paths_asked();
        return std::find(paths.begin(), paths.end(), path) != paths.end();
    }
};

Json offer(std::int64_t id, std::int64_t type_id, std::int64_t quantity, std::int64_t lp, double isk,
           std::vector<std::pair<std::int64_t, std::int64_t>> required = {}) {
    // Starts as an explicit array so that an offer needing nothing sends [] and not null.
    Json items = Json::array();
    for (auto [t, q] : required) items.push_back({{"type_id", t}, {"quantity", q}});
    return {{"offer_id", id}, {"lp_cost", lp}, {"isk_cost", isk}, {"ak_cost", 0}, {"quantity", quantity},
            {"type_id", type_id}, {"required_items", items}};
}

// ---- offers, prices and names ----

TEST_F(LpStore, RanksOffersByIskPerLoyaltyPoint) {
    use_server("serenity");  // prices from the market statistics: buy at the type id, sell one above
    market.skipped_type = kUnknown;
    // At 5% tax a Rifter nets 587 × 0.95 = 557.65. Offer 1 costs 100 + 10 × 35 = 450, giving
    // 107.65 / 1000 = 0.10765 ISK per LP. Offer 4 costs 100 + 700 = 800 and loses 242.35, giving
    // about -0.121. Offer 3 has no price, so it has no ratio and goes last.
    offers_body = Json::array({
        offer(1, kRifter, 1, 1000, 100, {{kTritanium, 10}}),
        offer(2, kTritanium, 1000, 0, 0),
        offer(3, kUnknown, 1, 500, 1000),
        offer(4, kRifter, 1, 2000, 100, {{kTritanium, 10}, {kTritanium, 10}}),
        offer(5, kFirework, 1, 0, 0),
    }).dump();
    auto result = ok();
    const auto& rows = result["offers"];
    ASSERT_EQ(rows.size(), 5u);
    std::vector<std::int64_t> order;
    for (const auto& row : rows) order.push_back(row["offer_id"]);
    // Offers 2 and 5 share 0 ISK per LP (no LP cost) and keep the API's order.
    EXPECT_EQ(order, (std::vector<std::int64_t>{1, 2, 5, 4, 3}));

    const double tax = 0.05;  // serenity's
    const auto& best = rows[0];
    EXPECT_EQ(best["name"], "Rifter");
    EXPECT_EQ(best["name_cn"], "裂谷级");
    // The product is valued at the buy price, which an instant sale gets; the listed price is the
    // sell side and does not enter gross_value.
    EXPECT_DOUBLE_EQ(best["unit_price_instant"].get<double>(), 587);
    EXPECT_DOUBLE_EQ(best["unit_price_listed"].get<double>(), 588);
    EXPECT_DOUBLE_EQ(best["gross_value"].get<double>(), 587);
    EXPECT_DOUBLE_EQ(best["net_value"].get<double>(), 587 * (1 - tax));
    // Required items are bought, so they are costed at the sell price: 35 for Tritanium, not its
    // buy price 34.
    EXPECT_DOUBLE_EQ(best["required_cost"].get<double>(), 10 * 35.0);
    EXPECT_DOUBLE_EQ(best["total_cost"].get<double>(), 100 + 350.0);
    EXPECT_DOUBLE_EQ(best["profit"].get<double>(), 587 * (1 - tax) - 450);
    EXPECT_DOUBLE_EQ(best["isk_per_lp"].get<double>(), (587 * (1 - tax) - 450) / 1000);
    // Compares the whole object, so a field added to or dropped from a required item fails here
    // too.
    EXPECT_EQ(best["required_items"][0], (Json{{"type_id", kTritanium}, {"name", "Tritanium"}, {"name_cn", "三钛合金"},
                                               {"quantity", 10}, {"unit_price", 35.0}, {"total_price", 350.0}}));

    EXPECT_EQ(rows[1]["isk_per_lp"], 0.0);
    // 1000 × 34 × 0.95 = 32,300 ISK of profit, yet the ratio is 0: with no LP cost there is
    // nothing to divide by.
    EXPECT_GT(rows[1]["profit"].get<double>(), 0);
    EXPECT_EQ(rows[3]["required_items"].size(), 2u);  // the same item twice is listed twice
    // A product nobody trades has no value to sell: its figures are unknown, not minus its costs.
    const auto& unpriced = rows[4];
    EXPECT_EQ(unpriced["unit_price_instant"], nullptr);  // no buy order: no price, never 0
    EXPECT_EQ(unpriced["market_answered"], true);        // the market answered: nobody trades it
    EXPECT_EQ(unpriced["gross_value"], nullptr);
    EXPECT_EQ(unpriced["net_value"], nullptr);
    EXPECT_EQ(unpriced["profit"], nullptr);
    EXPECT_EQ(unpriced["isk_per_lp"], nullptr);
    EXPECT_EQ(unpriced["name"], "");
    EXPECT_EQ(result["market_note"], nullptr);

    // One price request for the four distinct types, Tritanium among them once.
    std::size_t marketstat = 0;
    for (const auto& seen : market.seen()) {
        if (seen.path != "/api/marketstat") continue;
        ++marketstat;
        // The query repeats typeid once per type, so the count of that key is the number of types
        // asked for.
        EXPECT_EQ(seen.params.count("typeid"), 4u);
    }
    EXPECT_EQ(marketstat, 1u);
    EXPECT_EQ(result["server_tag"], "serenity");
    EXPECT_EQ(result["server_label"], "晨曦");
    EXPECT_EQ(result["fetched_at"], kNow);
}

// One unknown input each: a figure made from it is unknown (null), never 0, and ranks after every known one,
// a loss included.
TEST_F(LpStore, AFigureMadeFromAnUnknownPriceIsUnknownAndRanksLast) {
    use_server("serenity");
    market.skipped_type = kUnknown;  // nobody trades it
    offers_body = Json::array({
        offer(1, kRifter, 1, 1000, 100, {{kUnknown, 2}}),          // a required item nobody sells
        offer(2, kUnknown, 1, 1000, 0),                            // a product nobody buys
        offer(3, kRifter, 1, 2000, 0, {{kTritanium, 1}}),          // known
        offer(4, kTritanium, 1, 5000, 1'000'000),                  // known, a loss
        offer(5, kRifter, 1, 1000, 0, {{kUnknown, 0}, {kTritanium, 2}}),  // none of it needed: known
    }).dump();
    auto result = ok();
    const auto& rows = result["offers"];
    ASSERT_EQ(rows.size(), 5u);
    std::map<std::int64_t, Json> by_id;
    std::vector<std::int64_t> order;
    for (const auto& row : rows) {
        order.push_back(row["offer_id"]);
        by_id[row["offer_id"]] = row;
    }
    // Offer 5 gives (557.65 - 70) / 1000 = 0.48765, offer 3 gives (557.65 - 35) / 2000 = 0.261,
    // offer 4 gives (32.3 - 1,000,000) / 5000, about -200. Offers 1 and 2 have no ratio and keep
    // the order of the reply.
    EXPECT_EQ(order, (std::vector<std::int64_t>{5, 3, 4, 1, 2}));

    // One expected figure of one offer. A null expected value means the figure must be unknown; a
    // number is compared as a double.
    struct Case { std::int64_t offer; const char* key; Json expected; };
    const double tax = 0.05;
    const Case cases[] = {
        {1, "required_cost", nullptr}, {1, "total_cost", nullptr}, {1, "profit", nullptr}, {1, "isk_per_lp", nullptr},
        {1, "gross_value", 587.0}, {1, "net_value", 587 * (1 - tax)},
        {2, "unit_price_instant", nullptr}, {2, "gross_value", nullptr}, {2, "net_value", nullptr}, {2, "total_cost", 0.0},
        {2, "profit", nullptr}, {2, "isk_per_lp", nullptr},
        {3, "required_cost", 35.0}, {3, "profit", 587 * (1 - tax) - 35},
        {4, "profit", 34 * (1 - tax) - 1'000'000},
        {5, "required_cost", 70.0}, {5, "isk_per_lp", (587 * (1 - tax) - 70) / 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.offer) + " " + c.key);
        // The two kinds need different checks: reading a null as a double would throw, and
        // comparing computed doubles exactly could fail on rounding.
        if (c.expected.is_number()) EXPECT_DOUBLE_EQ(by_id[c.offer][c.key].get<double>(), c.expected.get<double>());
        else EXPECT_EQ(by_id[c.offer][c.key], c.expected);
    }
    EXPECT_EQ(by_id[1]["required_items"][0]["unit_price"], nullptr);
    EXPECT_EQ(by_id[1]["required_items"][0]["total_price"], nullptr);
    // None of it is needed, so its cost is 0 even without a price. This is what keeps offer 5's
    // figures known.
    EXPECT_EQ(by_id[5]["required_items"][0]["total_price"], 0.0);
}

// The store's offers come from the game API, its prices from the market statistics: with only the market down
// the offers are read, a price that did not come is null (a price kept from before stays), and the answer
// carries the market's note.
TEST_F(LpStore, WithOnlyTheMarketDownThePricesAreNullAndTheNoteSaysWhy) {
    use_server("serenity");
    // Opened after the switch, so the price below goes into the cache of the server the command
    // then reads.
    auto db = state::open_current_cache(app());
    ASSERT_TRUE(db.has_value());
    // Stored under 30000142 rather than the kForge that analyze() passes; the prices 4 and 6
    // expected below show that this is the key looked up on serenity. The row is one day old, so
    // it counts as something kept from before.
    ASSERT_TRUE(market::store_prices(**db, {{.type_id = kTritanium, .region_id = 30000142, .buy_max = 4, .sell_min = 6,
                                             .order_count = -2, .fetched_at = kNow - 86'400}}));
    market.marketstat_status = 503;
    offers_body = Json::array({offer(1, kRifter, 1, 1000, 0, {{kTritanium, 10}}), offer(2, kTritanium, 100, 500, 0, {{kRifter, 1}})}).dump();
    auto result = ok();
    const auto& rows = result["offers"];
    ASSERT_EQ(rows.size(), 2u);
    // Tritanium kept its day-old price: 100 × 4 × 0.95 = 380; the Rifter it needs has none.
    const auto& rifter = rows[0]["offer_id"] == 1 ? rows[0] : rows[1];
    const auto& tritanium = rows[0]["offer_id"] == 2 ? rows[0] : rows[1];
    EXPECT_EQ(rifter["unit_price_instant"], nullptr);
    EXPECT_EQ(rifter["unit_price_listed"], nullptr);
    EXPECT_EQ(rifter["market_answered"], false);  // its price did not come: the page says 无价格, not 无市场价
    EXPECT_EQ(tritanium["market_answered"], true);
    EXPECT_EQ(rifter["profit"], nullptr);
    EXPECT_EQ(rifter["required_items"][0]["unit_price"], 6.0);
    EXPECT_EQ(rifter["required_cost"], 60.0);
    EXPECT_EQ(tritanium["unit_price_instant"], 4.0);
    EXPECT_DOUBLE_EQ(tritanium["net_value"].get<double>(), 380);
    EXPECT_EQ(tritanium["required_items"][0]["unit_price"], nullptr);
    EXPECT_EQ(tritanium["required_items"][0]["total_price"], nullptr);
    // Unknown although the sale itself nets 380: the Rifter it requires has no price, so its cost
    // can't be known.
    EXPECT_EQ(tritanium["profit"], nullptr);
    ASSERT_TRUE(result["market_note"].is_string());
    const auto note = result["market_note"].get<std::string>();
    EXPECT_NE(note.find("ceve-market"), std::string::npos) << note;
    EXPECT_NE(note.find("503"), std::string::npos) << note;
}

TEST_F(LpStore, UsesTheProfilesTaxUnlessTheCallGivesOne) {
    // 100 Tritanium at the buy price 34 gross 3400. With the profile's 7.5% that nets 3145, and
    // with a given rate of 0 it stays 3400.
    offers_body = Json::array({offer(1, kTritanium, 100, 10, 0)}).dump();
    auto profile_tax = ok();  // tranquility: 0.075
    EXPECT_DOUBLE_EQ(profile_tax["offers"][0]["net_value"].get<double>(), 3400 * (1 - 0.075));
    auto no_tax = ok(kCaldariNavy, 0.0);
    EXPECT_DOUBLE_EQ(no_tax["offers"][0]["net_value"].get<double>(), no_tax["offers"][0]["gross_value"].get<double>());
    auto odd_tax = ok(kCaldariNavy, 1.5);  // used as given
    // A rate above 1 is not clamped: 3400 × (1 - 1.5) = -1700.
    EXPECT_DOUBLE_EQ(odd_tax["offers"][0]["net_value"].get<double>(), 3400 * (1 - 1.5));
}

TEST_F(LpStore, AsksForNamesOnlyWhatTheStaticDataAndTheCacheLack) {
    use_server("serenity");
    auto db = state::open_current_cache(app());
    ASSERT_TRUE(db.has_value());
    // The firework has no Chinese name in the static data, so only this cached one can keep it out
    // of the names request.
    ASSERT_TRUE(market::store_type_names_cn(**db, {{kFirework, "缓存的烟花"}}, kNow - 100));
    // The padded name checks that surrounding spaces are trimmed both in the answer and in what is
    // written to the cache.
    names_reply = Json::array({{{"id", kUnknown}, {"name", "  测试物品  "}, {"category", "inventory_type"}}});
    offers_body = Json::array({offer(1, kFirework, 1, 10, 0, {{kUnknown, 1}, {kRifter, 1}}), offer(2, kTritanium, 1, 10, 0)}).dump();

    auto result = ok();
    ASSERT_EQ(names_asked.size(), 1u);
    // Of the four types in the offers, Rifter and Tritanium are named by the static data and the
    // firework by the cache, which leaves one id to ask for.
    EXPECT_EQ(names_asked[0], Json::array({kUnknown}));
    EXPECT_TRUE(asked("/cn/latest/universe/names/"));
    const auto& firework = result["offers"][0]["offer_id"] == 1 ? result["offers"][0] : result["offers"][1];
    EXPECT_EQ(firework["name_cn"], "缓存的烟花");
    EXPECT_EQ(firework["required_items"][0]["name_cn"], "测试物品");
    EXPECT_EQ(firework["required_items"][1]["name_cn"], "裂谷级");

    auto cached = market::load_type_names_cn(**db, {kUnknown});
    ASSERT_TRUE(cached.has_value());
    EXPECT_EQ(cached->at(kUnknown), "测试物品");

    // Asked again, every name is known: the endpoint is not asked.
    ok();
    EXPECT_EQ(names_asked.size(), 1u);
}

TEST_F(LpStore, ReportsOfferFailures) {
    // The offers handler gives this 404 whatever the id, so the two different messages below come
    // from the id alone.
    offers_status = 404;
    auto missing = analyze(kCaldariNavy);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "LP 接口返回状态码 404（军团 1000035）");
    // An id that names no corporation reads like any other text that names none.
    auto nobody = analyze(99999999);
    ASSERT_FALSE(nobody.has_value());
    EXPECT_EQ(nobody.error(), "没有 ID 为「99999999」的军团：请输入军团的数字 ID，或从列表中选择军团");

    // Restored so that the last failure can only come from the connection, not from the mock's
    // status.
    offers_status = 200;
    core::Settings nowhere = app().settings;
    nowhere.esi_base = "http://127.0.0.1:1";
    // A fresh state in its own directory, pointed at a port where no server is expected to listen.
    // The dispatcher is not rebuilt.
    states.app = std::make_shared<state::AppState>(dir / "other", nowhere, clock);
    auto refused = analyze(kCaldariNavy);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().starts_with("LP 接口请求失败（http://127.0.0.1:1/latest）：")) << refused.error();
}

// Replies that do not fit name the offer and the field in Chinese; the whole reply is refused.
TEST_F(LpStore, ExplainsAnUnreadableReplyInChinese) {
    struct Case { std::string body; std::string error; };
    // Positions in the messages count from 1, for offers and for required items alike. In the
    // third case the first offer fits and the second does not, and the call still fails. The last
    // id is 2^64 - 1, which JSON can carry as an unsigned number but a signed 64-bit integer
    // cannot hold.
    const Case cases[] = {
        {R"({"error":"not found"})", "LP 接口响应解析失败：回复应为兑换项列表（收到对象）"},
        {R"([{"offer_id":1,"isk_cost":5,"ak_cost":0,"quantity":1,"type_id":34}])", "LP 接口响应解析失败：第 1 个兑换项缺少字段 lp_cost"},
        {R"([{"offer_id":1,"lp_cost":10,"isk_cost":5,"quantity":1,"type_id":34},{"offer_id":2,"lp_cost":"10","isk_cost":5,"quantity":1,"type_id":34}])",
         "LP 接口响应解析失败：第 2 个兑换项的字段 lp_cost 应为整数（收到文本）"},
        {R"([{"offer_id":1,"lp_cost":10,"isk_cost":"5","quantity":1,"type_id":34}])", "LP 接口响应解析失败：第 1 个兑换项的字段 isk_cost 应为数值（收到文本）"},
        {R"([{"offer_id":1,"lp_cost":10,"isk_cost":5,"ak_cost":1.5,"quantity":1,"type_id":34}])", "LP 接口响应解析失败：第 1 个兑换项的字段 ak_cost 应为整数（收到小数）"},
        {R"([7])", "LP 接口响应解析失败：第 1 个兑换项不是对象（收到整数）"},
        {R"([{"offer_id":1,"lp_cost":10,"isk_cost":5,"quantity":1,"type_id":34,"required_items":{}}])",
         "LP 接口响应解析失败：第 1 个兑换项的字段 required_items 应为列表（收到对象）"},
        {R"([{"offer_id":1,"lp_cost":10,"isk_cost":5,"quantity":1,"type_id":34,"required_items":[{"type_id":35,"quantity":1},{"type_id":36}]}])",
         "LP 接口响应解析失败：第 1 个兑换项的第 2 个需求物品缺少字段 quantity"},
        {R"([{"offer_id":18446744073709551615,"lp_cost":10,"isk_cost":5,"quantity":1,"type_id":34}])", "LP 接口响应解析失败：第 1 个兑换项的字段 offer_id 超出整数范围"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        offers_body = c.body;
        auto answer = analyze(kCaldariNavy);
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error(), c.error);
    }
    offers_body = "[{";
    auto broken = analyze(kCaldariNavy);
    ASSERT_FALSE(broken.has_value());
    // Only the start is compared, as the rest may carry the parser's own wording.
    EXPECT_TRUE(broken.error().starts_with("LP 接口响应解析失败：JSON 格式错误")) << broken.error();
}

// The game's API leaves ak_cost out of offers without one: read as 0, the offer kept.
TEST_F(LpStore, ReadsAnOfferWithoutAnAnalysisKreditCost) {
    // Offer 1 leaves ak_cost out, offer 2 sends null and offer 3 sends 7. The first two must both
    // read as 0, while a value of the wrong kind, such as 1.5, is refused in the test above.
    offers_body = R"([{"offer_id":1,"lp_cost":10,"isk_cost":5,"quantity":1,"type_id":34},{"offer_id":2,"lp_cost":20,"isk_cost":0,"ak_cost":null,"quantity":1,"type_id":34},{"offer_id":3,"lp_cost":30,"isk_cost":0,"ak_cost":7,"quantity":1,"type_id":34}])";
    auto answer = ok();
    ASSERT_EQ(answer["offers"].size(), 3u);
    std::map<std::int64_t, std::int64_t> ak;
    for (const auto& o : answer["offers"]) ak[o["offer_id"].get<std::int64_t>()] = o["ak_cost"].get<std::int64_t>();
    EXPECT_EQ(ak, (std::map<std::int64_t, std::int64_t>{{1, 0}, {2, 0}, {3, 7}}));
}

TEST_F(LpStore, ReadsAnEmptyStoreAndOffersWithoutRequiredItems) {
    // Has a field the reader doesn't know and lacks required_items. Neither is an error: the
    // unknown field is ignored, and the missing list means nothing is needed, so its cost is a
    // known 0.
    offers_body = R"([{"offer_id":9,"lp_cost":100,"isk_cost":1,"ak_cost":0,"quantity":2,"type_id":34,"extra":true}])";
    auto one = ok();
    ASSERT_EQ(one["offers"].size(), 1u);
    EXPECT_TRUE(one["offers"][0]["required_items"].empty());
    EXPECT_EQ(one["offers"][0]["required_cost"], 0.0);

    offers_body = "[]";
    images["/img/logo.png"] = png(100);
    icons_body = Json{{"px64x64", base() + "/img/logo.png"}}.dump();
    auto empty = ok();
    EXPECT_TRUE(empty["offers"].empty());
    // The API's reply says "Caldari Navy", but the name from the static data is preferred. The
    // ticker comes from the reply.
    EXPECT_EQ(empty["corporation_name"], "加达里海军");
    EXPECT_EQ(empty["corporation_ticker"], "CNAV");
    EXPECT_EQ(empty["corporation_icon"], "data:image/png;base64," + util::base64_encode(png(100)));
}

// ---- the corporation ----

TEST_F(LpStore, NamesTheCorporation) {
    struct Case { std::int64_t id; int status; std::string body; std::string name; Json ticker; };
    // A failed request or unreadable body falls back to the id as a name, even for a corporation
    // the static data knows. With a readable reply, the static name comes first, then the reply's
    // name (even an empty one), then 未知军团. A ticker that is missing, empty or not text becomes
    // null.
    const Case cases[] = {
        {kCaldariNavy, 200, R"({"name":"Caldari Navy","ticker":"CNAV"})", "加达里海军", "CNAV"},
        {kCaldariNavy, 500, "", "军团 1000035", nullptr},
        {kCaldariNavy, 200, "not json", "军团 1000035", nullptr},
        {kCaldariNavy, 200, "[]", "加达里海军", nullptr},
        {98000001, 200, R"({"name":"Some Corp","ticker":""})", "Some Corp", nullptr},
        {98000001, 200, R"({"name":"","ticker":7})", "", nullptr},
        {98000001, 200, R"({"ticker":"SC"})", "未知军团", "SC"},
        {98000001, 200, "[]", "未知军团", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        corporation_status = c.status;
        corporation_body = c.body;
        auto result = ok(c.id);
        EXPECT_EQ(result["corporation_id"], c.id);
        EXPECT_EQ(result["corporation_name"], c.name);
        EXPECT_EQ(result["corporation_ticker"], c.ticker);
    }
    EXPECT_TRUE(asked("/latest/corporations/98000001/"));
}

TEST_F(LpStore, AsksOffersAndCorporationInTurnAndTheLogoAtOnce) {
    // A request just made: both limited requests must wait, the logo need not.
    app().esi.rate_limit_wait();
    ok();
    auto offers = arrival_of("/offers/");
    auto corporation = arrival_of("/corporations/1000035/");
    auto icons = arrival_of("/icons/");
    ASSERT_TRUE(offers && corporation && icons);
    // Either of the two may go first, so the gap is taken in whichever direction is positive.
    auto gap = offers > corporation ? *offers - *corporation : *corporation - *offers;
    // 150 ms at the sender; the server's threads note the arrivals, and on a loaded machine one of them may be
    // noted late, so the gap is checked with room for that (unspaced requests arrive within a few ms).
    EXPECT_GE(gap, std::chrono::milliseconds(100));
    EXPECT_LT(*icons, std::min(*offers, *corporation));
}

// ---- the logo ----

TEST_F(LpStore, DownloadsALogoAsADataAddress) {
    struct Case { std::string name; std::string body; std::optional<std::string> type; };
    // Pins the size limits at both edges: 64 and 2,000,000 bytes are accepted, 63 and 2,000,001
    // refused. The type is read from the bytes, since the mock labels every image image/png. The
    // WAVE case shares the RIFF start with WebP, so the tag after the length has to be checked as
    // well.
    const Case cases[] = {
        {"png64", png(64), "image/png"},
        {"png63", png(63), std::nullopt},
        {"gif", gif(500), std::nullopt},
        {"jpeg", jpeg(300), "image/jpeg"},
        {"webp", webp(300), "image/webp"},
        {"riff-not-webp", "RIFF\x10\x00\x00\x00WAVEfmt "s + std::string(100, 'a'), std::nullopt},
        {"largest", png(2'000'000), "image/png"},
        {"too-large", png(2'000'001), std::nullopt},
    };
    for (const auto& c : cases) images["/img/" + c.name] = c.body;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto icon = market::fetch_corporation_icon(app().esi, base() + "/img/" + c.name, app().settings.image_cn_base);
        if (!c.type) {
            EXPECT_EQ(icon, std::nullopt);
            continue;
        }
        ASSERT_TRUE(icon.has_value());
        EXPECT_EQ(*icon, "data:" + *c.type + ";base64," + util::base64_encode(c.body));
    }
    EXPECT_EQ(market::fetch_corporation_icon(app().esi, base() + "/img/missing", app().settings.image_cn_base), std::nullopt);

    std::lock_guard lock(mutex);
    const auto& headers = image_headers["/img/png64"];
    EXPECT_EQ(headers.find("Accept")->second, "image/avif,image/webp,image/png,image/*,*/*;q=0.8");
    EXPECT_EQ(headers.find("Referer")->second, base() + "/imgroot/");
}

TEST_F(LpStore, RefusesLogoAddressesThatAreNotHttps) {
    // In the last address the part before the @ is user information, so the host is
    // images.example.invalid even though the text begins like a loopback address.
    for (std::string url : {"http://images.example.invalid/corp.png", "ftp://127.0.0.1/corp.png", "file:///etc/passwd",
                            "http://127.0.0.1@images.example.invalid/corp.png"}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(market::fetch_corporation_icon(app().esi, url, app().settings.image_cn_base), std::nullopt);
    }
    // In a reply: the refused address is skipped without a request, the next one is used.
    images["/img/good"] = png(120);
    icons_body = Json{{"px256x256", "http://images.example.invalid/corp.png"}, {"px128x128", base() + "/img/good"}}.dump();
    auto result = ok();
    EXPECT_EQ(result["corporation_icon"], "data:image/png;base64," + util::base64_encode(png(120)));
}

TEST_F(LpStore, FallsBackToTheZandrelImageOnTheChineseServersOnly) {
    images["/img/gif"] = gif(500);
    images["/img/small"] = png(63);
    // The first three addresses fail for different reasons: a 404, a GIF, and a PNG one byte too
    // small. The fourth must not be asked, so a reply with many bad addresses costs three
    // downloads at most.
    icons_body = Json{{"px256x256", base() + "/img/none"}, {"px128x128", base() + "/img/gif"}, {"px64x64", base() + "/img/small"},
                      {"px32x32", base() + "/img/never"}}.dump();

    auto global = ok();  // tranquility
    EXPECT_EQ(global["corporation_icon"], nullptr);
    EXPECT_TRUE(asked("/img/none"));
    EXPECT_TRUE(asked("/img/gif"));
    EXPECT_TRUE(asked("/img/small"));
    EXPECT_FALSE(asked("/img/never"));
    // Checked before the switch below, because arrivals keeps the paths of both calls and the
    // second one does ask for this image.
    EXPECT_FALSE(asked("/api/eve-image/corporation/1000035"));

    use_server("serenity");
    auto chinese = ok();
    EXPECT_EQ(chinese["corporation_icon"], "data:image/png;base64," + util::base64_encode(zandrel_image));
    EXPECT_TRUE(asked("/api/eve-image/corporation/1000035"));
    EXPECT_TRUE(asked("/cn/latest/corporations/1000035/icons/"));
}

struct LpStoreWithoutZandrel : LpStore {
    void SetUp() override {
        // Must be set before the base SetUp, which builds the settings from it.
        with_zandrel = false;
        LpStore::SetUp();
    }
};

TEST_F(LpStoreWithoutZandrel, SkipsTheZandrelImageWhileItsSettingIsEmpty) {
    use_server("dawn");
    // The reply offers no logo address at all, so the Zandrel image would be the one remaining
    // source.
    icons_body = "[]";
    auto result = ok();
    EXPECT_EQ(result["corporation_icon"], nullptr);
    EXPECT_FALSE(asked("/api/eve-image/corporation/1000035"));
}

}  // namespace
