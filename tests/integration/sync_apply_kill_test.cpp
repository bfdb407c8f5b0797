// A restore over three servers killed at each of its steps: after the next start every server holds the old
// records or every server holds the new ones, and each database is whole.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "kill_steps.hpp"
#include "state/app_state.hpp"
#include "state/cache_db.hpp"
#include "sync/sync_apply.hpp"
#include "sync/sync_document.hpp"
#include "table_dump.hpp"
#include "temp_dir.hpp"

namespace orvelle::testkit {
namespace {

namespace fs = std::filesystem;
using sync::SyncJson;

constexpr std::int64_t kNow = 1'700'000'100;
const char* const kServers[] = {"serenity", "dawn", "tranquility"};

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every synchronised table of every server, and the integrity check of each database, as text.
struct Contents {
    std::map<std::string, std::string> tables;  // server → its three tables
    std::string integrity;
};

Contents contents_of(state::AppState& state) {
    Contents out;
    for (const char* key : kServers) {
        auto db = state::open_cache_db(state, key);
        EXPECT_TRUE(db.has_value()) << db.error();
        if (!db) continue;
        auto conn = (*db)->lock();
        for (const char* table : sync::kSyncTables)
            out.tables[key] += dump_rows(*conn, std::string("SELECT * FROM ") + table + " ORDER BY rowid");
        out.integrity += dump_rows(*conn, "PRAGMA integrity_check");
    }
    return out;
}

// A server's snapshot of `count` characters, a facility and a plan, all named after `tag`.
SyncJson snapshot(const std::string& tag, int count) {
    SyncJson server = {{"characters", SyncJson::array()},
                       {"facilities", {{{"id", 1}, {"name", tag + " 仓库"}, {"updated_at", 1}}}},
                       {"manufacturing_plans", {{{"id", 1}, {"product_type_id", 587}, {"runs", count}}}}};
    for (int i = 1; i <= count; ++i)
        server["characters"].push_back({{"id", i}, {"name", tag + " 人物 " + std::to_string(i)}, {"skill_planetology", i % 6},
                                        {"updated_at", 1'700'000'000 + i}});
    return server;
}

SyncJson document(const std::string& tag, int count) {
    SyncJson doc = {{"schema", 1}, {"servers", SyncJson::object()}};
    for (const char* key : kServers) doc["servers"][key] = snapshot(tag + " " + key, count);
    return doc;
}

struct SyncApplyKill : ::testing::Test {
    TempDir dir;
    util::FixedClock clock{kNow};
    fs::path data = dir / "datas";
    fs::path pristine = dir / "pristine";
    Contents before, after;

    // The old records through a restore of their own, then the data folder kept as it is with every
    // database closed; the new records' contents learnt once on a copy.
    void SetUp() override {
        {
            state::AppState state(data, core::Settings{}, clock);
            ASSERT_TRUE(sync::apply_sync_document(state, "{}", document("旧", 12).dump()).has_value());
            before = contents_of(state);
        }
        for (const auto& entry : fs::directory_iterator(data))
            if (entry.path().filename().string().starts_with("sync-backup-")) fs::remove(entry.path());
        fs::copy(data, pristine, fs::copy_options::recursive);
        {
            state::AppState state(data, core::Settings{}, clock);
            ASSERT_TRUE(sync::apply_sync_document(state, "{}", document("新", 20).dump()).has_value());
            after = contents_of(state);
        }
        reset();
        ASSERT_NE(before.tables, after.tables);
    }
    void reset() {
        fs::remove_all(data);
        fs::copy(pristine, data, fs::copy_options::recursive);
    }
    // What the data folder holds besides the databases (and their journals) and complete backups.
    std::vector<std::string> leftovers() {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(data)) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("cache_")) continue;
            if (name.starts_with("sync-backup-") && name.ends_with(".json")) {
                EXPECT_TRUE(sync::parse_sync_json(read_file(entry.path())).has_value()) << name << " is cut short";
                continue;
            }
            out.push_back(name);
        }
        return out;
    }
};

TEST_F(SyncApplyKill, AKillAtAnyStepEndsAllOldOrAllNewAfterTheNextStart) {
    const std::string payload = document("新", 20).dump();
    int old_outcomes = 0, new_outcomes = 0;
    int kills = kill_at_every_step(
        [&] {
            state::AppState state(data, core::Settings{}, clock);
            return sync::apply_sync_document(state, "{}", payload).has_value();
        },
        [&](const KillRun& run) {
            SCOPED_TRACE("killed at step " + std::to_string(run.step));
            {
                // The next start.
                state::AppState state(data, core::Settings{}, clock);
                sync::complete_interrupted_sync_apply(state);
                auto now = contents_of(state);
                EXPECT_EQ(now.integrity, "ok\nok\nok\n");
                if (now.tables == before.tables) ++old_outcomes;
                else if (now.tables == after.tables) ++new_outcomes;
                else ADD_FAILURE() << "a mix of old and new records";
                if (!run.killed) { EXPECT_EQ(now.tables, after.tables); }
            }
            EXPECT_EQ(leftovers(), std::vector<std::string>{});
            reset();
        });
    EXPECT_GE(kills, 8);  // backup, three servers, pending file written and named, three commits, its removal
    EXPECT_GT(old_outcomes, 0);
    EXPECT_GT(new_outcomes, 1);
}

TEST_F(SyncApplyKill, ANextStartWithNothingPendingChangesNothing) {
    {
        state::AppState state(data, core::Settings{}, clock);
        sync::complete_interrupted_sync_apply(state);
        EXPECT_EQ(contents_of(state).tables, before.tables);
    }
    EXPECT_EQ(leftovers(), std::vector<std::string>{});
}

TEST_F(SyncApplyKill, APendingFileLeftAfterEveryCommitNeverUndoesLaterChanges) {
    // Killed after the last commit, before its pending file went: whatever the user changes before the file is
    // looked at again stays, since every server already carries the restore's id.
    const std::string payload = document("新", 20).dump();
    bool found = false;
    kill_at_every_step(
        [&] {
            state::AppState state(data, core::Settings{}, clock);
            return sync::apply_sync_document(state, "{}", payload).has_value();
        },
        [&](const KillRun& run) {
            {
                state::AppState state(data, core::Settings{}, clock);
                if (run.killed && fs::exists(sync::pending_sync_apply_path(data)) && contents_of(state).tables == after.tables) {
                    found = true;
                    for (const char* key : kServers) {
                        auto db = state::open_cache_db(state, key);
                        ASSERT_TRUE((*db)->lock()->exec("UPDATE characters SET name = '改过' WHERE id = 1").has_value());
                    }
                    sync::complete_interrupted_sync_apply(state);
                    auto now = contents_of(state);
                    for (const char* key : kServers) {
                        SCOPED_TRACE(key);
                        EXPECT_NE(now.tables[key].find("1|改过|"), std::string::npos) << now.tables[key];
                    }
                    EXPECT_FALSE(fs::exists(sync::pending_sync_apply_path(data)));
                }
            }
            reset();
        });
    EXPECT_TRUE(found);
}

}  // namespace
}  // namespace orvelle::testkit
