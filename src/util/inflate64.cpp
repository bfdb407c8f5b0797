/*
 * Wraps the core inflater, turning a returned error text into an Err and the filled string into
 * the result.
 */
#include "util/inflate64.hpp"

#include "util/inflate64_core.hpp"

namespace orvelle::util {

Result<std::string> inflate64(std::span<const std::uint8_t> input, std::size_t max_output) {
    std::string out;
    if (const char* error = inflate64_into(input, max_output, out)) return Err(error);
    return out;
}

}  // namespace orvelle::util
