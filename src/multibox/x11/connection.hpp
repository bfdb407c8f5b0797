#pragma once
#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orvelle::multibox::x11 {

// The atoms the window tools read, interned once per connection in one round trip.
struct Atoms {
    xcb_atom_t net_client_list_stacking, net_client_list, net_active_window, net_wm_name, net_wm_pid,
        net_wm_state, net_wm_state_hidden, net_wm_window_type, net_wm_window_type_desktop,
        net_wm_window_type_dock, utf8_string, wm_state, wm_change_state;
};

// A connection to the display owned by one thread. xcb hands X errors back as replies or events, so a
// window that vanished mid-pass costs a skipped entry, never the program (Xlib's default handler exits).
class Connection {
public:
    // The calling thread's own connection, opened on first use and again after the server dropped it.
    // None without a display.
    static Connection* for_this_thread();

    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection();

    xcb_connection_t* get() const { return conn_; }
    xcb_window_t root() const { return root_; }
    const Atoms& atoms() const { return atoms_; }

    // Reading a root-window property: the window list and the active window.
    std::vector<xcb_window_t> window_list(xcb_atom_t property);
    xcb_window_t active_window();

private:
    Connection(xcb_connection_t* conn, xcb_window_t root);
    xcb_connection_t* conn_;
    xcb_window_t root_;
    Atoms atoms_{};
};

}  // namespace orvelle::multibox::x11
