/*
 * Exercises load_eft and save_eft, the reader and writer of EFT fit text, and shortest_decimal,
 * which turns doubles into plain decimal text. Reader tests pass text through read and compare the
 * resulting items, in order, with ones built by item, while failing texts go through read_error so
 * that the message itself is compared. Writer tests compare whole texts, and the round-trip tests
 * feed the written text back into the reader. The type ids from 81001 up and the attribute ids 30
 * and 50 belong to the shared fixture data, so a change there also changes what is expected here.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include "eft.hpp"
#include "fitting_fixture.hpp"
#include "decimal.hpp"

namespace fit = zav_dogma_engine::fit;
using zav_format::eft::load_eft;
using zav_format::eft::save_eft;
using S = fit::SlotType;
using St = fit::State;

namespace {

// Passes the name table along, so names in other languages resolve here. The one check that needs
// the reader without it calls load_eft directly with nullptr.
fit::Fit read(const std::string& text) { return load_eft(fitting_fixture::sde(), fitting_fixture::names(), text); }

// Gives a marker text when nothing is thrown, so a case that unexpectedly parses fails its
// comparison and shows why. Exceptions other than zav_data::Error are not caught and fail the test
// directly.
std::string read_error(const std::string& text) {
    try {
        read(text);
    } catch (const zav_data::Error& e) {
        return e.what();
    }
    return "(no error)";
}

// Builds an item without charge or mutation; a test that needs one sets it afterwards. The index
// stays empty for cargo, drone bay and fighter bay, which have no numbered positions.
fit::FitItem item(std::int32_t type, S slot, std::optional<std::uint16_t> index, St state, std::uint32_t quantity = 1) {
    fit::FitItem i;
    i.type_id = type;
    i.slot = {slot, index};
    i.state = state;
    i.quantity = quantity;
    return i;
}

}  // namespace

TEST(ShortestDecimal, PrintsTheShortestTextThatReadsBack) {
    struct Case {
        double value;
        const char* text;
    };
    // A null text means that only the round trip is checked: 5e-324 written without an exponent
    // needs more than 300 zeros, too long to spell out here.
    const Case kCases[] = {
        {0.1, "0.1"},          {1, "1"},   {-2.5, "-2.5"}, {1e-7, "0.0000001"}, {1e21, "1000000000000000000000"},
        {123456.789, "123456.789"}, {0.30000000000000004, "0.30000000000000004"}, {0, "0"}, {-0.0, "0"},
        {5e-324, nullptr},     {1.7976931348623157e308, nullptr}, {1.0 / 3, "0.3333333333333333"},
    };
    for (const auto& c : kCases) {
        std::string text = zav_data::shortest_decimal(c.value);
        SCOPED_TRACE(text);
        if (c.text) {
            EXPECT_EQ(text, c.text);
        }
        // No exponent is allowed even at the ends of the range, so 1e-7 has to come out as
        // 0.0000001.
        EXPECT_EQ(text.find('e'), std::string::npos);
        double back = std::strtod(text.c_str(), nullptr);
        EXPECT_EQ(back, c.value);
        // Negative zero is written as "0" and loses its sign. It still compares equal to the value
        // read back, but its sign bit would differ, so zero is left out of this check.
        if (c.value != 0) {
            EXPECT_EQ(std::signbit(back), std::signbit(c.value));
        }
    }
}

TEST(Eft, ReadsTextsAsTheGameCopiesThem) {
    // Line ends are CRLF and blank lines separate groups, two in a row included. An empty marker
    // uses up a position: the launcher follows one [Empty High slot] and so gets index 1. Its
    // charge is the name after the comma.
    const std::string text =
        "[Val Hull, Raid fit]\r\n"
        "Low Module\r\n"
        "[Empty Low slot]\r\n"
        "\r\n"
        "Overload Module /overload\r\n"
        "\r\n"
        "[Empty High slot]\r\n"
        "Launcher, Missile /offline\r\n"
        "Test Ammo x100\r\n"
        "\r\n\r\n"
        "Fit Drone x3\r\n"
        "Fit Drone x2\r\n"
        "\r\n"
        "Fit Drone x1\r\n"
        "Test Ammo x50\r\n"
        "\r\n"
        "Fit Fighter x9\r\n"
        "\r\n"
        "Test Implant\r\n"
        "Test Booster\r\n";
    fit::Fit f = read(text);
    EXPECT_EQ(f.name, "Raid fit");
    EXPECT_EQ(f.ship.type_id, 81001);
    auto launcher = item(81008, S::High, 1, St::Offline);
    launcher.charge = fit::Charge{81009};
    // Items are expected in the order of the text's lines, and equal types are not merged: the
    // drone lines x3 and x2 stay two items. The implant and booster are the first of their kind in
    // the text yet have indices 3 and 2, so those do not come from counting lines.
    const fit::FitItem kExpected[] = {
        item(81002, S::Low, 0, St::Online),  // passive: online whatever the text says
        item(81013, S::Medium, 0, St::Overload),
        launcher,
        item(81017, S::Cargo, std::nullopt, St::Offline, 100),  // a quantity line among modules
        item(81006, S::DroneBay, std::nullopt, St::Active, 3),
        item(81006, S::DroneBay, std::nullopt, St::Active, 2),
        item(81006, S::Cargo, std::nullopt, St::Offline, 1),  // mixed with ammunition: the whole group is cargo
        item(81017, S::Cargo, std::nullopt, St::Offline, 50),
        item(81014, S::FighterBay, std::nullopt, St::Offline, 9),
        item(81015, S::Implant, 3, St::Active),
        item(81016, S::Booster, 2, St::Active),
    };
    // Has to stop the test on a mismatch, because the loop runs over f.items and would read past
    // kExpected if there were more items.
    ASSERT_EQ(f.items.size(), std::size(kExpected));
    for (std::size_t i = 0; i < f.items.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(f.items[i], kExpected[i]);
    }
}

TEST(Eft, ResolvesNamesOfOtherLanguagesOnceNamesAreLoaded) {
    // Both lines name type 81003. Without a suffix it reads as active, and with /online it is held
    // at online, while the position counts on from 0 to 1.
    fit::Fit f = read("[Val Hull, 中文]\n测试炮\nтестовая пушка /online\n");
    ASSERT_EQ(f.items.size(), 2u);
    EXPECT_EQ(f.items[0], item(81003, S::High, 0, St::Active));
    EXPECT_EQ(f.items[1], item(81003, S::High, 1, St::Online));
    EXPECT_EQ(f.name, "中文");
    // Without the name table only the English names resolve.
    EXPECT_THROW(load_eft(fitting_fixture::sde(), nullptr, "[Val Hull, x]\n测试炮\n"), zav_data::Error);
}

TEST(Eft, ReadsMutationBlocksWhereverTheyStand) {
    // The [7] only links the module line to its block further down, so numbers need not start at
    // 1. The block names the base type and then the mutaplasmid, and the linked item becomes the
    // resulting type 81021 while remembering 81020 as its base. The second plate has no link and
    // stays a plain 81020.
    const std::string text =
        "[Val Hull, Mutated]\n"
        "Base Plate [7]\n"
        "Base Plate\n"
        "\n"
        "[7] Base Plate\n"
        "  Plate Mutaplasmid\n"
        "  cpu 11.25\n";
    fit::Fit f = read(text);
    ASSERT_EQ(f.items.size(), 2u);
    EXPECT_EQ(f.items[0].type_id, 81021);
    ASSERT_TRUE(f.items[0].mutation);
    EXPECT_EQ(f.items[0].mutation->base, 81020);
    EXPECT_EQ(f.items[0].mutation->attributes, (fit::AttributeValues{{50, 11.25}}));
    EXPECT_EQ(f.items[0].slot, (fit::Slot{S::Low, 0}));
    EXPECT_EQ(f.items[1], item(81020, S::Low, 1, St::Online));
}

TEST(Eft, ReadsAStateSuffixWhateverItsCase) {
    // The game's own fit copy writes " /OFFLINE"; other tools write it in lower case.
    struct Case {
        const char* line;
        St state;
    };
    // The last case fixes the default for comparison: this type can overload, but without a suffix
    // it is read as active.
    const Case kCases[] = {
        {"Overload Module /OFFLINE", St::Offline}, {"Overload Module /offline", St::Offline},
        {"Overload Module /Offline", St::Offline}, {"Overload Module /ONLINE", St::Online},
        {"Overload Module /OVERLOAD", St::Overload}, {"Overload Module /Active", St::Active},
        {"Overload Module", St::Active},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.line);
        fit::Fit f = read(std::string("[Val Hull, Webs]\n") + c.line + "\n");
        ASSERT_EQ(f.items.size(), 1u);
        EXPECT_EQ(f.items[0], item(81013, S::Medium, 0, c.state));
    }
    // A charge before the suffix stays the charge, in either case.
    fit::Fit loaded = read("[Val Hull, Launcher]\nLauncher, Missile /OFFLINE\n");
    auto launcher = item(81008, S::High, 0, St::Offline);
    launcher.charge = fit::Charge{81009};
    ASSERT_EQ(loaded.items.size(), 1u);
    EXPECT_EQ(loaded.items[0], launcher);
}

TEST(Eft, FailsWithTheFirstErrorsText) {
    struct Case {
        std::string text, error;
    };
    // A blank line or a space before the header already makes it invalid. An unknown suffix is not
    // reported as such: it stays part of the name, so the whole line appears as an unknown type.
    // The bad roll line is quoted with its leading space, which is why "invalid mutation  cpu" has
    // two spaces.
    const Case kCases[] = {
        {"", "empty EFT"},
        {"\n[Val Hull, a]", "invalid EFT header"},
        {" [Val Hull, a]", "invalid EFT header"},
        {"[Val Hull]", "invalid EFT header"},
        {"[Nothing, a]", "unknown type Nothing"},
        {"[Val Hull, a]\n[Empty Cargo slot]", "invalid empty slot [Empty Cargo slot]"},
        {"[Val Hull, a]\nLow Module /sideways", "unknown type Low Module /sideways"},
        {"[Val Hull, a]\nLow Module /OFFLINED", "unknown type Low Module /OFFLINED"},
        {"[Val Hull, a]\nMissile", "Missile does not fit in any slot"},
        {"[Val Hull, a]\nBase Plate [3]", "unknown mutation [3]"},
        {"[Val Hull, a]\nLow Module [1]\n\n[1] Base Plate\n Plate Mutaplasmid", "invalid mutation [1] Base Plate"},
        {"[Val Hull, a]\nBase Plate [1]\n\n[1] Base Plate", "invalid mutation [1] Base Plate"},
        {"[Val Hull, a]\nBase Plate [1]\n\n[1] Base Plate\n Plate Mutaplasmid\n cpu", "invalid mutation  cpu"},
        {"[Val Hull, a]\nBase Plate [1]\n\n[1] Base Plate\n Plate Mutaplasmid\n nothing 1", "unknown attribute nothing"},
        {"[Val Hull, a]\nBase Plate [1]\n\n[1] Base Plate\n Plate Mutaplasmid\n power 1", "[1] Base Plate has no roll for attribute 30"},
        {"[Val Hull, a]\nLow Module [1]\n\n[1] Low Module\n Plate Mutaplasmid", "Plate Mutaplasmid does not apply to Low Module"},
        {"[Val Hull, a]\nBase Plate x2 [1]\n\n[1] Base Plate\n Plate Mutaplasmid", "invalid mutation Base Plate x2"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(read_error(c.text), c.error);
    }
}

TEST(Eft, StopsAtThe257thPositionOfARackInsteadOfWrapping) {
    std::string text = "[Val Hull, many]\n";
    // Fills positions 0 to 255 with modules on even and empty markers on odd ones. The last module
    // therefore sits at 254, since the marker at 255 yields no item. One more line of either sort
    // would need position 256 and is refused.
    for (int i = 0; i < 256; ++i) text += i % 2 ? "[Empty Low slot]\n" : "Low Module\n";
    EXPECT_EQ(read(text).items.back().slot, (fit::Slot{S::Low, 254}));
    EXPECT_EQ(read_error(text + "Low Module\n"), "too many low slots");
    EXPECT_EQ(read_error(text + "[Empty Low slot]\n"), "too many low slots");
}

TEST(Eft, WritesSectionsMarkersAndSuffixes) {
    fit::Fit f;
    f.ship.type_id = 81001;
    // The items are listed out of order on purpose of the check below: the writer groups them as
    // low, medium, high, drones, fighters, cargo, then implants and boosters. The gun at high
    // index 2 has nothing before it, so two empty markers are written to keep its position on
    // reading.
    f.items = {
        item(81003, S::High, 2, St::Online),        // can be active: written with its suffix
        item(81002, S::Low, 1, St::Overload),       // cannot overload: lowered to online, its default
        item(81013, S::Medium, 0, St::Active),
        item(81006, S::DroneBay, std::nullopt, St::Active, 5),
        item(81014, S::FighterBay, std::nullopt, St::Offline, 3),
        item(81014, S::FighterTube, 1, St::Active, 9),
        item(81017, S::Cargo, std::nullopt, St::Offline, 100),
        item(81016, S::Booster, 2, St::Active),
        item(81015, S::Implant, 3, St::Active),
    };
    auto plate = item(81021, S::Low, 0, St::Offline);
    // A mutated item is written under the name of its base, with a number linking it to a block at
    // the end. Attribute 50 appears there as cpu and 30 as power.
    plate.mutation = fit::Mutation{81020, {{50, 10.1}, {30, 0.1}}};
    f.items.push_back(plate);
    const std::string expected =
        "[Val Hull, Val Hull]\n"
        "Base Plate /offline [1]\n"
        "Low Module\n"
        "\n"
        "Overload Module\n"
        "\n"
        "[Empty High slot]\n"
        "[Empty High slot]\n"
        "High Gun /online\n"
        "\n"
        "Fit Drone x5\n"
        "\n"
        "Fit Fighter x9\n"
        "Fit Fighter x3\n"
        "\n"
        "Test Ammo x100\n"
        "\n"
        "Test Implant\n"
        "Test Booster\n"
        "\n"
        "[1] Base Plate\n"
        "  Plate Mutaplasmid\n"
        "  cpu 10.1, power 0.1\n";
    EXPECT_EQ(save_eft(fitting_fixture::sde(), f), expected);
    // A fit without items gives the header alone, with no blank line or section after it. Adding a
    // type id that the data does not know makes the writer throw instead of skipping the item.
    fit::Fit empty;
    empty.ship.type_id = 81001;
    empty.name = "Bare";
    EXPECT_EQ(save_eft(fitting_fixture::sde(), empty), "[Val Hull, Bare]\n");
    empty.items.push_back(item(424242, S::Low, 0, St::Online));
    EXPECT_THROW(save_eft(fitting_fixture::sde(), empty), zav_data::Error);
}

TEST(Eft, ReadsBackWhatItWrites) {
    const std::string text =
        "[Val Hull, Round trip]\n"
        "[Empty Low slot]\n"
        "Low Module /offline\n"
        "Base Plate [2]\n"
        "\n"
        "Overload Module /online\n"
        "\n"
        "Launcher, Missile\n"
        "\n"
        "Fit Drone x2\n"
        "\n"
        "Test Ammo x7\n"
        "\n"
        "Test Implant\n"
        "\n"
        "[2] Base Plate\n"
        "  Plate Mutaplasmid\n"
        "  cpu 9.87654321\n";
    fit::Fit first = read(text);
    std::string written = save_eft(fitting_fixture::sde(), first);
    fit::Fit second = read(written);
    // Compares fits and not texts, because the text need not survive unchanged: the writer numbers
    // mutation blocks itself, so the [2] above may come back as another number.
    EXPECT_EQ(second, first) << written;
    // States the types cannot take come back lowered to what they allow.
    first.items[0].state = St::Overload;
    fit::Fit lowered = read(save_eft(fitting_fixture::sde(), first));
    EXPECT_EQ(lowered.items[0].state, St::Online);  // a passive module: online is all it allows
}

// The fit's own name goes into the header and comes back from it.
TEST(Eft, KeepsTheFitsNameOnARoundTrip) {
    struct Case {
        std::optional<std::string> name;
        const char* header;
        std::optional<std::string> read_back;
    };
    // The header is split at its first comma, so later commas stay in the name. A carriage return
    // and a line feed each become one space, giving two for "\r\n". A fit without a name is
    // written with its hull's name and reads back carrying that name, not an empty optional.
    const Case kCases[] = {
        {"page check", "[Val Hull, page check]\n", "page check"},
        {"我的裂谷", "[Val Hull, 我的裂谷]\n", "我的裂谷"},
        {"Raid, fleet", "[Val Hull, Raid, fleet]\n", "Raid, fleet"},
        {"two\r\nlines", "[Val Hull, two  lines]\n", "two  lines"},
        {std::nullopt, "[Val Hull, Val Hull]\n", "Val Hull"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.header);
        fit::Fit f;
        f.name = c.name;
        f.ship.type_id = 81001;
        f.items.push_back(item(81002, S::Low, 0, St::Online));  // passive: online is what it reads back as
        std::string text = save_eft(fitting_fixture::sde(), f);
        EXPECT_EQ(text.substr(0, text.find('\n') + 1), c.header);
        fit::Fit back = read(text);
        EXPECT_EQ(back.name, c.read_back);
        EXPECT_EQ(back.items, f.items);
    }
}
