/*
 * Values the offers of a corporation's loyalty-point store at a region's market prices and ranks
 * them by profit per point. analyze_lp_store_offers asks for the offers, the corporation and its
 * logo together, collects the distinct type ids of products and required items, resolves their
 * names and prices, then builds one row per offer. A failure of the offers or of the price request
 * ends the analysis with an error, while corporation, logo and names fall back to something
 * poorer. An empty optional figure means unknown and passes on to the figures computed from it.
 * analyze_lp_store is the command entry that reads the arguments and returns the result as JSON.
 */
#include "market/lp_store.hpp"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "core/args.hpp"
#include "market/price_resolution.hpp"
#include "market/type_names.hpp"
#include "state/app_state.hpp"
#include "state/cache_db.hpp"
#include "staticdata/sde_db.hpp"
#include "util/base64.hpp"
#include "util/concurrently.hpp"
#include "util/log.hpp"
#include "util/text.hpp"

namespace orvelle::market {

// The table has two uses. Its names override the reply's name in analyze_lp_store_offers, and its
// ids tell request_offers which corporations surely exist, so adding an entry also changes the
// error text a 404 gives for that id. Lookups scan the list from front to back.
const std::vector<CorpName> BUILTIN_CORP_NAMES_CN = {
    {1000035, "加达里海军"}, {1000180, "加达里国家保护国"}, {1000084, "艾玛海军"},
    {1000179, "第24帝国十字军"}, {1000120, "盖伦特联邦海军"}, {1000181, "盖伦特联邦防务联盟"},
    {1000051, "米玛塔尔共和国舰队"}, {1000182, "米玛塔尔部落解放力量"}, {1000125, "统合部"},
    {1000130, "姐妹会"}, {1000129, "太空探索与发展协会"}, {1000128, "莫德团"},
    {1000127, "古斯塔斯"}, {1000141, "古斯塔斯生产"}, {1000134, "血袭者"},
    {1000135, "天蛇集团"}, {1000157, "天蛇调查"}, {1000138, "统御天使"},
    {1000136, "守护天使"}, {1000133, "救赎天使"}, {1000124, "大天使"},
    {1000162, "真实力量"}, {1000159, "圣地"}, {1000156, "卡尼迪皇家海军"},
    {1000160, "图克尔混合企业"}, {1000126, "艾玛拉领事馆"}, {1000123, "艾玛拉舰队"},
    {1000147, "因塔基辛迪加"}, {1000131, "意识思想协会"},
};

namespace {

// Both limits apply to the raw image bytes, before base64 makes them a third longer.
constexpr std::size_t kIconMinBytes = 64;
constexpr std::size_t kIconMaxBytes = 2'000'000;
// The largest stores list about 1,500 offers, some 300 KB; a corporation or its icon list is a few KB.
constexpr std::size_t kOffersMaxBytes = 2 * 1024 * 1024;
constexpr std::size_t kCorporationMaxBytes = 256 * 1024;
constexpr std::size_t kIconListMaxBytes = 64 * 1024;
// Ids sent in one names request: 2,500 unnamed ids go out as 1,000, 1,000 and 500. A failed
// request loses the names of its own chunk only.
constexpr std::size_t kNamesChunk = 1000;

struct RequiredItem {
    std::int64_t type_id = 0;
    std::int64_t quantity = 0;
};

struct Offer {
    std::int64_t offer_id = 0, lp_cost = 0;
    double isk_cost = 0;
    std::int64_t ak_cost = 0, quantity = 0, type_id = 0;
    std::vector<RequiredItem> required_items;
};

// The JSON kind of a value, as the reader's texts name it.
std::string json_kind(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "空值";
        case Json::value_t::boolean: return "布尔值";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "整数";
        case Json::value_t::number_float: return "小数";
        case Json::value_t::string: return "文本";
        case Json::value_t::array: return "列表";
        case Json::value_t::object: return "对象";
        // Reached by the kinds the library has beyond plain JSON, such as binary values.
        default: return "未知值";
    }
}

// Reads the keys of one object like a strict record reader: a missing or ill-typed required key fails the
// whole reply with a text naming the record and the key, other keys are ignored.
class FieldReader {
public:
    // Keeps a reference to the object, not a copy, so the JSON value must outlive the reader.
    // `place` is the start of each error text and names the record, nested ones included.
    FieldReader(const Json& object, std::string place) : object_(object), place_(std::move(place)) {}
    // Call this before reading keys. On a value that is not an object, find() returns end(), so
    // the reply would be blamed for a missing field instead of for the wrong kind of record.
    Result<void> check_object() const {
        if (object_.is_object()) return {};
        return Err(place_ + "不是对象（收到" + json_kind(object_) + "）");
    }
    // Only an absent key counts as missing here. A null that is present goes on to integer(),
    // unlike in opt_i64, which replaces it with the fallback.
    Result<std::int64_t> i64(const char* key) const {
        auto it = object_.find(key);
        if (it == object_.end()) return Err(place_ + "缺少字段 " + key);
        return integer(key, *it);
    }
    // A key the service may leave out: absent or null reads as `fallback`.
    Result<std::int64_t> opt_i64(const char* key, std::int64_t fallback) const {
        const Json* value = optional(key);
        if (!value) return fallback;
        return integer(key, *value);
    }
    // Whole numbers pass as well as fractions, so 1000000 and 1000000.0 read the same. A number
    // written as text is refused.
    Result<double> f64(const char* key) const {
        auto it = object_.find(key);
        if (it == object_.end()) return Err(place_ + "缺少字段 " + key);
        if (!it->is_number()) return Err(place_ + "的字段 " + key + " 应为数值（收到" + json_kind(*it) + "）");
        return it->get<double>();
    }
    // Folds absent and null into a null pointer, but does not look at the kind of any other value:
    // the caller has to check it. The pointer leads into the object and lives only as long as that
    // does.
    const Json* optional(const char* key) const {
        auto it = object_.find(key);
        return it == object_.end() || it->is_null() ? nullptr : &*it;
    }
    const std::string& place() const { return place_; }

private:
    Result<std::int64_t> integer(const char* key, const Json& value) const {
        if (auto v = core::convert_i64(value)) return *v;
        // The JSON library stores non-negative whole numbers as unsigned, so 9223372036854775808,
        // one past the signed limit, arrives here as a whole number that does not fit. Calling it
        // a wrong kind would mislead, hence the separate range text.
        if (value.is_number_unsigned()) return Err(place_ + "的字段 " + key + " 超出整数范围");
        return Err(place_ + "的字段 " + key + " 应为整数（收到" + json_kind(value) + "）");
    }

    const Json& object_;
    std::string place_;
};

// Turns the reply into offers, all or nothing: one bad record fails the whole list, so no offer
// goes missing unnoticed. An empty list is a valid reply and gives an empty vector.
Result<std::vector<Offer>> read_offers(const std::string& body) {
    auto parsed = TRY(util::parse_json(body));
    if (!parsed.is_array()) return Err("回复应为兑换项列表（收到" + json_kind(parsed) + "）");
    std::vector<Offer> offers;
    offers.reserve(parsed.size());
    for (std::size_t i = 0; i < parsed.size(); ++i) {
        // Positions in the texts count from 1, so element 0 is reported as the first offer.
        FieldReader field(parsed[i], "第 " + std::to_string(i + 1) + " 个兑换项");
        TRY(field.check_object());
        // The initializers must keep the order in which Offer declares its fields. They are also
        // evaluated in that order, so with several bad fields the first one listed here is the one
        // reported.
        Offer offer{
            .offer_id = TRY(field.i64("offer_id")),
            .lp_cost = TRY(field.i64("lp_cost")),
            .isk_cost = TRY(field.f64("isk_cost")),
            // The game's API leaves the analysis-kredit cost out of offers that have none.
            .ak_cost = TRY(field.opt_i64("ak_cost", 0)),
            .quantity = TRY(field.i64("quantity")),
            .type_id = TRY(field.i64("type_id")),
        };
        // Absent or null means the offer asks for no items and the vector stays empty. Any other
        // kind than a list is an error.
        if (const Json* items = field.optional("required_items")) {
            if (!items->is_array()) return Err(field.place() + "的字段 required_items 应为列表（收到" + json_kind(*items) + "）");
            for (std::size_t j = 0; j < items->size(); ++j) {
                // The place of the offer is prefixed to that of the item, so an error names both
                // positions, such as the second required item of the third offer.
                FieldReader item((*items)[j], field.place() + "的第 " + std::to_string(j + 1) + " 个需求物品");
                TRY(item.check_object());
                offer.required_items.push_back({.type_id = TRY(item.i64("type_id")), .quantity = TRY(item.i64("quantity"))});
            }
        }
        offers.push_back(std::move(offer));
    }
    return offers;
}

std::string unknown_corporation_error(const std::string& id) {
    return "没有 ID 为「" + id + "」的军团：请输入军团的数字 ID，或从列表中选择军团";
}

Result<std::vector<Offer>> request_offers(state::EsiClient& esi, std::int64_t corporation_id) {
    esi.rate_limit_wait();
    // One copy serves both the request and the error text, so the text names the address that was
    // really asked even if the endpoint changes meanwhile.
    const auto endpoint = esi.endpoint();
    auto response = esi.client().get(state::build_esi_url(endpoint, "/loyalty/stores/" + std::to_string(corporation_id) + "/offers/"), {},
                                     kOffersMaxBytes);
    if (!response) return Err("LP 接口请求失败（" + endpoint.base_url + "）：" + response.error());
    // The game API answers 404 for an id that names no corporation: told like any other id that names none.
    // A corporation known to have a store keeps the status, as its 404 is the service's fault.
    const bool known = std::any_of(BUILTIN_CORP_NAMES_CN.begin(), BUILTIN_CORP_NAMES_CN.end(),
                                   [&](const CorpName& c) { return c.id == corporation_id; });
    if (response->status == 404 && !known) return Err(unknown_corporation_error(std::to_string(corporation_id)));
    // Runs after the 404 case above, so that an unknown id gets its own text instead of a bare
    // status code.
    if (response->status < 200 || response->status > 299)
        return Err("LP 接口返回状态码 " + std::to_string(response->status) + "（军团 " + std::to_string(corporation_id) + "）");
    auto offers = read_offers(response->body);
    if (!offers) return Err("LP 接口响应解析失败：" + offers.error());
    return offers;
}

// The corporation's reply, or none when the request failed in any way.
std::optional<Json> request_corporation(state::EsiClient& esi, std::int64_t corporation_id) {
    esi.rate_limit_wait();
    auto response = esi.client().get(esi.build_esi_url("/corporations/" + std::to_string(corporation_id) + "/?language=zh"), {},
                                     kCorporationMaxBytes);
    if (!response || response->status < 200 || response->status > 299) return std::nullopt;
    auto parsed = util::parse_json(response->body);
    // A body that does not parse counts as no reply. The caller then shows the numeric id as the
    // name, whereas a reply that parses but lacks a name shows the unknown-corporation text.
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

// The logo: the sizes the API lists, largest first, then on the Chinese servers the Zandrel image path.
std::optional<std::string> request_logo(state::AppState& state, std::int64_t corporation_id) {
    auto& esi = state.esi;
    // The same copy builds the icon list's address and decides about the fallback below, so both
    // refer to one server.
    const auto endpoint = esi.endpoint();
    std::vector<std::string> candidates;
    auto response = esi.client().get(state::build_esi_url(endpoint, "/corporations/" + std::to_string(corporation_id) + "/icons/"), {},
                                     kIconListMaxBytes);
    if (response && response->status >= 200 && response->status <= 299) {
        if (auto parsed = util::parse_json(response->body); parsed && parsed->is_object()) {
            // The order of the keys is the order of the download attempts. A size that is missing
            // or not text is passed over.
            for (const char* key : {"px256x256", "px128x128", "px64x64"}) {
                auto it = parsed->find(key);
                if (it != parsed->end() && it->is_string()) candidates.push_back(it->get<std::string>());
            }
        }
    }
    // One address after another, stopping at the first that yields an accepted image: with three
    // sizes listed, a good 256-pixel logo costs one download, and the smaller ones are tried only
    // after a failure.
    for (const auto& url : candidates)
        if (auto icon = fetch_corporation_icon(esi, url, state.settings.image_cn_base)) return icon;

    // Compares base addresses, not server ids, so whichever server is current takes this path if
    // its endpoint shares Serenity's base address.
    const bool chinese_mirror = endpoint.base_url == state::esi_endpoint(state.settings, state::ServerId::Serenity).base_url;
    // An empty base setting switches the fallback off, as no address can be built from it.
    if (chinese_mirror && !state.settings.zandrel_kb_base.empty()) {
        auto url = state.settings.zandrel_kb_base + "/api/eve-image/corporation/" + std::to_string(corporation_id) + "?size=256";
        return fetch_corporation_icon(esi, url, state.settings.image_cn_base);
    }
    return std::nullopt;
}

// Judges the format by the leading bytes, whatever the server's content type says. Formats not
// listed, such as GIF, give none, and the caller then drops the image.
std::optional<std::string_view> image_type(std::string_view bytes) {
    if (bytes.starts_with("\x89PNG")) return "image/png";
    if (bytes.starts_with("\xFF\xD8")) return "image/jpeg";
    // RIFF also heads other formats such as WAV, so the tag at bytes 8 to 11 must match too. The
    // size test comes first because substr throws when its start lies past the end.
    if (bytes.starts_with("RIFF") && bytes.size() >= 12 && bytes.substr(8, 4) == "WEBP") return "image/webp";
    return std::nullopt;
}

// Chinese names of the ids: the static data's first, then the server's name cache, then the names
// endpoint for the rest (remembered in the cache). Nothing here fails the analysis.
std::unordered_map<std::int64_t, std::string> chinese_names(
    state::AppState& state, const std::string& server_key, const std::vector<std::int64_t>& ids,
    const std::unordered_map<std::int64_t, std::optional<staticdata::TypeInfo>>& types) {
    std::unordered_map<std::int64_t, std::string> names;
    std::vector<std::int64_t> missing;
    for (auto id : ids) {
        auto it = types.find(id);
        // A blank Chinese name counts as none, so the id still gets its chance with the cache and
        // the endpoint.
        if (it != types.end() && it->second && it->second->name_cn && !util::is_blank(*it->second->name_cn))
            names.emplace(id, *it->second->name_cn);
        else
            missing.push_back(id);
    }
    // With every name found in the static data, neither the cache database is opened nor the
    // network used.
    if (missing.empty()) return names;

    auto db = state::open_cache_db(state, server_key);
    // A cache that does not open is no error: the ids then all go to the endpoint, and nothing is
    // stored at the end.
    if (db) {
        if (auto cached = load_type_names_cn(**db, missing)) {
            for (auto& [id, name] : *cached) names.emplace(id, std::move(name));
            // Drops the ids the cache has just named, so the requests below carry only those still
            // without a name.
            std::erase_if(missing, [&](std::int64_t id) { return names.contains(id); });
        }
    }

    std::vector<NameEntry> fetched;
    for (std::size_t first = 0; first < missing.size(); first += kNamesChunk) {
        // The upper bound is clamped to the end of the list. With 2,500 ids the third round starts
        // at 2,000 and ends at min(2500, 3000) = 2500, so it takes 500.
        std::vector<std::int64_t> chunk(missing.begin() + first, missing.begin() + std::min(missing.size(), first + kNamesChunk));
        auto answer = fetch_names_zh(state.esi, chunk);
        if (!answer) {
            log::warn("[warn]", answer.error());
            // Go on with the next chunk: these ids stay without a Chinese name, and the rows carry
            // none for them.
            continue;
        }
        for (auto& entry : *answer) {
            // Copy the name first, then move the entry. In the opposite order the map would
            // receive the name of an already emptied entry.
            names.insert_or_assign(entry.id, entry.name);
            fetched.push_back(std::move(entry));
        }
    }
    // Only names from the endpoint are written, since the others came from the static data or from
    // this cache. The outcome is ignored because a failed write costs no more than asking again.
    if (db) (void)store_type_names_cn(**db, fetched, state.clock.now_unix());
    return names;
}

}  // namespace

std::optional<std::string> fetch_corporation_icon(state::EsiClient& client, const std::string& url,
                                                  const std::string& referer_root) {
    // The address comes from a remote reply: nothing but https leaves the program for it.
    if (!util::http::is_https_or_loopback_http(url)) return std::nullopt;
    auto response = client.client().send({
        .url = url,
        .headers = {{"Accept", "image/avif,image/webp,image/png,image/*,*/*;q=0.8"}, {"Referer", referer_root + "/"}},
        .timeout = std::chrono::seconds(15),
        .max_body_bytes = kIconMaxBytes,
        .redirect_protocols = "https",
    });
    if (!response || response->status < 200 || response->status > 299) return std::nullopt;
    const std::string& body = response->body;
    // The lower bound rejects empty and stub replies before their bytes are inspected.
    if (body.size() < kIconMinBytes || body.size() > kIconMaxBytes) return std::nullopt;
    auto type = image_type(body);
    if (!type) return std::nullopt;
    // The image travels inside the address itself, so showing it needs no further request. At the
    // upper limit, 2,000,000 bytes become about 2.67 million characters.
    return "data:" + std::string(*type) + ";base64," + util::base64_encode(body);
}

Result<LpStoreAnalysis> analyze_lp_store_offers(staticdata::SdeDb& sde, state::AppState& state, std::int64_t corporation_id,
                                                std::int64_t region_id, std::optional<double> sales_tax) {
    const auto profile = state::current_server_profile(state);
    // The rate is a fraction: 0.08 takes 8% off a sale. Only an absent value is replaced by the
    // profile's rate, so an explicit 0 stays 0.
    const double tax = sales_tax.value_or(profile.sales_tax_rate);

    // The lambdas borrow `state` and the id by reference, and the three results come back
    // together.
    auto [offers_reply, corporation, logo] = util::run_concurrently(
        [&] { return request_offers(state.esi, corporation_id); },
        [&] { return request_corporation(state.esi, corporation_id); },
        [&] { return request_logo(state, corporation_id); });
    // Only the offers are indispensable. Their error is returned here, after the other two
    // requests have come back as well.
    auto offers = TRY(std::move(offers_reply));

    LpStoreAnalysis analysis{.corporation_id = corporation_id, .corporation_icon = std::move(logo)};
    if (corporation) {
        // Stays in place when the reply holds no name as text.
        analysis.corporation_name = "未知军团";
        if (corporation->is_object()) {
            auto name = corporation->find("name");
            if (name != corporation->end() && name->is_string()) analysis.corporation_name = name->get<std::string>();
            auto ticker = corporation->find("ticker");
            // An empty ticker is left as none instead of being shown as an empty text.
            if (ticker != corporation->end() && ticker->is_string() && !ticker->get_ref<const std::string&>().empty())
                analysis.corporation_ticker = ticker->get<std::string>();
        }
        // Runs after the reply's name has been read, because the built-in name must win.
        for (const auto& builtin : BUILTIN_CORP_NAMES_CN)
            if (builtin.id == corporation_id) analysis.corporation_name = std::string(builtin.name);
    } else {
        analysis.corporation_name = "军团 " + std::to_string(corporation_id);
    }

    std::vector<std::int64_t> ids;
    for (const auto& offer : offers) ids.push_back(offer.type_id);
    for (const auto& offer : offers)
        for (const auto& item : offer.required_items) ids.push_back(item.type_id);
    std::sort(ids.begin(), ids.end());
    // unique() removes only equal neighbours, so the sort above is needed: 35, 34, 35 becomes 34,
    // 35, 35 and then 34, 35. Each type is thus looked up and priced once, however many offers use
    // it.
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());

    std::unordered_map<std::int64_t, std::optional<staticdata::TypeInfo>> types;
    for (auto id : ids) {
        auto type = staticdata::load_type_info(sde, id);
        // A failed lookup and an unknown type both end as none. The offer is kept, with an empty
        // English name.
        types.emplace(id, type ? std::move(*type) : std::nullopt);
    }
    auto names_cn = chinese_names(state, profile.sde_tag, ids, types);

    // Filled through the pointer passed below. Its list of failed types feeds price_of, and its
    // note goes into the result.
    PriceOutcome outcome;
    auto records = TRY(fetch_market_prices(state, region_id, ids, {.max_age_s = 600, .force = false, .outcome = &outcome}));
    std::unordered_map<std::int64_t, PriceRecord> prices;
    for (auto& r : records) prices.insert_or_assign(r.type_id, r);
    const std::unordered_set<std::int64_t> failed(outcome.failed.begin(), outcome.failed.end());
    // None when the market failed for the type and no earlier price was kept: its zero stand-in is no price.
    // A type the market answered without orders has a record of zeros: nobody trades it.
    auto price_of = [&](std::int64_t id) -> std::optional<PriceRecord> {
        auto it = prices.find(id);
        // A type without a record gets one of zeros, which reads as traded by nobody unless the
        // type is also in the failed set.
        PriceRecord record = it == prices.end() ? PriceRecord{} : it->second;
        // A failed type with an earlier price still counts: a sell_min of 12.5 beside a buy_max of
        // 0 is enough to return the record.
        if (failed.contains(id) && !(record.buy_max > 0 || record.sell_min > 0)) return std::nullopt;
        return record;
    };
    auto english_name = [&](std::int64_t id) {
        auto it = types.find(id);
        return it != types.end() && it->second ? it->second->name : std::string();
    };
    auto chinese_name = [&](std::int64_t id) -> std::optional<std::string> {
        auto it = types.find(id);
        if (it != types.end() && it->second && it->second->name_cn && !util::is_blank(*it->second->name_cn))
            return it->second->name_cn;
        if (auto found = names_cn.find(id); found != names_cn.end()) return found->second;
        return std::nullopt;
    };

    analysis.offers.reserve(offers.size());
    for (const auto& offer : offers) {
        LpOfferRow row{
            .offer_id = offer.offer_id,
            .type_id = offer.type_id,
            .name = english_name(offer.type_id),
            .name_cn = chinese_name(offer.type_id),
            .quantity = offer.quantity,
            .lp_cost = offer.lp_cost,
            .isk_cost = offer.isk_cost,
            .ak_cost = offer.ak_cost,
        };
        // One unknown item makes the whole sum unknown, yet the loop goes on so that each item
        // still gets its row. Ten units at 500 and five at 200 give 6,000; if nobody sells the
        // second item, the 5,000 gathered so far is discarded.
        double required_cost = 0;
        bool cost_known = true;
        for (const auto& item : offer.required_items) {
            const auto price = price_of(item.type_id);
            LpRequiredItemRow required{
                .type_id = item.type_id,
                .name = english_name(item.type_id),
                .name_cn = chinese_name(item.type_id),
                .quantity = item.quantity,
                .unit_price = price ? known_price(price->sell_min) : std::nullopt,
            };
            // An item nobody sells costs what nobody can say: the offer's cost and profit are unknown with it.
            if (item.quantity <= 0)
                required.total_price = 0;
            else if (price && price->sell_min > 0)
                required.total_price = static_cast<double>(required.quantity) * price->sell_min;
            else
                required.total_price = std::nullopt;
            // An item with a quantity of 0 or less has a total of 0 and counts as known, even when
            // its price is not.
            if (required.total_price) required_cost += *required.total_price;
            else cost_known = false;
            row.required_items.push_back(std::move(required));
        }
        row.required_cost = cost_known ? std::optional<double>(required_cost) : std::nullopt;
        const auto product = price_of(offer.type_id);
        // A side without an order has no price: null, never 0.
        row.unit_price_instant = product ? known_price(product->buy_max) : std::nullopt;
        row.unit_price_listed = product ? known_price(product->sell_min) : std::nullopt;
        row.market_answered = product.has_value();
        row.buy_volume = product ? product->buy_volume : 0;
        row.sell_volume = product ? product->sell_volume : 0;
        // Without a buy order to sell into, the product's value is unknown, not 0.
        if (product && product->buy_max > 0) {
            // Five units at a best buy order of 1,000,000 gross 5,000,000, and a tax of 0.08
            // leaves 4,600,000 net. The tax touches only this sale, not the cost side.
            row.gross_value = static_cast<double>(row.quantity) * product->buy_max;
            row.net_value = *row.gross_value * (1 - tax);
        } else {
            row.gross_value = std::nullopt;
            row.net_value = std::nullopt;
        }
        // Adds the ISK fee and the required items: 1,000,000 and 600,000 make 1,600,000. Loyalty
        // points and ak_cost are not converted to ISK and stay out of it.
        row.total_cost = row.required_cost ? std::optional<double>(row.isk_cost + *row.required_cost) : std::nullopt;
        if (row.net_value && row.total_cost) {
            row.profit = *row.net_value - *row.total_cost;
            // With 4,600,000 net and 1,600,000 in costs, the profit of 3,000,000 over 2,000 points
            // is 1,500 per point. An offer that costs no points gets 0 instead of a division by
            // zero, and so ranks between gains and losses.
            row.isk_per_lp = row.lp_cost >= 1 ? *row.profit / static_cast<double>(row.lp_cost) : 0;
        } else {
            row.profit = std::nullopt;
            row.isk_per_lp = std::nullopt;
        }
        analysis.offers.push_back(std::move(row));
    }
    // Known figures come first in falling order, then the unknown ones: none, -20, 1500 becomes
    // 1500, -20, none. Two unknowns compare as equal, which keeps the ordering valid, and the
    // stable sort leaves equals in the order of the reply. The has_value test must come first, as
    // an empty optional may not be dereferenced.
    std::stable_sort(analysis.offers.begin(), analysis.offers.end(), [](const LpOfferRow& a, const LpOfferRow& b) {
        if (!a.isk_per_lp || !b.isk_per_lp) return a.isk_per_lp.has_value() && !b.isk_per_lp.has_value();
        return *a.isk_per_lp > *b.isk_per_lp;
    });

    // Tag and label come from the profile copied at the start, the same one that supplied the
    // default tax and the name cache's key.
    analysis.server_tag = profile.sde_tag;
    analysis.server_label = profile.label;
    analysis.fetched_at = state.clock.now_unix();
    analysis.market_note = outcome.shown_note();
    return analysis;
}

Result<Json> analyze_lp_store(core::CommandContext& ctx) {
    auto corporation = TRY(ctx.args.i64("corporationId"));
    auto region = TRY(ctx.args.i64("regionId"));
    // May be left out, in which case the current profile's rate applies.
    auto tax = TRY(ctx.args.opt_f64("salesTaxRate"));
    return Json(TRY(analyze_lp_store_offers(ctx.sde(), ctx.app(), corporation, region, tax)));
}

}  // namespace orvelle::market
