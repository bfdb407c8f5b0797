#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "util/result.hpp"

namespace orvelle::util {

// Inflates a raw Deflate64 stream (zip method 9): Deflate with a 64 KiB window, length code 285 carrying
// 16 extra bits, and the distance codes 30 and 31. No zip library on the machine reads it, so the few
// archives made with it would otherwise be unreadable. Stops with an error rather than produce more than
// `max_output` bytes; every malformed input ends in an error text, never in a read past the input.
Result<std::string> inflate64(std::span<const std::uint8_t> input, std::size_t max_output);

}  // namespace orvelle::util
