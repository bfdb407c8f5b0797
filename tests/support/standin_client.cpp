// A stand-in for a game client in the window tests: top-level windows with the titles given, the game's
// WM_CLASS and _NET_WM_PID, optionally iconic, optionally animated with the frame number painted.
// Started under another argv[0] ("explorer.exe", "notepad") it passes for that program, as /proc shows it.
//
//   exefile.exe [--title TEXT]... [--iconic] [--fps N] [--type desktop|dock] [--color RRGGBB] [--size WxH]
//   [--frame-color]   each frame fills the window with a colour made from the frame number
//
// Prints "window 0x<id>" for each window once it is mapped, then "ready"; runs until killed.
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Asks the server for the number behind an atom name and waits for the reply. The 0 for
// only_if_exists makes the server create a name it has not seen. A failed request gives
// XCB_ATOM_NONE; the reply is heap memory the caller must free, and freeing null is harmless.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
    xcb_atom_t a = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return a;
}

// Format 8 makes the length a byte count, so text may hold zero bytes or multi-byte UTF-8 and
// still arrive whole.
void set_text(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property, xcb_atom_t type, const std::string& text) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, property, type, 8, text.size(), text.data());
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> titles;
    bool iconic = false;
    int fps = 0;
    std::string type;
    std::uint32_t color = 0;  // background, 0xRRGGBB on the usual true-colour visual
    // Stays in force where --size does not parse: "640" alone gives 640x200.
    int width = 320, height = 200;
    bool frame_color = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--title" && i + 1 < argc) titles.push_back(argv[++i]);
        else if (arg == "--iconic") iconic = true;
        else if (arg == "--fps" && i + 1 < argc) fps = std::atoi(argv[++i]);
        else if (arg == "--type" && i + 1 < argc) type = argv[++i];
        else if (arg == "--color" && i + 1 < argc) color = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 16));
        else if (arg == "--frame-color") frame_color = true;
        else if (arg == "--size" && i + 1 < argc) std::sscanf(argv[++i], "%dx%d", &width, &height);
        else {
            // A flag that needs a value but comes last also ends here, since its test requires a
            // following argument.
            std::fprintf(stderr, "unknown argument: %s\n", arg.c_str());
            return 2;
        }
    }
    // At least one window must exist, because the graphics context below is made from
    // windows.front().
    if (titles.empty()) titles.push_back("EVE - 示例角色A");

    int screen_number = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
    // xcb_connect returns a connection object even on failure, so the error has to be asked for.
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "no display\n");
        return 1;
    }
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    // Steps to the screen the display string chose: for ":0.1" screen_number is 1 and the iterator
    // moves once.
    for (int i = 0; i < screen_number; ++i) xcb_screen_next(&it);
    xcb_screen_t* screen = it.data;

    xcb_atom_t net_wm_name = atom(c, "_NET_WM_NAME"), utf8 = atom(c, "UTF8_STRING"), net_wm_pid = atom(c, "_NET_WM_PID"),
               window_type = atom(c, "_NET_WM_WINDOW_TYPE");
    // Instance and class name, each ended by a zero byte: 2 x 12 = 24. Without the explicit length
    // the string would stop at the first zero.
    const std::string wm_class("exefile.exe\0exefile.exe\0", 24);
    const std::uint32_t pid = static_cast<std::uint32_t>(getpid());

    std::vector<xcb_window_t> windows;
    for (const auto& title : titles) {
        xcb_window_t w = xcb_generate_id(c);
        // Values must follow the order of the mask bits, background pixel before event mask.
        // Exposure events are what trigger painting when there is no --fps.
        std::uint32_t values[] = {color, XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 40, 40, static_cast<std::uint16_t>(width),
                          static_cast<std::uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
        set_text(c, w, net_wm_name, utf8, title);
        set_text(c, w, XCB_ATOM_WM_NAME, utf8, title);
        set_text(c, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, wm_class);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, net_wm_pid, XCB_ATOM_CARDINAL, 32, 1, &pid);
        // WM_HINTS: input, and the initial state (1 normal, 3 iconic).
        std::uint32_t hints[9] = {1u | 2u, 1, iconic ? 3u : 1u, 0, 0, 0, 0, 0, 0};
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9, hints);
        if (!type.empty()) {
            // Any --type value other than "dock" becomes DESKTOP.
            std::string name = "_NET_WM_WINDOW_TYPE_" + std::string(type == "dock" ? "DOCK" : "DESKTOP");
            xcb_atom_t t = atom(c, name.c_str());
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, window_type, XCB_ATOM_ATOM, 32, 1, &t);
        }
        // Mapped last, so that a window manager finds the properties, the initial state among
        // them, when it handles the map request.
        xcb_map_window(c, w);
        windows.push_back(w);
    }
    xcb_font_t font = xcb_generate_id(c);
    xcb_open_font(c, font, 5, "fixed");
    xcb_gcontext_t gc = xcb_generate_id(c);
    std::uint32_t gc_values[] = {screen->white_pixel, screen->black_pixel, font};
    xcb_create_gc(c, gc, windows.front(), XCB_GC_FOREGROUND | XCB_GC_BACKGROUND | XCB_GC_FONT, gc_values);
    xcb_flush(c);

    for (auto w : windows) std::printf("window 0x%x\n", w);
    std::printf("ready\n");
    // Into a pipe stdout is block-buffered and the process does not exit by itself, so a waiting
    // reader would see nothing without this flush.
    std::fflush(stdout);

    long frame = 0;
    auto paint = [&] {
        std::string text = "frame " + std::to_string(frame);
        for (auto w : windows) {
            if (frame_color) {
                // Big steps between neighbouring frames, so no two stay alike once a preview dims them.
                std::uint32_t fg = (((frame * 37) & 0xFF) << 16) | (((frame * 91) & 0xFF) << 8) | 0x40;
                // Frame 1 gives 0x255B40 and frame 2 gives 0x4AB640; red and green wrap at 256.
                xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &fg);
                xcb_rectangle_t all{0, 0, static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height)};
                xcb_poly_fill_rectangle(c, w, gc, 1, &all);
                // The context is shared by all windows, and the text below needs white again.
                xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &screen->white_pixel);
            } else {
                // Zero width and height clear to the window's edges with its background pixel. The
                // first 0 asks for no Expose events, which would otherwise call paint again
                // without end.
                xcb_clear_area(c, 0, w, 0, 0, 0, 0);
            }
            xcb_image_text_8(c, text.size(), w, gc, 10, 20, text.c_str());
        }
        xcb_flush(c);
    };
    // 30 fps gives 33 ms; rates above 1000 are held at 1 ms, and -1 means no animation.
    const int period_ms = fps > 0 ? std::max(1, 1000 / fps) : -1;
    auto next = std::chrono::steady_clock::now();
    pollfd pfd{xcb_get_file_descriptor(c), POLLIN, 0};
    while (true) {
        // -1 blocks until the server sends something.
        int wait = -1;
        if (period_ms > 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - std::chrono::steady_clock::now());
            wait = static_cast<int>(std::max<long long>(0, left.count()));
        }
        ::poll(&pfd, 1, wait);
        while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
            // The mask drops the top bit, which marks events sent by another client.
            if ((ev->response_type & 0x7f) == XCB_EXPOSE) paint();
            std::free(ev);
        }
        // Ends the program when the display goes away; poll would otherwise keep returning at once
        // on the dead socket.
        if (xcb_connection_has_error(c)) return 0;
        if (period_ms > 0 && std::chrono::steady_clock::now() >= next) {
            ++frame;
            paint();
            // Advances from the planned time, not from now, so delays do not add up; after a
            // stall, late frames follow without waiting.
            next += std::chrono::milliseconds(period_ms);
        }
    }
}
