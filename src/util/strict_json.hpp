#pragma once
#include "util/json_library.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

// Readers of outside replies that must not take a number for another: nlohmann's get<std::int64_t>()
// quietly truncates 1.5 and wraps 2^63, and a page of brackets is no reply at all.
namespace orvelle::util {

inline constexpr std::size_t kMaxReplyDepth = 64;

// One whole reply as JSON: only white space may follow the value, the text must be UTF-8, and nesting
// deeper than `max_depth` is refused before the parser sees it. The error is a Chinese text, the parser's
// own message on its detail line.
// With WatchStop::Yes (a document of megabytes) the parse looks at the current stop as it goes and ends
// with the stop's text once it is raised.
enum class WatchStop { No, Yes };
Result<nlohmann::json> parse_reply_json(std::string_view text, std::size_t max_depth = kMaxReplyDepth,
                                        WatchStop watch = WatchStop::No);

// What the strict parse does with an object that holds a key twice (nlohmann alone keeps the last one).
enum class RepeatedKeys {
    Reject,      // the whole parse fails
    MarkObject,  // that object becomes a marker (a binary value, which JSON text cannot hold) and the rest reads
};

// parse_reply_json, and no object may hold a key twice. The error names the repeated key.
Result<nlohmann::json> parse_reply_json_unique(std::string_view text, RepeatedKeys mode = RepeatedKeys::Reject,
                                               std::size_t max_depth = kMaxReplyDepth);
// True for the marker of an object that held a repeated key.
bool is_repeated_key_object(const nlohmann::json& value);
// Whether the marked object held `key` (at least once).
bool repeated_key_object_had(const nlohmann::json& value, std::string_view key);

// A JSON integer that fits a signed 64-bit integer; a float (even 2.0), a text or null is none.
template <class J>
std::optional<std::int64_t> strict_i64(const J& value) {
    if (value.is_number_unsigned()) {
        auto u = value.template get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
        return static_cast<std::int64_t>(u);
    }
    if (value.is_number_integer()) return value.template get<std::int64_t>();
    return std::nullopt;
}

// Any JSON number, integers included, as a double; anything else is none.
template <class J>
std::optional<double> strict_number(const J& value) {
    if (!value.is_number()) return std::nullopt;
    return value.template get<double>();
}

// The text itself, or null when the value is not a JSON text.
template <class J>
const std::string* strict_text(const J& value) {
    return value.is_string() ? value.template get_ptr<const std::string*>() : nullptr;
}

}  // namespace orvelle::util
