#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/settings.hpp"
#include "util/json.hpp"

namespace orvelle::state {

enum class ServerId : std::uint8_t { Serenity = 0, Dawn = 1, Tranquility = 2 };
enum class ServerNetwork { Netease, Esi };
// Which market service prices come from: the game API's order pages or the Chinese market statistics.
enum class MarketDataSource { Esi, CeveMarket };

NLOHMANN_JSON_SERIALIZE_ENUM(ServerId, {{ServerId::Serenity, "serenity"}, {ServerId::Dawn, "dawn"}, {ServerId::Tranquility, "tranquility"}})
NLOHMANN_JSON_SERIALIZE_ENUM(ServerNetwork, {{ServerNetwork::Netease, "netease"}, {ServerNetwork::Esi, "esi"}})
NLOHMANN_JSON_SERIALIZE_ENUM(MarketDataSource, {{MarketDataSource::Esi, "esi"}, {MarketDataSource::CeveMarket, "ceve_market"}})

std::string_view server_id_text(ServerId id);

// One game server's settings; the JSON keys follow the declaration order.
struct ServerProfile {
    ServerId id = ServerId::Tranquility;
    std::string label;
    ServerNetwork network = ServerNetwork::Esi;
    std::string sde_tag;  // key of the server's state database
    std::string description;
    double sales_tax_rate = 0;
    double broker_fee_rate = 0;
    double industry_cost_rate = 0;
    MarketDataSource data_source = MarketDataSource::Esi;
    std::optional<std::string> market_base_url;
    std::optional<std::int64_t> star_system_id;  // valuation system of the market statistics
    bool market_available = true;
    std::string status_note;
    std::optional<std::string> default_location;
    bool allows_manual_price = false;
};
ORVELLE_JSON_RECORD(ServerProfile, id, label, network, sde_tag, description, sales_tax_rate, broker_fee_rate,
                    industry_cost_rate, data_source, market_base_url, star_system_id, market_available, status_note,
                    default_location, allows_manual_price)

// Where the game API of a server is: base with the path "/latest", and the data-source name of the
// Chinese servers ("serenity", "infinity"); none on the global server.
struct EsiEndpoint {
    std::string base_url;
    std::optional<std::string> datasource;
};

// The three profiles, fresh copies in the order serenity, dawn, tranquility; hosts from the settings.
std::vector<ServerProfile> server_profiles(const core::Settings& settings);
ServerProfile server_profile_by_id(const core::Settings& settings, ServerId id);
EsiEndpoint esi_endpoint(const core::Settings& settings, ServerId id);

// Whole text lowered to ASCII lower case, no trimming; only the three names.
std::optional<ServerId> parse_server_id(std::string_view text);
// "未知服务器：" and the argument exactly as received.
std::string unknown_server_error(std::string_view text);

}  // namespace orvelle::state
