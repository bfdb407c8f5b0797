// get_killmail_detail of a large fight (1,000 attackers, 400 items) for each server's flow, the replies
// served from memory by loopback mocks. Goal: under 30 ms per call.
#include <benchmark/benchmark.h>

#include "home/killmail_detail.hpp"
#include "mock_server.hpp"
#include "static_data_fixture.hpp"

using namespace orvelle;

namespace {

// The benchmark compares the row counts of each reply with these two constants, so the bodies
// built below and that check change together.
constexpr int kAttackers = 1000, kItems = 400;

// Builds one kill with 1,000 different attacker characters but only 50 corporations and 10
// alliances, because the ids repeat through the modulo. The flag adds the "zkb" block for the
// killID route; the body of the killmails route goes without it.
nlohmann::json esi_style_kill(bool zkb_optional_ids) {
    nlohmann::json attackers = nlohmann::json::array(), items = nlohmann::json::array();
    for (int i = 0; i < kAttackers; ++i)
        attackers.push_back({{"character_id", 2120000000 + i}, {"corporation_id", 98000000 + i % 50}, {"alliance_id", 99000000 + i % 10},
                             {"ship_type_id", i % 2 ? 587 : 2486}, {"weapon_type_id", 486}, {"damage_done", 10 + i}, {"final_blow", i == 0}});
    // The items cycle through 40 types. Dropped and destroyed counts follow different cycles (3
    // and 5), so rows vary: item 7 has 1 dropped and 2 destroyed, while item 15 has 0 of both.
    for (int i = 0; i < kItems; ++i)
        items.push_back({{"item_type_id", 2048 + i % 40}, {"quantity_dropped", i % 3}, {"quantity_destroyed", i % 5}, {"singleton", 0}, {"flag", 11}});
    nlohmann::json kill = {{"killmail_id", 1}, {"killmail_time", "2024-05-01T12:00:00Z"}, {"solar_system_id", 30000142},
                           {"victim", {{"character_id", 2110000000}, {"corporation_id", 98000000}, {"ship_type_id", 587},
                                       {"damage_taken", 50000}, {"items", items}}},
                           {"attackers", attackers}};
    // The values add up: 1e9 dropped plus 9e9 destroyed is the 1e10 total.
    if (zkb_optional_ids) kill["zkb"] = {{"totalValue", 1e10}, {"droppedValue", 1e9}, {"destroyedValue", 9e9}};
    return kill;
}

// This flow's body carries names instead of ids, a null alliance, and final_blow as 1 or 0 rather
// than a boolean. The epoch 1714564800 is the same moment as the 2024-05-01T12:00:00Z of the other
// body.
std::string zandrel_detail() {
    nlohmann::json attackers = nlohmann::json::array(), items = nlohmann::json::array();
    for (int i = 0; i < kAttackers; ++i)
        attackers.push_back({{"attacker_name", "飞行员" + std::to_string(i)}, {"attacker_corp_name", "公司"}, {"attacker_alliance_name", nullptr},
                             {"attacker_ship_name", i % 2 ? "Rifter" : "Unknown Hull"}, {"weapon_name", "200mm AutoCannon I"},
                             {"damage_done", i}, {"final_blow", i == 0 ? 1 : 0}});
    for (int i = 0; i < kItems; ++i)
        items.push_back({{"item_name", "物品"}, {"quantity", i}, {"is_dropped", i % 2}, {"total_value", 1000.0 * i}});
    return nlohmann::json{{"killmail_id", 1}, {"killmail_time_epoch", 1714564800}, {"ship_name", "Rifter"}, {"attackers_count", kAttackers},
                          {"attackers", attackers}, {"items", items}}
        .dump();
}

// The bodies are member initializers, so they are complete before the constructor registers
// handlers that refer to them through this. The object must therefore stay at one address while
// the server runs.
struct Hosts {
    testkit::MockServer world;
    std::string zkb_body = nlohmann::json::array({esi_style_kill(true)}).dump();
    std::string esi_body = esi_style_kill(false).dump();
    std::string zandrel_body = zandrel_detail();
    Hosts() {
        world.get(R"(/api/killID/\d+/)", [this](const httplib::Request&, httplib::Response& res) { res.set_content(zkb_body, "application/json; charset=utf-8"); });
        world.get(R"(/latest/killmails/.*)", [this](const httplib::Request&, httplib::Response& res) { res.set_content(esi_body, "application/json; charset=utf-8"); });
        world.get(R"(/api/killmails/\d+)", [this](const httplib::Request&, httplib::Response& res) { res.set_content(zandrel_body, "application/json; charset=utf-8"); });
        world.get(R"(/latest/universe/systems/\d+/)", [](const httplib::Request&, httplib::Response& res) { res.set_content(R"({"constellation_id":1})", "application/json; charset=utf-8"); });
        world.get(R"(/latest/universe/constellations/\d+/)", [](const httplib::Request&, httplib::Response& res) { res.set_content(R"({"region_id":2})", "application/json; charset=utf-8"); });
        world.get(R"(/latest/universe/regions/\d+/)", [](const httplib::Request&, httplib::Response& res) { res.set_content(R"({"name":"区域"})", "application/json; charset=utf-8"); });
        // Answers every posted id with a name made from the id itself, so no lookup comes back
        // short. The category is "character" even for corporation and alliance ids.
        world.post("/latest/universe/names/", [](const httplib::Request& req, httplib::Response& res) {
            nlohmann::json out = nlohmann::json::array();
            for (const auto& id : nlohmann::json::parse(req.body)) out.push_back({{"id", id}, {"name", "名" + id.dump()}, {"category", "character"}});
            res.set_content(out.dump(), "application/json; charset=utf-8");
        });
        // Started after the last route is registered, so the route table does not change while
        // requests are served.
        world.start();
    }
    // All five hosts are the one mock. The two ESI bases end in /latest because the routes above
    // include that prefix; the other three use the bare base.
    home::HomeHosts hosts() const {
        auto base = world.base_url();
        return {.global_esi = base + "/latest", .cn_esi = base + "/latest", .zkb = base, .zandrel = base, .serenity_kb = base};
    }
};

// The static Hosts is built on the first run and shared by the three captures, so the large bodies
// are serialized once, outside the timed loop. The fixture directory is declared before the
// database opened in it, and so outlives it.
void BM_KillmailDetail(benchmark::State& state, const char* server) {
    static Hosts hosts;
    testkit::TempDir dir;
    auto sde = testkit::open_fixture_sde(dir);
    const std::optional<std::string> hash = std::string("abcdef");
    // One untimed call comes first, so first-use costs stay out of the figures. If it fails,
    // SkipWithError makes the loop below run zero times.
    if (auto warm = home::killmail_detail(*sde, server, 1, hash, hosts.hosts()); !warm) state.SkipWithError(warm.error().c_str());
    for (auto _ : state) {
        auto d = home::killmail_detail(*sde, server, 1, hash, hosts.hosts());
        if (!d) state.SkipWithError(d.error().c_str());
        else if (d->attackers.size() != kAttackers || d->items.size() != kItems) state.SkipWithError("rows lost");
        benchmark::DoNotOptimize(d);
    }
}
// Real time is used because a call also waits on replies that the mock produces outside the
// calling thread, which that thread's CPU time would not show.
BENCHMARK_CAPTURE(BM_KillmailDetail, tranquility, "tranquility")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK_CAPTURE(BM_KillmailDetail, serenity, "serenity")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK_CAPTURE(BM_KillmailDetail, dawn, "dawn")->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
