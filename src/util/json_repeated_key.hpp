#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.hpp"

// The JSON reader keeps the last of two equal keys without a word; a record given a field twice is a
// malformed request rather than a choice between two values, so callers that care look first.
namespace orvelle::util {

// The text read once into a value, with the first key that one object of it holds twice, as its path: the
// keys (or array positions in decimal) that lead to that object, then the repeated key; none when no object
// repeats a key. The reading looks at the calling thread's stop as it goes (inside a long string too) and
// ends when it is asked for. `valid` is false for text that is no JSON (no repeated key is reported then),
// and for a reading the stop ended (`stopped`).
struct KeyedParse {
    Json value;
    std::optional<std::vector<std::string>> repeated;
    bool valid = false;
    bool stopped = false;
};
KeyedParse parse_noting_repeated_key(std::string_view text);

}  // namespace orvelle::util
