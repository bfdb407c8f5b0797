#pragma once
// Bytes that do not compress, so a reader cannot be fed a file of this size in a few packets.
#include <cstddef>
#include <cstdint>
#include <string>

namespace orvelle::testkit {

inline std::string incompressible_bytes(std::size_t size, std::uint32_t seed) {
    std::string out(size, '\0');
    for (auto& c : out) {
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    return out;
}

}  // namespace orvelle::testkit
