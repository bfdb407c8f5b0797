/*
 * Checks which fitting rules calculate() reports as broken when validation is switched on. Each
 * table case builds a fit from hull() and item(); violations() calculates it and returns every
 * violation as one compact JSON line. Those lines are compared as a list with ones put together by
 * v(), so wording, key order and the order of violations are all fixed here. A second test covers
 * a calculation without the option and a type the data lacks.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "calculate/calculate.hpp"
#include "calculate/output_io.hpp"
#include "fitting_fixture.hpp"
#include "json_value.hpp"

namespace calc = zav_dogma_engine::calculate;
namespace fit = zav_dogma_engine::fit;
using zav_dogma_engine::json_value::Json;

namespace {

// The expected JSON repeats some of these as plain numbers, such as 81010 and 81011 in the skill
// case, so a changed ID must be changed there too.
constexpr std::int32_t kHull = 81001, kLow = 81002, kGun = 81003, kBig = 81004, kCapitalHull = 81005, kDrone = 81006,
                       kHardener = 81007, kLauncher = 81008, kMissile = 81009, kSkillA = 81010, kSkillB = 81011,
                       kSkilled = 81012;

fit::FitItem item(std::int32_t type, fit::SlotType slot, std::optional<std::uint16_t> index, fit::State state) {
    fit::FitItem i;
    i.type_id = type;
    i.slot = {slot, index};
    i.state = state;
    return i;
}

// The violations as the page reads them, one compact line each, so a case states its whole expectation.
std::vector<std::string> violations(const fit::Fit& f) {
    auto result = calc::calculate(fitting_fixture::sde(), f, {.validate = true});
    // Goes through the JSON writer instead of reading the result directly, so the output form is
    // tested too.
    Json out = calc::write_calculation<zav_dogma_engine::json_value::Writer>(result);
    std::vector<std::string> lines;
    for (const auto& v : out["violations"]) lines.push_back(v.dump());
    return lines;
}

// Both arguments are finished JSON fragments and are pasted in unquoted. Extra spaces or another
// key order would break the match, since the comparison is on text.
std::string v(const char* target, const char* rule) {
    return std::string(R"({"target":)") + target + R"(,"rule":)" + rule + "}";
}

fit::Fit hull(std::int32_t type = kHull) {
    fit::Fit f;
    f.ship.type_id = type;
    // Every skill the fixture's modules need, so a case sees only the rule it is about.
    f.character.skills = {{kSkillA, 5}, {kSkillB, 5}};
    return f;
}

}  // namespace

TEST(Validate, ReportsEachBrokenRuleOfSmallFits) {
    using S = fit::SlotType;
    using St = fit::State;
    struct Case {
        const char* name;
        fit::Fit fit;
        std::vector<std::string> expected;
    };
    std::vector<Case> cases;
    {
        auto f = hull();
        // Items 0 and 2 are active, 1 and 3 offline, and used is still 4.
        for (int i = 0; i < 4; ++i) f.items.push_back(item(kGun, S::High, i, i % 2 ? St::Offline : St::Active));
        cases.push_back({"four items in three high slots, whatever their state", f,
                         {v(R"({"type":"ship"})", R"({"type":"slots","slot":"high","used":4,"available":3})")}});
    }
    {
        auto f = hull();
        // Both items are reported, not just the second, and two items in three slots do not break
        // the slot count.
        f.items.push_back(item(kGun, S::High, 0, St::Active));
        f.items.push_back(item(kGun, S::High, 0, St::Online));
        cases.push_back({"two items at high index 0", f,
                         {v(R"({"type":"item","index":0})", R"({"type":"slot_taken"})"),
                          v(R"({"type":"item","index":1})", R"({"type":"slot_taken"})")}});
    }
    {
        auto f = hull();
        f.items.push_back(item(kLow, S::Medium, 0, St::Online));
        // The same type in cargo adds no line, as no rack is expected there.
        f.items.push_back(item(kLow, S::Cargo, std::nullopt, St::Offline));
        cases.push_back({"a low module in a medium rack, and one in the cargo", f,
                         {v(R"({"type":"item","index":0})", R"({"type":"wrong_slot","expected":"low"})")}});
    }
    for (auto [label, cpu, expect] : {std::tuple{"CPU exactly at its output", 100.0, false},
                                      std::tuple{"CPU 1e-9 of it above", 100.0 + 100.0 * 1e-9, false},
                                      std::tuple{"CPU clearly above", 100.5, true}}) {
        auto f = hull();
        auto m = item(kLow, S::Low, 0, St::Online);
        // Attribute 50 sets the CPU use. The middle case is 100.0000001, which a float would round
        // to 100, leaving nothing to tell it from the exact case.
        m.mutation = fit::Mutation{kLow, {{50, cpu}}};  // doubles: the data file stores floats
        f.items.push_back(m);
        std::vector<std::string> e;
        if (expect) e.push_back(v(R"({"type":"ship"})", R"({"type":"resource","resource":"cpu","used":100.5,"available":100})"));
        cases.push_back({label, f, e});
    }
    for (auto state : {St::Active, St::Offline}) {
        auto f = hull();
        auto d = item(kDrone, S::DroneBay, std::nullopt, state);
        // This is one stack of 6, so used must count the quantity, not the items.
        d.quantity = 6;
        f.items.push_back(d);
        std::vector<std::string> e;
        if (state == St::Active)
            e.push_back(v(R"({"type":"ship"})", R"({"type":"resource","resource":"launched_drones","used":6,"available":5})"));
        cases.push_back({state == St::Active ? "six drones launched against five" : "six drones in the bay", f, e});
    }
    {
        auto f = hull();
        // Removes the skills hull() gave; a skill the character lacks is then reported as level 0.
        f.character.skills.clear();
        f.ship.type_id = kHull;
        f.items.push_back(item(kSkilled, S::Low, 0, St::Online));
        cases.push_back({"a missing prerequisite gives two skill violations, the item's own first", f,
                         {v(R"({"type":"item","index":0})", R"({"type":"skill","type_id":81010,"required":5,"level":0})"),
                          v(R"({"type":"item","index":0})", R"({"type":"skill","type_id":81011,"required":4,"level":0})")}});
    }
    {
        auto f = hull();
        f.items.push_back(item(kBig, S::Low, 0, St::Online));
        cases.push_back({"a capital module on a frigate", f, {v(R"({"type":"item","index":0})", R"({"type":"capital_item"})")}});
        // Only the hull changes. The case pushed before holds its own copy of the fit and keeps
        // the small hull.
        f.ship.type_id = kCapitalHull;
        cases.push_back({"the same on a capital hull", f, {}});
    }
    {
        auto f = hull();
        f.items.push_back(item(kHardener, S::Low, 0, St::Active));
        f.items.push_back(item(kHardener, S::Low, 1, St::Active));
        f.items.push_back(item(kHardener, S::Medium, 0, St::Online));
        std::vector<std::string> e;
        // The wrong-slot line for item 2 comes before the group lines for items 0 to 2. In those,
        // used counts the two active items, yet the online one is reported as well.
        e.push_back(v(R"({"type":"item","index":2})", R"({"type":"wrong_slot","expected":"low"})"));
        for (int i = 0; i < 3; ++i)
            e.push_back(v((R"({"type":"item","index":)" + std::to_string(i) + "}").c_str(),
                          R"({"type":"max_group","group_id":9101,"limit":"active","used":2,"allowed":1})"));
        cases.push_back({"three of a group limited to one active, two active", f, e});
    }
    {
        auto f = hull();
        auto l = item(kLauncher, S::High, 0, St::Online);
        l.charge = fit::Charge{kMissile};
        f.items.push_back(l);
        cases.push_back({"a charge of another size", f,
                         {v(R"({"type":"charge","index":0})", R"({"type":"charge_size","module":1,"charge":2})")}});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(violations(c.fit), c.expected);
    }
}

TEST(Validate, LeavesTheListOutUnlessAsked) {
    auto f = hull();
    // Four guns for three slots break a rule, so a fit without faults cannot be the reason that
    // violations is unset.
    for (int i = 0; i < 4; ++i) f.items.push_back(item(kGun, fit::SlotType::High, i, fit::State::Active));
    auto plain = calc::calculate(fitting_fixture::sde(), f, {});
    EXPECT_FALSE(plain.violations);
    // A type the data lacks skips every rule that needs it instead of failing the calculation.
    f.items.push_back(item(99999999, fit::SlotType::Low, 0, fit::State::Online));
    // The slot violation is the one left; the unknown low item adds none.
    EXPECT_EQ(violations(f).size(), 1u);
}
