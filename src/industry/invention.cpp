/*
 * Answers two commands about making a product through invention: analyze_invention prices one
 * attempt at the recipe's base chance, and plan_invention works out a whole production run with
 * skills, facility, decryptor and market prices. Both walk the same chain: product to its
 * manufacturing blueprint, that blueprint to the one it is invented from, then the materials, the
 * prices and a record returned as JSON. Static data has to be found for the plan to go on, while
 * stock, facility and names degrade to neutral values. A missing price travels as an empty
 * optional and is counted by KnownSum, so totals can tell a partial sum from a whole one.
 */
#include "industry/invention.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_map>

#include "industry/adjusted_quantity.hpp"
#include "util/known_sum.hpp"
#include "industry/skill_time.hpp"
#include "industry/type_memo.hpp"
#include "inventory/facilities.hpp"
#include "inventory/inventory_records.hpp"
#include "market/price_resolution.hpp"
#include "state/app_state.hpp"
#include "state/cache_db.hpp"
#include "staticdata/decryptors.hpp"
#include "staticdata/sde_db.hpp"
#include "util/saturating.hpp"

namespace orvelle::industry {

using util::KnownSum;
using util::times;

namespace {

// ?1 is the blueprint being invented, not the final product. When several blueprints lead to it,
// the one with the highest chance is taken.
const std::string kInventionSourceSql =
    "SELECT type_id, probability FROM industry_probabilities WHERE product_type_id = ?1 AND activity_id = 8"
    " ORDER BY probability DESC LIMIT 1";
// The left join keeps a material whose type row is missing, with an empty name and volume 0, so
// the recipe never silently loses a line. The id as second sort key keeps the order stable among
// equal quantities. The rows go to staticdata::read_material_row, so the column list has to stay
// in step with it.
const std::string kInventionMaterialsSql =
    "SELECT bm.material_type_id, COALESCE(t.name, ''), t.name_cn, bm.quantity, COALESCE(t.volume, 0)"
    " FROM blueprint_materials bm LEFT JOIN types t ON t.type_id = bm.material_type_id"
    " WHERE bm.blueprint_type_id = ?1 AND bm.activity_id = 8 ORDER BY bm.quantity DESC, bm.material_type_id";

// Sorting comes first because std::unique drops only neighbouring duplicates. The price requests
// use this, since one type can be both an invention and a manufacturing material.
std::vector<std::int64_t> sorted_unique(std::vector<std::int64_t> ids) {
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

// name_cn when present, else name; empty when the type is unknown.
std::string display_name(const std::optional<staticdata::TypeInfo>& info) {
    if (!info) return "";
    // A Chinese name that is present but empty counts as missing and falls back to name.
    return info->name_cn && !info->name_cn->empty() ? *info->name_cn : info->name;
}

struct DisplayNames {
    std::string name;
    std::optional<std::string> name_cn;
};

// The plan's names: "typeID …" and no Chinese name when the type cannot be read.
DisplayNames type_display_names(TypeMemo& memo, std::int64_t type_id) {
    auto info = memo.type(type_id);
    // The first test catches a failed read, the second a read that found no type. Both give the
    // same placeholder, so an unreadable name never fails a plan.
    if (!info || !**info) return {"typeID " + std::to_string(type_id), std::nullopt};
    const auto& type = ***info;
    return {type.name, staticdata::name_cn_or_builtin(type_id, type.name_cn)};
}

// The copy's ME and TE: as sent, else those of a copy out of invention with the decryptor's modifiers. The bounds
// every other industry command uses; an input past them is planned at the bound and said so.
void settle_efficiency(InventionPlanRequest& req, std::int32_t me_modifier, std::int32_t te_modifier) {
    // A sent value wins outright and the modifier is then ignored. The sum is made in 64 bits and
    // kept unclamped, because the comparison below needs the value from before the clamp.
    const std::int64_t me = req.me_sent ? *req.me_sent : std::int64_t{kInventedCopyMe} + me_modifier;
    const std::int64_t te = req.te_sent ? *req.te_sent : std::int64_t{kInventedCopyTe} + te_modifier;
    req.me = clamp_me(me);
    req.te = clamp_te(te);
    // True when a clamp moved either value, whether it was sent or came from the decryptor's
    // modifier.
    req.efficiency_clamped = req.me != me || req.te != te;
}

// The request record: absent or null keys take their defaults, a present key of the wrong type is refused.
class RequestReader {
public:
    // Keeps a reference to the arguments for its error texts, so they must outlive the reader.
    explicit RequestReader(const core::Args& args) : args_(args) {}

    // Stops at the first bad field, in the order read here. Only product_type_id is required.
    Result<InventionPlanRequest> read() {
        auto value = TRY(args_.value("req"));
        if (!value.is_object())
            return Err(args_.invalid_error("req", "invalid type: " + core::describe_json_value(value) + ", expected struct"));
        req_ = std::move(value);
        InventionPlanRequest out;
        auto product = TRY(i64("product_type_id"));
        if (!product) return Err(args_.invalid_error("req", "missing field `product_type_id`"));
        out.product_type_id = *product;
        // Absent gives 10; 0 or a negative number is raised to 1, which the copy count and
        // per-unit divisions of the plan rely on.
        out.target_runs = std::max<std::int64_t>(TRY(i64("target_runs")).value_or(10), 1);
        out.me_sent = TRY(i32("me"));
        out.te_sent = TRY(i32("te"));
        // Settled here without modifiers, for a request without a decryptor. plan_invention
        // settles again once it has loaded one, which is why me_sent and te_sent are kept beside
        // the results.
        settle_efficiency(out, 0, 0);
        out.character_id = TRY(i64("character_id"));
        out.facility_id = TRY(i64("facility_id"));
        const double d = TRY(f64("decryptor_multiplier")).value_or(1.0);
        // A multiplier of 0 or below means no change, not a chance of 0.
        out.decryptor_multiplier = d > 0 ? d : 1.0;
        const auto decryptor = TRY(i64("decryptor_type_id"));
        // An id of 0 or below reads as no decryptor; the multiplier sent with the request then
        // stays in force.
        if (decryptor && *decryptor > 0) out.decryptor_type_id = decryptor;
        out.with_price = TRY(boolean("with_price")).value_or(true);
        return out;
    }

private:
    // Maps an absent key and an explicit null to the same nullptr, which is what gives both the
    // default. The pointer looks into req_ and holds only while req_ is unchanged.
    const Json* find(const char* key) const {
        auto it = req_.find(key);
        return it == req_.end() || it->is_null() ? nullptr : &*it;
    }
    // Has three outcomes: an error for a value that does not convert, an empty optional for an
    // absent or null key, and the converted value. Callers therefore apply defaults with value_or
    // after TRY.
    template <class T, class Convert>
    Result<std::optional<T>> field(const char* key, Convert convert) const {
        const Json* v = find(key);
        if (!v) return std::optional<T>();
        auto converted = convert(*v);
        if (!converted) return Err(args_.field_error("req", key, converted.error()));
        return std::optional<T>(*converted);
    }
    Result<std::optional<std::int64_t>> i64(const char* key) const { return field<std::int64_t>(key, core::convert_i64); }
    Result<std::optional<double>> f64(const char* key) const { return field<double>(key, core::convert_f64); }
    Result<std::optional<bool>> boolean(const char* key) const { return field<bool>(key, core::convert_bool); }
    // Reads as 64 bits first and then checks the range, so 3000000000 is refused with a clear
    // error instead of wrapping to a negative number.
    Result<std::optional<std::int32_t>> i32(const char* key) const {
        auto wide = TRY(i64(key));
        if (!wide) return std::optional<std::int32_t>();
        if (*wide < std::numeric_limits<std::int32_t>::min() || *wide > std::numeric_limits<std::int32_t>::max())
            return Err(args_.field_error("req", key, "invalid value: integer `" + std::to_string(*wide) + "`, expected i32"));
        return std::optional<std::int32_t>(static_cast<std::int32_t>(*wide));
    }

    const core::Args& args_;
    Json req_;
};

// Every failure on the way reads as a facility without bonuses.
inventory::FacilityBonuses facility_bonuses(state::AppState& app, std::optional<std::int64_t> facility_id) {
    // Without a usable id the cache database is not opened at all.
    if (!facility_id || *facility_id < 1) return {};
    auto db = state::open_current_cache(app);
    if (!db) return {};
    auto facilities = inventory::load_facilities(**db);
    if (!facilities) return {};
    // An id that matches no stored facility falls through to the same default as a failed read.
    for (const auto& facility : *facilities)
        if (facility.id == *facility_id) return inventory::read_facility_bonuses(facility.bonus_json);
    return {};
}

// Copies of the tech-two blueprint held in the blueprint inventory; an original holds none.
std::int64_t owned_copy_count(state::AppState& app, std::int64_t t2_blueprint) {
    auto db = state::open_current_cache(app);
    if (!db) return 0;
    auto row = inventory::load_blueprint_stock(**db, t2_blueprint);
    // A failed read, no stock row and an original all come back as 0, so callers cannot tell them
    // apart.
    if (!row || !*row || (*row)->is_original) return 0;
    return (*row)->quantity;
}

// Picks one of three texts. With 2 copies needed, 3 owned is enough and 0 owned asks for both;
// with 4 needed and 1 owned, 3 are missing. The first test guarantees that the difference in the
// last text is above 0.
std::string lifecycle_note(std::int64_t owned, std::int64_t copies_needed, std::int64_t runs_per_copy) {
    if (owned >= copies_needed)
        return "库存已有 " + std::to_string(owned) + " 张副本，本次需 " + std::to_string(copies_needed) + " 张 —— 充足";
    if (owned < 1) return "需发明 " + std::to_string(copies_needed) + " 张副本（每张 " + std::to_string(runs_per_copy) + " 流程）";
    return "库存 " + std::to_string(owned) + " 张副本，本次需 " + std::to_string(copies_needed) + " 张 —— 还差 " +
           std::to_string(copies_needed - owned) + " 张，需再发明";
}

}  // namespace

// An empty optional means the blueprint has no invention recipe, while an error means the database
// failed. Both commands turn the empty case into their own message.
Result<std::optional<InventionSource>> load_invention_source(staticdata::SdeDb& sde, std::int64_t t2_blueprint_type_id) {
    auto db = sde.connection();
    auto stmt = TRY(db->cached(kInventionSourceSql));
    stmt->bind(1, t2_blueprint_type_id);
    if (!TRY(stmt->step())) return std::optional<InventionSource>();
    return std::optional<InventionSource>(InventionSource{stmt->i64(0), stmt->f64(1)});
}

// Takes the blueprint that is invented from, not the one that results. No rows is a valid empty
// list, but one unreadable row fails the whole call.
Result<std::vector<staticdata::MaterialRow>> load_activity_materials(staticdata::SdeDb& sde, std::int64_t blueprint_type_id) {
    auto db = sde.connection();
    auto stmt = TRY(db->cached(kInventionMaterialsSql));
    stmt->bind(1, blueprint_type_id);
    std::vector<staticdata::MaterialRow> rows;
    while (TRY(stmt->step())) rows.push_back(TRY(staticdata::read_material_row(*stmt)));
    return rows;
}

// Each science level adds 1/30 and each encryption level 1/40. With all three skills at 5 that is
// 10/30 + 5/40, about 0.458; levels outside 0 to 5 count as the nearer bound.
double invention_skill_bonus(const inventory::IndustrySkills& skills) {
    const double science = std::clamp(skills.science_1, 0, 5) + std::clamp(skills.science_2, 0, 5);
    return science / 30.0 + std::clamp(skills.encryption, 0, 5) / 40.0;
}

double invention_success_rate(double base, const inventory::IndustrySkills& skills, double invention_bonus,
                              double decryptor_multiplier) {
    const double d = decryptor_multiplier > 0 ? decryptor_multiplier : 1.0;
    const double rate = (1 + invention_skill_bonus(skills)) * base * d * (1 + invention_bonus);
    // Tested before the clamp because std::clamp hands NaN through. The floor of 0.01 also
    // protects plan_invention, which divides by this rate.
    if (std::isnan(rate)) return 0.01;
    return std::clamp(rate, 0.01, 1.0);
}

// Uses the recipe's base probability alone: skills, facility and decryptor play no part here. The
// static data is read before prices are asked for, so a product that cannot be invented fails
// early.
Result<Json> analyze_invention(core::CommandContext& ctx) {
    const auto product = TRY(ctx.args.i64("productTypeId"));
    const auto region = TRY(ctx.args.i64("regionId"));
    auto& sde = ctx.sde();
    auto& app = ctx.app();
    const auto profile = state::current_server_profile(app);

    const auto t2_blueprint = TRY(staticdata::find_blueprint_for_product(sde, product, staticdata::kActivityManufacturing));
    if (!t2_blueprint) return Err("未找到 typeID=" + std::to_string(product) + " 的制造蓝图");
    const auto source = TRY(load_invention_source(sde, *t2_blueprint));
    if (!source) {
        // This read only serves the error text, so its failure leaves the name empty and does not
        // replace the real message.
        auto info = staticdata::load_type_info(sde, product);
        std::string name = info ? display_name(*info) : "";
        return Err("「" + name + "」没有发明配方（可能是 T1 物品或不可发明）");
    }
    const auto product_info = TRY(staticdata::load_type_info(sde, product));
    const auto t2_info = TRY(staticdata::load_type_info(sde, *t2_blueprint));
    const auto t1_info = TRY(staticdata::load_type_info(sde, source->blueprint_type_id));
    const auto materials = TRY(load_activity_materials(sde, source->blueprint_type_id));

    std::vector<std::int64_t> ids{source->blueprint_type_id};
    for (const auto& m : materials) ids.push_back(m.material_type_id);
    std::unordered_map<std::int64_t, double> prices;
    // The lowest sell price is preferred and the highest buy price is used only when there is none
    // above 0: sell 0 and buy 120 give 120. plan_invention chooses differently.
    for (const auto& record : TRY(market::fetch_market_prices(app, region, sorted_unique(ids), {.max_age_s = 600, .force = false})))
        prices[record.type_id] = record.sell_min > 0 ? record.sell_min : record.buy_max;
    // A type missing from the price answer is unknown, not free.
    auto price_of = [&](std::int64_t id) {
        auto it = prices.find(id);
        return it == prices.end() ? std::nullopt : market::known_price(it->second);
    };

    InventionAnalysis a;
    a.t2_product_type_id = product;
    a.t2_product_name = display_name(product_info);
    a.t2_blueprint_type_id = *t2_blueprint;
    a.t2_blueprint_name = display_name(t2_info);
    a.t1_blueprint_type_id = source->blueprint_type_id;
    a.t1_blueprint_name = display_name(t1_info);
    // An attempt uses up one copy of the source blueprint, so the copy is the first material line,
    // ahead of the recipe's own rows.
    InventionMaterial copy{.type_id = source->blueprint_type_id, .quantity = 1, .is_blueprint_copy = true};
    if (t1_info) {
        copy.name = t1_info->name;
        copy.name_cn = t1_info->name_cn;
    }
    // The quantity is 1, so unit and total price are the same figure, or both unknown.
    copy.unit_price = copy.total_price = price_of(source->blueprint_type_id);
    a.materials.push_back(std::move(copy));
    for (const auto& m : materials) {
        InventionMaterial line{.type_id = m.material_type_id, .name = m.name, .name_cn = m.name_cn, .quantity = m.quantity};
        line.unit_price = price_of(m.material_type_id);
        line.total_price = times(m.quantity, line.unit_price);
        a.materials.push_back(std::move(line));
    }
    // Summed over a.materials so that the blueprint copy is counted with the rest; a line without
    // a price raises the unknown count instead of adding 0.
    KnownSum attempt;
    for (const auto& line : a.materials) attempt.add(line.total_price);
    a.attempt_cost = attempt.value();
    a.unpriced_materials = attempt.unknown;
    // This chance turns the cost of an attempt into the cost of a success: 3.4 million per attempt
    // at 0.34 gives 10 million.
    a.probability = source->probability;
    // A chance of 0 would divide by zero: the attempt itself is then the cost of a success. A cost that leaves
    // a line out is no cost of a success.
    if (a.attempt_cost && attempt.unknown == 0)
        a.expected_cost_per_success = a.probability > 0 ? *a.attempt_cost / a.probability : *a.attempt_cost;
    a.server_tag = profile.sde_tag;
    a.server_label = profile.label;
    a.fetched_at = app.clock.now_unix();
    return Json(a);
}

// The order of steps matters. The decryptor rewrites the request before anything reads its
// multiplier, ME or TE; the success rate and runs per copy must be known before copies and
// attempts; and both material sums must be complete before any total, per-unit figure or warning
// is made from them.
Result<Json> plan_invention(core::CommandContext& ctx) {
    const auto region = TRY(ctx.args.i64("regionId"));
    auto req = TRY(RequestReader(ctx.args).read());
    auto& sde = ctx.sde();
    auto& app = ctx.app();
    TypeMemo memo(sde);

    // A decryptor sets the chance's multiplier and moves the copy's runs, ME and TE.
    std::optional<staticdata::Decryptor> decryptor;
    if (req.decryptor_type_id) {
        decryptor = TRY(staticdata::load_decryptor(sde, *req.decryptor_type_id));
        // Unlike a facility that cannot be found, an unknown decryptor stops the plan, since
        // chance, runs and efficiency all depend on it.
        if (!decryptor) return Err("typeID=" + std::to_string(*req.decryptor_type_id) + " 不是解密器");
        // The decryptor's own multiplier replaces whatever multiplier the request sent.
        req.decryptor_multiplier = decryptor->probability_multiplier > 0 ? decryptor->probability_multiplier : 1.0;
        // Repeats the settling done while reading, now with the modifiers; an ME or TE that was
        // sent still wins.
        settle_efficiency(req, decryptor->me_modifier, decryptor->te_modifier);
    }

    auto skills = inventory::character_industry_skills(app, req.character_id);
    // invention_skill_bonus clamps for itself, but the same levels also go into the manufacturing
    // time bonus further down.
    for (auto* level : {&skills.industry, &skills.advanced_industry, &skills.encryption, &skills.science_1, &skills.science_2})
        *level = std::clamp(*level, 0, 5);
    const auto bonuses = facility_bonuses(app, req.facility_id);

    const auto t2_blueprint = TRY(staticdata::find_blueprint_for_product(sde, req.product_type_id, staticdata::kActivityManufacturing));
    if (!t2_blueprint) return Err("未找到 typeID=" + std::to_string(req.product_type_id) + " 的制造蓝图");
    const auto source = TRY(load_invention_source(sde, *t2_blueprint));
    if (!source) {
        auto names = type_display_names(memo, req.product_type_id);
        return Err("「" + names.name_cn.value_or(names.name) + "」不是可发明的 T2 物品（无发明配方）");
    }

    InventionPlan plan;
    plan.product_type_id = req.product_type_id;
    plan.target_runs = req.target_runs;
    plan.t1_blueprint_type_id = source->blueprint_type_id;
    plan.t2_blueprint_type_id = *t2_blueprint;
    plan.base_success_rate = source->probability;
    plan.effective_success_rate =
        invention_success_rate(source->probability, skills, bonuses.invention_bonus, req.decryptor_multiplier);
    if (decryptor) plan.decryptor_type_id = decryptor->type_id;
    plan.decryptor_multiplier = req.decryptor_multiplier;
    plan.bpc_me = req.me;
    plan.bpc_te = req.te;

    const auto invention_rows = TRY(load_activity_materials(sde, source->blueprint_type_id));
    const auto invention = TRY(staticdata::load_blueprint_activity(sde, source->blueprint_type_id, staticdata::kActivityInvention));
    // A missing invention activity or a quantity below 1 falls back to the default, whereas a
    // missing manufacturing activity fails the plan.
    const std::int64_t base_runs =
        invention && invention->product_quantity >= 1 ? invention->product_quantity : DEFAULT_RUNS_PER_COPY;
    // A negative run modifier cannot push a copy below one run: 1 run with a modifier of -2 stays
    // 1, while 10 with +4 gives 14. The copy count divides by this value.
    const std::int64_t runs_per_copy = std::max<std::int64_t>(1, base_runs + (decryptor ? decryptor->run_modifier : 0));
    const auto manufacturing = TRY(staticdata::load_blueprint_activity(sde, *t2_blueprint, staticdata::kActivityManufacturing));
    if (!manufacturing) return Err("未找到制造配方");
    const std::int64_t output = std::max<std::int64_t>(manufacturing->product_quantity, 1);

    plan.bpc_runs = runs_per_copy;
    // Rounded up, as a copy cannot be made in part: 10 runs at 4 per copy need 3 copies.
    plan.bpcs_needed = util::ceil_div(req.target_runs, runs_per_copy);
    // A long-run average, so it is left as a fraction. 3 copies at a rate of 0.5 expect 6
    // attempts, and at 0.4 they expect 7.5.
    plan.expected_attempts = static_cast<double>(std::max<std::int64_t>(0, plan.bpcs_needed)) / plan.effective_success_rate;

    // This plan prices at the better of the two sides of the book. A type without a price above 0 stays
    // unknown: whatever is computed from it is unknown too, never a figure taken at 0.
    std::unordered_map<std::int64_t, double> prices;
    // Declared outside the branch because its note is read at the very end, also when no prices
    // were asked for.
    market::PriceOutcome price_outcome;
    // Without prices the map stays empty, and every figure that rests on a price comes out
    // unknown.
    if (req.with_price) {
        // One request covers the product, both material lists and the decryptor, so a type used in
        // several places has the same price in each.
        std::vector<std::int64_t> ids{req.product_type_id};
        for (const auto& m : invention_rows) ids.push_back(m.material_type_id);
        if (decryptor) ids.push_back(decryptor->type_id);
        for (const auto& m : manufacturing->materials) ids.push_back(m.material_type_id);
        for (const auto& record : TRY(market::fetch_market_prices(
                 app, region, sorted_unique(ids), {.max_age_s = 600, .force = false, .outcome = &price_outcome})))
            prices[record.type_id] = std::isnan(record.buy_max) ? record.sell_min : std::max(record.sell_min, record.buy_max);
    }
    auto price_of = [&](std::int64_t id) -> std::optional<double> {
        auto it = prices.find(id);
        // Written as a negated comparison so that NaN is refused along with 0 and negative prices.
        if (it == prices.end() || !(it->second > 0)) return std::nullopt;
        return it->second;
    };

    KnownSum attempt;
    // Adds a line to the cost sum and to the plan's list in one step, so the count of unpriced
    // materials always matches the lines shown.
    auto add_invention_line = [&](std::int64_t type_id, std::int64_t quantity) {
        auto names = type_display_names(memo, type_id);
        InventionMaterialLine line{.type_id = type_id, .name = names.name, .name_cn = names.name_cn,
                                   .quantity = quantity, .unit_price = price_of(type_id)};
        line.cost = times(line.quantity, line.unit_price);
        // Has to come before the line is moved into the plan.
        attempt.add(line.cost);
        plan.invention_materials.push_back(std::move(line));
    };
    for (const auto& m : invention_rows) add_invention_line(m.material_type_id, m.quantity);
    // Every attempt consumes its decryptor, failed or not.
    if (decryptor) add_invention_line(decryptor->type_id, 1);
    // May be a partial sum; the unpriced count beside it tells whether a line was left out.
    plan.cost_per_attempt = attempt.value();
    plan.unpriced_invention_materials = attempt.unknown;

    // Blueprint and facility save material (skills do not). A run's line is one run's job; the plan's runs are
    // made copy by copy, each copy one job rounded alone as the game rounds a job.
    const double bonus = std::clamp(bonuses.material_bonus, 0.0, 1.0);
    KnownSum per_run, job_material;
    for (const auto& m : manufacturing->materials) {
        auto names = type_display_names(memo, m.material_type_id);
        // The quantity for a job of a single run, rounded by itself. `adjusted` marks the lines
        // where ME or the facility changed the recipe's number.
        const std::int64_t quantity = job_quantity(m.quantity, 1, req.me, bonus);
        InventionMaterialLine line{.type_id = m.material_type_id, .name = names.name, .name_cn = names.name_cn,
                                   .quantity = quantity, .unit_price = price_of(m.material_type_id),
                                   .adjusted = quantity != m.quantity};
        line.cost = times(line.quantity, line.unit_price);
        // Rounding is done per copy, so this need not equal the single-run quantity times
        // target_runs and must not be derived from it.
        line.total_quantity = copies_job_quantity(m.quantity, req.target_runs, runs_per_copy, req.me, bonus);
        line.total_cost = times(line.total_quantity, line.unit_price);
        // Both sums take the same unit price for a line, so a material without a price is unknown
        // in each of them.
        per_run.add(line.cost);
        job_material.add(line.total_cost);
        plan.manufacturing_materials.push_back(std::move(line));
    }
    // A run's cost is a per-unit figure: made from a sum that left a material out it would read as the whole.
    plan.material_cost_per_run = per_run.unknown == 0 ? per_run.value() : std::nullopt;
    plan.unpriced_manufacturing_materials = job_material.unknown;

    const double skill_time_factor = 1.0 - manufacturing_skill_time_bonus(skills);
    // A facility bonus above 1 gives a time of 0, never a negative one.
    const double facility_time_factor = std::max(0.0, 1.0 - bonuses.time_bonus);
    // The reductions multiply instead of adding up. 3600 seconds at TE 20, a skill factor of 0.8
    // and a facility factor of 0.75 give 3600 * 0.8 * 0.8 * 0.75 = 1728.
    plan.time_per_run_seconds =
        std::max(0.0, static_cast<double>(manufacturing->time) * std::max(0.0, 1.0 - req.te / 100.0) *
                          skill_time_factor * facility_time_factor);
    plan.total_time_seconds = static_cast<double>(copies_job_seconds(plan.time_per_run_seconds, req.target_runs, runs_per_copy));
    plan.material_saving = bonuses.material_bonus;
    // Covers skills and facility but not the blueprint's TE: factors of 0.8 and 0.75 report a
    // saving of 0.4.
    plan.time_saving = 1.0 - skill_time_factor * facility_time_factor;
    plan.skill_success_bonus = invention_skill_bonus(skills);
    plan.facility_invention_bonus = bonuses.invention_bonus;

    // Stock affects only the note and a warning. Copies needed, attempts and costs are still
    // worked out for the full target.
    const std::int64_t owned = owned_copy_count(app, *t2_blueprint);
    auto& life = plan.lifecycle;
    life.blueprint_type_id = *t2_blueprint;
    life.runs_per_copy = runs_per_copy;
    life.target_runs = req.target_runs;
    life.copies_needed = plan.bpcs_needed;
    // Three copies of 4 runs offer 12, which leaves 2 over for a target of 10. The arithmetic
    // saturates because target_runs has no upper bound in the request.
    life.total_runs_available = util::saturating_mul(life.copies_needed, runs_per_copy);
    life.leftover_runs = util::saturating_sub(life.total_runs_available, req.target_runs);
    life.note = lifecycle_note(owned, life.copies_needed, runs_per_copy);

    // Inherits any gap in the attempt's cost, so figures derived from it check attempt.unknown
    // again.
    if (plan.cost_per_attempt) plan.total_invention_cost = *plan.cost_per_attempt * plan.expected_attempts;
    // Per-unit costs and the profit are made from whole totals only: one that leaves a material out would read
    // as the whole one's, smaller than the real cost.
    const bool costs_whole = attempt.unknown == 0 && job_material.unknown == 0;
    // Spreads the expected attempts over the copies: 1 million per attempt at a rate of 0.5 comes
    // to 2 million per copy.
    if (plan.total_invention_cost && attempt.unknown == 0)
        plan.cost_per_bpc = plan.bpcs_needed >= 1 ? *plan.total_invention_cost / static_cast<double>(plan.bpcs_needed) : 0;
    plan.total_material_cost = job_material.value();
    // Units of product, not runs: 10 runs with an output of 5 make 50.
    const std::int64_t units = util::saturating_mul(req.target_runs, output);
    // One known side is enough for a total, with the other counted as 0. It can therefore be lower
    // than the real cost, which is why the figures below also require costs_whole.
    if (plan.total_invention_cost || plan.total_material_cost)
        plan.total_cost = plan.total_invention_cost.value_or(0) + plan.total_material_cost.value_or(0);
    if (plan.total_cost && costs_whole) plan.cost_per_unit = units >= 1 ? *plan.total_cost / static_cast<double>(units) : 0;
    plan.product_unit_price = price_of(req.product_type_id);
    plan.total_revenue = times(units, plan.product_unit_price);
    // Needs the product's price as well as whole costs; otherwise the profit stays empty.
    if (plan.total_revenue && costs_whole) plan.gross_profit = *plan.total_revenue - plan.total_cost.value_or(0);

    auto product_names = type_display_names(memo, req.product_type_id);
    plan.product_name = product_names.name;
    plan.product_name_cn = product_names.name_cn;
    auto t1_names = type_display_names(memo, source->blueprint_type_id);
    plan.t1_blueprint_name = t1_names.name;
    plan.t1_blueprint_name_cn = t1_names.name_cn;
    auto t2_names = type_display_names(memo, *t2_blueprint);
    plan.t2_blueprint_name = t2_names.name;
    plan.t2_blueprint_name_cn = t2_names.name_cn;

    if (!plan.product_unit_price) plan.warnings.push_back("⚠ 成品未取到市场价格 → 收入与毛利未知");
    // The wording depends on whether anything was priced: a partial cost names the number of lines
    // left out, and no cost at all is reported as unknown. The manufacturing warning below follows
    // the same pattern.
    if (attempt.unknown > 0)
        plan.warnings.push_back(plan.cost_per_attempt ? "⚠ " + std::to_string(attempt.unknown) + " 项发明材料未取到价格，未计入发明成本 → 毛利未知"
                                                      : std::string("⚠ 发明材料（数据核心 / T1 蓝图）未取到价格 → 发明成本未知"));
    if (job_material.unknown > 0)
        plan.warnings.push_back(plan.total_material_cost ? "⚠ " + std::to_string(job_material.unknown) + " 项制造材料未取到价格，未计入材料成本 → 毛利未知"
                                                         : std::string("⚠ 制造材料未取到价格 → 材料成本未知"));
    // Starts at 0.99, so a rate just short of the cap of 1.0 is reported too.
    if (plan.effective_success_rate >= 0.99) plan.warnings.push_back("ℹ 有效成功率已达上限（≈100%），技能/解密器加成溢出");
    // Agrees with the branch of lifecycle_note that reports enough stock.
    if (owned >= 1 && owned >= plan.bpcs_needed)
        plan.warnings.push_back("ℹ 蓝图库已有 " + std::to_string(owned) + " 张副本，本次无需再发明");
    // Reflects the last settling, so a decryptor that pushed ME or TE past a bound is reported as
    // well.
    if (req.efficiency_clamped) plan.warnings.push_back(kEfficiencyClampWarning);
    plan.market_note = price_outcome.shown_note();
    return Json(plan);
}

}  // namespace orvelle::industry
