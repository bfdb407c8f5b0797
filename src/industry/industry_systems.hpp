#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/dispatcher.hpp"
#include "core/settings.hpp"
#include "industry/industry_esi.hpp"
#include "staticdata/map_db.hpp"
#include "util/clock.hpp"
#include "util/json.hpp"

// Solar systems with their industry cost indices: the lookup of one system and the search over a
// server's whole list, which a process-wide cache keeps for half an hour.
namespace orvelle::industry {

// ---- answers of the game API ----

struct RawCostIndex {
    std::string activity;
    double cost_index = 0;
};

// One element of "/industry/systems/".
struct RawIndustrySystem {
    std::int64_t solar_system_id = 0;
    std::vector<RawCostIndex> cost_indices;  // empty when missing
};

// "/universe/systems/{id}/" and "/universe/constellations/{id}/": 0 for a missing id; a missing security is
// unknown, not 0.0.
struct RawSystem {
    std::int64_t constellation_id = 0;
    std::optional<double> security_status;
};
struct RawConstellation {
    std::int64_t region_id = 0;
};

// Each reader refuses the whole answer for one missing required field or one value of the wrong type;
// the error is the cause.
Result<std::vector<RawIndustrySystem>> read_industry_systems(std::string_view body);
Result<RawSystem> read_system(std::string_view body);
Result<RawConstellation> read_constellation(std::string_view body);
// "/universe/systems/": a list of integers.
Result<std::vector<std::int64_t>> read_system_ids(std::string_view body);

// None where the answer says nothing: an index nobody gave is unknown, never 0.
struct CostIndices {
    std::optional<double> manufacturing, reaction, invention, copying, research_time, research_material;
};
// Exact activity texts; others ignored, absent ones unknown, the last of a repeated activity wins.
CostIndices collect_cost_indices(std::span<const RawCostIndex> indices);

// ---- requests ----

// GET "/industry/systems/": "获取工业星系指数失败：", "工业星系指数接口返回状态码 ", "解析工业星系指数失败：".
Result<std::vector<RawIndustrySystem>> fetch_industry_cost_indices(util::http::Client& client,
                                                                   const state::EsiEndpoint& endpoint);

inline constexpr std::size_t kNamesChunk = 900;
// POST "/universe/names/" in chunks of 900, one after another, ids as given (not sorted, de-duplicated
// or filtered). A chunk without a good answer is skipped silently; a later name of an id wins. Never fails.
std::map<std::int64_t, std::string> resolve_universe_names(util::http::Client& client,
                                                           const state::EsiEndpoint& endpoint,
                                                           std::span<const std::int64_t> ids);

// ---- the shared cache ----

// An index is null where the cost-index list leaves the system or its activity out.
struct IndustrySystemRow {
    std::int64_t system_id = 0;
    std::string name;
    std::optional<double> manufacturing, reaction, invention, copying, research_time, research_material;
};
ORVELLE_JSON_RECORD(IndustrySystemRow, system_id, name, manufacturing, reaction, invention, copying, research_time,
                    research_material)

// A server's full list as the search built it, with what each keystroke would otherwise recompute.
struct IndustrySystemList {
    std::vector<IndustrySystemRow> rows;   // by name bytes, then id
    std::vector<std::string> lower_names;  // Unicode lower case, row for row
    std::vector<std::string> id_texts;     // decimal ids, row for row
};

// One slot for the whole process. The mutex is held to compare and copy or to replace, never across a
// request, so a lookup never waits on a running search.
struct IndustrySystemCache {
    struct Slot {
        std::string server_id;  // exactly as the filling search was given it
        std::int64_t fetched_at = 0;
        std::shared_ptr<const IndustrySystemList> list;  // never changed once stored
    };
    std::mutex mutex;
    bool poisoned = false;  // a holder of the lock left by an exception
    std::optional<Slot> slot;
};

IndustrySystemCache& industry_system_cache();

// The cache locked; an exception that leaves while it is held poisons the cache for later callers.
class IndustrySystemCacheLock {
public:
    explicit IndustrySystemCacheLock(IndustrySystemCache& cache);
    IndustrySystemCacheLock(const IndustrySystemCacheLock&) = delete;
    IndustrySystemCacheLock& operator=(const IndustrySystemCacheLock&) = delete;
    IndustrySystemCacheLock(IndustrySystemCacheLock&& other) noexcept;
    ~IndustrySystemCacheLock();
    IndustrySystemCache* operator->() const { return cache_; }

private:
    IndustrySystemCache* cache_;
    std::unique_lock<std::mutex> guard_;
    int exceptions_at_start_;
};
// "poisoned lock: another task failed inside" when a holder failed.
Result<IndustrySystemCacheLock> lock_industry_system_cache(IndustrySystemCache& cache);

// The first row of `system_id` when the slot holds exactly `server_id`, whatever its age.
std::optional<IndustrySystemRow> cached_industry_system(const IndustrySystemCache& cache, std::string_view server_id,
                                                        std::int64_t system_id);

// ---- the lookup and the search ----

// Where the game API's details fail, name, security, region and constellation come from the program's own
// star map; security is null only when neither knows the system, an index null when the list leaves it out
// or could not be had. `api_note` says, when the API could not be reached or failed, which request and what
// the answer holds instead; null when it answered.
struct IndustrySystemInfo {
    std::int64_t system_id = 0;
    std::string name;
    std::optional<double> security;
    std::string region_name;
    std::string constellation_name;
    std::optional<double> manufacturing, reaction, invention, copying, research_time, research_material;
    std::optional<std::string> api_note;
};
ORVELLE_JSON_RECORD(IndustrySystemInfo, system_id, name, security, region_name, constellation_name, manufacturing,
                    reaction, invention, copying, research_time, research_material, api_note)

// Only an unknown server, the client and a poisoned cache fail. A failed cost-index list leaves the indices
// unknown; failed details and names fall back to `map` (the server's star map, null when absent), and past it
// to unknown: null security, empty texts and "#" + id. After a request that got no answer (refused, cut,
// timed out, a server error, an unreadable index list) nothing more is asked, and `api_note` says so.
Result<IndustrySystemInfo> get_industry_system(const core::Settings& settings, std::string_view server_id,
                                                  std::int64_t system_id, staticdata::MapDb* map = nullptr,
                                                  IndustrySystemCache& cache = industry_system_cache(),
                                                  const util::Clock& clock = util::system_clock());

inline constexpr std::int64_t kSystemListMaxAgeSecs = 1800;

// No limit: 40; 0: 1; at most 100.
std::size_t search_limit(std::optional<std::int64_t> limit);

Result<std::vector<IndustrySystemRow>> search_industry_systems(const core::Settings& settings, std::string_view server_id,
                                                               std::string_view query, std::optional<std::int64_t> limit,
                                                               IndustrySystemCache& cache = industry_system_cache(),
                                                               const util::Clock& clock = util::system_clock());

// The full list of a server, fetched: cost indices and system ids at once, then the names. A failed index
// list fails it with a note that names the API and what went wrong, the step's own text as its detail.
Result<IndustrySystemList> build_industry_system_list(util::http::Client& client, const state::EsiEndpoint& endpoint);
// The list of rows given in ascending id order: sorted by name bytes (ids keep their order among equal
// names), with the lower-cased names and decimal ids the matching reads.
IndustrySystemList index_industry_system_rows(std::vector<IndustrySystemRow> rows);
// The query's matches from a list, ranked and cut to `limit`; `lower_query` already lower-cased.
std::vector<IndustrySystemRow> match_industry_systems(const IndustrySystemList& list, std::string_view lower_query,
                                                      std::size_t limit);

// Commands (the process-wide cache, the application's clock)
Result<Json> get_industry_system(core::CommandContext& ctx);
Result<Json> search_industry_systems(core::CommandContext& ctx);

}  // namespace orvelle::industry
