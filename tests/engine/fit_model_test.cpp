/*
 * Checks how the engine's Fit is read from JSON and written back, and how its options are read.
 * Each test parses a literal, turns it into a Fit or an error text, and compares either the fields
 * or the exact JSON written. Together they fix which fields are required, which defaults replace
 * missing ones, and what is left out on writing.
 */
#include <gtest/gtest.h>

#include "fit_io.hpp"
#include "json_value.hpp"

using zav_dogma_engine::fit::Fit;
using zav_dogma_engine::json_value::Json;
using zav_dogma_engine::json_value::Value;
using zav_dogma_engine::json_value::Writer;
namespace fit = zav_dogma_engine::fit;
namespace fit_io = zav_dogma_engine::fit_io;

namespace {

Fit read(const std::string& text) {
    Json j = Json::parse(text);
    return fit_io::read_fit(Value(j));
}

// Returns the message of a rejected fit, or "" when it was read. Only the engine's own error type
// is caught; another exception escapes and fails the test.
std::string read_error(const std::string& text) {
    try {
        read(text);
    } catch (const zav_data::Error& e) {
        return e.what();
    }
    return "";
}

const std::string kPrefix = "Failed to deserialize JsValue into type `zav_dogma_engine::fit::Fit`: ";

}  // namespace

TEST(FitModel, AShipAloneIsAComplete) {
    // Only the ship's type id and the items list are given, and both are required. The rest must
    // come from defaults, including an even damage profile of four quarters, which adds up to 1.
    Fit f = read(R"({"ship": {"type_id": 587}, "items": []})");
    EXPECT_EQ(f.ship.type_id, 587);
    EXPECT_FALSE(f.name);
    EXPECT_FALSE(f.ship.mode);
    EXPECT_TRUE(f.character.skills.empty());
    EXPECT_EQ(f.character.security_status, 0);
    EXPECT_EQ(f.environment.damage_profile, (fit::DamageProfile{0.25, 0.25, 0.25, 0.25}));
    EXPECT_EQ(f.environment.security, fit::Security::HighSec);
    EXPECT_EQ(f.environment.reactive_armor.kind, fit::ReactiveArmor::Kind::DoNotAdapt);
    EXPECT_TRUE(f.incoming.buffs.empty() && f.incoming.effects.empty());
}

TEST(FitModel, RejectsWhatItCannotReadWithTheRecordAndTheCause) {
    struct Case { std::string fit, error; };
    // A complete, valid item for the last case, which must be accepted.
    const std::string item = R"({"type_id": 2048, "slot": {"type": "low", "index": 0}, "state": "online"})";
    // Null counts as absent for `mode` and `name`, but not for `character`, which must be a record
    // when present. Skill levels have to fit in 8 bits, so 256 and -1 are refused, and skill keys
    // must be numbers. Index 256 is too large for a low slot, although the next test reads it for
    // a booster.
    const Case kCases[] = {
        {R"({"items": []})", "missing field `ship`"},
        {R"({"ship": {"type_id": 587}})", "missing field `items`"},
        {R"({"ship": {}, "items": []})", "missing field `type_id`"},
        {R"(5)", "invalid type: integer `5`, expected struct Fit"},
        {R"({"ship": {"type_id": 587}, "items": [{"type_id": 1, "slot": {"type": "low", "index": 0}}]})", "missing field `state`"},
        {R"({"ship": {"type_id": 587}, "items": [{"type_id": 1, "slot": {"type": "high"}, "state": "online"}]})", "missing field `index`"},
        {R"({"ship": {"type_id": 587}, "items": [{"type_id": 1, "slot": {"type": "low", "index": 256}, "state": "online"}]})", "`index` is out of range"},
        {R"({"ship": {"type_id": 587}, "items": [{"type_id": 1, "slot": {"type": "bay"}, "state": "online"}]})",
         "unknown variant `bay`, expected one of `high`, `medium`, `low`, `rig`, `subsystem`, `service`, `fighter_tube`, `fighter_bay`, `implant`, `booster`, `drone_bay`, `cargo`"},
        {R"({"ship": {"type_id": 587}, "items": [{"type_id": 1.5, "slot": {"type": "cargo"}, "state": "online"}]})", "invalid type: floating point `1.5`, expected i32"},
        {R"({"ship": {"type_id": 587}, "items": [], "character": {"skills": {"3300": 256}}})", "invalid value: integer `256`, expected u8"},
        {R"({"ship": {"type_id": 587}, "items": [], "character": {"skills": {"3300": -1}}})", "invalid value: integer `-1`, expected u8"},
        {R"({"ship": {"type_id": 587}, "items": [], "character": {"skills": {"gunnery": 5}}})", "expected an identifier, found gunnery"},
        {R"({"ship": {"type_id": 587}, "items": [], "environment": {"security": "deep_space"}})",
         "unknown variant `deep_space`, expected one of `high_sec`, `low_sec`, `null_sec`, `wormhole`"},
        {R"({"ship": {"type_id": 587}, "items": [], "character": null})", "invalid type: null, expected struct Character"},
        {R"({"ship": {"type_id": 587, "mode": null}, "name": null, "items": [)" + item + "]}", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.fit);
        // An empty expectation means the fit is accepted, so the prefix must not be added to it.
        EXPECT_EQ(read_error(c.fit), c.error.empty() ? "" : kPrefix + c.error);
    }
}

TEST(FitModel, ReadsDefaultsAndSlotIndexesByKind) {
    Fit f = read(R"({"ship": {"type_id": 587}, "items": [
        {"type_id": 2486, "slot": {"type": "drone_bay", "index": 3}, "state": "active", "quantity": 5},
        {"type_id": 2048, "slot": {"type": "low", "index": 0}, "state": "online"},
        {"type_id": 10151, "slot": {"type": "booster", "index": 256}, "state": "online", "booster_side_effects": []}],
      "environment": {"damage_profile": {"em": 1}},
      "character": {"skills": {"3300": 6, "+3301": 1}}})");
    // The indexing below needs three items, so a wrong count ends the test here.
    ASSERT_EQ(f.items.size(), 3u);
    EXPECT_EQ(f.items[0].quantity, 5u);
    // A drone bay has no positions: the index 3 in the input is ignored, not rejected.
    EXPECT_FALSE(f.items[0].slot.index);
    EXPECT_EQ(f.items[1].quantity, 1u);
    EXPECT_EQ(f.items[2].slot.index, 256);
    // Defaults apply to the profile as a whole. Once one is given, its missing damage types are 0
    // and not 0.25.
    EXPECT_EQ(f.environment.damage_profile, (fit::DamageProfile{1, 0, 0, 0}));
    EXPECT_EQ(f.environment.security, fit::Security::HighSec);
    // The reader checks the number's width, not the game's range, so level 6 passes through.
    EXPECT_EQ(f.character.skills.at(3300), 6);
    // The key was written "+3301"; the sign is accepted and does not become part of the id.
    EXPECT_EQ(f.character.skills.at(3301), 1);
}

TEST(FitModel, WritesBackOnlyWhatIsSet) {
    Fit f = read(R"({"ship": {"type_id": 34317, "mode": 34319}, "items": [
        {"type_id": 2486, "slot": {"type": "drone_bay", "index": 3}, "state": "active", "booster_side_effects": []},
        {"type_id": 486, "slot": {"type": "high", "index": 1}, "state": "overload", "charge": {"type_id": 185},
         "spool": {"multiplier_bonus": 0.5}, "mutation": {"base": 485, "attributes": {"6": 1.2}}}],
      "environment": {"reactive_armor": {"profile": {"em": 0.5, "thermal": 0.5}}, "security": "wormhole"},
      "incoming": {"buffs": [{"id": 10, "value": -5}]}})");
    Json out = fit_io::write_fit<Writer>(f);
    EXPECT_FALSE(out.contains("name"));
    EXPECT_EQ(out["ship"].dump(), R"({"type_id":34317,"mode":34319})");
    // The ignored index and the empty side-effect list are not written, while the quantity is,
    // although it came from the default of 1.
    EXPECT_EQ(out["items"][0].dump(), R"({"type_id":2486,"slot":{"type":"drone_bay"},"quantity":1,"state":"active"})");
    // Keys come out in a fixed order, not in that of the input, where `spool` stood before
    // `mutation`.
    EXPECT_EQ(out["items"][1].dump(),
              R"({"type_id":486,"slot":{"type":"high","index":1},"quantity":1,"state":"overload","charge":{"type_id":185},)"
              R"("mutation":{"base":485,"attributes":{"6":1.2}},"spool":{"multiplier_bonus":0.5}})");
    // Character and environment are written in full, defaults included, unlike the optional fields
    // of an item.
    EXPECT_EQ(out["character"].dump(), R"({"skills":{},"security_status":0})");
    EXPECT_EQ(out["environment"].dump(),
              R"({"damage_profile":{"em":0.25,"explosive":0.25,"kinetic":0.25,"thermal":0.25},"security":"wormhole",)"
              R"("reactive_armor":{"profile":{"em":0.5,"explosive":0,"kinetic":0,"thermal":0.5}}})");
    // The empty effects list is left out beside the buffs.
    EXPECT_EQ(out["incoming"].dump(), R"({"buffs":[{"id":10,"value":-5}]})");
    // Read again, the same fit.
    EXPECT_EQ(fit_io::read_fit(Value(out)), f);
}

TEST(FitModel, ReadsOptions) {
    // Unknown keys are ignored, and options left out, or no options at all, read as off.
    Json j = Json::parse(R"({"validate": true, "unknown": 1})");
    auto o = fit_io::read_options(Value(j));
    EXPECT_TRUE(o.validate);
    EXPECT_FALSE(o.sources);
    EXPECT_FALSE(fit_io::read_options(Value()).validate);
}
