#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#include <libayatana-appindicator/app-indicator.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <set>
#include <thread>

#include "app/command_table.hpp"
#include "app/main_window.hpp"
#include "app/shell_commands.hpp"
#include "app/window_prefs.hpp"
#include "core/dispatcher.hpp"
#include "core/identity.hpp"
#include "fitting/fitting_db.hpp"
#include "staticdata/sde_db.hpp"
#include "closing_host.hpp"
#include "database_integrity.hpp"
#include "mock_server.hpp"
#include "proc_stat.hpp"
#include "shell/desktop_shell.hpp"
#include "state/app_state.hpp"
#include "temp_dir.hpp"
#include "tray_stand_ins.hpp"
#include "util/random.hpp"
#include "util/worker_pool.hpp"
#include "util/z85.hpp"

// Last: Xlib's macros would clash with the names above.
#include <gdk/gdkx.h>
#include <xcb/xcb.h>

extern char** environ;

using namespace orvelle;
using namespace std::chrono_literals;
using orvelle::testkit::TempDir;

namespace {

// Every outside host the back end knows, by the name of its setting (OVL_<name>_BASE_URL).
constexpr const char* kOutsideHosts[] = {"ESI", "ESI_CN", "CEVE_MARKET", "CEVE_MARKET_KB", "ZKILLBOARD", "ZANDREL_KB",
                                         "IMAGE", "IMAGE_CN", "IMAGE_DAWN", "SYNC", "SITE", "UPDATE"};

// ---- the main loop, the page and the X server, from the test's side ----

bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 15s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(5ms);
    }
    return true;
}

void spin_for(std::chrono::milliseconds time) {
    auto until = std::chrono::steady_clock::now() + time;
    spin_until([&] { return std::chrono::steady_clock::now() >= until; }, time + 1s);
}

// Runs the body of an async function in the page; the JSON of its result, or none on a script error.
std::optional<Json> page_call(WebKitWebView* view, const std::string& body) {
    struct Outcome {
        bool done = false;
        std::optional<Json> value;
    } outcome;
    std::string wrapped = "const value = await (async () => {" + body + "})(); return JSON.stringify(value ?? null);";
    webkit_web_view_call_async_javascript_function(
        view, wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* out = static_cast<Outcome*>(data);
            GError* error = nullptr;
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (value && jsc_value_is_string(value)) {
                char* text = jsc_value_to_string(value);
                out->value = Json::parse(text, nullptr, false);
                g_free(text);
            } else if (error) {
                ADD_FAILURE() << "script failed: " << error->message;
            }
            if (error) g_error_free(error);
            if (value) g_object_unref(value);
            out->done = true;
        },
        &outcome);
    if (!spin_until([&] { return outcome.done; })) ADD_FAILURE() << "script did not finish: " << body;
    return outcome.value;
}

// The page's own way to the back end, written out so the test sees status and answer together.
const std::string kPageFetch = R"(
  const post = async (path, body, key) => {
    const headers = key == null ? {} : { 'X-Orvelle-Key': key };
    const r = await fetch(window.__ORVELLE__.base + path, { method: 'POST', headers, body });
    return [r.status, await r.json()];
  };
  const own = window.__ORVELLE__.key;
)";

bool page_ready(WebKitWebView* view) {
    auto mounted = page_call(view, "return document.readyState === 'complete' && "
                                   "document.querySelector('#app')?.childElementCount > 0 && "
                                   "typeof window.__orvelleEmit === 'function';");
    return mounted == Json(true);
}

std::string run_tool(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        ::pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

struct Frame {
    int x = 0, y = 0, width = 0, height = 0;
};

Frame frame_of(GtkWindow* window) {
    Frame f;
    gdk_window_get_root_origin(gtk_widget_get_window(GTK_WIDGET(window)), &f.x, &f.y);
    gtk_window_get_size(window, &f.width, &f.height);
    return f;
}

GdkWindowState state_of(GtkWindow* window) { return gdk_window_get_state(gtk_widget_get_window(GTK_WIDGET(window))); }

Result<Json> echo_args(core::CommandContext& ctx) { return ctx.args.raw(); }

// What the X server shows of a window, as a user sees it: the window's own pixels on the screen, not a picture
// the web view draws of itself. Kept as an artifact under `name`; answers how many colours it holds.
std::size_t screen_colours(GtkWindow* window, const std::string& name) {
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_window, 0, 0, gdk_window_get_width(gdk_window),
                                                 gdk_window_get_height(gdk_window));
    if (!shot) return 0;
    std::filesystem::create_directories(ORVELLE_GUI_ARTIFACTS);
    gdk_pixbuf_save(shot, (std::string(ORVELLE_GUI_ARTIFACTS) + "/" + name + ".png").c_str(), "png", nullptr, nullptr);
    std::set<std::uint32_t> colours;
    const int width = gdk_pixbuf_get_width(shot), height = gdk_pixbuf_get_height(shot);
    const int stride = gdk_pixbuf_get_rowstride(shot), channels = gdk_pixbuf_get_n_channels(shot);
    const guchar* pixels = gdk_pixbuf_read_pixels(shot);
    for (int y = 0; y < height; y += 3)
        for (int x = 0; x < width; x += 3) {
            const guchar* p = pixels + y * stride + x * channels;
            colours.insert(std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2]);
        }
    g_object_unref(shot);
    return colours.size();
}

// Whether the window shows a picture (more than a handful of colours) within `timeout`. The web process paints
// on its own time, on a loaded machine well after the script that changed the page has returned; the last shot
// taken is the one kept.
bool shows_a_picture(GtkWindow* window, const std::string& name, std::chrono::milliseconds timeout = 10s) {
    return spin_until([&] { return screen_colours(window, name) > 8; }, timeout);
}

// Real key presses, as the player's keyboard sends them: xdotool through the X server to the active window.
// It runs beside the main loop, which keeps turning so the window takes them.
void press_keys(GtkWindow* window, const std::string& keys) {
    const auto xid = gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window)));
    auto sent = std::async(std::launch::async, [command = "xdotool windowactivate --sync " + std::to_string(xid) +
                                                          " key --clearmodifiers --delay 80 " + keys] { return run_tool(command); });
    spin_until([&] { return sent.wait_for(0s) == std::future_status::ready; }, 15s);
    spin_for(250ms);
}

// The window's own pixels inside a rectangle of the page (CSS pixels at a scale of 1, the web view filling
// the window), as bytes: two pictures of one place compare equal when nothing there changed.
std::string screen_pixels(GtkWindow* window, const Json& rect, const std::string& name) {
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    const int x = rect.value("x", 0), y = rect.value("y", 0), width = rect.value("width", 0), height = rect.value("height", 0);
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_window, x, y, width, height);
    if (!shot) return {};
    std::filesystem::create_directories(ORVELLE_GUI_ARTIFACTS);
    gdk_pixbuf_save(shot, (std::string(ORVELLE_GUI_ARTIFACTS) + "/" + name + ".png").c_str(), "png", nullptr, nullptr);
    std::string bytes;
    const int stride = gdk_pixbuf_get_rowstride(shot), channels = gdk_pixbuf_get_n_channels(shot);
    const guchar* pixels = gdk_pixbuf_read_pixels(shot);
    for (int row = 0; row < gdk_pixbuf_get_height(shot); ++row)
        bytes.append(reinterpret_cast<const char*>(pixels + row * stride), static_cast<std::size_t>(width * channels));
    g_object_unref(shot);
    return bytes;
}

std::shared_ptr<state::AppState> offline_app_state(const std::filesystem::path& datas);

// ---- one window of the program in this process ----

struct DesktopWindowTest : ::testing::Test {
    TempDir dir;
    const std::string key = util::z85_encode(util::os_random_bytes(16));
    std::vector<core::CommandSpec> table = [] {
        auto t = std::vector<core::CommandSpec>(app::command_table().begin(), app::command_table().end());
        t.push_back({"echo_async", core::CommandKind::Async, {}, {}, echo_args});
        return t;
    }();
    core::SharedStates states;
    core::ShellHooks hooks;
    util::WorkerPool pool{2};
    core::Dispatcher dispatcher{states, hooks, pool, table};
    std::unique_ptr<shell::DesktopShell> shell;

    // A server's state that reaches no outside host, and the fixture's static data.
    void open_offline_states_with_static_data() {
        states.app = offline_app_state(dir / "datas");
        states.sde = staticdata::open_sde_db(std::filesystem::path(ORVELLE_FIXTURE_DATAS) / "sde.sqlite").value();
    }

    void SetUp() override {
        states.prefs = std::make_shared<app::WindowPrefsStore>(dir / "ui-prefs.json", app::WindowPrefs{});
        open_window();
    }
    void TearDown() override { close_window(); }

    void open_window() {
        shell = std::make_unique<shell::DesktopShell>(
            dispatcher, states,
            shell::DesktopOptions{.key = key, .website_data_dir = dir / "webview", .website_cache_dir = dir / "cache",
                                  .tray_icon_dir = dir / "tray"});
        hooks.hide_main_window = [this] { return shell->hide(); };
        hooks.quit = [this](int code) { shell->request_exit(code); };
        ASSERT_TRUE(spin_until([this] { return page_ready(shell->web_view()); }, 30s)) << "the page never mounted";
    }
    void close_window() {
        shell.reset();
        spin_for(100ms);
    }
    GtkWindow* window() const { return shell->window(); }
    bool visible() const { return gtk_widget_get_visible(GTK_WIDGET(window())); }
    // On the screen for the user: mapped and not minimised.
    bool shown() const { return visible() && (state_of(window()) & GDK_WINDOW_STATE_ICONIFIED) == 0; }
};

}  // namespace

TEST_F(DesktopWindowTest, ShowsThePageInAFramelessWindowOfItsOwnSize) {
    EXPECT_STREQ(gtk_window_get_title(window()), "Orvelle");
    EXPECT_FALSE(gtk_window_get_decorated(window()));
    ASSERT_TRUE(spin_until([&] { return frame_of(window()).width == 1500 && frame_of(window()).height == 940; }))
        << frame_of(window()).width << "x" << frame_of(window()).height;

    gtk_window_resize(window(), 600, 400);  // below the minimum
    spin_for(300ms);
    EXPECT_EQ(frame_of(window()).width, 1100);
    EXPECT_EQ(frame_of(window()).height, 700);

    auto page = page_call(shell->web_view(), R"(
        return { title: document.title, base: window.__ORVELLE__.base, key: window.__ORVELLE__.key,
                 frozen: Object.isFrozen(window.__ORVELLE__), secure: window.isSecureContext,
                 text: document.body.innerText.trim().length > 0 };)");
    ASSERT_TRUE(page.has_value());
    EXPECT_EQ(*page, Json({{"title", "Orvelle"}, {"base", "orvelle://localhost"}, {"key", key}, {"frozen", true},
                           {"secure", true}, {"text", true}}));

    // What the window shows: a picture of the page, kept for people to look at, with more than a blank fill.
    cairo_surface_t* picture = nullptr;
    webkit_web_view_get_snapshot(
        shell->web_view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            *static_cast<cairo_surface_t**>(data) = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        },
        &picture);
    ASSERT_TRUE(spin_until([&] { return picture != nullptr; }));
    std::filesystem::create_directories(ORVELLE_GUI_ARTIFACTS);
    cairo_surface_write_to_png(picture, ORVELLE_GUI_ARTIFACTS "/main-window.png");
    cairo_surface_flush(picture);
    const int width = cairo_image_surface_get_width(picture), height = cairo_image_surface_get_height(picture);
    EXPECT_EQ(width, gtk_widget_get_allocated_width(GTK_WIDGET(shell->web_view())));
    EXPECT_EQ(height, gtk_widget_get_allocated_height(GTK_WIDGET(shell->web_view())));
    std::set<std::uint32_t> colours;
    const unsigned char* pixels = cairo_image_surface_get_data(picture);
    const int stride = cairo_image_surface_get_stride(picture);
    for (int y = 0; y < height; y += 2)
        for (int x = 0; x < width; x += 2) colours.insert(*reinterpret_cast<const std::uint32_t*>(pixels + y * stride + x * 4));
    cairo_surface_destroy(picture);
    EXPECT_GT(colours.size(), 8u) << "the window looks blank";
}

TEST_F(DesktopWindowTest, TheWindowCarriesTheProgramsOwnClass) {
    ASSERT_TRUE(spin_until([&] { return gtk_widget_get_realized(GTK_WIDGET(window())); }));
    const auto xid = static_cast<xcb_window_t>(gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(window()))));
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    auto* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, xid, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr);
    ASSERT_TRUE(reply);
    std::string value(static_cast<const char*>(xcb_get_property_value(reply)), xcb_get_property_value_length(reply));
    std::free(reply);
    xcb_disconnect(c);
    // WM_CLASS is the instance and the class, each ended by a NUL.
    EXPECT_EQ(value.substr(value.find('\0') + 1), std::string(core::kWindowClass) + '\0');
}

TEST_F(DesktopWindowTest, PageCommandsTravelTheSchemeWithTheInjectedKey) {
    auto answers = page_call(shell->web_view(), kPageFetch + R"(
        return [await post('/ipc/greet', JSON.stringify({ name: '舰长' }), own),
                await post('/ipc/echo_async', JSON.stringify({ ids: [1, 2], text: '中文' }), own),
                await post('/ipc/greet', '{}', own),
                await post('/ipc/greet', JSON.stringify({ name: 'x' }), 'wrong-key-0123456789'),
                await post('/ipc/greet', JSON.stringify({ name: 'x' }), null)];)");
    ASSERT_TRUE(answers.has_value());
    const Json expected = {
        {200, *dispatcher.call("greet", {{"name", "舰长"}})},
        {200, {{"ids", {1, 2}}, {"text", "中文"}}},
        {400, dispatcher.call("greet", Json::object()).error()},
        {403, "拒绝访问：调用密钥无效"},
        {403, "拒绝访问：调用密钥无效"},
    };
    EXPECT_EQ(*answers, expected);
}

TEST_F(DesktopWindowTest, EventsReachThePageAsValues) {
    ASSERT_TRUE(page_call(shell->web_view(), R"(
        window.__seen = [];
        const deliver = window.__orvelleEmit;
        window.__orvelleEmit = (name, payload) => { window.__seen.push([name, payload]); deliver(name, payload); };
        return true;)"));
    const Json payload = {{"舰船", "装配"}, {"quote", "\"</script>\u2028"}, {"n", 1}};
    ASSERT_TRUE(shell->emit("close-requested", nullptr).has_value());
    ASSERT_TRUE(shell->emit("status", payload).has_value());
    Json seen;
    ASSERT_TRUE(spin_until([&] {
        seen = page_call(shell->web_view(), "return window.__seen;").value_or(Json());
        return seen.size() == 2;
    }));
    EXPECT_EQ(seen, Json::array({Json::array({"close-requested", nullptr}), Json::array({"status", payload})}));
}

TEST_F(DesktopWindowTest, CloseRequestsFollowTheStoredChoiceFromTheWindowManagerAndThePage) {
    struct Path {
        std::string name;
        std::function<void(DesktopWindowTest&)> close;
    };
    const Path paths[] = {
        {"window manager", [](DesktopWindowTest& t) { gtk_window_close(t.window()); }},
        {"page close button", [](DesktopWindowTest& t) {
             page_call(t.shell->web_view(), kPageFetch + "return await post('/window/close', '', own);");
         }},
    };
    for (const auto& path : paths) {
        SCOPED_TRACE(path.name);
        ASSERT_TRUE(page_call(shell->web_view(), R"(
            window.__asked = 0;
            const deliver = window.__orvelleEmit;
            window.__orvelleEmit = (name, payload) => { if (name === 'close-requested') window.__asked++; deliver(name, payload); };
            return true;)"));
        auto asked = [&] { return page_call(shell->web_view(), "return window.__asked;").value_or(Json(-1)); };

        // No choice stored, or an unknown one: the page is asked and the window stays.
        for (std::optional<std::string> choice : {std::optional<std::string>(), std::optional<std::string>("Tray")}) {
            ASSERT_TRUE(app::save_close_action(*states.prefs, choice));
            int before = asked().get<int>();
            path.close(*this);
            EXPECT_TRUE(spin_until([&] { return asked() == Json(before + 1); }, 5s));
            EXPECT_TRUE(visible());
            EXPECT_FALSE(shell->exit_code().has_value());
        }

        // "tray" puts the window away without ending anything (minimised here: no tray host runs).
        ASSERT_TRUE(app::save_close_action(*states.prefs, "tray"));
        path.close(*this);
        EXPECT_TRUE(spin_until([&] { return !shown(); }, 5s));
        EXPECT_FALSE(shell->exit_code().has_value());
        app::show_main_window(*shell);
        ASSERT_TRUE(spin_until([&] { return shown(); }, 5s));

        // "exit" ends the loop with code 0; the window itself is never destroyed by the request.
        ASSERT_TRUE(app::save_close_action(*states.prefs, "exit"));
        path.close(*this);
        EXPECT_TRUE(spin_until([&] { return shell->exit_code().has_value(); }, 5s));
        EXPECT_EQ(shell->exit_code(), 0);
        EXPECT_NE(shell->window(), nullptr);

        ASSERT_TRUE(app::save_close_action(*states.prefs, std::nullopt));
        close_window();
        open_window();
    }
}

TEST_F(DesktopWindowTest, ThePageMinimisesAndMaximisesItsWindow) {
    auto op = [&](const std::string& name) {
        return page_call(shell->web_view(), kPageFetch + "return await post('/window/" + name + "', '', own);");
    };
    EXPECT_EQ(op("isMaximized"), Json({200, false}));
    EXPECT_EQ(op("toggleMaximize"), Json({200, nullptr}));
    EXPECT_TRUE(spin_until([&] { return gtk_window_is_maximized(window()); }, 5s));
    EXPECT_EQ(op("isMaximized"), Json({200, true}));
    EXPECT_EQ(op("toggleMaximize"), Json({200, nullptr}));
    EXPECT_TRUE(spin_until([&] { return !gtk_window_is_maximized(window()); }, 5s));

    EXPECT_EQ(op("minimize"), Json({200, nullptr}));
    EXPECT_TRUE(spin_until([&] { return (state_of(window()) & GDK_WINDOW_STATE_ICONIFIED) != 0; }, 5s));
    app::show_main_window(*shell);
    EXPECT_TRUE(spin_until([&] { return (state_of(window()) & GDK_WINDOW_STATE_ICONIFIED) == 0 && visible(); }, 5s));
}

TEST_F(DesktopWindowTest, MaximisedBothWaysThePageStillShowsAndItsControlRestores) {
    ASSERT_TRUE(spin_until([&] { return frame_of(window()).width == 1500; }));
    const std::string xid = std::to_string(shell->native_handle().value_or(0));
    // The middle window control, as the page places it; clicked where a user clicks, through the X server.
    auto control = [&] {
        return page_call(shell->web_view(), R"(
            const b = document.querySelectorAll('.window-controls .wc')[1];
            const r = b.getBoundingClientRect();
            return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2), title: b.title };)")
            .value_or(Json());
    };
    auto click_control = [&] {
        const Json at = control();
        gint x = 0, y = 0;
        gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window())), &x, &y);
        run_tool("xdotool mousemove " + std::to_string(x + at.value("x", 0)) + " " + std::to_string(y + at.value("y", 0)) +
                 " click 1");
    };
    auto page_size = [&] {
        return page_call(shell->web_view(), "return [innerWidth, innerHeight];").value_or(Json());
    };
    struct Way {
        std::string name;
        std::function<void()> maximise;
    };
    const Way ways[] = {
        {"window-manager", [&] { run_tool("wmctrl -i -r " + xid + " -b add,maximized_vert,maximized_horz"); }},
        {"control", click_control},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        way.maximise();
        ASSERT_TRUE(spin_until([&] { return gtk_window_is_maximized(window()); }, 5s));
        GtkAllocation view{};
        ASSERT_TRUE(spin_until([&] {
            gtk_widget_get_allocation(GTK_WIDGET(shell->web_view()), &view);
            return page_size() == Json({view.width, view.height}) && control().value("title", "") == "还原";
        }, 5s)) << page_size() << " in a view of " << view.width << "x" << view.height;
        spin_for(500ms);
        EXPECT_TRUE(shows_a_picture(window(), "maximised-by-" + way.name)) << "the maximised window is one flat colour";

        click_control();
        ASSERT_TRUE(spin_until([&] { return !gtk_window_is_maximized(window()); }, 5s)) << "the restore control did not answer";
        EXPECT_TRUE(spin_until([&] { return control().value("title", "") == "最大化"; }, 5s));
        EXPECT_TRUE(spin_until([&] { return frame_of(window()).width == 1500 && frame_of(window()).height == 940; }, 5s));
        spin_for(500ms);
        EXPECT_TRUE(shows_a_picture(window(), "restored-after-" + way.name)) << "the restored window is one flat colour";
    }
}

// Relative luminance of an sRGB colour and the contrast ratio of two, as WCAG defines them.
double relative_luminance(const guchar* p) {
    auto linear = [](guchar c) {
        const double v = c / 255.0;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(p[0]) + 0.7152 * linear(p[1]) + 0.0722 * linear(p[2]);
}

double contrast_ratio(const guchar* a, const guchar* b) {
    const double la = relative_luminance(a), lb = relative_luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The ─ and □ controls as the X server shows them, in each of the four themes: the icon's most visible
// pixel stands at least 3:1 from the button's own background, as a graphic control must.
TEST_F(DesktopWindowTest, TheMinimiseAndMaximiseControlsKeepThreeToOneOnScreenInEveryTheme) {
    ASSERT_TRUE(spin_until([&] { return frame_of(window()).width == 1500; }));
    for (const std::string theme : {"", "daylight", "night-navy", "amber"}) {
        const std::string label = theme.empty() ? "default" : theme;
        SCOPED_TRACE(label);
        auto boxes = page_call(shell->web_view(), "const theme = '" + theme + R"(';
            if (theme) document.documentElement.setAttribute('data-theme', theme);
            else document.documentElement.removeAttribute('data-theme');
            await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
            return [...document.querySelectorAll('.window-controls .wc')].slice(0, 2).map((b) => {
              const r = b.getBoundingClientRect();
              return [Math.round(r.x), Math.round(r.y), Math.round(r.width), Math.round(r.height)];
            });)");
        ASSERT_TRUE(boxes && boxes->is_array() && boxes->size() == 2) << (boxes ? boxes->dump() : "no answer");
        spin_for(400ms);
        GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window()));
        for (std::size_t i = 0; i < 2; ++i) {
            SCOPED_TRACE(i == 0 ? "minimise" : "maximise");
            const int x = (*boxes)[i][0], y = (*boxes)[i][1], w = (*boxes)[i][2], h = (*boxes)[i][3];
            ASSERT_GT(w, 20);
            ASSERT_GT(h, 20);
            GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_window, x, y, w, h);
            ASSERT_TRUE(shot);
            std::filesystem::create_directories(ORVELLE_GUI_ARTIFACTS);
            gdk_pixbuf_save(shot, (std::string(ORVELLE_GUI_ARTIFACTS) + "/window-control-" + std::to_string(i) + "-" + label + ".png").c_str(),
                            "png", nullptr, nullptr);
            const int stride = gdk_pixbuf_get_rowstride(shot), channels = gdk_pixbuf_get_n_channels(shot);
            const guchar* pixels = gdk_pixbuf_read_pixels(shot);
            auto at = [&](int px, int py) { return pixels + py * stride + px * channels; };
            // The button's background beside its corner; the icon sits in the middle, 10 px square.
            const guchar* background = at(2, 2);
            double best = 1.0;
            for (int py = h / 2 - 7; py <= h / 2 + 7; ++py)
                for (int px = w / 2 - 7; px <= w / 2 + 7; ++px) best = std::max(best, contrast_ratio(at(px, py), background));
            g_object_unref(shot);
            EXPECT_GE(best, 3.0) << "the icon's strongest pixel stands only " << best << ":1 from its background";
        }
    }
    page_call(shell->web_view(), "document.documentElement.removeAttribute('data-theme'); return true;");
}

TEST_F(DesktopWindowTest, AClickAtTheWindowsCornerWhileADialogIsOpenClosesTheDialog) {
    ASSERT_TRUE(spin_until([&] { return frame_of(window()).width == 1500; }));
    gtk_window_move(window(), 100, 100);
    ASSERT_TRUE(spin_until([&] { return frame_of(window()).x == 100; }, 5s));
    auto dialog_open = [&] { return page_call(shell->web_view(), "return !!document.querySelector('.close-dialog');") == Json(true); };
    struct Corner {
        std::string name;
        int dx, dy;  // from the window's far edges when negative
    };
    const Corner corners[] = {{"south-east", -2, -2}, {"south-west", 1, -2}, {"north-west", 1, 1}};
    for (const auto& corner : corners) {
        SCOPED_TRACE(corner.name);
        ASSERT_TRUE(shell->emit("close-requested", nullptr).has_value());
        ASSERT_TRUE(spin_until(dialog_open, 5s));
        spin_for(200ms);
        if (corner.name == "south-east") {
            EXPECT_TRUE(shows_a_picture(window(), "close-dialog"));
        }
        const Frame before = frame_of(window());
        const int x = before.x + (corner.dx < 0 ? before.width + corner.dx : corner.dx);
        const int y = before.y + (corner.dy < 0 ? before.height + corner.dy : corner.dy);
        run_tool("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1");
        EXPECT_TRUE(spin_until([&] { return !dialog_open(); }, 5s)) << "the click went to a resize handle";
        spin_for(200ms);
        EXPECT_EQ(frame_of(window()).width, before.width);
        EXPECT_EQ(frame_of(window()).height, before.height);
    }
}

TEST_F(DesktopWindowTest, DragAndResizeFollowThePointerWhileTheButtonIsHeld) {
    ASSERT_TRUE(spin_until([&] { return frame_of(window()).width == 1500; }));
    // Room on every side, so the window manager's keep-on-screen rule plays no part.
    gtk_window_move(window(), 100, 100);
    ASSERT_TRUE(spin_until([&] { return frame_of(window()).x == 100; }, 5s));
    spin_for(300ms);
    auto start = [&](const std::string& name) {
        return page_call(shell->web_view(), kPageFetch + "return await post('/window/" + name + "', '', own);");
    };
    auto pointer = [&](const std::string& args) {
        run_tool("xdotool " + args);
        spin_for(150ms);
    };
    const Frame before = frame_of(window());

    // Without a held button nothing moves, or the window manager would wait for a click that never comes.
    pointer("mousemove " + std::to_string(before.x + 400) + " " + std::to_string(before.y + 300));
    EXPECT_EQ(start("startDrag"), Json({200, nullptr}));
    pointer("mousemove " + std::to_string(before.x + 500) + " " + std::to_string(before.y + 350));
    EXPECT_EQ(frame_of(window()).x, before.x);
    EXPECT_EQ(frame_of(window()).y, before.y);

    pointer("mousemove " + std::to_string(before.x + 400) + " " + std::to_string(before.y + 300) + " mousedown 1");
    EXPECT_EQ(start("startDrag"), Json({200, nullptr}));
    spin_for(200ms);
    pointer("mousemove " + std::to_string(before.x + 460) + " " + std::to_string(before.y + 340));
    pointer("mousemove " + std::to_string(before.x + 520) + " " + std::to_string(before.y + 380));
    pointer("mouseup 1");
    EXPECT_TRUE(spin_until([&] { return frame_of(window()).x != before.x; }, 3s));
    const Frame moved = frame_of(window());
    EXPECT_NEAR(moved.x, before.x + 120, 6);
    EXPECT_NEAR(moved.y, before.y + 80, 6);

    pointer("mousemove " + std::to_string(moved.x + moved.width - 2) + " " + std::to_string(moved.y + moved.height - 2) +
            " mousedown 1");
    EXPECT_EQ(start("startResize/se"), Json({200, nullptr}));
    spin_for(200ms);
    pointer("mousemove " + std::to_string(moved.x + moved.width + 48) + " " + std::to_string(moved.y + moved.height + 28));
    pointer("mousemove " + std::to_string(moved.x + moved.width + 98) + " " + std::to_string(moved.y + moved.height + 58));
    pointer("mouseup 1");
    EXPECT_TRUE(spin_until([&] { return frame_of(window()).width != moved.width; }, 3s));
    EXPECT_NEAR(frame_of(window()).width, moved.width + 100, 6);
    EXPECT_NEAR(frame_of(window()).height, moved.height + 60, 6);
}

TEST_F(DesktopWindowTest, TrayClicksAndMenuShowTheWindowAndQuit) {
    ASSERT_TRUE(shell->build_tray().has_value());
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gchar* tooltip = gtk_status_icon_get_tooltip_text(shell->tray()->status_icon());
    EXPECT_STREQ(tooltip, "Orvelle");
    g_free(tooltip);
    G_GNUC_END_IGNORE_DEPRECATIONS
    ASSERT_TRUE(spin_until([&] { return shell->tray()->indicator() != nullptr; }, 10s)) << "the session bus never answered";
    EXPECT_STREQ(app_indicator_get_title(shell->tray()->indicator()), "Orvelle");
    EXPECT_EQ(GTK_WIDGET(app_indicator_get_menu(shell->tray()->indicator())),
              gtk_widget_get_parent(shell->tray_menu_item("show")));
    auto labels = [&] {
        std::vector<std::string> out;
        for (const char* id : {"show", "quit"}) out.emplace_back(gtk_menu_item_get_label(GTK_MENU_ITEM(shell->tray_menu_item(id))));
        return out;
    };
    EXPECT_EQ(labels(), (std::vector<std::string>{"显示主窗口", "退出"}));

    // Button events of the icon, as the tray host delivers them.
    struct Case {
        GdkEventType type;
        guint button;
        bool shows;
    };
    const Case clicks[] = {
        {GDK_BUTTON_PRESS, 1, false}, {GDK_2BUTTON_PRESS, 1, false}, {GDK_BUTTON_RELEASE, 3, false},
        {GDK_BUTTON_RELEASE, 2, false}, {GDK_BUTTON_RELEASE, 1, true},
    };
    for (const auto& c : clicks) {
        SCOPED_TRACE(std::to_string(c.type) + "/" + std::to_string(c.button));
        shell->hide();
        ASSERT_TRUE(spin_until([&] { return !shown(); }, 5s));
        GdkEvent* event = gdk_event_new(c.type);
        event->button.button = c.button;
        gboolean handled = FALSE;
        g_signal_emit_by_name(shell->tray()->status_icon(),
                              c.type == GDK_BUTTON_RELEASE ? "button-release-event" : "button-press-event", event, &handled);
        gdk_event_free(event);
        if (c.shows) EXPECT_TRUE(spin_until([&] { return shown(); }, 5s));
        else {
            spin_for(300ms);
            EXPECT_FALSE(shown());
        }
    }

    shell->hide();
    ASSERT_TRUE(spin_until([&] { return !shown(); }, 5s));
    gtk_menu_item_activate(GTK_MENU_ITEM(shell->tray_menu_item("show")));
    EXPECT_TRUE(spin_until([&] { return shown(); }, 5s));
    shell->hide();
    gtk_menu_item_activate(GTK_MENU_ITEM(shell->tray_menu_item("quit")));
    EXPECT_TRUE(spin_until([&] { return shell->exit_code().has_value(); }, 5s));
    EXPECT_EQ(shell->exit_code(), 0);
}

TEST_F(DesktopWindowTest, WorkAfterShownWaitsForTheWindowOnTheScreenAndRunsOnce) {
    auto on_screen = [&] {
        GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window()));
        return gdk_window && (gdk_window_get_state(gdk_window) & GDK_WINDOW_STATE_WITHDRAWN) == 0;
    };
    int runs = 0;
    bool ran_on_screen = false;
    auto job = [&] {
        ++runs;
        ran_on_screen = on_screen();
    };

    // Already on the screen: it runs as soon as the loop is idle.
    ASSERT_TRUE(on_screen());
    shell->after_shown(job);
    EXPECT_EQ(runs, 0);  // never inside the call
    EXPECT_TRUE(spin_until([&] { return runs == 1; }, 5s));
    EXPECT_TRUE(ran_on_screen);

    // Taken off the screen: it waits until the window is back.
    runs = 0;
    gtk_widget_hide(GTK_WIDGET(window()));
    ASSERT_TRUE(spin_until([&] { return !on_screen(); }, 5s));
    shell->after_shown(job);
    spin_for(300ms);
    EXPECT_EQ(runs, 0);
    gtk_widget_show(GTK_WIDGET(window()));
    EXPECT_TRUE(spin_until([&] { return runs == 1; }, 5s));
    EXPECT_TRUE(ran_on_screen);

    // Away and back once more, past the latest time: it does not run again.
    gtk_widget_hide(GTK_WIDGET(window()));
    ASSERT_TRUE(spin_until([&] { return !on_screen(); }, 5s));
    gtk_widget_show(GTK_WIDGET(window()));
    spin_for(std::chrono::milliseconds(shell::DesktopShell::kAfterShownLatest) + 500ms);
    EXPECT_EQ(runs, 1);
}

TEST_F(DesktopWindowTest, WorkAfterShownStillRunsWhenTheWindowStaysAway) {
    gtk_widget_hide(GTK_WIDGET(window()));
    ASSERT_TRUE(spin_until([&] { return !visible(); }, 5s));
    int runs = 0;
    shell->after_shown([&] { ++runs; });
    EXPECT_TRUE(spin_until([&] { return runs == 1; }, std::chrono::milliseconds(shell::DesktopShell::kAfterShownLatest) + 10s));
    EXPECT_FALSE(visible());
    spin_for(500ms);
    EXPECT_EQ(runs, 1);
}

namespace {

// A stand-in tray host: this test program started again in one of its stand-in roles, ended with the object.
class StandIn {
public:
    explicit StandIn(const char* flag) {
        std::string self = "/proc/self/exe";
        char* argv[] = {self.data(), const_cast<char*>(flag), nullptr};
        if (posix_spawn(&pid_, self.c_str(), nullptr, nullptr, argv, environ) != 0) pid_ = -1;
    }
    ~StandIn() { stop(); }
    bool started() const { return pid_ > 0; }
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

// One call on the session bus, answered while the main loop runs (the item under test answers from it too).
GVariant* bus_call(const std::string& dest, const std::string& path, const std::string& interface,
                   const std::string& method, GVariant* parameters) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    struct Outcome {
        bool done = false;
        GVariant* reply = nullptr;
    } outcome;
    g_dbus_connection_call(
        bus, dest.c_str(), path.c_str(), interface.c_str(), method.c_str(), parameters, nullptr, G_DBUS_CALL_FLAGS_NONE,
        5000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* out = static_cast<Outcome*>(data);
            GError* error = nullptr;
            out->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (error) {
                ADD_FAILURE() << "bus call failed: " << error->message;
                g_error_free(error);
            }
            out->done = true;
        },
        &outcome);
    spin_until([&] { return outcome.done; }, 10s);
    g_object_unref(bus);
    return outcome.reply;
}

GVariant* bus_property(const std::string& dest, const std::string& path, const std::string& interface, const std::string& name) {
    GVariant* reply = bus_call(dest, path, "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", interface.c_str(), name.c_str()));
    if (!reply) return nullptr;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
}

// Whether a name is owned on the session bus: a stand-in started a moment ago may not have taken its name yet.
bool bus_name_owned(const std::string& name) {
    GVariant* reply = bus_call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                               g_variant_new("(s)", name.c_str()));
    if (!reply) return false;
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
    return owned;
}

}  // namespace

TEST_F(DesktopWindowTest, HidingToTheTrayNeedsAHostThatShowsTheIconElseTheWindowMinimises) {
    ASSERT_TRUE(shell->build_tray().has_value());
    // What the close dialog promises for the tray choice, as the page shows it, and what the shell tells it.
    auto dialog_promises = [&](const std::string& destination, const std::string& detail) {
        SCOPED_TRACE(destination);
        EXPECT_EQ(page_call(shell->web_view(), kPageFetch + "return await post('/window/hidesTo', '', own);"),
                  Json({200, destination}));
        ASSERT_TRUE(shell->emit("close-requested", nullptr).has_value());
        Json shown_text;
        ASSERT_TRUE(spin_until([&] {
            shown_text = page_call(shell->web_view(), R"(
                const option = document.querySelector('.close-dialog [data-action="tray"]');
                return option ? [option.dataset.destination, option.querySelector('span').textContent] : null;)")
                             .value_or(Json());
            return !shown_text.is_null();
        }, 5s)) << "the close dialog did not open";
        EXPECT_EQ(shown_text, Json({destination, detail}));
        page_call(shell->web_view(), "document.querySelector('.close-dialog .modal-x').click(); return true;");
        EXPECT_TRUE(spin_until([&] {
            return page_call(shell->web_view(), "return document.querySelector('.close-dialog') === null;") == Json(true);
        }, 5s));
    };
    const std::string to_tray = "后台继续运行，点右下角托盘图标就能恢复";
    const std::string to_taskbar = "窗口将最小化到任务栏，点任务栏图标即可恢复";
    auto away_and_back = [&](bool hides) {
        dialog_promises(hides ? "tray" : "taskbar", hides ? to_tray : to_taskbar);
        ASSERT_TRUE(shell->hide().has_value());
        if (hides) {
            EXPECT_TRUE(spin_until([&] { return !visible(); }, 5s)) << "the window did not hide";
        } else {
            EXPECT_TRUE(spin_until([&] { return (state_of(window()) & GDK_WINDOW_STATE_ICONIFIED) != 0; }, 5s))
                << "the window did not minimise";
            EXPECT_TRUE(visible());
        }
        app::show_main_window(*shell);
        EXPECT_TRUE(spin_until([&] { return shown(); }, 5s));
    };

    // A bare session, as many current desktops are: no host, so the tray choice minimises.
    spin_for(1s);
    EXPECT_EQ(shell->tray_host(), shell::TrayHost::Nobody);
    away_and_back(false);

    // An XEmbed tray embeds the status icon.
    StandIn xembed(testkit::kXEmbedTrayFlag);
    ASSERT_TRUE(xembed.started());
    ASSERT_TRUE(spin_until([&] { return shell->tray_host() == shell::TrayHost::XEmbed; }, 10s));
    spin_for(300ms);
    if (GdkPixbuf* corner = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), 0, 0, 240, 80)) {
        gdk_pixbuf_save(corner, ORVELLE_GUI_ARTIFACTS "/tray-xembed.png", "png", nullptr, nullptr);
        g_object_unref(corner);
    }
    away_and_back(true);

    // A StatusNotifier host takes over: the item registers with its two menu items and the status icon stands
    // down, so a desktop with both kinds shows one icon.
    StandIn watcher(testkit::kStatusNotifierWatcherFlag);
    ASSERT_TRUE(watcher.started());
    ASSERT_TRUE(spin_until([&] { return shell->tray_host() == shell::TrayHost::StatusNotifier; }, 10s));
    dialog_promises("tray", to_tray);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    EXPECT_TRUE(spin_until([&] { return !gtk_status_icon_get_visible(shell->tray()->status_icon()); }, 5s));
    G_GNUC_END_IGNORE_DEPRECATIONS
    GVariant* items = bus_property("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                   "RegisteredStatusNotifierItems");
    ASSERT_NE(items, nullptr);
    ASSERT_EQ(g_variant_n_children(items), 1u);
    const std::string item = g_variant_get_string(g_variant_get_child_value(items, 0), nullptr);
    g_variant_unref(items);
    const auto slash = item.find('/');
    const std::string item_bus = item.substr(0, slash), item_path = item.substr(slash);
    GVariant* title = bus_property(item_bus, item_path, "org.kde.StatusNotifierItem", "Title");
    ASSERT_NE(title, nullptr);
    EXPECT_STREQ(g_variant_get_string(title, nullptr), "Orvelle");
    g_variant_unref(title);
    GVariant* menu = bus_property(item_bus, item_path, "org.kde.StatusNotifierItem", "Menu");
    ASSERT_NE(menu, nullptr);
    const std::string menu_path = g_variant_get_string(menu, nullptr);
    g_variant_unref(menu);

    // The menu as the host reads it: the labels in order, and a click on the first brings the window back.
    GVariant* layout = bus_call(item_bus, menu_path, "com.canonical.dbusmenu", "GetLayout",
                                g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    ASSERT_NE(layout, nullptr);
    std::vector<std::pair<int, std::string>> entries;
    GVariant* root = g_variant_get_child_value(layout, 1);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* child = g_variant_get_variant(g_variant_get_child_value(children, i));
        gint32 id = 0;
        GVariant* props = nullptr;
        g_variant_get(child, "(i@a{sv}@av)", &id, &props, nullptr);
        const gchar* label = nullptr;
        if (g_variant_lookup(props, "label", "&s", &label)) entries.emplace_back(id, label);
        g_variant_unref(props);
        g_variant_unref(child);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(layout);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].second, "显示主窗口");
    EXPECT_EQ(entries[1].second, "退出");

    ASSERT_TRUE(shell->hide().has_value());
    ASSERT_TRUE(spin_until([&] { return !visible(); }, 5s)) << "the window did not hide";
    GVariant* clicked = bus_call(item_bus, menu_path, "com.canonical.dbusmenu", "Event",
                                 g_variant_new("(isvu)", entries[0].first, "clicked", g_variant_new_int32(0), 0u));
    if (clicked) g_variant_unref(clicked);
    EXPECT_TRUE(spin_until([&] { return shown(); }, 5s)) << "the item's 显示主窗口 did not bring the window back";

    // The StatusNotifier host leaves: the XEmbed tray shows the status icon again; then that one leaves too.
    watcher.stop();
    ASSERT_TRUE(spin_until([&] { return shell->tray_host() == shell::TrayHost::XEmbed; }, 10s));
    away_and_back(true);
    xembed.stop();
    ASSERT_TRUE(spin_until([&] { return shell->tray_host() == shell::TrayHost::Nobody; }, 10s));
    away_and_back(false);
}

TEST_F(DesktopWindowTest, TheInterChoiceDrawsWithTheFontTheProgramShips) {
    // The choice as the settings dialog stores it, then a fresh start of the page.
    // The mark dies with the old document, so a loaded machine cannot let the old page pass for the new one.
    ASSERT_EQ(page_call(shell->web_view(), "window.__beforeReload = true; localStorage.setItem('orvelle.fontFamily', 'inter'); "
                                           "location.reload(); return true;"),
              Json(true));
    ASSERT_TRUE(spin_until([&] {
        return page_ready(shell->web_view()) && page_call(shell->web_view(), "return window.__beforeReload === undefined;") == Json(true);
    }, 30s));
    auto drawn = page_call(shell->web_view(), R"(
        await document.fonts.load('16px Inter');
        await document.fonts.ready;
        const ctx = document.createElement('canvas').getContext('2d');
        const width = (font) => { ctx.font = font; return ctx.measureText('Orvelle 0.36.007 Inter').width; };
        return {
          loaded: [...document.fonts].some((f) => f.family.replace(/['"]/g, '') === 'Inter' && f.status === 'loaded'),
          body: getComputedStyle(document.body).fontFamily.split(',')[0].replace(/['"]/g, '').trim(),
          // The machine has no Inter of its own: a width of its own can only come from the shipped face.
          ownShape: width('16px Inter, serif') !== width('16px serif'),
        };)");
    ASSERT_TRUE(drawn.has_value());
    EXPECT_EQ(*drawn, Json({{"loaded", true}, {"body", "Inter"}, {"ownShape", true}}));
    EXPECT_TRUE(shows_a_picture(window(), "font-inter"));
    page_call(shell->web_view(), "localStorage.removeItem('orvelle.fontFamily'); return true;");
}

TEST_F(DesktopWindowTest, LocalStorageSurvivesARestart) {
    const std::string value = util::z85_encode(util::os_random_bytes(8));
    ASSERT_EQ(page_call(shell->web_view(), "localStorage.setItem('orvelle.probe', '" + value + "'); return true;"), Json(true));
    close_window();
    open_window();
    EXPECT_EQ(page_call(shell->web_view(), "return localStorage.getItem('orvelle.probe');"), Json(value));
}

namespace {

// The views need the program's state to pass the server gate; every service points at a closed local port.
std::shared_ptr<state::AppState> offline_app_state(const std::filesystem::path& datas) {
    const std::string nowhere = "http://127.0.0.1:9";
    core::Settings offline{.esi_base = nowhere, .esi_cn_base = nowhere, .ceve_market_base = nowhere,
                           .ceve_market_kb_base = nowhere, .zkillboard_base = nowhere, .zandrel_kb_base = nowhere,
                           .image_base = nowhere, .image_cn_base = nowhere, .image_dawn_base = nowhere};
    std::filesystem::create_directories(datas);
    return std::make_shared<state::AppState>(datas, offline);
}

struct NavView {
    const char* nav;
    const char* root;
    const char* shot;
};

// Picks `server` at the gate as a user does: on its card once the card is there. The page shows a start screen
// until the back end has answered its first commands, which a loaded machine can hold for many seconds; a click
// made meanwhile finds no card and is lost. A pick the back end refused leaves the gate up and is made again.
// True once the frame with its side navigation shows.
bool pass_gate(WebKitWebView* view, const std::string& server, std::chrono::milliseconds timeout = 90s) {
    const std::string step = R"(
        if (document.querySelector('.shell')) return 'shell';
        const card = document.querySelector('.gate-card[data-server=")" + server + R"("]');
        if (!card) return 'starting';
        if (!card.disabled && !card.classList.contains('loading')) card.click();
        return 'gate';)";
    return spin_until([&] {
        if (page_call(view, step) == Json("shell")) return true;
        spin_for(100ms);
        return false;
    }, timeout);
}

// Passes the gate on the global server, then opens each view from the side navigation and keeps its picture.
void open_views(WebKitWebView* view, GtkWindow* window, std::initializer_list<NavView> views) {
    ASSERT_TRUE(pass_gate(view, "tranquility")) << "the frame never showed after the gate";
    for (const auto& v : views) {
        SCOPED_TRACE(v.nav);
        ASSERT_EQ(page_call(view, std::string("const item = [...document.querySelectorAll('.side-nav .nav-item')]"
                                              ".find((e) => e.textContent.includes('") +
                                      v.nav + "')); item?.click(); return !!item;"),
                  Json(true));
        const std::string shown = std::string("return !!document.querySelector('") + v.root +
                                  "') && !document.querySelector('.placeholder-page');";
        ASSERT_TRUE(spin_until([&] { return page_call(view, shown) == Json(true); }, 20s));
        spin_for(300ms);
        EXPECT_TRUE(shows_a_picture(window, v.shot));
    }
}

// Past the gate, one line of stock imported through the page's own channel (so that the warehouse has an
// import to undo and items to clear), then the warehouse.
void open_warehouse_after_an_import(WebKitWebView* view, GtkWindow* window) {
    open_views(view, window, {{"查询", ".query", "view-query"}});
    auto imported = page_call(view, kPageFetch + R"(
        const [status] = await post('/ipc/import_inventory', JSON.stringify({ text: 'Tritanium\t100', mode: 'sync' }), own);
        return status;)");
    ASSERT_EQ(imported, Json(200));
    open_views(view, window, {{"仓库", ".warehouse", "view-warehouse"}});
}

}  // namespace

TEST_F(DesktopWindowTest, TheMarketAndManufacturingViewsOpenInTheWindow) {
    states.app = offline_app_state(dir / "datas");
    open_views(shell->web_view(), window(),
               {{"贸易业", ".trading", "view-trading"},
                {"查询", ".query", "view-query"},
                {"忠诚点价值", ".lp", "view-lp"},
                {"估价与精炼", ".appraisal", "view-appraisal"},
                {"制造业", ".mfg", "view-manufacturing"}});
}

// A confirmation in the window is the program's own dialog, never the web engine's box with its address for a
// title and its English buttons: 撤销上次导入 asks under the title Orvelle with 确定 / 取消 in the theme, 取消 (and
// Escape) leaves the stock as it is, 确定 undoes the import.
TEST_F(DesktopWindowTest, TheUndoConfirmationIsTheProgramsOwnDialogTitledOrvelleWithChineseButtons) {
    open_offline_states_with_static_data();
    WebKitWebView* view = shell->web_view();
    int engine_dialogs = 0;
    const gulong handler = g_signal_connect(
        view, "script-dialog",
        G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog*, gpointer count) -> gboolean {
            ++*static_cast<int*>(count);
            return TRUE;  // answered: the engine shows nothing
        }),
        &engine_dialogs);
    struct Disconnect {
        WebKitWebView* view;
        gulong handler;
        ~Disconnect() { g_signal_handler_disconnect(view, handler); }
    } disconnect{view, handler};

    ASSERT_NO_FATAL_FAILURE(open_warehouse_after_an_import(view, window()));
    const std::string undo_ready = "const b = document.querySelector('[data-test=\"undo\"]'); return !!b && !b.disabled;";
    ASSERT_TRUE(spin_until([&] { return page_call(view, undo_ready) == Json(true); }, 20s));

    const std::string read_box = R"(
        const box = document.querySelector('.ask-dialog');
        if (!box) return null;
        const panel = getComputedStyle(document.documentElement).getPropertyValue('--panel').trim();
        const probe = document.createElement('div');
        probe.style.color = panel;
        document.body.append(probe);
        const themed = getComputedStyle(probe).color === getComputedStyle(box).backgroundColor;
        probe.remove();
        return {
          role: box.getAttribute('role'),
          title: box.querySelector('.modal-title').textContent.trim(),
          message: box.querySelector('.ask-message').textContent,
          buttons: [...box.querySelectorAll('button')].map((b) => b.textContent.trim()),
          focused: document.activeElement?.textContent.trim() ?? null,
          themed,
        };)";
    const Json expected = {{"role", "alertdialog"},
                           {"title", "Orvelle"},
                           {"message", "确定撤销上一次导入，恢复到导入前的库存快照吗？"},
                           {"buttons", {"确定", "取消"}},
                           {"focused", "取消"},
                           {"themed", true}};
    const std::string ask = "document.querySelector('[data-test=\"undo\"]').focus(); document.querySelector('[data-test=\"undo\"]').click(); return true;";
    const std::string closed = "return !document.querySelector('.ask-dialog');";
    const std::string rows = "return document.querySelectorAll('[data-test=\"item-rows\"] tbody tr').length;";

    // Asked and left with 取消, then with Escape: nothing is undone, and the focus is back on the button.
    for (const char* leave : {"document.querySelector('.ask-dialog [data-answer=\"cancel\"]').click(); return true;",
                              "window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true })); return true;"}) {
        SCOPED_TRACE(leave);
        ASSERT_EQ(page_call(view, ask), Json(true));
        ASSERT_TRUE(spin_until([&] { return page_call(view, "return !!document.querySelector('.ask-dialog');") == Json(true); }, 10s));
        spin_for(200ms);
        EXPECT_EQ(page_call(view, read_box), expected);
        EXPECT_TRUE(shows_a_picture(window(), "undo-confirmation"));
        ASSERT_EQ(page_call(view, leave), Json(true));
        ASSERT_TRUE(spin_until([&] { return page_call(view, closed) == Json(true); }, 10s));
        EXPECT_EQ(page_call(view, "return document.activeElement?.dataset.test ?? null;"), Json("undo"));
        EXPECT_EQ(page_call(view, rows), Json(1));
    }

    ASSERT_EQ(page_call(view, ask), Json(true));
    ASSERT_TRUE(spin_until([&] { return page_call(view, "return !!document.querySelector('.ask-dialog');") == Json(true); }, 10s));
    ASSERT_EQ(page_call(view, "document.querySelector('.ask-dialog [data-answer=\"ok\"]').click(); return true;"), Json(true));
    EXPECT_TRUE(spin_until([&] {
        return page_call(view, "return document.querySelector('[data-test=\"info\"]')?.textContent ?? '';")
            .value_or(Json("")).get<std::string>().rfind("✓ 已撤销上一次导入", 0) == 0;
    }, 20s));
    EXPECT_EQ(engine_dialogs, 0) << "the web engine showed a dialog of its own";
}

// A question about what cannot be undone, asked by the keyboard in the window: it opens on 取消, so the key
// that asked it, pressed once more, empties nothing; Tab and Shift+Tab go round inside it and never reach the
// window's own controls in the page's top bar; the focus is drawn where the keys put it.
TEST_F(DesktopWindowTest, AnIrreversibleQuestionOpensOnCancelAndKeepsTheKeysInsideWithTheFocusDrawn) {
    open_offline_states_with_static_data();
    WebKitWebView* view = shell->web_view();
    ASSERT_NO_FATAL_FAILURE(open_warehouse_after_an_import(view, window()));
    const std::string rows = "return document.querySelectorAll('[data-test=\"item-rows\"] tbody tr').length;";
    ASSERT_TRUE(spin_until([&] { return page_call(view, rows) == Json(1); }, 20s));
    ASSERT_EQ(page_call(view, "return !!document.querySelector('.window-controls button');"), Json(true))
        << "the window's own controls are part of the page";

    const std::string focus_clear = R"(
        const b = [...document.querySelectorAll('.warehouse button')].find((el) => el.textContent.trim() === '清空物品');
        b.focus();
        return document.activeElement === b;)";
    const std::string asked = "return !!document.querySelector('.ask-dialog');";
    const std::string where = R"(
        const el = document.activeElement;
        const box = document.querySelector('.ask-dialog');
        return { inside: !!box && box.contains(el), text: el?.textContent.trim() ?? '',
                 controlsInert: !!document.querySelector('.window-controls')?.closest('[inert]') };)";

    // Enter asks; Enter once more answers 取消.
    ASSERT_EQ(page_call(view, focus_clear), Json(true));
    press_keys(window(), "Return");
    ASSERT_TRUE(spin_until([&] { return page_call(view, asked) == Json(true); }, 10s));
    spin_for(200ms);
    EXPECT_EQ(page_call(view, where), Json({{"inside", true}, {"text", "取消"}, {"controlsInert", true}}));
    press_keys(window(), "Return");
    ASSERT_TRUE(spin_until([&] { return page_call(view, asked) == Json(false); }, 10s));
    EXPECT_EQ(page_call(view, rows), Json(1)) << "one more Enter emptied the stock";

    // Six Shift+Tabs, then six Tabs: every one stays inside.
    ASSERT_EQ(page_call(view, focus_clear), Json(true));
    press_keys(window(), "Return");
    ASSERT_TRUE(spin_until([&] { return page_call(view, asked) == Json(true); }, 10s));
    spin_for(200ms);
    std::vector<std::string> visited;
    for (const char* key : {"shift+Tab", "Tab"})
        for (int i = 0; i < 6; ++i) {
            press_keys(window(), key);
            const auto at = page_call(view, where).value_or(Json(nullptr));
            EXPECT_EQ(at.value("inside", false), true) << key << " ×" << i + 1 << " left the question for " << at.dump();
            visited.push_back(at.value("text", ""));
        }
    EXPECT_EQ(visited, (std::vector<std::string>{"确定", "取消", "确定", "取消", "确定", "取消", "确定", "取消", "确定", "取消", "确定", "取消"}));

    // The focused button is drawn differently from the same button without the focus.
    const std::string rect_of = R"(
        const r = document.querySelector('.ask-dialog [data-answer="cancel"]').getBoundingClientRect();
        return { x: Math.floor(r.x) - 4, y: Math.floor(r.y) - 4, width: Math.ceil(r.width) + 8, height: Math.ceil(r.height) + 8 };)";
    const Json rect = page_call(view, rect_of).value_or(Json(nullptr));
    ASSERT_TRUE(rect.is_object());
    ASSERT_EQ(page_call(view, "return document.activeElement?.dataset.answer ?? null;"), Json("cancel"));
    const std::string focused = screen_pixels(window(), rect, "confirmation-cancel-focused");
    press_keys(window(), "shift+Tab");
    ASSERT_EQ(page_call(view, "return document.activeElement?.dataset.answer ?? null;"), Json("ok"));
    const std::string unfocused = screen_pixels(window(), rect, "confirmation-cancel-unfocused");
    ASSERT_FALSE(focused.empty());
    EXPECT_EQ(focused.size(), unfocused.size());
    EXPECT_NE(focused, unfocused) << "the focus on 取消 is not drawn";

    press_keys(window(), "Escape");
    ASSERT_TRUE(spin_until([&] { return page_call(view, asked) == Json(false); }, 10s));
    EXPECT_EQ(page_call(view, rows), Json(1));
    EXPECT_EQ(page_call(view, "return document.querySelector('.window-controls')?.closest('[inert]') ?? null;"), Json(nullptr));
}

// A button that works keeps the keyboard in the window too: 解析预览 pressed by Enter while the page's commands
// are held says it is busy, keeps the focus (取消 never takes it), ignores a second Enter, and hands the focus
// to the preview once it came, where further Enters import nothing.
TEST_F(DesktopWindowTest, AWorkingButtonKeepsTheFocusAndIgnoresEnterUntilItIsDone) {
    open_offline_states_with_static_data();
    WebKitWebView* view = shell->web_view();
    ASSERT_NO_FATAL_FAILURE(open_warehouse_after_an_import(view, window()));
    ASSERT_EQ(page_call(view, R"(
        document.querySelector('[data-test="open-import"]').click();
        await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
        const box = document.querySelector('[data-test="paste"]');
        box.value = 'Tritanium\t1000\nPyerite\t500';
        box.dispatchEvent(new Event('input', { bubbles: true }));
        // Every command of the page now answers 1.5 s late; the count says how many previews went out.
        const send = window.fetch;
        window.__previews = 0;
        window.fetch = (url, ...rest) => {
          if (String(url).includes('preview_inventory_import')) window.__previews += 1;
          if (String(url).includes('/import_inventory')) window.__imports = (window.__imports ?? 0) + 1;
          return new Promise((done) => setTimeout(done, 1500)).then(() => send(url, ...rest));
        };
        const run = [...document.querySelectorAll('.import-dialog button')].find((b) => b.textContent.trim() === '解析预览');
        run.focus();
        window.__run = run;
        return document.activeElement === run;)"),
              Json(true));
    press_keys(window(), "Return");
    const std::string state = R"(return { busy: window.__run.getAttribute('aria-busy'), focused: document.activeElement === window.__run,
                             at: document.activeElement?.textContent.trim() ?? '', previews: window.__previews };)";
    ASSERT_TRUE(spin_until([&] { return page_call(view, state).value_or(Json(nullptr)).value("busy", Json(nullptr)) == Json("true"); }, 5s));
    press_keys(window(), "Return");
    spin_for(200ms);
    const Json working = page_call(view, state).value_or(Json(nullptr));
    EXPECT_EQ(working.value("focused", false), true) << "while it works the focus is on " << working.dump();
    EXPECT_EQ(working.value("previews", 0), 1) << "the second Enter sent another preview";
    ASSERT_TRUE(spin_until([&] { return page_call(view, "return document.activeElement?.dataset.test ?? null;") == Json("preview-summary"); }, 20s))
        << page_call(view, state).value_or(Json(nullptr)).dump();
    // Two more Enters there, as a quick double press ends: the preview stays, nothing is imported.
    press_keys(window(), "Return");
    press_keys(window(), "Return");
    spin_for(500ms);
    EXPECT_EQ(page_call(view, "return document.querySelectorAll('[data-test=\"import-confirm\"]').length;"), Json(1))
        << "an Enter after the preview left it";
    EXPECT_EQ(page_call(view, "return window.__imports ?? 0;"), Json(0)) << "an Enter after the preview imported the paste";
    page_call(view, "window.location.reload(); return true;");
}

// The keyboard's focus on a filled button, as the X server shows it, in each of the four themes: 确定 of a
// question focused and not focused differ by a ring of pixels at 3:1 or more all round the button (as many as a
// ring two pixels wide holds), not by a few pixels at its corners.
TEST_F(DesktopWindowTest, TheFocusRingOfAFilledButtonStandsThreeToOneAllRoundInEveryTheme) {
    open_offline_states_with_static_data();
    WebKitWebView* view = shell->web_view();
    ASSERT_NO_FATAL_FAILURE(open_warehouse_after_an_import(view, window()));
    const std::string asked = "return !!document.querySelector('.ask-dialog');";
    const std::string answer = "return document.activeElement?.dataset.answer ?? null;";
    for (const std::string theme : {"", "daylight", "night-navy", "amber"}) {
        const std::string label = theme.empty() ? "default" : theme;
        SCOPED_TRACE(label);
        ASSERT_EQ(page_call(view, "const theme = '" + theme + R"(';
            if (theme) document.documentElement.setAttribute('data-theme', theme);
            else document.documentElement.removeAttribute('data-theme');
            const b = [...document.querySelectorAll('.warehouse button')].find((el) => el.textContent.trim() === '清空物品');
            b.focus();
            return document.activeElement === b;)"),
                  Json(true));
        press_keys(window(), "Return");
        ASSERT_TRUE(spin_until([&] { return page_call(view, asked) == Json(true); }, 10s));
        ASSERT_TRUE(spin_until([&] { return page_call(view, answer) == Json("cancel"); }, 5s));
        press_keys(window(), "shift+Tab");
        ASSERT_TRUE(spin_until([&] { return page_call(view, answer) == Json("ok"); }, 5s));
        const Json box = page_call(view, R"(
            await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
            const r = document.querySelector('.ask-dialog [data-answer="ok"]').getBoundingClientRect();
            return { x: Math.floor(r.x) - 5, y: Math.floor(r.y) - 5, width: Math.ceil(r.width) + 10, height: Math.ceil(r.height) + 10,
                     w: Math.round(r.width), h: Math.round(r.height) };)").value_or(Json(nullptr));
        ASSERT_TRUE(box.is_object());
        spin_for(300ms);
        const std::string focused = screen_pixels(window(), box, "focus-ring-ok-focused-" + label);
        press_keys(window(), "Tab");
        ASSERT_TRUE(spin_until([&] { return page_call(view, answer) == Json("cancel"); }, 5s));
        spin_for(300ms);
        const std::string unfocused = screen_pixels(window(), box, "focus-ring-ok-unfocused-" + label);
        ASSERT_FALSE(focused.empty());
        ASSERT_EQ(focused.size(), unfocused.size());
        const std::size_t channels = focused.size() / (static_cast<std::size_t>(box.value("width", 1)) * box.value("height", 1));
        std::size_t strong = 0;
        for (std::size_t i = 0; i + channels <= focused.size(); i += channels)
            if (contrast_ratio(reinterpret_cast<const guchar*>(focused.data() + i), reinterpret_cast<const guchar*>(unfocused.data() + i)) >= 3.0)
                ++strong;
        const int perimeter = 2 * (box.value("w", 0) + box.value("h", 0));
        EXPECT_GE(strong, static_cast<std::size_t>(2 * perimeter)) << strong << " pixels change at 3:1 or more; a ring of two pixels round the button takes " << 2 * perimeter;
        press_keys(window(), "Escape");
        ASSERT_TRUE(spin_until([&] { return page_call(view, asked) == Json(false); }, 10s));
    }
    page_call(view, "document.documentElement.removeAttribute('data-theme'); return true;");
}

// The fitting engine is WebAssembly behind the page's content policy, its data files come through the
// window's own scheme: only the real window shows that both hold.
TEST_F(DesktopWindowTest, TheFittingEngineCalculatesInTheWindowAndThePlanetaryPageOpens) {
    namespace fs = std::filesystem;
    const fs::path fixture = ORVELLE_FIXTURE_DATAS;
    const fs::path xdg = dir / "xdg";
    const fs::path user_datas = xdg / "com.orvelle.desktop" / "datas";
    fs::create_directories(user_datas);
    for (const char* name : {"sde.dat", "names.dat"}) fs::copy_file(fixture / name, user_datas / name);
    const char* old_xdg = std::getenv("XDG_DATA_HOME");
    const std::optional<std::string> restore = old_xdg ? std::optional<std::string>(old_xdg) : std::nullopt;
    ::setenv("XDG_DATA_HOME", xdg.c_str(), 1);
    states.app = offline_app_state(dir / "datas");
    states.sde = staticdata::open_sde_db(fixture / "sde.sqlite").value();
    states.fitting = fitting::open_fitting_db(fixture / "fitting.sqlite").value();
    close_window();  // the window finds the engine's files when it opens
    open_window();
    if (restore) ::setenv("XDG_DATA_HOME", restore->c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");

    WebKitWebView* view = shell->web_view();
    open_views(view, window(), {{"舰船模拟", ".fit-tabs", "view-fit-loading"}});
    // The first start shows a hull; its effective hit points come from the engine's calculation.
    ASSERT_TRUE(spin_until([&] {
        return page_call(view, "const v = document.querySelector('[data-key=\"ehp\"] .fit-key__value');"
                               "return !!v && v.textContent.trim() !== '—';") == Json(true);
    }, 30s)) << page_call(view, "return document.querySelector('.fit-view, .fit-tabs')?.closest('main')?.innerText ?? '';")
                    .value_or(Json(""))
                    .dump();
    spin_for(300ms);
    EXPECT_TRUE(shows_a_picture(window(), "view-fit"));
    open_views(view, window(), {{"行星工业", ".tab-body", "view-planetary"}});
}

namespace {

// The engine's files where the window finds them when it opens, and the static data, as the fitting page needs.
void with_fitting_data(DesktopWindowTest& t, const std::function<void()>& reopen) {
    namespace fs = std::filesystem;
    const fs::path fixture = ORVELLE_FIXTURE_DATAS;
    const fs::path xdg = t.dir / "xdg";
    const fs::path user_datas = xdg / "com.orvelle.desktop" / "datas";
    fs::create_directories(user_datas);
    for (const char* name : {"sde.dat", "names.dat"}) fs::copy_file(fixture / name, user_datas / name, fs::copy_options::skip_existing);
    const char* old_xdg = std::getenv("XDG_DATA_HOME");
    const std::optional<std::string> restore = old_xdg ? std::optional<std::string>(old_xdg) : std::nullopt;
    ::setenv("XDG_DATA_HOME", xdg.c_str(), 1);
    t.states.app = offline_app_state(t.dir / "datas");
    t.states.sde = staticdata::open_sde_db(fixture / "sde.sqlite").value();
    t.states.fitting = fitting::open_fitting_db(fixture / "fitting.sqlite").value();
    reopen();
    if (restore) ::setenv("XDG_DATA_HOME", restore->c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
}

const char* const kServerStore =
    "const store = document.querySelector('#app').__vue_app__.config.globalProperties.$pinia._s.get('server');";

}  // namespace

// A new user picks 晨曦 at the gate, lets the program draw the fitting page out of sight while it is idle, then
// switches on the home page: the switch goes through, is kept, and the page shows the new server.
TEST_F(DesktopWindowTest, AServerSwitchGoesThroughAndIsKeptWithTheFittingPageBuiltOutOfSight) {
    with_fitting_data(*this, [this] {
        close_window();
        open_window();
    });
    WebKitWebView* view = shell->web_view();
    ASSERT_EQ(page_call(view, R"(
        window.__pageErrors = [];
        window.addEventListener('error', (e) => window.__pageErrors.push(String(e.message)));
        window.addEventListener('unhandledrejection', (e) => window.__pageErrors.push(String(e.reason)));
        return true;)"),
              Json(true));
    ASSERT_TRUE(pass_gate(view, "serenity")) << "the frame never showed after the gate";
    ASSERT_TRUE(spin_until([&] { return page_call(view, "return !!document.querySelector('.home .tabs');") == Json(true); }, 45s));
    ASSERT_TRUE(spin_until([&] {
        return page_call(view, "return performance.getEntriesByName('fit:rehearsed').length > 0;") == Json(true);
    }, 90s)) << "the fitting page was never drawn out of sight";

    const std::pair<const char*, const char*> switches[] = {{"tranquility", "宁静"}, {"dawn", "曙光"}, {"serenity", "晨曦"}};
    for (const auto& [id, label] : switches) {
        SCOPED_TRACE(id);
        ASSERT_EQ(page_call(view, std::string("document.querySelector('.home .tab[data-server=\"") + id + "\"]').click(); return true;"),
                  Json(true));
        ASSERT_TRUE(spin_until([&] {
            return page_call(view, std::string(kServerStore) + "return store.currentId === '" + id + "' && !store.switching;") == Json(true);
        }, 30s));
        EXPECT_EQ(page_call(view, std::string(kServerStore) + "return store.lastError;"), Json(""));
        EXPECT_EQ(page_call(view, "return localStorage.getItem('orvelle.server');"), Json(id));
        EXPECT_EQ(page_call(view, "return document.querySelector('.server-chip .server-label')?.textContent;"), Json(label));
        EXPECT_EQ(page_call(view, "return document.querySelector('.home .error-line')?.textContent ?? null;"), Json(nullptr));
    }
    EXPECT_EQ(page_call(view, "return window.__pageErrors;"), Json::array());
    EXPECT_TRUE(shows_a_picture(window(), "server-switch"));
}

// At a font size of 125 % every text of a view is drawn 1.25 times as large as at 100 %: table rows, labels and
// notes as well as headings and buttons.
TEST_F(DesktopWindowTest, AFontSizeOf125PercentGrowsEveryTextOfEveryView) {
    states.app = offline_app_state(dir / "datas");
    WebKitWebView* view = shell->web_view();
    open_views(view, window(), {});
    // Every element with text of its own in the content and the frame's bars: its font size at the scale given.
    const std::string sizes_at = R"(
        const scale = %SCALE%;
        document.documentElement.style.setProperty('--font-scale', String(scale));
        await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
        const out = {};
        const path = (el) => {
          const steps = [];
          for (let at = el; at && at !== document.body; at = at.parentElement)
            steps.unshift(`${at.tagName.toLowerCase()}:${[...(at.parentElement?.children ?? [])].indexOf(at)}`);
          return steps.join('>');
        };
        for (const el of document.querySelectorAll('.shell *')) {
          if (el.closest('svg') || !el.getClientRects().length) continue;
          const own = [...el.childNodes].some((c) => c.nodeType === 3 && c.textContent.trim());
          if (!own) continue;
          out[`${path(el)} .${String(el.className).trim().split(/\s+/).join('.')} "${el.textContent.trim().slice(0, 16)}"`] =
            parseFloat(getComputedStyle(el).fontSize);
        }
        return out;)";
    auto measure = [&](const char* scale) {
        std::string body = sizes_at;
        body.replace(body.find("%SCALE%"), 7, scale);
        return page_call(view, body).value_or(Json::object());
    };
    const std::initializer_list<NavView> views = {{"首页", ".home", "font-home"},        {"贸易业", ".trading", "font-trading"},
                                                  {"忠诚点价值", ".lp", "font-lp"},      {"仓库", ".warehouse", "font-warehouse"},
                                                  {"估价与精炼", ".appraisal", "font-appraisal"}, {"制造业", ".mfg", "font-manufacturing"},
                                                  {"行星工业", ".planetary", "font-planetary"}};
    for (const auto& v : views) {
        SCOPED_TRACE(v.nav);
        ASSERT_EQ(page_call(view, std::string("const item = [...document.querySelectorAll('.side-nav .nav-item')]"
                                              ".find((e) => e.textContent.includes('") + v.nav + "')); item?.click(); return !!item;"),
                  Json(true));
        ASSERT_TRUE(spin_until([&] { return page_call(view, std::string("return !!document.querySelector('") + v.root + "');") == Json(true); }, 20s));
        spin_for(500ms);
        Json normal = measure("1");
        Json large = measure("1.25");
        EXPECT_TRUE(shows_a_picture(window(), std::string(v.shot) + "-125"));
        ASSERT_GT(normal.size(), 5u);
        std::vector<std::string> fixed;
        for (auto it = normal.begin(); it != normal.end(); ++it) {
            if (!large.contains(it.key())) continue;  // the view changed meanwhile: compared where both have it
            const double at100 = it.value().get<double>(), at125 = large[it.key()].get<double>();
            if (std::abs(at125 - at100 * 1.25) > 0.6) fixed.push_back(it.key() + ": " + std::to_string(at100) + " → " + std::to_string(at125));
        }
        EXPECT_TRUE(fixed.empty()) << [&] {
            std::string all;
            for (const auto& f : fixed) all += f + "\n";
            return all;
        }();
        measure("1");
    }
}

// ---- the program itself, started as users start it ----

namespace {

// The switches this test program set for its own windows; the program under test sets its own.
std::vector<std::string> g_drawing_switches;

class Program {
public:
    // `env`: entries ("NAME=value") that replace the test's own of the same name, or are added.
    explicit Program(const std::filesystem::path& root, std::vector<std::string> env = {}) : root_(root), env_(std::move(env)) {
        for (const char* sub : {"data", "cache", "home"}) std::filesystem::create_directories(root / sub);
        std::filesystem::create_directories(root / "run");
        ::chmod((root / "run").c_str(), 0700);
    }
    std::filesystem::path app_dir() const { return root_ / "data" / "com.orvelle.desktop"; }

    pid_t start() const {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            std::string entry = *e;
            if (entry.starts_with("XDG_DATA_HOME=") || entry.starts_with("XDG_CACHE_HOME=") ||
                entry.starts_with("XDG_RUNTIME_DIR=") || entry.starts_with("HOME="))
                continue;
            if (std::ranges::any_of(g_drawing_switches, [&](const std::string& name) { return entry.starts_with(name + "="); }))
                continue;
            if (std::ranges::any_of(env_, [&](const std::string& own) { return entry.starts_with(own.substr(0, own.find('=') + 1)); }))
                continue;
            env.push_back(entry);
        }
        env.insert(env.end(), env_.begin(), env_.end());
        env.push_back("XDG_DATA_HOME=" + (root_ / "data").string());
        env.push_back("XDG_CACHE_HOME=" + (root_ / "cache").string());
        env.push_back("XDG_RUNTIME_DIR=" + (root_ / "run").string());
        env.push_back("HOME=" + (root_ / "home").string());
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        std::string bin = ORVELLE_BIN;
        char* argv[] = {bin.data(), nullptr};
        pid_t pid = 0;
        if (posix_spawn(&pid, bin.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
        return pid;
    }

private:
    std::filesystem::path root_;
    std::vector<std::string> env_;
};

// The exit code, or none while it still runs after `timeout`.
std::optional<int> wait_exit(pid_t pid, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        std::this_thread::sleep_for(20ms);
    }
    return std::nullopt;
}

std::string visible_window(pid_t pid) {
    return run_tool("xdotool search --onlyvisible --pid " + std::to_string(pid) + " --name '^Orvelle$' 2>/dev/null | head -1");
}

bool wait_visible(pid_t pid, bool shown, std::chrono::milliseconds timeout = 30s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (visible_window(pid).empty() != shown) return true;
        std::this_thread::sleep_for(100ms);
    }
    return false;
}

// A per-server state database the program writes (the static data beside it is a copy it only reads).
bool is_state_database(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    return name.starts_with("cache_") && name.ends_with(".sqlite");
}

bool pass_gate_by_keyboard(const Program& program, const std::string& window);

// A program started as a player starts it, its page past the gate by the keyboard once it has asked `host`
// for something: its process and window, or what went wrong (the test fails with it).
struct Started {
    pid_t pid = 0;
    std::string window;
    std::string failure;
};
Started start_past_the_gate(Program& program, const testkit::ClosingHost& host) {
    const std::size_t asked_before = host.accepted();
    Started started{.pid = program.start()};
    if (started.pid <= 0) return {.failure = "not started"};
    if (!wait_visible(started.pid, true)) return {started.pid, {}, "no window"};
    if (!spin_until([&] { return host.accepted() > asked_before; }, 30s)) return {started.pid, {}, "the page asked no host"};
    started.window = visible_window(started.pid);
    if (!pass_gate_by_keyboard(program, started.window)) started.failure = "the gate was not passed";
    return started;
}

// Every outside host the program knows pointed at one stand-in, as settings a started program reads.
std::vector<std::string> every_host_at(const testkit::ClosingHost& host) {
    std::vector<std::string> hosts;
    for (const char* name : kOutsideHosts) hosts.push_back("OVL_" + std::string(name) + "_BASE_URL=" + host.base_url());
    return hosts;
}

void write_prefs(const Program& program, const std::string& action) {
    std::filesystem::create_directories(program.app_dir());
    std::ofstream(program.app_dir() / "ui-prefs.json") << Json({{"close_action", action}}).dump();
}

// Past the gate with the keyboard, as a user may: the first card is taken, and its server's state opens.
bool pass_gate_by_keyboard(const Program& program, const std::string& window) {
    const auto state_open = [&] {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(program.app_dir() / "datas", ec))
            if (entry.path().filename().string().starts_with("cache_")) return true;
        return false;
    };
    for (int i = 0; i < 5 && !state_open(); ++i) {
        run_tool("xdotool windowactivate --sync " + window + " key --clearmodifiers Tab Return");
        spin_until(state_open, 3s);
    }
    return state_open();
}

// Waits for the program's end (code 0 expected) and checks every state database it wrote is whole; answers
// how many there were. One still running at the bound is killed, so the test never leaves it behind.
std::size_t expect_ended_whole(const Program& program, pid_t pid) {
    // Far above the goal (2 s, measured by bench_quit_time): a hang until the requests' time-outs does not pass.
    EXPECT_EQ(wait_exit(pid, 15s), 0);
    if (::kill(pid, 0) == 0) {
        ::kill(pid, SIGKILL);
        wait_exit(pid, 10s);
    }
    std::size_t databases = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(program.app_dir())) {
        if (!is_state_database(entry.path())) continue;
        SCOPED_TRACE(entry.path().string());
        EXPECT_EQ(testkit::integrity_check(entry.path()), "ok");
        ++databases;
    }
    return databases;
}

}  // namespace

TEST(Program, ASecondStartBringsBackTheHiddenOrMinimisedWindowAndEnds) {
    TempDir dir;
    Program program(dir.path());
    write_prefs(program, "tray");
    pid_t first = program.start();
    ASSERT_GT(first, 0);
    ASSERT_TRUE(wait_visible(first, true)) << "no window";
    const std::string window = visible_window(first);

    struct Case {
        std::string name;
        std::string put_away;
    };
    const Case cases[] = {
        {"closed to the tray", "wmctrl -i -c " + window},
        {"minimised", "xdotool windowminimize " + window},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run_tool(c.put_away);
        ASSERT_TRUE(wait_visible(first, false, 10s)) << "the window did not go away";

        pid_t second = program.start();
        ASSERT_GT(second, 0);
        EXPECT_EQ(wait_exit(second, 20s), 0);
        EXPECT_TRUE(wait_visible(first, true, 10s));
        EXPECT_EQ(visible_window(first), window);  // the same window, not a new one
        EXPECT_TRUE(wait_visible(first, true, 1s));
        auto active = [&] { return std::stoull(run_tool("xdotool getactivewindow")) == std::stoull(window); };
        for (int i = 0; i < 50 && !active(); ++i) std::this_thread::sleep_for(100ms);
        EXPECT_TRUE(active());
    }
    EXPECT_FALSE(wait_exit(first, 100ms).has_value());
    ::kill(first, SIGTERM);
    EXPECT_EQ(wait_exit(first, 10s), 0);
}

namespace {

void offers_its_tray_icon(const char* host) {
    StandIn watcher(host);
    ASSERT_TRUE(watcher.started());
    // The host is there before the program starts, as on a desktop that has one; asked earlier, it is unknown.
    ASSERT_TRUE(spin_until([] { return bus_name_owned("org.kde.StatusNotifierWatcher"); }, 20s)) << "the host never came up";
    TempDir dir;
    Program program(dir.path());
    pid_t pid = program.start();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_visible(pid, true)) << "no window";
    auto registered = [] {
        GVariant* items = bus_property("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                       "org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems");
        if (!items) return std::size_t(0);
        const std::size_t count = g_variant_n_children(items);
        g_variant_unref(items);
        return count;
    };
    EXPECT_TRUE(spin_until([&] { return registered() == 1; }, 20s)) << "the tray item never registered";
    ::kill(pid, SIGTERM);
    EXPECT_EQ(wait_exit(pid, 10s), 0);
}

}  // namespace

// On every start the item registers, once: a host that lost the first registration (as one whose answer came
// before the item's connection did), or never answered it, shows it within seconds all the same.
TEST(Program, TheStartedProgramOffersItsTrayIcon) {
    for (const char* host : {testkit::kStatusNotifierWatcherFlag, testkit::kRefusingWatcherFlag, testkit::kSilentWatcherFlag}) {
        SCOPED_TRACE(host);
        offers_its_tray_icon(host);
    }
}

TEST(Program, TheWindowsProcessLoadsNoGlDriver) {
    TempDir dir;
    Program program(dir.path());
    pid_t pid = program.start();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_visible(pid, true)) << "no window";
    std::this_thread::sleep_for(1s);  // the page loads and draws meanwhile
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::set<std::string> drivers;
    for (std::string line; std::getline(maps, line);) {
        if (line.find("_dri.so") != std::string::npos || line.find("libLLVM") != std::string::npos)
            drivers.insert(line.substr(line.find('/')));
    }
    EXPECT_TRUE(drivers.empty()) << *drivers.begin();
    ::kill(pid, SIGTERM);
    EXPECT_EQ(wait_exit(pid, 10s), 0);
}

// The environment of the program's web process, read from /proc once one of its children is that process.
std::vector<std::string> web_process_environment(pid_t program, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            const auto stat = testkit::proc_stat(std::stoi(name));
            if (!stat || stat->name != "WebKitWebProces" || stat->parent != program) continue;
            std::ifstream environ_file(entry.path() / "environ");
            std::vector<std::string> vars;
            for (std::string var; std::getline(environ_file, var, '\0');) vars.push_back(var);
            return vars;
        }
        std::this_thread::sleep_for(50ms);
    }
    return {};
}

TEST(Program, TheWebProcessKeepsWebAssemblyFromTheOptimisingCompiler) {
    TempDir dir;
    Program program(dir.path());
    pid_t pid = program.start();
    ASSERT_GT(pid, 0);
    ASSERT_TRUE(wait_visible(pid, true)) << "no window";
    const auto vars = web_process_environment(pid, 10s);
    ASSERT_FALSE(vars.empty()) << "no web process";
    EXPECT_TRUE(std::ranges::find(vars, std::string("JSC_useOMGJIT=false")) != vars.end());
    ::kill(pid, SIGTERM);
    EXPECT_EQ(wait_exit(pid, 10s), 0);
}

TEST(Program, ClosingQuitsOnlyWhenTheStoredChoiceIsExit) {
    struct Case {
        std::optional<std::string> action;
        bool quits;
    };
    const Case cases[] = {{"exit", true}, {std::nullopt, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action.value_or("<ask>"));
        TempDir dir;
        Program program(dir.path());
        if (c.action) write_prefs(program, *c.action);
        pid_t pid = program.start();
        ASSERT_GT(pid, 0);
        ASSERT_TRUE(wait_visible(pid, true));
        std::this_thread::sleep_for(500ms);
        run_tool("wmctrl -i -c " + visible_window(pid));
        auto code = wait_exit(pid, c.quits ? 10s : 2s);
        if (c.quits) {
            EXPECT_EQ(code, 0);
        } else {
            EXPECT_FALSE(code.has_value());
            EXPECT_TRUE(wait_visible(pid, true, 1s));
            ::kill(pid, SIGTERM);
            EXPECT_EQ(wait_exit(pid, 10s), 0);
        }
    }
}

// Closed from the window manager with the stored choice "exit" while the page's first requests hang on hosts
// that never answer: the close takes the program's one way out, which cancels what waits on a peer, so it ends
// with code 0 well before any time-out, and the databases it had open are whole.
TEST(Program, ClosingTheWindowLeavesAtOnceWhileEveryHostIsSilent) {
    testkit::ClosingHost silent(0, {}, testkit::ClosingHost::Down::Hang);
    const std::vector<std::string> hosts = every_host_at(silent);
    TempDir dir;
    Program program(dir.path(), hosts);
    write_prefs(program, "exit");
    const auto [pid, window, failure] = start_past_the_gate(program, silent);
    ASSERT_TRUE(failure.empty()) << failure;

    run_tool("wmctrl -i -c " + window);
    EXPECT_GT(expect_ended_whole(program, pid), 0u) << "the program opened no state database";
}

// Put away in the tray (a host shows the icon, so the window is hidden, not minimised) with its state open,
// then ended by SIGTERM, Ctrl+C or the closing of the terminal it was started from (SIGHUP): it leaves with
// code 0 and whole databases, however long it has run; the signals are waited for by a thread of the
// program's own, never left to a library's.
TEST(Program, ASignalEndsItWhileTheWindowIsHiddenInTheTray) {
    StandIn watcher(testkit::kStatusNotifierWatcherFlag);
    ASSERT_TRUE(watcher.started());
    ASSERT_TRUE(spin_until([] { return bus_name_owned("org.kde.StatusNotifierWatcher"); }, 20s)) << "the host never came up";
    testkit::ClosingHost silent(0, {}, testkit::ClosingHost::Down::Hang);
    const std::vector<std::string> hosts = every_host_at(silent);
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        TempDir dir;
        Program program(dir.path(), hosts);
        write_prefs(program, "tray");
        const auto [pid, window, failure] = start_past_the_gate(program, silent);
        ASSERT_TRUE(failure.empty()) << failure;
        run_tool("wmctrl -i -c " + window);
        ASSERT_TRUE(wait_visible(pid, false, 10s)) << "the window was not put away";
        EXPECT_FALSE(wait_exit(pid, 500ms).has_value()) << "putting it away ended it";

        ::kill(pid, signal);
        EXPECT_GT(expect_ended_whole(program, pid), 0u) << "the program opened no state database";
    }
}

namespace {

// The id of the menu entry labelled `label` in a dbusmenu layout (u(ia{sv}av)); 0 when there is none.
std::int32_t dbusmenu_entry(GVariant* node, const std::string& label) {
    std::int32_t id = 0;
    GVariant* properties = nullptr;
    GVariant* children = nullptr;
    g_variant_get(node, "(i@a{sv}@av)", &id, &properties, &children);
    std::int32_t found = 0;
    const gchar* text = nullptr;
    if (g_variant_lookup(properties, "label", "&s", &text) && label == text) found = id;
    for (gsize i = 0; !found && i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        found = dbusmenu_entry(child, label);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(properties);
    g_variant_unref(children);
    return found;
}

}  // namespace

// The tray's 退出, chosen in the host's menu while every outside host is silent: the one way out, so the
// program is gone with code 0 and whole databases well before any request's time-out (the goal is 2 s).
TEST(Program, TheTraysQuitLeavesAtOnceWhileEveryHostIsSilent) {
    StandIn watcher(testkit::kStatusNotifierWatcherFlag);
    ASSERT_TRUE(watcher.started());
    ASSERT_TRUE(spin_until([] { return bus_name_owned("org.kde.StatusNotifierWatcher"); }, 20s)) << "the host never came up";
    testkit::ClosingHost silent(0, {}, testkit::ClosingHost::Down::Hang);
    const std::vector<std::string> hosts = every_host_at(silent);
    TempDir dir;
    Program program(dir.path(), hosts);
    const auto [pid, window, failure] = start_past_the_gate(program, silent);
    ASSERT_TRUE(failure.empty()) << failure;
    // The item as the host knows it: "bus-name/object/path", and the menu it exports.
    std::string item;
    ASSERT_TRUE(spin_until([&] {
        GVariant* items = bus_property("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                       "RegisteredStatusNotifierItems");
        if (items && g_variant_n_children(items) > 0) {
            const gchar* first = nullptr;
            g_variant_get_child(items, 0, "&s", &first);
            item = first;
        }
        if (items) g_variant_unref(items);
        return !item.empty();
    }, 20s)) << "the tray item never registered";
    const std::string bus_name = item.substr(0, item.find('/'));
    const std::string item_path = item.substr(item.find('/'));
    GVariant* menu = bus_property(bus_name, item_path, "org.kde.StatusNotifierItem", "Menu");
    ASSERT_NE(menu, nullptr);
    const std::string menu_path = g_variant_get_string(menu, nullptr);
    g_variant_unref(menu);
    GVariant* layout = bus_call(bus_name, menu_path, "com.canonical.dbusmenu", "GetLayout",
                                g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    ASSERT_NE(layout, nullptr);
    GVariant* root = g_variant_get_child_value(layout, 1);
    const std::int32_t quit = dbusmenu_entry(root, "退出");
    g_variant_unref(root);
    g_variant_unref(layout);
    ASSERT_NE(quit, 0) << "no 退出 in the tray's menu";

    const auto asked = std::chrono::steady_clock::now();
    GVariant* clicked = bus_call(bus_name, menu_path, "com.canonical.dbusmenu", "Event",
                                 g_variant_new("(isvu)", quit, "clicked", g_variant_new_int32(0), 0u));
    if (clicked) g_variant_unref(clicked);
    EXPECT_GT(expect_ended_whole(program, pid), 0u) << "the program opened no state database";
    std::printf("[tray quit] gone %lld ms after 退出 was chosen\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count()));
}

// The mean brightness of another program's window as the X server shows it (0–255); none when it cannot be read.
std::optional<double> window_brightness(const std::string& window) {
    GdkDisplay* display = gdk_display_get_default();
    GdkWindow* foreign = gdk_x11_window_foreign_new_for_display(display, std::stoul(window, nullptr, 0));
    if (!foreign) return std::nullopt;
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(foreign, 0, 0, gdk_window_get_width(foreign), gdk_window_get_height(foreign));
    g_object_unref(foreign);
    if (!shot) return std::nullopt;
    const int width = gdk_pixbuf_get_width(shot), height = gdk_pixbuf_get_height(shot);
    const int stride = gdk_pixbuf_get_rowstride(shot), channels = gdk_pixbuf_get_n_channels(shot);
    const guchar* pixels = gdk_pixbuf_read_pixels(shot);
    double sum = 0;
    std::size_t count = 0;
    for (int y = 0; y < height; y += 4)
        for (int x = 0; x < width; x += 4, ++count) {
            const guchar* p = pixels + y * stride + x * channels;
            sum += 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
        }
    g_object_unref(shot);
    return count ? std::optional<double>(sum / static_cast<double>(count)) : std::nullopt;
}

// The close dialog's 退出程序, by the keyboard, while every outside host is silent: the page's way out reaches
// the program through its two commands (the remembered choice, then the quit) and ends it at once.
TEST(Program, TheCloseDialogsExitLeavesAtOnceWhileEveryHostIsSilent) {
    testkit::ClosingHost silent(0, {}, testkit::ClosingHost::Down::Hang);
    const std::vector<std::string> hosts = every_host_at(silent);
    TempDir dir;
    Program program(dir.path(), hosts);
    write_prefs(program, "ask");
    const auto [pid, window, failure] = start_past_the_gate(program, silent);
    ASSERT_TRUE(failure.empty()) << failure;
    // The dialog's mask darkens the whole page: that is when it shows, and takes the keys.
    const auto page = window_brightness(window);
    ASSERT_TRUE(page.has_value());
    run_tool("wmctrl -i -c " + window);
    ASSERT_TRUE(spin_until([&] { return window_brightness(window).value_or(*page) < 0.85 * *page; }, 30s))
        << "the close dialog never showed";
    // It opens on its ✕; 退出程序 is two stops on.
    const auto asked = std::chrono::steady_clock::now();
    run_tool("xdotool windowactivate --sync " + window + " key --clearmodifiers Tab Tab Return");
    EXPECT_GT(expect_ended_whole(program, pid), 0u) << "the program opened no state database";
    std::printf("[close dialog exit] gone %lld ms after 退出程序 was chosen\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked).count()));
}

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == testkit::kStatusNotifierWatcherFlag) return testkit::run_status_notifier_watcher();
    if (argc > 1 && std::string_view(argv[1]) == testkit::kRefusingWatcherFlag) return testkit::run_status_notifier_watcher(1);
    if (argc > 1 && std::string_view(argv[1]) == testkit::kSilentWatcherFlag) return testkit::run_status_notifier_watcher(0, 1);
    if (argc > 1 && std::string_view(argv[1]) == testkit::kXEmbedTrayFlag) return testkit::run_xembed_tray(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    // The page asks for server status and prices as soon as it shows; every host the back end knows, here and
    // in the programs started by the tests, is a local stand-in that answers nothing useful.
    orvelle::testkit::MockServer outside;
    outside.start();
    for (const char* name : kOutsideHosts)
        setenv(("OVL_" + std::string(name) + "_BASE_URL").c_str(), outside.base_url().c_str(), 1);
    // The windows here draw as the program's own does.
    g_drawing_switches = shell::keep_gl_out_of_this_process();
    for (auto& name : shell::keep_web_assembly_at_its_baseline_tier()) g_drawing_switches.push_back(std::move(name));
    if (!gtk_init_check(&argc, &argv)) {
        std::fprintf(stderr, "no display: run these tests through tests/desktop/run_gui.sh\n");
        return 1;
    }
    if (auto icon = shell::install_default_window_icon(); !icon) return 1;
    return RUN_ALL_TESTS();
}
