/*
 * Reads, fetches and stores the Chinese names of item types. load_type_names_cn answers from the
 * cache table, fetch_names_zh asks the game API for names, and store_type_names_cn writes such
 * names back; nothing here chains the three, so the caller decides which ids to fetch and when to
 * store. Empty input returns at once in all of them, before any lock, request or statement.
 */
#include "market/type_names.hpp"

#include <limits>

#include "core/args.hpp"
#include "state/cache_db.hpp"
#include "state/esi_client.hpp"
#include "state/universe_names.hpp"
#include "util/error_text.hpp"
#include "util/json.hpp"
#include "util/text.hpp"

namespace orvelle::market {
namespace {

// The ids arrive as one JSON array in ?1, which json_each unfolds into rows, so the same cached
// statement serves a list of any length. typeof lets the reader check how SQLite really stored the
// name.
constexpr const char* kSelectNames =
    "SELECT n.type_id, n.name_cn, typeof(n.name_cn) FROM type_name_cn n "
    "WHERE n.type_id IN (SELECT value FROM json_each(?1))";
constexpr const char* kUpsertName =
    "INSERT INTO type_name_cn (type_id, name_cn, fetched_at) VALUES (?1, ?2, ?3) "
    "ON CONFLICT(type_id) DO UPDATE SET name_cn = excluded.name_cn, fetched_at = excluded.fetched_at";

}  // namespace

Result<std::unordered_map<std::int64_t, std::string>> load_type_names_cn(state::CacheDb& db,
                                                                        const std::vector<std::int64_t>& ids) {
    std::unordered_map<std::int64_t, std::string> names;
    if (ids.empty()) return names;
    auto conn = db.lock();
    auto stmt = TRY(conn->cached(kSelectNames));
    stmt->bind(1, Json(ids).dump());
    for (;;) {
        auto row = TRY(stmt->step());
        if (!row) break;
        auto kind = stmt->text(2);
        // A name stored as anything but text, NULL included, fails the whole load, whereas a blank
        // name is just left out below.
        if (kind != "text") return Err(util::column_type_error_text("Invalid column type " + kind + " at index: 0, name: name_cn"));
        auto name = stmt->text(1);
        if (!util::is_blank(name)) names.emplace(stmt->i64(0), std::move(name));
    }
    return names;
}

Result<std::vector<NameEntry>> fetch_names_zh(state::EsiClient& client, const std::vector<std::int64_t>& ids) {
    std::vector<NameEntry> names;
    if (ids.empty()) return names;
    client.rate_limit_wait();
    auto url = client.build_esi_url("/universe/names/?language=zh");
    auto response = client.client().post(url, Json(ids).dump(), {{"Content-Type", "application/json"}},
                                         state::kUniverseNamesMaxBytes);
    if (!response) return Err("物品名称查询失败：" + response.error());
    if (response->status < 200 || response->status > 299) return names;

    auto parsed = util::parse_json(response->body);
    if (!parsed) return Err("物品名称解析失败：" + parsed.error());
    const Json& body = *parsed;
    if (!body.is_array())
        return Err("物品名称解析失败：invalid type: " + core::describe_json_value(body) + ", expected a sequence");
    for (const auto& element : body) {
        if (!element.is_object()) continue;
        auto id = element.find("id");
        auto name = element.find("name");
        if (id == element.end() || name == element.end() || !name->is_string()) continue;
        if (!id->is_number_integer()) continue;
        // The JSON library keeps large positive numbers as unsigned; above the signed maximum, the
        // conversion below would turn them into negative ids. Such an entry is skipped like the
        // other malformed ones, and the rest of the reply is kept.
        if (id->is_number_unsigned() && id->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            continue;
        auto trimmed = util::trim_unicode(name->get_ref<const std::string&>());
        if (trimmed.empty()) continue;
        names.push_back({id->get<std::int64_t>(), std::string(trimmed)});
    }
    return names;
}

Result<void> store_type_names_cn(util::sqlite::Database& conn, const std::vector<NameEntry>& names, std::int64_t now) {
    if (names.empty()) return {};
    auto stmt = TRY(conn.cached(kUpsertName));
    for (const auto& entry : names) {
        auto done = stmt->bind(1, entry.id).bind(2, entry.name).bind(3, now).run();
        // Reset comes before the error check, so the cached statement is ready for its next use
        // even when this row failed.
        stmt->reset();
        if (!done) return done;
    }
    return {};
}

Result<void> store_type_names_cn(state::CacheDb& db, const std::vector<NameEntry>& names, std::int64_t now) {
    if (names.empty()) return {};
    // The lock is held until the function returns, so it covers the whole transaction. An error in
    // any row returns before the commit.
    auto conn = db.lock();
    util::sqlite::Transaction tx(*conn);
    TRY(tx.begun());
    TRY(store_type_names_cn(*conn, names, now));
    return tx.commit();
}

}  // namespace orvelle::market
