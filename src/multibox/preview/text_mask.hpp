#pragma once
#include <cstdint>
#include <string_view>
#include <vector>

namespace orvelle::multibox::preview {

// A line of text as an 8-bit coverage mask, rows padded to 4 bytes as X images want them.
struct TextMask {
    int width = 0, height = 0, stride = 0;
    int ascent = 0;  // baseline from the top of the mask
    std::vector<std::uint8_t> alpha;
};

// Renders one line in the sans-serif CJK face fontconfig picks ("Noto Sans CJK SC", medium weight) at
// `pixel_size`. Empty when no font can be loaded.
TextMask render_text_mask(std::string_view utf8, int pixel_size);

}  // namespace orvelle::multibox::preview
