/*
 * Builds Composite, Damage and RandR requests by hand as 32-bit words and passes them to xcb, then
 * decodes the few replies and events needed from their raw bytes. query_extensions comes first on
 * a connection; its result gates damage_of_event and randr_monitors, while the request functions
 * themselves check nothing. Requests that set something up are sent checked, so their errors wait
 * for xcb_request_check on the returned cookie; destroying or subtracting damage is unchecked, and
 * errors from those arrive among the events.
 */
#include "multibox/preview/x_extensions.hpp"

#include <sys/uio.h>
#include <xcb/xcbext.h>

#include <cstdlib>
#include <cstring>

namespace orvelle::multibox::preview {
namespace {

// xcb identifies an extension by the address of its struct and writes an id into it on first use,
// so these must be mutable and outlive every connection.
xcb_extension_t g_composite{"Composite", 0};
xcb_extension_t g_damage{"DAMAGE", 0};
xcb_extension_t g_randr{"RANDR", 0};

// Sends one extension request whose body (after the 4-byte header xcb fills in) is `body`.
unsigned send(xcb_connection_t* c, xcb_extension_t* ext, std::uint8_t opcode, bool has_reply, const void* body,
              std::size_t body_len, bool checked) {
    // Header (major opcode, minor opcode, length) and body; xcb writes the opcodes and the length.
    std::uint8_t request[32] = {};
    // The buffer leaves 28 bytes after the header, so a body may hold at most seven words.
    std::memcpy(request + 4, body, body_len);
    iovec parts[4];
    // xcb_send_request uses the two entries before the vector it is given for itself, so the
    // request sits at index 2 and `parts + 2` is passed.
    parts[2].iov_base = request;
    parts[2].iov_len = 4 + body_len;
    parts[3].iov_base = nullptr;
    parts[3].iov_len = 0;
    xcb_protocol_request_t req{1, ext, opcode, static_cast<std::uint8_t>(has_reply ? 0 : 1)};
    return xcb_send_request(c, checked ? XCB_REQUEST_CHECKED : 0, parts + 2, &req);
}

// Each argument becomes one 32-bit word, so the body length is a multiple of 4 as the protocol
// demands. Three words make a 12-byte body and a 16-byte request.
template <class... Words>
unsigned send_words(xcb_connection_t* c, xcb_extension_t* ext, std::uint8_t opcode, bool has_reply, bool checked,
                    Words... words) {
    std::uint32_t body[] = {static_cast<std::uint32_t>(words)...};
    return send(c, ext, opcode, has_reply, body, sizeof body, checked);
}

// True once the server has answered the version request; the numbers in the reply are not
// compared. The extension data belongs to xcb and is not freed, unlike the reply.
bool version_ok(xcb_connection_t* c, xcb_extension_t* ext, std::uint32_t major, std::uint32_t minor) {
    const xcb_query_extension_reply_t* data = xcb_get_extension_data(c, ext);
    if (!data || !data->present) return false;
    unsigned seq = send_words(c, ext, 0, true, false, major, minor);
    xcb_generic_error_t* error = nullptr;
    void* reply = xcb_wait_for_reply(c, seq, &error);
    bool ok = reply != nullptr;
    std::free(reply);
    std::free(error);
    return ok;
}

}  // namespace

Extensions query_extensions(xcb_connection_t* c) {
    Extensions e;
    e.composite = version_ok(c, &g_composite, 0, 4);
    e.damage = version_ok(c, &g_damage, 1, 1);
    if (e.damage) e.damage_first_event = xcb_get_extension_data(c, &g_damage)->first_event;
    e.randr = version_ok(c, &g_randr, 1, 5);
    return e;
}

xcb_void_cookie_t composite_redirect_window(xcb_connection_t* c, xcb_window_t window) {
    return {send_words(c, &g_composite, 1, false, true, window, 0u /* automatic */)};
}

xcb_void_cookie_t composite_unredirect_window(xcb_connection_t* c, xcb_window_t window) {
    return {send_words(c, &g_composite, 3, false, true, window, 0u)};
}

xcb_void_cookie_t composite_name_window_pixmap(xcb_connection_t* c, xcb_window_t window, xcb_pixmap_t pixmap) {
    return {send_words(c, &g_composite, 6, false, true, window, pixmap)};
}

xcb_void_cookie_t damage_create(xcb_connection_t* c, std::uint32_t damage, xcb_drawable_t drawable) {
    return {send_words(c, &g_damage, 1, false, true, damage, drawable, 3u /* non-empty */)};
}

xcb_void_cookie_t damage_destroy(xcb_connection_t* c, std::uint32_t damage) {
    return {send_words(c, &g_damage, 2, false, false, damage)};
}

xcb_void_cookie_t damage_subtract_all(xcb_connection_t* c, std::uint32_t damage) {
    // The two zeros are the repair and parts regions, both None: the whole damage is cleared,
    // which lets the object report again.
    return {send_words(c, &g_damage, 3, false, false, damage, 0u, 0u)};
}

std::optional<std::uint32_t> damage_of_event(const Extensions& ext, const xcb_generic_event_t* ev) {
    // The top bit marks events sent by another client and is masked off. DamageNotify is the
    // extension's first event, so no offset is added.
    if (!ext.damage || (ev->response_type & 0x7f) != ext.damage_first_event) return std::nullopt;
    // DamageNotify: type, level, sequence, drawable, damage, …
    std::uint32_t damage;
    std::memcpy(&damage, reinterpret_cast<const std::uint8_t*>(ev) + 8, 4);
    return damage;
}

std::vector<Rect> randr_monitors(xcb_connection_t* c, const Extensions& ext, xcb_window_t root) {
    std::vector<Rect> out;
    if (!ext.randr) return out;
    unsigned seq = send_words(c, &g_randr, 42 /* GetMonitors */, true, false, root, 1u /* active only */);
    xcb_generic_error_t* error = nullptr;
    auto* reply = static_cast<std::uint8_t*>(xcb_wait_for_reply(c, seq, &error));
    std::free(error);
    if (!reply) return out;
    std::uint32_t length, count;
    std::memcpy(&length, reply + 4, 4);
    std::memcpy(&count, reply + 12, 4);
    // A reply is 32 bytes plus `length` words. One monitor with one output has length 7, so total
    // is 60: its entry starts at 32, and the next position, 60, ends the loop.
    const std::size_t total = 32 + std::size_t{length} * 4;
    std::size_t pos = 32;
    for (std::uint32_t i = 0; i < count && pos + 24 <= total; ++i) {
        std::uint16_t outputs;
        std::int16_t x, y;
        std::uint16_t w, h;
        std::memcpy(&outputs, reply + pos + 6, 2);
        std::memcpy(&x, reply + pos + 8, 2);
        std::memcpy(&y, reply + pos + 10, 2);
        std::memcpy(&w, reply + pos + 12, 2);
        std::memcpy(&h, reply + pos + 14, 2);
        // Rect takes edges, not a size: 1920x1080 at (1920, 0) becomes {1920, 0, 3840, 1080}.
        if (w > 0 && h > 0) out.push_back({x, y, x + w, y + h});
        // Entries vary in size: 24 fixed bytes, then a 4-byte id for each output.
        pos += 24 + std::size_t{outputs} * 4;
    }
    std::free(reply);
    return out;
}

}  // namespace orvelle::multibox::preview
