/*
 * Runs the program's binary as a child in the bus's environment, reads the port and key from the
 * address it logs, and posts JSON commands to it over local HTTP. call() needs a start() that
 * returned true. A restart reads both values again from a new log.
 */
#pragma once
// The program in browser mode on a KeyringBus: started and restarted as users start it, its commands sent
// as the page sends them.
#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "keyring_bus.hpp"
#include "util/json.hpp"
#include "util/result.hpp"

namespace orvelle::testkit {

// A file that cannot be opened reads as an empty string, which start() treats as nothing printed
// yet.
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One run of the program in browser mode on the keyring's bus and folders.
class KeyringProgram {
public:
    KeyringProgram(const KeyringBus& bus, std::string bin) : bus_(bus), bin_(std::move(bin)) {}
    ~KeyringProgram() { stop(); }
    KeyringProgram(const KeyringProgram&) = delete;
    KeyringProgram& operator=(const KeyringProgram&) = delete;

    bool start() {
        // The first run writes program-1.log, the next program-2.log, so start() cannot pick up
        // the address of an earlier run.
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
        // Port 0 lets the system choose a free port; the real one is found in the log.
        std::string bin = bin_, serve = "--serve", address = "127.0.0.1:0";
        char* argv[] = {bin.data(), serve.data(), address.data(), nullptr};
        int spawned = posix_spawn(&pid_, bin.c_str(), &actions, nullptr, argv, envp.data());
        posix_spawn_file_actions_destroy(&actions);
        ::close(out);
        if (spawned != 0) return false;
        // Up to about 30 s: 600 rounds of 50 ms.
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
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        // The child may still be running here; stop() or the destructor ends it.
        return false;
    }

    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        for (int i = 0; i < 500 && ::waitpid(pid_, &status, WNOHANG) != pid_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Zero means still running after about 10 s. A child already reaped by the loop gives -1
        // and skips the kill.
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
        // Parsing does not throw: a body that is not JSON becomes a discarded value, and an error
        // answer then falls back to the raw text.
        auto body = Json::parse(res->body, nullptr, false);
        if (res->status == 200) return body;
        return Err(body.is_string() ? body.get<std::string>() : res->body);
    }

    std::filesystem::path data_dir() const { return bus_.root() / "data" / "com.orvelle.desktop" / "datas"; }
    std::string logs() const {
        std::string all;
        // Counts from 1 because start() raises runs_ before it names the log.
        for (int i = 1; i <= runs_; ++i) all += read_file(bus_.root() / ("program-" + std::to_string(i) + ".log"));
        return all;
    }

private:
    // Only a reference, so the bus must outlive this object.
    const KeyringBus& bus_;
    std::string bin_;
    pid_t pid_ = -1;
    int port_ = 0;
    int runs_ = 0;
    std::string key_;
    std::filesystem::path log_;
};

}  // namespace orvelle::testkit
