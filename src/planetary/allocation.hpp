#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/dispatcher.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace orvelle::staticdata { class SdeDb; }

namespace orvelle::planetary {

// A product's Chinese name when one is known, else its English name; "物品 #{id}" when the static data
// lacks the type or cannot be read.
std::string planetary_display_name(staticdata::SdeDb& sde, std::int64_t type_id);

// (buy_max, sell_min) of each fetched type.
using AllocationPriceMap = std::unordered_map<std::int64_t, std::pair<double, double>>;
// An output sells at the lowest sell order; an input is bought at the highest buy order when there is one.
// None when the market gave no such price: the type is never reckoned at 0.
std::optional<double> allocation_price(const AllocationPriceMap& prices, std::int64_t type_id, bool for_output);

struct AllocationInput {
    std::int64_t type_id = 0;
    std::string name;
    double per_hour = 0;
};
void to_json(Json& j, const AllocationInput& input);

struct AllocationAssignment {
    std::string role = "工厂";
    std::int64_t product_type_id = 0;
    std::string product_name;
    std::int64_t planets = 0;
    double output_per_hour = 0;
    double profit_per_hour = 0;
    std::string note;
};
void to_json(Json& j, const AllocationAssignment& a);

struct AllocationCharacter {
    std::int64_t character_id = 0;
    std::string name;
    std::int64_t max_colonies = 0;
    std::int64_t existing_planets = 0;
    std::int64_t available_slots = 0;
    std::int64_t assigned_planets = 0;
    // None when the plan could place nothing for want of prices: no profit is known, not one of 0.
    std::optional<double> profit_per_hour = 0;
    std::vector<AllocationAssignment> assignments;
    // The planet type behind each slot, in the order a plan's lines are written onto them: the existing
    // planets by id when they may be rewritten, then "" for each planet still to be colonised. Empty: every
    // slot counts as a planet still to be colonised.
    std::vector<std::string> slot_types;
};
void to_json(Json& j, const AllocationCharacter& c);

// Whether a product can be made on a planet of that type; "" stands for a planet not yet colonised, whose
// type the user still chooses.
using PlanetFit = std::function<bool(std::int64_t product_type_id, const std::string& planet_type)>;
// The slot each line takes, lines in order: the first free slot whose planet can make the line's product;
// none for a line no free slot can take.
std::vector<std::optional<std::size_t>> match_lines_to_slots(const std::vector<std::string>& slot_types,
                                                             const std::vector<std::int64_t>& line_products,
                                                             const PlanetFit& fit);

struct AllocationProduct {
    std::int64_t product_type_id = 0;
    std::string name;
    std::string tier;
    std::int64_t chains = 0;
    std::int64_t factory_planets = 0;
    double output_per_hour = 0;
    double output_value_per_hour = 0;
    double output_share = 0;
    double input_cost_per_hour = 0;
    double profit_per_hour = 0;
    double profit_per_planet = 0;
    std::vector<AllocationInput> input_requirements;
};
void to_json(Json& j, const AllocationProduct& p);

// One product that can be made, with the figures of one line (one planet).
struct AllocationCandidate {
    std::string name;
    std::string tier;
    std::vector<AllocationInput> inputs;
    std::int64_t type_id = 0;
    double cycle_seconds = 3600;
    double output_per_hour = 0;
    double input_cost_per_hour = 0;
    double output_value_per_hour = 0;
    double profit_per_hour = 0;
};

struct AllocationPlan {
    std::string mode;
    std::string target_tier;
    std::int64_t generated_at = 0;
    bool allow_reassign = true;
    std::int64_t total_slots = 0;
    std::int64_t existing_planets = 0;
    std::int64_t assigned_slots = 0;
    std::int64_t remaining_slots = 0;
    // Null when the plan places nothing because prices are missing: no figure stands for a plan not made.
    std::optional<double> total_profit_per_hour = 0;
    std::optional<double> total_output_value_per_hour = 0;
    std::vector<AllocationProduct> products;
    std::vector<AllocationCharacter> characters;
    std::vector<std::string> notes;
    // Types among the products and their inputs without a usable market price.
    std::int64_t missing_price_types = 0;
    // Products of the tier whose own price or an input's did not come: never ranked or placed, only named.
    std::vector<std::string> unpriced_products;
    // Which service failed and what was kept; how old the cached prices are that stood in for it.
    std::optional<std::string> market_note;
    std::optional<std::string> cache_note;
    // Why the plan places no line ("no_slots", "missing_prices", "no_profit"), empty when it places some.
    std::string empty_reason;
    std::string empty_reason_text;
};
void to_json(Json& j, const AllocationPlan& plan);

// The reason a plan with no line gives, read from its slots, prices and the best candidate's profit.
void explain_empty_plan(AllocationPlan& plan, const std::vector<AllocationCandidate>& candidates);

// Highest profit first, then name byte-wise; a profit that is not a number sorts after every number.
void sort_allocation_candidates(std::vector<AllocationCandidate>& candidates);
// Lines per candidate: all free slots to the first profitable product ("profit"), or spread so that the
// hourly output values converge ("balanced"). `remaining` is the slots left, decreased in place.
std::vector<std::int64_t> give_out_lines(const std::vector<AllocationCandidate>& candidates, bool balanced,
                                         std::uint64_t max_products, std::int64_t& remaining);
void assign_lines_to_character(std::vector<AllocationCharacter>& characters, std::size_t index,
                               const AllocationCandidate& product, std::int64_t lines);
// Places every candidate's lines on the characters, each line on a slot whose planet can make it, and returns
// the products of the plan, in placing order. `unplaced`, when given, receives per candidate the lines no
// slot could take.
std::vector<AllocationProduct> place_lines(std::vector<AllocationCharacter>& characters,
                                           const std::vector<AllocationCandidate>& candidates,
                                           const std::vector<std::int64_t>& lines, const PlanetFit& fit = {},
                                           std::vector<std::int64_t>* unplaced = nullptr);

// Commands
Result<Json> plan_planetary_allocation(core::CommandContext& ctx);
Result<Json> apply_planetary_allocation(core::CommandContext& ctx);

}  // namespace orvelle::planetary
