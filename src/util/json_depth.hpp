#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "util/json.hpp"

// nlohmann reads and frees values without recursion, but copies, compares and writes them recursively: a
// value nested deep enough overflows the stack of whichever thread touches it next. Nesting is looked at
// before anything recursive sees the value, and without recursion itself.
namespace orvelle::util {

// Where a text or value nests too deep: the member of the outermost object that holds the deep part; none
// when the outermost value is no object.
struct DeepNesting {
    std::optional<std::string> member;
    bool operator==(const DeepNesting&) const = default;
};

// The deepest nesting of arrays and objects in a text, brackets inside texts not counted; stops early past
// `limit`. A scan of the characters alone: a text's fault is not seen.
std::size_t nesting_depth(std::string_view text, std::size_t limit);

// Nesting of arrays and objects deeper than `max_depth` levels, the outermost value being level 1. The text
// is read without building a value and stops at the first level too deep; text that is no JSON reports
// nothing unless the deep part comes before the fault (the caller's own parse reports that).
std::optional<DeepNesting> find_deep_nesting(std::string_view text, std::size_t max_depth);

// The same for a value already built.
std::optional<DeepNesting> find_deep_nesting(const Json& value, std::size_t max_depth);

}  // namespace orvelle::util
