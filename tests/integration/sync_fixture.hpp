/*
 * Supplies the two ends of a sync test: an HTTP service that holds one payload in memory, and a
 * device that runs commands through a dispatcher. They are joined only by the base address given
 * to the device and the token both use, so a device with an empty base can serve tests that stay
 * local. Tests can also go past the commands and work on a server's database directly, to plant
 * records before a call and compare them after it.
 */
#pragma once
// The sync commands through the dispatcher, over real state databases in a fresh data folder and a stand-in
// sync service on 127.0.0.1 that checks the bearer token, keeps what is posted and hands it back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "app/command_table.hpp"
#include "command_calls.hpp"
#include "core/dispatcher.hpp"
#include "mock_server.hpp"
#include "state/app_state.hpp"
#include "state/cache_db.hpp"
#include "sync/sync_document.hpp"
#include "table_dump.hpp"
#include "temp_dir.hpp"
#include "util/worker_pool.hpp"

namespace orvelle::testkit {

// Used by both authorised and sign_in, so a signed-in device and the service agree on it.
inline constexpr const char* kSyncToken = "tok-3f9a1c77e0b2d4c6";

// Handlers run on the HTTP server's threads while the test runs on its own, so the stored fields
// are accessed under the mutex. Both routes are registered before the server starts.
class SyncServiceMock {
public:
    SyncServiceMock() {
        server.get("/api/sync", [this](const httplib::Request& req, httplib::Response& res) {
            if (!authorised(req, res)) return;
            std::lock_guard lock(mutex);
            nlohmann::json out = {{"ok", true}, {"payload", stored_payload}};
            // Before the first upload the answer has an empty payload and neither a time nor a
            // device.
            if (!stored_payload.empty()) out["updated_at"] = updated_at, out["device_id"] = stored_device;
            res.set_content(out.dump(), "application/json; charset=UTF-8");
        });
        server.post("/api/sync", [this](const httplib::Request& req, httplib::Response& res) {
            if (!authorised(req, res)) return;
            // With exceptions turned off, bad JSON gives a discarded value, which is_object
            // rejects. That check must come first, since indexing a value that is no object by key
            // can throw; a key missing from an object reads as null and fails is_string.
            auto body = nlohmann::json::parse(req.body, nullptr, false);
            if (!body.is_object() || !body["payload"].is_string() || !body["device_id"].is_string()) {
                res.status = 400;
                res.set_content(R"({"ok":false,"error":"请求格式错误"})", "application/json; charset=UTF-8");
                return;
            }
            std::lock_guard lock(mutex);
            stored_payload = body["payload"].get<std::string>();
            stored_device = body["device_id"].get<std::string>();
            // Each accepted upload moves the time on by a minute, so the first reports
            // 1,700,000,060 and successive uploads can be told apart.
            updated_at += 60;
            nlohmann::json out = {{"ok", true}, {"updated_at", updated_at}, {"bytes", stored_payload.size()}};
            res.set_content(out.dump(), "application/json; charset=UTF-8");
        });
        server.start();
    }
    // On a mismatch this fills in the whole 401 answer itself, so a handler only has to return
    // when it gets false.
    bool authorised(const httplib::Request& req, httplib::Response& res) {
        if (req.get_header_value("Authorization") == std::string("Bearer ") + kSyncToken) return true;
        res.status = 401;
        res.set_content(R"({"ok":false,"error":"登录已失效，请重新登录"})", "application/json; charset=UTF-8");
        return false;
    }
    // Returns a copy made under the lock, which stays valid while later uploads replace the stored
    // text.
    std::string payload() {
        std::lock_guard lock(mutex);
        return stored_payload;
    }

    MockServer server;
    std::mutex mutex;
    std::string stored_payload, stored_device;
    std::int64_t updated_at = 1'700'000'000;
};

// One data folder with its state, dispatcher and commands.
struct SyncDevice : CommandCalls<SyncDevice> {
    SyncDevice(const std::filesystem::path& dir, const std::string& sync_base, const util::Clock& clock) {
        // The tests never touch the user's own keyring: without a session bus the token stays in memory.
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        core::Settings settings;
        settings.sync_base = sync_base;
        states.app = std::make_shared<state::AppState>(dir, settings, clock);
        dispatcher = std::make_unique<core::Dispatcher>(states, hooks, pool, app::command_table());
    }
    state::AppState& state() { return *states.app; }
    void sign_in() { ok("sync_sign_in", {{"user", "pilot"}, {"token", kSyncToken}}); }

    // Throws when the database cannot be opened, so callers can use the result without checking
    // it.
    std::shared_ptr<state::CacheDb> db(const std::string& key) {
        auto opened = state::open_cache_db(state(), key);
        if (!opened) throw std::runtime_error(opened.error());
        return *opened;
    }
    void sql(const std::string& key, const std::string& text) {
        // The shared pointer is held in a local so the database outlives the lock; conn is
        // declared later and is therefore released first.
        auto keep = db(key);
        auto conn = keep->lock();
        auto done = conn->exec(text);
        // A failed assertion returns from this helper only; the calling test is marked failed but
        // goes on.
        ASSERT_TRUE(done.has_value()) << done.error() << " in: " << text;
    }
    // Rows of a table as text, in rowid order, to compare before and after.
    std::string dump(const std::string& key, const std::string& table) {
        auto keep = db(key);
        // The lock is a temporary that lasts until dump_rows has returned, so the rows are read
        // under it.
        return dump_rows(*keep->lock(), "SELECT * FROM " + table + " ORDER BY rowid");
    }
    std::vector<std::filesystem::path> backups() {
        std::vector<std::filesystem::path> out;
        std::error_code ec;
        // With the error code, a folder that cannot be opened gives an empty list instead of an
        // exception.
        for (const auto& entry : std::filesystem::directory_iterator(state().data_dir, ec))
            if (entry.path().filename().string().rfind("sync-backup-", 0) == 0) out.push_back(entry.path());
        // Directory order is unspecified, so sorting makes the positions in the list repeatable.
        std::sort(out.begin(), out.end());
        return out;
    }

    core::SharedStates states;
    core::ShellHooks hooks;
    util::WorkerPool pool{2};
    // Declared last so that it is destroyed first, before the states, hooks and pool it was built
    // from.
    std::unique_ptr<core::Dispatcher> dispatcher;
};

}  // namespace orvelle::testkit
