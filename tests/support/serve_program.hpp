#pragma once
// The program in browser mode as a user runs it: installed with its data beside it, started in folders of its
// own with its outside services on loopback, its commands sent as the page sends them.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <httplib.h>
#include <signal.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "mock_server.hpp"
#include "temp_dir.hpp"
#include "util/json.hpp"
#include "util/leave_signals.hpp"

namespace orvelle::testkit::serve_program {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

inline std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The engine's data file large enough that compressing it takes seconds: words in a random order, which
// compress about as the real file does.
inline void write_large_engine_file(const fs::path& path) {
    std::ofstream out(path, std::ios::binary);
    std::mt19937 random(7);
    const char* words[] = {"Tritanium ", "Pyerite ", "Mexallon ", "Isogen ", "Nocxium ", "Zydrine ", "Megacyte ", "Morphite "};
    std::string chunk;
    for (std::size_t written = 0; written < 48u * 1024 * 1024; written += chunk.size()) {
        chunk.clear();
        for (int i = 0; i < 4096; ++i) {
            chunk += words[random() % 8];
            chunk += std::to_string(random() % 100000);
        }
        out << chunk;
    }
}

// The installed program: the binary with its "datas" folder beside it, as a package lays it out. A copy, so
// that the folder beside it is this one and no other.
class Install {
public:
    // `program`: the built binary; `datas`: the static data to ship beside it.
    Install(const fs::path& program, const fs::path& datas) {
        fs::create_directories(dir_ / "bin" / "datas");
        fs::copy_file(program, bin());
        for (const char* name : {"sde.sqlite", "map_tq.sqlite", "map_dawn.sqlite", "fitting.sqlite", "names.dat"})
            fs::copy_file(datas / name, dir_ / "bin" / "datas" / name);
        write_large_engine_file(dir_ / "bin" / "datas" / "sde.dat");
    }
    fs::path bin() const { return dir_ / "bin" / "orvelle"; }

private:
    TempDir dir_;
};

struct Answer {
    int status = -1;  // -1: no answer (the connection was closed or failed)
    std::string body;
    std::string failure;  // why there was none
};

// A command request written whole to the program before the caller goes on (unlike a client on a thread of
// its own, which may not have connected yet), its answer read later. The connection closes after the answer.
class SentRequest {
public:
    SentRequest(int port, const std::string& key, const std::string& name, const Json& args) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
        const std::string body = args.dump();
        const std::string request = "POST /ipc/" + name + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                    "\r\nX-Orvelle-Key: " + key + "\r\nContent-Type: application/json\r\nConnection: close\r\n" +
                                    "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        std::string_view left = request;
        while (!left.empty()) {
            const auto n = ::send(fd_, left.data(), left.size(), MSG_NOSIGNAL);
            if (n <= 0) return;
            left.remove_prefix(static_cast<std::size_t>(n));
        }
        sent_ = true;
    }
    ~SentRequest() {
        if (fd_ >= 0) ::close(fd_);
    }
    SentRequest(const SentRequest&) = delete;
    SentRequest& operator=(const SentRequest&) = delete;

    bool sent() const { return sent_; }

    // What came until the program closed the connection, within `within`.
    Answer answer(std::chrono::milliseconds within) {
        std::string all;
        const auto until = Clock::now() + within;
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
            pollfd entry{.fd = fd_, .events = POLLIN, .revents = 0};
            if (left <= 0 || ::poll(&entry, 1, static_cast<int>(left)) <= 0) return {-1, {}, "no answer in time"};
            char buffer[4096];
            const auto n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n > 0) {
                all.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            break;
        }
        const auto split = all.find("\r\n\r\n");
        if (!all.starts_with("HTTP/1.1 ") || split == std::string::npos)
            return {-1, {}, all.empty() ? "closed without an answer" : "not an answer: " + all.substr(0, 80)};
        return {std::stoi(all.substr(9, 3)), all.substr(split + 4), {}};
    }

private:
    int fd_ = -1;
    bool sent_ = false;
};

// One run of the program, in folders of its own, its outside services pointed at `market`.
class Program {
public:
    Program(const Install& install, const std::string& market) : install_(install), market_(market) {}
    ~Program() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }

    // Starts the process and returns at once, as a shell starts it: no signal blocked, each at its default.
    bool spawn() {
        fs::create_directories(home_ / "home");
        const int out = ::open((home_ / "program.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out, 1);
        posix_spawn_file_actions_adddup2(&actions, out, 2);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            if (entry.starts_with("XDG_") || entry.starts_with("HOME=") || entry.starts_with("OVL_") ||
                entry.starts_with("DISPLAY=") || entry.starts_with("WAYLAND_DISPLAY="))
                continue;
            env.push_back(entry);
        }
        env.push_back("HOME=" + (home_ / "home").string());
        env.push_back("XDG_DATA_HOME=" + (home_ / "data").string());
        env.push_back("XDG_CACHE_HOME=" + (home_ / "cache").string());
        env.push_back("XDG_CONFIG_HOME=" + (home_ / "config").string());
        env.push_back("XDG_RUNTIME_DIR=" + (home_ / "run").string());
        for (const char* name : {"OVL_ESI_BASE_URL", "OVL_ESI_CN_BASE_URL", "OVL_CEVE_MARKET_BASE_URL",
                                 "OVL_CEVE_MARKET_KB_BASE_URL", "OVL_ZKILLBOARD_BASE_URL", "OVL_IMAGE_BASE_URL",
                                 "OVL_IMAGE_CN_BASE_URL", "OVL_IMAGE_DAWN_BASE_URL"})
            env.push_back(std::string(name) + "=" + market_);
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string bin = install_.bin().string(), serve = "--serve", address = "127.0.0.1:0";
        char* argv[] = {bin.data(), serve.data(), address.data(), nullptr};
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        util::start_as_from_a_shell(attributes);
        const int spawned = posix_spawn(&pid_, bin.c_str(), &actions, &attributes, argv, envp.data());
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        ::close(out);
        return spawned == 0;
    }

    // Starts the process and waits until it prints the address it serves on (its port and key are read).
    bool start() {
        if (!spawn()) return false;
        for (const auto until = Clock::now() + 60s; Clock::now() < until;) {
            const std::string text = read_file(home_ / "program.log");
            const auto at = text.find("http://127.0.0.1:");
            const auto key_at = at == std::string::npos ? at : text.find("/#key=", at);
            const auto end = key_at == std::string::npos ? key_at : text.find_first_of(" \n", key_at);
            if (end != std::string::npos) {
                port_ = std::stoi(text.substr(at + 17, key_at - at - 17));
                key_ = text.substr(key_at + 6, end - key_at - 6);
                return true;
            }
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }

    std::future<Answer> call(const std::string& name, const Json& args = Json::object()) const {
        return std::async(std::launch::async, [port = port_, key = key_, name, body = args.dump()] {
            httplib::Client client("127.0.0.1", port);
            client.set_read_timeout(120, 0);
            auto res = client.Post("/ipc/" + name, httplib::Headers{{"X-Orvelle-Key", key}}, body, "application/json");
            return res ? Answer{res->status, res->body, {}} : Answer{-1, {}, httplib::to_string(res.error())};
        });
    }

    std::unique_ptr<SentRequest> send(const std::string& name, const Json& args = Json::object()) const {
        return std::make_unique<SentRequest>(port_, key_, name, args);
    }

    void terminate() const { ::kill(pid_, SIGTERM); }
    void signal(int number) const { ::kill(pid_, number); }
    pid_t pid() const { return pid_; }
    // Whether it has printed the address it serves on (it began to serve).
    bool printed_address() const { return log().find("http://127.0.0.1:") != std::string::npos; }

    // The exit status once the process has ended, within `within`; none while it still runs.
    std::optional<int> wait_exit(std::chrono::milliseconds within) {
        for (const auto until = Clock::now() + within;;) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return status;
            }
            if (Clock::now() >= until) return std::nullopt;
            std::this_thread::sleep_for(10ms);
        }
    }

    // The per-server state databases the run wrote.
    std::vector<fs::path> state_databases() const {
        std::vector<fs::path> out;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(home_ / "data" / "com.orvelle.desktop" / "datas", ec)) {
            const auto name = entry.path().filename().string();
            if (name.starts_with("cache_") && name.ends_with(".sqlite")) out.push_back(entry.path());
        }
        return out;
    }
    std::string log() const { return read_file(home_ / "program.log"); }

private:
    const Install& install_;
    std::string market_;
    TempDir home_;
    pid_t pid_ = -1;
    int port_ = 0;
    std::string key_;
};


// A market that answers every order page at once with no orders.
class QuickMarket {
public:
    QuickMarket() {
        server_.set_worker_count(16);
        server_.get(R"(/.*)", [](const httplib::Request&, httplib::Response& res) {
            res.set_header("X-Pages", "1");
            res.set_content("[]", "application/json");
        });
        server_.start();
    }
    std::string base_url() const { return server_.base_url(); }
    std::size_t requests() const { return server_.request_count(); }

private:
    MockServer server_;
};

}  // namespace orvelle::testkit::serve_program
