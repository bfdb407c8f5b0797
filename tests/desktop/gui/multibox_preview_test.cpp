// Live previews on a virtual display with openbox, against stand-in clients and a stand-in main window
// (run through run_gui.sh). The preview thread runs once for the whole process, as in the program.
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "multibox/preview/layout.hpp"
#include "multibox/preview/preview_thread.hpp"
#include "multibox/threads.hpp"
#include "multibox/x11/game_windows.hpp"
#include "standin.hpp"

namespace orvelle::multibox {
namespace {

using preview::PreviewInfo;
using testkit::StandIn;
namespace fs = std::filesystem;

// One preview thread serves every test in the process, and the tests steer it through a
// configuration shared under a lock. A test edits the configuration, asks for refresh passes and
// waits for them, then compares the thread's own statistics with what the X server and the saved
// JSON show. The thread and the window manager work in their own time, so checks that depend on
// them are polled. The configuration is reset around each test, but the main window, once made,
// stays, so the two tests that need its absence come first.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // One last try after the deadline, so a condition that came true during the final sleep still
    // counts.
    return pred();
}

// The test's own connection to the display named in the environment, using its first screen.
// Replies from xcb are allocated for the caller, so every helper here frees what it receives.
struct Display {
    xcb_connection_t* c = nullptr;
    xcb_screen_t* screen = nullptr;
    Display() {
        c = xcb_connect(nullptr, nullptr);
        screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    }
    ~Display() { xcb_disconnect(c); }
    xcb_atom_t atom(const char* name) {
        // The 0 asks the server to create the atom if it does not exist yet. If no reply comes,
        // the result is 0, which is no atom.
        auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
        xcb_atom_t a = r ? r->atom : 0;
        std::free(r);
        return a;
    }
};

// Connects on first use; all helpers then share the connection until the process ends, which also
// keeps the main window made on it alive.
Display& display() {
    static Display d;
    return d;
}

// The screen's colour at a point, as 0xRRGGBB.
std::uint32_t pixel(int x, int y) {
    auto& d = display();
    // Read from the root window, so this is what the screen shows at the point, whichever window
    // drew it. A point outside the screen gives no reply.
    auto* img = xcb_get_image_reply(
        d.c, xcb_get_image(d.c, XCB_IMAGE_FORMAT_Z_PIXMAP, d.screen->root, x, y, 1, 1, 0xFFFFFFFF), nullptr);
    std::uint32_t v = 0;
    // Expects four bytes per pixel. Without a picture the value stays 0, black, which none of the
    // three colour tests below accepts.
    if (img && xcb_get_image_data_length(img) >= 4) std::memcpy(&v, xcb_get_image_data(img), 4);
    std::free(img);
    // Drops the top byte, which carries no colour, so results can be compared with constants such
    // as 0x0a0e14.
    return v & 0xFFFFFF;
}

int red(std::uint32_t p) { return (p >> 16) & 0xFF; }
int green(std::uint32_t p) { return (p >> 8) & 0xFF; }
int blue(std::uint32_t p) { return p & 0xFF; }
// The margins allow for colours changed a little by scaling. The three tests exclude each other,
// and the placeholder's 0x0a0e14 (10, 14, 20) passes none of them.
bool reddish(std::uint32_t p) { return red(p) > 180 && green(p) < 70 && blue(p) < 70; }
bool greenish(std::uint32_t p) { return green(p) > 180 && red(p) < 70 && blue(p) < 70; }
bool bluish(std::uint32_t p) { return blue(p) > 180 && red(p) < 70 && green(p) < 70; }

// A window's own geometry is relative to its parent, which may be a window manager's frame, so the
// origin is translated to the root. Right and bottom are exclusive: 100 px wide at 2444 ends at
// 2544. The result is empty once the window is gone, which the tests use as proof that it was
// destroyed.
std::optional<preview::Rect> outer(std::uint64_t window) {
    auto& d = display();
    auto w = static_cast<xcb_window_t>(window);
    auto* g = xcb_get_geometry_reply(d.c, xcb_get_geometry(d.c, w), nullptr);
    auto* t = xcb_translate_coordinates_reply(d.c, xcb_translate_coordinates(d.c, w, d.screen->root, 0, 0), nullptr);
    std::optional<preview::Rect> out;
    if (g && t) out = preview::Rect{t->dst_x, t->dst_y, t->dst_x + g->width, t->dst_y + g->height};
    std::free(g);
    std::free(t);
    return out;
}

// The preview's outer rectangle once it stands where the program put it. Just after its map the window
// manager still holds it in a frame at the screen's corner, so a place read then is not where it shows.
std::optional<preview::Rect> placed(std::uint64_t window) {
    std::optional<preview::Rect> at;
    eventually([&] {
        // Compares the place the thread recorded with the one the server reports and accepts it
        // only when they agree. If they do not within the time limit, the result is empty.
        for (const auto& e : preview::preview_rects())
            if (e.window == window && outer(window) == e.rect) at = e.rect;
        return at.has_value();
    });
    return at;
}

// PNG stores numbers with the highest byte first, so 400 (0x190) becomes 00 00 01 90.
void put_u32(std::vector<unsigned char>& out, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(v >> shift));
}

// The length counts the data alone, while the checksum covers the type and the data. An empty IEND
// therefore has length 0 but still a checksum over its four letters.
void put_chunk(std::vector<unsigned char>& out, const char* type, const std::vector<unsigned char>& data) {
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    std::vector<unsigned char> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    put_u32(out, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

// Keeps a picture of part of the screen in the build folder as a PNG, for a person to look at.
void screenshot(const std::string& name, preview::Rect area = {1900, 0, 2560, 400}) {
    auto& d = display();
    // Right and bottom are exclusive, so the default area is 660 by 400 px.
    const int W = area.width(), H = area.height();
    auto* img = xcb_get_image_reply(d.c,
                                    xcb_get_image(d.c, XCB_IMAGE_FORMAT_Z_PIXMAP, d.screen->root, area.left, area.top,
                                                  W, H, 0xFFFFFFFF),
                                    nullptr);
    // An area reaching past the screen gives no picture. That is passed over in silence, since the
    // pictures are for people and no test depends on them.
    if (!img) return;
    const auto* px = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(img));
    std::vector<unsigned char> raw;
    for (int y = 0; y < H; ++y) {
        // Every PNG row starts with a byte naming its filter, so a 660 px row takes 1 + 3 × 660 =
        // 1981 bytes.
        raw.push_back(0);  // no filter
        for (int x = 0; x < W; ++x) {
            // Indexing by W relies on 32-bit pixels, whose rows have no padding between them.
            std::uint32_t v = px[y * W + x];
            raw.push_back(red(v));
            raw.push_back(green(v));
            raw.push_back(blue(v));
        }
    }
    // The pixel pointer reads inside this reply, so it can be freed only after the loop.
    std::free(img);
    // The bound is the worst case. The compression call then overwrites it with the real length,
    // and the buffer is cut to that; otherwise the chunk would end in stray zeros.
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<unsigned char> packed(packed_size);
    compress(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()));
    packed.resize(packed_size);
    std::vector<unsigned char> png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    std::vector<unsigned char> header;
    put_u32(header, static_cast<std::uint32_t>(W));
    put_u32(header, static_cast<std::uint32_t>(H));
    header.insert(header.end(), {8, 2, 0, 0, 0});  // 8-bit RGB
    put_chunk(png, "IHDR", header);
    put_chunk(png, "IDAT", packed);
    put_chunk(png, "IEND", {});
    fs::path dir = ORVELLE_GUI_ARTIFACTS;
    fs::create_directories(dir);
    std::ofstream(dir / (name + ".png"), std::ios::binary).write(reinterpret_cast<const char*>(png.data()), png.size());
}

// The program's main window as the preview thread looks for it: a top-level window of this process with
// the desktop shell's class.
xcb_window_t make_main_window() {
    auto& d = display();
    xcb_window_t w = xcb_generate_id(d.c);
    xcb_create_window(d.c, XCB_COPY_FROM_PARENT, w, d.screen->root, 200, 600, 400, 300, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      d.screen->root_visual, 0, nullptr);
    const std::string klass = "com.orvelle.desktop";
    // WM_CLASS holds two strings, each ended by a zero byte. Joining them as std::string keeps
    // those zeros in the size: 19 + 1 + 7 + 1 = 28 bytes.
    const std::string wm_class = klass + '\0' + "Orvelle" + '\0';
    xcb_change_property(d.c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, wm_class.size(),
                        wm_class.data());
    const char* title = "Orvelle";
    xcb_change_property(d.c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 7, title);
    const auto pid = static_cast<std::uint32_t>(::getpid());
    xcb_change_property(d.c, XCB_PROP_MODE_REPLACE, w, d.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1, &pid);
    xcb_map_window(d.c, w);
    // Requests wait in the connection's buffer; without the flush the server might not hear of the
    // window while the test is already waiting for it.
    xcb_flush(d.c);
    return w;
}

class Previews : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        // The process id keeps runs apart that go on at the same time, such as the one on the
        // display without compositing.
        dir_ = fs::temp_directory_path() / ("ovl-previews-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        state_ = std::make_shared<MultiboxState>(make_multibox_state(MultiboxConfig{}, dir_ / "multibox.json"));
        start_preview_thread(state_->config, state_->config_path);
        // No test may ask for a refresh before the thread has published its control window.
        ASSERT_TRUE(eventually([] { return preview_control_window().load() != 0; }));
    }
    static void TearDownTestSuite() {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }

protected:
    void SetUp() override {
        // The first tests run before the main window exists.
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // The main window cannot be taken away again for a later test, so these two have to stay
        // the first in the file, as gtest runs tests in the order they are written unless told
        // otherwise.
        if (name != kWithoutMainWindow && name != kServeMode) ensure_main_window();
        change([](MultiboxConfig& c) { c = MultiboxConfig{}; });
        pass();
        // Previews left from an earlier test would change the counts and the cascade slots, so a
        // test does not begin until they are gone.
        ASSERT_TRUE(previews().empty());
    }
    void TearDown() override {
        change([](MultiboxConfig& c) { c = MultiboxConfig{}; });
        pass();
    }

    // Both constants must match the names of their tests exactly. After a rename on one side only,
    // SetUp would create the main window and the test would no longer check its absence.
    static constexpr const char* kWithoutMainWindow = "NothingWithoutTheMainWindowThenFoundByItsClass";
    static constexpr const char* kServeMode = "AProgramWithoutAWindowOfItsOwnShowsThemAtOnce";
    static xcb_window_t ensure_main_window() {
        static xcb_window_t main = 0;
        if (!main) main = make_main_window();
        return main;
    }

    // The whole edit happens under one lock, so a reader that takes the same lock cannot see a new
    // width with the old height.
    static void change(const std::function<void(MultiboxConfig&)>& edit) {
        std::lock_guard lock(state_->config->mutex);
        edit(state_->config->value);
    }
    // Returns a copy. Looking up a missing key with [] on it adds an entry to the copy only, not
    // to the shared configuration.
    static MultiboxConfig config() {
        std::lock_guard lock(state_->config->mutex);
        return state_->config->value;
    }

    // Two whole passes after now, each asked for at once.
    static void pass() {
        // The first pass counted may have begun before the test's change and missed it. The second
        // begins after the first has ended, so it has seen the change.
        for (int i = 0; i < 2; ++i) {
            // Read before the request is posted; read afterwards, it could already include the
            // requested pass, and the wait would run on for another.
            auto before = preview::preview_stats().passes;
            ASSERT_TRUE(post_refresh(RefreshTarget::PreviewThread));
            ASSERT_TRUE(eventually([&] { return preview::preview_stats().passes > before; }));
        }
    }

    static std::vector<PreviewInfo> previews() { return preview::preview_stats().previews; }
    // The result is a snapshot. A test that waits for a state to change has to call this again, as
    // an older copy keeps its old values.
    static std::optional<PreviewInfo> preview_of(const std::string& key) {
        for (auto& p : previews())
            if (p.key == key) return p;
        return std::nullopt;
    }

    static void wait_listed(const StandIn& s) {
        for (auto id : s.windows())
            ASSERT_TRUE(eventually([&] {
                auto all = x11::enumerate_game_windows(false);
                return std::any_of(all.begin(), all.end(), [&](const auto& g) { return g.hwnd == id; });
            })) << "window " << id;
    }

    static void enable() {
        change([](MultiboxConfig& c) { c.previewsEnabled = true; });
        pass();
    }

    static nlohmann::json saved_file() {
        // Parsing without exceptions turns a missing or half-written file into a value that is not
        // an object. Callers that poll check for that and try again.
        std::ifstream in(dir_ / "multibox.json");
        return nlohmann::json::parse(in, nullptr, false);
    }

    // Waits until the preview's centre shows a colour that `test` accepts.
    static bool shows(const std::string& key, const std::function<bool(std::uint32_t)>& test) {
        // The preview and its place are looked up anew on each try, because it may be moved or
        // replaced meanwhile. For a preview at (2444, 136) of 100 × 30 px, the point read is
        // (2494, 151).
        return eventually([&] {
            auto p = preview_of(key);
            if (!p) return false;
            auto r = outer(p->window);
            return r && test(pixel((r->left + r->right) / 2, (r->top + r->bottom) / 2));
        });
    }

    static inline fs::path dir_;
    static inline std::shared_ptr<MultiboxState> state_;
};

// Serve mode: the page is in a browser, and no window of the program will ever come to wait for.
TEST_F(Previews, AProgramWithoutAWindowOfItsOwnShowsThemAtOnce) {
    StandIn a({"--title", "EVE - 甲", "--color", "ff0000"});
    wait_listed(a);
    // Sets the flag back when the test ends, also when a failed ASSERT leaves it early; later
    // tests expect the thread to wait for a main window.
    struct Expected {
        ~Expected() { main_window_expected().store(true); }
    } restore;
    main_window_expected().store(false);
    enable();
    ASSERT_TRUE(eventually([] { return previews().size() == 1; }));
    EXPECT_TRUE(shows("甲", reddish));
    // The previews came up although no main window was found, so the flag alone allowed them.
    EXPECT_EQ(preview::found_main_window().load(), 0u);
    change([](MultiboxConfig& c) { c.previewsEnabled = false; });
    pass();
    EXPECT_TRUE(previews().empty());
}

TEST_F(Previews, NothingWithoutTheMainWindowThenFoundByItsClass) {
    StandIn a({"--title", "EVE - 甲"});
    wait_listed(a);
    enable();
    pass();
    // The client is listed and previews are switched on, so the missing main window is the one
    // thing holding them back.
    EXPECT_TRUE(previews().empty());
    EXPECT_EQ(preview::found_main_window().load(), 0u);
    // A window of another class of this process does not count.
    auto& d = display();
    xcb_window_t other = xcb_generate_id(d.c);
    xcb_create_window(d.c, XCB_COPY_FROM_PARENT, other, d.screen->root, 0, 0, 50, 50, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      d.screen->root_visual, 0, nullptr);
    const std::string wm_class = std::string("orvelle") + '\0' + "OrvelleTool" + '\0';
    xcb_change_property(d.c, XCB_PROP_MODE_REPLACE, other, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, wm_class.size(),
                        wm_class.data());
    xcb_map_window(d.c, other);
    xcb_flush(d.c);
    // Handing the window over directly does not help either: it belongs to this process, but its
    // class is not the desktop shell's.
    set_given_main_window(other);
    pass();
    EXPECT_TRUE(previews().empty());
    // Withdrawn before the window is destroyed, so the thread is not left holding the id of a dead
    // window.
    set_given_main_window(0);
    xcb_destroy_window(d.c, other);

    xcb_window_t main = ensure_main_window();
    // Asks for new passes on every try, as the window has only just been mapped and a first pass
    // may come too early to find it.
    ASSERT_TRUE(eventually([&] {
        pass();
        return previews().size() == 1;
    }));
    EXPECT_EQ(preview::found_main_window().load(), main);
}

bool has_compositing() {
    auto& d = display();
    auto* r = xcb_query_extension_reply(d.c, xcb_query_extension(d.c, 9, "Composite"), nullptr);
    bool present = r && r->present;
    std::free(r);
    return present;
}

// Runs on its own virtual display without the extension (ctest multibox_previews_without_compositing).
TEST_F(Previews, WithoutCompositingThePreviewSaysSo) {
    if (has_compositing()) GTEST_SKIP() << "this display composes; the test runs on one without compositing";
    StandIn a({"--title", "EVE - 甲", "--color", "ff0000"});
    wait_listed(a);
    change([](MultiboxConfig& c) { c.previews["甲"] = {1000, 500, 420, 60, false}; });
    enable();
    // The failure shows up only once the thread has tried to take the client's picture, so it is
    // waited for.
    ASSERT_TRUE(eventually([] {
        auto p = preview_of("甲");
        return p && p->thumbnail_failed;
    }));
    auto p = *preview_of("甲");
    ASSERT_TRUE(eventually([&] { return outer(p.window) == preview::Rect{1000, 500, 1420, 560}; }));
    // The dark placeholder, with light text about where the halfway line is, and nothing of the client's red.
    EXPECT_TRUE(eventually([&] { return pixel(1002, 502) == 0x0a0e14; }));
    // Counts over the rows 520 to 539, around the middle of a preview that spans 500 to 560. A
    // light pixel needs both red and green above 90, so the client's pure red would not pass as
    // text.
    int light = 0, reds = 0;
    for (int x = 1000; x < 1420; ++x)
        for (int y = 520; y < 540; ++y) {
            auto v = pixel(x, y);
            light += red(v) > 90 && green(v) > 90;
            reds += reddish(v);
        }
    EXPECT_GT(light, 50);
    EXPECT_EQ(reds, 0);
    screenshot("previews-no-compositing", {900, 450, 1500, 650});
}

TEST_F(Previews, OpenAtCascadePositionsAndShowTheClientsPictures) {
    StandIn a({"--title", "EVE - 甲", "--color", "ff0000"});
    StandIn b({"--title", "EVE - 乙", "--color", "00ff00"});
    StandIn c({"--title", "EVE - 丙", "--color", "0000ff"});
    wait_listed(a);
    wait_listed(b);
    wait_listed(c);
    enable();
    ASSERT_TRUE(eventually([] { return previews().size() == 3; }));
    // Handed out in the order of the names: 丙, 乙, 甲. The screen is 2560 wide, so 2560 − 100 − 16.
    const std::pair<const char*, preview::Point> expected[] = {
        {"丙", {2444, 60}}, {"乙", {2444, 98}}, {"甲", {2444, 136}}};
    // Each slot lies 38 px below the one before, the preview's 30 px and a gap of 8: 60, 98, 136.
    for (const auto& [key, at] : expected) {
        SCOPED_TRACE(key);
        auto p = preview_of(key);
        ASSERT_TRUE(p);
        ASSERT_TRUE(eventually([&] {
            auto r = outer(p->window);
            return r && r->left == at.x && r->top == at.y && r->width() == 100 && r->height() == 30;
        }));
    }
    EXPECT_TRUE(shows("甲", reddish));
    EXPECT_TRUE(shows("乙", greenish));
    EXPECT_TRUE(shows("丙", bluish));
    screenshot("previews-cascade");
}

TEST_F(Previews, NeverListThemselvesAndNeverTakeTheFocus) {
    StandIn a({"--title", "EVE - 甲", "--color", "ff0000"});
    wait_listed(a);
    enable();
    ASSERT_TRUE(eventually([] { return previews().size() == 1; }));
    auto p = *preview_of("甲");
    // Checked with both values of the listing's flag, so that neither way of listing offers a
    // preview as a client, which would then get a preview of its own.
    for (bool debug : {false, true}) {
        auto all = x11::enumerate_game_windows(debug);
        EXPECT_FALSE(std::any_of(all.begin(), all.end(), [&](const auto& g) { return g.hwnd == p.window; }));
    }
    auto& d = display();
    auto* focus = xcb_get_input_focus_reply(d.c, xcb_get_input_focus(d.c), nullptr);
    ASSERT_TRUE(focus);
    EXPECT_NE(focus->focus, p.window);
    std::free(focus);
}

TEST_F(Previews, HidingRemovesAPreviewAndResetBringsItBackAtItsCascadePosition) {
    StandIn a({"--title", "EVE - 甲", "--color", "ff0000"});
    wait_listed(a);
    change([](MultiboxConfig& c) { c.previews["甲"] = {300, 300, 120, 40, false}; });
    enable();
    ASSERT_TRUE(eventually([] { return preview_of("甲").has_value(); }));
    ASSERT_TRUE(eventually([&] { return outer(preview_of("甲")->window) == preview::Rect{300, 300, 420, 340}; }));

    // Previews as a whole stay switched on and the client keeps running, so the hidden set alone
    // must remove this one.
    change([](MultiboxConfig& c) { c.hiddenPreviews.insert("甲"); });
    pass();
    EXPECT_FALSE(preview_of("甲"));

    // What the reset command does: no hidden previews, no saved placements.
    change([](MultiboxConfig& c) {
        c.hiddenPreviews.clear();
        c.previews.clear();
    });
    pass();
    ASSERT_TRUE(preview_of("甲"));
    // With its saved place (300, 300) cleared, the only preview gets the cascade's first slot at
    // the default 100 × 30 px.
    EXPECT_TRUE(eventually([&] { return outer(preview_of("甲")->window) == preview::Rect{2444, 60, 2544, 90}; }));
}

TEST_F(Previews, ARestartedClientGetsANewPreviewAtItsSavedPlacement) {
    auto first = std::make_unique<StandIn>(std::vector<std::string>{"--title", "EVE - 甲", "--color", "ff0000"});
    wait_listed(*first);
    enable();
    ASSERT_TRUE(eventually([] { return preview_of("甲").has_value(); }));
    const auto old = *preview_of("甲");
    // Saved while the first preview is still open elsewhere, so a second one at (500, 400) must
    // have read the saved place and not copied its predecessor's.
    change([](MultiboxConfig& c) { c.previews["甲"] = {500, 400, 150, 50, false}; });
    // The first client goes before the second starts; otherwise two clients would share one
    // character for a while.
    first.reset();
    StandIn second({"--title", "EVE - 甲", "--color", "00ff00"});
    wait_listed(second);
    pass();
    ASSERT_TRUE(eventually([&] {
        auto p = preview_of("甲");
        // The key is the same for both clients, so only the client's window id tells the new
        // preview from the old one.
        return p && p->client == second.window();
    }));
    auto now = *preview_of("甲");
    EXPECT_NE(now.window, old.window);
    EXPECT_FALSE(outer(old.window)) << "the old preview is destroyed";
    EXPECT_TRUE(eventually([&] { return outer(now.window) == preview::Rect{500, 400, 650, 450}; }));
    EXPECT_TRUE(shows("甲", greenish));
}

// Strict comparisons let rectangles touch: one ending at 2444 and one starting there do not
// overlap.
bool overlap(const preview::Rect& a, const preview::Rect& b) {
    return std::max(a.left, b.left) < std::min(a.right, b.right) && std::max(a.top, b.top) < std::min(a.bottom, b.bottom);
}

// After a restart two previews open at their saved places, one a few pixels off the cascade's second slot; a
// third client, new, takes the first slot neither covers.
TEST_F(Previews, ANewClientsPreviewOpensWhereNoSavedPreviewIs) {
    StandIn clients({"--title", "EVE - 甲", "--title", "EVE - 乙", "--title", "EVE - 丙"});
    wait_listed(clients);
    // The second slot would be (2444, 98) to (2544, 128). 乙, saved at (2436, 92) to (2536, 122),
    // covers most of it, so 丙 has to go on to the third slot at 136, although its name sorts
    // first.
    change([](MultiboxConfig& c) {
        c.previews["甲"] = {2444, 60, 100, 30, false};
        c.previews["乙"] = {2436, 92, 100, 30, false};
    });
    enable();
    ASSERT_TRUE(eventually([] { return previews().size() == 3; }));
    const std::map<std::string, preview::Rect> expected{
        {"甲", {2444, 60, 2544, 90}}, {"乙", {2436, 92, 2536, 122}}, {"丙", {2444, 136, 2544, 166}}};
    for (const auto& [key, rect] : expected) {
        SCOPED_TRACE(key);
        auto p = preview_of(key);
        ASSERT_TRUE(p);
        EXPECT_TRUE(eventually([&] { return outer(p->window) == rect; }))
            << "at " << outer(p->window)->left << "," << outer(p->window)->top;
    }
    auto shown = previews();
    // Starting j after i compares each pair once and no preview with itself.
    for (std::size_t i = 0; i < shown.size(); ++i)
        for (std::size_t j = i + 1; j < shown.size(); ++j)
            EXPECT_FALSE(overlap(*outer(shown[i].window), *outer(shown[j].window))) << shown[i].key << " / " << shown[j].key;
    screenshot("previews-new-beside-saved");
}

// 甲's place was saved in an earlier session and its client is not running yet: 戊's new preview leaves that
// place free, and when 甲 starts both previews show, neither on top of the other.
TEST_F(Previews, ANewPreviewNeverTakesThePlaceSavedForAClientNotRunning) {
    // Saved before 戊 gets its preview, although no client of 甲 runs. The first slot then counts as
    // taken, and 戊 goes to the second, 38 px lower.
    change([](MultiboxConfig& c) { c.previews["甲"] = {2444, 60, 100, 30, false}; });
    StandIn epsilon({"--title", "EVE - 戊", "--color", "00ff00"});
    wait_listed(epsilon);
    enable();
    ASSERT_TRUE(eventually([] { return preview_of("戊").has_value(); }));
    const auto e = *preview_of("戊");
    EXPECT_TRUE(eventually([&] { return outer(e.window) == preview::Rect{2444, 98, 2544, 128}; }))
        << "at " << outer(e.window)->left << "," << outer(e.window)->top;

    StandIn alpha({"--title", "EVE - 甲", "--color", "ff0000"});
    wait_listed(alpha);
    ASSERT_TRUE(eventually([] {
        pass();
        return preview_of("甲").has_value();
    }));
    const auto a = *preview_of("甲");
    EXPECT_TRUE(eventually([&] { return outer(a.window) == preview::Rect{2444, 60, 2544, 90}; }));
    EXPECT_FALSE(overlap(*outer(a.window), *outer(e.window)));
    EXPECT_TRUE(shows("甲", reddish));
    EXPECT_TRUE(shows("戊", greenish));
    screenshot("previews-saved-place-kept", {2300, 0, 2560, 200});
}

// Placements saved on monitors since unplugged, or on a larger screen: each preview opens with a usable part
// on the screen (40 px each way, all of a lower one), and what was saved stays as it was.
TEST_F(Previews, PlacementsOffEveryMonitorAreShownInsideAndStaySaved) {
    StandIn clients({"--title", "EVE - 甲", "--title", "EVE - 乙", "--title", "EVE - 丙", "--title", "EVE - 丁"});
    wait_listed(clients);
    // 丁 starts on the screen but shows only 2560 − 2540 = 20 px of its 5000, which is less than
    // the 40 required, so it must be moved as well.
    const std::map<std::string, Placement> saved{{"甲", {100000, 500, 100, 30, false}},
                                                 {"乙", {-70000, 300, 120, 40, false}},
                                                 {"丙", {200, 100000, 100, 30, false}},
                                                 {"丁", {2540, 600, 5000, 30, false}}};
    change([&](MultiboxConfig& c) { c.previews = saved; });
    // An earlier test may have written this file. It is removed so that finding it at the end
    // would prove a save during this test.
    fs::remove(dir_ / "multibox.json");
    enable();
    ASSERT_TRUE(eventually([] { return previews().size() == 4; }));
    const preview::Rect screen{0, 0, 2560, 1440};
    for (const auto& p : previews()) {
        SCOPED_TRACE(p.key);
        EXPECT_TRUE(eventually([&] {
            auto r = outer(p.window);
            if (!r) return false;
            const int seen_w = std::min(r->right, screen.right) - std::max(r->left, screen.left);
            const int seen_h = std::min(r->bottom, screen.bottom) - std::max(r->top, screen.top);
            // A preview lower than 40 px must be visible in full: 30 px of height needs all 30.
            // For a window wholly off the screen the visible size is negative or zero, so the
            // check fails.
            return seen_w >= std::min(40, r->width()) && seen_h >= std::min(40, r->height());
        })) << "at " << outer(p.window)->left << "," << outer(p.window)->top << " " << outer(p.window)->width() << "x"
            << outer(p.window)->height();
    }
    // Each one moves only as far as it must and keeps its size: 2560 − 100 = 2460 on the right, 0
    // on the left, 1440 − 30 = 1410 at the bottom.
    EXPECT_TRUE(eventually([] { return outer(preview_of("甲")->window) == preview::Rect{2460, 500, 2560, 530}; }));
    EXPECT_TRUE(eventually([] { return outer(preview_of("乙")->window) == preview::Rect{0, 300, 120, 340}; }));
    EXPECT_TRUE(eventually([] { return outer(preview_of("丙")->window) == preview::Rect{200, 1410, 300, 1440}; }));
    pass();
    // The corrected places are for showing only. Were they written back, the user's layout would
    // be lost when the monitor is plugged in again.
    EXPECT_EQ(config().previews, saved);
    EXPECT_FALSE(fs::exists(dir_ / "multibox.json")) << "showing a preview saved nothing";
    screenshot("previews-brought-inside", {0, 0, 2560, 1440});
}

// At the default 100 px the frozen text is drawn whole, inside the preview, never cut at its right edge.
TEST_F(Previews, TheFrozenTextFitsADefaultSizedPreview) {
    StandIn a({"--title", "EVE - 甲", "--color", "ff0000"});
    StandIn b({"--title", "EVE - 乙", "--color", "00ff00"});
    wait_listed(a);
    wait_listed(b);
    // With 乙 in front, 甲 is the inactive client, and so the one that freezes.
    ASSERT_TRUE(x11::activate_window(b.window()));
    change([](MultiboxConfig& c) { c.inactiveMode = "frozen"; });
    enable();
    ASSERT_TRUE(eventually([] {
        auto p = preview_of("甲");
        return p && p->frozen;
    }));
    auto r = placed(preview_of("甲")->window);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->width(), 100);
    // Waits for the placeholder's background first; otherwise the count below could run over a
    // preview not yet drawn.
    ASSERT_TRUE(eventually([&] { return pixel(r->left + 2, r->top + 2) == 0x0a0e14; }));
    // Anything clearly brighter than the background (10, 14, 20) counts as ink, including the
    // softened edges of letters.
    auto light = [](std::uint32_t v) { return red(v) > 60 && green(v) > 60 && blue(v) > 60; };
    int inked = 0, at_the_edges = 0;
    for (int y = r->top; y < r->bottom; ++y)
        for (int x = r->left; x < r->right; ++x) {
            const bool ink = light(pixel(x, y));
            inked += ink;
            // Looks at the outer three columns on each side, here 2444 to 2446 and 2541 to 2543.
            // Text cut off at the border would leave ink there.
            at_the_edges += ink && (x < r->left + 3 || x >= r->right - 3);
        }
    EXPECT_GT(inked, 20) << "no text drawn";
    EXPECT_EQ(at_the_edges, 0) << "the text runs into the preview's edge";
    screenshot("previews-frozen-default-size", {r->left - 10, r->top - 10, r->right + 10, r->bottom + 10});
}

TEST_F(Previews, TwoClientsOfOneCharacterGetOnePreviewForTheLaterOne) {
    StandIn twins({"--title", "EVE - 甲", "--title", "EVE - 甲"});
    wait_listed(twins);
    enable();
    ASSERT_TRUE(eventually([] { return previews().size() == 1; }));
    auto all = x11::enumerate_game_windows(false);
    std::uint64_t later = 0;
    // Keeps overwriting, so the last match remains: the later client is the one that comes later
    // in the listing, not necessarily the one started later.
    for (const auto& g : all)
        if (g.character == "甲") later = g.hwnd;
    EXPECT_EQ(preview_of("甲")->client, later);
}

TEST_F(Previews, FrozenModeKeepsOnlyTheForegroundPreviewLive) {
    StandIn a({"--title", "EVE - 甲", "--color", "ff0000"});
    StandIn b({"--title", "EVE - 乙", "--color", "00ff00"});
    wait_listed(a);
    wait_listed(b);
    ASSERT_TRUE(x11::activate_window(b.window()));
    change([](MultiboxConfig& c) { c.inactiveMode = "frozen"; });
    enable();
    ASSERT_TRUE(eventually([] { return previews().size() == 2; }));
    ASSERT_TRUE(eventually([] {
        auto a = preview_of("甲"), b = preview_of("乙");
        // Both conditions are read in one try, so the test goes on only when one preview is frozen
        // and the other live at the same time.
        return a && b && a->frozen && !b->frozen;
    }));
    EXPECT_TRUE(shows("乙", greenish));
    // The frozen one shows the placeholder's dark blue, not the client.
    auto r = placed(preview_of("甲")->window);
    ASSERT_TRUE(r);
    EXPECT_TRUE(eventually([&] { return pixel(r->left + 2, r->top + 2) == 0x0a0e14; }))
        << "at " << r->left + 2 << "," << r->top + 2 << " found " << std::hex << pixel(r->left + 2, r->top + 2);
    screenshot("previews-frozen");

    // Switching the client in front switches which preview is live.
    ASSERT_TRUE(x11::activate_window(a.window()));
    pass();
    EXPECT_FALSE(preview_of("甲")->frozen);
    EXPECT_TRUE(preview_of("乙")->frozen);
    EXPECT_TRUE(shows("甲", reddish));
}

TEST_F(Previews, DisablingDestroysEveryPreviewWithinOnePass) {
    StandIn a({"--title", "EVE - 甲", "--title", "EVE - 乙"});
    wait_listed(a);
    enable();
    ASSERT_TRUE(eventually([] { return previews().size() == 2; }));
    // The ids are kept because the statistics no longer name the previews once they are destroyed.
    auto before = previews();
    change([](MultiboxConfig& c) { c.previewsEnabled = false; });
    // Posts a single request instead of using the helper that waits for two passes, as the point
    // is that one is enough.
    auto passes = preview::preview_stats().passes;
    ASSERT_TRUE(post_refresh(RefreshTarget::PreviewThread));
    ASSERT_TRUE(eventually([&] { return preview::preview_stats().passes > passes; }));
    EXPECT_TRUE(previews().empty());
    for (const auto& p : before) EXPECT_FALSE(outer(p.window)) << p.key;
}

TEST_F(Previews, ANewSizeIsAppliedAtEachCornerAndSaved) {
    StandIn a({"--title", "EVE - 甲", "--title", "EVE - 乙"});
    wait_listed(a);
    // Away from the screen's edge: the window manager keeps a window that would stick out on the screen.
    change([](MultiboxConfig& c) {
        c.previews["甲"] = {1000, 500, 100, 30, false};
        c.previews["乙"] = {1200, 700, 120, 40, false};
    });
    enable();
    ASSERT_TRUE(eventually([] { return previews().size() == 2; }));
    std::map<std::string, preview::Rect> corners{{"甲", {1000, 500, 1100, 530}}, {"乙", {1200, 700, 1320, 740}}};
    for (const auto& p : previews()) {
        // The corners must be real before the resize, since each preview is expected to grow from
        // exactly there.
        ASSERT_TRUE(eventually([&] { return outer(p.window) == corners[p.key]; })) << p.key;
    }
    change([](MultiboxConfig& c) {
        c.previewWidth = 160;
        c.previewHeight = 50;
    });
    // Raised after the new size is in the configuration, so the thread cannot act on the flag with
    // the old numbers.
    resize_all_previews().store(true);
    pass();
    // The thread lowers the flag itself once it has handled it; left up, it would call for the
    // resize again.
    EXPECT_FALSE(resize_all_previews().load());
    auto saved = config();
    // Read once without polling: by the end of the pass the new sizes must already be in the file.
    auto file = saved_file();
    for (const auto& p : previews()) {
        SCOPED_TRACE(p.key);
        const auto& was = corners[p.key];
        EXPECT_TRUE(eventually([&] {
            return outer(p.window) == preview::Rect{was.left, was.top, was.left + 160, was.top + 50};
        })) << outer(p.window)->left << "," << outer(p.window)->top << " " << outer(p.window)->width() << "x"
            << outer(p.window)->height();
        EXPECT_EQ(saved.previews[p.key], (Placement{was.left, was.top, 160, 50, false}));
        EXPECT_EQ(file["previews"][p.key]["w"], 160);
        EXPECT_EQ(file["previews"][p.key]["x"], was.left);
    }
}

int run(const std::string& command) { return std::system(command.c_str()); }

TEST_F(Previews, AClickBringsTheClientToTheFront) {
    StandIn a({"--title", "EVE - 甲", "--color", "ff0000"});
    StandIn b({"--title", "EVE - 乙", "--color", "00ff00"});
    wait_listed(a);
    wait_listed(b);
    ASSERT_TRUE(x11::activate_window(b.window()));
    enable();
    ASSERT_TRUE(eventually([] { return previews().size() == 2; }));
    auto p = *preview_of("甲");
    const preview::Rect r{2444, 98, 2544, 128};  // second in the cascade, after 乙
    ASSERT_TRUE(eventually([&] { return outer(p.window) == r; }));
    // The centre, (2494, 113), is well away from the borders, where a press would start a resize.
    const int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
    ASSERT_EQ(run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " click 1"), 0);
    EXPECT_TRUE(eventually([&] {
        auto all = x11::enumerate_game_windows(false);
        return std::any_of(all.begin(), all.end(), [&](const auto& g) { return g.hwnd == a.window() && g.foreground; });
    }));
    EXPECT_EQ(outer(p.window), r) << "a click never moves the preview";
    auto& d = display();
    auto* focus = xcb_get_input_focus_reply(d.c, xcb_get_input_focus(d.c), nullptr);
    ASSERT_TRUE(focus);
    EXPECT_NE(focus->focus, p.window);
    std::free(focus);
}

TEST_F(Previews, ADragSnapsToAnotherPreviewAndIsSaved) {
    StandIn a({"--title", "EVE - 甲", "--title", "EVE - 乙"});
    wait_listed(a);
    enable();
    ASSERT_TRUE(eventually([] { return previews().size() == 2; }));
    // 乙 opens first at (2444, 60), 甲 below it at (2444, 98).
    auto moving = *preview_of("乙");
    ASSERT_TRUE(eventually([&] { return outer(moving.window) == preview::Rect{2444, 60, 2544, 90}; }));
    ASSERT_TRUE(eventually([&] { return outer(preview_of("甲")->window) == preview::Rect{2444, 98, 2544, 128}; }));
    // Pulled 105 left and 50 down: free at (2339, 110), 5 px from flush left of 甲 and 12 px below its top.
    ASSERT_EQ(run("xdotool mousemove 2494 75 sleep 0.1 mousedown 1 sleep 0.1 mousemove 2470 90 sleep 0.1 "
                  "mousemove 2420 110 sleep 0.1 mousemove 2389 125 sleep 0.2 mouseup 1"),
              0);
    // Both directions snap: 5 px to the right puts the right edge at 2444, against 甲's left one,
    // and 12 px up brings the tops level at 98.
    EXPECT_TRUE(eventually([&] { return outer(moving.window) == preview::Rect{2344, 98, 2444, 128}; }))
        << "at " << outer(moving.window)->left << "," << outer(moving.window)->top;
    // The window moves during the drag but the file is written in the thread's own time, so it is
    // polled separately.
    EXPECT_TRUE(eventually([&] {
        auto file = saved_file();
        return file.is_object() && file["previews"].contains("乙") && file["previews"]["乙"]["x"] == 2344 &&
               file["previews"]["乙"]["y"] == 98;
    }));
    EXPECT_EQ(config().previews["乙"], (Placement{2344, 98, 100, 30, false}));
    screenshot("previews-snapped");
}

TEST_F(Previews, DraggingAnEdgeResizesAndSavesNeverBelowTheMinimum) {
    StandIn a({"--title", "EVE - 甲"});
    wait_listed(a);
    change([](MultiboxConfig& c) { c.previews["甲"] = {1000, 500, 200, 100, false}; });
    enable();
    ASSERT_TRUE(eventually([] { return preview_of("甲").has_value(); }));
    auto p = *preview_of("甲");
    ASSERT_TRUE(eventually([&] { return outer(p.window) == preview::Rect{1000, 500, 1200, 600}; }));
    // The bottom-right corner pulled 60 right and 40 down.
    ASSERT_EQ(run("xdotool mousemove 1197 597 sleep 0.1 mousedown 1 sleep 0.1 mousemove 1230 620 sleep 0.1 "
                  "mousemove 1257 637 sleep 0.2 mouseup 1"),
              0);
    // The corner is gripped 3 px inside, and only the pointer's travel counts: 1197 to 1257 adds
    // 60 and 597 to 637 adds 40, so the size becomes 260 × 140.
    EXPECT_TRUE(eventually([&] { return outer(p.window) == preview::Rect{1000, 500, 1260, 640}; }));
    EXPECT_TRUE(eventually([&] { return config().previews["甲"] == Placement{1000, 500, 260, 140, false}; }));
    // The left edge pushed far to the right stops at 64 px wide.
    ASSERT_EQ(run("xdotool mousemove 1002 560 sleep 0.1 mousedown 1 sleep 0.1 mousemove 1100 560 sleep 0.1 "
                  "mousemove 1250 560 sleep 0.2 mouseup 1"),
              0);
    // The pointer travels 248 px, which would leave a width of 260 − 248 = 12. The width holds at
    // 64 instead and the right edge stays at 1260, so the left one stops at 1196.
    EXPECT_TRUE(eventually([&] { return outer(p.window) == preview::Rect{1196, 500, 1260, 640}; }));
    EXPECT_TRUE(eventually([&] { return config().previews["甲"] == Placement{1196, 500, 64, 140, false}; }));
}

TEST_F(Previews, TheMenuHidesAPreviewAndAClickOutsideClosesItWithoutAChoice) {
    StandIn a({"--title", "EVE - 甲", "--color", "ff0000"});
    wait_listed(a);
    enable();
    ASSERT_TRUE(eventually([] { return preview_of("甲").has_value(); }));
    auto p = *preview_of("甲");
    ASSERT_TRUE(eventually([&] { return outer(p.window) == preview::Rect{2444, 60, 2544, 90}; }));

    // Opened at the pointer, kept on screen: x 2392 (2560 − 168), y 75. A click far away closes it.
    ASSERT_EQ(run("xdotool mousemove 2494 75 sleep 0.1 click 3 sleep 0.3"), 0);
    screenshot("previews-menu");
    ASSERT_EQ(run("xdotool mousemove 300 1000 sleep 0.1 click 1 sleep 0.3"), 0);
    pass();
    // The outside click must close the menu without choosing anything: the preview is still there
    // and nothing is marked hidden.
    EXPECT_TRUE(preview_of("甲"));
    EXPECT_TRUE(config().hiddenPreviews.empty());

    // Again, and the third item, "隐藏此预览": 4 + 26 + 26 + 9 px below the menu's top.
    ASSERT_EQ(run("xdotool mousemove 2494 75 sleep 0.1 click 3 sleep 0.3 mousemove 2450 153 sleep 0.1 click 1"), 0);
    // The menu's top is at the pointer's y, 75, so the third item starts at 75 + 65 = 140 and the
    // click at 153 lands 13 px into it.
    EXPECT_TRUE(eventually([] { return !preview_of("甲").has_value(); }));
    EXPECT_TRUE(eventually([&] { return !outer(p.window).has_value(); }));
    EXPECT_TRUE(config().hiddenPreviews.contains("甲"));
    auto file = saved_file();
    ASSERT_TRUE(file.is_object());
    EXPECT_EQ(file["hiddenPreviews"], nlohmann::json::array({"甲"}));
    // The client is still running, so further passes would bring the preview back if the choice
    // had not been recorded.
    pass();
    EXPECT_FALSE(preview_of("甲"));
}

TEST_F(Previews, ClickingAFrozenPreviewActivatesItsClientAndMakesItLive) {
    StandIn a({"--title", "EVE - 甲", "--color", "ff0000"});
    StandIn b({"--title", "EVE - 乙", "--color", "00ff00"});
    wait_listed(a);
    wait_listed(b);
    ASSERT_TRUE(x11::activate_window(b.window()));
    change([](MultiboxConfig& c) {
        c.inactiveMode = "frozen";
        c.previews["甲"] = {1000, 500, 200, 60, false};
    });
    enable();
    ASSERT_TRUE(eventually([] {
        auto p = preview_of("甲");
        return p && p->frozen;
    }));
    ASSERT_TRUE(eventually([&] { return outer(preview_of("甲")->window) == preview::Rect{1000, 500, 1200, 560}; }));
    ASSERT_EQ(run("xdotool mousemove 1100 530 click 1"), 0);
    EXPECT_TRUE(eventually([&] {
        auto all = x11::enumerate_game_windows(false);
        return std::any_of(all.begin(), all.end(), [&](const auto& g) { return g.hwnd == a.window() && g.foreground; });
    }));
    // No pass is requested here: the preview must go live from the click and the change of
    // foreground window that follows.
    EXPECT_TRUE(eventually([] { return !preview_of("甲")->frozen; }));
    EXPECT_TRUE(shows("甲", reddish));
}

TEST_F(Previews, TheMenuMinimisesTheClientAndThePreviewKeepsItsLastPicture) {
    StandIn a({"--title", "EVE - 甲", "--color", "ff0000"});
    wait_listed(a);
    change([](MultiboxConfig& c) { c.previews["甲"] = {1000, 500, 200, 60, false}; });
    enable();
    ASSERT_TRUE(eventually([] { return preview_of("甲").has_value(); }));
    ASSERT_TRUE(eventually([&] { return outer(preview_of("甲")->window) == preview::Rect{1000, 500, 1200, 560}; }));
    // The client's picture must have arrived before it is minimised, or there would be no last
    // picture to keep.
    ASSERT_TRUE(shows("甲", reddish));
    // The second item, "最小化", 4 + 26 px below the menu's top at the pointer.
    ASSERT_EQ(run("xdotool mousemove 1100 530 sleep 0.1 click 3 sleep 0.3 mousemove 1150 573 sleep 0.1 click 1"), 0);
    // The second item starts at 530 + 30 = 560, so the click at y 573 falls 13 px inside it.
    EXPECT_TRUE(eventually([&] {
        auto all = x11::enumerate_game_windows(false);
        return std::any_of(all.begin(), all.end(), [&](const auto& g) { return g.hwnd == a.window() && g.minimized; });
    }));
    pass();
    EXPECT_TRUE(preview_of("甲")->minimized);
    // A minimised client delivers no new picture, but that must not count as a failure, which
    // would replace the last one with the placeholder.
    EXPECT_FALSE(preview_of("甲")->thumbnail_failed);
    EXPECT_TRUE(shows("甲", reddish)) << "the last picture stays";
    screenshot("previews-minimised", {900, 450, 1500, 650});
}

TEST_F(Previews, AClientKilledMidRunLeavesTheProgramRunning) {
    // At 60 frames a second the thread is kept busy with this client, so the kill is likely to
    // fall in the middle of its work on the window.
    auto a = std::make_unique<StandIn>(std::vector<std::string>{"--title", "EVE - 甲", "--fps", "60"});
    StandIn b({"--title", "EVE - 乙"});
    wait_listed(*a);
    wait_listed(b);
    enable();
    ASSERT_TRUE(eventually([] { return previews().size() == 2; }));
    ::kill(a->pid(), SIGKILL);
    a.reset();
    pass();
    ASSERT_TRUE(eventually([] { return previews().size() == 1; }));
    EXPECT_TRUE(preview_of("乙"));
    pass();  // the thread still answers
}

TEST_F(Previews, AStillClientIsComposedOnceAndAnAnimatedOneKeepsComposing) {
    StandIn still({"--title", "EVE - 甲"});
    StandIn moving({"--title", "EVE - 乙", "--fps", "30"});
    wait_listed(still);
    wait_listed(moving);
    enable();
    ASSERT_TRUE(eventually([] { return previews().size() == 2; }));
    // Gives the first pictures time to arrive, so that the still client's count has settled before
    // it is recorded.
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    pass();
    auto before_still = preview_of("甲")->composes, before_moving = preview_of("乙")->composes;
    EXPECT_GE(before_still, 1u);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    pass();
    // Exact equality: neither the time gone by nor the passes requested in between may compose a
    // client that has not changed.
    EXPECT_EQ(preview_of("甲")->composes, before_still);
    // 1.5 s at 30 frames a second is about 45 pictures; asking for more than 20 leaves room for a
    // loaded machine.
    EXPECT_GT(preview_of("乙")->composes, before_moving + 20);
}

}  // namespace
}  // namespace orvelle::multibox
