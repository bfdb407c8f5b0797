/*
 * Builds small fits, runs them through the calculation and compares attributes, states, buffs and
 * outgoing effects with values worked out by hand. The test of the derived formulas uses real
 * types from the test subset; the others use a hand-made data set with type ids from 80001 up.
 * Each data set is loaded on first use and then shared, so tests vary the fit and leave the data
 * alone. Items in a result stand in the order of the fit, which is why result.items[i] can be
 * checked against f.items[i].
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "calculate/calculate.hpp"
#include "calculate/output_io.hpp"
#include "fit_io.hpp"
#include "json_value.hpp"
#include "engine_fixture_files.hpp"

namespace fs = std::filesystem;
namespace calc = zav_dogma_engine::calculate;
namespace fit = zav_dogma_engine::fit;
using zav_dogma_engine::json_value::Json;

namespace {

// Stacking factor of the second strongest bonus. The bonus at place n, counted from 0, works at c
// to the power n², which gives 1, c, c⁴ and c⁹ for the first four.
constexpr double c = 0.8691199808003974;

// A file that cannot be opened gives an empty vector, not an error, so trouble with the path first
// shows where the bytes are parsed.
std::vector<std::uint8_t> read_bytes(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The hand-made engine input with the calculation fixtures, written once for the whole suite.
const zav_data::Sde& fixture_sde() {
    // A static local runs this once, at the first test that asks. The process id in the folder
    // name keeps test programs that run side by side from overwriting each other, and the folder
    // can go straight after the open because the bytes were read into memory before.
    static std::unique_ptr<zav_data::Sde> sde = [] {
        fs::path dir = fs::temp_directory_path() / ("zav-calc-" + std::to_string(::getpid()));
        const std::string error = engine_fixture::write_engine_files(dir, {"engine-input.sql", "engine-calc.sql"});
        if (!error.empty()) ADD_FAILURE() << error;
        auto out = zav_data::Sde::open(read_bytes(dir / "sde.dat"));
        fs::remove_all(dir);
        return out;
    }();
    return *sde;
}

const zav_data::Sde& subset_sde() {
    static std::unique_ptr<zav_data::Sde> sde = zav_data::Sde::open(read_bytes(fs::path(ORVELLE_FIXTURE_DATAS) / "sde.dat"));
    return *sde;
}

// Leaves quantity, charge and mutation at their defaults for the test to set. Drones and cargo
// also need slot.index reset afterwards, since they have no numbered place in a rack.
fit::FitItem module(std::int32_t type, fit::SlotType slot, std::uint16_t index, fit::State state) {
    fit::FitItem item;
    item.type_id = type;
    item.slot = {slot, index};
    item.state = state;
    return item;
}

// A missing attribute gives NaN, which equals nothing and lies near nothing, so EXPECT_EQ and
// EXPECT_NEAR fail on it instead of passing on a made-up zero.
double attr(const calc::ItemOutput& item, std::int32_t id) {
    for (const auto& [aid, a] : item.attributes)
        if (aid == id) return a.value;
    return std::nan("");
}

// The pointer leads into the item and is valid only while the calculation result that owns it
// lives.
const calc::AttributeOutput* find(const calc::ItemOutput& item, std::int32_t id) {
    for (const auto& [aid, a] : item.attributes)
        if (aid == id) return &a;
    return nullptr;
}

// The name must exist in the data, as the optional is dereferenced without a check.
std::int32_t id_of(const zav_data::Sde& sde, const char* name) { return *sde.attribute_id_by_name(name); }

}  // namespace

TEST(Calculate, PenalisesModulesButNeverSkills) {
    struct Case { int modules; bool skill; double expected; };
    // Every bonus is 10 % on a base of 100. Three modules give 100 × 1.1 × 1.0869 × 1.0571, about
    // 126.38, and a fourth brings it to about 129.96. The skill multiplies at full strength beside
    // the module, so that row ends at 121.
    const Case kCases[] = {
        {1, false, 100 * 1.1},
        {3, false, 100 * 1.1 * (1 + 0.1 * c) * (1 + 0.1 * std::pow(c, 4))},
        {4, false, 100 * 1.1 * (1 + 0.1 * c) * (1 + 0.1 * std::pow(c, 4)) * (1 + 0.1 * std::pow(c, 9))},
        {1, true, 100 * 1.1 * 1.1},
    };
    for (const auto& k : kCases) {
        SCOPED_TRACE(std::to_string(k.modules) + (k.skill ? " and a skill" : ""));
        fit::Fit f;
        f.ship.type_id = 80001;
        for (int i = 0; i < k.modules; ++i) f.items.push_back(module(80002, fit::SlotType::Low, i, fit::State::Online));
        if (k.skill) f.character.skills[80003] = 5;
        auto result = calc::calculate(fixture_sde(), f, {});
        EXPECT_NEAR(attr(result.ship, 37), k.expected, 1e-9);
    }
}

TEST(Calculate, TracesPenaltiesByFallingMagnitude) {
    fit::Fit f;
    f.ship.type_id = 80001;
    for (int i = 0; i < 3; ++i) f.items.push_back(module(80002, fit::SlotType::Low, i, fit::State::Online));
    auto result = calc::calculate(fixture_sde(), f, {.sources = true});
    const auto* velocity = find(result.ship, 37);
    ASSERT_NE(velocity, nullptr);
    ASSERT_TRUE(velocity->sources);
    std::vector<calc::SourceOutput> from_items;
    // Keeps the sources that are items, so the count of three holds whatever else contributes to
    // the velocity.
    for (const auto& s : *velocity->sources)
        if (s.from == "item") from_items.push_back(s);
    ASSERT_EQ(from_items.size(), 3u);
    const double kPenalties[] = {1, c, std::pow(c, 4)};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto& s = from_items[i];
        EXPECT_EQ(s.from, "item");
        // The three bonuses are equal, so the tie falls back to the order of the items: item 0
        // takes the full factor, item 1 takes c and item 2 takes c⁴.
        EXPECT_EQ(s.from_index, i);
        EXPECT_EQ(s.op, calc::Operator::PostPercent);
        EXPECT_NEAR(*s.penalty, kPenalties[i], 1e-12);
        EXPECT_TRUE(s.applied);
    }
    // Without the option, no attribute carries sources.
    auto plain = calc::calculate(fixture_sde(), f, {});
    for (const auto& [id, a] : plain.ship.attributes) EXPECT_FALSE(a.sources) << id;
}

TEST(Calculate, AssignsByHighIsGood) {
    fit::Fit f;
    f.ship.type_id = 80001;
    f.items.push_back(module(80004, fit::SlotType::Low, 0, fit::State::Online));
    auto second = module(80004, fit::SlotType::Low, 1, fit::State::Online);
    // The mutation overrides attribute 9103 with 5 on this copy alone, while the first keeps its
    // 3. The two assignments then compete: 9101 takes the larger value, 9102 the smaller.
    second.mutation = fit::Mutation{80004, {{9103, 5}}};
    f.items.push_back(second);
    auto result = calc::calculate(fixture_sde(), f, {});
    EXPECT_EQ(attr(result.ship, 9101), 5);  // high is good
    EXPECT_EQ(attr(result.ship, 9102), 3);
}

TEST(Calculate, CountsEveryDroneOfAStack) {
    fit::Fit f;
    f.ship.type_id = 80001;
    auto drones = module(80005, fit::SlotType::DroneBay, 0, fit::State::Active);
    drones.slot.index.reset();
    drones.quantity = 5;
    f.items.push_back(drones);
    auto result = calc::calculate(fixture_sde(), f, {});
    // One item entry stands for five drones: 10 is 2 from each, and the bay load of 25 is 5 from
    // each. Counting the entry once would give 2 and 5.
    EXPECT_EQ(attr(result.ship, 9104), 10);
    EXPECT_EQ(attr(result.ship, id_of(fixture_sde(), "droneCapacityLoad")), 25);
}

TEST(Calculate, OfflineRigKeepsItsCalibrationOnly) {
    fit::Fit f;
    f.ship.type_id = 80001;
    f.items.push_back(module(80006, fit::SlotType::Rig, 0, fit::State::Offline));
    auto result = calc::calculate(fixture_sde(), f, {});
    EXPECT_EQ(attr(result.ship, 1152), 50);  // upgradeLoad
    EXPECT_EQ(attr(result.ship, 37), 100);   // no speed bonus
    EXPECT_EQ(attr(result.ship, id_of(fixture_sde(), "upgradeFree")), 350);
    // The same rig switched on shows that the missing bonus above came from its state and not from
    // its data: 100 × 1.1 = 110.
    f.items[0].state = fit::State::Online;
    EXPECT_NEAR(attr(calc::calculate(fixture_sde(), f, {}).ship, 37), 110, 1e-9);
}

TEST(Calculate, LowersStatesToWhatTheEffectsAllow) {
    fit::Fit f;
    f.ship.type_id = 80001;
    // Asked to be active, but its effects reach no further than online; both the state in use and
    // the highest possible state have to say so.
    f.items.push_back(module(80007, fit::SlotType::Medium, 0, fit::State::Active));
    auto cargo = module(80002, fit::SlotType::Cargo, 0, fit::State::Active);
    cargo.slot.index.reset();
    f.items.push_back(cargo);
    auto result = calc::calculate(fixture_sde(), f, {});
    EXPECT_EQ(result.items[0].state, fit::State::Online);
    EXPECT_EQ(result.items[0].max_state, fit::State::Online);
    // The cargo item keeps its place in the result, so later indexes still match the fit, but
    // nothing is calculated for it.
    EXPECT_TRUE(result.items[1].attributes.empty());
    EXPECT_EQ(result.items[1].state, fit::State::Offline);
    EXPECT_EQ(attr(result.ship, 37), 100);  // cargo is never in effect
    EXPECT_EQ(attr(result.ship, 49), 0);    // nor does its cpu count
}

TEST(Calculate, EndsACircleOfAttributes) {
    fit::Fit f;
    f.ship.type_id = 80001;
    f.items.push_back(module(80008, fit::SlotType::Low, 0, fit::State::Online));
    // Attributes 9105 (A) and 9106 (B) each add the other. Without an answer for an attribute that
    // is still being worked out, the two requests would call each other without end.
    auto result = calc::calculate(fixture_sde(), f, {});
    // A is asked first: B's request for A answers A's base (1), so B = 2 + 1 and A = 1 + 3.
    EXPECT_EQ(attr(result.items[0], 9106), 3);
    EXPECT_EQ(attr(result.items[0], 9105), 4);
}

TEST(Calculate, SimulatesTheCapacitor) {
    const auto& sde = fixture_sde();
    auto depletes = id_of(sde, "capacitorDepletesIn"), stable = id_of(sde, "capacitorStablePercentage");
    fit::Fit f;
    f.ship.type_id = 80001;
    auto idle = calc::calculate(sde, f, {});
    // With nothing fitted there is no drain: -1 stands for a capacitor that never runs dry, and
    // the stable level is the full 100 %.
    EXPECT_EQ(attr(idle.ship, depletes), -1);
    EXPECT_EQ(attr(idle.ship, stable), 100);
    // A load equal to the peak recharge: delta 0, never dry, stable at a quarter.
    fit::Fit exact;
    exact.ship.type_id = 80013;
    exact.items.push_back(module(80011, fit::SlotType::High, 0, fit::State::Active));
    auto balanced = calc::calculate(sde, exact, {});
    EXPECT_NEAR(attr(balanced.ship, id_of(sde, "capacitorPeakDeltaPercentage")), 0, 1e-9);
    EXPECT_EQ(attr(balanced.ship, depletes), -1);
    // Recharge is strongest at a quarter of the capacity, so a load equal to that peak can just be
    // held there; any larger load would drain it.
    EXPECT_NEAR(attr(balanced.ship, stable), 25, 1e-9);
    // A drain of 200 GJ from a 100 GJ capacitor empties it at the first activation.
    f.items.push_back(module(80009, fit::SlotType::High, 0, fit::State::Active));
    auto drained = calc::calculate(sde, f, {});
    EXPECT_EQ(drained.items[0].state, fit::State::Active);
    EXPECT_EQ(attr(drained.ship, depletes), 0);
    EXPECT_EQ(attr(drained.ship, stable), 0);
    // A cycle of 0 ms cannot hold the clock: the run still ends.
    f.items[0] = module(80012, fit::SlotType::High, 0, fit::State::Active);
    auto stuck = calc::calculate(sde, f, {});
    // Asks only for a finite number, as the point is that the simulation ends at all. A missing
    // attribute fails too, because attr answers NaN for it.
    EXPECT_TRUE(std::isfinite(attr(stuck.ship, depletes)));
}

TEST(Calculate, ProjectsOneEffectPerUnitOfQuantity) {
    fit::Fit f;
    f.ship.type_id = 80001;
    auto rep = module(80010, fit::SlotType::High, 0, fit::State::Active);
    rep.quantity = 2;
    f.items.push_back(rep);
    auto result = calc::calculate(fixture_sde(), f, {});
    // A quantity of 2 gives two separate entries, each with the value of a single item, and not
    // one entry of double strength.
    ASSERT_EQ(result.outgoing.effects.size(), 2u);
    EXPECT_EQ(result.outgoing.effects[0].effect_id, 9006);
    EXPECT_EQ(result.outgoing.effects[0].attributes.at(84), 100);
    f.items[0].state = fit::State::Offline;
    EXPECT_TRUE(calc::calculate(fixture_sde(), f, {}).outgoing.effects.empty());
    // What went out comes in: the target's hull gets the repair as a modifier.
    fit::Fit target;
    target.ship.type_id = 80001;
    // Copied from the result of the active run, so switching the item offline above does not empty
    // it. Both repairs of 100 are part of the 1200 expected below.
    target.incoming = result.outgoing;
    EXPECT_EQ(attr(calc::calculate(fixture_sde(), target, {}).ship, 265), 1200);
}

TEST(Calculate, WritesTheRecordWithItsPresenceRules) {
    using zav_dogma_engine::json_value::Writer;
    fit::Fit f;
    f.ship.type_id = 80001;
    // Optional parts are left out when they have nothing to say, while items is written even when
    // empty, so a reader can loop over it without asking first.
    auto out = calc::write_calculation<Writer>(calc::calculate(fixture_sde(), f, {}));
    EXPECT_FALSE(out.contains("mode"));
    EXPECT_FALSE(out.contains("violations"));
    EXPECT_FALSE(out.contains("buffs"));
    EXPECT_FALSE(out.contains("outgoing"));
    EXPECT_TRUE(out["items"].is_array() && out["items"].empty());
    EXPECT_EQ(out["ship"]["attributes"]["37"].dump(), R"({"base":100,"value":100})");
    EXPECT_EQ(out["ship"]["state"], "active");
    auto validated = calc::write_calculation<Writer>(calc::calculate(fixture_sde(), f, {.validate = true}));
    // With validate on, the key must be there as an array; its absence in the first record means
    // that no check was asked for, not that none failed.
    EXPECT_TRUE(validated["violations"].is_array());
}

// Derived attributes on real types of the test subset, each recomputed here from the engine's ordinary
// values, where a wrong hand-written modifier would show.
TEST(DerivedAttributes, MatchTheirFormulasOnARifter) {
    // The items pushed below are addressed by position later on: 0 and 1 are the guns, 2 is the
    // module in the medium slot and 3 is the drone stack.
    const auto& sde = subset_sde();
    fit::Fit f;
    f.ship.type_id = 587;
    for (int i = 0; i < 2; ++i) {
        auto gun = module(486, fit::SlotType::High, i, fit::State::Active);
        gun.charge = fit::Charge{185};
        f.items.push_back(gun);
    }
    f.items.push_back(module(439, fit::SlotType::Medium, 0, fit::State::Active));
    auto drones = module(2486, fit::SlotType::DroneBay, 0, fit::State::Active);
    drones.slot.index.reset();
    drones.quantity = 3;
    f.items.push_back(drones);
    // Trains every skill in the data to level 5, so modifiers that depend on skills take part as
    // well. The formulas below read the modified values and therefore hold at any level.
    for (const auto* t : *sde.file().types())
        if (t->category_id() == 16) f.character.skills[t->id()] = 5;
    auto r = calc::calculate(sde, f, {});
    auto a = [&](const calc::ItemOutput& item, const char* name) { return attr(item, id_of(sde, name)); };
    // Division goes through 1 + (1/v - 1), as the engine's operators define it: compare relatively.
    auto near = [](double x, double y) { return std::fabs(x - y) <= 1e-9 * std::max(1.0, std::fabs(y)); };
    const auto& ship = r.ship;

    // ln 4 is rounded to single precision first. The rounded value is off by about 2.7 parts in a
    // billion, more than the tolerance of 1e-9, so the exact logarithm would fail here.
    EXPECT_PRED2(near, a(ship, "alignTime"), static_cast<double>(static_cast<float>(std::log(4.0))) * a(ship, "agility") * a(ship, "mass") / 1e6);
    EXPECT_PRED2(near, a(ship, "cpuLoad"), a(r.items[0], "cpu") + a(r.items[1], "cpu") + a(r.items[2], "cpu"));
    EXPECT_PRED2(near, a(ship, "cpuFree"), a(ship, "cpuOutput") - a(ship, "cpuLoad"));
    EXPECT_PRED2(near, a(ship, "powerFree"), a(ship, "powerOutput") - a(ship, "powerLoad"));
    const auto& gun = r.items[0];
    const auto& ammo = gun.charge.front();
    double volley = (a(ammo, "emDamage") + a(ammo, "explosiveDamage") + a(ammo, "kineticDamage") + a(ammo, "thermalDamage")) *
                    a(gun, "damageMultiplier");
    EXPECT_GT(volley, 0);
    EXPECT_PRED2(near, a(gun, "damageVolley"), volley);
    EXPECT_PRED2(near, a(gun, "chargeAmount"), a(gun, "capacity") / a(ammo, "volume"));
    // speed is the time between shots in milliseconds, hence the factor 1000 to get damage per
    // second.
    EXPECT_PRED2(near, a(gun, "damagePerSecondWithoutReload"), volley * 1000 / a(gun, "speed"));
    // Spreads one reload over the shots of a full load. With a reload of 10000 ms and 40 charges,
    // each shot would take 250 ms longer.
    double reload = a(gun, "reloadTime") / a(gun, "chargeAmount");
    EXPECT_PRED2(near, a(gun, "damagePerSecondWithReload"), volley * 1000 / (a(gun, "speed") + reload));
    EXPECT_PRED2(near, a(ship, "damageAlpha"), 2 * volley);
    EXPECT_PRED2(near, a(ship, "damagePerSecondWithoutReload"), 2 * volley * 1000 / a(gun, "speed"));
    const auto& drone = r.items[3];
    double drone_dps = (a(drone, "emDamage") + a(drone, "explosiveDamage") + a(drone, "kineticDamage") + a(drone, "thermalDamage")) *
                       a(drone, "damageMultiplier") * 1000 / a(drone, "speed");
    EXPECT_PRED2(near, a(ship, "droneDamagePerSecond"), 3 * drone_dps);
    EXPECT_PRED2(near, a(ship, "droneCapacityLoad"), 3 * a(drone, "volume"));
    EXPECT_PRED2(near, a(ship, "droneActive"), 3);
    const auto& ab = r.items[2];
    // ab and ship refer to the first calculation, so they keep their values when the fit is
    // changed and calculated again below.
    EXPECT_PRED2(near, a(ship, "velocityBoost"), a(ab, "speedBoostFactor") * a(ab, "speedFactor") / a(ship, "mass"));
    // Online instead of active takes away the speed boost but leaves the module fitted, which
    // gives the plain velocity that the boost is measured against.
    f.items[2].state = fit::State::Online;
    double still = a(calc::calculate(sde, f, {}).ship, "maxVelocity");
    EXPECT_PRED2(near, a(ship, "maxVelocity"), still * (1 + a(ship, "velocityBoost") / 100));
    // The peak is 2.5 times the average recharge, and the rate is in milliseconds. For 250 GJ over
    // 125000 ms that makes 2.5 × 250 / 125000 × 1000 = 5 GJ per second.
    EXPECT_PRED2(near, a(ship, "capacitorPeakRecharge"), 2.5 * a(ship, "capacitorCapacity") / a(ship, "rechargeRate") * 1000);
    double load = a(ab, "capacitorNeed") / a(ab, "duration") * 1000;
    EXPECT_PRED2(near, a(ship, "capacitorPeakLoad"), load);
    EXPECT_PRED2(near, a(ship, "capacitorPeakDelta"), a(ship, "capacitorPeakRecharge") - load);
    // Even damage weighs each resonance by a quarter. Resonances of 1, 0.5, 0.6 and 0.8 average
    // 0.725, so a shield of 290 would count as 400.
    double shield_res = 0;
    for (const char* t : {"Em", "Explosive", "Kinetic", "Thermal"})
        shield_res += 0.25 * a(ship, (std::string("shield") + t + "DamageResonance").c_str());
    EXPECT_PRED2(near, a(ship, "shieldEhp"), a(ship, "shieldCapacity") / shield_res);
    EXPECT_PRED2(near, a(ship, "ehp"), a(ship, "shieldEhp") + a(ship, "armorEhp") + a(ship, "hullEhp"));
    // The lower limit of ship and pilot decides, so neither value alone can be expected here.
    EXPECT_PRED2(near, a(ship, "maxTargets"), std::min(a(ship, "maxLockedTargets"), a(r.character, "maxLockedTargets")));
}

namespace {

// Attributes 267 to 270 in the order of the four damage profile numbers, so that result i answers
// to component i. Comparing whole arrays with == is exact, which fits values that must stay
// untouched.
std::array<double, 4> resonances(const calc::ItemOutput& item) {
    return {attr(item, 267), attr(item, 268), attr(item, 269), attr(item, 270)};
}

// Gives each hardener its own low slot and active state, as the adapting is tested on running
// modules. The hull is the same in every case, so only armor, profile and count differ.
fit::Fit hardened(fit::ReactiveArmor armor, fit::DamageProfile profile, int hardeners) {
    fit::Fit f;
    f.ship.type_id = 80015;
    for (int i = 0; i < hardeners; ++i) f.items.push_back(module(80014, fit::SlotType::Low, i, fit::State::Active));
    f.environment.reactive_armor = armor;
    f.environment.damage_profile = profile;
    return f;
}

}  // namespace

TEST(ReactiveArmor, ShiftsResistanceTowardsTheDamageTaken) {
    const fit::ReactiveArmor adapt{fit::ReactiveArmor::Kind::DamageProfile, {}};
    // Widened back to double, 0.85 in single precision is off by about 2.4e-8, far more than the
    // 1e-12 allowed below.
    const double b = static_cast<float>(0.85);  // the file stores single precision
    const std::array<double, 4> untouched{b, b, b, b};
    // Pure EM: the other three give 6 points a step until they are spent; EM gets all of it.
    auto em = calc::calculate(fixture_sde(), hardened(adapt, {1, 0, 0, 0}, 2), {});
    auto r = resonances(em.items[0]);
    // The four resonances keep their sum of 4b, about 3.4. Once the other three have risen to 1,
    // the rest is 4b - 3, about 0.4.
    EXPECT_NEAR(r[0], 4 * b - 3, 1e-12);
    EXPECT_NEAR(r[1], 1, 1e-12);
    EXPECT_NEAR(r[2], 1, 1e-12);
    EXPECT_NEAR(r[3], 1, 1e-12);
    EXPECT_EQ(resonances(em.items[1]), untouched);  // only the first adapts

    // A zero profile counts as even damage: the hardener settles into a cycle, whose mean keeps the total.
    auto even = calc::calculate(fixture_sde(), hardened(adapt, {0, 0, 0, 0}, 1), {});
    auto e = resonances(even.items[0]);
    EXPECT_NEAR(e[0] + e[1] + e[2] + e[3], 4 * b, 1e-9);
    for (double x : e) EXPECT_TRUE(x >= 0 && x <= 1) << x;
    EXPECT_NE(e, untouched);
    // The hull's own resonance of 0.5 is multiplied by the adapted value, not by the stored 0.85,
    // so the adapting has to be finished before the hull is read.
    EXPECT_NEAR(attr(even.ship, 267), 0.5 * e[0], 1e-12);  // the hull follows the adapted hardener

    // A profile of its own wins over the environment's.
    auto own = calc::calculate(fixture_sde(), hardened({fit::ReactiveArmor::Kind::Profile, {0, 0, 0, 1}}, {1, 0, 0, 0}, 1), {});
    // The last component gets all the resistance although the environment deals pure EM damage, so
    // the module's own profile was used.
    EXPECT_NEAR(resonances(own.items[0])[3], 4 * b - 3, 1e-12);

    // A default ReactiveArmor asks for no adapting, so even a one-sided profile leaves the stored
    // values alone.
    auto still = calc::calculate(fixture_sde(), hardened({}, {1, 0, 0, 0}, 1), {});
    EXPECT_EQ(resonances(still.items[0]), untouched);
}

TEST(Calculate, StopsOnDataErrorsWithTheirText) {
    struct Case { std::int32_t type; std::string text; };
    const Case kCases[] = {{80016, "Unknown effect category: 9"}, {80017, "Effect operation is not set"}};
    for (const auto& k : kCases) {
        SCOPED_TRACE(k.text);
        fit::Fit f;
        f.ship.type_id = 80001;
        f.items.push_back(module(k.type, fit::SlotType::Low, 0, fit::State::Online));
        try {
            calc::calculate(fixture_sde(), f, {});
            // Reached only when nothing was thrown. An exception of another type is not caught
            // here and fails the test through GoogleTest.
            ADD_FAILURE() << "no error";
        } catch (const zav_data::Error& e) {
            EXPECT_EQ(std::string(e.what()), k.text);
        }
    }
}

TEST(Calculate, KeepsOneBuffPerIdAndRunsTwiceForItsOwnBursts) {
    // velocity is the hull's attribute 37, with a base of 100: a kept buff of 7 gives 107, and
    // with no buff kept the base stays.
    struct Case { std::vector<fit::ProjectedBuff> incoming; std::vector<fit::ProjectedBuff> kept; double velocity; };
    const Case kCases[] = {
        {{{10, 3}, {10, 7}}, {{10, 7}}, 107},   // aggregate mode 0 keeps the largest
        {{{11, 3}, {11, 7}}, {{11, 3}}, 103},   // mode 1 the smallest
        {{{99, 50}}, {}, 100},                  // an unknown id is dropped
    };
    for (const auto& k : kCases) {
        SCOPED_TRACE(k.velocity);
        fit::Fit f;
        f.ship.type_id = 80001;
        f.incoming.buffs = k.incoming;
        auto r = calc::calculate(fixture_sde(), f, {});
        EXPECT_EQ(r.buffs, k.kept);
        EXPECT_NEAR(attr(r.ship, 37), k.velocity, 1e-9);
    }
    // An online burst emits buff 10 of 5: the second run's hull flies 5 % faster and lists the buff.
    fit::Fit f;
    f.ship.type_id = 80001;
    f.items.push_back(module(80018, fit::SlotType::High, 0, fit::State::Online));
    auto r = calc::calculate(fixture_sde(), f, {});
    EXPECT_NEAR(attr(r.ship, 37), 105, 1e-9);
    EXPECT_EQ(r.buffs, (std::vector<fit::ProjectedBuff>{{10, 5}}));
    // The same buff stands in both lists: outgoing because the ship emits it, and in buffs because
    // its own hull receives it in the second run. Nothing was set as incoming.
    EXPECT_EQ(r.outgoing.buffs, (std::vector<fit::ProjectedBuff>{{10, 5}}));
}

TEST(Beacon, ProjectsWhatOneItemOfATypeEmits) {
    // Needs no fit, only a type id. A type that emits nothing and an id that is not in the data
    // both give empty lists instead of an error.
    auto burst = calc::beacon(fixture_sde(), 80018);
    EXPECT_EQ(burst.buffs, (std::vector<fit::ProjectedBuff>{{10, 5}}));
    auto rep = calc::beacon(fixture_sde(), 80010);
    ASSERT_EQ(rep.effects.size(), 1u);
    EXPECT_EQ(rep.effects[0].attributes.at(84), 100);
    auto none = calc::beacon(fixture_sde(), 80002);
    EXPECT_TRUE(none.buffs.empty() && none.effects.empty());
    EXPECT_TRUE(calc::beacon(fixture_sde(), 123456789).effects.empty());
}

TEST(Calculate, NanContributionsKeepADeterministicOrder) {
    fit::Fit f;
    f.ship.type_id = 80001;
    for (int i = 0; i < 3; ++i) f.items.push_back(module(80002, fit::SlotType::Low, i, fit::State::Online));
    // NaN compares false with every number, so a plain comparison would give the sort no
    // consistent order. Item 1 carries it to show that the result does not hinge on the NaN coming
    // first in the fit.
    f.items[1].mutation = fit::Mutation{80002, {{20, std::nan("")}}};
    auto r = calc::calculate(fixture_sde(), f, {.sources = true});
    EXPECT_TRUE(std::isnan(attr(r.ship, 37)));
    // The NaN sorts first among the bonuses: it takes the full factor, the two finite ones c and c⁴.
    std::vector<double> penalties;
    for (const auto& s : *find(r.ship, 37)->sources)
        if (s.from == "item") penalties.push_back(*s.penalty);
    // The sources are listed by item, not by rank: index 1 is the NaN with the full factor, and
    // the two equal bonuses share c and c⁴ in item order.
    ASSERT_EQ(penalties.size(), 3u);
    EXPECT_EQ(penalties[1], 1);
    EXPECT_NEAR(penalties[0], c, 1e-12);
    EXPECT_NEAR(penalties[2], std::pow(c, 4), 1e-12);

    // An assignment ignores a NaN candidate while a number takes part.
    fit::Fit a;
    a.ship.type_id = 80001;
    a.items.push_back(module(80004, fit::SlotType::Low, 0, fit::State::Online));
    a.items.push_back(module(80004, fit::SlotType::Low, 1, fit::State::Online));
    a.items[1].mutation = fit::Mutation{80004, {{9103, std::nan("")}}};
    auto ra = calc::calculate(fixture_sde(), a, {});
    // Item 0 still assigns its 3, the only number left, so the attribute that takes the largest
    // and the one that takes the smallest agree.
    EXPECT_EQ(attr(ra.ship, 9101), 3);
    EXPECT_EQ(attr(ra.ship, 9102), 3);
}
