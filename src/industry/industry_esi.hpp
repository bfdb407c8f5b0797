#pragma once
#include <array>
#include <chrono>
#include <expected>
#include <cstdint>
#include <map>
#include <mutex>
#include <unordered_map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/dispatcher.hpp"
#include "core/settings.hpp"
#include "state/server_profile.hpp"
#include "util/clock.hpp"
#include "util/http_client.hpp"
#include "util/result.hpp"

// The game's public industry data, read by the industry commands themselves: not through the market
// client, whose rate limiter and per-profile base serve the price tools.
namespace orvelle::industry {

// Which host setting a server's game API lives on; the path "/latest" follows it.
enum class EsiHost { Global, ChineseMirror };

struct IndustryEsiRow {
    state::ServerId server;
    EsiHost host;
    std::optional<std::string_view> data_source;
};

// One row per server, in server order. The only source of base and data source for the industry
// commands: the profile's data source and market base hold other values for the market client.
inline constexpr std::array<IndustryEsiRow, 3> INDUSTRY_ESI_ENDPOINTS = {{
    {state::ServerId::Serenity, EsiHost::ChineseMirror, "serenity"},
    {state::ServerId::Dawn, EsiHost::ChineseMirror, "infinity"},
    {state::ServerId::Tranquility, EsiHost::Global, std::nullopt},
}};

inline constexpr std::string_view kIndustryUserAgent = "Orvelle/0.36.7 (local tool)";

// The row of a server as an address: the host setting + "/latest" and the data source.
state::EsiEndpoint industry_endpoint(const core::Settings& settings, state::ServerId server);
// The server named by `server_id` (ASCII case ignored); any other text fails with "未知服务器：" and the text.
Result<state::EsiEndpoint> industry_server_esi(const core::Settings& settings, std::string_view server_id);

// A client of its own for each command call: 30 s for a whole request, of which 5 s to connect and see the
// first byte of the answer, so a host that accepts and never answers is given up on in seconds; no rate limiter.
inline constexpr std::chrono::milliseconds kIndustryAnswerTimeout{5'000};
Result<std::unique_ptr<util::http::Client>> industry_http_client();

// base + path, then "datasource=" after "?" (or "&" when the path has a query). Nothing is encoded.
std::string build_industry_esi_url(std::string_view base, std::string_view path,
                                   const std::optional<std::string>& data_source);
std::string build_industry_esi_url(const state::EsiEndpoint& endpoint, std::string_view path);

// What each reply of the industry API may hold: several times the real size (in brackets), far below
// what a broken host can send.
inline constexpr std::size_t kAdjustedPricesMaxBytes = 8 * 1024 * 1024;  // ~1 MB
inline constexpr std::size_t kCostIndicesMaxBytes = 8 * 1024 * 1024;     // ~2.5 MB
inline constexpr std::size_t kSystemListMaxBytes = 1024 * 1024;          // ~80 KB
inline constexpr std::size_t kDetailsMaxBytes = 256 * 1024;              // one system or constellation, ~1 KB

// GET with "Accept: application/json", reading at most `max_bytes` of the reply.
Result<util::http::Response> industry_get(util::http::Client& client, const std::string& url, std::size_t max_bytes);
// The same, keeping the kind of a transport failure.
std::expected<util::http::Response, util::http::Failure> industry_fetch(util::http::Client& client, const std::string& url,
                                                                         std::size_t max_bytes);
using util::http::is_success;

// Why a request of the industry API brought nothing usable. A refused or cut connection, a time-out, a server
// error and a body that is not the API's format all say the API is not serving now: a call asks it nothing more.
struct ApiTrouble {
    enum Kind { Refused, Cut, TimedOut, ServerError, NotTheFormat, Refusal } kind = Refused;
    long status = 0;
    std::string text;  // the failing step's own error text, kept as the note's detail
    bool no_answer() const { return kind != Refusal; }
};
ApiTrouble transport_trouble(const util::http::Failure& failure, std::string text);
// A status outside 200–299: a server error (5xx) or a refusal.
ApiTrouble status_trouble(long status, std::string text);

inline constexpr std::string_view kIndustryApiName = "游戏 API 工业接口";
// The head of a note: the service with its base and what it did ("无法连接游戏 API 工业接口（…/latest）").
std::string industry_trouble_lead(std::string_view base, const ApiTrouble& trouble);

// One element of "/markets/prices/": both fields required, other keys ignored.
struct RawAdjustedPrice {
    std::int64_t type_id = 0;
    double adjusted_price = 0;
};

// The whole answer as [type id, adjusted price] in answer order, every element kept.
Result<std::vector<RawAdjustedPrice>> read_adjusted_prices(std::string_view body);
Result<std::vector<RawAdjustedPrice>> fetch_adjusted_prices(util::http::Client& client,
                                                            const state::EsiEndpoint& endpoint);

// The adjusted prices of every type, by type id (a later element of a type wins).
using AdjustedPriceMap = std::unordered_map<std::int64_t, double>;

// The game refreshes adjusted prices about once a day: a server's list is kept for the process an hour,
// keyed by the address it came from. The lock is never held across the request.
inline constexpr std::int64_t kAdjustedPricesMaxAgeSecs = 3600;
struct AdjustedPriceCache {
    struct Slot {
        std::int64_t fetched_at = 0;
        std::shared_ptr<const AdjustedPriceMap> prices;
    };
    std::mutex mutex;
    std::map<std::string, Slot> slots;  // by request address
};
AdjustedPriceCache& adjusted_price_cache();

// The current server's adjusted prices, from the cache when younger than an hour, else fetched and kept.
Result<std::shared_ptr<const AdjustedPriceMap>> cached_adjusted_prices(
    const core::Settings& settings, state::ServerId server, const util::Clock& clock,
    AdjustedPriceCache& cache = adjusted_price_cache());

// Commands
Result<Json> get_adjusted_prices(core::CommandContext& ctx);

}  // namespace orvelle::industry
