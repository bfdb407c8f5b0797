#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvelle::multibox::x11 {

// One running game client. `hwnd` is the X id of the client's top-level window.
struct GameWindow {
    std::uint64_t hwnd = 0;
    std::string title;
    std::string character;
    std::uint32_t pid = 0;
    bool minimized = false;
    bool foreground = false;
    bool operator==(const GameWindow&) const = default;
};

// The character a window title names: "EVE - 示例角色A" and "示例角色A - EVE" give "示例角色A"; empty
// for a bare "EVE". Also the normal form of stored character names.
std::string character_name_from_title(std::string_view title);

// The game clients on the display, top of the stack first. `debug_any_title`: any program's window
// counts, except desktops, docks and the file manager. No display: none.
std::vector<GameWindow> enumerate_game_windows(bool debug_any_title);

// The window manager's clients in the order it mapped them (`_NET_CLIENT_LIST`): an order that activating
// or raising a window never changes. Empty without a window manager or a display.
std::vector<std::uint64_t> mapping_order();

// Asks the window manager to activate the window (restoring it when iconic) and waits a bounded moment
// for it to become the active window, then raises and focuses it as a last resort. True when it is the
// active window afterwards. `event_time`: the X time of the key press or click that asked for it, 0 for now.
bool activate_window(std::uint64_t window, std::uint32_t event_time = 0);

// Asks the window manager to iconify the window, as the ICCCM has clients do. A number that names no window
// of the display is ignored.
void minimize_window(std::uint64_t window);

}  // namespace orvelle::multibox::x11
