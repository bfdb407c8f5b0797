/*
 * Turns the JSON bodies of killboard replies into typed records. Each public reader hands
 * read_body a function that walks the parsed document, and the small field helpers throw
 * MalformedReply as soon as a value has the wrong kind. read_body catches that and returns none,
 * so one bad element discards the whole reply, while an empty list means a reply that read well
 * but held nothing. No state is kept between calls.
 */
#include "home/home_replies.hpp"

#include "util/strict_json.hpp"

namespace orvelle::home {
namespace {

using nlohmann::json;

// Thrown inside a reader when a field has the wrong kind; caught at the reader's top.
struct MalformedReply {};

// The pointer refers into the parsed document, which read_body keeps only until its reader
// returns. A key holding null is still found here; optional_field is the one that treats null as
// absent.
const json* field(const json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// A field that may be missing or null (both read as absent); present, it must be of its kind.
const json* optional_field(const json& object, const char* key) {
    const json* value = field(object, key);
    return value && !value->is_null() ? value : nullptr;
}

// For values a record is useless without: absence and a wrong kind both reject the reply.
std::int64_t required_integer(const json& object, const char* key) {
    const json* value = field(object, key);
    if (!value) throw MalformedReply{};
    auto number = util::strict_i64(*value);
    if (!number) throw MalformedReply{};
    return *number;
}

// None means absent only. A value of the wrong kind throws, so a changed format is not mistaken
// for a field left out.
std::optional<std::int64_t> optional_integer(const json& object, const char* key) {
    const json* value = optional_field(object, key);
    if (!value) return std::nullopt;
    auto number = util::strict_i64(*value);
    if (!number) throw MalformedReply{};
    return number;
}

std::optional<double> optional_number(const json& object, const char* key) {
    const json* value = optional_field(object, key);
    if (!value) return std::nullopt;
    auto number = util::strict_number(*value);
    if (!number) throw MalformedReply{};
    return number;
}

// An absent text and an empty one both come back as "", so callers cannot tell them apart.
std::string optional_text(const json& object, const char* key) {
    const json* value = optional_field(object, key);
    if (!value) return {};
    const std::string* text = util::strict_text(*value);
    if (!text) throw MalformedReply{};
    // Copied, because the record outlives the parsed document.
    return *text;
}

// Absent reads as false, but a number or a text such as "true" rejects the reply.
bool optional_bool(const json& object, const char* key) {
    const json* value = optional_field(object, key);
    if (!value) return false;
    if (!value->is_boolean()) throw MalformedReply{};
    return value->get<bool>();
}

// Returns its argument, so the check can sit inside an expression; the result lives no longer than
// the value passed in.
const json& object_of(const json& value) {
    if (!value.is_object()) throw MalformedReply{};
    return value;
}

// An optional list: missing or null reads as empty.
const json* optional_array(const json& object, const char* key) {
    const json* value = optional_field(object, key);
    if (value && !value->is_array()) throw MalformedReply{};
    return value;
}

// The killmail, system and ship type ids are required, and so is the victim object; the other
// fields may be absent.
ZkbKill read_zkb_kill(const json& element) {
    const json& kill = object_of(element);
    ZkbKill out;
    out.killmail_id = required_integer(kill, "killmail_id");
    out.killmail_time = optional_text(kill, "killmail_time");
    out.solar_system_id = required_integer(kill, "solar_system_id");
    // A missing victim is caught here, a null one by object_of below.
    const json* victim = field(kill, "victim");
    if (!victim) throw MalformedReply{};
    const json& v = object_of(*victim);
    out.victim.ship_type_id = required_integer(v, "ship_type_id");
    out.victim.character_id = optional_integer(v, "character_id");
    out.victim.corporation_id = optional_integer(v, "corporation_id");
    out.victim.alliance_id = optional_integer(v, "alliance_id");
    if (const json* attackers = optional_array(kill, "attackers")) {
        // Keeps an empty attacker list distinct from a reply that gave no list.
        out.attackers_listed = true;
        out.attackers.reserve(attackers->size());
        for (const auto& a : *attackers) {
            const json& attacker = object_of(a);
            // An attacker without a character id is still added, so the list keeps the length the
            // source sent.
            out.attackers.push_back({optional_integer(attacker, "character_id"), optional_bool(attacker, "final_blow")});
        }
    }
    if (const json* zkb = optional_field(kill, "zkb")) out.total_value = optional_number(object_of(*zkb), "totalValue");
    return out;
}

// Only killmailId is required. Absent ids and values become 0 and absent texts become empty.
ZandrelKill read_zandrel_kill(const json& element) {
    const json& item = object_of(element);
    ZandrelKill out;
    out.killmail_id = required_integer(item, "killmailId");
    out.ship_name = optional_text(item, "shipName");
    out.victim_name = optional_text(item, "victimName");
    out.victim_corporation_name = optional_text(item, "victimCorporationName");
    out.victim_alliance_name = optional_text(item, "victimAllianceName");
    out.final_blow_name = optional_text(item, "finalBlowName");
    out.system_id = optional_integer(item, "systemId").value_or(0);
    out.system_name = optional_text(item, "systemName");
    out.region_id = optional_integer(item, "regionId").value_or(0);
    out.region_name = optional_text(item, "regionName");
    out.time_beijing = optional_text(item, "timeBeijing");
    // Stays optional, unlike the ids above, so that an unknown count is not passed on as 0
    // attackers.
    out.attackers_count = optional_integer(item, "attackersCount");
    out.href = optional_text(item, "href");
    out.total_value = optional_number(item, "totalValue").value_or(0);
    return out;
}

// No field is required: an empty object gives a battle with empty texts and zeros, while an
// element that is no object rejects the reply.
ZandrelBattle read_zandrel_battle(const json& element) {
    const json& battle = object_of(element);
    ZandrelBattle out;
    out.title = optional_text(battle, "title");
    out.href = optional_text(battle, "href");
    out.start_time = optional_text(battle, "startTime");
    out.total_kills = optional_integer(battle, "totalKills").value_or(0);
    if (const json* systems = optional_array(battle, "systems")) {
        for (const auto& s : *systems) {
            const json& system = object_of(s);
            // A system without an id is kept with id 0, so its name is not lost.
            out.systems.push_back({optional_integer(system, "id").value_or(0), optional_text(system, "name")});
        }
    }
    out.total_value = optional_number(battle, "totalValue").value_or(0);
    return out;
}

// Every element of a list through `read`, or none when the body or any element does not read.
template <class Record, class ReadAll>
std::optional<std::vector<Record>> read_body(std::string_view body, ReadAll read_all) {
    // Parse failure arrives as an empty result, not an exception, so this can stand outside the
    // try block.
    auto parsed = util::parse_reply_json(body);
    if (!parsed) return std::nullopt;
    try {
        return read_all(*parsed);
    } catch (const MalformedReply&) {
        // MalformedReply has no base class, so a handler for standard exceptions would not catch
        // it. Exceptions of other types, such as running out of memory, pass through to the
        // caller.
        return std::nullopt;
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

}  // namespace

// Null elements are skipped, but an unreadable one is not: [null, kill] gives one kill, while
// [kill, {}] gives none at all, because {} lacks killmail_id.
std::optional<std::vector<ZkbKill>> read_zkb_feed(std::string_view body) {
    return read_body<ZkbKill>(body, [](const json& feed) {
        // This feed is a bare array, where the other two replies are objects that wrap their list.
        if (!feed.is_array()) throw MalformedReply{};
        std::vector<ZkbKill> kills;
        kills.reserve(feed.size());
        for (const auto& element : feed)
            if (!element.is_null()) kills.push_back(read_zkb_kill(element));
        return kills;
    });
}

// An object with no "items", or with a null one, gives an empty list. A null inside the list
// rejects the reply, unlike in read_zkb_feed.
std::optional<std::vector<ZandrelKill>> read_zandrel_kills(std::string_view body) {
    return read_body<ZandrelKill>(body, [](const json& reply) {
        std::vector<ZandrelKill> kills;
        if (const json* items = optional_array(object_of(reply), "items")) {
            kills.reserve(items->size());
            for (const auto& item : *items) kills.push_back(read_zandrel_kill(item));
        }
        return kills;
    });
}

// Follows the same rules under "recentBattles": {} reads as no battles, while {"recentBattles":
// {}} is refused because the value is not an array.
std::optional<std::vector<ZandrelBattle>> read_zandrel_overview(std::string_view body) {
    return read_body<ZandrelBattle>(body, [](const json& reply) {
        std::vector<ZandrelBattle> battles;
        if (const json* recent = optional_array(object_of(reply), "recentBattles")) {
            for (const auto& battle : *recent) battles.push_back(read_zandrel_battle(battle));
        }
        return battles;
    });
}

}  // namespace orvelle::home
