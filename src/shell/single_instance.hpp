#pragma once
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "util/result.hpp"

namespace orvelle::shell {

// What a second start hands to the running copy.
struct InstanceMessage {
    std::vector<std::string> args;
    std::string cwd;
};

// Held by the one running copy: a lock file (flock) and a Unix socket beside it. Messages from later starts
// arrive on a thread of its own; the callback must hand them to the UI thread itself.
class InstanceLock {
public:
    using OnMessage = std::function<void(InstanceMessage)>;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    const std::filesystem::path& socket_path() const { return socket_path_; }

private:
    friend Result<std::unique_ptr<InstanceLock>> claim_single_instance(const std::filesystem::path&, std::string_view,
                                                                       const InstanceMessage&, OnMessage,
                                                                       std::chrono::milliseconds);
    InstanceLock() = default;
    Result<void> listen();
    void serve();

    int lock_fd_ = -1;
    int listen_fd_ = -1;
    int wake_fds_[2] = {-1, -1};
    std::filesystem::path socket_path_;
    OnMessage on_message_;
    std::thread thread_;
};

// The folder of the lock and socket: $XDG_RUNTIME_DIR when it is an absolute folder, else `fallback`.
std::filesystem::path instance_dir(const std::filesystem::path& fallback);

// Claims the single instance named `name` in `dir` ("<name>.lock", "<name>.sock"). The first copy gets the lock
// and listens. A later copy hands `mine` to the running one and gets nullptr: it should end. Only peers of the
// same user are heard. An error means this copy neither holds the lock nor reached the running one.
// `patience`: how long a later copy waits for the running one to listen and to answer.
Result<std::unique_ptr<InstanceLock>> claim_single_instance(const std::filesystem::path& dir, std::string_view name,
                                                            const InstanceMessage& mine, InstanceLock::OnMessage on_message,
                                                            std::chrono::milliseconds patience = std::chrono::seconds(5));

}  // namespace orvelle::shell
