#include <cstdlib>

#include "sync/sync_session.hpp"

#if ORVELLE_HAVE_LIBSECRET
#include <libsecret/secret.h>
#endif

namespace orvelle::sync {

#if ORVELLE_HAVE_LIBSECRET
namespace {

const SecretSchema* token_schema() {
    static const SecretSchema schema = {
        "com.orvelle.desktop.SyncToken",
        SECRET_SCHEMA_NONE,
        {
            {"scope", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
    };
    return &schema;
}

class KeyringVault final : public TokenVault {
public:
    explicit KeyringVault(std::string scope) : scope_(std::move(scope)) {}

    Result<void> store(const std::string& user, const std::string& token) override {
        GError* error = nullptr;
        gboolean ok = secret_password_store_sync(token_schema(), SECRET_COLLECTION_DEFAULT, "Orvelle 同步令牌",
                                                 token.c_str(), nullptr, &error, "scope", scope_.c_str(), "user",
                                                 user.c_str(), nullptr);
        // The library's message may name the item, never its secret; still, only the fact is passed on.
        if (error) g_error_free(error);
        if (!ok) return Err("keyring refused");
        return {};
    }

    std::optional<std::string> load(const std::string& user) override {
        GError* error = nullptr;
        gchar* token = secret_password_lookup_sync(token_schema(), nullptr, &error, "scope", scope_.c_str(), "user",
                                                   user.c_str(), nullptr);
        if (error) g_error_free(error);
        if (!token) return std::nullopt;
        std::string out(token);
        secret_password_free(token);
        return out;
    }

    void clear(const std::string& user) override {
        GError* error = nullptr;
        secret_password_clear_sync(token_schema(), nullptr, &error, "scope", scope_.c_str(), "user", user.c_str(),
                                   nullptr);
        if (error) g_error_free(error);
    }

private:
    std::string scope_;
};

}  // namespace

std::unique_ptr<TokenVault> open_keyring_vault(const std::string& scope) {
    // Without a session bus GLib would try to start one; the memory vault is the answer then.
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!bus || !*bus) return nullptr;
    // A lookup that errors means no Secret Service answers on this bus.
    GError* error = nullptr;
    gchar* probe = secret_password_lookup_sync(token_schema(), nullptr, &error, "scope", scope.c_str(), "user", "",
                                               nullptr);
    if (probe) secret_password_free(probe);
    if (error) {
        g_error_free(error);
        return nullptr;
    }
    return std::make_unique<KeyringVault>(scope);
}

#else

std::unique_ptr<TokenVault> open_keyring_vault(const std::string&) { return nullptr; }

#endif

}  // namespace orvelle::sync
