#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"
#include "util/result.hpp"

namespace orvelle::app {

class WindowPrefsStore;

// The requests the window handlers make of one window; the desktop shell implements them over GTK.
class WindowHandle {
public:
    virtual ~WindowHandle() = default;
    virtual Result<void> show() = 0;
    virtual Result<void> unminimize() = 0;
    virtual Result<void> set_focus() = 0;
    virtual Result<void> hide() = 0;
};

// The running application as the handlers see it.
class AppHandle {
public:
    virtual ~AppHandle() = default;
    // nullptr when no window has that label.
    virtual WindowHandle* get_window(std::string_view label) = 0;
    // Asks the event loop to end with this exit code; false when the request cannot be delivered.
    virtual bool request_exit(int code) = 0;
    // Sends an event to every page.
    virtual Result<void> emit(std::string_view event, const Json& payload) = 0;
    // nullptr before setup has registered the window preferences.
    virtual const WindowPrefsStore* window_prefs() const = 0;
};

// Shows the main window, takes it out of the minimised state and focuses it; each step is tried even when
// the one before failed.
void show_main_window(AppHandle& app);

// A second start of the program: its arguments and folder do not matter, the running window comes back.
void on_second_instance(AppHandle& app, const std::vector<std::string>& args, const std::string& cwd);

struct TrayMenuEvent {
    std::string id;
};

enum class MouseButton { Left, Right, Middle };
enum class MouseButtonState { Up, Down };

struct TrayIconEvent {
    enum class Kind { Click, DoubleClick, Enter, Move, Leave };
    Kind kind = Kind::Click;
    MouseButton button = MouseButton::Left;
    MouseButtonState state = MouseButtonState::Up;
};

// "show" brings the main window back; "quit" ends the program with code 0, even when the event loop can no
// longer be asked to stop.
void on_tray_menu_event(AppHandle& app, const TrayMenuEvent& event);
// Only the release of a left click brings the window back, so the press of a drag or a double click does not.
void on_tray_icon_event(AppHandle& app, const TrayIconEvent& event);

enum class WindowEvent { CloseRequested, Other };

// The window events of the program. Returns true when the window must stay open: a close request of the main
// window never closes it, it quits, hides or asks the page as the stored preference says.
bool on_main_window_event(AppHandle& app, std::string_view window_label, WindowEvent event);

}  // namespace orvelle::app
