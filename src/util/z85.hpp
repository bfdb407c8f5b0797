#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvelle::util {

// Z85 (ZeroMQ RFC 32): groups of 4 bytes, big-endian, as 5 base-85 digits. Lengths must be multiples of 4 / 5.
std::string z85_encode(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> z85_decode(std::string_view text);

}  // namespace orvelle::util
