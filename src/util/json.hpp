#pragma once
#include "util/json_library.hpp"

#include <cstddef>
#include <initializer_list>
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

// A record's fields are distinct names, so an ordered object takes them in turn without looking each one up
// first (its lookup is a walk over the fields already written), into room made once for all of them.
template <class J>
void begin_record(J& j, std::size_t fields) {
    j = J::object();
    if constexpr (requires(typename J::object_t& o) { o.reserve(fields); }) j.template get_ref<typename J::object_t&>().reserve(fields);
}

template <class J, class V>
void put_field(J& j, const char* name, const V& value) {
    if constexpr (requires(typename J::object_t& o) { o.emplace_back(name, value); })
        j.template get_ref<typename J::object_t&>().emplace_back(name, value);
    else
        j[name] = value;
}
}  // namespace util

}  // namespace orvelle


#define ORVELLE_JSON_FIELD_NAME(field) #field,
#define ORVELLE_JSON_PUT_FIELD(field) ::orvelle::util::put_field(nlohmann_json_j, #field, nlohmann_json_t.field);

// NLOHMANN_DEFINE_TYPE_NON_INTRUSIVE for every JSON flavour, `Json` (ordered) included: the record's
// fields are written in the order listed here, which is their declaration order.
#define ORVELLE_JSON_RECORD(Type, ...)                                                                            \
    template <class BasicJsonType,                                                                               \
              nlohmann::detail::enable_if_t<nlohmann::detail::is_basic_json<BasicJsonType>::value, int> = 0>     \
    inline void to_json(BasicJsonType& nlohmann_json_j, const Type& nlohmann_json_t) {                           \
        ::orvelle::util::begin_record(                                                                           \
            nlohmann_json_j, std::initializer_list<const char*>{NLOHMANN_JSON_EXPAND(                            \
                                 NLOHMANN_JSON_PASTE(ORVELLE_JSON_FIELD_NAME, __VA_ARGS__))}.size());            \
        NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(ORVELLE_JSON_PUT_FIELD, __VA_ARGS__))                           \
    }                                                                                                            \
    template <class BasicJsonType,                                                                               \
              nlohmann::detail::enable_if_t<nlohmann::detail::is_basic_json<BasicJsonType>::value, int> = 0>     \
    inline void from_json(const BasicJsonType& nlohmann_json_j, Type& nlohmann_json_t) {                         \
        NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(NLOHMANN_JSON_FROM, __VA_ARGS__))                               \
    }
