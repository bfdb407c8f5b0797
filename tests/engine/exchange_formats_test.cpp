/*
 * Checks how ship fits are read from DNA strings, ESI fitting JSON, killmails and links, and how
 * they are written back as ESI fittings. Text and numeric flags are tested on their way to
 * placements, then the assembly of placed records into an ordered item list, then the loaders,
 * whose results follow that same order. Expected item lists are compared whole, so order, count,
 * state and charge all matter. The decimal and flag tests need no game data; the others share one
 * Sde, opened once for the suite. Bad input is checked by the exact text of the error thrown.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>

#include "assembly.hpp"
#include "decimal.hpp"
#include "dna.hpp"
#include "esi.hpp"
#include "flags.hpp"
#include "format_suite.hpp"
#include "json_value.hpp"
#include "link.hpp"
#include "writer.hpp"

namespace fs = std::filesystem;
namespace fit = zav_dogma_engine::fit;
using fit::Fit;
using fit::FitItem;
using fit::SlotType;
using fit::State;
using zav_dogma_engine::json_value::Json;
using zav_dogma_engine::json_value::Value;
using zav_dogma_engine::json_value::Writer;

namespace {

using format_suite::error_of;
using format_suite::item;

// The payload strings below spell these ids out as digits, so changing a constant means changing
// the strings too: kLauncher is the 10631 in "27,10631,1,,Active".
constexpr std::int32_t kRifter = 587, kPlate = 380, kLauncher = 10631, kRocket = 2516, kAfterburner = 439,
                       kWarrior = 2486, kTemplar = 40556, kImplant = 13219, kBooster = 10151, kSlotless = 13220,
                       kAstrahus = 35832;

// The empty subclass gives these tests a suite name of their own and inherits the suite-wide
// set-up, so the data files are built and read once before the first TEST_F and the Sde is deleted
// after the last.
class ExchangeFormats : public format_suite::FormatSuite {};

// Lets a case state its fitting as raw JSON text and still go through the Value wrapper that
// load_esi_fitting takes. Errors are left to pass through, so error_of can catch them in the
// caller.
Fit esi_in(const zav_data::Sde& sde, const std::string& json) {
    Json j = Json::parse(json);
    return zav_format::load_esi_fitting(sde, Value(j));
}

Fit killmail_in(const zav_data::Sde& sde, const std::string& json) {
    Json j = Json::parse(json);
    return zav_format::load_killmail(sde, Value(j));
}

}  // namespace

TEST(ShortestDecimal, WritesTheFewestDigitsWithoutExponent) {
    struct Case { double x; std::string text; };
    // The text is the shortest that reads back as the same double. One third needs sixteen digits,
    // while 0.025f widened to double shows the float's rounding as 0.02500000037252903. Large and
    // tiny values are spelled out with zeros: 5e-324 has 323 zeros after the point before its 5.
    // Negative zero loses its sign.
    const Case kCases[] = {
        {0.0, "0"}, {-0.0, "0"}, {1.0, "1"}, {-2.5, "-2.5"}, {0.1, "0.1"}, {1.0 / 3, "0.3333333333333333"},
        {1e21, "1000000000000000000000"}, {1.5e-7, "0.00000015"}, {123456.789, "123456.789"},
        {static_cast<double>(0.025f), "0.02500000037252903"}, {5e-324, std::string("0.") + std::string(323, '0') + "5"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(zav_data::shortest_decimal(c.x), c.text);
        // Reading the text back must give exactly the same number, with no tolerance. The -0.0
        // case passes although its text is "0", because the two zeros compare equal.
        EXPECT_EQ(std::strtod(c.text.c_str(), nullptr), c.x);
    }
}

TEST(FlagTable, ReadsTextAndNumericFlags) {
    using zav_format::Placement;
    struct Case { std::string text; std::optional<Placement> placement; };
    // A slot name is a fixed, case-sensitive prefix and an index that must lie inside the rack:
    // HiSlot7 is read and HiSlot8 is not, FighterTube4 is read and FighterTube5 is not. The index
    // may carry a plus sign or a leading zero, but must not be empty or have text after it. Names
    // without slots, such as Cargo, must match in full and give index 0.
    const Case kText[] = {
        {"HiSlot0", Placement{SlotType::High, 0}},  {"HiSlot7", Placement{SlotType::High, 7}},
        {"HiSlot8", std::nullopt},                  {"LoSlot+3", Placement{SlotType::Low, 3}},
        {"MedSlot03", Placement{SlotType::Medium, 3}}, {"FighterTube4", Placement{SlotType::FighterTube, 4}},
        {"FighterTube5", std::nullopt},             {"SubSystemSlot2", Placement{SlotType::Subsystem, 2}},
        {"ServiceSlot1", Placement{SlotType::Service, 1}}, {"RigSlot2", Placement{SlotType::Rig, 2}},
        {"Cargo", Placement{SlotType::Cargo, 0}},   {"DroneBay", Placement{SlotType::DroneBay, 0}},
        {"Implant", Placement{SlotType::Implant, 0}}, {"Booster", Placement{SlotType::Booster, 0}},
        {"FighterBay", Placement{SlotType::FighterBay, 0}}, {"hislot0", std::nullopt}, {"HiSlot", std::nullopt},
        {"Cargo1", std::nullopt},                   {"Invalid", std::nullopt}, {"HiSlot0x", std::nullopt},
    };
    for (const auto& c : kText) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(zav_format::flag_from_text(c.text), c.placement);
    }
    struct Number { std::int64_t flag; std::optional<Placement> placement; };
    // Numeric flags run in consecutive blocks, and the index is the distance from the block's
    // start. Low slots start at 11, so 18 is index 7, and the next number, 19, opens the medium
    // rack. The cases sit on the edges of the blocks, where an error of one would show: 34 is the
    // last high slot and 35 is nothing, 171 the last service slot and 172 nothing.
    const Number kNumbers[] = {
        {11, Placement{SlotType::Low, 0}},   {18, Placement{SlotType::Low, 7}},     {19, Placement{SlotType::Medium, 0}},
        {34, Placement{SlotType::High, 7}},  {92, Placement{SlotType::Rig, 0}},     {132, Placement{SlotType::Subsystem, 7}},
        {163, Placement{SlotType::FighterTube, 4}}, {171, Placement{SlotType::Service, 7}}, {5, Placement{SlotType::Cargo, 0}},
        {87, Placement{SlotType::DroneBay, 0}}, {88, Placement{SlotType::Booster, 0}}, {89, Placement{SlotType::Implant, 0}},
        {158, Placement{SlotType::FighterBay, 0}}, {4, std::nullopt}, {35, std::nullopt}, {172, std::nullopt},
    };
    for (const auto& c : kNumbers) {
        SCOPED_TRACE(c.flag);
        EXPECT_EQ(zav_format::flag_from_number(c.flag), c.placement);
    }
}

TEST_F(ExchangeFormats, AssemblyLoadsChargesPlacesImplantsAndOrdersItems) {
    using zav_format::PlacedItem;
    // The records are deliberately out of order and repeat places. Two records share high slot 1,
    // a launcher and a rocket, so the rocket becomes the launcher's charge and its count of 40 is
    // dropped. An empty fourth field leaves the state to be chosen by assembly; a given one, such
    // as Online for the launcher in slot 0, is kept.
    const std::vector<PlacedItem> records = {
        {{SlotType::Cargo, 0}, kRocket, 100, {}, {}},
        {{SlotType::Implant, 0}, kImplant, 3, {}, {}},
        {{SlotType::Implant, 0}, kSlotless, 1, {}, {}},  // 331 of 300: out of range, so stored
        {{SlotType::Booster, 0}, kBooster, 1, {}, {}},
        {{SlotType::High, 1}, kLauncher, 1, {}, {}},
        {{SlotType::High, 1}, kRocket, 40, {}, {}},
        {{SlotType::High, 0}, kLauncher, 7, State::Online, {}},
        {{SlotType::DroneBay, 0}, kWarrior, 2, {}, {}},
        {{SlotType::Low, 0}, kPlate, 1, {}, {}},
        {{SlotType::DroneBay, 0}, kWarrior, 3, {}, {}},
        {{SlotType::DroneBay, 0}, kWarrior, 1, State::Offline, {}},
        {{SlotType::FighterTube, 2}, kTemplar, 9, {}, {}},
        {{SlotType::FighterBay, 0}, kTemplar, 4, {}, {}},
        {{SlotType::Cargo, 0}, kRocket, 4294967295u, {}, {}},
    };
    // The result is ordered by kind of place: low, high, drones, fighter tubes, fighter bay,
    // cargo, implants, boosters. A module or implant counts as one, whatever the record says (7
    // launchers and 3 implants each become 1). Drones merge only when their states agree, so 2 and
    // 3 active give 5 and the offline one stays apart. The implant and the booster were recorded
    // at index 0 but end at 4 and 1, so their index does not come from the record.
    const std::vector<FitItem> expected = {
        item(kPlate, SlotType::Low, 0, 1, State::Online),
        item(kLauncher, SlotType::High, 0, 1, State::Online),
        item(kLauncher, SlotType::High, 1, 1, State::Active, kRocket),
        item(kWarrior, SlotType::DroneBay, std::nullopt, 5, State::Active),
        item(kWarrior, SlotType::DroneBay, std::nullopt, 1, State::Offline),
        item(kTemplar, SlotType::FighterTube, 2, 9, State::Active),
        item(kTemplar, SlotType::FighterBay, std::nullopt, 4, State::Offline),
        item(kRocket, SlotType::Cargo, std::nullopt, 4294967295u, State::Offline),  // stops, never wraps
        item(kSlotless, SlotType::Cargo, std::nullopt, 1, State::Offline),
        item(kImplant, SlotType::Implant, 4, 1, State::Active),
        item(kBooster, SlotType::Booster, 1, 1, State::Active),
    };
    EXPECT_EQ(zav_format::assemble_items(sde(), records), expected);
}

TEST_F(ExchangeFormats, DnaReadsEverySegmentWithOrWithoutTheClosingColons) {
    const std::string module = std::to_string(kPlate) + ";1";
    const std::string hull = std::to_string(kRifter);
    // The same fit in five spellings: plain, with the "fitting:" prefix, with blanks around it and
    // a single colon, with no closing colon, and with the hull last. The last form shows that the
    // hull is recognised by what it is and not by standing first.
    const std::vector<std::string> forms = {
        hull + ":" + module + "::", "fitting:" + hull + ":" + module + "::", "  " + hull + ":" + module + ":\n",
        hull + ":" + module, module + ":" + hull,
    };
    Fit expected;
    expected.ship.type_id = kRifter;
    expected.items = {item(kPlate, SlotType::Low, 0, 1, State::Online)};
    for (const auto& text : forms) {
        SCOPED_TRACE(text);
        EXPECT_EQ(zav_format::load_dna(sde(), text), expected);
    }
    // A hull id with no segments at all is a complete DNA and gives a fit without items.
    Fit lone;
    lone.ship.type_id = kRifter;
    EXPECT_EQ(zav_format::load_dna(sde(), hull), lone);
}

TEST_F(ExchangeFormats, DnaPlacesModulesDronesAndStoredItems) {
    // An underscore after the id sends the stack to cargo. Without it the kind of type decides:
    // launchers fill high slots, Warriors go to the drone bay and Templars to the fighter bay,
    // while rockets are stored in cargo and not loaded into the launchers.
    Fit f = zav_format::load_dna(sde(), "587:10631;10:2486_;3:2486;2:40556;1:2516;50:380_;2::");
    std::vector<FitItem> expected;
    // Ten launchers are asked for but the rack ends at index 7, so eight are fitted. The remaining
    // two are dropped; the whole-list comparison below would show them if they were moved to
    // cargo.
    for (std::uint16_t i = 0; i < 8; ++i) expected.push_back(item(kLauncher, SlotType::High, i, 1, State::Active));
    expected.push_back(item(kWarrior, SlotType::DroneBay, std::nullopt, 2, State::Active));
    expected.push_back(item(kTemplar, SlotType::FighterBay, std::nullopt, 1, State::Offline));
    expected.push_back(item(kWarrior, SlotType::Cargo, std::nullopt, 3, State::Offline));
    expected.push_back(item(kRocket, SlotType::Cargo, std::nullopt, 50, State::Offline));
    expected.push_back(item(kPlate, SlotType::Cargo, std::nullopt, 2, State::Offline));
    EXPECT_EQ(f.items, expected);
    // DNA has no place for a name, so the name must be unset, which is different from empty.
    EXPECT_FALSE(f.name);

    // A count near 2^32 fills the rack and stops there.
    Fit huge = zav_format::load_dna(sde(), "587:380;4294967295::");
    EXPECT_EQ(huge.items.size(), 8u);
}

TEST_F(ExchangeFormats, DnaErrors) {
    struct Case { std::string text, error; };
    // An id without a count is taken as a hull, so 380 on its own is rejected as not a ship,
    // whereas "380;1" is a module and leaves the DNA without one. Numbers must be whole and
    // unsigned: 4294967296 is 2^32, one more than 32 bits hold. An empty count is quoted as it
    // stands, which is why the last message begins with a blank.
    const Case kCases[] = {
        {"380;1::", "the DNA has no ship"},
        {"", "the DNA has no ship"},
        {"380:380;1::", "type id 380 is not a ship"},
        {"12345:380;1::", "unknown type id 12345"},
        {"587:777;1::", "unknown type id 777"},
        {"587:abc;1::", "abc is not a number"},
        {"587:380;-1::", "-1 is not a number"},
        {"587:380;4294967296::", "4294967296 is not a number"},
        {"587x:380;1::", "587x is not a number"},
        {"587:380;::", " is not a number"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(error_of([&] { zav_format::load_dna(sde(), c.text); }), c.error);
    }
    // The hull check lets a structure through as well as a ship.
    Fit structure = zav_format::load_dna(sde(), "35832::");
    EXPECT_EQ(structure.ship.type_id, kAstrahus);
}

TEST_F(ExchangeFormats, EsiFittingAttachesChargesAndDropsUnknownFlags) {
    // The rocket shares HiSlot0 with the launcher and so becomes its charge, without its count of
    // 40. The same type flagged Cargo stays a stack of 200. Items whose flag has no placement,
    // here HiSlot8 and Invalid, are left out and not moved to cargo.
    Fit f = esi_in(sde(), R"({"fitting_id": null, "name": "", "description": "x", "ship_type_id": 587, "items": [
        {"flag": "HiSlot0", "quantity": 1, "type_id": 10631},
        {"flag": "HiSlot0", "quantity": 40, "type_id": 2516},
        {"flag": "Cargo", "quantity": 200, "type_id": 2516},
        {"flag": "HiSlot8", "quantity": 1, "type_id": 10631},
        {"flag": "Invalid", "quantity": 1, "type_id": 10631}]})");
    // An empty name is kept as an empty string, not turned into an unset one.
    EXPECT_EQ(f.name, std::optional<std::string>(""));
    EXPECT_EQ(f.ship.type_id, kRifter);
    EXPECT_EQ(f.items, (std::vector<FitItem>{item(kLauncher, SlotType::High, 0, 1, State::Active, kRocket),
                                             item(kRocket, SlotType::Cargo, std::nullopt, 200, State::Offline)}));
}

TEST_F(ExchangeFormats, EsiFittingRoundTripsWhatEsiCarries) {
    Fit f;
    f.name = "Travel";
    f.ship.type_id = kRifter;
    // The ESI record has no field for states and no count for a loaded charge. To come back equal,
    // the items must therefore be listed in assembly order and hold the states that loading gives
    // by default: plate online, running modules and drones active, stored items offline.
    f.items = {
        item(kPlate, SlotType::Low, 0, 1, State::Online),
        item(kAfterburner, SlotType::Medium, 2, 1, State::Active),
        item(kLauncher, SlotType::High, 0, 1, State::Active, kRocket),
        item(kLauncher, SlotType::High, 1, 1, State::Active, kRocket),
        item(kWarrior, SlotType::DroneBay, std::nullopt, 5, State::Active),
        item(kTemplar, SlotType::FighterBay, std::nullopt, 9, State::Offline),
        item(kRocket, SlotType::Cargo, std::nullopt, 300, State::Offline),
    };
    auto out = zav_format::to_esi_fitting(sde(), f);
    Json j = zav_format::write_esi_fitting<Writer>(out);
    // A charge is written as a second entry with its module's flag and quantity 1, directly after
    // the module. Loading relies on the shared flag to join the two again.
    EXPECT_EQ(j.dump(), R"({"name":"Travel","description":"","ship_type_id":587,"items":[)"
                        R"({"flag":"LoSlot0","quantity":1,"type_id":380},{"flag":"MedSlot2","quantity":1,"type_id":439},)"
                        R"({"flag":"HiSlot0","quantity":1,"type_id":10631},{"flag":"HiSlot0","quantity":1,"type_id":2516},)"
                        R"({"flag":"HiSlot1","quantity":1,"type_id":10631},{"flag":"HiSlot1","quantity":1,"type_id":2516},)"
                        R"({"flag":"DroneBay","quantity":5,"type_id":2486},{"flag":"FighterBay","quantity":9,"type_id":40556},)"
                        R"({"flag":"Cargo","quantity":300,"type_id":2516}]})");
    EXPECT_EQ(zav_format::load_esi_fitting(sde(), Value(j)), f);
}

TEST_F(ExchangeFormats, EsiFittingStoresTubesImplantsAndBoosters) {
    Fit f;
    f.ship.type_id = kRifter;
    // These places do not survive the trip. Both tubes are written as one FighterBay stack of 9 +
    // 9 = 18, and the implant and booster become cargo. The two rocket stacks would add up past 32
    // bits, so their sum stops at 4294967295.
    f.items = {
        item(kTemplar, SlotType::FighterTube, 0, 9, State::Active),
        item(kTemplar, SlotType::FighterTube, 1, 9, State::Active),
        item(kImplant, SlotType::Implant, 4, 1, State::Online),
        item(kBooster, SlotType::Booster, 1, 1, State::Online),
        item(kRocket, SlotType::Cargo, std::nullopt, 4294967295u, State::Offline),
        item(kRocket, SlotType::Cargo, std::nullopt, 10, State::Offline),
    };
    Json j = zav_format::write_esi_fitting<Writer>(zav_format::to_esi_fitting(sde(), f));
    // With no name set, the hull's type name is written, since the record needs one.
    EXPECT_EQ(j["name"], "Rifter");
    EXPECT_EQ(j["items"].dump(), R"([{"flag":"FighterBay","quantity":18,"type_id":40556},)"
                                 R"({"flag":"Cargo","quantity":1,"type_id":13219},{"flag":"Cargo","quantity":1,"type_id":10151},)"
                                 R"({"flag":"Cargo","quantity":4294967295,"type_id":2516}])");
    Fit back = zav_format::load_esi_fitting(sde(), Value(j));
    // Loading does not undo the move: the implant and booster stay in cargo and the fighters in
    // their bay, now offline.
    EXPECT_EQ(back.items, (std::vector<FitItem>{item(kTemplar, SlotType::FighterBay, std::nullopt, 18, State::Offline),
                                                item(kImplant, SlotType::Cargo, std::nullopt, 1, State::Offline),
                                                item(kBooster, SlotType::Cargo, std::nullopt, 1, State::Offline),
                                                item(kRocket, SlotType::Cargo, std::nullopt, 4294967295u, State::Offline)}));
}

TEST_F(ExchangeFormats, EsiFittingNameIsCutToFiftyCharacters) {
    struct Case { std::optional<std::string> name; std::int32_t hull; std::string written; };
    // The limit counts characters, not bytes. The character used here takes three bytes in UTF-8,
    // so the cut leaves 150 of 180 bytes and must not split one. An unset or empty name falls back
    // to the hull's type name, and a hull the data does not know gives "Fit".
    const Case kCases[] = {
        {std::string(60, 'a'), kRifter, std::string(50, 'a')},
        {[] { std::string s; for (int i = 0; i < 60; ++i) s += "裂"; return s; }(),
         kRifter, [] { std::string s; for (int i = 0; i < 50; ++i) s += "裂"; return s; }()},
        {std::nullopt, kRifter, "Rifter"},
        {std::string(""), kRifter, "Rifter"},
        {std::nullopt, 123456, "Fit"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.written);
        Fit f;
        f.name = c.name;
        f.ship.type_id = c.hull;
        EXPECT_EQ(zav_format::to_esi_fitting(sde(), f).name, c.written);
    }
}

TEST_F(ExchangeFormats, EsiRecordsRejectWithTheirTypeNames) {
    const std::string fitting = "Failed to deserialize JsValue into type `zav_format::esi::EsiFitting`: ";
    const std::string killmail = "Failed to deserialize JsValue into type `zav_format::killmail::EsiKillmail`: ";
    struct Case { bool is_killmail; std::string json, error; };
    // The prefix names the outer record even when the fault lies in a nested item, as with the
    // missing `quantity`. The texts are compared in full, so a change to the wording or to the
    // type names in the prefixes breaks these cases.
    const Case kCases[] = {
        {false, R"({"ship_type_id": 587, "items": []})", fitting + "missing field `name`"},
        {false, R"({"name": "a", "items": []})", fitting + "missing field `ship_type_id`"},
        {false, R"({"name": "a", "ship_type_id": 587})", fitting + "missing field `items`"},
        {false, R"({"name": "a", "ship_type_id": 587, "items": [{"flag": "Cargo", "type_id": 1}]})",
         fitting + "missing field `quantity`"},
        {false, R"({"name": "a", "ship_type_id": 587, "items": [{"flag": "Cargo", "quantity": -1, "type_id": 1}]})",
         fitting + "invalid value: integer `-1`, expected u32"},
        {false, R"({"name": 5, "ship_type_id": 587, "items": []})", fitting + "invalid type: integer `5`, expected a string"},
        {true, R"({"victim": {"ship_type_id": 587}})", killmail + "missing field `killmail_id`"},
        {true, R"({"killmail_id": 1})", killmail + "missing field `victim`"},
        {true, R"({"killmail_id": 1, "victim": {"ship_type_id": 587, "items": [{"flag": 87}]}})",
         killmail + "missing field `item_type_id`"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.json);
        // Only the thrown message matters here, so the loaded Fit is discarded. A record that
        // loads without error gives "", which matches none of the cases.
        EXPECT_EQ(error_of([&] { c.is_killmail ? (void)killmail_in(sde(), c.json) : (void)esi_in(sde(), c.json); }), c.error);
    }
}

TEST_F(ExchangeFormats, KillmailAddsDestroyedAndDroppedAndPlacesImplants) {
    // Destroyed and dropped counts are added, within one entry and across entries: 2 destroyed and
    // 3 dropped Warriors make one stack of 5. The cargo rockets, 4294967295 + 5, stop at the
    // 32-bit limit. Flag 27 is high slot 0, where the rockets load into the launcher. Flag 4 has
    // no placement, so its plate disappears.
    Fit f = killmail_in(sde(), R"({"killmail_id": 7, "victim": {"ship_type_id": 587, "items": [
        {"flag": 87, "item_type_id": 2486, "quantity_destroyed": 2},
        {"flag": 87, "item_type_id": 2486, "quantity_dropped": 3},
        {"flag": 89, "item_type_id": 13219, "quantity_destroyed": 1},
        {"flag": 27, "item_type_id": 10631, "quantity_dropped": 1},
        {"flag": 27, "item_type_id": 2516, "quantity_destroyed": 40},
        {"flag": 5, "item_type_id": 2516, "quantity_destroyed": 4294967295, "quantity_dropped": 5},
        {"flag": 4, "item_type_id": 380, "quantity_destroyed": 1}]}})");
    EXPECT_EQ(f.name, std::optional<std::string>("Killmail 7"));
    EXPECT_EQ(f.items, (std::vector<FitItem>{item(kLauncher, SlotType::High, 0, 1, State::Active, kRocket),
                                             item(kWarrior, SlotType::DroneBay, std::nullopt, 5, State::Active),
                                             item(kRocket, SlotType::Cargo, std::nullopt, 4294967295u, State::Offline),
                                             item(kImplant, SlotType::Implant, 4, 1, State::Active)}));
    // A victim without an items list is valid and gives an empty fit; the hull id is passed on
    // unchanged.
    Fit bare = killmail_in(sde(), R"({"killmail_id": 8, "victim": {"ship_type_id": 99999}})");
    EXPECT_EQ(bare.ship.type_id, 99999);
    EXPECT_TRUE(bare.items.empty());
}

TEST_F(ExchangeFormats, EftLinksNameTheirItemsByTypeId) {
    // A bare id, and an id with a count, read as the type's English name; "\r\n" ends a line like "\n".
    Fit by_id = zav_format::load_link(sde(), "eft", "[Rifter, Ids]\r\n10631\r\n\r\n2486 x5");
    // The names are taken from the data, so this comparison does not depend on how the fixture
    // spells them.
    Fit by_name = zav_format::load_link(sde(), "eft", "[Rifter, Ids]\n" + sde().type_by_id(kLauncher)->name()->str() + "\n\n" +
                                                      sde().type_by_id(kWarrior)->name()->str() + " x5");
    EXPECT_EQ(by_id.ship.type_id, kRifter);
    EXPECT_EQ(by_id.items, by_name.items);
    // Stops the test when the count is wrong, because the next lines index the second item.
    ASSERT_EQ(by_id.items.size(), 2u);
    EXPECT_EQ(by_id.items[1].type_id, kWarrior);
    EXPECT_EQ(by_id.items[1].quantity, 5u);
}

TEST_F(ExchangeFormats, ItemListLinksReadFlagsStatesAndCounts) {
    // The first line holds hull and name; the others hold flag, type, quantity, charge and state.
    // The closing line break is allowed, but a blank line between items is an error, as LinkErrors
    // shows.
    Fit v2 = zav_format::load_link(sde(), "v2", "587,Test\n27,10631,1,,Active\n");
    EXPECT_EQ(v2.name, std::optional<std::string>("Test"));
    EXPECT_EQ(v2.ship.type_id, kRifter);
    EXPECT_EQ(v2.items, (std::vector<FitItem>{item(kLauncher, SlotType::High, 0, 1, State::Active)}));

    // A well-formed line whose flag has no placement is skipped without an error.
    EXPECT_TRUE(zav_format::load_link(sde(), "v2", "587,Test\n4,10631,1,,Active").items.empty());

    // This form has no name. Outer blanks are trimmed, both line endings may be mixed, and
    // trailing fields may be missing: "11,380,3" gets the default state and counts as one plate.
    // Passive is read as offline, and a state given for cargo is kept.
    Fit v1 = zav_format::load_link(sde(), "v1", "  587\r\n27,10631,1,2516,Overload\r\n87,2486,5,,Passive\r\n11,380,3\n5,2516,9,,Online  ");
    EXPECT_FALSE(v1.name);
    EXPECT_EQ(v1.items, (std::vector<FitItem>{item(kPlate, SlotType::Low, 0, 1, State::Online),
                                              item(kLauncher, SlotType::High, 0, 1, State::Overload, kRocket),
                                              item(kWarrior, SlotType::DroneBay, std::nullopt, 5, State::Offline),
                                              item(kRocket, SlotType::Cargo, std::nullopt, 9, State::Online)}));

    // Slots count from 1 here, so "+2" becomes index 1. A drone line holds the active count and
    // then the offline count: "3,2" and "0,4" add up to 3 active and 6 offline. The unknown rack
    // "Other" and the unknown line "something,else" are skipped.
    Fit v3 = zav_format::load_link(sde(), "v3",
                                   "x,587,Brawl\nmodule,High,+2,10631,Online,2516\nmodule,Low,1,380\nmodule,Other,1,380\n"
                                   "drone,2486,3,2\ndrone,2486,0,4\ncargo,2516,100\nsomething,else");
    EXPECT_EQ(v3.name, std::optional<std::string>("Brawl"));
    EXPECT_EQ(v3.items, (std::vector<FitItem>{item(kPlate, SlotType::Low, 0, 1, State::Online),
                                              item(kLauncher, SlotType::High, 1, 1, State::Online, kRocket),
                                              item(kWarrior, SlotType::DroneBay, std::nullopt, 3, State::Active),
                                              item(kWarrior, SlotType::DroneBay, std::nullopt, 6, State::Offline),
                                              item(kRocket, SlotType::Cargo, std::nullopt, 100, State::Offline)}));
}

TEST_F(ExchangeFormats, LinkErrors) {
    struct Case { std::string kind, payload, error; };
    // Slots of the v3 form start at 1, so 0 is refused, as is 256. A missing drone count reads as
    // empty text, hence the message with nothing before " is not a number". Link kinds are
    // case-sensitive: "V1" is unknown. Faults in an EFT payload keep their own message behind a
    // common prefix.
    const Case kCases[] = {
        {"v2", "587,Test\n27,10631,1,,Active\n\n27,10631,1,,Active", " is not a number"},
        {"v2", "", " is not a number"},
        {"v1", "587\n27,10631,x", "x is not a number"},
        {"v1", "587\n27,10631,1,abc", "abc is not a number"},
        {"v3", "x,587\nmodule,High,0,10631", "0 is not a number"},
        {"v3", "x,587\nmodule,High,256,10631", "256 is not a number"},
        {"v3", "x,587\ndrone,2486,3", " is not a number"},
        {"killmail", "587,Test", "a killmail link holds no fit"},
        {"V1", "587", "unknown link version V1"},
        {"eft", "", "invalid EFT in link: empty EFT"},
        {"eft", "Rifter, a", "invalid EFT in link: invalid EFT header"},
        {"eft", "[Rifter, a]\n99999998 x5", "invalid EFT in link: unknown type 99999998"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.kind + " " + c.payload);
        EXPECT_EQ(error_of([&] { zav_format::load_link(sde(), c.kind, c.payload); }), c.error);
    }
}
