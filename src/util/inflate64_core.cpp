/*
 * Decodes a raw Deflate64 stream block by block into one growing string that doubles as the
 * history window. Each block's 3-bit header picks a handler: stored bytes are copied straight
 * across, while fixed and dynamic blocks set up a pair of Huffman tables and share one symbol
 * loop. All handlers read through the same bit reader and append to the same output, so a match
 * can reach back into earlier blocks. An error is a text pointer passed up unchanged, and null
 * means go on.
 */
#include "util/inflate64_core.hpp"

#include <array>

namespace orvelle::util {
namespace {

constexpr int kMaxBits = 15;
constexpr int kMaxLitLen = 286;  // codes 286 and 287 never occur in valid data
constexpr int kMaxDist = 32;     // Deflate64 uses all 32 distance codes

// The length bases of codes 257..285; 285 is 3 + a 16-bit count in Deflate64 (258 flat in Deflate).
constexpr std::array<std::uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::array<std::uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                       2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
// Base plus extra bits gives the distance: code 31 spans 49153 to 49153 + 16383 = 65536, the full
// 64 KiB window.
constexpr std::array<std::uint32_t, 32> kDistBase = {
    1,    2,    3,    4,    5,    7,     9,     13,    17,    25,    33,    49,    65,    97,    129,   193,
    257,  385,  513,  769,  1025, 1537,  2049,  3073,  4097,  6145,  8193,  12289, 16385, 24577, 32769, 49153};
constexpr std::array<std::uint8_t, 32> kDistExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,  6,
                                                     7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};

// A canonical Huffman code as counts per length and symbols in code order.
struct Huffman {
    // Sized for the largest set built here, the 288 fixed literal/length codes.
    std::array<std::uint16_t, kMaxBits + 1> count{};
    std::array<std::uint16_t, 320> symbol{};
};

// Between reads at most 7 bits stay in `buffer`, since need() stops at the first byte that
// suffices. The largest request made here is 16 bits, so `held` peaks at 23 and the 32-bit buffer
// cannot overflow.
struct Bits {
    std::span<const std::uint8_t> in;
    std::size_t pos = 0;
    std::uint32_t buffer = 0;
    int held = 0;

    // Least significant bit first, as Deflate packs them.
    bool need(int n) {
        while (held < n) {
            if (pos >= in.size()) return false;
            buffer |= static_cast<std::uint32_t>(in[pos++]) << held;
            held += 8;
        }
        return true;
    }
    bool take(int n, std::uint32_t& out) {
        if (n == 0) {
            out = 0;
            return true;
        }
        if (!need(n)) return false;
        out = buffer & ((n == 32) ? 0xFFFFFFFFu : ((1u << n) - 1));
        buffer = (n == 32) ? 0 : buffer >> n;
        held -= n;
        return true;
    }
};

// Builds the code from lengths; false for an over-subscribed set. An incomplete set is allowed only
// where it cannot be reached with a valid stream (a single distance code), as zlib allows it.
bool build(Huffman& h, const std::uint8_t* lengths, int n) {
    h.count.fill(0);
    for (int i = 0; i < n; ++i) h.count[lengths[i]]++;
    if (h.count[0] == n) return true;  // no codes: decoding any symbol fails
    // `left` counts the codes still free at each length: it doubles with every added bit and drops
    // by the codes used, so a negative value means more codes than bit patterns.
    int left = 1;
    for (int len = 1; len <= kMaxBits; ++len) {
        left <<= 1;
        left -= h.count[len];
        if (left < 0) return false;
    }
    // A counting sort by length, then by symbol. Lengths {2, 1, 3, 3} give offsets 0, 1, 2 for
    // lengths 1, 2, 3 and the symbol order 1, 0, 2, 3.
    std::array<std::uint16_t, kMaxBits + 1> offs{};
    for (int len = 1; len < kMaxBits; ++len) offs[len + 1] = offs[len] + h.count[len];
    for (int i = 0; i < n; ++i)
        if (lengths[i] != 0) h.symbol[offs[lengths[i]]++] = static_cast<std::uint16_t>(i);
    return true;
}

// -1 when the input ends or no code matches.
int decode(Bits& bits, const Huffman& h) {
    // `first` is the lowest code of the current length and `index` its place in `symbol`. With
    // lengths {2, 1, 3, 3}, bits 1, 1, 0 reach length 3 with code 6, first 6 and index 2, which
    // yields symbol 2.
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= kMaxBits; ++len) {
        std::uint32_t bit = 0;
        if (!bits.take(1, bit)) return -1;
        code |= static_cast<int>(bit);
        int count = h.count[len];
        if (code - count < first) return h.symbol[index + (code - first)];
        index += count;
        first += count;
        first <<= 1;
        code <<= 1;
    }
    return -1;
}

// Serves one stream: run() consumes the input position and moves the output away. Every append is
// checked first, so `out_` stays within `max_`.
class Inflater {
public:
    Inflater(std::span<const std::uint8_t> input, std::size_t max_output) : max_(max_output) { bits_.in = input; }

    const char* run(std::string& out) {
        std::uint32_t last = 0;
        do {
            std::uint32_t type = 0;
            if (!bits_.take(1, last) || !bits_.take(2, type)) return "数据不完整";
            const char* error = nullptr;
            if (type == 0) error = stored();
            else if (type == 1) error = fixed();
            else if (type == 2) error = dynamic();
            else return "无效的块类型";
            if (error) return error;
        } while (!last);
        // Reached only on success; after an error the caller's string is untouched. Input after
        // the last block is not looked at.
        out = std::move(out_);
        return nullptr;
    }

private:
    const char* stored() {
        // Skip to the byte boundary; the bit buffer never holds more than the bytes it took.
        bits_.buffer = 0;
        bits_.held = 0;
        auto& in = bits_.in;
        if (bits_.pos + 4 > in.size()) return "数据不完整";
        std::size_t len = in[bits_.pos] | (in[bits_.pos + 1] << 8);
        std::size_t nlen = in[bits_.pos + 2] | (in[bits_.pos + 3] << 8);
        bits_.pos += 4;
        // The length is followed by its complement: bytes 05 00 FA FF give 5 and 0xFFFA, which
        // match. The mask drops the high bits that ~ sets in the wider type.
        if (len != (~nlen & 0xFFFF)) return "存储块长度不一致";
        if (bits_.pos + len > in.size()) return "数据不完整";
        if (out_.size() + len > max_) return "解压后超出预期大小";
        out_.append(reinterpret_cast<const char*>(in.data() + bits_.pos), len);
        bits_.pos += len;
        return nullptr;
    }

    const char* fixed() {
        // Built once, on first use, and shared by all later calls. Symbols 286 and 287 are needed
        // to fill the code, though codes() rejects them.
        static const auto tables = [] {
            std::pair<Huffman, Huffman> t;
            std::array<std::uint8_t, 288> lengths{};
            for (int i = 0; i < 144; ++i) lengths[i] = 8;
            for (int i = 144; i < 256; ++i) lengths[i] = 9;
            for (int i = 256; i < 280; ++i) lengths[i] = 7;
            for (int i = 280; i < 288; ++i) lengths[i] = 8;
            build(t.first, lengths.data(), 288);
            std::array<std::uint8_t, 32> dist{};
            dist.fill(5);
            build(t.second, dist.data(), 32);
            return t;
        }();
        return codes(tables.first, tables.second);
    }

    const char* dynamic() {
        std::uint32_t nlen = 0, ndist = 0, ncode = 0;
        if (!bits_.take(5, nlen) || !bits_.take(5, ndist) || !bits_.take(4, ncode)) return "数据不完整";
        nlen += 257;
        ndist += 1;
        ncode += 4;
        if (nlen > kMaxLitLen || ndist > kMaxDist) return "码表长度无效";
        static constexpr std::array<std::uint8_t, 19> order = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
        std::array<std::uint8_t, 320> lengths{};
        for (std::uint32_t i = 0; i < ncode; ++i) {
            std::uint32_t v = 0;
            if (!bits_.take(3, v)) return "数据不完整";
            lengths[order[i]] = static_cast<std::uint8_t>(v);
        }
        Huffman lencode;
        if (!build(lencode, lengths.data(), 19)) return "码长编码无效";
        // The array held the 19 code-length lengths until now; left in place, they would pass for
        // symbol lengths.
        lengths.fill(0);
        std::uint32_t index = 0;
        // Literal and distance lengths form one list, so a repeat may run across the boundary
        // between them. The sum is at most 286 + 32 = 318, within the array.
        while (index < nlen + ndist) {
            int symbol = decode(bits_, lencode);
            if (symbol < 0) return "码长编码无效";
            if (symbol < 16) {
                lengths[index++] = static_cast<std::uint8_t>(symbol);
                continue;
            }
            std::uint8_t value = 0;
            std::uint32_t repeat = 0;
            if (symbol == 16) {
                if (index == 0) return "重复码无前值";
                value = lengths[index - 1];
                if (!bits_.take(2, repeat)) return "数据不完整";
                repeat += 3;
            } else if (symbol == 17) {
                if (!bits_.take(3, repeat)) return "数据不完整";
                repeat += 3;
            } else {
                if (!bits_.take(7, repeat)) return "数据不完整";
                repeat += 11;
            }
            if (index + repeat > nlen + ndist) return "码长超出码表";
            while (repeat--) lengths[index++] = value;
        }
        // Symbol 256 is the only way codes() ends a block without an error.
        if (lengths[256] == 0) return "缺少块结束码";
        Huffman litlen, dist;
        if (!build(litlen, lengths.data(), static_cast<int>(nlen))) return "字面码表无效";
        if (!build(dist, lengths.data() + nlen, static_cast<int>(ndist))) return "距离码表无效";
        return codes(litlen, dist);
    }

    const char* codes(const Huffman& litlen, const Huffman& dist) {
        for (;;) {
            int symbol = decode(bits_, litlen);
            if (symbol < 0) return "数据无效或不完整";
            if (symbol < 256) {
                if (out_.size() >= max_) return "解压后超出预期大小";
                out_.push_back(static_cast<char>(symbol));
                continue;
            }
            if (symbol == 256) return nullptr;
            symbol -= 257;
            if (symbol >= 29) return "长度码无效";
            std::uint32_t extra = 0;
            if (!bits_.take(kLengthExtra[symbol], extra)) return "数据不完整";
            // Symbol 265 is entry 8, base 11 with one extra bit, so length 11 or 12; 285 reaches 3
            // + 65535 = 65538.
            std::size_t length = kLengthBase[symbol] + extra;
            int dsym = decode(bits_, dist);
            if (dsym < 0 || dsym >= kMaxDist) return "距离码无效";
            if (!bits_.take(kDistExtra[dsym], extra)) return "数据不完整";
            std::size_t distance = kDistBase[dsym] + extra;
            // Must come before `from` is computed, where a larger distance would wrap below zero.
            if (distance > out_.size()) return "距离超出已解压数据";
            if (length > max_ - out_.size()) return "解压后超出预期大小";
            // Byte by byte: a match may overlap the bytes it is producing.
            std::size_t from = out_.size() - distance;
            // Distance 1 and length 5 after "a" append "aaaaa". Indexing stays valid when
            // push_back reallocates the string.
            for (std::size_t i = 0; i < length; ++i) out_.push_back(out_[from + i]);
        }
    }

    Bits bits_;
    std::size_t max_;
    std::string out_;
};

}  // namespace

// The error texts are string literals, so the pointer outlives the temporary Inflater.
const char* inflate64_into(std::span<const std::uint8_t> input, std::size_t max_output, std::string& out) {
    return Inflater(input, max_output).run(out);
}

}  // namespace orvelle::util
