/*
 * Plans which planetary products a set of characters should make, and writes such a plan into
 * their planet records. Planning turns schematics and market prices into candidates rated per
 * planet and hour, sorts them, shares the free slots out as production lines, then places those
 * lines on characters and explains the result in notes. Line counts travel as vectors parallel to
 * the sorted candidates, so sorting has to come first and the order must hold until placement is
 * done. Applying is a separate command that takes character, product and planet counts from its
 * own request and saves the planets in one transaction. Both commands put lines on planets through
 * match_lines_to_slots, so what was planned can be reproduced when it is applied.
 */
#include "planetary/allocation.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>

#include "inventory/characters.hpp"
#include "market/price_resolution.hpp"
#include "planetary/planet_recipes.hpp"
#include "planetary/colony_layout.hpp"
#include "planetary/planet_resources.hpp"
#include "planetary/planetary_board.hpp"
#include "planetary/planets.hpp"
#include "planetary/request_fields.hpp"
#include "planetary/schematics.hpp"
#include "state/app_state.hpp"
#include "state/cache_db.hpp"
#include "staticdata/sde_db.hpp"
#include "util/saturating.hpp"
#include "util/sqlite.hpp"
#include "util/text.hpp"

namespace orvelle::planetary {
namespace {

// The default applies when the request names no limit. Given limits are clamped to 1 through the
// cap, so 0 becomes 1 and 100 becomes 30.
constexpr std::uint64_t kDefaultMaxProducts = 8;
constexpr std::uint64_t kMaxProductsCap = 30;
// A real plan gives a character at most six planets; far more lines than that can only come from a
// malformed request, and each line is held in memory before anything is written.
constexpr std::int64_t kMaxLinesPerCharacter = 64;

// Formats for user texts with two decimals. snprintf stops at the buffer's end, so an enormous
// value is cut short and does not overrun it.
std::string fixed2(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f", value);
    return buffer;
}

// Numbers before NaN, higher first; two NaNs are equal.
bool higher_profit(double a, double b) {
    const bool na = std::isnan(a), nb = std::isnan(b);
    // With one NaN the answer is true only when it is `b`. A bare `a > b` would make NaN equal to
    // every number, which breaks the strict weak ordering the sorts below rely on.
    if (na || nb) return !na && nb;
    return a > b;
}

struct AllocationRequest {
    std::int64_t region_id = 0;
    bool balanced = false;
    std::string target_tier = "P4";
    bool allow_reassign = true;
    std::uint64_t max_products = kDefaultMaxProducts;
    // An empty list, here or for the characters, means no filter: every product of the tier, every
    // character.
    std::vector<std::int64_t> product_type_ids;
    std::vector<std::int64_t> character_ids;
};

// Reads the fields one by one and hands the first error to the caller. Unknown words are not
// errors: a mode other than "balanced" plans for profit, and a tier other than P1, P2 or P3
// becomes P4.
Result<AllocationRequest> read_allocation_request(const core::Args& args) {
    RequestFields fields(args, "req");
    TRY(fields.object());
    AllocationRequest req;
    req.region_id = TRY(fields.i64("region_id"));
    req.balanced = TRY(fields.opt_text("mode")).value_or("profit") == "balanced";
    auto tier = TRY(fields.opt_text("target_tier")).value_or("P4");
    req.target_tier = (tier == "P1" || tier == "P2" || tier == "P3") ? tier : "P4";
    req.allow_reassign = TRY(fields.opt_bool("allow_reassign")).value_or(true);
    auto max_products = TRY(fields.opt_u64("max_products")).value_or(kDefaultMaxProducts);
    req.max_products = std::clamp<std::uint64_t>(max_products, 1, kMaxProductsCap);
    req.product_type_ids = TRY(fields.opt_i64_list("product_type_ids")).value_or(std::vector<std::int64_t>{});
    req.character_ids = TRY(fields.opt_i64_list("character_ids")).value_or(std::vector<std::int64_t>{});
    return req;
}

bool contains(const std::vector<std::int64_t>& list, std::int64_t id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

// std::unique drops only equal neighbours, so the sort has to come first.
void sort_unique(std::vector<std::int64_t>& ids) {
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
}

}  // namespace

// Falls back step by step: the Chinese name, then the name stored with the type, and a numbered
// placeholder when the type cannot be loaded. A failed lookup therefore costs a readable name, not
// the whole plan.
std::string planetary_display_name(staticdata::SdeDb& sde, std::int64_t type_id) {
    auto info = staticdata::load_type_info(sde, type_id);
    if (!info || !*info) return "物品 #" + std::to_string(type_id);
    if (auto cn = staticdata::name_cn_or_builtin(type_id, (*info)->name_cn)) return *cn;
    return (*info)->name;
}

// Outputs are valued at the lowest sell price and nothing else. Inputs take the highest buy price
// and fall back to the sell price. With no buy price and a sell price of 12, an input costs 12;
// with a buy price of 10 and no sell price, an input costs 10 but an output has no price at all.
std::optional<double> allocation_price(const AllocationPriceMap& prices, std::int64_t type_id, bool for_output) {
    auto it = prices.find(type_id);
    if (it == prices.end()) return std::nullopt;
    const auto [buy_max, sell_min] = it->second;
    if (for_output) return market::known_price(sell_min);
    if (auto buy = market::known_price(buy_max)) return buy;
    return market::known_price(sell_min);
}

// The JSON library picks these overloads by argument type, so assigning a vector of inputs,
// assignments, products or characters converts its elements through them. The keys are what the
// caller of the command sees.
void to_json(Json& j, const AllocationInput& input) {
    j = Json::object();
    j["type_id"] = input.type_id;
    j["name"] = input.name;
    j["per_hour"] = input.per_hour;
}

void to_json(Json& j, const AllocationAssignment& a) {
    j = Json::object();
    j["role"] = a.role;
    j["product_type_id"] = a.product_type_id;
    j["product_name"] = a.product_name;
    j["planets"] = a.planets;
    j["output_per_hour"] = a.output_per_hour;
    j["profit_per_hour"] = a.profit_per_hour;
    j["note"] = a.note;
}

// slot_types is left out: it is working data for matching lines to planets, not part of the
// answer.
void to_json(Json& j, const AllocationCharacter& c) {
    j = Json::object();
    j["character_id"] = c.character_id;
    j["name"] = c.name;
    j["max_colonies"] = c.max_colonies;
    j["existing_planets"] = c.existing_planets;
    j["available_slots"] = c.available_slots;
    j["assigned_planets"] = c.assigned_planets;
    j["profit_per_hour"] = c.profit_per_hour;
    j["assignments"] = c.assignments;
}

void to_json(Json& j, const AllocationProduct& p) {
    j = Json::object();
    j["product_type_id"] = p.product_type_id;
    j["name"] = p.name;
    j["tier"] = p.tier;
    j["chains"] = p.chains;
    j["factory_planets"] = p.factory_planets;
    j["output_per_hour"] = p.output_per_hour;
    j["output_value_per_hour"] = p.output_value_per_hour;
    j["output_share"] = p.output_share;
    j["input_cost_per_hour"] = p.input_cost_per_hour;
    j["profit_per_hour"] = p.profit_per_hour;
    j["profit_per_planet"] = p.profit_per_planet;
    j["input_requirements"] = p.input_requirements;
}

void to_json(Json& j, const AllocationPlan& plan) {
    j = Json::object();
    j["mode"] = plan.mode;
    j["target_tier"] = plan.target_tier;
    j["generated_at"] = plan.generated_at;
    j["allow_reassign"] = plan.allow_reassign;
    j["total_slots"] = plan.total_slots;
    j["existing_planets"] = plan.existing_planets;
    j["assigned_slots"] = plan.assigned_slots;
    j["remaining_slots"] = plan.remaining_slots;
    j["total_profit_per_hour"] = plan.total_profit_per_hour;
    j["total_output_value_per_hour"] = plan.total_output_value_per_hour;
    j["products"] = plan.products;
    j["characters"] = plan.characters;
    j["notes"] = plan.notes;
    j["missing_price_types"] = plan.missing_price_types;
    j["unpriced_products"] = plan.unpriced_products;
    j["market_note"] = plan.market_note;
    j["cache_note"] = plan.cache_note;
    j["empty_reason"] = plan.empty_reason;
    j["empty_reason_text"] = plan.empty_reason_text;
}

// Sets at most one reason, tested in the order no slots, no prices, no profit. Expects the
// candidates already sorted by sort_allocation_candidates.
void explain_empty_plan(AllocationPlan& plan, const std::vector<AllocationCandidate>& candidates) {
    // A reason the caller has already set stays, which is how "no_fitting_planet" survives this
    // call.
    if (!plan.products.empty() || !plan.empty_reason.empty()) return;
    if (plan.total_slots < 1) {
        plan.empty_reason = "no_slots";
        // Every character has at least one colony, so only a plan that keeps the existing planets runs out.
        plan.empty_reason_text = "没有空余的工厂槽位：所选角色的 " + std::to_string(plan.existing_planets) +
                                 " 颗行星已占满全部槽位；勾选「按全部槽位重排」可按全部槽位规划";
        return;
    }
    // Sorted best first: the first candidate with a number is the best one.
    const AllocationCandidate* best = nullptr;
    for (const auto& c : candidates)
        if (!std::isnan(c.profit_per_hour)) {
            best = &c;
            break;
        }
    const std::string best_text =
        best ? "最好的是「" + best->name + "」，每颗行星每小时 " + fixed2(best->profit_per_hour) + " ISK" : "";
    // Prices are blamed only when no candidate could be rated. If some products lack prices but
    // another was rated and found unprofitable, the text below reports that best figure instead.
    if (!plan.unpriced_products.empty() && !best) {
        plan.empty_reason = "missing_prices";
        // Only the note's first line is quoted, keeping the reason to one line. Without a line
        // break find gives npos and substr takes the whole note.
        const std::string service = plan.market_note ? "：" + plan.market_note->substr(0, plan.market_note->find('\n')) : "";
        plan.empty_reason_text = "有 " + std::to_string(plan.missing_price_types) + " 种" + plan.target_tier +
                                 "产物或其输入材料没有市场价格，无法估算利润" + service;
        return;
    }
    plan.empty_reason = "no_profit";
    plan.empty_reason_text = "没有正利润的 " + plan.target_tier + " 产物" + (best ? "：" + best_text : "");
}

// Best profit per planet first, equal profits by name, NaN last: 5, NaN, 7 becomes 7, 5, NaN. The
// comparison runs both ways because only when neither side is higher may the name decide.
void sort_allocation_candidates(std::vector<AllocationCandidate>& candidates) {
    std::stable_sort(candidates.begin(), candidates.end(), [](const AllocationCandidate& a, const AllocationCandidate& b) {
        if (higher_profit(a.profit_per_hour, b.profit_per_hour)) return true;
        if (higher_profit(b.profit_per_hour, a.profit_per_hour)) return false;
        return a.name < b.name;
    });
}

// Returns one line count per candidate, in the same order, and takes what it gives out from
// `remaining`. Profit mode gives everything to the first profitable candidate: profits 120, 80 and
// -5 with 10 slots yield 10, 0, 0. Balanced mode starts with one line each and then feeds
// whichever product has the lowest total output value so far.
std::vector<std::int64_t> give_out_lines(const std::vector<AllocationCandidate>& candidates, bool balanced,
                                         std::uint64_t max_products, std::int64_t& remaining) {
    std::vector<std::int64_t> lines(candidates.size(), 0);
    // Only the first k candidates can receive lines. Capping k at the list's size keeps the
    // indexes below in range, and the entries past k stay 0.
    const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(candidates.size(), max_products));
    if (!balanced) {
        for (std::size_t i = 0; i < k && remaining > 0; ++i) {
            if (candidates[i].profit_per_hour > 0) {
                lines[i] = remaining;
                remaining = 0;
            }
        }
        return lines;
    }
    // The opening round gives one line to each product with a positive output value, best ranked
    // first, so when slots are short the lower ranks go without.
    for (std::size_t i = 0; i < k && remaining > 0; ++i) {
        if (candidates[i].output_value_per_hour > 0) {
            lines[i] = 1;
            --remaining;
        }
    }
    // Output values of 100 and 40 with 7 slots: after one line each, the five left go to the
    // second, second, first, second, second. That ends at 2 and 5 lines, worth 200 each.
    while (remaining > 0) {
        std::optional<std::size_t> pick;
        double lowest = 0;
        for (std::size_t i = 0; i < k; ++i) {
            const double value = candidates[i].output_value_per_hour;
            // Written as a negated test so that NaN is skipped along with zero and negative
            // values.
            if (!(value > 0)) continue;
            const double held = static_cast<double>(lines[i]) * value;
            // The strict comparison lets the earlier, better ranked product win a tie.
            if (!pick || held < lowest) {
                pick = i;
                lowest = held;
            }
        }
        // `remaining` falls only when a product is picked, so without this break the loop would
        // spin forever when no candidate has a positive output value.
        if (!pick) break;
        ++lines[*pick];
        --remaining;
    }
    return lines;
}

// Books lines on a character without checking that they fit; place_lines asks takes_lines first.
// Slots move from available to assigned one for one, so their sum stays the same.
void assign_lines_to_character(std::vector<AllocationCharacter>& characters, std::size_t index,
                               const AllocationCandidate& product, std::int64_t lines) {
    auto& c = characters[index];
    const double n = static_cast<double>(lines);
    c.available_slots -= lines;
    c.assigned_planets += lines;
    c.profit_per_hour = c.profit_per_hour.value_or(0) + n * product.profit_per_hour;
    // Lines of a product the character already makes join that assignment. Each product thus
    // appears once per character, in the order it first arrived, which is the order takes_lines
    // simulates.
    for (auto& a : c.assignments) {
        if (a.product_type_id != product.type_id) continue;
        a.planets += lines;
        a.output_per_hour += n * product.output_per_hour;
        a.profit_per_hour += n * product.profit_per_hour;
        return;
    }
    AllocationAssignment a;
    a.product_type_id = product.type_id;
    a.product_name = product.name;
    a.planets = lines;
    a.output_per_hour = n * product.output_per_hour;
    a.profit_per_hour = n * product.profit_per_hour;
    // The cycle is shown in hours: 1800 seconds reads 0.50.
    a.note = product.tier + " 工厂并线，单流程 " + fixed2(product.cycle_seconds / 3600.0) + " 小时";
    c.assignments.push_back(std::move(a));
}

// Gives each line, in order, the first free slot whose type can make its product, and never moves
// an earlier line. The result is parallel to line_products, with nullopt for a line that found no
// slot. Order matters: if A fits both of two slots and B only the first, lines A, B leave B
// without a slot while B, A place both. An empty `fit` accepts every slot.
std::vector<std::optional<std::size_t>> match_lines_to_slots(const std::vector<std::string>& slot_types,
                                                             const std::vector<std::int64_t>& line_products,
                                                             const PlanetFit& fit) {
    std::vector<bool> taken(slot_types.size(), false);
    std::vector<std::optional<std::size_t>> out;
    out.reserve(line_products.size());
    for (auto product : line_products) {
        std::optional<std::size_t> slot;
        for (std::size_t i = 0; i < slot_types.size() && !slot; ++i)
            if (!taken[i] && (!fit || fit(product, slot_types[i]))) slot = i;
        if (slot) taken[*slot] = true;
        out.push_back(slot);
    }
    return out;
}

namespace {

// Whether the character can take `lines` more lines of the product, written in the order applying the plan
// will write them: its assignments in order, the new lines joining the product's assignment.
bool takes_lines(const AllocationCharacter& c, std::int64_t product, std::int64_t lines, const PlanetFit& fit) {
    if (lines > c.available_slots) return false;
    // Without slot types or a fitting rule the count alone decides.
    if (c.slot_types.empty() || !fit) return true;
    std::vector<std::int64_t> line_products;
    bool joined = false;
    for (const auto& a : c.assignments) {
        // New lines are counted at the product's existing place in the list, as
        // assign_lines_to_character will book them. Appending them at the end could match
        // different slots.
        const std::int64_t n = a.planets + (a.product_type_id == product ? lines : 0);
        joined = joined || a.product_type_id == product;
        // A negative count would turn into a huge size_t, hence the floor at zero.
        line_products.insert(line_products.end(), static_cast<std::size_t>(std::max<std::int64_t>(n, 0)), a.product_type_id);
    }
    if (!joined) line_products.insert(line_products.end(), static_cast<std::size_t>(lines), product);
    // The character's lines are matched again from scratch, earlier ones included, because extra
    // lines in the middle can shift later ones to other slots. One line left without a slot
    // refuses the whole request.
    for (const auto& slot : match_lines_to_slots(c.slot_types, line_products, fit))
        if (!slot) return false;
    return true;
}

}  // namespace

// Places the products with the most lines first, while characters still have room to hold them
// together. A product goes whole to a character already making it, else whole to the first that
// can take it, and is split in character order only when neither exists. Eight lines over two
// characters with 6 free slots each, and no fitting limits, become 6 and 2. `lines` must be
// parallel to `candidates`; `unplaced`, when given, receives the shortfall in that same order.
std::vector<AllocationProduct> place_lines(std::vector<AllocationCharacter>& characters,
                                           const std::vector<AllocationCandidate>& candidates,
                                           const std::vector<std::int64_t>& lines, const PlanetFit& fit,
                                           std::vector<std::int64_t>* unplaced) {
    // Holds candidate indexes rather than copies, so `lines` and `unplaced` can still be addressed
    // after sorting by line count. Equal counts keep the candidates' ranking.
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < candidates.size(); ++i)
        if (lines[i] >= 1) order.push_back(i);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return lines[a] > lines[b]; });
    if (unplaced) unplaced->assign(candidates.size(), 0);

    auto holds = [](const AllocationCharacter& c, std::int64_t type_id) {
        return std::any_of(c.assignments.begin(), c.assignments.end(),
                           [&](const AllocationAssignment& a) { return a.product_type_id == type_id; });
    };

    std::vector<AllocationProduct> products;
    for (std::size_t ci : order) {
        const auto& product = candidates[ci];
        const std::int64_t wanted = lines[ci];
        std::int64_t placed = 0;
        std::optional<std::size_t> whole;
        for (std::size_t i = 0; i < characters.size() && !whole; ++i)
            if (holds(characters[i], product.type_id) && takes_lines(characters[i], product.type_id, wanted, fit)) whole = i;
        for (std::size_t i = 0; i < characters.size() && !whole; ++i)
            if (takes_lines(characters[i], product.type_id, wanted, fit)) whole = i;
        if (whole) {
            assign_lines_to_character(characters, *whole, product, wanted);
            placed = wanted;
        } else {
            for (std::size_t i = 0; i < characters.size() && placed < wanted; ++i) {
                // The most lines this character's planets can take, a slot that cannot make the product left free.
                std::int64_t n = std::min(characters[i].available_slots, wanted - placed);
                while (n > 0 && !takes_lines(characters[i], product.type_id, n, fit)) --n;
                if (n < 1) continue;
                assign_lines_to_character(characters, i, product, n);
                placed += n;
            }
        }
        // Recorded before the skip below, so a product that found no planet at all still reports
        // its full shortfall.
        if (unplaced) (*unplaced)[ci] = wanted - placed;
        if (placed < 1) continue;
        // The totals scale with the lines placed, not with those wanted.
        const double n = static_cast<double>(placed);
        AllocationProduct p;
        p.product_type_id = product.type_id;
        p.name = product.name;
        p.tier = product.tier;
        p.chains = p.factory_planets = placed;
        p.output_per_hour = n * product.output_per_hour;
        p.output_value_per_hour = n * product.output_value_per_hour;
        p.input_cost_per_hour = n * product.input_cost_per_hour;
        p.profit_per_hour = n * product.profit_per_hour;
        // A line takes one planet, so the candidate's profit per line is also its profit per
        // planet.
        p.profit_per_planet = product.profit_per_hour;
        // The loop variable is a copy on purpose: scaling it by the line count leaves the
        // candidate's own per-line quantities untouched.
        for (auto input : product.inputs) {
            input.per_hour *= n;
            p.input_requirements.push_back(std::move(input));
        }
        products.push_back(std::move(p));
    }
    return products;
}

// Builds a plan and returns it as JSON without saving any planet. Bad input, or having nothing to
// plan with, ends in an error; a plan that merely places nothing is still returned, with its
// reason filled in.
Result<Json> plan_planetary_allocation(core::CommandContext& ctx) {
    auto req = TRY(read_allocation_request(ctx.args));
    auto& sde = ctx.sde();
    auto& state = ctx.app();
    const auto profile = state::current_server_profile(state);

    auto db = TRY(state::open_current_cache(state));
    auto all = TRY(inventory::load_characters(*db));
    std::vector<inventory::CharacterRecord> chosen;
    for (auto& c : all)
        if (req.character_ids.empty() || contains(req.character_ids, c.id)) chosen.push_back(std::move(c));
    if (chosen.empty()) return Err("没有可参与规划的工厂角色。请先在「各号详情」添加角色，并在方案规划中勾选。");

    // Planets by owner in id order, the order applying a plan rewrites them in.
    std::unordered_map<std::int64_t, std::vector<std::string>> planet_types;
    for (const auto& p : TRY(load_planets(*db, std::nullopt))) planet_types[p.character_id].push_back(p.planet_type);

    AllocationPlan plan;
    plan.mode = req.balanced ? "balanced" : "profit";
    plan.target_tier = req.target_tier;
    plan.allow_reassign = req.allow_reassign;
    std::int64_t colonies = 0;
    for (const auto& c : chosen) {
        AllocationCharacter a;
        a.character_id = c.id;
        a.name = c.name;
        // One colony plus one per skill level: level 4 gives 5. The clamp keeps odd stored levels
        // within 1 to 6 colonies.
        a.max_colonies = 1 + std::clamp(c.skill_planetology, 0, 5);
        auto owned = planet_types.find(c.id);
        a.existing_planets = owned == planet_types.end() ? 0 : static_cast<std::int64_t>(owned->second.size());
        // Six colonies with four planets leave 2 slots when existing planets are kept and 6 when
        // they may be rewritten. The floor covers a character holding more planets than its skill
        // allows.
        a.available_slots = req.allow_reassign ? a.max_colonies : std::max<std::int64_t>(a.max_colonies - a.existing_planets, 0);
        if (req.allow_reassign && owned != planet_types.end())
            for (const auto& type : owned->second)
                if (static_cast<std::int64_t>(a.slot_types.size()) < a.available_slots) a.slot_types.push_back(type);
        // Pads with empty types, which stand for planets yet to be founded. Six slots with an
        // Oceanic and a Barren planet become those two types followed by four empty ones. When
        // reassigning is off, all entries are empty.
        a.slot_types.resize(static_cast<std::size_t>(a.available_slots));
        plan.total_slots += a.available_slots;
        plan.existing_planets += a.existing_planets;
        colonies += a.max_colonies;
        plan.characters.push_back(std::move(a));
    }

    auto recipes = TRY(load_planet_recipes(sde));
    auto schematics = TRY(load_planet_schematics(sde));
    // The product filter is tested first, so the tier is looked up only for products that were
    // asked for.
    auto wanted = [&](std::int64_t type_id) -> Result<bool> {
        if (!req.product_type_ids.empty() && !contains(req.product_type_ids, type_id)) return false;
        return TRY(type_tier_label(recipes, sde, type_id)) == req.target_tier;
    };
    // A first pass over the schematics only gathers ids, so that one market request covers outputs
    // and inputs. The rating pass further down repeats the same selection once the prices are in.
    std::vector<std::int64_t> product_ids, input_ids;
    for (const auto& s : schematics) {
        for (const auto& output : s.outputs) {
            if (!TRY(wanted(output.type_id))) continue;
            product_ids.push_back(output.type_id);
            if (const auto* recipe = find_planet_recipe(recipes, output.type_id))
                for (const auto& [type_id, quantity] : recipe->inputs) input_ids.push_back(type_id);
        }
    }
    sort_unique(product_ids);
    sort_unique(input_ids);
    if (product_ids.empty()) return Err("没有找到 " + req.target_tier + " 行星配方");

    // A type can be a product and an input at once, so the joined list is made unique again.
    std::vector<std::int64_t> priced = product_ids;
    priced.insert(priced.end(), input_ids.begin(), input_ids.end());
    sort_unique(priced);
    market::PriceOutcome outcome;
    auto records =
        TRY(market::fetch_market_prices(state, req.region_id, priced, {.max_age_s = 600, .force = false, .outcome = &outcome}));
    plan.market_note = std::move(outcome.market_note);
    plan.cache_note = std::move(outcome.cache_note);
    AllocationPriceMap prices;
    for (const auto& r : records) prices[r.type_id] = {r.buy_max, r.sell_min};

    std::unordered_map<std::int64_t, std::string> names;
    // Looks each name up once. The returned reference stays valid as more names arrive, since
    // unordered_map does not move its elements when it grows.
    auto display_name = [&](std::int64_t type_id) -> const std::string& {
        auto it = names.find(type_id);
        if (it == names.end()) it = names.emplace(type_id, planetary_display_name(sde, type_id)).first;
        return it->second;
    };

    // An output is worth its sell price and an input costs its buy price; without one the profit is a guess.
    std::set<std::int64_t> unpriced;
    for (auto id : product_ids)
        if (!allocation_price(prices, id, true)) unpriced.insert(id);
    for (auto id : input_ids)
        if (!allocation_price(prices, id, false)) unpriced.insert(id);
    // Counted from a set, so a type lacking a price both as output and as input counts once.
    plan.missing_price_types = static_cast<std::int64_t>(unpriced.size());

    // Both rates are fractions: 0.08 and 0.03 leave 0.89. The factor applies to the output's
    // value, not to input costs.
    const double keep_after_fees = 1.0 - profile.sales_tax_rate - profile.broker_fee_rate;
    std::vector<AllocationCandidate> candidates;
    for (const auto& s : schematics) {
        for (const auto& output : s.outputs) {
            if (!TRY(wanted(output.type_id))) continue;
            const auto* recipe = find_planet_recipe(recipes, output.type_id);
            if (!recipe) continue;
            AllocationCandidate c;
            c.type_id = output.type_id;
            c.tier = req.target_tier;
            // A cycle below one second is treated as an hour, which also keeps the division below
            // away from zero. A cycle of 1800 seconds gives 2 runs an hour, so 40 units per run
            // become 80 per hour.
            c.cycle_seconds = s.cycle_time < 1 ? 3600.0 : static_cast<double>(s.cycle_time);
            const double runs_per_hour = 3600.0 / c.cycle_seconds;
            bool priced_whole = true;
            for (const auto& [type_id, quantity] : recipe->inputs) {
                const double per_hour = static_cast<double>(quantity) * runs_per_hour;
                if (!(per_hour > 0)) continue;
                const auto price = allocation_price(prices, type_id, false);
                priced_whole = priced_whole && price.has_value();
                // A missing price adds nothing here, which would flatter the product, but
                // priced_whole is then false and the product is dropped below.
                c.input_cost_per_hour += price.value_or(0) * per_hour;
                c.inputs.push_back({type_id, display_name(type_id), per_hour});
            }
            if (c.inputs.empty()) continue;
            c.name = display_name(output.type_id);
            const auto output_price = allocation_price(prices, output.type_id, true);
            // A product whose own price or an input's did not come cannot be ranked: named, never placed.
            if (!output_price || !priced_whole) {
                // Several schematics may yield the same product; its name is listed once.
                if (std::find(plan.unpriced_products.begin(), plan.unpriced_products.end(), c.name) == plan.unpriced_products.end())
                    plan.unpriced_products.push_back(c.name);
                continue;
            }
            c.output_per_hour = runs_per_hour * static_cast<double>(std::max<std::int64_t>(recipe->output_quantity, 1));
            c.output_value_per_hour = *output_price * c.output_per_hour;
            // An output worth 1000 an hour at a factor of 0.9, with inputs costing 300, earns 600.
            c.profit_per_hour = c.output_value_per_hour * keep_after_fees - c.input_cost_per_hour;
            candidates.push_back(std::move(c));
        }
    }
    // With unpriced products the plan goes on, empty if need be, so the caller learns which prices
    // were missing instead of getting a bare error.
    if (candidates.empty() && plan.unpriced_products.empty()) return Err("没有足够的市场价 / 配方数据来生成方案");

    // From here until the refusal notes are built the candidates must keep this order: `lines` and
    // `unplaced` refer to them by position.
    sort_allocation_candidates(candidates);
    std::int64_t remaining = plan.total_slots;
    auto lines = give_out_lines(candidates, req.balanced, req.max_products, remaining);

    // Why each existing planet type cannot make each candidate, asked once per pair.
    std::set<std::string> slot_types;
    for (const auto& c : plan.characters)
        for (const auto& type : c.slot_types)
            if (!type.empty()) slot_types.insert(type);
    // Holds refused pairs only, so a missing entry means the planet type can make the product.
    std::map<std::pair<std::int64_t, std::string>, std::string> refusals;
    for (const auto& c : candidates)
        for (const auto& type : slot_types)
            if (auto reason = TRY(cannot_make_reason(recipes, sde, c.type_id, c.tier, type)))
                refusals.emplace(std::pair{c.type_id, type}, std::move(*reason));
    // Captures `refusals` by reference, so the map must be complete before place_lines runs. An
    // empty type accepts any product, because a new planet's type is chosen when the plan is
    // applied.
    const PlanetFit fit = [&](std::int64_t product, const std::string& type) {
        return type.empty() || !refusals.count({product, type});
    };
    std::vector<std::int64_t> unplaced;
    plan.products = place_lines(plan.characters, candidates, lines, fit, &unplaced);

    double total_profit = 0, total_value = 0;
    for (const auto& p : plan.products) {
        total_profit += p.profit_per_hour;
        total_value += p.output_value_per_hour;
    }
    plan.total_profit_per_hour = total_profit;
    plan.total_output_value_per_hour = total_value;
    // place_lines returns products by line count; the answer lists them by profit instead.
    std::stable_sort(plan.products.begin(), plan.products.end(), [](const AllocationProduct& a, const AllocationProduct& b) {
        return higher_profit(a.profit_per_hour, b.profit_per_hour);
    });
    // Values of 300 and 100 give shares of 0.75 and 0.25. With a zero total the shares keep their
    // initial value, avoiding a division by zero.
    if (total_value > 0)
        for (auto& p : plan.products) p.output_share = p.output_value_per_hour / total_value;
    for (const auto& c : plan.characters) plan.assigned_slots += c.assigned_planets;
    // Lines no planet could take leave their slots free as well.
    plan.remaining_slots = std::max<std::int64_t>(plan.total_slots - plan.assigned_slots, 0);

    // Per product whose lines found no planet: the reasons of the planets that refused it, in type order.
    std::vector<std::string> refusal_notes;
    // Sums by product, since two candidates may carry the same type.
    std::map<std::int64_t, std::int64_t> unplaced_by_product;
    for (std::size_t i = 0; i < candidates.size(); ++i)
        if (unplaced[i] > 0) unplaced_by_product[candidates[i].type_id] += unplaced[i];
    for (const auto& c : candidates) {
        auto left = unplaced_by_product.find(c.type_id);
        if (left == unplaced_by_product.end()) continue;
        std::string reasons;
        std::set<std::string> told;  // "Oceanic" and "oceanic" give one reason
        for (const auto& type : slot_types)
            if (auto r = refusals.find({c.type_id, type}); r != refusals.end() && told.insert(r->second).second)
                reasons += (reasons.empty() ? "" : "；") + r->second;
        refusal_notes.push_back("「" + c.name + "」有 " + std::to_string(left->second) + " 条产线没有能生产它的行星槽位" +
                                (reasons.empty() ? "" : "：" + reasons) + "；这些槽位留空，不会安排到做不了它的行星上");
        // Erasing the entry keeps a second candidate of the same product from repeating the note.
        unplaced_by_product.erase(left);
    }

    plan.notes.push_back("每条产线占 1 颗行星；P1 直接投 P0，P2/P3/P4 按配方投入下一层。输入不足部分可按市场价采购。");
    plan.notes.push_back("每条 " + plan.target_tier +
                         " 产线占 1 颗行星；按配方的直接输入材料计算，输入可能为 P0/P1/P2/P3（CPU/PG 以游戏内为准）。");
    plan.notes.push_back("利润已扣销售税与经纪人费，按直接输入材料的市场买价计算，未计海关税、运输和建筑税。");
    plan.notes.push_back("同一产物的产线不会被拆散：先填满当前角色，再按 A→B→C 的顺序顺延到下一个角色。");
    if (req.balanced)
        plan.notes.push_back("产值均衡化按各产物的小时产值收敛，不是按产线数平均；低值产物会获得更多产线。");
    if (req.allow_reassign)
        plan.notes.push_back("已按全部 " + std::to_string(colonies) + " 个星球槽位重排；现有 " +
                             std::to_string(plan.existing_planets) + " 颗行星可用「一键布置」按本方案改写。");
    else
        plan.notes.push_back("只使用空余槽位（总槽位 " + std::to_string(colonies) + "，现有 " +
                             std::to_string(plan.existing_planets) + "，可分配 " + std::to_string(plan.total_slots) + "）。");
    if (plan.remaining_slots >= 1) plan.notes.push_back("还有 " + std::to_string(plan.remaining_slots) + " 个槽位未分配。");
    if (!plan.unpriced_products.empty()) {
        std::string names;
        // At most six names are spelled out; the count in the note still covers all of them.
        for (std::size_t i = 0; i < plan.unpriced_products.size() && i < 6; ++i) names += (i ? "、" : "") + plan.unpriced_products[i];
        if (plan.unpriced_products.size() > 6) names += " 等";
        const std::string service = plan.market_note ? "（" + plan.market_note->substr(0, plan.market_note->find('\n')) + "）" : "";
        plan.notes.push_back("有 " + std::to_string(plan.unpriced_products.size()) + " 种 " + plan.target_tier +
                             " 产物本身或其输入材料没有市场价" + service + "，无法估算利润，未参与排序与分配：" + names + "。");
    }
    for (const auto& note : refusal_notes) plan.notes.push_back(note + "。");
    // Must run before explain_empty_plan, which would otherwise put the empty plan down to missing
    // profit or prices though planets were what refused it.
    if (plan.products.empty() && !refusal_notes.empty()) {
        plan.empty_reason = "no_fitting_planet";
        plan.empty_reason_text = "所选角色现有的行星都不能生产选出的 " + plan.target_tier + " 产物，未安排任何产线";
    }
    explain_empty_plan(plan, candidates);
    if (!plan.empty_reason_text.empty()) plan.notes.push_back(plan.empty_reason_text + "。");
    // Nothing placed for want of prices: no total stands for the plan that could not be made.
    if (plan.empty_reason == "missing_prices") {
        plan.total_profit_per_hour = plan.total_output_value_per_hour = std::nullopt;
        for (auto& c : plan.characters) c.profit_per_hour = std::nullopt;
    }

    plan.generated_at = state.clock.now_unix();
    return Json(plan);
}

// ---- applying a plan ----

namespace {

struct ApplyItem {
    std::int64_t character_id = 0;
    std::int64_t product_type_id = 0;
    std::int64_t planets = 0;
};

struct ApplyRequest {
    std::vector<ApplyItem> items;
    bool reuse_existing = true;
    bool allow_reassign = true;
};

// Any missing or unreadable field fails the whole request. Zero and negative numbers pass here and
// are skipped later, when the items are grouped.
Result<ApplyRequest> read_apply_request(const core::Args& args) {
    RequestFields fields(args, "req");
    TRY(fields.object());
    ApplyRequest req;
    auto list = TRY(fields.value("assignments"));
    if (!list.is_array())
        return Err(args.invalid_error("req", "invalid type: " + core::describe_json_value(list) + ", expected a sequence"));
    for (const auto& item : list) {
        if (!item.is_object())
            return Err(args.invalid_error("req", "invalid type: " + core::describe_json_value(item) + ", expected struct ApplyAllocationItem"));
        ApplyItem a;
        // Pairs each key with the member it fills, so the three fields share one set of checks.
        for (auto [key, target] : {std::pair{"character_id", &a.character_id}, std::pair{"product_type_id", &a.product_type_id},
                                   std::pair{"planets", &a.planets}}) {
            auto it = item.find(key);
            if (it == item.end()) return Err(args.invalid_error("req", std::string("missing field `") + key + "`"));
            auto value = core::convert_i64(*it);
            if (!value) return Err(args.invalid_error("req", value.error()));
            *target = *value;
        }
        req.items.push_back(a);
    }
    req.reuse_existing = TRY(fields.opt_bool("reuse_existing")).value_or(true);
    req.allow_reassign = TRY(fields.opt_bool("allow_reassign")).value_or(true);
    return req;
}

// One character's share of the request. line_count is summed first and checked against the limit;
// `lines` is filled only afterwards and then holds that many entries.
struct ApplyGroup {
    std::int64_t character_id = 0;
    std::int64_t line_count = 0;
    std::vector<std::int64_t> lines;  // product per line
};

}  // namespace

// Works in stages: group and bound the request, check the characters, settle which planet types
// refuse which products, compute the planet records in memory, and save them last. An error at any
// stage is returned before the commit.
Result<Json> apply_planetary_allocation(core::CommandContext& ctx) {
    auto req = TRY(read_apply_request(ctx.args));
    auto& sde = ctx.sde();
    auto& state = ctx.app();

    auto db = TRY(state::open_current_cache(state));

    // The counts come first, so that a huge `planets` is refused before any line is held in memory.
    std::vector<ApplyGroup> groups;
    // Groups follow the first appearance of each character and keep the items' order. That order
    // decides which planet a line gets, so it should stay that of the plan's assignments.
    for (const auto& item : req.items) {
        if (item.character_id <= 0 || item.product_type_id <= 0 || item.planets <= 0) continue;
        auto it = std::find_if(groups.begin(), groups.end(), [&](const ApplyGroup& g) { return g.character_id == item.character_id; });
        if (it == groups.end()) it = groups.insert(groups.end(), ApplyGroup{item.character_id, 0, {}});
        // Saturating, because a plain sum of huge counts could wrap to a negative number and slip
        // under the limit. 64 lines pass, 65 are refused.
        it->line_count = util::saturating_add(it->line_count, item.planets);
        if (it->line_count > kMaxLinesPerCharacter)
            return Err("角色 " + std::to_string(item.character_id) + " 的产线数超过 " + std::to_string(kMaxLinesPerCharacter) +
                       " 条，方案数据有误，未布置");
    }
    if (groups.empty()) return Err("方案里没有可布置的产物");
    for (const auto& item : req.items) {
        // Must skip exactly what the first pass skipped: the find below is dereferenced unchecked
        // and relies on the group existing.
        if (item.character_id <= 0 || item.product_type_id <= 0 || item.planets <= 0) continue;
        auto& group = *std::find_if(groups.begin(), groups.end(), [&](const ApplyGroup& g) { return g.character_id == item.character_id; });
        group.lines.insert(group.lines.end(), static_cast<std::size_t>(item.planets), item.product_type_id);
    }

    auto characters = TRY(inventory::load_characters(*db));
    auto recipes = TRY(load_planet_recipes(sde));
    // The pointers refer into `characters`, which must not be changed while the map is in use.
    std::map<std::int64_t, const inventory::CharacterRecord*> by_id;
    for (const auto& c : characters) by_id[c.id] = &c;
    for (const auto& g : groups)
        if (!by_id.count(g.character_id))
            return Err("角色 " + std::to_string(g.character_id) + " 不存在，请先到「各号详情」添加");

    // Reads, computations and writes under one hold of the connection and one transaction: either the
    // whole plan is written or nothing of it.
    auto conn = db->lock();
    // Declared after the lock, so it is destroyed first, while the connection is still held.
    util::sqlite::Transaction tx(*conn, true);
    TRY(tx.begun());
    std::map<std::int64_t, std::vector<PlanetRecord>> existing;
    // The locked variant works on the connection already held here, as does the save at the end.
    for (auto& p : TRY(load_planets_locked(*conn, std::nullopt))) existing[p.character_id].push_back(std::move(p));

    // A line goes onto an existing planet only when that planet can make its product, as the planner counted.
    std::map<std::pair<std::int64_t, std::string>, bool> refused;
    auto refuses = [&](std::int64_t product, const std::string& type) -> Result<bool> {
        // try_emplace reports whether the pair is new, so the recipe check runs once per product
        // and type, however many lines repeat it.
        auto [it, fresh] = refused.try_emplace({product, type}, false);
        if (fresh) {
            const auto tier = TRY(type_tier_label(recipes, sde, product));
            it->second = TRY(cannot_make_reason(recipes, sde, product, tier, type)).has_value();
        }
        return it->second;
    };
    for (const auto& g : groups)
        for (auto product : g.lines) {
            // Asks about every pair in advance, because `fit` returns a plain bool and cannot pass
            // an error on. `fit` reads with at(), which throws for a pair not asked here.
            for (const auto& p : existing[g.character_id]) TRY(refuses(product, p.planet_type));
            for (const auto& t : PLANET_TYPES) TRY(refuses(product, std::string(t.value)));
        }
    const PlanetFit fit = [&](std::int64_t product, const std::string& type) { return type.empty() || !refused.at({product, type}); };
    // A new planet for the product: Barren as ever, else the first type that can make it.
    auto new_planet_type = [&](std::int64_t product) {
        // The order of PLANET_TYPES decides among the types that fit. Shattered is passed over
        // even when it could make the product.
        for (const auto& t : PLANET_TYPES)
            if (fit(product, std::string(t.value)) && t.value != "Shattered") return std::string(t.value);
        return std::string("Barren");
    };

    std::int64_t created = 0, updated = 0, kept_extra = 0;
    Json skipped = Json::array();
    std::vector<PlanetRecord> writes;
    for (const auto& g : groups) {
        const auto& character = *by_id.at(g.character_id);
        const auto& planets = existing[g.character_id];
        const std::int64_t e = static_cast<std::int64_t>(planets.size());
        const std::int64_t l = static_cast<std::int64_t>(g.lines.size());
        // A plan made on free slots only leaves every existing planet as it is: its lines are new planets.
        std::vector<std::string> reusable_types;
        if (req.allow_reassign)
            for (const auto& p : planets) reusable_types.push_back(p.planet_type);
        // Real planets only, without the planner's empty slots: a line that matches none gets
        // nullopt and becomes a new planet below. With reassigning off the list is empty, so that
        // holds for all lines.
        const auto slots = match_lines_to_slots(reusable_types, g.lines, fit);
        // Numbers the generated names. With three planets kept, the first new one is number 4;
        // when planets are reassigned, numbering follows the line's position from 1.
        const std::int64_t first_number = req.allow_reassign ? 0 : e;
        // Counts the existing planets no line was matched to: four planets of which three are
        // matched add 1.
        kept_extra += e - std::count_if(slots.begin(), slots.end(), [](const auto& slot) { return slot.has_value(); });
        for (std::int64_t i = 0; i < l; ++i) {
            PlanetRecord planet;
            const auto& slot = slots[static_cast<std::size_t>(i)];
            if (slot) {
                // Without reuse a line matched to an existing planet is dropped, not moved to a
                // new one, and adds one message per line.
                if (!req.reuse_existing) {
                    skipped.push_back(character.name + " 已有行星，未改写");
                    continue;
                }
                // Starts from a copy of the stored record, so whatever is not set below carries
                // over.
                planet = planets[*slot];
            } else {
                planet = default_planet_record();
                planet.character_id = g.character_id;
                planet.planet_type = new_planet_type(g.lines[static_cast<std::size_t>(i)]);
            }
            planet.product_p4 = g.lines[static_cast<std::size_t>(i)];
            // Cleared even when a reused planet already made this product.
            planet.p1_feeds.reset();
            // Only blank names are filled in; a planet the user has named keeps its name.
            if (util::trim_unicode(planet.name).empty())
                planet.name = character.name + " - 行星" + std::to_string(first_number + i + 1);
            // Needs the product and the cleared feeds in place, since the row is computed from
            // this record. Its capacity then sets the runs, with 1 as the least.
            auto row = TRY(compute_planet_rows(recipes, sde, planet, character.name, {}, {}));
            planet.runs = std::max<std::int64_t>(row.max_runs_by_capacity, 1);
            (slot ? updated : created) += 1;
            writes.push_back(std::move(planet));
        }
    }
    const std::int64_t now = state.clock.now_unix();
    // Saving waits until every record has been computed, and all of them share one timestamp.
    for (const auto& planet : writes) TRY(save_planet_locked(*conn, planet, now));
    // A failed commit returns its error here, so the counts below are reported only for a plan
    // that was written.
    TRY(tx.commit());

    Json out = Json::object();
    out["created"] = created;
    out["updated"] = updated;
    out["kept_extra"] = kept_extra;
    out["skipped"] = std::move(skipped);
    // Counts the planets written, leaving out those kept as they were.
    out["total_planets"] = created + updated;
    return out;
}

}  // namespace orvelle::planetary
