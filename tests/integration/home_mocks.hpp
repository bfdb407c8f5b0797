#pragma once
// The dashboard's outside services, one mock server per host: zKillboard, the global game API (at
// "/latest"), its Chinese mirror (at "/latest", answering by data source) and the Zandrel service.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "home/home_lookups.hpp"
#include "mock_server.hpp"
#include "util/json.hpp"

namespace orvelle::testkit {

inline std::string home_fixture(const std::string& name) {
    std::ifstream in(std::string(ORVELLE_SOURCE_DIR) + "/tests/fixtures/home/" + name, std::ios::binary);
    if (!in) throw std::runtime_error("missing fixture " + name);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

struct Scripted {
    int status = 200;
    std::string body = "[]";
    std::chrono::milliseconds delay{0};
    // As the real services send it; httplib also leaves a type with parameters uncompressed, so a large
    // reply costs no brotli pass in the mock.
    std::string content_type = "application/json; charset=utf-8";
};

// One killmail of a zKillboard feed, with the parts the dashboard reads and a few it ignores.
struct ZkbKillSpec {
    std::int64_t id = 0;
    std::int64_t time = 0;  // Unix seconds; 0 leaves killmail_time out
    std::int64_t system = 30000142;
    std::int64_t ship = 587;
    std::optional<std::int64_t> victim, corp, alliance;
    std::vector<std::pair<std::optional<std::int64_t>, bool>> attackers;  // character, final blow
    std::optional<double> value;
};

inline std::string rfc3339(std::int64_t unix) {
    std::time_t t = unix;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

inline nlohmann::json zkb_kill_json(const ZkbKillSpec& k) {
    nlohmann::json victim = {{"ship_type_id", k.ship}, {"damage_taken", 100},
                             {"items", {{{"flag", 27}, {"item_type_id", 486}, {"quantity_destroyed", 1}, {"singleton", 0}}}}};
    if (k.victim) victim["character_id"] = *k.victim;
    if (k.corp) victim["corporation_id"] = *k.corp;
    if (k.alliance) victim["alliance_id"] = *k.alliance;
    nlohmann::json attackers = nlohmann::json::array();
    for (const auto& [character, final_blow] : k.attackers) {
        nlohmann::json a = {{"final_blow", final_blow}, {"damage_done", 50}, {"ship_type_id", 587}};
        if (character) a["character_id"] = *character;
        attackers.push_back(a);
    }
    nlohmann::json kill = {{"killmail_id", k.id}, {"solar_system_id", k.system}, {"victim", victim}, {"attackers", attackers}};
    if (k.time) kill["killmail_time"] = rfc3339(k.time);
    nlohmann::json zkb = {{"locationID", 60003760}, {"hash", "abc"}, {"points", 1}, {"npc", false}};
    zkb["totalValue"] = k.value ? nlohmann::json(*k.value) : nlohmann::json(nullptr);
    kill["zkb"] = zkb;
    return kill;
}

inline std::string zkb_feed(const std::vector<ZkbKillSpec>& kills) {
    nlohmann::json feed = nlohmann::json::array();
    for (const auto& k : kills) feed.push_back(zkb_kill_json(k));
    return feed.dump();
}

inline std::string system_kills_json(const std::vector<home::EsiSystemKills>& rows) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& r : rows)
        out.push_back({{"system_id", r.system_id}, {"npc_kills", r.npc_kills}, {"ship_kills", r.ship_kills}, {"pod_kills", r.pod_kills}});
    return out.dump();
}

// The mock's log is written just after its answer: waits until it holds at least `count` requests.
inline std::size_t settle(const MockServer& server, std::size_t count) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (server.request_count() < count && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));  // and any stray one after them
    return server.request_count();
}

class HomeMocks {
public:
    MockServer zkb, esi, cn_esi, zandrel;

    // zKillboard: per region id, else the default.
    std::map<std::int64_t, Scripted> zkb_regions;
    Scripted zkb_default;
    // Hold every feed request until this many are in the handlers at once (or a few seconds pass).
    std::size_t zkb_hold_until = 0;
    std::atomic<std::size_t> zkb_in_flight{0}, zkb_most_in_flight{0};

    // The game API: system kills per host ("" global, else the data source) and names.
    std::map<std::string, Scripted> system_kills;
    std::map<std::int64_t, std::string> names;        // answered for any data source
    std::set<std::int64_t> unknown_ids;               // a chunk holding one answers 404
    std::map<std::string, Scripted> chain;            // "/universe/systems/1/" → reply (mirror only)

    // Zandrel.
    Scripted zandrel_kills{200, R"({"items":[],"total":0,"page":1})"};
    Scripted zandrel_overview{200, R"({"recentBattles":[]})"};

    HomeMocks() {
        // The dashboard asks for many systems' regions at once over kept-alive connections: with fewer workers
        // than connections, a lookup waits for another connection's keep-alive to run out (5 s) and times out.
        for (auto* server : {&zkb, &esi, &cn_esi}) server->set_worker_count(32);
        zkb.get(R"(/api/kills/regionID/(\d+)/pastSeconds/3600/)", [this](const httplib::Request& req, httplib::Response& res) {
            hold_feed();
            Scripted reply = zkb_default;
            {
                std::lock_guard lock(mutex_);
                if (auto it = zkb_regions.find(std::stoll(req.matches[1])); it != zkb_regions.end()) reply = it->second;
            }
            answer(reply, res);
        });
        for (auto* server : {&esi, &cn_esi}) {
            bool mirror = server == &cn_esi;
            server->get("/latest/universe/system_kills/", [this, mirror](const httplib::Request& req, httplib::Response& res) {
                std::string key = mirror ? req.get_param_value("datasource") : "";
                Scripted reply{404, R"({"error":"not found"})"};
                {
                    std::lock_guard lock(mutex_);
                    if (auto it = system_kills.find(key); it != system_kills.end()) reply = it->second;
                }
                answer(reply, res);
            });
            server->post("/latest/universe/names/", [this](const httplib::Request& req, httplib::Response& res) {
                auto ids = nlohmann::json::parse(req.body);
                nlohmann::json out = nlohmann::json::array();
                std::lock_guard lock(mutex_);
                for (const auto& id : ids) {
                    auto value = id.get<std::int64_t>();
                    if (unknown_ids.count(value)) {
                        res.status = 404;
                        res.set_content(R"({"error":"Ensure all IDs are valid before resolving."})", "application/json");
                        return;
                    }
                    if (auto it = names.find(value); it != names.end())
                        out.push_back({{"category", "solar_system"}, {"id", value}, {"name", it->second}});
                }
                res.set_content(out.dump(), "application/json; charset=utf-8");
            });
        }
        cn_esi.get(R"(/latest/universe/(systems|constellations|regions)/\d+/)", [this](const httplib::Request& req, httplib::Response& res) {
            Scripted reply{404, R"({"error":"not found"})"};
            {
                std::lock_guard lock(mutex_);
                if (auto it = chain.find(req.path.substr(std::string("/latest").size())); it != chain.end()) reply = it->second;
            }
            answer(reply, res);
        });
        zandrel.get("/api/pvp/latest-kills", [this](const httplib::Request&, httplib::Response& res) { answer(copy(zandrel_kills), res); });
        zandrel.get("/api/pvp/overview", [this](const httplib::Request&, httplib::Response& res) { answer(copy(zandrel_overview), res); });
        for (auto* server : {&zkb, &esi, &cn_esi, &zandrel}) server->start();
    }

    home::HomeHosts hosts() const {
        return {.global_esi = esi.base_url() + "/latest",
                .cn_esi = cn_esi.base_url() + "/latest",
                .zkb = zkb.base_url(),
                .zandrel = zandrel.base_url(),
                .serenity_kb = "http://127.0.0.1:1"};
    }

    // Changes a script while handlers may run.
    template <class F>
    void script(F&& change) {
        std::lock_guard lock(mutex_);
        change(*this);
    }

private:
    Scripted copy(const Scripted& s) {
        std::lock_guard lock(mutex_);
        return s;
    }
    static void answer(const Scripted& reply, httplib::Response& res) {
        if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
        res.status = reply.status;
        res.set_content(reply.body, reply.content_type);
    }
    void hold_feed() {
        auto now = ++zkb_in_flight;
        auto most = zkb_most_in_flight.load();
        while (now > most && !zkb_most_in_flight.compare_exchange_weak(most, now)) {}
        if (zkb_hold_until > 0) {
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (zkb_most_in_flight.load() < zkb_hold_until && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        --zkb_in_flight;
    }
    std::mutex mutex_;
};

}  // namespace orvelle::testkit
