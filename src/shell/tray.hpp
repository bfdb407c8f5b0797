#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/main_window.hpp"
#include "util/result.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkStatusIcon GtkStatusIcon;
typedef struct _AppIndicator AppIndicator;
typedef struct _GCancellable GCancellable;
typedef struct _GDBusConnection GDBusConnection;

namespace orvelle::shell {

// Who shows the tray icon right now.
enum class TrayHost {
    StatusNotifier,  // a StatusNotifier host on the session bus (current GNOME with the extension, KDE, …)
    XEmbed,          // an XEmbed system tray has embedded the status icon
    Nobody,          // no one: a window hidden to the tray could never come back
};

// The tray icon "main-tray" with its two-item menu, offered both ways at once: as a StatusNotifier item and as
// an XEmbed status icon. The status icon stands down while a StatusNotifier host shows the item, so a desktop
// that has both shows one icon. Lives on the UI thread.
class Tray {
public:
    struct Handlers {
        std::function<void(const app::TrayMenuEvent&)> menu;
        std::function<void(const app::TrayIconEvent&)> icon;
    };

    // `icon_dir` receives the icon as a file: StatusNotifier hosts load icons by name from a folder.
    static Result<std::unique_ptr<Tray>> build(const std::filesystem::path& icon_dir, Handlers handlers);
    ~Tray();
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    TrayHost host() const;

    // The menu's item with this id ("show", "quit"), or null.
    GtkWidget* menu_item(std::string_view id) const;
    GtkStatusIcon* status_icon() const { return status_icon_; }
    // Null until the session bus answered (never without one).
    AppIndicator* indicator() const { return indicator_; }

private:
    Tray() = default;
    void update_status_icon();
    void watch_status_notifier_host();
    void make_indicator();
    // While a host shows items and ours is not among them, the indicator is made anew after a few seconds.
    void follow_registration();
    bool check_registration();

    Handlers handlers_;
    GtkStatusIcon* status_icon_ = nullptr;
    AppIndicator* indicator_ = nullptr;  // made once the session bus is up
    std::string icon_dir_;
    GCancellable* bus_cancel_ = nullptr;
    // Held for the tray's life: the shared connection the indicator's own request is answered with stays up.
    GDBusConnection* bus_ = nullptr;
    GtkWidget* menu_ = nullptr;
    GtkWidget* show_item_ = nullptr;
    GtkWidget* quit_item_ = nullptr;
    bool item_registered_ = false;  // the indicator is registered with a StatusNotifier watcher
    bool host_registered_ = false;  // that watcher reports a host that shows items
    unsigned watch_id_ = 0;
    unsigned registration_check_ = 0;  // the timer of follow_registration, 0 while none runs
    int unregistered_seconds_ = 0;
    int remade_ = 0;
    struct Watcher;
    std::unique_ptr<Watcher> watcher_;
};

}  // namespace orvelle::shell
