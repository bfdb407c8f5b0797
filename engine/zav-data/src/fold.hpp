#pragma once
// Name folding: every case-insensitive match of names and identifiers in the engine goes through here, so
// the static-data writer, the native build and the WebAssembly build agree on it byte for byte.
#include <string>
#include <string_view>

namespace zav_data {

// Lower case of a UTF-8 text, character by character, re-encoded as UTF-8. Characters whose lower case is
// several characters stay; a handful of twins (final sigma, long s…) fold onto their common form.
std::string fold(std::string_view text);
// The same, appended to `out` (index builds fold thousands of names into one buffer).
void fold_into(std::string& out, std::string_view text);

// Orders two texts by the code points of their folded characters; UTF-8 byte order is code-point order,
// so this is a byte comparison of the folded forms. Negative, zero or positive.
int compare_folded(std::string_view a, std::string_view b);

}  // namespace zav_data
