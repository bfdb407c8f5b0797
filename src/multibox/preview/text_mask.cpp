/*
 * Turns a line of UTF-8 text into an 8-bit coverage mask: fontconfig picks the font file, FreeType
 * draws the glyphs. One face serves the whole process; it is loaded on first use and resized on
 * each call, so the lock is held for the whole rendering. The code points are walked twice, once
 * to size the mask and once to fill it.
 */
#include "multibox/preview/text_mask.hpp"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <mutex>
#include <string>

#include "util/text.hpp"

namespace orvelle::multibox::preview {
namespace {

// One face for the process, found once; FreeType faces are not shared between threads, hence the lock.
struct Face {
    std::mutex mutex;
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    bool tried = false;
};

Face& shared_face() {
    static Face f;
    return f;
}

bool load_face(Face& f) {
    // One attempt only: `tried` is set before the work, so a failure lasts for the life of the
    // process. The caller holds f.mutex.
    if (f.tried) return f.face != nullptr;
    f.tried = true;
    if (FT_Init_FreeType(&f.library) != 0) return false;
    FcPattern* pattern = FcNameParse(reinterpret_cast<const FcChar8*>("Noto Sans CJK SC:weight=100:lang=zh-cn"));
    if (!pattern) return false;
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match) return false;
    FcChar8* file = nullptr;
    int index = 0;
    bool ok = FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch;
    FcPatternGetInteger(match, FC_INDEX, 0, &index);
    if (ok) ok = FT_New_Face(f.library, reinterpret_cast<const char*>(file), index, &f.face) == 0;
    // `file` points into `match`, so the pattern goes only after the face has been opened.
    FcPatternDestroy(match);
    return ok;
}

}  // namespace

TextMask render_text_mask(std::string_view utf8, int pixel_size) {
    Face& f = shared_face();
    std::lock_guard lock(f.mutex);
    TextMask out;
    if (!load_face(f) || FT_Set_Pixel_Sizes(f.face, 0, static_cast<FT_UInt>(pixel_size)) != 0) return out;
    const FT_Size_Metrics& m = f.face->size->metrics;
    // Metrics come in 1/64 pixel and are rounded up: an ascender of 1100 gives 1163 / 64 = 18.
    out.ascent = static_cast<int>((m.ascender + 63) / 64);
    const int descent = static_cast<int>((-m.descender + 63) / 64);
    out.height = std::max(1, out.ascent + descent);

    // First pass: the advance of the whole line; second: the glyphs into the mask.
    std::u32string codes;
    for (std::size_t pos = 0; pos < utf8.size();) codes.push_back(util::next_code_point(utf8, pos));
    long pen = 0;
    for (char32_t c : codes) {
        if (FT_Load_Char(f.face, c, FT_LOAD_DEFAULT) == 0) pen += f.face->glyph->advance.x;
    }
    out.width = std::max(1, static_cast<int>((pen + 63) / 64));
    // Rounds up to a multiple of 4: a width of 13 gives 16.
    out.stride = (out.width + 3) & ~3;
    out.alpha.assign(static_cast<std::size_t>(out.stride) * out.height, 0);

    pen = 0;
    for (char32_t c : codes) {
        if (FT_Load_Char(f.face, c, FT_LOAD_RENDER) != 0) continue;
        const FT_GlyphSlot g = f.face->glyph;
        const FT_Bitmap& bm = g->bitmap;
        const int x0 = static_cast<int>(pen / 64) + g->bitmap_left;
        const int y0 = out.ascent - g->bitmap_top;
        for (unsigned row = 0; row < bm.rows; ++row) {
            const int y = y0 + static_cast<int>(row);
            // The mask is sized from advances and font metrics, not from ink, so a glyph may reach
            // past its edges; those pixels are dropped.
            if (y < 0 || y >= out.height) continue;
            for (unsigned col = 0; col < bm.width; ++col) {
                const int x = x0 + static_cast<int>(col);
                if (x < 0 || x >= out.width) continue;
                std::uint8_t& dst = out.alpha[static_cast<std::size_t>(y) * out.stride + x];
                // Glyph boxes can overlap. Keeping the larger coverage stops a later glyph's blank
                // pixels from erasing earlier ink.
                dst = std::max(dst, bm.buffer[row * bm.pitch + col]);
            }
        }
        pen += g->advance.x;
    }
    return out;
}

}  // namespace orvelle::multibox::preview
