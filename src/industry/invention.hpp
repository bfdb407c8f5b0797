#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/dispatcher.hpp"
#include "inventory/characters.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace orvelle::staticdata { class SdeDb; struct MaterialRow; }

namespace orvelle::industry {

inline constexpr std::int64_t DEFAULT_RUNS_PER_COPY = 10;
// A copy out of invention without a decryptor: the plan assumes it when the request names no efficiency.
inline constexpr std::int32_t kInventedCopyMe = 2;
inline constexpr std::int32_t kInventedCopyTe = 4;

// The blueprint invented into a tech-two blueprint, and its base chance.
struct InventionSource {
    std::int64_t blueprint_type_id = 0;
    double probability = 0;
};

// The most likely source when several blueprints can be invented into the same one.
Result<std::optional<InventionSource>> load_invention_source(staticdata::SdeDb& sde, std::int64_t t2_blueprint_type_id);
// What one invention job on the blueprint consumes, largest quantity first.
Result<std::vector<staticdata::MaterialRow>> load_activity_materials(staticdata::SdeDb& sde, std::int64_t blueprint_type_id);

struct InventionMaterial {
    std::int64_t type_id = 0;
    std::string name;
    std::optional<std::string> name_cn;
    std::int64_t quantity = 0;
    std::optional<double> unit_price;  // none: no price came, and so no total
    std::optional<double> total_price;
    bool is_blueprint_copy = false;
};
ORVELLE_JSON_RECORD(InventionMaterial, type_id, name, name_cn, quantity, unit_price, total_price, is_blueprint_copy)

struct InventionAnalysis {
    std::int64_t t2_product_type_id = 0;
    std::string t2_product_name;
    std::int64_t t2_blueprint_type_id = 0;
    std::string t2_blueprint_name;
    std::int64_t t1_blueprint_type_id = 0;
    std::string t1_blueprint_name;
    std::vector<InventionMaterial> materials;
    // The priced lines' part, none when no line is priced; `unpriced_materials` says what it leaves out.
    std::optional<double> attempt_cost;
    double probability = 0;
    std::optional<double> expected_cost_per_success;
    std::string server_tag;
    std::string server_label;
    std::int64_t fetched_at = 0;
    std::int64_t unpriced_materials = 0;
};
ORVELLE_JSON_RECORD(InventionAnalysis, t2_product_type_id, t2_product_name, t2_blueprint_type_id, t2_blueprint_name,
                    t1_blueprint_type_id, t1_blueprint_name, materials, attempt_cost, probability,
                    expected_cost_per_success, server_tag, server_label, fetched_at, unpriced_materials)

struct InventionPlanRequest {
    std::int64_t product_type_id = 0;
    std::int64_t target_runs = 10;
    std::int32_t me = 0;
    std::int32_t te = 0;
    std::optional<std::int64_t> character_id;
    std::optional<std::int64_t> facility_id;
    double decryptor_multiplier = 1.0;
    // A decryptor of the static data: its chance multiplier replaces `decryptor_multiplier`, and the copy's runs,
    // ME and TE take its modifiers (ME and TE only where the request names none).
    std::optional<std::int64_t> decryptor_type_id;
    bool with_price = true;
    // As sent: the copy's ME and TE are settled once the decryptor is known.
    std::optional<std::int32_t> me_sent;
    std::optional<std::int32_t> te_sent;
    bool efficiency_clamped = false;  // me or te came in past the bounds
};

struct InventionMaterialLine {
    std::int64_t type_id = 0;
    std::string name;
    std::optional<std::string> name_cn;
    std::int64_t quantity = 0;
    // None when the market gave no price: the line's costs are then unknown too, never 0.
    std::optional<double> unit_price;
    std::optional<double> cost;
    bool adjusted = false;
    // The whole job of the plan's runs, rounded once for the job (manufacturing lines only).
    std::int64_t total_quantity = 0;
    std::optional<double> total_cost;
};
ORVELLE_JSON_RECORD(InventionMaterialLine, type_id, name, name_cn, quantity, unit_price, cost, adjusted, total_quantity,
                    total_cost)

struct BlueprintLifecycle {
    std::int64_t blueprint_type_id = 0;
    bool is_original = false;
    std::int64_t runs_per_copy = 0;
    std::int64_t target_runs = 0;
    std::int64_t copies_needed = 0;
    std::int64_t total_runs_available = 0;
    std::int64_t leftover_runs = 0;
    std::string note;
};
ORVELLE_JSON_RECORD(BlueprintLifecycle, blueprint_type_id, is_original, runs_per_copy, target_runs, copies_needed,
                    total_runs_available, leftover_runs, note)

struct InventionPlan {
    std::int64_t product_type_id = 0;
    std::string product_name;
    std::optional<std::string> product_name_cn;
    std::int64_t target_runs = 0;
    std::int64_t t1_blueprint_type_id = 0;
    std::string t1_blueprint_name;
    std::optional<std::string> t1_blueprint_name_cn;
    std::int64_t t2_blueprint_type_id = 0;
    std::string t2_blueprint_name;
    std::optional<std::string> t2_blueprint_name_cn;
    double base_success_rate = 0;
    double effective_success_rate = 0;
    double skill_success_bonus = 0;
    double facility_invention_bonus = 0;
    std::optional<std::int64_t> decryptor_type_id;  // the decryptor planned, none without
    double decryptor_multiplier = 1;                 // the multiplier the chance took
    std::int32_t bpc_me = 0;                         // the copies' efficiency the materials and times follow
    std::int32_t bpc_te = 0;
    // Costs are sums of the priced lines (the unpriced ones are counted below), none when no line has a price;
    // the revenue is none without the product's price and the profit none when anything it needs is unknown.
    std::vector<InventionMaterialLine> invention_materials;
    std::optional<double> cost_per_attempt;
    std::int64_t bpc_runs = 0;
    std::int64_t bpcs_needed = 0;
    double expected_attempts = 0;
    std::optional<double> total_invention_cost;
    std::optional<double> cost_per_bpc;
    std::vector<InventionMaterialLine> manufacturing_materials;
    std::optional<double> material_cost_per_run;
    std::optional<double> total_material_cost;
    double time_per_run_seconds = 0;
    double total_time_seconds = 0;
    double material_saving = 0;
    double time_saving = 0;
    BlueprintLifecycle lifecycle;
    std::optional<double> total_cost;
    std::optional<double> cost_per_unit;
    std::optional<double> product_unit_price;
    std::optional<double> total_revenue;
    std::optional<double> gross_profit;
    std::vector<std::string> warnings;
    std::int64_t unpriced_invention_materials = 0;
    std::int64_t unpriced_manufacturing_materials = 0;
    // Which market service failed and what was kept, when a price the plan needed did not come.
    std::optional<std::string> market_note;
};
ORVELLE_JSON_RECORD(InventionPlan, product_type_id, product_name, product_name_cn, target_runs, t1_blueprint_type_id,
                    t1_blueprint_name, t1_blueprint_name_cn, t2_blueprint_type_id, t2_blueprint_name,
                    t2_blueprint_name_cn, base_success_rate, effective_success_rate, skill_success_bonus,
                    facility_invention_bonus, decryptor_type_id, decryptor_multiplier, bpc_me, bpc_te, invention_materials, cost_per_attempt, bpc_runs, bpcs_needed,
                    expected_attempts, total_invention_cost, cost_per_bpc, manufacturing_materials,
                    material_cost_per_run, total_material_cost, time_per_run_seconds, total_time_seconds,
                    material_saving, time_saving, lifecycle, total_cost, cost_per_unit, product_unit_price,
                    total_revenue, gross_profit, warnings, unpriced_invention_materials,
                    unpriced_manufacturing_materials, market_note)

// The skills' share of the chance: each science level adds 1/30, each encryption level 1/40 (levels 0..5).
double invention_skill_bonus(const inventory::IndustrySkills& skills);
// clamp(base × (1 + skill share) × decryptor × (1 + facility bonus), 0.01, 1); a decryptor not above 0 counts as 1.
double invention_success_rate(double base, const inventory::IndustrySkills& skills, double invention_bonus,
                              double decryptor_multiplier);

// Commands
Result<Json> analyze_invention(core::CommandContext& ctx);
Result<Json> plan_invention(core::CommandContext& ctx);

}  // namespace orvelle::industry
