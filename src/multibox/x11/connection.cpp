/*
 * Keeps one xcb connection per thread, opened on first request and replaced once it has failed.
 * Opening it also finds the default screen's root window and interns the atoms that later property
 * reads use. Window lists and the active window are read from root properties through one shared
 * reader, which reports every failure as an empty list.
 */
#include "multibox/x11/connection.hpp"

#include <cstdlib>
#include <cstring>
#include <memory>

namespace orvelle::multibox::x11 {
namespace {

struct ConnectionHolder {
    std::unique_ptr<Connection> connection;
};
// Destroyed at thread exit, which closes that thread's connection.
thread_local ConnectionHolder t_holder;

}  // namespace

Connection::Connection(xcb_connection_t* conn, xcb_window_t root) : conn_(conn), root_(root) {
    // names and slots run in parallel: entry i of one belongs to entry i of the other, so
    // additions must go at the same place in both.
    const char* names[] = {"_NET_CLIENT_LIST_STACKING", "_NET_CLIENT_LIST", "_NET_ACTIVE_WINDOW", "_NET_WM_NAME",
                           "_NET_WM_PID", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN", "_NET_WM_WINDOW_TYPE",
                           "_NET_WM_WINDOW_TYPE_DESKTOP", "_NET_WM_WINDOW_TYPE_DOCK", "UTF8_STRING", "WM_STATE",
                           "WM_CHANGE_STATE"};
    xcb_atom_t* slots[] = {&atoms_.net_client_list_stacking, &atoms_.net_client_list, &atoms_.net_active_window,
                           &atoms_.net_wm_name, &atoms_.net_wm_pid, &atoms_.net_wm_state, &atoms_.net_wm_state_hidden,
                           &atoms_.net_wm_window_type, &atoms_.net_wm_window_type_desktop,
                           &atoms_.net_wm_window_type_dock, &atoms_.utf8_string, &atoms_.wm_state,
                           &atoms_.wm_change_state};
    constexpr std::size_t n = sizeof(names) / sizeof(names[0]);
    xcb_intern_atom_cookie_t cookies[n];
    // All requests go out before the first reply is awaited, costing about one round trip instead
    // of thirteen.
    for (std::size_t i = 0; i < n; ++i) cookies[i] = xcb_intern_atom(conn_, 0, std::strlen(names[i]), names[i]);
    for (std::size_t i = 0; i < n; ++i) {
        xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(conn_, cookies[i], nullptr);
        *slots[i] = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
        std::free(reply);
    }
}

Connection::~Connection() { xcb_disconnect(conn_); }

Connection* Connection::for_this_thread() {
    auto& held = t_holder.connection;
    // A broken connection is destroyed here, so pointers from earlier calls must not be kept
    // across a new call.
    if (held && xcb_connection_has_error(held->get())) held.reset();
    if (!held) {
        if (!std::getenv("DISPLAY")) return nullptr;
        int screen_number = 0;
        xcb_connection_t* conn = xcb_connect(nullptr, &screen_number);
        // xcb_connect does not return null; even a failed connection has to be released with
        // xcb_disconnect.
        if (xcb_connection_has_error(conn)) {
            xcb_disconnect(conn);
            return nullptr;
        }
        auto it = xcb_setup_roots_iterator(xcb_get_setup(conn));
        // Steps to the screen that the display name selected; running out of screens counts as a
        // failure.
        for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
        if (!it.rem) {
            xcb_disconnect(conn);
            return nullptr;
        }
        held.reset(new Connection(conn, it.data->root));
    }
    return held.get();
}

std::vector<xcb_window_t> Connection::window_list(xcb_atom_t property) {
    std::vector<xcb_window_t> out;
    // An atom that could not be interned is None, and its property then reads as empty.
    if (property == XCB_ATOM_NONE) return out;
    // The limit counts 4-byte units, so up to 65536 window ids are read.
    auto cookie = xcb_get_property(conn_, 0, root_, property, XCB_ATOM_WINDOW, 0, 1 << 16);
    xcb_get_property_reply_t* reply = xcb_get_property_reply(conn_, cookie, nullptr);
    if (reply && reply->format == 32 && reply->type == XCB_ATOM_WINDOW) {
        auto* ids = static_cast<xcb_window_t*>(xcb_get_property_value(reply));
        // The value length is in bytes: 12 bytes make three ids. They are copied out before the
        // reply is freed.
        out.assign(ids, ids + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return out;
}

xcb_window_t Connection::active_window() {
    // The property holds a single window, so it is read as a list and its first entry taken.
    auto list = window_list(atoms_.net_active_window);
    return list.empty() ? xcb_window_t{XCB_WINDOW_NONE} : list.front();
}

}  // namespace orvelle::multibox::x11
