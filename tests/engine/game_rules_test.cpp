// Fits on the engine's subset of the real static data (fixtures/sde-types-rules.txt), every skill at V, against figures worked out by hand
// from the game's published rules. Each expected figure carries its working beside it.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>

#include "calculate/calculate.hpp"
#include "eft.hpp"
#include "zav.hpp"

namespace fs = std::filesystem;
namespace calc = zav_dogma_engine::calculate;
namespace fit = zav_dogma_engine::fit;

namespace {

constexpr std::int32_t kRifter = 587, kDamageControl = 2046, kGyrostabilizer = 520, kAfterburner = 439,
                       kMicrowarpdrive = 434, kWebifier = 526, kScrambler = 447, kAutoCannon = 486, kEmp = 185,
                       kBurstAerator = 31668, kShieldBooster = 399, kArmorRepairer = 523, kAncillaryRepairer = 33076,
                       kPaste = 28668, kCapBooster = 3566, kCapCharge = 3554, kNeutraliser = 533, kNosferatu = 530,
                       kTransmitter = 529;

const zav_data::Sde& sde() {
    static std::unique_ptr<zav_data::Sde> sde = [] {
        std::ifstream in(fs::path(ORVELLE_RULES_DATAS) / "sde.dat", std::ios::binary);
        return zav_data::Sde::open(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {}));
    }();
    return *sde;
}

fit::FitItem module(std::int32_t type, fit::SlotType slot, std::uint16_t index, fit::State state = fit::State::Active) {
    fit::FitItem item;
    item.type_id = type;
    item.slot = {slot, index};
    item.state = state;
    return item;
}

// A Rifter whose pilot has every skill of the data at V.
fit::Fit rifter() {
    fit::Fit f;
    f.ship.type_id = kRifter;
    for (const auto* t : *sde().file().types())
        if (t->category_id() == 16) f.character.skills[t->id()] = 5;
    return f;
}

// Damage Control I, Gyrostabilizer I, a propulsion module, Stasis Webifier I, three 200mm AutoCannon I with
// EMP S and a Small Projectile Burst Aerator I; the propulsion module third in the list.
fit::Fit gank_rifter(std::int32_t propulsion, fit::State propulsion_state) {
    fit::Fit f = rifter();
    f.items.push_back(module(kDamageControl, fit::SlotType::Low, 0));
    f.items.push_back(module(kGyrostabilizer, fit::SlotType::Low, 1));
    f.items.push_back(module(propulsion, fit::SlotType::Medium, 0, propulsion_state));
    f.items.push_back(module(kWebifier, fit::SlotType::Medium, 1));
    for (std::uint16_t i = 0; i < 3; ++i) {
        auto gun = module(kAutoCannon, fit::SlotType::High, i);
        gun.charge = fit::Charge{kEmp};
        f.items.push_back(gun);
    }
    f.items.push_back(module(kBurstAerator, fit::SlotType::Rig, 0));
    return f;
}

fit::Fit rifter_with(std::vector<fit::FitItem> items) {
    fit::Fit f = rifter();
    f.items = std::move(items);
    return f;
}

double attr(const calc::ItemOutput& item, const char* name) {
    auto id = sde().attribute_id_by_name(name);
    if (!id) return std::nan("");
    for (const auto& [aid, a] : item.attributes)
        if (aid == *id) return a.value;
    const auto* row = sde().attribute_by_id(*id);
    return row ? row->default_value() : std::nan("");
}

// ln 4 as the data stores it (single precision).
const double kLn4 = static_cast<double>(static_cast<float>(std::log(4.0)));

struct Case {
    const char* name;
    std::function<fit::Fit()> fit;
    const char* attribute;
    double expected;
};

}  // namespace

// Rifter: mass 1,067,000 kg, agility 3.2, maxVelocity 365 m/s, signature 35 m, capacitor 250 GJ in 125 s,
// shield 450 (resonances 1/0.5/0.6/0.8), armour 450 (0.4/0.9/0.75/0.65). Skills at V: Navigation +25 % speed
// (456.25 m/s), Spaceship Command -10 % and Evasive Maneuvering -25 % agility (2.16), Acceleration Control
// +25 % speedFactor, Capacitor Management +25 % capacity (312.5 GJ), Capacitor Systems Operation -25 % recharge
// (93.75 s, so a peak recharge of 2.5 x 312.5 / 93.75 = 8.3333 GJ/s), Repair Systems -25 % repairer cycle,
// Capacitor Emission Systems -25 % capacitor need of neutralisers, nosferatus and transmitters.
TEST(GameRules, FitsMatchTheFiguresWorkedByHand) {
    auto stable = [](double load) {  // stable level for a steady load: ((1 + sqrt(1 - load/peak)) / 2)^2
        double q = 1 - load / (2.5 * 312.5 / 93.75);
        return 100 * std::pow((1 + std::sqrt(q)) / 2, 2);
    };
    const Case kCases[] = {
        // Propulsion: the running module adds 500,000 kg; v = v0 x (1 + speedFactor x thrust / mass / 100).
        // 456.25 x (1 + 115 x 1.25 x 1,500,000 / 1,567,000 / 100) = 456.25 x 2.37604 = 1,084.07
        {"afterburner on: speed", [] { return gank_rifter(kAfterburner, fit::State::Active); }, "maxVelocity",
         456.25 * (1 + 143.75 * 1.5e6 / 1.567e6 / 100)},
        // ln 4 x 2.16 x 1,567,000 / 10^6 = 4.692 s
        {"afterburner on: align time", [] { return gank_rifter(kAfterburner, fit::State::Active); }, "alignTime",
         kLn4 * 2.16 * 1.567},
        // Online only: no addition, ln 4 x 2.16 x 1.067 = 3.195 s
        {"afterburner online: align time", [] { return gank_rifter(kAfterburner, fit::State::Online); }, "alignTime",
         kLn4 * 2.16 * 1.067},
        // A module uses its cpu while online, running or not: Damage Control I 25 + Gyrostabilizer I 27 + the
        // afterburner 15 + the webifier 25 + three guns 3 x 9 x 0.75 (Weapon Upgrades V) = 112.25 tf.
        {"afterburner online: cpu load", [] { return gank_rifter(kAfterburner, fit::State::Online); }, "cpuLoad", 112.25},
        // 456.25 x (1 + 500 x 1.25 x 1,500,000 / 1,567,000 / 100) = 456.25 x 6.98277 = 3,185.89
        {"microwarpdrive on: speed", [] { return gank_rifter(kMicrowarpdrive, fit::State::Active); }, "maxVelocity",
         456.25 * (1 + 625 * 1.5e6 / 1.567e6 / 100)},
        // 35 x (1 + 500 / 100) = 210 m
        {"microwarpdrive on: signature radius", [] { return gank_rifter(kMicrowarpdrive, fit::State::Active); },
         "signatureRadius", 35 * 6.0},
        {"microwarpdrive online: signature radius", [] { return gank_rifter(kMicrowarpdrive, fit::State::Online); },
         "signatureRadius", 35},
        // Small Shield Booster I: 26 HP every 2 s (no skill changes either) = 13 HP/s
        {"shield booster: boost per second", [] { return rifter_with({module(kShieldBooster, fit::SlotType::Medium, 0)}); },
         "shieldBoostRate", 26 / 2.0},
        // 13 / (0.25 x (1 + 0.5 + 0.6 + 0.8)) = 13 / 0.725 = 17.93 effective HP/s
        {"shield booster: effective boost per second",
         [] { return rifter_with({module(kShieldBooster, fit::SlotType::Medium, 0)}); }, "shieldEffectiveBoostRate",
         13 / 0.725},
        // Small Armor Repairer I: 69 HP every 6 s x 0.75 = 4.5 s: 15.33 HP/s
        {"armour repairer: repair per second", [] { return rifter_with({module(kArmorRepairer, fit::SlotType::Low, 0)}); },
         "armorRepairRate", 69 / 4.5},
        // 15.33 / (0.25 x (0.4 + 0.9 + 0.75 + 0.65)) = 15.33 / 0.675 = 22.72 effective HP/s
        {"armour repairer: effective repair per second",
         [] { return rifter_with({module(kArmorRepairer, fit::SlotType::Low, 0)}); }, "armorEffectiveRepairRate",
         69 / 4.5 / 0.675},
        // Small Ancillary Armor Repairer with Nanite Repair Paste: 52 HP x 3 every 4.5 s = 34.67 HP/s
        {"ancillary repairer with paste: repair per second",
         [] {
             auto aar = module(kAncillaryRepairer, fit::SlotType::Low, 0);
             aar.charge = fit::Charge{kPaste};
             return rifter_with({aar});
         },
         "armorRepairRate", 52 * 3 / 4.5},
        // Without paste: 52 / 4.5 = 11.56 HP/s
        {"ancillary repairer dry: repair per second",
         [] { return rifter_with({module(kAncillaryRepairer, fit::SlotType::Low, 0)}); }, "armorRepairRate", 52 / 4.5},
        // Small Energy Neutralizer I: 45 GJ x 0.75 every 6 s = 5.625 GJ/s of 8.3333: ((1 + sqrt(0.325)) / 2)^2 = 61.63 %
        {"neutraliser: stable capacitor", [] { return rifter_with({module(kNeutraliser, fit::SlotType::High, 0)}); },
         "capacitorStablePercentage", stable(45 * 0.75 / 6)},
        // With a Small Capacitor Booster I and Cap Booster 100: 100 GJ in every 15 s cycle (6.667 GJ/s) outweighs
        // the neutraliser's 5.625 GJ/s: stable at 100 %
        {"neutraliser and capacitor booster: peak load",
         [] {
             auto booster = module(kCapBooster, fit::SlotType::Medium, 0);
             booster.charge = fit::Charge{kCapCharge};
             return rifter_with({module(kNeutraliser, fit::SlotType::High, 0), booster});
         },
         "capacitorPeakLoad", 45 * 0.75 / 6 - 100 / 15.0},
        {"neutraliser and capacitor booster: stable capacitor",
         [] {
             auto booster = module(kCapBooster, fit::SlotType::Medium, 0);
             booster.charge = fit::Charge{kCapCharge};
             return rifter_with({module(kNeutraliser, fit::SlotType::High, 0), booster});
         },
         "capacitorStablePercentage", 100},
        // A nosferatu draws 8 GJ every 2.5 s (3.2 GJ/s) in: 5.625 - 3.2 = 2.425 GJ/s: 84.83 %
        {"neutraliser and nosferatu: stable capacitor",
         [] { return rifter_with({module(kNeutraliser, fit::SlotType::High, 0), module(kNosferatu, fit::SlotType::High, 1)}); },
         "capacitorStablePercentage", stable(45 * 0.75 / 6 - 8 / 2.5)},
        // A transmitter spends its own 38 GJ x 0.75 every 5 s (5.7 GJ/s); what it sends goes to the target
        {"remote capacitor transmitter: peak load",
         [] { return rifter_with({module(kTransmitter, fit::SlotType::High, 0)}); }, "capacitorPeakLoad", 38 * 0.75 / 5},
    };
    for (const auto& k : kCases) {
        SCOPED_TRACE(k.name);
        auto result = calc::calculate(sde(), k.fit(), {});
        double got = attr(result.ship, k.attribute);
        EXPECT_NEAR(got, k.expected, std::fabs(k.expected) * 5e-3) << k.attribute;
    }
}

// The Rifter's own figures stay as they were: the modules bring no mass or bloom while they only sit online.
TEST(GameRules, PropulsionChangesNothingWhileOnline) {
    auto on = calc::calculate(sde(), gank_rifter(kMicrowarpdrive, fit::State::Online), {});
    auto bare = calc::calculate(sde(), rifter(), {});
    EXPECT_DOUBLE_EQ(attr(on.ship, "mass"), 1067000);
    EXPECT_DOUBLE_EQ(attr(on.ship, "maxVelocity"), attr(bare.ship, "maxVelocity"));
    EXPECT_DOUBLE_EQ(attr(on.ship, "signatureRadius"), attr(bare.ship, "signatureRadius"));
}

// What a fit projects lands on another: a webifier halves the speed, a neutraliser drains the capacitor and a
// warp scrambler stops a running microwarpdrive.
TEST(GameRules, ProjectedModulesWorkOnTheTarget) {
    auto source = rifter_with({module(kWebifier, fit::SlotType::Medium, 0), module(kNeutraliser, fit::SlotType::High, 0),
                               module(kScrambler, fit::SlotType::Medium, 1)});
    auto out = calc::calculate(sde(), source, {}).outgoing;
    ASSERT_EQ(out.effects.size(), 3u);

    fit::Fit target = gank_rifter(kMicrowarpdrive, fit::State::Active);
    target.incoming = out;
    auto r = calc::calculate(sde(), target, {});
    // The scrambled microwarpdrive only sits online: 456.25 x (1 - 0.5) = 228.125 m/s, signature 35 m.
    EXPECT_EQ(r.items[2].state, fit::State::Online);
    EXPECT_EQ(r.items[2].max_state, fit::State::Overload);
    EXPECT_NEAR(attr(r.ship, "maxVelocity"), 456.25 * 0.5, 1e-6);
    EXPECT_NEAR(attr(r.ship, "signatureRadius"), 35, 1e-9);
    EXPECT_NEAR(attr(r.ship, "mass"), 1067000, 1e-6);
    // The neutraliser takes 45 GJ every 6 s (7.5 GJ/s; the target's resistance is 1) on top of the target's
    // own webifier (5 x 0.75 every 5 s = 0.75 GJ/s).
    EXPECT_NEAR(attr(r.ship, "capacitorPeakLoad"), 45 / 6.0 + 0.75, 1e-9);

    // An afterburner is not stopped by a scrambler: 1,084.07 x 0.5 = 542.04 m/s.
    fit::Fit burner = gank_rifter(kAfterburner, fit::State::Active);
    burner.incoming = out;
    auto b = calc::calculate(sde(), burner, {});
    EXPECT_EQ(b.items[2].state, fit::State::Active);
    EXPECT_NEAR(attr(b.ship, "maxVelocity"), 456.25 * (1 + 143.75 * 1.5e6 / 1.567e6 / 100) * 0.5, 1e-3);
}

// A module without an active effect never runs: the output says so through its highest state.
TEST(GameRules, PassiveModulesAndRigsStayOnline) {
    auto r = calc::calculate(sde(), gank_rifter(kAfterburner, fit::State::Active), {});
    for (std::size_t i : {0u, 1u, 7u}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(r.items[i].state, fit::State::Online);
        EXPECT_EQ(r.items[i].max_state, fit::State::Online);
    }
    EXPECT_EQ(r.items[2].state, fit::State::Active);
    EXPECT_EQ(r.items[2].max_state, fit::State::Overload);
}

// Every format gives a passive module the one state it allows, online, and keeps the states of the modules
// that run: EFT, the own text and its link read back alike, and again unchanged once lowered.
TEST(GameRules, EveryFormatLowersAPassiveModuleAlike) {
    const fit::Fit fitted = gank_rifter(kAfterburner, fit::State::Active);
    struct Format {
        const char* name;
        std::function<fit::Fit(const fit::Fit&)> round_trip;
    };
    const Format kFormats[] = {
        {"EFT", [](const fit::Fit& f) { return zav_format::eft::load_eft(sde(), nullptr, zav_format::eft::save_eft(sde(), f)); }},
        {"own text", [](const fit::Fit& f) { return zav_format::zav::load_zav_text(sde(), zav_format::zav::save_zav(sde(), f)); }},
        {"own link", [](const fit::Fit& f) { return zav_format::zav::load_zav_link(sde(), zav_format::zav::save_zav_link(sde(), f)); }},
        {"EFT then own text",
         [](const fit::Fit& f) {
             auto eft = zav_format::eft::load_eft(sde(), nullptr, zav_format::eft::save_eft(sde(), f));
             return zav_format::zav::load_zav_text(sde(), zav_format::zav::save_zav(sde(), eft));
         }},
    };
    // Formats order the racks their own way: states by type (the three guns alike).
    const std::map<std::int32_t, fit::State> kExpected = {
        {kDamageControl, fit::State::Online}, {kGyrostabilizer, fit::State::Online}, {kBurstAerator, fit::State::Online},
        {kAfterburner, fit::State::Active},   {kWebifier, fit::State::Active},       {kAutoCannon, fit::State::Active}};
    auto states = [](const fit::Fit& f) {
        std::map<std::int32_t, std::set<fit::State>> out;
        for (const auto& item : f.items) out[item.type_id].insert(item.state);
        return out;
    };
    std::map<std::int32_t, std::set<fit::State>> expected;
    for (const auto& [type, state] : kExpected) expected[type] = {state};
    auto calculated = calc::calculate(sde(), fitted, {});
    for (std::size_t i = 0; i < fitted.items.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calculated.items[i].state, kExpected.at(fitted.items[i].type_id));
    }
    for (const auto& format : kFormats) {
        SCOPED_TRACE(format.name);
        fit::Fit once = format.round_trip(fitted);
        EXPECT_EQ(once.items.size(), fitted.items.size());
        EXPECT_EQ(states(once), expected);
        EXPECT_EQ(format.round_trip(once).items, once.items);
    }
}
