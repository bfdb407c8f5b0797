#pragma once
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/dispatcher.hpp"
#include "util/result.hpp"

namespace orvelle::state { struct AppState; }

namespace orvelle::sync {

// Where the access token is kept between runs. The token never goes to a file or a log line of ours.
class TokenVault {
public:
    virtual ~TokenVault() = default;
    virtual Result<void> store(const std::string& user, const std::string& token) = 0;
    virtual std::optional<std::string> load(const std::string& user) = 0;
    virtual void clear(const std::string& user) = 0;
};

// The desktop keyring through the Secret Service, where one answers on the session bus; none otherwise
// (or when this build has no libsecret). `scope` keeps two data folders' tokens apart.
std::unique_ptr<TokenVault> open_keyring_vault(const std::string& scope);
// For the run only.
std::unique_ptr<TokenVault> memory_vault();

struct SyncCredentials {
    std::string user;
    std::string token;
    std::string device_id;
};

// The signed-in account of one data folder: its name and this device's id in "sync-account.json" there,
// its token in the vault.
class SyncSession {
public:
    SyncSession(std::filesystem::path data_dir, std::unique_ptr<TokenVault> vault);

    Result<std::string> sign_in(std::string_view user, std::string_view token);
    void sign_out();
    std::optional<std::string> user();
    // Token, name and device id; none while nobody is signed in.
    std::optional<SyncCredentials> credentials();

private:
    void load_locked();
    Result<void> save_locked();
    std::mutex mutex_;
    std::filesystem::path file_;
    std::unique_ptr<TokenVault> vault_;
    bool loaded_ = false;
    std::string device_id_;
    std::string user_;
    std::optional<std::string> token_;
};

// The session of the state's data folder, made on first use: the keyring where it answers, else memory.
SyncSession& sync_session(state::AppState& state);

// Commands
Result<Json> sync_sign_in(core::CommandContext& ctx);
Result<Json> sync_sign_out(core::CommandContext& ctx);
Result<Json> sync_signed_in_user(core::CommandContext& ctx);

}  // namespace orvelle::sync
