/*
 * Feeds fits in EFT text form to the tolerant importer and checks what it keeps and what it leaves
 * out. A module, drone or charge that cannot be used ends up in skipped with its line and reason,
 * while the rest is placed in slots; only trouble with the text as a whole throws. item_lines runs
 * parallel to fit.items and ties each kept item to its line. Some results go through the
 * calculation as well, to show that the importer and the validation agree. The last test leaves
 * the importer aside and checks the subsystem count of hulls.
 */
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "calculate/calculate.hpp"
#include "eft.hpp"
#include "eft_import.hpp"
#include "fitting_fixture.hpp"

namespace fit = zav_dogma_engine::fit;
namespace calc = zav_dogma_engine::calculate;
using zav_format::eft::ImportedFit;
using zav_format::eft::SkippedLine;
using S = fit::SlotType;

namespace zav_format::eft {
// A failing row reads as its line, not as bytes.
void PrintTo(const SkippedLine& s, std::ostream* out) {
    *out << "{line " << s.line << " \"" << s.text << "\" " << s.reason << " slot " << s.slot.value_or("-") << " allowed "
         << (s.allowed ? std::to_string(*s.allowed) : "-") << (s.charge_only ? " charge only" : "") << "}";
}
}  // namespace zav_format::eft

namespace {

// The pilot has a single skill trained. Throws zav_data::Error when the text as a whole cannot be
// used.
ImportedFit import(const std::string& text) {
    fit::Character pilot;
    pilot.skills[81011] = 5;
    return zav_format::eft::import_eft(fitting_fixture::sde(), fitting_fixture::names(), text, pilot);
}

// Builds an expected row. allowed carries the limit that was hit, such as one turret hardpoint or
// two low slots, and charge_only marks a line whose module was kept and only its charge dropped.
SkippedLine skipped(std::uint32_t line, std::string text, std::string reason, std::optional<std::string> slot = std::nullopt,
                    std::optional<double> allowed = std::nullopt, bool charge_only = false) {
    return {line, std::move(text), std::move(reason), std::move(slot), allowed, charge_only};
}

// Gives -1 both for a name the data does not know and for an attribute the ship lacks, so -1 must
// not be a value a test expects.
double ship_value(const calc::Calculation& c, const char* name) {
    auto id = fitting_fixture::sde().attribute_id_by_name(name);
    for (const auto& [aid, a] : c.ship.attributes)
        if (id && aid == *id) return a.value;
    return -1;
}

}  // namespace

// The Val Hull: 3 high, 2 medium and 2 low slots, one turret hardpoint; one Damage Limiter may be fitted.
TEST(EftImport, ListsEveryLineTheGameWouldNotFitWithWhy) {
    const std::string text =
        "[Val Hull, Check fit]\n"      // 1
        "Damage Limiter\n"             // 2  low 0
        "Damage Limiter\n"             // 3  low 1: one of its group at most
        "Low Module\n"                 // 4  low 2: takes low 1, which line 3 left free
        "Hull Locked Module\n"         // 5  only the Capital Hull carries it
        "Unknown Widget\n"             // 6
        "\n"
        "Launcher, Missile\n"          // 8  high 0, its charge is of another size
        "Small Turret\n"               // 9  high 1
        "Small Turret\n"               // 10 high 2: one turret hardpoint
        "Small Turret\n"               // 11 high 3: still one turret hardpoint
        "Overload Module, Bogus Ammo\n"  // 12 medium 0, unloaded
        "\n"
        "Test Implant\n"               // 14 implant slot 3
        "Test Implant\n"               // 15 the same slot
        "Rifter\n"                     // 16 fits no slot
        "\n"
        "Fit Drone x3\n"               // 18
        "Bogus Drone x2\n";            // 19
    ImportedFit got = import(text);
    const std::vector<SkippedLine> kSkipped = {
        skipped(3, "Damage Limiter", "max_group", std::nullopt, 1),
        skipped(5, "Hull Locked Module", "ship_restricted"),
        skipped(6, "Unknown Widget", "unknown_type"),
        skipped(8, "Launcher, Missile", "charge_size", std::nullopt, std::nullopt, true),
        skipped(10, "Small Turret", "no_hardpoint", "turret", 1),
        skipped(11, "Small Turret", "no_hardpoint", "turret", 1),
        skipped(12, "Overload Module, Bogus Ammo", "unknown_charge", std::nullopt, std::nullopt, true),
        skipped(15, "Test Implant", "slot_taken", "implant"),
        skipped(16, "Rifter", "no_slot"),
        skipped(19, "Bogus Drone x2", "unknown_type"),
    };
    // Stops the test on a different count, as the loop below would otherwise read past the end of
    // the shorter list.
    ASSERT_EQ(got.skipped.size(), kSkipped.size());
    for (std::size_t i = 0; i < kSkipped.size(); ++i) {
        SCOPED_TRACE(kSkipped[i].line);
        EXPECT_EQ(got.skipped[i], kSkipped[i]);
    }
    EXPECT_EQ(got.fit.name, "Check fit");
    struct Kept {
        std::uint32_t line;
        std::int32_t type;
        S slot;
        bool charged;
    };
    // No row is charged: the missile has the wrong size for its launcher and the other ammunition
    // is unknown, yet both modules stay.
    const Kept kKept[] = {{2, 81049, S::Low, false}, {4, 81002, S::Low, false}, {8, 81008, S::High, false}, {9, 81048, S::High, false},
                          {12, 81013, S::Medium, false}, {14, 81015, S::Implant, false}, {18, 81006, S::DroneBay, false}};
    ASSERT_EQ(got.fit.items.size(), std::size(kKept));
    ASSERT_EQ(got.item_lines.size(), std::size(kKept));
    for (std::size_t i = 0; i < std::size(kKept); ++i) {
        SCOPED_TRACE(kKept[i].line);
        EXPECT_EQ(got.item_lines[i].line, kKept[i].line);
        EXPECT_EQ(got.fit.items[i].type_id, kKept[i].type);
        EXPECT_EQ(got.fit.items[i].slot.type, kKept[i].slot);
        EXPECT_EQ(got.fit.items[i].charge.has_value(), kKept[i].charged);
    }
    // What is left validates without a fitting rule broken.
    auto c = calc::calculate(fitting_fixture::sde(), got.fit, {.validate = true});
    // violations is filled because validate is on, so it can be dereferenced.
    for (const auto& v : *c.violations) {
        SCOPED_TRACE(v.rule);
        // Skills and resources are not among the importer's reasons to refuse a line, so a kept
        // module may still break those two. Any other rule here would mean that the importer let
        // through what the validation forbids.
        EXPECT_TRUE(v.rule == "skill" || v.rule == "resource") << v.target;
    }
}

// Each line left out carries the rule that stopped it: the modules are fitted in the order of the text, so a copy
// refused by a limit leaves its slot free for the lines after it, and "no free slot" is said only of a full rack.
TEST(EftImport, EachLineLeftOutSaysTheRuleThatStoppedIt) {
    // Where a kept line ends up. The index need not follow the order of the text, as a freed slot
    // can go to a later line.
    struct Place {
        std::uint32_t line;
        S slot;
        std::uint16_t index;
    };
    struct Case {
        const char* name;
        std::string modules;  // after the header "[Val Hull, x]", from line 2
        std::vector<SkippedLine> skipped;
        std::vector<Place> kept;
    };
    const auto limit = [](std::uint32_t line, const char* text) { return skipped(line, text, "max_group", std::nullopt, 1); };
    const Case kCases[] = {
        {"every copy past the group limit, low slots left free",
         "Damage Limiter\nDamage Limiter\nDamage Limiter\nDamage Limiter\n",
         {limit(3, "Damage Limiter"), limit(4, "Damage Limiter"), limit(5, "Damage Limiter")},
         {{2, S::Low, 0}}},
        {"a full rack", "Low Module\nLow Module\nLow Module\n",
         {skipped(4, "Low Module", "no_free_slot", "low", 2)},
         {{2, S::Low, 0}, {3, S::Low, 1}}},
        {"a slot a limit left free goes to the next line", "Damage Limiter\nDamage Limiter\nLow Module\n",
         {limit(3, "Damage Limiter")},
         {{2, S::Low, 0}, {4, S::Low, 1}}},
        {"the type limit", "Type Limited\nType Limited\nLow Module\n",
         {skipped(3, "Type Limited", "max_type", std::nullopt, 1)},
         {{2, S::Low, 0}, {4, S::Low, 1}}},
        {"a slot the hardpoints left free goes to a later module", "Small Turret\nSmall Turret\nHigh Gun\nHigh Gun\n",
         {skipped(3, "Small Turret", "no_hardpoint", "turret", 1)},
         {{2, S::High, 0}, {4, S::High, 2}, {5, S::High, 1}}},
        {"turrets past the hardpoints while high slots stay free", "Small Turret\nSmall Turret\nSmall Turret\nSmall Turret\n",
         {skipped(3, "Small Turret", "no_hardpoint", "turret", 1), skipped(4, "Small Turret", "no_hardpoint", "turret", 1),
          skipped(5, "Small Turret", "no_hardpoint", "turret", 1)},
         {{2, S::High, 0}}},
        {"a module without a slot does not count against its group", "Low Module\nLow Module\nDamage Limiter\nDamage Limiter\n",
         {skipped(4, "Damage Limiter", "no_free_slot", "low", 2), skipped(5, "Damage Limiter", "no_free_slot", "low", 2)},
         {{2, S::Low, 0}, {3, S::Low, 1}}},
        {"an empty slot marker keeps its slot free for a later line", "[Empty Low slot]\nLow Module\nLow Module\n",
         {},
         {{3, S::Low, 1}, {4, S::Low, 0}}},
        {"rigs past the rack", "Rig Module\nRig Module\nRig Module\nRig Module\n",
         {skipped(5, "Rig Module", "no_free_slot", "rig", 3)},
         {{2, S::Rig, 0}, {3, S::Rig, 1}, {4, S::Rig, 2}}},
        {"a ship refused the module frees its slot", "Hull Locked Module\nLow Module\nLow Module\n",
         {skipped(2, "Hull Locked Module", "ship_restricted")},
         {{3, S::Low, 1}, {4, S::Low, 0}}},
        {"an unknown name and an item of no slot", "Unknown Widget\nRifter\nLow Module\n",
         {skipped(2, "Unknown Widget", "unknown_type"), skipped(3, "Rifter", "no_slot")},
         {{4, S::Low, 0}}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ImportedFit got = import("[Val Hull, x]\n" + c.modules);
        ASSERT_EQ(got.skipped.size(), c.skipped.size());
        for (std::size_t i = 0; i < c.skipped.size(); ++i) {
            SCOPED_TRACE(c.skipped[i].line);
            EXPECT_EQ(got.skipped[i], c.skipped[i]);
        }
        ASSERT_EQ(got.fit.items.size(), c.kept.size());
        for (std::size_t i = 0; i < c.kept.size(); ++i) {
            SCOPED_TRACE(c.kept[i].line);
            EXPECT_EQ(got.item_lines[i].line, c.kept[i].line);
            EXPECT_EQ(got.fit.items[i].slot.type, c.kept[i].slot);
            // Compared as an optional, so an item without any index fails as well, instead of
            // being read as 0.
            EXPECT_EQ(got.fit.items[i].slot.index, std::optional<std::uint16_t>(c.kept[i].index));
        }
    }
}

TEST(EftImport, ATextWithEverythingInPlaceLosesNothing) {
    ImportedFit got = import("[Val Hull, Clean]\nLow Module\nLow Module\n\nSmall Turret\n\nFit Drone x2\n");
    EXPECT_TRUE(got.skipped.empty());
    ASSERT_EQ(got.fit.items.size(), 4u);
    const std::uint32_t kLines[] = {2, 3, 5, 7};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(got.item_lines[i].line, kLines[i]);
}

TEST(EftImport, KeepsWholeTextErrorsAsTheStrictReaderHasThem) {
    struct Case {
        const char* text;
        const char* error;
    };
    // Without a hull there is nothing to fit modules to, and a mutation number with no matching
    // block cannot be resolved. Such cases throw instead of giving a list of skipped lines.
    const Case kCases[] = {
        {"", "empty EFT"},
        {"[Unknown Hull, x]\nLow Module\n", "unknown type Unknown Hull"},
        {"[Val Hull, x]\nLow Module [7]\n", "unknown mutation [7]"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        try {
            import(c.text);
            ADD_FAILURE() << "no error";
        } catch (const zav_data::Error& e) {
            // Compares the characters of the two texts; comparing the pointers would fail even on
            // equal messages.
            EXPECT_STREQ(e.what(), c.error);
        }
    }
    // The strict reader still fails on the first line it cannot read.
    EXPECT_THROW(zav_format::eft::load_eft(fitting_fixture::sde(), fitting_fixture::names(), "[Val Hull, x]\nUnknown Widget\n"),
                 zav_data::Error);
}

TEST(EftImport, ASecondSubsystemForOnePositionIsLeftOut) {
    ImportedFit got = import("[Tri Hull, T3]\nTri Core\nTri Defense\nTri Core Two\nTri Offense\nTri Propulsion\n");
    ASSERT_EQ(got.skipped.size(), 1u);
    EXPECT_EQ(got.skipped[0], skipped(4, "Tri Core Two", "subsystem_taken"));
    EXPECT_EQ(got.fit.items.size(), 4u);
}

// maxSubSystems says five; the data has subsystems of four published groups for the hull.
TEST(Subsystems, AHullHoldsOneSubsystemOfEachGroupItHas) {
    const auto& sde = fitting_fixture::sde();
    // Counts the groups that have a subsystem for this hull in the data. A hull without subsystems
    // gives 0 and not an error.
    EXPECT_EQ(sde.subsystem_groups_for_hull(81040), 4u);
    EXPECT_EQ(sde.subsystem_groups_for_hull(81001), 0u);
    fit::Fit tri;
    tri.ship.type_id = 81040;
    auto c = calc::calculate(sde, tri, {.validate = true});
    // The calculated attribute has to follow that count and not the published five, or a fifth
    // subsystem would pass the check below.
    EXPECT_EQ(ship_value(c, "maxSubSystems"), 4);
    // A fifth subsystem is one too many for the rack.
    for (std::int32_t type : {81041, 81042, 81043, 81044, 81046}) {
        fit::FitItem item;
        item.type_id = type;
        // The index is the number of items so far, giving 0 to 4. The rack holds four, so the last
        // one lies outside it.
        item.slot = {S::Subsystem, static_cast<std::uint16_t>(tri.items.size())};
        item.state = fit::State::Online;
        tri.items.push_back(item);
    }
    auto full = calc::calculate(sde, tri, {.validate = true});
    bool over = false;
    // Looks for one violation of this rule among whatever else is reported, so other findings on
    // this fit do not disturb the test.
    for (const auto& v : *full.violations) over = over || v.rule == "slots";
    EXPECT_TRUE(over);
}
