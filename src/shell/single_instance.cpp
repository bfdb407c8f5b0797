/*
 * Lets one process per name hold a lock file while later starts pass their arguments to it over a
 * Unix socket. `claim_single_instance` tries the lock: the winner unlinks any old socket, binds a
 * new one and starts a thread, while a loser goes to `hand_over`, which connects, sends one JSON
 * line and waits for "ok". `serve` polls the listening socket together with a pipe, answers one
 * peer at a time and passes the decoded message to the callback on its own thread. The destructor
 * writes to that pipe and joins the thread before it closes anything, and it gives up the lock
 * last.
 */
#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "util/json.hpp"
#include "util/log.hpp"

namespace orvelle::shell {
namespace {

using namespace std::chrono_literals;

// A message is a few arguments; anything longer is not from us.
constexpr std::size_t kMaxMessage = 1 << 20;

std::string system_error() { return std::strerror(errno); }

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    // The terminating NUL has to fit too: with Linux's 108-byte `sun_path`, 107 bytes pass and 108
    // are refused.
    if (text.size() >= sizeof(address.sun_path)) return Err("单实例套接字路径过长：" + text);
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
    return address;
}

// Splits the time for the kernel, so 1500 ms becomes 1 s and 500000 µs. The limit holds for each
// single send or receive, not for the whole exchange, and zero would mean no limit.
void set_timeout(int fd, std::chrono::milliseconds timeout) {
    timeval tv{.tv_sec = static_cast<time_t>(timeout.count() / 1000),
               .tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000)};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

bool write_all(int fd, std::string_view data) {
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a peer that has hung up into an EPIPE error; without it SIGPIPE would
        // end the process. A call may take only part of the data, so the loop goes on with the
        // rest.
        ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads up to the first line break; false on a time-out, an error or an over-long line.
bool read_line(int fd, std::string& line) {
    char buffer[4096];
    while (line.size() < kMaxMessage) {
        ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR) continue;
        // Zero means the peer closed before its line break: the partial line counts as a failure.
        if (n <= 0) return false;
        line.append(buffer, static_cast<std::size_t>(n));
        if (auto end = line.find('\n'); end != std::string::npos) {
            // Drops the line break and whatever came after it, since a connection carries one line
            // each way.
            line.resize(end);
            return true;
        }
    }
    return false;
}

bool peer_is_same_user(int fd) {
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
    return credentials.uid == geteuid();
}

// Tolerates bad input: parsing without exceptions yields a non-object for broken JSON, and so an
// empty message. Entries of the wrong type are skipped, so {"args":["a",5],"cwd":"/tmp"} gives
// args "a" and cwd "/tmp".
InstanceMessage decode_message(const std::string& line) {
    InstanceMessage message;
    Json value = Json::parse(line, nullptr, false);
    if (!value.is_object()) return message;
    if (auto args = value.find("args"); args != value.end() && args->is_array()) {
        for (const auto& arg : *args)
            if (arg.is_string()) message.args.push_back(arg.get<std::string>());
    }
    if (auto cwd = value.find("cwd"); cwd != value.end() && cwd->is_string()) message.cwd = cwd->get<std::string>();
    return message;
}

// The first copy may hold the lock but not listen yet, so a later copy keeps trying for a while.
Result<void> hand_over(const std::filesystem::path& socket_path, const InstanceMessage& mine,
                       std::chrono::milliseconds patience) {
    auto address = socket_address(socket_path);
    if (!address) return Err(address.error());
    Json payload = {{"args", mine.args}, {"cwd", mine.cwd}};
    // Arguments and paths need not be valid UTF-8, on which a strict dump would throw; bad bytes
    // are replaced instead. JSON escapes line breaks inside strings, so the one added here is the
    // only raw one and ends the message.
    std::string line = payload.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";

    auto deadline = std::chrono::steady_clock::now() + patience;
    std::string last_error;
    while (true) {
        int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return Err("无法创建套接字：" + system_error());
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) == 0) {
            set_timeout(fd, patience);
            std::string reply;
            // Only a failed connect is tried again. Once connected, the running copy may have
            // acted on the message even if its reply is lost, and a second try could deliver it
            // twice.
            bool delivered = write_all(fd, line) && read_line(fd, reply) && reply == "ok";
            ::close(fd);
            if (delivered) return {};
            return Err("正在运行的 Orvelle 没有回应");
        }
        // Read before close(), which may overwrite errno.
        last_error = system_error();
        ::close(fd);
        // Checked after an attempt, so even zero patience gets one try.
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(50ms);
    }
    return Err("无法联系正在运行的 Orvelle：" + last_error);
}

}  // namespace

std::filesystem::path instance_dir(const std::filesystem::path& fallback) {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        std::filesystem::path dir(runtime);
        std::error_code error;
        if (dir.is_absolute() && std::filesystem::is_directory(dir, error)) return dir;
    }
    return fallback;
}

Result<std::unique_ptr<InstanceLock>> claim_single_instance(const std::filesystem::path& dir, std::string_view name,
                                                            const InstanceMessage& mine, InstanceLock::OnMessage on_message,
                                                            std::chrono::milliseconds patience) {
    std::error_code ignored;
    // A failure here shows up when the lock file is opened below.
    std::filesystem::create_directories(dir, ignored);
    auto lock_path = dir / (std::string(name) + ".lock");
    auto socket_path = dir / (std::string(name) + ".sock");

    int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_fd < 0) return Err("无法打开单实例锁文件：" + lock_path.string() + "：" + system_error());
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        ::close(lock_fd);
        // EWOULDBLOCK alone means that another copy holds the lock; other errors say nothing about
        // a running copy, so no hand-over is tried.
        if (error != EWOULDBLOCK) {
            errno = error;
            return Err("无法锁定单实例锁文件：" + system_error());
        }
        if (auto handed = hand_over(socket_path, mine, patience); !handed) return Err(handed.error());
        return nullptr;
    }

    // The constructor is private, which rules out make_unique. From here on the object owns the
    // descriptor, and its destructor closes it.
    std::unique_ptr<InstanceLock> lock(new InstanceLock());
    lock->lock_fd_ = lock_fd;
    lock->socket_path_ = socket_path;
    lock->on_message_ = std::move(on_message);

    // Without a listener this copy still runs and keeps the lock; a later start then reports that it cannot
    // reach it instead of opening a second window.
    if (auto listening = lock->listen(); !listening) log::warn("[warn]", "单实例监听失败：" + listening.error());
    return lock;
}

// Needs the lock held and `socket_path_` set. A failure part-way leaves the descriptors opened so
// far in their members for the destructor to close.
Result<void> InstanceLock::listen() {
    auto address = socket_address(socket_path_);
    if (!address) return Err(address.error());
    // Holding the lock proves that a socket left here belongs to a copy that has ended.
    ::unlink(socket_path_.c_str());
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listen_fd_ < 0) return Err("无法创建套接字：" + system_error());
    if (::bind(listen_fd_, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0)
        return Err("无法绑定单实例套接字：" + socket_path_.string() + "：" + system_error());
    ::chmod(socket_path_.c_str(), 0600);
    // Peers are refused until this call, so the file mode is already narrowed when the first one
    // connects; a later copy refused in the meantime simply tries again.
    if (::listen(listen_fd_, 8) != 0) return Err("无法监听单实例套接字：" + system_error());
    if (::pipe2(wake_fds_, O_CLOEXEC) != 0) return Err("无法创建管道：" + system_error());
    // Started last: the thread reads the descriptors without a lock, so they must all be set by
    // now and stay unchanged until it is joined.
    thread_ = std::thread([this] { serve(); });
    return {};
}

void InstanceLock::serve() {
    while (true) {
        pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fds_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        // Looked at before the listening socket, so that shutdown wins over peers still waiting.
        if (fds[1].revents) return;
        if (!(fds[0].revents & POLLIN)) continue;
        int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        // A peer that connects and stays silent must not hold up the next start for long.
        set_timeout(fd, 2000ms);
        std::string line;
        // The user check comes first, so nothing is read from another user's process.
        if (peer_is_same_user(fd) && read_line(fd, line)) {
            // Sent before the callback, so the later copy need not wait for it to finish: "ok"
            // means received, not handled. The next peer is accepted only after the callback
            // returns.
            write_all(fd, "ok\n");
            if (on_message_) on_message_(decode_message(line));
        }
        ::close(fd);
    }
}

// Must not run on the callback's thread, which would then have to join itself.
InstanceLock::~InstanceLock() {
    if (thread_.joinable()) {
        char wake = 1;
        (void)!::write(wake_fds_[1], &wake, 1);
        thread_.join();
    }
    for (int fd : {listen_fd_, wake_fds_[0], wake_fds_[1]})
        if (fd >= 0) ::close(fd);
    // Removed while the lock is still held: once it is free, a new copy could bind its own socket
    // at this path, and this call would delete that one.
    if (listen_fd_ >= 0) ::unlink(socket_path_.c_str());
    // Closing the descriptor releases the lock; the file itself stays, so no later copy races on creating it.
    if (lock_fd_ >= 0) ::close(lock_fd_);
}

}  // namespace orvelle::shell
