#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "sync/sync_session.hpp"

#if ORVELLE_HAVE_LIBSECRET
#include <libsecret/secret.h>
#endif

namespace orvelle::sync {
namespace {

// Where no keyring can be reached at all: nothing is kept between runs.
class NoKeyringVault final : public TokenVault {
public:
    KeyringStatus store(const std::string&, const std::string&, const std::string&) override {
        return KeyringStatus::NoKeyring;
    }
    VaultLoad load(const std::string&) override { return {KeyringStatus::NoKeyring, {}}; }
    KeyringStatus clear(const std::string&) override { return KeyringStatus::NoKeyring; }
};

}  // namespace

std::unique_ptr<TokenVault> no_keyring_vault() { return std::make_unique<NoKeyringVault>(); }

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

// libsecret shares one connection to the service per process; our calls take turns on it, so dropping it
// after a daemon restart never pulls it from under another call.
std::mutex& keyring_turn() {
    static std::mutex mutex;
    return mutex;
}

// Cancels the keyring call it guards once `wait` has passed: a prompt nobody answers or a stalled daemon
// ends as "no answer" instead of holding the caller for D-Bus's own 25 s (or for ever, for a prompt).
class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds wait) : cancellable_(g_cancellable_new()) {
        watcher_ = std::thread([this, wait] {
            std::unique_lock lock(mutex_);
            if (!done_changed_.wait_for(lock, wait, [this] { return done_; })) g_cancellable_cancel(cancellable_);
        });
    }
    ~Deadline() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        done_changed_.notify_all();
        watcher_.join();
        g_object_unref(cancellable_);
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

    GCancellable* cancellable() const { return cancellable_; }
    bool passed() const { return g_cancellable_is_cancelled(cancellable_); }

private:
    GCancellable* cancellable_;
    std::mutex mutex_;
    std::condition_variable done_changed_;
    bool done_ = false;
    std::thread watcher_;
};

// What a failed call means for the user. The library's message may name the item, never its secret; only
// the kind is passed on.
KeyringStatus status_of(const GError* error, const Deadline& deadline) {
    if (deadline.passed() || g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED) ||
        g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT) || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
        g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT) || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY))
        return KeyringStatus::NoAnswer;
    if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) return KeyringStatus::Locked;
    if (error && error->domain == G_DBUS_ERROR) {
        switch (error->code) {
            case G_DBUS_ERROR_SERVICE_UNKNOWN:
            case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
            case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
            case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
            case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
            case G_DBUS_ERROR_SPAWN_FAILED:
            case G_DBUS_ERROR_NO_SERVER:
            case G_DBUS_ERROR_DISCONNECTED:
                return KeyringStatus::NoKeyring;
            default:
                break;
        }
    }
    // No bus to connect to.
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND) ||
        g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED) ||
        g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED))
        return KeyringStatus::NoKeyring;
    return KeyringStatus::Refused;
}

// libsecret keeps talking to the daemon it first met: after a restart its calls go to a name that is gone
// (no keyring) or a session the new daemon never opened (refused). One more try on a new connection.
template <class Call>
auto with_one_retry(const Deadline& deadline, Call call) {
    auto outcome = call();
    if ((outcome.status == KeyringStatus::Refused || outcome.status == KeyringStatus::NoKeyring) &&
        !deadline.passed()) {
        secret_service_disconnect();
        outcome = call();
    }
    return outcome;
}

struct Found {
    KeyringStatus status = KeyringStatus::Ok;
    GList* items = nullptr;  // SecretRetrievable, owned
};

void free_items(GList* items) { g_list_free_full(items, g_object_unref); }

bool locked(gpointer item) { return SECRET_IS_ITEM(item) && secret_item_get_locked(SECRET_ITEM(item)); }

class KeyringVault final : public TokenVault {
public:
    KeyringVault(std::string scope, std::chrono::milliseconds wait) : scope_(std::move(scope)), wait_(wait) {}

    KeyringStatus store(const std::string& user, const std::string& label, const std::string& token) override {
        std::lock_guard turn(keyring_turn());
        Deadline deadline(wait_);
        struct Stored {
            KeyringStatus status;
        };
        return with_one_retry(deadline, [&] {
                   GError* error = nullptr;
                   gboolean ok = secret_password_store_sync(token_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                            token.c_str(), deadline.cancellable(), &error, "scope",
                                                            scope_.c_str(), "user", user.c_str(), nullptr);
                   Stored out{ok && !error ? KeyringStatus::Ok : status_of(error, deadline)};
                   if (error) g_error_free(error);
                   return out;
               })
            .status;
    }

    VaultLoad load(const std::string& user) override {
        std::lock_guard turn(keyring_turn());
        Deadline deadline(wait_);
        return with_one_retry(deadline, [&] {
            Found found = search(user, deadline);
            if (found.status != KeyringStatus::Ok) return VaultLoad{found.status, {}};
            VaultLoad out{found.items ? KeyringStatus::Locked : KeyringStatus::NotFound, {}};
            for (GList* it = found.items; it; it = it->next) {
                if (locked(it->data)) continue;
                GError* error = nullptr;
                SecretValue* value =
                    secret_retrievable_retrieve_secret_sync(SECRET_RETRIEVABLE(it->data), deadline.cancellable(), &error);
                if (error) {
                    out.status = status_of(error, deadline);
                    g_error_free(error);
                    if (value) secret_value_unref(value);
                    break;
                }
                if (!value) continue;
                const gchar* text = secret_value_get_text(value);
                if (text) out = {KeyringStatus::Ok, text};
                secret_value_unref(value);
                if (text) break;
            }
            free_items(found.items);
            return out;
        });
    }

    KeyringStatus clear(const std::string& user) override {
        std::lock_guard turn(keyring_turn());
        Deadline deadline(wait_);
        struct Cleared {
            KeyringStatus status;
        };
        return with_one_retry(deadline, [&] {
                   Found found = search(user, deadline);
                   Cleared out{found.status};
                   for (GList* it = found.items; it && out.status == KeyringStatus::Ok; it = it->next) {
                       // The service refuses to delete a locked item: say so rather than report it gone.
                       if (locked(it->data) || !SECRET_IS_ITEM(it->data)) {
                           out.status = locked(it->data) ? KeyringStatus::Locked : KeyringStatus::Refused;
                           break;
                       }
                       GError* error = nullptr;
                       if (!secret_item_delete_sync(SECRET_ITEM(it->data), deadline.cancellable(), &error))
                           out.status = status_of(error, deadline);
                       if (error) g_error_free(error);
                   }
                   free_items(found.items);
                   return out;
               })
            .status;
    }

private:
    // Every item of this account, unlocked where the keyring lets us (it may prompt).
    Found search(const std::string& user, const Deadline& deadline) {
        GError* error = nullptr;
        Found out;
        out.items = secret_password_search_sync(
            token_schema(), static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK),
            deadline.cancellable(), &error, "scope", scope_.c_str(), "user", user.c_str(), nullptr);
        if (error) {
            out.status = status_of(error, deadline);
            g_error_free(error);
            free_items(out.items);
            out.items = nullptr;
        }
        return out;
    }

    std::string scope_;
    std::chrono::milliseconds wait_;
};

}  // namespace

std::unique_ptr<TokenVault> open_keyring_vault(const std::string& scope, std::chrono::milliseconds wait) {
    // Without a session bus GLib would try to start one: there is no keyring to reach then.
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!bus || !*bus) return nullptr;
    return std::make_unique<KeyringVault>(scope, wait);
}

#else

std::unique_ptr<TokenVault> open_keyring_vault(const std::string&, std::chrono::milliseconds) { return nullptr; }

#endif

}  // namespace orvelle::sync
