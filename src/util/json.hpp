#pragma once
#include "util/json_library.hpp"

#include <optional>
#include <string_view>

#include "util/error_text.hpp"
#include "util/result.hpp"

namespace orvelle {

// Command values keep the key order they were built in: records are written in declaration order.
using Json = nlohmann::ordered_json;

namespace util {
// Parses a reply body; a failure reads in Chinese by its kind, the parser's own message on the detail line.
inline Result<Json> parse_json(std::string_view text) {
    try {
        return Json::parse(text);
    } catch (const Json::exception& e) {
        return Err(json_error_text(e));
    }
}
}  // namespace util

}  // namespace orvelle


// NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE for every JSON flavour, `Json` (ordered) included: the record's
// fields are written in the order listed here, which is their declaration order.
#define ORVELLE_JSON_RECORD(Type, ...)                                                                            \
    template <class BasicJsonType,                                                                               \
              nlohmann::detail::enable_if_t<nlohmann::detail::is_basic_json<BasicJsonType>::value, int> = 0>     \
    inline void to_json(BasicJsonType& nlohmann_json_j, const Type& nlohmann_json_t) {                           \
        NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(NLOHMANN_JSON_TO, __VA_ARGS__))                                 \
    }                                                                                                            \
    template <class BasicJsonType,                                                                               \
              nlohmann::detail::enable_if_t<nlohmann::detail::is_basic_json<BasicJsonType>::value, int> = 0>     \
    inline void from_json(const BasicJsonType& nlohmann_json_j, Type& nlohmann_json_t) {                         \
        NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(NLOHMANN_JSON_FROM, __VA_ARGS__))                               \
    }
