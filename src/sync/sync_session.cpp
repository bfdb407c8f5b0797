/*
 * Keeps one signed-in account per data folder: the account name and a device id go to a JSON file,
 * the token to the keyring vault and to memory. The session's public methods take mutex_ before
 * they call the _locked helpers, which rely on it being held. The file is read once, on first use,
 * and the vault is asked for the token only when a caller needs it. sync_session() hands out the
 * shared session of a folder, and the command functions at the end are thin wrappers over it.
 */
#include "sync/sync_session.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

#include "state/app_state.hpp"
#include "util/random.hpp"
#include "util/strict_json.hpp"
#include "util/text.hpp"

namespace orvelle::sync {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxUserChars = 64;
constexpr std::size_t kMaxTokenBytes = 4096;

// Each random byte becomes two hex digits, high half first, so 0xA7 gives "a7" and the 16 bytes
// give a 32-character id.
std::string new_device_id() {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (auto byte : util::os_random_bytes(16)) {
        out.push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 15]);
    }
    return out;
}

// Counts characters rather than bytes, so a name in Chinese may have as many as one in Latin
// letters.
std::size_t code_points(std::string_view text) {
    std::size_t n = 0, pos = 0;
    while (pos < text.size()) {
        util::next_code_point(text, pos);
        ++n;
    }
    return n;
}

// Written beside the databases through a temporary file, readable by the user alone.
Result<void> write_private_file(const fs::path& path, const std::string& text) {
    // The temporary file sits in the target's own folder, so the rename stays on one filesystem
    // and replaces the old file in one step: a reader finds the old text or the new, not a
    // mixture.
    fs::path temporary = path;
    temporary += ".tmp";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return Err(std::strerror(errno));
    // A short write counts as a failure, so a truncated file is not renamed into place.
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    // close() comes first in the expression so the descriptor is released even when the write
    // failed.
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0) {
        // Copied before unlink(), which may change errno.
        std::string why = std::strerror(errno);
        ::unlink(temporary.c_str());
        return Err(why);
    }
    return {};
}

}  // namespace

std::string keyring_reason(KeyringStatus status) {
    switch (status) {
        case KeyringStatus::Ok: return "";
        case KeyringStatus::NotFound: return "系统钥匙环中没有该账号的令牌";
        case KeyringStatus::NoKeyring: return "没有可用的系统钥匙环";
        case KeyringStatus::Locked: return "系统钥匙环已锁定";
        case KeyringStatus::Refused: return "系统钥匙环拒绝了请求";
        case KeyringStatus::NoAnswer: return "系统钥匙环没有响应";
    }
    return "";
}

std::string keyring_reason_code(KeyringStatus status) {
    switch (status) {
        case KeyringStatus::Ok: return "";
        case KeyringStatus::NotFound: return "not_found";
        case KeyringStatus::NoKeyring: return "no_keyring";
        case KeyringStatus::Locked: return "locked";
        case KeyringStatus::Refused: return "refused";
        case KeyringStatus::NoAnswer: return "no_answer";
    }
    return "";
}

SyncSession::SyncSession(fs::path data_dir, std::unique_ptr<TokenVault> vault)
    : file_(std::move(data_dir) / "sync-account.json"), vault_(std::move(vault)) {}

// The flag is set before the read, so a missing or malformed file is not tried again and later
// calls work from memory. Such a file leaves both fields empty, as on a first run; one field of
// the wrong type is skipped without losing the other.
void SyncSession::read_file_locked() {
    if (file_read_) return;
    file_read_ = true;
    std::ifstream in(file_, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto parsed = util::parse_reply_json(text);
    if (parsed && parsed->is_object()) {
        if (auto* id = util::strict_text((*parsed)["device_id"])) device_id_ = *id;
        if (auto* user = util::strict_text((*parsed)["user"])) user_ = *user;
    }
}

// The recorded account's token from the keyring. A keyring that was locked, refused or silent is asked
// again on the next call, so unlocking it later brings the sign-in back within the same run.
Result<void> SyncSession::load_token_locked() {
    read_file_locked();
    // Nothing to ask when no account is recorded, the token is already in memory, or the keyring
    // has said it holds none. Success therefore does not promise a token, and callers check token_
    // themselves.
    if (user_.empty() || token_ || missing_) return {};
    auto loaded = vault_->load(user_);
    switch (loaded.status) {
        case KeyringStatus::Ok:
            token_ = std::move(loaded.token);
            return {};
        case KeyringStatus::NotFound:
            missing_ = true;
            return {};
        default:
            return Err("无法从系统钥匙环读取账号 " + user_ + " 的令牌：" + keyring_reason(loaded.status));
    }
}

Result<void> SyncSession::save_locked() {
    nlohmann::json doc = nlohmann::json::object();
    doc["device_id"] = device_id_;
    // After a sign-out the user key is left out, while the device id is still written.
    if (!user_.empty()) doc["user"] = user_;
    std::error_code ec;
    // The error code is not checked: if the folder could not be made, the open in
    // write_private_file fails and reports it.
    fs::create_directories(file_.parent_path(), ec);
    auto written = write_private_file(file_, doc.dump(2));
    if (!written) return Err("保存登录信息失败：" + written.error());
    return {};
}

// Tells the player's items apart in the keyring's own manager: account and data folder.
std::string SyncSession::label(const std::string& user) const {
    return "Orvelle 同步令牌 · " + user + " · " + file_.parent_path().string();
}

Result<Json> SyncSession::sign_in(std::string_view user_text, std::string_view token) {
    std::string user(util::trim_unicode(user_text));
    if (user.empty()) return Err("请填写账号名称");
    if (code_points(user) > kMaxUserChars) return Err("账号名称不能超过 64 个字符");
    if (token.empty()) return Err("请填写访问令牌");
    if (token.size() > kMaxTokenBytes) return Err("访问令牌过长");
    // The token later goes into an Authorization header, so spaces, line breaks and non-ASCII
    // bytes are turned away.
    for (unsigned char c : token)
        if (c < 0x21 || c > 0x7E) return Err("访问令牌只能包含可见的 ASCII 字符");

    std::lock_guard lock(mutex_);
    // Read before any change, so an account recorded by an earlier run is seen as the previous one
    // and the device id is reused.
    read_file_locked();
    std::optional<KeyringStatus> previous;
    const std::string previous_user = user_;
    // previous stays empty unless a different account was recorded; signing in again under the
    // same name clears nothing.
    if (!user_.empty() && user_ != user) previous = vault_->clear(user_);
    // The device keeps its id across accounts: the service tells this machine's uploads apart by it.
    if (device_id_.empty()) device_id_ = new_device_id();
    const std::string kept(token);
    // A vault that cannot keep the token leaves it in memory for this run; the answer says which.
    const KeyringStatus stored = vault_->store(user, label(user), kept);
    user_ = user;
    token_ = kept;
    // This flag spoke of the account just replaced.
    missing_ = false;
    TRY(save_locked());

    Json out;
    out["user"] = user_;
    out["saved"] = stored == KeyringStatus::Ok;
    out["reason"] = keyring_reason_code(stored);
    std::string note = stored == KeyringStatus::Ok ? "令牌已保存在系统钥匙环"
                                                   : "令牌仅在本次运行中有效：" + keyring_reason(stored);
    if (previous) {
        Json was;
        was["user"] = previous_user;
        was["removed"] = *previous == KeyringStatus::Ok;
        was["reason"] = keyring_reason_code(*previous);
        out["previous"] = was;
        if (*previous != KeyringStatus::Ok)
            note += "；原账号 " + previous_user + " 的令牌未能从系统钥匙环删除：" + keyring_reason(*previous);
    }
    out["note"] = note;
    return Json(out);
}

Json SyncSession::sign_out() {
    std::lock_guard lock(mutex_);
    read_file_locked();
    // With no account recorded the vault is not asked, and the answer reads as removed.
    const KeyringStatus cleared = user_.empty() ? KeyringStatus::Ok : vault_->clear(user_);
    // Forgotten here whatever the keyring did.
    user_.clear();
    token_.reset();
    missing_ = false;
    (void)save_locked();

    Json out;
    out["removed"] = cleared == KeyringStatus::Ok;
    out["reason"] = keyring_reason_code(cleared);
    // Where no keyring answers at all there is no item to speak of; elsewhere a failure is named.
    if (cleared == KeyringStatus::Ok) out["note"] = "已退出登录";
    else if (cleared == KeyringStatus::NoKeyring) out["note"] = "已退出登录（" + keyring_reason(cleared) + "）";
    else out["note"] = "已退出登录，但令牌未能从系统钥匙环删除：" + keyring_reason(cleared);
    return Json(out);
}

Result<std::optional<std::string>> SyncSession::user() {
    std::lock_guard lock(mutex_);
    TRY(load_token_locked());
    if (user_.empty() || !token_) return std::optional<std::string>();
    return std::optional<std::string>(user_);
}

Result<SyncCredentials> SyncSession::credentials() {
    std::lock_guard lock(mutex_);
    TRY(load_token_locked());
    if (user_.empty() || !token_ || device_id_.empty()) return Err("请先登录账号");
    return SyncCredentials{user_, *token_, device_id_};
}

SyncSession& sync_session(state::AppState& state) {
    static std::mutex mutex;
    static std::map<fs::path, std::unique_ptr<SyncSession>> sessions;
    std::lock_guard lock(mutex);
    // operator[] adds an empty entry for a new folder, which the check below fills. Entries are
    // not erased and the map holds pointers, so the returned reference stays valid while other
    // folders are added.
    auto& session = sessions[state.data_dir];
    if (!session) {
        auto vault = open_keyring_vault(state.data_dir.string());
        // A null vault is swapped for the one that keeps nothing, so the session can use vault_
        // without a check.
        session = std::make_unique<SyncSession>(state.data_dir, vault ? std::move(vault) : no_keyring_vault());
    }
    return *session;
}

// The three run on the worker pool: a keyring prompt or a stalled daemon never holds another command.
Result<Json> sync_sign_in(core::CommandContext& ctx) {
    auto user = TRY(ctx.args.text("user"));
    auto token = TRY(ctx.args.text("token"));
    return sync_session(ctx.app()).sign_in(user, token);
}

Result<Json> sync_sign_out(core::CommandContext& ctx) { return sync_session(ctx.app()).sign_out(); }

Result<Json> sync_signed_in_user(core::CommandContext& ctx) {
    auto user = TRY(sync_session(ctx.app()).user());
    return user ? Json(*user) : Json(nullptr);
}

}  // namespace orvelle::sync
