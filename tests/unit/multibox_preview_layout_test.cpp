/*
 * Pins the arithmetic behind the preview windows to exact pixels: where a new preview opens, how a
 * saved one is brought back on screen, how a dragged one snaps and resizes, and what frame,
 * picture and placeholder text it gets. Much of it runs row by row from tables of plain input and
 * output. Snapping carries a state from call to call, and two text tests render with an installed
 * font. Rectangles are left, top, right, bottom edges, while saved placements are x, y, width,
 * height.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "multibox/preview/layout.hpp"
#include "multibox/preview/text_mask.hpp"

namespace orvelle::multibox::preview {
namespace {

struct CascadeCase {
    const char* label;
    Rect work_area;
    int w, h, index;
    Point at;
};

// Slots start 16 px from the right edge and 60 px from the top, with 8 px between them: 900 - 100
// - 16 = 784, the next row at 60 + 38 = 98, the next column at 784 - 108 = 676. An area 114 px
// high counts three rows of 38, so index 3 opens the second column; one only 30 px high still gets
// one row, moved up to y 0.
const CascadeCase kCascadeCases[] = {
    {"first of three", {0, 0, 900, 400}, 100, 30, 0, {784, 60}},
    {"second of three", {0, 0, 900, 400}, 100, 30, 1, {784, 98}},
    {"third of three", {0, 0, 900, 400}, 100, 30, 2, {784, 136}},
    {"30 px high: one row, first column", {0, 0, 900, 30}, 100, 30, 0, {784, 0}},
    {"30 px high: each preview a new column", {0, 0, 900, 30}, 100, 30, 1, {676, 0}},
    {"30 px high: third column", {0, 0, 900, 30}, 100, 30, 2, {568, 0}},
    {"columns stop at the left edge", {0, 0, 300, 30}, 100, 30, 5, {0, 0}},
    {"a work area that does not start at the origin", {1920, 24, 3840, 1080}, 100, 30, 0, {3724, 84}},
    {"the column wraps after the last row", {0, 0, 900, 114}, 100, 30, 3, {676, 60}},
};

TEST(PreviewCascade, FillsAColumnDownwardThenOpensColumnsToTheLeft) {
    for (const auto& c : kCascadeCases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(cascade_position(c.work_area, c.w, c.h, c.index), c.at);
    }
}

struct FreeSlotCase {
    const char* label;
    std::vector<Rect> shown;
    Point at;
};

// A work area of 900 × 400 and the default 100 × 30: the column at x 784 has its slots at y 60, 98, 136…
const FreeSlotCase kFreeSlotCases[] = {
    {"nothing shown: the first slot", {}, {784, 60}},
    {"the first slot taken: the second", {{784, 60, 884, 90}}, {784, 98}},
    {"a saved preview a few pixels off the first slot still takes it", {{776, 52, 876, 82}}, {784, 98}},
    {"a gap left by a closed preview is filled first", {{784, 98, 884, 128}, {784, 136, 884, 166}}, {784, 60}},
    {"a preview elsewhere on the screen takes nothing", {{10, 10, 110, 40}}, {784, 60}},
    {"edges that only touch do not overlap", {{784, 30, 884, 60}, {884, 60, 984, 90}}, {784, 60}},
    {"a large preview over the column's top: the first slot below it", {{700, 0, 900, 130}}, {784, 136}},
};

TEST(PreviewCascade, ANewPreviewTakesTheFirstSlotNoShownPreviewOverlaps) {
    for (const auto& c : kFreeSlotCases) {
        SCOPED_TRACE(c.label);
        // A preview at (776, 52) ends at 876 and 82, so it overlaps the slot at (784, 60) and the
        // answer is y 98. One reaching down to 130 also covers the slot from 98 to 128, which
        // leaves y 136.
        EXPECT_EQ(free_cascade_position({0, 0, 900, 400}, 100, 30, c.shown), c.at);
    }
}

TEST(PreviewCascade, EverySlotTakenFallsBackToCountingThePreviews) {
    // 30 px high and 300 wide: two slots, at x 184 and 76; both covered.
    const std::vector<Rect> shown{{0, 0, 300, 30}, {0, 0, 300, 30}, {0, 0, 300, 30}};
    // Three previews shown means index 3: 184 - 3 × 108 is negative, so x stops at 0 and the new
    // preview opens over the others.
    EXPECT_EQ(free_cascade_position({0, 0, 300, 30}, 100, 30, shown), cascade_position({0, 0, 300, 30}, 100, 30, 3));
}

struct SavedPlaceCase {
    const char* label;
    std::vector<Rect> shown;
    // Keyed by character; a saved place blocks its slot even while nothing is shown there.
    std::map<std::string, Placement> saved;
    Point at;
};

// The same 900 × 400 work area: slots at (784, 60), (784, 98), (784, 136)…
const SavedPlaceCase kSavedPlaceCases[] = {
    {"a place saved for a character whose client is not running", {}, {{"Alpha", {784, 60, 100, 30, false}}}, {784, 98}},
    {"saved a few pixels off the slot", {}, {{"Alpha", {790, 66, 100, 30, false}}}, {784, 98}},
    {"saved larger than the preview, over two slots", {}, {{"Alpha", {700, 50, 200, 70, false}}}, {784, 136}},
    {"saved off the screen, where it will be shown", {}, {{"Alpha", {32767, 60, 100, 30, false}}}, {784, 98}},
    {"saved below the minimum size, as it will be shown", {}, {{"Alpha", {784, 60, 1, 1, false}}}, {784, 98}},
    {"a shown preview and another's saved place", {{784, 60, 884, 90}}, {{"Alpha", {784, 98, 100, 30, false}}}, {784, 136}},
    {"places saved elsewhere leave the column free", {}, {{"Alpha", {10, 10, 100, 30, false}}, {"Beta", {300, 200, 100, 30, false}}},
     {784, 60}},
};

TEST(PreviewCascade, ANewPreviewNeverTakesAPlaceSavedForAnotherCharacter) {
    for (const auto& c : kSavedPlaceCases) {
        SCOPED_TRACE(c.label);
        const Rect area{0, 0, 900, 400};
        // The saved places count as they would be shown on the work areas: x 32767 becomes 800,
        // and 800 to 900 overlaps the first slot. The 200 × 70 place at (700, 50) ends at y 120
        // and so blocks two slots.
        EXPECT_EQ(new_preview_position(area, 100, 30, c.shown, c.saved, std::vector<Rect>{area}), c.at);
    }
}

// Epsilon's client starts first, then Alpha's, whose place was saved in an earlier session: both previews
// show, neither on top of the other.
TEST(PreviewCascade, AClientStartedLaterOpensAtItsSavedPlaceBesideTheNewOnes) {
    const Rect area{0, 0, 900, 400};
    const std::vector<Rect> areas{area};
    const std::map<std::string, Placement> saved{{"Alpha", {784, 60, 100, 30, false}}};
    const Point epsilon_at = new_preview_position(area, 100, 30, {}, saved, areas);
    const Rect epsilon{epsilon_at.x, epsilon_at.y, epsilon_at.x + 100, epsilon_at.y + 30};
    const Rect alpha = saved_preview_rect(saved.at("Alpha"), areas);
    EXPECT_EQ(alpha, (Rect{784, 60, 884, 90}));
    EXPECT_TRUE(alpha.bottom <= epsilon.top || epsilon.bottom <= alpha.top || alpha.right <= epsilon.left ||
                epsilon.right <= alpha.left)
        << "Epsilon at (" << epsilon.left << ", " << epsilon.top << ")";
    // A third, Gamma, new as well: below both.
    const Point gamma = new_preview_position(area, 100, 30, std::vector<Rect>{epsilon}, saved, areas);
    EXPECT_EQ(gamma, (Point{784, 136}));
}

struct OnScreenCase {
    const char* label;
    Rect saved;
    std::vector<Rect> work_areas;
    Rect shown;
};

const Rect kScreen{0, 0, 2560, 1440};
// A saved place stays as it is while enough of it shows: 2560 - 2520 = 40 px of width is enough,
// 39 is not, and then it moves just far enough to lie inside, 2560 - 100 = 2460. The size is kept
// even when it exceeds the screen, and a preview that wide is lined up with the left edge when it
// has to move.
const OnScreenCase kOnScreenCases[] = {
    {"inside: unchanged", {1000, 500, 1100, 530}, {kScreen}, {1000, 500, 1100, 530}},
    {"40 px inside on the right: unchanged", {2520, 500, 2620, 530}, {kScreen}, {2520, 500, 2620, 530}},
    {"39 px inside on the right: moved in", {2521, 500, 2621, 530}, {kScreen}, {2460, 500, 2560, 530}},
    {"far to the right", {32767, 500, 32867, 530}, {kScreen}, {2460, 500, 2560, 530}},
    {"far to the left", {-32768, 300, -32648, 340}, {kScreen}, {0, 300, 120, 340}},
    {"far below", {200, 32767, 300, 32797}, {kScreen}, {200, 1410, 300, 1440}},
    {"above the top, 10 px showing", {200, -30, 300, 10}, {kScreen}, {200, 0, 300, 40}},
    {"a low preview needs all its height inside", {200, 1420, 300, 1450}, {kScreen}, {200, 1410, 300, 1440}},
    {"wider than the screen with 20 px showing: from the left edge", {2540, 600, 7540, 630}, {kScreen},
     {0, 600, 5000, 630}},
    {"wider than the screen and well inside: unchanged", {-1000, 600, 4000, 630}, {kScreen}, {-1000, 600, 4000, 630}},
    {"a panel's strip is not work area", {100, 0, 200, 30}, {{0, 40, 2560, 1440}}, {100, 40, 200, 70}},
    {"across two monitors, enough inside the pair", {1900, 500, 2000, 530}, {{0, 0, 1920, 1080}, {1920, 0, 3840, 1080}},
     {1900, 500, 2000, 530}},
    {"in the gap of an L-shaped pair: into the nearer monitor",
     {100, 1200, 200, 1230}, {{0, 0, 1920, 1080}, {1920, 0, 3840, 2160}}, {100, 1050, 200, 1080}},
    {"off a monitor since unplugged: onto the one left", {4000, 300, 4100, 330}, {{0, 0, 1920, 1080}},
     {1820, 300, 1920, 330}},
    {"no work area known: unchanged", {32767, 500, 32867, 530}, {}, {32767, 500, 32867, 530}},
};

TEST(PreviewPlacement, ASavedPlacementOffEveryWorkAreaIsShownInside) {
    for (const auto& c : kOnScreenCases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(brought_on_screen(c.saved, c.work_areas), c.shown);
    }
}

// Other previews as (left, top, right, bottom); the dragged one moves on x.
TEST(PreviewSnap, SnapsFlushAgainstAnotherPreviewsEdgeAndLetsGoBeyondOnePointSixTimesTheDistance) {
    const std::vector<Rect> others{{100, 100, 200, 130}};
    // The state remembers the lock between calls, so the calls below are one drag and their order
    // matters.
    SnapState state;
    // 5 px right of the other's right edge: placed just after it.
    EXPECT_EQ(snap_axis(205, 100, others, Axis::X, 0, 2560, 12, state), (SnapResult{true, 200}));
    EXPECT_EQ(state, (SnapState{true, 200}));
    // Held while within trunc(1.6 × 12) = 19 px of the snapped position…
    EXPECT_EQ(snap_axis(219, 100, others, Axis::X, 0, 2560, 12, state), (SnapResult{true, 200}));
    EXPECT_TRUE(state.locked);
    // …and let go one pixel further.
    EXPECT_EQ(snap_axis(220, 100, others, Axis::X, 0, 2560, 12, state), (SnapResult{false, 220}));
    EXPECT_FALSE(state.locked);
    // Nothing within the distance: free, unlocked.
    EXPECT_EQ(snap_axis(600, 100, others, Axis::X, 0, 2560, 12, state), (SnapResult{false, 600}));
    EXPECT_FALSE(state.locked);
}

TEST(PreviewSnap, TakesTheRightAxisOfEachRectangle) {
    // On x the edges are 100 and 200, far from 334, so reading the wrong pair would snap to
    // nothing.
    const std::vector<Rect> others{{100, 300, 200, 330}};
    SnapState state;
    // Below the other on y: its bottom is 330.
    EXPECT_EQ(snap_axis(334, 30, others, Axis::Y, 0, 1440, 12, state), (SnapResult{true, 330}));
}

struct TieCase {
    const char* label;
    std::vector<Rect> others;
    int a;
    int lo, hi;
    int expected;
};

// The work area offers an 8 px margin on both sides and its middle: 2560 - 100 - 8 = 2452 and
// (2560 - 100) / 2 = 1230.
const TieCase kTieCases[] = {
    // From x 300..400 its right edge is 400 (5 away); from 490..590 "just before" is 390 (5 away).
    {"the earlier preview wins a tie", {{300, 0, 400, 30}, {490, 0, 590, 30}}, 395, 0, 2560, 400},
    {"the same tie the other way round", {{490, 0, 590, 30}, {300, 0, 400, 30}}, 395, 0, 2560, 390},
    // The other's right edge at 12 and the work area's margin at 8 are both 2 away from 10.
    {"a preview edge wins over the work-area margin", {{-88, 0, 12, 30}}, 10, 0, 2560, 12},
    {"the work-area margin alone", {}, 10, 0, 2560, 8},
    {"the work area's right margin", {}, 2450, 0, 2560, 2452},
    {"centred in the work area", {}, 1226, 0, 2560, 1230},
};

TEST(PreviewSnap, BreaksTiesByOrderAndPrefersPreviewsOverTheWorkArea) {
    for (const auto& c : kTieCases) {
        SCOPED_TRACE(c.label);
        // Each row needs a state of its own. A lock on 400 left by the first row would still hold
        // at 395, and the second row expects 390.
        SnapState state;
        EXPECT_EQ(snap_axis(c.a, 100, c.others, Axis::X, c.lo, c.hi, 12, state), (SnapResult{true, c.expected}));
    }
}

struct ColorCase {
    const char* text;
    Rgb rgb;
};

// The hash may be left out and outer spaces are ignored; anything but six hex digits gives the
// default. That default equals the first row's colour, so it is the next two rows that prove the
// digits are read.
const ColorCase kColorCases[] = {
    {"#f0883e", {240, 136, 62}},   {"  ##102040 ", {16, 32, 64}}, {"A0B0C0", {160, 176, 192}},
    {"#fff", {240, 136, 62}},      {"#gg0000", {240, 136, 62}},   {"", {240, 136, 62}},
    {"#f0883e00", {240, 136, 62}},
};

TEST(PreviewFrame, ReadsSixHexDigitsElseTheDefaultOrange) {
    for (const auto& c : kColorCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(parse_highlight_color(c.text), c.rgb);
    }
}

TEST(PreviewFrame, BackgroundFrameIsDarkWithAnOutline) {
    // 100 × 30 at thickness 4: at most a twelfth of the height, so 2.
    const std::vector<Fill> expected{
        {{0, 0, 100, 2}, kBackgroundFrame},  {{0, 28, 100, 30}, kBackgroundFrame}, {{0, 0, 2, 30}, kBackgroundFrame},
        {{98, 0, 100, 30}, kBackgroundFrame}, {{0, 0, 100, 1}, kBackgroundOutline}, {{0, 29, 100, 30}, kBackgroundOutline},
        {{0, 0, 1, 30}, kBackgroundOutline},  {{99, 0, 100, 30}, kBackgroundOutline},
    };
    // The bars come as top, bottom, left, right, and the 1 px outline follows in the same order
    // because it covers the outer pixels of the frame. The highlight colour has no effect on a
    // background preview.
    EXPECT_EQ(frame_fills(100, 30, false, "#f0883e", 4, false), expected);
}

TEST(PreviewFrame, ThicknessSixGetsAnInnerLineDarkOnLightColoursLightOnDark) {
    const Rgb orange{240, 136, 62};
    const std::vector<Fill> light{
        {{0, 0, 200, 6}, orange},          {{0, 114, 200, 120}, orange},       {{0, 0, 6, 120}, orange},
        {{194, 0, 200, 120}, orange},      {{0, 5, 200, 6}, kInnerLineOnLight}, {{0, 114, 200, 115}, kInnerLineOnLight},
        {{5, 0, 6, 120}, kInnerLineOnLight}, {{194, 0, 195, 120}, kInnerLineOnLight},
    };
    // The inner line is the innermost pixel of the 6 px frame: 5 to 6 at the top, 114 to 115 at
    // the bottom. At 120 px high the limit of a twelfth is 10, so the full 6 applies.
    EXPECT_EQ(frame_fills(200, 120, true, "#f0883e", 6, false), light);

    // Dark blue is lightened: luminance 30.9 lifts each channel by 41 % of its distance to white.
    const Rgb lifted{115, 124, 143};
    EXPECT_EQ(lightened({16, 32, 64}), lifted);
    auto dark = frame_fills(200, 120, true, "#102040", 6, false);
    // The size is checked first because the lines below index up to 7; entries 0 to 3 are the
    // frame, 4 to 7 the inner line.
    ASSERT_EQ(dark.size(), 8u);
    EXPECT_EQ(dark[0], (Fill{{0, 0, 200, 6}, lifted}));
    for (std::size_t i = 4; i < 8; ++i) EXPECT_EQ(dark[i].color, kInnerLineOnDark);

    // Below thickness 6 there is no inner line.
    EXPECT_EQ(frame_fills(200, 120, true, "#f0883e", 5, false).size(), 4u);
}

TEST(PreviewFrame, LightColoursStayAsTheyAre) {
    for (Rgb c : {Rgb{240, 136, 62}, Rgb{255, 255, 255}, Rgb{100, 100, 100}}) {
        SCOPED_TRACE(int(c.r));
        EXPECT_EQ(lightened(c), c);
    }
}

TEST(PreviewFrame, SnapIndicatorNeedsThicknessThreeAndRoom) {
    auto snapped = frame_fills(100, 60, true, "#f0883e", 4, true);  // t = 4
    const std::vector<Fill> indicator{
        {{0, 3, 100, 4}, kSnapIndicator},
        {{0, 56, 100, 57}, kSnapIndicator},
        {{3, 0, 4, 60}, kSnapIndicator},
        {{96, 0, 97, 60}, kSnapIndicator},
    };
    ASSERT_EQ(snapped.size(), 8u);
    EXPECT_EQ(std::vector<Fill>(snapped.begin() + 4, snapped.end()), indicator);
    EXPECT_EQ(frame_fills(100, 30, true, "#f0883e", 4, true).size(), 4u);  // t = 2: no indicator
    EXPECT_EQ(frame_fills(11, 60, true, "#f0883e", 4, true).size(), 4u);   // too narrow for it
}

struct InsetCase {
    int w, h, thickness;
    Rect rect;
};

// The inset is the frame's thickness on every side, so the picture stays clear of the frame. In
// the 1 × 1 row an inset of 1 leaves nothing, so the right and bottom edges are pushed to 2 to
// keep one pixel.
const InsetCase kInsetCases[] = {
    {100, 30, 4, {2, 2, 98, 28}},     // a twelfth of 30 is 2
    {100, 20, 4, {1, 1, 99, 19}},     // a twelfth below 2 counts as 1
    {200, 120, 9, {6, 6, 194, 114}},  // at most 6
    {200, 120, 0, {1, 1, 199, 119}},  // at least 1
    {1, 1, 4, {1, 1, 2, 2}},          // never an empty picture
};

TEST(PreviewThumbnail, InsetsThePictureByTheFrame) {
    for (const auto& c : kInsetCases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " t" + std::to_string(c.thickness));
        EXPECT_EQ(thumbnail_rect(c.w, c.h, c.thickness), c.rect);
    }
}

TEST(PreviewThumbnail, OpacityByForegroundAndMinimised) {
    EXPECT_EQ(thumbnail_opacity(true, false), 255);
    EXPECT_EQ(thumbnail_opacity(true, true), 255);
    EXPECT_EQ(thumbnail_opacity(false, true), 200);
    EXPECT_EQ(thumbnail_opacity(false, false), 235);
}

TEST(PreviewPlaceholder, CentresTheTextWhereItFits) {
    // The origins below rest on ten characters of 14 px: 300 - 140 leaves 160, half of which is x
    // 80.
    ASSERT_EQ(utf16_length(kFrozenText), 10u);
    // The height sets y in the same way with 20 px reserved, (100 - 20) / 2 = 40, with 8 as the
    // least.
    EXPECT_EQ(message_origin(300, 100, 10), (Point{80, 40}));
    EXPECT_EQ(message_origin(300, 30, 10), (Point{80, 8}));    // low previews: fixed line
    EXPECT_EQ(message_origin(300, 37, 10), (Point{80, 8}));
    EXPECT_EQ(message_origin(300, 38, 10), (Point{80, 9}));
    EXPECT_EQ(message_origin(301, 38, 10), (Point{80, 9}));    // the halving truncates
    EXPECT_EQ(message_origin(100, 30, 10), (Point{8, 8}));     // wider than the preview: from the left
    EXPECT_EQ(utf16_length("a\xF0\x9F\x98\x80"), 3u);          // a character beyond the BMP counts twice
}

TEST(PreviewPlaceholder, RendersTheTextInACjkFace) {
    TextMask mask = render_text_mask(kFrozenText, kMessagePixelSize);
    ASSERT_GT(mask.width, 9 * 10) << "no CJK face found through fontconfig";
    EXPECT_GE(mask.height, 14);
    EXPECT_EQ(mask.stride % 4, 0);
    int inked = 0;
    for (auto a : mask.alpha) inked += a > 128;
    EXPECT_GT(inked, 100);
}

// A stand-in for the face: 14 px a character at 14 px, in proportion at other sizes.
int measured(const MessageForm& f) { return static_cast<int>(utf16_length(f.text)) * f.pixel_size; }

struct FitCase {
    int w;
    MessageForm form;
};

// The forms are tried in turn: the sentence at 14 and 12 px, then the short text at 14, 12 and 10.
// The first that leaves 4 px each side wins. At 127 px the sentence would need 120 + 8, so the
// short text takes over, and its three characters need 42 + 8 = 50.
const FitCase kFitCases[] = {
    {300, {kFrozenText, 14}},       // 140 px with room to spare
    {148, {kFrozenText, 14}},       // exactly 4 px each side
    {147, {kFrozenText, 12}},       // 120 px at 12
    {128, {kFrozenText, 12}},
    {127, {kFrozenShortText, 14}},  // the default 100 px: the short form
    {100, {kFrozenShortText, 14}},
    {50, {kFrozenShortText, 14}},
    {49, {kFrozenShortText, 12}},
    {44, {kFrozenShortText, 12}},
    {43, {kFrozenShortText, 10}},
    {20, {kFrozenShortText, 10}},   // nothing fits: the smallest
};

TEST(PreviewPlaceholder, TheFrozenTextFitsThePreviewsWidth) {
    for (const auto& c : kFitCases) {
        SCOPED_TRACE(c.w);
        EXPECT_EQ(fitted_message(kFrozenText, c.w, measured), c.form);
    }
    // The other placeholder has one form, drawn from the left where it does not fit.
    EXPECT_EQ(fitted_message(kNoPictureText, 100, measured), (MessageForm{kNoPictureText, 14}));
}

TEST(PreviewPlaceholder, TheFittedTextIsCentredOnTheFixedLine) {
    // (100 - 42) / 2 = 29 for x; the text must leave at least 4 px a side, and 93 px would leave
    // 3.
    EXPECT_EQ(message_origin_for(100, 30, 42, 14), (Point{29, 8}));
    EXPECT_EQ(message_origin_for(100, 30, 92, 14), (Point{4, 8}));    // 4 px each side
    EXPECT_EQ(message_origin_for(100, 30, 93, 14), (Point{8, 8}));    // too wide: from the left, as before
    // Each 2 px less of type moves the line down by 1, from 40 at 14 px, so the middle stays where
    // it was.
    EXPECT_EQ(message_origin_for(300, 100, 120, 12), (Point{90, 41}));  // smaller type, same middle
    EXPECT_EQ(message_origin_for(300, 100, 120, 10), (Point{90, 42}));
}

TEST(PreviewPlaceholder, TheFrozenTextsDrawnFormFitsTheDefaultWidth) {
    // With the real face: at the default 100 px one of the forms fits inside with its margins.
    auto drawn = [](const MessageForm& f) { return render_text_mask(f.text, f.pixel_size).width; };
    // Guards the premise: should the font draw the sentence within 92 px, the short form would not
    // be needed and the test would show nothing.
    ASSERT_GT(drawn({kFrozenText, 14}), 100 - 8) << "the whole sentence fits 100 px: nothing to test";
    const MessageForm form = fitted_message(kFrozenText, 100, drawn);
    EXPECT_LE(drawn(form), 100 - 8);
}

struct EdgeCase {
    int x, y;
    unsigned edges;
};

// In a 100 px preview, 0 to 6 count as left or top and 94 to 99 as right or bottom; a corner
// combines two flags.
const EdgeCase kEdgeCases[] = {
    {0, 0, kLeft | kTop},     {6, 6, kLeft | kTop},       {7, 7, kNoEdge},          {6, 50, kLeft},
    {6, 94, kLeft | kBottom}, {94, 0, kRight | kTop},     {93, 93, kNoEdge},        {94, 50, kRight},
    {99, 99, kRight | kBottom}, {50, 6, kTop},            {50, 94, kBottom},        {50, 50, kNoEdge},
};

TEST(PreviewEdges, SevenPixelsLeftAndTopSixRightAndBottom) {
    for (const auto& c : kEdgeCases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        EXPECT_EQ(edges_at(c.x, c.y, 100, 100), c.edges);
    }
}

TEST(PreviewEdges, ResizingKeepsTheOppositeEdgesAndTheMinimumSize) {
    const Rect start{100, 100, 200, 130};
    EXPECT_EQ(resized_rect(start, kRight | kBottom, 50, 20), (Rect{100, 100, 250, 150}));
    // Only the edges named move: the 99 px on y are ignored here.
    EXPECT_EQ(resized_rect(start, kLeft, -30, 99), (Rect{70, 100, 200, 130}));
    EXPECT_EQ(resized_rect(start, kRight, -90, 0), (Rect{100, 100, 164, 130}));   // 64 wide at least
    // The left edge would land at 180, 20 px from the right one, so it stops at 200 - 64 = 136;
    // the top stops at 130 - 24 = 106.
    EXPECT_EQ(resized_rect(start, kLeft | kTop, 80, 80), (Rect{136, 106, 200, 130}));  // 64 × 24 at least
}

TEST(PreviewPlacement, SavedPlacementsAreBroughtIntoSixteenBitCoordinates) {
    // Positions are held within -32768 to 32767 and sizes within 1 to 32767, so a size of 0
    // becomes 1.
    EXPECT_EQ(clamp_placement({40000, -40000, 100, 30, false}), (Placement{32767, -32768, 100, 30, false}));
    EXPECT_EQ(clamp_placement({10, 20, 0, 70000, false}), (Placement{10, 20, 1, 32767, false}));
    EXPECT_EQ(clamp_placement({10, 20, 100, 30, false}), (Placement{10, 20, 100, 30, false}));
}

}  // namespace
}  // namespace orvelle::multibox::preview
