// Found by the code, not by a list: every command of the command table that reads the state or the static
// data runs three times against a market where one type's price is p, then 2p, then absent (an empty order
// book on the global server, a failing service on the Chinese one). A figure that moves between p and 2p is made from that price; with the price absent it
// must be null, left out with its row, or a sum of known parts in an object that counts what it left out
// and is no difference, ratio, margin, per-hour figure, profit or rank. The type is a mineral, a P1, a P2, a
// component and a product in turn, on the global server and a Chinese one, so no command has to be named.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/command_table.hpp"
#include "command_calls.hpp"
#include "core/dispatcher.hpp"
#include "fitting/fitting_db.hpp"
#include "market_mock.hpp"
#include "mock_server.hpp"
#include "state/app_state.hpp"
#include "state/cache_db.hpp"
#include "staticdata/map_db.hpp"
#include "static_data_fixture.hpp"
#include "temp_dir.hpp"
#include "util/clock.hpp"
#include "util/worker_pool.hpp"

using namespace orvelle;

namespace {

constexpr std::int64_t kNow = 1'700'000'000;
constexpr std::int64_t kForge = 10000002;

// ---- the market: every type priced by its id, one type at a factor or failing ----

// The type's price as a whole, or one side of it: the buy orders (buy_*) or the sell orders (sell_*) alone at
// twice p or gone, the other side at p.
enum class Price { p, twice_p, absent, buy_twice_p, buy_absent, sell_twice_p, sell_absent };

class SweepMarket {
public:
    SweepMarket() {
        server.get(R"(/(cn/)?latest/markets/(\d+)/orders/)", [this](const httplib::Request& req, httplib::Response& res) {
            const auto type_id = std::stoll(req.get_param_value("type_id"));
            const auto [buy_factor, sell_factor] = side_factors(type_id);
            res.set_header("X-Pages", "1");
            // On the global server a price or a side of it is absent as no order on that side.
            const std::string id = std::to_string(type_id);
            std::string orders;
            if (buy_factor > 0)
                orders += "{\"order_id\":1,\"type_id\":" + id + ",\"price\":" + std::to_string(buy(type_id) * buy_factor) +
                          ",\"volume_remain\":100,\"is_buy_order\":true,\"location_id\":60003760,\"duration\":90}";
            if (sell_factor > 0)
                orders += std::string(orders.empty() ? "" : ",") + "{\"order_id\":2,\"type_id\":" + id + ",\"price\":" +
                          std::to_string(sell(type_id) * sell_factor) +
                          ",\"volume_remain\":200,\"is_buy_order\":false,\"location_id\":60003760,\"duration\":90}";
            res.set_content("[" + orders + "]", "application/json");
        });
        server.get(R"(/(api|infapi|tqapi)/marketstat)", [this](const httplib::Request& req, httplib::Response& res) {
            std::string xml = R"(<?xml version="1.0" encoding="utf-8"?><evec_api version="2.0" method="marketstat_xml"><marketstat>)";
            auto range = req.params.equal_range("typeid");
            for (auto it = range.first; it != range.second; ++it) {
                const auto type_id = std::stoll(it->second);
                const auto [buy_factor, sell_factor] = side_factors(type_id);
                // On the Chinese servers the whole price is absent as a failing service, a side as no order on it.
                if (buy_factor == 0 && sell_factor == 0) {
                    res.status = 503;
                    return;
                }
                xml += "<type id=\"" + it->second + "\"><buy><volume>" + (buy_factor > 0 ? "100" : "0") + "</volume><avg>1</avg><max>" +
                       std::to_string(buy(type_id) * buy_factor) + "</max><min>0.5</min></buy><sell><volume>" +
                       (sell_factor > 0 ? "200" : "0") + "</volume><max>1e9</max><min>" + std::to_string(sell(type_id) * sell_factor) +
                       "</min></sell></type>\n";
            }
            res.set_content(xml + "</marketstat></evec_api>", "application/xml");
        });
        // A loyalty-point store: an offer of the type, and one that takes it as a required item.
        server.get(R"((/cn)?/latest/loyalty/stores/(\d+)/offers/)", [this](const httplib::Request&, httplib::Response& res) {
            std::int64_t type_id;
            {
                std::lock_guard lock(mutex_);
                type_id = type_id_;
            }
            const std::string id = std::to_string(type_id);
            res.set_content("[{\"offer_id\":1,\"lp_cost\":1000,\"isk_cost\":5000,\"ak_cost\":0,\"quantity\":2,\"type_id\":" + id +
                                ",\"required_items\":[]},{\"offer_id\":2,\"lp_cost\":2000,\"isk_cost\":1000,\"ak_cost\":0,"
                                "\"quantity\":1,\"type_id\":587,\"required_items\":[{\"type_id\":" + id + ",\"quantity\":10}]}]",
                            "application/json");
        });
        // The game's adjusted prices: a job cost is known for every type of the static data (adjusted_types).
        server.get(R"(/(cn/)?latest/markets/prices/)", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(mutex_);
            res.set_content(adjusted_, "application/json");
        });
        // The industry systems: one, with its cost indices.
        server.get(R"(/(cn/)?latest/industry/systems/)", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"([{"solar_system_id":30000142,"cost_indices":[{"activity":"manufacturing","cost_index":0.05},)"
                            R"({"activity":"invention","cost_index":0.04},{"activity":"reaction","cost_index":0.03}]}])",
                            "application/json");
        });
        // The Chinese servers' order books: a buy and a sell order, each side at its factor or gone.
        server.get(R"(/(api|infapi|tqapi)/quicklook)", [this](const httplib::Request& req, httplib::Response& res) {
            const auto type_id = std::stoll(req.get_param_value("typeid"));
            const auto [buy_factor, sell_factor] = side_factors(type_id);
            auto order = [&](int n, double price) {
                return "<order id=\"" + std::to_string(n) + "\"><region>10000002</region><station>60003760</station>"
                       "<station_name>Jita IV - Moon 4 - Caldari Navy Assembly Plant</station_name><security>0.9</security>"
                       "<range>32767</range><price>" + std::to_string(price) + "</price><vol_remain>100</vol_remain>"
                       "<min_volume>1</min_volume><expries>2024-03-30 08:15:00</expries>"
                       "<reported_time>2024-01-01 12:00:00</reported_time></order>";
            };
            std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><evec_api version=\"2.0\" method=\"quicklook\"><quicklook><item>" +
                              std::to_string(type_id) + "</item><sell_orders>";
            if (sell_factor > 0) xml += order(2, sell(type_id) * sell_factor);
            xml += "</sell_orders><buy_orders>";
            if (buy_factor > 0) xml += order(1, buy(type_id) * buy_factor);
            res.set_content(xml + "</buy_orders></quicklook></evec_api>", "application/xml; charset=utf-8");
        });
        // Every command's client keeps its connection open a while: enough workers that none waits on them.
        server.set_worker_count(64);
        server.start();
    }

    // The types the adjusted prices list: those of the static data, each at 100.
    void adjusted_types(const std::vector<std::int64_t>& ids) {
        std::lock_guard lock(mutex_);
        adjusted_ = "[";
        for (auto id : ids) {
            if (adjusted_.size() > 1) adjusted_ += ",";
            adjusted_ += "{\"type_id\":" + std::to_string(id) + ",\"adjusted_price\":100.0,\"average_price\":100.0}";
        }
        adjusted_ += "]";
    }

    void set(std::int64_t type_id, Price price) {
        std::lock_guard lock(mutex_);
        type_id_ = type_id;
        price_ = price;
    }
    core::Settings settings() const { return testkit::market_settings(server.base_url()); }

    static double buy(std::int64_t type_id) { return 1000.0 + static_cast<double>(type_id % 977); }
    static double sell(std::int64_t type_id) { return buy(type_id) * 1.1; }

    testkit::MockServer server;

private:
    // The factors of the type's buy and sell prices; 0 is no order on that side.
    std::pair<double, double> side_factors(std::int64_t type_id) {
        std::lock_guard lock(mutex_);
        if (type_id != type_id_) return {1, 1};
        switch (price_) {
            case Price::p: return {1, 1};
            case Price::twice_p: return {2, 2};
            case Price::absent: return {0, 0};
            case Price::buy_twice_p: return {2, 1};
            case Price::buy_absent: return {0, 1};
            case Price::sell_twice_p: return {1, 2};
            case Price::sell_absent: return {1, 0};
        }
        return {1, 1};
    }
    std::mutex mutex_;
    std::int64_t type_id_ = 0;
    Price price_ = Price::p;
    std::string adjusted_ = "[]";
};

// ---- reading three answers together ----

// The key that tells the rows of a list apart: the first of these that every row has, each with its own
// value; none when no key does (the rows are then matched by their place).
std::string row_key(const Json& rows) {
    if (!rows.is_array() || rows.empty()) return {};
    for (const char* key : {"planet_id", "id", "type_id", "product_type_id", "material_type_id", "character_id", "offer_id",
                            "key", "tier", "name"}) {
        std::vector<std::string> seen;
        bool unique = true;
        for (const auto& row : rows) {
            auto it = row.is_object() ? row.find(key) : row.end();
            if (!row.is_object() || it == row.end() || !(it->is_number_integer() || it->is_string())) {
                unique = false;
                break;
            }
            std::string value = it->dump();
            if (std::find(seen.begin(), seen.end(), value) != seen.end()) {
                unique = false;
                break;
            }
            seen.push_back(std::move(value));
        }
        if (unique) return key;
    }
    return {};
}

std::string identity(const Json& row, const std::string& key) {
    auto it = row.is_object() && !key.empty() ? row.find(key) : row.end();
    return it == row.end() ? std::string() : key + "=" + it->dump();
}

const Json* find_row(const Json& rows, const std::string& id) {
    if (!rows.is_array()) return nullptr;
    const std::string key = id.substr(0, id.find('='));
    for (const auto& row : rows)
        if (identity(row, key) == id) return &row;
    return nullptr;
}

// Whether an object of the answer without the price lists other rows than with it (a plan that chose other
// products, or left one out): its own figures are then about another set of things and are not compared.
// A listing keeps its rows and says of each what it lacks, so its totals are still read.
bool lists_other_rows(const Json& before, const Json& after) {
    for (const auto& [key, rows] : after.items()) {
        auto was = before.find(key);
        if (!rows.is_array() || was == before.end() || !was->is_array()) continue;
        const std::string id_key = row_key(*was);
        if (id_key.empty()) continue;
        if (rows.size() != was->size()) return true;
        for (const auto& row : rows)
            if (!find_row(*was, identity(row, id_key))) return true;
    }
    return false;
}

struct Step {
    std::string key;       // an object's member
    std::string row;       // or a list's row by its identity
    std::size_t index = 0; // or a list's row by its place, where rows have no identity
    bool by_row = false, by_index = false;
};
using Path = std::vector<Step>;

std::string shown(const Path& path) {
    std::string out;
    for (const auto& s : path) out += s.by_row ? "[" + s.row + "]" : s.by_index ? "[" + std::to_string(s.index) + "]" : "/" + s.key;
    return out.empty() ? "/" : out;
}

bool differs(double a, double b) { return std::fabs(a - b) > 1e-6 * std::max({1.0, std::fabs(a), std::fabs(b)}); }

// What moved between the answers at p and at 2p: a number, a flag, a text that carries a figure, or the order
// of a list's rows.
enum class Kind { figure, flag, text, order };
struct Moved {
    Path path;
    Kind kind = Kind::figure;
};

// A text with every figure in it as '#': two texts of one shape differ in their figures alone.
std::string shape_of(const std::string& text) {
    std::string out;
    bool in_figure = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool digit = c >= '0' && c <= '9';
        const bool sign = (c == '-' || c == '+') && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9';
        if (digit || sign || (in_figure && (c == ',' || c == '.'))) {
            if (!in_figure) out += '#';
            in_figure = true;
            continue;
        }
        in_figure = false;
        out += c;
    }
    return out;
}

// The identities of a list's rows in their order.
std::vector<std::string> row_order(const Json& rows, const std::string& key) {
    std::vector<std::string> ids;
    for (const auto& row : rows) ids.push_back(identity(row, key));
    return ids;
}

// Everything that differs between the two answers, by its path; lists are matched row by row.
void moved_figures(const Json& a, const Json& b, Path& path, std::vector<Moved>& out) {
    if (a.is_object() && b.is_object()) {
        for (const auto& [key, value] : a.items()) {
            auto other = b.find(key);
            if (other == b.end()) continue;
            path.push_back({.key = key});
            moved_figures(value, *other, path, out);
            path.pop_back();
        }
    } else if (a.is_array() && b.is_array()) {
        const std::string key = row_key(a);
        if (!key.empty() && a.size() == b.size() && row_order(a, key) != row_order(b, key)) {
            // Rows ranked by a figure made from the price.
            std::vector<std::string> sorted_a = row_order(a, key), sorted_b = row_order(b, key);
            std::sort(sorted_a.begin(), sorted_a.end());
            std::sort(sorted_b.begin(), sorted_b.end());
            if (sorted_a == sorted_b) out.push_back({path, Kind::order});
        }
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!key.empty()) {
                const std::string id = identity(a[i], key);
                const Json* match = find_row(b, id);
                if (!match) continue;
                path.push_back({.row = id, .by_row = true});
                moved_figures(a[i], *match, path, out);
            } else {
                if (a.size() != b.size()) return;
                path.push_back({.index = i, .by_index = true});
                moved_figures(a[i], b[i], path, out);
            }
            path.pop_back();
        }
    } else if (a.is_number() && b.is_number() && differs(a.get<double>(), b.get<double>())) {
        out.push_back({path, Kind::figure});
    } else if (a.is_boolean() && b.is_boolean() && a != b) {
        out.push_back({path, Kind::flag});
    } else if (a.is_string() && b.is_string() && a != b && shape_of(a.get<std::string>()) == shape_of(b.get<std::string>())) {
        out.push_back({path, Kind::text});
    }
}

// A key of a figure that compares or divides rather than adds up.
bool derived_key(const std::string& key) {
    for (const char* word : {"profit", "margin", "ratio", "per_hour", "hourly", "rank", "gain", "roi", "diff", "delta", "score",
                             "spread", "_per_", "per_unit", "per_lp", "return", "net_"})
        if (key.find(word) != std::string::npos) return true;
    return false;
}

// An object that says it left something out: a count above 0, a flag, or a list of what was left out.
bool counts_left_outs(const Json& object) {
    for (const auto& [key, value] : object.items()) {
        bool named = false;
        for (const char* word : {"unpriced", "missing_price", "no_price", "unknown_price", "without_price", "left_out"})
            named = named || key.find(word) != std::string::npos;
        if (!named) continue;
        if ((value.is_number() && value.get<double>() > 0) || (value.is_boolean() && value.get<bool>()) ||
            (value.is_array() && !value.empty()))
            return true;
    }
    return false;
}

// Whether a row of a list without the price lacks a figure it had with it.
bool lacks_a_figure(const Json& with_p, const Json& without) {
    if (with_p.is_number()) return without.is_null();
    if (with_p.is_object() && without.is_object()) {
        for (const auto& [key, value] : with_p.items())
            if (auto it = without.find(key); it != without.end() && lacks_a_figure(value, *it)) return true;
    }
    return false;
}

// What moved at `moved.path`, in the answer without the price: why it fails, or empty when it stands. With
// `side`, one side of the price is gone and the other stands in where the command takes it as its price: only
// a figure that reads as if the missing side were 0 is judged, by the same rules.
std::string judge(const Json& with_p, const Json& with_2p, const Json& without, const Moved& moved, bool side = false) {
    const Path& path = moved.path;
    const Json* at_p = &with_p;
    const Json* at_2p = &with_2p;
    const Json* here = &without;
    bool counted = false;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const Step& step = path[i];
        if (here->is_object()) {
            if (at_p->is_object() && lists_other_rows(*at_p, *here)) return {};
            counted = counted || counts_left_outs(*here);
        }
        if (step.by_row) {
            const Json* match = find_row(*here, step.row);
            if (!match) return {};  // the row is left out
            here = match, at_p = find_row(*at_p, step.row), at_2p = find_row(*at_2p, step.row);
        } else if (step.by_index) {
            if (!here->is_array() || here->size() <= step.index) return {};
            here = &(*here)[step.index], at_p = &(*at_p)[step.index], at_2p = &(*at_2p)[step.index];
        } else {
            if (!here->is_object() || !here->contains(step.key)) return {};
            here = &(*here)[step.key], at_p = &(*at_p)[step.key], at_2p = &(*at_2p)[step.key];
        }
    }
    if (here->is_null()) return {};
    switch (moved.kind) {
        case Kind::flag:
            if (side) return {};
            return here->is_boolean() ? "reads " + here->dump() + ": a yes or no made from a price that did not come is null" : "";
        case Kind::text:
            if (side) return {};
            if (here->is_string() && shape_of(here->get<std::string>()) == shape_of(at_p->get<std::string>()))
                return "reads " + here->dump() + ": a text carries a figure made from a price that did not come";
            return {};
        case Kind::order: {
            // Rows ranked by what is unknown come after the ranked ones, never among them.
            if (side || !here->is_array()) return {};
            const std::string key = row_key(*at_p);
            bool lacking_seen = false;
            for (const auto& row : *here) {
                const Json* before = find_row(*at_p, identity(row, key));
                const bool lacks = before && lacks_a_figure(*before, row);
                if (lacks) lacking_seen = true;
                else if (lacking_seen) return "ranks " + identity(row, key) + " after a row whose figure did not come";
            }
            return {};
        }
        case Kind::figure: break;
    }
    if (!here->is_number()) return "reads " + here->dump() + " where its price did not come";
    const std::string key = path.empty() ? "" : path.back().by_row || path.back().by_index ? "" : path.back().key;
    // Of a figure a + b·price, the part not made from the price.
    const double known = 2 * at_p->get<double>() - at_2p->get<double>();
    const double value = here->get<double>();
    if (side && differs(value, known)) return {};  // the other side stands in for the price
    if (derived_key(key)) return "reads " + here->dump() + ": a figure built on a price that did not come is null";
    if (!counted) return "reads " + here->dump() + " where its price did not come, and nothing around it counts what was left out";
    // Made from the price alone: nothing of it is known, so no sum stands for it.
    if (!differs(known, 0)) return "reads " + here->dump() + " where all of it was made from the price that did not come";
    if (differs(value, known))
        return "reads " + here->dump() + ", which is not the sum of its known parts (" + std::to_string(known) + ")";
    return {};
}

// ---- the commands and their arguments ----

struct TypeCase {
    const char* kind;
    std::int64_t type_id;
    const char* name;  // as a paste names it
};
const TypeCase kTypes[] = {
    {"mineral", 34, "Tritanium"},         {"P1", 3645, "Water"},  {"P2", 44, "Enriched Uranium"},
    {"component", 16672, "Tungsten Carbide"}, {"product", 587, "Rifter"},
    // A hull that an invented product is built from: the invention plan's costs are made from its price.
    {"hull", 626, "Vexor"},
};

struct SweepCase {
    const char* server;
    TypeCase type;
};

// The values each argument key takes in the sweep; a command runs once per value of its longest list,
// each key taking its values in turn. A command whose required key has none is not run.
std::map<std::string, std::vector<Json>> argument_values(const TypeCase& t, const std::string& server,
                                                        std::int64_t invented, const std::string& folder) {
    const std::int64_t id = t.type_id;
    return {
        {"regionId", {kForge}},
        {"typeId", {id, 587, 2048, 16672, 2867}},
        {"productTypeId", {id, 2048, 9832, 2867}},
        {"typeIds", {Json::array({34, 35, 36, 37, 38, 3645, 44, 9832, 16672, 587, 2048, id})}},
        {"characterId", {7001}},
        {"corporationId", {1000035}},
        {"withPrice", {true}},
        {"withOutcome", {true}},
        {"serverId", {server}},
        {"items", {Json::array({{{"type_id", id}, {"quantity", 10}}, {{"type_id", 587}, {"quantity", 2}},
                                {{"type_id", 1230}, {"quantity", 300}}})}},
        {"projects", {Json::array({{{"type_id", 587}, {"target_quantity", 2}}, {{"type_id", 2048}, {"target_quantity", 1}},
                                   {{"type_id", id}, {"target_quantity", 5}}})}},
        {"text", {std::string("Tritanium\t1000\nRifter\t2\n") + t.name + "\t50"}},
        {"query", {"Tri"}},
        // The commands that write or reach past the state: called too, so none is passed over.
        {"id", {7101}},
        {"systemId", {30000142}},
        {"localJson", {"{}"}},
        {"payloadJson", {R"({"schema":1,"servers":{}})"}},
        {"user", {"sweep"}},
        {"token", {"sweep-token"}},
        {"character", {{{"id", 0}, {"name", "Sweep"}, {"skill_planetology", 1}, {"skill_advanced_planetology", 1},
                        {"skill_planetology_theory", 1}, {"skill_command_center_upgrades", 1}, {"skills_json", "{}"}, {"updated_at", 0}}}},
        {"facility", {{{"id", 0}, {"name", "Sweep"}, {"kind", "station"}, {"capacity_m3", 0.0}, {"bonus_json", "{}"}, {"updated_at", 0}}}},
        {"materialTypeId", {id}},
        {"enabled", {false}},
        {"quantity", {5}},
        {"planet", {{{"id", 0}, {"character_id", 7001}, {"name", "Sweep"}, {"planet_type", "Barren"}, {"product_p4", id}, {"runs", 1},
                     {"customs_tax_rate", 0.05}, {"tax_mode", "rate"}, {"storage_capacity", 0.0}, {"launchpad_capacity", 0.0},
                     {"updated_at", 0}}}},
        {"killmailId", {1}},
        {"srcPath", {folder + "/core_char_1.dat"}},
        {"dstProfileDir", {folder}},
        {"dstFile", {"core_char_2.dat"}},
        {"targetIds", {Json::array({2})}},
        {"instance", {"sweep"}},
        {"profile", {"settings_Default"}},
        {"zipPath", {folder + "/none.zip"}},
        {"path", {folder}},
        {"ids", {Json::array({1})}},
    };
}

// The arguments of a command whose key another command takes in another shape: its own, so no command is
// called with another's and refused.
std::map<std::string, std::vector<Json>> own_values(std::string_view command, const TypeCase& t) {
    if (command == "save_manual_prices") return {{"items", {Json::array({Json::array({t.type_id, 5.0})})}}};
    return {};
}

// The request of each command that takes one: its own, so no command is called with another's and refused.
std::vector<Json> requests_of(std::string_view command, const TypeCase& t, std::int64_t invented) {
    const Json planetary = {{"product_type_id", t.type_id}, {"requested_runs", 2}, {"with_price", true}};
    if (command == "plan_planetary" || command == "preview_planet_layout") return {planetary};
    if (command == "plan_invention") return {{{"product_type_id", invented}, {"target_runs", 10}}};
    if (command == "apply_planetary_allocation")
        return {{{"assignments", Json::array({{{"character_id", 7001}, {"product_type_id", t.type_id}, {"planets", 1}}})}}};
    if (command == "plan_planetary_allocation")
        return {{{"region_id", kForge}, {"target_tier", "P2"}, {"mode", "profit"}},
                {{"region_id", kForge}, {"target_tier", "P1"}, {"mode", "balanced"}},
                {{"region_id", kForge}, {"target_tier", "P4"}, {"mode", "profit"}}};
    return {};
}

// Refusals that say why the sweep's call cannot be answered here, each with the reason, matched by the command
// (or the start of its name) and the refusal's own words: any other refusal at p fails the sweep, since it
// would pass over whatever the command computes.
struct ExpectedRefusal {
    const char* command;
    const char* words;
    const char* why;
};
const ExpectedRefusal kRefusedForAReason[] = {
    // Each swept type is given to every command that takes a type: one not made that way is refused with the
    // reason, and the same command's answer for the types that are made so is judged.
    {"analyze_t2", "不是制造蓝图的产物", "the type is made by planetary industry or a reaction"},
    {"analyze_t2", "没有可直接制造的蓝图", "the type is a raw material"},
    {"analyze_invention", "的制造蓝图", "the type has no manufacturing blueprint"},
    {"get_manufacturing_plan", "没有制造配方", "the type has no manufacturing recipe"},
    {"analyze_invention", "没有发明配方", "the type is not invented"},
    {"recommend_batch_fit", "没有制造配方", "the type has no manufacturing recipe"},
    {"preview_planet_layout", "没有行星配方", "the type is not made on a planet"},
    {"set_p1_stock", "不是 P1 行星材料", "the type is not a P1 material"},
    // What a test machine has none of.
    {"eve_settings_", "根目录不可用", "no game settings folder"},
    {"eve_settings_open_folder", "路径不在允许范围内", "no game settings folder"},
    {"sync_", "请先登录账号", "no account signed in (the sync journeys sign one in)"},
    {"sync_apply", "云端备份没有可恢复的服务器数据", "an empty synced document restores nothing"},
    {"get_killmail_detail", "缺少该 KM 的校验值", "no killmail on the stand-in killboards"},
    {"get_killmail_detail", "解析 zKillboard 详情失败", "no killmail on the stand-in killboards"},
    {"undo_inventory_import", "没有可撤销的导入快照", "the stock is seeded, not imported"},
};

bool refused_for_a_reason(std::string_view command, const std::string& error) {
    return std::any_of(std::begin(kRefusedForAReason), std::end(kRefusedForAReason), [&](const ExpectedRefusal& r) {
        const std::string_view name(r.command);
        const bool named = name.ends_with('_') ? command.starts_with(name) : command == name;
        return named && error.find(r.words) != std::string::npos;
    });
}

// A product invented from a blueprint whose manufacturing takes the type, so the invention plan's material
// costs are made from its price; Damage Control II where no product in the data takes it.
std::int64_t invented_product_taking(staticdata::SdeDb& sde, std::int64_t type_id) {
    constexpr const char* kSql =
        "SELECT p.product_type_id FROM blueprint_products p JOIN blueprint_materials m"
        " ON m.blueprint_type_id = p.blueprint_type_id AND m.activity_id = 1"
        " WHERE p.activity_id = 1 AND m.material_type_id = ?1"
        " AND p.blueprint_type_id IN (SELECT product_type_id FROM blueprint_products WHERE activity_id = 8)"
        " ORDER BY p.product_type_id LIMIT 1";
    auto conn = sde.connection();
    auto stmt = conn->cached(kSql);
    if (!stmt) return 2048;
    (*stmt)->bind(1, type_id);
    auto row = (*stmt)->step();
    return row && *row ? (*stmt)->i64(0) : 2048;
}

class PriceMadeFigures : public ::testing::TestWithParam<SweepCase>, public testkit::CommandCalls<PriceMadeFigures> {
public:
    static void SetUpTestSuite() {
        market = new SweepMarket;
        {
            testkit::TempDir scratch;
            auto sde = testkit::open_fixture_sde(scratch);
            auto conn = sde->connection();
            auto stmt = conn->cached("SELECT type_id FROM types");
            ASSERT_TRUE(stmt.has_value()) << stmt.error();
            std::vector<std::int64_t> ids;
            while (auto row = (*stmt)->step()) {
                if (!*row) break;
                ids.push_back((*stmt)->i64(0));
            }
            market->adjusted_types(ids);
        }
        // Hosts the state does not carry (the home dashboard's) are read from the environment: the mock's too.
        for (const char* name : {"ESI", "ESI_CN", "CEVE_MARKET", "CEVE_MARKET_KB", "ZKILLBOARD", "ZANDREL_KB", "SYNC"})
            setenv(("OVL_" + std::string(name) + "_BASE_URL").c_str(), market->server.base_url().c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete market;
        market = nullptr;
    }
    static SweepMarket* market;

    testkit::TempDir dir;
    util::FixedClock clock{kNow};
    core::SharedStates states;
    core::ShellHooks hooks;
    util::WorkerPool pool{2};
    std::unique_ptr<core::Dispatcher> dispatcher;

    void SetUp() override {
        states.app = std::make_shared<state::AppState>(dir / "datas", market->settings(), clock);
        states.sde = testkit::open_fixture_sde(dir);
        auto fitting = fitting::open_fitting_db(testkit::copy_fixture(dir, "fitting.sqlite"));
        ASSERT_TRUE(fitting.has_value()) << fitting.error();
        states.fitting = *fitting;
        auto global = staticdata::open_map_db(testkit::copy_fixture(dir, "map_tq.sqlite"));
        ASSERT_TRUE(global.has_value()) << global.error();
        states.maps = std::make_shared<staticdata::MapDbs>(staticdata::MapDbs{.global = *global, .dawn = nullptr});
        hooks.open_url = [](const std::string&) -> Result<void> { return {}; };
        hooks.quit = [](int) {};
        hooks.hide_main_window = []() -> Result<void> { return {}; };
        hooks.emit = [](const std::string&, const Json&) {};
        dispatcher = std::make_unique<core::Dispatcher>(states, hooks, pool, app::command_table());
    }

    // The records every run starts from: stock of the type and of products, two characters with planets,
    // no manual price, and no cached price of the type under test.
    void seed(std::int64_t type_id) {
        auto db = state::open_current_cache(*states.app);
        ASSERT_TRUE(db.has_value()) << db.error();
        auto conn = (*db)->lock();
        const std::string id = std::to_string(type_id);
        auto done = conn->exec(
            "DELETE FROM manual_prices; DELETE FROM item_inventory; DELETE FROM blueprint_inventory; DELETE FROM planets;"
            "DELETE FROM characters; DELETE FROM facilities; DELETE FROM manufacturing_plans; DELETE FROM bom_terminals;"
            "DELETE FROM inventory_snapshots; DELETE FROM inventory_import_log; DELETE FROM sqlite_sequence;"
            "INSERT INTO item_inventory VALUES (34, 5000, NULL, 0, 1), (2389, 40, NULL, 0, 1), (3645, 300, NULL, 0, 1),"
            " (9832, 12, NULL, 0, 1), (587, 1, NULL, 0, 1);"
            "INSERT OR REPLACE INTO item_inventory VALUES (" + id + ", 77, NULL, 0, 1);"
            "INSERT INTO blueprint_inventory VALUES (691, 1, 10, 20, -1, 1, NULL, 1);"
            "INSERT INTO characters (id, name, skill_planetology, updated_at) VALUES (7001, 'Ann', 4, 1), (7002, 'Bo', 2, 1);"
            "INSERT INTO planets (id, character_id, name, planet_type, product_p4, p1_feeds, runs, updated_at) VALUES"
            " (7101, 7001, 'W', 'Barren', 3645, NULL, 2, 1), (7102, 7001, 'Fed', 'Gas', 3645, '[[2268, 3000], [2389, 5]]', 3, 1),"
            " (7103, 7002, 'U', 'Barren', 44, NULL, 1, 1);"
            "DELETE FROM prices WHERE type_id = " + id + ";");
        ASSERT_TRUE(done.has_value()) << done.error();
        // The market's "no price" is remembered for half an hour: each run asks it again.
        for (const char* server : {"tranquility", "serenity", "dawn"}) states.app->no_prices.forget_server(server);
    }

    Result<Json> run(const core::CommandSpec& command, const Json& args, std::int64_t type_id, Price price) {
        seed(type_id);
        market->set(type_id, price);
        testing::internal::CaptureStderr();  // a failing market is logged on every call
        auto answer = dispatcher->call(command.name, args);
        testing::internal::GetCapturedStderr();
        return answer;
    }
};
SweepMarket* PriceMadeFigures::market = nullptr;

// What one pass compares: the run at p against the run where the price, or one side of it, is doubled, then
// judges the run where it is gone. A side alone is swept on every server.
struct Pass {
    const char* name;
    Price doubled, gone;
    bool side = false;
};
const Pass kWhole{"the price", Price::twice_p, Price::absent};
const Pass kSides[] = {{"the buy side", Price::buy_twice_p, Price::buy_absent, true},
                       {"the sell side", Price::sell_twice_p, Price::sell_absent, true}};

TEST_P(PriceMadeFigures, AFigureMadeFromAPriceThatDidNotComeIsNullOrACountedSumOfItsKnownParts) {
    const SweepCase& c = GetParam();
    ASSERT_TRUE(call("switch_server", {{"serverId", c.server}}).has_value());
    const std::filesystem::path folder = dir / "game-settings";
    std::filesystem::create_directories(folder);
    const std::int64_t invented = invented_product_taking(*states.sde, c.type.type_id);
    std::map<std::string, std::vector<Json>> values;
    // Both kinds of market give the two sides apart: each is swept alone on every server.
    std::vector<Pass> passes = {kWhole};
    passes.insert(passes.end(), std::begin(kSides), std::end(kSides));
    std::size_t checked = 0, ran = 0;
    std::vector<std::string> uncalled, refused;
    const auto shared = argument_values(c.type, c.server, invented, folder.string());
    for (const auto& command : app::command_table()) {
        values = shared;
        values["req"] = requests_of(command.name, c.type, invented);
        if (values["req"].empty()) values.erase("req");
        for (auto& [key, own] : own_values(command.name, c.type)) values[key] = own;
        const bool reads_state = std::any_of(command.states.begin(), command.states.end(),
                                             [](core::State s) { return s == core::State::App || s == core::State::Sde; });
        if (!reads_state) continue;
        std::size_t sets = 1;
        std::string missing;
        for (const auto& arg : command.args) {
            auto it = values.find(std::string(arg.key));
            if (it == values.end()) {
                if (!arg.optional) missing += " " + std::string(arg.key);
            } else {
                sets = std::max(sets, it->second.size());
            }
        }
        // No command is passed over in silence: one the sweep cannot call fails it, by name.
        if (!missing.empty()) {
            uncalled.push_back(std::string(command.name) + " (no value for" + missing + ")");
            continue;
        }
        for (std::size_t set = 0; set < sets; ++set) {
            Json args = Json::object();
            for (const auto& arg : command.args) {
                auto it = values.find(std::string(arg.key));
                if (it != values.end()) args[std::string(arg.key)] = it->second[set % it->second.size()];
            }
            SCOPED_TRACE(std::string(command.name) + " " + args.dump().substr(0, 300));
            // A first run caches every other price, so the runs differ in the one price alone.
            (void)run(command, args, c.type.type_id, Price::p);
            auto with_p = run(command, args, c.type.type_id, Price::p);
            if (!with_p) {
                if (!refused_for_a_reason(command.name, with_p.error()))
                    refused.push_back(std::string(command.name) + " " + args.dump().substr(0, 200) + ": " + with_p.error());
                continue;
            }
            ++ran;
            for (const auto& pass : passes) {
                auto doubled = run(command, args, c.type.type_id, pass.doubled);
                if (!doubled) continue;
                std::vector<Moved> moved;
                Path path;
                moved_figures(*with_p, *doubled, path, moved);
                if (moved.empty()) continue;
                auto gone = run(command, args, c.type.type_id, pass.gone);
                if (!gone) continue;  // a refusal without the price reads no figure
                ++checked;
                for (const auto& m : moved) {
                    const std::string fault = judge(*with_p, *doubled, *gone, m, pass.side);
                    if (!fault.empty()) ADD_FAILURE() << command.name << " " << shown(m.path) << " without " << pass.name << ": " << fault;
                }
            }
        }
    }
    EXPECT_TRUE(uncalled.empty()) << ::testing::PrintToString(uncalled);
    for (const auto& r : refused) ADD_FAILURE() << "refused at p: " << r;
    // The sweep reached the price commands: some answer moved with the price.
    EXPECT_GT(ran, 20u);
    EXPECT_GT(checked, 5u);
}

INSTANTIATE_TEST_SUITE_P(
    TypesAndServers, PriceMadeFigures,
    ::testing::Values(SweepCase{"tranquility", kTypes[0]}, SweepCase{"tranquility", kTypes[1]}, SweepCase{"tranquility", kTypes[2]},
                      SweepCase{"tranquility", kTypes[3]}, SweepCase{"tranquility", kTypes[4]}, SweepCase{"serenity", kTypes[0]},
                      SweepCase{"serenity", kTypes[1]}, SweepCase{"serenity", kTypes[2]}, SweepCase{"serenity", kTypes[3]},
                      SweepCase{"serenity", kTypes[4]}, SweepCase{"tranquility", kTypes[5]}),
    [](const ::testing::TestParamInfo<SweepCase>& info) {
        return std::string(info.param.server) + "_" + info.param.type.kind;
    });

// Flags, texts that carry figures and the order of rows are read too: without the price a flag made from it is
// null, a text says no figure of it, and rows whose figure did not come are ranked after the others.
TEST(PriceMadeFiguresReading, ReadsFlagsTextsAndTheOrderOfRows) {
    const Json with_p = Json::parse(R"({"profitable": true, "why": "每小时 520.50 ISK", "label": "甲",
        "rows": [{"type_id": 1, "profit": 9}, {"type_id": 2, "profit": 5}, {"type_id": 3, "profit": 1}]})");
    const Json with_2p = Json::parse(R"({"profitable": false, "why": "每小时 -1,041.00 ISK", "label": "甲",
        "rows": [{"type_id": 2, "profit": 5}, {"type_id": 3, "profit": 1}, {"type_id": 1, "profit": -9}]})");
    std::vector<Moved> moved;
    Path path;
    moved_figures(with_p, with_2p, path, moved);
    std::vector<std::pair<std::string, Kind>> found;
    for (const auto& m : moved) found.emplace_back(shown(m.path), m.kind);
    EXPECT_EQ(found, (std::vector<std::pair<std::string, Kind>>{{"/profitable", Kind::flag}, {"/why", Kind::text},
                                                                 {"/rows", Kind::order}, {"/rows[type_id=1]/profit", Kind::figure}}));
    struct Case {
        const char* answer;
        std::vector<bool> stands;  // per moved entry, in the order above
    };
    const Case cases[] = {
        {R"({"profitable": null, "why": "无价格", "rows": [{"type_id": 2, "profit": 5}, {"type_id": 3, "profit": 1}, {"type_id": 1, "profit": null}]})",
         {true, true, true, true}},
        {R"({"profitable": false, "why": "每小时 0.00 ISK", "rows": [{"type_id": 1, "profit": null}, {"type_id": 2, "profit": 5}, {"type_id": 3, "profit": 1}]})",
         {false, false, false, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        const Json without = Json::parse(c.answer);
        for (std::size_t i = 0; i < moved.size(); ++i)
            EXPECT_EQ(judge(with_p, with_2p, without, moved[i]).empty(), c.stands[i]) << shown(moved[i].path);
    }
}

// The reading itself: a figure moved by the price is found row by row; null, a dropped row and a counted sum
// of known parts stand; a zero, an uncounted sum and a profit made from a partial sum do not.
TEST(PriceMadeFiguresReading, FindsFiguresMadeFromThePriceAndJudgesThemByTheRules) {
    const Json with_p = Json::parse(R"({"total": 30, "profit": 5, "unpriced_count": 0, "rate": 0.1,
        "items": [{"type_id": 34, "value": 10}, {"type_id": 35, "value": 20}]})");
    const Json with_2p = Json::parse(R"({"total": 40, "profit": -5, "unpriced_count": 0, "rate": 0.1,
        "items": [{"type_id": 34, "value": 20}, {"type_id": 35, "value": 20}]})");
    std::vector<Moved> moved;
    Path path;
    moved_figures(with_p, with_2p, path, moved);
    std::vector<std::string> paths;
    for (const auto& p : moved) paths.push_back(shown(p.path));
    EXPECT_EQ(paths, (std::vector<std::string>{"/total", "/profit", "/items[type_id=34]/value"}));

    struct Case {
        const char* answer;
        std::vector<bool> stands;  // per moved figure, in the order above
    };
    const Case cases[] = {
        {R"({"total": null, "profit": null, "items": [{"type_id": 34, "value": null}, {"type_id": 35, "value": 20}]})", {true, true, true}},
        {R"({"total": 20, "profit": null, "unpriced_count": 1, "items": [{"type_id": 35, "value": 20}]})", {true, true, true}},
        {R"({"total": 0, "profit": 0, "unpriced_count": 0, "items": [{"type_id": 34, "value": 0}, {"type_id": 35, "value": 20}]})",
         {false, false, false}},
        {R"({"total": 20, "profit": 15, "unpriced_count": 1, "items": [{"type_id": 34, "value": null}, {"type_id": 35, "value": 20}]})",
         {true, false, true}},
        {R"({"total": 25, "profit": null, "unpriced_count": 1, "items": [{"type_id": 34, "value": null}, {"type_id": 35, "value": 20}]})",
         {false, true, true}},
        // A figure all of whose parts were the price: counted or not, nothing of it is known.
        {R"({"total": 20, "profit": null, "unpriced_count": 1, "items": [{"type_id": 34, "value": 0}, {"type_id": 35, "value": 20}]})",
         {true, true, false}},
        // A plan of other rows, or one that left a row out: its figures are about another set of things.
        {R"({"total": 99, "profit": 7, "items": [{"type_id": 36, "value": 99}]})", {true, true, true}},
        {R"({"total": 99, "profit": 7, "items": [{"type_id": 35, "value": 20}]})", {true, true, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        const Json without = Json::parse(c.answer);
        for (std::size_t i = 0; i < moved.size(); ++i)
            EXPECT_EQ(judge(with_p, with_2p, without, moved[i]).empty(), c.stands[i]) << shown(moved[i].path);
    }
}

}  // namespace
