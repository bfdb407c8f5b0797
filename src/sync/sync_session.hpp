#pragma once
#include <chrono>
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

// What the desktop keyring made of one call.
enum class KeyringStatus {
    Ok,
    NotFound,   // it answered: no item for this account
    NoKeyring,  // no session bus or no Secret Service on it
    Locked,     // locked, and not unlocked (prompt dismissed or impossible)
    Refused,    // any other refusal
    NoAnswer,   // no answer within the wait
};

// How long one keyring call may keep a command waiting (an unanswered prompt, a stalled daemon).
inline constexpr std::chrono::milliseconds kKeyringWait{20'000};

struct VaultLoad {
    KeyringStatus status = KeyringStatus::NotFound;
    std::string token;  // with Ok
};

// Where the access token is kept between runs. The token never goes to a file or a log line of ours.
class TokenVault {
public:
    virtual ~TokenVault() = default;
    virtual KeyringStatus store(const std::string& user, const std::string& label, const std::string& token) = 0;
    virtual VaultLoad load(const std::string& user) = 0;
    // Ok once no item of the account is left, also when there was none.
    virtual KeyringStatus clear(const std::string& user) = 0;
};

// The desktop keyring through the Secret Service where a session bus is set; none otherwise (or when this
// build has no libsecret). `scope` keeps two data folders' tokens apart; every call gives up after `wait`.
std::unique_ptr<TokenVault> open_keyring_vault(const std::string& scope, std::chrono::milliseconds wait = kKeyringWait);
// Answers NoKeyring to everything: the token lasts for the run.
std::unique_ptr<TokenVault> no_keyring_vault();

// The words for a status that is not Ok ("系统钥匙环已锁定"), and its short name in answers ("locked").
std::string keyring_reason(KeyringStatus status);
std::string keyring_reason_code(KeyringStatus status);

struct SyncCredentials {
    std::string user;
    std::string token;
    std::string device_id;
};

// The signed-in account of one data folder: its name and this device's id in "sync-account.json" there,
// its token in the vault (or, where the vault cannot keep it, in memory for the run).
class SyncSession {
public:
    SyncSession(std::filesystem::path data_dir, std::unique_ptr<TokenVault> vault);

    // {user, saved, reason, note[, previous]}: where the token went, and on an account switch whether the
    // previous account's item left the keyring.
    Result<Json> sign_in(std::string_view user, std::string_view token);
    // {removed, reason, note}: the token is forgotten in memory whatever the keyring says.
    Json sign_out();
    // The signed-in name, none while nobody is signed in; an error naming the keyring while it cannot tell.
    Result<std::optional<std::string>> user();
    // Token, name and device id; "请先登录账号" while nobody is signed in, or the keyring's trouble.
    Result<SyncCredentials> credentials();

private:
    void read_file_locked();
    Result<void> load_token_locked();
    Result<void> save_locked();
    std::string label(const std::string& user) const;
    std::mutex mutex_;
    std::filesystem::path file_;
    std::unique_ptr<TokenVault> vault_;
    bool file_read_ = false;
    bool missing_ = false;  // the keyring answered that it holds no token for `user_`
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
