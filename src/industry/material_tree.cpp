#include "industry/material_tree.hpp"

#include <algorithm>

#include "industry/adjusted_quantity.hpp"
#include "industry/bom.hpp"
#include "industry/type_memo.hpp"
#include "staticdata/sde_db.hpp"

namespace orvelle::industry {
namespace {

using staticdata::Recipe;
using staticdata::RecipeKind;

std::string tree_level_label(std::int32_t level, RecipeKind kind) {
    switch (kind) {
        case RecipeKind::manufacturing:
            if (level == 0) return "成品组装";
            if (level == 1) return "一阶组件";
            return std::to_string(level) + " 阶组件";
        case RecipeKind::reaction: return level == 0 ? "成品反应" : "反应材料";
        case RecipeKind::planetary: return level == 0 ? "成品行星" : "行星材料";
    }
    return "";
}

struct Efficiency {
    std::int32_t efficiency = 0;
    double bonus = 0;
};

Efficiency material_efficiency(const TreeSettings& s, RecipeKind kind) {
    switch (kind) {
        case RecipeKind::manufacturing: return {s.me, s.structure_me_bonus};
        case RecipeKind::reaction: return {0, s.reaction_me_bonus};
        case RecipeKind::planetary: return {0, 0};
    }
    return {};
}

Efficiency time_efficiency(const TreeSettings& s, RecipeKind kind) {
    switch (kind) {
        case RecipeKind::manufacturing: return {s.te, s.structure_te_bonus};
        case RecipeKind::reaction: return {0, s.reaction_te_bonus};
        case RecipeKind::planetary: return {0, 0};
    }
    return {};
}

}  // namespace

void set_tree_efficiency(TreeSettings& settings, std::int64_t me, std::int64_t te) {
    settings.me = clamp_me(me);
    settings.te = clamp_te(te);
    settings.efficiency_clamped = settings.me != me || settings.te != te;
}

Result<TreeSettings> read_tree_settings(const core::Args& args, std::int64_t product) {
    TreeSettings s;
    s.product_type_id = product;
    s.structure_me_bonus = clamp_bonus(TRY(args.opt_f64("structureMeBonus")).value_or(0));
    s.structure_te_bonus = clamp_bonus(TRY(args.opt_f64("structureTeBonus")).value_or(0));
    s.reaction_me_bonus = clamp_bonus(TRY(args.opt_f64("reactionMeBonus")).value_or(0));
    s.reaction_te_bonus = clamp_bonus(TRY(args.opt_f64("reactionTeBonus")).value_or(0));
    s.buy_planetary = TRY(args.opt_boolean("buyPlanetary")).value_or(true);
    s.buy_fuel = TRY(args.opt_boolean("buyFuel")).value_or(true);
    auto depth = TRY(args.opt_i64("maxDepth"));
    s.max_depth = depth ? static_cast<std::int32_t>(std::clamp<std::int64_t>(*depth, 1, DEPTH_LIMIT_DEFAULT)) : DEPTH_LIMIT_DEFAULT;
    if (args.has("terminals"))
        for (auto id : TRY(args.i64_list("terminals"))) s.terminals.insert(id);
    return s;
}

Result<MaterialTree> expand_material_tree(TypeMemo& memo, const TreeSettings& settings, std::int64_t target_quantity,
                                          StockMap& remaining) {
    const StockMap snapshot = remaining;
    MaterialTree tree;
    tree.stock_items = static_cast<std::int64_t>(snapshot.size());
    tree.target_quantity = target_quantity;
    const std::int64_t product = settings.product_type_id;
    const auto& product_info = *TRY(memo.type(product));
    if (!product_info) return Err("未找到成品 typeID=" + std::to_string(product));
    const auto& product_recipe = *TRY(memo.recipe(product));
    if (!product_recipe) return Err("「" + product_info->name + "」没有制造配方");
    tree.product_name = product_info->name;
    tree.product_name_cn = staticdata::name_cn_or_builtin(product, product_info->name_cn);
    tree.units_per_run = std::max<std::int64_t>(1, product_recipe->output_quantity);
    tree.product_runs = target_quantity >= 1 ? util::ceil_div(target_quantity, tree.units_per_run) : 0;
    if (settings.efficiency_clamped) tree.warnings.push_back(kEfficiencyClampWarning);

    auto stock_of = [&](const StockMap& map, std::int64_t type_id) {
        auto it = map.find(type_id);
        return it == map.end() ? std::int64_t{0} : it->second;
    };
    bool cut_by_depth = false;
    StockMap level_map{{product, target_quantity}};
    for (std::int32_t level = 0; !level_map.empty() && level <= settings.max_depth; ++level) {
        StockMap next;
        for (const auto& [type_id, qty] : level_map) {
            if (qty < 1) continue;
            const auto& info = *TRY(memo.type(type_id));
            if (!info) continue;  // unknown to the static data: left out of the tree
            const auto& recipe = *TRY(memo.recipe(type_id));
            const bool terminal = settings.terminals.contains(type_id);
            const bool bought = recipe && ((recipe->kind == RecipeKind::planetary && settings.buy_planetary) ||
                                           (info->group_id == FUEL_BLOCK_GROUP_ID && settings.buy_fuel));
            std::int64_t used = 0;
            if (level > 0) {
                if (auto it = remaining.find(type_id); it != remaining.end()) {
                    used = std::min(qty, it->second);
                    if (used < 1) used = 0;
                    else it->second -= used;
                }
            }
            const std::int64_t left = std::max<std::int64_t>(qty - used, 0);

            if (level < settings.max_depth && !terminal && !bought && recipe) {
                const std::int64_t runs = left >= 1 ? util::ceil_div(left, std::max<std::int64_t>(1, recipe->output_quantity)) : 0;
                auto [it, first] = tree.components.try_emplace(type_id);
                TreeComponent& c = it->second;
                if (first) {
                    c.type_id = type_id;
                    c.name = info->name;
                    c.name_cn = staticdata::name_cn_or_builtin(type_id, info->name_cn);
                    c.level_label = tree_level_label(level, recipe->kind);
                    c.recipe_kind = std::string(staticdata::recipe_kind_name(recipe->kind));
                    for (const auto& m : recipe->materials) c.input_type_ids.push_back(m.material_type_id);
                    c.stock_qty = stock_of(snapshot, type_id);
                    c.units_per_run = std::max<std::int64_t>(1, recipe->output_quantity);
                    auto t = time_efficiency(settings, recipe->kind);
                    c.time_per_run = adjusted_time(recipe->time, t.efficiency, t.bonus);
                    c.level = level;
                }
                c.level = std::min(c.level, level);
                c.required_qty = util::saturating_add(c.required_qty, qty);
                c.stock_used = util::saturating_add(c.stock_used, used);
                c.remaining_qty = util::saturating_add(c.remaining_qty, left);
                c.runs = util::saturating_add(c.runs, runs);
                if (runs >= 1) {
                    auto e = material_efficiency(settings, recipe->kind);
                    for (const auto& m : recipe->materials) {
                        if (m.quantity < 1) continue;
                        const std::int64_t amount = adjusted_quantity(m.quantity, e.efficiency, e.bonus, runs);
                        if (amount < 1) continue;
                        auto& slot = next[m.material_type_id];
                        slot = util::saturating_add(slot, amount);
                    }
                }
            } else {
                if (level >= settings.max_depth && recipe && !terminal && !bought) cut_by_depth = true;
                auto [it, first] = tree.leaves.try_emplace(type_id);
                TreeLeaf& leaf = it->second;
                if (first) {
                    leaf.type_id = type_id;
                    leaf.name = info->name;
                    leaf.name_cn = staticdata::name_cn_or_builtin(type_id, info->name_cn);
                    leaf.stock = stock_of(snapshot, type_id);
                }
                leaf.required = util::saturating_add(leaf.required, qty);
                leaf.stock_used = util::saturating_add(leaf.stock_used, used);
                leaf.to_buy = util::saturating_add(leaf.to_buy, left);
            }
        }
        level_map = std::move(next);
    }
    // Types that could still have been made but sat at the depth limit were bought instead: say so once.
    if (cut_by_depth)
        tree.warnings.push_back(kDepthLimitWarningLead + std::to_string(settings.max_depth) + " 层，已停止继续展开");

    for (auto& [type_id, c] : tree.components) {
        if (c.remaining_qty < 1) continue;
        const auto& recipe = *TRY(memo.recipe(type_id));
        if (!recipe) continue;
        for (const auto& m : recipe->materials) {
            auto leaf = tree.leaves.find(m.material_type_id);
            if (leaf != tree.leaves.end() && leaf->second.to_buy >= 1) {
                c.material_shortage = true;
                break;
            }
        }
    }
    return tree;
}

Result<MaterialTree> expand_material_tree(staticdata::SdeDb& sde, const TreeSettings& settings,
                                          std::int64_t target_quantity, StockMap& remaining) {
    TypeMemo memo(sde);
    return expand_material_tree(memo, settings, target_quantity, remaining);
}

Result<MaterialTree> plan_single_product(TypeMemo& memo, const TreeSettings& settings, std::int64_t target_quantity,
                                         const StockMap& stock) {
    StockMap copy = stock;
    return expand_material_tree(memo, settings, target_quantity, copy);
}

Result<MaterialTree> plan_single_product(staticdata::SdeDb& sde, const TreeSettings& settings,
                                         std::int64_t target_quantity, const StockMap& stock) {
    TypeMemo memo(sde);
    return plan_single_product(memo, settings, target_quantity, stock);
}

}  // namespace orvelle::industry
