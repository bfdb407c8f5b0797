#pragma once
// Numbers in the fit texts: the shortest decimal that reads back to the same double, never with an
// exponent. The WebAssembly standard library has no to_chars for doubles, so this is built on printf.
#include <string>

namespace zav_format {

// "0.1", "1e-7" as "0.0000001", 1e21 as "1000000000000000000000"; -0.0 keeps its sign; NaN and the
// infinities, which have no decimal form, print as "NaN", "inf" and "-inf".
std::string shortest_decimal(double value);

}  // namespace zav_format
