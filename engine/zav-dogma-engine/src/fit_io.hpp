/*
 * Converts boundary values into fit records and back, with checks on the way in. The entry points
 * read_fit, read_item, read_options and read_character_skills run the field readers inside
 * wrap_read; those throw ReadError at the first bad value, and wrap_read turns it into a
 * zav_data::Error naming the record. Scalars go through read_int, read_f64, read_bool and
 * read_variant, and id-keyed maps through for_each_id_entry. The writers mirror the shapes the
 * readers accept, so a change to a key or a variant has to be made on both sides. Nothing here
 * keeps state between calls.
 */
#pragma once
// Reading and writing the fit records at the engine boundary, written once over a small value interface.
// A back end `V` offers:
//   bool is_undefined(), is_null(), is_bool(), is_number(), is_string(), is_map(), is_list(),
//        is_object()  (any object that is not an array: a Map or a plain object)
//   bool as_bool(); double as_number(); std::string as_string();
//   V get(const char* key)                        // undefined when the key is missing
//   std::vector<V> list_items()                   // an array or any iterable
//   std::vector<std::pair<V, V>> map_entries()    // a Map
//   std::vector<std::pair<std::string, V>> object_entries()
// and a writer `W` with
//   W::Out object(); void set(Out&, const char* key, Out value); Out number(double); Out text(const std::string&);
//   Out boolean(bool); Out array(std::vector<Out>); Out id_map(std::vector<std::pair<double, Out>>);
// "undefined" on output is a key that is never set.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fit.hpp"
#include "sde/data.hpp"

namespace zav_dogma_engine::fit_io {

using fit::AttributeValues;

// A failure to read a value, before it is wrapped with the record's type name.
struct ReadError {
    // Holds the cause alone. The type does not derive from std::exception, so a field reader
    // called outside wrap_read needs its own handler for it.
    std::string text;
};

// Shortest decimal that reads back as the same double; the engine's libc++ has no to_chars for doubles.
inline std::string format_number(double x) {
    // NaN has to leave here: it equals nothing, so the read-back test below would never succeed
    // for it.
    if (std::isnan(x)) return "NaN";
    if (std::isinf(x)) return x > 0 ? "inf" : "-inf";
    // Whole numbers are printed in full, since the loop below would turn 3300 into "3.3e+03".
    // Below 1e17 they have at most 17 digits and a sign, which fits the buffer.
    if (x == std::floor(x) && std::fabs(x) < 1e17) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.0f", x);
        return buf;
    }
    char buf[40];
    // Tries ever more significant digits until the text reads back equal: 0.1 stops at one digit,
    // 0.25 at two. Seventeen are enough for any finite double, so the last try needs no fallback.
    for (int precision = 1; precision <= 17; ++precision) {
        std::snprintf(buf, sizeof buf, "%.*g", precision, x);
        if (std::strtod(buf, nullptr) == x) break;
    }
    return buf;
}

// Names the value found, for the "invalid type" texts. A plain object passes none of the tests and
// ends at the last line, under the same name as a Map.
template <typename V>
std::string describe(const V& v) {
    if (v.is_undefined()) return "undefined";
    if (v.is_null()) return "null";
    if (v.is_bool()) return std::string("boolean `") + (v.as_bool() ? "true" : "false") + "`";
    if (v.is_number()) {
        double x = v.as_number();
        // 5 becomes "integer `5`" and 0.5 "floating point `0.5`"; NaN and the infinities count as
        // floating point.
        if (std::isfinite(x) && x == std::floor(x)) return "integer `" + format_number(x) + "`";
        return "floating point `" + format_number(x) + "`";
    }
    if (v.is_string()) return "string \"" + v.as_string() + "\"";
    if (v.is_map()) return "map";
    if (v.is_list()) return "sequence";
    return "map";
}

// Being noreturn lets readers that return a value end on this call without a return statement.
template <typename V>
[[noreturn]] void invalid_type(const V& v, const std::string& expected) {
    throw ReadError{"invalid type: " + describe(v) + ", expected " + expected};
}

// Only undefined counts as missing. A null passes through and is left to the typed reader, which
// then reports "invalid type: null" with what it expected.
template <typename V>
V required(const V& obj, const char* key) {
    V v = obj.get(key);
    if (v.is_undefined()) throw ReadError{std::string("missing field `") + key + "`"};
    return v;
}

// An integer of a given width: a number holding an integer inside the range.
template <typename Int, typename V>
Int read_int(const V& v, const char* width_name, double lo, double hi) {
    if (!v.is_number()) invalid_type(v, width_name);
    double x = v.as_number();
    // A fraction is an error of type, a whole number outside the range an error of value. For u8,
    // 2.5 gives "invalid type: floating point `2.5`, expected u8" and 300 gives "invalid value:
    // integer `300`, expected u8".
    if (!std::isfinite(x) || x != std::floor(x)) invalid_type(v, width_name);
    // Must come before the cast, because converting a double that the integer type cannot hold is
    // undefined behaviour.
    if (x < lo || x > hi) throw ReadError{"invalid value: integer `" + format_number(x) + "`, expected " + width_name};
    return static_cast<Int>(x);
}

// The bounds of these three readers are whole numbers that a double holds exactly, so the
// comparisons do not round at the edges.
template <typename V> std::int32_t read_i32(const V& v) { return read_int<std::int32_t>(v, "i32", -2147483648.0, 2147483647.0); }
template <typename V> std::uint32_t read_u32(const V& v) { return read_int<std::uint32_t>(v, "u32", 0, 4294967295.0); }
template <typename V> std::uint8_t read_u8(const V& v) { return read_int<std::uint8_t>(v, "u8", 0, 255); }

// Takes a number as it is, NaN and the infinities included; ranges are not checked here.
template <typename V>
double read_f64(const V& v) {
    if (!v.is_number()) invalid_type(v, "f64");
    return v.as_number();
}

template <typename V>
bool read_bool(const V& v) {
    if (!v.is_bool()) invalid_type(v, "a boolean");
    return v.as_bool();
}

// By the definition of is_object a Map passes as well as a plain object, while an array does not.
template <typename V>
void expect_object(const V& v, const char* record) {
    if (!v.is_object()) invalid_type(v, std::string("struct ") + record);
}

// `what` is the expectation quoted in the error. An exception from `f` ends the walk, so the first
// bad item decides the message.
template <typename V, typename F>
void for_each_list_item(const V& v, const char* what, F&& f) {
    if (!v.is_list()) invalid_type(v, what);
    for (const V& item : v.list_items()) f(item);
}

// "3300", "+3300" and "-5" are identifiers; anything else in a key is not.
inline std::int32_t parse_identifier(const std::string& key) {
    std::size_t i = 0;
    bool negative = false;
    // Consumes one optional sign and remembers whether it was a minus. An empty key or a lone sign
    // then has nothing left and fails on the next line.
    if (i < key.size() && (key[i] == '+' || key[i] == '-')) negative = key[i++] == '-';
    if (i == key.size()) throw ReadError{"expected an identifier, found " + key};
    std::int64_t value = 0;
    for (; i < key.size(); ++i) {
        if (key[i] < '0' || key[i] > '9') throw ReadError{"expected an identifier, found " + key};
        value = value * 10 + (key[i] - '0');
        // Checked after each digit, so the 64-bit value cannot overflow however long the key is.
        // The limit is one above the largest int32 because the sign is not applied yet:
        // "-2147483648" is valid.
        if (value > 2147483648LL) throw ReadError{"expected an identifier, found " + key};
    }
    if (negative) value = -value;
    // Refuses the one value the loop let through for the negative case: "2147483648" without a
    // minus.
    if (value > 2147483647LL) throw ReadError{"expected an identifier, found " + key};
    return static_cast<std::int32_t>(value);
}

// A plain number, for maps a back end hands over already flattened.
struct NumberValue {
    // Offers the tests and conversions that read_f64, read_u8 and describe call, so the same
    // callbacks work on flattened entries and on values of the back end. The text and boolean
    // conversions are there for describe to compile and are not reached for a number.
    double x;
    bool is_undefined() const { return false; }
    bool is_null() const { return false; }
    bool is_bool() const { return false; }
    bool is_number() const { return true; }
    bool is_string() const { return false; }
    bool is_map() const { return false; }
    bool is_list() const { return false; }
    bool is_object() const { return false; }
    bool as_bool() const { return false; }
    double as_number() const { return x; }
    std::string as_string() const { return {}; }
};

// A map from id to something: a Map (number or text keys) or a plain object with decimal keys. A back end
// may offer `numeric_id_entries()`: the (id, number) pairs in one flat list when every key is a valid id
// and every value a number, none otherwise (then the entries are read one by one, for the error's text).
template <typename V, typename F>
void for_each_id_entry(const V& v, F&& f) {
    // The callback receives a NumberValue on this path and a V on the others, so it has to be
    // generic in its second parameter.
    if constexpr (requires { v.numeric_id_entries(); }) {
        if (auto flat = v.numeric_id_entries()) {
            // Ids and values alternate: [3300, 5, 3301, 4] calls f(3300, 5) and f(3301, 4). The
            // ids are cast unchecked, relying on the back end having refused the flat form for an
            // invalid key.
            for (std::size_t i = 0; i + 1 < flat->size(); i += 2)
                f(static_cast<std::int32_t>((*flat)[i]), NumberValue{(*flat)[i + 1]});
            return;
        }
    }
    // Has to come before the is_object test, which a Map also passes; its entries are not object
    // properties.
    if (v.is_map()) {
        for (const auto& [key, value] : v.map_entries()) {
            if (key.is_string()) f(parse_identifier(key.as_string()), value);
            else f(read_i32(key), value);
        }
        return;
    }
    if (v.is_object()) {
        for (const auto& [key, value] : v.object_entries()) f(parse_identifier(key), value);
        return;
    }
    invalid_type(v, "a map");
}

// Formats a name table for error texts, as in "one of `offline`, `online`". The length N is
// deduced from the table, so a new name shows up by itself.
template <std::size_t N>
std::string variant_list(const char* const (&names)[N]) {
    std::string out = "one of ";
    for (std::size_t i = 0; i < N; ++i) out += (i ? ", `" : "`") + std::string(names[i]) + "`";
    return out;
}

// The position of the matching name is the enumerator's value: "low" is entry 2 of kSlotTypeNames
// and becomes SlotType::Low. The match is exact, including case.
template <typename E, std::size_t N, typename V>
E read_variant(const V& v, const char* const (&names)[N]) {
    if (!v.is_string()) invalid_type(v, variant_list(names));
    std::string s = v.as_string();
    for (std::size_t i = 0; i < N; ++i)
        if (s == names[i]) return static_cast<E>(i);
    throw ReadError{"unknown variant `" + s + "`, expected " + variant_list(names)};
}

// Keys that accept null as none.
template <typename V>
bool absent_or_null(const V& v) { return v.is_undefined() || v.is_null(); }

// A missing map reads as empty, but null is refused.
template <typename V>
AttributeValues read_attribute_values(const V& v) {
    AttributeValues out;
    if (v.is_undefined()) return out;
    // Assignment means a repeated id keeps the last value, as when a Map holds both 3300 and
    // "3300".
    for_each_id_entry(v, [&](std::int32_t id, const auto& value) { out[id] = read_f64(value); });
    return out;
}

// Omitted shares stay 0. The four numbers are taken as given and not scaled to a sum of 1.
template <typename V>
fit::DamageProfile read_damage_profile(const V& v) {
    expect_object(v, "DamageProfile");
    fit::DamageProfile p;
    if (auto x = v.get("em"); !x.is_undefined()) p.em = read_f64(x);
    if (auto x = v.get("explosive"); !x.is_undefined()) p.explosive = read_f64(x);
    if (auto x = v.get("kinetic"); !x.is_undefined()) p.kinetic = read_f64(x);
    if (auto x = v.get("thermal"); !x.is_undefined()) p.thermal = read_f64(x);
    return p;
}

// In the order of ReactiveArmor::Kind, because write_fit indexes it by the kind.
inline constexpr const char* kReactiveArmorNames[] = {"do_not_adapt", "damage_profile", "profile"};

// Variants without data are plain text; the one with data is an object whose single key is the
// variant name, such as {"profile": {"em": 1}}.
template <typename V>
fit::ReactiveArmor read_reactive_armor(const V& v) {
    fit::ReactiveArmor r;
    if (v.is_string()) {
        std::string s = v.as_string();
        if (s == "do_not_adapt") return r;
        if (s == "damage_profile") {
            r.kind = fit::ReactiveArmor::Kind::DamageProfile;
            return r;
        }
        // The bare text "profile" ends here as well, since that variant cannot do without its
        // numbers.
        throw ReadError{"unknown variant `" + s + "`, expected " + variant_list(kReactiveArmorNames)};
    }
    if (v.is_object() && !v.is_map()) {
        auto entries = v.object_entries();
        // An object with no key or several names no single variant, so it falls through to the
        // type error at the end.
        if (entries.size() == 1) {
            if (entries[0].first != "profile")
                throw ReadError{"unknown variant `" + entries[0].first + "`, expected " + variant_list(kReactiveArmorNames)};
            r.kind = fit::ReactiveArmor::Kind::Profile;
            r.profile = read_damage_profile(entries[0].second);
            return r;
        }
    }
    invalid_type(v, "enum ReactiveArmor");
}

inline constexpr const char* kSpoolNames[] = {"multiplier_bonus"};

// The same single-key shape as a reactive armour profile, for example {"multiplier_bonus": 0.5}.
// There is no text form, so a string is a type error.
template <typename V>
fit::Spool read_spool(const V& v) {
    if (v.is_object() && !v.is_map()) {
        auto entries = v.object_entries();
        if (entries.size() == 1) {
            if (entries[0].first != "multiplier_bonus")
                throw ReadError{"unknown variant `" + entries[0].first + "`, expected " + variant_list(kSpoolNames)};
            return fit::Spool{read_f64(entries[0].second)};
        }
    }
    invalid_type(v, "enum Spool");
}

template <typename V>
fit::Slot read_slot(const V& v) {
    expect_object(v, "SlotFields");
    fit::Slot slot;
    slot.type = read_variant<fit::SlotType>(required(v, "type"), fit::kSlotTypeNames);
    switch (fit::index_width(slot.type)) {
        // An index given for one of these slots is ignored, not reported.
        case fit::IndexWidth::None: break;
        case fit::IndexWidth::U8:
        case fit::IndexWidth::U16: {
            V index = required(v, "index");
            // An index of 300 is therefore refused for a high slot and accepted for a booster.
            // Both widths report a wrong type as "u16".
            double limit = fit::index_width(slot.type) == fit::IndexWidth::U8 ? 255 : 65535;
            if (!index.is_number()) invalid_type(index, "u16");
            double x = index.as_number();
            if (!std::isfinite(x) || x != std::floor(x)) invalid_type(index, "u16");
            if (x < 0 || x > limit) throw ReadError{"`index` is out of range"};
            slot.index = static_cast<std::uint16_t>(x);
        }
    }
    return slot;
}

// Keeps the order of the input and any duplicates.
template <typename V>
std::vector<std::int32_t> read_id_list(const V& v) {
    std::vector<std::int32_t> out;
    for_each_list_item(v, "a sequence", [&](const V& item) { out.push_back(read_i32(item)); });
    return out;
}

// type_id, slot and state are required. Null means none for charge, mutation, fighter_abilities
// and spool, which are optionals in the record; quantity and booster_side_effects may be left out,
// but null is an error for them.
template <typename V>
fit::FitItem read_fit_item(const V& v) {
    expect_object(v, "FitItem");
    fit::FitItem item;
    item.type_id = read_i32(required(v, "type_id"));
    item.slot = read_slot(required(v, "slot"));
    if (auto q = v.get("quantity"); !q.is_undefined()) item.quantity = read_u32(q);
    item.state = read_variant<fit::State>(required(v, "state"), fit::kStateNames);
    if (auto c = v.get("charge"); !absent_or_null(c)) {
        expect_object(c, "Charge");
        item.charge = fit::Charge{read_i32(required(c, "type_id"))};
    }
    if (auto m = v.get("mutation"); !absent_or_null(m)) {
        expect_object(m, "Mutation");
        fit::Mutation mutation;
        mutation.base = read_i32(required(m, "base"));
        mutation.attributes = read_attribute_values(m.get("attributes"));
        item.mutation = std::move(mutation);
    }
    if (auto f = v.get("fighter_abilities"); !absent_or_null(f)) item.fighter_abilities = read_id_list(f);
    if (auto b = v.get("booster_side_effects"); !b.is_undefined()) item.booster_side_effects = read_id_list(b);
    if (auto s = v.get("spool"); !absent_or_null(s)) item.spool = read_spool(s);
    return item;
}

// Levels may be anything from 0 to 255; no game limit is applied here.
template <typename V>
std::map<std::int32_t, std::uint8_t> read_skill_levels(const V& v) {
    std::map<std::int32_t, std::uint8_t> out;
    for_each_id_entry(v, [&](std::int32_t id, const auto& level) { out[id] = read_u8(level); });
    return out;
}

// Only ship and items are required. An omitted character, environment or incoming keeps the
// defaults of the record, and so does a key omitted inside them; null counts as none just for name
// and mode.
template <typename V>
fit::Fit read_fit_fields(const V& v) {
    expect_object(v, "Fit");
    fit::Fit out;
    if (auto name = v.get("name"); !absent_or_null(name)) {
        if (!name.is_string()) invalid_type(name, "a string");
        out.name = name.as_string();
    }
    V ship = required(v, "ship");
    expect_object(ship, "Ship");
    out.ship.type_id = read_i32(required(ship, "type_id"));
    if (auto mode = ship.get("mode"); !absent_or_null(mode)) out.ship.mode = read_i32(mode);
    for_each_list_item(required(v, "items"), "a sequence", [&](const V& item) { out.items.push_back(read_fit_item(item)); });
    if (auto c = v.get("character"); !c.is_undefined()) {
        expect_object(c, "Character");
        if (auto skills = c.get("skills"); !skills.is_undefined()) out.character.skills = read_skill_levels(skills);
        if (auto sec = c.get("security_status"); !sec.is_undefined()) out.character.security_status = read_f64(sec);
    }
    if (auto e = v.get("environment"); !e.is_undefined()) {
        expect_object(e, "Environment");
        if (auto p = e.get("damage_profile"); !p.is_undefined()) out.environment.damage_profile = read_damage_profile(p);
        if (auto s = e.get("security"); !s.is_undefined())
            out.environment.security = read_variant<fit::Security>(s, fit::kSecurityNames);
        if (auto r = e.get("reactive_armor"); !r.is_undefined()) out.environment.reactive_armor = read_reactive_armor(r);
    }
    if (auto in = v.get("incoming"); !in.is_undefined()) {
        expect_object(in, "Projection");
        if (auto buffs = in.get("buffs"); !buffs.is_undefined())
            for_each_list_item(buffs, "a sequence", [&](const V& b) {
                expect_object(b, "ProjectedBuff");
                // Braced initialisers are evaluated left to right, so a bad id is reported before
                // a bad value.
                out.incoming.buffs.push_back({read_i32(required(b, "id")), read_f64(required(b, "value"))});
            });
        if (auto effects = in.get("effects"); !effects.is_undefined())
            for_each_list_item(effects, "a sequence", [&](const V& e) {
                expect_object(e, "ProjectedEffect");
                fit::ProjectedEffect pe;
                pe.type_id = read_i32(required(e, "type_id"));
                pe.effect_id = read_i32(required(e, "effect_id"));
                pe.attributes = read_attribute_values(e.get("attributes"));
                out.incoming.effects.push_back(std::move(pe));
            });
    }
    return out;
}

// Undefined means the caller passed no options and leaves both switches off. Null is not taken for
// that and fails the object check.
template <typename V>
fit::Options read_options_fields(const V& v) {
    fit::Options o;
    if (v.is_undefined()) return o;
    expect_object(v, "Options");
    if (auto s = v.get("sources"); !s.is_undefined()) o.sources = read_bool(s);
    if (auto s = v.get("validate"); !s.is_undefined()) o.validate = read_bool(s);
    return o;
}

// These names appear only in error texts, through wrap_read.
inline constexpr const char* kFitTypeName = "zav_dogma_engine::fit::Fit";
inline constexpr const char* kFitItemTypeName = "zav_dogma_engine::fit::FitItem";
inline constexpr const char* kOptionsTypeName = "zav_dogma_engine::fit::Options";
inline constexpr const char* kCharacterTypeName = "zav_dogma_engine::fit::Character";

// A fit without a ship ends as "Failed to deserialize JsValue into type
// `zav_dogma_engine::fit::Fit`: missing field `ship`". Exceptions other than ReadError pass
// through unchanged.
template <typename F>
auto wrap_read(const char* type_name, F&& f) -> decltype(f()) {
    try {
        return f();
    } catch (const ReadError& e) {
        throw zav_data::Error(std::string("Failed to deserialize JsValue into type `") + type_name + "`: " + e.text);
    }
}

// The reads an export performs: the error names the record, with the cause.
template <typename V> fit::Fit read_fit(const V& v) { return wrap_read(kFitTypeName, [&] { return read_fit_fields(v); }); }
template <typename V> fit::FitItem read_item(const V& v) { return wrap_read(kFitItemTypeName, [&] { return read_fit_item(v); }); }
template <typename V> fit::Options read_options(const V& v) { return wrap_read(kOptionsTypeName, [&] { return read_options_fields(v); }); }
// Takes the bare map of skill levels, not a character object. Undefined and null both give a
// character without skills, and the security status stays 0.
template <typename V> fit::Character read_character_skills(const V& v) {
    return wrap_read(kCharacterTypeName, [&] {
        fit::Character c;
        if (!absent_or_null(v)) c.skills = read_skill_levels(v);
        return c;
    });
}

// ---- writing ----

template <typename W>
typename W::Out write_attribute_values(const AttributeValues& values) {
    // The std::map iterates in ascending id order, so the entries reach the back end sorted.
    std::vector<std::pair<double, typename W::Out>> entries;
    for (const auto& [id, value] : values) entries.emplace_back(id, W::number(value));
    return W::id_map(std::move(entries));
}

template <typename W>
typename W::Out write_damage_profile(const fit::DamageProfile& p) {
    auto o = W::object();
    W::set(o, "em", W::number(p.em));
    W::set(o, "explosive", W::number(p.explosive));
    W::set(o, "kinetic", W::number(p.kinetic));
    W::set(o, "thermal", W::number(p.thermal));
    return o;
}

template <typename W>
typename W::Out write_id_list(const std::vector<std::int32_t>& ids) {
    std::vector<typename W::Out> out;
    for (auto id : ids) out.push_back(W::number(id));
    return W::array(std::move(out));
}

// Writes the shape read_fit_item accepts. Quantity and state are written even at their defaults,
// while unset optionals leave no key.
template <typename W>
typename W::Out write_item(const fit::FitItem& item) {
    auto o = W::object();
    W::set(o, "type_id", W::number(item.type_id));
    auto slot = W::object();
    W::set(slot, "type", W::text(fit::kSlotTypeNames[static_cast<int>(item.slot.type)]));
    // Tests the slot kind as well as the value, so an index left on a bay or cargo slot is not
    // written.
    if (fit::index_width(item.slot.type) != fit::IndexWidth::None && item.slot.index)
        W::set(slot, "index", W::number(*item.slot.index));
    W::set(o, "slot", std::move(slot));
    W::set(o, "quantity", W::number(item.quantity));
    W::set(o, "state", W::text(fit::kStateNames[static_cast<int>(item.state)]));
    if (item.charge) {
        auto c = W::object();
        W::set(c, "type_id", W::number(item.charge->type_id));
        W::set(o, "charge", std::move(c));
    }
    if (item.mutation) {
        auto m = W::object();
        W::set(m, "base", W::number(item.mutation->base));
        W::set(m, "attributes", write_attribute_values<W>(item.mutation->attributes));
        W::set(o, "mutation", std::move(m));
    }
    if (item.fighter_abilities) W::set(o, "fighter_abilities", write_id_list<W>(*item.fighter_abilities));
    if (!item.booster_side_effects.empty()) W::set(o, "booster_side_effects", write_id_list<W>(item.booster_side_effects));
    if (item.spool) {
        auto s = W::object();
        W::set(s, "multiplier_bonus", W::number(item.spool->multiplier_bonus));
        W::set(o, "spool", std::move(s));
    }
    return o;
}

// Serves both the incoming side of a fit and the outgoing side of a calculation. The shape is the
// one read_fit_fields accepts under `incoming`, so what one fit projects can be handed to another.
// With both lists empty the result is an empty object, which the callers avoid by testing first.
template <typename W>
typename W::Out write_projection(const fit::Projection& p) {
    auto o = W::object();
    if (!p.buffs.empty()) {
        std::vector<typename W::Out> buffs;
        for (const auto& b : p.buffs) {
            auto bo = W::object();
            W::set(bo, "id", W::number(b.id));
            W::set(bo, "value", W::number(b.value));
            buffs.push_back(std::move(bo));
        }
        W::set(o, "buffs", W::array(std::move(buffs)));
    }
    if (!p.effects.empty()) {
        std::vector<typename W::Out> effects;
        for (const auto& e : p.effects) {
            auto eo = W::object();
            W::set(eo, "type_id", W::number(e.type_id));
            W::set(eo, "effect_id", W::number(e.effect_id));
            W::set(eo, "attributes", write_attribute_values<W>(e.attributes));
            effects.push_back(std::move(eo));
        }
        W::set(o, "effects", W::array(std::move(effects)));
    }
    return o;
}

// Character and environment are written in full, defaults included, so the output does not depend
// on a reader knowing them.
template <typename W>
typename W::Out write_fit(const fit::Fit& f) {
    auto o = W::object();
    if (f.name) W::set(o, "name", W::text(*f.name));
    auto ship = W::object();
    W::set(ship, "type_id", W::number(f.ship.type_id));
    if (f.ship.mode) W::set(ship, "mode", W::number(*f.ship.mode));
    W::set(o, "ship", std::move(ship));
    std::vector<typename W::Out> items;
    for (const auto& item : f.items) items.push_back(write_item<W>(item));
    W::set(o, "items", W::array(std::move(items)));
    auto character = W::object();
    std::vector<std::pair<double, typename W::Out>> skills;
    for (const auto& [id, level] : f.character.skills) skills.emplace_back(id, W::number(level));
    W::set(character, "skills", W::id_map(std::move(skills)));
    W::set(character, "security_status", W::number(f.character.security_status));
    W::set(o, "character", std::move(character));
    auto env = W::object();
    W::set(env, "damage_profile", write_damage_profile<W>(f.environment.damage_profile));
    W::set(env, "security", W::text(fit::kSecurityNames[static_cast<int>(f.environment.security)]));
    const auto& ra = f.environment.reactive_armor;
    // Profile is the one kind with data and needs the single-key object that read_reactive_armor
    // expects; the others are written by name.
    if (ra.kind == fit::ReactiveArmor::Kind::Profile) {
        auto p = W::object();
        W::set(p, "profile", write_damage_profile<W>(ra.profile));
        W::set(env, "reactive_armor", std::move(p));
    } else {
        W::set(env, "reactive_armor", W::text(kReactiveArmorNames[static_cast<int>(ra.kind)]));
    }
    W::set(o, "environment", std::move(env));
    if (!f.incoming.buffs.empty() || !f.incoming.effects.empty()) W::set(o, "incoming", write_projection<W>(f.incoming));
    return o;
}

}  // namespace zav_dogma_engine::fit_io
