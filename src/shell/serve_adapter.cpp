#include "shell/serve_adapter.hpp"

#include <httplib.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <future>
#include <list>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <utility>

#include "app/page_config.hpp"
#include "core/identity.hpp"
#include "core/settings.hpp"
#include "shell/byte_range.hpp"
#include "shell/embedded_files.hpp"
#include "shell/engine_files.hpp"
#include "util/heap_release.hpp"
#include "util/http_client.hpp"
#include "util/stop_signal.hpp"
#include "util/worker_pool.hpp"

namespace orvelle::shell {

using SteadyClock = std::chrono::steady_clock;

namespace {

// Set on a connection's thread by the task queue: when the listening thread accepted it, so that time
// spent waiting for a free thread counts against its head deadline too.
thread_local SteadyClock::time_point t_accepted_at;
// What a connection gets that the server has no room for, and one it took but had no time for on its way out.
constexpr auto kBusyText = "服务繁忙：同时进行的请求已达上限，请稍后重试";
constexpr const char* kLeavingRefusal = util::kLeavingText.data();

// Set while the listening thread hands a connection it has no room for to the refuser: the refusal's text.
thread_local const char* t_refusal = nullptr;


// How long a connection may wait for its head before it can be dropped to make room, counted from when its
// thread took it (or its last answer was sent), and only while that thread waits for the peer's bytes: time
// spent in the queue for a thread, or on bytes already here, is the server's, not the peer's. One that has
// sent nothing yet may be a page whose request is still on its way while hundreds of others start at once;
// one that has sent part of it has its whole head in well before the shorter time.
constexpr auto kDropGraceSilent = std::chrono::milliseconds(250);
constexpr auto kDropGracePartial = std::chrono::milliseconds(10);

// A reader on loopback that takes its answer at all has it within this time of each write; one that lets an
// answer wait longer may be dropped at the bound.
constexpr auto kDropGraceStalled = std::chrono::milliseconds(100);

constexpr int kKeylessSendBuffer = 512 * 1024;

std::int64_t steady_ns(SteadyClock::time_point at) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count();
}

constexpr auto kHeadTooLargeText = "请求头过大：单行不能超过 8 KiB，整个请求头不能超过 64 KiB";
constexpr auto kHeadMalformedText = "请求头格式无效";

// How long a request that has begun to come when the server stops may take to come in whole.
constexpr auto kStopGrace = std::chrono::milliseconds(500);

bool bytes_waiting(int fd) {
    char byte;
    return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
}

// The connections on hand and how long each has waited for a request head, so that at the bound or on stop
// the server can end one that has not shown what it wants. Shutting a socket down wakes its thread, which
// then closes it; the entry leaves the table before the descriptor is closed, so it is never reused here.
class ConnectionTable {
public:
    struct Entry {
        int fd = -1;
        SteadyClock::time_point waiting_since;  // accepted, or its last answer written: the longest waiting goes first
        SteadyClock::time_point served_since;   // its thread took it, or its last answer written: the grace counts from here
        std::atomic<std::int64_t> head_begun_ns{0};  // when its first bytes came, set by its own thread
        std::atomic<std::int64_t> peer_wait_ns{0};   // since when its thread waits for the peer's bytes; 0: not
        bool trusted = false;  // its request has shown itself: no deadline, not dropped
        bool answering = false;  // a keyless request in answer: dropped at the bound once its reader stalls
        std::atomic<std::int64_t> write_stalled_ns{0};  // since when its answer waits for the reader; 0: not
        bool answered = false;  // kept alive after an answer: dropped only after those that never had one
        bool dropped = false;
    };
    using Handle = std::list<Entry>::iterator;

    explicit ConnectionTable(std::size_t bound) : bound_(bound) {}

    // One more connection accepted and waiting for a thread: past the bound, head-less connections are
    // dropped for it. Without one old enough, it waits its turn while the watch looks again, as long as the
    // bound may still grow that far (commands stepping aside, kMaxHeldCommands). False past that ceiling, or
    // once the server stops: the connection is not counted and is refused at once instead of queued.
    bool admit() {
        std::lock_guard lock(mutex_);
        if (closing_) return false;
        ++queued_;
        make_room(SteadyClock::now());
        if (queued_ + live_ > bound_ + kMaxHeldCommands) {
            --queued_;
            return false;
        }
        if (over_bound()) wake_.notify_one();
        return true;
    }
    // Empty once the server stops: the connection is closed unread.
    std::optional<Handle> enter(int fd, SteadyClock::time_point accepted) {
        std::lock_guard lock(mutex_);
        --queued_;
        if (closing_) return std::nullopt;
        ++live_;
        auto entry = entries_.emplace(entries_.end());
        entry->fd = fd;
        entry->waiting_since = accepted;
        entry->served_since = SteadyClock::now();
        return entry;
    }
    // Its thread waits on a command: the bound grows by one for as long, so that connections waiting on slow
    // commands never leave the page's other requests without room. `kMaxHeldCommands` at most.
    bool hold() {
        std::lock_guard lock(mutex_);
        if (held_ >= kMaxHeldCommands) return false;
        ++held_;
        return true;
    }
    void release() {
        std::lock_guard lock(mutex_);
        --held_;
    }
    // Whether it was dropped.
    bool leave(Handle entry) {
        std::lock_guard lock(mutex_);
        const bool dropped = entry->dropped;
        if (!dropped) --live_;
        entries_.erase(entry);
        return dropped;
    }
    void trust(Handle entry) {
        std::lock_guard lock(mutex_);
        entry->trusted = true;
    }
    void answer_keyless(Handle entry) {
        std::lock_guard lock(mutex_);
        entry->answering = true;
    }
    // Kept alive for another request; false once the server stops.
    bool wait_again(Handle entry, SteadyClock::time_point since) {
        std::lock_guard lock(mutex_);
        entry->trusted = false;
        entry->answering = false;
        entry->write_stalled_ns = 0;
        entry->answered = true;
        entry->waiting_since = since;
        entry->served_since = since;
        entry->head_begun_ns = 0;
        return !closing_ && !entry->dropped;
    }
    // While connections wait for room, looks again as the head-less ones grow old enough to drop.
    void watch() {
        std::unique_lock lock(mutex_);
        while (!watch_ended_) {
            if (closing_) {
                // The requests still on their way once the server stops have a short while to come in whole.
                if (wake_.wait_until(lock, closing_since_ + kStopGrace) == std::cv_status::timeout) {
                    for (auto& entry : entries_)
                        if (!entry.trusted && !entry.dropped) drop(entry);
                    wake_.wait(lock, [this] { return watch_ended_; });
                }
            } else if (over_bound()) {
                wake_.wait_for(lock, std::chrono::milliseconds(5));
                make_room(SteadyClock::now());
            } else {
                wake_.wait(lock);
            }
        }
    }
    void end_watch() {
        std::lock_guard lock(mutex_);
        watch_ended_ = true;
        wake_.notify_all();
    }
    // Stop: whoever still waits for a head goes now; requests in hand finish.
    // A connection whose request has begun to come (a head in part, or bytes its thread has not read yet) is
    // read and answered; one that has not sent its request within kStopGrace of the stop is closed.
    void close_waiting() {
        std::lock_guard lock(mutex_);
        if (!closing_) closing_since_ = SteadyClock::now();
        closing_ = true;
        // Kept alive after an answer and silent since: no request of it is on its way. One that never had an
        // answer may have sent its request as the server stopped; it has the grace too.
        for (auto& entry : entries_)
            if (!entry.trusted && !entry.dropped && entry.answered && entry.head_begun_ns.load() == 0 && !bytes_waiting(entry.fd))
                drop(entry);
        wake_.notify_all();
    }
    std::size_t live() const {
        std::lock_guard lock(mutex_);
        return live_;
    }
    bool closing() const {
        std::lock_guard lock(mutex_);
        return closing_;
    }

private:
    // Under mutex_.
    bool over_bound() const { return queued_ + live_ > bound_ + held_; }
    // Under mutex_. First those waiting for a head, those that never had an answer before the others, each
    // kind longest waiting first; then keyless answers whose reader has stalled, the longest stalled first.
    void make_room(SteadyClock::time_point now) {
        while (over_bound()) {
            Entry* first = nullptr;
            const std::int64_t partial_before = steady_ns(now - kDropGracePartial);
            for (auto& entry : entries_) {
                if (entry.trusted || entry.answering || entry.dropped) continue;
                // A thread that has not come to its peer's bytes yet, or reads bytes already here, is the slow one.
                const std::int64_t peer_wait = entry.peer_wait_ns.load(std::memory_order_relaxed);
                if (peer_wait == 0) continue;
                const std::int64_t begun = entry.head_begun_ns.load(std::memory_order_relaxed);
                if (begun == 0 ? now - entry.served_since < kDropGraceSilent : peer_wait > partial_before) continue;
                if (!first || std::tie(entry.answered, entry.waiting_since) < std::tie(first->answered, first->waiting_since))
                    first = &entry;
            }
            if (!first) first = longest_stalled_reader(now);
            if (!first) return;
            drop(*first);
        }
    }
    // A reader that takes its answer at all keeps up on loopback: one whose answer has waited a while for it
    // to read is the slow kind, holding a thread.
    Entry* longest_stalled_reader(SteadyClock::time_point now) {
        Entry* first = nullptr;
        std::int64_t first_since = 0;
        const std::int64_t stalled_before = steady_ns(now - kDropGraceStalled);
        for (auto& entry : entries_) {
            if (!entry.answering || entry.trusted || entry.dropped) continue;
            const std::int64_t since = entry.write_stalled_ns.load(std::memory_order_relaxed);
            if (since == 0 || since > stalled_before) continue;
            if (!first || since < first_since) {
                first = &entry;
                first_since = since;
            }
        }
        return first;
    }
    void drop(Entry& entry) {
        ::shutdown(entry.fd, SHUT_RDWR);
        entry.dropped = true;
        --live_;
    }

    const std::size_t bound_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::list<Entry> entries_;
    std::size_t live_ = 0, queued_ = 0, held_ = 0;
    bool closing_ = false;
    SteadyClock::time_point closing_since_;
    bool watch_ended_ = false;
};

// Connections run on threads of their own that grow on demand, so peers that hold a connection (event
// streams, requests in hand) never leave the page and its commands waiting for a free thread.
class GrowingTaskQueue : public httplib::TaskQueue {
public:
    GrowingTaskQueue(std::size_t max_threads, ConnectionTable& connections)
        : pool_(std::make_unique<util::WorkerPool>(8, max_threads, core::kIdleThreadExit, kMaxHeldCommands)),
          connections_(connections),
          watch_([&connections] { connections.watch(); }) {}
    // A connection's thread about to wait on a command: it steps aside, so that the connections queued behind
    // it (the page's quick commands among them) get a thread of their own meanwhile. False when
    // `kMaxHeldCommands` already wait so; the thread then waits in its place.
    bool step_aside() {
        if (!connections_.hold()) return false;
        if (pool_->lend_place()) return true;
        connections_.release();
        return false;
    }
    void step_back() {
        pool_->take_place_back();
        connections_.release();
    }
    ~GrowingTaskQueue() override { shutdown(); }
    void enqueue(std::function<void()> fn) override {
        if (!connections_.admit()) {
            // Run here, on the listening thread: it hands the socket to the refuser and returns at once.
            t_refusal = connections_.closing() ? kLeavingRefusal : kBusyText;
            fn();
            t_refusal = nullptr;
            return;
        }
        pool_->post([fn = std::move(fn), accepted = SteadyClock::now()] {
            t_accepted_at = accepted;
            fn();
        });
    }
    // Finishes the connections in hand, then joins.
    void shutdown() override {
        // Stopped before it is released: the connections still in hand step aside and back through it while
        // it finishes them (reset() alone would clear the pointer first).
        if (pool_) pool_->stop();
        pool_.reset();
        connections_.end_watch();
        if (watch_.joinable()) watch_.join();
    }

private:
    std::unique_ptr<util::WorkerPool> pool_;
    ConnectionTable& connections_;
    std::thread watch_;
};

int remaining_ms(SteadyClock::time_point deadline) {
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

// Waits until the socket is ready for `events` or the deadline passes.
bool wait_ready(int fd, short events, SteadyClock::time_point deadline) {
    for (;;) {
        const int ms = remaining_ms(deadline);
        pollfd entry{.fd = fd, .events = events, .revents = 0};
        const int ready = ::poll(&entry, 1, ms);
        if (ready > 0) return true;
        if (ready < 0 && errno != EINTR) return false;
        if (ready == 0 && ms == 0) return false;
    }
}

std::string address_text(const sockaddr_storage& address, int& port) {
    char text[INET6_ADDRSTRLEN] = "";
    if (address.ss_family == AF_INET) {
        const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
        ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
        port = ntohs(v4.sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
        ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
        port = ntohs(v6.sin6_port);
    }
    return text;
}

// Answers connections with one short refusal each and closes them, all on one thread, so that a flood costs
// one thread and not one per connection. The request is not read: the answer is written, the sending side
// ended, and what the peer still sends is read and dropped until it closes (closing with its bytes unread
// would reset the connection, and a reset may overtake the answer), within a short time at most.
class Refuser {
public:
    Refuser() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), thread_([this] { run(); }) {}
    ~Refuser() {
        {
            std::lock_guard lock(mutex_);
            ending_ = true;
        }
        poke();
        thread_.join();
        if (wake_ >= 0) ::close(wake_);
    }
    Refuser(const Refuser&) = delete;
    Refuser& operator=(const Refuser&) = delete;

    // Takes the socket over.
    void refuse(int fd, int status, std::string_view text) {
        std::string body = Json(std::string(text)).dump();
        std::string answer = "HTTP/1.1 " + std::to_string(status) + (status == 503 ? " Service Unavailable" : status == 400 ? " Bad Request" : " Refused") +
                             "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
                             std::to_string(body.size()) + (status == 503 ? "\r\nRetry-After: 1" : "") + "\r\nConnection: close\r\n\r\n" + body;
        {
            std::lock_guard lock(mutex_);
            if (ending_ || refusing_ >= kMaxRefusing) {
                reset(fd);
                return;
            }
            ++refusing_;
            incoming_.push_back({fd, std::move(answer), 0, false, SteadyClock::now() + kRefusalTime});
        }
        poke();
    }

private:
    struct Refusal {
        int fd;
        std::string answer;
        std::size_t sent;
        bool answered;
        SteadyClock::time_point until;
    };
    // A refusal the peer does not take within this time is reset; more than this many at once are reset unanswered.
    static constexpr auto kRefusalTime = std::chrono::milliseconds(500);
    static constexpr std::size_t kMaxRefusing = 4096;

    static void reset(int fd) {
        linger abort{.l_onoff = 1, .l_linger = 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        ::close(fd);
    }
    void poke() {
        const std::uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
    }
    // Writes what the socket takes, then drains: true while the refusal still needs the peer.
    static bool step(Refusal& r) {
        while (!r.answered) {
            const ssize_t n = ::send(r.fd, r.answer.data() + r.sent, r.answer.size() - r.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
            r.sent += static_cast<std::size_t>(n);
            if (r.sent == r.answer.size()) {
                r.answered = true;
                ::shutdown(r.fd, SHUT_WR);
            }
        }
        std::array<char, 4096> sink;
        for (;;) {
            const ssize_t n = ::recv(r.fd, sink.data(), sink.size(), MSG_DONTWAIT);
            if (n > 0) continue;
            if (n == 0) return false;
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        }
    }
    void run() {
        std::vector<Refusal> open;
        std::vector<pollfd> fds;
        for (;;) {
            bool ending;
            {
                std::lock_guard lock(mutex_);
                ending = ending_;
                for (auto& r : incoming_) open.push_back(std::move(r));
                incoming_.clear();
            }
            const auto now = SteadyClock::now();
            const auto before = open.size();
            // Once ending, no refusal is taken any more, but those taken still have their time to be read.
            std::erase_if(open, [&](Refusal& r) {
                if (step(r) && now < r.until) return false;
                if (r.answered) ::close(r.fd);
                else reset(r.fd);
                return true;
            });
            if (open.size() != before) {
                std::lock_guard lock(mutex_);
                refusing_ -= before - open.size();
            }
            if (ending && open.empty()) return;
            fds.assign(1, pollfd{.fd = wake_, .events = POLLIN, .revents = 0});
            auto next = now + std::chrono::seconds(1);
            for (const auto& r : open) {
                fds.push_back({.fd = r.fd, .events = static_cast<short>(r.answered ? POLLIN : POLLOUT), .revents = 0});
                next = std::min(next, r.until);
            }
            ::poll(fds.data(), fds.size(), remaining_ms(next) + 1);
            if (fds[0].revents & POLLIN) {
                std::uint64_t count;
                (void)!::read(wake_, &count, sizeof count);
            }
        }
    }

    const int wake_;
    std::mutex mutex_;
    std::vector<Refusal> incoming_;
    std::size_t refusing_ = 0;  // taken over and not closed yet
    bool ending_ = false;
    std::thread thread_;
};

// How long a keyed request's body may pause between reads, and how often such a wait looks whether the
// server is leaving.
constexpr auto kKeyedBodyPause = std::chrono::seconds(60);
constexpr auto kLeavingLook = std::chrono::milliseconds(100);

// One accepted socket as httplib reads and writes it. Until the request head is complete every read waits
// no later than the head's deadline, so a peer that trickles bytes gains nothing by it; after it, each read
// and write has the server's own time-outs.
class ConnectionStream final : public httplib::Stream {
public:
    ConnectionStream(int fd, SteadyClock::time_point head_deadline, std::chrono::microseconds read_timeout,
                     std::chrono::microseconds write_timeout, std::atomic<std::int64_t>& head_begun_ns,
                     std::atomic<std::int64_t>& peer_wait_ns, std::atomic<std::int64_t>& write_stalled_ns,
                     std::function<bool()> leaving)
        : leaving_(std::move(leaving)),
          fd_(fd),
          head_deadline_(head_deadline),
          read_timeout_(read_timeout),
          write_timeout_(write_timeout),
          head_begun_ns_(head_begun_ns),
          peer_wait_ns_(peer_wait_ns),
          write_stalled_ns_(write_stalled_ns) {}

    void head_read(bool lift_deadline, bool keyed) {
        counting_head_ = false;
        deadline_lifted_ = lift_deadline;
        keyed_ = keyed;
    }
    void await_head(SteadyClock::time_point deadline) {
        counting_head_ = true;
        deadline_lifted_ = false;
        keyed_ = false;
        head_deadline_ = deadline;
        head_bytes_ = 0;
        head_text_.clear();
        pacing_ = false;
    }
    // The answer to come is keyless: its reader must keep the pace or lose the connection. What the system
    // queues for it is bounded too (half a megabyte, which the system doubles; many times what a reader on
    // loopback needs to keep up), so a reader that stops shows as stalled at once instead of after
    // megabytes, and a hundred of them do not hold hundreds of megabytes of the system's memory.
    void pace_answer() {
        if (!send_buffer_bounded_) {
            int size = kKeylessSendBuffer;
            ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
            send_buffer_bounded_ = true;
        }
        pacing_ = true;
        window_begun_ = false;
        window_bytes_ = 0;
    }

    // A read that failed (deadline, time-out, end, too long a head) leaves the request half read: the
    // connection cannot carry another one.
    bool broken() const { return broken_; }
    // Bytes of the request head read so far (while it is being read).
    std::size_t head_bytes() const { return head_bytes_; }
    // The head ran past kMaxRequestHead before it ended and nothing was answered: httplib gave up reading
    // it without a word (a request line without end), so the peer is still owed its refusal.
    bool head_overflowed_unanswered() const { return head_overflowed_ && !wrote_; }
    // Whether every header line of the head read so far is a name, a colon and a value (the request line
    // is httplib's to judge). httplib passes over a line without a colon; such a head is refused instead.
    bool header_lines_well_formed() const {
        std::string_view rest = head_text_;
        bool request_line = true;
        while (!rest.empty()) {
            const auto end = rest.find('\n');
            std::string_view line = rest.substr(0, end);
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            if (line.ends_with('\r')) line.remove_suffix(1);
            if (std::exchange(request_line, false)) continue;
            if (line.empty()) break;
            // A folded line (begun with a space or tab) is obsolete, and a name never holds white space.
            const auto colon = line.find(':');
            if (colon == std::string_view::npos || colon == 0 || line.front() == ' ' || line.front() == '\t') return false;
        }
        return true;
    }
    // The reader left its answer unread: it took nothing within the write time-out, or a keyless answer
    // fell below the pace.
    bool left_unread() const { return left_unread_; }

    bool is_readable() const override {
        if (offset_ < filled_ || wait_for_peer()) return true;
        broken_ = true;
        return false;
    }
    bool is_writable() const override {
        if (!await_writable()) return false;
        // A page that closed its event stream shows as an end of input before a write fails.
        char byte;
        return offset_ < filled_ || ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT) != 0;
    }

    ssize_t read(char* ptr, std::size_t size) override {
        if (offset_ == filled_) {
            if (!counting_head_ && size >= buffer_.size()) return receive(ptr, size);  // bodies go straight through
            const ssize_t n = receive(buffer_.data(), buffer_.size());
            if (n <= 0) return n;
            offset_ = 0;
            filled_ = static_cast<std::size_t>(n);
        }
        const std::size_t n = std::min(size, filled_ - offset_);
        if (counting_head_) {
            if (head_bytes_ == 0) head_begun_ns_.store(steady_ns(SteadyClock::now()), std::memory_order_relaxed);
            if ((head_bytes_ += n) > kMaxRequestHead) {
                broken_ = true;
                head_overflowed_ = true;
                return -1;
            }
            head_text_.append(buffer_.data() + offset_, n);
        }
        std::memcpy(ptr, buffer_.data() + offset_, n);
        offset_ += n;
        return static_cast<ssize_t>(n);
    }

    ssize_t write(const char* ptr, std::size_t size) override {
        for (;;) {
            const ssize_t n = ::send(fd_, ptr, size, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n >= 0) {
                wrote_ = true;
                window_bytes_ += static_cast<std::size_t>(n);
                return n;
            }
            if (errno == EINTR) continue;
            if ((errno != EAGAIN && errno != EWOULDBLOCK) || !await_writable()) return -1;
        }
    }

    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) ip = address_text(address, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) ip = address_text(address, port);
    }
    socket_t socket() const override { return fd_; }

private:
    // Until the socket takes more, within the write time-out. While it waits the connection counts as
    // stalled, and a keyless answer fails as soon as its reader falls below the pace.
    bool await_writable() const {
        const auto deadline = SteadyClock::now() + write_timeout_;
        bool waited = false;
        for (;;) {
            const auto now = SteadyClock::now();
            if (!keeps_pace(now)) return false;
            const auto until = pacing_ ? std::min(deadline, window_start_ + kKeylessPaceWindow) : deadline;
            pollfd entry{.fd = fd_, .events = POLLOUT, .revents = 0};
            const int ready = ::poll(&entry, 1, waited ? remaining_ms(until) : 0);
            if (ready > 0) {
                write_stalled_ns_.store(0, std::memory_order_relaxed);
                return true;
            }
            if (ready < 0 && errno != EINTR) return false;
            if (!waited) {
                waited = true;
                std::int64_t none = 0;
                write_stalled_ns_.compare_exchange_strong(none, steady_ns(now), std::memory_order_relaxed);
            } else if (SteadyClock::now() >= deadline) {
                left_unread_ = true;
                return false;
            }
        }
    }
    // Whether a keyless answer's reader has taken its share of every whole window since the answer began.
    bool keeps_pace(SteadyClock::time_point now) const {
        if (!pacing_) return true;
        if (!window_begun_) {
            window_begun_ = true;
            window_start_ = now;
            window_bytes_ = 0;
        }
        while (now - window_start_ >= kKeylessPaceWindow) {
            if (window_bytes_ < kMinKeylessBytesPerWindow) {
                left_unread_ = true;
                return false;
            }
            window_start_ += kKeylessPaceWindow;
            window_bytes_ = 0;
        }
        return true;
    }

    // Until the peer sends more, within the read deadline. While the head deadline holds, the wait shows in
    // the connection table: a thread that waits on its peer, not one that is slow itself, may lose it at the bound.
    bool wait_for_peer() const {
        if (keyed_) return wait_for_keyed_peer();
        const bool shown = !deadline_lifted_;
        if (shown) peer_wait_ns_.store(steady_ns(SteadyClock::now()), std::memory_order_relaxed);
        const bool ready = wait_ready(fd_, POLLIN, read_deadline());
        if (shown) peer_wait_ns_.store(0, std::memory_order_relaxed);
        return ready;
    }
    // A keyed request's body may pause for long: a loaded machine's page writing a large restore stops for
    // seconds without being gone. Once the server is leaving, the usual limit holds again, so a quit never
    // waits on a sender that stopped.
    bool wait_for_keyed_peer() const {
        const auto began = SteadyClock::now();
        for (;;) {
            const auto now = SteadyClock::now();
            const auto limit = began + (leaving_() ? std::chrono::duration_cast<SteadyClock::duration>(read_timeout_) : kKeyedBodyPause);
            if (now >= limit) return false;
            if (wait_ready(fd_, POLLIN, std::min(limit, now + kLeavingLook))) return true;
        }
    }
    SteadyClock::time_point read_deadline() const {
        const auto deadline = SteadyClock::now() + read_timeout_;
        return deadline_lifted_ ? deadline : std::min(deadline, head_deadline_);
    }
    ssize_t receive(char* to, std::size_t size) {
        for (;;) {
            const ssize_t n = ::recv(fd_, to, size, MSG_DONTWAIT);
            if (n > 0) return n;
            if (n < 0 && errno == EINTR) continue;
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) || !wait_for_peer()) {
                broken_ = true;
                return n == 0 ? 0 : -1;
            }
        }
    }

    const std::function<bool()> leaving_;
    const int fd_;
    mutable bool broken_ = false;
    bool keyed_ = false;  // the request carried the key: its body may pause
    bool counting_head_ = true;
    bool deadline_lifted_ = false;  // the deadline no longer holds
    SteadyClock::time_point head_deadline_;
    std::size_t head_bytes_ = 0;
    std::string head_text_;  // the head as read so far, for the check of its lines
    bool head_overflowed_ = false;
    bool wrote_ = false;  // any byte of an answer
    const std::chrono::microseconds read_timeout_, write_timeout_;
    std::atomic<std::int64_t>& head_begun_ns_;
    std::atomic<std::int64_t>& peer_wait_ns_;
    std::atomic<std::int64_t>& write_stalled_ns_;
    bool pacing_ = false;
    bool send_buffer_bounded_ = false;
    mutable bool window_begun_ = false;
    mutable bool left_unread_ = false;
    mutable SteadyClock::time_point window_start_;
    mutable std::size_t window_bytes_ = 0;
    std::array<char, 4096> buffer_;
    std::size_t offset_ = 0, filled_ = 0;
};

// The connection this thread serves, for the routing step to say its head is complete.
struct ServedConnection {
    ConnectionStream& stream;
    ConnectionTable& table;
    ConnectionTable::Handle entry;
    GrowingTaskQueue* queue = nullptr;
    std::size_t answer_bytes = 0;  // of the command answer in hand, for the hand-back once it is sent
    // Refused with the rest of its head unread: closed only once the peer has had the refusal (see drain_then_close).
    bool refused_unread = false;
};

// Closes a connection whose request was refused half read. Closing with bytes unread would reset it, and a
// reset can reach the peer before it has read the refusal: the sending side is ended first, and what the peer
// still sends is read and dropped until it closes, for a short while at most.
void drain_then_close(int fd) {
    ::shutdown(fd, SHUT_WR);
    const auto until = SteadyClock::now() + std::chrono::milliseconds(500);
    std::array<char, 16 * 1024> sink;
    for (std::size_t dropped = 0; dropped < 4 * 1024 * 1024;) {
        const ssize_t n = ::recv(fd, sink.data(), sink.size(), MSG_DONTWAIT);
        if (n > 0) {
            dropped += static_cast<std::size_t>(n);
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) break;
        if (!wait_ready(fd, POLLIN, until)) break;
    }
    ::close(fd);
}
thread_local ServedConnection* t_connection = nullptr;

}  // namespace

// httplib's server with its own connection loop: head deadlines, room made at the bound, and a stop that
// works from any thread at any time, also before the listening loop has started.
class LoopbackServer : public httplib::Server {
public:
    LoopbackServer() {
        new_task_queue = [this] {
            auto* queue = new GrowingTaskQueue(kMaxConnections, connections_);
            queue_ = queue;
            return queue;
        };
    }
    ~LoopbackServer() override { close_stopped_listener(); }

    // httplib leaves the backlog at 5.
    void widen_backlog() {
        if (auto sock = svr_sock_.load(); sock != INVALID_SOCKET) ::listen(sock, SOMAXCONN);
    }

    void stop_serving() {
        // From here on a connection taken is answered that the server is leaving, and one that shows no
        // request is closed.
        connections_.close_waiting();
        // The listening loop sees the invalid socket before or after its next accept, which the shutdown
        // ends; the socket itself is closed once that loop is over, so its number cannot be reused under it.
        if (auto sock = svr_sock_.exchange(INVALID_SOCKET); sock != INVALID_SOCKET) {
            // Connections the system completed and no one took yet would be reset with the socket: each is
            // told instead. Without waiting: the listening loop may take the last of them itself.
            ::fcntl(sock, F_SETFL, ::fcntl(sock, F_GETFL) | O_NONBLOCK);
            for (int fd; (fd = ::accept4(sock, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
                refuser_.refuse(fd, 503, util::kLeavingText);
            ::shutdown(sock, SHUT_RDWR);
            std::lock_guard lock(stopped_mutex_);
            stopped_listener_ = sock;
        }
    }
    void close_stopped_listener() {
        std::lock_guard lock(stopped_mutex_);
        if (stopped_listener_ != INVALID_SOCKET) ::close(stopped_listener_);
        stopped_listener_ = INVALID_SOCKET;
    }

    // Called by the routing step once the request head is read. A keyed request has shown itself worth a
    // thread: no deadline holds for the rest of it and it is never dropped. A keyless one without a body has
    // nothing more to read, but its answer must be taken at a pace, and at the bound it makes room once its
    // reader stalls; a keyless body still runs against the head deadline.
    static void head_read(bool keyed, bool has_body) {
        if (!t_connection) return;
        t_connection->stream.head_read(keyed || !has_body, keyed);
        if (keyed) {
            t_connection->table.trust(t_connection->entry);
            return;
        }
        t_connection->stream.pace_answer();
        if (!has_body) t_connection->table.answer_keyless(t_connection->entry);
    }

    std::size_t connection_count() const { return connections_.live(); }
    bool stopping() const { return connections_.closing(); }

    // Held while the serving thread waits on a command's answer: the thread steps aside for the connections
    // queued behind it (GrowingTaskQueue::step_aside).
    class CommandWait {
    public:
        CommandWait() : queue_(t_connection ? t_connection->queue : nullptr) {
            if (queue_ && !queue_->step_aside()) queue_ = nullptr;
        }
        // Whether the thread stepped aside; false when as many as kMaxHeldCommands wait already.
        bool stepped_aside() const { return queue_ != nullptr; }
        ~CommandWait() {
            if (queue_) queue_->step_back();
        }
        CommandWait(const CommandWait&) = delete;
        CommandWait& operator=(const CommandWait&) = delete;

    private:
        GrowingTaskQueue* queue_;
    };

private:
    bool process_and_close_socket(socket_t sock) override {
        if (t_refusal) {
            refuser_.refuse(sock, 503, t_refusal);
            return false;
        }
        bool served = false;
        if (auto entry = connections_.enter(sock, t_accepted_at)) {
            bool left_unread = false, refused_unread = false, head_overflowed = false;
            served = serve_connection(sock, *entry, left_unread, refused_unread, head_overflowed);
            const bool dropped = connections_.leave(*entry);
            // A head past the bound ends httplib's read of it before any answer: the peer is told why.
            if (head_overflowed && !dropped) {
                refuser_.refuse(sock, 400, kHeadTooLargeText);
                return served;
            }
            if (refused_unread && !dropped && !left_unread) {
                drain_then_close(sock);
                return served;
            }
            if (dropped || left_unread) {
                // Reset, not closed in order: what the reader left unread would otherwise stay queued in the
                // system, megabytes per reader, and trickle out after the connection is gone.
                linger abort{.l_onoff = 1, .l_linger = 0};
                ::setsockopt(sock, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
                ::close(sock);
                return served;
            }
        } else {
            // Taken before the server stopped, reached after: told why rather than closed unanswered.
            refuser_.refuse(sock, 503, util::kLeavingText);
            return false;
        }
        ::shutdown(sock, SHUT_RDWR);
        ::close(sock);
        return served;
    }

    bool serve_connection(socket_t sock, ConnectionTable::Handle entry, bool& left_unread, bool& refused_unread,
                          bool& head_overflowed) {
        int on = 1;
        ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ConnectionStream stream(sock, t_accepted_at + kRequestHeadDeadline,
                                std::chrono::seconds(read_timeout_sec_) + std::chrono::microseconds(read_timeout_usec_),
                                std::chrono::seconds(write_timeout_sec_) + std::chrono::microseconds(write_timeout_usec_),
                                entry->head_begun_ns, entry->peer_wait_ns, entry->write_stalled_ns,
                                [this] { return connections_.closing(); });
        ServedConnection served{stream, connections_, entry, queue_.load()};
        t_connection = &served;
        bool ok = false;
        // The first request is served even when the server stops meanwhile: it is answered that the program
        // is leaving. After an answer, wait_again ends the connection once the server stops.
        for (std::size_t left = keep_alive_max_count_; left > 0; --left) {
            bool closed = false;
            ok = process_request(stream, left == 1, closed, take_over_request);
            // The answer is sent and dropped, and the result it was made from too.
            util::release_heap_after_answer(std::exchange(served.answer_bytes, 0));
            if (!ok || closed || stream.broken()) break;
            // Kept alive: the next request head has the same deadline, counted from this answer.
            const auto now = SteadyClock::now();
            stream.await_head(now + kRequestHeadDeadline);
            if (!connections_.wait_again(entry, now)) break;
        }
        t_connection = nullptr;
        left_unread = stream.left_unread();
        refused_unread = served.refused_unread;
        head_overflowed = stream.head_overflowed_unanswered();
        return ok;
    }

public:
    // Ranges and codings are answered by the routes: httplib would cut a range out of a body past its end
    // (or of a provider's, past its data), and picks a coding by finding its name anywhere in the header,
    // one refused with q=0 included. The routes read the Range header themselves, and every step, httplib's
    // own compression of small bodies too, sees Accept-Encoding as the one coding the client prefers.
    static void take_over_request(httplib::Request& req) {
        req.ranges.clear();
        const std::string_view coding = preferred_encoding(req.get_header_value("Accept-Encoding"));
        req.headers.erase("Accept-Encoding");
        if (!coding.empty()) req.headers.emplace("Accept-Encoding", std::string(coding));
    }

private:
    ConnectionTable connections_{kMaxConnections};
    Refuser refuser_;
    std::atomic<GrowingTaskQueue*> queue_{nullptr};  // httplib's, made once listening begins
    std::mutex stopped_mutex_;
    socket_t stopped_listener_ = INVALID_SOCKET;
};

namespace {

constexpr auto kJsonType = "application/json; charset=utf-8";  // with charset, httplib does not re-compress it

constexpr auto kWrongHostText = "拒绝访问：主机名不被允许";
constexpr auto kRangeRefusedText = "请求的范围无法满足";
// The longest header line (and request line) httplib reads.
constexpr std::size_t kHeaderLineLimit = CPPHTTPLIB_HEADER_MAX_LENGTH;

std::string dump(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

void answer_error(httplib::Response& res, int status, const std::string& text) {
    res.status = status;
    res.set_content(dump(Json(text)), kJsonType);
}

// A command not carried out: the reason, with 400; the program leaving with 503, as a request the leaving
// server refuses at the door is answered, so every such request reads alike.
void answer_refusal(httplib::Response& res, const std::string& text) {
    answer_error(res, text == util::kLeavingText ? 503 : 400, text);
}

// Rung once a command's answer is set, so that the thread waiting for it can watch its peer at the same time.
class AnswerBell {
public:
    AnswerBell() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~AnswerBell() {
        if (fd_ >= 0) ::close(fd_);
    }
    AnswerBell(const AnswerBell&) = delete;
    AnswerBell& operator=(const AnswerBell&) = delete;

    void ring() const {
        const std::uint64_t one = 1;
        (void)!::write(fd_, &one, sizeof one);
    }
    int fd() const { return fd_; }

private:
    const int fd_;
};

// Waits for the answer while watching the peer: false when the peer closed its end first. A page never
// half-closes a request it still waits for, so the end of its input is taken for its leaving.
bool answer_or_departure(std::future<Result<Json>>& answer, const AnswerBell& bell, int peer) {
    if (peer < 0 || bell.fd() < 0) {
        answer.wait();
        return true;
    }
    for (;;) {
        if (answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready) return true;
        pollfd fds[2] = {{.fd = bell.fd(), .events = POLLIN, .revents = 0}, {.fd = peer, .events = POLLRDHUP, .revents = 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            answer.wait();
            return true;
        }
        if (fds[1].revents & (POLLRDHUP | POLLHUP | POLLERR))
            return answer.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }
}

// Answers and then ends the connection, leaving the request body unread: the provider writes the whole
// answer and then reports failure, which is how httplib is told to close instead of keeping it alive.
void answer_and_close(httplib::Response& res, int status, const std::string& text) {
    res.status = status;
    res.set_header("Connection", "close");
    auto body = std::make_shared<std::string>(dump(Json(text)));
    res.set_content_provider(body->size(), kJsonType, [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        sink.write(body->data() + offset, length);
        return offset + length < body->size();
    });
}

// The declared size of the body; chunked or unparsable counts as unbounded.
std::size_t declared_body_size(const httplib::Request& req) {
    if (req.has_header("Transfer-Encoding")) return SIZE_MAX;
    if (!req.has_header("Content-Length")) return 0;
    const std::string text = req.get_header_value("Content-Length");
    if (text.empty() || text.size() > 19 || text.find_first_not_of("0123456789") != std::string::npos) return SIZE_MAX;
    return static_cast<std::size_t>(std::stoull(text));
}

// Sends `bytes`, kept alive by `owner`, or the one range of them the request asks for. Through a provider
// with a known length, so httplib neither compresses them a second time nor copies them: every reader of a
// file sends from the same bytes. A range is taken only of the representation an If-Range names.
void send_bytes(const httplib::Request& req, httplib::Response& res, std::string_view bytes,
                std::shared_ptr<const void> owner, const std::string& media_type, std::string_view etag = {}) {
    res.set_header("Accept-Ranges", "bytes");
    ByteRange range;
    const std::string if_range = req.get_header_value("If-Range");
    if (if_range.empty() || (!etag.empty() && if_range == etag)) range = byte_range(req.get_header_value("Range"), bytes.size());
    if (range.kind == ByteRange::Kind::Unsatisfiable) {
        res.headers.erase("Content-Encoding");
        res.headers.erase("X-Packed");
        res.set_header("Content-Range", "bytes */" + std::to_string(bytes.size()));
        return answer_error(res, 416, "请求的范围超出文件：共 " + std::to_string(bytes.size()) + " 字节");
    }
    res.status = 200;
    if (range.kind == ByteRange::Kind::Part) {
        res.status = 206;
        res.set_header("Content-Range", "bytes " + std::to_string(range.offset) + "-" +
                                            std::to_string(range.offset + range.length - 1) + "/" +
                                            std::to_string(bytes.size()));
        bytes = bytes.substr(range.offset, range.length);
    }
    // A provider of no length would be taken for one that streams without end.
    if (bytes.empty()) return res.set_content(std::string(), media_type);
    res.set_content_provider(bytes.size(), media_type,
                             [owner = std::move(owner), bytes](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                 if (offset >= bytes.size()) return false;
                                 return sink.write(bytes.data() + offset, std::min(length, bytes.size() - offset));
                             });
}

void serve_file(const EmbeddedFile& file, const httplib::Request& req, httplib::Response& res, const std::string& csp) {
    res.set_header("Cache-Control", file.path == "index.html" ? "no-cache" : "max-age=31536000, immutable");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Vary", "Accept-Encoding");
    if (file.path.ends_with(".html")) res.set_header("Content-Security-Policy", csp);
    if (preferred_encoding(req.get_header_value("Accept-Encoding")) == "br") {
        res.set_header("Content-Encoding", "br");
        return send_bytes(req, res, std::string_view(reinterpret_cast<const char*>(file.data), file.size), nullptr,
                          std::string(file.media_type));
    }
    auto body = shared_decompressed(file);
    send_bytes(req, res, *body, body, std::string(file.media_type));
}

}  // namespace

Result<ServeOptions> parse_serve_address(const std::string& text) {
    ServeOptions options;
    if (text.empty()) return options;
    std::string host = text;
    if (auto colon = text.rfind(':'); colon != std::string::npos) {
        host = text.substr(0, colon);
        std::string port = text.substr(colon + 1);
        if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(port) > 65535)
            return Err("端口无效：" + port);
        options.port = std::stoi(port);
    }
    if (host == "localhost") host = "127.0.0.1";
    if (host != "127.0.0.1") return Err("只能绑定到本机回环地址 127.0.0.1：" + text);
    options.host = host;
    return options;
}

ServeAdapter::ServeAdapter(core::Dispatcher& dispatcher, EventHub& events, ServeOptions options)
    : dispatcher_(dispatcher), events_(events), options_(std::move(options)), server_(std::make_unique<LoopbackServer>()) {
    // Once a request has shown itself, a peer that stalls between reads of its body is dropped after 2 s.
    // Before that, and between kept-alive requests, the head deadline holds instead.
    server_->set_read_timeout(2, 0);
    server_->set_keep_alive_max_count(1000);
    server_->set_tcp_nodelay(true);  // small command replies must not wait on delayed ACKs
    server_->set_payload_max_length(kMaxCommandBody);
}

ServeAdapter::~ServeAdapter() { stop(); }

std::string ServeAdapter::origin() const { return "http://" + options_.host + ":" + std::to_string(port_); }

std::string ServeAdapter::url() const { return origin() + "/#key=" + util::http::url_encode(options_.key); }

bool ServeAdapter::host_allowed(const std::string& host_header) const {
    // Pages on other names that resolve to loopback (DNS rebinding) are refused.
    auto port = ":" + std::to_string(port_);
    return host_header == "127.0.0.1" + port || host_header == "localhost" + port;
}

Result<int> ServeAdapter::bind() {
    // A stop that came first holds: the socket is never opened, so serving never begins.
    std::lock_guard lock(stop_mutex_);
    if (stopped_) return Err(std::string(util::kLeavingText));
    int port = options_.port == 0 ? server_->bind_to_any_port(options_.host)
                                  : (server_->bind_to_port(options_.host, options_.port) ? options_.port : -1);
    if (port < 0) return Err("无法监听 " + options_.host + ":" + std::to_string(options_.port));
    port_ = port;
    server_->widen_backlog();
    if (options_.content_security_policy.empty())
        options_.content_security_policy = core::content_security_policy(core::settings(), origin());
    install_routes();
    // The data files' compressed copies, made while the page loads its first screens.
    prepare_compressed_engine_files(options_.engine_files_dir);
    return port_;
}

void ServeAdapter::install_routes() {
    auto& server = *server_;

    server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (t_connection && !t_connection->stream.header_lines_well_formed()) {
            answer_and_close(res, 400, kHeadMalformedText);
            t_connection->refused_unread = true;
            return httplib::Server::HandlerResponse::Handled;
        }
        if (!host_allowed(req.get_header_value("Host"))) {
            answer_and_close(res, 403, kWrongHostText);
            return httplib::Server::HandlerResponse::Handled;
        }
        // Requests are judged by their headers, before any of the body is read: one without the key may not
        // make the program read megabytes first, nor may a command with it send more than any argument.
        const std::size_t size = declared_body_size(req);
        // An event stream carries its key in the address, as a page's EventSource cannot set a header.
        const bool keyed = core::invoke_key_matches(options_.key, req.get_header_value("X-Orvelle-Key")) ||
                           (req.path == "/events" && core::invoke_key_matches(options_.key, req.get_param_value("key")));
        if (!keyed && size > kMaxUnkeyedBody) {
            answer_and_close(res, 403, "拒绝访问：调用密钥无效");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (keyed && size > kMaxCommandBody && req.method == "POST" && req.path.starts_with("/ipc/")) {
            answer_and_close(res, 413, "请求内容过大：命令参数不能超过 16 MiB");
            return httplib::Server::HandlerResponse::Handled;
        }
        LoopbackServer::head_read(keyed, size > 0);
        return httplib::Server::HandlerResponse::Unhandled;
    });

    server.Post(R"(/ipc/([^/]+))", [this](const httplib::Request& req, httplib::Response& res) {
        if (!core::invoke_key_matches(options_.key, req.get_header_value("X-Orvelle-Key"))) {
            answer_error(res, 403, "拒绝访问：调用密钥无效");
            return;
        }
        std::string name = req.matches[1];
        auto read = dispatcher_.read_args(name, req.body);
        if (!read) return answer_refusal(res, read.error());
        Json args = std::move(*read);
        const core::CommandSpec* entry = dispatcher_.find(name);
        if (!entry) return answer_error(res, 400, core::unknown_command_error(name));

        auto promise = std::make_shared<std::promise<Result<Json>>>();
        auto answer = promise->get_future();
        auto bell = std::make_shared<AnswerBell>();
        auto reply = [promise, bell](Result<Json> r) {
            promise->set_value(std::move(r));
            bell->ring();
        };
        // Raised when the page goes away before its answer: the command's waits end, or it never starts.
        auto request_stop = std::make_shared<util::StopSignal>(util::program_stop());
        std::string shown = req.get_header_value("X-Orvelle-Server");
        // The thread steps aside while it waits, so the connections behind it get threads of their own. An
        // asynchronous command may wait on the network for long: past the bound of those waiting so it is
        // refused, before it starts, rather than hold one of the threads the page's quick requests need.
        std::optional<LoopbackServer::CommandWait> stepping_aside;
        stepping_aside.emplace();
        if (entry->kind == core::CommandKind::Async && !stepping_aside->stepped_aside() && t_connection &&
            !server_->stopping())
            return answer_and_close(res, 503, kBusyText);  // nor does it keep its connection
        if (entry->kind == core::CommandKind::Sync) {
            ui_thread_.post([this, name, args = std::move(args), reply, shown = std::move(shown), request_stop]() mutable {
                dispatcher_.invoke(name, std::move(args), reply, std::move(shown), std::move(request_stop));
            });
        } else {
            dispatcher_.invoke(name, std::move(args), reply, std::move(shown), request_stop);
        }
        if (!answer_or_departure(answer, *bell, t_connection ? t_connection->stream.socket() : -1)) {
            // Nobody is left to read an answer; the thread is free for the next peer at once.
            request_stop->request();
            stepping_aside.reset();
            return answer_and_close(res, 499, std::string(util::kAbandonedText));
        }
        auto result = answer.get();
        stepping_aside.reset();
        if (result) {
            res.status = 200;
            res.set_content(dump(*result), kJsonType);
            if (t_connection) t_connection->answer_bytes = res.body.size();
        } else {
            answer_refusal(res, result.error());
        }
    });

    server.Get("/events", [this](const httplib::Request& req, httplib::Response& res) {
        if (!core::invoke_key_matches(options_.key, req.get_param_value("key"))) {
            answer_error(res, 403, "拒绝访问：调用密钥无效");
            return;
        }
        // Each stream holds a connection thread for as long as it stays open: a small bound of their own.
        auto subscription = events_.subscribe_within(kMaxEventStreams);
        if (!subscription) return answer_error(res, 503, "事件连接过多，请关闭其他页面后重试");
        auto opened = std::make_shared<bool>(false);
        res.set_header("Cache-Control", "no-cache");
        res.set_chunked_content_provider(
            "text/event-stream",
            [subscription, opened](std::size_t, httplib::DataSink& sink) {
                if (!*opened) {
                    // Tells the client the stream is open before the first event arrives.
                    *opened = true;
                    constexpr std::string_view hello = ": open\n\n";
                    return sink.write(hello.data(), hello.size());
                }
                auto event = subscription->next(std::chrono::seconds(5));  // a ping finds a closed page soon
                if (subscription->closed()) return false;
                std::string chunk = event ? "event: " + event->name + "\ndata: " + dump(event->payload) + "\n\n"
                                          : std::string(": ping\n\n");
                return sink.write(chunk.data(), chunk.size());
            },
            [this, subscription](bool) { events_.unsubscribe(subscription); });
    });

    server.Get(std::string("/") + app::kPageConfigPath, [this](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "no-cache");
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_content(app::page_config_script(core::settings(), options_.engine_files_dir.has_value()),
                        "text/javascript; charset=utf-8");
    });

    server.Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) { serve_path(req, res); });

    server.set_error_handler(httplib::Server::HandlerWithResponse([this](const httplib::Request& req, httplib::Response& res) {
        // httplib refuses a Range it cannot read (another unit, a number of more than 64 bits) before any step
        // of ours sees the request. Such a header is read as the routes read it: an unknown unit is ignored,
        // a number too large to hold runs to the end. The request is httplib's own, not a constant: it takes
        // the steps it missed, and its ranges are emptied so that httplib cuts nothing out of the answer.
        // A head httplib could not read (a line too long, a malformed line, one past our bound) comes here
        // with no body: the peer is told in words why, not left with an empty refusal.
        if ((res.status == 400 || res.status == 414) && res.body.empty() && res.content_length_ == 0) {
            const bool too_large = res.status == 414 || (t_connection && t_connection->stream.head_bytes() > kHeaderLineLimit);
            answer_and_close(res, 400, too_large ? kHeadTooLargeText : kHeadMalformedText);
            if (t_connection) t_connection->refused_unread = true;
            return httplib::Server::HandlerResponse::Handled;
        }
        if (res.status != 416 || res.has_header("Content-Range")) return httplib::Server::HandlerResponse::Unhandled;
        auto& request = const_cast<httplib::Request&>(req);
        LoopbackServer::take_over_request(request);
        res = httplib::Response();
        res.version = "HTTP/1.1";
        if (!host_allowed(request.get_header_value("Host"))) {
            answer_and_close(res, 403, kWrongHostText);
            return httplib::Server::HandlerResponse::Handled;
        }
        // Its body, if any, is still unread: the connection cannot carry another request.
        const bool has_body = declared_body_size(request) > 0;
        const bool keyed = core::invoke_key_matches(options_.key, request.get_header_value("X-Orvelle-Key"));
        const bool file = (request.method == "GET" || request.method == "HEAD") && request.path != "/events" &&
                          request.path != std::string("/") + app::kPageConfigPath;
        if (has_body || !file) {
            answer_and_close(res, 416, kRangeRefusedText);
            return httplib::Server::HandlerResponse::Handled;
        }
        LoopbackServer::head_read(keyed, false);
        serve_path(request, res);
        return httplib::Server::HandlerResponse::Handled;
    }));

    // An answer that ends its connection says so once, whether httplib would have closed it anyway or not.
    server.set_post_routing_handler([](const httplib::Request&, httplib::Response& res) {
        if (res.get_header_value("Connection") != "close") return;
        res.headers.erase("Connection");
        res.headers.erase("Keep-Alive");
        res.set_header("Connection", "close");
    });
}

void ServeAdapter::serve_path(const httplib::Request& req, httplib::Response& res) {
    std::string path = req.path.substr(std::min<std::size_t>(1, req.path.size()));
    if (auto reply = engine_file(options_.engine_files_dir, path, req.get_header_value("If-None-Match"),
                                 req.get_header_value("Accept-Encoding"), req.get_header_value("X-Accept-Packed"))) {
        for (auto& [name, value] : reply->headers)
            if (name != "Content-Type") res.set_header(name, value);
        res.status = reply->status;
        if (reply->status == 304) return;
        if (reply->status != 200) return res.set_content(*reply->body, reply->media_type);
        return send_bytes(req, res, *reply->body, reply->body, reply->media_type, res.get_header_value("ETag"));
    }
    if (path.empty()) path = "index.html";
    const EmbeddedFile* file = find_embedded_file(path);
    if (!file) return answer_error(res, 404, "未找到：" + path);
    serve_file(*file, req, res, options_.content_security_policy);
}

void ServeAdapter::run() {
    server_->listen_after_bind();
    server_->close_stopped_listener();
}

void ServeAdapter::stop() {
    std::lock_guard lock(stop_mutex_);
    stopped_ = true;
    events_.close_all();
    if (server_) server_->stop_serving();
}

bool ServeAdapter::serving() const { return server_->is_running(); }

std::size_t ServeAdapter::connection_count() const { return server_->connection_count(); }

}  // namespace orvelle::shell
