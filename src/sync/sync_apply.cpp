#include "sync/sync_apply.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "state/app_state.hpp"
#include "state/cache_db.hpp"
#include "state/server_profile.hpp"
#include "sync/sync_document.hpp"
#include "util/crash_points.hpp"
#include "util/durable_file.hpp"
#include "util/log.hpp"
#include "util/random.hpp"
#include "util/strict_json.hpp"
#include "util/stop_signal.hpp"

// A restore replaces records in three databases, and SQLite's WAL journal makes a transaction atomic in one
// file only. So the three transactions are written and held open together, and the restore is decided by one
// durable file beside the databases, the pending file (a fresh id and the snapshots). The transactions commit
// after it, each also storing the id in its database's meta table, and the file is removed last.
// A kill before the pending file exists leaves every transaction uncommitted: all old. A kill after it leaves
// the file, and the next start imports its snapshots into every server that does not yet carry its id: all new.
// Importing is a pure function of the snapshot, so completing it twice changes nothing.

namespace orvelle::sync {
namespace fs = std::filesystem;

namespace {

constexpr const char* kPendingName = "sync-apply.pending.json";
constexpr const char* kBackupPrefix = "sync-backup-";
constexpr const char* kReadApplied = "SELECT value FROM meta WHERE key = 'sync_apply_id'";
constexpr const char* kWriteApplied = "INSERT OR REPLACE INTO meta (key, value) VALUES ('sync_apply_id', ?1)";

std::string hex_id(std::size_t bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (auto b : util::os_random_bytes(bytes)) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}

// Backups are never replaced and never seen half written: the text is written whole under a temporary name
// and flushed, then linked to the first free name ("-2", "-3", … when taken), which fails rather than
// replaces. A temporary file a kill leaves is removed at the next start.
Result<fs::path> write_new_backup(const fs::path& wanted, std::string_view bytes) {
    const fs::path temp = wanted.parent_path() / ("." + wanted.filename().string() + "." + hex_id(6) + ".tmp");
    TRY(util::write_flushed_file(temp, bytes, true));
    const std::string stem = wanted.stem().string(), ext = wanted.extension().string();
    auto published = util::publish_new_file(temp, [&](int n) {
        return n == 1 ? wanted : wanted.parent_path() / (stem + "-" + std::to_string(n) + ext);
    });
    if (!published) {
        ::unlink(temp.c_str());
        return Err(published.error().empty() ? std::string(std::strerror(EEXIST)) : published.error());
    }
    return *published;
}

Result<bool> carries_id(util::sqlite::Database& conn, const std::string& id) {
    auto stmt = TRY(conn.prepare(kReadApplied));
    return TRY(stmt.step()) && stmt.text(0) == id;
}

// One server's new tables and the id of the restore, inside the caller's transaction.
Result<SyncImportCounts> import_with_id(util::sqlite::Database& conn, const SyncJson& snapshot, const std::string& id) {
    auto counts = TRY(import_sync_tables(conn, snapshot));
    auto stmt = TRY(conn.prepare(kWriteApplied));
    TRY(stmt.bind(1, id).run());
    return counts;
}

struct Target {
    std::string key;
    const SyncJson* snapshot = nullptr;
    std::shared_ptr<state::CacheDb> db;
};

// Every server of the pending file that does not carry its id gets its snapshot, one transaction each; the
// file goes once all do. False: there was nothing pending.
Result<bool> complete_pending(state::AppState& state) {
    const fs::path path = pending_sync_apply_path(state.data_dir);
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) return false;
    std::string text;
    {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0) return Err("读不到待完成的云端恢复：" + std::string(std::strerror(errno)));
        char buffer[64 * 1024];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) != 0;) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                ::close(fd);
                return Err("读不到待完成的云端恢复：" + std::string(std::strerror(errno)));
            }
            text.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(fd);
    }
    auto pending = parse_sync_json(text);
    if (!pending || !pending->is_object() || !(*pending)["id"].is_string() || !(*pending)["servers"].is_object())
        return Err("待完成的云端恢复记录已损坏：" + path.string());
    const std::string id = (*pending)["id"].get<std::string>();
    const SyncJson& servers = (*pending)["servers"];
    for (const auto& profile : state::server_profiles(state.settings)) {
        auto member = servers.find(profile.sde_tag);
        if (member == servers.end()) continue;
        auto db = TRY(state::open_cache_db(state, profile.sde_tag));
        auto conn = db->lock();
        util::sqlite::Transaction tx(*conn, true);
        TRY(tx.begun());
        if (TRY(carries_id(*conn, id))) continue;
        TRY(import_with_id(*conn, *member, id));
        TRY(tx.commit());
        util::crash_point();
    }
    TRY(util::remove_file_durably(path));
    return true;
}

}  // namespace

void to_json(Json& j, const SyncApplyResult& r) {
    j = Json::object();
    j["backup"] = r.backup;
    j["servers"] = r.servers;
    j["characters"] = r.characters;
    j["facilities"] = r.facilities;
    j["plans"] = r.plans;
}

fs::path pending_sync_apply_path(const fs::path& data_dir) { return data_dir / kPendingName; }

Result<SyncApplyResult> apply_sync_document(state::AppState& state, std::string_view local_text,
                                            std::string_view payload_text) {
    TRY(util::stop_point(0));
    auto document = parse_sync_json(payload_text);
    if (!document) {
        TRY(util::stop_point(0));  // cut short by a quit: said as such, not as a bad document
        return Err("云端备份格式错误");
    }
    auto schema = document->is_object() ? document->find("schema") : document->end();
    if (!document->is_object() || schema == document->end() || util::strict_i64(*schema) != 1)
        return Err("云端备份版本不兼容，请升级客户端");
    auto servers = document->find("servers");
    if (servers == document->end() || !servers->is_object()) return Err("云端备份缺少服务器数据");
    auto local = TRY(parse_local_json(local_text));
    TRY(util::stop_point(0));
    // One restore at a time: a second one must neither interleave its servers nor remove this one's pending file.
    static std::mutex one_at_a_time;
    std::lock_guard serial(one_at_a_time);
    auto current = TRY(export_sync_servers(state));

    SyncJson backup = SyncJson::object();
    backup["created_at"] = now_unix_seconds(state);
    backup["local"] = std::move(local);
    backup["schema"] = 1;
    backup["servers"] = std::move(current);
    auto backup_path = write_new_backup(sync_backup_path(state),
                                        backup.dump(2, ' ', false, SyncJson::error_handler_t::replace));
    if (!backup_path) return Err("写备份失败：" + backup_path.error());
    util::crash_point();
    TRY(util::stop_point(0));

    std::vector<Target> targets;
    for (const auto& profile : state::server_profiles(state.settings)) {
        auto member = servers->find(profile.sde_tag);
        if (member == servers->end()) continue;
        if (!member->is_object()) return Err("同步数据格式错误");
        targets.push_back({profile.sde_tag, &*member, TRY(state::open_cache_db(state, profile.sde_tag))});
    }
    if (targets.empty()) return Err("云端备份没有可恢复的服务器数据");

    // All servers at once, locked in profile order; nothing else holds two of these locks. Declared before
    // the transactions, so a failure rolls every one back before any lock is let go.
    const std::string id = hex_id(12);
    SyncApplyResult result{.backup = backup_path->string()};
    SyncJson pending = {{"id", id}, {"servers", SyncJson::object()}};
    std::vector<state::CacheDb::Locked> conns;
    std::vector<std::unique_ptr<util::sqlite::Transaction>> txs;
    conns.reserve(targets.size());
    for (const auto& target : targets) {
        conns.push_back(target.db->lock());
        txs.push_back(std::make_unique<util::sqlite::Transaction>(*conns.back(), true));
        TRY(txs.back()->begun());
        auto counts = TRY(import_with_id(*conns.back(), *target.snapshot, id));
        result.characters += counts.characters;
        result.facilities += counts.facilities;
        result.plans += counts.plans;
        result.servers += 1;
        pending["servers"][target.key] = *target.snapshot;
        util::crash_point();
    }

    const fs::path pending_path = pending_sync_apply_path(state.data_dir);
    if (auto written = util::write_file_durably(pending_path, write_sync_json(pending)); !written)
        return Err("写入恢复记录失败：" + written.error());
    util::crash_point();

    // Decided: from here on every server ends with the new records, now or at the next start.
    std::optional<std::string> failed;
    for (auto& tx : txs) {
        if (auto committed = tx->commit(); !committed) {
            failed = committed.error();
            break;
        }
        util::crash_point();
    }
    txs.clear();
    conns.clear();
    if (failed) {
        if (auto completed = complete_pending(state); !completed) return Err(*failed);
        return result;
    }
    (void)util::remove_file_durably(pending_path);  // left behind, the next start finds every id in place
    util::crash_point();
    return result;
}

void complete_interrupted_sync_apply(state::AppState& state) {
    std::error_code ec;
    // A pending file not yet renamed into place decided nothing; a backup not yet named is incomplete.
    fs::remove(util::durable_temp_path(pending_sync_apply_path(state.data_dir)), ec);
    for (fs::directory_iterator it(state.data_dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.starts_with(std::string(".") + kBackupPrefix) && name.ends_with(".tmp")) {
            std::error_code type_ec;
            if (it->is_regular_file(type_ec)) fs::remove(it->path(), type_ec);
        }
    }
    auto completed = complete_pending(state);
    if (!completed) log::warn("[warn]", "上次中断的云端恢复未能完成，下次启动重试：" + completed.error());
    else if (*completed) log::info("[CACHE]", "已完成上次中断的云端恢复");
}

Result<Json> sync_apply(core::CommandContext& ctx) {
    auto local_text = TRY(ctx.args.text("localJson"));
    auto payload_text = TRY(ctx.args.text("payloadJson"));
    return Json(TRY(apply_sync_document(ctx.app(), local_text, payload_text)));
}

}  // namespace orvelle::sync
