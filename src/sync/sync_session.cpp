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

class MemoryVault final : public TokenVault {
public:
    Result<void> store(const std::string& user, const std::string& token) override {
        std::lock_guard lock(mutex_);
        tokens_[user] = token;
        return {};
    }
    std::optional<std::string> load(const std::string& user) override {
        std::lock_guard lock(mutex_);
        auto it = tokens_.find(user);
        if (it == tokens_.end()) return std::nullopt;
        return it->second;
    }
    void clear(const std::string& user) override {
        std::lock_guard lock(mutex_);
        tokens_.erase(user);
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::string> tokens_;
};

std::string new_device_id() {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (auto byte : util::os_random_bytes(16)) {
        out.push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 15]);
    }
    return out;
}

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
    fs::path temporary = path;
    temporary += ".tmp";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return Err(std::strerror(errno));
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temporary.c_str(), path.c_str()) != 0) {
        std::string why = std::strerror(errno);
        ::unlink(temporary.c_str());
        return Err(why);
    }
    return {};
}

}  // namespace

std::unique_ptr<TokenVault> memory_vault() { return std::make_unique<MemoryVault>(); }

SyncSession::SyncSession(fs::path data_dir, std::unique_ptr<TokenVault> vault)
    : file_(std::move(data_dir) / "sync-account.json"), vault_(std::move(vault)) {}

void SyncSession::load_locked() {
    if (loaded_) return;
    loaded_ = true;
    std::ifstream in(file_, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto parsed = util::parse_reply_json(text);
    if (parsed && parsed->is_object()) {
        if (auto* id = util::strict_text((*parsed)["device_id"])) device_id_ = *id;
        if (auto* user = util::strict_text((*parsed)["user"])) user_ = *user;
    }
    if (!user_.empty()) token_ = vault_->load(user_);
}

Result<void> SyncSession::save_locked() {
    nlohmann::json doc = nlohmann::json::object();
    doc["device_id"] = device_id_;
    if (!user_.empty()) doc["user"] = user_;
    std::error_code ec;
    fs::create_directories(file_.parent_path(), ec);
    auto written = write_private_file(file_, doc.dump(2));
    if (!written) return Err("保存登录信息失败：" + written.error());
    return {};
}

Result<std::string> SyncSession::sign_in(std::string_view user_text, std::string_view token) {
    std::string user(util::trim_unicode(user_text));
    if (user.empty()) return Err("请填写账号名称");
    if (code_points(user) > kMaxUserChars) return Err("账号名称不能超过 64 个字符");
    if (token.empty()) return Err("请填写访问令牌");
    if (token.size() > kMaxTokenBytes) return Err("访问令牌过长");
    for (unsigned char c : token)
        if (c < 0x21 || c > 0x7E) return Err("访问令牌只能包含可见的 ASCII 字符");

    std::lock_guard lock(mutex_);
    load_locked();
    if (!user_.empty() && user_ != user) vault_->clear(user_);
    // The device keeps its id across accounts: the service tells this machine's uploads apart by it.
    if (device_id_.empty()) device_id_ = new_device_id();
    user_ = user;
    token_ = std::string(token);
    // A vault that refuses keeps the token for this run only; the sign-in still holds.
    (void)vault_->store(user_, *token_);
    TRY(save_locked());
    return user_;
}

void SyncSession::sign_out() {
    std::lock_guard lock(mutex_);
    load_locked();
    if (!user_.empty()) vault_->clear(user_);
    user_.clear();
    token_.reset();
    (void)save_locked();
}

std::optional<std::string> SyncSession::user() {
    std::lock_guard lock(mutex_);
    load_locked();
    if (user_.empty() || !token_) return std::nullopt;
    return user_;
}

std::optional<SyncCredentials> SyncSession::credentials() {
    std::lock_guard lock(mutex_);
    load_locked();
    if (user_.empty() || !token_ || device_id_.empty()) return std::nullopt;
    return SyncCredentials{user_, *token_, device_id_};
}

SyncSession& sync_session(state::AppState& state) {
    static std::mutex mutex;
    static std::map<fs::path, std::unique_ptr<SyncSession>> sessions;
    std::lock_guard lock(mutex);
    auto& session = sessions[state.data_dir];
    if (!session) {
        auto vault = open_keyring_vault(state.data_dir.string());
        session = std::make_unique<SyncSession>(state.data_dir, vault ? std::move(vault) : memory_vault());
    }
    return *session;
}

Result<Json> sync_sign_in(core::CommandContext& ctx) {
    auto user = TRY(ctx.args.text("user"));
    auto token = TRY(ctx.args.text("token"));
    return Json(TRY(sync_session(ctx.app()).sign_in(user, token)));
}

Result<Json> sync_sign_out(core::CommandContext& ctx) {
    sync_session(ctx.app()).sign_out();
    return Json(nullptr);
}

Result<Json> sync_signed_in_user(core::CommandContext& ctx) {
    auto user = sync_session(ctx.app()).user();
    return user ? Json(*user) : Json(nullptr);
}

}  // namespace orvelle::sync
