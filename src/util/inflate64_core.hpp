#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace orvelle::util {

// The inflater behind inflate64(), free of the Result type so that a libFuzzer build with an older clang
// can compile it alone: null on success with the bytes in `out`, else the error text.
const char* inflate64_into(std::span<const std::uint8_t> input, std::size_t max_output, std::string& out);

}  // namespace orvelle::util
