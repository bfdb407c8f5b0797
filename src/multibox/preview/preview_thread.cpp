/*
 * Runs the preview windows on one thread: a loop reads X events, makes a pass that matches the
 * table of previews to the game windows and the configuration, and repaints previews whose client
 * reported damage. A picture travels from the client's named pixmap, scaled, into a back buffer
 * and from there to the window, so an expose needs no client access. Other code reaches the thread
 * through the shared configuration, the wake descriptor and a few atomics, and reads its results
 * under two mutexes. The connection must be attached before the other methods run, and again after
 * it is lost.
 */
#include "multibox/preview/preview_thread.hpp"

#include <poll.h>
#include <time.h>
#include <unistd.h>
#include <xcb/render.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>

#include "core/identity.hpp"
#include "multibox/preview/text_mask.hpp"
#include "multibox/threads.hpp"
#include "multibox/preview/x_extensions.hpp"
#include "multibox/x11/connection.hpp"
#include "multibox/x11/game_windows.hpp"
#include "util/stop_signal.hpp"

namespace orvelle::multibox::preview {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The longest pause between passes while nothing asks for one; clients that open or close in
// silence are noticed at this pace.
constexpr auto kRefreshPeriod = 500ms;
// At most 30 pictures a second per preview.
constexpr auto kFrameInterval = std::chrono::microseconds(33333);
constexpr char kPreviewClass[] = "OVLMultiboxThumb";
constexpr char kControlClass[] = "OVLMultiboxThumbCtl";
// Used when the geometry of the client window cannot be read, for instance because it has just
// vanished.
constexpr Rect kFallbackWorkArea{0, 0, 1920, 1080};

// Guards g_rects, the root-coordinate rectangle of each preview. The preview thread writes it and
// preview_rects() copies it for callers; a drag also takes its snap partners from here, in the
// order the previews were recorded.
std::mutex g_rects_mutex;
std::vector<PreviewRect> g_rects;

// Guards g_stats, which publish() rewrites and preview_stats() copies. g_composes stays outside it
// as an atomic, so that painting a picture takes no lock.
std::mutex g_stats_mutex;
PreviewStats g_stats;
std::atomic<std::uint64_t> g_composes{0};

// Owns a reply from xcb, which is allocated with malloc and must go back through free. It may hold
// null, the sign of a failed request, so test it before using the arrow. Copying is forbidden
// because two owners would free the same reply twice.
template <class T>
struct Freed {
    T* p = nullptr;
    explicit Freed(T* q) : p(q) {}
    ~Freed() { std::free(p); }
    Freed(const Freed&) = delete;
    Freed& operator=(const Freed&) = delete;
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

// Takes the cookie of a checked request and waits until the server has dealt with it. That costs a
// round trip, so it is kept for requests whose failure changes what happens next.
bool request_ok(xcb_connection_t* c, xcb_void_cookie_t cookie) {
    xcb_generic_error_t* e = xcb_request_check(c, cookie);
    std::free(e);
    return e == nullptr;
}

// Render colours have 16 bits per channel; multiplying by 257 repeats the byte, so 255 becomes
// 65535 and 136 (0x88) becomes 34952 (0x8888).
xcb_render_color_t render_color(Rgb c, std::uint8_t alpha = 255) {
    return {static_cast<std::uint16_t>(c.r * 257), static_cast<std::uint16_t>(c.g * 257),
            static_cast<std::uint16_t>(c.b * 257), static_cast<std::uint16_t>(alpha * 257)};
}

Rect intersect(const Rect& a, const Rect& b) {
    Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
    if (r.right <= r.left || r.bottom <= r.top) return {};
    return r;
}

// One factor is widened first so the product is computed as long. The empty result of intersect()
// has area 0.
long area(const Rect& r) { return static_cast<long>(r.width()) * r.height(); }

// One preview and the X objects that belong to it. Nothing here frees those objects on
// destruction: destroy_preview() does so before it erases the entry, and dropping an entry without
// it is right only when the connection itself is dead. An id of 0 means that the object does not
// exist.
struct Preview {
    std::string key, title, character;
    SnapState snap_x, snap_y;
    xcb_window_t window = 0, client = 0;
    // Outer rectangle in root coordinates: where we put it, as the window manager last reported it. Asking
    // the server instead can catch the window half-adopted by the manager, at its frame's origin.
    Rect rect;
    bool framed = false;  // reparented into a window manager's frame

    // The client's picture: its window redirected (automatically, so it still shows on screen), the
    // pixmap holding it named, and a damage object telling when it changed.
    bool redirected = false;
    // Stays 0 when the damage object could not be made; the preview then repaints only when its
    // other inputs change or its picture is named afresh.
    std::uint32_t damage = 0;
    xcb_pixmap_t client_pixmap = 0;
    xcb_render_picture_t client_picture = 0;
    int client_w = 0, client_h = 0;
    int transform_w = 0, transform_h = 0;  // the destination size the picture's scale was set for
    bool rename = false;                   // mapped again or resized: its storage is a new pixmap

    // What answers exposes: a preview-sized copy of the last picture with its frame.
    xcb_pixmap_t back = 0;
    xcb_render_picture_t back_picture = 0;
    int back_w = 0, back_h = 0;
    std::string painted;  // the inputs the back buffer was painted from
    // Set by a damage event or a newly named pixmap, cleared once the preview has been composed.
    bool damaged = false;
    Clock::time_point last_compose{};
    std::uint64_t composes = 0;

    // Pointer and window position at the press. Motion is measured from these rather than from the
    // previous event, so a snapped position never feeds back into the free one.
    Point drag_start_cursor, drag_start_origin;
    Rect drag_work_area, drag_start_rect;
    unsigned resize_edges = kNoEdge;
    bool thumbnail_failed = false, frozen = false, minimized = false, foreground = false;
    // A release with neither moved nor a grabbed edge counts as a click; moved is set once the
    // pointer has passed the drag threshold.
    bool dragging = false, moved = false, snapped = false, resized = false;
};

// The settings one pass works from, copied under the configuration's lock so the pass can talk to
// the X server without holding it.
struct Snapshot {
    bool debug_any_title = false, enabled = false;
    std::set<std::string> hidden;
    std::map<std::string, Placement> placements;
    std::string inactive_mode;
    int w = 100, h = 30;
    std::string color = "#f0883e";
    int thickness = 4;
};

struct MenuItem {
    int id;  // 0: the separator
    std::string_view text;
};
// Array order is drawing order. menu_item_at() and the hover use the index, while choose() expects
// the id: the first entry has index 0 but id 1.
constexpr MenuItem kMenuItems[] = {{1, "切换到此窗口"}, {2, "最小化"}, {0, ""}, {3, "隐藏此预览"}};
// Three items, one separator and the padding make a menu 2 × 4 + 3 × 26 + 9 = 95 px high.
constexpr int kMenuWidth = 168, kMenuItemHeight = 26, kMenuSeparatorHeight = 9, kMenuPadding = 4;
constexpr Rgb kMenuBackground{28, 33, 42}, kMenuHover{52, 64, 82}, kMenuText{226, 232, 240}, kMenuRule{66, 80, 98};

// The open menu; window 0 means none is open. It names its owner by key and by window, so a
// preview recreated under the same key is not taken for the one that was clicked.
struct Menu {
    xcb_window_t window = 0;
    xcb_render_picture_t picture = 0;
    std::string owner_key;
    xcb_window_t owner = 0;
    // Index into kMenuItems of the highlighted entry, -1 for none.
    int hover = -1;
};

// A text rendered once as an alpha mask on the server. An empty mask leaves picture at 0, which
// draw_text() skips.
struct TextPicture {
    xcb_render_picture_t picture = 0;
    int width = 0, height = 0;
};

// Everything bound to one X connection together with the preview table. Its methods run on the
// thread that called run(), so the members carry no lock of their own; only the shared
// configuration and the two published globals do.
class PreviewThread {
public:
    PreviewThread(std::shared_ptr<SharedConfig> config, std::shared_ptr<const std::filesystem::path> config_path,
                  int wake)
        : config_(std::move(config)), config_path_(std::move(config_path)), wake_(wake) {}

    void run();

private:
    // Set-up on a (new) connection.
    bool attach();
    void drain_wake();
    bool handle_events(bool queued_only);
    void handle_event(xcb_generic_event_t* ev);

    // The pass.
    bool main_window_gate();
    bool is_main_window(xcb_window_t w);
    Snapshot snapshot();
    void refresh_previews();
    Preview* create_preview(const std::string& character, const x11::GameWindow& g, const Snapshot& s);
    void apply_client_state(Preview& p, const x11::GameWindow& g, const Snapshot& s);
    void destroy_preview(const std::string& key);
    void publish(double pass_ms, double cpu_ms = 0);

    // Pictures.
    void update_thumbnail(Preview& p);
    bool name_pixmap(Preview& p);
    void release_thumbnail(Preview& p, bool unredirect);
    void compose(Preview& p, bool force);
    void compose_due(Clock::time_point now, Clock::time_point& next_due);
    void present(Preview& p);
    void fill(xcb_render_picture_t target, const std::vector<Fill>& fills);
    const TextPicture& text_picture(std::string_view text, int pixel_size);
    void draw_text(xcb_render_picture_t target, std::string_view text, int x, int y, Rgb color);
    void draw_text(xcb_render_picture_t target, const TextPicture& t, int x, int y, Rgb color);
    xcb_render_picture_t solid(Rgb color, std::uint8_t alpha);

    // Geometry.
    std::optional<Rect> outer_rect(xcb_window_t w);
    void record_preview_rect(Preview& p);
    Rect monitor_work_area(xcb_window_t w);
    Rect monitor_work_area(const Rect& r);
    // Each monitor's rectangle with its work area (the window manager's, cut to the monitor), in step.
    void monitors_and_work_areas(std::vector<Rect>& monitors, std::vector<Rect>& work_areas);
    void move_window(xcb_window_t w, int x, int y);
    void move_resize_window(xcb_window_t w, const Rect& r);
    void save_preview_placement(Preview& p);

    // The pointer.
    void on_press(Preview& p, const xcb_button_press_event_t& ev);
    void on_motion(Preview& p, const xcb_motion_notify_event_t& ev);
    void on_release(Preview& p, const xcb_button_release_event_t& ev);
    void open_menu(Preview& p, int x, int y, xcb_timestamp_t time);
    void paint_menu();
    int menu_item_at(int y) const;
    void close_menu();
    void choose(int item, xcb_timestamp_t time);
    void minimise_client(xcb_window_t client);

    Preview* by_window(xcb_window_t w);
    Preview* by_client(xcb_window_t w);
    xcb_atom_t atom(const char* name);

    std::shared_ptr<SharedConfig> config_;
    std::shared_ptr<const std::filesystem::path> config_path_;
    int wake_;

    x11::Connection* x_ = nullptr;
    xcb_connection_t* c_ = nullptr;
    xcb_window_t root_ = 0;
    xcb_visualid_t root_visual_ = 0;
    std::uint8_t root_depth_ = 0;
    int screen_w_ = 1920, screen_h_ = 1080;
    Extensions ext_;
    // True only when the root visual's picture format and an 8-bit alpha format were both found.
    // Without it there is neither painting nor a menu, and clients are not redirected.
    bool render_ = false;
    xcb_render_pictformat_t root_format_ = 0, a8_format_ = 0;
    // Picture format for each visual. A client's window may use another visual than the root, and
    // its pixmap must be read in its own format.
    std::unordered_map<xcb_visualid_t, xcb_render_pictformat_t> visual_formats_;
    xcb_gcontext_t gc_ = 0;
    xcb_window_t control_ = 0;
    xcb_atom_t wm_class_ = 0, net_wm_pid_ = 0, net_wm_name_ = 0, utf8_ = 0, net_wm_state_ = 0, state_above_ = 0,
               skip_taskbar_ = 0, skip_pager_ = 0, motif_hints_ = 0, net_workarea_ = 0, current_desktop_ = 0,
               refresh_message_ = 0, wm_change_state_ = 0, user_time_ = 0;
    // Both caches live as long as the connection: attach() clears them, since their ids mean
    // nothing on a new one.
    std::map<std::pair<std::uint32_t, std::uint8_t>, xcb_render_picture_t> solids_;
    std::map<std::string, TextPicture, std::less<>> texts_;

    // Keyed by character. The previews sit behind unique_ptr, so a Preview pointer stays valid
    // while other entries come and go.
    std::map<std::string, std::unique_ptr<Preview>> table_;
    Menu menu_;
    std::string color_ = "#f0883e";
    int thickness_ = 4;
    // Starts true so the first turn of the loop makes a pass. Event handlers set it instead of
    // refreshing on the spot, which keeps a pass from changing the table beneath them.
    bool refresh_requested_ = true;
    std::uint64_t passes_ = 0;
};

// Creates the name if the server does not know it yet, and waits for the reply. A failed request
// gives XCB_ATOM_NONE.
xcb_atom_t PreviewThread::atom(const char* name) {
    Freed<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::strlen(name), name), nullptr));
    return r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// Prepares the connection: screen, extensions, picture formats, atoms, the copy context and the
// control window. It returns false only when there is no connection, which run() answers by trying
// again; missing extensions merely lead to placeholders or plain windows. It is called again after
// a lost connection and therefore replaces what the old one left behind.
bool PreviewThread::attach() {
    x_ = x11::Connection::for_this_thread();
    if (!x_) return false;
    c_ = x_->get();
    root_ = x_->root();
    // The connection may offer several screens; depth, visual and size must be those of the screen
    // whose root is in use.
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c_)); it.rem; xcb_screen_next(&it)) {
        if (it.data->root != root_) continue;
        root_visual_ = it.data->root_visual;
        root_depth_ = it.data->root_depth;
        screen_w_ = it.data->width_in_pixels;
        screen_h_ = it.data->height_in_pixels;
    }
    ext_ = query_extensions(c_);
    // Cleared without freeing the pictures: after a reconnect their ids belong to a connection
    // that no longer exists.
    visual_formats_.clear();
    solids_.clear();
    texts_.clear();
    Freed<xcb_render_query_version_reply_t> version(
        xcb_render_query_version_reply(c_, xcb_render_query_version(c_, 0, 11), nullptr));
    // The formats are asked for only after a version was agreed, so a server without Render ends
    // up with render_ false.
    Freed<xcb_render_query_pict_formats_reply_t> formats(
        version ? xcb_render_query_pict_formats_reply(c_, xcb_render_query_pict_formats(c_), nullptr) : nullptr);
    render_ = false;
    if (formats) {
        // Looks for the format with 8 bits of alpha and no colour, in which the text masks are
        // stored.
        for (auto f = xcb_render_query_pict_formats_formats_iterator(formats.p); f.rem; xcb_render_pictforminfo_next(&f)) {
            const auto& d = f.data->direct;
            if (f.data->type == XCB_RENDER_PICT_TYPE_DIRECT && f.data->depth == 8 && d.alpha_mask == 0xff &&
                d.red_mask == 0 && d.green_mask == 0 && d.blue_mask == 0)
                a8_format_ = f.data->id;
        }
        for (auto s = xcb_render_query_pict_formats_screens_iterator(formats.p); s.rem; xcb_render_pictscreen_next(&s))
            for (auto d = xcb_render_pictscreen_depths_iterator(s.data); d.rem; xcb_render_pictdepth_next(&d))
                for (auto v = xcb_render_pictdepth_visuals_iterator(d.data); v.rem; xcb_render_pictvisual_next(&v))
                    visual_formats_[v.data->visual] = v.data->format;
        auto root = visual_formats_.find(root_visual_);
        if (root != visual_formats_.end() && a8_format_ != 0) {
            root_format_ = root->second;
            render_ = true;
        }
    }
    wm_class_ = XCB_ATOM_WM_CLASS;
    net_wm_pid_ = atom("_NET_WM_PID");
    net_wm_name_ = atom("_NET_WM_NAME");
    utf8_ = atom("UTF8_STRING");
    net_wm_state_ = atom("_NET_WM_STATE");
    state_above_ = atom("_NET_WM_STATE_ABOVE");
    skip_taskbar_ = atom("_NET_WM_STATE_SKIP_TASKBAR");
    skip_pager_ = atom("_NET_WM_STATE_SKIP_PAGER");
    motif_hints_ = atom("_MOTIF_WM_HINTS");
    net_workarea_ = atom("_NET_WORKAREA");
    current_desktop_ = atom("_NET_CURRENT_DESKTOP");
    refresh_message_ = atom("_ORVELLE_MB_REFRESH");
    wm_change_state_ = atom("WM_CHANGE_STATE");
    user_time_ = atom("_NET_WM_USER_TIME");

    // With graphics exposures off, the copies made by present() do not each send an extra event
    // back to this thread.
    gc_ = xcb_generate_id(c_);
    std::uint32_t no_exposures = 0;
    xcb_create_gc(c_, gc_, root_, XCB_GC_GRAPHICS_EXPOSURES, &no_exposures);

    // The control window is never shown: it carries the refresh request as a client message for whoever
    // holds its id, beside the wake-up the commands write.
    control_ = xcb_generate_id(c_);
    xcb_create_window(c_, 0, control_, root_, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0,
                      nullptr);
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, control_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        sizeof kControlClass - 1, kControlClass);
    // The creation is sent before the id is published, so whoever reads the id is not handed a
    // window still waiting in this connection's buffer.
    xcb_flush(c_);
    preview_control_window().store(control_);
    return true;
}

// Reads the eight-byte counter and retries only when a signal interrupted the read. Both callers
// poll the descriptor first, since a read with nothing pending could block the thread.
void PreviewThread::drain_wake() {
    std::uint64_t count = 0;
    while (::read(wake_, &count, sizeof count) < 0 && errno == EINTR) {
    }
}

// ---- the pass ----

bool PreviewThread::is_main_window(xcb_window_t w) {
    if (w == 0 || w > 0xFFFFFFFFu) return false;
    // The length is counted in 32-bit units, so up to 1024 bytes of the property are fetched.
    Freed<xcb_get_property_reply_t> r(
        xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, wm_class_, XCB_ATOM_STRING, 0, 256), nullptr));
    if (!r || r->format != 8) return false;
    std::string_view value(static_cast<const char*>(xcb_get_property_value(r.p)), xcb_get_property_value_length(r.p));
    // WM_CLASS: instance NUL class NUL.
    auto cut = value.find('\0');
    if (cut == std::string_view::npos) return false;
    // From "app NUL Main NUL" this takes "Main": the part after the first NUL, cut at the next one
    // if there is one.
    std::string_view klass = value.substr(cut + 1);
    if (auto end = klass.find('\0'); end != std::string_view::npos) klass = klass.substr(0, end);
    return klass == core::kWindowClass;
}

// Decides whether a pass may go on. The cheap answers come first: no main window is expected, the
// one found earlier still qualifies, or the one handed over does. Only then are the listed windows
// searched for one with this process's id and the right class.
bool PreviewThread::main_window_gate() {
    if (!main_window_expected().load()) return true;
    if (is_main_window(found_main_window().load())) return true;
    if (auto given = given_main_window().load(); is_main_window(given)) {
        found_main_window().store(given);
        return true;
    }
    // The remembered id no longer qualifies and is dropped before the search, so a fruitless
    // search leaves 0 rather than a stale window.
    found_main_window().store(0);
    auto windows = x_->window_list(x_->atoms().net_client_list);
    const auto own = static_cast<std::uint32_t>(::getpid());
    for (xcb_window_t w : windows) {
        Freed<xcb_get_property_reply_t> pid(
            xcb_get_property_reply(c_, xcb_get_property(c_, 0, w, net_wm_pid_, XCB_ATOM_CARDINAL, 0, 1), nullptr));
        // The value is read as one 32-bit number below, so both format and length must be right
        // first; windows without a process id are passed over.
        if (!pid || pid->format != 32 || xcb_get_property_value_length(pid.p) < 4) continue;
        if (*static_cast<std::uint32_t*>(xcb_get_property_value(pid.p)) != own) continue;
        if (is_main_window(w)) {
            found_main_window().store(w);
            return true;
        }
    }
    return false;
}

// Copies the settings in one go under the lock. Sizes are limited here, to 32–2000 by 20–2000, so
// the rest of the pass can divide and allocate with them unchecked.
Snapshot PreviewThread::snapshot() {
    Snapshot s;
    std::lock_guard lock(config_->mutex);
    const MultiboxConfig& c = config_->value;
    s.debug_any_title = c.debugAnyTitle;
    s.enabled = c.previewsEnabled;
    s.hidden = c.hiddenPreviews;
    s.placements = c.previews;
    s.inactive_mode = c.inactiveMode;
    s.w = std::clamp(c.previewWidth, 32, 2000);
    s.h = std::clamp(c.previewHeight, 20, 2000);
    s.color = c.highlightColor;
    s.thickness = c.highlightThickness;
    return s;
}

// CPU time of the calling thread alone. Set beside the elapsed time of a pass it shows how much of
// that was spent waiting for the X server.
double thread_cpu_ms() {
    timespec t{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// One pass: check the gate, take a snapshot, carry out a pending resize, drop previews no longer
// wanted, refresh those whose client is unchanged, then open the new ones. The order matters,
// because a new preview without a saved place is fitted around what is in the table by then.
void PreviewThread::refresh_previews() {
    auto started = Clock::now();
    const double cpu_started = thread_cpu_ms();
    ++passes_;
    // Without the main window the table stays as it is; publishing 0 refreshes the counters but
    // keeps the last measured times.
    if (!main_window_gate()) {
        publish(0);
        return;
    }
    Snapshot s = snapshot();
    // Kept as members because compose() also runs between passes, on damage and during drags, when
    // no snapshot is at hand.
    color_ = s.color;
    thickness_ = s.thickness;

    if (!s.enabled) {
        while (!table_.empty()) destroy_preview(table_.begin()->first);
        publish(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
        return;
    }

    // exchange() takes the request and clears it in one step, so it is carried out once and a
    // request arriving meanwhile waits for the next pass. Each preview keeps its corner and gets
    // the configured size. Repainting is left to compose() further down, whose inputs include the
    // size.
    if (resize_all_previews().exchange(false)) {
        for (auto& [key, p] : table_) {
            Placement placed = clamp_placement({p->rect.left, p->rect.top, s.w, s.h, false});
            move_resize_window(p->window, {placed.x, placed.y, placed.x + placed.w, placed.y + placed.h});
            p->rect = {placed.x, placed.y, placed.x + placed.w, placed.y + placed.h};
            update_thumbnail(*p);
            record_preview_rect(*p);
            // Taken only after the X requests for this preview are issued, and released at the end
            // of each turn of the loop.
            std::lock_guard lock(config_->mutex);
            config_->value.previews[p->key] = placed;
            (void)save_multibox_config(config_->value, *config_path_);
        }
    }

    std::map<std::string, x11::GameWindow> wanted;
    for (auto& g : x11::enumerate_game_windows(s.debug_any_title)) {
        if (g.character.empty() || s.hidden.contains(g.character)) continue;
        // Two windows with the same character share one entry; the one enumerated later wins.
        wanted[g.character] = std::move(g);
    }

    for (auto it = table_.begin(); it != table_.end();) {
        // Fetched first because destroy_preview() erases the current entry; the other iterators of
        // a std::map survive that.
        auto next = std::next(it);
        if (!wanted.contains(it->first)) destroy_preview(it->first);
        it = next;
    }

    // Previews that stay or open at a saved placement come first, so a new one's cascade slot is chosen
    // knowing where they are.
    std::vector<const std::pair<const std::string, x11::GameWindow>*> cascaded;
    for (const auto& entry : wanted) {
        const auto& [character, g] = entry;
        auto found = table_.find(character);
        // The same character with a different window means the client was restarted. Only an
        // unchanged window lets the preview go on with its redirected picture.
        if (found != table_.end() && found->second->client == g.hwnd) {
            Preview& p = *found->second;
            // State comes first: update_thumbnail() releases or names the picture according to
            // frozen and minimized, and compose() then draws the result.
            apply_client_state(p, g, s);
            update_thumbnail(p);
            // Raised again at each pass, so a preview that something else has covered comes back
            // on top.
            const std::uint32_t above = XCB_STACK_MODE_ABOVE;
            xcb_configure_window(c_, p.window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
            compose(p, false);
            continue;
        }
        if (found != table_.end()) destroy_preview(character);  // the client was restarted
        if (s.placements.contains(character)) create_preview(character, g, s);
        else cascaded.push_back(&entry);
    }
    // The entries point into wanted, which is not changed after they were collected. Each preview
    // created here joins table_ and is thus avoided by the next one.
    for (const auto* entry : cascaded) create_preview(entry->first, entry->second, s);
    xcb_flush(c_);
    publish(std::chrono::duration<double, std::milli>(Clock::now() - started).count(), thread_cpu_ms() - cpu_started);
}

// Frozen applies only in the "frozen" mode and only to a client that is not in front. A click
// clears p.frozen early; the next pass settles it here from the real foreground state.
void PreviewThread::apply_client_state(Preview& p, const x11::GameWindow& g, const Snapshot& s) {
    p.foreground = g.foreground;
    p.minimized = g.minimized;
    p.frozen = s.inactive_mode == "frozen" ? !p.foreground : false;
}

// Creates, places, maps and paints one preview and puts it into the table. If the server refuses
// the window, null is returned and no entry is made, so the following pass sees the character as
// new.
Preview* PreviewThread::create_preview(const std::string& character, const x11::GameWindow& g, const Snapshot& s) {
    std::vector<Rect> monitors, areas;
    monitors_and_work_areas(monitors, areas);
    Placement placed;
    // A saved placement is used in its corrected form, but that form is not written back; the
    // configuration changes only through a drag or the common resize.
    if (auto saved = s.placements.find(character); saved != s.placements.end()) {
        const Rect shown = saved_preview_rect(saved->second, areas);
        placed = {shown.left, shown.top, shown.width(), shown.height(), false};
    } else {
        std::vector<Rect> taken;
        taken.reserve(table_.size());
        // The rectangles of the previews already open; the saved places of other characters are
        // added by new_preview_position().
        for (const auto& [key, other] : table_) taken.push_back(other->rect);
        Point at = new_preview_position(monitor_work_area(static_cast<xcb_window_t>(g.hwnd)), s.w, s.h, taken,
                                        s.placements, areas);
        placed = clamp_placement({at.x, at.y, s.w, s.h, false});
        placed.w = std::max(placed.w, 32);
        placed.h = std::max(placed.h, 20);
    }

    auto p = std::make_unique<Preview>();
    p->key = character;
    p->character = character;
    p->title = g.title;
    p->client = static_cast<xcb_window_t>(g.hwnd);
    p->window = xcb_generate_id(c_);
    const std::uint32_t background = 0x0a0e14;  // the placeholder's dark blue until the first picture
    std::uint32_t values[] = {background, XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_BUTTON_PRESS |
                                              XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_BUTTON_MOTION |
                                              XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    // The root's depth and visual are used so that the back buffer, created at the same depth, can
    // be copied straight onto the window.
    auto made = xcb_create_window_checked(c_, root_depth_, p->window, root_, static_cast<std::int16_t>(placed.x),
                                          static_cast<std::int16_t>(placed.y), static_cast<std::uint16_t>(placed.w),
                                          static_cast<std::uint16_t>(placed.h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                                          root_visual_, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    if (!request_ok(c_, made)) return nullptr;  // tried again at the next pass

    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, p->window, XCB_ATOM_WM_NAME, utf8_, 8, g.title.size(), g.title.data());
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, p->window, net_wm_name_, utf8_, 8, g.title.size(), g.title.data());
    const std::string wm_class = std::string(kPreviewClass) + '\0' + kPreviewClass + '\0';
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, p->window, wm_class_, XCB_ATOM_STRING, 8, wm_class.size(),
                        wm_class.data());
    // Never focused: no input in WM_HINTS, and no user time, so the window manager gives it no focus on map.
    const std::uint32_t hints[9] = {1u | 2u, 0, 1, 0, 0, 0, 0, 0, 0};
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, p->window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9, hints);
    const std::uint32_t no_time = 0;
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, p->window, user_time_, XCB_ATOM_CARDINAL, 32, 1, &no_time);
    // Placed exactly where asked: user-given position and size.
    std::uint32_t size_hints[18] = {};
    size_hints[0] = 1u | 2u;  // USPosition | USSize
    size_hints[1] = static_cast<std::uint32_t>(placed.x);
    size_hints[2] = static_cast<std::uint32_t>(placed.y);
    size_hints[3] = static_cast<std::uint32_t>(placed.w);
    size_hints[4] = static_cast<std::uint32_t>(placed.h);
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, p->window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32, 18,
                        size_hints);
    // Written before mapping: a window manager reads this property when the window is mapped, and
    // expects later changes as messages instead.
    const std::uint32_t states[] = {state_above_, skip_taskbar_, skip_pager_};
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, p->window, net_wm_state_, XCB_ATOM_ATOM, 32, 3, states);
    const std::uint32_t motif[5] = {2u /* decorations */, 0, 0 /* none */, 0, 0};
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, p->window, motif_hints_, motif_hints_, 32, 5, motif);
    xcb_map_window(c_, p->window);

    // compose() and the snapping take their sizes and positions from rect, so it is filled in
    // before either can look.
    p->rect = {placed.x, placed.y, placed.x + placed.w, placed.y + placed.h};
    record_preview_rect(*p);
    apply_client_state(*p, g, s);
    update_thumbnail(*p);
    // Forced, because nothing has been painted yet. If the window is not visible at this moment,
    // the Expose that follows its mapping copies the finished back buffer again.
    compose(*p, true);
    Preview* raw = p.get();
    table_[character] = std::move(p);
    return raw;
}

// Undoes create_preview() and the thumbnail set-up; an unknown key is ignored. The key may be a
// reference to the table entry's own key, as in the pass, so it must not be used once the entry
// has been erased.
void PreviewThread::destroy_preview(const std::string& key) {
    auto it = table_.find(key);
    if (it == table_.end()) return;
    Preview& p = *it->second;
    // The menu belongs to this preview and would otherwise stay open, holding the pointer, with
    // nothing left to act on.
    if (menu_.window && menu_.owner == p.window) close_menu();
    {
        std::lock_guard lock(g_rects_mutex);
        std::erase_if(g_rects, [&](const PreviewRect& r) { return r.window == p.window; });
    }
    // Releases the client's picture and ends the redirection, so the client is left as it was
    // found.
    release_thumbnail(p, true);
    if (p.back_picture) xcb_render_free_picture(c_, p.back_picture);
    if (p.back) xcb_free_pixmap(c_, p.back);
    xcb_destroy_window(c_, p.window);
    // Out of the table at once: nothing can reach this window id again, so it is never destroyed twice.
    table_.erase(it);
}

// Rebuilds the published statistics from the table. A pass_ms of 0 means that no pass was timed,
// as after hiding a preview, and leaves the earlier times in place.
void PreviewThread::publish(double pass_ms, double cpu_ms) {
    std::lock_guard lock(g_stats_mutex);
    g_stats.passes = passes_;
    if (pass_ms > 0) {
        g_stats.last_pass_ms = pass_ms;
        g_stats.last_pass_cpu_ms = cpu_ms;
    }
    g_stats.previews.clear();
    for (const auto& [key, p] : table_)
        g_stats.previews.push_back(
            {key, p->client, p->window, p->frozen, p->thumbnail_failed, p->minimized, p->foreground, p->composes});
}

// ---- pictures ----

void PreviewThread::update_thumbnail(Preview& p) {
    // Brings the client's picture in line with the preview's state and can be called at any time:
    // a frozen preview gives its picture up, one not yet redirected is set up, and one whose
    // pixmap is outdated gets it named again. It paints nothing; the caller composes afterwards.
    if (p.frozen) {
        release_thumbnail(p, true);
        return;
    }
    if (!p.window || !p.client) return;
    if (!p.redirected) {
        // Redirection, damage and Render are all needed for a live picture; lacking one, the
        // preview shows the text for a missing picture.
        if (!ext_.composite || !ext_.damage || !render_) {
            p.thumbnail_failed = true;
            return;
        }
        // Checked, because the client can vanish between its enumeration and this request.
        if (!request_ok(c_, composite_redirect_window(c_, p.client))) {
            p.thumbnail_failed = true;
            return;
        }
        p.redirected = true;
        // Mapped again or resized: the client's storage is a new pixmap, named afresh.
        const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        // From now on the client's own map, resize and destroy notices reach handle_event(), which
        // finds the preview through by_client().
        xcb_change_window_attributes(c_, p.client, XCB_CW_EVENT_MASK, &mask);
        p.damage = xcb_generate_id(c_);
        // A failure here is tolerated: the picture is still shown, merely without notices of its
        // changes.
        if (!request_ok(c_, damage_create(c_, p.damage, p.client))) p.damage = 0;
        p.rename = true;
    }
    if (p.rename || !p.client_picture) {
        // On failure rename stays set, so the next call tries again. A minimized client does not
        // count as failed, whereas a visible one does and gets the placeholder.
        if (name_pixmap(p)) {
            p.thumbnail_failed = false;
        } else if (!p.minimized || p.client_picture == 0) {
            // An iconic client has no storage to name; it keeps the last picture it had.
            p.thumbnail_failed = !p.minimized;
        }
    }
}

// Gets the pixmap that now holds the client's contents and wraps it in a picture. A redirected
// window receives new storage when it is mapped or resized, while an older name keeps showing the
// old contents, hence the repeat. False leaves the previous picture untouched.
bool PreviewThread::name_pixmap(Preview& p) {
    // Both requests go out before either reply is read, so the two answers cost one wait instead
    // of two.
    auto geometry_cookie = xcb_get_geometry(c_, p.client);
    auto attributes_cookie = xcb_get_window_attributes(c_, p.client);
    Freed<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c_, geometry_cookie, nullptr));
    Freed<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(c_, attributes_cookie, nullptr));
    // A window that is unmapped, or has an unmapped ancestor, has no storage that could be named.
    if (!geometry || !attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) return false;
    auto format = visual_formats_.find(attributes->visual);
    if (format == visual_formats_.end()) return false;
    xcb_pixmap_t pixmap = xcb_generate_id(c_);
    if (!request_ok(c_, composite_name_window_pixmap(c_, p.client, pixmap))) return false;
    xcb_render_picture_t picture = xcb_generate_id(c_);
    if (!request_ok(c_, xcb_render_create_picture_checked(c_, picture, pixmap, format->second, 0, nullptr))) {
        xcb_free_pixmap(c_, pixmap);
        return false;
    }
    // Smooths the strong reduction to preview size; the picture is scaled by its transform when it
    // is composed.
    xcb_render_set_picture_filter(c_, picture, 8, "bilinear", 0, nullptr);
    // The old pair is freed only now that the new one exists, which is how a failed attempt keeps
    // the last picture.
    if (p.client_picture) xcb_render_free_picture(c_, p.client_picture);
    if (p.client_pixmap) xcb_free_pixmap(c_, p.client_pixmap);
    p.client_pixmap = pixmap;
    p.client_picture = picture;
    p.client_w = std::max<int>(1, geometry->width);
    p.client_h = std::max<int>(1, geometry->height);
    // A new picture starts unscaled. Zero matches no destination size, so the next compose() sets
    // the transform.
    p.transform_w = p.transform_h = 0;
    p.rename = false;
    p.damaged = true;
    return true;
}

// Frees the picture objects and resets their fields, so a second call does nothing: after a
// client's destruction this runs once for the event and again when the preview is removed. Pass
// unredirect as false when the client window is already known to be gone.
void PreviewThread::release_thumbnail(Preview& p, bool unredirect) {
    if (p.damage) damage_destroy(c_, p.damage);
    if (p.client_picture) xcb_render_free_picture(c_, p.client_picture);
    if (p.client_pixmap) xcb_free_pixmap(c_, p.client_pixmap);
    if (p.redirected && unredirect) {
        // The client may be gone already; its error comes back here and is dropped.
        std::free(xcb_request_check(c_, composite_unredirect_window(c_, p.client)));
        // An empty event mask ends the client's structure notices, which would have no picture
        // left to serve.
        const std::uint32_t none = 0;
        xcb_change_window_attributes(c_, p.client, XCB_CW_EVENT_MASK, &none);
    }
    p.damage = 0;
    p.client_picture = 0;
    p.client_pixmap = 0;
    p.redirected = false;
    p.damaged = false;
}

// Returns a one-colour picture, created on first use and shared afterwards, so callers must not
// free it. The key packs the colour as 0xrrggbb: 240, 136, 62 becomes 0xf0883e.
xcb_render_picture_t PreviewThread::solid(Rgb color, std::uint8_t alpha) {
    std::uint32_t rgb = (std::uint32_t{color.r} << 16) | (std::uint32_t{color.g} << 8) | color.b;
    auto key = std::make_pair(rgb, alpha);
    if (auto it = solids_.find(key); it != solids_.end()) return it->second;
    xcb_render_picture_t picture = xcb_generate_id(c_);
    xcb_render_create_solid_fill(c_, picture, render_color(color, alpha));
    solids_[key] = picture;
    return picture;
}

// Paints the rectangles in the order given, each replacing what lies beneath it.
void PreviewThread::fill(xcb_render_picture_t target, const std::vector<Fill>& fills) {
    for (const Fill& f : fills) {
        // The sizes are cast to unsigned 16-bit values, where a negative width would turn into a
        // huge one.
        if (f.rect.width() <= 0 || f.rect.height() <= 0) continue;
        xcb_rectangle_t r{static_cast<std::int16_t>(f.rect.left), static_cast<std::int16_t>(f.rect.top),
                          static_cast<std::uint16_t>(f.rect.width()), static_cast<std::uint16_t>(f.rect.height())};
        xcb_render_fill_rectangles(c_, XCB_RENDER_PICT_OP_SRC, target, render_color(f.color), 1, &r);
    }
}

// Renders each combination of size and text once and keeps it on the server. The reference stays
// valid while further texts are added, since std::map does not move its elements; only attach()
// empties the cache.
const TextPicture& PreviewThread::text_picture(std::string_view text, int pixel_size) {
    const std::string key = std::to_string(pixel_size) + "|" + std::string(text);
    auto it = texts_.find(key);
    if (it == texts_.end()) {
        TextMask mask = render_text_mask(text, pixel_size);
        TextPicture made;
        if (mask.width > 0 && mask.height > 0) {
            xcb_pixmap_t pixmap = xcb_generate_id(c_);
            xcb_create_pixmap(c_, 8, pixmap, root_, static_cast<std::uint16_t>(mask.width),
                              static_cast<std::uint16_t>(mask.height));
            xcb_gcontext_t gc = xcb_generate_id(c_);
            xcb_create_gc(c_, gc, pixmap, 0, nullptr);
            // The image is declared stride pixels wide so that its rows match the mask's memory,
            // padding included; the server clips what exceeds the pixmap's width.
            xcb_put_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, static_cast<std::uint16_t>(mask.stride),
                          static_cast<std::uint16_t>(mask.height), 0, 0, 0, 8, static_cast<std::uint32_t>(mask.alpha.size()),
                          mask.alpha.data());
            xcb_free_gc(c_, gc);
            made.picture = xcb_generate_id(c_);
            xcb_render_create_picture(c_, made.picture, pixmap, a8_format_, 0, nullptr);
            xcb_free_pixmap(c_, pixmap);  // the picture keeps it
            made.width = mask.width;
            made.height = mask.height;
        }
        // Empty masks are stored as well, so a text that yields nothing is not rendered again at
        // each paint.
        it = texts_.emplace(key, made).first;
    }
    return it->second;
}

void PreviewThread::draw_text(xcb_render_picture_t target, std::string_view text, int x, int y, Rgb color) {
    draw_text(target, text_picture(text, kMessagePixelSize), x, y, color);
}

// The cached mask decides where the solid colour shows, so one mask serves every colour.
void PreviewThread::draw_text(xcb_render_picture_t target, const TextPicture& t, int x, int y, Rgb color) {
    if (!t.picture) return;
    xcb_render_composite(c_, XCB_RENDER_PICT_OP_OVER, solid(color, 255), t.picture, target, 0, 0, 0, 0,
                         static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), static_cast<std::uint16_t>(t.width),
                         static_cast<std::uint16_t>(t.height));
}

// Paints the back buffer from the client's picture, or the placeholder, and shows it. Skipped when nothing
// it is painted from changed and the client reported no damage, so a still client costs nothing.
void PreviewThread::compose(Preview& p, bool force) {
    // Without Render the window simply keeps the background colour it was created with.
    if (!render_) return;
    const int W = std::max(1, p.rect.width()), H = std::max(1, p.rect.height());
    const bool live = !p.frozen && !p.thumbnail_failed;
    const std::uint8_t opacity = thumbnail_opacity(p.foreground, p.minimized);
    // A text of everything the result depends on, apart from the client's contents. The
    // placeholder branches leave out colour and frame, which they do not draw, so changing those
    // repaints live previews only. The picture id is included because a newly named pixmap must be
    // shown.
    std::string inputs = std::to_string(W) + "x" + std::to_string(H) +
                         (p.frozen ? "|frozen" : p.thumbnail_failed ? "|failed"
                                                                    : "|" + std::to_string(opacity) + "|" + color_ + "|" +
                                                                          std::to_string(thickness_) + "|" +
                                                                          std::to_string(p.foreground) + std::to_string(p.snapped) +
                                                                          "|" + std::to_string(p.client_picture));
    const bool fresh_picture = live && p.damaged && p.client_picture;
    if (!force && !fresh_picture && inputs == p.painted) return;

    // The back buffer is replaced only when the size changes; otherwise it is painted over.
    if (p.back_w != W || p.back_h != H || !p.back) {
        if (p.back_picture) xcb_render_free_picture(c_, p.back_picture);
        if (p.back) xcb_free_pixmap(c_, p.back);
        p.back = xcb_generate_id(c_);
        xcb_create_pixmap(c_, root_depth_, p.back, root_, static_cast<std::uint16_t>(W), static_cast<std::uint16_t>(H));
        p.back_picture = xcb_generate_id(c_);
        xcb_render_create_picture(c_, p.back_picture, p.back, root_format_, 0, nullptr);
        p.back_w = W;
        p.back_h = H;
    }
    // The whole area is covered first: the picture may be translucent, and remains of the previous
    // image would shine through.
    fill(p.back_picture, {{{0, 0, W, H}, kPlaceholderBackground}});
    if (!live) {
        std::string_view text = p.frozen ? kFrozenText : kNoPictureText;
        const MessageForm form =
            fitted_message(text, W, [&](const MessageForm& f) { return text_picture(f.text, f.pixel_size).width; });
        // Already cached by the measuring above, so the chosen form is not rendered twice.
        const TextPicture& t = text_picture(form.text, form.pixel_size);
        Point at = message_origin_for(W, H, t.width, form.pixel_size);
        draw_text(p.back_picture, t, at.x, at.y, kPlaceholderText);
    } else {
        if (p.client_picture) {
            const Rect dst = thumbnail_rect(W, H, thickness_);
            // Cleared before the picture is read. A change made after this point raises a new
            // event; clearing after the copy could swallow one that the copy had missed.
            if (p.damage) damage_subtract_all(c_, p.damage);
            if (p.transform_w != dst.width() || p.transform_h != dst.height()) {
                // 16.16 fixed point, source size over destination size, because a Render transform
                // maps destination pixels back to the source: 1920 px shown in 300 give 6.4,
                // stored as 419430. The shift is done in 64 bits to keep wide windows from
                // overflowing.
                auto fixed = [](int from, int to) {
                    return static_cast<xcb_render_fixed_t>((static_cast<std::int64_t>(from) << 16) / std::max(1, to));
                };
                xcb_render_transform_t t{fixed(p.client_w, dst.width()), 0, 0, 0, fixed(p.client_h, dst.height()), 0, 0, 0,
                                         1 << 16};
                xcb_render_set_picture_transform(c_, p.client_picture, t);
                p.transform_w = dst.width();
                p.transform_h = dst.height();
            }
            // The mask's alpha dims the picture: 235 lets about 92 % of it through, 200 about 78
            // %. Full opacity goes without a mask.
            xcb_render_composite(c_, XCB_RENDER_PICT_OP_OVER, p.client_picture,
                                 opacity == 255 ? xcb_render_picture_t{XCB_RENDER_PICTURE_NONE} : solid({0, 0, 0}, opacity),
                                 p.back_picture, 0, 0, 0, 0, static_cast<std::int16_t>(dst.left),
                                 static_cast<std::int16_t>(dst.top), static_cast<std::uint16_t>(dst.width()),
                                 static_cast<std::uint16_t>(dst.height()));
            ++p.composes;
            g_composes.fetch_add(1, std::memory_order_relaxed);
        }
        // The frame lies around the inset picture and is drawn even while there is no picture yet.
        fill(p.back_picture, frame_fills(W, H, p.foreground, color_, thickness_, p.snapped));
    }
    p.damaged = false;
    p.last_compose = Clock::now();
    p.painted = std::move(inputs);
    present(p);
}

// Repaints the damaged previews whose frame interval has passed and lowers next_due to the
// earliest of the others. A preview composed 10 ms ago is thus due in about 23 ms, and damage
// arriving meanwhile is gathered into that one repaint.
void PreviewThread::compose_due(Clock::time_point now, Clock::time_point& next_due) {
    for (auto& [key, p] : table_) {
        if (!p->damaged || p->frozen) continue;
        auto due = p->last_compose + kFrameInterval;
        if (now >= due) compose(*p, false);
        else next_due = std::min(next_due, due);
    }
}

// Copies the back buffer at its own size. The caller flushes, or the main loop does so before it
// waits.
void PreviewThread::present(Preview& p) {
    if (!p.back) return;
    xcb_copy_area(c_, p.back, p.window, gc_, 0, 0, 0, 0, static_cast<std::uint16_t>(p.back_w),
                  static_cast<std::uint16_t>(p.back_h));
}

// ---- geometry ----

std::optional<Rect> PreviewThread::outer_rect(xcb_window_t w) {
    // Two requests sent together: the size comes from the geometry, the position from translating
    // the window's own origin to the root, which also holds inside a manager's frame. Nothing is
    // returned if the window has gone.
    auto g_cookie = xcb_get_geometry(c_, w);
    auto t_cookie = xcb_translate_coordinates(c_, w, root_, 0, 0);
    Freed<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(c_, g_cookie, nullptr));
    Freed<xcb_translate_coordinates_reply_t> t(xcb_translate_coordinates_reply(c_, t_cookie, nullptr));
    if (!g || !t) return std::nullopt;
    return Rect{t->dst_x, t->dst_y, t->dst_x + std::max<int>(1, g->width), t->dst_y + std::max<int>(1, g->height)};
}

// Adds the rectangle, or updates it if the window is already listed, so a window appears once in
// g_rects.
void PreviewThread::record_preview_rect(Preview& p) {
    std::lock_guard lock(g_rects_mutex);
    auto it = std::find_if(g_rects.begin(), g_rects.end(), [&](const PreviewRect& e) { return e.window == p.window; });
    if (it != g_rects.end()) it->rect = p.rect;
    else g_rects.push_back({p.window, p.rect});
}

Rect PreviewThread::monitor_work_area(xcb_window_t w) {
    auto r = outer_rect(w);
    return r ? monitor_work_area(*r) : kFallbackWorkArea;
}

// Returns the work area of the monitor to which a rectangle belongs. A window 300 px wide with 200
// px on the left monitor goes to the left one; a window outside every monitor goes to the one with
// the nearest centre.
Rect PreviewThread::monitor_work_area(const Rect& window) {
    const Rect* r = &window;
    std::vector<Rect> monitors, areas;
    monitors_and_work_areas(monitors, areas);
    // The monitor that holds most of the window, else the one whose centre lies nearest.
    std::size_t best = 0;
    long best_area = -1;
    long best_distance = std::numeric_limits<long>::max();
    const long cx = (r->left + r->right) / 2, cy = (r->top + r->bottom) / 2;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const Rect& m = monitors[i];
        long a = area(intersect(m, *r));
        long dx = (m.left + m.right) / 2 - cx, dy = (m.top + m.bottom) / 2 - cy;
        long d = dx * dx + dy * dy;
        // Distance counts only between monitors that show nothing of the window. Equal visible
        // areas keep the monitor listed first.
        if (a > best_area || (a == best_area && a == 0 && d < best_distance)) {
            best = i;
            best_area = a;
            best_distance = d;
        }
    }
    // The two lists run in step and contain at least one monitor, so the index is valid even if
    // the loop changed nothing.
    return areas[best];
}

void PreviewThread::monitors_and_work_areas(std::vector<Rect>& monitors, std::vector<Rect>& work_areas) {
    monitors = randr_monitors(c_, ext_, root_);
    // With no monitors reported, the whole screen stands in as a single one.
    if (monitors.empty()) monitors.push_back({0, 0, screen_w_, screen_h_});
    work_areas = monitors;
    // The window manager's work area (without panels) for the current desktop, cut to each monitor.
    std::uint32_t desktop = 0;
    Freed<xcb_get_property_reply_t> cur(xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, root_, current_desktop_, XCB_ATOM_CARDINAL, 0, 1), nullptr));
    if (cur && cur->format == 32 && xcb_get_property_value_length(cur.p) >= 4)
        desktop = *static_cast<std::uint32_t*>(xcb_get_property_value(cur.p));
    // The property holds four numbers per desktop and the offset counts 32-bit units, so desktop 2
    // is read from number 8 onwards.
    Freed<xcb_get_property_reply_t> wa(xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, root_, net_workarea_, XCB_ATOM_CARDINAL, desktop * 4, 4), nullptr));
    if (wa && wa->format == 32 && xcb_get_property_value_length(wa.p) >= 16) {
        auto* v = static_cast<std::uint32_t*>(xcb_get_property_value(wa.p));
        Rect work{static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[0] + v[2]),
                  static_cast<int>(v[1] + v[3])};
        for (Rect& area_of_monitor : work_areas) {
            // A monitor that the manager's work area does not touch keeps its full rectangle, so
            // no entry becomes empty.
            Rect cut = intersect(area_of_monitor, work);
            if (area(cut) > 0) area_of_monitor = cut;
        }
    }
}

// Limits the position to the 16-bit range of X coordinates; negative values travel as their two's
// complement.
void PreviewThread::move_window(xcb_window_t w, int x, int y) {
    const std::uint32_t values[] = {static_cast<std::uint32_t>(std::clamp(x, -32768, 32767)),
                                    static_cast<std::uint32_t>(std::clamp(y, -32768, 32767))};
    xcb_configure_window(c_, w, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, values);
}

// As for moving, with the size held to at least 1, since X rejects a window of width or height 0.
void PreviewThread::move_resize_window(xcb_window_t w, const Rect& r) {
    const std::uint32_t values[] = {static_cast<std::uint32_t>(std::clamp(r.left, -32768, 32767)),
                                    static_cast<std::uint32_t>(std::clamp(r.top, -32768, 32767)),
                                    static_cast<std::uint32_t>(std::clamp(r.width(), 1, 32767)),
                                    static_cast<std::uint32_t>(std::clamp(r.height(), 1, 32767))};
    xcb_configure_window(c_, w,
                         XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT,
                         values);
}

// Stores where the preview now stands and writes the configuration, keeping the lock for both. It
// runs when a drag or resize ends rather than at each motion, so the file is written once per
// gesture.
void PreviewThread::save_preview_placement(Preview& p) {
    const Rect* r = &p.rect;
    std::lock_guard lock(config_->mutex);
    config_->value.previews[p.key] =
        clamp_placement({r->left, r->top, std::max(r->width(), kMinPreviewWidth), std::max(r->height(), kMinPreviewHeight), false});
    (void)save_multibox_config(config_->value, *config_path_);  // a failed save is not the user's concern here
}

// ---- the pointer ----

void PreviewThread::on_press(Preview& p, const xcb_button_press_event_t& ev) {
    // Only the left button starts a drag; the right one acts on its release. X sends the following
    // motion to this window until the button is let go, even when the pointer leaves it.
    if (ev.detail != 1) return;
    // Root coordinates, because the window moves beneath the pointer and coordinates relative to
    // it would shift along.
    p.drag_start_cursor = {ev.root_x, ev.root_y};
    p.drag_start_origin = {p.rect.left, p.rect.top};
    p.drag_start_rect = p.rect;
    p.resize_edges = edges_at(ev.event_x, ev.event_y, p.rect.width(), p.rect.height());
    p.dragging = true;
    p.moved = p.snapped = p.resized = false;
    // A hold left from an earlier drag would pull the preview back to its old place.
    p.snap_x = p.snap_y = {};
    // Fixed for the whole drag, so the margins and centre used for snapping remain those of the
    // monitor where it began.
    p.drag_work_area = monitor_work_area(p.rect);
    // Mapping an iconic window asks the window manager to restore it.
    if (p.minimized) xcb_map_window(c_, p.client);
    xcb_flush(c_);
}

// Turns the pointer's total travel since the press into a resize, if an edge was grabbed, or into
// a move with snapping. Both branches update p.rect themselves, as the manager's notices are
// ignored while dragging.
void PreviewThread::on_motion(Preview& p, const xcb_motion_notify_event_t& ev) {
    if (!p.dragging) return;
    const int dx = ev.root_x - p.drag_start_cursor.x, dy = ev.root_y - p.drag_start_cursor.y;
    if (p.resize_edges != kNoEdge) {
        // Resizing by an edge is ours too: the release of the grab ends it, as the end of a window
        // manager's resize would.
        Rect r = resized_rect(p.drag_start_rect, p.resize_edges, dx, dy);
        // Below the minimum size further motion changes nothing, so no request is sent and no
        // repaint made.
        if (r == p.rect) return;
        p.resized = true;
        move_resize_window(p.window, r);
        p.rect = r;
        {
            std::lock_guard lock(g_rects_mutex);
            for (auto& e : g_rects)
                if (e.window == p.window) e.rect = r;
        }
        compose(p, false);
        xcb_flush(c_);
        return;
    }
    // Up to 4 px on both axes still counts as a click; 5 px on either one begins the move.
    if (std::abs(dx) <= kDragThreshold && std::abs(dy) <= kDragThreshold) return;
    p.moved = true;
    int x = p.drag_start_origin.x + dx, y = p.drag_start_origin.y + dy;
    const int w = p.rect.width(), h = p.rect.height();
    bool snap_on = true;
    int distance = 12;
    {
        // Read afresh at each motion, so a changed setting takes effect within a running drag. The
        // lock is released before snapping starts.
        std::lock_guard lock(config_->mutex);
        snap_on = config_->value.snapEnabled;
        distance = std::clamp(config_->value.snapDistance, 4, 64);
    }
    const bool was_snapped = p.snapped;
    if (!snap_on) {
        p.snap_x = p.snap_y = {};
        p.snapped = false;
    } else {
        std::vector<Rect> others;
        {
            std::lock_guard lock(g_rects_mutex);
            // At most 24 partners, in recorded order, are copied out, so the lock is not held
            // during the calculation.
            for (const auto& e : g_rects) {
                if (others.size() >= kMaxSnapPartners) break;
                if (e.window != p.window) others.push_back(e.rect);
            }
        }
        // The axes snap independently and both start from the free position, not from where the
        // preview is being held; otherwise the pointer could never pull it loose.
        auto sx = snap_axis(x, w, others, Axis::X, p.drag_work_area.left, p.drag_work_area.right, distance, p.snap_x);
        auto sy = snap_axis(y, h, others, Axis::Y, p.drag_work_area.top, p.drag_work_area.bottom, distance, p.snap_y);
        if (sx.snapped) x = sx.position;
        if (sy.snapped) y = sy.position;
        p.snapped = sx.snapped || sy.snapped;
    }
    move_window(p.window, x, y);
    // The actual position after snapping; it is also what the release will save.
    p.rect = {x, y, x + w, y + h};
    {
        std::lock_guard lock(g_rects_mutex);
        for (auto& e : g_rects)
            if (e.window == p.window) e.rect = p.rect;
    }
    // A plain move leaves the contents as they are. Only catching or letting go changes the frame,
    // by adding or removing the indicator line.
    if (p.snapped != was_snapped) compose(p, false);
    xcb_flush(c_);
}

// Ends whatever the press began. The right button opens the menu; a left release saves a move or
// resize, or counts as a click that activates the client.
void PreviewThread::on_release(Preview& p, const xcb_button_release_event_t& ev) {
    if (ev.detail == 3) {
        open_menu(p, ev.root_x, ev.root_y, ev.time);
        return;
    }
    if (ev.detail != 1 || !p.dragging) return;
    p.dragging = false;
    const bool was_snapped = p.snapped;
    // Cleared before the repaints below, so that the indicator line disappears with the end of the
    // drag.
    p.snapped = false;
    p.snap_x = p.snap_y = {};
    if (p.resize_edges != kNoEdge) {
        if (p.resized) {
            save_preview_placement(p);
            record_preview_rect(p);
            update_thumbnail(p);
            compose(p, false);
        }
        // A press on an edge never activates the client, even if nothing was resized.
        return;
    }
    if (p.moved) {
        save_preview_placement(p);
        record_preview_rect(p);
        update_thumbnail(p);
        compose(p, false);
        return;
    }
    if (was_snapped) compose(p, false);
    // The live picture is fetched at once instead of waiting for the pass that will see the client
    // in front.
    if (p.frozen) {
        p.frozen = false;
        update_thumbnail(p);
        compose(p, false);
    }
    const xcb_window_t client = p.client;  // activation waits; the preview stays ours meanwhile
    xcb_flush(c_);
    x11::activate_window(client, ev.time);
    // The activation changes which client is in front, so frames and opacity need a fresh pass.
    refresh_requested_ = true;
}

// Maps a height inside the menu to an index: 4–29 gives 0, 30–55 gives 1, 56–64 is the separator
// and gives -1, 65–90 gives 3. The sums must match those in paint_menu().
int PreviewThread::menu_item_at(int y) const {
    int top = kMenuPadding;
    for (int i = 0; i < static_cast<int>(std::size(kMenuItems)); ++i) {
        const int h = kMenuItems[i].id ? kMenuItemHeight : kMenuSeparatorHeight;
        if (y >= top && y < top + h) return kMenuItems[i].id ? i : -1;
        top += h;
    }
    return -1;
}

// Opens the menu at the pointer, replacing one already open, and takes hold of the pointer. The
// contents are not drawn here: the Expose after mapping leads to paint_menu().
void PreviewThread::open_menu(Preview& p, int x, int y, xcb_timestamp_t time) {
    if (menu_.window) close_menu();
    if (!render_) return;
    int height = 2 * kMenuPadding;
    for (const auto& item : kMenuItems) height += item.id ? kMenuItemHeight : kMenuSeparatorHeight;
    // Pushed back so the menu stays inside the screen: on a width of 1920 it starts at 1752 at
    // most. A screen smaller than the menu gives 0.
    x = std::clamp(x, 0, std::max(0, screen_w_ - kMenuWidth));
    y = std::clamp(y, 0, std::max(0, screen_h_ - height));
    menu_.window = xcb_generate_id(c_);
    menu_.owner = p.window;
    menu_.owner_key = p.key;
    menu_.hover = -1;
    // The values follow the bit order of the mask: background, override-redirect, events.
    // Override-redirect keeps the window manager from framing or moving the menu.
    std::uint32_t values[] = {0x1c212a, 1,
                              XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                                  XCB_EVENT_MASK_POINTER_MOTION};
    xcb_create_window(c_, root_depth_, menu_.window, root_, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                      kMenuWidth, static_cast<std::uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, root_visual_,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    menu_.picture = xcb_generate_id(c_);
    xcb_render_create_picture(c_, menu_.picture, menu_.window, root_format_, 0, nullptr);
    // Mapped before the grab, since X refuses to grab the pointer for a window that is not
    // viewable.
    xcb_map_window(c_, menu_.window);
    // Every click now comes to the menu: one outside it closes the menu without a choice.
    Freed<xcb_grab_pointer_reply_t> grab(xcb_grab_pointer_reply(
        c_,
        xcb_grab_pointer(c_, 0, menu_.window,
                         XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION,
                         XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC, XCB_NONE, XCB_NONE, time ? time : XCB_CURRENT_TIME),
        nullptr));
    (void)grab;
    xcb_flush(c_);
}

// Draws the whole menu straight into its window: background, hover and rule, border, then the
// texts on top. It is called for exposes and whenever the hovered entry changes.
void PreviewThread::paint_menu() {
    if (!menu_.window) return;
    int height = 2 * kMenuPadding;
    for (const auto& item : kMenuItems) height += item.id ? kMenuItemHeight : kMenuSeparatorHeight;
    std::vector<Fill> fills{{{0, 0, kMenuWidth, height}, kMenuBackground}};
    int top = kMenuPadding;
    for (int i = 0; i < static_cast<int>(std::size(kMenuItems)); ++i) {
        const bool item = kMenuItems[i].id != 0;
        const int h = item ? kMenuItemHeight : kMenuSeparatorHeight;
        // The rule is one pixel high, in the middle of the separator's 9 px and 8 px in from each
        // side.
        if (!item) fills.push_back({{8, top + h / 2, kMenuWidth - 8, top + h / 2 + 1}, kMenuRule});
        else if (i == menu_.hover) fills.push_back({{2, top, kMenuWidth - 2, top + h}, kMenuHover});
        top += h;
    }
    for (Rect r : {Rect{0, 0, kMenuWidth, 1}, Rect{0, height - 1, kMenuWidth, height}, Rect{0, 0, 1, height},
                   Rect{kMenuWidth - 1, 0, kMenuWidth, height}})
        fills.push_back({r, kMenuRule});
    fill(menu_.picture, fills);
    top = kMenuPadding;
    for (const auto& item : kMenuItems) {
        const int h = item.id ? kMenuItemHeight : kMenuSeparatorHeight;
        if (item.id) draw_text(menu_.picture, item.text, 14, top + (h - 20) / 2, kMenuText);
        top += h;
    }
    xcb_flush(c_);
}

// Gives the pointer back and removes the window. Resetting menu_ to window 0 is what sends later
// pointer events to the previews again.
void PreviewThread::close_menu() {
    if (!menu_.window) return;
    xcb_ungrab_pointer(c_, XCB_CURRENT_TIME);
    xcb_render_free_picture(c_, menu_.picture);
    xcb_destroy_window(c_, menu_.window);
    menu_ = {};
    xcb_flush(c_);
}

// Asks the window manager to iconify the client. The message goes to the root window with the
// substructure masks, which is where a manager listens for such requests; the client itself is not
// contacted.
void PreviewThread::minimise_client(xcb_window_t client) {
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = client;
    ev.type = wm_change_state_;
    ev.data.data32[0] = 3;  // IconicState
    xcb_send_event(c_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
}

void PreviewThread::choose(int item, xcb_timestamp_t time) {
    // Both are copied first because close_menu() resets menu_.
    const std::string key = menu_.owner_key;
    const xcb_window_t owner = menu_.owner;
    close_menu();
    auto it = table_.find(key);
    if (it == table_.end() || it->second->window != owner) return;  // the preview went meanwhile
    Preview& p = *it->second;
    switch (item) {
        case 1:
            x11::activate_window(p.client, time);
            refresh_requested_ = true;
            break;
        case 2:
            minimise_client(p.client);
            xcb_flush(c_);
            break;
        case 3: {
            {
                std::lock_guard lock(config_->mutex);
                // Recorded in the configuration, so later passes leave this character out instead
                // of opening its preview again.
                config_->value.hiddenPreviews.insert(key);
                (void)save_multibox_config(config_->value, *config_path_);
            }
            destroy_preview(key);
            xcb_flush(c_);
            // Lets the statistics drop the preview now rather than after the next pass.
            publish(0);
            break;
        }
        default: break;
    }
}

// ---- events ----

Preview* PreviewThread::by_window(xcb_window_t w) {
    for (auto& [key, p] : table_)
        if (p->window == w) return p.get();
    return nullptr;
}

Preview* PreviewThread::by_client(xcb_window_t w) {
    for (auto& [key, p] : table_)
        if (p->client == w) return p.get();
    return nullptr;
}

void PreviewThread::handle_event(xcb_generic_event_t* ev) {
    // The top bit marks events sent by another client; without it both kinds reach the same case.
    const std::uint8_t type = ev->response_type & 0x7f;
    if (type == 0) return;  // an error of a request made unchecked, mostly a client that vanished: nothing to do
    // An extension's event number is assigned by the server at run time, so it cannot be a case
    // label and is tested first.
    if (auto damage = damage_of_event(ext_, ev)) {
        // Only a mark: compose_due() paints later, so a burst of damage does not lead to a burst
        // of pictures.
        for (auto& [key, p] : table_)
            if (p->damage == *damage) p->damaged = true;
        return;
    }
    switch (type) {
        case XCB_EXPOSE: {
            auto* e = reinterpret_cast<xcb_expose_event_t*>(ev);
            // More exposes of the same window are to follow; the last one, with count 0, redraws
            // everything.
            if (e->count != 0) return;
            if (menu_.window && e->window == menu_.window) paint_menu();
            else if (Preview* p = by_window(e->window)) {
                if (p->back) present(*p);
                else compose(*p, true);
            }
            return;
        }
        case XCB_CONFIGURE_NOTIFY: {
            auto* e = reinterpret_cast<xcb_configure_notify_event_t*>(ev);
            // Only a new size gives the client new storage. A mere move of the client needs
            // nothing here.
            if (Preview* p = by_client(e->window); p && (e->width != p->client_w || e->height != p->client_h)) {
                p->rename = true;
                update_thumbnail(*p);
            } else if (Preview* q = by_window(e->window); q && !q->dragging) {
                // While a drag runs, only our own moves count: the manager's notices trail behind them.
                // The manager's own (synthetic) notices and those of an unframed window are in root
                // coordinates; a framed window's real ones are relative to its frame and tell only the size.
                const bool root_coordinates = (ev->response_type & 0x80) || !q->framed;
                const Rect was = q->rect;
                if (root_coordinates) q->rect = {e->x, e->y, e->x + std::max<int>(1, e->width), e->y + std::max<int>(1, e->height)};
                else q->rect = {was.left, was.top, was.left + std::max<int>(1, e->width), was.top + std::max<int>(1, e->height)};
                record_preview_rect(*q);
                // The back buffer no longer fits the window when the size has changed; a move
                // alone needs no repaint.
                if (q->rect.width() != was.width() || q->rect.height() != was.height()) compose(*q, false);
            }
            return;
        }
        case XCB_REPARENT_NOTIFY: {
            auto* e = reinterpret_cast<xcb_reparent_notify_event_t*>(ev);
            // Remembers whether the parent is now something other than the root, which decides how
            // later configure notices are read.
            if (Preview* p = by_window(e->window)) p->framed = e->parent != root_;
            return;
        }
        case XCB_MAP_NOTIFY: {
            auto* e = reinterpret_cast<xcb_map_notify_event_t*>(ev);
            // A client that was restored has fresh storage, so the last picture kept while it was
            // iconic must be replaced.
            if (Preview* p = by_client(e->window); p && p->redirected) {
                p->rename = true;
                update_thumbnail(*p);
            }
            return;
        }
        case XCB_DESTROY_NOTIFY: {
            auto* e = reinterpret_cast<xcb_destroy_notify_event_t*>(ev);
            // The client is gone: its picture goes with it; the next pass drops the preview.
            if (Preview* p = by_client(e->window)) {
                // No unredirect: the window it would name no longer exists.
                release_thumbnail(*p, false);
                refresh_requested_ = true;
            }
            return;
        }
        case XCB_BUTTON_PRESS: {
            auto* e = reinterpret_cast<xcb_button_press_event_t*>(ev);
            // While the menu is open it takes the presses. One outside closes it, one on an entry
            // chooses it, and one on the separator or padding does nothing.
            if (menu_.window) {
                const bool inside = e->event == menu_.window && e->event_x >= 0 && e->event_y >= 0 &&
                                    e->event_x < kMenuWidth;
                int item = inside ? menu_item_at(e->event_y) : -1;
                if (!inside) close_menu();
                else if (item >= 0) choose(kMenuItems[item].id, e->time);
                return;
            }
            if (Preview* p = by_window(e->event)) on_press(*p, *e);
            return;
        }
        case XCB_MOTION_NOTIFY: {
            auto* e = reinterpret_cast<xcb_motion_notify_event_t*>(ev);
            if (menu_.window) {
                int item = e->event == menu_.window && e->event_x >= 0 && e->event_x < kMenuWidth ? menu_item_at(e->event_y)
                                                                                                  : -1;
                // Repainted only when the entry changes, not at each motion within it.
                if (item != menu_.hover) {
                    menu_.hover = item;
                    paint_menu();
                }
                return;
            }
            if (Preview* p = by_window(e->event)) on_motion(*p, *e);
            return;
        }
        case XCB_BUTTON_RELEASE: {
            auto* e = reinterpret_cast<xcb_button_release_event_t*>(ev);
            if (menu_.window) return;
            if (Preview* p = by_window(e->event)) on_release(*p, *e);
            return;
        }
        case XCB_CLIENT_MESSAGE: {
            auto* e = reinterpret_cast<xcb_client_message_event_t*>(ev);
            if (e->window == control_ && e->type == refresh_message_) refresh_requested_ = true;
            return;
        }
        default: return;
    }
}

// Handles the waiting events and tells whether there were any. With queued_only it takes just
// those xcb has already read into memory and leaves the socket alone.
bool PreviewThread::handle_events(bool queued_only) {
    bool any = false;
    while (xcb_generic_event_t* ev = queued_only ? xcb_poll_for_queued_event(c_) : xcb_poll_for_event(c_)) {
        any = true;
        handle_event(ev);
        std::free(ev);
    }
    return any;
}

// The thread's life: attach, then loop until the program stops. Each turn handles events, makes a
// pass if one is due or requested, paints what is due, flushes, and sleeps until the next
// deadline, X traffic or a wake-up.
void PreviewThread::run() {
    // The program's exit wakes the thread and ends it at the next look.
    const auto& stop = util::program_stop();
    while (!attach()) {
        // No display (yet): requests are drained so they do not pile up, and the display is tried again.
        if (stop.requested()) return;
        // Waits up to five seconds, or less if a request arrives, before trying the display again.
        pollfd fd{wake_, POLLIN, 0};
        if (::poll(&fd, 1, 5000) > 0) drain_wake();
    }
    auto next_refresh = Clock::now();
    while (!stop.requested()) {
        if (xcb_connection_has_error(c_)) {
            // The server went away: every window and picture went with it.
            table_.clear();
            menu_ = {};
            {
                std::lock_guard lock(g_rects_mutex);
                // Emptied too, so other threads do not go on seeing rectangles of windows that are
                // gone.
                g_rects.clear();
            }
            // Tried once a second; a stop request ends the wait and the thread.
            while (!attach()) {
                if (!util::program_stop().wait_until(Clock::now() + 1s)) return;
            }
            continue;
        }
        handle_events(false);
        auto now = Clock::now();
        if (refresh_requested_ || now >= next_refresh) {
            refresh_requested_ = false;
            refresh_previews();
            now = Clock::now();
            // Counted from the end of the pass, so a slow one is still followed by a full pause.
            next_refresh = now + kRefreshPeriod;
        }
        Clock::time_point next_due = next_refresh;
        compose_due(now, next_due);
        xcb_flush(c_);
        // Such events no longer make the socket readable, so poll() would sleep over them; the
        // loop starts again because handling them may have created work.
        if (handle_events(true)) continue;  // read while waiting for replies
        if (refresh_requested_) continue;
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next_due - Clock::now()).count();
        pollfd fds[2] = {{wake_, POLLIN, 0}, {xcb_get_file_descriptor(c_), POLLIN, 0}};
        // The conversion to milliseconds rounds down, and the extra one keeps poll() from
        // returning just before the deadline and spinning. A deadline already passed gives no
        // wait.
        int n = ::poll(fds, 2, static_cast<int>(std::clamp<long long>(wait + 1, 0, 500)));
        // A wake-up is a request for a pass. X traffic needs no mark, as the next turn reads it
        // anyway.
        if (n > 0 && (fds[0].revents & POLLIN)) {
            drain_wake();
            refresh_requested_ = true;
        }
    }
}

}  // namespace

// The slot for the main window that the gate found, 0 while there is none. Being a local static,
// it is created on first use, whichever thread comes first.
std::atomic<std::uint64_t>& found_main_window() {
    static std::atomic<std::uint64_t> slot{0};
    return slot;
}

// Returns a copy, so the caller can work with it while previews move on.
std::vector<PreviewRect> preview_rects() {
    std::lock_guard lock(g_rects_mutex);
    return g_rects;
}

PreviewStats preview_stats() {
    std::lock_guard lock(g_stats_mutex);
    PreviewStats s = g_stats;
    // The total comes from the atomic and may be slightly newer than the per-preview counts, which
    // date from the last publish().
    s.composes = g_composes.load();
    return s;
}

// Blocks its caller for as long as the thread runs and returns once a stop was requested.
void run_preview_thread(std::shared_ptr<SharedConfig> config, std::shared_ptr<const std::filesystem::path> config_path,
                        int wake) {
    PreviewThread thread(std::move(config), std::move(config_path), wake);
    thread.run();
}

}  // namespace orvelle::multibox::preview
