#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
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
// until destroyed: the slowest kind of client a server must outlast.
class SlowPeers {
public:
    SlowPeers(int port, int count, std::chrono::milliseconds pause) {
        const std::string start = "POST /ipc/greet HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
        for (int i = 0; i < count; ++i) {
            peers_.push_back(std::make_unique<RawPeer>(port));
            if (peers_.back()->connected()) ++connected_;
            peers_.back()->send(start);
        }
        trickle_ = std::thread([this, pause] {
            for (int line = 0; !stop_; ++line) {
                for (auto& peer : peers_) peer->send("X-Slow-" + std::to_string(line) + ": 1\r\n");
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

private:
    std::vector<std::unique_ptr<RawPeer>> peers_;
    int connected_ = 0;
    std::atomic<bool> stop_{false};
    std::thread trickle_;
};

}  // namespace orvelle::testkit
