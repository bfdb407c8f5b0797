#include "multibox/x11/game_windows.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <xcb/res.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <sstream>
#include <thread>
#include <unordered_map>
#include <utility>

#include "multibox/x11/connection.hpp"
#include "util/text.hpp"

namespace orvelle::multibox::x11 {
namespace {

constexpr std::uint32_t kIconicState = 3;  // WM_STATE's IconicState

template <class T>
struct Freed {
    T* p = nullptr;
    ~Freed() { std::free(p); }
    Freed() = default;
    explicit Freed(T* q) : p(q) {}
    Freed(Freed&& o) noexcept : p(std::exchange(o.p, nullptr)) {}
    Freed& operator=(Freed&& o) noexcept {
        std::swap(p, o.p);
        return *this;
    }
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

using PropertyReply = Freed<xcb_get_property_reply_t>;

std::string_view property_bytes(const PropertyReply& r) {
    if (!r || r->format != 8) return {};
    return {static_cast<const char*>(xcb_get_property_value(r.p)),
            static_cast<std::size_t>(xcb_get_property_value_length(r.p))};
}

std::vector<std::uint32_t> property_words(const PropertyReply& r) {
    if (!r || r->format != 32) return {};
    auto* v = static_cast<const std::uint32_t*>(xcb_get_property_value(r.p));
    return {v, v + xcb_get_property_value_length(r.p) / 4};
}

// Invalid bytes become U+FFFD, so a title always reads as text.
std::string valid_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t start = pos;
        char32_t c = util::next_code_point(text, pos);
        if (c == 0xFFFD && text.substr(start, pos - start) != "\xEF\xBF\xBD") out += "\xEF\xBF\xBD";
        else out.append(text.substr(start, pos - start));
    }
    return out;
}

// WM_NAME of type STRING is Latin-1.
std::string latin1_to_utf8(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x80) out += static_cast<char>(c);
        else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// A client can end between the open and the read: /proc then fails the read with ESRCH, which a stream
// would throw out of the window pass (and so out of the preview or hotkey thread). Such a file reads empty.
std::string read_small_file(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string out;
    char buffer[4096];
    while (out.size() < 65536) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) out.clear();
        break;
    }
    ::close(fd);
    return out;
}

// The program's file name: the last component of its first argument, after "/" or "\" (Wine puts the
// Windows path there), else the kernel's short name.
std::string executable_name(std::uint32_t pid) {
    std::string base = "/proc/" + std::to_string(pid);
    std::string cmdline = read_small_file(base + "/cmdline");
    std::string first = cmdline.substr(0, cmdline.find('\0'));
    if (auto cut = first.find_last_of("/\\"); cut != std::string::npos) first = first.substr(cut + 1);
    if (!first.empty()) return valid_utf8(first);
    std::string comm = read_small_file(base + "/comm");
    while (!comm.empty() && comm.back() == '\n') comm.pop_back();
    return valid_utf8(comm);
}

bool contains_launcher(std::string_view text) { return util::unicode_lower(text).find("launcher") != std::string::npos; }

// The cookies of one window's pass, all sent before the first reply is read.
struct WindowQuery {
    xcb_window_t window;
    xcb_get_window_attributes_cookie_t attributes;
    xcb_get_property_cookie_t net_name, name, pid, wm_state, net_state, type;
    xcb_res_query_client_ids_cookie_t client;
    bool asked_client;
};

std::uint32_t client_pid(xcb_connection_t* c, const WindowQuery& q) {
    if (!q.asked_client) return 0;
    Freed<xcb_res_query_client_ids_reply_t> reply(xcb_res_query_client_ids_reply(c, q.client, nullptr));
    if (!reply) return 0;
    for (auto it = xcb_res_query_client_ids_ids_iterator(reply.p); it.rem; xcb_res_client_id_value_next(&it)) {
        if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) &&
            xcb_res_client_id_value_value_length(it.data) >= 1)
            return *xcb_res_client_id_value_value(it.data);
    }
    return 0;
}

bool has_resource_extension(xcb_connection_t* c) {
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_res_id);
    return ext && ext->present;
}

// Top of the stack first.
std::vector<xcb_window_t> top_level_windows(Connection& x) {
    auto windows = x.window_list(x.atoms().net_client_list_stacking);
    if (windows.empty()) windows = x.window_list(x.atoms().net_client_list);
    if (windows.empty()) {
        Freed<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(x.get(), xcb_query_tree(x.get(), x.root()), nullptr));
        if (tree) {
            auto* kids = xcb_query_tree_children(tree.p);
            windows.assign(kids, kids + xcb_query_tree_children_length(tree.p));
        }
    }
    std::reverse(windows.begin(), windows.end());
    return windows;
}

bool accepts_program(const std::string& exe, bool debug_any_title) {
    if (util::iequals_ascii(exe, "exefile.exe")) return true;
    return debug_any_title && !util::iequals_ascii(exe, "explorer.exe") &&
           !util::iequals_ascii(exe, "ApplicationFrameHost.exe");
}

std::vector<GameWindow> enumerate_on(Connection& x, bool debug_any_title) {
    xcb_connection_t* c = x.get();
    const Atoms& a = x.atoms();
    auto windows = top_level_windows(x);
    xcb_window_t active = x.active_window();
    bool res = has_resource_extension(c);

    std::vector<WindowQuery> queries;
    queries.reserve(windows.size());
    for (xcb_window_t w : windows) {
        WindowQuery q{};
        q.window = w;
        q.attributes = xcb_get_window_attributes(c, w);
        q.net_name = xcb_get_property(c, 0, w, a.net_wm_name, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096);
        q.name = xcb_get_property(c, 0, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096);
        q.pid = xcb_get_property(c, 0, w, a.net_wm_pid, XCB_ATOM_CARDINAL, 0, 1);
        q.wm_state = xcb_get_property(c, 0, w, a.wm_state, a.wm_state, 0, 2);
        q.net_state = xcb_get_property(c, 0, w, a.net_wm_state, XCB_ATOM_ATOM, 0, 64);
        q.type = xcb_get_property(c, 0, w, a.net_wm_window_type, XCB_ATOM_ATOM, 0, 64);
        if (res) {
            xcb_res_client_id_spec_t wanted_id{w, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
            q.client = xcb_res_query_client_ids(c, 1, &wanted_id);
            q.asked_client = true;
        }
        queries.push_back(q);
    }

    const std::uint32_t own_pid = static_cast<std::uint32_t>(::getpid());
    std::unordered_map<std::uint32_t, std::string> exe_cache;
    std::vector<GameWindow> out;
    for (const auto& q : queries) {
        // Every reply is taken, even for a window skipped early, so none is left queued on the connection.
        Freed<xcb_get_window_attributes_reply_t> attrs(xcb_get_window_attributes_reply(c, q.attributes, nullptr));
        PropertyReply net_name(xcb_get_property_reply(c, q.net_name, nullptr));
        PropertyReply name(xcb_get_property_reply(c, q.name, nullptr));
        PropertyReply pid_prop(xcb_get_property_reply(c, q.pid, nullptr));
        PropertyReply wm_state(xcb_get_property_reply(c, q.wm_state, nullptr));
        PropertyReply net_state(xcb_get_property_reply(c, q.net_state, nullptr));
        PropertyReply type(xcb_get_property_reply(c, q.type, nullptr));
        std::uint32_t pid = client_pid(c, q);
        if (!attrs) continue;  // gone since the list was read

        auto state = property_words(wm_state);
        bool iconic = !state.empty() && state[0] == kIconicState;
        auto net_states = property_words(net_state);
        bool hidden = std::find(net_states.begin(), net_states.end(), a.net_wm_state_hidden) != net_states.end();
        if (attrs->map_state == XCB_MAP_STATE_UNMAPPED && !iconic && !hidden) continue;

        std::string title;
        if (auto t = property_bytes(net_name); !t.empty()) title = valid_utf8(t);
        else if (name && name->type == XCB_ATOM_STRING) title = latin1_to_utf8(property_bytes(name));
        else title = valid_utf8(property_bytes(name));
        title = std::string(util::trim_unicode(title));
        if (title.size() <= 2) continue;

        if (pid == 0) {
            auto words = property_words(pid_prop);
            if (!words.empty()) pid = words[0];
        }
        if (pid == 0 || pid == own_pid) continue;

        auto cached = exe_cache.find(pid);
        if (cached == exe_cache.end()) cached = exe_cache.emplace(pid, executable_name(pid)).first;
        const std::string& exe = cached->second;
        if (contains_launcher(title) || contains_launcher(exe)) continue;
        if (!accepts_program(exe, debug_any_title)) continue;
        if (debug_any_title && !util::iequals_ascii(exe, "exefile.exe")) {
            // Desktops and docks are the file manager's and the panel's here, never a client.
            auto types = property_words(type);
            bool shell_part = std::any_of(types.begin(), types.end(), [&](std::uint32_t t) {
                return t == a.net_wm_window_type_desktop || t == a.net_wm_window_type_dock;
            });
            if (shell_part) continue;
        }

        GameWindow g;
        g.hwnd = q.window;
        g.character = character_name_from_title(title);
        g.title = std::move(title);
        g.pid = pid;
        g.minimized = iconic || hidden;
        // Some window managers leave an iconified window named active; it is not in front of anything.
        g.foreground = q.window == active && !g.minimized;
        out.push_back(std::move(g));
    }
    return out;
}

bool is_iconic(Connection& x, xcb_window_t w) {
    PropertyReply r(xcb_get_property_reply(
        x.get(), xcb_get_property(x.get(), 0, w, x.atoms().wm_state, x.atoms().wm_state, 0, 2), nullptr));
    auto state = property_words(r);
    return !state.empty() && state[0] == kIconicState;
}

// Hidden by the window manager (_NET_WM_STATE_HIDDEN): with WM_STATE iconic, what the list calls minimised.
bool is_hidden(Connection& x, xcb_window_t w) {
    PropertyReply r(xcb_get_property_reply(
        x.get(), xcb_get_property(x.get(), 0, w, x.atoms().net_wm_state, XCB_ATOM_ATOM, 0, 64), nullptr));
    auto states = property_words(r);
    return std::find(states.begin(), states.end(), x.atoms().net_wm_state_hidden) != states.end();
}

bool exists(Connection& x, xcb_window_t w) {
    Freed<xcb_get_window_attributes_reply_t> attrs(
        xcb_get_window_attributes_reply(x.get(), xcb_get_window_attributes(x.get(), w), nullptr));
    return static_cast<bool>(attrs);
}

// The window manager may leave the active window naming a window that is gone.
// In front as the window list sees it: named active, and neither iconic nor hidden. A window manager may name
// a restored window active before it takes the hidden state off.
bool is_active(Connection& x, xcb_window_t w) {
    return x.active_window() == w && exists(x, w) && !is_iconic(x, w) && !is_hidden(x, w);
}

// Polls until the root's active window names `w` (restored, when it was iconic) or the time is up.
bool wait_until_active(Connection& x, xcb_window_t w, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (true) {
        if (is_active(x, w)) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Void requests go out checked and their errors are taken here: left unchecked, an error for a vanished
// window would land in the connection's event queue, which on the hotkey thread holds its key presses.
void discard_errors(Connection& x, std::initializer_list<xcb_void_cookie_t> cookies) {
    for (auto cookie : cookies) std::free(xcb_request_check(x.get(), cookie));
}

void request_activation(Connection& x, xcb_window_t w, std::uint32_t time) {
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = w;
    ev.type = x.atoms().net_active_window;
    ev.data.data32[0] = 2;  // source: a pager, which window managers obey without focus-stealing checks
    ev.data.data32[1] = time;
    ev.data.data32[2] = x.active_window();
    discard_errors(x, {xcb_send_event_checked(x.get(), 0, x.root(),
                                              XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                                              reinterpret_cast<const char*>(&ev))});
}

// The window manager did not answer: raise and focus the window ourselves.
void raise_and_focus(Connection& x, xcb_window_t w, std::uint32_t time) {
    if (is_iconic(x, w)) discard_errors(x, {xcb_map_window_checked(x.get(), w)});
    const std::uint32_t above = XCB_STACK_MODE_ABOVE;
    auto raised = xcb_configure_window_checked(x.get(), w, XCB_CONFIG_WINDOW_STACK_MODE, &above);
    auto focused = xcb_set_input_focus_checked(x.get(), XCB_INPUT_FOCUS_PARENT, w, time);
    discard_errors(x, {raised, focused});
}

}  // namespace

std::vector<GameWindow> enumerate_game_windows(bool debug_any_title) {
    Connection* x = Connection::for_this_thread();
    if (!x) return {};
    // Every request of the pass has a reply, so an error for a vanished window comes back with it.
    return enumerate_on(*x, debug_any_title);
}

std::vector<std::uint64_t> mapping_order() {
    Connection* x = Connection::for_this_thread();
    if (!x) return {};
    auto windows = x->window_list(x->atoms().net_client_list);
    return {windows.begin(), windows.end()};
}

bool activate_window(std::uint64_t window, std::uint32_t event_time) {
    if (window == 0 || window > 0xFFFFFFFFu) return false;
    auto started = std::chrono::steady_clock::now();
    bool debug = std::getenv("OVL_MULTIBOX_DEBUG") != nullptr;
    Connection* x = Connection::for_this_thread();
    if (!x) return false;
    auto w = static_cast<xcb_window_t>(window);

    if (is_active(*x, w)) return true;

    request_activation(*x, w, event_time);
    const char* stage = "net-active";
    bool ok = wait_until_active(*x, w, std::chrono::milliseconds(250));
    if (!ok) {
        stage = "raise-focus";
        raise_and_focus(*x, w, event_time);
        ok = wait_until_active(*x, w, std::chrono::milliseconds(100));
    }
    if (debug) {
        auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        std::printf("[MB] activate hwnd=0x%llx ok=%s took=%lldms stage=%s\n", static_cast<unsigned long long>(window),
                    ok ? "true" : "false", static_cast<long long>(took.count()), stage);
        std::fflush(stdout);
    }
    return ok;
}

void minimize_window(std::uint64_t window) {
    if (window == 0 || window > 0xFFFFFFFFu) return;
    Connection* x = Connection::for_this_thread();
    if (!x) return;
    auto w = static_cast<xcb_window_t>(window);
    if (!exists(*x, w)) return;
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = w;
    ev.type = x->atoms().wm_change_state;
    ev.data.data32[0] = kIconicState;
    discard_errors(*x, {xcb_send_event_checked(x->get(), 0, x->root(),
                                               XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                                               reinterpret_cast<const char*>(&ev))});
}

}  // namespace orvelle::multibox::x11
