#include "shell/byte_range.hpp"

#include <optional>

#include "util/text.hpp"

namespace orvelle::shell {
namespace {

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// A position of decimal digits only; none when empty, not a number or too large to be one.
std::optional<std::size_t> position(std::string_view text) {
    if (text.empty() || text.size() > 19) return std::nullopt;
    std::size_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::size_t>(c - '0');
    }
    return value;
}

}  // namespace

ByteRange byte_range(std::string_view header, std::size_t size) {
    header = trim(header);
    if (header.empty()) return {};
    const auto equals = header.find('=');
    if (equals == std::string_view::npos || !util::iequals_ascii(trim(header.substr(0, equals)), "bytes")) return {};
    const std::string_view spec = trim(header.substr(equals + 1));
    if (spec.find(',') != std::string_view::npos) return {};
    const ByteRange unsatisfiable{.kind = ByteRange::Kind::Unsatisfiable};
    const auto dash = spec.find('-');
    if (dash == std::string_view::npos) return unsatisfiable;
    const std::string_view first_text = trim(spec.substr(0, dash)), last_text = trim(spec.substr(dash + 1));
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
