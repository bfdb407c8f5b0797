// The home dashboard: one whole Tranquility dashboard against loopback mocks answering from memory
// (14 feeds of 50 kills, names, 5,000 system-kill rows), and the readers of one large killboard page.
#include <benchmark/benchmark.h>

#include <fstream>

#include "home/dashboard.hpp"
#include "home/home_replies.hpp"
#include "home/tranquility_feed.hpp"
#include "home_mocks.hpp"
#include "huge_reply.hpp"
#include "process_memory.hpp"
#include "static_data_fixture.hpp"

using namespace orvelle;

namespace {

constexpr std::int64_t kNow = 1714564800;

// Makes kills one minute apart, newest first, so 50 of them reach back 49 minutes from kNow. Ids
// start at region * 1000, which keeps regions apart as long as count stays at or below 1,000. That
// start is a multiple of 500, so n % 500 equals i % 500 and every region gets the same victims:
// kill 7 always has victim 2110000007.
std::vector<testkit::ZkbKillSpec> region_kills(std::int64_t region, int count) {
    std::vector<testkit::ZkbKillSpec> kills;
    for (int i = 0; i < count; ++i) {
        std::int64_t n = region * 1000 + i;
        kills.push_back({.id = n,
                         .time = kNow - 60 * i,
                         .system = 30000142 + i % 7,
                         .ship = (i % 3 == 0) ? 587 : (i % 3 == 1 ? 670 : 2486),
                         .victim = 2110000000 + n % 500,
                         .corp = 98000000 + i % 40,
                         .alliance = 99000000 + i % 10,
                         .attackers = {{2120000000 + i, false}, {2120000001 + i, true}},
                         .value = 1.0e6 * i});
    }
    return kills;
}

// A full killmail as zKillboard sends it: about 2 KB with its items.
std::string zkb_page(int count) {
    nlohmann::json page = nlohmann::json::array();
    for (auto& wanted : region_kills(10000002, count)) {
        auto kill = testkit::zkb_kill_json(wanted);
        // A reference into kill, so the pushes below fill the killmail in place. If the key does
        // not exist yet, operator[] creates it as null and the first push_back turns it into an
        // array.
        auto& items = kill["victim"]["items"];
        for (int i = 0; i < 18; ++i)
            items.push_back({{"flag", 11 + i}, {"item_type_id", 2048 + i}, {"quantity_destroyed", i + 1}, {"singleton", 0}});
        // These six come on top of what zkb_kill_json wrote from the two attackers in the spec,
        // bringing the entry closer to a full killmail in size.
        for (int i = 0; i < 6; ++i)
            kill["attackers"].push_back({{"character_id", 2130000000 + i}, {"corporation_id", 98000100 + i}, {"damage_done", 100 * i},
                                         {"final_blow", false}, {"security_status", -1.5}, {"ship_type_id", 17720}, {"weapon_type_id", 2929}});
        // Three plain strings in braces become a JSON array; braces whose elements are all key and
        // value pairs, as in the pushes above, become an object.
        kill["zkb"]["labels"] = {"pvp", "loc:nullsec", "cat:6"};
        page.push_back(kill);
    }
    return page.dump();
}

// Builds a page with the Chinese text that takes three bytes per character in UTF-8, and with a
// null alliance name, so the reader meets both multi-byte strings and a missing value in every
// entry.
std::string zandrel_page(int count) {
    nlohmann::json items = nlohmann::json::array();
    for (int i = 0; i < count; ++i)
        items.push_back({{"killmailId", 88000000 + i}, {"shipName", "裂谷级"}, {"victimName", "飞行员" + std::to_string(i)},
                         {"victimCorporationName", "公司"}, {"victimAllianceName", nullptr}, {"finalBlowName", "某人"},
                         {"systemId", 30000142 + i % 30}, {"systemName", "吉他"}, {"regionId", 10000002}, {"regionName", "伏尔戈"},
                         {"timeBeijing", "2024-05-01 19:55:00"}, {"attackersCount", 3}, {"href", "/killmail/" + std::to_string(i)},
                         {"totalValue", 1.25e6 + i}, {"iconUrl", "https://example.invalid/icon.png"}});
    return nlohmann::json{{"items", items}, {"total", count}, {"page", 1}}.dump();
}

void BM_TranquilityDashboard(benchmark::State& state) {
    testkit::HomeMocks mocks;
    // Every watched region gets its own feed of 50 kills, so the number of feeds follows
    // kWatchedRegions and needs no change here when that list does.
    for (const auto& region : home::kWatchedRegions) mocks.zkb_regions[region.id] = {200, testkit::zkb_feed(region_kills(region.id, 50))};
    // Covers the whole range the victim formula can give, although 50 kills per region use only
    // the first 50. The next loop names the seven systems 30000142 to 30000148 that i % 7 can
    // pick; a change to either formula in region_kills has to be repeated here.
    for (std::int64_t id = 2110000000; id < 2110000500; ++id) mocks.names[id] = "pilot " + std::to_string(id);
    for (std::int64_t id = 30000142; id < 30000149; ++id) mocks.names[id] = "system " + std::to_string(id);
    std::vector<home::EsiSystemKills> rows;
    // Ids run from 30000001 to 30005000 and so include the seven systems of the kills. The
    // different divisors vary the three counts independently: system 30000142 is i = 141 and gets
    // 44, 1 and 0.
    for (int i = 0; i < 5000; ++i) rows.push_back({30000001 + i, i % 97, i % 5, i % 3});
    mocks.system_kills[""] = {200, testkit::system_kills_json(rows)};

    testkit::TempDir dir;
    auto sde = testkit::open_fixture_sde(dir);
    auto statements = testkit::count_statements(*sde);
    util::FixedClock clock{kNow};
    // The clock stands at the moment the kill times are counted back from, so the kills have the
    // same age in every iteration and on every day the benchmark runs.
    home::HomeEnv env{.hosts = mocks.hosts(), .clock = clock};
    // The first request of the process pays for loading the TLS library and the first connections.
    if (auto warm = home::build_home_dashboard(*sde, "tranquility", "", env); !warm) state.SkipWithError(warm.error().c_str());
    statements.reset();  // one trace per connection: the old counter's removal would end the new one's
    // The new counter starts after the warm-up call, so the statements counted below belong to the
    // timed iterations alone.
    statements = testkit::count_statements(*sde);
    std::size_t kills = 0;
    for (auto _ : state) {
        auto d = home::build_home_dashboard(*sde, "tranquility", "", env);
        if (!d) state.SkipWithError(d.error().c_str());
        else kills = static_cast<std::size_t>(d->totals.kills.value_or(0));
    }
    state.counters["kills"] = static_cast<double>(kills);
    // Three distinct ship types, one of them the capsule: at most two lookups per dashboard.
    state.counters["sde_statements_per_call"] = static_cast<double>(statements->count()) / static_cast<double>(state.iterations());
}
// Wall time is needed because much of a dashboard is waiting for loopback replies, which the CPU
// time of the calling thread would leave out. The fixed count keeps the number of request rounds
// the same from run to run.
BENCHMARK(BM_TranquilityDashboard)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

// The body is built once before the loop, so only the reading is timed. The check for 200 kills
// keeps a reader that drops entries from passing as a fast one.
void BM_ReadZkbFeed200(benchmark::State& state) {
    const std::string body = zkb_page(200);
    for (auto _ : state) {
        auto kills = home::read_zkb_feed(body);
        if (!kills || kills->size() != 200) state.SkipWithError("feed did not read");
        benchmark::DoNotOptimize(kills);
    }
    state.counters["body_kb"] = static_cast<double>(body.size()) / 1024;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_ReadZkbFeed200)->Unit(benchmark::kMillisecond);

void BM_ReadZandrelPage200(benchmark::State& state) {
    const std::string body = zandrel_page(200);
    for (auto _ : state) {
        auto kills = home::read_zandrel_kills(body);
        if (!kills || kills->size() != 200) state.SkipWithError("page did not read");
        benchmark::DoNotOptimize(kills);
    }
    state.counters["body_kb"] = static_cast<double>(body.size()) / 1024;
}
BENCHMARK(BM_ReadZandrelPage200)->Unit(benchmark::kMillisecond);

// Every service answering 50 MB of valid JSON ("[1,1,…]"), streamed so the mock holds no copy: the
// dashboard's peak resident memory above where it started, and what it keeps after.
void BM_TranquilityDashboardFiftyMegabyteReplies(benchmark::State& state) {
    // At two bytes per element this is about 25 million numbers in each reply, so parsing one into
    // a JSON tree would take far more memory than the text itself.
    constexpr std::size_t kHuge = 50'000'000;
    testkit::MockServer service;
    service.set_worker_count(32);
    // No size told, so only the limit checked while reading stops each reply.
    auto huge = [](const httplib::Request&, httplib::Response& res) { testkit::serve_json_ones(res, kHuge, testkit::ReplyLength::Chunked); };
    // The pattern matches every path, and both methods are covered, so one server can stand in for
    // all the services whose addresses are set below.
    service.get(".*", huge);
    service.post(".*", huge);
    service.start();
    const std::string base = service.base_url();
    testkit::TempDir dir;
    auto sde = testkit::open_fixture_sde(dir);
    util::FixedClock clock{kNow};
    home::HomeEnv env{.hosts = {.global_esi = base + "/latest", .cn_esi = base + "/latest", .zkb = base, .zandrel = base, .serenity_kb = base},
                      .clock = clock};
    const double mib = 1024.0 * 1024.0;
    // The order matters: the starting size is read after the server and static data are set up,
    // and then the peak is reset, so neither their memory nor an earlier benchmark's peak counts
    // as growth.
    const std::size_t before = testkit::status_bytes("VmRSS");
    testkit::reset_peak_memory();
    for (auto _ : state) {
        auto d = home::build_home_dashboard(*sde, "tranquility", "", env);
        // The dashboard must still come back as a value when every service sends an oversized
        // reply; an error marks the benchmark as failed.
        if (!d) state.SkipWithError(d.error().c_str());
    }
    state.counters["peak_rss_growth_mib"] = static_cast<double>(testkit::status_bytes("VmHWM") - before) / mib;
    // Both sides become double before the subtraction because resident memory can end below where
    // it began: 100 MiB before and 90 after gives -10, where unsigned arithmetic would wrap to a
    // huge number.
    state.counters["kept_mib"] = (static_cast<double>(testkit::status_bytes("VmRSS")) - static_cast<double>(before)) / mib;
}
BENCHMARK(BM_TranquilityDashboardFiftyMegabyteReplies)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
