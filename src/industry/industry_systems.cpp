/*
 * Answers a lookup of one solar system and a text search over all of them, both from the game's
 * public API. A search builds a list from the cost indices, the system ids and their names, keeps
 * it in a one-slot cache shared by the process, and matches the query against it. A lookup takes
 * its indices from that cache when it can, then asks for system, constellation and names in turn,
 * and fills gaps from the local star map. The cache lock guards only short reads and writes of the
 * slot, so requests run without it.
 */
#include "industry/industry_systems.hpp"

#include <algorithm>
#include <exception>
#include <limits>
#include <unordered_map>

#include "industry/answer_fields.hpp"
#include "state/app_state.hpp"
#include "state/universe_names.hpp"
#include "util/concurrently.hpp"
#include "util/text.hpp"
#include "util/error_text.hpp"
#include "util/log.hpp"

namespace orvelle::industry {
namespace {

// Returned by lock_industry_system_cache once the cache's flag is set. No function here resets
// that flag, so from then on lookups and searches on that cache both end with this error.
constexpr const char* kPoisoned = "poisoned lock: another task failed inside";

// The cost-index answer read as it streams in: the whole list of every system is some megabytes, and
// building a document of it first would double the time of a search's rebuild. Same rules as the other
// readers: required fields, strict types, other keys (whatever they hold) ignored.
class IndustrySystemsReader {
public:
    using json = nlohmann::json;

    // A null is reported as a scalar of no wanted kind, so "cost_index": null fails as a wrong
    // type and is not read as 0.
    bool null() { return scalar(Scalar::Other); }
    bool boolean(bool) { return scalar(Scalar::Other); }
    bool number_integer(json::number_integer_t v) { return integer(v); }
    // The parser reports whole numbers without a minus sign here, so ordinary ids arrive by this
    // route and not through number_integer.
    bool number_unsigned(json::number_unsigned_t v) {
        // A value above the signed 64-bit range, such as 9223372036854775808, goes on as a float:
        // still good for cost_index, refused for solar_system_id.
        if (v > static_cast<json::number_unsigned_t>(std::numeric_limits<std::int64_t>::max())) {
            number_ = static_cast<double>(v);
            return scalar(Scalar::Float);
        }
        return integer(static_cast<std::int64_t>(v));
    }
    bool number_float(json::number_float_t v, const json::string_t&) {
        number_ = v;
        return scalar(Scalar::Float);
    }
    // text_ is overwritten by each string, skipped ones included, so scalar() has to take the
    // value within the same event.
    bool string(json::string_t& v) {
        text_ = std::move(v);
        return scalar(Scalar::Text);
    }
    bool binary(json::binary_t&) { return scalar(Scalar::Other); }

    bool start_array(std::size_t) {
        // Inside an ignored value only the depth counts; at_ and key_ stay as they were until the
        // matching close brings skip_ back to 0.
        if (skip_ > 0) return ++skip_, true;
        switch (at_) {
            case At::Top: at_ = At::List; return true;
            case At::System:
                if (key_ == "cost_indices") {
                    // If the key occurs twice in one system, the later list replaces the earlier
                    // one instead of being added to it.
                    system_.cost_indices.clear();
                    at_ = At::Indices;
                    return true;
                }
                // Reached for an array under any other key of a system, which is either skipped or
                // a wrong type.
                return member_container();
            case At::Index: return member_container();
            case At::List: return fail("invalid type: expected struct RawIndustrySystem");
            case At::Indices: return fail("invalid type: expected struct RawCostIndex");
        }
        return false;
    }
    bool end_array() {
        if (skip_ > 0) return --skip_, true;
        // Only the outer list and cost_indices are tracked as arrays; others are counted by skip_.
        // Leaving any state but Indices therefore means that the outer list has ended.
        at_ = at_ == At::Indices ? At::System : At::Top;
        return true;
    }
    bool start_object(std::size_t) {
        if (skip_ > 0) return ++skip_, true;
        switch (at_) {
            case At::Top: return fail("invalid type: expected a sequence");
            case At::List:
                // The previous system was moved out in end_object, so the record needs a fresh
                // start. Without the reset of has_id_, an element lacking its id would pass on the
                // strength of the one before it.
                system_ = {};
                has_id_ = false;
                at_ = At::System;
                return true;
            case At::Indices:
                index_ = {};
                has_activity_ = has_cost_ = false;
                at_ = At::Index;
                return true;
            case At::System:
            case At::Index: return member_container();
        }
        return false;
    }
    bool key(json::string_t& key) {
        // After an index object closes, key_ still holds that object's last key. This does no
        // harm, since in JSON the next member brings its own key before its value.
        if (skip_ == 0) key_ = std::move(key);
        return true;
    }
    bool end_object() {
        if (skip_ > 0) return --skip_, true;
        if (at_ == At::Index) {
            // One entry without a required field fails the whole answer; a partly read list is not
            // handed out.
            if (!has_activity_) return fail(answer::missing("activity"));
            if (!has_cost_) return fail(answer::missing("cost_index"));
            system_.cost_indices.push_back(std::move(index_));
            at_ = At::Indices;
            return true;
        }
        // Only the id is required of a system. One without cost_indices is kept with an empty
        // list.
        if (!has_id_) return fail(answer::missing("solar_system_id"));
        systems_.push_back(std::move(system_));
        at_ = At::List;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        // The first error stays, so a syntax error cannot replace a more exact message from a
        // handler.
        if (!error_) error_ = util::json_error_text(e);
        return false;
    }

    // Callable only on an expiring reader because it moves the contents out. With an error set,
    // the systems read before it are dropped.
    Result<std::vector<RawIndustrySystem>> result() && {
        if (error_) return Err(std::move(*error_));
        return std::move(systems_);
    }

private:
    // The position in the answer. Reading
    // [{"solar_system_id":7,"cost_indices":[{"activity":"copying","cost_index":0.05}]}] goes Top,
    // List, System, Indices, Index, and back out the same way.
    enum class At { Top, List, System, Indices, Index };
    // What a value can serve as: Integer fits the id and the cost index, Float only the cost
    // index, Text only the activity, Other none of our fields.
    enum class Scalar { Integer, Float, Text, Other };

    // The false is passed on by the calling handler and makes the parser stop at once, so a bad
    // element near the start does not cost a read of the remaining megabytes.
    bool fail(std::string text) {
        error_ = std::move(text);
        return false;
    }
    bool integer(std::int64_t v) {
        // Kept in both forms because the field is not looked at yet: a cost index written as 0 or
        // 1 is an integer in JSON but is needed as a double.
        integer_ = v;
        number_ = static_cast<double>(v);
        return scalar(Scalar::Integer);
    }
    // A container where a field of ours wants a scalar is a wrong type; under any other key it is skipped.
    bool member_container() {
        if (at_ == At::System && key_ == "solar_system_id") return fail(answer::wrong_type("solar_system_id", "i64"));
        // Only an object under cost_indices gets this far; start_array takes the array case
        // itself.
        if (at_ == At::System && key_ == "cost_indices") return fail(answer::wrong_type("cost_indices", "a sequence"));
        if (at_ == At::Index && key_ == "activity") return fail(answer::wrong_type("activity", "a string"));
        if (at_ == At::Index && key_ == "cost_index") return fail(answer::wrong_type("cost_index", "f64"));
        // Counts the container just opened. For "x":[[1]] the depth runs 1, 2, 1, 0, and normal
        // reading resumes at 0.
        skip_ = 1;
        return true;
    }
    // Each scalar event ends here, after its value was put in integer_, number_ or text_. The
    // position and last key decide whether it is stored, ignored or an error.
    bool scalar(Scalar kind) {
        if (skip_ > 0) return true;
        switch (at_) {
            case At::Top: return fail("invalid type: expected a sequence");
            case At::List: return fail("invalid type: expected struct RawIndustrySystem");
            case At::Indices: return fail("invalid type: expected struct RawCostIndex");
            case At::System:
                if (key_ == "solar_system_id") {
                    // Strict on purpose of the type: 7.0 arrives as a Float and is refused as an
                    // id, though its value is whole.
                    if (kind != Scalar::Integer) return fail(answer::wrong_type("solar_system_id", "i64"));
                    system_.solar_system_id = integer_;
                    has_id_ = true;
                } else if (key_ == "cost_indices") {
                    return fail(answer::wrong_type("cost_indices", "a sequence"));
                }
                // A scalar under an unknown key lands here too and is accepted without being
                // stored, so new fields in the API's answer do no harm.
                return true;
            case At::Index:
                if (key_ == "activity") {
                    if (kind != Scalar::Text) return fail(answer::wrong_type("activity", "a string"));
                    index_.activity = std::move(text_);
                    has_activity_ = true;
                } else if (key_ == "cost_index") {
                    if (kind != Scalar::Integer && kind != Scalar::Float) return fail(answer::wrong_type("cost_index", "f64"));
                    index_.cost_index = number_;
                    has_cost_ = true;
                }
                return true;
        }
        return false;
    }

    At at_ = At::Top;
    int skip_ = 0;  // depth inside a value under a key of no interest
    std::string key_;
    // integer_, number_ and text_ carry a value from its event to scalar(). They may hold
    // leftovers of earlier values, so scalar() checks the kind before it uses one.
    std::int64_t integer_ = 0;
    double number_ = 0;
    std::string text_;
    RawIndustrySystem system_;
    RawCostIndex index_;
    // These tell an absent field from one that is really 0 or an empty text, which the default
    // values alone could not.
    bool has_id_ = false, has_activity_ = false, has_cost_ = false;
    std::vector<RawIndustrySystem> systems_;
    std::optional<std::string> error_;
};

IndustrySystemRow make_row(std::int64_t id, std::string name, const CostIndices& c) {
    // Filled by position: the order here must follow the field order of IndustrySystemRow.
    return {id, std::move(name), c.manufacturing, c.reaction, c.invention, c.copying, c.research_time, c.research_material};
}

// Shared by the search and the lookup. The lookup recognises a stored placeholder by comparing
// text, so the form must stay the same in both.
std::string placeholder_name(std::int64_t id) { return "#" + std::to_string(id); }

// Details of one system or constellation: none when the API answered with an error status or an unreadable
// body (a system it does not know reads as unknown, not as a failure); a trouble when it gave no answer at all
// (refused, cut, timed out, a server error), after which the lookup asks it nothing more.
template <class Record, class Read>
std::expected<std::optional<Record>, ApiTrouble> fetch_details(util::http::Client& client, const std::string& url,
                                                                Read read) {
    auto response = industry_fetch(client, url, kDetailsMaxBytes);
    if (!response) return std::unexpected(transport_trouble(response.error(), response.error().text));
    // Tested before the general success check, which would otherwise turn a 503 into "unknown
    // system" and let the lookup go on asking.
    if (response->status >= 500)
        return std::unexpected(status_trouble(response->status, "星系详情接口返回状态码 " + std::to_string(response->status)));
    // A 404, for example, gives an empty record and no trouble, so the lookup continues and no
    // note is written for it.
    if (!is_success(response->status)) return std::optional<Record>{};
    auto record = read(response->body);
    if (!record) return std::optional<Record>{};
    return std::optional<Record>(std::move(*record));
}

// One names POST: its names, none for an error status or an unreadable body, a trouble for no answer.
std::expected<std::optional<std::map<std::int64_t, std::string>>, ApiTrouble> post_names(
    util::http::Client& client, const std::string& url, std::span<const std::int64_t> chunk) {
    using Names = std::optional<std::map<std::int64_t, std::string>>;
    // The ids go out as a plain JSON array, such as [7,12].
    std::string body = nlohmann::json(std::vector<std::int64_t>(chunk.begin(), chunk.end())).dump();
    auto response = client.perform({.method = "POST",
                                    .url = url,
                                    .headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}},
                                    .body = std::move(body),
                                    .max_body_bytes = state::kUniverseNamesMaxBytes});
    if (!response) return std::unexpected(transport_trouble(response.error(), response.error().text));
    if (response->status >= 500)
        return std::unexpected(status_trouble(response->status, "名称接口返回状态码 " + std::to_string(response->status)));
    // A refusal leaves the ids without names but is no trouble; the callers then fall back on the
    // star map or on "#" plus the id.
    if (!is_success(response->status)) return Names{};
    return Names(state::read_universe_names(response->body));
}

// The cost-index list, or why it did not come, with the step's own text.
std::expected<std::vector<RawIndustrySystem>, ApiTrouble> fetch_cost_indices(util::http::Client& client,
                                                                              const state::EsiEndpoint& endpoint) {
    auto response = industry_fetch(client, build_industry_esi_url(endpoint, "/industry/systems/"), kCostIndicesMaxBytes);
    if (!response) return std::unexpected(transport_trouble(response.error(), "获取工业星系指数失败：" + response.error().text));
    // Unlike the detail requests, any status outside 2xx is a trouble here: this list does not
    // depend on an id, so a 404 cannot mean an unknown system.
    if (!is_success(response->status))
        return std::unexpected(status_trouble(response->status, "工业星系指数接口返回状态码 " + std::to_string(response->status)));
    auto systems = read_industry_systems(response->body);
    // NotTheFormat counts as no answer, so an unreadable list also keeps the lookup from sending
    // its detail requests.
    if (!systems) return std::unexpected(ApiTrouble{ApiTrouble::NotTheFormat, 0, "解析工业星系指数失败：" + systems.error()});
    return std::move(*systems);
}

}  // namespace

// ---- answers ----

Result<std::vector<RawIndustrySystem>> read_industry_systems(std::string_view body) {
    IndustrySystemsReader reader;
    // The last argument makes the parse strict: text after the closing bracket is an error. The
    // returned bool can be ignored because a stopped parse has left its reason in the reader.
    nlohmann::json::sax_parse(body.begin(), body.end(), &reader, nlohmann::json::input_format_t::json, true);
    return std::move(reader).result();
}

Result<RawSystem> read_system(std::string_view body) {
    auto parsed = TRY(util::parse_reply_json(body));
    TRY(answer::object(parsed, "RawSystem"));
    RawSystem system{.constellation_id = TRY(answer::i64(parsed, "constellation_id", 0))};
    // An absent security status stays unset, which the lookup can tell from a real 0.0 and fill
    // from the map. One of a wrong type fails the whole record.
    if (parsed.contains("security_status")) system.security_status = TRY(answer::f64(parsed, "security_status"));
    return system;
}

Result<RawConstellation> read_constellation(std::string_view body) {
    auto parsed = TRY(util::parse_reply_json(body));
    TRY(answer::object(parsed, "RawConstellation"));
    return RawConstellation{.region_id = TRY(answer::i64(parsed, "region_id", 0))};
}

Result<std::vector<std::int64_t>> read_system_ids(std::string_view body) {
    auto parsed = TRY(util::parse_reply_json(body));
    const auto& list = *TRY(answer::array(parsed));
    std::vector<std::int64_t> ids;
    ids.reserve(list.size());
    for (const auto& element : list) {
        auto id = util::strict_i64(element);
        // One element that is not an integer fails the whole list; the search then goes on with
        // the systems that have cost indices.
        if (!id) return Err("invalid type: expected i64");
        ids.push_back(*id);
    }
    return ids;
}

CostIndices collect_cost_indices(std::span<const RawCostIndex> indices) {
    CostIndices out;
    // Matched by activity name, so the order of entries does not matter. Unknown activities are
    // ignored, a repeated one takes its last value, and an absent one keeps the default.
    for (const auto& entry : indices) {
        const std::string& a = entry.activity;
        if (a == "manufacturing") out.manufacturing = entry.cost_index;
        else if (a == "reaction") out.reaction = entry.cost_index;
        else if (a == "invention") out.invention = entry.cost_index;
        else if (a == "copying") out.copying = entry.cost_index;
        else if (a == "researching_time_efficiency") out.research_time = entry.cost_index;
        else if (a == "researching_material_efficiency") out.research_material = entry.cost_index;
    }
    return out;
}

// ---- requests ----

Result<std::vector<RawIndustrySystem>> fetch_industry_cost_indices(util::http::Client& client,
                                                                   const state::EsiEndpoint& endpoint) {
    auto systems = fetch_cost_indices(client, endpoint);
    // Passes on only the text; whether it was a refusal or no answer at all is lost to callers of
    // this form.
    if (!systems) return Err(std::move(systems.error().text));
    return std::move(*systems);
}

std::map<std::int64_t, std::string> resolve_universe_names(util::http::Client& client,
                                                           const state::EsiEndpoint& endpoint,
                                                           std::span<const std::int64_t> ids) {
    std::map<std::int64_t, std::string> names;
    const std::string url = build_industry_esi_url(endpoint, "/universe/names/");
    // Sends the ids in runs of at most kNamesChunk. If that were 2, five ids would go out as 2, 2
    // and 1, the std::min cutting the last run short.
    for (std::size_t start = 0; start < ids.size(); start += kNamesChunk) {
        auto chunk_names = post_names(client, url, ids.subspan(start, std::min(kNamesChunk, ids.size() - start)));
        // A failed chunk is passed over and the next one still tried. Its ids are simply absent
        // from the result, so callers must expect gaps.
        if (!chunk_names || !*chunk_names) continue;
        for (auto& [id, name] : **chunk_names) names.insert_or_assign(id, std::move(name));
    }
    return names;
}

// ---- the cache ----

IndustrySystemCache& industry_system_cache() {
    // Built on first use, which the language makes thread-safe, and shared by the commands until
    // the process ends.
    static IndustrySystemCache cache;
    return cache;
}

// Blocks until the mutex is free. The count of exceptions in flight is noted so that a lock taken
// during unwinding does not mistake an older exception for one of its own.
IndustrySystemCacheLock::IndustrySystemCacheLock(IndustrySystemCache& cache)
    : cache_(&cache), guard_(cache.mutex), exceptions_at_start_(std::uncaught_exceptions()) {}

// The mutex ownership moves along, so the emptied source no longer owns a lock and its destructor
// cannot set the flag.
IndustrySystemCacheLock::IndustrySystemCacheLock(IndustrySystemCacheLock&& other) noexcept
    : cache_(other.cache_), guard_(std::move(other.guard_)), exceptions_at_start_(other.exceptions_at_start_) {}

IndustrySystemCacheLock::~IndustrySystemCacheLock() {
    // Only an exception that leaves the locked scope poisons the cache; an early return with an
    // error does not. The flag is written while the mutex is still held, as guard_ is released
    // after this body.
    if (guard_.owns_lock() && std::uncaught_exceptions() > exceptions_at_start_) cache_->poisoned = true;
}

Result<IndustrySystemCacheLock> lock_industry_system_cache(IndustrySystemCache& cache) {
    IndustrySystemCacheLock lock(cache);
    // The flag is read under the mutex that also guards its writing. On the error path the local
    // lock is released on return.
    if (lock->poisoned) return Err(kPoisoned);
    return lock;
}

std::optional<IndustrySystemRow> cached_industry_system(const IndustrySystemCache& cache, std::string_view server_id,
                                                        std::int64_t system_id) {
    // The caller must hold the cache lock. The server id is compared as exact text, and the slot's
    // age is not checked: an old list still serves the lookup, which can state its age in the
    // note.
    if (!cache.slot || cache.slot->server_id != server_id || !cache.slot->list) return std::nullopt;
    // Rows are sorted by name, not id, hence the plain scan. The row is returned as a copy that
    // outlives the lock.
    for (const auto& row : cache.slot->list->rows)
        if (row.system_id == system_id) return row;
    return std::nullopt;
}

// ---- the lookup ----

Result<IndustrySystemInfo> get_industry_system(const core::Settings& settings, std::string_view server_id,
                                               std::int64_t system_id, staticdata::MapDb* map, IndustrySystemCache& cache,
                                               const util::Clock& clock) {
    // Only an unknown server, a client that cannot be made or a poisoned cache ends the lookup
    // with an error. Failed API requests instead leave gaps that are filled or noted below.
    const auto endpoint = TRY(industry_server_esi(settings, server_id));
    auto client = TRY(industry_http_client());
    std::optional<IndustrySystemRow> cached;
    std::int64_t cached_at = 0;
    {
        // The lock lasts for this block only, long enough to copy the row and its time, so that
        // slow requests below do not hold up searches.
        auto lock = TRY(lock_industry_system_cache(cache));
        cached = cached_industry_system(cache, server_id, system_id);
        if (cached) cached_at = cache.slot->fetched_at;
    }

    IndustrySystemInfo info{.system_id = system_id};
    CostIndices indices;
    // The first request that failed, for the note; once the API gave no answer, nothing more is asked of it.
    std::optional<ApiTrouble> trouble;
    bool stopped = false, indices_failed = false;
    // Keeps the first trouble only, but any later one can still set stopped. A 404 for the cost
    // indices lets the detail requests proceed; a time-out ends them.
    auto failed = [&](ApiTrouble t) {
        stopped = stopped || t.no_answer();
        if (!trouble) trouble = std::move(t);
    };
    if (cached) {
        // By position again, in the field order of CostIndices. A cached row spares the download
        // of the whole index list.
        indices = {cached->manufacturing, cached->reaction, cached->invention,
                   cached->copying, cached->research_time, cached->research_material};
    } else if (auto systems = fetch_cost_indices(*client, endpoint); !systems) {
        failed(std::move(systems.error()));
        indices_failed = true;
    } else {
        auto found = std::find_if(systems->begin(), systems->end(),
                                  [&](const RawIndustrySystem& s) { return s.solar_system_id == system_id; });
        // A system missing from a good answer keeps the default indices, and this counts as no
        // failure.
        if (found != systems->end()) indices = collect_cost_indices(found->cost_indices);
    }

    std::int64_t constellation_id = 0, region_id = 0;
    // Collects up to three ids, system, constellation and region, so that a single POST can name
    // them all.
    std::vector<std::int64_t> ids{system_id};
    if (!stopped) {
        auto system = fetch_details<RawSystem>(
            *client, build_industry_esi_url(endpoint, "/universe/systems/" + std::to_string(system_id) + "/"), read_system);
        if (!system) failed(std::move(system.error()));
        else if (*system) {
            info.security = (*system)->security_status;
            constellation_id = (*system)->constellation_id;
        }
    }
    // Each step needs the one before: the system gives the constellation id, the constellation
    // gives the region id. Zero stands for not known and ends the chain.
    if (!stopped && constellation_id >= 1) {
        ids.push_back(constellation_id);
        auto constellation = fetch_details<RawConstellation>(
            *client, build_industry_esi_url(endpoint, "/universe/constellations/" + std::to_string(constellation_id) + "/"),
            read_constellation);
        if (!constellation) failed(std::move(constellation.error()));
        else if (*constellation) region_id = (*constellation)->region_id;
        if (region_id > 0) ids.push_back(region_id);
    }
    std::map<std::int64_t, std::string> names;
    if (!stopped) {
        // Asked even when a detail was refused; ids then holds just the system, or the system and
        // its constellation.
        auto answered = post_names(*client, build_industry_esi_url(endpoint, "/universe/names/"), ids);
        if (!answered) failed(std::move(answered.error()));
        else if (*answered) names = std::move(**answered);
    }
    const bool details_missing = stopped;  // details or names not had for want of an answer

    // A search whose names all failed caches "#" + id; that is no name, and the one just resolved wins.
    if (cached && !cached->name.empty() && cached->name != placeholder_name(system_id)) {
        info.name = cached->name;
    } else if (auto it = names.find(system_id); it != names.end()) {
        info.name = it->second;
    }
    if (constellation_id >= 1)
        if (auto it = names.find(constellation_id); it != names.end()) info.constellation_name = it->second;
    if (region_id > 0)
        if (auto it = names.find(region_id); it != names.end()) info.region_name = it->second;

    // What the game API did not tell, the star map does: a failed detail is no security 0.0 and no "#" name.
    bool from_map = false;
    // The map is opened to only when something is still blank, and this also covers refusals that
    // left no trouble behind. Each field is filled only if empty, so API values win.
    if (map && (!info.security || info.name.empty() || info.region_name.empty() || info.constellation_name.empty())) {
        auto known = find_map_system(*map, system_id);
        // A failing map is logged and otherwise treated like a system it does not hold; the lookup
        // still answers.
        if (!known) log::warn("[MAP]", "星图查询星系 " + std::to_string(system_id) + " 失败：" + known.error());
        if (known && *known) {
            const auto& m = **known;
            if (!info.security) info.security = m.security;
            if (info.name.empty()) info.name = m.name;
            if (info.region_name.empty()) info.region_name = m.region_name;
            if (info.constellation_name.empty()) info.constellation_name = m.constellation_name;
            from_map = true;
        }
    }
    // Must come after the map step: set earlier, the placeholder would look like a name and keep
    // the map's name out.
    if (info.name.empty()) info.name = placeholder_name(system_id);
    info.manufacturing = indices.manufacturing;
    info.reaction = indices.reaction;
    info.invention = indices.invention;
    info.copying = indices.copying;
    info.research_time = indices.research_time;
    info.research_material = indices.research_material;

    // Said only when the API failed: which request, and what the answer holds instead.
    if (indices_failed || details_missing) {
        std::vector<std::string> parts;
        // An index request that got no answer also sets stopped, so a 503 there puts both this
        // part and the next in the note.
        if (indices_failed) parts.push_back("费用指数未取到，按未计入处理（制造费不计入）");
        if (details_missing)
            parts.push_back(from_map ? "未取到的星系名称、安全等级与星域取自本地星图" : "未取到的星系名称、安全等级与星域暂缺");
        if (cached && details_missing) {
            // A clock set back would give a negative age, so it is held at 0. An age of 1000 s
            // gives 16 minutes, and 45 s gives 0, worded as less than 1.
            const std::int64_t minutes = std::max<std::int64_t>(0, clock.now_unix() - cached_at) / 60;
            parts.push_back("费用指数沿用 " + (minutes < 1 ? std::string("不到 1") : std::to_string(minutes)) +
                            " 分钟前星系搜索取得的数据");
        }
        // trouble is certain to be set here: both conditions that lead into this block become true
        // only through failed().
        std::string note = industry_trouble_lead(endpoint.base_url, *trouble) + "：";
        for (std::size_t i = 0; i < parts.size(); ++i) note += (i ? "；" : "") + parts[i];
        info.api_note = util::with_detail(std::move(note), trouble->text);
    }
    return info;
}

// ---- the search ----

std::size_t search_limit(std::optional<std::int64_t> limit) {
    // No limit gives 40 rows, 0 or less gives 1, and anything above 100 is cut to 100: 250 becomes
    // 100, 25 stays 25.
    if (!limit) return 40;
    if (*limit <= 0) return 1;
    return static_cast<std::size_t>(std::min<std::int64_t>(*limit, 100));
}

Result<IndustrySystemList> build_industry_system_list(util::http::Client& client, const state::EsiEndpoint& endpoint) {
    const std::string systems_url = build_industry_esi_url(endpoint, "/universe/systems/");
    // Neither request needs the other's result, so they overlap and the wait is about that of the
    // slower one. The client has to serve both at the same time.
    auto [indexed, listed] = util::run_concurrently(
        [&] { return fetch_cost_indices(client, endpoint); },
        [&] { return industry_get(client, systems_url, kSystemListMaxBytes); });
    // The cost indices are the one part the list cannot do without; failing here returns before
    // the cache is touched, so an older slot stays in place.
    if (!indexed)
        return Err(util::with_detail(industry_trouble_lead(endpoint.base_url, indexed.error()) +
                                         "：星系列表未取到，请稍后再试，或先选「常用」里的星系",
                                     indexed.error().text));

    // A failed systems list only leaves out the systems without indices.
    std::vector<std::int64_t> ids;
    if (listed && is_success(listed->status))
        if (auto read = read_system_ids(listed->body)) ids = std::move(*read);

    std::unordered_map<std::int64_t, CostIndices> by_system;
    by_system.reserve(indexed->size());
    for (const auto& system : *indexed) {
        // Should the answer name a system twice, the later element's indices win.
        by_system.insert_or_assign(system.solar_system_id, collect_cost_indices(system.cost_indices));
        // Added whether or not the systems list came, so each system with indices gets a row.
        ids.push_back(system.solar_system_id);
    }
    // std::unique drops only neighbours, so the sort must come first: 3, 1, 1 becomes 1, 3. The
    // ascending order is also what index_industry_system_rows relies on for equal names.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());

    auto names = resolve_universe_names(client, endpoint, ids);

    std::vector<IndustrySystemRow> rows;
    rows.reserve(ids.size());
    for (auto id : ids) {
        auto found = by_system.find(id);
        auto name = names.find(id);
        // Moving the name out is fine because each id occurs once. Systems without indices get
        // default ones, and unnamed systems the placeholder, so no id is lost.
        rows.push_back(make_row(id, name != names.end() ? std::move(name->second) : placeholder_name(id),
                                found != by_system.end() ? found->second : CostIndices{}));
    }
    return index_industry_system_rows(std::move(rows));
}

IndustrySystemList index_industry_system_rows(std::vector<IndustrySystemRow> rows) {
    IndustrySystemList list;
    list.rows = std::move(rows);
    // Rows come in ascending id order, so a stable sort by name leaves equal names in id order.
    std::stable_sort(list.rows.begin(), list.rows.end(),
                     [](const IndustrySystemRow& a, const IndustrySystemRow& b) { return a.name < b.name; });
    // lower_names and id_texts run parallel to rows: position i is the same system in all three.
    // They are filled after the sort, and a later reordering of rows alone would break the search.
    list.lower_names.reserve(list.rows.size());
    list.id_texts.reserve(list.rows.size());
    for (const auto& row : list.rows) {
        // Lowered once here, so that a search has to lower only its query.
        list.lower_names.push_back(util::unicode_lower(row.name));
        list.id_texts.push_back(std::to_string(row.system_id));
    }
    return list;
}

std::vector<IndustrySystemRow> match_industry_systems(const IndustrySystemList& list, std::string_view lower_query,
                                                      std::size_t limit) {
    // Holds a position instead of a row, so sorting moves small records and only the rows returned
    // are copied.
    struct Match {
        std::size_t row;
        bool prefix;
    };
    std::vector<Match> matches;
    for (std::size_t i = 0; i < list.rows.size(); ++i) {
        const std::string& name = list.lower_names[i];
        // The query must already be lower-cased. It may sit anywhere in the name or the id digits;
        // an empty one would match every row, which search_industry_systems rules out beforehand.
        if (name.find(lower_query) != std::string::npos || list.id_texts[i].find(lower_query) != std::string::npos)
            matches.push_back({i, name.starts_with(lower_query)});
    }
    std::stable_sort(matches.begin(), matches.end(), [&](const Match& a, const Match& b) {
        // Names that start with the query come first: for "ab", "Abel" goes before "Crab" whatever
        // their indices. A match on the id digits alone does not count as a prefix.
        if (a.prefix != b.prefix) return a.prefix;
        const auto& ra = list.rows[a.row];
        const auto& rb = list.rows[b.row];
        // Then the higher manufacturing index leads, 0.08 before 0.02, and after that the name
        // with fewer bytes. Full ties keep the list's name order, as the sort is stable.
        if (ra.manufacturing != rb.manufacturing) return ra.manufacturing > rb.manufacturing;
        return ra.name.size() < rb.name.size();
    });
    std::vector<IndustrySystemRow> out;
    out.reserve(std::min(limit, matches.size()));
    // The limit is applied after sorting, so it cuts the lowest-ranked matches and not merely the
    // later ones in the list.
    for (std::size_t i = 0; i < matches.size() && i < limit; ++i) out.push_back(list.rows[matches[i].row]);
    return out;
}

Result<std::vector<IndustrySystemRow>> search_industry_systems(const core::Settings& settings, std::string_view server_id,
                                                               std::string_view query, std::optional<std::int64_t> limit,
                                                               IndustrySystemCache& cache, const util::Clock& clock) {
    const std::string_view trimmed = util::trim_unicode(query);
    // A blank query returns no rows before the server id is checked, the cache locked or a request
    // sent.
    if (trimmed.empty()) return std::vector<IndustrySystemRow>{};
    const std::size_t max_rows = search_limit(limit);
    const auto endpoint = TRY(industry_server_esi(settings, server_id));
    // Read before the requests, so the list's age includes the time spent building it.
    const std::int64_t now = clock.now_unix();

    // Shared ownership keeps the list alive for matching after the lock is dropped, even if
    // another search replaces the slot meanwhile.
    std::shared_ptr<const IndustrySystemList> list;
    {
        auto lock = TRY(lock_industry_system_cache(cache));
        // The age must be strictly below the maximum, so a list exactly that old is rebuilt. The
        // list of another server does not count, however new.
        if (cache.slot && cache.slot->server_id == server_id && now - cache.slot->fetched_at < kSystemListMaxAgeSecs)
            list = cache.slot->list;
    }
    if (!list) {
        auto client = TRY(industry_http_client());
        // Built without the lock. Two searches that both find no fresh list will both build one,
        // and the later to finish stays in the slot.
        auto built = std::make_shared<const IndustrySystemList>(TRY(build_industry_system_list(*client, endpoint)));
        auto lock = TRY(lock_industry_system_cache(cache));
        // Replaces the whole slot: one server's list is kept at a time, and a search on another
        // server drops it.
        cache.slot = IndustrySystemCache::Slot{std::string(server_id), now, built};
        list = std::move(built);
    }
    return match_industry_systems(*list, util::unicode_lower(trimmed), max_rows);
}

// ---- commands ----

Result<Json> get_industry_system(core::CommandContext& ctx) {
    auto server_id = TRY(ctx.args.text("serverId"));
    auto system_id = TRY(ctx.args.i64("systemId"));
    // The server's own star map: the id text is matched as the API choice matches it.
    staticdata::MapDb* map = nullptr;
    // An unknown server id leaves the map null here and raises no error; the lookup itself then
    // reports the id.
    if (auto id = state::parse_server_id(server_id); id && ctx.states.maps)
        map = staticdata::map_for_server(*ctx.states.maps, state::server_id_text(*id));
    auto& app = ctx.app();
    return Json(TRY(get_industry_system(app.settings, server_id, system_id, map, industry_system_cache(), app.clock)));
}

Result<Json> search_industry_systems(core::CommandContext& ctx) {
    auto server_id = TRY(ctx.args.text("serverId"));
    auto query = TRY(ctx.args.text("query"));
    auto limit = TRY(ctx.args.opt_i64("limit"));
    // Negative limits are refused here, before search_limit could raise them to 1. A limit of 0
    // passes and gives one row.
    if (limit && *limit < 0)
        return Err(ctx.args.invalid_error("limit", "invalid value: integer `" + std::to_string(*limit) +
                                                       "`, expected usize"));
    auto& app = ctx.app();
    return Json(TRY(search_industry_systems(app.settings, server_id, query, limit, industry_system_cache(), app.clock)));
}

}  // namespace orvelle::industry
