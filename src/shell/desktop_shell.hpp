#pragma once
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/main_window.hpp"
#include "core/dispatcher.hpp"
#include "shell/scheme_router.hpp"
#include "shell/tray.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _GMainLoop GMainLoop;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitURISchemeRequest WebKitURISchemeRequest;

namespace orvelle::shell {

struct DesktopOptions {
    std::string key;
    // Local storage and the rest of the page's website data; kept between runs.
    std::filesystem::path website_data_dir;
    std::filesystem::path website_cache_dir;
    // Where the tray icon is written as a file for StatusNotifier hosts.
    std::filesystem::path tray_icon_dir;
    // Called at once, on the asking thread, by every request to exit (the page's quit, the close behaviour,
    // the tray, a signal), before the main loop hears of it: the program's one way out starts there.
    std::function<void()> on_exit_request;
};

// The main window "main": a frameless GTK window whose web view shows the embedded front end on the
// orvelle://localhost/ scheme, plus the tray icon. Everything here runs on the thread that built it (the
// UI thread); replies and requests from other threads are handed over through the main loop.
class DesktopShell final : public app::AppHandle, public app::WindowHandle, public WindowOps {
public:
    static constexpr std::string_view kScheme = "orvelle";
    static constexpr std::string_view kOrigin = "orvelle://localhost";

    // Needs gtk_init first. The window shows and the page starts loading, but no request is served before
    // the main loop runs, so setup can register the states in between.
    DesktopShell(core::Dispatcher& dispatcher, const core::SharedStates& states, DesktopOptions options);
    ~DesktopShell() override;
    DesktopShell(const DesktopShell&) = delete;
    DesktopShell& operator=(const DesktopShell&) = delete;

    // The tray icon "main-tray" with its menu, offered to StatusNotifier hosts and XEmbed trays alike.
    Result<void> build_tray();
    // Runs `job` once on this thread after the window is first on the screen and has drawn its first frame;
    // at once (at the next idle) when it already is, and after at most kAfterShownLatest where a window
    // manager holds the window back. For start-up work the first page does not need. A later call replaces a
    // job that has not run yet.
    static constexpr unsigned kAfterShownLatest = 2000;  // ms
    void after_shown(std::function<void()> job);
    // Who shows the tray icon now; Nobody before build_tray.
    TrayHost tray_host() const { return tray_ ? tray_->host() : TrayHost::Nobody; }
    // The X11 window id of the main window; none on other display servers.
    std::optional<std::uint64_t> native_handle() const;

    // Runs the main loop until an exit is requested; returns the exit code.
    int run();
    std::optional<int> exit_code() const { return exit_code_; }

    // app::AppHandle
    app::WindowHandle* get_window(std::string_view label) override;
    bool request_exit(int code) override;
    Result<void> emit(std::string_view event, const Json& payload) override;
    const app::WindowPrefsStore* window_prefs() const override;

    // app::WindowHandle: the main window.
    Result<void> show() override;
    Result<void> unminimize() override;
    Result<void> set_focus() override;
    // Hides the window to the tray; where no host shows the tray icon it minimises instead, so the window can
    // always be found again.
    Result<void> hide() override;

    // WindowOps: the page's title bar.
    Result<Json> window_op(const WindowOp& op) override;

    GtkWindow* window() const;
    WebKitWebView* web_view() const { return view_; }
    // The tray menu's item with this id ("show", "quit"); null before build_tray.
    GtkWidget* tray_menu_item(std::string_view id) const { return tray_ ? tray_->menu_item(id) : nullptr; }
    const Tray* tray() const { return tray_.get(); }

private:
    static void on_scheme_request(WebKitURISchemeRequest* request, void* self);
    void serve(WebKitURISchemeRequest* request);
    bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread_; }
    Result<Json> start_pointer_drag(const WindowOp& op);
    void stop_waiting_until_shown();
    void run_after_shown();

    core::Dispatcher& dispatcher_;
    const core::SharedStates& states_;
    DesktopOptions options_;
    std::unique_ptr<SchemeRouter> router_;
    std::thread::id ui_thread_;

    WebKitWebContext* context_ = nullptr;
    WebKitWebView* view_ = nullptr;
    GtkWidget* window_ = nullptr;
    std::unique_ptr<Tray> tray_;
    GMainLoop* loop_ = nullptr;
    std::optional<int> exit_code_;
    std::function<void()> after_shown_;
    unsigned long map_handler_ = 0;
    unsigned after_shown_idle_ = 0, after_shown_timeout_ = 0;
};

// The fitting engine's WebAssembly stays with the web process's baseline compiler. The optimising one took about
// 45 MB more while it compiled the engine's large functions, held for half a minute, for a calculation that
// takes 5 ms on either. Set where the user has not set it; call before the web view exists. Answers the name
// it set, for forget_environment.
std::vector<std::string> keep_web_assembly_at_its_baseline_tier();

// The web view draws on the CPU (hardware acceleration is off), yet at start GTK and WebKit would each open a
// GL display in this process only to ask it about its GPU, loading the whole GL driver (with Mesa: LLVM, about
// 25 MB and a fifth of the time to a mapped window). Sets the switches that keep it out, where the user has
// not set them; call before gtk_init. Answers the names it set, for forget_environment once the window and
// its web view exist.
std::vector<std::string> keep_gl_out_of_this_process();
// Takes these variables out of the environment again, so programs started later (a browser through
// xdg-open) do not inherit them.
void forget_environment(const std::vector<std::string>& names);

// The window's icon, drawn at start: the program carries no image files of its own outside the front end.
// Fails only when no default icon could be set.
Result<void> install_default_window_icon();

}  // namespace orvelle::shell
