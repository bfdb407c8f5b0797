#pragma once
// The shortest decimal that reads back as the same double, written without an exponent. The text writers
// share it: libc++ 13 in the WebAssembly build has no to_chars for doubles.
#include <string>

namespace zav_data {

// "0" for either zero; digits with an optional "-" and ".", never an exponent. Not for NaN or infinities:
// writers reject those first ("nan", "inf" and "-inf" come back so that a slip shows).
std::string shortest_decimal(double x);

}  // namespace zav_data
