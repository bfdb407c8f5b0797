/*
 * Expands a product into its bill of materials and prices it. analyze_bom reads the request, walks
 * the recipe tree for type ids, fetches prices for those ids, loads the stock and then builds the
 * bill. The expansion yields one set of joint figures per type, from which come both the nested
 * nodes, one per place in the tree, and the flat purchase list. A second expansion without stock
 * gives the total cost when something is held. The id walk has to run before the price fetch,
 * since a type it leaves out has no price in the bill.
 */
#include "industry/bom.hpp"

#include <algorithm>
#include <limits>

#include "industry/adjusted_quantity.hpp"
#include "util/known_sum.hpp"
#include "industry/manufacturing_plans.hpp"
#include "industry/material_tree.hpp"
#include "industry/skill_time.hpp"
#include "industry/type_memo.hpp"
#include "inventory/characters.hpp"
#include "inventory/inventory_records.hpp"
#include "market/price_resolution.hpp"
#include "state/app_state.hpp"
#include "state/cache_db.hpp"
#include "staticdata/sde_db.hpp"

namespace orvelle::industry {

using util::KnownSum;
using util::times;

namespace {

using staticdata::Recipe;
using staticdata::RecipeKind;
using staticdata::TypeInfo;

constexpr const char* kManufacturableSql = "SELECT COUNT(*) FROM manufacturable_items WHERE type_id = ?1";
constexpr std::int64_t kSimpleReactionGroup = 436;
constexpr std::int64_t kComplexReactionGroup = 484;

// Depth-first walk that appends an id at each visit, so a type used in two places appears twice in
// ids. path holds only the ancestors of the current type: a material shared by two branches is
// opened in both, while a recipe loop ends at the second meeting. With A made from B and B from A,
// ids becomes A, B, A.
Result<void> walk_tree_type_ids(TypeMemo& memo, std::int64_t type_id, std::int32_t depth, std::int32_t max_depth,
                                const BomStops& stops, std::vector<std::int64_t>& ids, std::set<std::int64_t>& path) {
    ids.push_back(type_id);
    // The id is already recorded by now, so a type that is bought instead of made still gets a
    // price. The product is at depth 0: a max_depth of 1 lists its direct materials but does not
    // open them.
    if (stops.terminals.contains(type_id) || depth >= max_depth) return {};
    if (path.contains(type_id)) return {};
    // The loop below keeps reading through this reference while deeper calls query the same memo,
    // so what it refers to must not move when the memo answers for other types.
    const auto& recipe = *TRY(memo.recipe(type_id));
    if (!recipe) return {};
    const auto& info = *TRY(memo.type(type_id));
    if (stops.buy_fuel && info && info->group_id == FUEL_BLOCK_GROUP_ID) return {};
    if (stops.buy_planetary && recipe->kind == RecipeKind::planetary) return {};
    path.insert(type_id);
    for (const auto& material : recipe->materials)
        TRY(walk_tree_type_ids(memo, material.material_type_id, depth + 1, max_depth, stops, ids, path));
    // Leaving the type in path would make a sibling branch take it for a loop and skip its
    // materials.
    path.erase(type_id);
    return {};
}

template <class Map, class V = typename Map::mapped_type>
V value_or_zero(const Map& map, std::int64_t key) {
    auto it = map.find(key);
    return it == map.end() ? V{} : it->second;
}

// A type's unit price, none when it has none above 0.
std::optional<double> price_of(const std::unordered_map<std::int64_t, double>& prices, std::int64_t type_id) {
    auto it = prices.find(type_id);
    return it == prices.end() ? std::nullopt : market::known_price(it->second);
}

// Groups outside the three listed count as tier 1, including the 0 that level_label passes for a
// type without static data.
int planetary_tier(std::int64_t group_id) {
    switch (group_id) {
        case 1041: return 4;
        case 1040: return 3;
        case 1034: return 2;
        default: return 1;
    }
}

// The tests run from the strongest to the weakest: level 0 wins whatever the recipe, then a
// missing recipe, then the recipe's kind. A manufactured type without static data has no meta
// group and so falls to the plain component label.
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

// The bill's nodes: one per place of the tree, each place taking its part of what the type's joint figures
// say, split in proportion to the places' quantities (whole units that add up to the type's figure).
class PlaceTree {
public:
    // Only references are kept, so the arguments must outlive the object.
    PlaceTree(TypeMemo& memo, const MaterialTree& tree, const std::map<std::int64_t, std::int64_t>& stock,
              const std::unordered_map<std::int64_t, double>& prices, const BomStops& stops)
        : memo_(memo), tree_(tree), stock_(stock), prices_(prices), stops_(stops) {}

    // Works in two passes over the types. Made types come first, and each hands its materials down
    // as new places; bought types follow once no more places can appear. build_order must put a
    // type after every type that uses it, otherwise places added later would get no share of its
    // figures. Call it once per object: emit() moves the nodes out.
    Result<std::vector<BomNode>> build(std::int64_t product, std::int64_t root_quantity) {
        const bool root_made = tree_.components.contains(product);
        TRY(place(product, root_quantity, 0, "root", std::nullopt, !root_made));
        for (const auto type_id : tree_.build_order) {
            const TreeComponent& c = tree_.components.at(type_id);
            // std::map keeps this reference valid while place() inserts entries for other types in
            // the loop below.
            const auto& at = made_[type_id];
            std::vector<std::int64_t> weights;
            for (auto i : at) weights.push_back(nodes_[i].quantity);
            // With 10 units left to make and two places that need 30 and 20, the places get 6 and
            // 4.
            const auto make = apportion(c.remaining_qty, weights);
            // On a made node to_buy holds the units to make, not a purchase; emit() therefore
            // prices it on leaves alone.
            for (std::size_t p = 0; p < at.size(); ++p) nodes_[at[p]].to_buy = make[p];
            for (const auto& m : c.materials) {
                // Materials are split by what each place makes, not by what it needs. If the
                // places make 6 and 4, a material of 25 units splits into 15 and 10.
                const auto split = apportion(m.quantity, make);
                for (std::size_t p = 0; p < at.size(); ++p) {
                    // A place that gets no unit of the material gets no child node, so the branch
                    // ends here.
                    if (split[p] < 1) continue;
                    // An index and not a reference, because place() appends to nodes_ and may move
                    // its elements.
                    const std::size_t parent = at[p];
                    const std::int32_t level = nodes_[parent].level + 1;
                    // The key spells the path from the root, such as root/34-1 for type 34
                    // directly below it, so the same type under different parents keeps distinct
                    // keys.
                    std::string key = nodes_[parent].key + "/" + std::to_string(m.type_id) + "-" + std::to_string(level);
                    // The parent's key is copied into a by-value parameter before nodes_ grows.
                    // The child's index is stored first for a like reason: place() also appends to
                    // children_, which the next line indexes.
                    const std::size_t child = TRY(place(m.type_id, split[p], level, std::move(key), nodes_[parent].key, m.leaf));
                    children_[parent].push_back(child);
                }
            }
        }
        // A type's places can lie under several components, so its purchase is split only now that
        // all of them are known. A bought type that is absent from the tree's leaves gets 0.
        for (const auto& [type_id, at] : bought_) {
            auto leaf = tree_.leaves.find(type_id);
            const std::int64_t to_buy = leaf == tree_.leaves.end() ? 0 : leaf->second.to_buy;
            std::vector<std::int64_t> weights;
            for (auto i : at) weights.push_back(nodes_[i].quantity);
            const auto share = apportion(to_buy, weights);
            for (std::size_t p = 0; p < at.size(); ++p) nodes_[at[p]].to_buy = share[p];
        }
        std::vector<BomNode> out;
        out.reserve(nodes_.size());
        // Index 0 is the root, because it was placed before anything else.
        emit(0, out);
        return out;
    }

private:
    // Appends one node with its empty child list and files its index under made_ or bought_. The
    // node is not complete yet: build() fills in to_buy once the type's places are known, and
    // emit() fills in total_price.
    Result<std::size_t> place(std::int64_t type_id, std::int64_t quantity, std::int32_t level, std::string key,
                              std::optional<std::string> parent_key, bool leaf) {
        const auto& info = *TRY(memo_.type(type_id));
        const auto& recipe = *TRY(memo_.recipe(type_id));
        BomNode node{.key = std::move(key), .level = level, .parent_key = std::move(parent_key), .type_id = type_id,
                     .quantity = quantity};
        if (info) {
            node.group_id = info->group_id;
            node.name = info->name;
            node.name_cn = staticdata::name_cn_or_builtin(type_id, info->name_cn);
            node.unit_volume = info->volume;
        } else {
            node.name = "typeID " + std::to_string(type_id);
        }
        node.unit_price = price_of(prices_, type_id);
        // This is the type's whole stock and not the place's part of it, so a type with two places
        // shows the same figure twice; it must not be summed over nodes.
        node.stock = value_or_zero(stock_, type_id);
        // The volume follows the quantity needed, whereas a purchase line's volume follows what is
        // still to buy.
        node.total_volume = static_cast<double>(quantity) * node.unit_volume;
        node.has_blueprint = recipe.has_value();
        node.is_leaf = leaf;
        node.missing_price = !node.unit_price;
        node.terminal = stops_.terminals.contains(type_id);
        // Marks a leaf that has a recipe and falls under one of the two buying switches. A leaf
        // with a recipe that was cut by the depth limit alone is not marked.
        if (leaf && recipe)
            node.auto_terminal = (recipe->kind == RecipeKind::planetary && stops_.buy_planetary) ||
                                 (stops_.buy_fuel && info && info->group_id == FUEL_BLOCK_GROUP_ID);
        node.recipe_kind = recipe ? std::string(staticdata::recipe_kind_name(recipe->kind)) : "none";
        node.level_label = level_label(memo_, level, type_id, recipe, info);
        const std::size_t index = nodes_.size();
        nodes_.push_back(std::move(node));
        children_.emplace_back();
        (leaf ? bought_ : made_)[type_id].push_back(index);
        return index;
    }

    // Each node is emitted once, so it is moved out rather than copied.
    KnownSum emit(std::size_t at, std::vector<BomNode>& out) {
        // The slot is remembered because a parent goes out before its children, while its total is
        // known only after them. This gives the list its order: each node is followed by its whole
        // subtree.
        const std::size_t slot = out.size();
        out.push_back(std::move(nodes_[at]));
        KnownSum cost;
        // Only leaves bring a cost of their own; a made node's total is the sum of the leaves
        // below it. Leaves of 15 and 10 give their component 25, and that 25 is counted again in
        // the root, so totals must not be added up across levels.
        if (out[slot].is_leaf) cost.add(times(out[slot].to_buy, out[slot].unit_price));
        for (auto child : children_[at]) {
            const KnownSum part = emit(child, out);
            // The counts travel up with the sum, so a leaf without a price is still noticed in the
            // totals above it.
            cost.sum += part.sum;
            cost.known += part.known;
            cost.unknown += part.unknown;
        }
        out[slot].total_price = cost.value();
        return cost;
    }

    TypeMemo& memo_;
    const MaterialTree& tree_;
    const std::map<std::int64_t, std::int64_t>& stock_;
    const std::unordered_map<std::int64_t, double>& prices_;
    const BomStops& stops_;
    std::vector<BomNode> nodes_;
    // Runs parallel to nodes_: entry i lists the children of node i, so both must grow together,
    // as they do in place().
    std::vector<std::vector<std::size_t>> children_;
    // For each type, the indices of its places in nodes_, in the order they were added; the shares
    // from apportion() line up with that order.
    std::map<std::int64_t, std::vector<std::size_t>> made_, bought_;
};

// Gives one line per bought type, however many places it has in the tree. Cost and volume follow
// to_buy, so held units cost nothing here, and a type that stock covers in full keeps its line.
Result<std::vector<BomPurchaseLine>> purchase_lines(TypeMemo& memo, const MaterialTree& tree,
                                                    const std::map<std::int64_t, std::int64_t>& stock,
                                                    const std::unordered_map<std::int64_t, double>& prices) {
    std::vector<BomPurchaseLine> lines;
    lines.reserve(tree.leaves.size());
    for (const auto& [type_id, leaf] : tree.leaves) {
        const auto& info = *TRY(memo.type(type_id));
        BomPurchaseLine line{.type_id = type_id, .required = leaf.required};
        if (info) {
            line.name = info->name;
            line.name_cn = staticdata::name_cn_or_builtin(type_id, info->name_cn);
            line.unit_volume = info->volume;
        } else {
            line.name = "typeID " + std::to_string(type_id);
        }
        line.stock = value_or_zero(stock, type_id);
        line.to_buy = leaf.to_buy;
        line.unit_price = price_of(prices, type_id);
        line.total_price = times(line.to_buy, line.unit_price);
        line.total_volume = static_cast<double>(line.to_buy) * line.unit_volume;
        line.missing_price = !line.unit_price;
        lines.push_back(std::move(line));
    }
    // A line without a total sorts as -1, after a line that costs 0: totals of none, 500 and 0
    // come out as 500, 0, none. Equal totals keep the order of the tree's leaves.
    std::stable_sort(lines.begin(), lines.end(),
                     [](const BomPurchaseLine& a, const BomPurchaseLine& b) { return a.total_price.value_or(-1) > b.total_price.value_or(-1); });
    return lines;
}

// Saturates instead of wrapping: 3,000,000,000 becomes 2,147,483,647, where a plain cast would
// give a negative depth.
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
    // unique() drops only equal neighbours, so the repeats the walk leaves must be sorted together
    // first.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

namespace {

// Expands all roots together but returns the bill of roots[index] alone. The roots have to be
// expanded as a group because intermediates they share are rounded on their joint need, so a root
// expanded by itself could come out with other quantities.
Result<BomBuild> build_bom_share(staticdata::SdeDb& sde, const std::vector<TreeRoot>& roots, std::size_t index,
                                 const std::map<std::int64_t, std::int64_t>& stock,
                                 const std::unordered_map<std::int64_t, double>& prices, const BomStops& stops,
                                 bool root_takes_stock) {
    TypeMemo memo(sde);
    const ExpandOptions options{.root_takes_stock = root_takes_stock, .keep_unknown = true};
    // The expansion gets a working copy, so stock still shows the full holdings when the nodes and
    // purchase lines read it below.
    std::map<std::int64_t, std::int64_t> left = stock;
    const auto trees = TRY(expand_material_trees(memo, roots, left, options));
    const MaterialTree& tree = trees.at(index);
    BomBuild out;
    out.nodes = TRY(PlaceTree(memo, tree, stock, prices, stops).build(roots[index].settings.product_type_id,
                                                                       roots[index].target_quantity));
    out.purchase = TRY(purchase_lines(memo, tree, stock, prices));
    // Priced as if nothing were held: the same expansion without stock (the one above when nothing is held).
    std::vector<MaterialTree> bare;
    // A held component takes its materials out of the first tree, so pricing that tree would leave
    // their cost out. All roots are expanded again, which keeps the joint rounding and lets index
    // name the same root.
    if (!stock.empty()) {
        std::map<std::int64_t, std::int64_t> none;
        bare = TRY(expand_material_trees(memo, roots, none, options));
    }
    // Sums required and not to_buy: this is the cost of everything the product uses. Types without
    // a price are counted apart and reported as unpriced_materials.
    KnownSum cost;
    for (const auto& [type_id, leaf] : (stock.empty() ? tree : bare.at(index)).leaves)
        if (leaf.required >= 1) cost.add(times(leaf.required, price_of(prices, type_id)));
    out.total_cost = cost.value();
    out.unpriced_materials = cost.unknown;
    return out;
}

// The bonuses are clamped here because the public builders pass theirs on unchecked. me is taken
// as it stands, so a caller has to bring it into range first, as read_bom_request does.
TreeSettings bom_tree_settings(std::int64_t product, std::int32_t me, std::int32_t max_depth, const BomStops& stops,
                               double material_bonus, double reaction_material_bonus) {
    TreeSettings s;
    s.terminals = stops.terminals;
    s.product_type_id = product;
    s.structure_me_bonus = clamp_bonus(material_bonus);
    s.reaction_me_bonus = clamp_bonus(reaction_material_bonus);
    s.me = me;
    s.max_depth = max_depth;
    s.buy_planetary = stops.buy_planetary;
    s.buy_fuel = stops.buy_fuel;
    return s;
}

}  // namespace

// The target is in units of the product, not in runs. The product becomes the only root, so its
// index is 0, and a lines value below 1 counts as one line.
Result<BomBuild> build_bom_for_units(staticdata::SdeDb& sde, std::int64_t product, std::int32_t me,
                                     std::int32_t max_depth, const std::map<std::int64_t, std::int64_t>& stock,
                                     const std::unordered_map<std::int64_t, double>& prices,
                                     std::int64_t root_quantity, const BomStops& stops, double material_bonus,
                                     double reaction_material_bonus, std::int64_t lines) {
    std::vector<TreeRoot> roots{
        {bom_tree_settings(product, me, max_depth, stops, material_bonus, reaction_material_bonus), root_quantity}};
    roots.front().settings.product_lines = std::max<std::int64_t>(lines, 1);
    return build_bom_share(sde, roots, 0, stock, prices, stops, true);
}

Result<BomBuild> build_bom(staticdata::SdeDb& sde, std::int64_t product, std::int32_t me, std::int32_t max_depth,
                           const std::map<std::int64_t, std::int64_t>& stock,
                           const std::unordered_map<std::int64_t, double>& prices, std::int64_t runs,
                           const BomStops& stops, double material_bonus, double reaction_material_bonus,
                           std::int64_t lines) {
    auto recipe = TRY(staticdata::load_recipe(sde, product));
    const std::int64_t units = recipe ? std::max<std::int64_t>(recipe->output_quantity, 1) : 1;
    // Three runs of a recipe that makes 200 units ask for 600. A product without a recipe counts
    // one unit a run, and a product too large for 64 bits stays at the limit instead of wrapping.
    const std::int64_t root = util::saturating_mul(std::max<std::int64_t>(runs, 1), units);
    return build_bom_for_units(sde, product, me, max_depth, stock, prices, root, stops, material_bonus,
                               reaction_material_bonus, lines);
}

// A statement that cannot be prepared, a failed step and a missing row all give false, so false
// does not prove that the type is absent from the table.
bool is_manufacturable(staticdata::SdeDb& sde, std::int64_t type_id) {
    auto db = sde.connection();
    auto stmt = db->cached(kManufacturableSql);
    if (!stmt) return false;
    (*stmt)->bind(1, type_id);
    auto row = (*stmt)->step();
    if (!row || !*row) return false;
    return (*stmt)->i64(0) > 0;
}

// An empty id list returns at once without asking the market and leaves outcome untouched. A type
// the market returns no record for has no entry in the map.
Result<std::unordered_map<std::int64_t, double>> fetch_sell_first_prices(state::AppState& app, std::int64_t region_id,
                                                                        const std::vector<std::int64_t>& type_ids,
                                                                        market::PriceOutcome* outcome) {
    std::unordered_map<std::int64_t, double> prices;
    if (type_ids.empty()) return prices;
    auto records = TRY(market::fetch_market_prices(app, region_id, type_ids, {.max_age_s = 600, .force = false, .outcome = outcome}));
    // With no sell price the highest buy price stands in: sell 0 and buy 95 give 95. If both are
    // 0, the 0 is stored and price_of() later reads it as no price.
    for (const auto& record : records) prices[record.type_id] = record.sell_min > 0 ? record.sell_min : record.buy_max;
    return prices;
}

// Keeps the requested ME and TE beside the clamped ones so that analyze_bom can tell whether the
// input was changed. An ME of 15 is stored as requested 15 and used as 10.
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
    r.reaction_me_bonus = clamp_bonus(TRY(args.opt_f64("reactionMeBonus")).value_or(0));
    r.reaction_te_bonus = clamp_bonus(TRY(args.opt_f64("reactionTeBonus")).value_or(0));
    r.stops.buy_planetary = TRY(args.opt_boolean("buyPlanetary")).value_or(true);
    r.stops.buy_fuel = TRY(args.opt_boolean("buyFuel")).value_or(true);
    // A negative depth is not raised: the id walk then stops at the product itself, as it does for
    // 0.
    r.max_depth = to_i32(TRY(args.opt_i64("maxDepth")).value_or(kDefaultBomDepth));
    r.runs = std::max<std::int64_t>(TRY(args.opt_i64("runs")).value_or(1), 1);
    if (args.has("terminals"))
        for (auto id : TRY(args.i64_list("terminals"))) r.stops.terminals.insert(id);
    return r;
}

// Most failures end the command through TRY. Two do not: a stock that cannot be read, and the
// manufacturable lookup, which then answers false.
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
    const auto recipe = TRY(staticdata::load_recipe(sde, product));
    const bool reaction = recipe && recipe->kind == RecipeKind::reaction;
    // Skills shorten the job and save no material; a reaction takes no blueprint TE, only its own bonuses.
    result.skill_me_bonus = 0;
    result.skill_te_bonus = reaction ? reaction_skill_time_bonus(skills) : manufacturing_skill_time_bonus(skills);
    const double facility_te = reaction ? request.reaction_te_bonus : s_te;
    // The two savings multiply and do not add: 0.2 from skills and 0.25 from the facility leave
    // 0.8 × 0.75 = 0.6 of the time, a bonus of 0.4 and not 0.45. Blueprint TE is applied apart
    // from this, in adjusted_time and job_time.
    const double b_te = std::clamp(1 - (1 - result.skill_te_bonus) * (1 - facility_te), 0.0, 0.9);
    result.max_depth = max_depth;
    result.runs = runs;
    result.lines = lines;

    const auto ids = TRY(collect_tree_type_ids(sde, product, max_depth, stops));
    market::PriceOutcome outcome;
    const auto prices = TRY(fetch_sell_first_prices(app, region, ids, &outcome));

    auto db = TRY(state::open_current_cache(app));
    std::map<std::int64_t, std::int64_t> stock;
    if (use_stock) {
        // A stock that cannot be read plans as if nothing were held.
        auto loaded = inventory::load_item_stock(*db);
        if (loaded) stock = std::move(*loaded);
    }

    if (auto blueprint = TRY(staticdata::find_blueprint_for_product(sde, product, staticdata::kActivityManufacturing))) {
        if (auto held = TRY(inventory::load_blueprint_stock(*db, *blueprint))) {
            // A stack of copies keeps its runs added up; each copy holds its share of them.
            const std::int64_t r = held->quantity > 0 ? held->remaining_runs / held->quantity : 0;
            // Copies matter only when a single one cannot cover the runs. Five copies with 25 runs
            // left hold 5 each, so 12 runs take 3 copies. An original, or copies with no runs
            // left, changes nothing here.
            if (!held->is_original && r > 0 && r < runs) result.blueprints = util::ceil_div(runs, r);
        }
    }
    // Copies of fewer runs than asked make several jobs, as do several lines: each job rounds its own materials.
    const std::int64_t jobs = std::max(lines, result.blueprints);
    BomBuild bom;
    if (ctx.args.has("planProjects")) {
        // The project's share of a multi-project plan: every intermediate summed over all the plan's projects
        // before rounding, as the plan does, and this project's part of it.
        const auto inputs = TRY(read_plan_projects(ctx.args, "planProjects"));
        const auto index = TRY(ctx.args.i64("planProject"));
        TypeMemo memo(sde);
        TreeSettings shared = bom_tree_settings(product, result.me, max_depth, stops, s_me, request.reaction_me_bonus);
        // The plan's lines: its jobs, and so the rounding of their materials, are the plan's own.
        TRY(read_job_lines(ctx.args, "planLines", "planMaxLines", shared));
        // This copy serves the joint expansion only; build_bom_share gets the full stock and makes
        // its own copy.
        std::map<std::int64_t, std::int64_t> left = stock;
        const auto joint = TRY(expand_joint_plan(memo, inputs, shared, left));
        // project_of names the project behind each root, and a project without a root is missing
        // from it. If it holds 0 and 2, project 2 is root 1, so the found position, not index,
        // selects the share.
        const auto at = std::find(joint.project_of.begin(), joint.project_of.end(), static_cast<std::size_t>(index));
        // The order of the tests matters: inputs is indexed only after a negative or unlisted
        // index has been ruled out. The type test catches a plan whose project at this position is
        // now another product.
        if (index < 0 || at == joint.project_of.end() || inputs[static_cast<std::size_t>(index)].type_id != product)
            return Err("第 " + std::to_string(index + 1) + " 个项目不在这份规划里（未备料、无配方或已变更），请重新生成制造规划");
        bom = TRY(build_bom_share(sde, joint.roots, static_cast<std::size_t>(at - joint.project_of.begin()), stock, prices,
                                 stops, false));
    } else {
        bom = TRY(build_bom(sde, product, result.me, max_depth, stock, prices, runs, stops, s_me, request.reaction_me_bonus,
                            jobs));
    }
    result.nodes = std::move(bom.nodes);
    result.purchase = std::move(bom.purchase);
    // This assignment replaces the list, so it must come before the market note is put at the
    // front and the clamp warning at the end.
    result.warnings = std::move(bom.warnings);
    // The market's failure, or that cached prices stood in for it, with their age: the costs are not the
    // market's word of now.
    if (auto note = outcome.shown_note()) result.warnings.insert(result.warnings.begin(), "⚠ " + note->substr(0, note->find('\n')));
    result.total_cost = bom.total_cost;
    result.unpriced_materials = bom.unpriced_materials;
    KnownSum to_buy;
    for (const auto& line : result.purchase) {
        // A type that stock covers in full is skipped, so its missing price does not count as an
        // unpriced purchase.
        if (line.to_buy >= 1) to_buy.add(line.total_price);
        result.total_to_buy_volume += line.total_volume;
    }
    result.total_to_buy_cost = to_buy.value();
    result.unpriced_purchases = to_buy.unknown;
    // What stock covers is known only where the whole cost is: a part of each would mix what they leave out.
    if (result.total_cost && result.total_to_buy_cost && result.unpriced_materials == 0)
        result.stock_covered_cost = std::max(*result.total_cost - *result.total_to_buy_cost, 0.0);

    const auto info = TRY(staticdata::load_type_info(sde, product));
    if (info) result.product_name = info->name_cn && !info->name_cn->empty() ? *info->name_cn : info->name;
    if (recipe) {
        result.product_quantity = std::max<std::int64_t>(recipe->output_quantity, 1);
        result.base_time = recipe->time;
    }
    // Rounded up for a single run, so it cannot be multiplied to get the total: a run of 2.5 s
    // shows 3, while a line of four runs takes 10 s and not 12.
    result.time_per_run = adjusted_time(result.base_time, reaction ? 0 : result.te, b_te);
    // The lines run side by side, so the longest one sets the total time: 10 runs on 3 lines give
    // 4.
    const std::int64_t runs_per_line = lines > 1 ? util::ceil_div(runs, lines) : runs;
    // A line's job is rounded once for its runs, not run by run.
    result.total_time = job_time(result.base_time, runs_per_line, reaction ? 0 : result.te, b_te);
    // Counts the runs of all lines together, unlike total_time, which covers one line.
    result.total_output = util::saturating_mul(runs, result.product_quantity);

    result.root_has_blueprint = !result.nodes.empty() && result.nodes.front().has_blueprint;
    result.root_manufacturable = is_manufacturable(sde, product);
    // Also false when stock was switched off or could not be read, not only when nothing is held.
    result.has_stock = !stock.empty();
    result.fetched_at = app.clock.now_unix();
    if (result.me != request.requested_me || result.te != request.requested_te) result.warnings.push_back(kEfficiencyClampWarning);
    return Json(result);
}

}  // namespace orvelle::industry
