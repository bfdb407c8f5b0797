/*
 * Folds UTF-8 text so that strings differing only in case compare equal. Pure ASCII input takes a
 * short path; other text is decoded one character at a time, mapped through a table and encoded
 * again. Bytes that don't decode are copied as they are, so no input makes folding fail.
 * Comparison folds both sides first and then compares the results.
 */
#include "fold.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

namespace zav_data {
namespace {

struct FoldPair {
    std::uint32_t from;
    std::uint32_t to;
};

constexpr FoldPair kFoldTable[] = {
#include "fold_table.inc"
};

std::uint32_t fold_code_point(std::uint32_t c) {
    if (c < 0x80) return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    // The binary search relies on the table being sorted by from; a character without an entry
    // maps to itself.
    auto it = std::lower_bound(std::begin(kFoldTable), std::end(kFoldTable), c,
                               [](const FoldPair& p, std::uint32_t key) { return p.from < key; });
    return (it != std::end(kFoldTable) && it->from == c) ? it->to : c;
}

void append_utf8(std::string& out, std::uint32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// Decodes one character at `i`; a malformed sequence yields its first byte as it stands, so invalid input
// passes through unchanged instead of being lost.
bool next_code_point(std::string_view s, std::size_t& i, std::uint32_t& c) {
    auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80) {
        c = b0;
        ++i;
        return true;
    }
    // Lead bytes 0x80 to 0xC1 and those from 0xF5 up can't start a valid character, so they get
    // length 0.
    std::size_t len = b0 < 0xC2 ? 0 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : b0 < 0xF5 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    // Keeps only the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four.
    std::uint32_t cp = b0 & (0xFF >> (len + 1));
    for (std::size_t k = 1; k < len; ++k) {
        auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Rejects characters written longer than needed, surrogates and values above 0x10FFFF. i and c
    // are still unchanged here, so the caller can copy the byte.
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
        return false;
    c = cp;
    i += len;
    return true;
}

}  // namespace

std::string fold(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    fold_into(out, text);
    return out;
}

// Appends without clearing out. text must not point into out, whose buffer may move as it grows.
void fold_into(std::string& out, std::string_view text) {
    bool ascii = std::all_of(text.begin(), text.end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x80; });
    if (ascii) {
        for (char ch : text) out.push_back((ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch + 32) : ch);
        return;
    }
    std::size_t i = 0;
    while (i < text.size()) {
        std::uint32_t c;
        if (next_code_point(text, i, c)) {
            append_utf8(out, fold_code_point(c));
        } else {
            // Only one byte is skipped, so a valid character right after a broken sequence is
            // still folded.
            out.push_back(text[i]);
            ++i;
        }
    }
}

int compare_folded(std::string_view a, std::string_view b) {
    std::string fa = fold(a), fb = fold(b);
    // std::string compares bytes as unsigned, which for valid UTF-8 gives code point order, not a
    // language's alphabetical order.
    int r = fa.compare(fb);
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

}  // namespace zav_data
