#include "market/price_resolution.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <chrono>
#include <expected>
#include <limits>
#include <unordered_set>

#include "core/args.hpp"
#include "core/jobs.hpp"
#include "state/app_state.hpp"
#include "state/cache_db.hpp"
#include "util/error_text.hpp"
#include "util/log.hpp"
#include "util/number_text.hpp"
#include "util/saturating.hpp"
#include "util/text.hpp"

namespace orvelle::market {
namespace {

// One order page holds at most 1,000 orders, about 300 KB; twenty types of market statistics a few KB.
constexpr std::size_t kOrderPageMaxBytes = 2 * 1024 * 1024;
constexpr std::size_t kMarketStatMaxBytes = 1024 * 1024;
constexpr std::int64_t kMarketStatBatch = 20;  // types per market-statistics request

using state::CacheDb;

constexpr const char* kSelectManualPrices = "SELECT type_id, price FROM manual_prices";
constexpr const char* kSelectCachedPrices =
    "SELECT type_id, region_id, buy_max, sell_min, order_count, buy_volume, sell_volume, buy_orders, sell_orders, "
    "fetched_at FROM prices WHERE region_id = ?1 AND type_id IN (SELECT value FROM json_each(?2))";
constexpr const char* kUpsertPrice =
    "INSERT INTO prices (type_id, region_id, buy_max, sell_min, order_count, buy_volume, sell_volume, buy_orders, "
    "sell_orders, fetched_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10) "
    "ON CONFLICT(type_id, region_id) DO UPDATE SET buy_max = excluded.buy_max, sell_min = excluded.sell_min, "
    "order_count = excluded.order_count, buy_volume = excluded.buy_volume, sell_volume = excluded.sell_volume, "
    "buy_orders = excluded.buy_orders, sell_orders = excluded.sell_orders, fetched_at = excluded.fetched_at";
constexpr const char* kUpsertHistory =
    "INSERT INTO price_history (type_id, region_id, ts, buy_max, sell_min, buy_volume, sell_volume, order_count) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8) "
    "ON CONFLICT(type_id, region_id, ts) DO UPDATE SET buy_max = excluded.buy_max, sell_min = excluded.sell_min, "
    "buy_volume = excluded.buy_volume, sell_volume = excluded.sell_volume, order_count = excluded.order_count";

std::string json_id_list(const std::vector<std::int64_t>& ids) {
    std::string text = "[";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i) text += ',';
        text += std::to_string(ids[i]);
    }
    return text + "]";
}

// "x-pages" as an unsigned 32-bit number; anything unusable counts as one page.
std::uint32_t page_count(const util::http::Response& response) {
    auto header = response.header("x-pages");
    if (!header) return 1;
    for (unsigned char c : *header)
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return 1;
    std::string_view text = *header;
    if (text.starts_with('+')) text.remove_prefix(1);
    std::uint32_t pages = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), pages);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return 1;
    return pages;
}

// ---- the game API's order pages ----

struct OrderTotals {
    double buy_max = 0, sell_min = 0;
    std::int64_t buy_volume = 0, sell_volume = 0, buy_orders = 0, sell_orders = 0;
};

struct EsiOrder {
    double price = 0;
    std::int64_t volume_remain = 0;
    bool is_buy_order = false;
};

// Six keys of an order are required, though three are used; a missing or ill-typed one fails the page.
Result<EsiOrder> read_order(const Json& order) {
    if (!order.is_object()) return Err("invalid type: " + core::describe_json_value(order) + ", expected struct EsiOrderRaw");
    EsiOrder out;
    std::int64_t unused = 0;
    Result<void> ok;
    auto read = [&](const char* key, auto& into, auto convert) {
        if (!ok) return;
        auto it = order.find(key);
        if (it == order.end()) {
            ok = Err(std::string("missing field `") + key + "`");
            return;
        }
        auto value = convert(*it);
        if (!value) ok = Err(value.error());
        else into = *value;
    };
    read("order_id", unused, core::convert_i64);
    read("type_id", unused, core::convert_i64);
    read("price", out.price, core::convert_f64);
    read("volume_remain", out.volume_remain, core::convert_i64);
    read("is_buy_order", out.is_buy_order, core::convert_bool);
    read("location_id", unused, core::convert_i64);
    if (!ok) return Err(ok.error());
    return out;
}

// One page: a JSON array of orders. Every order of the region counts, wherever it stands.
Result<void> add_order_page(const std::string& body, OrderTotals& totals) {
    auto parsed = TRY(util::parse_json(body));
    const Json& page = parsed;
    if (!page.is_array()) return Err("invalid type: " + core::describe_json_value(page) + ", expected a sequence");
    for (const auto& raw : page) {
        auto order = TRY(read_order(raw));
        if (order.is_buy_order) {
            totals.buy_max = totals.buy_orders ? std::max(totals.buy_max, order.price) : order.price;
            totals.buy_volume += order.volume_remain;
            ++totals.buy_orders;
        } else {
            totals.sell_min = totals.sell_orders ? std::min(totals.sell_min, order.price) : order.price;
            totals.sell_volume += order.volume_remain;
            ++totals.sell_orders;
        }
    }
    return {};
}

// Progress of one fetch for the page, and its cancel: checked before every request, so a cancelled job
// sends nothing more. Below a handful of prices nothing is reported (the answer comes before a bar would).
class FetchProgress {
public:
    using SteadyClock = std::chrono::steady_clock;

    // `requests`: what the whole fetch is expected to cost.
    FetchProgress(const core::Job* job, std::int64_t needed, std::int64_t requests, std::chrono::milliseconds spacing)
        : job_(job), reports_(job && needed >= kProgressMinPrices), needed_(needed), spacing_(spacing),
          start_(SteadyClock::now()) {
        report(requests);
    }

    bool cancelled() const { return job_ && job_->cancelled(); }
    void sent() { ++requests_; }
    // `requests_left`: what the rest is expected to cost; the time left is that many requests at the
    // spacing, or at the pace seen so far when the service answers slower than that.
    void advance(std::int64_t prices, std::int64_t requests_left) {
        fetched_ += prices;
        report(requests_left);
    }
    void finish() {
        done_ = true;
        report(0);
    }
    std::int64_t requests() const { return requests_; }
    std::int64_t fetched() const { return fetched_; }

private:
    void report(std::int64_t requests_left) const {
        if (!reports_) return;
        auto pace = std::chrono::duration_cast<std::chrono::milliseconds>(spacing_).count();
        if (requests_ > 0) {
            auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start_).count();
            pace = std::max<std::int64_t>(pace, elapsed / requests_);
        }
        job_->report(kPriceProgressEvent, Json(PriceProgress{.fetched = fetched_,
                                                            .needed = needed_,
                                                            .requests = requests_,
                                                            .eta_ms = done_ ? 0 : requests_left * pace,
                                                            .done = done_,
                                                            .cancelled = job_->cancelled()}));
    }

    const core::Job* job_;
    const bool reports_;
    const std::int64_t needed_;
    const std::chrono::milliseconds spacing_;
    const SteadyClock::time_point start_;
    std::int64_t fetched_ = 0;
    std::int64_t requests_ = 0;
    bool done_ = false;
};

// The wait comes first, the check after it: a job cancelled while it queued on the limiter sends nothing.
bool wait_to_send(state::EsiClient& esi, FetchProgress& progress) {
    if (progress.cancelled()) return false;
    // The limiter lets everyone through at once while the program leaves; nothing is sent then.
    if (!esi.rate_limit_wait()) return false;
    if (progress.cancelled()) return false;
    progress.sent();
    return true;
}

// Requests that in a row got no answer (refused, cut, timed out, a server error, a body that is not the
// service's): the host is down, and the rest of the fetch would only wait out the spacing to fail the same way,
// so it is not sent. A streak that has already taken this long stops too: two time-outs are enough.
constexpr int kUnreachableAfter = 3;
constexpr auto kUnreachableWithin = std::chrono::seconds(8);

bool reaches_no_host(util::http::FailureKind kind) {
    using util::http::FailureKind;
    return kind == FailureKind::Connect || kind == FailureKind::Timeout || kind == FailureKind::Dropped;
}

// Why a market request brought no price, in the words of the note the user reads.
struct Trouble {
    enum Kind { Refused, Cut, TimedOut, ServerError, NotTheFormat, Refusal } kind = Refused;
    long status = 0;
    std::string text;  // the full error, kept as the note's detail

    // A server error or an unreadable body means as little as no answer: the service is not serving.
    bool no_answer() const { return kind != Refusal; }
};

Trouble transport_trouble(const util::http::Failure& failure, std::string text) {
    using util::http::FailureKind;
    if (failure.kind == FailureKind::Timeout) return {Trouble::TimedOut, 0, std::move(text)};
    if (failure.kind == FailureKind::Dropped) return {Trouble::Cut, 0, std::move(text)};
    if (reaches_no_host(failure.kind)) return {Trouble::Refused, 0, std::move(text)};
    return {Trouble::Refusal, 0, std::move(text)};
}

Trouble status_trouble(long status, std::string text) {
    return {status >= 500 ? Trouble::ServerError : Trouble::Refusal, status, std::move(text)};
}

// How many of the failed types the user asked for, and how many beside them: "500 种物品及 59 种精炼产物".
std::string failed_count_text(const std::vector<std::int64_t>& failed, const PriceQuery& query) {
    std::size_t side = 0;
    if (query.side_types)
        side = static_cast<std::size_t>(std::count_if(failed.begin(), failed.end(), [&](std::int64_t id) { return query.side_types->contains(id); }));
    const std::string side_text = std::to_string(side) + " 种" + std::string(query.side_name);
    const std::size_t own = failed.size() - side;
    if (side == 0) return std::to_string(own) + " 种物品";
    if (own == 0) return side_text;
    return std::to_string(own) + " 种物品及 " + side_text;
}

// The note of a fetch in which the `failed` types got no new price: which service, what it did, what was kept.
std::string trouble_note(const std::string& service, const std::string& base, const Trouble& trouble,
                         const std::string& failed, bool stopped, bool some_came) {
    const std::string named = service + "（" + base + "）";
    std::string lead;
    switch (trouble.kind) {
        // A Latin name stands apart from the Chinese before it: "无法连接 ceve-market 市场统计".
        case Trouble::Refused: lead = std::string("无法连接") + (std::isalpha(static_cast<unsigned char>(named.front())) ? " " : "") + named; break;
        case Trouble::Cut: lead = named + "连接中断（未收到完整回复）"; break;
        case Trouble::TimedOut: lead = named + "无应答（超时）"; break;
        case Trouble::ServerError: lead = named + "不可用（HTTP " + std::to_string(trouble.status) + "）"; break;
        case Trouble::NotTheFormat: lead = named + "返回的内容无法识别"; break;
        case Trouble::Refusal:
            lead = named + "出错" + (trouble.status ? "（HTTP " + std::to_string(trouble.status) + "）" : std::string());
            break;
    }
    std::string note = lead + "：" + (stopped ? "已停止取价，" : "") + failed + "未取到新价格";
    note += some_came ? "（已取得的价格已保存），请稍后再试" : "，请稍后再试";
    return util::with_detail(note, trouble.text);
}

// "3 分钟前": how long ago a price was fetched or a request failed.
std::string age_text(std::int64_t seconds) {
    if (seconds < 60) return "不到 1 分钟前";
    if (seconds < 3600) return std::to_string(seconds / 60) + " 分钟前";
    if (seconds < 86400) return std::to_string(seconds / 3600) + " 小时前";
    return std::to_string(seconds / 86400) + " 天前";
}

constexpr const char* kEsiService = "游戏 API 市场接口";
constexpr const char* kMarketStatService = "ceve-market 市场统计";

std::expected<std::optional<OrderTotals>, Trouble> fetch_type_orders(state::EsiClient& esi,
                                                                     const state::EsiEndpoint& endpoint,
                                                                     std::int64_t region_id, std::int64_t type_id,
                                                                     FetchProgress& progress) {
    const std::string& base = endpoint.base_url;
    OrderTotals totals;
    for (std::uint32_t page = 1;; ++page) {
        if (!wait_to_send(esi, progress)) return std::optional<OrderTotals>{};
        // order_type=all: both sides of the book in one request.
        auto path = "/markets/" + std::to_string(region_id) + "/orders/?order_type=all&type_id=" + std::to_string(type_id) +
                    "&page=" + std::to_string(page);
        auto response = esi.client().perform(
            {.url = state::build_esi_url(endpoint, path), .max_body_bytes = kOrderPageMaxBytes});
        if (!response)
            return std::unexpected(transport_trouble(response.error(), "市场接口请求失败（" + base + "）：" + response.error().text));
        if (response->status < 200 || response->status > 299) {
            if (response->status == 503)
                return std::unexpected(status_trouble(503, "市场接口不可用（HTTP 503）：" + base));
            return std::unexpected(status_trouble(
                response->status, "市场接口返回状态码 " + std::to_string(response->status) + "（" + base + "）"));
        }
        auto pages = page_count(*response);
        if (auto added = add_order_page(response->body, totals); !added)
            return std::unexpected(Trouble{Trouble::NotTheFormat, 0, "ESI 响应解析失败：" + added.error()});
        if (page >= pages || page >= esi.max_pages()) break;
    }
    return std::optional<OrderTotals>(totals);
}

struct MarketFetch {
    std::vector<PriceRecord> fetched;
    std::vector<std::int64_t> asked;   // the types whose answer came whole
    std::vector<std::int64_t> failed;  // the types whose fetch failed or was not sent after the host went down
    bool cancelled = false;
    bool stopped = false;                  // the host gave no answer several times in a row: the rest not asked
    std::optional<Trouble> trouble;        // the last failure, for the note
};

// One type after the other, up to `max_pages` order pages each. A type whose fetch fails gets no record
// here: the resolver answers it from the cache, so a failure is never stored as a fresh zero price. After
// `kUnreachableAfter` types in a row whose host gave no answer, or such a streak of `kUnreachableWithin`,
// the rest fail unasked.
MarketFetch fetch_prices_from_esi(state::EsiClient& esi, const state::EsiEndpoint& endpoint, std::int64_t region_id,
                                  const std::vector<std::int64_t>& ids, const util::Clock& clock,
                                  FetchProgress& progress) {
    MarketFetch out;
    int no_answer_in_row = 0;
    std::chrono::steady_clock::time_point streak_start;
    for (std::size_t i = 0; i < ids.size(); ++i) {
        const auto id = ids[i];
        const auto started = std::chrono::steady_clock::now();
        auto totals = fetch_type_orders(esi, endpoint, region_id, id, progress);
        if (totals && !*totals) {
            out.cancelled = true;
            break;
        }
        if (!totals) {
            log::warn("[warn]", "抓取价格失败 type_id=" + std::to_string(id) + ": " + totals.error().text);
            out.failed.push_back(id);
            if (totals.error().no_answer()) {
                if (no_answer_in_row++ == 0) streak_start = started;
            } else {
                no_answer_in_row = 0;
            }
            out.trouble = std::move(totals.error());
            const bool host_down = no_answer_in_row >= kUnreachableAfter ||
                                   (no_answer_in_row > 0 && std::chrono::steady_clock::now() - streak_start >= kUnreachableWithin);
            if (host_down && i + 1 < ids.size()) {
                out.failed.insert(out.failed.end(), ids.begin() + static_cast<std::ptrdiff_t>(i + 1), ids.end());
                out.stopped = true;
                break;
            }
        } else {
            no_answer_in_row = 0;
            const OrderTotals& t = **totals;
            out.asked.push_back(id);
            out.fetched.push_back({
                .type_id = id,
                .region_id = region_id,
                .buy_max = t.buy_max,
                .sell_min = t.sell_min,
                .order_count = t.buy_orders + t.sell_orders,
                .buy_volume = t.buy_volume,
                .sell_volume = t.sell_volume,
                .buy_orders = t.buy_orders,
                .sell_orders = t.sell_orders,
                .fetched_at = clock.now_unix(),
            });
        }
        // A type costs as many pages as the ones before it did, on average.
        const auto done = static_cast<std::int64_t>(i + 1);
        const auto per_type = std::max<std::int64_t>(1, (progress.requests() + done - 1) / done);
        progress.advance(1, per_type * static_cast<std::int64_t>(ids.size() - i - 1));
    }
    return out;
}

// ---- the market-statistics service of the Chinese servers ----

void read_marketstat_reply(std::string_view body, std::int64_t system_id, std::int64_t fetched_at,
                           std::vector<PriceRecord>& out) {
    constexpr std::string_view kTypeOpen = "<type id=\"";
    auto start = body.find(kTypeOpen);
    while (start != std::string_view::npos) {
        auto from = start + kTypeOpen.size();
        auto next = body.find(kTypeOpen, from);
        auto piece = body.substr(from, next == std::string_view::npos ? std::string_view::npos : next - from);
        start = next;

        auto quote = piece.find('"');
        if (quote == std::string_view::npos) continue;
        auto id = util::parse_i64(util::trim_unicode(piece.substr(0, quote)));
        if (!id) continue;
        out.push_back({
            .type_id = *id,
            .region_id = system_id,
            .buy_max = xml_tag_text(piece, "buy", "max").value_or(0),
            .sell_min = xml_tag_text(piece, "sell", "min").value_or(0),
            .order_count = kMarketStatMarker,
            .buy_volume = util::saturating_i64(xml_tag_text(piece, "buy", "volume").value_or(0)),
            .sell_volume = util::saturating_i64(xml_tag_text(piece, "sell", "volume").value_or(0)),
            .fetched_at = fetched_at,
        });
    }
}

// 20 types per request, priced in the valuation system. An answer that refuses the request fails the whole
// branch; a host that gives no answer, a server error, a reply that is not market statistics and a cancel
// stop the fetch and keep the batches answered before them.
Result<MarketFetch> fetch_prices_from_marketstat(state::EsiClient& esi, const state::ServerProfile& profile,
                                                 std::int64_t working_region, const std::vector<std::int64_t>& ids,
                                                 const util::Clock& clock, FetchProgress& progress) {
    constexpr auto kBatch = static_cast<std::size_t>(kMarketStatBatch);
    const std::string base = esi.market_xml_base_url(profile.market_base_url);
    const std::int64_t system_id = profile.star_system_id ? *profile.star_system_id
                                   : working_region < 10000001 ? working_region
                                                               : 30001363;
    MarketFetch out;
    for (std::size_t first = 0; first < ids.size(); first += kBatch) {
        if (!wait_to_send(esi, progress)) {
            out.cancelled = true;
            break;
        }
        const std::size_t last = std::min(ids.size(), first + kBatch);
        std::string url = base + "/marketstat?usesystem=" + std::to_string(system_id);
        for (std::size_t i = first; i < last; ++i) url += "&typeid=" + std::to_string(ids[i]);
        auto response = esi.client().perform({.url = url, .max_body_bytes = kMarketStatMaxBytes});
        std::optional<Trouble> trouble;
        if (!response) {
            trouble = transport_trouble(response.error(), "ceve-market 请求失败（" + base + "）：" + response.error().text);
        } else if (response->status < 200 || response->status > 299) {
            trouble = status_trouble(response->status,
                                     "ceve-market 返回状态码 " + std::to_string(response->status) + "（" + base + "）");
        } else if (response->body.find("<marketstat") == std::string::npos) {
            trouble = Trouble{Trouble::NotTheFormat, 0, "ceve-market 响应不是市场统计数据（" + base + "）"};
        }
        if (trouble) {
            if (!trouble->no_answer()) return Err(trouble->text);
            out.failed.insert(out.failed.end(), ids.begin() + static_cast<std::ptrdiff_t>(first), ids.end());
            out.stopped = last < ids.size();
            out.trouble = std::move(trouble);
            break;
        }
        read_marketstat_reply(response->body, system_id, clock.now_unix(), out.fetched);
        out.asked.insert(out.asked.end(), ids.begin() + first, ids.begin() + last);
        progress.advance(static_cast<std::int64_t>(last - first),
                         static_cast<std::int64_t>((ids.size() - last + kBatch - 1) / kBatch));
    }
    return out;
}

// ---- the resolver's database steps ----

PriceRecord read_price_row(const util::sqlite::Statement& row) {
    return {
        .type_id = row.i64(0),
        .region_id = row.i64(1),
        .buy_max = row.f64(2),
        .sell_min = row.f64(3),
        .order_count = row.i64(4),
        .buy_volume = row.i64(5),
        .sell_volume = row.i64(6),
        .buy_orders = row.i64(7),
        .sell_orders = row.i64(8),
        .fetched_at = row.i64(9),
    };
}

// The cached row of any age, or a zero record with `fetched_at` 0, for each id in order.
// A type the market could not be asked for, or failed for, keeps its cached row of any age; without one it has
// no record, as a type with no price: a price that did not come is never a record of zeros.
Result<void> append_cached(state::CacheDb& db, const std::vector<std::int64_t>& ids, std::int64_t region_id,
                           std::vector<PriceRecord>& out) {
    auto cached = TRY(load_cached_prices(db, ids, region_id));
    for (auto id : ids)
        if (auto it = cached.find(id); it != cached.end()) out.push_back(it->second);
    return {};
}

// Records in request order: each type at the position of its last occurrence, stable, unrequested last.
void sort_in_request_order(std::vector<PriceRecord>& records, const std::vector<std::int64_t>& ids) {
    std::unordered_map<std::int64_t, std::size_t> position;
    for (std::size_t i = 0; i < ids.size(); ++i) position[ids[i]] = i;
    auto rank = [&](const PriceRecord& r) {
        auto it = position.find(r.type_id);
        return it == position.end() ? ids.size() : it->second;
    };
    std::stable_sort(records.begin(), records.end(), [&](const auto& a, const auto& b) { return rank(a) < rank(b); });
}

// Every priced record into its 15-minute bucket, a later record of a bucket replacing the values. A
// failure stops the writing where it happened; the rows before it are kept, and the call goes on.
void write_price_history(state::CacheDb& db, const std::vector<PriceRecord>& records) {
    auto conn = db.lock();
    util::sqlite::Transaction tx(*conn);
    if (!tx.begun()) return;
    {
        auto stmt = conn->cached(kUpsertHistory);
        if (!stmt) return;
        for (const auto& r : records) {
            if (!(r.buy_max > 0 || r.sell_min > 0)) continue;
            (*stmt)->bind(1, r.type_id).bind(2, r.region_id).bind(3, history_bucket(r.fetched_at)).bind(4, r.buy_max);
            (*stmt)->bind(5, r.sell_min).bind(6, r.buy_volume).bind(7, r.sell_volume).bind(8, r.order_count);
            auto done = (*stmt)->run();
            (*stmt)->reset();
            if (!done) break;
        }
    }
    (void)tx.commit();
}

}  // namespace

std::optional<double> xml_tag_text(std::string_view text, std::string_view outer, std::string_view inner) {
    auto find_between = [](std::string_view in, std::string_view name) -> std::optional<std::string_view> {
        auto open = "<" + std::string(name) + ">";
        auto close = "</" + std::string(name) + ">";
        auto begin = in.find(open);
        if (begin == std::string_view::npos) return std::nullopt;
        begin += open.size();
        auto end = in.find(close, begin);
        if (end == std::string_view::npos) return std::nullopt;
        return in.substr(begin, end - begin);
    };
    auto section = find_between(text, outer);
    if (!section) return std::nullopt;
    auto value = find_between(*section, inner);
    if (!value) return std::nullopt;
    return util::parse_f64(util::trim_unicode(*value));
}

Result<std::unordered_map<std::int64_t, PriceRecord>> load_cached_prices(state::CacheDb& db, const std::vector<std::int64_t>& type_ids,
                                                                        std::int64_t region_id) {
    std::unordered_map<std::int64_t, PriceRecord> rows;
    if (type_ids.empty()) return rows;
    auto conn = db.lock();
    auto stmt = TRY(conn->cached(kSelectCachedPrices));
    stmt->bind(1, region_id).bind(2, json_id_list(type_ids));
    for (;;) {
        auto row = TRY(stmt->step());
        if (!row) break;
        auto record = read_price_row(*stmt);
        rows.emplace(record.type_id, record);
    }
    return rows;
}

Result<std::optional<PriceRecord>> load_cached_price(state::CacheDb& db, std::int64_t type_id, std::int64_t region_id) {
    auto rows = TRY(load_cached_prices(db, {type_id}, region_id));
    if (rows.empty()) return std::optional<PriceRecord>{};
    return std::optional<PriceRecord>(rows.begin()->second);
}

Result<std::size_t> store_prices(state::CacheDb& db, const std::vector<PriceRecord>& records) {
    if (records.empty()) return 0;
    auto conn = db.lock();
    util::sqlite::Transaction tx(*conn);
    if (auto begun = tx.begun(); !begun) return Err(begun.error());
    {
        auto stmt = TRY(conn->cached(kUpsertPrice));
        for (const auto& r : records) {
            stmt->bind(1, r.type_id).bind(2, r.region_id).bind(3, r.buy_max).bind(4, r.sell_min).bind(5, r.order_count);
            stmt->bind(6, r.buy_volume).bind(7, r.sell_volume).bind(8, r.buy_orders).bind(9, r.sell_orders);
            stmt->bind(10, r.fetched_at);
            auto done = stmt->run();
            stmt->reset();
            TRY(std::move(done));

        }
    }
    if (auto committed = tx.commit(); !committed) return Err(committed.error());
    return records.size();
}

Result<std::unordered_map<std::int64_t, double>> load_manual_prices(state::CacheDb& db) {
    auto conn = db.lock();
    auto stmt = TRY(conn->cached(kSelectManualPrices));
    std::unordered_map<std::int64_t, double> prices;
    for (;;) {
        auto row = TRY(stmt->step());
        if (!row) break;
        prices[stmt->i64(0)] = stmt->f64(1);
    }
    return prices;
}

Result<std::vector<PriceRecord>> fetch_market_prices(state::AppState& state, std::int64_t region_id,
                                                     const std::vector<std::int64_t>& type_ids, PriceQuery query) {
    // One copy of the profile for the whole call: its database, its API base and data source, its market
    // service, even when the user switches servers while the call runs.
    const auto profile = state::current_server_profile(state);
    const auto endpoint = state::esi_endpoint(state.settings, profile.id);
    auto opened = TRY(state::open_cache_db(state, profile.sde_tag));
    state::CacheDb& db = *opened;
    const std::int64_t now = state.clock.now_unix();
    const std::string server(state::server_id_text(profile.id));

    // The market statistics price by system, not region: on those servers everything is keyed by the
    // valuation system, whatever region the caller named.
    const bool by_system = profile.data_source == state::MarketDataSource::CeveMarket && profile.star_system_id;
    const std::int64_t region = by_system ? *profile.star_system_id : region_id;

    std::vector<PriceRecord> result;
    if (type_ids.empty()) return result;
    PriceOutcome ignored;
    PriceOutcome& outcome = query.outcome ? *query.outcome : ignored;

    auto manual = TRY(load_manual_prices(db));
    std::unordered_map<std::int64_t, PriceRecord> cached;
    if (!query.force) {
        auto rows = TRY(load_cached_prices(db, type_ids, region));
        cached = std::move(rows);
    }

    std::vector<std::int64_t> missing;
    result.reserve(type_ids.size());
    for (auto id : type_ids) {
        if (auto m = manual.find(id); m != manual.end()) {
            result.push_back({id, region, m->second, m->second, kManualPriceMarker, 0, 0, 0, 0, now});
            continue;
        }
        if (auto c = cached.find(id); c != cached.end() && now - c->second.fetched_at <= query.max_age_s) {
            result.push_back(c->second);
            if (outcome.cached_count++ == 0 || c->second.fetched_at < outcome.cached_at) outcome.cached_at = c->second.fetched_at;
            continue;
        }
        if (!query.force && profile.market_available) {
            if (auto asked = state.no_prices.asked_at(server, region, id, now)) {
                outcome.no_price.push_back(id);
                if (outcome.not_asked.empty() || *asked < outcome.not_asked_since) outcome.not_asked_since = *asked;
                outcome.not_asked.push_back(id);
                continue;
            }
        }
        missing.push_back(id);
    }

    if (!missing.empty()) {
        // A type asked twice costs one request: the second occurrence gets a copy of the record.
        std::vector<std::int64_t> distinct;
        {
            std::unordered_set<std::int64_t> seen;
            for (auto id : missing)
                if (seen.insert(id).second) distinct.push_back(id);
        }
        auto keep_fetched = [&](MarketFetch& fetch) -> Result<void> {
            std::unordered_map<std::int64_t, const PriceRecord*> by_id;
            for (auto& r : fetch.fetched) {
                r.region_id = region;
                by_id[r.type_id] = &r;
            }
            TRY(store_prices(db, fetch.fetched));
            for (auto id : fetch.asked) {
                auto it = by_id.find(id);
                if (it == by_id.end() || !(it->second->buy_max > 0 || it->second->sell_min > 0)) {
                    state.no_prices.remember(server, region, id, now);
                    outcome.no_price.push_back(id);
                } else {
                    state.no_prices.forget(server, region, id);
                }
            }
            result.insert(result.end(), fetch.fetched.begin(), fetch.fetched.end());
            std::unordered_set<std::int64_t> first_seen;
            for (auto id : missing) {
                auto it = by_id.find(id);
                if (it != by_id.end() && !first_seen.insert(id).second) result.push_back(*it->second);
            }
            outcome.failed.insert(outcome.failed.end(), fetch.failed.begin(), fetch.failed.end());
            std::unordered_set<std::int64_t> failed(fetch.failed.begin(), fetch.failed.end());
            std::vector<std::int64_t> from_cache;
            for (auto id : missing)
                if (failed.contains(id)) from_cache.push_back(id);
            if (!from_cache.empty()) TRY(append_cached(db, from_cache, region, result));
            return {};
        };

        const bool asks_market = profile.market_available || query.force;
        const bool by_batches = profile.data_source == state::MarketDataSource::CeveMarket;
        const auto needed = asks_market ? static_cast<std::int64_t>(distinct.size()) : 0;
        FetchProgress progress(core::current_job(), needed, by_batches ? (needed + kMarketStatBatch - 1) / kMarketStatBatch : needed,
                               state.esi.options().min_interval);
        bool cancelled = false;
        Result<void> done;
        // What went wrong, for the note: the service, its base, the last failure, and whether it stopped early.
        std::optional<Trouble> trouble;
        bool stopped = false;
        std::string service = kEsiService;
        std::string base = endpoint.base_url;
        if (!asks_market) {
            done = append_cached(db, missing, region, result);
        } else if (by_batches) {
            service = kMarketStatService;
            base = state.esi.market_xml_base_url(profile.market_base_url);
            auto fetched = fetch_prices_from_marketstat(state.esi, profile, region, distinct, state.clock, progress);
            if (fetched) {
                cancelled = fetched->cancelled;
                trouble = fetched->trouble;
                stopped = fetched->stopped;
                done = keep_fetched(*fetched);
            } else {
                log::warn("[warn]", "市场接口失败，回退本地缓存：" + fetched.error());
                trouble = Trouble{Trouble::Refusal, 0, fetched.error()};
                outcome.failed.insert(outcome.failed.end(), distinct.begin(), distinct.end());
                done = append_cached(db, missing, region, result);
            }
        } else {
            auto fetched = fetch_prices_from_esi(state.esi, endpoint, region, distinct, state.clock, progress);
            cancelled = fetched.cancelled;
            trouble = fetched.trouble;
            stopped = fetched.stopped;
            done = keep_fetched(fetched);
        }
        progress.finish();
        // Whatever the count: one type of two that got no answer is told as plainly as five hundred.
        if (trouble && !outcome.failed.empty()) {
            const bool some_came = outcome.failed.size() < distinct.size();
            outcome.market_note =
                trouble_note(service, base, *trouble, failed_count_text(outcome.failed, query), stopped, some_came);
            log::warn("[warn]", *outcome.market_note);
            // The lead only (the service, its host and what it did): the counts belong to this call.
            state.market_health.failed(server, now, outcome.market_note->substr(0, outcome.market_note->find("：")));
        } else if (asks_market && !cancelled) {
            state.market_health.answered(server);
        }
        if (!done) return Err(done.error());
        if (cancelled) return Err(kPriceJobCancelled);
    }

    // Prices the cache answered without asking a service that failed when last asked: said so, with their age.
    if (outcome.cached_count > 0 && !outcome.market_note) {
        if (auto failing = state.market_health.failing(server)) {
            outcome.cache_note = std::to_string(outcome.cached_count) + " 种物品的价格来自本地缓存（最早 " +
                                 age_text(now - outcome.cached_at) + "取得），本次未询问市场服务；上次询问时（" +
                                 age_text(now - failing->at) + "）" + failing->note;
        }
    }

    sort_in_request_order(result, type_ids);
    write_price_history(db, result);
    return result;
}

void to_json(Json& j, const PriceRecord& r) {
    auto side = [](double value) { return known_price(value) ? Json(value) : Json(nullptr); };
    j = Json::object();
    j["type_id"] = r.type_id;
    j["region_id"] = r.region_id;
    j["buy_max"] = side(r.buy_max);
    j["sell_min"] = side(r.sell_min);
    j["order_count"] = r.order_count;
    j["buy_volume"] = r.buy_volume;
    j["sell_volume"] = r.sell_volume;
    j["buy_orders"] = r.buy_orders;
    j["sell_orders"] = r.sell_orders;
    j["fetched_at"] = r.fetched_at;
}

}  // namespace orvelle::market
