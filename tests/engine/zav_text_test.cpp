/*
 * Checks the zav format in its three forms: text, binary and link. A fit is written and compared
 * with exact text, text is read into items or an error message, and all three forms must give the
 * same fit. Binary documents are put together from small byte helpers, so the reader can be given
 * wrong fields, lengths and values. The last test sends fits read from a DNA string and from v2
 * and v3 links through the text and back.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <algorithm>
#include <functional>
#include <tuple>
#include <iterator>

#include "dna.hpp"
#include "format_suite.hpp"
#include "link.hpp"
#include "writer.hpp"
#include "zav.hpp"

namespace fs = std::filesystem;
namespace fit = zav_dogma_engine::fit;
using fit::Fit;
using fit::FitItem;
using fit::SlotType;
using fit::State;

namespace {

using format_suite::error_of;
using format_suite::item;

// The constant names need not match the texts: kPlate is written as Small Shield Extender II and
// belongs in the low rack, as the expected text shows.
constexpr std::int32_t kRifter = 587, kPlate = 380, kLauncher = 10631, kRocket = 2516, kAfterburner = 439,
                       kWarrior = 2486, kTemplar = 40556, kImplant = 13219, kBooster = 10151;

class ZavText : public format_suite::FormatSuite {};

// The items are out of rack order, so the writer has to sort them. kPlate appears both in a slot
// and in cargo, kWarrior in two states, and high indexes 1 and 2 are empty. The shared item()
// takes the quantity before the state.
Fit sample() {
    Fit f;
    f.name = "Say \"hi\"";
    f.ship.type_id = kRifter;
    f.items = {
        item(kRocket, SlotType::Cargo, std::nullopt, 200, State::Offline),
        item(kLauncher, SlotType::High, 0, 1, State::Active, kRocket),
        item(kLauncher, SlotType::High, 3, 1, State::Overload, kRocket),
        item(kPlate, SlotType::Low, 0, 1, State::Online),
        item(kAfterburner, SlotType::Medium, 0, 1, State::Online),
        item(kWarrior, SlotType::DroneBay, std::nullopt, 5, State::Online),
        item(kWarrior, SlotType::DroneBay, std::nullopt, 2, State::Offline),
        item(kTemplar, SlotType::FighterTube, 0, 9, State::Active),
        item(kTemplar, SlotType::FighterTube, 1, 4, State::Active),
        item(kTemplar, SlotType::FighterBay, std::nullopt, 6, State::Offline),
        item(kImplant, SlotType::Implant, 4, 1, State::Online),
        item(kBooster, SlotType::Booster, 1, 1, State::Offline),
        item(kPlate, SlotType::Cargo, std::nullopt, 3, State::Offline),
    };
    return f;
}

}  // namespace

TEST_F(ZavText, WritesTheCanonicalForm) {
    // A state is written only where it is not the type's default: the active launcher has no mark,
    // the overloaded one gets !heat and the online afterburner !on. Indexes 0 and 3 in the high
    // rack leave two gaps, hence 2x - @high. A tube of 9 fighters needs no count, one of 4 does.
    // Extenders in cargo need @cargo, because the bare name would mean a low slot; rockets do not.
    const std::string text = zav_format::zav::save_zav(sde(), sample());
    EXPECT_EQ(text,
              "%zav/1\n"
              "Rifter \"Say \"\"hi\"\"\"\n"
              "\n"
              "Rocket Launcher II :Nova Rocket\n"
              "2x - @high\n"
              "Rocket Launcher II :Nova Rocket !heat\n"
              "\n"
              "1MN Afterburner I !on\n"
              "\n"
              "Small Shield Extender II\n"
              "\n"
              "5x Warrior I !on\n"  // sorted by name, then the line without its count: "!" before "@"
              "2x Warrior I @bay\n"
              "\n"
              "Templar I\n"
              "4x Templar I\n"
              "6x Templar I @bay\n"
              "\n"
              "200x Nova Rocket\n"
              "3x Small Shield Extender II @cargo\n"
              "\n"
              "Limited Ocular Filter\n"
              "\n"
              "Synth Blue Pill Booster !off\n");
    // Reading the canonical text and writing it again must change nothing.
    EXPECT_EQ(zav_format::zav::save_zav(sde(), zav_format::zav::load_zav_text(sde(), text)), text);
}

namespace {

Fit text_fit(const zav_data::Sde& sde, const std::string& text) { return zav_format::zav::load_zav_text(sde, text); }

// Encodes a number seven bits at a time, lowest first, with 0x80 set on each byte except the last,
// as in the protobuf wire format. 587 gives 0xCB 0x04: its low seven bits are 75, which with 0x80
// is 0xCB, and 587 >> 7 is 4. Zero still gives one byte.
std::vector<std::uint8_t> varint(std::uint64_t v) {
    std::vector<std::uint8_t> out;
    while (v >= 0x80) out.push_back(static_cast<std::uint8_t>(v | 0x80)), v >>= 7;
    out.push_back(static_cast<std::uint8_t>(v));
    return out;
}
std::vector<std::uint8_t> cat(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
// A key is the field number times 8 plus the wire type, which is 0 here. Field 2 with 587 becomes
// 0x10 0xCB 0x04.
std::vector<std::uint8_t> field_varint(std::uint32_t field, std::uint64_t v) { return cat({varint(field * 8u), varint(v)}); }
// Wire type 2: key, length, then the bytes. The length is taken from b, so a wrong one has to be
// written as raw bytes, as the cut length case does. Messages are nested by passing one result in
// as b.
std::vector<std::uint8_t> field_bytes(std::uint32_t field, const std::vector<std::uint8_t>& b) {
    return cat({varint(field * 8u + 2), varint(b.size()), b});
}
// Each fit becomes one field 1, so several fits are several such fields in a row, with no count in
// front.
std::vector<std::uint8_t> document(std::initializer_list<std::vector<std::uint8_t>> fits) {
    std::vector<std::uint8_t> out;
    for (const auto& f : fits) {
        auto b = field_bytes(1, f);
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

}  // namespace

TEST_F(ZavText, ReaderErrorsNameTheirLine) {
    struct Case { std::string text, error; };
    const Case kCases[] = {
        {"", "the document is empty"},
        {"// only a comment\n\n", "a document holds at least one fit"},
        {"%zav/2\nRifter", "line 1: unsupported version zav/2"},
        {"%zav\nRifter", "line 1: malformed header"},
        {"%Zav/1\nRifter", "line 1: malformed header"},
        {"Rifter\n", "line 1: a document starts with a header"},
        {"%zav/1\n", "line 1: a fit needs a hull line"},
        {"%zav/1\n%zav/1\nRifter", "line 1: a fit needs a hull line"},
        {"%zav/1\nRifter\r\n\rx", "line 3: a CR must be followed by an LF"},
        {std::string("%zav/1\nRif\xff"), "not valid UTF-8 at byte 10"},
        {"%zav/1\n2x Rifter", "line 2: the hull line cannot have a count"},
        {"%zav/1\nNo Such Hull", "line 2: unknown type No Such Hull"},
        {"%zav/1\nSmall Shield Extender II", "line 2: Small Shield Extender II is not a ship, structure or container"},
        {"%zav/1\nRifter /Defense", "line 2: Rifter has no tactical modes"},
        {"%zav/1\nConfessor /Attack", "line 2: no tactical mode matches Attack"},
        {"%zav/1\nConfessor /Mode", "line 2: no tactical mode matches Mode"},
        {"%zav/1\nRifter :x", "line 2: unexpected :x on the hull line"},
        {"%zav/1\n- Rifter", "line 2: a hull line of '-' takes only a fit name"},
        {"%zav/1\nRifter\n0x Small Shield Extender II", "line 3: a count must be at least 1"},
        {"%zav/1\nRifter\n4294967296x Small Shield Extender II", "line 3: a count is too large"},
        {"%zav/1\nRifter\n3x", "line 3: a count must be followed by a type name"},
        {"%zav/1\nRifter\nSmall Shield Extender II @low", "line 3: an item names a rack only to pin a slot, which needs an index"},
        {"%zav/1\nRifter\n2x Small Shield Extender II @low1", "line 3: a count and a pinned slot are mutually exclusive"},
        {"%zav/1\nRifter\nSmall Shield Extender II @low0", "line 3: slots are numbered from 1"},
        {"%zav/1\nRifter\nSmall Shield Extender II @low4294967296", "line 3: a slot number is too large"},
        {"%zav/1\nRifter\nSmall Shield Extender II @cargo2", "line 3: unknown rack cargo"},
        {"%zav/1\nRifter\nSmall Shield Extender II @attic", "line 3: unknown location attic"},
        {"%zav/1\nRifter\nSmall Shield Extender II @high1", "line 3: Small Shield Extender II does not go in the high rack"},
        {"%zav/1\nRifter\nNova Rocket @bay", "line 3: @bay is only for drones and fighters"},
        {"%zav/1\nRifter\nSmall Shield Extender II !hot", "line 3: unknown state hot"},
        {"%zav/1\nRifter\nSmall Shield Extender II @cargo !off", "line 3: unexpected !off"},
        {"%zav/1\nRifter\nNova Rocket !off", "line 3: a stored item has no state"},
        {"%zav/1\nRifter\nLimited Ocular Filter !on", "line 3: an implant or booster takes !off only"},
        {"%zav/1\nRifter\n2x Limited Ocular Filter", "line 3: a plugged-in implant or booster takes no count"},
        {"%zav/1\nRifter\nLimited Ocular Filter\nLimited Ocular Filter !off", "line 4: Limited Ocular Filter is plugged in twice"},
        {"%zav/1\nRifter\nSmall Shield Extender II @low2\nSmall Shield Extender II @low2", "line 4: slot 2 is pinned twice"},
        {"%zav/1\nRifter\nRocket Launcher II :Small Shield Extender II", "line 3: Small Shield Extender II is not a charge"},
        {"%zav/1\nRifter\nSmall Shield Extender II {cpu}", "line 3: malformed override; expected 'attribute value'"},
        {"%zav/1\nRifter\nSmall Shield Extender II {cpu 1; power 2}", "line 3: malformed overrides; expected ',' or '}'"},
        {"%zav/1\nRifter\nSmall Shield Extender II {nothing 1}", "line 3: unknown attribute nothing"},
        {"%zav/1\nRifter\nSmall Shield Extender II {cpu 1, CPU 2}", "line 3: attribute CPU is overridden twice"},
        {"%zav/1\nRifter\nSmall Shield Extender II {cpu 1" + std::string(400, '0') + "}", "line 3: value 1" + std::string(400, '0') + " is out of range"},
        {"%zav/1\nRifter\nSmall Shield Extender II// note", "line 3: a comment needs a space before it"},
        {"%zav/1\nRifter\n\"Small Shield Extender II\"!off", "line 3: expected a space before !off"},
        {"%zav/1\nRifter\n\"Small Shield", "line 3: unterminated quoted string"},
        {"%zav/1\nRifter\n\"\"", "line 3: a quoted string cannot be empty"},
        {"%zav/1\nRifter\n-Plate", "line 3: a name starting with - must be quoted"},
        {"%zav/1\nRifter\n- ", "line 3: an empty slot must name its rack"},
        {"%zav/1\nRifter\n- @cargo", "line 3: an empty slot must name a rack"},
        {"%zav/1\nRifter\n@cargo", "line 3: expected a type name"},
        {"%zav/1\nRifter\nConfessor Defense Mode", "line 3: a tactical mode is only written on the hull line"},
        {"%zav/1\n-\nSmall Shield Extender II @low1", "line 3: a fit without a ship stores everything in cargo"},
        {"%zav/1\n-\n- @low1", "line 3: a fit without a ship has no slots to keep empty"},
        {"%zav/1\nRifter\nSmall Shield Extender II \"Mine\"", "line 3: Small Shield Extender II cannot take a fit name"},
        {"%zav/1\nRifter\nRifter \"Other\"", "line 3: no fit matches Rifter \"Other\""},
        {"%zav/1\nRifter \"Me\"\nRifter \"me\"", "line 3: a fit cannot contain itself"},
        {"%zav/1\nRifter \"A\"\nRifter \"B\"\n%zav/1\nRifter \"B\"\nRifter \"A\"", "line 6: a fit cannot contain itself"},
        {"%zav/1\nRifter \"A\"\nRifter \"B\" @low1", "line 3: a reference can only be stored"},
        {"%zav/1\nRifter \"A\"\nRifter \"B\" !off", "line 3: a reference takes only a count and a location"},
        {"%zav/1\n- \"Box\"", "only a fit of a ship or structure can be calculated"},
        {"%zav/1\nRifter\n257x Small Shield Extender II", "too many low slots"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(error_of([&] { text_fit(sde(), c.text); }), c.error);
    }
}

TEST_F(ZavText, ReadsStatesCountsPinsAndBays) {
    // Names are matched without regard to case, as the hull line shows, and spaces before the
    // header and a plus sign before a count are accepted. What follows %other/3 is not read as
    // items, so its lone brace raises no error.
    Fit f = text_fit(sde(),
                     "  %zav/1   // my fits\n"
                     "rifter \"A \"\"quoted\"\" name\"\n"
                     "- @low1\n"
                     "Small Shield Extender II\n"
                     "3x Small Shield Extender II // three in a row\n"
                     "1MN Afterburner I\n"
                     "1MN Afterburner I !on\n"
                     "1MN Afterburner I !off @mid5\n"
                     "Warrior I @bay\n"
                     "+2x Warrior I\n"
                     "Templar I\n"
                     "5x Templar I\n"
                     "Templar I @bay\n"
                     "Synth Blue Pill Booster\n"
                     "Nova Rocket\n"
                     "%other/3\n"
                     "anything at all {\n");
    EXPECT_EQ(f.name, std::optional<std::string>("A \"quoted\" name"));
    // The result is in rack order, not text order. The line - @low1 keeps low index 0 free, so the
    // single extender lands on 1 and the next three on 2 to 4. Text numbers slots from 1, so @mid5
    // is index 4. A fighter line without a count means 9 in a tube but 1 in the bay. The booster's
    // index is not in the text and comes from its type.
    EXPECT_EQ(f.items, (std::vector<FitItem>{
                           item(kAfterburner, SlotType::Medium, 0, 1, State::Active),
                           item(kAfterburner, SlotType::Medium, 1, 1, State::Online),
                           item(kAfterburner, SlotType::Medium, 4, 1, State::Offline),
                           item(kPlate, SlotType::Low, 1, 1, State::Online),
                           item(kPlate, SlotType::Low, 2, 1, State::Online),
                           item(kPlate, SlotType::Low, 3, 1, State::Online),
                           item(kPlate, SlotType::Low, 4, 1, State::Online),
                           item(kWarrior, SlotType::DroneBay, std::nullopt, 2, State::Active),
                           item(kWarrior, SlotType::DroneBay, std::nullopt, 1, State::Offline),
                           item(kTemplar, SlotType::FighterTube, 0, 9, State::Active),
                           item(kTemplar, SlotType::FighterTube, 1, 5, State::Active),
                           item(kTemplar, SlotType::FighterBay, std::nullopt, 1, State::Offline),
                           item(kRocket, SlotType::Cargo, std::nullopt, 1, State::Offline),
                           item(kBooster, SlotType::Booster, 1, 1, State::Online),
                       }));
}

TEST_F(ZavText, LinksRoundTripAndAgreeWithTheText) {
    using namespace zav_format::zav;
    // Later checks pick entries by position, corpus[2] and corpus[3], so new fits belong at the
    // end.
    std::vector<Fit> corpus;
    corpus.push_back(sample());
    {
        Fit f;  // a frigate with one low module and no name
        f.ship.type_id = kRifter;
        f.items = {item(kPlate, SlotType::Low, 0, 1, State::Online)};
        corpus.push_back(f);
    }
    {
        Fit f;  // a tactical destroyer with its mode
        f.name = "Sniper";
        f.ship = {34317, 34321};
        f.items = {item(kLauncher, SlotType::High, 2, 1, State::Online)};
        corpus.push_back(f);
    }
    {
        Fit f;  // a structure with cargo and a partial charge load
        f.ship.type_id = 35832;
        // Both counts are the largest uint32. Their sum, 8589934590, does not fit, so the stacks
        // cannot be merged into one.
        f.items = {item(kRocket, SlotType::Cargo, std::nullopt, 4294967295u, State::Offline),
                   item(kRocket, SlotType::Cargo, std::nullopt, 4294967295u, State::Offline)};
        corpus.push_back(f);
    }
    for (const Fit& f : corpus) {
        std::string text = save_zav(sde(), f);
        SCOPED_TRACE(text);
        // The comparisons use once instead of f, since reading may reorder items; sample(), for
        // one, starts with cargo.
        Fit once = load_zav_text(sde(), text);
        EXPECT_EQ(save_zav(sde(), once), text);
        EXPECT_EQ(load_zav_text(sde(), save_zav(sde(), once)), once);
        std::string link = save_zav_link(sde(), f);
        EXPECT_EQ(load_zav_link(sde(), link), once);
        EXPECT_EQ(load_zav_link(sde(), link + "=="), once);
        // f and once can differ in item order, yet both must give the same link.
        EXPECT_EQ(save_zav_link(sde(), once), link);
        std::vector<std::uint8_t> bytes(text.begin(), text.end());
        // load_zav takes text as bytes too, not only the binary form.
        EXPECT_EQ(load_zav(sde(), bytes), once);
    }
    // Counts that cannot be added stay apart, so the text still reads back to the same fit.
    EXPECT_EQ(load_zav_text(sde(), save_zav(sde(), corpus[3])).items, corpus[3].items);
    // A mode is written by its shortest unique words.
    EXPECT_EQ(save_zav(sde(), corpus[2]), "%zav/1\nConfessor \"Sniper\" /Sharpshooter\n\n2x - @high\nRocket Launcher II\n");
}

TEST_F(ZavText, LinkAndBinaryErrors) {
    using namespace zav_format::zav;
    // An empty error marks a document that must load without one.
    struct Case { std::string name; std::vector<std::uint8_t> bytes; std::string error; };
    // Starts a valid fit, version 1 and hull 587, so that what is in rest decides the outcome.
    auto fit_with = [](std::vector<std::uint8_t> rest) { return cat({field_varint(1, 1), field_varint(2, 587), rest}); };
    // Several cases sit right at a limit. Location 27 loads and 28 does not; 2147483648 is one
    // more than an int32 holds, 4294967296 one more than a uint32. A missing version reads as 0.
    // The override case has two values in field 7 but one in field 8. The long varint runs to
    // eleven bytes, while ten are enough for 64 bits. An empty name gets an error with a text
    // line, which shows that binary input meets the text rules as well.
    const Case kCases[] = {
        {"empty", {}, "the document is empty"},
        {"no version", document({field_varint(2, 587)}), "binary: unsupported Fit.version 0"},
        {"version 2", document({cat({field_varint(1, 2), field_varint(2, 587)})}), "binary: unsupported Fit.version 2"},
        {"entry field 11", document({fit_with(field_bytes(5, field_varint(11, 1)))}), "binary: Entry has a field that is not in the schema"},
        {"fit field 6", document({fit_with(field_varint(6, 1))}), "binary: Fit has a field that is not in the schema"},
        {"override lengths", document({fit_with(field_bytes(5, cat({field_varint(1, 380), field_varint(7, 50), field_varint(7, 30),
                                                                      cat({varint(8 * 8 + 1), std::vector<std::uint8_t>(8, 0)})})))}),
         "binary: the override fields have different lengths"},
        {"state 4", document({fit_with(field_bytes(5, cat({field_varint(1, 380), field_varint(9, 4)})))}), "binary: unknown State value 4"},
        {"location 28", document({fit_with(field_bytes(5, cat({field_varint(1, 380), field_varint(10, 28)})))}),
         "binary: unknown Location value 28"},
        {"location 27", document({fit_with(field_bytes(5, cat({field_varint(1, 2516), field_varint(10, 27)})))}), ""},
        {"empty name", document({fit_with(field_bytes(3, {}))}), "line 2: a quoted string cannot be empty"},
        {"big id", document({cat({field_varint(1, 1), field_varint(2, 2147483648ULL)})}), "binary: unknown ID 2147483648"},
        {"big count", document({fit_with(field_bytes(5, cat({field_varint(1, 380), field_varint(2, 4294967296ULL)})))}),
         "binary: 4294967296 does not fit in uint32"},
        {"field 0", {0x00, 0x01}, "binary: field number 0"},
        {"wire type 3", {0x0B}, "binary: unsupported wire type 3"},
        {"long varint", {0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}, "binary: truncated or overlong varint"},
        {"cut length", {0x0A, 0x05, 0x08}, "binary: truncated"},
        {"fits wire type", {0x08, 0x01}, "binary: Document.fits has the wrong wire type"},
        {"unknown hull", document({cat({field_varint(1, 1), field_varint(2, 123456)})}), "unknown hull type ID 123456"},
        {"bad utf8", document({fit_with(field_bytes(3, {0xC0, 0x80}))}), "binary: a string is not valid UTF-8"},
        {"unpublished twin", document({cat({field_varint(1, 1), field_varint(2, 9999)})}),
         "binary: hull ID Some(9999) is not what its name resolves to (Some(587))"},
        {"text", {'%', 'z', 'a', 'v', '/', '1', '\n', 'R', 'i', 'f', 't', 'e', 'r'}, ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(error_of([&] { load_zav(sde(), c.bytes); }), c.error);
    }
    // Other Document fields are skipped whatever their wire type.
    auto plain = document({fit_with({})});
    // Field 2 in wire types 0, 1, 2 and 5, one each. Inside a Fit or an Entry an unknown field is
    // an error instead, as the table above shows.
    for (auto extra : {field_varint(2, 7), cat({varint(2 * 8 + 1), std::vector<std::uint8_t>(8, 1)}), field_bytes(2, {1, 2}),
                       cat({varint(2 * 8 + 5), std::vector<std::uint8_t>(4, 1)})}) {
        // The extra field comes first, so skipping it must consume exactly its own bytes or the
        // fit behind it would be misread.
        EXPECT_EQ(load_zav(sde(), cat({extra, plain})), load_zav(sde(), plain));
    }
    // base64url uses - and _ in place of + and /, so + is refused and not taken as standard
    // base64.
    EXPECT_EQ(error_of([&] { load_zav_link(sde(), "CAE+"); }), "'+' is not base64url");
    EXPECT_EQ(error_of([&] { load_zav_link(sde(), "CA\nE"); }), "'\\n' is not base64url");
    EXPECT_EQ(error_of([&] { load_zav_link(sde(), ""); }), "the document is empty");
    std::string text = "%zav/1\nRifter\n";
    // A link may carry text as well as binary: its decoded bytes are read like any other document.
    EXPECT_EQ(load_zav_link(sde(), base64url_encode({text.begin(), text.end()})).ship.type_id, kRifter);
}

namespace {

// The same items regardless of order; a passive module read as active (the other formats' default) is
// online once written as text, since a type that cannot be activated has no active state to keep.
std::vector<FitItem> normalised(std::vector<FitItem> items, const std::vector<std::int32_t>& passive) {
    for (auto& i : items)
        if (i.state == State::Active && std::find(passive.begin(), passive.end(), i.type_id) != passive.end()) i.state = State::Online;
    // An empty index sorts before any number, and bay or cargo stacks of one type are then ordered
    // by quantity and state.
    std::sort(items.begin(), items.end(), [](const FitItem& a, const FitItem& b) {
        return std::tie(a.slot.type, a.slot.index, a.type_id, a.quantity, a.state) <
               std::tie(b.slot.type, b.slot.index, b.type_id, b.quantity, b.state);
    });
    return items;
}

}  // namespace

TEST_F(ZavText, ReadOnlyFormatsSurviveTheText) {
    using namespace zav_format;
    // One DNA string and two link versions, each for hull 587. In the DNA string an item is just a
    // type and a count, so slots and states are up to its reader.
    std::vector<Fit> read = {
        load_dna(sde(), "587:380;2:439;1:10631;1:2516;1:2486;3:40556;2:2516;100:13219;1::"),
        load_link(sde(), "v2", "587,Link\n27,10631,1,2516,Overload\n11,380,1,,\n87,2486,4,,Passive\n89,13219,1,,Online"),
        load_link(sde(), "v3", "x,587,Three\nmodule,Low,2,380\nmodule,Medium,1,439,Online\ndrone,2486,2,1\ncargo,2516,9"),
    };
    for (const Fit& f : read) {
        std::string text = zav::save_zav(sde(), f);
        SCOPED_TRACE(text);
        Fit back = zav::load_zav_text(sde(), text);
        EXPECT_EQ(back.name, f.name);
        EXPECT_EQ(back.ship, f.ship);
        // Both sides are normalised, since the readers may list items in another order than the
        // text. kLauncher counts as passive too: the text writes an online one without !on, as for
        // the Confessor above.
        EXPECT_EQ(normalised(back.items, {kPlate, kLauncher}), normalised(f.items, {kPlate, kLauncher}));
        // The text must hold after one trip even where an Active state has turned into Online.
        EXPECT_EQ(zav::save_zav(sde(), back), text);
    }
}
