#include "shell/byte_range.hpp"

#include <cstdint>
#include <optional>

#include "util/text.hpp"

namespace orvelle::shell {
namespace {

// A position of decimal digits only; none when empty or not a number. One too large to hold is the largest
// there is: past the end as a first position, the end itself as a last one or a suffix.
std::optional<std::size_t> position(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::size_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const auto digit = static_cast<std::size_t>(c - '0');
        value = value > (SIZE_MAX - digit) / 10 ? SIZE_MAX : value * 10 + digit;
    }
    return value;
}

}  // namespace

ByteRange byte_range(std::string_view header, std::size_t size) {
    header = util::trim_unicode(header);
    if (header.empty()) return {};
    const auto equals = header.find('=');
    if (equals == std::string_view::npos || !util::iequals_ascii(util::trim_unicode(header.substr(0, equals)), "bytes"))
        return {};
    const std::string_view ranges = util::trim_unicode(header.substr(equals + 1));
    if (ranges.find(',') != std::string_view::npos) return {};
    const ByteRange unsatisfiable{.kind = ByteRange::Kind::Unsatisfiable};
    const auto dash = ranges.find('-');
    if (dash == std::string_view::npos) return unsatisfiable;
    const std::string_view first_text = util::trim_unicode(ranges.substr(0, dash));
    const std::string_view last_text = util::trim_unicode(ranges.substr(dash + 1));
    if (first_text.empty()) {
        const auto suffix = position(last_text);
        if (!suffix || *suffix == 0 || size == 0) return unsatisfiable;
        const std::size_t length = *suffix < size ? *suffix : size;
        return {.kind = ByteRange::Kind::Part, .offset = size - length, .length = length};
    }
    const auto first = position(first_text);
    std::optional<std::size_t> last;
    if (!last_text.empty() && !(last = position(last_text))) return unsatisfiable;
    if (!first || (last && *last < *first) || *first >= size) return unsatisfiable;
    const std::size_t end = last && *last < size - 1 ? *last : size - 1;
    return {.kind = ByteRange::Kind::Part, .offset = *first, .length = end - *first + 1};
}

}  // namespace orvelle::shell
