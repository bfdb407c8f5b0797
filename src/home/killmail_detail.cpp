/*
 * Builds one display-ready KillmailDetail from a server id and a killmail id. killmail_detail
 * makes the HTTP client and picks one of three builders by server id. Each builder fetches its
 * service's reply, has the matching reader parse the body, then copies the records into the common
 * shape. The zKillboard and ESI builders receive ids and must resolve them to names before filling
 * rows, while the Zandrel builder receives names and looks type ids up instead. The name caches
 * are locals of a builder, so they last for one call.
 */
#include "home/killmail_detail.hpp"

#include <algorithm>
#include <map>

#include "home/dashboard_steps.hpp"
#include "home/killmail_replies.hpp"
#include "state/server_profile.hpp"
#include "staticdata/sde_db.hpp"
#include "util/saturating.hpp"
#include "util/text.hpp"

namespace orvelle::home {
namespace {

using util::http::Client;

using util::http::is_success;

// Item names of one call: a fight lists the same ammunition and modules many times over.
class ItemNames {
public:
    // Keeps a reference to the database, so the database must outlive this object.
    explicit ItemNames(staticdata::SdeDb& sde) : sde_(sde) {}
    // Queries the static data on the first sight of an id and answers from the map afterwards.
    // Fallback texts are stored too, so an id without a name is also looked up once. The returned
    // reference survives later calls because std::map does not move its nodes on insertion.
    const std::string& operator()(std::int64_t type_id) {
        auto it = names_.find(type_id);
        if (it == names_.end()) it = names_.emplace(type_id, item_type_name(sde_, type_id)).first;
        return it->second;
    }

private:
    staticdata::SdeDb& sde_;
    std::map<std::int64_t, std::string> names_;
};

// The type a display name stands for; 0 when the static data has none or cannot be read.
std::int64_t type_id_by_name(staticdata::SdeDb& sde, std::map<std::string, std::int64_t>& known, const std::string& name) {
    // A hit may be a stored 0, which means an earlier search for this name gave no type.
    auto it = known.find(name);
    if (it != known.end()) return it->second;
    std::int64_t id = 0;
    if (!util::is_blank(name)) {
        auto found = staticdata::find_type_by_name(sde, name);
        // The outer test covers a failed lookup and the inner one a lookup without a match; both
        // leave the id at 0.
        if (found && *found) id = (*found)->type_id;
    }
    // Misses are remembered as well, so a name repeated across many attackers is searched once.
    known.emplace(name, id);
    return id;
}

// Text that is not blank comes back as it is, without trimming; empty or whitespace-only text
// gives the fallback.
std::string text_or(const std::string& text, const char* fallback) { return util::is_blank(text) ? fallback : text; }

const util::http::Headers kAcceptJson = {{"Accept", "application/json"}};

Result<KillmailDetail> tranquility_detail(staticdata::SdeDb& sde, Client& client, const HomeHosts& hosts, std::int64_t killmail_id) {
    auto response = client.get(hosts.zkb + "/api/killID/" + std::to_string(killmail_id) + "/", kAcceptJson, kKillmailMaxBytes);
    if (!response) return Err("请求 zKillboard 失败：" + response.error());
    auto reply = read_zkb_detail_reply(response->body);
    if (!reply) return Err("解析 zKillboard 详情失败：" + reply.error());
    // The reader keeps null entries as empty optionals, so the first real killmail is taken:
    // [null, kill] gives the second entry, while [] and [null] end in the error below.
    auto first = std::find_if(reply->begin(), reply->end(), [](const auto& k) { return k.has_value(); });
    if (first == reply->end()) return Err(std::string("KM 不存在或已被删除"));
    // Refers into `reply`, which must stay alive until the detail is filled.
    const ZkbDetailKill& kill = **first;

    // One list gathers the ids of the victim, the solar system and the attackers, so a single call
    // resolves them together. Optional ids that are absent are skipped.
    std::vector<std::int64_t> ids;
    for (auto id : {kill.victim.character_id, kill.victim.corporation_id, kill.victim.alliance_id})
        if (id) ids.push_back(*id);
    ids.push_back(kill.solar_system_id);
    for (const auto& a : kill.attackers)
        for (auto id : {a.character_id, a.corporation_id, a.alliance_id})
            if (id) ids.push_back(*id);
    // std::unique removes only neighbouring duplicates, so the sort must come first: 5, 9, 5
    // becomes 5, 5, 9 and then 5, 9.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    auto names = home_resolve_names(client, hosts.global_esi, std::nullopt, ids);

    ItemNames items(sde);
    ShipNames ships(sde);
    KillmailDetail d;
    for (const auto& a : kill.attackers) {
        // An absent ship id becomes 0, which item_type_name shows as "未知物品"; the weapon below
        // takes the same path.
        auto ship = a.ship_type_id.value_or(0);
        d.attackers.push_back({.name = name_or(names, a.character_id, "未知飞行员"),
                               .corp = name_or(names, a.corporation_id, ""),
                               .alliance = name_or(names, a.alliance_id, ""),
                               .ship_type_id = ship,
                               .ship_name = items(ship),
                               .weapon_name = items(a.weapon_type_id.value_or(0)),
                               .damage = a.damage_done,
                               .final_blow = a.final_blow});
    }
    for (const auto& item : kill.victim.items) {
        // Negative counts are raised to 0 so that they cannot reduce the sum below.
        auto dropped = std::max<std::int64_t>(item.quantity_dropped, 0);
        auto destroyed = std::max<std::int64_t>(item.quantity_destroyed, 0);
        // The quantity is both parts together, held at the integer limit instead of overflowing. A
        // stack with 3 dropped and 2 destroyed gives 5 and is flagged as dropped, since one
        // dropped unit is enough here. The value stays 0 because these item records carry no
        // price.
        d.items.push_back({.name = items(item.item_type_id),
                           .quantity = util::saturating_add(dropped, destroyed),
                           .dropped_quantity = dropped,
                           .destroyed_quantity = destroyed,
                           .value = 0,
                           .dropped = item.quantity_dropped > 0});
    }
    d.killmail_id = kill.killmail_id;
    d.time = parse_rfc3339_unix(kill.killmail_time);
    // The system id went into the same lookup as the pilots, so `names` may already hold its name.
    d.system_name = system_display_name(kill.solar_system_id, names, NameOrder::EsiFirst);
    d.ship_type_id = kill.victim.ship_type_id;
    d.ship_name = ships(kill.victim.ship_type_id);
    d.victim_name = name_or(names, kill.victim.character_id, "未知飞行员");
    d.victim_corp = name_or(names, kill.victim.corporation_id, "");
    d.victim_alliance = name_or(names, kill.victim.alliance_id, "");
    d.victim_damage = kill.victim.damage_taken;
    // Without the zkb block the three values keep their default of 0.
    if (kill.zkb) {
        d.value = kill.zkb->total_value;
        d.dropped_value = kill.zkb->dropped_value;
        d.destroyed_value = kill.zkb->destroyed_value;
    }
    // This reply's record has no count of its own, so the length of the list serves.
    d.attackers_count = static_cast<std::int64_t>(kill.attackers.size());
    d.url = hosts.zkb + "/kill/" + std::to_string(kill.killmail_id) + "/";
    return d;
}

// Needs the hash as well as the id, because both are segments of the request path. Names come from
// the mirror's own host, and the region takes a separate lookup.
Result<KillmailDetail> serenity_detail(staticdata::SdeDb& sde, Client& client, const HomeHosts& hosts, std::int64_t killmail_id,
                                       const std::optional<std::string>& hash) {
    const std::string given = hash.value_or("");
    auto trimmed = util::trim_unicode(given);
    // An absent hash and one of only whitespace both stop here, before any request is sent.
    if (trimmed.empty()) return Err(std::string("缺少该 KM 的校验值（hash）：请从「晨曦击坠榜」列表中点击查看"));
    // One path segment whatever the hash holds: "/", "?" and "#" are encoded, never read as structure.
    auto url = hosts.cn_esi + "/killmails/" + std::to_string(killmail_id) + "/" + util::http::url_encode(trimmed) +
               "/?datasource=serenity";
    auto response = client.get(url, kAcceptJson, kKillmailMaxBytes);
    if (!response) return Err("请求晨曦 ESI 失败：" + response.error());
    // Tested before parsing, so a refused request is reported by its status and killmail id and
    // not as a malformed body.
    if (!is_success(response->status))
        return Err("晨曦 ESI 返回状态码 " + std::to_string(response->status) + "（KM " + std::to_string(killmail_id) + "）");
    auto kill = read_esi_kill_detail(response->body);
    if (!kill) return Err("解析晨曦 KM 详情失败：" + kill.error());

    // Absent ids are plain zeros in these records, so the list can hold zeros and duplicates. The
    // solar system is left out because its name is found without this lookup.
    std::vector<std::int64_t> ids = {kill->victim.character_id, kill->victim.corporation_id, kill->victim.alliance_id};
    for (const auto& a : kill->attackers) ids.insert(ids.end(), {a.character_id, a.corporation_id, a.alliance_id});
    auto names = home_resolve_names(client, hosts.cn_esi, std::string("serenity"), ids);
    auto region = system_region_name(client, hosts.cn_esi, kill->solar_system_id);

    ItemNames items(sde);
    ShipNames ships(sde);
    KillmailDetail d;
    // Ship and weapon ids below 1 are caught here, giving "—" and an empty text instead of the
    // helpers' own fallback names.
    for (const auto& a : kill->attackers) {
        d.attackers.push_back({.name = name_or(names, a.character_id, "未知飞行员"),
                               .corp = name_or(names, a.corporation_id, "—"),
                               .alliance = name_or(names, a.alliance_id, ""),
                               .ship_type_id = a.ship_type_id,
                               .ship_name = a.ship_type_id < 1 ? "—" : ships(a.ship_type_id),
                               .weapon_name = a.weapon_type_id < 1 ? "" : items(a.weapon_type_id),
                               .damage = a.damage_done,
                               .final_blow = a.final_blow});
    }
    for (const auto& item : kill->victim.items) {
        auto dropped = std::max<std::int64_t>(item.quantity_dropped, 0);
        auto destroyed = std::max<std::int64_t>(item.quantity_destroyed, 0);
        // The quantity is the largest of 1, the singleton field and the sum of both parts. With
        // singleton 0, 2 dropped and 3 destroyed give 5, and an item with no counts still shows 1.
        // The dropped flag is stricter than in tranquility_detail: any destroyed unit clears it,
        // so that same 2 and 3 stack is not flagged.
        d.items.push_back({.name = items(item.item_type_id),
                           .quantity = std::max({std::int64_t{1}, item.singleton, util::saturating_add(dropped, destroyed)}),
                           .dropped_quantity = dropped,
                           .destroyed_quantity = destroyed,
                           .value = 0,
                           .dropped = item.quantity_destroyed <= 0 && item.quantity_dropped > 0});
    }
    // The requested id is used because the reader allows the reply to omit its own and would then
    // give 0.
    d.killmail_id = killmail_id;
    d.time = parse_rfc3339_unix(kill->killmail_time);
    d.region_name = region ? region->region_name : "未知区域";
    // The system name comes from the known names, or else from a text built from the id.
    auto fixed = known_system_name(kill->solar_system_id);
    d.system_name = fixed ? std::string(*fixed) : unnamed_system(kill->solar_system_id);
    d.ship_type_id = kill->victim.ship_type_id;
    d.ship_name = ships(kill->victim.ship_type_id);
    d.victim_name = name_or(names, kill->victim.character_id, "未知飞行员");
    d.victim_corp = name_or(names, kill->victim.corporation_id, "");
    d.victim_alliance = name_or(names, kill->victim.alliance_id, "");
    // The three value fields keep their default of 0, since this reply's record has no prices.
    d.victim_damage = kill->victim.damage_taken;
    d.attackers_count = static_cast<std::int64_t>(kill->attackers.size());
    d.url = hosts.serenity_kb + "/killmail/" + std::to_string(killmail_id);
    return d;
}

// The reply already holds display names, so no name lookup goes over the network; only ship type
// ids are searched for in the static data.
Result<KillmailDetail> dawn_detail(staticdata::SdeDb& sde, Client& client, const HomeHosts& hosts, std::int64_t killmail_id) {
    // Serves twice: as the Referer header of the request and as the link in the finished detail.
    const auto page = hosts.zandrel + "/killmail/" + std::to_string(killmail_id);
    auto headers = kAcceptJson;
    headers.emplace_back("Referer", page);
    auto response = client.get(hosts.zandrel + "/api/killmails/" + std::to_string(killmail_id), headers, kKillmailMaxBytes);
    if (!response) return Err("请求 Zandrel 详情失败：" + response.error());
    if (!is_success(response->status))
        return Err("Zandrel 详情接口返回状态码 " + std::to_string(response->status) + "（KM " + std::to_string(killmail_id) + "）");
    auto kill = read_zandrel_kill_detail(response->body);
    if (!kill) return Err("解析 Zandrel 详情失败：" + kill.error());

    // Shared by the attackers and the victim's ship, so a ship name found on both sides is
    // searched once.
    std::map<std::string, std::int64_t> types;
    KillmailDetail d;
    // The ship name is copied without a fallback; when it is blank, the type id beside it is 0.
    for (const auto& a : kill->attackers) {
        d.attackers.push_back({.name = text_or(a.attacker_name, "未知飞行员"),
                               .corp = text_or(a.attacker_corp_name, "—"),
                               .alliance = text_or(a.attacker_alliance_name, "—"),
                               .ship_type_id = type_id_by_name(sde, types, a.attacker_ship_name),
                               .ship_name = a.attacker_ship_name,
                               .weapon_name = text_or(a.weapon_name, "—"),
                               .damage = a.damage_done,
                               .final_blow = a.final_blow != 0});
    }
    for (const auto& item : kill->items) {
        // The flag covers the whole stack, so the quantity goes to one side: 4 units with a flag
        // of 1 give 4 dropped and 0 destroyed. Any value other than 0 counts as dropped.
        bool dropped = item.is_dropped != 0;
        d.items.push_back({.name = text_or(item.item_name, "未知物品"),
                           .quantity = item.quantity,
                           .dropped_quantity = dropped ? item.quantity : 0,
                           .destroyed_quantity = dropped ? 0 : item.quantity,
                           .value = item.total_value,
                           .dropped = dropped});
    }
    d.killmail_id = kill->killmail_id;
    // Already a number in this reply, whereas the other two builders parse a text time.
    d.time = kill->killmail_time_epoch;
    d.region_name = kill->region_name;
    d.system_name = kill->system_name;
    d.ship_name = kill->ship_name;
    d.victim_name = kill->victim_name;
    d.victim_corp = kill->corporation_name;
    d.victim_alliance = kill->alliance_name;
    d.ship_type_id = type_id_by_name(sde, types, kill->ship_name);
    d.victim_damage = kill->victim_damage_taken;
    d.value = kill->total_value;
    d.dropped_value = kill->dropped_value;
    d.destroyed_value = kill->destroyed_value;
    // A positive count from the service wins even when it differs from the list: 40 reported with
    // 3 rows stays 40, and 0 reported with 3 rows gives 3. The attacker loop must have run before
    // this line.
    d.attackers_count = kill->attackers_count > 0 ? kill->attackers_count : static_cast<std::int64_t>(d.attackers.size());
    d.url = page;
    return d;
}

}  // namespace

std::string item_type_name(staticdata::SdeDb& sde, std::int64_t type_id) {
    if (type_id < 1) return "未知物品";
    auto type = staticdata::load_type_info(sde, type_id);
    // The order of the tests matters: each one guards the dereference in the next. A failed load,
    // an unknown type, a missing name and a blank name all fall through to the numbered text.
    if (type && *type && (*type)->name_cn && !util::is_blank(*(*type)->name_cn)) return *(*type)->name_cn;
    return "物品 #" + std::to_string(type_id);
}

Result<KillmailDetail> killmail_detail(staticdata::SdeDb& sde, std::string_view server_id, std::int64_t killmail_id,
                                       const std::optional<std::string>& hash, const HomeHosts& hosts,
                                       std::chrono::milliseconds timeout) {
    // A failure to make the client returns at once, ahead of the server id check, so it is
    // reported even for an unknown server. The client lives until this function returns, which
    // lets the builders borrow it by reference.
    auto client = TRY(home_http_client(timeout));
    if (server_id == "tranquility") return tranquility_detail(sde, *client, hosts, killmail_id);
    // The hash is passed on only here; the other two servers ignore it.
    if (server_id == "serenity") return serenity_detail(sde, *client, hosts, killmail_id, hash);
    if (server_id == "dawn") return dawn_detail(sde, *client, hosts, killmail_id);
    return Err(state::unknown_server_error(server_id));
}

}  // namespace orvelle::home
