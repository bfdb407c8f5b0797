/*
 * Converts the reply bodies of three killmail services into typed records. Each public reader
 * gives read_reply a lambda; read_reply parses the body, runs the lambda on the tree and turns a
 * Malformed or a JSON library exception into an error result. Inside the lambda, small field
 * helpers fetch one key at a time, with a default for an absent key and a throw for a wrong kind.
 * The record builders can therefore be plain initializers without error checks, and a failure at
 * any depth abandons the whole reply.
 */
#include "home/killmail_replies.hpp"

#include "util/strict_json.hpp"
#include "util/error_text.hpp"

namespace orvelle::home {
namespace {

using nlohmann::json;

// Thrown inside a reader with the text the detail command shows after its own prefix.
struct Malformed {
    std::string text;
};

// Never returns, so callers can dereference their value right after the check. For the key
// "quantity" and the kind "整数" the text is "字段 quantity 应为整数".
[[noreturn]] void wrong_kind(const char* key, const char* expected) {
    throw Malformed{"字段 " + std::string(key) + " 应为" + expected};
}

// Hands back the same reference it was given, so the result is valid only while the parsed tree
// lives. `what` names the culprit in the message, as in "victim 应为对象".
const json& object_of(const json& value, const char* what) {
    if (!value.is_object()) throw Malformed{std::string(what) + " 应为对象"};
    return value;
}

// A null pointer means that the key is absent. A key holding JSON null gives a real pointer, so
// callers that accept null must test for it themselves.
const json* present(const json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Present, the value must be of its kind: null is a wrong kind unless the field says otherwise.
std::int64_t i64_or(const json& object, const char* key, std::int64_t fallback) {
    const json* value = present(object, key);
    // Only an absent key gives the fallback; a value of the wrong kind is never replaced by it.
    if (!value) return fallback;
    auto number = util::strict_i64(*value);
    if (!number) wrong_kind(key, "整数");
    return *number;
}

// Absent and null both give an empty optional, while any other value that is not an integer still
// spoils the reply.
std::optional<std::int64_t> optional_i64(const json& object, const char* key) {
    const json* value = present(object, key);
    if (!value || value->is_null()) return std::nullopt;
    auto number = util::strict_i64(*value);
    if (!number) wrong_kind(key, "整数");
    return number;
}

// Tests presence first and leaves the kind check to i64_or, whose fallback of 0 is therefore never
// reached.
std::int64_t required_i64(const json& object, const char* key) {
    if (!present(object, key)) throw Malformed{"缺少字段 " + std::string(key)};
    return i64_or(object, key, 0);
}

// An absent key counts as 0, but an explicit null is a wrong kind and throws.
double number_or(const json& object, const char* key) {
    const json* value = present(object, key);
    if (!value) return 0;
    auto number = util::strict_number(*value);
    if (!number) wrong_kind(key, "数值");
    return *number;
}

// `null_is_absent` sets how strict the field is. The Zandrel fields pass true and read null as
// empty text; the killmail_time fields pass false, so a null there fails the reply.
std::string text_or(const json& object, const char* key, bool null_is_absent) {
    const json* value = present(object, key);
    if (!value || (null_is_absent && value->is_null())) return {};
    const std::string* text = util::strict_text(*value);
    if (!text) wrong_kind(key, "文本");
    return *text;
}

bool bool_or(const json& object, const char* key) {
    const json* value = present(object, key);
    if (!value) return false;
    // Only JSON true and false pass; 0 and 1 are refused.
    if (!value->is_boolean()) wrong_kind(key, "布尔值");
    return value->get<bool>();
}

// A list field: absent is empty; present, it must be an array of objects each read by `read`.
template <class Record, class Read>
std::vector<Record> list_of(const json& object, const char* key, Read read) {
    std::vector<Record> out;
    const json* value = present(object, key);
    if (!value) return out;
    // A null list is refused here as well, since only an absent key counts as empty.
    if (!value->is_array()) wrong_kind(key, "数组");
    out.reserve(value->size());
    // The first bad element throws and the records read so far are discarded. The message carries
    // the key of the list, so a number inside "items" gives "items 应为对象".
    for (const auto& element : *value) out.push_back(read(object_of(element, key)));
    return out;
}

ZkbDetailItem zkb_item(const json& o) {
    return {.item_type_id = i64_or(o, "item_type_id", 0),
            .quantity_dropped = i64_or(o, "quantity_dropped", 0),
            .quantity_destroyed = i64_or(o, "quantity_destroyed", 0),
            .flag = i64_or(o, "flag", 0)};
}

// Ids are optional because a null or missing one is accepted here; the damage must be an integer
// when present, so a null there throws.
ZkbDetailAttacker zkb_attacker(const json& o) {
    return {.character_id = optional_i64(o, "character_id"),
            .corporation_id = optional_i64(o, "corporation_id"),
            .alliance_id = optional_i64(o, "alliance_id"),
            .ship_type_id = optional_i64(o, "ship_type_id"),
            .weapon_type_id = optional_i64(o, "weapon_type_id"),
            .damage_done = i64_or(o, "damage_done", 0),
            .final_blow = bool_or(o, "final_blow")};
}

ZkbDetailKill zkb_kill(const json& o) {
    ZkbDetailKill kill;
    kill.killmail_id = required_i64(o, "killmail_id");
    kill.killmail_time = text_or(o, "killmail_time", false);
    kill.solar_system_id = i64_or(o, "solar_system_id", 0);
    // Looked up by hand because a missing victim must fail with its own message before object_of
    // checks the kind.
    const json* victim = present(o, "victim");
    if (!victim) throw Malformed{"缺少字段 victim"};
    const json& v = object_of(*victim, "victim");
    kill.victim = {.character_id = optional_i64(v, "character_id"),
                   .corporation_id = optional_i64(v, "corporation_id"),
                   .alliance_id = optional_i64(v, "alliance_id"),
                   .ship_type_id = i64_or(v, "ship_type_id", 0),
                   .damage_taken = i64_or(v, "damage_taken", 0),
                   .items = list_of<ZkbDetailItem>(v, "items", zkb_item)};
    kill.attackers = list_of<ZkbDetailAttacker>(o, "attackers", zkb_attacker);
    // An absent or null block leaves the optional empty, which tells "no values given" apart from
    // values of 0.
    if (const json* zkb = present(o, "zkb"); zkb && !zkb->is_null()) {
        const json& z = object_of(*zkb, "zkb");
        // Filled by position, so the order must match the fields of ZkbDetailMeta: total, dropped,
        // destroyed.
        kill.zkb = ZkbDetailMeta{number_or(z, "totalValue"), number_or(z, "droppedValue"), number_or(z, "destroyedValue")};
    }
    return kill;
}

// Designated initializers must follow the order of declaration, and EsiKillItem declares destroyed
// before dropped, the reverse of ZkbDetailItem.
EsiKillItem esi_item(const json& o) {
    return {.item_type_id = i64_or(o, "item_type_id", 0),
            .quantity_destroyed = i64_or(o, "quantity_destroyed", 0),
            .quantity_dropped = i64_or(o, "quantity_dropped", 0),
            .singleton = i64_or(o, "singleton", 0)};
}

// Ids are plain integers here: a missing one reads as 0, but a null one throws, unlike in
// zkb_attacker.
EsiKillAttacker esi_attacker(const json& o) {
    return {.character_id = i64_or(o, "character_id", 0),
            .corporation_id = i64_or(o, "corporation_id", 0),
            .alliance_id = i64_or(o, "alliance_id", 0),
            .ship_type_id = i64_or(o, "ship_type_id", 0),
            .weapon_type_id = i64_or(o, "weapon_type_id", 0),
            .damage_done = i64_or(o, "damage_done", 0),
            .final_blow = bool_or(o, "final_blow")};
}

// The final blow is read as an integer, not with bool_or as for the other two services; the caller
// compares it with 0.
ZandrelDetailAttacker zandrel_attacker(const json& o) {
    return {.attacker_name = text_or(o, "attacker_name", true),
            .attacker_corp_name = text_or(o, "attacker_corp_name", true),
            .attacker_alliance_name = text_or(o, "attacker_alliance_name", true),
            .attacker_ship_name = text_or(o, "attacker_ship_name", true),
            .weapon_name = text_or(o, "weapon_name", true),
            .damage_done = i64_or(o, "damage_done", 0),
            .final_blow = i64_or(o, "final_blow", 0)};
}

// `is_dropped` is an integer flag too, so a JSON boolean is not read as one.
ZandrelDetailItem zandrel_item(const json& o) {
    return {.item_name = text_or(o, "item_name", true),
            .quantity = i64_or(o, "quantity", 0),
            .is_dropped = i64_or(o, "is_dropped", 0),
            .total_value = number_or(o, "total_value")};
}

// The one place where reader exceptions become results. `read` must copy what it keeps, because
// the parsed tree is destroyed when this function returns.
template <class Out, class Read>
Result<Out> read_reply(std::string_view body, Read read) {
    auto parsed = util::parse_reply_json(body);
    if (!parsed) return Err(parsed.error());
    // Malformed carries a finished text, while an exception of the JSON library first has to be
    // turned into one.
    try {
        return read(*parsed);
    } catch (const Malformed& m) {
        return Err(m.text);
    } catch (const json::exception& e) {
        return Err(util::json_error_text(e));
    }
}

}  // namespace

Result<std::vector<std::optional<ZkbDetailKill>>> read_zkb_detail_reply(std::string_view body) {
    return read_reply<std::vector<std::optional<ZkbDetailKill>>>(body, [](const json& reply) {
        if (!reply.is_array()) throw Malformed{"回复应为数组"};
        std::vector<std::optional<ZkbDetailKill>> kills;
        kills.reserve(reply.size());
        for (const auto& element : reply) {
            // Nulls stay in the list as empty optionals, so positions match the reply: [null,
            // kill] gives two entries, the first without a value. A null is not an error; any
            // other element that is not an object is.
            if (element.is_null()) kills.emplace_back();
            else kills.emplace_back(zkb_kill(object_of(element, "killmail")));
        }
        return kills;
    });
}

Result<EsiKillDetail> read_esi_kill_detail(std::string_view body) {
    return read_reply<EsiKillDetail>(body, [](const json& reply) {
        const json& o = object_of(reply, "回复");
        EsiKillDetail detail;
        // Not required here, unlike in the zKillboard reply; a missing id reads as 0.
        detail.killmail_id = i64_or(o, "killmail_id", 0);
        detail.killmail_time = text_or(o, "killmail_time", false);
        detail.solar_system_id = i64_or(o, "solar_system_id", 0);
        // A missing victim keeps the default record of zeros and no items, but a null victim
        // reaches object_of and fails the reply.
        if (const json* victim = present(o, "victim")) {
            const json& v = object_of(*victim, "victim");
            detail.victim = {.character_id = i64_or(v, "character_id", 0),
                             .corporation_id = i64_or(v, "corporation_id", 0),
                             .alliance_id = i64_or(v, "alliance_id", 0),
                             .ship_type_id = i64_or(v, "ship_type_id", 0),
                             .damage_taken = i64_or(v, "damage_taken", 0),
                             .items = list_of<EsiKillItem>(v, "items", esi_item)};
        }
        detail.attackers = list_of<EsiKillAttacker>(o, "attackers", esi_attacker);
        return detail;
    });
}

// Reads one flat object in which the victim's fields sit beside those of the kill. Null texts
// become empty, but null numbers still fail the reply.
Result<ZandrelKillDetail> read_zandrel_kill_detail(std::string_view body) {
    return read_reply<ZandrelKillDetail>(body, [](const json& reply) {
        const json& o = object_of(reply, "回复");
        ZandrelKillDetail d;
        d.killmail_id = i64_or(o, "killmail_id", 0);
        d.killmail_time_epoch = i64_or(o, "killmail_time_epoch", 0);
        d.region_name = text_or(o, "region_name", true);
        d.system_name = text_or(o, "system_name", true);
        d.ship_name = text_or(o, "ship_name", true);
        d.victim_name = text_or(o, "victim_name", true);
        d.corporation_name = text_or(o, "corporation_name", true);
        d.alliance_name = text_or(o, "alliance_name", true);
        d.victim_damage_taken = i64_or(o, "victim_damage_taken", 0);
        d.total_value = number_or(o, "total_value");
        d.dropped_value = number_or(o, "dropped_value");
        d.destroyed_value = number_or(o, "destroyed_value");
        // Kept as the service sent it and not compared with the list below; a missing key gives 0,
        // which the caller replaces with the number of attackers read.
        d.attackers_count = i64_or(o, "attackers_count", 0);
        d.attackers = list_of<ZandrelDetailAttacker>(o, "attackers", zandrel_attacker);
        d.items = list_of<ZandrelDetailItem>(o, "items", zandrel_item);
        return d;
    });
}

}  // namespace orvelle::home
