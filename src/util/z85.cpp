/*
 * Converts between bytes and base-85 text one group at a time, with the decoder's lookup table
 * built at compile time from the encoder's alphabet so that the two cannot disagree.
 */
#include "util/z85.hpp"

#include <array>

namespace orvelle::util {
namespace {
constexpr std::string_view kAlphabet =
    "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ.-:+=^!/*?&<>()[]{}@%$#";

// Bytes outside the alphabet stay at -1, since 0 is a real digit.
constexpr std::array<int, 256> make_decoder() {
    std::array<int, 256> table{};
    for (auto& v : table) v = -1;
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int>(i);
    return table;
}
constexpr auto kDecoder = make_decoder();
}  // namespace

std::string z85_encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    // A bad length gives the same empty string as empty input, so callers must check the length to
    // tell them apart.
    if (bytes.size() % 4 != 0) return out;
    out.reserve(bytes.size() / 4 * 5);
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        std::uint32_t value = (std::uint32_t{bytes[i]} << 24) | (std::uint32_t{bytes[i + 1]} << 16) |
                              (std::uint32_t{bytes[i + 2]} << 8) | std::uint32_t{bytes[i + 3]};
        char digits[5];
        // Remainders come lowest digit first, so the group fills from the right: 00 00 00 01
        // becomes "00001".
        for (int d = 4; d >= 0; --d) {
            digits[d] = kAlphabet[value % 85];
            value /= 85;
        }
        out.append(digits, 5);
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> z85_decode(std::string_view text) {
    if (text.size() % 5 != 0) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(text.size() / 5 * 4);
    for (std::size_t i = 0; i < text.size(); i += 5) {
        // Five digits can exceed 32 bits: "#####" is 85^5 - 1 = 4437053124, which the range check
        // below must see unwrapped.
        std::uint64_t value = 0;
        for (std::size_t d = 0; d < 5; ++d) {
            int digit = kDecoder[static_cast<unsigned char>(text[i + d])];
            if (digit < 0) return std::nullopt;
            value = value * 85 + static_cast<std::uint64_t>(digit);
        }
        if (value > 0xFFFFFFFFull) return std::nullopt;
        for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
    return out;
}

}  // namespace orvelle::util
