#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace orvelle::testkit {

// A plain TCP peer, for what an HTTP client library would not send: half requests, slow headers, lies.
class RawPeer {
public:
    explicit RawPeer(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        timeval timeout{.tv_sec = 5, .tv_usec = 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    }
    ~RawPeer() { ::close(fd_); }
    bool connected() const { return connected_; }
    bool send(std::string_view data) {
        while (!data.empty()) {
            auto n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    // What arrives until `marker` has been seen, the peer closes, an error, or the receive time-out.
    std::string read_until(std::string_view marker) {
        std::string all;
        char buffer[4096];
        while (all.find(marker) == std::string::npos) {
            auto n = ::recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            all.append(buffer, static_cast<std::size_t>(n));
        }
        return all;
    }
    // Whether the server ends the connection within `wait`; what it sends meanwhile is read and dropped.
    bool closed_within(std::chrono::milliseconds wait) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        for (;;) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd entry{.fd = fd_, .events = POLLIN, .revents = 0};
            if (::poll(&entry, 1, static_cast<int>(std::max<long long>(left.count(), 0))) <= 0) return false;
            char buffer[4096];
            const auto n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
        }
    }
    // Everything until the peer closes, an error, or the receive time-out.
    std::string read_all() {
        std::string all;
        char buffer[4096];
        for (ssize_t n; (n = ::recv(fd_, buffer, sizeof buffer, 0)) > 0;) all.append(buffer, static_cast<std::size_t>(n));
        return all;
    }

private:
    int fd_;
    bool connected_ = false;
};

// Peers that start a keyless command and then send one header line every `pause`, never finishing,
// until destroyed: the slowest kind of client a server must outlast. With `reconnect`, a peer the server
// closes comes back at its next line, so `count` of them stay held.
class SlowPeers {
public:
    SlowPeers(int port, int count, std::chrono::milliseconds pause, bool reconnect = false) {
        const std::string start = "POST /ipc/greet HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
        for (int i = 0; i < count; ++i) {
            peers_.push_back(std::make_unique<RawPeer>(port));
            if (peers_.back()->connected()) ++connected_;
            peers_.back()->send(start);
        }
        trickle_ = std::thread([this, pause, port, start, reconnect] {
            for (int line = 0; !stop_; ++line) {
                for (auto& peer : peers_) {
                    if (reconnect && peer->closed_within(std::chrono::milliseconds(0))) {
                        peer = std::make_unique<RawPeer>(port);
                        peer->send(start);
                        ++reconnected_;
                    }
                    peer->send("X-Slow-" + std::to_string(line) + ": 1\r\n");
                }
                for (auto waited = std::chrono::milliseconds(0); waited < pause && !stop_; waited += std::chrono::milliseconds(50))
                    std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    }
    ~SlowPeers() {
        stop_ = true;
        trickle_.join();
    }
    int connected() const { return connected_; }
    // How often a closed peer came back.
    int reconnected() const { return reconnected_; }

private:
    std::vector<std::unique_ptr<RawPeer>> peers_;
    int connected_ = 0;
    std::atomic<int> reconnected_{0};
    std::atomic<bool> stop_{false};
    std::thread trickle_;
};

// A reader that asks for `path` without the key and then takes a few bytes at a time, through a small
// receive buffer: as slow a reader of a large answer as a hostile local process may be.
class SlowReader {
public:
    SlowReader(int port, const std::string& path) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        int small = 4096;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            closed_ = true;
            return;
        }
        const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                    "\r\nAccept-Encoding: identity\r\n\r\n";
        ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
    }
    ~SlowReader() { ::close(fd_); }
    SlowReader(const SlowReader&) = delete;
    SlowReader& operator=(const SlowReader&) = delete;
    // Takes at most `bytes` of what has arrived; false once the server has closed the connection.
    bool take(std::size_t bytes) {
        if (closed_) return false;
        char buffer[4096];
        const auto n = ::recv(fd_, buffer, std::min(bytes, sizeof buffer), MSG_DONTWAIT);
        if (n > 0) received_ += static_cast<std::size_t>(n);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) closed_ = true;
        return !closed_;
    }
    std::size_t received() const { return received_; }

private:
    int fd_;
    bool closed_ = false;
    std::size_t received_ = 0;
};

}  // namespace orvelle::testkit
