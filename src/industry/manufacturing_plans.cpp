/*
 * Turns requests for finished products into costed manufacturing plans: several products planned
 * jointly, one alone, or one tried at a range of batch sizes. The path is the same each time: read
 * the arguments, load the stock, expand material trees through a TypeMemo, collect the type ids
 * the trees need, fetch their prices together, and let build_plan_rows turn trees and prices into
 * figures. Trees come before prices because only they tell which ids to ask for. The joint plan
 * expands its projects against one shared stock, then merges their rows and purchases by type and
 * keeps which projects own each line. A missing price travels as none beside a count of what was
 * left out, so profits and ratios are withheld instead of being figured from partial costs.
 */
#include "industry/manufacturing_plans.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "industry/adjusted_quantity.hpp"
#include "util/known_sum.hpp"
#include "industry/material_tree.hpp"
#include "industry/plan_rows.hpp"
#include "industry/type_memo.hpp"
#include "inventory/inventory_records.hpp"
#include "market/price_resolution.hpp"
#include "state/cache_db.hpp"
#include "staticdata/sde_db.hpp"
#include "util/saturating.hpp"

namespace orvelle::industry {

using util::KnownSum;
using util::times;

namespace {

// One requested product as the joint plan reports it. The amounts start at a known 0, not none, so
// a project that is not prepared or has failed shows zeros with its status, while none is left to
// mean that a price is missing.
struct PlanProject {
    std::int64_t project_id = 0;
    std::int64_t type_id = 0;
    std::string name;
    std::optional<std::string> name_cn;
    std::int64_t target_quantity = 1;
    std::int32_t me = 0;
    std::int32_t te = 0;
    bool prepare = true;
    std::int64_t product_quantity = 0;
    std::int64_t product_runs = 0;
    std::int64_t produced_quantity = 0;
    // None when nothing in it has a price; otherwise the priced part, `unpriced_materials` saying what is left out.
    std::optional<double> build_cost = 0;
    std::optional<double> purchase_cost = 0;
    std::optional<double> stock_value = 0;
    std::optional<double> leftover_value = 0;
    std::int64_t total_runs = 0;
    std::int64_t serial_time = 0;
    std::int64_t components_total = 0;
    std::int64_t components_pending = 0;
    std::int64_t shortage_items = 0;
    // None without the product's price; the profit and its margin also when a material has none.
    std::optional<double> unit_sell_price = 0;
    std::optional<double> revenue = 0;
    std::optional<double> material_profit = 0;
    std::optional<double> material_margin = 0;
    std::string status;
    // Set only for a project that was to be prepared and could not be expanded; the count of
    // prepared projects relies on that.
    std::optional<std::string> error;
    std::int64_t unpriced_materials = 0;
};
// The names listed here are the keys of the JSON, so a new field has to be added to this list as
// well as to the struct.
ORVELLE_JSON_RECORD(PlanProject, project_id, type_id, name, name_cn, target_quantity, me, te, prepare, product_quantity,
                    product_runs, produced_quantity, build_cost, purchase_cost, stock_value, leftover_value, total_runs,
                    serial_time, components_total, components_pending, shortage_items, unit_sell_price, revenue,
                    material_profit, material_margin, status, error, unpriced_materials)

// A figure of a candidate is none where a price it needs did not come.
struct BatchFitCandidate {
    // The batch size tried. Candidates run from 1 upward without gaps, and this number is what the
    // recommendation is matched against.
    std::int64_t target_quantity = 0;
    std::int64_t product_runs = 0;
    std::int64_t produced_quantity = 0;
    std::int64_t total_runs = 0;
    std::optional<double> total_build_cost;
    std::optional<double> total_purchase_cost;
    std::optional<double> total_leftover_value;
    std::optional<double> leftover_per_unit;
    std::optional<double> material_per_unit;
    // Leftover value over build cost. A batch of 3 with leftovers worth 30 and a build cost of 600
    // has 10 left over per unit, 200 of material per unit and a ratio of 0.05.
    std::optional<double> leftover_ratio;
    bool recommended = false;
};
ORVELLE_JSON_RECORD(BatchFitCandidate, target_quantity, product_runs, produced_quantity, total_runs, total_build_cost,
                    total_purchase_cost, total_leftover_value, leftover_per_unit, material_per_unit, leftover_ratio,
                    recommended)

// Project ids and labels that hold a merged line, each once, in order of first use.
struct Owners {
    // Not parallel to `names`: the two lists drop duplicates separately. Projects 0 and 1 for the
    // same product give ids [0, 1] but a single name, so an index into one must not be used on the
    // other.
    std::vector<std::int64_t> ids;
    std::vector<std::string> names;
    void add(std::int64_t id, const std::string& label) {
        if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
        if (std::find(names.begin(), names.end(), label) == names.end()) names.push_back(label);
    }
};

// Works for a record type that converts to Json, such as the merged rows and purchases; the two
// owner keys are added beside the record's own fields.
template <class Record>
Json with_owners(const Record& record, const Owners& owners) {
    Json out = record;
    out["project_ids"] = owners.ids;
    out["project_names"] = owners.names;
    return out;
}

std::string describe(const Json& value) { return core::describe_json_value(value); }

// Two known parts of one figure together: none only when both are none.
std::optional<double> add_known(std::optional<double> a, std::optional<double> b) {
    // Unlike a strict sum, a missing side is skipped: none and 5 give 5, where a strict sum would
    // give none. The caller has to carry the count of missing prices separately, or the partial
    // figure reads as complete.
    if (!a) return b;
    if (!b) return a;
    return *a + *b;
}

// A project's total into the plan's: its known part, and what it leaves out. A known 0 is a project with
// nothing in that total (every price is above 0), which makes no unknown of the others known.
void fold(KnownSum& total, std::optional<double> part, std::int64_t left_out) {
    // A part of 0 adds nothing to `known`, so if the other projects have only unknown parts the
    // total still comes out as none instead of 0.
    if (part && *part != 0) {
        total.sum += *part;
        ++total.known;
    }
    // A part of none counts as at least one unknown even when its project reports nothing left
    // out, otherwise the total could pass for complete. Parts of 100 with 2 left out and none with
    // 0 left out give sum 100, known 1 and unknown 3.
    total.unknown += part ? left_out : std::max<std::int64_t>(left_out, 1);
}

Result<StockMap> load_stock(state::AppState& app) {
    auto db = TRY(state::open_current_cache(app));
    return inventory::load_item_stock(*db);
}

// Prices for the ids as a map; a type without a price is found missing at lookup. With no ids the
// market is not asked and `outcome` stays as the caller made it. Pass `outcome` to learn
// afterwards whether a market service failed.
Result<UnitPriceMap> fetch_unit_prices(state::AppState& app, std::int64_t region, const std::vector<std::int64_t>& ids,
                                       market::PriceOutcome* outcome = nullptr) {
    if (ids.empty()) return UnitPriceMap{};
    return build_unit_price_map(TRY(
        market::fetch_market_prices(app, region, ids, {.max_age_s = PRICE_MAX_AGE_SECS, .force = false, .outcome = outcome})));
}

// A project that got a tree. `id` is its index in the request, which also indexes the list of
// reported projects; projects left out or failed have no entry here, so the position in the kept
// list is a different number.
struct KeptProject {
    std::int64_t id = 0;
    std::string label;
    TreeSettings settings;
    MaterialTree tree;
};

}  // namespace

// Reads the array strictly for types and leniently for gaps: a wrong type fails the whole request
// with an error naming the key or field, while an absent or null optional field keeps the default
// of PlanProjectInput. Only `type_id` is required.
Result<std::vector<PlanProjectInput>> read_plan_projects(const core::Args& args, const char* key) {
    auto value = TRY(args.value(key));
    auto bad = [&](const std::string& message) { return Err(args.invalid_error(key, message)); };
    auto bad_field = [&](const char* field, const std::string& message) { return Err(args.field_error(key, field, message)); };
    if (!value.is_array()) return bad("invalid type: " + describe(value) + ", expected a sequence");
    std::vector<PlanProjectInput> out;
    for (const auto& item : value) {
        if (!item.is_object()) return bad("invalid type: " + describe(item) + ", expected struct MultiProjectInput");
        // Null is treated like an absent key, so a client may send null for a value the user left
        // blank.
        auto field = [&](const char* key) -> const Json* {
            auto it = item.find(key);
            return it == item.end() || it->is_null() ? nullptr : &*it;
        };
        PlanProjectInput p;
        const Json* type_id = field("type_id");
        if (!type_id) return bad("missing field `type_id`");
        auto id = core::convert_i64(*type_id);
        if (!id) return bad_field("type_id", id.error());
        p.type_id = *id;
        // The three slots have one type, which lets a single loop fill them. ME and TE are held to
        // the 32-bit range before they are stored; the bounds of the efficiency itself are applied
        // later, by clamping.
        for (auto [name, slot] : {std::pair{"target_quantity", &p.target_quantity}, std::pair{"me", &p.me}, std::pair{"te", &p.te}}) {
            const Json* v = field(name);
            if (!v) continue;
            auto n = core::convert_i64(*v);
            if (!n) return bad_field(name, n.error());
            if (slot != &p.target_quantity && (*n < std::numeric_limits<std::int32_t>::min() || *n > std::numeric_limits<std::int32_t>::max()))
                return bad_field(name, "invalid value: integer `" + std::to_string(*n) + "`, expected i32");
            *slot = *n;
        }
        // Zero and negative quantities become 1, so the planners get at least one unit to make.
        if (p.target_quantity < 2) p.target_quantity = 1;
        if (const Json* v = field("prepare")) {
            auto b = core::convert_bool(*v);
            if (!b) return bad_field("prepare", b.error());
            p.prepare = *b;
        }
        out.push_back(p);
    }
    return out;
}


// Expands all prepared projects together, so that stock used by one is no longer there for the
// next. On success `stock` is replaced by what the expansion left of it; on failure it is
// untouched. `errors` runs parallel to `inputs` with an empty string for no error, while `roots`,
// `project_of` and `trees` run parallel to each other and hold only the projects that were
// planned.
Result<JointPlan> expand_joint_plan(TypeMemo& memo, const std::vector<PlanProjectInput>& inputs,
                                    const TreeSettings& shared, StockMap& stock) {
    JointPlan plan;
    plan.errors.resize(inputs.size());
    // Each project starts from a copy of the shared settings and then gets its own product and
    // efficiency.
    std::vector<TreeSettings> settings(inputs.size(), shared);
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        settings[i].product_type_id = inputs[i].type_id;
        set_tree_efficiency(settings[i], inputs[i].me, inputs[i].te);
        // A project that is not prepared is not checked either, so an unknown type in it raises no
        // error.
        if (!inputs[i].prepare) continue;
        // An unknown product or one without recipe is its project's error, whatever the others do.
        auto checked = check_plannable(memo, inputs[i].type_id);
        if (!checked) plan.errors[i] = checked.error();
    }
    // Repeats until the remaining projects expand together. Each further pass has dropped at least
    // one project, so the loop ends after at most one pass per project and a last one. With
    // projects A, B and C where only B fails, the first pass records B's error and the second
    // plans A and C.
    for (;;) {
        plan.roots.clear();
        plan.project_of.clear();
        for (std::size_t i = 0; i < inputs.size(); ++i) {
            if (!inputs[i].prepare || !plan.errors[i].empty()) continue;
            plan.roots.push_back({settings[i], inputs[i].target_quantity});
            plan.project_of.push_back(i);
        }
        // Works on a copy because a failed expansion may already have drawn on the stock; the next
        // pass has to start from the full amount.
        StockMap attempt = stock;
        auto trees = expand_material_trees(memo, plan.roots, attempt);
        if (trees) {
            stock = std::move(attempt);
            plan.trees = std::move(*trees);
            return plan;
        }
        // Find the projects whose own trees fail and plan the others without them.
        bool found = false;
        // Each project is tried alone against the full stock, so a failure found here is its own
        // and not caused by what the others took.
        for (std::size_t k = 0; k < plan.roots.size(); ++k) {
            auto alone = plan_single_product(memo, plan.roots[k].settings, plan.roots[k].target_quantity, stock);
            if (!alone) {
                plan.errors[plan.project_of[k]] = alone.error();
                found = true;
            }
        }
        // Each tree works alone but not together: there is no single project to blame, and
        // dropping none would repeat the same pass forever.
        if (!found) return Err(trees.error());
    }
}

// The largest batch size to scan for a current quantity q and a wished maximum m. The wish is
// capped at 60, but q itself is covered even above that, up to kBatchScanCeiling, which has the
// last word. Before that ceiling, q 1 with m 0 gives 12, q 10 gives 20, and q 100 gives 100.
std::int64_t batch_scan_bound(std::int64_t q, std::int64_t m) {
    const std::int64_t wish = std::max({std::int64_t{12}, m, util::saturating_mul(2, q), util::saturating_add(q, 4)});
    return std::min(std::max(q, std::min<std::int64_t>(60, wish)), kBatchScanCeiling);
}

// Picks the first batch whose ratio is close enough to the best, not the best itself, so a small
// batch wins over a larger one that is only slightly better. This needs `ratios` in ascending
// order of quantity. NaN marks an unknown ratio and is skipped.
std::optional<std::int64_t> recommended_quantity(const std::vector<std::pair<std::int64_t, double>>& ratios,
                                                 std::int64_t current) {
    std::optional<double> best;
    for (const auto& [n, ratio] : ratios)
        if (!std::isnan(ratio) && (!best || ratio < *best)) best = ratio;
    // No ratio known: no batch is better than another, and none is recommended.
    if (!best) return std::nullopt;
    // Within 20 percent of the best, plus a small margin that keeps the test usable when the best
    // is 0. Ratios 0.5, 0.12 and 0.10 for batches 1, 2 and 3 give a threshold of 0.1201, so batch
    // 2 is returned.
    const double threshold = 1.2 * *best + 0.0001;
    for (const auto& [n, ratio] : ratios)
        if (!std::isnan(ratio) && ratio <= threshold) return n;
    // With ratios of 0 or more the best one passes its own threshold, so this is only a fallback.
    return current;
}

// Plans all projects in one go. A project that fails on its own becomes a warning and a status
// while the others are still planned; bad arguments, an unreadable stock or a failed price fetch
// end the command.
Result<Json> get_multi_manufacturing_plan(core::CommandContext& ctx) {
    const auto region = TRY(ctx.args.i64("regionId"));
    const auto inputs = TRY(read_plan_projects(ctx.args, "projects"));
    // The product is 0 here because these settings are only the shared part; expand_joint_plan
    // puts each project's own product into its copy.
    auto shared = TRY(read_tree_settings(ctx.args, 0));
    TRY(read_job_lines(ctx.args, "lines", "maxLines", shared));
    const bool with_price = TRY(ctx.args.opt_boolean("withPrice")).value_or(true);
    if (inputs.empty()) return Err("请先加入至少一个成品");
    // The limit in the message is plain text and has to be changed together with MAX_PROJECTS.
    if (inputs.size() > MAX_PROJECTS) return Err("一次最多规划 12 个项目");
    auto& app = ctx.app();
    TypeMemo memo(ctx.sde());

    StockMap remaining = TRY(load_stock(app));
    // Counted before the joint expansion, which replaces `remaining` with what is left; this is
    // the number of types in stock at the start.
    const auto stock_items = static_cast<std::int64_t>(remaining.size());
    std::vector<std::string> failures, plan_warnings;
    // One entry per input, whatever becomes of it, so an index, a project_id and a place in the
    // answer are the same number.
    std::vector<PlanProject> projects(inputs.size());
    auto joint = TRY(expand_joint_plan(memo, inputs, shared, remaining));
    std::vector<std::string> labels(inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        const auto& in = inputs[i];
        PlanProject& p = projects[i];
        p.project_id = static_cast<std::int64_t>(i);
        p.type_id = in.type_id;
        p.target_quantity = in.target_quantity;
        p.prepare = in.prepare;
        auto info = memo.type(in.type_id);
        if (info && **info) {
            p.name = (**info)->name;
            p.name_cn = staticdata::name_cn_or_builtin(in.type_id, (**info)->name_cn);
        } else {
            p.name = "typeID " + std::to_string(in.type_id);
        }
        labels[i] = p.name_cn.value_or(p.name);
        // The efficiency reported is the clamped one; the tree settings were made from the values
        // as sent.
        p.me = clamp_me(in.me);
        p.te = clamp_te(in.te);
        if (!in.prepare) {
            p.status = "not_prepared";
            continue;
        }
        const std::string& error = joint.errors[i];
        if (!error.empty()) {
            failures.push_back("[" + labels[i] + "] " + error);
            p.error = error;
            // The status is told from the wording of the error, so the phrase searched for has to
            // stay in step with the message that check_plannable or the expansion gives.
            p.status = error.find("没有制造配方") != std::string::npos ? "no_recipe" : "error";
        }
    }
    std::vector<KeptProject> kept;
    // Project k's tree is moved out of `joint`, so from here on the trees are read through `kept`.
    for (std::size_t k = 0; k < joint.roots.size(); ++k) {
        const std::size_t i = joint.project_of[k];
        kept.push_back({static_cast<std::int64_t>(i), labels[i], joint.roots[k].settings, std::move(joint.trees[k])});
    }

    UnitPriceMap prices;
    market::PriceOutcome price_outcome;
    // The price map stays empty, so the plan still has its quantities, runs and times while
    // amounts that need a price come out unknown.
    if (!with_price) {
        failures.push_back("已关闭市场取价：成本 / 收入 / 毛利未知");
    } else {
        // One set over all projects: each type is asked for once, and the projects are costed at
        // the same prices. The product is added explicitly because its price makes the revenue.
        std::set<std::int64_t> ids;
        for (const auto& k : kept) {
            ids.insert(k.settings.product_type_id);
            for (auto id : TRY(collect_plan_type_ids(memo, k.tree))) ids.insert(id);
        }
        prices = TRY(fetch_unit_prices(app, region, std::vector<std::int64_t>(ids.begin(), ids.end()), &price_outcome));
    }

    // Merged lines keyed by type id. The first project to need a type supplies the row, later ones
    // are added into it.
    std::map<std::int64_t, std::pair<PlanRow, Owners>> rows;
    std::map<std::int64_t, std::pair<PlanPurchase, Owners>> purchases;
    Json result;
    std::int64_t total_target = 0, total_produced = 0, total_runs = 0, total_serial_time = 0;
    std::int64_t components_total = 0, components_pending = 0;
    KnownSum total_build_cost, total_stock_value, total_purchase_cost, total_leftover_value;
    double total_revenue = 0;
    std::int64_t known_revenues = 0, unknown_profits = 0;
    // Leaves each project's costs leave out, each type once however many projects need it.
    std::set<std::int64_t> unpriced_material_ids, unpriced_stock_ids;
    for (const auto& k : kept) {
        const auto plan = build_plan_rows(memo, k.settings, k.tree, prices);
        for (const auto& row : plan.rows) {
            auto [it, fresh] = rows.try_emplace(row.type_id, row, Owners{});
            auto& held = it->second.first;
            // Quantities, runs and costs are shares and add up. Stock on hand, jobs and unpriced
            // inputs are not shares, so the largest is kept: two projects that both see 500 in
            // stock still have 500 between them. The figures that depend on the sums are worked
            // out again after this loop.
            if (!fresh) {
                held.required_qty = util::saturating_add(held.required_qty, row.required_qty);
                held.stock_used = util::saturating_add(held.stock_used, row.stock_used);
                held.remaining_qty = util::saturating_add(held.remaining_qty, row.remaining_qty);
                held.runs = util::saturating_add(held.runs, row.runs);
                held.total_time = util::saturating_add(held.total_time, row.total_time);
                held.produced_qty = util::saturating_add(held.produced_qty, row.produced_qty);
                held.leftover_qty = util::saturating_add(held.leftover_qty, row.leftover_qty);
                held.total_cost = add_known(held.total_cost, row.total_cost);
                held.unpriced_inputs = std::max(held.unpriced_inputs, row.unpriced_inputs);
                held.jobs = std::max(held.jobs, row.jobs);
                held.stock_qty = std::max(held.stock_qty, row.stock_qty);
                // A type used at several levels is shown at the lowest number, and the label moves
                // with it so the two agree.
                if (row.level < held.level) {
                    held.level = row.level;
                    held.level_label = row.level_label;
                }
                if (!held.unit_price) held.unit_price = row.unit_price;
            }
            it->second.second.add(k.id, k.label);
        }
        for (const auto& purchase : plan.purchases) {
            auto [it, fresh] = purchases.try_emplace(purchase.type_id, purchase, Owners{});
            auto& held = it->second.first;
            if (!fresh) {
                held.required = util::saturating_add(held.required, purchase.required);
                held.stock_used = util::saturating_add(held.stock_used, purchase.stock_used);
                held.to_buy = util::saturating_add(held.to_buy, purchase.to_buy);
                held.total_volume += purchase.total_volume;
                held.stock = std::max(held.stock, purchase.stock);
                held.missing_price = held.missing_price || purchase.missing_price;
                if (!held.unit_price) held.unit_price = purchase.unit_price;
            }
            it->second.second.add(k.id, k.label);
        }

        // `k.id` is the index in the request, not the position in `kept`.
        PlanProject& p = projects[static_cast<std::size_t>(k.id)];
        const auto sell = unit_price_of(prices, k.settings.product_type_id);
        for (const auto& w : plan.warnings) plan_warnings.push_back("[" + k.label + "] " + w);
        if (!sell) plan_warnings.push_back("[" + k.label + "] 未取到成品市场价格，收入 / 毛利未知");
        p.product_quantity = plan.product_quantity;
        p.product_runs = plan.product_runs;
        p.produced_quantity = plan.produced_quantity;
        p.unpriced_materials = plan.unpriced_materials;
        p.build_cost = plan.total_build_cost;
        p.purchase_cost = plan.total_purchase_cost;
        p.stock_value = plan.total_stock_value;
        p.leftover_value = plan.total_leftover_value;
        p.total_runs = plan.total_runs;
        p.serial_time = plan.total_serial_time;
        p.components_total = plan.components_total;
        p.components_pending = plan.components_pending;
        p.shortage_items = plan.shortages;
        p.unit_sell_price = sell;
        // Revenue is on the produced quantity, which whole runs can lift above the target.
        p.revenue = times(p.produced_quantity, sell);
        // What is left over is worth something but not sold: shown apart, never counted as income. A cost that
        // leaves a material out would overstate the profit, so the profit is then unknown as well.
        if (p.revenue && p.build_cost && plan.unpriced_materials == 0) {
            // Revenue 200 and build cost 150 give a profit of 50 and a margin of 0.25. A revenue
            // of 0 gives a margin of 0, which avoids the division.
            p.material_profit = *p.revenue - *p.build_cost;
            p.material_margin = *p.revenue > 0 ? *p.material_profit / *p.revenue : 0;
        } else {
            // Counted because one project without a profit makes the plan's total profit and
            // margin null.
            p.material_profit = p.material_margin = std::nullopt;
            ++unknown_profits;
        }
        if (p.revenue) ++known_revenues;
        unpriced_material_ids.insert(plan.unpriced_material_ids.begin(), plan.unpriced_material_ids.end());
        unpriced_stock_ids.insert(plan.unpriced_stock_ids.begin(), plan.unpriced_stock_ids.end());
        p.status = plan.shortages > 0 ? "shortage" : "ready";

        total_target = util::saturating_add(total_target, p.target_quantity);
        total_produced = util::saturating_add(total_produced, p.produced_quantity);
        total_runs = util::saturating_add(total_runs, p.total_runs);
        total_serial_time = util::saturating_add(total_serial_time, p.serial_time);
        components_total = util::saturating_add(components_total, p.components_total);
        components_pending = util::saturating_add(components_pending, p.components_pending);
        // Takes the plan's own figures with the matching count of what each leaves out; pairing a
        // total with another total's count would hide or invent gaps.
        fold(total_build_cost, plan.total_build_cost, plan.unpriced_materials);
        fold(total_stock_value, plan.total_stock_value, plan.unpriced_stock);
        fold(total_purchase_cost, plan.total_purchase_cost, plan.unpriced_purchases);
        fold(total_leftover_value, plan.total_leftover_value, plan.unpriced_leftovers);
        total_revenue += p.revenue.value_or(0);
    }

    std::vector<std::pair<PlanPurchase, Owners>> merged_purchases;
    // Price and volume are worked out from the merged quantities, once all projects are in: 30 and
    // 20 to buy at 5 each cost 250. The unit price may have been filled in by a later project than
    // the one that made the line.
    for (auto& [id, entry] : purchases) {
        auto& p = entry.first;
        p.total_price = times(p.to_buy, p.unit_price);
        p.total_volume = static_cast<double>(p.to_buy) * p.unit_volume;
        merged_purchases.push_back(std::move(entry));
    }
    // Stable, so purchases that purchase_order ranks equal stay in the ascending type id order of
    // the map.
    std::stable_sort(merged_purchases.begin(), merged_purchases.end(),
                     [](const auto& a, const auto& b) { return purchase_order(a.first, b.first); });
    std::vector<std::pair<PlanRow, Owners>> merged_rows;
    for (auto& [id, entry] : rows) {
        auto& r = entry.first;
        // The projects' shares of a type are its jobs together: each job's time is rounded once over its runs.
        r.total_time = split_job_seconds(r.time_per_run_exact, r.runs, std::max<std::int64_t>(r.jobs, 1));
        // A per-run cost is given only when every input has a price, since a partial total divided
        // by the runs would look like a real but lower cost.
        r.cost_per_run = r.unpriced_inputs == 0 ? per_run(r.total_cost, r.runs) : std::nullopt;
        r.leftover_value = times(r.leftover_qty, r.unit_price);
        // Looks at the merged purchases, so a shortage caused by one project marks the row for all
        // of its owners. The entries were moved from above; the keys and the integer `to_buy` are
        // still readable, but strings and lists in them are not to be relied on.
        r.material_shortage = std::any_of(r.input_type_ids.begin(), r.input_type_ids.end(), [&](std::int64_t input) {
            auto it = purchases.find(input);
            return it != purchases.end() && it->second.first.to_buy >= 1;
        });
        merged_rows.push_back(std::move(entry));
    }
    // Highest level first, then most runs. The type id is unique among the rows and settles the
    // rest, so the order is the same on each call without a stable sort.
    std::sort(merged_rows.begin(), merged_rows.end(), [](const auto& a, const auto& b) {
        if (a.first.level != b.first.level) return a.first.level > b.first.level;
        if (a.first.runs != b.first.runs) return a.first.runs > b.first.runs;
        return a.first.type_id < b.first.type_id;
    });

    double total_purchase_volume = 0;
    std::int64_t shortage_items = 0;
    // What the totals leave out, each type once however many projects need it.
    std::int64_t unpriced_purchases = 0, unpriced_leftovers = 0;
    Json purchase_list = Json::array();
    for (const auto& [p, owners] : merged_purchases) {
        total_purchase_volume += p.total_volume;
        // A type short in three projects counts once here, while each of those projects counts it
        // in its own `shortage_items`.
        if (p.to_buy >= 1) ++shortage_items;
        if (!p.unit_price && p.to_buy >= 1) ++unpriced_purchases;
        purchase_list.push_back(with_owners(p, owners));
    }
    Json row_list = Json::array();
    for (const auto& [r, owners] : merged_rows) {
        if (!r.unit_price && r.leftover_qty >= 1) ++unpriced_leftovers;
        row_list.push_back(with_owners(r, owners));
    }
    std::int64_t prepared = 0;
    for (const auto& p : projects)
        if (p.prepare && !p.error) ++prepared;
    // Built from the bare sum, so it means something only when no project's profit is unknown; the
    // result is published under that condition.
    const double profit = total_revenue - total_build_cost.sum;
    // Failures of whole projects come first, then the warnings of the planned ones.
    std::vector<std::string> warnings = std::move(failures);
    warnings.insert(warnings.end(), plan_warnings.begin(), plan_warnings.end());

    result["projects"] = projects;
    result["rows"] = std::move(row_list);
    result["purchases"] = std::move(purchase_list);
    result["prepared_projects"] = prepared;
    result["total_target"] = total_target;
    result["total_produced"] = total_produced;
    result["total_runs"] = total_runs;
    result["total_serial_time"] = total_serial_time;
    // Unknown stays unknown in the totals: a sum with nothing priced is null, one that leaves some out says how
    // many (the unpriced_* counts), and the profit is null as soon as one project's is.
    result["total_build_cost"] = total_build_cost.value();
    result["total_stock_value"] = total_stock_value.value();
    result["total_purchase_cost"] = total_purchase_cost.value();
    result["total_purchase_volume"] = total_purchase_volume;
    result["total_leftover_value"] = total_leftover_value.value();
    // With no project planned the revenue is a true 0; with projects planned but no product priced
    // it is null.
    result["total_revenue"] = known_revenues > 0 || kept.empty() ? Json(total_revenue) : Json(nullptr);
    result["total_material_profit"] = unknown_profits == 0 ? Json(profit) : Json(nullptr);
    result["material_margin"] = unknown_profits == 0 ? Json(total_revenue > 0 ? profit / total_revenue : 0) : Json(nullptr);
    result["components_total"] = components_total;
    result["components_pending"] = components_pending;
    result["shortage_items"] = shortage_items;
    result["stock_items"] = stock_items;
    result["warnings"] = warnings;
    // The market's own failure, apart from the warnings: the page must not call a plan priced from nothing done.
    result["market_note"] = price_outcome.shown_note() ? Json(*price_outcome.shown_note()) : Json(nullptr);
    // Stock-covered leaves included: a leaf the stock covers is in the material cost, never in the purchases.
    result["unpriced_materials"] = static_cast<std::int64_t>(unpriced_material_ids.size());
    result["unpriced_stock"] = static_cast<std::int64_t>(unpriced_stock_ids.size());
    // Projects whose product has no price: the revenue is the others' alone.
    result["unpriced_revenues"] = static_cast<std::int64_t>(kept.size()) - known_revenues;
    result["unpriced_purchases"] = unpriced_purchases;
    result["unpriced_leftovers"] = unpriced_leftovers;
    return result;
}

// Plans one product by itself against the full stock. Unlike the joint plan, an error in the tree
// fails the command, since there is nothing else to show.
Result<Json> get_manufacturing_plan(core::CommandContext& ctx) {
    const auto product = TRY(ctx.args.i64("typeId"));
    const auto region = TRY(ctx.args.i64("regionId"));
    // An absent, zero or negative quantity is planned as 1.
    const auto target = std::max<std::int64_t>(TRY(ctx.args.opt_i64("targetQuantity")).value_or(1), 1);
    auto settings = TRY(read_tree_settings(ctx.args, product));
    set_tree_efficiency(settings, TRY(ctx.args.opt_i64("me")).value_or(0), TRY(ctx.args.opt_i64("te")).value_or(0));
    auto& app = ctx.app();
    TypeMemo memo(ctx.sde());
    const StockMap stock = TRY(load_stock(app));
    const auto tree = TRY(plan_single_product(memo, settings, target, stock));
    const auto ids = TRY(collect_plan_type_ids(memo, tree));
    const auto prices = TRY(fetch_unit_prices(app, region, ids));
    return Json(build_plan_rows(memo, settings, tree, prices));
}

// Plans the product at each quantity from 1 up to the scan bound and compares how much of the
// material cost ends up as leftovers. Nothing is reserved between the trials: each is planned as
// if it were the only job.
Result<Json> recommend_batch_fit(core::CommandContext& ctx) {
    const auto product = TRY(ctx.args.i64("typeId"));
    const auto region = TRY(ctx.args.i64("regionId"));
    const auto current = std::max<std::int64_t>(TRY(ctx.args.opt_i64("targetQuantity")).value_or(1), 1);
    const auto wished = TRY(ctx.args.opt_i64("maxQuantity")).value_or(0);
    auto settings = TRY(read_tree_settings(ctx.args, product));
    // No warning list here: an efficiency out of range is clamped silently.
    set_tree_efficiency(settings, TRY(ctx.args.opt_i64("me")).value_or(0), TRY(ctx.args.opt_i64("te")).value_or(0));
    auto& app = ctx.app();
    TypeMemo memo(ctx.sde());
    const StockMap stock = TRY(load_stock(app));

    const std::int64_t bound = batch_scan_bound(current, wished);
    std::vector<MaterialTree> trees;
    std::set<std::int64_t> ids;
    // The tree at index i is the plan for quantity i + 1; the later loop relies on that to recover
    // the quantity. A tree that fails ends the scan and the command.
    for (std::int64_t n = 1; n <= bound; ++n) {
        trees.push_back(TRY(plan_single_product(memo, settings, n, stock)));
        for (auto id : TRY(collect_plan_type_ids(memo, trees.back()))) ids.insert(id);
    }
    // Fetched once for the union of all trees' types, so the candidates differ by quantity and not
    // by a price that moved between fetches.
    const auto prices = TRY(fetch_unit_prices(app, region, std::vector<std::int64_t>(ids.begin(), ids.end())));

    std::vector<BatchFitCandidate> candidates;
    std::vector<std::pair<std::int64_t, double>> ratios;
    for (std::size_t i = 0; i < trees.size(); ++i) {
        const auto plan = build_plan_rows(memo, settings, trees[i], prices);
        BatchFitCandidate c;
        c.target_quantity = static_cast<std::int64_t>(i) + 1;
        c.product_runs = plan.product_runs;
        c.produced_quantity = plan.produced_quantity;
        c.total_runs = plan.total_runs;
        // Every leaf, stock-covered ones included; a total that leaves a price out would compare wrongly with
        // the other candidates', so it is unknown.
        if (plan.unpriced_materials == 0) c.total_build_cost = plan.total_build_cost;
        if (plan.unpriced_purchases == 0) c.total_purchase_cost = plan.total_purchase_cost;
        if (plan.unpriced_leftovers == 0) c.total_leftover_value = plan.total_leftover_value;
        const double n = static_cast<double>(c.target_quantity);
        // Per unit means per unit asked for, not per unit produced.
        if (c.total_leftover_value) c.leftover_per_unit = *c.total_leftover_value / n;
        if (c.total_build_cost) c.material_per_unit = *c.total_build_cost / n;
        if (c.total_leftover_value && c.total_build_cost)
            c.leftover_ratio = *c.total_build_cost > 0 ? *c.total_leftover_value / *c.total_build_cost : 0;
        // The ratio list holds plain doubles, so an unknown ratio goes in as NaN; a 0 would win as
        // the best batch.
        ratios.emplace_back(c.target_quantity, c.leftover_ratio.value_or(std::numeric_limits<double>::quiet_NaN()));
        candidates.push_back(c);
    }
    // The two minima are found separately and may belong to different batches. The recommended
    // batch can have a ratio above the minimum, because close enough is accepted there.
    std::optional<double> min_per_unit, min_ratio;
    for (const auto& c : candidates) {
        if (c.leftover_per_unit && !std::isnan(*c.leftover_per_unit) && (!min_per_unit || *c.leftover_per_unit < *min_per_unit))
            min_per_unit = c.leftover_per_unit;
        if (c.leftover_ratio && !std::isnan(*c.leftover_ratio) && (!min_ratio || *c.leftover_ratio < *min_ratio))
            min_ratio = c.leftover_ratio;
    }
    const auto recommended = recommended_quantity(ratios, current);
    // At most one candidate is marked, and none when there is no recommendation.
    for (auto& c : candidates) c.recommended = recommended && c.target_quantity == *recommended;

    Json result;
    result["current_quantity"] = current;
    result["recommended_quantity"] = recommended;
    if (!recommended) result["warning"] = "⚠ 有材料或余料没有市场价，各批量的余料比例未知，无法推荐批量";
    result["minimum_leftover_per_unit"] = min_per_unit;
    result["minimum_leftover_ratio"] = min_ratio;
    result["candidates"] = candidates;
    result["note"] = "余料 = 流程取整后多造出来的组件，按当前市场最低卖价折算；库存抵扣不算余料。";
    return result;
}

}  // namespace orvelle::industry
