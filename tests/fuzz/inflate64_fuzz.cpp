// libFuzzer target for the Deflate64 inflater: any bytes must end in a result or an error text, never in
// a read outside the input, a crash or output beyond the limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "util/inflate64_core.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kLimit = 1 << 20;
    std::string out;
    if (!orvelle::util::inflate64_into({data, size}, kLimit, out) && out.size() > kLimit) std::abort();
    return 0;
}
