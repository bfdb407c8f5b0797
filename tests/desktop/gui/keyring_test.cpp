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
#include "sync/sync_session.hpp"
#include "temp_dir.hpp"
#include "util/json.hpp"

using namespace orvelle;
using namespace std::chrono_literals;
using orvelle::testkit::KeyringBus;
using orvelle::testkit::TempDir;

namespace {

constexpr const char* kUser = "玩家小明";

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One run of the program in browser mode on the keyring's bus and folders.
class Program {
public:
    explicit Program(const KeyringBus& bus) : bus_(bus) {}
    ~Program() { stop(); }

    bool start() {
        log_ = bus_.root() / ("program-" + std::to_string(++runs_) + ".log");
        int out = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out, 1);
        posix_spawn_file_actions_adddup2(&actions, out, 2);
        auto env = bus_.environment();
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string bin = ORVELLE_BIN, serve = "--serve", address = "127.0.0.1:0";
        char* argv[] = {bin.data(), serve.data(), address.data(), nullptr};
        int spawned = posix_spawn(&pid_, bin.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(out);
        if (spawned != 0) return false;
        for (int i = 0; i < 600; ++i) {
            std::string text = read_file(log_);
            if (auto at = text.find("http://127.0.0.1:"); at != std::string::npos) {
                auto key_at = text.find("/#key=", at);
                auto end = text.find_first_of(" \n", key_at);
                if (key_at != std::string::npos && end != std::string::npos) {
                    port_ = std::stoi(text.substr(at + 17, key_at - at - 17));
                    key_ = text.substr(key_at + 6, end - key_at - 6);
                    return true;
                }
            }
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        for (int i = 0; i < 500 && ::waitpid(pid_, &status, WNOHANG) != pid_; ++i) std::this_thread::sleep_for(20ms);
        if (::waitpid(pid_, &status, WNOHANG) == 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
        }
        pid_ = -1;
    }

    bool restart() {
        stop();
        return start();
    }

    // The answer, or the error text as an unexpected value.
    Result<Json> call(const std::string& name, const Json& args = Json::object()) const {
        httplib::Client client("127.0.0.1", port_);
        client.set_read_timeout(120, 0);
        auto res = client.Post("/ipc/" + name, httplib::Headers{{"X-Orvelle-Key", key_}}, args.dump(), "application/json");
        if (!res) return Err("no answer: " + httplib::to_string(res.error()));
        auto body = Json::parse(res->body, nullptr, false);
        if (res->status == 200) return body;
        return Err(body.is_string() ? body.get<std::string>() : res->body);
    }

    std::filesystem::path data_dir() const { return bus_.root() / "data" / "com.orvelle.desktop" / "datas"; }
    std::string logs() const {
        std::string all;
        for (int i = 1; i <= runs_; ++i) all += read_file(bus_.root() / ("program-" + std::to_string(i) + ".log"));
        return all;
    }

private:
    const KeyringBus& bus_;
    pid_t pid_ = -1;
    int port_ = 0;
    int runs_ = 0;
    std::string key_;
    std::filesystem::path log_;
};

struct Keyring : ::testing::Test {
    TempDir dir;
    KeyringBus bus{dir.path()};
    Program program{bus};

    void SetUp() override {
        ASSERT_TRUE(bus.start()) << "no gnome-keyring on a private bus";
        ASSERT_TRUE(program.start()) << program.logs();
    }

    std::string stored_token(const std::string& user = kUser) {
        return bus.secret_tool("lookup scope '" + program.data_dir().string() + "' user '" + user + "'");
    }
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
    std::string found = bus.secret_tool("search --all scope '" + program.data_dir().string() + "'", true);
    EXPECT_NE(found.find("label = Orvelle 同步令牌 · 玩家小明 · " + program.data_dir().string()), std::string::npos) << found;
    EXPECT_NE(found.find("attribute.user = 玩家小明"), std::string::npos) << found;
    EXPECT_NE(found.find("schema = com.orvelle.desktop.SyncToken"), std::string::npos) << found;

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

TEST_F(Keyring, AStalledKeyringHoldsNoOtherCommandAndAnAccountSwitchSaysWhatItCouldNotDo) {
    ASSERT_EQ(sign_in("旧账号", "token-old-1")["saved"], true);
    bus.pause_keyring();
    auto started = std::chrono::steady_clock::now();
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
    EXPECT_GT(greets, 20);
    // Far below the keyring's wait: the greets never queued behind it.
    EXPECT_LT(slowest, 2s);
    EXPECT_GE(waited, sync::kKeyringWait);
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
    EXPECT_EQ(ok("sync_signed_in_user"), Json(nullptr));
}

TEST_F(Keyring, ALockedKeyringAtStartNamesTheKeyringAndTheNextAccessAfterUnlockSignsIn) {
    ASSERT_EQ(sign_in(kUser, "token-start-1")["saved"], true);
    program.stop();
    ASSERT_TRUE(bus.lock());
    ASSERT_TRUE(program.start());

    const std::string locked = "无法从系统钥匙环读取账号 玩家小明 的令牌：系统钥匙环已锁定";
    EXPECT_EQ(program.call("sync_signed_in_user").error(), locked);
    EXPECT_EQ(program.call("sync_download").error(), locked);
    EXPECT_EQ(program.call("sync_signed_in_user").error(), locked);  // asked again, still locked

    ASSERT_TRUE(bus.restart_keyring());  // unlocked, by a new daemon
    EXPECT_EQ(ok("sync_signed_in_user"), kUser);
    EXPECT_EQ(stored_token(), "token-start-1");
}

TEST_F(Keyring, ADaemonRestartedBetweenSignInsStoresTheNewToken) {
    ASSERT_EQ(sign_in(kUser, "token-before-1")["saved"], true);
    ASSERT_TRUE(bus.restart_keyring());
    auto answer = sign_in(kUser, "token-after-2");
    EXPECT_EQ(answer["saved"], true);
    EXPECT_EQ(stored_token(), "token-after-2");
    ASSERT_TRUE(program.restart());
    EXPECT_EQ(ok("sync_signed_in_user"), kUser);
    EXPECT_EQ(stored_token(), "token-after-2");
    expect_token_nowhere("token-after-2");
}

}  // namespace
