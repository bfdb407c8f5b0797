/*
 * Turns the fields of a parsed JSON record into typed values or an error text, without throwing. A
 * reader looks its key up, falls back only where the key is absent and a fallback was given, and
 * otherwise leaves the verdict to a strict converter. object() and array() test the shape around
 * those fields.
 */
#pragma once
#include "util/json_library.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "util/result.hpp"
#include "util/strict_json.hpp"

// Fields of the game API's answers, read strictly: a float is no id and a text is no price. The error is
// the cause that follows the command's own lead text.
namespace orvelle::industry::answer {

inline std::string missing(const char* key) { return std::string("missing field `") + key + "`"; }
inline std::string wrong_type(const char* key, const char* expected) {
    return std::string("invalid type for field `") + key + "`, expected " + expected;
}

inline Result<void> object(const nlohmann::json& value, const char* record) {
    // find() on a non-object gives end(), so without this test a list or a number would be
    // reported as a missing field.
    if (!value.is_object()) return Err(std::string("invalid type: expected struct ") + record);
    return {};
}

inline Result<std::int64_t> i64(const nlohmann::json& obj, const char* key, std::optional<std::int64_t> fallback = {}) {
    auto it = obj.find(key);
    if (it == obj.end()) {
        if (fallback) return *fallback;
        return Err(missing(key));
    }
    auto value = util::strict_i64(*it);
    // The fallback does not reach here: a value that is present but refused stays an error.
    if (!value) return Err(wrong_type(key, "i64"));
    return *value;
}

inline Result<double> f64(const nlohmann::json& obj, const char* key, std::optional<double> fallback = {}) {
    auto it = obj.find(key);
    if (it == obj.end()) {
        if (fallback) return *fallback;
        return Err(missing(key));
    }
    auto value = util::strict_number(*it);
    if (!value) return Err(wrong_type(key, "f64"));
    return *value;
}

inline Result<std::string> text(const nlohmann::json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end()) return Err(missing(key));
    const std::string* value = util::strict_text(*it);
    if (!value) return Err(wrong_type(key, "a string"));
    return *value;
}

// The pointer refers to the caller's value, which must outlive it.
inline Result<const nlohmann::json*> array(const nlohmann::json& value) {
    if (!value.is_array()) return Err("invalid type: expected a sequence");
    return &value;
}

}  // namespace orvelle::industry::answer
