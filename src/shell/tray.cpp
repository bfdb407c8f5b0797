#include "shell/tray.hpp"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <string>
#include <system_error>
#include <utility>

#include "core/identity.hpp"
#include "util/log.hpp"

namespace orvelle::shell {
namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kIconName = "orvelle-tray";
constexpr const char* kTrayId = "main-tray";

app::MouseButton mouse_button(guint button) {
    if (button == 3) return app::MouseButton::Right;
    if (button == 2) return app::MouseButton::Middle;
    return app::MouseButton::Left;
}

// The library's own fallback puts up a status icon of its own where no watcher answers; ours already stands
// there with the click handling the window needs, so the indicator type used here has no fallback.
GType indicator_type() {
    static GType type = [] {
        GTypeQuery query{};
        g_type_query(APP_INDICATOR_TYPE, &query);
        return g_type_register_static_simple(
            APP_INDICATOR_TYPE, "OrvelleTrayIndicator", query.class_size,
            [](gpointer klass, gpointer) {
                auto* indicator_class = static_cast<AppIndicatorClass*>(klass);
                indicator_class->fallback = nullptr;
                indicator_class->unfallback = nullptr;
            },
            query.instance_size, nullptr, GTypeFlags(0));
    }();
    return type;
}

}  // namespace

// The watcher on the session bus and what it says about hosts.
struct Tray::Watcher {
    GCancellable* cancel = g_cancellable_new();
    GDBusProxy* proxy = nullptr;
    ~Watcher() {
        g_cancellable_cancel(cancel);
        g_object_unref(cancel);
        if (proxy) g_object_unref(proxy);
    }
};

Result<std::unique_ptr<Tray>> Tray::build(const std::filesystem::path& icon_dir, Handlers handlers) {
    std::unique_ptr<Tray> tray(new Tray());
    tray->handlers_ = std::move(handlers);

    GList* icons = gtk_window_get_default_icon_list();
    if (!icons) return Err("缺少应用图标");
    auto* icon = GDK_PIXBUF(g_list_last(icons)->data);

    tray->menu_ = gtk_menu_new();
    g_object_ref_sink(tray->menu_);
    tray->show_item_ = gtk_menu_item_new_with_label("显示主窗口");
    tray->quit_item_ = gtk_menu_item_new_with_label("退出");
    if (!tray->menu_ || !tray->show_item_ || !tray->quit_item_) {
        g_list_free(icons);
        return Err("创建托盘菜单失败");
    }
    for (auto [item, id] : {std::pair{tray->show_item_, "show"}, std::pair{tray->quit_item_, "quit"}}) {
        g_object_set_data(G_OBJECT(item), "orvelle-id", const_cast<char*>(id));
        g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer self) {
                             auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "orvelle-id"));
                             static_cast<Tray*>(self)->handlers_.menu(app::TrayMenuEvent{id});
                         }),
                         tray.get());
        gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu_), item);
    }
    gtk_widget_show_all(tray->menu_);

    // The XEmbed way: a status icon, which reports the left button's release that brings the window back.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    tray->status_icon_ = gtk_status_icon_new_from_pixbuf(icon);
    if (!tray->status_icon_) {
        g_list_free(icons);
        return Err("创建托盘图标失败");
    }
    gtk_status_icon_set_name(tray->status_icon_, kTrayId);
    gtk_status_icon_set_title(tray->status_icon_, core::kProductName.data());
    gtk_status_icon_set_tooltip_text(tray->status_icon_, core::kProductName.data());
    auto on_button = +[](GtkStatusIcon*, GdkEventButton* event, gpointer self) -> gboolean {
        app::TrayIconEvent tray{.kind = app::TrayIconEvent::Kind::Click, .button = mouse_button(event->button),
                                .state = app::MouseButtonState::Down};
        if (event->type == GDK_BUTTON_RELEASE) tray.state = app::MouseButtonState::Up;
        if (event->type == GDK_2BUTTON_PRESS || event->type == GDK_3BUTTON_PRESS)
            tray.kind = app::TrayIconEvent::Kind::DoubleClick;
        static_cast<Tray*>(self)->handlers_.icon(tray);
        return FALSE;
    };
    g_signal_connect(tray->status_icon_, "button-press-event", G_CALLBACK(on_button), tray.get());
    g_signal_connect(tray->status_icon_, "button-release-event", G_CALLBACK(on_button), tray.get());
    // The menu opens on the right button only.
    g_signal_connect(tray->status_icon_, "popup-menu",
                     G_CALLBACK(+[](GtkStatusIcon* status_icon, guint button, guint time, gpointer self) {
                         gtk_menu_popup(GTK_MENU(static_cast<Tray*>(self)->menu_), nullptr, nullptr,
                                        gtk_status_icon_position_menu, status_icon, button, time);
                     }),
                     tray.get());
    G_GNUC_END_IGNORE_DEPRECATIONS

    // The StatusNotifier way: hosts load the icon by name from a folder, so it goes there as a file. Without
    // the file the item still offers its menu, under the host's stand-in icon.
    std::error_code ignored;
    std::filesystem::create_directories(icon_dir, ignored);
    GError* error = nullptr;
    const auto icon_file = icon_dir / (std::string(kIconName) + ".png");
    if (!gdk_pixbuf_save(icon, icon_file.c_str(), "png", &error, nullptr)) {
        log::warn("[warn]", std::string("托盘图标文件写入失败：") + (error ? error->message : icon_file.string()));
        if (error) g_error_free(error);
    }
    g_list_free(icons);
    // The indicator asks for the session bus and watches for a watcher at once, each on its own; where the
    // watcher's answer comes first it reaches for a connection it does not have yet and never registers. So
    // it is made once the connection is up: its own request is then answered before anything of the bus.
    tray->icon_dir_ = icon_dir.string();
    tray->bus_cancel_ = g_cancellable_new();
    g_bus_get(
        G_BUS_TYPE_SESSION, tray->bus_cancel_,
        [](GObject*, GAsyncResult* result, gpointer self) {
            GError* error = nullptr;
            GDBusConnection* bus = g_bus_get_finish(result, &error);
            if (!bus) {
                // Cancelled: the tray is gone. Else no session bus: the status icon stands alone.
                const bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
                if (!cancelled) log::warn("[warn]", std::string("无法连接会话总线，托盘只用状态图标：") + error->message);
                g_error_free(error);
                return;
            }
            auto* tray = static_cast<Tray*>(self);
            tray->bus_ = bus;
            tray->make_indicator();
        },
        tray.get());

    tray->watch_status_notifier_host();
    tray->update_status_icon();
    return tray;
}

// The indicator may lose its first registration for good: it reaches for the bus connection when the
// watcher's answer comes, and under load that answer can come first. A host that shows items and does not
// show ours after a few seconds gets a new indicator, whose registration starts anew.
constexpr int kSecondsBeforeRemaking = 3;
constexpr int kMostRemakes = 10;

void Tray::follow_registration() {
    if (registration_check_ || !indicator_ || item_registered_ || !host_registered_ || remade_ >= kMostRemakes) return;
    unregistered_seconds_ = 0;
    registration_check_ = g_timeout_add_seconds(
        1, [](gpointer self) -> gboolean { return static_cast<Tray*>(self)->check_registration(); }, this);
}

bool Tray::check_registration() {
    if (item_registered_ || !host_registered_ || !indicator_) {
        registration_check_ = 0;
        return G_SOURCE_REMOVE;
    }
    if (++unregistered_seconds_ < kSecondsBeforeRemaking) return G_SOURCE_CONTINUE;
    unregistered_seconds_ = 0;
    ++remade_;
    log::warn("[warn]", "托盘项未在状态通知宿主注册，重新注册（第 " + std::to_string(remade_) + " 次）");
    g_signal_handlers_disconnect_by_data(indicator_, this);
    g_object_unref(indicator_);
    indicator_ = nullptr;
    make_indicator();
    if (remade_ < kMostRemakes) return G_SOURCE_CONTINUE;
    registration_check_ = 0;
    return G_SOURCE_REMOVE;
}

void Tray::make_indicator() {
    // The item's bus path is made of its id. A remade item takes an id of its own: the library keeps the one
    // before it alive, on its path, while that one's registration is still unanswered (or broke off half-way),
    // and an item whose path is taken never registers: every remake would fail the same way.
    const std::string id = remade_ == 0 ? std::string(kTrayId) : std::string(kTrayId) + "-" + std::to_string(remade_);
    indicator_ = APP_INDICATOR(g_object_new(indicator_type(), "id", id.c_str(), "category", "ApplicationStatus",
                                            "icon-name", kIconName, "icon-theme-path", icon_dir_.c_str(), nullptr));
    app_indicator_set_title(indicator_, core::kProductName.data());
    app_indicator_set_menu(indicator_, GTK_MENU(menu_));
    g_signal_connect(indicator_, "connection-changed", G_CALLBACK(+[](AppIndicator*, gboolean connected, gpointer self) {
                         auto* tray = static_cast<Tray*>(self);
                         tray->item_registered_ = connected;
                         tray->update_status_icon();
                     }),
                     this);
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    follow_registration();
}

Tray::~Tray() {
    if (registration_check_) g_source_remove(registration_check_);
    if (bus_cancel_) {
        g_cancellable_cancel(bus_cancel_);
        g_object_unref(bus_cancel_);
    }
    if (watch_id_) g_bus_unwatch_name(watch_id_);
    watcher_.reset();
    if (indicator_) {
        g_signal_handlers_disconnect_by_data(indicator_, this);
        g_object_unref(indicator_);
    }
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (status_icon_) {
        gtk_status_icon_set_visible(status_icon_, FALSE);
        g_object_unref(status_icon_);
    }
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (menu_) {
        gtk_widget_destroy(menu_);
        g_object_unref(menu_);
    }
    if (bus_) {
        // The program ends right after the tray does, without running the bus's own exit: an answer still queued
        // (to the host's click on 退出, for one) is written now, or the host hears only that we left.
        g_dbus_connection_flush_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
    }
}

TrayHost Tray::host() const {
    if (item_registered_ && host_registered_) return TrayHost::StatusNotifier;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    if (status_icon_ && gtk_status_icon_get_visible(status_icon_) && gtk_status_icon_is_embedded(status_icon_))
        return TrayHost::XEmbed;
    G_GNUC_END_IGNORE_DEPRECATIONS
    return TrayHost::Nobody;
}

GtkWidget* Tray::menu_item(std::string_view id) const {
    if (id == "show") return show_item_;
    if (id == "quit") return quit_item_;
    return nullptr;
}

void Tray::update_status_icon() {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_visible(status_icon_, host() != TrayHost::StatusNotifier);
    G_GNUC_END_IGNORE_DEPRECATIONS
    follow_registration();
}

// A watcher alone shows nothing: the item is seen only while it reports a registered host. Hosts come and
// go with the desktop's panel, so the answer is followed, not read once.
void Tray::watch_status_notifier_host() {
    auto on_appeared = +[](GDBusConnection* connection, const gchar*, const gchar* owner, gpointer self) {
        auto* tray = static_cast<Tray*>(self);
        tray->watcher_ = std::make_unique<Watcher>();
        g_dbus_proxy_new(
            connection, G_DBUS_PROXY_FLAGS_NONE, nullptr, owner, kWatcherPath, kWatcherName, tray->watcher_->cancel,
            [](GObject*, GAsyncResult* result, gpointer self) {
                GDBusProxy* proxy = g_dbus_proxy_new_finish(result, nullptr);
                if (!proxy) return;  // cancelled with the tray, or the watcher left again
                auto* tray = static_cast<Tray*>(self);
                if (!tray->watcher_) {
                    g_object_unref(proxy);
                    return;
                }
                tray->watcher_->proxy = proxy;
                auto read_host = [](Tray* tray) {
                    GVariant* value = g_dbus_proxy_get_cached_property(tray->watcher_->proxy, "IsStatusNotifierHostRegistered");
                    tray->host_registered_ = value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
                    if (value) g_variant_unref(value);
                    tray->update_status_icon();
                };
                read_host(tray);
                g_signal_connect(proxy, "g-properties-changed", G_CALLBACK(+[](GDBusProxy*, GVariant*, GStrv, gpointer self) {
                                     auto* tray = static_cast<Tray*>(self);
                                     GVariant* value = g_dbus_proxy_get_cached_property(tray->watcher_->proxy,
                                                                                        "IsStatusNotifierHostRegistered");
                                     if (value) {
                                         tray->host_registered_ = g_variant_get_boolean(value);
                                         g_variant_unref(value);
                                     }
                                     tray->update_status_icon();
                                 }),
                                 tray);
                // Most watchers announce hosts by signal rather than by a property change: ask again then.
                g_signal_connect(proxy, "g-signal", G_CALLBACK(+[](GDBusProxy* proxy, gchar*, gchar* signal, GVariant*, gpointer self) {
                                     std::string_view name = signal;
                                     if (name != "StatusNotifierHostRegistered" && name != "StatusNotifierHostUnregistered")
                                         return;
                                     auto* tray = static_cast<Tray*>(self);
                                     g_dbus_proxy_call(
                                         proxy, "org.freedesktop.DBus.Properties.Get",
                                         g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"),
                                         G_DBUS_CALL_FLAGS_NONE, -1, tray->watcher_->cancel,
                                         [](GObject* source, GAsyncResult* result, gpointer self) {
                                             GVariant* reply = g_dbus_proxy_call_finish(G_DBUS_PROXY(source), result, nullptr);
                                             if (!reply) return;
                                             GVariant* boxed = nullptr;
                                             g_variant_get(reply, "(v)", &boxed);
                                             auto* tray = static_cast<Tray*>(self);
                                             tray->host_registered_ =
                                                 g_variant_is_of_type(boxed, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(boxed);
                                             g_variant_unref(boxed);
                                             g_variant_unref(reply);
                                             tray->update_status_icon();
                                         },
                                         self);
                                 }),
                                 tray);
            },
            tray);
    };
    auto on_vanished = +[](GDBusConnection*, const gchar*, gpointer self) {
        auto* tray = static_cast<Tray*>(self);
        tray->watcher_.reset();
        tray->host_registered_ = false;
        tray->update_status_icon();
    };
    watch_id_ = g_bus_watch_name(G_BUS_TYPE_SESSION, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_appeared, on_vanished,
                                 this, nullptr);
}

}  // namespace orvelle::shell
