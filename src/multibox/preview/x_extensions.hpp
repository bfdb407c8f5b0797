#pragma once
#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "multibox/preview/layout.hpp"

namespace orvelle::multibox::preview {

// The few Composite, Damage and RandR requests the previews need, spoken directly over xcb: errors come
// back as replies or error events, never as a handler that ends the program.
struct Extensions {
    bool composite = false;
    bool damage = false;
    bool randr = false;
    std::uint8_t damage_first_event = 0;
};

// Asks for each extension's version (which the server requires before the first real request).
Extensions query_extensions(xcb_connection_t* c);

// Automatic redirection: the client keeps showing on screen while its picture lands in a pixmap we can read.
xcb_void_cookie_t composite_redirect_window(xcb_connection_t* c, xcb_window_t window);
xcb_void_cookie_t composite_unredirect_window(xcb_connection_t* c, xcb_window_t window);
xcb_void_cookie_t composite_name_window_pixmap(xcb_connection_t* c, xcb_window_t window, xcb_pixmap_t pixmap);

// A damage object that reports once when the window's picture goes from unchanged to changed, until the
// damage is subtracted again.
xcb_void_cookie_t damage_create(xcb_connection_t* c, std::uint32_t damage, xcb_drawable_t drawable);
xcb_void_cookie_t damage_destroy(xcb_connection_t* c, std::uint32_t damage);
xcb_void_cookie_t damage_subtract_all(xcb_connection_t* c, std::uint32_t damage);

// The damage object a DamageNotify event names; none for any other event.
std::optional<std::uint32_t> damage_of_event(const Extensions& ext, const xcb_generic_event_t* ev);

// The monitors' rectangles in root coordinates; empty when RandR cannot tell.
std::vector<Rect> randr_monitors(xcb_connection_t* c, const Extensions& ext, xcb_window_t root);

}  // namespace orvelle::multibox::preview
