/*
 * Finds the ESI address for a server, sends industry requests to it and turns adjusted prices into
 * typed values. A price request goes from endpoint to URL to GET to parsed list;
 * cached_adjusted_prices then keeps the result as a shared map per URL, while the command
 * get_adjusted_prices asks anew on each call. Separately, industry_fetch keeps the kind of a
 * transport failure, which the trouble functions classify and put into words for the user.
 */
#include "industry/industry_esi.hpp"

#include <exception>

#include "industry/answer_fields.hpp"
#include "state/app_state.hpp"
#include "state/esi_client.hpp"
#include "util/error_text.hpp"

namespace orvelle::industry {

// The first table row for the server decides both the host setting and the optional data source.
// "/latest" is appended here, so the configured bases must not already end with it.
state::EsiEndpoint industry_endpoint(const core::Settings& settings, state::ServerId server) {
    for (const auto& row : INDUSTRY_ESI_ENDPOINTS) {
        if (row.server != server) continue;
        const std::string& host = row.host == EsiHost::Global ? settings.esi_base : settings.esi_cn_base;
        std::optional<std::string> data_source;
        if (row.data_source) data_source = std::string(*row.data_source);
        return {host + "/latest", std::move(data_source)};
    }
    return {settings.esi_base + "/latest", std::nullopt};  // every server has a row
}

// An id that does not parse is returned as an error and never reaches the fallback address of
// industry_endpoint.
Result<state::EsiEndpoint> industry_server_esi(const core::Settings& settings, std::string_view server_id) {
    auto server = state::parse_server_id(server_id);
    if (!server) return Err(state::unknown_server_error(server_id));
    return industry_endpoint(settings, *server);
}

// Construction can throw, so the exception is turned into an error result here and callers need
// only TRY.
Result<std::unique_ptr<util::http::Client>> industry_http_client() {
    try {
        return std::make_unique<util::http::Client>(util::http::ClientOptions{
            .user_agent = std::string(kIndustryUserAgent),
            .timeout = std::chrono::seconds(30),
            .answer_timeout = kIndustryAnswerTimeout,
        });
    } catch (const std::exception& e) {
        return Err(util::with_detail("HTTP 客户端初始化失败", e.what()));
    }
}

std::string build_industry_esi_url(std::string_view base, std::string_view path,
                                   const std::optional<std::string>& data_source) {
    return state::build_esi_url({std::string(base), data_source}, path);
}

std::string build_industry_esi_url(const state::EsiEndpoint& endpoint, std::string_view path) {
    return state::build_esi_url(endpoint, path);
}

Result<util::http::Response> industry_get(util::http::Client& client, const std::string& url, std::size_t max_bytes) {
    return client.get(url, {{"Accept", "application/json"}}, max_bytes);
}

// Sends the same GET as industry_get, but hands back the Failure itself: transport_trouble needs
// its kind, which industry_get's text error no longer carries.
std::expected<util::http::Response, util::http::Failure> industry_fetch(util::http::Client& client, const std::string& url,
                                                                         std::size_t max_bytes) {
    return client.perform({.url = url, .headers = {{"Accept", "application/json"}}, .max_body_bytes = max_bytes});
}

// Status 0 stands for no HTTP answer, and industry_trouble_lead then leaves the number out.
// Cancelled and Other have no wording of their own and end as Refusal.
ApiTrouble transport_trouble(const util::http::Failure& failure, std::string text) {
    using util::http::FailureKind;
    switch (failure.kind) {
        case FailureKind::Timeout: return {ApiTrouble::TimedOut, 0, std::move(text)};
        case FailureKind::Connect: return {ApiTrouble::Refused, 0, std::move(text)};
        case FailureKind::Dropped: return {ApiTrouble::Cut, 0, std::move(text)};
        case FailureKind::Cancelled:
        case FailureKind::Other: break;
    }
    return {ApiTrouble::Refusal, 0, std::move(text)};
}

// Expects a status already found unsuccessful, as it makes no check itself: 503 gives ServerError,
// 404 gives Refusal, and so would 200.
ApiTrouble status_trouble(long status, std::string text) {
    return {status >= 500 ? ApiTrouble::ServerError : ApiTrouble::Refusal, status, std::move(text)};
}

// Gives only the opening words; trouble.text is not used, so a caller wanting the detail has to
// add it. A Refusal with status 404 ends in "出错（HTTP 404）", one with status 0 just in "出错".
std::string industry_trouble_lead(std::string_view base, const ApiTrouble& trouble) {
    const std::string named = std::string(kIndustryApiName) + "（" + std::string(base) + "）";
    switch (trouble.kind) {
        case ApiTrouble::Refused: return "无法连接" + named;
        case ApiTrouble::Cut: return named + "连接中断（未收到完整回复）";
        case ApiTrouble::TimedOut: return named + "无应答（超时）";
        case ApiTrouble::ServerError: return named + "不可用（HTTP " + std::to_string(trouble.status) + "）";
        case ApiTrouble::NotTheFormat: return named + "返回的内容无法识别";
        case ApiTrouble::Refusal: break;
    }
    return named + "出错" + (trouble.status ? "（HTTP " + std::to_string(trouble.status) + "）" : std::string());
}

// All or nothing: the first element that is not an object, or whose fields cannot be read, fails
// the whole list. An empty array is a valid, empty result.
Result<std::vector<RawAdjustedPrice>> read_adjusted_prices(std::string_view body) {
    auto parsed = TRY(util::parse_reply_json(body));
    const auto& list = *TRY(answer::array(parsed));
    std::vector<RawAdjustedPrice> prices;
    prices.reserve(list.size());
    for (const auto& element : list) {
        TRY(answer::object(element, "RawAdjustedPrice"));
        prices.push_back({.type_id = TRY(answer::i64(element, "type_id")),
                          .adjusted_price = TRY(answer::f64(element, "adjusted_price"))});
    }
    return prices;
}

Result<std::vector<RawAdjustedPrice>> fetch_adjusted_prices(util::http::Client& client,
                                                            const state::EsiEndpoint& endpoint) {
    auto response = industry_get(client, build_industry_esi_url(endpoint, "/markets/prices/"), kAdjustedPricesMaxBytes);
    if (!response) return Err("获取 ESI 调整价失败：" + response.error());
    // Checked before parsing, so an error page is reported by its status and not as unreadable
    // prices.
    if (!is_success(response->status)) return Err("ESI 调整价接口返回状态码 " + std::to_string(response->status));
    auto prices = read_adjusted_prices(response->body);
    if (!prices) return Err("解析 ESI 调整价失败：" + prices.error());
    return prices;
}

// Created on the first call and shared by all callers in the process; C++ makes that first
// initialisation thread-safe, and the cache's own mutex guards its slots afterwards.
AdjustedPriceCache& adjusted_price_cache() {
    static AdjustedPriceCache cache;
    return cache;
}

Result<std::shared_ptr<const AdjustedPriceMap>> cached_adjusted_prices(const core::Settings& settings,
                                                                       state::ServerId server,
                                                                       const util::Clock& clock,
                                                                       AdjustedPriceCache& cache) {
    const auto endpoint = industry_endpoint(settings, server);
    // With the whole URL as key, a base address changed in the settings gets a slot of its own and
    // never meets prices fetched from the old one.
    const std::string key = build_industry_esi_url(endpoint, "/markets/prices/");
    const std::int64_t now = clock.now_unix();
    {
        std::lock_guard lock(cache.mutex);
        auto it = cache.slots.find(key);
        // The second time test handles a clock set back: fetched at 1000 and read at 900, the age
        // is -100 and would pass as fresh. An age equal to the limit already counts as stale.
        if (it != cache.slots.end() && it->second.prices && now - it->second.fetched_at < kAdjustedPricesMaxAgeSecs &&
            now >= it->second.fetched_at)
            return it->second.prices;
    }
    // The lock is released by now, so a slow request does not hold up readers of other slots. Two
    // callers missing together both fetch, and the later store wins. A failed fetch returns its
    // error and leaves the old slot as it was.
    auto client = TRY(industry_http_client());
    auto raw = TRY(fetch_adjusted_prices(*client, endpoint));
    auto prices = std::make_shared<AdjustedPriceMap>();
    prices->reserve(raw.size());
    // If a type is listed twice, its last price stays.
    for (const auto& price : raw) (*prices)[price.type_id] = price.adjusted_price;
    std::shared_ptr<const AdjustedPriceMap> shared = std::move(prices);
    std::lock_guard lock(cache.mutex);
    // The time is the one read before the request, so the age includes the download. Replacing the
    // slot does not disturb callers still holding the previous map, as each shares its ownership.
    cache.slots[key] = {now, shared};
    return shared;
}

Result<Json> get_adjusted_prices(core::CommandContext& ctx) {
    auto& app = ctx.app();
    const std::string key = state::current_server_key(app);
    auto server = state::parse_server_id(key);
    if (!server) return Err(state::unknown_server_error(key));
    auto client = TRY(industry_http_client());
    auto prices = TRY(fetch_adjusted_prices(*client, industry_endpoint(app.settings, *server)));
    Json pairs = Json::array();
    // Each entry is a [type_id, adjusted_price] pair in the order of the answer, and repeated
    // types stay, unlike in the cached map.
    for (const auto& price : prices) pairs.push_back(Json::array({price.type_id, price.adjusted_price}));
    return pairs;
}

}  // namespace orvelle::industry
