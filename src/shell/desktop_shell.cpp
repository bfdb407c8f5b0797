/*
 * Owns the GTK main window and its WebKit view, and carries the traffic between the page and the
 * program. Page requests on the program's own scheme pass through serve to the router and return
 * through finish_request; events go the other way, as script run by emit. GTK and WebKit belong to
 * the thread that built the shell, so answers, events and exit requests from other threads are
 * queued on its main loop. The environment switches have to be set before the view exists, since
 * its processes read them when they start. Work put off with after_shown waits for the window to
 * appear, and the destructor cancels that wait before it takes anything down.
 */
#include "shell/desktop_shell.hpp"

#include "app/data_dir.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

#include "core/identity.hpp"
#include "core/settings.hpp"
#include "core/shared_states.hpp"
#include "util/log.hpp"

namespace orvelle::shell {
namespace {

// Invalid UTF-8 is replaced instead of making dump throw. Quotes and control characters come out
// escaped, so no text can end its literal early.
std::string script_literal(const Json& value) {
    // ASCII-only JSON is a valid JavaScript expression whatever the text holds.
    return value.dump(-1, ' ', true, Json::error_handler_t::replace);
}

// Runs `job` on the UI thread's main loop.
template <class Job>
void on_main_loop(Job job) {
    // The job moves to the heap because it outlives this call. GLib deletes it through the destroy
    // function, after its run or when the source is removed before running.
    auto* heap = new Job(std::move(job));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            (*static_cast<Job*>(data))();
            // Ends the source after one run; a job may move its captures out, so it could not run
            // twice.
            return G_SOURCE_REMOVE;
        },
        heap, [](gpointer data) { delete static_cast<Job*>(data); });
}

// The file opened for the web view to read as it goes, with its size as opened; none when it cannot be read.
GInputStream* open_file(const std::filesystem::path& path, gint64& size) {
    // Naming a file does no I/O; a missing or unreadable one first shows in g_file_read.
    GFile* file = g_file_new_for_path(path.c_str());
    GFileInputStream* in = g_file_read(file, nullptr, nullptr);
    g_object_unref(file);
    if (in == nullptr) return nullptr;
    // Asked of the open stream and not of the path, so the size belongs to the file being read
    // even if the path is replaced meanwhile.
    GFileInfo* info = g_file_input_stream_query_info(in, G_FILE_ATTRIBUTE_STANDARD_SIZE, nullptr, nullptr);
    if (info == nullptr) {
        g_object_unref(in);
        return nullptr;
    }
    size = g_file_info_get_size(info);
    g_object_unref(info);
    // The caller owns this reference and has to drop it.
    return G_INPUT_STREAM(in);
}

// Answers from a file as a stream or from the body in memory. The request's own reference is left
// to the caller, who took it in serve.
void finish_request(WebKitURISchemeRequest* request, SchemeResponse response) {
    gint64 size = 0;
    GInputStream* stream = response.file ? open_file(*response.file, size) : nullptr;
    // The new response is built in full before it is assigned, so the file name can still be read
    // from the old one. The stream is still null, which sends the new body through the branch
    // below.
    if (response.file && stream == nullptr) {
        // Gone between the answer and the read: the page gets the same "not found" as for a missing file.
        response = SchemeResponse{.status = 404, .media_type = "application/json; charset=utf-8",
                                  .body = "\"未找到：sde/" + response.file->filename().string() + "\"", .headers = {}};
    }
    if (stream == nullptr) {
        // The bytes are handed over without a copy: the string lives on the heap, and the free
        // function deletes it once the last user of the GBytes is done.
        auto* body = new std::string(std::move(response.body));
        size = static_cast<gint64>(body->size());
        GBytes* bytes = g_bytes_new_with_free_func(body->data(), body->size(),
                                                   [](gpointer data) { delete static_cast<std::string*>(data); }, body);
        stream = g_memory_input_stream_new_from_bytes(bytes);
        g_bytes_unref(bytes);
    }
    WebKitURISchemeResponse* reply = webkit_uri_scheme_response_new(stream, size);
    webkit_uri_scheme_response_set_status(reply, static_cast<guint>(response.status), nullptr);
    webkit_uri_scheme_response_set_content_type(reply, response.media_type.c_str());
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    // Appended and not replaced, so a header name that occurs twice is sent twice.
    for (const auto& [name, value] : response.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(reply, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, reply);
    // Only our own references end here; WebKit holds its own for as long as it reads the stream.
    g_object_unref(reply);
    g_object_unref(stream);
}

// Collects the body in pieces of at most 16384 bytes; a request without a body gives an empty
// string. The stream is handed over with its reference, so it is released here.
std::string read_body(WebKitURISchemeRequest* request) {
    std::string body;
    GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
    if (!stream) return body;
    char buffer[16384];
    gssize n = 0;
    while ((n = g_input_stream_read(stream, buffer, sizeof buffer, nullptr, nullptr)) > 0)
        body.append(buffer, static_cast<std::size_t>(n));
    g_object_unref(stream);
    return body;
}

// Navigation stays on our own pages: the bridge script carries the invoke key, so no other page may load here.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    // A link or script that asks for a new window gets none; TRUE tells WebKit that the decision
    // has been made here.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    // FALSE leaves the other decisions, such as those about responses, to WebKit's default.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string_view target = uri ? uri : "";
    // The slash belongs to the prefix: without it, a longer host name that begins like ours would
    // match. The bare origin therefore needs its own comparison. A missing address becomes an
    // empty text, which matches neither and is refused.
    const std::string own = std::string(DesktopShell::kOrigin) + "/";
    if (!target.starts_with(own) && target != DesktopShell::kOrigin) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    return FALSE;
}

GdkWindowEdge gdk_edge(ResizeEdge edge) {
    switch (edge) {
        case ResizeEdge::North: return GDK_WINDOW_EDGE_NORTH;
        case ResizeEdge::South: return GDK_WINDOW_EDGE_SOUTH;
        case ResizeEdge::East: return GDK_WINDOW_EDGE_EAST;
        case ResizeEdge::West: return GDK_WINDOW_EDGE_WEST;
        case ResizeEdge::NorthEast: return GDK_WINDOW_EDGE_NORTH_EAST;
        case ResizeEdge::NorthWest: return GDK_WINDOW_EDGE_NORTH_WEST;
        case ResizeEdge::SouthEast: return GDK_WINDOW_EDGE_SOUTH_EAST;
        case ResizeEdge::SouthWest: return GDK_WINDOW_EDGE_SOUTH_WEST;
    }
    // Reached only by a value outside the enum.
    return GDK_WINDOW_EDGE_SOUTH_EAST;
}

// Every measure is a fraction of the size, so the mark keeps its proportions: at 64 pixels the
// corner radius is 12.8 and the ring is 6.4 wide. The caller owns the pixbuf, which may be null.
GdkPixbuf* draw_icon(int size) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(surface);
    const double s = size, r = s * 0.2;
    // A dark rounded square with an amber orbit: the brand mark at icon size.
    cairo_new_sub_path(cr);
    // Four quarter circles, clockwise from the top right. Cairo joins each arc to the end of the
    // one before with a straight line, which draws the sides.
    cairo_arc(cr, s - r, r, r, -M_PI / 2, 0);
    cairo_arc(cr, s - r, s - r, r, 0, M_PI / 2);
    cairo_arc(cr, r, s - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, r, r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, 0.06, 0.09, 0.16);
    cairo_fill(cr);
    cairo_set_line_width(cr, s * 0.1);
    cairo_set_source_rgb(cr, 0.94, 0.53, 0.24);
    // The fill above cleared the path, so the ring starts a new one and is not joined to the
    // square.
    cairo_arc(cr, s / 2, s / 2, s * 0.27, 0, 2 * M_PI);
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0.73, 0.88, 0.96);
    cairo_arc(cr, s * 0.71, s * 0.3, s * 0.08, 0, 2 * M_PI);
    cairo_fill(cr);
    cairo_destroy(cr);
    // Copies the pixels, so the surface can be released right after.
    GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, size, size);
    cairo_surface_destroy(surface);
    return pixbuf;
}

// The first DRM render node, the device the GL driver names on most machines; /dev/null where there is none.
std::string first_render_node() {
    // Directory order is not defined, so the names are collected and sorted as text: renderD128
    // comes before renderD129. A missing directory sets the error code and leaves the list empty.
    std::vector<std::string> nodes;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/dev/dri", ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().starts_with("renderD")) nodes.push_back(it->path().string());
    std::sort(nodes.begin(), nodes.end());
    return nodes.empty() ? "/dev/null" : nodes.front();
}

}  // namespace

// Returns just the names it set, for forget_environment to remove later. It has to run before GTK
// opens the display and before the web view starts its processes.
std::vector<std::string> keep_gl_out_of_this_process() {
    const std::pair<const char*, std::string> switches[] = {
        // GTK: no GL for our windows, so no GL visual is looked for when the display opens.
        {"GDK_GL", "disable"},
        // WebKit: no DMA-BUF renderer, whose set-up opens a GL display here; a page drawn without
        // acceleration never uses it.
        {"WEBKIT_DISABLE_DMABUF_RENDERER", "1"},
        // WebKit: the GPU device for the web process by name, instead of from a GL display opened to ask.
        {"WEBKIT_WEB_RENDER_DEVICE_FILE", first_render_node()},
    };
    std::vector<std::string> set;
    for (const auto& [name, value] : switches) {
        // A value already in the environment wins, and stays out of the returned list so that it
        // is not removed later.
        if (g_getenv(name)) continue;
        g_setenv(name, value.c_str(), TRUE);
        set.emplace_back(name);
    }
    return set;
}

// Turns off the optimizing WebAssembly compiler of the web process. As above, a value that is
// already set is kept, and an empty list says that nothing was changed.
std::vector<std::string> keep_web_assembly_at_its_baseline_tier() {
    // JavaScriptCore reads its options from JSC_-prefixed variables when the web process starts.
    constexpr const char* name = "JSC_useOMGJIT";
    if (g_getenv(name)) return {};
    g_setenv(name, "false", TRUE);
    return {name};
}

// Programs started after this no longer inherit the switches. Pass it only names returned by the
// two functions above, or the user's own settings would go too.
void forget_environment(const std::vector<std::string>& names) {
    for (const auto& name : names) g_unsetenv(name.c_str());
}

// Has to come before build_tray, which ends the process when there is no default icon.
Result<void> install_default_window_icon() {
    GList* icons = nullptr;
    for (int size : {16, 32, 48, 64, 128, 256}) {
        if (GdkPixbuf* icon = draw_icon(size)) icons = g_list_append(icons, icon);
    }
    // GTK keeps its own references to the icons, so the list and ours are released together.
    gtk_window_set_default_icon_list(icons);
    g_list_free_full(icons, g_object_unref);
    GList* installed = gtk_window_get_default_icon_list();
    bool present = installed != nullptr;
    // Only the list is ours here; the icons in it still belong to GTK, hence no unref of each.
    g_list_free(installed);
    if (!present) return Err("缺少应用图标");
    return {};
}

// Runs on the UI thread after GTK has been initialized; the thread id stored here is what later
// calls are compared with. The order matters: the window class before any window, the scheme and
// the bridge script before the view, and the page load after all of them.
DesktopShell::DesktopShell(core::Dispatcher& dispatcher, const core::SharedStates& states, DesktopOptions options)
    : dispatcher_(dispatcher), states_(states), options_(std::move(options)), ui_thread_(std::this_thread::get_id()) {
    // One class for every window of ours: the preview thread knows the main window by it.
    gdk_set_program_class(core::kWindowClass.data());
    // serve passes each request to the router, so it has to exist before the page is loaded.
    router_ = std::make_unique<SchemeRouter>(dispatcher_, *this, options_.key,
                                             core::content_security_policy(core::settings(), kOrigin));
    router_->set_engine_files_dir(app::engine_files_dir(app::default_data_dir_locations()));

    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", options_.website_data_dir.c_str(), "base-cache-directory",
        options_.website_cache_dir.c_str(), nullptr);
    context_ = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);
    // WebKit keeps the bare pointer to this shell, so the shell has to outlive the requests of
    // this context.
    webkit_web_context_register_uri_scheme(context_, kScheme.data(), &DesktopShell::on_scheme_request, this, nullptr);
    // Secure, so that local storage, the clipboard and WebAssembly treat the page as a secure context.
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, kScheme.data());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme.data());

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // What the page needs to call back: the origin to send requests to and the invoke key, which
    // serve reads from the X-Orvelle-Key header.
    Json bridge = {{"base", std::string(kOrigin)}, {"key", options_.key}};
    std::string source = "window.__ORVELLE__ = Object.freeze(" + script_literal(bridge) + ");";
    const std::string own_pages = std::string(kOrigin) + "/*";
    const gchar* allow[] = {own_pages.c_str(), nullptr};
    // Runs before the page's own scripts, so they find the bridge in place. The top-frame setting
    // and the allow list keep the key out of inner frames and foreign pages.
    WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    // Tables, text and one canvas star field gain nothing from GPU compositing, while its GL stack costs the web
    // process about 150 MB more and slows the start, most of all where GL is software (llvmpipe).
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

    // Built by property because the context, the content manager and the settings are needed
    // together, while WebKit's short constructors take one of them each.
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content,
                                         "settings", settings, nullptr));
    g_object_unref(content);
    g_object_unref(settings);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(window_), core::kProductName.data());
    // Without a title bar from the window manager, moving, resizing, minimizing and closing come
    // from the page through window_op.
    gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
    gtk_window_set_default_size(GTK_WINDOW(window_), core::kWindowWidth, core::kWindowHeight);
    GdkGeometry hints{};
    hints.min_width = core::kWindowMinWidth;
    hints.min_height = core::kWindowMinHeight;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    // The handler's result is GTK's answer: TRUE keeps the window, FALSE lets GTK destroy it.
    g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                         auto* shell = static_cast<DesktopShell*>(self);
                         return app::on_main_window_event(*shell, core::kMainWindowLabel, app::WindowEvent::CloseRequested);
                     }),
                     this);

    // Uses the default main context, the same one that on_main_loop queues to, so jobs queued
    // before run() wait there until the loop turns.
    loop_ = g_main_loop_new(nullptr, FALSE);
    webkit_web_view_load_uri(view_, (std::string(kOrigin) + "/index.html").c_str());
    gtk_widget_show_all(window_);
}

DesktopShell::~DesktopShell() {
    // First, because the pending sources and the map handler hold a bare pointer to this shell.
    stop_waiting_until_shown();
    // Tearing the view down in order lets the web processes write local storage before they end.
    tray_.reset();
    // Destroys the view as well, since it is the window's child; the context is released only
    // after it.
    if (window_) gtk_widget_destroy(window_);
    if (context_) g_object_unref(context_);
    if (loop_) g_main_loop_unref(loop_);
}

GtkWindow* DesktopShell::window() const { return GTK_WINDOW(window_); }

// Without a default icon the process ends with code 101; a tray that cannot be built is returned
// to the caller as an error.
Result<void> DesktopShell::build_tray() {
    GList* icons = gtk_window_get_default_icon_list();
    if (!icons) {
        std::fputs("缺少应用图标\n", stderr);
        std::exit(101);
    }
    g_list_free(icons);
    // Both callbacks hold this shell, which is why the destructor drops the tray before the
    // window.
    tray_ = TRY(Tray::build(options_.tray_icon_dir,
                            {.menu = [this](const app::TrayMenuEvent& event) { app::on_tray_menu_event(*this, event); },
                             .icon = [this](const app::TrayIconEvent& event) { app::on_tray_icon_event(*this, event); }}));
    return {};
}

// Runs the job once, on the UI thread: from an idle source if the window is already up, otherwise
// after its map event, and after kAfterShownLatest at the latest. Whichever comes first cancels
// the others in run_after_shown. A second call replaces a job that has not run yet.
void DesktopShell::after_shown(std::function<void()> job) {
    stop_waiting_until_shown();
    after_shown_ = std::move(job);
    // Idle sources run after the redraws, so the window's first frame goes first.
    static constexpr GSourceFunc when_idle = [](gpointer data) -> gboolean {
        auto* self = static_cast<DesktopShell*>(data);
        // This source ends through its return value, so its id is cleared before
        // stop_waiting_until_shown could remove it a second time.
        self->after_shown_idle_ = 0;
        self->run_after_shown();
        return G_SOURCE_REMOVE;
    };
    GdkWindow* gdk_window = gtk_widget_get_window(window_);
    // GTK calls a widget visible as soon as it is shown; the withdrawn state tells whether the
    // window has really been mapped.
    if (gdk_window && gtk_widget_get_visible(window_) && !(gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_WITHDRAWN)) {
        after_shown_idle_ = g_idle_add(when_idle, this);
        return;
    }
    map_handler_ = g_signal_connect(window_, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                                        auto* self = static_cast<DesktopShell*>(data);
                                        // The window may be mapped again before the idle source
                                        // has run; one source is enough.
                                        if (!self->after_shown_idle_) self->after_shown_idle_ = g_idle_add(when_idle, self);
                                        return FALSE;
                                    }),
                                    this);
    // The fallback for a window whose map event does not come, so the job is not put off for good.
    after_shown_timeout_ = g_timeout_add(
        kAfterShownLatest,
        [](gpointer data) -> gboolean {
            auto* self = static_cast<DesktopShell*>(data);
            self->after_shown_timeout_ = 0;
            self->run_after_shown();
            return G_SOURCE_REMOVE;
        },
        this);
}

// Can be called at any time and more than once: an id of 0 means there is nothing to cancel.
void DesktopShell::stop_waiting_until_shown() {
    if (map_handler_) {
        g_signal_handler_disconnect(window_, map_handler_);
        map_handler_ = 0;
    }
    for (guint* source : {&after_shown_idle_, &after_shown_timeout_}) {
        if (*source) g_source_remove(*source);
        *source = 0;
    }
}

void DesktopShell::run_after_shown() {
    stop_waiting_until_shown();
    // The member is emptied before the job runs, so the job may call after_shown itself without
    // being run again or destroyed under its own feet.
    if (auto job = std::exchange(after_shown_, nullptr)) job();
}

// The X11 window id; none on another backend such as Wayland, or while the window has no GDK
// window yet.
std::optional<std::uint64_t> DesktopShell::native_handle() const {
#ifdef GDK_WINDOWING_X11
    GdkWindow* gdk_window = gtk_widget_get_window(window_);
    // The backend is tested at run time as well, because a GTK built with X11 support can still be
    // running on Wayland.
    if (gdk_window && GDK_IS_X11_WINDOW(gdk_window)) return static_cast<std::uint64_t>(gdk_x11_window_get_xid(gdk_window));
#endif
    return std::nullopt;
}

int DesktopShell::run() {
    // Quitting a loop that is not running yet has no effect on a later run, so an exit asked for
    // before this point has to skip the loop.
    if (!exit_code_) g_main_loop_run(loop_);
    return exit_code_.value_or(0);
}

app::WindowHandle* DesktopShell::get_window(std::string_view label) {
    return label == core::kMainWindowLabel && window_ ? this : nullptr;
}

bool DesktopShell::request_exit(int code) {
    // Called at once on the asking thread, so waits elsewhere can end before the UI thread gets
    // its turn. A request from another thread comes through here again on the UI thread, so the
    // callback has to bear being called repeatedly.
    if (options_.on_exit_request) options_.on_exit_request();
    if (!on_ui_thread()) {
        on_main_loop([this, code] { request_exit(code); });
        return true;
    }
    // The first code wins: after a request with 101, a later one with 0 still ends in 101.
    if (!exit_code_) exit_code_ = code;
    g_main_loop_quit(loop_);
    return true;
}

Result<void> DesktopShell::emit(std::string_view event, const Json& payload) {
    // The && test makes the event a no-op on a page that has not installed its receiver yet. Name
    // and payload both go in as literals, so neither can break out of the call.
    std::string script = "window.__orvelleEmit && window.__orvelleEmit(" + script_literal(Json(std::string(event))) +
                         ", " + script_literal(payload) + ");";
    // The script is captured by value because the job may run after this call has returned.
    auto run = [view = view_, script] {
        // No callback is passed, so script errors go unreported; the success returned below says
        // only that the script was handed over or queued.
        webkit_web_view_evaluate_javascript(view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    };
    if (on_ui_thread()) run();
    else on_main_loop(run);
    return {};
}

// Read anew at each call, because the states can be filled after the shell is built; null while
// there is no store.
const app::WindowPrefsStore* DesktopShell::window_prefs() const { return states_.prefs.get(); }

Result<void> DesktopShell::show() {
    gtk_widget_show(window_);
    return {};
}

Result<void> DesktopShell::unminimize() {
    gtk_window_deiconify(GTK_WINDOW(window_));
    return {};
}

Result<void> DesktopShell::set_focus() {
    guint32 time = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
    // A request that does not come from an input event of ours (a second start, the tray) carries the server's
    // time, or the window manager's focus-stealing rule may keep the window behind.
    GdkWindow* gdk_window = gtk_widget_get_window(window_);
    if (gdk_window && GDK_IS_X11_WINDOW(gdk_window)) time = gdk_x11_get_server_time(gdk_window);
#endif
    gtk_window_present_with_time(GTK_WINDOW(window_), time);
    return {};
}

Result<void> DesktopShell::hide() {
    // Without a tray host there would be no icon to bring a hidden window back, so it is minimized
    // to the taskbar instead. The HidesTo answer in window_op uses the same test and has to change
    // along with it.
    if (tray_host() == TrayHost::Nobody) gtk_window_iconify(GTK_WINDOW(window_));
    else gtk_widget_hide(window_);
    return {};
}

// Only IsMaximized and HidesTo answer with a value; the others return null whether or not the
// window manager follows the request.
Result<Json> DesktopShell::window_op(const WindowOp& op) {
    auto* window = GTK_WINDOW(window_);
    switch (op.kind) {
        case WindowOp::Kind::Minimize: gtk_window_iconify(window); return Json(nullptr);
        case WindowOp::Kind::ToggleMaximize:
            if (gtk_window_is_maximized(window)) gtk_window_unmaximize(window);
            else gtk_window_maximize(window);
            return Json(nullptr);
        case WindowOp::Kind::IsMaximized: return Json(static_cast<bool>(gtk_window_is_maximized(window)));
        // What hide() would do now, for the close dialog's promise.
        case WindowOp::Kind::HidesTo: return Json(tray_host() == TrayHost::Nobody ? "taskbar" : "tray");
        case WindowOp::Kind::Close:
            // The page's close button is a close request like the window manager's.
            app::on_main_window_event(*this, core::kMainWindowLabel, app::WindowEvent::CloseRequested);
            return Json(nullptr);
        case WindowOp::Kind::StartDrag:
        case WindowOp::Kind::StartResize: return start_pointer_drag(op);
    }
    return Json(nullptr);
}

// Hands the move or resize to the window manager, which follows the pointer from then on. The
// answer is null in every case, so the page cannot tell from it whether a drag began.
Result<Json> DesktopShell::start_pointer_drag(const WindowOp& op) {
    GdkWindow* gdk_window = gtk_widget_get_window(window_);
    if (!gdk_window) return Json(nullptr);
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(window_)));
    GdkModifierType mask{};
    gdk_device_get_state(pointer, gdk_window, nullptr, &mask);
    // The page asks after its mouse press reached it; a button already released would leave the window
    // manager's move waiting for the next click.
    if (!(mask & GDK_BUTTON1_MASK)) return Json(nullptr);
    gint x = 0, y = 0;
    // Root coordinates, as the two begin calls expect. The 1 passed to them is the primary button,
    // the one tested above.
    gdk_device_get_position(pointer, nullptr, &x, &y);
    if (op.kind == WindowOp::Kind::StartDrag)
        gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, GDK_CURRENT_TIME);
    else
        gtk_window_begin_resize_drag(GTK_WINDOW(window_), gdk_edge(op.edge), 1, x, y, GDK_CURRENT_TIME);
    return Json(nullptr);
}

// WebKit takes a plain function, so the shell comes back as the user data registered in the
// constructor.
void DesktopShell::on_scheme_request(WebKitURISchemeRequest* request, void* self) {
    static_cast<DesktopShell*>(self)->serve(request);
}

// Copies all that the router needs out of the WebKit request here on the UI thread; other threads
// only carry the pointer back.
void DesktopShell::serve(WebKitURISchemeRequest* request) {
    SchemeRequest incoming;
    const char* method = webkit_uri_scheme_request_get_http_method(request);
    incoming.method = method ? method : "GET";
    const char* path = webkit_uri_scheme_request_get_path(request);
    incoming.path = path ? path : "/";
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        // A header that was not sent leaves its field at the default.
        if (const char* key = soup_message_headers_get_one(headers, "X-Orvelle-Key")) incoming.key = key;
        if (const char* shown = soup_message_headers_get_one(headers, "X-Orvelle-Server")) incoming.server = shown;
    }
    incoming.body = read_body(request);

    // The answer may come after this call has returned, so the request is kept alive until then.
    // Each path below drops this reference once, which requires the router to call back exactly
    // once.
    g_object_ref(request);
    // Captures the thread id and the request, not the shell, so sending the answer uses none of
    // the shell's members.
    router_->handle(incoming, [ui = ui_thread_, request](SchemeResponse response) {
        if (std::this_thread::get_id() == ui) {
            finish_request(request, std::move(response));
            g_object_unref(request);
            return;
        }
        on_main_loop([request, response = std::move(response)]() mutable {
            finish_request(request, std::move(response));
            g_object_unref(request);
        });
    });
}

}  // namespace orvelle::shell
