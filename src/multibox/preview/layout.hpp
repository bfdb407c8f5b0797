#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "multibox/config.hpp"

namespace orvelle::multibox::preview {

// Screen rectangles as (left, top, right, bottom), right and bottom exclusive.
struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool operator==(const Rect&) const = default;
};

struct Point {
    int x = 0, y = 0;
    bool operator==(const Point&) const = default;
};

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

// One filled rectangle of a painted frame.
struct Fill {
    Rect rect;
    Rgb color;
    bool operator==(const Fill&) const = default;
};

inline constexpr int kMinPreviewWidth = 64;
inline constexpr int kMinPreviewHeight = 24;
inline constexpr int kDragThreshold = 4;
inline constexpr std::size_t kMaxSnapPartners = 24;
inline constexpr int kWorkAreaMargin = 8;

inline constexpr Rgb kPlaceholderBackground{10, 14, 20};
inline constexpr Rgb kPlaceholderText{150, 163, 176};
inline constexpr Rgb kBackgroundFrame{38, 46, 58};
inline constexpr Rgb kBackgroundOutline{66, 80, 98};
inline constexpr Rgb kInnerLineOnLight{12, 14, 18};
inline constexpr Rgb kInnerLineOnDark{245, 248, 252};
inline constexpr Rgb kSnapIndicator{104, 196, 255};
inline constexpr Rgb kDefaultHighlight{240, 136, 62};

inline constexpr std::string_view kFrozenText = "已冻结 · 点击激活";
// What a preview too narrow for the whole sentence says.
inline constexpr std::string_view kFrozenShortText = "已冻结";
// The picture comes from the X server's compositing extension; without it there is nothing to show.
inline constexpr std::string_view kNoPictureText = "无法获取画面：X 服务器未提供合成功能（缺少 XComposite）";
inline constexpr int kMessagePixelSize = 14;

// Where the preview number `index` of a new pass opens inside the work area, for a preview of w × h:
// a column downward from 60 px below the top, 16 px from the right edge, further columns to the left.
Point cascade_position(const Rect& work_area, int w, int h, int index);

// Where a new preview opens: the first cascade slot whose rectangle none of the `shown` previews overlaps.
// When every slot is taken, the slot counted from the number of shown previews.
Point free_cascade_position(const Rect& work_area, int w, int h, std::span<const Rect> shown);

// How much of a preview must lie inside the work areas to be of use: 40 px each way, all of a smaller one.
inline constexpr int kMinVisible = 40;

// A saved placement as it is shown: where less than `kMinVisible` of it lies inside the union of the
// monitors' `work_areas` (a monitor since unplugged, a screen since made smaller), moved the shortest way
// inside the nearest of them; otherwise where it was. No work areas: unchanged.
Rect brought_on_screen(const Rect& r, std::span<const Rect> work_areas);

// A drag's hold on one axis: once snapped, the preview stays at `value` until pulled far enough away.
struct SnapState {
    bool locked = false;
    int value = 0;
    bool operator==(const SnapState&) const = default;
};

enum class Axis { X, Y };

struct SnapResult {
    bool snapped = false;
    int position = 0;
    bool operator==(const SnapResult&) const = default;
};

// Snaps the free position `a` of a preview of size `s` on one axis to the nearest edge, alignment or centre
// of the other previews (earlier ones win ties) or to the work area's margins, within `distance`.
SnapResult snap_axis(int a, int s, std::span<const Rect> others, Axis axis, int lo, int hi, int distance,
                     SnapState& state);

// "#rrggbb" (any number of leading "#", surrounding blanks ignored); anything else gives the default orange.
Rgb parse_highlight_color(std::string_view text);
float luminance(Rgb c);
// Dark highlight colours are drawn lighter so the frame stands out against the dark placeholder.
Rgb lightened(Rgb c);

// The frame's thickness for a client area of height `h`: at most 6 and at most a twelfth of the height.
int frame_thickness(int thickness, int h);
// The rectangles the frame paints, in painting order, for a client area of w × h.
std::vector<Fill> frame_fills(int w, int h, bool foreground, std::string_view color, int thickness, bool snapped);

// The picture sits inside the frame: inset by the frame's thickness, never more than a twelfth of the height.
int thumbnail_inset(int highlight_thickness, int h);
Rect thumbnail_rect(int w, int h, int highlight_thickness);
std::uint8_t thumbnail_opacity(bool foreground, bool minimized);

// Top-left corner of a placeholder text of `utf16_units` units at 14 px, centred where it fits.
Point message_origin(int w, int h, std::size_t utf16_units);
std::size_t utf16_length(std::string_view utf8);

// One way to draw a placeholder: its words and their size in pixels.
struct MessageForm {
    std::string_view text;
    int pixel_size = kMessagePixelSize;
    bool operator==(const MessageForm&) const = default;
};

// The forms a placeholder may take, preferred first: the frozen text gets smaller, then shorter, on narrow
// previews; other texts have the one form.
std::vector<MessageForm> message_forms(std::string_view text);

// The first form of `text` whose drawn width (`measure`) fits a client area `w` wide with 4 px to spare on
// each side; the last form when none does.
MessageForm fitted_message(std::string_view text, int w, const std::function<int(const MessageForm&)>& measure);

// Top-left corner of a drawn placeholder line `text_width` wide: centred where it fits, else from 8 px; on
// the line the 14-px text takes, a smaller size centred on the same middle.
Point message_origin_for(int w, int h, int text_width, int pixel_size);

// Which edges of the preview a point of its client area grabs: the first 7 px on the left and top, the
// last 6 px on the right and bottom.
enum Edge : unsigned { kNoEdge = 0, kLeft = 1, kRight = 2, kTop = 4, kBottom = 8 };
unsigned edges_at(int x, int y, int w, int h);

// The rectangle after the pointer moved by (dx, dy) while holding `edges`, never below 64 × 24.
Rect resized_rect(const Rect& start, unsigned edges, int dx, int dy);

// X window coordinates are 16-bit: a saved placement from elsewhere is brought into that range.
Placement clamp_placement(Placement p);

// Where a preview with a saved placement is shown: in the X range, at least 32 × 20, brought on screen.
Rect saved_preview_rect(const Placement& saved, std::span<const Rect> work_areas);

// Where a preview without a saved placement opens: the first cascade slot that neither a `shown` preview
// nor the place `saved` for any character overlaps, whether that character's client runs now or not, so
// a client started later still finds its own place free.
Point new_preview_position(const Rect& work_area, int w, int h, std::span<const Rect> shown,
                           const std::map<std::string, Placement>& saved, std::span<const Rect> work_areas);

}  // namespace orvelle::multibox::preview
