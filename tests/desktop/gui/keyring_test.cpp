// The cloud sign-in against a real gnome-keyring on a private session bus: the program is started as users
// start it (browser mode, whose synchronous commands share one thread as the window's share the UI thread),
// the keyring is paused, locked and restarted under it, and what it answers is checked through secret-tool
// and a restart of the program.
#include <gtest/gtest.h>

#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <iterator>
#include <optional>
#include <thread>

#include "keyring_bus.hpp"
#include "keyring_program.hpp"
#include "sync/sync_session.hpp"
#include "temp_dir.hpp"
#include "util/json.hpp"

using namespace orvelle;
using namespace std::chrono_literals;
using orvelle::testkit::KeyringBus;
using orvelle::testkit::TempDir;

namespace {

// Each test drives the running program through its sync commands and compares three views of one
// sign-in: the command's answer, the item secret-tool finds in the keyring, and what the program
// reports after a restart. The fixture gives every test its own folder, bus and program, so no
// token carries over between tests. The keyring is paused, locked or replaced between commands,
// and secret-tool is asked only once the keyring can answer again.
constexpr const char* kUser = "玩家小明";

using orvelle::testkit::KeyringProgram;
using orvelle::testkit::read_file;

// The members are built in this order and destroyed in reverse: the bus needs the folder's path
// and the program needs the bus. Reordering them would hand a constructor an object that does not
// exist yet.
struct Keyring : ::testing::Test {
    TempDir dir;
    KeyringBus bus{dir.path()};
    KeyringProgram program{bus, ORVELLE_BIN};

    void SetUp() override {
        ASSERT_TRUE(bus.start()) << "no gnome-keyring on a private bus";
        ASSERT_TRUE(program.start()) << program.logs();
    }

    // Looks up by scope and user together, the scope being the program's data folder. An empty
    // result means the keyring holds no such item, which the tests rely on after a removal.
    std::string stored_token(const std::string& user = kUser) {
        return bus.secret_tool("lookup scope '" + program.data_dir().string() + "' user '" + user + "'");
    }
    // A failed command is recorded without ending the test, and null comes back in place of the
    // answer, so the comparisons that follow fail too instead of reading a missing value.
    Json ok(const std::string& name, const Json& args = Json::object()) {
        auto answer = program.call(name, args);
        EXPECT_TRUE(answer.has_value()) << name << ": " << answer.error();
        return answer.value_or(Json());
    }
    Json sign_in(const std::string& user, const std::string& token) {
        return ok("sync_sign_in", {{"user", user}, {"token", token}});
    }
    // No file of the program and no line it printed holds the token.
    void expect_token_nowhere(const std::string& token) {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path() / "data" / "com.orvelle.desktop")) {
            if (!entry.is_regular_file()) continue;
            EXPECT_EQ(read_file(entry.path()).find(token), std::string::npos) << entry.path();
        }
        EXPECT_EQ(program.logs().find(token), std::string::npos);
    }
};

TEST_F(Keyring, SignInSavesTheTokenUnderALabelNamingAccountAndFolderAndARestartKeepsIt) {
    auto answer = sign_in(kUser, "token-first-1");
    EXPECT_EQ(answer["user"], kUser);
    EXPECT_EQ(answer["saved"], true);
    EXPECT_EQ(answer["note"], "令牌已保存在系统钥匙环");
    EXPECT_EQ(stored_token(), "token-first-1");
    // The query names only the scope, so the user attribute and the schema in the output come from
    // the stored item and not from the question.
    std::string found = bus.secret_tool("search --all scope '" + program.data_dir().string() + "'", true);
    EXPECT_NE(found.find("label = Orvelle 同步令牌 · 玩家小明 · " + program.data_dir().string()), std::string::npos) << found;
    EXPECT_NE(found.find("attribute.user = 玩家小明"), std::string::npos) << found;
    EXPECT_NE(found.find("schema = com.orvelle.desktop.SyncToken"), std::string::npos) << found;

    // A new process has no token in memory, so the account it names must come from what was
    // stored.
    ASSERT_TRUE(program.restart());
    EXPECT_EQ(ok("sync_signed_in_user"), kUser);

    auto out = ok("sync_sign_out");
    EXPECT_EQ(out["removed"], true);
    EXPECT_EQ(out["note"], "已退出登录");
    EXPECT_EQ(stored_token(), "");
    ASSERT_TRUE(program.restart());
    EXPECT_EQ(ok("sync_signed_in_user"), Json(nullptr));
    expect_token_nowhere("token-first-1");
}

TEST_F(Keyring, AnAccountSwitchRemovesThePreviousAccountsItem) {
    ASSERT_EQ(sign_in("旧账号", "token-old-1")["saved"], true);
    auto answer = sign_in(kUser, "token-new-2");
    EXPECT_EQ(answer["saved"], true);
    // The answer reports the old account's removal apart from the new token's save; the reason is
    // empty when the removal worked.
    EXPECT_EQ(answer["previous"], Json({{"user", "旧账号"}, {"removed", true}, {"reason", ""}}));
    EXPECT_EQ(answer["note"], "令牌已保存在系统钥匙环");
    EXPECT_EQ(stored_token("旧账号"), "");
    EXPECT_EQ(stored_token(), "token-new-2");
    ASSERT_TRUE(program.restart());
    EXPECT_EQ(ok("sync_signed_in_user"), kUser);
}

TEST_F(Keyring, AStalledKeyringHoldsNoOtherCommandAndAnAccountSwitchSaysWhatItCouldNotDo) {
    ASSERT_EQ(sign_in("旧账号", "token-old-1")["saved"], true);
    bus.pause_keyring();
    auto started = std::chrono::steady_clock::now();
    // The call blocks until the keyring's wait runs out, so it runs on another thread and leaves
    // this one free to send greets.
    auto switching = std::async(std::launch::async, [&] { return program.call("sync_sign_in", {{"user", kUser}, {"token", "token-new-2"}}); });
    // Greets meanwhile, as the page keeps sending commands while the sign-in waits.
    std::chrono::milliseconds slowest{0};
    int greets = 0;
    while (switching.wait_for(100ms) != std::future_status::ready) {
        auto before = std::chrono::steady_clock::now();
        EXPECT_TRUE(program.call("greet", {{"name", "x"}}).has_value());
        slowest = std::max(slowest, std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before));
        ++greets;
    }
    auto waited = std::chrono::steady_clock::now() - started;
    bus.resume_keyring();
    // Each greet follows a 100 ms wait that timed out, so more than 20 of them also means the
    // sign-in was pending for over 2 s.
    EXPECT_GT(greets, 20);
    // Far below the keyring's wait: the greets never queued behind it.
    EXPECT_LT(slowest, 2s);
    EXPECT_GE(waited, sync::kKeyringWait);
    // Room for two waits, one for saving the new token and one for removing the old, plus 10 s for
    // a slow machine.
    EXPECT_LT(waited, 2 * sync::kKeyringWait + 10s);

    auto answer = switching.get();
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ((*answer)["user"], kUser);
    EXPECT_EQ((*answer)["saved"], false);
    EXPECT_EQ((*answer)["reason"], "no_answer");
    EXPECT_EQ((*answer)["previous"], Json({{"user", "旧账号"}, {"removed", false}, {"reason", "no_answer"}}));
    EXPECT_EQ((*answer)["note"], "令牌仅在本次运行中有效：系统钥匙环没有响应；原账号 旧账号 的令牌未能从系统钥匙环删除：系统钥匙环没有响应");
    // Signed in for this run, as the answer says.
    EXPECT_EQ(ok("sync_signed_in_user"), kUser);
    // The old item is still there, as the answer said; the next run follows what the keyring holds.
    EXPECT_EQ(stored_token("旧账号"), "token-old-1");
    // The paused keyring may still carry out the save once it resumes, so both outcomes are
    // accepted. If nothing was kept, the next run is signed out; it does not fall back to the old
    // account, though that token is still stored.
    const std::string kept = stored_token();
    ASSERT_TRUE(program.restart());
    EXPECT_EQ(ok("sync_signed_in_user"), kept.empty() ? Json(nullptr) : Json(kUser));
    expect_token_nowhere("token-new-2");
}

TEST_F(Keyring, ALockedKeyringAtSignInKeepsTheTokenForThisRunOnlyAndSaysSo) {
    ASSERT_TRUE(bus.lock());
    auto answer = sign_in(kUser, "token-locked-1");
    EXPECT_EQ(answer["saved"], false);
    EXPECT_EQ(answer["reason"], "locked");
    EXPECT_EQ(answer["note"], "令牌仅在本次运行中有效：系统钥匙环已锁定");
    EXPECT_EQ(ok("sync_signed_in_user"), kUser);

    ASSERT_TRUE(bus.restart_keyring());  // unlocked again
    // Read after the unlock, so an empty result shows the token was not stored late either.
    EXPECT_EQ(stored_token(), "");
    ASSERT_TRUE(program.restart());
    EXPECT_EQ(ok("sync_signed_in_user"), Json(nullptr));
    expect_token_nowhere("token-locked-1");
}

TEST_F(Keyring, ALockedKeyringAtSignOutSaysTheTokenStayedAndTheRunForgetsItAnyway) {
    ASSERT_EQ(sign_in(kUser, "token-out-1")["saved"], true);
    ASSERT_TRUE(bus.lock());
    auto out = ok("sync_sign_out");
    EXPECT_EQ(out["removed"], false);
    EXPECT_EQ(out["reason"], "locked");
    EXPECT_EQ(out["note"], "已退出登录，但令牌未能从系统钥匙环删除：系统钥匙环已锁定");
    EXPECT_EQ(ok("sync_signed_in_user"), Json(nullptr));
    EXPECT_EQ(program.call("sync_download").error(), "请先登录账号");

    ASSERT_TRUE(bus.restart_keyring());
    EXPECT_EQ(stored_token(), "token-out-1");  // as the answer said
    ASSERT_TRUE(program.restart());
    // The token is still in the keyring, yet the new run stays signed out: a sign-out outlasts the
    // run even when the item could not be removed.
    EXPECT_EQ(ok("sync_signed_in_user"), Json(nullptr));
}

TEST_F(Keyring, ALockedKeyringAtStartNamesTheKeyringAndTheNextAccessAfterUnlockSignsIn) {
    ASSERT_EQ(sign_in(kUser, "token-start-1")["saved"], true);
    // Stopped before the lock, so the new run's first read already meets a locked keyring.
    program.stop();
    ASSERT_TRUE(bus.lock());
    ASSERT_TRUE(program.start());

    const std::string locked = "无法从系统钥匙环读取账号 玩家小明 的令牌：系统钥匙环已锁定";
    EXPECT_EQ(program.call("sync_signed_in_user").error(), locked);
    EXPECT_EQ(program.call("sync_download").error(), locked);
    EXPECT_EQ(program.call("sync_signed_in_user").error(), locked);  // asked again, still locked

    ASSERT_TRUE(bus.restart_keyring());  // unlocked, by a new daemon
    // The program was not restarted here: the same run that reported the lock must ask the keyring
    // again and get through to the new daemon.
    EXPECT_EQ(ok("sync_signed_in_user"), kUser);
    EXPECT_EQ(stored_token(), "token-start-1");
}

TEST_F(Keyring, ADaemonRestartedBetweenSignInsStoresTheNewToken) {
    ASSERT_EQ(sign_in(kUser, "token-before-1")["saved"], true);
    ASSERT_TRUE(bus.restart_keyring());
    auto answer = sign_in(kUser, "token-after-2");
    EXPECT_EQ(answer["saved"], true);
    // Both sign-ins use the same account and folder, so the lookup must give the second token, not
    // the first one left from before the daemon's restart.
    EXPECT_EQ(stored_token(), "token-after-2");
    ASSERT_TRUE(program.restart());
    EXPECT_EQ(ok("sync_signed_in_user"), kUser);
    EXPECT_EQ(stored_token(), "token-after-2");
    expect_token_nowhere("token-after-2");
}

}  // namespace
