/*
 * Decodes, trims, splits and lower-cases UTF-8 text. Trimming and splitting walk the text with the
 * same decoder and space test, and return views into the caller's bytes, which must outlive them.
 * Lower-casing handles ASCII itself and leaves other text to ICU.
 */
#include "util/text.hpp"

#include <unicode/ucasemap.h>

#include <algorithm>
#include <memory>

namespace orvelle::util {
namespace {

// Start of the code point that ends just before `end`.
std::size_t previous_start(std::string_view text, std::size_t end) {
    // Needs end > 0. Steps back over continuation bytes, four bytes in all at most; for E3 80 80
    // with end 3 it goes 2, 1, 0.
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    return start;
}

}  // namespace

bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Needs pos < text.size(). It moves pos by at least one byte, so loops over it end.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
    unsigned char lead = static_cast<unsigned char>(text[pos]);
    // An extra of 4 marks a byte that can't lead: a stray continuation byte or F8 and above.
    std::size_t extra = lead < 0x80 ? 0 : (lead >> 5) == 0x6 ? 1 : (lead >> 4) == 0xE ? 2 : (lead >> 3) == 0x1E ? 3 : 4;
    if (extra == 0) {
        ++pos;
        return lead;
    }
    if (extra == 4 || pos + extra >= text.size()) {
        ++pos;
        return 0xFFFD;
    }
    // The mask keeps the lead's payload bits: 0x1F, 0x0F or 0x07 for 1, 2 or 3 extra bytes. E3 80
    // 80 starts as 3, becomes 0xC0, then 0x3000.
    char32_t c = lead & (0x3F >> extra);
    for (std::size_t i = 1; i <= extra; ++i) {
        unsigned char next = static_cast<unsigned char>(text[pos + i]);
        // Skips just the lead, so the byte that broke the sequence is decoded on its own next.
        if ((next & 0xC0) != 0x80) {
            ++pos;
            return 0xFFFD;
        }
        c = (c << 6) | (next & 0x3F);
    }
    pos += extra + 1;
    return c;
}

std::string_view trim_unicode(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t next = begin;
        if (!is_unicode_space(next_code_point(text, next))) break;
        begin = next;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = previous_start(text, end);
        std::size_t probe = start;
        char32_t c = next_code_point(text, probe);
        // Decoding forward must land exactly on end. In 20 80 the step back reaches the space at
        // 0, but decoding ends at 1, not 2, so the stray byte stops the trim.
        if (probe != end || !is_unicode_space(c)) break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) { return trim_unicode(text).empty(); }

std::vector<std::string_view> split_unicode_space(std::string_view text) {
    std::vector<std::string_view> tokens;
    // npos means no token is open, so runs of spaces give no empty tokens: "a  b" yields "a" and
    // "b".
    std::size_t pos = 0, start = std::string_view::npos;
    while (pos < text.size()) {
        std::size_t at = pos;
        const bool space = is_unicode_space(next_code_point(text, pos));
        if (space && start != std::string_view::npos) {
            tokens.push_back(text.substr(start, at - start));
            start = std::string_view::npos;
        } else if (!space && start == std::string_view::npos) {
            start = at;
        }
    }
    if (start != std::string_view::npos) tokens.push_back(text.substr(start));
    return tokens;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + 32 : c; });
    return out;
}

// Has no error path: if ICU can't do the work, the text comes back unchanged.
std::string unicode_lower(std::string_view text) {
    bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (ascii) return ascii_lower(text);
    // The root locale: no Turkish or Lithuanian rules, the same answer on every machine.
    struct Closer {
        void operator()(UCaseMap* map) const { ucasemap_close(map); }
    };
    thread_local std::unique_ptr<UCaseMap, Closer> map = [] {
        UErrorCode status = U_ZERO_ERROR;
        return std::unique_ptr<UCaseMap, Closer>(ucasemap_open("", 0, &status));
    }();
    // The cap keeps a result of three times the input within ICU's int32 lengths.
    if (!map || text.size() > static_cast<std::size_t>(INT32_MAX / 3)) return std::string(text);
    // Lower case is at most three times as long in UTF-8; one retry covers any estimate that falls short.
    std::string out(text.size() + text.size() / 2 + 4, '\0');
    // Ten input bytes get a 19-byte buffer. On overflow ICU still reports the full length needed,
    // which sizes the second attempt.
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        int32_t length = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                                              static_cast<int32_t>(text.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(length), '\0');
            continue;
        }
        if (U_FAILURE(status)) return std::string(text);
        out.resize(static_cast<std::size_t>(length));
        return out;
    }
    return std::string(text);
}

// Lower-casing ASCII keeps the length, so differing sizes settle it early. Other letters must
// match byte for byte.
bool iequals_ascii(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

}  // namespace orvelle::util
