#include "industry/bom.hpp"

#include <algorithm>
#include <limits>

#include "industry/adjusted_quantity.hpp"
#include "industry/type_memo.hpp"
#include "inventory/characters.hpp"
#include "inventory/inventory_records.hpp"
#include "market/price_resolution.hpp"
#include "state/app_state.hpp"
#include "state/cache_db.hpp"
#include "staticdata/sde_db.hpp"

namespace orvelle::industry {
namespace {

using staticdata::Recipe;
using staticdata::RecipeKind;
using staticdata::TypeInfo;

constexpr const char* kManufacturableSql = "SELECT COUNT(*) FROM manufacturable_items WHERE type_id = ?1";
constexpr std::int64_t kSimpleReactionGroup = 436;
constexpr std::int64_t kComplexReactionGroup = 484;

Result<void> walk_tree_type_ids(TypeMemo& memo, std::int64_t type_id, std::int32_t depth, std::int32_t max_depth,
                                const BomStops& stops, std::vector<std::int64_t>& ids, std::set<std::int64_t>& path) {
    ids.push_back(type_id);
    if (stops.terminals.contains(type_id) || depth >= max_depth) return {};
    if (path.contains(type_id)) return {};
    const auto& recipe = *TRY(memo.recipe(type_id));
    if (!recipe) return {};
    const auto& info = *TRY(memo.type(type_id));
    if (stops.buy_fuel && info && info->group_id == FUEL_BLOCK_GROUP_ID) return {};
    if (stops.buy_planetary && recipe->kind == RecipeKind::planetary) return {};
    path.insert(type_id);
    for (const auto& material : recipe->materials)
        TRY(walk_tree_type_ids(memo, material.material_type_id, depth + 1, max_depth, stops, ids, path));
    path.erase(type_id);
    return {};
}

// The state of one expansion; each of the two expansions owns one.
struct BomContext {
    TypeMemo& memo;
    const std::map<std::int64_t, std::int64_t>& stock;
    const std::unordered_map<std::int64_t, double>& prices;
    const BomStops& stops;
    std::int32_t me = 0;
    double material_bonus = 0;
    std::int32_t max_depth = kDefaultBomDepth;
    bool record_nodes = true;
    std::vector<BomNode> nodes;
    std::vector<std::string> warnings;
    std::map<std::int64_t, std::int64_t> leaf_totals;
    std::set<std::int64_t> path;
};

template <class Map, class V = typename Map::mapped_type>
V value_or_zero(const Map& map, std::int64_t key) {
    auto it = map.find(key);
    return it == map.end() ? V{} : it->second;
}

int planetary_tier(std::int64_t group_id) {
    switch (group_id) {
        case 1041: return 4;
        case 1040: return 3;
        case 1034: return 2;
        default: return 1;
    }
}

std::string level_label(TypeMemo& memo, std::int32_t level, std::int64_t type_id, const std::optional<Recipe>& recipe,
                        const std::optional<TypeInfo>& info) {
    if (level == 0) return "成品";
    if (!recipe) return memo.reprocessable(type_id) ? "P0矿物" : "基础材料";
    switch (recipe->kind) {
        case RecipeKind::manufacturing: {
            auto meta = info ? info->meta_group_id : std::nullopt;
            if (meta == 2) return "T2物品";
            if (meta == 1) return "T1物品";
            return "组件";
        }
        case RecipeKind::reaction:
            if (info && info->group_id == kSimpleReactionGroup) return "简单反应物";
            if (info && info->group_id == kComplexReactionGroup) return "复杂反应物";
            return "反应材料";
        case RecipeKind::planetary:
            return "P" + std::to_string(planetary_tier(info ? info->group_id : 0)) + "行星材料";
    }
    return "组件";
}

std::string cycle_error(const std::string& name) {
    return "循环依赖错误：「" + name + "」的制造需要它自己（或间接需要），已停止展开";
}

Result<double> expand_bom_node(BomContext& ctx, std::int64_t type_id, std::int64_t quantity, std::int32_t level,
                               const std::string& key, const std::optional<std::string>& parent_key) {
    const auto& info = *TRY(ctx.memo.type(type_id));
    const auto& recipe = *TRY(ctx.memo.recipe(type_id));
    const double unit_price = value_or_zero(ctx.prices, type_id);
    const std::int64_t stock = value_or_zero(ctx.stock, type_id);
    const bool terminal = ctx.stops.terminals.contains(type_id);
    bool auto_terminal = false;
    bool expanded = false;
    if (recipe) {
        const bool fuel = ctx.stops.buy_fuel && info && info->group_id == FUEL_BLOCK_GROUP_ID;
        if (recipe->kind == RecipeKind::planetary && ctx.stops.buy_planetary) {
            auto_terminal = true;
        } else if (terminal || fuel) {
            auto_terminal = fuel;
        } else if (ctx.path.contains(type_id)) {
            // Before the depth test: a cycle is a fault of the data, whatever the limit.
            return Err(cycle_error(info ? info->name : "typeID " + std::to_string(type_id)));
        } else {
            expanded = level < ctx.max_depth;
        }
    }
    const std::int64_t to_buy = std::max<std::int64_t>(util::saturating_sub(quantity, stock), 0);

    // The expansion without stock only prices the tree; its nodes are never shown.
    std::size_t index = 0;
    if (ctx.record_nodes) {
        BomNode node{.key = key, .level = level, .parent_key = parent_key, .type_id = type_id, .quantity = quantity};
        if (info) {
            node.group_id = info->group_id;
            node.name = info->name;
            node.name_cn = staticdata::name_cn_or_builtin(type_id, info->name_cn);
            node.unit_volume = info->volume;
        } else {
            node.name = "typeID " + std::to_string(type_id);
        }
        node.unit_price = unit_price;
        node.stock = stock;
        node.to_buy = to_buy;
        node.total_volume = static_cast<double>(quantity) * node.unit_volume;
        node.has_blueprint = recipe.has_value();
        node.is_leaf = !expanded;
        node.missing_price = unit_price <= 0;
        node.terminal = terminal;
        node.auto_terminal = auto_terminal;
        node.recipe_kind = recipe ? std::string(staticdata::recipe_kind_name(recipe->kind)) : "none";
        node.level_label = level_label(ctx.memo, level, type_id, recipe, info);
        index = ctx.nodes.size();
        ctx.nodes.push_back(std::move(node));
    }

    double cost = 0;
    if (!expanded) {
        auto& total = ctx.leaf_totals[type_id];
        total = util::saturating_add(total, quantity);
        cost = unit_price * static_cast<double>(to_buy);
    } else {
        ctx.path.insert(type_id);
        if (to_buy >= 1) {
            const std::int64_t runs = runs_for(to_buy, recipe->output_quantity);
            const std::string child_prefix = ctx.record_nodes ? key + "/" : std::string();
            const std::string child_level = ctx.record_nodes ? "-" + std::to_string(level + 1) : std::string();
            const std::string no_key;
            for (const auto& material : recipe->materials) {
                if (material.quantity < 1) continue;
                std::int64_t child = adjusted_quantity(material.quantity, ctx.me, ctx.material_bonus, runs);
                if (child <= 0) continue;
                const std::string child_key =
                    ctx.record_nodes ? child_prefix + std::to_string(material.material_type_id) + child_level : no_key;
                cost += TRY(expand_bom_node(ctx, material.material_type_id, child, level + 1, child_key, key));
            }
        }
        ctx.path.erase(type_id);
    }
    if (ctx.record_nodes) ctx.nodes[index].total_price = cost;
    return cost;
}

Result<std::vector<BomPurchaseLine>> purchase_lines(BomContext& ctx) {
    std::vector<BomPurchaseLine> lines;
    lines.reserve(ctx.leaf_totals.size());
    for (const auto& [type_id, required] : ctx.leaf_totals) {
        const auto& info = *TRY(ctx.memo.type(type_id));
        BomPurchaseLine line{.type_id = type_id, .required = required};
        if (info) {
            line.name = info->name;
            line.name_cn = staticdata::name_cn_or_builtin(type_id, info->name_cn);
            line.unit_volume = info->volume;
        } else {
            line.name = "typeID " + std::to_string(type_id);
        }
        line.stock = value_or_zero(ctx.stock, type_id);
        line.to_buy = std::max<std::int64_t>(util::saturating_sub(required, line.stock), 0);
        line.unit_price = value_or_zero(ctx.prices, type_id);
        line.total_price = line.unit_price * static_cast<double>(line.to_buy);
        line.total_volume = static_cast<double>(line.to_buy) * line.unit_volume;
        line.missing_price = line.unit_price <= 0;
        lines.push_back(std::move(line));
    }
    std::stable_sort(lines.begin(), lines.end(),
                     [](const BomPurchaseLine& a, const BomPurchaseLine& b) { return a.total_price > b.total_price; });
    return lines;
}

std::int32_t to_i32(std::int64_t value) {
    return static_cast<std::int32_t>(
        std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

Result<std::vector<std::int64_t>> collect_tree_type_ids(staticdata::SdeDb& sde, std::int64_t product,
                                                        std::int32_t max_depth, const BomStops& stops) {
    TypeMemo memo(sde);
    std::vector<std::int64_t> ids;
    std::set<std::int64_t> path;
    TRY(walk_tree_type_ids(memo, product, 0, max_depth, stops, ids, path));
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

Result<BomBuild> build_bom_for_units(staticdata::SdeDb& sde, std::int64_t product, std::int32_t me,
                                     std::int32_t max_depth, const std::map<std::int64_t, std::int64_t>& stock,
                                     const std::unordered_map<std::int64_t, double>& prices,
                                     std::int64_t root_quantity, const BomStops& stops, double material_bonus) {
    const double bonus = clamp_bonus(material_bonus);
    TypeMemo memo(sde);
    BomContext with_stock{.memo = memo, .stock = stock, .prices = prices, .stops = stops, .me = me,
                          .material_bonus = bonus, .max_depth = max_depth};
    TRY(expand_bom_node(with_stock, product, root_quantity, 0, "root", std::nullopt));

    const std::map<std::int64_t, std::int64_t> no_stock;
    BomContext without_stock{.memo = memo, .stock = no_stock, .prices = prices, .stops = stops, .me = me,
                             .material_bonus = bonus, .max_depth = max_depth, .record_nodes = false};
    double total_cost = TRY(expand_bom_node(without_stock, product, root_quantity, 0, "root", std::nullopt));

    BomBuild out;
    out.purchase = TRY(purchase_lines(with_stock));
    out.nodes = std::move(with_stock.nodes);
    out.warnings = std::move(with_stock.warnings);
    out.total_cost = total_cost;
    return out;
}

Result<BomBuild> build_bom(staticdata::SdeDb& sde, std::int64_t product, std::int32_t me, std::int32_t max_depth,
                           const std::map<std::int64_t, std::int64_t>& stock,
                           const std::unordered_map<std::int64_t, double>& prices, std::int64_t runs,
                           const BomStops& stops, double material_bonus) {
    auto recipe = TRY(staticdata::load_recipe(sde, product));
    const std::int64_t units = recipe ? std::max<std::int64_t>(recipe->output_quantity, 1) : 1;
    const std::int64_t root = util::saturating_mul(std::max<std::int64_t>(runs, 1), units);
    return build_bom_for_units(sde, product, me, max_depth, stock, prices, root, stops, material_bonus);
}

bool is_manufacturable(staticdata::SdeDb& sde, std::int64_t type_id) {
    auto db = sde.connection();
    auto stmt = db->cached(kManufacturableSql);
    if (!stmt) return false;
    (*stmt)->bind(1, type_id);
    auto row = (*stmt)->step();
    if (!row || !*row) return false;
    return (*stmt)->i64(0) > 0;
}

Result<std::unordered_map<std::int64_t, double>> fetch_sell_first_prices(state::AppState& app, std::int64_t region_id,
                                                                        const std::vector<std::int64_t>& type_ids) {
    std::unordered_map<std::int64_t, double> prices;
    if (type_ids.empty()) return prices;
    auto records = TRY(market::fetch_market_prices(app, region_id, type_ids, {.max_age_s = 600, .force = false}));
    for (const auto& record : records) prices[record.type_id] = record.sell_min > 0 ? record.sell_min : record.buy_max;
    return prices;
}

Result<BomRequest> read_bom_request(const core::Args& args) {
    BomRequest r;
    r.product = TRY(args.i64("typeId"));
    r.region = TRY(args.i64("regionId"));
    r.requested_me = TRY(args.opt_i64("me")).value_or(0);
    r.requested_te = TRY(args.opt_i64("te")).value_or(0);
    r.me = clamp_me(r.requested_me);
    r.te = clamp_te(r.requested_te);
    r.structure_me_bonus = clamp_bonus(TRY(args.opt_f64("structureMeBonus")).value_or(0));
    r.structure_te_bonus = clamp_bonus(TRY(args.opt_f64("structureTeBonus")).value_or(0));
    r.stops.buy_planetary = TRY(args.opt_boolean("buyPlanetary")).value_or(true);
    r.stops.buy_fuel = TRY(args.opt_boolean("buyFuel")).value_or(true);
    r.max_depth = to_i32(TRY(args.opt_i64("maxDepth")).value_or(kDefaultBomDepth));
    r.runs = std::max<std::int64_t>(TRY(args.opt_i64("runs")).value_or(1), 1);
    if (args.has("terminals"))
        for (auto id : TRY(args.i64_list("terminals"))) r.stops.terminals.insert(id);
    return r;
}

Result<Json> analyze_bom(core::CommandContext& ctx) {
    const auto request = TRY(read_bom_request(ctx.args));
    const auto product = request.product;
    const auto region = request.region;
    const double s_me = request.structure_me_bonus;
    const double s_te = request.structure_te_bonus;
    const BomStops& stops = request.stops;
    const std::int32_t max_depth = request.max_depth;
    const std::int64_t runs = request.runs;
    const bool use_stock = TRY(ctx.args.opt_boolean("useStock")).value_or(true);
    TRY(ctx.args.opt_boolean("useBuyOrders"));  // accepted; the unit-price rule does not change with it
    const std::int64_t lines = std::max<std::int64_t>(TRY(ctx.args.opt_i64("lines")).value_or(1), 1);
    const auto character = TRY(ctx.args.opt_i64("characterId"));
    auto& sde = ctx.sde();
    auto& app = ctx.app();

    BomResult result;
    const auto profile = state::current_server_profile(app);
    result.server_tag = profile.sde_tag;
    result.server_label = profile.label;
    result.product_type_id = product;
    result.me = request.me;
    result.te = request.te;
    result.structure_me_bonus = s_me;
    result.structure_te_bonus = s_te;
    const auto skills = inventory::character_industry_skills(app, character);
    result.skill_me_bonus = std::min(0.02 * std::clamp(skills.industry, 0, 5), 0.9);
    result.skill_te_bonus = std::min(0.04 * std::clamp(skills.advanced_industry, 0, 5), 0.9);
    const double b_me = std::clamp(1 - (1 - result.skill_me_bonus) * (1 - s_me), 0.0, 0.9);
    const double b_te = std::clamp(1 - (1 - result.skill_te_bonus) * (1 - s_te), 0.0, 0.9);
    result.max_depth = max_depth;
    result.runs = runs;
    result.lines = lines;

    const auto ids = TRY(collect_tree_type_ids(sde, product, max_depth, stops));
    const auto prices = TRY(fetch_sell_first_prices(app, region, ids));

    auto db = TRY(state::open_current_cache(app));
    std::map<std::int64_t, std::int64_t> stock;
    if (use_stock) {
        // A stock that cannot be read plans as if nothing were held.
        auto loaded = inventory::load_item_stock(*db);
        if (loaded) stock = std::move(*loaded);
    }

    auto bom = TRY(build_bom(sde, product, result.me, max_depth, stock, prices, runs, stops, b_me));
    result.nodes = std::move(bom.nodes);
    result.purchase = std::move(bom.purchase);
    result.warnings = std::move(bom.warnings);
    result.total_cost = bom.total_cost;
    for (const auto& line : result.purchase) {
        result.total_to_buy_cost += line.total_price;
        result.total_to_buy_volume += line.total_volume;
    }
    result.stock_covered_cost = std::max(result.total_cost - result.total_to_buy_cost, 0.0);

    const auto info = TRY(staticdata::load_type_info(sde, product));
    if (info) result.product_name = info->name_cn && !info->name_cn->empty() ? *info->name_cn : info->name;
    const auto recipe = TRY(staticdata::load_recipe(sde, product));
    if (recipe) {
        result.product_quantity = std::max<std::int64_t>(recipe->output_quantity, 1);
        result.base_time = recipe->time;
    }
    result.time_per_run = adjusted_time(result.base_time, result.te, b_te);
    const std::int64_t runs_per_line = lines > 1 ? util::ceil_div(runs, lines) : runs;
    result.total_time = util::saturating_mul(runs_per_line, result.time_per_run);
    result.total_output = util::saturating_mul(runs, result.product_quantity);

    if (auto blueprint = TRY(staticdata::find_blueprint_for_product(sde, product, staticdata::kActivityManufacturing))) {
        if (auto held = TRY(inventory::load_blueprint_stock(*db, *blueprint))) {
            const std::int64_t r = held->remaining_runs;
            if (!held->is_original && r > 0 && r < runs && held->quantity > 0) result.blueprints = util::ceil_div(runs, r);
        }
    }
    result.root_has_blueprint = !result.nodes.empty() && result.nodes.front().has_blueprint;
    result.root_manufacturable = is_manufacturable(sde, product);
    result.has_stock = !stock.empty();
    result.fetched_at = app.clock.now_unix();
    if (result.me != request.requested_me || result.te != request.requested_te) result.warnings.push_back(kEfficiencyClampWarning);
    return Json(result);
}

}  // namespace orvelle::industry
