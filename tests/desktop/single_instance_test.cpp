/*
 * Plays several starts of one application name inside a single process, each as a claim on the
 * test's own temporary directory. The first claim yields a lock object, which holds the running
 * role while it lives; a later claim yields a null pointer once its arguments and folder are
 * handed over, or an error text when nobody answers. Tests that look at the handover give the
 * first claim an Inbox callback and wait on it before they read messages. The last test covers the
 * choice of the directory alone.
 */
#include <gtest/gtest.h>

#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "shell/single_instance.hpp"
#include "temp_dir.hpp"

using namespace orvelle;
using namespace std::chrono_literals;
using orvelle::testkit::TempDir;

namespace {

// Collects what the running copy hears, for the test thread to wait on.
struct Inbox {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<shell::InstanceMessage> messages;

    shell::InstanceLock::OnMessage callback() {
        return [this](shell::InstanceMessage m) {
            // Holds the same mutex as wait_for, so a message cannot slip in between the size check
            // there and its sleep.
            std::lock_guard lock(mutex);
            messages.push_back(std::move(m));
            arrived.notify_all();
        };
    }
    // Messages that came before the call count as well, since the predicate is tested first; false
    // means the timeout passed with fewer than count.
    bool wait_for(std::size_t count, std::chrono::milliseconds timeout = 5000ms) {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, timeout, [&] { return messages.size() >= count; });
    }
};

const std::string kName = "com.orvelle.desktop";

}  // namespace

TEST(SingleInstance, LaterStartsHandTheirArgumentsToTheRunningCopy) {
    TempDir dir;
    Inbox inbox;
    auto first = shell::claim_single_instance(dir.path(), kName, {}, inbox.callback());
    ASSERT_TRUE(first.has_value()) << first.error();
    ASSERT_NE(*first, nullptr);

    // A space, non-ASCII text, an empty argument, no arguments at all and an empty folder must
    // each survive the transfer unchanged.
    const shell::InstanceMessage starts[] = {
        {{"--flag", "舰船 装配", ""}, "/home/pilot/文档"},
        {{}, ""},
    };
    for (const auto& start : starts) {
        auto later = shell::claim_single_instance(dir.path(), kName, start, nullptr);
        ASSERT_TRUE(later.has_value()) << later.error();
        EXPECT_EQ(*later, nullptr);  // this copy should end
    }
    ASSERT_TRUE(inbox.wait_for(2));
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(inbox.messages[i].args, starts[i].args);
        EXPECT_EQ(inbox.messages[i].cwd, starts[i].cwd);
    }
}

TEST(SingleInstance, KeepsLockAndSocketPrivateToTheUser) {
    TempDir dir;
    auto first = shell::claim_single_instance(dir.path(), kName, {}, nullptr);
    ASSERT_TRUE(first.has_value() && *first);
    for (const char* suffix : {".lock", ".sock"}) {
        SCOPED_TRACE(suffix);
        struct stat info{};
        ASSERT_EQ(::stat((dir / (kName + suffix)).c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
}

TEST(SingleInstance, TheNextStartRunsOnceTheFirstHasEndedEvenOverAStaleSocket) {
    TempDir dir;
    {
        // The inner scope ends the first copy, as its lock object is destroyed at the closing
        // brace.
        auto first = shell::claim_single_instance(dir.path(), kName, {}, nullptr);
        ASSERT_TRUE(first.has_value() && *first);
    }
    // A copy that crashed leaves its socket file behind.
    int stale = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, (dir / (kName + ".sock")).c_str());
    // bind creates the file and close does not remove it. It would also fail here if the first
    // copy had left its own socket at this path.
    ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(stale);

    Inbox inbox;
    auto next = shell::claim_single_instance(dir.path(), kName, {}, inbox.callback());
    ASSERT_TRUE(next.has_value()) << next.error();
    ASSERT_NE(*next, nullptr);
    auto later = shell::claim_single_instance(dir.path(), kName, {{"again"}, "/"}, nullptr);
    ASSERT_TRUE(later.has_value()) << later.error();
    EXPECT_EQ(*later, nullptr);
    EXPECT_TRUE(inbox.wait_for(1));
}

TEST(SingleInstance, ReportsARunningCopyThatCannotBeReached) {
    TempDir dir;
    // Another copy holds the lock but never listens.
    int held = ::open((dir / (kName + ".lock")).c_str(), O_RDWR | O_CREAT, 0600);
    // A flock lock belongs to the open file description, so it conflicts with a second open of the
    // same file even within one process.
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);

    auto later = shell::claim_single_instance(dir.path(), kName, {}, nullptr, 300ms);
    ASSERT_FALSE(later.has_value());
    EXPECT_TRUE(later.error().starts_with("无法联系正在运行的 Orvelle：")) << later.error();
    ::close(held);
}

TEST(SingleInstance, ASilentPeerDoesNotShutOutTheNextStart) {
    TempDir dir;
    Inbox inbox;
    auto first = shell::claim_single_instance(dir.path(), kName, {}, inbox.callback());
    ASSERT_TRUE(first.has_value() && *first);

    int silent = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, (*first)->socket_path().c_str());
    // Connects but sends nothing, and stays open until the later start has had its answer.
    ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    auto later = shell::claim_single_instance(dir.path(), kName, {{"after the silent one"}, "/"}, nullptr);
    ::close(silent);
    ASSERT_TRUE(later.has_value()) << later.error();
    EXPECT_EQ(*later, nullptr);
    ASSERT_TRUE(inbox.wait_for(1));
    EXPECT_EQ(inbox.messages[0].args, std::vector<std::string>{"after the silent one"});
}

TEST(SingleInstance, LivesInTheRuntimeFolderWhenThereIsOne) {
    TempDir runtime;
    struct Case {
        std::optional<std::string> value;
        std::filesystem::path dir;
    };
    // Only the absolute path of an existing folder is taken; unset, empty, relative and missing
    // all give the fallback.
    const Case cases[] = {
        {runtime.path().string(), runtime.path()},
        {std::nullopt, "/fallback"},
        {"", "/fallback"},
        {"relative/run", "/fallback"},
        {(runtime / "missing").string(), "/fallback"},
    };
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    // Copied into a string because setenv and unsetenv may invalidate the pointer from getenv.
    std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("<unset>"));
        if (c.value) setenv("XDG_RUNTIME_DIR", c.value->c_str(), 1);
        else unsetenv("XDG_RUNTIME_DIR");
        EXPECT_EQ(shell::instance_dir("/fallback"), c.dir);
    }
    if (saved) setenv("XDG_RUNTIME_DIR", saved->c_str(), 1);
    else unsetenv("XDG_RUNTIME_DIR");
}
