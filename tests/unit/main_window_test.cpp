/*
 * Checks how the main window, tray icon, tray menu and close request are handled, by comparing the
 * ordered list of requests the handlers make. One fake plays both the application and its window,
 * so calls on either land in a single log. Its flags let the window be absent, a window step fail
 * or an exit request go undelivered. Each case builds a new fake, so no calls carry over.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/main_window.hpp"
#include "app/window_prefs.hpp"
#include "temp_dir.hpp"

using namespace orvelle;
using app::MouseButton;
using app::MouseButtonState;
using app::TrayIconEvent;

namespace {

// Records every request the handlers make, in order.
struct FakeApp : app::AppHandle, app::WindowHandle {
    std::vector<std::string> calls;
    bool has_window = true;
    bool window_fails = false;
    bool exit_deliverable = true;
    // Null unless a test sets it, which is how unregistered preferences are played.
    std::unique_ptr<app::WindowPrefsStore> prefs;

    // Logs the name before failing, so a step that fails still shows in calls.
    Result<void> step(const std::string& name) {
        calls.push_back(name);
        if (window_fails) return Err("failed: " + name);
        return {};
    }
    // Returns the fake itself as the window, and just for the label main; the lookup is logged
    // even when nothing is found.
    app::WindowHandle* get_window(std::string_view label) override {
        calls.push_back("get " + std::string(label));
        return has_window && label == "main" ? this : nullptr;
    }
    // A false answer makes the quit handler end the process itself, which the death test relies
    // on.
    bool request_exit(int code) override {
        calls.push_back("exit " + std::to_string(code));
        return exit_deliverable;
    }
    Result<void> emit(std::string_view event, const Json& payload) override {
        // A null payload dumps as null, which gives the log entry "emit close-requested null".
        calls.push_back("emit " + std::string(event) + " " + payload.dump());
        return {};
    }
    // Not logged, so reading the preferences does not show in the expected call lists.
    const app::WindowPrefsStore* window_prefs() const override { return prefs.get(); }
    Result<void> show() override { return step("show"); }
    Result<void> unminimize() override { return step("unminimize"); }
    Result<void> set_focus() override { return step("focus"); }
    Result<void> hide() override { return step("hide"); }
};

// Order matters: the window is looked up once, then shown, restored and focused.
const std::vector<std::string> kShown = {"get main", "show", "unminimize", "focus"};

}  // namespace

TEST(ShowMainWindow, ShowsRestoresAndFocusesEvenWhenAStepFails) {
    for (bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "every step fails" : "every step works");
        FakeApp app;
        app.window_fails = fails;
        app::show_main_window(app);
        EXPECT_EQ(app.calls, kShown);
    }
}

TEST(ShowMainWindow, DoesNothingWithoutTheWindow) {
    FakeApp app;
    app.has_window = false;
    app::show_main_window(app);
    EXPECT_EQ(app.calls, std::vector<std::string>{"get main"});
}

TEST(SecondStart, BringsTheWindowBackWhateverItsArguments) {
    FakeApp app;
    app::on_second_instance(app, {"--serve", "舰船"}, "/tmp");
    EXPECT_EQ(app.calls, kShown);
}

TEST(TrayIcon, OnlyTheReleaseOfALeftClickShowsTheWindow) {
    struct Case {
        std::string name;
        TrayIconEvent event;
        bool shows;
    };
    using Kind = TrayIconEvent::Kind;
    // The kinds other than Click carry the left button and Up as well, so the kind alone must rule
    // them out.
    const Case cases[] = {
        {"left release", {Kind::Click, MouseButton::Left, MouseButtonState::Up}, true},
        {"left press", {Kind::Click, MouseButton::Left, MouseButtonState::Down}, false},
        {"right release", {Kind::Click, MouseButton::Right, MouseButtonState::Up}, false},
        {"right press", {Kind::Click, MouseButton::Right, MouseButtonState::Down}, false},
        {"middle release", {Kind::Click, MouseButton::Middle, MouseButtonState::Up}, false},
        {"double click", {Kind::DoubleClick, MouseButton::Left, MouseButtonState::Up}, false},
        {"hover", {Kind::Enter, MouseButton::Left, MouseButtonState::Up}, false},
        {"move", {Kind::Move, MouseButton::Left, MouseButtonState::Up}, false},
        {"leave", {Kind::Leave, MouseButton::Left, MouseButtonState::Up}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeApp app;
        app::on_tray_icon_event(app, c.event);
        EXPECT_EQ(app.calls, c.shows ? kShown : std::vector<std::string>{});
    }
}

TEST(TrayMenu, ShowsOrQuitsByItemId) {
    struct Case {
        std::string id;
        std::vector<std::string> calls;
    };
    // Ids are compared exactly, so Show with a capital does nothing.
    const Case cases[] = {
        {"show", kShown},
        {"quit", {"exit 0"}},
        {"Show", {}},
        {"hide", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        FakeApp app;
        app::on_tray_menu_event(app, {c.id});
        EXPECT_EQ(app.calls, c.calls);
    }
}

TEST(TrayMenuDeathTest, QuitEndsTheProcessWithZeroWhenTheLoopCannotBeAsked) {
    // The block runs in a child process. If the handler returned, the exit with 3 would fail the
    // check for 0.
    EXPECT_EXIT(
        {
            FakeApp app;
            app.exit_deliverable = false;
            app::on_tray_menu_event(app, {"quit"});
            std::exit(3);  // not reached when the handler ends the process itself
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(CloseRequest, FollowsTheStoredActionAndNeverLetsTheWindowClose) {
    struct Case {
        std::optional<std::string> action;
        std::vector<std::string> calls;
    };
    // The page is told first, then the window is focused. A missing or unknown stored action ends
    // here, and so does Exit, since the match is exact.
    const std::vector<std::string> asks = {"emit close-requested null", "get main", "focus"};
    const Case cases[] = {
        {"exit", {"exit 0"}},
        {"tray", {"get main", "hide"}},
        {std::nullopt, asks},
        {"Exit", asks},
        {"minimize", asks},
        {"", asks},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action.value_or("<none>"));
        FakeApp app;
        app.prefs = std::make_unique<app::WindowPrefsStore>("unused.json", app::WindowPrefs{c.action});
        // True means the handler has taken over the close request, so the window is not closed by
        // it; this holds for each stored action, exit included.
        EXPECT_TRUE(app::on_main_window_event(app, "main", app::WindowEvent::CloseRequested));
        EXPECT_EQ(app.calls, c.calls);
    }
}

TEST(CloseRequest, AsksThePageWhenNoPreferencesAreRegistered) {
    FakeApp app;
    EXPECT_TRUE(app::on_main_window_event(app, "main", app::WindowEvent::CloseRequested));
    EXPECT_EQ(app.calls, (std::vector<std::string>{"emit close-requested null", "get main", "focus"}));
}

TEST(CloseRequest, LeavesOtherWindowsAndEventsAlone) {
    struct Case {
        std::string label;
        app::WindowEvent event;
    };
    const Case cases[] = {{"settings", app::WindowEvent::CloseRequested}, {"main", app::WindowEvent::Other}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        FakeApp app;
        // With exit stored, a handler that wrongly acted on the other window or event would log
        // "exit 0" and fail the empty check.
        app.prefs = std::make_unique<app::WindowPrefsStore>("unused.json", app::WindowPrefs{"exit"});
        EXPECT_FALSE(app::on_main_window_event(app, c.label, c.event));
        EXPECT_TRUE(app.calls.empty());
    }
}
