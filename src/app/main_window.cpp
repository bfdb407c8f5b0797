/*
 * Turns desktop events into requests to the main window and the application. A second start, the
 * tray's "show" entry and a left click on the tray icon all end in show_main_window, while a close
 * request is decided by the stored close action. All of it goes through AppHandle, and no state is
 * kept here.
 */
#include "app/main_window.hpp"

#include <cstdlib>

#include "app/window_prefs.hpp"
#include "core/identity.hpp"

namespace orvelle::app {

void show_main_window(AppHandle& app) {
    WindowHandle* window = app.get_window(core::kMainWindowLabel);
    if (!window) return;
    (void)window->show();
    (void)window->unminimize();
    (void)window->set_focus();
}

void on_second_instance(AppHandle& app, const std::vector<std::string>&, const std::string&) { show_main_window(app); }

void on_tray_menu_event(AppHandle& app, const TrayMenuEvent& event) {
    if (event.id == "show") {
        show_main_window(app);
    } else if (event.id == "quit") {
        if (!app.request_exit(0)) std::exit(0);
    }
}

void on_tray_icon_event(AppHandle& app, const TrayIconEvent& event) {
    if (event.kind == TrayIconEvent::Kind::Click && event.button == MouseButton::Left &&
        event.state == MouseButtonState::Up)
        show_main_window(app);
}

bool on_main_window_event(AppHandle& app, std::string_view window_label, WindowEvent event) {
    if (event != WindowEvent::CloseRequested || window_label != core::kMainWindowLabel) return false;
    const WindowPrefsStore* prefs = app.window_prefs();
    // Without a registered store there is no stored choice, so the last branch asks the page.
    auto action = prefs ? load_close_action(*prefs) : std::nullopt;
    if (action == "exit") {
        app.request_exit(0);
    } else if (action == "tray") {
        if (WindowHandle* window = app.get_window(core::kMainWindowLabel)) (void)window->hide();
    } else {
        (void)app.emit("close-requested", nullptr);
        if (WindowHandle* window = app.get_window(core::kMainWindowLabel)) (void)window->set_focus();
    }
    // Also true for "exit": the program then ends through the requested exit, not through this
    // window closing.
    return true;
}

}  // namespace orvelle::app
