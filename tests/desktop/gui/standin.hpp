#pragma once
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace orvelle::testkit {

// A running stand-in game client (tests/support/standin_client, built as exefile.exe). Killed at scope end.
class StandIn {
public:
    explicit StandIn(std::vector<std::string> args, std::string argv0 = "exefile.exe") {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        std::vector<std::string> all{std::move(argv0)};
        all.insert(all.end(), args.begin(), args.end());
        // These pointers lead into the strings of all, which must stay unchanged until posix_spawn
        // returns.
        std::vector<char*> argv;
        for (auto& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Both pipe ends close on exec; the copy made as descriptor 1 does not, so the child keeps
        // just its standard output.
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        int rc = posix_spawn(&pid_, ORVELLE_STANDIN_CLIENT, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        if (rc != 0) {
            ::close(out[0]);
            throw std::runtime_error("cannot start the stand-in client");
        }
        FILE* in = ::fdopen(out[0], "r");
        char* line = nullptr;
        std::size_t cap = 0;
        while (::getline(&line, &cap, in) > 0) {
            std::string text(line);
            // The number is hexadecimal: "window 1a00007" is stored as 27262983.
            if (text.rfind("window ", 0) == 0) windows_.push_back(std::stoull(text.substr(7), nullptr, 16));
            if (text.rfind("ready", 0) == 0) break;
        }
        std::free(line);
        std::fclose(in);
        if (windows_.empty()) throw std::runtime_error("the stand-in client reported no window");
    }
    ~StandIn() { stop(); }
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    void stop() {
        // Makes a second call harmless, and keeps kill() from getting -1, which would signal every
        // process it may.
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    pid_t pid() const { return pid_; }
    std::uint64_t window(std::size_t i = 0) const { return windows_.at(i); }
    const std::vector<std::uint64_t>& windows() const { return windows_; }

private:
    pid_t pid_ = -1;
    std::vector<std::uint64_t> windows_;
};

}  // namespace orvelle::testkit
