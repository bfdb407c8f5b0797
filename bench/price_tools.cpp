// The price tools on the full static data:
// - parse_paste and appraise of a 10,000-line paste of about 2,000 distinct types, every price fresh in
//   the state database (target: under 100 ms for both);
// - fetch_market_orders of a 2,000-order quicklook reply from a local mock, with jump counts over the
//   global map whose jump graph is already built (target: under 30 ms beyond the request itself).
// Usage: bench_price_tools <datas folder holding sde.sqlite and map_tq.sqlite>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "market/appraisal.hpp"
#include "market/order_book.hpp"
#include "market/price_resolution.hpp"
#include "state/app_state.hpp"
#include "state/cache_db.hpp"
#include "staticdata/map_db.hpp"
#include "staticdata/sde_db.hpp"

using namespace orvelle;
using Clock = std::chrono::steady_clock;

namespace {

// Runs up to two independent measurements, each for the data file it needs, with its own temporary
// folder and application state. The appraisal part builds a paste from real type names and times
// matching and appraising separately. The order book part serves a generated reply from a thread
// in this process and subtracts a bare request's time from the whole call's. Both make twelve
// runs, drop the first two and hand the other ten to print_spread.
constexpr std::int64_t kNow = 1'700'000'000;
constexpr std::int64_t kForge = 10000002;
constexpr std::int64_t kJita = 30000142;

double millis_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Takes the samples by value because it sorts them, leaving the caller's order alone. The p50 is
// the element at half the size, so of ten samples it is the sixth smallest. The list must not be
// empty.
void print_spread(const char* what, std::vector<double> millis, const char* target) {
    std::sort(millis.begin(), millis.end());
    double sum = 0;
    for (double m : millis) sum += m;
    std::printf("%s over %zu runs: mean %.2f ms, p50 %.2f ms, max %.2f ms (%s)\n", what, millis.size(), sum / millis.size(),
                millis[millis.size() / 2], millis.back(), target);
}

// Owns a temporary folder for the length of a scope. path stays empty when mkdtemp fails, and the
// destructor then removes nothing. Declare it before the state that lives in it: locals are
// destroyed in reverse order, so the state goes first. It should not be copied, as each copy would
// remove the same folder.
struct TempFolder {
    std::filesystem::path path;
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "orvelle-bench-XXXXXX").string();
        if (mkdtemp(pattern.data())) path = pattern;
    }
    ~TempFolder() {
        if (!path.empty()) std::filesystem::remove_all(path);
    }
};

// All three bases point at this machine; bench_order_book replaces just ceve_market_base with its
// mock's address.
core::Settings offline() {
    core::Settings s;  // hosts nobody answers: a request would show up as an error
    s.esi_base = s.esi_cn_base = s.ceve_market_base = "http://127.0.0.1:1";
    return s;
}

// ---- paste and appraisal ----

int bench_appraisal(const std::filesystem::path& datas) {
    auto sde = staticdata::open_sde_db(datas / "sde.sqlite");
    // The comma operator prints the error and then makes 1 the returned value.
    if (!sde) return std::printf("%s\n", sde.error().c_str()), 1;

    // 2,000 published types, about half of them reprocessable, named as pasted from both clients.
    struct Sample { std::int64_t id; std::string name, name_cn; };
    std::vector<Sample> types;
    {
        auto db = (*sde)->connection();
        // Takes types that have materials, while the second query takes those without, each capped
        // at 1,000 by ascending id so that the choice is the same on every run. COALESCE turns a
        // missing Chinese name into an empty string, which the paste loop tests for.
        auto stmt = db->prepare(
            "SELECT type_id, name, COALESCE(name_cn, '') FROM types WHERE published = 1 AND name NOT LIKE '%Blueprint%' "
            "AND type_id IN (SELECT type_id FROM type_materials) ORDER BY type_id LIMIT 1000");
        while (stmt && stmt->step().value_or(false)) types.push_back({stmt->i64(0), stmt->text(1), stmt->text(2)});
        auto others = db->prepare(
            "SELECT type_id, name, COALESCE(name_cn, '') FROM types WHERE published = 1 AND name NOT LIKE '%Blueprint%' "
            "AND type_id NOT IN (SELECT type_id FROM type_materials) ORDER BY type_id LIMIT 1000");
        while (others && others->step().value_or(false)) types.push_back({others->i64(0), others->text(1), others->text(2)});
    }
    std::string paste = "Name\tQuantity\tGroup\n";
    for (int i = 0; i < 10'000; ++i) {
        // 7919 is a prime that does not divide 2,000, so with a full sample the walk meets each
        // type once in every 2,000 steps, five times over the paste. Step 1 lands on index 1919.
        // The largest product, 9999 * 7919, is about 79 million and fits an int.
        const auto& t = types[static_cast<std::size_t>(i * 7919) % types.size()];
        const std::string& name = (i % 3 == 0 && !t.name_cn.empty()) ? t.name_cn : t.name;
        // Three layouts take turns. Step 0 writes the name, "1,000" and "0 m3" parted by spaces;
        // step 1 writes "2 x", the name, a tab and 101; steps 2 and 3 write tabbed columns with
        // the quantity second, 3 and 4.
        if (i % 4 == 0) paste += name + " " + std::to_string(1 + i % 50) + ",000 " + std::to_string(i % 9) + " m3\n";
        else if (i % 4 == 1) paste += std::to_string(1 + i % 9) + " x " + name + "\t" + std::to_string(100 + i) + "\n";
        else paste += name + "\t" + std::to_string(1 + i) + "\tGroup\t\t\t1.5 m3\t12,345.00 ISK\n";
    }

    TempFolder dir;
    util::FixedClock clock(kNow);
    state::AppState state(dir.path, offline(), clock);
    {
        // Every type and every material fresh in the cache.
        std::vector<std::int64_t> ids;
        auto db = (*sde)->connection();
        auto stmt = db->prepare("SELECT type_id FROM types WHERE published = 1");
        while (stmt && stmt->step().value_or(false)) ids.push_back(stmt->i64(0));
        std::vector<market::PriceRecord> rows;
        // Sixty seconds old by the fixed clock. Published types are what the paste was drawn from,
        // so each pasted type has a row.
        for (auto id : ids) rows.push_back({id, kForge, 10.0, 11.0, 5, 100, 200, 2, 3, kNow - 60});
        auto cache = state::open_current_cache(state);
        if (!cache || !market::store_prices(**cache, rows)) return std::printf("cannot fill the cache\n"), 1;
    }

    std::vector<double> parse_ms, appraise_ms, total_ms;
    std::size_t lines = 0, matched = 0, distinct = 0;
    for (int run = 0; run < 12; ++run) {
        auto start = Clock::now();
        auto rows = market::match_paste_rows(**sde, paste);
        // Read before the rows are turned into items, so that conversion counts in neither figure.
        double parsed = millis_since(start);
        if (!rows) return std::printf("%s\n", rows.error().c_str()), 1;
        std::vector<market::AppraisalInput> items;
        // Unmatched rows are dropped, but repeated types stay separate items, so the appraisal
        // gets the same type several times.
        for (const auto& r : *rows)
            if (r.matched) items.push_back({r.type_id, r.quantity});
        auto middle = Clock::now();
        auto result = market::appraise_items(**sde, state, items, kForge, 0.5);
        double appraised = millis_since(middle);
        if (!result) return std::printf("%s\n", result.error().c_str()), 1;
        if (run < 2) continue;  // warm-up: statements prepared, pages cached
        parse_ms.push_back(parsed);
        appraise_ms.push_back(appraised);
        // The sum of the two spans, not the time from start to end, which would include building
        // the items.
        total_ms.push_back(parsed + appraised);
        lines = rows->size();
        matched = items.size();
        std::vector<std::int64_t> ids;
        for (const auto& i : items) ids.push_back(i.type_id);
        std::sort(ids.begin(), ids.end());
        // std::unique only drops neighbours that are equal, so the ids must be sorted first. The
        // distance to the end it returns is the count.
        distinct = static_cast<std::size_t>(std::unique(ids.begin(), ids.end()) - ids.begin());
    }
    std::printf("paste: %zu lines kept, %zu matched, %zu distinct types\n", lines, matched, distinct);
    print_spread("parse_paste", parse_ms, "part of the 100 ms");
    print_spread("appraise", appraise_ms, "part of the 100 ms");
    print_spread("parse_paste + appraise", total_ms, "target < 100 ms");
    return 0;
}

// ---- order book ----

int bench_order_book(const std::filesystem::path& datas) {
    auto map = staticdata::open_map_db(datas / "map_tq.sqlite");
    if (!map) return std::printf("%s\n", map.error().c_str()), 1;

    struct Station { std::int64_t id; std::string name; };
    std::vector<Station> stations;
    {
        auto db = (*map)->connection();
        auto stmt = db->prepare("SELECT id, name FROM stations ORDER BY id");
        while (stmt && stmt->step().value_or(false)) stations.push_back({stmt->i64(0), stmt->text(1)});
    }
    // The orders below pick a station by remainder, which needs at least one.
    if (stations.empty()) return std::printf("no stations in the map\n"), 1;
    // 2,000 orders; one in ten at a station the map lacks, found again by its system's name.
    std::string reply = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<evec_api version=\"2.0\" method=\"quicklook\"><quicklook>"
                        "<item>34</item><itemname>Tritanium</itemname><regions></regions><hours>360</hours><minqty>10001</minqty>";
    for (const char* section : {"sell_orders", "buy_orders"}) {
        reply += std::string("<") + section + ">";
        for (int i = 0; i < 1000; ++i) {
            const auto& st = stations[static_cast<std::size_t>(i * 37) % stations.size()];
            // Every tenth order gets an invented id but keeps the real station's name. Order 20
            // carries 70000020 with the name of station 740, taken modulo the number of stations.
            std::int64_t station = i % 10 == 0 ? 70'000'000 + i : st.id;
            // The offset keeps ids apart between the sections: sell orders end in 0000 to 0999,
            // buy orders in 5000 to 5999. The ampersand in the station name is escaped, as XML
            // requires.
            reply += "<order id=\"" + std::to_string(6'000'000'000LL + i + (section[0] == 'b' ? 5000 : 0)) + "\">\n<region>10000002</region>"
                     "<station>" + std::to_string(station) + "</station><station_name>" + st.name + " &amp; Co</station_name>"
                     "<security>0.9</security><range>32767</range><price>" + std::to_string(4.5 + i * 0.01) + "</price>"
                     "<vol_remain>" + std::to_string(1000 + i) + "</vol_remain><min_volume>1</min_volume>"
                     "<expries>2024-03-30 08:15:00</expries><reported_time>2024-01-01 12:00:00</reported_time></order>\n";
        }
        reply += std::string("</") + section + ">";
    }
    reply += "</quicklook></evec_api>";

    httplib::Server server;
    // The handler runs on a server thread and reads reply by reference. No lock is needed because
    // the text is finished before the server starts and is not changed afterwards. It matches the
    // path alone, so whatever the query asks, the answer is the same.
    server.Get(R"(/tqapi/quicklook)", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(reply, "application/xml; charset=utf-8");
    });
    // Binding happens here, before the thread starts, so the port the system picked is known when
    // the settings are written.
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    TempFolder dir;
    core::Settings settings = offline();
    // Has to be set before the state is built from settings.
    settings.ceve_market_base = "http://127.0.0.1:" + std::to_string(port);
    state::AppState state(dir.path, settings, util::system_clock());
    staticdata::MapDbs maps{.global = *map, .dawn = nullptr};
    const std::string url = settings.ceve_market_base + "/tqapi/quicklook?typeid=34";

    // The jump graph is built before timing; each timed call still searches from its own system.
    auto amarr = staticdata::find_system_by_name(**map, "Amarr");
    // The lookup can fail or find nothing, hence two checks before the value is used. The jump
    // search is called for its side effect, and its distances are dropped.
    if (!amarr || !*amarr || !staticdata::jump_distances_from(**map, **amarr)) return std::printf("no jump graph\n"), 1;

    std::vector<double> request_ms, whole_ms, beyond_ms;
    std::size_t orders = 0, with_jumps = 0;
    for (int run = 0; run < 12; ++run) {
        std::this_thread::sleep_for(std::chrono::milliseconds(160));  // past the rate limiter's spacing
        auto start = Clock::now();
        // Goes through the state's own client and fetches the same reply the timed call will, so
        // the two times can be compared.
        auto bare = state.esi.client().get(url);
        double request = millis_since(start);
        if (!bare || bare->status != 200) return std::printf("mock not answering\n"), 1;
        // The start alternates between Amarr and the id after kJita. Neither is kJita, so the
        // answer kept from the previous round cannot serve the timed call.
        staticdata::jump_distances_from(**map, run % 2 ? **amarr : kJita + 1);  // the next call misses the last-answer cache

        std::this_thread::sleep_for(std::chrono::milliseconds(160));
        start = Clock::now();
        auto book = market::fetch_order_book(state, maps, 34, kJita);
        double whole = millis_since(start);
        if (!book) return std::printf("%s\n", book.error().c_str()), 1;
        if (run < 2) continue;
        request_ms.push_back(request);
        whole_ms.push_back(whole);
        // The two times come from separate requests, so this is an estimate and can fall below
        // zero when the bare one happened to be slow.
        beyond_ms.push_back(whole - request);
        orders = book->orders.size();
        with_jumps = static_cast<std::size_t>(std::count_if(book->orders.begin(), book->orders.end(), [](const auto& o) { return o.jumps.has_value(); }));
    }
    // listen_after_bind returns only once the server is stopped, so a join before this would wait
    // forever.
    server.stop();
    serving.join();
    std::printf("order book: %zu orders (%zu bytes), %zu with a jump count\n", orders, reply.size(), with_jumps);
    print_spread("the bare request", request_ms, "for reference");
    print_spread("fetch_market_orders", whole_ms, "whole call");
    print_spread("fetch_market_orders beyond the request", beyond_ms, "target < 30 ms");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Without a folder the program returns 0, so a missing argument counts as skipped rather than
    // failed.
    if (argc < 2) {
        std::printf("usage: %s <datas folder>; skipped\n", argv[0]);
        return 0;
    }
    std::filesystem::path dir = argv[1];
    int rc = 0;
    using Bench = int (*)(const std::filesystem::path&);
    const std::pair<const char*, Bench> benches[] = {{"sde.sqlite", bench_appraisal}, {"map_tq.sqlite", bench_order_book}};
    for (auto [file, run] : benches) {
        if (!std::filesystem::exists(dir / file)) {
            std::printf("%s not found in %s; skipped\n", file, dir.c_str());
            continue;
        }
        // Gathers the exit codes, 0 or 1, so a failure in the first measurement is kept while the
        // second still runs.
        rc |= run(dir);
    }
    return rc;
}
