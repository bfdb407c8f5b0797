/*
 * Builds the planetary reports (one character's detail, the warehouse, the dashboard) and judges
 * how evenly a list of outputs is spread. The three reports share a path: planetary_board_inputs
 * supplies planets, characters, stock and prices, these become one PlanetRow per planet, and the
 * rows are then summed by material, product or character into JSON with alerts. Nothing is kept
 * between calls. A rule runs through the sums: a figure that lacks a price is unknown, not 0, so
 * totals turn null or state how much they leave out. Materials are summed over planets before
 * being compared with stock, because the planets draw on the same stock.
 */
#include "planetary/planetary_reports.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <unordered_map>

#include "market/price_resolution.hpp"
#include "planetary/p1_stock.hpp"
#include "planetary/planetary_board.hpp"
#include "staticdata/sde_db.hpp"
#include "util/number_text.hpp"
#include "util/saturating.hpp"

namespace orvelle::planetary {
namespace {

using util::fixed;

// The line a report leads with when prices did not all come: the cache could not be read, or the market's
// note (its first line names the service, what went wrong and what was kept). None when every price came.
std::optional<std::string> price_alert(const PlanetaryBoardInputs& inputs) {
    // A cache failure goes before the market's note, and of the note only the first line is used,
    // since an alert is a single line.
    if (inputs.price_error) return "⚠ 市场价格获取失败：" + *inputs.price_error + "，价值与成本记为无价格";
    if (inputs.market_note) return "⚠ " + inputs.market_note->substr(0, inputs.market_note->find('\n'));
    return std::nullopt;
}

// The note a page shows beside its figures: the market's own, or the cache's failure.
Json price_note(const PlanetaryBoardInputs& inputs) {
    // The order is the reverse of price_alert: here the market's note wins when both are set, and
    // it is returned with all its lines.
    if (inputs.market_note) return *inputs.market_note;
    if (inputs.price_error) return "价格读取失败：" + *inputs.price_error;
    return nullptr;
}

// Money figures summed over the planets whose prices all came; a planet short of a price is counted, not
// added as if it were worth and cost nothing. The sums are unknown when no running planet is priced.
struct KnownSums {
    // Call add once per planet, then read the sums through json or profit_json; the bare fields
    // don't tell whether a planet was left out.
    double value = 0, cost = 0, tax = 0, profit = 0;
    std::int64_t unpriced_planets = 0, priced_running = 0;

    void add(const PlanetRow& row) {
        // The planet is left out of all four sums, even if some of its figures are known, so that
        // value, cost, tax and profit cover the same planets.
        if (!row.unpriced_types.empty() || !row.gross_profit) {
            ++unpriced_planets;
            return;
        }
        // An idle planet is priced trivially, so it doesn't count as evidence that the sums mean
        // something.
        if (row.runs >= 1) ++priced_running;
        value += row.output_value.value_or(0);
        cost += row.p1_cost.value_or(0);
        tax += row.customs_tax.value_or(0);
        profit += *row.gross_profit;
    }
    // With one unpriced planet and two idle ones the result is null; once a running planet is
    // priced it is the sum over the priced ones. If no planet is unpriced, a sum of 0 is a real 0
    // and is shown.
    Json json(double sum) const { return unpriced_planets > 0 && priced_running == 0 ? Json(nullptr) : Json(sum); }
    // A profit over the priced planets alone would pass for the whole one: unknown once any is left out.
    Json profit_json() const { return unpriced_planets > 0 ? Json(nullptr) : Json(profit); }
};

// An amount in the unit that fits it: 亿 from 10^8, 万 from 10^4, else ISK with cents; never "0.00 亿" for
// an amount that is not 0.
std::string amount_text(double value) {
    // The unit is picked by magnitude, so a loss is scaled like a gain of the same size.
    // 1234567890 becomes "12.35 亿 ISK" and 25000 becomes "2.50 万 ISK".
    const double m = std::fabs(value);
    const auto [scaled, unit] = m >= 1e8 ? std::pair{value / 1e8, " 亿 ISK"} : m >= 1e4 ? std::pair{value / 1e4, " 万 ISK"}
                                                                                : std::pair{value, " ISK"};
    std::string digits = fixed(scaled, 2);
    const auto point = digits.find('.');
    // Skips the minus sign when counting digits; otherwise "-123.00" would become "-,123.00".
    const std::size_t first = digits[0] == '-' ? 1 : 0;
    // Works from the decimal point to the left, so an inserted comma never shifts a position still
    // to be visited. "1234.50" gets its comma at index 1 and becomes "1,234.50".
    for (auto at = point == std::string::npos ? digits.size() : point; at > first + 3; at -= 3) digits.insert(at - 3, ",");
    return digits + unit;
}

// Joins at most `count` names; a count above the size of the list is harmless.
std::string join(const std::vector<std::string>& names, std::size_t count, const char* separator) {
    std::string out;
    for (std::size_t i = 0; i < std::min(count, names.size()); ++i) {
        if (i) out += separator;
        out += names[i];
    }
    return out;
}

std::string display_name(const P1FeedRow& feed) { return feed.name_cn ? *feed.name_cn : feed.name; }

// Level 0 allows one colony and level 5 allows six; levels outside 0 to 5 are treated as the
// nearest bound.
std::int32_t colony_limit(std::int32_t planetology) { return std::clamp(planetology, 0, 5) + 1; }

// Bars with their mean; a bar is above the mean when it is at least the mean. A mean of the known bars alone
// would pass for the mean of all: unknown once any bar is (0 without bars).
struct Bars {
    // `mean` starts as a known 0, which is the result for an empty list, and not as none.
    std::vector<P4Bar> bars;
    std::optional<double> mean = 0;
};
// Takes two passes, because no bar can be compared before the mean is settled. Values 2, 4 and 6
// give a mean of 4 with the last two marked; 2, none and 6 give no mean and no marks.
Bars make_bars(std::vector<P4Bar> bars) {
    Bars out;
    double sum = 0;
    std::size_t known = 0;
    for (const auto& b : bars)
        if (b.value) {
            sum += *b.value;
            ++known;
        }
    // The test on `known` keeps an empty list from dividing 0 by 0.
    if (known == bars.size() && known > 0) out.mean = sum / static_cast<double>(known);
    else if (!bars.empty()) out.mean.reset();
    for (auto& b : bars) b.above_mean = b.value && out.mean && *b.value >= *out.mean;
    out.bars = std::move(bars);
    return out;
}

// The need is rounded up to whole units first: 10.2 needed with 7 in stock is short of 4. A
// surplus gives 0, and saturating arithmetic keeps huge needs from overflowing.
std::int64_t ceil_shortage(double need, std::int64_t stock) {
    return std::max<std::int64_t>(util::saturating_sub(util::saturating_i64(std::ceil(need)), stock), 0);
}

// A type absent from the stock map counts as none held.
std::int64_t stock_of(const StockMap& stock, std::int64_t type_id) {
    auto it = stock.find(type_id);
    return it == stock.end() ? 0 : it->second;
}

}  // namespace

void to_json(Json& j, const BalanceAnalysis& b) {
    Json values = Json::array();
    // JSON has no NaN or infinity. Such a value goes out as null, which keeps the other values at
    // their positions.
    for (double v : b.values) values.push_back(std::isfinite(v) ? Json(v) : Json(nullptr));
    j = Json::object();
    j["values"] = std::move(values);
    j["mean"] = b.mean;
    j["std_dev"] = b.std_dev;
    j["cv"] = b.cv;
    j["level"] = b.level;
    j["level_label"] = b.level_label;
    j["advice"] = b.advice;
}

// Rates the spread by the coefficient of variation: the standard deviation divided by the size of
// the mean, so large and small outputs are judged on one scale. For 80, 100 and 120 the mean is
// 100, the deviation sqrt(800 / 3) = 16.33 and the cv 0.163, which is a slight imbalance.
BalanceAnalysis p4_balance(const std::vector<double>& values) {
    BalanceAnalysis b;
    b.values = values;
    if (!values.empty()) {
        const double n = static_cast<double>(values.size());
        double sum = 0;
        for (double v : values) sum += v;
        b.mean = sum / n;
        double squares = 0;
        for (double v : values) squares += (v - b.mean) * (v - b.mean);
        // Divides by n and not by n - 1: the values are the whole set to be judged, not a sample
        // of it. A single finite value thus gives 0.
        b.std_dev = std::sqrt(squares / n);
        // A mean of about 0 can't be divided by, so the cv is set to 0. For outputs that are all 0
        // this would read as balanced, which is why the branches below test all_zero before any
        // limit.
        b.cv = std::fabs(b.mean) < 1e-12 ? 0 : b.std_dev / std::fabs(b.mean);
    }
    // A spread needs two values to compare: none or one is no verdict at all, whatever the arithmetic gives;
    // nor are outputs that are all 0, where nothing is made to be balanced.
    const bool all_zero = std::all_of(values.begin(), values.end(), [](double v) { return v == 0; });
    if (values.size() < 2) {
        b.level = values.empty() ? "no_data" : "insufficient_data";
        b.level_label = values.empty() ? "无数据" : "数据不足";
        b.advice = values.empty() ? "没有数据，无法判断是否均衡。" : "只有 1 个数据，至少需要 2 个才能比较是否均衡。";
    } else if (all_zero) {
        b.level = "no_output";
        b.level_label = "无产出";
        b.advice = "各项产出都是 0，没有可比较的产出，无法判断是否均衡。";
    } else if (b.cv < 0.15) {
        b.level = "balanced";
        b.level_label = "均衡";
        b.advice = "各行星产出均衡，P4 生产链供给稳定，可维持当前搭配。";
    } else if (b.cv <= 0.35) {
        // Both ends belong to this level: a cv of exactly 0.15 is no longer balanced, and one of
        // exactly 0.35 is not yet unbalanced.
        b.level = "slight_imbalance";
        b.level_label = "轻度不均";
        b.advice = "存在轻度不均衡（CV=" + fixed(b.cv, 3) + "），建议微调低产出行星的采集效率，或少量增加该星球的 P1 产能。";
    } else {  // a cv that is not a number lands here too
        b.level = "unbalanced";
        b.level_label = "明显失衡";
        b.advice = "⚠ 建议调整 P4 分布：当前 CV=" + fixed(b.cv, 3) + " 偏高（标准差 " + fixed(b.std_dev, 2) + " / 平均值 " +
                   fixed(b.mean, 2) + "），部分 P1 供过于求、部分严重不足，会成为产能瓶颈。建议优先补足产出最低的行星。";
    }
    return b;
}

// Loads the inputs of the whole board and keeps one character's planets. Each planet gives a row;
// the feeds of all rows are then merged by type into one list of requirements, which is compared
// with the stock only after the merge.
Result<Json> get_character_planetary_detail(core::CommandContext& ctx) {
    auto character_id = TRY(ctx.args.i64("characterId"));
    auto region = TRY(ctx.args.i64("regionId"));
    auto with_price = TRY(ctx.args.opt_boolean("withPrice")).value_or(true);
    auto& sde = ctx.sde();
    auto inputs = TRY(planetary_board_inputs(sde, ctx.app(), region, with_price));
    auto owner = inputs.characters.find(character_id);
    // An unknown id is an error, while a known character without planets still gets a report, with
    // empty lists and a hint among the alerts.
    if (owner == inputs.characters.end()) return Err("未找到角色 id=" + std::to_string(character_id));
    const auto& character = owner->second;

    std::vector<PlanetRow> rows;
    for (const auto& planet : inputs.planets)
        if (planet.character_id == character_id)
            rows.push_back(TRY(compute_planet_rows(inputs.recipes, sde, planet, character.name, inputs.stock, inputs.prices)));

    std::int64_t total_output = 0;
    KnownSums totals;
    std::vector<P4Bar> bars;
    // Requirements in order of first appearance; equal volumes keep that order (the sort is stable).
    std::vector<P1FeedRow> requirements;
    std::unordered_map<std::int64_t, std::size_t> requirement_at;
    for (const auto& row : rows) {
        total_output = util::saturating_add(total_output, row.output_qty);
        totals.add(row);
        // Names the bar after the product if there is one, else after the planet. The dashboard's
        // bars prefer the planet's own name.
        std::string label = row.product_name_cn ? *row.product_name_cn
                            : !row.product_name.empty() ? row.product_name : row.name;
        bars.push_back({std::move(label), static_cast<double>(row.output_qty), false});
        for (const auto& feed : row.p1_feeds) {
            // Remembers an index and not a pointer, because `requirements` may move its elements
            // when it grows.
            auto [it, inserted] = requirement_at.try_emplace(feed.type_id, requirements.size());
            if (inserted) {
                // Only what belongs to the type is copied from its first feed; the amounts start
                // at 0 and are added below, for this feed as for the later ones.
                P1FeedRow first;
                first.type_id = feed.type_id;
                first.name = feed.name;
                first.name_cn = feed.name_cn;
                first.unit_volume = feed.unit_volume;
                // Copied once and never summed. Two planets needing 40 and 60 with 80 in stock are
                // short of 20 together; counting the 80 twice would hide that.
                first.stock = feed.stock;
                first.unit_price = feed.unit_price;
                // Starts as a known 0, so that the first add_known has a sum to add to.
                first.cost = 0.0;
                requirements.push_back(std::move(first));
            }
            auto& r = requirements[it->second];
            r.quantity_per_run += feed.quantity_per_run;
            r.total_quantity += feed.total_quantity;
            r.total_volume += feed.total_volume;
            r.cost = add_known(r.cost, feed.cost);
        }
    }
    double p1_total_volume = 0;
    for (auto& r : requirements) {
        // Has to wait until all planets are merged: shortages worked out per planet would each set
        // the full stock against one part of the need.
        r.shortage = ceil_shortage(r.total_quantity, r.stock);
        // Per single run of all the character's planets together, unlike a planet's own lines.
        r.rounds_supported = r.quantity_per_run > 0 ? static_cast<double>(r.stock) / r.quantity_per_run : 0;
        p1_total_volume += r.total_volume;
    }
    // Largest volume first, which puts the bulkiest materials at the top.
    std::stable_sort(requirements.begin(), requirements.end(),
                     [](const P1FeedRow& a, const P1FeedRow& b) { return a.total_volume > b.total_volume; });
    auto chart = make_bars(std::move(bars));

    const std::int32_t max_colonies = colony_limit(character.skill_planetology);
    std::vector<std::string> alerts;
    if (auto line = price_alert(inputs)) alerts.push_back(std::move(*line));
    if (rows.empty()) alerts.push_back("ℹ 该角色尚无行星 —— 点击「新增行星」开始配置");
    if (static_cast<std::int64_t>(max_colonies) < static_cast<std::int64_t>(rows.size()))
        alerts.push_back("⚠ 行星数 " + std::to_string(rows.size()) + " 超过可殖民上限 " + std::to_string(max_colonies) +
                         "（行星统筹 " + std::to_string(character.skill_planetology) + " 级）");
    // An idle planet (fed, runs 0) needs no feed, so it is not short of any.
    auto short_planets = std::count_if(rows.begin(), rows.end(),
                                       [](const PlanetRow& r) { return (!r.has_feeds || r.runs >= 1) && r.p1_exhaust_runs < 1; });
    if (short_planets > 0) alerts.push_back("⛔ " + std::to_string(short_planets) + " 颗行星的 P1 投料不足 1 轮");

    Json out = Json::object();
    out["character_id"] = character_id;
    out["character_name"] = character.name;
    out["skill_planetology"] = character.skill_planetology;
    out["max_colonies"] = max_colonies;
    out["planet_count"] = static_cast<std::int64_t>(rows.size());
    out["planets"] = rows;
    out["total_output"] = total_output;
    // The planets whose prices all came; the others are counted in `unpriced_planets`.
    out["total_profit"] = totals.profit_json();
    out["total_value"] = totals.json(totals.value);
    out["total_cost"] = totals.json(totals.cost);
    out["total_tax"] = totals.json(totals.tax);
    out["unpriced_planets"] = totals.unpriced_planets;
    out["p4_bars"] = chart.bars;
    out["p4_bar_mean"] = chart.mean;
    out["p1_requirements"] = requirements;
    out["p1_total_volume"] = p1_total_volume;
    out["alerts"] = alerts;
    out["market_note"] = price_note(inputs);
    return out;
}

// Sums what one round of all running planets consumes, type by type, and sets it against the
// stock: how many rounds and days it lasts, what is missing for one round and what that would
// cost. The rows are ordered before the chart is built, so both list the materials in the same
// order.
Result<Json> get_planetary_warehouse(core::CommandContext& ctx) {
    auto region = TRY(ctx.args.i64("regionId"));
    auto with_price = TRY(ctx.args.opt_boolean("withPrice")).value_or(true);
    auto& sde = ctx.sde();
    auto& state = ctx.app();
    auto inputs = TRY(planetary_board_inputs(sde, state, region, with_price));
    auto rows = TRY(warehouse_planet_rows(inputs, sde));

    double round_hours = 0;
    // The slowest planet sets the length of a round. Rows without a usable batch time (NaN) are
    // passed over.
    for (const auto& row : rows)
        if (!std::isnan(row.batch_hours)) round_hours = std::max(round_hours, row.batch_hours);
    // Batches of 24 and 48 hours make a round of 2 days, so 3 rounds last 6 days. Without any
    // batch time a round counts as one day.
    const double days_per_round = round_hours > 0 ? round_hours / 24 : 1;

    std::map<std::int64_t, double> need;
    for (const auto& row : rows) {
        // An idle planet consumes nothing in this round. A planet with 3 runs at 40 units each
        // adds 120.
        if (row.runs < 1) continue;
        for (const auto& feed : row.p1_feeds) need[feed.type_id] += static_cast<double>(row.runs) * feed.quantity_per_run;
    }

    // The board fetched every type these rows need: its quotes serve here, rather than a second fetch that,
    // with the market down, would wait for the same failure twice.
    struct Line {
        // The rounds and the label are kept beside the JSON because the sort and the chart need
        // them as plain values.
        Json json;
        double rounds = 0;
        std::string label;
    };
    std::vector<Line> lines;
    double total_buy_value = 0;
    std::int64_t critical = 0, low = 0, ok = 0;
    // Rows whose shortfall has no price: their cost is unknown and the total leaves them out.
    std::vector<std::string> unpriced_names;
    std::int64_t priced_shortfalls = 0;
    const auto price_json = [](double v) { return v > 0 ? Json(v) : Json(nullptr); };
    for (const auto& [type_id, quantity] : need) {
        // Also keeps the division by `quantity` below away from 0.
        if (quantity <= 0) continue;
        auto type = TRY(type_name_or_fallback(inputs.recipes.memo, sde, type_id));
        const std::int64_t stock = stock_of(inputs.stock, type_id);
        const std::int64_t shortage = ceil_shortage(quantity, stock);
        const double rounds = static_cast<double>(stock) / quantity;
        auto quote = inputs.quotes.find(type_id);
        // A missing quote becomes 0 on both sides, and 0 stands for "no price" from here on;
        // price_json turns it into null for output.
        const double buy_price = quote == inputs.quotes.end() ? 0 : quote->second.first;
        const double sell_price = quote == inputs.quotes.end() ? 0 : quote->second.second;
        // The sell price values the shortfall if there is one, the buy price otherwise; with
        // neither, `unit` is 0 and the cost unknown.
        const double unit = sell_price > 0 ? sell_price : buy_price;
        // The limits are 1 and 3 rounds, with exactly 1 being low and exactly 3 being ok. A stock
        // of 250 for a need of 100 gives 2.5 rounds: low, though nothing is short for the single
        // round that `shortage` covers.
        std::string urgency = rounds < 1 ? "critical" : rounds < 3 ? "low" : "ok";
        (urgency == "critical" ? critical : urgency == "low" ? low : ok) += 1;
        std::string label = type.name_cn ? *type.name_cn : type.name;
        // Nothing to buy costs nothing, priced or not; a shortfall without a price costs an unknown amount.
        Json buy_value = shortage == 0 ? Json(0.0) : unit > 0 ? Json(static_cast<double>(shortage) * unit) : Json(nullptr);
        // A shortfall lands either in the total or in the list of unpriced names; rows without one
        // touch neither. The alerts and total_buy_value depend on this split.
        if (shortage > 0 && unit > 0) {
            total_buy_value += static_cast<double>(shortage) * unit;
            ++priced_shortfalls;
        } else if (shortage > 0) {
            unpriced_names.push_back(label);
        }

        Json j = Json::object();
        j["type_id"] = type_id;
        j["name"] = type.name;
        j["name_cn"] = type.name_cn;
        j["need_per_round"] = quantity;
        j["stock"] = stock;
        j["shortage"] = shortage;
        j["buy_value"] = std::move(buy_value);
        j["rounds_supported"] = rounds;
        j["days_supported"] = rounds * days_per_round;
        j["urgency"] = urgency;
        j["buy_price"] = price_json(buy_price);
        j["sell_price"] = price_json(sell_price);
        j["unit_volume"] = type.volume;
        j["shortage_volume"] = static_cast<double>(shortage) * type.volume;
        lines.push_back({std::move(j), rounds, std::move(label)});
    }
    // Fewest rounds first; equal rounds keep type id order, and a count that is not a number goes last.
    std::stable_sort(lines.begin(), lines.end(), [](const Line& a, const Line& b) {
        // A plain `<` would treat NaN as equal to everything, which breaks the strict weak
        // ordering that the sort requires.
        if (std::isnan(a.rounds) || std::isnan(b.rounds)) return !std::isnan(a.rounds) && std::isnan(b.rounds);
        return a.rounds < b.rounds;
    });
    std::vector<P4Bar> bars;
    Json out_rows = Json::array();
    for (auto& line : lines) {
        // Runs after the sort, so the bars follow the order of the table rows.
        bars.push_back({line.label, line.rounds, false});
        out_rows.push_back(std::move(line.json));
    }
    auto chart = make_bars(std::move(bars));

    std::vector<std::string> alerts;
    if (auto line = price_alert(inputs)) alerts.push_back(std::move(*line));
    if (critical >= 1) alerts.push_back("⛔ " + std::to_string(critical) + " 种 P1 材料库存不足 1 轮，将立即断料");
    if (low >= 1) alerts.push_back("⚠ " + std::to_string(low) + " 种 P1 材料仅够 1~3 轮");
    const auto unpriced = static_cast<std::int64_t>(unpriced_names.size());
    // Names at most four materials and adds an ellipsis for the rest: with six unpriced, four
    // names and "…" appear beside the count 6.
    const std::string missing = unpriced ? std::to_string(unpriced) + " 种无价格（" + join(unpriced_names, 4, "、") +
                                               (unpriced > 4 ? "…" : "") + "）"
                                         : "";
    // Says one of three things: an amount, with any unpriced rest mentioned; that the amount is
    // unknown, when every shortfall lacks a price; or nothing at all, when nothing is short.
    if (priced_shortfalls > 0)
        alerts.push_back("🛒 补齐一轮缺口预计需 " + amount_text(total_buy_value) + (unpriced ? "，另有 " + missing + "未计入" : ""));
    else if (unpriced > 0)
        alerts.push_back("🛒 补齐一轮缺口的金额未知：缺口的 " + missing + "，未计入");
    if (lines.empty()) alerts.push_back("ℹ 尚未配置行星投料 —— 请先到「各号详情」填写");

    Json out = Json::object();
    out["rows"] = std::move(out_rows);
    out["round_hours"] = round_hours;
    out["planet_count"] = static_cast<std::int64_t>(rows.size());
    // Unknown when every shortfall is unpriced; with nothing short it is a known 0.
    out["total_buy_value"] = priced_shortfalls == 0 && unpriced > 0 ? Json(nullptr) : Json(total_buy_value);
    out["unpriced_count"] = unpriced;
    out["critical_count"] = critical;
    out["low_count"] = low;
    out["ok_count"] = ok;
    out["sufficiency"] = chart.bars;
    out["sufficiency_mean"] = chart.mean;
    out["alerts"] = alerts;
    out["market_note"] = price_note(inputs);
    return out;
}

namespace {

// A cut planet overrides the ratio: the level is "tight" even at a low fill. Otherwise only the
// label depends on the ratio, so 0.8 reads "较满" and 0.95 reads "满载".
Json gauge_json(double ratio, std::int64_t clamped_planets) {
    Json g = Json::object();
    g["ratio"] = ratio;
    if (clamped_planets >= 1) {
        g["level"] = "tight";
        g["label"] = "有行星超容";
    } else {
        g["level"] = "normal";
        g["label"] = ratio >= 0.95 ? "满载" : ratio >= 0.75 ? "较满" : "宽松";
    }
    return g;
}

// One product made on the board, whatever its tier; `tier` tells which.
struct P4Row {
    std::int64_t product_type_id = 0;
    std::string name;
    std::optional<std::string> name_cn;
    std::string tier;
    // Counts the planets set to this product, idle ones included.
    std::int64_t slots = 0;
    std::int64_t output_qty = 0;
    // Each none once a planet of it lacks a price that figure needs.
    std::optional<double> output_value = 0, p1_cost = 0, customs_tax = 0, gross_profit = 0;
    std::optional<double> unit_price;
};

struct CharacterRow {
    std::int64_t character_id = 0;
    std::string name;
    std::int64_t planet_count = 0;
    std::int32_t max_colonies = 1;
    std::int64_t p4_output = 0;
    std::optional<double> gross_profit = 0;
    std::optional<std::string> tightest_material;
    // Has a meaning only when tightest_material is set; for a character who needs nothing it stays
    // 0.
    double tightest_rounds = 0;
    std::map<std::int64_t, double> need;  // by type id, for the tightest material
    std::unordered_map<std::int64_t, std::string> names;
};

}  // namespace

// Goes over the same planet rows several times, once for each view: balance of outputs, material
// need, capacity fill, products, characters and profit bars. The alerts come last because they
// draw on nearly all of these results. Pointers taken into `rows` and `characters` on the way are
// read there, so neither vector may grow or be reordered in between.
Result<Json> get_planetary_dashboard(core::CommandContext& ctx) {
    auto region = TRY(ctx.args.i64("regionId"));
    auto with_price = TRY(ctx.args.opt_boolean("withPrice")).value_or(true);
    auto& sde = ctx.sde();
    auto inputs = TRY(planetary_board_inputs(sde, ctx.app(), region, with_price));
    auto rows = TRY(warehouse_planet_rows(inputs, sde));

    std::int64_t p4_slots = 0, total_p4_output = 0;
    KnownSums round;
    // Only P4 planets that make something are compared, with each other: one without a product is
    // unconfigured and an idle one makes nothing, and units of a P2 or P3 are no measure of a P4's.
    std::vector<double> outputs;
    for (const auto& row : rows) {
        if (row.product_type_id) ++p4_slots;
        total_p4_output = util::saturating_add(total_p4_output, row.output_qty);
        round.add(row);
        if (row.product_type_id && *row.product_type_id >= 1 && row.product_tier == "P4" && row.output_qty > 0)
            outputs.push_back(static_cast<double>(row.output_qty));
    }
    BalanceAnalysis balance = p4_balance(outputs);
    // p4_balance words its advice for a plain list of numbers. With no or one producing planet
    // that text is replaced by one about planets; the level stays as it was judged.
    if (outputs.empty()) balance.advice = "还没有在产的 P4 行星，无法判断各行星产出是否均衡。";
    else if (outputs.size() == 1) balance.advice = "只有 1 颗在产的 P4 行星，至少需要 2 颗才能比较产出是否均衡。";

    // The need of one round of every planet that runs, by type.
    std::map<std::int64_t, double> need;
    std::unordered_map<std::int64_t, std::string> need_names;
    for (const auto& row : rows) {
        if (!row.has_feeds || row.runs < 1) continue;
        for (const auto& feed : row.p1_feeds) {
            // Leaves out feeds with no amount, so every entry in `need` is above 0 and can divide
            // the stock below. NaN fails the comparison as well.
            if (!(feed.quantity_per_run > 0)) continue;
            need[feed.type_id] += static_cast<double>(row.runs) * feed.quantity_per_run;
            need_names.try_emplace(feed.type_id, display_name(feed));
        }
    }
    std::int64_t p1_ok_kinds = 0;
    std::vector<std::string> short_materials;
    std::optional<double> fewest_rounds;
    for (const auto& [type_id, quantity] : need) {
        const auto stock = static_cast<double>(stock_of(inputs.stock, type_id));
        // The need is that of all running planets together, so a material counts as sufficient
        // only if the stock feeds them all for one round.
        if (quantity <= stock) {
            ++p1_ok_kinds;
        } else {
            auto name = need_names.find(type_id);
            short_materials.push_back(name != need_names.end() ? name->second : "typeID " + std::to_string(type_id));
        }
        const double rounds = stock / quantity;
        // The scarcest material decides how long everything can run. With 500 held for a need of
        // 200 and 90 held for a need of 100, the rounds are 2.5 and 0.9, so the result is 0.9.
        if (!fewest_rounds || rounds < *fewest_rounds) fewest_rounds = rounds;
    }
    // Sorts by the bytes of the name, which decides the four names the alert shows.
    std::sort(short_materials.begin(), short_materials.end());

    double ratio = 0;
    std::int64_t clamped_planets = 0;
    const PlanetRow* first_clamped = nullptr;
    for (const auto& row : rows) {
        if (row.effective_capacity > 0) {
            // The fullest planet sets the gauge, not an average: 4 runs of 2000 in a capacity of
            // 10000 fill 0.8. Planets without a capacity are skipped, as the division would have
            // no meaning.
            const double fill = static_cast<double>(row.runs) * row.feed_volume / row.effective_capacity;
            if (!std::isnan(fill)) ratio = std::max(ratio, fill);
        }
        if (row.clamped) {
            ++clamped_planets;
            // Keeps the first cut planet as the example named in the alert.
            if (!first_clamped) first_clamped = &row;
        }
    }
    const Json gauge = gauge_json(ratio, clamped_planets);

    // Products in order of first appearance on the board; the stable sort keeps that order among equal profits.
    std::vector<P4Row> p4_rows;
    std::unordered_map<std::int64_t, std::size_t> p4_at;
    for (const auto& row : rows) {
        // Planets without a product have no place in the product table, but they still count in
        // the character rows and the bars.
        if (!row.product_type_id || *row.product_type_id < 1) continue;
        auto [it, inserted] = p4_at.try_emplace(*row.product_type_id, p4_rows.size());
        if (inserted) {
            P4Row first;
            first.product_type_id = *row.product_type_id;
            first.name = row.product_name;
            first.name_cn = row.product_name_cn;
            first.tier = row.product_tier;
            // Left as none when the product has no price, so the table can tell that from a price
            // of 0.
            if (auto price = inputs.prices.find(first.product_type_id); price != inputs.prices.end())
                first.unit_price = price->second;
            p4_rows.push_back(std::move(first));
        }
        auto& p = p4_rows[it->second];
        ++p.slots;
        p.output_qty = util::saturating_add(p.output_qty, row.output_qty);
        p.output_value = add_known(p.output_value, row.output_value);
        p.p1_cost = add_known(p.p1_cost, row.p1_cost);
        p.customs_tax = add_known(p.customs_tax, row.customs_tax);
        p.gross_profit = add_known(p.gross_profit, row.gross_profit);
    }
    // Highest profit first; an unknown profit after every known one.
    const auto by_profit = [](const std::optional<double>& a, const std::optional<double>& b) {
        if (a.has_value() != b.has_value()) return a.has_value();
        return a && *a > *b;
    };
    std::stable_sort(p4_rows.begin(), p4_rows.end(),
                     [&](const P4Row& a, const P4Row& b) { return by_profit(a.gross_profit, b.gross_profit); });

    // Characters in board order (by id); equal profits keep it. Among types with equally few rounds the
    // tightest material is the one of the lowest type id.
    std::vector<CharacterRow> characters;
    std::unordered_map<std::int64_t, std::size_t> character_at;
    // Characters enter through their planets, so one without any gets no row here, although
    // character_count below includes it.
    for (const auto& row : rows) {
        auto [it, inserted] = character_at.try_emplace(row.character_id, characters.size());
        if (inserted) {
            CharacterRow first;
            first.character_id = row.character_id;
            first.name = row.character_name;
            auto known = inputs.characters.find(row.character_id);
            // An owner missing from the character list is treated like skill level 0, with one
            // colony.
            first.max_colonies = known == inputs.characters.end() ? 1 : colony_limit(known->second.skill_planetology);
            characters.push_back(std::move(first));
        }
        auto& c = characters[it->second];
        ++c.planet_count;
        c.p4_output = util::saturating_add(c.p4_output, row.output_qty);
        c.gross_profit = add_known(c.gross_profit, row.gross_profit);
        // Placed after the counts on purpose: an idle planet takes up a colony and belongs in the
        // sums, but needs no material.
        if (row.runs < 1) continue;
        for (const auto& feed : row.p1_feeds) {
            if (!(feed.quantity_per_run > 0)) continue;
            c.need[feed.type_id] += static_cast<double>(row.runs) * feed.quantity_per_run;
            c.names.try_emplace(feed.type_id, display_name(feed));
        }
    }
    // Each character is measured against the whole stock, not a share of it. With 100 held and two
    // characters needing 60 each, both show 1.67 rounds, while the board as a whole has 0.83.
    for (auto& c : characters) {
        bool found = false;
        for (const auto& [type_id, quantity] : c.need) {
            if (!(quantity > 0)) continue;
            const double rounds = static_cast<double>(stock_of(inputs.stock, type_id)) / quantity;
            // `found` is needed because tightest_rounds starts at 0, and no real count would be
            // smaller than that.
            if (!found || rounds < c.tightest_rounds) {
                c.tightest_rounds = rounds;
                c.tightest_material = c.names[type_id];
                found = true;
            }
        }
    }
    std::stable_sort(characters.begin(), characters.end(),
                     [&](const CharacterRow& a, const CharacterRow& b) { return by_profit(a.gross_profit, b.gross_profit); });

    std::vector<P4Bar> bars;
    // One bar per planet with its profit. The label falls back from the planet's name to the
    // product's names and last to the planet id, so it is never empty for lack of a name.
    for (const auto& row : rows) {
        std::string label = !row.name.empty()            ? row.name
                            : row.product_name_cn         ? *row.product_name_cn
                            : !row.product_name.empty()   ? row.product_name
                                                          : "行星 " + std::to_string(row.planet_id);
        bars.push_back({std::move(label), row.gross_profit, false});
    }
    auto chart = make_bars(std::move(bars));

    // Covers the feeds of idle planets too, and is therefore wider than `need`: a price can be
    // reported missing for a material that the current round does not use.
    std::map<std::int64_t, std::string> fed_types;
    for (const auto& row : rows)
        for (const auto& feed : row.p1_feeds) fed_types.try_emplace(feed.type_id, display_name(feed));
    std::int64_t priced = 0;
    std::vector<std::string> missing;
    for (const auto& [type_id, name] : fed_types) {
        auto price = inputs.prices.find(type_id);
        // A price of 0 or below counts as missing here.
        if (price != inputs.prices.end() && price->second > 0) ++priced;
        else missing.push_back(name);
    }
    const auto p1_price_total = static_cast<std::int64_t>(fed_types.size());

    std::vector<std::string> alerts;
    if (auto line = price_alert(inputs)) alerts.push_back(std::move(*line));
    const auto need_kinds = static_cast<std::int64_t>(need.size());
    if (!short_materials.empty()) {
        const auto s = static_cast<std::int64_t>(short_materials.size());
        // Up to four names are listed, and the total is added from five on. With 6 of 20 kinds
        // short, four names and the count 6 appear, followed by 14/20 as sufficient.
        alerts.push_back("⛔ 缺料：" + join(short_materials, 4, "、") + (s >= 5 ? " 等 " + std::to_string(s) + " 种" : "") +
                         "（库存不足 1 轮）——其余 " + std::to_string(std::max<std::int64_t>(need_kinds - s, 0)) + "/" +
                         std::to_string(need_kinds) + " 种 P1 充足");
    }
    // Counts planets whose own feed lasts from 1 up to, but not including, 3 runs.
    auto few_rounds = std::count_if(rows.begin(), rows.end(), [](const PlanetRow& r) {
        return r.has_feeds && r.p1_exhaust_runs >= 1 && r.p1_exhaust_runs < 3;
    });
    if (few_rounds > 0) alerts.push_back("⚠ " + std::to_string(few_rounds) + " 颗行星的 P1 投料仅够 1~3 轮，建议尽快补料");
    auto unfed = std::count_if(rows.begin(), rows.end(), [](const PlanetRow& r) { return !r.has_feeds; });
    if (unfed > 0) alerts.push_back("ℹ " + std::to_string(unfed) + " 颗行星还没配置投料/产物，未计入库存可撑轮数");
    if (first_clamped)
        alerts.push_back("ℹ " + std::to_string(clamped_planets) + " 颗行星的流程数被容量截断（如「" + first_clamped->name +
                         "」已从请求值截到 " + std::to_string(first_clamped->runs) + " 流程）");
    // `characters` is already sorted by profit, so the one named is the most profitable of those
    // over their limit.
    const CharacterRow* first_over = nullptr;
    std::int64_t over = 0;
    for (const auto& c : characters) {
        if (c.max_colonies >= 1 && c.planet_count > c.max_colonies) {
            ++over;
            if (!first_over) first_over = &c;
        }
    }
    if (first_over)
        alerts.push_back("⚠ " + std::to_string(over) + " 个角色的行星数超过可殖民上限（如「" + first_over->name + "」" +
                         std::to_string(first_over->planet_count) + " 颗 > 上限 " + std::to_string(first_over->max_colonies) + "）");
    // The advice of an imbalance carries its own ⚠.
    if (balance.level == "unbalanced") alerts.push_back(balance.advice.starts_with("⚠") ? balance.advice : "⚠ " + balance.advice);
    if (p4_slots == 0) alerts.push_back("ℹ 尚未配置任何 P4 行星 —— 请到「各号详情」新增角色与行星并填写投料");
    // The two messages exclude each other: the first says that no material is priced at all, the
    // second lists all the missing ones by name, without the limit of four used above.
    if (p1_price_total > 0 && priced == 0)
        alerts.push_back("⛔ 全部 " + std::to_string(p1_price_total) +
                         " 种 P1 都未取到价格 → P1 成本与毛利未知。请检查当前服务器接口是否可用（下拉切换服务器后点「刷新总览」）");
    else if (!missing.empty())
        alerts.push_back("⚠ " + std::to_string(missing.size()) + " / " + std::to_string(p1_price_total) + " 种 P1 未取到价格（" +
                         join(missing, missing.size(), "、") + "）→ 用到它们的行星成本与毛利未知，未计入一轮毛利");

    Json p4_json = Json::array();
    for (const auto& p : p4_rows) {
        Json j = Json::object();
        j["product_type_id"] = p.product_type_id;
        j["name"] = p.name;
        j["name_cn"] = p.name_cn;
        j["tier"] = p.tier;
        j["slots"] = p.slots;
        j["output_qty"] = p.output_qty;
        j["output_value"] = p.output_value;
        j["p1_cost"] = p.p1_cost;
        j["customs_tax"] = p.customs_tax;
        j["gross_profit"] = p.gross_profit;
        // The average is over all planets of the product, so idle ones lower it. An unknown profit
        // stays null and is not divided.
        j["profit_per_slot"] = p.gross_profit ? Json(p.slots < 1 ? 0.0 : *p.gross_profit / static_cast<double>(p.slots))
                                              : Json(nullptr);
        j["unit_price"] = p.unit_price;
        p4_json.push_back(std::move(j));
    }
    Json character_json = Json::array();
    for (const auto& c : characters) {
        Json j = Json::object();
        j["character_id"] = c.character_id;
        j["name"] = c.name;
        j["planet_count"] = c.planet_count;
        j["max_colonies"] = c.max_colonies;
        j["p4_output"] = c.p4_output;
        j["gross_profit"] = c.gross_profit;
        j["tightest_material"] = c.tightest_material;
        j["tightest_rounds"] = c.tightest_rounds;
        character_json.push_back(std::move(j));
    }

    Json out = Json::object();
    // Taken from the character list and not from the rows, so characters without planets are
    // counted.
    out["character_count"] = static_cast<std::int64_t>(inputs.characters.size());
    out["p4_slots"] = p4_slots;
    out["total_p4_output"] = total_p4_output;
    out["cv"] = balance.cv;
    out["balance"] = balance;
    // Unknown when any planet's profit is: the others' alone would pass for the round's.
    out["round_gross_profit"] = round.profit_json();
    out["unpriced_planets"] = round.unpriced_planets;
    // 0 also stands for "nothing is needed"; p1_need_kinds tells the two apart.
    out["stock_rounds"] = fewest_rounds.value_or(0);
    // Both keys carry the same gauge, since the fill is measured against a single effective
    // capacity per planet.
    out["capacity_gauge"] = gauge;
    out["storage_gauge"] = gauge;
    out["p4_rows"] = std::move(p4_json);
    out["character_rows"] = std::move(character_json);
    // A planet whose profit is unknown has a bar without a value: the chart leaves it out and says so.
    out["bars"] = chart.bars;
    out["bar_mean"] = chart.mean;
    out["unpriced_bars"] = static_cast<std::int64_t>(
        std::count_if(chart.bars.begin(), chart.bars.end(), [](const P4Bar& b) { return !b.value; }));
    out["alerts"] = alerts;
    out["p1_price_total"] = p1_price_total;
    out["p1_price_priced"] = priced;
    out["p1_price_missing"] = missing;
    // Counts the types listed in the stock, not the units held.
    out["inventory_rows"] = static_cast<std::int64_t>(inputs.stock.size());
    out["p1_need_kinds"] = need_kinds;
    out["p1_ok_kinds"] = p1_ok_kinds;
    out["short_materials"] = short_materials;
    out["clamped_planets"] = clamped_planets;
    out["planets"] = rows;
    out["market_note"] = price_note(inputs);
    return out;
}

// Takes the values either as {"values": [80, 100]} or as a one-element array around the list,
// [[80, 100]]. A bare [80, 100] has two elements and is refused for its type, and [80] is refused
// because its element is not a list.
Result<Json> analyze_p4_balance(core::CommandContext& ctx) {
    auto req = TRY(ctx.args.value("req"));
    // Points into `req`, which has to stay alive and unchanged until the values are read.
    const Json* list = nullptr;
    if (req.is_object()) {
        auto it = req.find("values");
        if (it == req.end()) return Err(ctx.args.invalid_error("req", "missing field `values`"));
        list = &*it;
    } else if (req.is_array() && req.size() == 1) {
        list = &req[0];
    } else {
        return Err(ctx.args.invalid_error("req", "invalid type: " + core::describe_json_value(req) + ", expected struct BalanceRequest"));
    }
    if (!list->is_array())
        return Err(ctx.args.invalid_error("req", "invalid type: " + core::describe_json_value(*list) + ", expected a sequence"));
    std::vector<double> values;
    // The first bad value ends the call with an error, so no verdict is given on part of a list.
    // The message on a negative value counts positions from 1.
    for (const auto& v : *list) {
        auto number = core::convert_f64(v);
        if (!number) return Err(ctx.args.invalid_error("req", number.error()));
        // An output is a count of units made: below 0 it is a mistake, not a value to average.
        if (*number < 0)
            return Err("产出不能为负数：第 " + std::to_string(values.size() + 1) + " 个值为 " + v.dump());
        values.push_back(*number);
    }
    return Json(p4_balance(values));
}

// Applies the same judgement to the stock, with one value per row. Rows with a quantity of 0 are
// kept, so they lower the mean and widen the spread.
Result<Json> analyze_p4_balance_from_stock(core::CommandContext& ctx) {
    auto stock = TRY(load_p1_stock(ctx.sde(), ctx.app()));
    std::vector<double> values;
    for (const auto& row : stock) values.push_back(static_cast<double>(row.quantity));
    return Json(p4_balance(values));
}

}  // namespace orvelle::planetary
