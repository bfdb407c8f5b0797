/*
 * Holds the fixed facts about the three game servers and translates between a server's id, its
 * text form and its API address. Each function works from its arguments alone and keeps no state,
 * so changed settings show up on the next call. The settings supply only the base addresses, while
 * paths, rates and labels are written here. A new server needs a profile row, a case in both
 * switches and a line in the parser, and its text must agree with the JSON name in the header.
 */
#include "state/server_profile.hpp"

#include <cstdlib>

#include "util/text.hpp"

namespace orvelle::state {

std::string_view server_id_text(ServerId id) {
    switch (id) {
        case ServerId::Serenity: return "serenity";
        case ServerId::Dawn: return "dawn";
        case ServerId::Tranquility: return "tranquility";
    }
    // Reached only by a value outside the enum, such as one cast from an integer. With no default
    // in the switch, a compiler can warn when a new id lacks its case.
    return "tranquility";
}

std::vector<ServerProfile> server_profiles(const core::Settings& settings) {
    // Used in the status notes only. Request addresses append their path to the whole setting by
    // plain concatenation, so a base is expected to come without a trailing slash.
    const std::string market_domain = core::host_of(settings.ceve_market_base);
    return {
        {
            .id = ServerId::Serenity,
            .label = "晨曦",
            .network = ServerNetwork::Netease,
            .sde_tag = "serenity",
            .description = "国服经典（Serenity）· 网易体系",
            .sales_tax_rate = 0.05,
            .broker_fee_rate = 0.01,
            .industry_cost_rate = 0.04,
            .data_source = MarketDataSource::CeveMarket,
            .market_base_url = settings.ceve_market_base + "/api",
            .star_system_id = 30000142,
            .market_available = true,
            .status_note = market_domain + " 国服数据（晨曦 · 吉他）",
            .default_location = "吉他 4 - 卫星 5 - 加达里海军组装车间",
            .allows_manual_price = true,
        },
        {
            .id = ServerId::Dawn,
            .label = "曙光",
            .network = ServerNetwork::Netease,
            .sde_tag = "dawn",
            .description = "国服曙光 · 网易体系",
            .sales_tax_rate = 0.05,
            .broker_fee_rate = 0.01,
            .industry_cost_rate = 0.04,
            .data_source = MarketDataSource::CeveMarket,
            .market_base_url = settings.ceve_market_base + "/infapi",
            .star_system_id = 30001363,
            .market_available = true,
            .status_note = market_domain + " 国服数据（曙光 · 索巴色基）",
            .default_location = "索巴色基 5 - 星捷运 自由贸易中心",
            .allows_manual_price = true,
        },
        {
            .id = ServerId::Tranquility,
            .label = "宁静",
            .network = ServerNetwork::Esi,
            .sde_tag = "tranquility",
            .description = "欧服宁静（Tranquility）· CCP ESI 体系",
            .sales_tax_rate = 0.075,
            .broker_fee_rate = 0.01,
            .industry_cost_rate = 0.04,
            .data_source = MarketDataSource::Esi,
            .market_base_url = settings.esi_base + "/latest",
            .star_system_id = std::nullopt,
            .market_available = true,
            .status_note = "CCP 官方 ESI，正常",
            .default_location = "The Forge - 吉他 IV-4 加达里海军装配厂",
            .allows_manual_price = false,
        },
    };
}

ServerProfile server_profile_by_id(const core::Settings& settings, ServerId id) {
    // The temporary vector lives until the loop ends, and the match is copied out before that, so
    // the caller owns its strings.
    for (auto& profile : server_profiles(settings))
        if (profile.id == id) return profile;
    std::abort();  // every id has exactly one profile
}

EsiEndpoint esi_endpoint(const core::Settings& settings, ServerId id) {
    switch (id) {
        case ServerId::Serenity: return {settings.esi_cn_base + "/latest", "serenity"};
        // This name differs from the server's own text "dawn", so server_id_text cannot supply it.
        // Both Chinese servers share one base address and are told apart by this value alone.
        case ServerId::Dawn: return {settings.esi_cn_base + "/latest", "infinity"};
        case ServerId::Tranquility: break;
    }
    // Also the answer for a value outside the enum, in line with the fallback of server_id_text.
    return {settings.esi_base + "/latest", std::nullopt};
}

std::optional<ServerId> parse_server_id(std::string_view text) {
    auto lower = util::ascii_lower(text);
    if (lower == "serenity") return ServerId::Serenity;
    if (lower == "dawn") return ServerId::Dawn;
    if (lower == "tranquility") return ServerId::Tranquility;
    return std::nullopt;
}

std::string unknown_server_error(std::string_view text) { return "未知服务器：" + std::string(text); }

}  // namespace orvelle::state
