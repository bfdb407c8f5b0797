/*
 * Turns character ids into names and shows settings folders in the desktop's file manager. For
 * names, the cache database is asked first, the ids it cannot answer are fetched over HTTP in
 * groups of parallel requests, and the fetched names are written back together at the end. A cache
 * or network failure is not reported as an error: the id is simply absent from the result. The
 * folder command is separate and opens a path only after checking it against the permitted places.
 */
#include "eve_settings/character_names.hpp"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>
#include <utility>

#include "eve_settings/backups.hpp"
#include "eve_settings/settings_folders.hpp"
#include "state/app_state.hpp"
#include "state/cache_db.hpp"
#include "util/concurrently.hpp"
#include "util/text.hpp"
#include "util/error_text.hpp"
#include "util/open_with_desktop.hpp"


namespace orvelle::eve_settings {
namespace fs = std::filesystem;

namespace {

// A character's public record: a name, a few ids and a short biography.
constexpr std::size_t kCharacterMaxBytes = 256 * 1024;

constexpr const char* kSelectName = "SELECT name FROM eve_char_names WHERE character_id = ?1";
constexpr const char* kUpsertName =
    "INSERT INTO eve_char_names (character_id, name, fetched_at) VALUES (?1, ?2, ?3) "
    "ON CONFLICT(character_id) DO UPDATE SET name = excluded.name, fetched_at = excluded.fetched_at";

using Fetch = std::function<std::optional<std::string>(std::size_t)>;
using Names = std::vector<std::optional<std::string>>;

// The group size is a template parameter because each request becomes its own lambda argument.
// With three indices this runs fetch(0), fetch(1) and fetch(2).
template <std::size_t... I>
Names run_group(const Fetch& fetch, std::index_sequence<I...>) {
    auto results = util::run_concurrently([&fetch] { return fetch(I); }...);
    // Keeps the index order, so slot i holds the outcome of fetch(i); the caller pairs names with
    // ids by that position.
    return std::apply([](auto&... r) { return Names{std::move(r)...}; }, results);
}

// One group of up to eight requests at once, each on a thread of its own.
Names run_chunk(const Fetch& fetch, std::size_t n) {
    // The sizes below are spelled out by hand, since an index sequence needs a compile-time
    // length. A larger limit without new cases would reach the default and lose the whole group's
    // names, so the build stops here instead.
    static_assert(kNameRequestsAtOnce == 8);
    switch (n) {
        case 1: return run_group(fetch, std::make_index_sequence<1>{});
        case 2: return run_group(fetch, std::make_index_sequence<2>{});
        case 3: return run_group(fetch, std::make_index_sequence<3>{});
        case 4: return run_group(fetch, std::make_index_sequence<4>{});
        case 5: return run_group(fetch, std::make_index_sequence<5>{});
        case 6: return run_group(fetch, std::make_index_sequence<6>{});
        case 7: return run_group(fetch, std::make_index_sequence<7>{});
        case 8: return run_group(fetch, std::make_index_sequence<8>{});
        default: return {};
    }
}

// Adds to result in place. Each early return leaves the remaining ids unanswered, and the caller
// then fetches them, so an unusable cache costs requests rather than the whole call.
void look_up_stored(state::AppState& state, const std::vector<std::int64_t>& ids, Json& result) {
    auto db = state::open_current_cache(state);
    if (!db) return;
    auto conn = (*db)->lock();
    auto stmt = conn->cached(kSelectName);
    if (!stmt) return;
    for (auto id : ids) {
        (*stmt)->reset();
        (*stmt)->bind(1, id);
        auto row = (*stmt)->step();
        if (!row) return;  // a database error ends the lookup; what was found stays
        if (!*row) continue;
        std::string name = (*stmt)->text(0);
        // A blank stored name counts as not stored, so the id is fetched again and the upsert can
        // replace the row.
        if (!util::is_blank(name)) result[std::to_string(id)] = name;
    }
}

void store(state::AppState& state, const std::vector<std::pair<std::int64_t, std::string>>& names) {
    auto db = state::open_current_cache(state);
    if (!db) return;
    auto conn = (*db)->lock();
    auto stmt = conn->cached(kUpsertName);
    if (!stmt) return;
    std::int64_t now = state.clock.now_unix();
    for (const auto& [id, name] : names) {
        (*stmt)->reset();
        (*stmt)->bind(1, id).bind(2, name).bind(3, now);
        // A failed write ends the storing only; the caller's result already holds these names.
        if (!(*stmt)->run()) return;
    }
}

bool same_folder(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    // Compares the actual directories, not their spelling. An error, such as a missing folder,
    // yields false and so refuses.
    return fs::equivalent(a, b, ec);
}

}  // namespace

std::optional<std::string> fetch_character_name(util::http::Client& client, const std::string& url) {
    try {
        auto response = client.get(url, {}, kCharacterMaxBytes);
        if (!response || response->status < 200 || response->status > 299) return std::nullopt;
        auto body = util::parse_json(response->body);
        if (!body || !body->is_object()) return std::nullopt;
        auto name = body->find("name");
        if (name == body->end() || !name->is_string()) return std::nullopt;
        std::string text = name->get<std::string>();
        if (util::is_blank(text)) return std::nullopt;
        return text;
    } catch (...) {
        // An exception costs this one name and does not leave the request's lambda.
        return std::nullopt;
    }
}

Result<Json> resolve_character_names(state::AppState& state, const std::vector<std::int64_t>& ids,
                                     std::chrono::milliseconds timeout) {
    Json result = Json::object();
    look_up_stored(state, ids, result);
    std::vector<std::int64_t> missing;
    for (auto id : ids)
        if (!result.contains(std::to_string(id))) missing.push_back(id);
    if (missing.empty()) return result;

    auto endpoint = state::esi_endpoint(state.settings, state::current_server_profile(state).id);
    // Id 42 gives the base URL followed by "/characters/42/", with the datasource query appended
    // only when the endpoint has one.
    auto url_of = [&](std::int64_t id) {
        std::string url = endpoint.base_url + "/characters/" + std::to_string(id) + "/";
        if (endpoint.datasource) url += "?datasource=" + *endpoint.datasource;
        return url;
    };
    util::http::Client client({.user_agent = "Orvelle/0.36.7", .timeout = timeout});

    std::vector<std::pair<std::int64_t, std::string>> fetched;
    for (std::size_t start = 0; start < missing.size(); start += kNameRequestsAtOnce) {
        // The last group may be smaller: 19 missing ids run as 8, 8 and 3. Since start is below
        // the size, n stays within 1 to 8, as run_chunk needs.
        std::size_t n = std::min(kNameRequestsAtOnce, missing.size() - start);
        auto names = run_chunk([&](std::size_t i) { return fetch_character_name(client, url_of(missing[start + i])); }, n);
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (!names[i]) continue;
            std::int64_t id = missing[start + i];
            result[std::to_string(id)] = *names[i];
            fetched.emplace_back(id, *names[i]);
        }
    }
    if (!fetched.empty()) store(state, fetched);
    return result;
}

Result<Json> eve_settings_resolve_names(core::CommandContext& ctx) {
    auto ids = TRY(ctx.args.i64_list("ids"));
    return resolve_character_names(ctx.app(), ids);
}

Result<Json> eve_settings_open_folder(core::CommandContext& ctx) {
    auto text = TRY(ctx.args.text("path"));
    fs::path path = fs::path(text).lexically_normal();
    // A trailing separator leaves an empty filename, so "a/b/" becomes "a/b". The root itself is
    // kept.
    if (!path.has_filename() && path.has_parent_path() && path != path.root_path()) path = path.parent_path();
    struct stat st {};
    // Only existence is tested here. An existing file stays as it is and fails the directory check
    // below, while a missing path falls back one level, not further.
    fs::path folder = ::stat(path.c_str(), &st) == 0 ? path : (path.has_parent_path() ? path.parent_path() : fs::path("."));

    // Only folders the settings pages show: never a file (it would be started) nor any other place.
    auto backup = settings_backup_dir(ctx.app());
    bool allowed = false;
    std::error_code ec;
    if (fs::is_directory(folder, ec)) {
        auto root = eve_settings_root();
        // If the settings root cannot be determined, only the first alternative drops out. The
        // backup folder's parent must match exactly; its other subfolders do not qualify through
        // it.
        allowed = (root && resolve_allowed_path(*root, folder.string())) || resolve_allowed_path(backup, folder.string()) ||
                  (!fs::exists(backup, ec) && same_folder(folder, backup.parent_path()));
    }
    if (!allowed) return Err("打开目录失败：路径不在允许范围内");
    // On success this clears ec, so the check below sees no error left by the earlier calls.
    std::string target = fs::canonical(folder, ec).string();
    if (ec) return Err("打开目录失败：" + util::errno_text(ec));
    auto opened = ctx.shell.open_url ? ctx.shell.open_url(target) : util::open_with_desktop(target);
    if (!opened) return Err("打开目录失败：" + opened.error());
    return Json(nullptr);
}

}  // namespace orvelle::eve_settings
