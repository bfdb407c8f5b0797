#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/args.hpp"
#include "util/result.hpp"

namespace orvelle::staticdata { class SdeDb; }

namespace orvelle::industry {

class TypeMemo;

inline constexpr std::int32_t DEPTH_LIMIT_DEFAULT = 64;
inline constexpr std::int64_t kMaxJobLines = 99;  // the planner's bound on lines a job

// The parameters of one expansion of the plans.
struct TreeSettings {
    std::set<std::int64_t> terminals;
    std::int64_t product_type_id = 0;
    double structure_me_bonus = 0;
    double structure_te_bonus = 0;
    double reaction_me_bonus = 0;
    double reaction_te_bonus = 0;
    std::int32_t me = 0;
    std::int32_t te = 0;
    std::int32_t max_depth = DEPTH_LIMIT_DEFAULT;
    bool buy_planetary = true;
    bool buy_fuel = true;
    // The product's runs are split over this many jobs side by side; each job rounds its materials alone.
    std::int64_t product_lines = 1;
    // The lines a schedule runs each made type on, one job a line: an explicit count per type, else one line a
    // run up to `max_job_lines`. The default keeps every type one job.
    std::map<std::int64_t, std::int64_t> job_lines;
    std::int64_t max_job_lines = 1;
    // The requested ME or TE lay outside the blueprint ranges and was clamped; the tree says so.
    bool efficiency_clamped = false;
};

// The shared arguments of the three plan commands (bonuses, depth, stops, terminals); me and te are the
// caller's, clamped here.
Result<TreeSettings> read_tree_settings(const core::Args& args, std::int64_t product);
void set_tree_efficiency(TreeSettings& settings, std::int64_t me, std::int64_t te);
// The schedule's lines from `lines_key` (an object of type id → lines) and `max_key` (the most lines a job).
Result<void> read_job_lines(const core::Args& args, const char* lines_key, const char* max_key, TreeSettings& settings);
// The jobs a made type's runs are split into under the settings' lines.
std::int64_t jobs_for(const TreeSettings& settings, std::int64_t type_id, std::int64_t runs);

struct TreeComponent {
    std::int64_t type_id = 0;
    std::string name;
    std::optional<std::string> name_cn;
    std::string level_label;
    std::string recipe_kind;
    std::vector<std::int64_t> input_type_ids;
    std::int64_t required_qty = 0;
    std::int64_t stock_qty = 0;
    std::int64_t stock_used = 0;
    std::int64_t remaining_qty = 0;
    std::int64_t units_per_run = 1;
    std::int64_t runs = 0;
    std::int64_t time_per_run = 0;     // one run, rounded up, for display
    double time_per_run_exact = 0;     // one run before rounding: a job's time is rounded once for the job
    std::int32_t level = 0;
    bool material_shortage = false;
    std::int64_t leftover_qty = 0;  // made beyond the need by whole runs
    std::int64_t jobs = 0;          // the jobs its runs are split into, each rounding its materials alone
    // What this tree's share of the runs takes, in recipe order; `leaf` when the material is bought there.
    struct Material {
        std::int64_t type_id = 0;
        std::int64_t quantity = 0;
        bool leaf = false;
    };
    std::vector<Material> materials;
};

struct TreeLeaf {
    std::int64_t type_id = 0;
    std::string name;
    std::optional<std::string> name_cn;
    std::int64_t required = 0;
    std::int64_t stock = 0;
    std::int64_t stock_used = 0;
    std::int64_t to_buy = 0;
};

struct MaterialTree {
    std::string product_name;
    std::vector<std::string> warnings;
    std::optional<std::string> product_name_cn;
    std::map<std::int64_t, TreeComponent> components;
    std::map<std::int64_t, TreeLeaf> leaves;
    std::int64_t units_per_run = 1;
    std::int64_t product_runs = 0;
    std::int64_t target_quantity = 0;
    std::int64_t stock_items = 0;
    // The components' type ids with every consumer before what it consumes.
    std::vector<std::int64_t> build_order;
};

using StockMap = std::map<std::int64_t, std::int64_t>;

inline const std::string kDepthLimitWarningLead = "材料树深度达到 ";

// Expands the product's tree against `remaining`, lowering it. The need for each type is summed over the
// whole tree before it is rounded to whole runs, so an intermediate wanted at several places is made once.
Result<MaterialTree> expand_material_tree(staticdata::SdeDb& sde, const TreeSettings& settings,
                                          std::int64_t target_quantity, StockMap& remaining);
Result<MaterialTree> expand_material_tree(TypeMemo& memo, const TreeSettings& settings, std::int64_t target_quantity,
                                          StockMap& remaining);
// The same on a copy of the stock: the caller's map stays as it was.
Result<MaterialTree> plan_single_product(staticdata::SdeDb& sde, const TreeSettings& settings,
                                         std::int64_t target_quantity, const StockMap& stock);
Result<MaterialTree> plan_single_product(TypeMemo& memo, const TreeSettings& settings, std::int64_t target_quantity,
                                         const StockMap& stock);

// The product is known to the static data and has a recipe, or the plans' error text saying which is missing.
Result<void> check_plannable(TypeMemo& memo, std::int64_t product);

struct TreeRoot {
    TreeSettings settings;  // me and te are the root's own; stops, bonuses and depth are taken from the first root
    std::int64_t target_quantity = 0;
};
struct ExpandOptions {
    bool root_takes_stock = false;  // the bill of materials sets the product's own stock against it
    bool keep_unknown = false;      // types the static data lacks stay as leaves
};
// Several products against one stock at once. A made type's need is summed over every place and every product
// before it is rounded to whole runs; tree i is root i's share of it: every quantity of the joint expansion is
// split between the products in proportion to what each of them still needs of that type, in whole units that
// add up to the joint figure. Stock goes to the earlier roots first. Roots are not checked for a recipe here.
Result<std::vector<MaterialTree>> expand_material_trees(TypeMemo& memo, const std::vector<TreeRoot>& roots,
                                                        StockMap& remaining, const ExpandOptions& options = {});

// `total` split in proportion to `weights`, in whole units that add up to it (largest remainders, earlier first
// on ties). Nothing when the weights sum to 0.
std::vector<std::int64_t> apportion(std::int64_t total, const std::vector<std::int64_t>& weights);

}  // namespace orvelle::industry
