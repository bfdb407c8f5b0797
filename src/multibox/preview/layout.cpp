/*
 * Pure arithmetic behind the preview windows: positions, snapping, frame rectangles and colours,
 * computed without X calls or shared state. A new preview's position comes from the cascade, after
 * saved placements have been turned into the rectangles they would really be shown at. Those
 * rectangles pass through a clamp to the 16-bit coordinate range and a correction onto the work
 * areas. A drag calls the snapping once per axis for each motion and carries its hold in a state
 * the caller owns. Frame fills come back in painting order, later ones covering earlier ones.
 */
#include "multibox/preview/layout.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "util/text.hpp"

namespace orvelle::multibox::preview {

// In a 1920 × 1080 area a 100 × 30 preview gets 1080 / 38 = 28 rows, so index 30 is column 1, row
// 2, at x = 1920 - 100 - 16 - 108 = 1696 and y = 60 + 76 = 136. Columns and rows that would run
// past the area are held at its left and bottom edges.
Point cascade_position(const Rect& work_area, int w, int h, int index) {
    const int L = work_area.left, T = work_area.top, R = work_area.right, B = work_area.bottom;
    const int rows = std::max(1, (B - T) / (h + 8));
    const int col = index / rows, row = index % rows;
    return {std::max(L, R - w - 16 - col * (w + 8)), std::min(T + 60 + row * (h + 8), std::max(B - h, T))};
}

namespace {

bool overlaps(const Rect& a, const Rect& b) {
    return std::max(a.left, b.left) < std::min(a.right, b.right) && std::max(a.top, b.top) < std::min(a.bottom, b.bottom);
}

Rect intersection(const Rect& a, const Rect& b) {
    Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
    if (r.right <= r.left || r.bottom <= r.top) return {};
    return r;
}

// Slots are tried up to this many: a few thousand even for the smallest preview on a wide screen.
constexpr long kMaxCascadeSlots = 20000;

}  // namespace

Point free_cascade_position(const Rect& work_area, int w, int h, std::span<const Rect> shown) {
    const long rows = std::max(1, work_area.height() / (h + 8));
    // Columns until they reach the left edge; further ones would repeat the last.
    const long columns = std::max(1, (work_area.right - w - 16 - work_area.left) / (w + 8) + 1);
    // With 1920 × 1080 and 100 × 30 this is 28 rows × 17 columns = 476 slots; columns is 1804 /
    // 108 + 1.
    const long slots = std::min(rows * columns, kMaxCascadeSlots);
    for (long index = 0; index < slots; ++index) {
        const Point at = cascade_position(work_area, w, h, static_cast<int>(index));
        const Rect slot{at.x, at.y, at.x + w, at.y + h};
        if (std::none_of(shown.begin(), shown.end(), [&](const Rect& r) { return overlaps(slot, r); })) return at;
    }
    // Counting from the occupied rectangles lets successive previews spread over the slots instead
    // of piling on one.
    return cascade_position(work_area, w, h, static_cast<int>(shown.size()));
}

Rect brought_on_screen(const Rect& r, std::span<const Rect> work_areas) {
    if (work_areas.empty()) return r;
    // The part inside the union: the span of the pieces inside each work area.
    Rect seen;
    // Until a piece is found, seen is the zero rectangle, and merging with it would stretch the
    // span to the origin.
    bool any = false;
    for (const Rect& a : work_areas) {
        Rect piece = intersection(r, a);
        if (piece.width() <= 0) continue;
        seen = any ? Rect{std::min(seen.left, piece.left), std::min(seen.top, piece.top), std::max(seen.right, piece.right),
                          std::max(seen.bottom, piece.bottom)}
                   : piece;
        any = true;
    }
    const int w = r.width(), h = r.height();
    // The span is one bounding rectangle, so 25 px on each of two adjoining monitors count as 50.
    // A preview narrower than 40 px must show its whole width.
    if (any && seen.width() >= std::min(kMinVisible, w) && seen.height() >= std::min(kMinVisible, h)) return r;

    Rect best = r;
    long best_move = -1;
    for (const Rect& a : work_areas) {
        if (a.width() <= 0 || a.height() <= 0) continue;
        // The inner maximum keeps the upper bound from falling below the lower, which std::clamp
        // requires; a preview wider than the area lines up with its left edge.
        const int x = std::clamp(r.left, a.left, std::max(a.left, a.right - w));
        const int y = std::clamp(r.top, a.top, std::max(a.top, a.bottom - h));
        const long move = std::labs(static_cast<long>(x) - r.left) + std::labs(static_cast<long>(y) - r.top);
        if (best_move < 0 || move < best_move) {
            best = {x, y, x + w, y + h};
            best_move = move;
        }
    }
    return best;
}

SnapResult snap_axis(int a, int s, std::span<const Rect> others, Axis axis, int lo, int hi, int distance,
                     SnapState& state) {
    if (state.locked) {
        // trunc(1.6 × D) in integers, so 1.6 × 10 does not come out as 16.000000000000004.
        if (std::abs(a - state.value) <= (16 * distance) / 10) return {true, state.value};
        // The search goes on at once, so another candidate can catch in the same call.
        state.locked = false;
    }
    bool have = false;
    int best = 0;
    long best_distance = 0;
    auto consider = [&](int candidate) {
        long d = std::labs(static_cast<long>(candidate) - a);
        if (!have || d < best_distance) {
            have = true;
            best = candidate;
            best_distance = d;
        }
    };
    // For a partner from 100 to 300 and a size of 50 the candidates are 100, 250, 300, 50 and 175:
    // starts aligned, ends aligned, just after, just before, centred.
    for (const Rect& r : others) {
        const int p = axis == Axis::X ? r.left : r.top;
        const int q = axis == Axis::X ? r.width() : r.height();
        consider(p);
        consider(p + q - s);
        consider(p + q);
        consider(p - s);
        consider(p + (q - s) / 2);
    }
    consider(lo + kWorkAreaMargin);
    consider(hi - s - kWorkAreaMargin);
    consider(lo + (hi - s - lo) / 2);
    // The work area always supplies candidates, so best is set even without partners.
    if (best_distance > distance) return {false, a};
    state = {true, best};
    return {true, best};
}

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

Rgb parse_highlight_color(std::string_view text) {
    text = util::trim_unicode(text);
    while (!text.empty() && text.front() == '#') text.remove_prefix(1);
    if (text.size() != 6) return kDefaultHighlight;
    std::uint8_t bytes[3];
    for (int i = 0; i < 3; ++i) {
        int hi = hex_digit(text[2 * i]), lo = hex_digit(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return kDefaultHighlight;
        bytes[i] = static_cast<std::uint8_t>(hi * 16 + lo);
    }
    return {bytes[0], bytes[1], bytes[2]};
}

float luminance(Rgb c) { return 0.299f * c.r + 0.587f * c.g + 0.114f * c.b; }

Rgb lightened(Rgb c) {
    const float L = luminance(c);
    if (L >= 100.0f) return c;
    // Black gets k = 155 / 255 × 0.85 ≈ 0.517 and so becomes grey 132; the darker the colour, the
    // larger its step towards white.
    const float k = std::clamp((155.0f - L) / 255.0f * 0.85f, 0.0f, 1.0f);
    auto lift = [k](std::uint8_t v) {
        return static_cast<std::uint8_t>(std::min(255.0f, std::round(v + (255.0f - v) * k)));
    };
    return {lift(c.r), lift(c.g), lift(c.b)};
}

namespace {

// Heights below 24 still give 1, so a frame never vanishes.
int twelfth(int h) {
    const int k = h / 12;
    return k < 2 ? 1 : k;
}

}  // namespace

int frame_thickness(int thickness, int h) { return std::min({std::max(thickness, 1), twelfth(h), 6}); }

std::vector<Fill> frame_fills(int W, int H, bool foreground, std::string_view color, int thickness, bool snapped) {
    const Rgb highlight = lightened(parse_highlight_color(color));
    const int t = frame_thickness(thickness, H);
    const Rgb outer = foreground ? highlight : kBackgroundFrame;
    std::vector<Fill> out{
        {{0, 0, W, t}, outer}, {{0, H - t, W, H}, outer}, {{0, 0, t, H}, outer}, {{W - t, 0, W, H}, outer}};
    if (foreground) {
        // Only a thickness of 6 has the row at offset 5 that this line occupies.
        if (t > 5) {
            const Rgb inner = luminance(highlight) >= 140.0f ? kInnerLineOnLight : kInnerLineOnDark;
            for (Rect r : {Rect{0, 5, W, 6}, Rect{0, H - 6, W, H - 5}, Rect{5, 0, 6, H}, Rect{W - 6, 0, W - 5, H}})
                out.push_back({r, inner});
        }
    } else {
        for (Rect r : {Rect{0, 0, W, 1}, Rect{0, H - 1, W, H}, Rect{0, 0, 1, H}, Rect{W - 1, 0, W, H}})
            out.push_back({r, kBackgroundOutline});
    }
    // The indicator takes the frame's innermost pixel row, after the other fills so they cannot
    // cover it; thin frames and tiny previews go without.
    if (snapped && t >= 3 && W > 2 * t + 4 && H > 2 * t + 4) {
        for (Rect r : {Rect{0, t - 1, W, t}, Rect{0, H - t, W, H - t + 1}, Rect{t - 1, 0, t, H}, Rect{W - t, 0, W - t + 1, H}})
            out.push_back({r, kSnapIndicator});
    }
    return out;
}

// Gives the same value as frame_thickness, so the picture begins where the frame ends.
int thumbnail_inset(int highlight_thickness, int h) {
    return std::min(std::clamp(highlight_thickness, 1, 6), twelfth(h));
}

Rect thumbnail_rect(int W, int H, int highlight_thickness) {
    W = std::max(W, 1);
    H = std::max(H, 1);
    const int b = thumbnail_inset(highlight_thickness, H);
    return {b, b, std::max(W - b, b + 1), std::max(H - b, b + 1)};
}

std::uint8_t thumbnail_opacity(bool foreground, bool minimized) { return foreground ? 255 : minimized ? 200 : 235; }

Point message_origin(int W, int H, std::size_t utf16_units) {
    const long n = static_cast<long>(utf16_units);
    const int x = static_cast<int>(std::max<long>(8, (W - kMessagePixelSize * n) / 2));
    return {x, (H > 37 ? H / 2 : 18) - 10};
}

std::vector<MessageForm> message_forms(std::string_view text) {
    if (text == kFrozenText)
        return {{kFrozenText, kMessagePixelSize}, {kFrozenText, 12}, {kFrozenShortText, kMessagePixelSize},
                {kFrozenShortText, 12}, {kFrozenShortText, 10}};
    return {{text, kMessagePixelSize}};
}

MessageForm fitted_message(std::string_view text, int w, const std::function<int(const MessageForm&)>& measure) {
    const auto forms = message_forms(text);
    for (const MessageForm& form : forms)
        if (measure(form) <= w - 8) return form;
    return forms.back();
}

Point message_origin_for(int W, int H, int text_width, int pixel_size) {
    const int x = text_width <= W - 8 ? (W - text_width) / 2 : 8;
    // Below 38 px the middle is held at 18, so 14-px text starts at y = 8; a 10-px form starts 2
    // px lower.
    return {x, (H > 37 ? H / 2 : 18) - 10 + (kMessagePixelSize - pixel_size) / 2};
}

std::size_t utf16_length(std::string_view utf8) {
    std::size_t units = 0, pos = 0;
    while (pos < utf8.size()) units += util::next_code_point(utf8, pos) > 0xFFFF ? 2 : 1;
    return units;
}

unsigned edges_at(int x, int y, int W, int H) {
    unsigned e = kNoEdge;
    // Left and top are tested first and win on previews too small for both; a corner sets one bit
    // of each axis.
    if (x < 7) e |= kLeft;
    else if (x >= W - 6) e |= kRight;
    if (y < 7) e |= kTop;
    else if (y >= H - 6) e |= kBottom;
    return e;
}

Rect resized_rect(const Rect& start, unsigned edges, int dx, int dy) {
    Rect r = start;
    // The opposite edge stays put: with left 100, right 200 and dx 60, left stops at 200 - 64 =
    // 136.
    if (edges & kLeft) r.left = std::min(start.left + dx, start.right - kMinPreviewWidth);
    if (edges & kRight) r.right = std::max(start.right + dx, start.left + kMinPreviewWidth);
    if (edges & kTop) r.top = std::min(start.top + dy, start.bottom - kMinPreviewHeight);
    if (edges & kBottom) r.bottom = std::max(start.bottom + dy, start.top + kMinPreviewHeight);
    return r;
}

Placement clamp_placement(Placement p) {
    constexpr int lo = std::numeric_limits<std::int16_t>::min(), hi = std::numeric_limits<std::int16_t>::max();
    p.x = std::clamp(p.x, lo, hi);
    p.y = std::clamp(p.y, lo, hi);
    p.w = std::clamp(p.w, 1, hi);
    p.h = std::clamp(p.h, 1, hi);
    return p;
}

Rect saved_preview_rect(const Placement& saved, std::span<const Rect> work_areas) {
    Placement placed = clamp_placement(saved);
    placed.w = std::max(placed.w, 32);
    placed.h = std::max(placed.h, 20);
    // Shown where it can be used; what was saved stays until the user moves it.
    const Rect shown = brought_on_screen({placed.x, placed.y, placed.x + placed.w, placed.y + placed.h}, work_areas);
    placed = clamp_placement({shown.left, shown.top, placed.w, placed.h, false});
    return {placed.x, placed.y, placed.x + placed.w, placed.y + placed.h};
}

Point new_preview_position(const Rect& work_area, int w, int h, std::span<const Rect> shown,
                           const std::map<std::string, Placement>& saved, std::span<const Rect> work_areas) {
    std::vector<Rect> taken(shown.begin(), shown.end());
    taken.reserve(shown.size() + saved.size());
    for (const auto& [character, placement] : saved) taken.push_back(saved_preview_rect(placement, work_areas));
    return free_cascade_position(work_area, w, h, taken);
}

}  // namespace orvelle::multibox::preview
