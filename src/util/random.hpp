#pragma once
#include <cstddef>
#include <vector>
#include <cstdint>

namespace orvelle::util {

// Bytes from the operating system's cryptographic generator; aborts if the kernel refuses,
// since a predictable key is worse than no start.
std::vector<std::uint8_t> os_random_bytes(std::size_t count);

}  // namespace orvelle::util
