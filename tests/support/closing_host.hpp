#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace orvelle::testkit {

// A host on 127.0.0.1 that answers its first `answered` connections with one reply each (what `reply`
// makes of the request head) and then fails every later one the way `down` says, counting them all: a
// market that goes down in the middle of a fetch. With `answered` 0 it is down from the start.
// Every failure comes after the host has read the request, so the client has seen its connection made.
class ClosingHost {
public:
    using Reply = std::function<std::string(const std::string& head)>;
    enum class Down {
        Cut,          // reset: no answer at all
        Hang,         // the connection stays open and nothing is ever sent
        Unavailable,  // 503 with an empty body
        BadGateway,   // 502 with a proxy's HTML page
        NotTheFormat,  // 200 with an HTML page where the service's data belongs
        HalfHead,      // a status line and one header, then closed: the head never ends
        CutAfterHead,  // 200 with "Content-Length: 4096", then closed: no byte of the body
        PartialBody,   // the same head and 100 bytes of the body, then closed
        EarlyHints,    // a lone "103 Early Hints", then nothing, the connection open
        StatusLine,    // a bare "HTTP/1.1 200 OK" line, then nothing, the connection open
        Trickle        // a whole head, then the body at one byte a second, the connection open
    };

    explicit ClosingHost(std::size_t answered = 0, Reply reply = {}, Down down = Down::Cut)
        : answered_(answered), reply_(std::move(reply)), down_(down), fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fd_, 64);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~ClosingHost() {
        stop_ = true;
        thread_.join();
        for (int peer : hung_) ::close(peer);
        for (const auto& peer : trickled_) ::close(peer.fd);
        ::close(fd_);
    }
    ClosingHost(const ClosingHost&) = delete;
    ClosingHost& operator=(const ClosingHost&) = delete;

    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::size_t accepted() const { return accepted_; }

    // A port nothing listens on: every connection to it is refused.
    static int closed_port() {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        ::close(fd);
        return ntohs(address.sin_port);
    }

private:
    void serve() {
        while (!stop_) {
            trickle();
            pollfd entry{.fd = fd_, .events = POLLIN, .revents = 0};
            if (::poll(&entry, 1, 20) <= 0) continue;
            const int peer = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (peer < 0) continue;
            const std::string head = read_head(peer);
            if (accepted_++ < answered_ && reply_) {
                send_reply(peer, "200 OK", "application/json", reply_(head));
                continue;
            }
            switch (down_) {
                case Down::Cut: cut(peer); break;
                case Down::Hang: hung_.push_back(peer); break;
                case Down::Unavailable: send_reply(peer, "503 Service Unavailable", "text/plain", ""); break;
                case Down::BadGateway:
                    send_reply(peer, "502 Bad Gateway", "text/html", "<html><body><h1>502 Bad Gateway</h1></body></html>");
                    break;
                case Down::NotTheFormat:
                    send_reply(peer, "200 OK", "text/html", "<html><body>请先登录网络</body></html>");
                    break;
                case Down::HalfHead: send_and_close(peer, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"); break;
                case Down::CutAfterHead: send_and_close(peer, kLongHead); break;
                case Down::PartialBody: send_and_close(peer, kLongHead + std::string(100, '[')); break;
                case Down::EarlyHints:
                    send_all(peer, "HTTP/1.1 103 Early Hints\r\nLink: </style.css>; rel=preload\r\n\r\n");
                    hung_.push_back(peer);
                    break;
                case Down::StatusLine:
                    send_all(peer, "HTTP/1.1 200 OK\r\n");
                    hung_.push_back(peer);
                    break;
                case Down::Trickle:
                    send_all(peer, kLongHead);
                    trickled_.push_back({peer, std::chrono::steady_clock::now()});
                    break;
            }
        }
    }
    static std::string read_head(int peer) {
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
            pollfd entry{.fd = peer, .events = POLLIN, .revents = 0};
            if (::poll(&entry, 1, 2000) <= 0) break;
            const auto n = ::recv(peer, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            head.append(buffer, static_cast<std::size_t>(n));
        }
        return head;
    }
    static void send_reply(int peer, const std::string& status, const std::string& type, const std::string& body) {
        const std::string text = "HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\nConnection: close\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\n\r\n" + body;
        for (std::size_t sent = 0; sent < text.size();) {
            const auto n = ::send(peer, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
        ::shutdown(peer, SHUT_WR);
        ::close(peer);
    }
    static constexpr const char* kLongHead = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: 4096\r\n\r\n";
    static void send_all(int peer, const std::string& text) {
        for (std::size_t sent = 0; sent < text.size();) {
            const auto n = ::send(peer, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += static_cast<std::size_t>(n);
        }
    }
    // Closed in order: the client sees the end of the stream, not a reset.
    static void send_and_close(int peer, const std::string& text) {
        send_all(peer, text);
        ::shutdown(peer, SHUT_WR);
        ::close(peer);
    }
    // One byte of the body a second to each trickled connection.
    void trickle() {
        const auto now = std::chrono::steady_clock::now();
        for (auto& peer : trickled_) {
            if (now < peer.next) continue;
            ::send(peer.fd, "[", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            peer.next = now + std::chrono::seconds(1);
        }
    }
    // Reset: the client gets no answer at all.
    static void cut(int peer) {
        linger abort{.l_onoff = 1, .l_linger = 0};
        ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        ::close(peer);
    }

    const std::size_t answered_;
    const Reply reply_;
    const Down down_;
    const int fd_;
    struct Trickled {
        int fd;
        std::chrono::steady_clock::time_point next;
    };
    std::vector<int> hung_;  // the serving thread's own until it is joined
    std::vector<Trickled> trickled_;  // the same
    int port_ = 0;
    std::atomic<std::size_t> accepted_{0};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace orvelle::testkit
