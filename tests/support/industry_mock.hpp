#pragma once
// The game API's industry answers on two mock hosts, the global one and the Chinese mirror, each at
// "/latest": adjusted prices, cost indices, the system list, one system, one constellation and the names
// POST. Every request is noted in the handler as it arrives (method, host, path, query, body, headers);
// any route can be made to answer another status, wait, or send a broken body.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include <httplib.h>

#include "core/settings.hpp"

namespace orvelle::testkit {

enum class IndustryRoute { Prices, CostIndices, SystemList, System, Constellation, Names };

struct IndustrySeen {
    std::string host;  // "global" or "cn"
    std::string method;
    std::string path;
    std::string query;  // raw, "" when none
    std::string body;
    httplib::Headers headers;
    std::chrono::steady_clock::time_point at;
};

// How a route answers instead of its data: a status other than 200, a wait, a body that is no JSON.
struct IndustryScript {
    int status = 200;
    std::chrono::milliseconds delay{0};
    bool garble = false;
};

class IndustryMock {
public:
    struct System {
        std::int64_t id = 0;
        std::string name;
        std::int64_t constellation_id = 0;
        double security = 0;
    };
    struct Constellation {
        std::string name;
        std::int64_t region_id = 0;
    };

    // The answers, set before requests arrive. Bodies are served as they stand; the names POST answers
    // the ids it knows from `names`.
    std::string prices_body = "[]";
    std::string cost_indices_body = "[]";
    std::string system_list_body = "[]";
    std::map<std::int64_t, std::string> system_bodies;         // id → "/universe/systems/{id}/"
    std::map<std::int64_t, std::string> constellation_bodies;  // id → "/universe/constellations/{id}/"
    std::map<std::int64_t, std::string> names;
    // Names answers made in advance, by exact request body; other bodies are answered from `names`.
    std::map<std::string, std::string> names_answers;

    // Cost indices and the system list hold their answers until both have arrived, then answer together;
    // one that waits longer than `pair_wait` answers 503, so requests sent one after the other fail.
    bool hold_list_pair = false;
    std::chrono::milliseconds pair_wait{3000};

    IndustryMock() {
        for (auto* host_server : {&global, &cn}) {
            const std::string host = host_server == &global ? "global" : "cn";
            auto* server = &host_server->server;
            server->Get(R"(/latest/markets/prices/)", [this, host](const httplib::Request& req, httplib::Response& res) {
                answer(IndustryRoute::Prices, host, req, res, [&] { return prices_body; });
            });
            server->Get(R"(/latest/industry/systems/)", [this, host](const httplib::Request& req, httplib::Response& res) {
                answer(IndustryRoute::CostIndices, host, req, res, [&] { return cost_indices_body; });
            });
            server->Get(R"(/latest/universe/systems/)", [this, host](const httplib::Request& req, httplib::Response& res) {
                answer(IndustryRoute::SystemList, host, req, res, [&] { return system_list_body; });
            });
            server->Get(R"(/latest/universe/systems/(-?\d+)/)", [this, host](const httplib::Request& req, httplib::Response& res) {
                answer(IndustryRoute::System, host, req, res, [&]() -> std::optional<std::string> {
                    auto it = system_bodies.find(std::stoll(req.matches[1]));
                    if (it == system_bodies.end()) return std::nullopt;
                    return it->second;
                });
            });
            server->Get(R"(/latest/universe/constellations/(-?\d+)/)", [this, host](const httplib::Request& req, httplib::Response& res) {
                answer(IndustryRoute::Constellation, host, req, res, [&]() -> std::optional<std::string> {
                    auto it = constellation_bodies.find(std::stoll(req.matches[1]));
                    if (it == constellation_bodies.end()) return std::nullopt;
                    return it->second;
                });
            });
            server->Post(R"(/latest/universe/names/)", [this, host](const httplib::Request& req, httplib::Response& res) {
                answer(IndustryRoute::Names, host, req, res, [&]() -> std::optional<std::string> {
                    if (auto prepared = names_answers.find(req.body); prepared != names_answers.end()) return prepared->second;
                    auto ids = nlohmann::json::parse(req.body, nullptr, false);
                    if (!ids.is_array()) return std::nullopt;
                    nlohmann::json out = nlohmann::json::array();
                    for (const auto& id : ids) {
                        if (!id.is_number_integer()) continue;
                        auto it = names.find(id.get<std::int64_t>());
                        if (it != names.end()) out.push_back({{"category", "solar_system"}, {"id", it->first}, {"name", it->second}});
                    }
                    return out.dump();
                });
            });
        }
    }

    void start() {
        global.start();
        cn.start();
    }
    ~IndustryMock() {
        global.stop();
        cn.stop();
    }

    // The global API and its mirror; the market statistics are not served here.
    core::Settings settings() const {
        core::Settings s;
        s.esi_base = global.base_url();
        s.esi_cn_base = cn.base_url();
        return s;
    }

    void script(IndustryRoute route, IndustryScript how) {
        std::lock_guard lock(mutex_);
        scripts_[route] = how;
    }

    // A world of `count` systems from 30000001 up, named "S" + id, every one listed and indexed for all
    // six activities as the game API answers; the answers are made here, once.
    void fill_systems(std::int64_t count, std::int64_t first_id = 30000001) {
        names.clear();
        nlohmann::json list = nlohmann::json::array(), indexed = nlohmann::json::array();
        for (std::int64_t id = first_id; id < first_id + count; ++id) {
            list.push_back(id);
            indexed.push_back({{"solar_system_id", id},
                               {"cost_indices", {{{"activity", "manufacturing"}, {"cost_index", 0.001 * (id % 97)}},
                                                 {{"activity", "researching_time_efficiency"}, {"cost_index", 0.0014}},
                                                 {{"activity", "researching_material_efficiency"}, {"cost_index", 0.0016}},
                                                 {{"activity", "copying"}, {"cost_index", 0.0012}},
                                                 {{"activity", "invention"}, {"cost_index", 0.002}},
                                                 {{"activity", "reaction"}, {"cost_index", 0.0011}}}}});
            names[id] = "S" + std::to_string(id);
        }
        system_list_body = list.dump();
        cost_indices_body = indexed.dump();
    }

    // The names answer of every chunk of 900 that a search of these ids sends, made now.
    void prepare_names_answers(const std::vector<std::int64_t>& sorted_ids) {
        for (std::size_t start = 0; start < sorted_ids.size(); start += 900) {
            std::vector<std::int64_t> chunk(sorted_ids.begin() + start,
                                            sorted_ids.begin() + std::min(sorted_ids.size(), start + 900));
            nlohmann::json out = nlohmann::json::array();
            for (auto id : chunk)
                if (auto it = names.find(id); it != names.end())
                    out.push_back({{"category", "solar_system"}, {"id", id}, {"name", it->second}});
            names_answers[nlohmann::json(chunk).dump()] = out.dump();
        }
    }

    std::vector<IndustrySeen> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    std::vector<IndustrySeen> seen(const std::string& method, const std::string& path_pattern) const {
        std::regex pattern(path_pattern);
        std::vector<IndustrySeen> out;
        for (auto& s : seen())
            if (s.method == method && std::regex_match(s.path, pattern)) out.push_back(s);
        return out;
    }
    std::size_t count(const std::string& method, const std::string& path_pattern) const {
        return seen(method, path_pattern).size();
    }
    void forget() {
        std::lock_guard lock(mutex_);
        seen_.clear();
    }

private:
    // The game API's own type. It also keeps httplib from compressing the answer (it would for a bare
    // "application/json"), which at its brotli setting costs seconds on the full lists.
    static constexpr const char* kJsonType = "application/json; charset=UTF-8";

    template <class Body>
    void answer(IndustryRoute route, const std::string& host, const httplib::Request& req, httplib::Response& res,
                Body body) {
        IndustryScript how;
        {
            std::lock_guard lock(mutex_);
            IndustrySeen s{host, req.method, req.path, "", req.body, req.headers, std::chrono::steady_clock::now()};
            if (auto q = req.target.find('?'); q != std::string::npos) s.query = req.target.substr(q + 1);
            seen_.push_back(std::move(s));
            if (auto it = scripts_.find(route); it != scripts_.end()) how = it->second;
        }
        if ((route == IndustryRoute::CostIndices || route == IndustryRoute::SystemList) && hold_list_pair &&
            !wait_for_pair(route)) {
            res.status = 503;
            return;
        }
        if (how.delay.count() > 0) std::this_thread::sleep_for(how.delay);
        res.status = how.status;
        if (how.status != 200) return;
        if (how.garble) return res.set_content("[{\"broken\":", kJsonType);
        std::optional<std::string> text = body();
        if (!text) {
            res.status = 404;
            return res.set_content("{\"error\":\"not found\"}", kJsonType);
        }
        res.set_content(*text, kJsonType);
    }

    bool wait_for_pair(IndustryRoute route) {
        std::unique_lock lock(pair_mutex_);
        (route == IndustryRoute::CostIndices ? indices_arrived_ : list_arrived_) += 1;
        pair_cv_.notify_all();
        return pair_cv_.wait_for(lock, pair_wait, [&] { return indices_arrived_ > 0 && list_arrived_ > 0; });
    }

    mutable std::mutex mutex_;
    std::vector<IndustrySeen> seen_;
    std::map<IndustryRoute, IndustryScript> scripts_;
    std::mutex pair_mutex_;
    std::condition_variable pair_cv_;
    int indices_arrived_ = 0, list_arrived_ = 0;

public:
    // One host: httplib on 127.0.0.1 with a port from the OS. Each write goes out at once (no waiting for
    // the acknowledgement of the last one), as a loaded service sends; that must be set before the bind.
    struct Host {
        httplib::Server server;
        std::thread thread;
        int port = 0;
        Host() {
            server.set_tcp_nodelay(true);
            server.new_task_queue = [] { return new httplib::ThreadPool(8); };
            port = server.bind_to_any_port("127.0.0.1");
            if (port <= 0) throw std::runtime_error("industry mock: cannot bind 127.0.0.1");
        }
        void start() {
            thread = std::thread([this] { server.listen_after_bind(); });
            while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        void stop() {
            server.stop();
            if (thread.joinable()) thread.join();
        }
        std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port); }
    };
    // Last: stopped before anything their handlers use goes away.
    Host global;
    Host cn;
};

}  // namespace orvelle::testkit
