/*
 * Expands one or several products into components to make and leaves to buy, drawing on stock and
 * sharing every batch among the products. The roots first become a joint graph, which is then
 * ordered so that consumers precede their materials. One pass over that order sums each node's
 * need over the roots, takes stock, rounds up to whole runs and passes the material needs on. The
 * results are split back into one tree per root as the pass goes. The single-product functions
 * wrap the same expansion. The stock map handed in is shared state: an expansion reduces it.
 */
#include "industry/material_tree.hpp"

#include <algorithm>
#include <charconv>
#include <functional>
#include <limits>

#include "industry/adjusted_quantity.hpp"
#include "industry/bom.hpp"
#include "industry/type_memo.hpp"
#include "staticdata/sde_db.hpp"

namespace orvelle::industry {
namespace {

using staticdata::Recipe;
using staticdata::RecipeKind;

// Level 0 is the product itself. Manufactured parts are numbered by level, so level 2 gives "2
// 阶组件", while reactions and planetary goods share one label for all deeper levels.
std::string tree_level_label(std::int32_t level, RecipeKind kind) {
    switch (kind) {
        case RecipeKind::manufacturing:
            if (level == 0) return "成品组装";
            if (level == 1) return "一阶组件";
            return std::to_string(level) + " 阶组件";
        case RecipeKind::reaction: return level == 0 ? "成品反应" : "反应材料";
        case RecipeKind::planetary: return level == 0 ? "成品行星" : "行星材料";
    }
    // Reached only by a value outside the enumerators, since each case above returns.
    return "";
}

struct Efficiency {
    std::int32_t efficiency = 0;
    double bonus = 0;
};

// Only manufacturing takes `me`; a reaction has just its structure bonus and a planetary recipe
// has neither. In a joint expansion `s` holds the first root's settings, so JointGraph replaces
// the efficiency with the node's own.
Efficiency material_efficiency(const TreeSettings& s, RecipeKind kind) {
    switch (kind) {
        case RecipeKind::manufacturing: return {s.me, s.structure_me_bonus};
        case RecipeKind::reaction: return {0, s.reaction_me_bonus};
        case RecipeKind::planetary: return {0, 0};
    }
    return {};
}

// The same choice by kind for run time. The expansion likewise overwrites the efficiency of
// manufactured nodes with the one in their key.
Efficiency time_efficiency(const TreeSettings& s, RecipeKind kind) {
    switch (kind) {
        case RecipeKind::manufacturing: return {s.te, s.structure_te_bonus};
        case RecipeKind::reaction: return {0, s.reaction_te_bonus};
        case RecipeKind::planetary: return {0, 0};
    }
    return {};
}

}  // namespace

// The flag compares the clamped values with the requested ones and later becomes a warning on the
// tree. It is written on every call, so a later call with values in range clears it.
void set_tree_efficiency(TreeSettings& settings, std::int64_t me, std::int64_t te) {
    settings.me = clamp_me(me);
    settings.te = clamp_te(te);
    settings.efficiency_clamped = settings.me != me || settings.te != te;
}

// Fills only what the request gives: an absent or null argument leaves the settings as they were.
// The entries are stored one by one, so after an error the settings may already hold the earlier
// ones.
Result<void> read_job_lines(const core::Args& args, const char* lines_key, const char* max_key, TreeSettings& settings) {
    if (auto most = TRY(args.opt_i64(max_key))) settings.max_job_lines = std::clamp<std::int64_t>(*most, 1, kMaxJobLines);
    if (!args.has(lines_key)) return {};
    const auto value = TRY(args.value(lines_key));
    if (value.is_null()) return {};
    if (!value.is_object())
        return Err(args.invalid_error(lines_key, "invalid type: " + core::describe_json_value(value) + ", expected a map"));
    for (const auto& [key, lines] : value.items()) {
        std::int64_t type_id = 0;
        const auto [end, ec] = std::from_chars(key.data(), key.data() + key.size(), type_id);
        // The whole key must be a number: "12a" stops before the end, and an empty key sets the
        // error code.
        if (ec != std::errc() || end != key.data() + key.size())
            return Err(args.invalid_error(lines_key, "invalid value: string \"" + key + "\", expected a type id"));
        if (lines.is_null()) continue;
        auto n = core::convert_i64(lines);
        if (!n) return Err(args.invalid_error(lines_key, n.error()));
        // A count of 0 or less is dropped, so the type falls back to the default in jobs_for. The
        // upper limit is applied there too, not here.
        if (*n > 0) settings.job_lines[type_id] = *n;
    }
    return {};
}

// An explicit line count wins over the runs, and both are held between 1 and the maximum. With a
// maximum of 5, 7 runs give 5 jobs and 0 runs still give 1. An explicit count can exceed the runs,
// so a caller that reports jobs has to cap it by the runs itself.
std::int64_t jobs_for(const TreeSettings& settings, std::int64_t type_id, std::int64_t runs) {
    const std::int64_t most = std::max<std::int64_t>(settings.max_job_lines, 1);
    if (auto it = settings.job_lines.find(type_id); it != settings.job_lines.end()) return std::clamp<std::int64_t>(it->second, 1, most);
    return std::clamp<std::int64_t>(runs, 1, most);
}

// Reads the settings that apply to the whole request. Efficiency and job lines are not read here;
// set_tree_efficiency and read_job_lines fill those.
Result<TreeSettings> read_tree_settings(const core::Args& args, std::int64_t product) {
    TreeSettings s;
    s.product_type_id = product;
    s.structure_me_bonus = clamp_bonus(TRY(args.opt_f64("structureMeBonus")).value_or(0));
    s.structure_te_bonus = clamp_bonus(TRY(args.opt_f64("structureTeBonus")).value_or(0));
    s.reaction_me_bonus = clamp_bonus(TRY(args.opt_f64("reactionMeBonus")).value_or(0));
    s.reaction_te_bonus = clamp_bonus(TRY(args.opt_f64("reactionTeBonus")).value_or(0));
    // Planetary goods and fuel blocks are bought unless the request says otherwise.
    s.buy_planetary = TRY(args.opt_boolean("buyPlanetary")).value_or(true);
    s.buy_fuel = TRY(args.opt_boolean("buyFuel")).value_or(true);
    auto depth = TRY(args.opt_i64("maxDepth"));
    // Clamped as 64 bits before the cast, so a huge request cannot wrap when narrowed. A depth of
    // 0 or less becomes 1, which makes the product and buys its materials.
    s.max_depth = depth ? static_cast<std::int32_t>(std::clamp<std::int64_t>(*depth, 1, DEPTH_LIMIT_DEFAULT)) : DEPTH_LIMIT_DEFAULT;
    if (args.has("terminals"))
        for (auto id : TRY(args.i64_list("terminals"))) s.terminals.insert(id);
    return s;
}

namespace {

// One place-independent quantity of the joint expansion: a type made with one efficiency, or bought.
struct NodeKey {
    std::int64_t type_id = 0;
    std::int32_t me = 0;
    std::int32_t te = 0;
    std::int32_t root = -1;  // a product of the request keeps its own node
    bool leaf = false;
    // The member-wise comparison orders the node index, so every field added to the key splits
    // nodes that were merged before, and with them their common rounding.
    auto operator<=>(const NodeKey&) const = default;
};

// `info` and `recipe` point into the memo, which therefore has to outlive the graph. `recipe` may
// be set on a leaf too: it shows that the type could have been made.
struct GraphNode {
    NodeKey key;
    const staticdata::TypeInfo* info = nullptr;
    const Recipe* recipe = nullptr;
    bool terminal = false;
    bool bought = false;
    std::int32_t level = 0;                    // the shallowest place
    std::int32_t child_me = 0, child_te = 0;  // the efficiency its manufactured materials take
    // A material: its node and what the recipe asks a run before efficiency, rounded per job.
    struct Edge {
        std::size_t child = 0;
        std::int64_t base = 0;
        std::int32_t efficiency = 0;
        double bonus = 0;
        std::int64_t for_runs(std::int64_t runs, std::int64_t jobs) const {
            return split_job_quantity(base, runs, jobs, efficiency, bonus);
        }
    };
    std::vector<Edge> edges;
};

// Falls back to the type id when the static data has no name for the type.
std::string cycle_error(const GraphNode& n) {
    return "循环依赖错误：「" + (n.info ? n.info->name : "typeID " + std::to_string(n.key.type_id)) +
           "」的制造需要它自己（或间接需要），已停止展开";
}

// Holds the joint graph of all roots. Call build first, then order; nodes are addressed by index
// because the vector may move them while it grows.
class JointGraph {
public:
    JointGraph(TypeMemo& memo, const TreeSettings& shared) : memo_(memo), s_(shared) {}

    // Finds or creates the node for a type at one place and returns its index. An existing node is
    // returned unchanged, so its level and child efficiency are those of the first place that
    // reached it.
    Result<std::size_t> node(std::int64_t type_id, std::int32_t me, std::int32_t te, std::int32_t root, std::int32_t level) {
        const auto& info = *TRY(memo_.type(type_id));
        const auto& recipe = *TRY(memo_.recipe(type_id));
        const bool terminal = s_.terminals.contains(type_id);
        const bool bought = recipe && info && ((recipe->kind == RecipeKind::planetary && s_.buy_planetary) ||
                                               (info->group_id == FUEL_BLOCK_GROUP_ID && s_.buy_fuel));
        // With a maximum depth of 1 only level 0 is made and its materials become leaves. One type
        // can thus have two nodes, made at a shallow place and bought at the limit.
        const bool made = info && recipe && !terminal && !bought && level < s_.max_depth;
        const bool own_efficiency = made && recipe->kind == RecipeKind::manufacturing;
        // Efficiency is zeroed for anything but a manufactured node, so roots with different
        // efficiencies still share one reaction or one purchase. The root index keeps a requested
        // product apart from the same type used as a material.
        NodeKey key{type_id, own_efficiency ? me : 0, own_efficiency ? te : 0, root, !made};
        auto [it, fresh] = index_.try_emplace(key, nodes_.size());
        if (!fresh) return it->second;
        GraphNode n{.key = key, .info = info ? &*info : nullptr, .recipe = recipe ? &*recipe : nullptr,
                    .terminal = terminal, .bought = bought, .level = level, .child_me = me, .child_te = te};
        nodes_.push_back(std::move(n));
        return it->second;
    }

    // Breadth first, so a node's level is its shallowest place.
    Result<void> build(const std::vector<TreeRoot>& roots) {
        for (std::size_t i = 0; i < roots.size(); ++i)
            roots_.push_back(TRY(node(roots[i].settings.product_type_id, roots[i].settings.me, roots[i].settings.te,
                                      static_cast<std::int32_t>(i), 0)));
        // The vector serves as its own queue: node() appends new materials at the end while `at`
        // moves forward, so the loop ends when no new key turns up.
        for (std::size_t at = 0; at < nodes_.size(); ++at) {
            // Leaves have no edges, and their recipe may be null, so they must be skipped before
            // the dereference below.
            if (nodes_[at].key.leaf) continue;
            const Recipe& recipe = *nodes_[at].recipe;
            // Held by value: node() can reallocate `nodes_`, so no reference to an element may be
            // kept across the inner loop. The recipe reference survives because it points into the
            // memo.
            const auto e = material_efficiency_of(nodes_[at], recipe.kind);
            for (const auto& m : recipe.materials) {
                if (m.quantity < 1) continue;
                const std::size_t child = TRY(node(m.material_type_id, nodes_[at].child_me, nodes_[at].child_te, -1,
                                                   nodes_[at].level + 1));
                nodes_[at].edges.push_back({child, m.quantity, e.efficiency, e.bonus});
            }
        }
        return {};
    }

    // Every consumer before what it consumes; a type met again on its own path is a cycle.
    Result<std::vector<std::size_t>> order() {
        std::vector<std::uint8_t> state(nodes_.size(), 0);  // 0 new, 1 on the path, 2 done
        // Counted by type, not by node, because one type can have several nodes. If A needs B and
        // B needs A, the second A is a separate node from the product A, and only the type count
        // reveals the loop.
        std::map<std::int64_t, int> on_path;
        std::vector<std::size_t> post;
        post.reserve(nodes_.size());
        std::function<Result<void>(std::size_t)> visit = [&](std::size_t at) -> Result<void> {
            GraphNode& n = nodes_[at];
            // A depth-limited leaf still counts as makeable, so a loop is reported even where the
            // limit has already cut it. Terminal and bought types end the path and cannot form
            // one.
            const bool could_make = n.recipe && !n.terminal && !n.bought;
            if (could_make && on_path[n.key.type_id] > 0) return Err(cycle_error(n));
            if (state[at] == 2) return {};
            state[at] = 1;
            ++on_path[n.key.type_id];
            for (const auto& edge : n.edges) TRY(visit(edge.child));
            --on_path[n.key.type_id];
            state[at] = 2;
            post.push_back(at);
            return {};
        };
        for (auto root : roots_) TRY(visit(root));
        return std::vector<std::size_t>(post.rbegin(), post.rend());
    }

    std::vector<GraphNode>& nodes() { return nodes_; }
    const std::vector<std::size_t>& roots() const { return roots_; }

private:
    // Takes the bonus from the shared settings but the efficiency from the node, as roots may
    // differ in it.
    Efficiency material_efficiency_of(const GraphNode& n, RecipeKind kind) const {
        Efficiency e = material_efficiency(s_, kind);
        if (kind == RecipeKind::manufacturing) e.efficiency = n.key.me;
        return e;
    }

    TypeMemo& memo_;
    const TreeSettings& s_;
    std::map<NodeKey, std::size_t> index_;
    std::vector<GraphNode> nodes_;
    std::vector<std::size_t> roots_;
};

}  // namespace

// Splits `total` by weight with the largest-remainder method, so the parts add up exactly. For 7
// over weights 5, 3, 2 the floors are 3, 2, 1 with remainders 5, 1, 4, and the missing unit goes
// to the first: 4, 2, 1. Negative weights count as 0, and if no weight is positive all parts stay
// 0. `out` must not overlap `weights`, since it is cleared first.
void apportion_into(std::int64_t total, const std::int64_t* weights, std::size_t n, std::int64_t* out) {
    std::fill(out, out + n, 0);
    if (total <= 0 || n == 0) return;
    // 128 bits hold both the sum and the product of two 64-bit values, which would overflow in 64
    // bits.
    __int128 sum = 0;
    for (std::size_t i = 0; i < n; ++i) sum += std::max<std::int64_t>(weights[i], 0);
    if (sum <= 0) return;
    if (n == 1) {
        out[0] = total;
        return;
    }
    std::int64_t given = 0;
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<std::int64_t>(static_cast<__int128>(total) * std::max<std::int64_t>(weights[i], 0) / sum);
        given += out[i];
    }
    if (given >= total) return;
    std::vector<std::pair<__int128, std::size_t>> remainders;
    remainders.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        remainders.emplace_back(static_cast<__int128>(total) * std::max<std::int64_t>(weights[i], 0) % sum, i);
    // The stable sort gives ties to the earlier index: 10 over three equal weights becomes 4, 3,
    // 3. Fewer units are missing than there are nonzero remainders, so a weight of 0 never
    // receives one.
    std::stable_sort(remainders.begin(), remainders.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (std::size_t k = 0; given < total && k < remainders.size(); ++k, ++given) ++out[remainders[k].second];
}

std::vector<std::int64_t> apportion(std::int64_t total, const std::vector<std::int64_t>& weights) {
    std::vector<std::int64_t> out(weights.size(), 0);
    apportion_into(total, weights.data(), weights.size(), out.data());
    return out;
}

// Returns one tree per root, in the order of `roots`. Everything that can fail happens before the
// first stock is taken, so on an error `remaining` is unchanged.
Result<std::vector<MaterialTree>> expand_material_trees(TypeMemo& memo, const std::vector<TreeRoot>& roots,
                                                        StockMap& remaining, const ExpandOptions& options) {
    std::vector<MaterialTree> trees(roots.size());
    if (roots.empty()) return trees;
    // Bonuses, purchase switches, terminals, depth and job lines come from the first root and hold
    // for all. Only product, efficiency, product lines and the clamp flag are read from each
    // root's own settings.
    const TreeSettings& shared = roots.front().settings;
    const std::size_t r = roots.size();
    // The trees report the stock held before this expansion, while `remaining` shrinks during the
    // pass.
    const StockMap snapshot = remaining;

    JointGraph graph(memo, shared);
    TRY(graph.build(roots));
    const auto order = TRY(graph.order());
    auto& nodes = graph.nodes();

    // Per node and root, flat: what the root needs of the node, and the shallowest level it needs it at.
    std::vector<std::int64_t> need_of(nodes.size() * r, 0);
    constexpr std::int32_t kUnseen = std::numeric_limits<std::int32_t>::max();
    std::vector<std::int32_t> level_of(nodes.size() * r, kUnseen);
    auto need = [&](std::size_t node) { return need_of.data() + node * r; };
    auto level = [&](std::size_t node) { return level_of.data() + node * r; };
    for (std::size_t i = 0; i < r; ++i) {
        const std::size_t root = graph.roots()[i];
        // Seeds the pass: each root node starts with its own target, and all other needs arrive
        // through edges.
        need(root)[i] = util::saturating_add(need(root)[i], roots[i].target_quantity);
        level(root)[i] = 0;
    }
    std::vector<bool> cut_by_depth(r, false);
    auto stock_of = [](const StockMap& map, std::int64_t type_id) {
        auto it = map.find(type_id);
        return it == map.end() ? std::int64_t{0} : it->second;
    };
    std::vector<std::int64_t> used(r), rest(r), runs_share(r), over_share(r), material_share;

    for (const std::size_t at : order) {
        const GraphNode& n = nodes[at];
        const std::int64_t* wanted = need(at);
        std::int64_t total = 0;
        for (std::size_t i = 0; i < r; ++i) total = util::saturating_add(total, wanted[i]);
        // Nothing asks for the node, for instance because stock covers all its consumers, so it
        // appears in no tree.
        if (total < 1) continue;
        // Stock once against the summed need, handed to the earlier roots first.
        std::fill(used.begin(), used.end(), 0);
        // By default a product is made in full even if some is in stock; only the option lets it
        // use what is held.
        if (n.key.root < 0 || options.root_takes_stock) {
            if (auto it = remaining.find(n.key.type_id); it != remaining.end() && it->second >= 1) {
                // Nodes of the same type draw from the same entry in turn. With 5 in stock and
                // needs of 3 and 4, the first root uses 3, the second 2, and 2 remain to be made.
                std::int64_t left = std::min(total, it->second);
                it->second -= left;
                for (std::size_t i = 0; i < r && left > 0; ++i) {
                    used[i] = std::min(wanted[i], left);
                    left -= used[i];
                }
            }
        }
        std::int64_t to_make = 0;
        for (std::size_t i = 0; i < r; ++i) {
            rest[i] = std::max<std::int64_t>(wanted[i] - used[i], 0);
            to_make = util::saturating_add(to_make, rest[i]);
        }

        if (n.key.leaf) {
            if (!n.info && !options.keep_unknown) continue;  // unknown to the static data: left out
            for (std::size_t i = 0; i < r; ++i) {
                if (wanted[i] < 1) continue;
                // A root's tree has one leaf per type, so the sums below add to what another node
                // of that type may already have entered.
                auto [it, first] = trees[i].leaves.try_emplace(n.key.type_id);
                TreeLeaf& leaf = it->second;
                if (first) {
                    leaf.type_id = n.key.type_id;
                    if (n.info) {
                        leaf.name = n.info->name;
                        leaf.name_cn = staticdata::name_cn_or_builtin(n.key.type_id, n.info->name_cn);
                    }
                    leaf.stock = stock_of(snapshot, n.key.type_id);
                }
                leaf.required = util::saturating_add(leaf.required, wanted[i]);
                leaf.stock_used = util::saturating_add(leaf.stock_used, used[i]);
                leaf.to_buy = util::saturating_add(leaf.to_buy, rest[i]);
                // For a known type with a recipe that is neither terminal nor bought, the depth
                // limit is the only reason left for being a leaf.
                if (n.recipe && !n.terminal && !n.bought) cut_by_depth[i] = true;
            }
            continue;
        }

        const Recipe& recipe = *n.recipe;
        const std::int64_t units = std::max<std::int64_t>(1, recipe.output_quantity);
        // Rounding happens once on the summed remainder. With rests of 100 and 150 at 100 units a
        // run, 3 runs cover 250; made apart the two would need 1 and 2 runs. The split gives 1 and
        // 2 runs, and the surplus of 50 is shared as 20 and 30.
        const std::int64_t runs = to_make >= 1 ? util::ceil_div(to_make, units) : 0;
        apportion_into(runs, rest.data(), r, runs_share.data());
        const std::int64_t over = util::saturating_sub(util::saturating_mul(runs, units), to_make);
        apportion_into(std::max<std::int64_t>(over, 0), rest.data(), r, over_share.data());
        // The lines the schedule gives the type; the bill's product may ask for more (lines or held copies).
        std::int64_t jobs = jobs_for(shared, n.key.type_id, runs);
        if (n.key.root >= 0) jobs = std::max(jobs, roots[static_cast<std::size_t>(n.key.root)].settings.product_lines);
        // One row per edge and one column per root, kept until the components below read it.
        material_share.assign(n.edges.size() * r, 0);
        for (std::size_t e = 0; e < n.edges.size(); ++e) {
            const std::size_t child = n.edges[e].child;
            // Weighted by what each root still has to have made, so a root fully served from stock
            // is charged no materials.
            std::int64_t* share = material_share.data() + e * r;
            // Each job rounds alone: the game rounds the job, not each run.
            apportion_into(n.edges[e].for_runs(runs, jobs), rest.data(), r, share);
            std::int64_t* child_need = need(child);
            std::int32_t* child_level = level(child);
            for (std::size_t i = 0; i < r; ++i) {
                child_need[i] = util::saturating_add(child_need[i], share[i]);
                // A positive share implies that this root needs the current node, so its level is
                // known and adding 1 cannot overflow the unseen marker.
                if (share[i] >= 1) child_level[i] = std::min(child_level[i], level(at)[i] + 1);
            }
        }
        for (std::size_t i = 0; i < r; ++i) {
            if (wanted[i] < 1) continue;
            // Several nodes of one type merge into one component here: fixed data is set by the
            // first, quantities are added up.
            auto [it, first] = trees[i].components.try_emplace(n.key.type_id);
            TreeComponent& c = it->second;
            if (first) {
                c.type_id = n.key.type_id;
                c.name = n.info->name;
                c.name_cn = staticdata::name_cn_or_builtin(n.key.type_id, n.info->name_cn);
                c.recipe_kind = std::string(staticdata::recipe_kind_name(recipe.kind));
                c.input_type_ids.reserve(recipe.materials.size());
                // Lists the recipe's inputs even if stock leaves nothing to consume; the shortage
                // check at the end reads this list.
                for (const auto& m : recipe.materials) c.input_type_ids.push_back(m.material_type_id);
                c.stock_qty = stock_of(snapshot, n.key.type_id);
                c.units_per_run = units;
                auto t = time_efficiency(shared, recipe.kind);
                // The shared settings carry the first root's efficiency, so a manufactured node
                // puts in its own.
                if (recipe.kind == RecipeKind::manufacturing) t.efficiency = n.key.te;
                c.time_per_run = adjusted_time(recipe.time, t.efficiency, t.bonus);
                c.time_per_run_exact = exact_run_time(recipe.time, t.efficiency, t.bonus);
                c.level = level(at)[i];
                trees[i].build_order.push_back(n.key.type_id);
            }
            c.level = std::min(c.level, level(at)[i]);
            // Written again each time, because merging another node can lower the level.
            c.level_label = tree_level_label(c.level, recipe.kind);
            c.required_qty = util::saturating_add(c.required_qty, wanted[i]);
            c.stock_used = util::saturating_add(c.stock_used, used[i]);
            c.remaining_qty = util::saturating_add(c.remaining_qty, rest[i]);
            c.runs = util::saturating_add(c.runs, runs_share[i]);
            c.leftover_qty = util::saturating_add(c.leftover_qty, over_share[i]);
            // Capped by the runs, since a job without a run cannot exist; a component served
            // wholly from stock shows 0 jobs.
            c.jobs = std::max(c.jobs, runs >= 1 ? std::min(jobs, runs) : 0);
            for (std::size_t e = 0; e < n.edges.size(); ++e) {
                const std::int64_t q = material_share[e * r + i];
                if (q < 1) continue;
                const GraphNode& child = nodes[n.edges[e].child];
                // The leaf flag is part of the match: the same type can be made at one depth and
                // bought at another, and the two amounts stay separate lines.
                auto same = std::find_if(c.materials.begin(), c.materials.end(), [&](const TreeComponent::Material& m) {
                    return m.type_id == child.key.type_id && m.leaf == child.key.leaf;
                });
                if (same != c.materials.end()) same->quantity = util::saturating_add(same->quantity, q);
                else c.materials.push_back({child.key.type_id, q, child.key.leaf});
            }
        }
    }

    for (std::size_t i = 0; i < r; ++i) {
        MaterialTree& tree = trees[i];
        const GraphNode& root = nodes[graph.roots()[i]];
        tree.stock_items = static_cast<std::int64_t>(snapshot.size());
        tree.target_quantity = roots[i].target_quantity;
        if (root.info) {
            tree.product_name = root.info->name;
            tree.product_name_cn = staticdata::name_cn_or_builtin(root.key.type_id, root.info->name_cn);
        }
        tree.units_per_run = root.recipe ? std::max<std::int64_t>(1, root.recipe->output_quantity) : 1;
        // Counts the runs for the full target, before any stock of the product: a target of 250 at
        // 100 a run gives 3.
        tree.product_runs = tree.target_quantity >= 1 ? util::ceil_div(tree.target_quantity, tree.units_per_run) : 0;
        if (roots[i].settings.efficiency_clamped) tree.warnings.push_back(kEfficiencyClampWarning);
        // Types that could still have been made but sat at the depth limit were bought instead: say so once.
        if (cut_by_depth[i])
            tree.warnings.push_back(kDepthLimitWarningLead + std::to_string(shared.max_depth) + " 层，已停止继续展开");
        for (auto& [type_id, c] : tree.components) {
            if (c.remaining_qty < 1) continue;
            // Looks at direct inputs only, and only at those to be bought. An input that must
            // itself be made does not raise the flag here.
            c.material_shortage = std::any_of(c.input_type_ids.begin(), c.input_type_ids.end(), [&](std::int64_t input) {
                auto leaf = tree.leaves.find(input);
                return leaf != tree.leaves.end() && leaf->second.to_buy >= 1;
            });
        }
    }
    return trees;
}

// Gives a clear error for a product that is unknown or has no recipe. The expansion itself would
// not refuse it, but would treat the root as a leaf.
Result<void> check_plannable(TypeMemo& memo, std::int64_t product) {
    const auto& product_info = *TRY(memo.type(product));
    if (!product_info) return Err("未找到成品 typeID=" + std::to_string(product));
    const auto& product_recipe = *TRY(memo.recipe(product));
    if (!product_recipe) return Err("「" + product_info->name + "」没有制造配方");
    return {};
}

// Reduces `remaining` by the stock used, so successive calls on one map plan against what the
// earlier ones left.
Result<MaterialTree> expand_material_tree(TypeMemo& memo, const TreeSettings& settings, std::int64_t target_quantity,
                                          StockMap& remaining) {
    TRY(check_plannable(memo, settings.product_type_id));
    auto trees = TRY(expand_material_trees(memo, {TreeRoot{settings, target_quantity}}, remaining));
    return std::move(trees.front());
}

Result<MaterialTree> expand_material_tree(staticdata::SdeDb& sde, const TreeSettings& settings,
                                          std::int64_t target_quantity, StockMap& remaining) {
    // The memo lives for this call only; pass one in to reuse its lookups over several plans.
    TypeMemo memo(sde);
    return expand_material_tree(memo, settings, target_quantity, remaining);
}

// Works on a copy of the stock, so the caller's map stays intact and alternative plans can each
// start from the same holdings.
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
