#pragma once
// The outside market services on one mock server: the game API's order pages (global base at
// "/latest", the Chinese mirror at "/cn/latest") and the market statistics ("/api", "/infapi", "/tqapi":
// price statistics and the quicklook order books).
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/settings.hpp"
#include "mock_server.hpp"
#include "state/app_state.hpp"

namespace orvelle::testkit {

// A request as the handler saw it, when it arrived (the server's own log is written after the answer).
struct SeenRequest {
    std::string path;
    std::multimap<std::string, std::string> params;
    std::chrono::steady_clock::time_point at;
};

// Prices the mocks answer: buy at the type id, sell one above it.
inline double mock_buy(std::int64_t type_id) { return static_cast<double>(type_id); }
inline double mock_sell(std::int64_t type_id) { return static_cast<double>(type_id) + 1; }

// The hosts of all three market services on one mock server at `base`.
inline core::Settings market_settings(const std::string& base) {
    core::Settings s;
    s.esi_base = base;
    s.esi_cn_base = base + "/cn";
    s.ceve_market_base = base;
    return s;
}

class MarketMock {
public:
    // Per order page: status, then an X-Pages header when above 0.
    std::atomic<int> esi_status{200};
    std::atomic<int> esi_fail_page{0};  // this page number answers esi_status_on_fail
    std::atomic<int> esi_status_on_fail{500};
    std::atomic<int> x_pages{0};
    std::atomic<std::int64_t> esi_unavailable_type{0};  // this type's order pages answer 503
    std::atomic<int> marketstat_status{200};
    std::atomic<int> marketstat_fail_request{0};  // the n-th marketstat request (1-based) answers marketstat_fail_status
    std::atomic<int> marketstat_fail_status{500};
    std::atomic<int> marketstat_requests{0};
    std::atomic<int> delay_ms{0};
    // The quicklook reply of every type; set before start().
    std::string quicklook_body;
    std::string quicklook_content_type = "application/xml; charset=utf-8";
    std::atomic<int> quicklook_status{200};
    // The game's adjusted prices ("/markets/prices/"); set before the first request.
    std::string adjusted_prices_body = "[]";
    std::atomic<int> adjusted_prices_requests{0};

    MarketMock() {
        server.get(R"(/(cn/)?latest/markets/(\d+)/orders/)", [this](const httplib::Request& req, httplib::Response& res) {
            note(req);
            pause();
            int page = std::stoi(req.get_param_value("page"));
            if (esi_unavailable_type != 0 && std::stoll(req.get_param_value("type_id")) == esi_unavailable_type) {
                res.status = 503;
                return;
            }
            if (esi_fail_page != 0 && page == esi_fail_page) {
                res.status = esi_status_on_fail;
                return;
            }
            res.status = esi_status;
            if (res.status != 200) return;
            if (x_pages > 0) res.set_header("X-Pages", std::to_string(x_pages.load()));
            auto type_id = std::stoll(req.get_param_value("type_id"));
            res.set_content(order_page(type_id, page), "application/json");
        });
        server.get(R"(/(api|infapi)/marketstat)", [this](const httplib::Request& req, httplib::Response& res) {
            note(req);
            pause();
            int n = ++marketstat_requests;
            if (marketstat_fail_request != 0 && n == marketstat_fail_request) {
                res.status = marketstat_fail_status;
                return;
            }
            res.status = marketstat_status;
            if (res.status != 200) return;
            std::string xml = R"(<?xml version="1.0" encoding="utf-8"?><evec_api version="2.0" method="marketstat_xml"><marketstat>)";
            auto range = req.params.equal_range("typeid");
            for (auto it = range.first; it != range.second; ++it) {
                auto id = std::stoll(it->second);
                if (skipped_type == id || (leaves_out && leaves_out(id))) continue;
                xml += "<type id=\"" + it->second + "\"><buy><volume>" + std::to_string(id * 10) + "</volume><avg>1</avg><max>" +
                       std::to_string(mock_buy(id)) + "</max><min>0.5</min></buy><sell><volume>" + std::to_string(id * 20) +
                       "</volume><max>1e9</max><min>" + std::to_string(mock_sell(id)) + "</min></sell></type>\n";
            }
            res.set_content(xml + "</marketstat></evec_api>", "application/xml");
        });
        server.get(R"(/(cn/)?latest/markets/prices/)", [this](const httplib::Request& req, httplib::Response& res) {
            note(req);
            ++adjusted_prices_requests;
            res.set_content(adjusted_prices_body, "application/json");
        });
        server.get(R"(/(api|infapi|tqapi)/quicklook)", [this](const httplib::Request& req, httplib::Response& res) {
            note(req);
            pause();
            res.status = quicklook_status;
            if (res.status == 200) res.set_content(quicklook_body, quicklook_content_type);
        });
    }

    // Two orders per page: a buy at the type id minus the page, a sell at the type id plus one and the page.
    // So the best buy (page 1) is the type id and the best sell (page 1) is one above.
    static std::string order_page(std::int64_t type_id, int page) {
        auto order = [&](int n, bool buy, double price, int volume) {
            return "{\"order_id\":" + std::to_string(page * 100 + n) + ",\"type_id\":" + std::to_string(type_id) +
                   ",\"price\":" + std::to_string(price) + ",\"volume_remain\":" + std::to_string(volume) +
                   ",\"is_buy_order\":" + (buy ? "true" : "false") + ",\"location_id\":60003760,\"duration\":90}";
        };
        return "[" + order(1, true, mock_buy(type_id) - (page - 1), 10) + "," +
               order(2, false, mock_sell(type_id) + (page - 1), 20) + "]";
    }

    void start() { server.start(); }

    // The hosts of all three services on this server.
    core::Settings settings() const { return market_settings(server.base_url()); }

    std::vector<SeenRequest> seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    std::size_t seen_count() const {
        std::lock_guard lock(mutex_);
        return seen_.size();
    }

    std::int64_t skipped_type = 0;  // a type the market statistics leave out of their reply
    std::function<bool(std::int64_t)> leaves_out;  // more such types; set before start()

private:
    mutable std::mutex mutex_;
    std::vector<SeenRequest> seen_;

public:
    MockServer server;  // last: stopped before anything its handlers use goes away

private:
    void note(const httplib::Request& req) {
        std::lock_guard lock(mutex_);
        seen_.push_back({req.path, {req.params.begin(), req.params.end()}, std::chrono::steady_clock::now()});
    }
    void pause() {
        if (delay_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms.load()));
    }
};

}  // namespace orvelle::testkit
